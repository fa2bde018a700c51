# The driver's own shader-IR passes, checked against the IR interpreter.
zorn_add_tests(SUBSYSTEM driver AREA ir_passes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ir_lower_ubo_loads_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_lower_multiview_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_apply_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_push_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_lower_ycbcr_test.cpp
  LIBS ozk_driver ir_test_support ir_interp)

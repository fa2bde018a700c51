# The driver's own shader-IR passes.
zorn_add_area(LIB ozk_driver NAME ozk_ir_passes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_ubo_loads.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_multiview.cpp
  LIBS compiler_ir zorn_util)

# Render-pass objects, the graphics pipeline state fill and library merge, and render-pass
# recording over dynamic rendering.
zorn_add_tests(SUBSYSTEM runtime AREA render_pass
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_pipeline_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_cmds_test.cpp
  LIBS vk_runtime)

# Render passes over dynamic rendering: the render-pass objects and their recording.
zorn_add_area(LIB vk_runtime NAME vk_runtime_render_pass
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render_pass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_cmds.cpp
  LIBS zorn_util vk_runtime_generated)

# Dynamic state and render passes: the graphics state, vkCmdSet commands, render passes.

# Graphics state: the dynamic-state identifiers and the state records, the pipeline state fill
# and library merge, the dynamic state of command buffers and pipelines with the vkCmdSet
# commands.
zorn_add_area(LIB vk_runtime NAME vk_runtime_graphics_state
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/graphics_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_pipeline_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dynamic_state.cpp
  LIBS zorn_util vk_runtime_generated)

# Render passes over dynamic rendering: the render-pass objects and their recording.
zorn_add_area(LIB vk_runtime NAME vk_runtime_render_pass
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render_pass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_cmds.cpp
  LIBS zorn_util vk_runtime_generated)

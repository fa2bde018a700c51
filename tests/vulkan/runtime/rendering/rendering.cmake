# Tests of dynamic state and render passes: the graphics state, vkCmdSet commands, render passes.

# Graphics state: the identifier tables, the depth/stencil simplification, the dynamic state with
# its setters and copies.
zorn_add_tests(SUBSYSTEM runtime AREA graphics_state
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/graphics_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dynamic_state_test.cpp
  LIBS vk_runtime)
zorn_add_benchmark(NAME runtime_dynamic_state_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamic_state_bench.cpp
  LIBS vk_runtime)

# The VkDynamicState mapping and the image-layout sets, checked against the registry by a
# reader of its own.
add_executable(vk_graphics_state_dump ${CMAKE_CURRENT_LIST_DIR}/graphics_state_dump.cpp)
target_link_libraries(vk_graphics_state_dump PRIVATE vk_runtime)
zorn_add_script_test(NAME runtime_graphics_state_registry_check LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/graphics_state_registry_check.py
          --registry ${ZORN_REGISTRY_DIR} --dump $<TARGET_FILE:vk_graphics_state_dump>)

# Render-pass objects, the graphics pipeline state fill and library merge, and render-pass
# recording over dynamic rendering.
zorn_add_tests(SUBSYSTEM runtime AREA render_pass
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_pipeline_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_cmds_test.cpp
  LIBS vk_runtime)

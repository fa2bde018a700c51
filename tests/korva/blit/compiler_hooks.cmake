# The compiler binding against a fake back end whose compile entries keep the IR they receive:
# keys, requests and program data, the uniform and built-in lowerings, the layer-offset vertex
# shader, the bounds test and the clear kernels in the IR interpreter, the strips-and-fans
# program.
zorn_add_tests(SUBSYSTEM blit AREA compiler_hooks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_pav_hooks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_clear_test.cpp
  LIBS korva_blit korva_backend ir_interp)
target_compile_definitions(blit_compiler_hooks_testobj PRIVATE
                           BLORP_DRIVER_LIBRARY="$<TARGET_FILE:vulkan_korva_quarn13>")
add_dependencies(blit_compiler_hooks_testobj vulkan_korva_quarn13)

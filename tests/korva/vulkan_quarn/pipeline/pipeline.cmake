# Tests of pipelines: creation, stage compilation, shader binaries, executables, binding, and the driver's own IR passes.

# The driver's own shader-IR passes, checked against the IR interpreter.
zorn_add_tests(SUBSYSTEM driver AREA ir_passes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ir_lower_ubo_loads_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_lower_multiview_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_apply_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_push_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ir_lower_ycbcr_test.cpp
  LIBS ozk_driver ir_test_support ir_interp)

# Shader binaries in pipeline caches, pipelines and their executables, with the driver and
# korva-sim in the test's process.
zorn_add_tests(SUBSYSTEM driver AREA pipeline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_bin_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pipeline_exec_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline_ir_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pipeline_prep_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pipeline_alloc_fail_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM ir_interp)
# The shader whose IR shows whether the back end's early lowering ran on it.
zorn_add_glsl(TARGET driver_pipeline_testobj SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/trig.comp)
# The kernel whose compile fails one allocation after another.
zorn_add_glsl(TARGET driver_pipeline_testobj SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/alloc_kernel.comp)
# The reader of serialized shader binaries.
zorn_add_fuzzer(NAME shader_bin_fuzz LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_bin_fuzz.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/shader_bin_fuzz)
# Accepted shader binaries on to the compute and graphics pipeline state packed from them, on a
# device of each generation; it shares the reader's corpus, which holds a binary of every stage.
zorn_add_fuzzer(NAME pipeline_state_fuzz LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_state_fuzz.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/shader_bin_fuzz)
# SPIR-V modules through the driver's stage-to-IR step and lowering, on a device of each
# generation; the corpus holds the GLSL shaders of the loader tests and a module for every stage.
zorn_add_fuzzer(NAME stage_ir_fuzz LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stage_ir_fuzz.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/stage_ir_fuzz)
# The stage-to-IR step over the loader tests' GLSL corpus against spirv-opt -O on the same
# modules.
find_program(ZORN_SPIRV_OPT spirv-opt REQUIRED)
zorn_add_benchmark(NAME driver_stage_ir_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/stage_ir_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
zorn_add_glsl(TARGET driver_stage_ir_bench SOURCES ${OZK_PIPELINE_GLSL_CORPUS})
target_compile_definitions(driver_stage_ir_bench PRIVATE ZORN_SPIRV_OPT="${ZORN_SPIRV_OPT}")
set_tests_properties(driver_stage_ir_bench PROPERTIES ENVIRONMENT TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp)
# SPIR-V modules through the whole of pipeline creation, the back end's compile entries
# included, on a device of each generation; it shares the stage-to-IR corpus (a module for
# every stage) and adds modules that reach the back end's own paths.
zorn_add_fuzzer(NAME pipeline_compile_fuzz LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_compile_fuzz.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM loader_app
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/stage_ir_fuzz
         ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/pipeline_compile_fuzz)
target_include_directories(pipeline_compile_fuzz_entry PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../loader)
zorn_add_glsl(TARGET pipeline_compile_fuzz_entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../loader/shaders/partner/partner.vert
          ${CMAKE_CURRENT_LIST_DIR}/../loader/shaders/partner/partner.tesc
          ${CMAKE_CURRENT_LIST_DIR}/../loader/shaders/partner/partner.tese
          ${CMAKE_CURRENT_LIST_DIR}/../loader/shaders/partner/partner.frag)

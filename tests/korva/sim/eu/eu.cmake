# korva-sim's execution units: single instructions per generation, kernels assembled with the
# back end's encoder (buffers, images and samplers), and dispatches through the walker.
zorn_add_tests(SUBSYSTEM korva_sim AREA eu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_alu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_alu_fast_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_flow_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_decode_cache_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_dispatch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_walker_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_image_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_texel_etc_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_texel_bptc_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_texel_yuv_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_texel_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_sampler_shortcuts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_compare_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_generated_test.cpp
  LIBS korva_sim_eu korva_sim_link korva_genxml)
# The generated instruction streams of eu_generated_test.cpp, 50,000 a generation (label long).
zorn_add_script_test(NAME korva_sim_eu_generated_long LABEL long
  COMMAND korva_sim_tests --gtest_filter=gens/eu_generated.*)
set_tests_properties(korva_sim_eu_generated_long PROPERTIES TIMEOUT 1200 ENVIRONMENT KSIM_TEST_GENERATED_STREAMS=50000)
# The translator's baseline code (SSE2) too, on a host whose wider vectors the other runs take.
zorn_add_script_test(NAME korva_sim_xlate_sse2 LABEL korva_sim
  COMMAND korva_sim_tests --gtest_filter=*translated_runs*)
set_tests_properties(korva_sim_xlate_sse2 PROPERTIES ENVIRONMENT KORVA_SIM_XLATE_ISA=sse2)
# And AVX2's code alone, on a host whose AVX-512 classification of floats the other runs take.
zorn_add_script_test(NAME korva_sim_xlate_avx2 LABEL korva_sim
  COMMAND korva_sim_tests --gtest_filter=*translated_runs*)
set_tests_properties(korva_sim_xlate_avx2 PROPERTIES ENVIRONMENT KORVA_SIM_XLATE_ISA=avx2)
# A walker's groups on 1, 2 and 8 host threads, and the memory map's lookups from many host
# threads (also run under ThreadSanitizer).
zorn_add_tests(SUBSYSTEM korva_sim AREA eu_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_threads_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_memory_map_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_host_threads_test.cpp
  LIBS korva_sim_eu korva_sim_link)
# The back end's own instruction corpus: every kind of instruction the scalar and vec4 generators
# emit, per generation, stepped on a thread (the generators' test fixtures build the programs).
zorn_add_tests(SUBSYSTEM korva_sim AREA eu_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_corpus_scalar_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_corpus_vec4_test.cpp
  LIBS korva_sim_eu korva_backend)
# The programs of the shared GLSL corpus's compute and fragment shaders, as the back end compiles
# them for each generation, stepped the same way (a binary of its own: it compiles hundreds of
# shaders).
zorn_add_tests(SUBSYSTEM korva_sim_corpus AREA programs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_corpus_programs_test.cpp
  LIBS korva_sim_eu korva_backend compiler_spirv vk_runtime ozk_driver)
target_include_directories(korva_sim_corpus_programs_testobj PRIVATE ${CMAKE_SOURCE_DIR}/tests/korva/backend
  ${CMAKE_SOURCE_DIR}/tests/korva/sim/eu)
target_compile_definitions(korva_sim_corpus_programs_testobj PRIVATE EU_CORPUS_DIR="${ZORN_SHARED_DIR}/corpus/glslang")
target_include_directories(korva_sim_eu_corpus_testobj PRIVATE ${CMAKE_SOURCE_DIR}/tests/korva/backend
  ${CMAKE_SOURCE_DIR}/tests/korva/backend/scalar ${CMAKE_SOURCE_DIR}/tests/korva/backend/vec4
  ${CMAKE_SOURCE_DIR}/tests/korva/backend/vec4/gen)
# Loader tests through the real loader with korva-sim preloaded, once per generation's scenario
# (each with the execution units switched on, as they are by default): a compute dispatch
# (eu_loader), and compute shaders sampling mipmapped textures (eu_sampler_loader), 3D, array and
# cube textures, gradients, anisotropic filters, shadow samplers, gathers, views' minimum LODs
# and size queries (eu_sampler_kinds_loader)
# against the host's evaluation of the filtering, compressed textures (eu_compressed_loader, and
# ETC2 and EAC in eu_etc_loader), YCbCr textures through conversions (eu_yuv_loader),
# integer border colours through samplers bound apart from their textures
# (eu_separate_sampler_loader), storage images at levels above 0 (eu_storage_image_loader), and
# float controls' rounding and double-precision arithmetic (eu_float_loader).
foreach(_prog eu_loader eu_sampler_loader eu_sampler_kinds_loader eu_storage_image_loader eu_float_loader
              eu_compressed_loader eu_etc_loader eu_yuv_loader eu_separate_sampler_loader)
  set(_target korva_sim_${_prog}_tests)
  add_executable(${_target} ${CMAKE_CURRENT_LIST_DIR}/${_prog}_test.cpp)
  target_link_libraries(${_target} PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                             ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
  add_dependencies(${_target} vulkan_korva_quarn13 korva_sim)
  korva_sim_loader_tests(${_target})
endforeach()
# Generation 7 once more with the bit-6 swizzle its kernels report (bits 9 and 10 for X tiling,
# bit 9 for Y): storage images and sampled textures through the GPU's swizzled accesses.
zorn_loader_test_tools(_asan _vulkaninfo)
foreach(_prog eu_storage_image_loader eu_sampler_loader eu_sampler_kinds_loader)
  set(_scenario ${CMAKE_BINARY_DIR}/test-tmp/korva_sim_${_prog}_gfx70_swizzled.scn)
  file(WRITE ${_scenario} "[device]\ndescription = mgt_gt2\nkmd = vexa\ncmd_parser_version = 9\nswizzle_x = 2\nswizzle_y = 1\nexecute = on\n")
  set(_preload "$<TARGET_FILE:korva_sim>")
  if(_asan)
    set(_preload "${_asan} ${_preload}")
  endif()
  add_test(NAME korva_sim_${_prog}_gfx70_swizzled COMMAND korva_sim_${_prog}_tests)
  set_tests_properties(korva_sim_${_prog}_gfx70_swizzled PROPERTIES LABELS korva_sim
    ENVIRONMENT "VK_DRIVER_FILES=${OZK_ICD_MANIFEST};KORVA_SIM_SCENARIO=${_scenario};OZK_TEST_VERX10=70;LD_PRELOAD=${_preload};ASAN_OPTIONS=detect_leaks=0")
endforeach()
foreach(_prog eu_compressed_loader eu_etc_loader)
  zorn_add_glsl(TARGET korva_sim_${_prog}_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_lod.comp
                                                        ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_array.comp
                                                        ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_cube.comp)
endforeach()
zorn_add_glsl(TARGET korva_sim_eu_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/lcg_steps.comp)
zorn_add_glsl(TARGET korva_sim_eu_yuv_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_lod.comp)
zorn_add_glsl(TARGET korva_sim_eu_separate_sampler_loader_tests
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_separate_uint.comp)
zorn_add_glsl(TARGET korva_sim_eu_sampler_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_lod.comp
                                                             ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_lod_uint.comp
                                                             ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_lod_sint.comp)
set(_shaders sample_3d sample_array sample_cube sample_cube_array sample_grad sample_shadow gather texture_size
             sample_lod fetch_min_lod sample_slant)
list(TRANSFORM _shaders PREPEND ${CMAKE_CURRENT_LIST_DIR}/shaders/)
list(TRANSFORM _shaders APPEND .comp)
zorn_add_glsl(TARGET korva_sim_eu_sampler_kinds_loader_tests SOURCES ${_shaders})
zorn_add_glsl(TARGET korva_sim_eu_storage_image_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_layers.comp
                                                                   ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_slices.comp
                                                                   ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_read.comp)
zorn_add_glsl(TARGET korva_sim_eu_storage_image_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_vertex_read.vert
                                                                   ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_vertex_read.frag
                                                                   ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_fragment_touch.vert
                                                                   ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_fragment_touch.frag)
foreach(_kind float int uint)
  zorn_add_glsl(TARGET korva_sim_eu_storage_image_loader_tests
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_round_trip_${_kind}.comp
                        ${CMAKE_CURRENT_LIST_DIR}/shaders/storage_write_unformatted_${_kind}.comp)
endforeach()
zorn_add_glsl(TARGET korva_sim_eu_float_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/round_toward_zero.comp ${CMAKE_CURRENT_LIST_DIR}/shaders/doubles.comp)
# Emulated lanes per second against a plain loop doing the same arithmetic.
zorn_add_benchmark(NAME korva_sim_eu_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_bench.cpp LIBS korva_sim_eu korva_sim_link)
# Layers of a real network (the shared ncnn corpus's kernels at a network's sizes) through the
# real loader, translated and interpreted, against host loops of the same arithmetic: the program
# preloads korva-sim and names the driver's manifest itself (it starts itself again). Run once as
# a test, the blobs are smaller (the sanitizer build's interpreted rows took minutes).
zorn_loader_test_tools(_ksim_ncnn_asan _ksim_ncnn_vulkaninfo)
zorn_add_benchmark(NAME korva_sim_ncnn_layers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ncnn_layers_bench.cpp
                   LIBS loader_app zorn_util)
target_include_directories(korva_sim_ncnn_layers_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
target_compile_definitions(korva_sim_ncnn_layers_bench PRIVATE KORVA_SIM_BENCH_LIBRARY="$<TARGET_FILE:korva_sim>"
                           KORVA_SIM_BENCH_ICD="${OZK_ICD_MANIFEST}" KORVA_SIM_BENCH_ASAN="${_ksim_ncnn_asan}"
                           NCNN_CORPUS_DIR="${ZORN_SHARED_DIR}/corpus/ncnn")
add_dependencies(korva_sim_ncnn_layers_bench vulkan_korva_quarn13 korva_sim)
set_tests_properties(korva_sim_ncnn_layers_bench PROPERTIES ENVIRONMENT KORVA_SIM_NCNN_BENCH_SMALL=1)
# Programs read from GPU memory are outside input: arbitrary bytes run on a thread.
zorn_add_fuzzer(NAME korva_sim_eu_fuzz_program LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_fuzz_program.cpp
  LIBS korva_sim_eu
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/eu_program)
# The messages' outside input: payload registers and the states and texels in GPU memory.
zorn_add_fuzzer(NAME korva_sim_eu_fuzz_messages LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_fuzz_messages.cpp
  LIBS korva_sim_eu korva_sim_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/eu_messages)
# The differential runs: the execution units' suites, korva-sim's and the driver's loader suites
# (every draw and dispatch they make, on 7, 7.5 and 8) and the shared corpus's compute shaders
# run again in the compare mode (run_compared.py: each thread run interpreted and translated
# from the same start), failing on any difference in registers, flags or messages; they count
# what ran both ways and what only interpreted. In the optimised builds they take about a
# minute of the machine together and run with korva-sim's suites; under the sanitizers they
# take several, labelled long, and run beside the other suites.
set(_ksim_compared ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_compared.py)
set(_ksim_compared_label korva_sim)
if(ZORN_SANITIZE)
  set(_ksim_compared_label long)
endif()
set(_ksim_compared_work ${CMAKE_BINARY_DIR}/test-tmp/compared)
if(NOT ZORN_TSAN) # a ThreadSanitizer build makes no korva_sim_tests
  add_test(NAME korva_sim_compared_units
    COMMAND ${_ksim_compared} --work ${_ksim_compared_work}/units
            -- $<TARGET_FILE:korva_sim_tests> --gtest_filter=-*eu_compare.*)
  set_tests_properties(korva_sim_compared_units PROPERTIES LABELS ${_ksim_compared_label} TIMEOUT 3000)
endif()
add_executable(korva_sim_eu_corpus_dispatch_loader_tests ${CMAKE_CURRENT_LIST_DIR}/eu_corpus_dispatch_loader_test.cpp)
target_link_libraries(korva_sim_eu_corpus_dispatch_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_eu_corpus_dispatch_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
target_compile_definitions(korva_sim_eu_corpus_dispatch_loader_tests PRIVATE EU_CORPUS_DIR="${ZORN_SHARED_DIR}/corpus/glslang"
                           EU_NCNN_DIR="${ZORN_SHARED_DIR}/corpus/ncnn")
add_dependencies(korva_sim_eu_corpus_dispatch_loader_tests vulkan_korva_quarn13 korva_sim)
foreach(_row IN LISTS KORVA_SIM_GENERATIONS)
  korva_sim_generation_row("${_row}")
  add_test(NAME korva_sim_compared_loader_gfx${_gen}
    COMMAND ${_ksim_compared} --work ${_ksim_compared_work}/sim_loader_gfx${_gen} --ctest ${CMAKE_CTEST_COMMAND}
            --build-dir ${CMAKE_BINARY_DIR} --select "^korva_sim_.*_loader_gfx${_gen}(_.*)?$" --jobs 2)
  add_test(NAME driver_compared_loader_gfx${_gen}
    COMMAND ${_ksim_compared} --work ${_ksim_compared_work}/driver_loader_gfx${_gen} --ctest ${CMAKE_CTEST_COMMAND}
            --build-dir ${CMAKE_BINARY_DIR} --select "^driver_.*_gfx${_gen}$" --exclude "_long_" --jobs 2)
  # A shader that never ends on its buffers' values is stopped after a second.
  set(_scenario ${CMAKE_BINARY_DIR}/test-tmp/korva_sim_compared_corpus_dispatch_gfx${_gen}.scn)
  file(WRITE ${_scenario} "[device]\ndescription = ${_description}\nkmd = vexa\n${_extra}execute = on\nhang_check_ms = 1000\n")
  set(_preload "$<TARGET_FILE:korva_sim>")
  if(_asan)
    set(_preload "${_asan} ${_preload}")
  endif()
  add_test(NAME korva_sim_compared_corpus_dispatch_gfx${_gen}
    COMMAND ${_ksim_compared} --work ${_ksim_compared_work}/corpus_dispatch_gfx${_gen}
            --skip-without ${ZORN_SHARED_DIR}/corpus/glslang "--env=LD_PRELOAD=${_preload}"
            -- $<TARGET_FILE:korva_sim_eu_corpus_dispatch_loader_tests>)
  set_tests_properties(korva_sim_compared_corpus_dispatch_gfx${_gen} PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT "VK_DRIVER_FILES=${OZK_ICD_MANIFEST};KORVA_SIM_SCENARIO=${_scenario};OZK_TEST_VERX10=${_gen};ASAN_OPTIONS=detect_leaks=0")
  set_tests_properties(korva_sim_compared_loader_gfx${_gen} driver_compared_loader_gfx${_gen}
                       korva_sim_compared_corpus_dispatch_gfx${_gen} PROPERTIES LABELS ${_ksim_compared_label} TIMEOUT 3000
                       FIXTURES_SETUP ksim_compared_logs)
  list(APPEND _ksim_share_logs ${_ksim_compared_work}/sim_loader_gfx${_gen} ${_ksim_compared_work}/driver_loader_gfx${_gen}
       ${_ksim_compared_work}/corpus_dispatch_gfx${_gen})
endforeach()
# The dynamic share of the translated runs over those differential runs (the loader suites of
# korva-sim and the driver on 7, 7.5 and 8, and the corpus's compute shaders), read from their
# compare logs after they ran and printed with what ran on the interpreter, by reason, and the
# kernels that ran most there.
add_test(NAME korva_sim_xlate_share COMMAND ${_ksim_compared} --share ${_ksim_share_logs})
set_tests_properties(korva_sim_xlate_share PROPERTIES LABELS ${_ksim_compared_label} FIXTURES_REQUIRED ksim_compared_logs)

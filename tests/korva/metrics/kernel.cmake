# The kernel back ends, sysfs and the metric load against korva-sim, and the fuzz corpus of the
# readers of kernel replies and sysfs text.
zorn_add_tests(SUBSYSTEM korva_metrics AREA kernel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_kernel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_fuzz_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_fuzz_targets.cpp
  LIBS korva_metrics korva_sim_link)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(perf_fuzz_replies EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_LIST_DIR}/perf_fuzz_replies.cpp ${CMAKE_CURRENT_LIST_DIR}/perf_fuzz_targets.cpp)
  target_compile_options(perf_fuzz_replies PRIVATE -fsanitize=fuzzer)
  target_link_options(perf_fuzz_replies PRIVATE -fsanitize=fuzzer)
  # libFuzzer needs the static sanitizer runtime, as zorn_add_fuzzer's programs have it.
  set_target_properties(perf_fuzz_replies PROPERTIES ZORN_LIBFUZZER ON)
  target_link_libraries(perf_fuzz_replies PRIVATE korva_metrics)
endif()

# Accumulation per snapshot pair, and a full load on the simulated kernel with its request count.
zorn_add_benchmark(NAME korva_metrics_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_bench.cpp
  LIBS korva_metrics korva_sim_link)

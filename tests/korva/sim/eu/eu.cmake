# korva-sim's execution units: single instructions per generation, kernels assembled with the
# back end's encoder (buffers, images and samplers), and dispatches through the walker.
zorn_add_tests(SUBSYSTEM korva_sim AREA eu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_alu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_flow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_dispatch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_walker_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_image_test.cpp
  LIBS korva_sim_eu korva_sim_link korva_genxml)
# A compute dispatch through the real loader with korva-sim preloaded, once per generation's
# scenario (each with the execution units switched on, as they are by default).
add_executable(korva_sim_eu_loader_tests ${CMAKE_CURRENT_LIST_DIR}/eu_loader_test.cpp)
target_link_libraries(korva_sim_eu_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_eu_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_eu_loader_tests vulkan_korva_quarn13 korva_sim)
korva_sim_loader_tests(korva_sim_eu_loader_tests)
# Emulated lanes per second against a plain loop doing the same arithmetic.
zorn_add_benchmark(NAME korva_sim_eu_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_bench.cpp LIBS korva_sim_eu)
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

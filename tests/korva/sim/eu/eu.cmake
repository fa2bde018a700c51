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
zorn_loader_test_tools(_ksim_eu_asan _ksim_eu_vulkaninfo)
foreach(_ksim_eu_row "70|mgt_gt2|cmd_parser_version = 9\n" "75|tfl_gt2|cmd_parser_version = 9\n" "80|vmr_gt2|")
  string(REPLACE "|" ";" _ksim_eu_fields "${_ksim_eu_row}")
  list(GET _ksim_eu_fields 0 _gen)
  list(GET _ksim_eu_fields 1 _description)
  list(LENGTH _ksim_eu_fields _n)
  set(_extra "")
  if(_n GREATER 2)
    list(GET _ksim_eu_fields 2 _extra)
  endif()
  string(REPLACE "\\n" "\n" _extra "${_extra}")
  set(_scenario ${CMAKE_BINARY_DIR}/test-tmp/korva_sim_eu_gfx${_gen}.scn)
  file(WRITE ${_scenario} "[device]\ndescription = ${_description}\nkmd = vexa\n${_extra}execute = on\n")
  set(_preload "$<TARGET_FILE:korva_sim>")
  if(_ksim_eu_asan)
    set(_preload "${_ksim_eu_asan} ${_preload}")
  endif()
  add_test(NAME korva_sim_eu_loader_gfx${_gen} COMMAND korva_sim_eu_loader_tests)
  set_tests_properties(korva_sim_eu_loader_gfx${_gen} PROPERTIES LABELS korva_sim
    ENVIRONMENT "VK_DRIVER_FILES=${OZK_ICD_MANIFEST};KORVA_SIM_SCENARIO=${_scenario};OZK_TEST_VERX10=${_gen};LD_PRELOAD=${_preload};ASAN_OPTIONS=detect_leaks=0")
endforeach()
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

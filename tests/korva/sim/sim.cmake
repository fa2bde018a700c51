# The simulator's own tests: its sync-object rules, buffer objects, descriptors, faults and
# execbuffer.
zorn_add_tests(SUBSYSTEM korva_sim AREA sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_sync_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_gem_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sim_exec_test.cpp
  LIBS korva_sim_link PkgConfig::LIBDRM)
# The scenario reader, with the devices of an accepted scenario enumerated and opened.
zorn_add_fuzzer(NAME scenario_fuzz LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_fuzz.cpp
  LIBS korva_sim_link PkgConfig::LIBDRM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/scenario_fuzz)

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
# The probe program and its golden outputs under korva-sim, preloaded as the driver will see it.
add_executable(korva_probe ${CMAKE_CURRENT_LIST_DIR}/korva_probe.cpp)
target_link_libraries(korva_probe PRIVATE korva_devinfo zorn_util PkgConfig::LIBDRM)

set(_ksim_asan "")
if(ZORN_SANITIZE)
  # A sanitized preload library needs the sanitizer runtime loaded first.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE _ksim_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
zorn_add_script_test(NAME korva_probe_goldens LABEL korva_sim
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_probe_goldens.py
          --probe $<TARGET_FILE:korva_probe> --sim $<TARGET_FILE:korva_sim>
          "--asan=${_ksim_asan}" --goldens ${CMAKE_CURRENT_LIST_DIR}/golden)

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

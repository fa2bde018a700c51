# Anonymous files (memory files and the runtime-directory fallback) and build-id lookup.
zorn_add_tests(SUBSYSTEM util AREA files
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/anon_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/build_id_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_files_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>"
                           ZORN_RELOAD_PROBE="$<TARGET_FILE:util_reload_probe>")
add_dependencies(util_files_testobj util_probe util_reload_probe)

# Shader disk cache: front end, items, the three back ends, several processes, damaged files.
zorn_add_tests(SUBSYSTEM util AREA cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_front_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_item_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_dir_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_foz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_db_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_process_test.cpp
  LIBS zorn_util)

# Shader disk cache: front end, items, the three back ends, several processes, damaged files.
zorn_add_tests(SUBSYSTEM util AREA cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_front_test.cpp
  LIBS zorn_util)

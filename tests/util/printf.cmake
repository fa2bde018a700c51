# Printf helpers and the printf-format registry.
zorn_add_tests(SUBSYSTEM util AREA printf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printf_test.cpp
  LIBS zorn_util)

# Debug options and flag lists.
zorn_add_tests(SUBSYSTEM util AREA options SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_options_test.cpp LIBS zorn_util)

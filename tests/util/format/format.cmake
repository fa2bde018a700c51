# Tests of pixel formats: the generated format table, descriptions and predicates.

# Pixel-format descriptions and predicates: the telling rows and predicate cases, and the whole
# table against the naming rules by an independent checker.
zorn_add_tests(SUBSYSTEM util AREA format SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_desc_test.cpp LIBS zorn_util)

add_executable(util_format_table_dump ${CMAKE_CURRENT_LIST_DIR}/format_table_dump.cpp)
target_link_libraries(util_format_table_dump PRIVATE zorn_util)
zorn_add_script_test(NAME util_format_table_naming LABEL util
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_format_table.py
          $<TARGET_FILE:util_format_table_dump>)

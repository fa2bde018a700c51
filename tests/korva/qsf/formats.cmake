# Surface formats: lookups, capability queries per generation and the channel and format maps;
# the whole layout table against its naming rules and the capability table against its data by
# an independent checker.
zorn_add_tests(SUBSYSTEM qsf AREA formats
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qsf_format_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qsf_format_caps_test.cpp
  LIBS korva_qsf)

add_executable(qsf_table_dump ${CMAKE_CURRENT_LIST_DIR}/qsf_table_dump.cpp)
target_link_libraries(qsf_table_dump PRIVATE korva_qsf)
zorn_add_script_test(NAME qsf_format_tables LABEL qsf
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_qsf_tables.py $<TARGET_FILE:qsf_table_dump>
          ${CMAKE_SOURCE_DIR}/src/korva/qsf/qsf_format_caps.txt)

# Pixel formats: the generated format table, descriptions and predicates.

# Pixel-format descriptions and format predicates. The enumeration and the description table are
# generated from pixel_formats.txt.
set(_util_format_data ${CMAKE_CURRENT_LIST_DIR}/pixel_formats.txt)
set(_util_format_gen ${CMAKE_SOURCE_DIR}/tools/format/gen_format_table.py)
set(_util_format_out ${CMAKE_BINARY_DIR}/src/util/format)
add_custom_command(
  OUTPUT ${_util_format_out}/pipe_format.h ${_util_format_out}/format_desc_table.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_util_format_out}
  COMMAND Python3::Interpreter ${_util_format_gen} --input ${_util_format_data}
          --header ${_util_format_out}/pipe_format.h --source ${_util_format_out}/format_desc_table.cpp
  DEPENDS ${_util_format_data} ${_util_format_gen}
  COMMENT "Generating the pixel-format table")

zorn_add_area(LIB zorn_util NAME util_format
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/format_desc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format_predicates.cpp
    ${_util_format_out}/format_desc_table.cpp
    ${_util_format_out}/pipe_format.h)

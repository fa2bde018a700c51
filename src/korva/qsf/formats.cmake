# Surface formats: the format-layout table, the capability table and the map from the utility
# library's pixel formats, all generated from the data files here (and the utility library's).
set(_qsf_gen ${CMAKE_SOURCE_DIR}/tools/qsf/gen_qsf_tables.py)
set(_qsf_formats ${CMAKE_CURRENT_LIST_DIR}/qsf_formats.txt)
set(_qsf_caps ${CMAKE_CURRENT_LIST_DIR}/qsf_format_caps.txt)
set(_qsf_pixel_formats ${CMAKE_SOURCE_DIR}/src/util/format/pixel_formats.txt)
set(_qsf_out ${CMAKE_BINARY_DIR}/src/korva/qsf)
set(QSF_GENERATED
  ${_qsf_out}/qsf_format_codes.h ${_qsf_out}/qsf_format_table.cpp ${_qsf_out}/qsf_format_caps_table.cpp
  ${_qsf_out}/qsf_util_format_map.cpp)
add_custom_command(
  OUTPUT ${QSF_GENERATED}
  COMMAND Python3::Interpreter ${_qsf_gen} --formats ${_qsf_formats} --caps ${_qsf_caps}
          --pixel-formats ${_qsf_pixel_formats} --out ${_qsf_out}
  DEPENDS ${_qsf_gen} ${_qsf_formats} ${_qsf_caps} ${_qsf_pixel_formats}
          ${CMAKE_SOURCE_DIR}/tools/registry/genutil.py
  COMMENT "Generating the surface-format tables")
add_custom_target(qsf_generated DEPENDS ${QSF_GENERATED})

zorn_add_area(LIB korva_qsf NAME qsf_formats
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_format_caps.cpp
    ${QSF_GENERATED}
  LIBS korva_devinfo zorn_util)
add_dependencies(qsf_formats util_format)

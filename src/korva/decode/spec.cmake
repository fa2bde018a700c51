# The hardware description loader, with the descriptions compiled in as one zlib stream.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

set(_embedded ${CMAKE_BINARY_DIR}/src/korva/decode/korva_spec_embedded.cpp)
add_custom_command(
  OUTPUT ${_embedded}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/genxml/gen_embedded.py ${KORVA_GENXML_DOC_ARGS}
          --output ${_embedded}
  DEPENDS ${KORVA_GENXML_DOCS} ${CMAKE_SOURCE_DIR}/tools/genxml/gen_embedded.py
  COMMENT "Compressing the hardware descriptions")

zorn_add_area(LIB korva_decode NAME korva_decode_spec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_spec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_field_iter.cpp
    ${_embedded}
  LIBS zorn_util PkgConfig::EXPAT PkgConfig::ZLIB)

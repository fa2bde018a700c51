# The pixel-format builders run in the IR interpreter against references written apart.
zorn_add_tests(SUBSYSTEM blit AREA format
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_ints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_floats_test.cpp
  LIBS korva_pixel_format korva_qsf ir_interp)

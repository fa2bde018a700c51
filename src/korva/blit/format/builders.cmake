# The builders of integer fields (masks, clamps, sign extension, packed channels, regrouping)
# and of floating-point encodings (normalised integers, half floats, sRGB, packed floats). The
# area itself names no library: the IR core links this module back, and only libraries may
# depend on each other in a circle.
zorn_add_area(LIB korva_pixel_format NAME pixel_format_builders
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_ints.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_floats.cpp
  LIBS zorn_util)
add_dependencies(pixel_format_builders ir_ops_generated)

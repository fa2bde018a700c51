# The builders of integer fields (masks, clamps, sign extension, packed channels, regrouping)
# and of floating-point encodings (normalised integers, half floats, sRGB, packed floats). The
# area takes the IR's include paths without linking it: the IR library links this module back,
# and only libraries may depend on each other in a circle.
zorn_add_area(LIB korva_pixel_format NAME pixel_format_builders
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_ints.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_floats.cpp
  LIBS zorn_util)
target_include_directories(pixel_format_builders PRIVATE
  $<TARGET_PROPERTY:compiler_ir,INTERFACE_INCLUDE_DIRECTORIES>)
add_dependencies(pixel_format_builders ir_ops_generated)

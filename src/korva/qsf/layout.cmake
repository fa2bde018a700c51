# The layout core: device context, tile geometry, swizzles, auxiliary-usage rules, diagnostics,
# DRM format modifiers and the packer families.
zorn_add_area(LIB korva_qsf NAME qsf_layout
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_aux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_diag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_drm_modifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_packer_sets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_swizzle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_tiling.cpp
  LIBS korva_devinfo zorn_util)
add_dependencies(qsf_layout qsf_generated util_format)

# The layout computation: per-generation hooks, level placement, pitch and size, the entry.
zorn_add_area(LIB korva_qsf NAME qsf_compute
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_layout_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_level_placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_pitch_size.cpp
  LIBS korva_devinfo zorn_util)
add_dependencies(qsf_compute qsf_generated util_format)

# Auxiliary surfaces and image offsets of laid-out surfaces.
zorn_add_area(LIB korva_qsf NAME qsf_surfaces
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_aux_surf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_image_offset.cpp
  LIBS korva_devinfo zorn_util)
add_dependencies(qsf_surfaces qsf_generated util_format)

# Derived surfaces, storage-image parameters and colour packing.
zorn_add_area(LIB korva_qsf NAME qsf_values
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_color_pack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_derived_surf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_image_param.cpp
  LIBS korva_devinfo zorn_util)
add_dependencies(qsf_values qsf_generated util_format)

# CPU copies between linear and tiled memory: the plain kernel set and the SSE4.1 set.
zorn_add_area(LIB korva_qsf NAME qsf_tiled_copy
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_tiled_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_tiled_copy_sse41.cpp
  LIBS korva_devinfo zorn_util)
# The whole-tile loops are unrolled to some 400 bytes of 16-byte moves each; every loop of both
# sets starts on a 64-byte boundary, where the Y0 linear-into-tiled loop of the plain set runs
# 10-15% faster than where the linker happened to put it (48 bytes into a line), and the
# others no slower.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/qsf_tiled_copy_sse41.cpp PROPERTIES COMPILE_OPTIONS "-msse4.1;-falign-loops=64")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/qsf_tiled_copy.cpp PROPERTIES COMPILE_OPTIONS -falign-loops=64)

# Surface, buffer and null states, the depth/stencil/HiZ commands and the coarse-pixel command:
# the values every generation derives, the packers of the generations the hardware description
# does not cover, and those of generations 7, 7.5 and 8 (one source compiled per generation
# over the packers generated from the description).
zorn_add_area(LIB korva_qsf NAME qsf_state
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_state_values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_state_other_gens.cpp
  LIBS korva_devinfo korva_genxml zorn_util)
add_dependencies(qsf_state qsf_generated util_format)
foreach(_gen 70 75 80)
  zorn_add_area(LIB korva_qsf NAME qsf_state_gfx${_gen}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/genX_qsf_state.cpp
    LIBS korva_devinfo korva_genxml zorn_util)
  target_compile_definitions(qsf_state_gfx${_gen} PRIVATE KORVA_VERX10=${_gen})
  add_dependencies(qsf_state_gfx${_gen} qsf_generated util_format)
endforeach()

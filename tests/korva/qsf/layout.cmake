# Device context, tile geometry (against an address model), swizzles and clear colours,
# auxiliary-usage rules, diagnostics and DRM format modifiers.
zorn_add_tests(SUBSYSTEM qsf AREA layout
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_aux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_device_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_diag_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_drm_modifier_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_swizzle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_tiling_test.cpp
  LIBS korva_qsf)

# The layout computation against the cases its rules spell out, and the golden table of whole
# records.
zorn_add_tests(SUBSYSTEM qsf AREA compute
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_layout_test.cpp
  LIBS korva_qsf)
zorn_add_tests(SUBSYSTEM qsf AREA golden
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qsf_layout_golden_test.cpp
  LIBS korva_qsf)
target_compile_definitions(qsf_golden_testobj PRIVATE
  QSF_LAYOUT_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/qsf_layout_golden.txt")
zorn_add_tests(SUBSYSTEM qsf AREA surfaces
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qsf_aux_surf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_color_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_derived_surf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsf_image_offset_test.cpp
  LIBS korva_qsf)
zorn_add_benchmark(NAME qsf_layout_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qsf_layout_bench.cpp LIBS korva_qsf)
zorn_add_tests(SUBSYSTEM qsf AREA tiled_copy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qsf_tiled_copy_test.cpp
  LIBS korva_qsf)
zorn_add_benchmark(NAME qsf_tiled_copy_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qsf_tiled_copy_bench.cpp LIBS korva_qsf)
# Surface, buffer and null states and the depth/stencil/HiZ commands, decoded back through the
# hardware description.
zorn_add_tests(SUBSYSTEM qsf AREA state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qsf_state_test.cpp
  LIBS korva_qsf korva_decode)

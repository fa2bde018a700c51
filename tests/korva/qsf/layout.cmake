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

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

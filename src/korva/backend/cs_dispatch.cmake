# Compute SIMD-width selection, the dispatch shape and the push-constant size of a dispatch.
zorn_add_area(LIB korva_backend NAME korva_backend_cs_dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_simd_select.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_cs_dispatch.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# Compute SIMD-width selection and the dispatch shape.
zorn_add_tests(SUBSYSTEM backend AREA cs_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cs_dispatch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simd_select_test.cpp
  LIBS korva_backend)

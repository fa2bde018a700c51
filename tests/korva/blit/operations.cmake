# The engine's operations through the fake driver and a fake back end: blits and the split
# loop, texel and buffer copies, fast clears, resolves, ambiguates and HiZ operations, and
# colour, depth and stencil clears, by the operation records `exec` receives.
zorn_add_tests(SUBSYSTEM blit AREA operations
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_blit_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_copy_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_clear_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_fill_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_copy_e2e_test.cpp
  LIBS korva_blit korva_backend ir_interp)

# Tests of the blit-engine glue: transfers, clears, resolves, auxiliary surfaces and host image copies.

# Transfers, clears, resolves, auxiliary-surface operations and host image copies on korva-sim,
# with the blit engine's calls recorded and its execution walked, on generations 7, 7.5 and 8.
zorn_add_tests(SUBSYSTEM driver AREA blit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_image_copy_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# A 3D blit's recording against a copy of the dwords it writes.
zorn_add_benchmark(NAME driver_blit_exec_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blit_exec_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)

# Transfers, clears, resolves, auxiliary-surface operations and host image copies on korva-sim,
# with the blit engine's calls recorded and its execution walked, on generations 7, 7.5 and 8.
zorn_add_tests(SUBSYSTEM driver AREA blit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_image_copy_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)

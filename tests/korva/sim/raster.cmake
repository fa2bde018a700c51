# korva-sim's pixel pipeline: coverage, and RECTLIST draws packed with the generated packers
# whose pixel shaders, assembled with the back end's encoder, write render targets.
zorn_add_tests(SUBSYSTEM korva_sim AREA raster
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_test.cpp
  LIBS korva_sim_raster korva_sim_link korva_genxml)

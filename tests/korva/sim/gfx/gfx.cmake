# korva-sim's 3D pipeline: coverage, and RECTLIST draws packed with the generated packers
# whose pixel shaders, assembled with the back end's encoder, write render targets, depth and
# stencil.
zorn_add_tests(SUBSYSTEM korva_sim AREA gfx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rasterisation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/depth_stencil_test.cpp
  LIBS korva_sim_link korva_genxml)
# RECTLIST draws read their state, vertices, kernels and surfaces from batches and GPU memory.
zorn_add_fuzzer(NAME korva_sim_raster_fuzz_draw LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_fuzz_draw.cpp
  LIBS korva_sim_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/raster_draw)
# Filled pixels per second against memset of the same bytes.
zorn_add_benchmark(NAME korva_sim_raster_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_bench.cpp
  LIBS korva_sim_link korva_sim_eu)

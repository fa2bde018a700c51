# korva-sim's pixel pipeline for rectangles (raster/): coverage, attribute setup, pixel-shader
# dispatch on the execution units and the render-target writes of their threads.
add_library(korva_sim_raster STATIC
  ${CMAKE_CURRENT_LIST_DIR}/raster/raster_coverage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster/raster_fill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster/raster_ps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster/raster_rt_write.cpp)
target_include_directories(korva_sim_raster PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
target_link_libraries(korva_sim_raster PUBLIC korva_sim_eu)

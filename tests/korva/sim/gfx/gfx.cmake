# korva-sim's 3D pipeline: vertex fetch and vertex-shader threads, coverage, and RECTLIST draws packed with the generated packers
# whose pixel shaders, assembled with the back end's encoder, write render targets, depth and
# stencil.
zorn_add_tests(SUBSYSTEM korva_sim AREA gfx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rasterisation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/depth_stencil_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/depth_stencil_sample_test.cpp ${CMAKE_CURRENT_LIST_DIR}/blend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/output_merger_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vertex_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tessellator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/triangle_clip_test.cpp ${CMAKE_CURRENT_LIST_DIR}/line_point_setup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/triangle_coverage_test.cpp ${CMAKE_CURRENT_LIST_DIR}/render_target_texels_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/surface_fill_test.cpp ${CMAKE_CURRENT_LIST_DIR}/texel_places_test.cpp
  LIBS korva_sim_link korva_genxml)
# A draw's pixels by screen tiles on 1, 2 and 8 host threads (also a ThreadSanitizer area).
zorn_add_tests(SUBSYSTEM korva_sim AREA gfx_tiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixel_tiles_test.cpp
  LIBS korva_sim_link korva_genxml)
# RECTLIST draws read their state, vertices, kernels and surfaces from batches and GPU memory.
zorn_add_fuzzer(NAME korva_sim_raster_fuzz_draw LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_fuzz_draw.cpp
  LIBS korva_sim_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/raster_draw)
# The vertex fetch and URB state of a draw and its vertex shader's kernel from outside input.
zorn_add_fuzzer(NAME korva_sim_vertex_fuzz_fetch LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vertex_fuzz_fetch.cpp
  LIBS korva_sim_link korva_sim_eu korva_genxml
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/vertex_fetch)
# Filled pixels per second against memset of the same bytes.
zorn_add_benchmark(NAME korva_sim_raster_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_bench.cpp
  LIBS korva_sim_link korva_sim_eu)
# Vertex shaders compiled by the driver from GLSL draw through the real loader on korva-sim; the
# tests read the VUEs of the draws.
add_executable(korva_sim_vertex_loader_tests ${CMAKE_CURRENT_LIST_DIR}/vertex_loader_test.cpp)
target_link_libraries(korva_sim_vertex_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_vertex_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_vertex_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/formats.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/formats.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/doubles.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/doubles.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/doubles_widths.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/doubles_widths.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/ids.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/ids.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/ids_only.vert
          ${CMAKE_CURRENT_LIST_DIR}/shaders/resources.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/resources.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/small_storage.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/small_storage.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/spill.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/spill.frag)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_vec4_vert
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.vert
  DEFINES IN=vec4 OUT=vec4 COLUMNS=1 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_vec4_frag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.frag
  DEFINES IN=vec4 OUT=vec4 COLUMNS=1 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_ivec4_vert
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.vert
  DEFINES IN=ivec4 OUT=ivec4 COLUMNS=1 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_ivec4_frag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.frag
  DEFINES IN=ivec4 OUT=ivec4 COLUMNS=1 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_uvec4_vert
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.vert
  DEFINES IN=uvec4 OUT=uvec4 COLUMNS=1 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_uvec4_frag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.frag
  DEFINES IN=uvec4 OUT=uvec4 COLUMNS=1 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_vec2_vert
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.vert
  DEFINES IN=vec2 OUT=vec4 COLUMNS=1 SELECT=a,-a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_vec2_frag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.frag
  DEFINES IN=vec2 OUT=vec4 COLUMNS=1 SELECT=a,-a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_mat4_vert
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.vert
  DEFINES IN=mat4 OUT=vec4 COLUMNS=4 SELECT=a)
zorn_add_glsl(TARGET korva_sim_vertex_loader_tests NAME single_mat4_frag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/single_attribute.frag
  DEFINES IN=mat4 OUT=vec4 COLUMNS=4 SELECT=a)
korva_sim_loader_tests(korva_sim_vertex_loader_tests)
# Triangles drawn by the driver through the real loader on korva-sim, read back and compared with
# a host reference of the rasterisation rules.
add_executable(korva_sim_triangle_loader_tests ${CMAKE_CURRENT_LIST_DIR}/triangle_loader_test.cpp)
target_link_libraries(korva_sim_triangle_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_triangle_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_triangle_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_triangle_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/triangles.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/triangles.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/triangles_clip.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/primitives.vert
          ${CMAKE_CURRENT_LIST_DIR}/shaders/primitives.frag ${CMAKE_CURRENT_LIST_DIR}/shaders/viewports.vert
          ${CMAKE_CURRENT_LIST_DIR}/shaders/multisample.frag ${CMAKE_CURRENT_LIST_DIR}/shaders/multisample_depth.frag)
korva_sim_loader_tests(korva_sim_triangle_loader_tests)
# Programmed sample locations through the real loader on korva-sim: where each sample lies, as
# covered, as gl_SamplePosition and as interpolated at it.
add_executable(korva_sim_sample_locations_loader_tests ${CMAKE_CURRENT_LIST_DIR}/sample_locations_loader_test.cpp)
target_link_libraries(korva_sim_sample_locations_loader_tests PRIVATE loader_app korva_sim GTest::gtest
                      GTest::gtest_main Threads::Threads)
target_include_directories(korva_sim_sample_locations_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_BINARY_DIR}/src ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_sample_locations_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_sample_locations_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_locations.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_coverage.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/sample_places.frag)
korva_sim_loader_tests(korva_sim_sample_locations_loader_tests)
# One draw of many overlapping triangles at 1, 2 and 8 host threads against a draw each, through
# the real loader on korva-sim.
add_executable(korva_sim_pixel_tiles_loader_tests ${CMAKE_CURRENT_LIST_DIR}/pixel_tiles_loader_test.cpp)
target_link_libraries(korva_sim_pixel_tiles_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(korva_sim_pixel_tiles_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_pixel_tiles_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_pixel_tiles_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/tiles.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/tiles.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tiles_early.frag)
korva_sim_loader_tests(korva_sim_pixel_tiles_loader_tests)
# The same on generation 8's low-power platform, whose line width the driver puts elsewhere.
zorn_loader_test_tools(_ksim_asan _ksim_vulkaninfo)
set(_ksim_lp_scenario ${CMAKE_BINARY_DIR}/test-tmp/korva_sim_triangle_loader_gfx80_smr.scn)
file(WRITE ${_ksim_lp_scenario} "[device]\ndescription = smr\nkmd = vexa\nexecute = on\n")
set(_ksim_lp_preload "$<TARGET_FILE:korva_sim>")
if(_ksim_asan)
  set(_ksim_lp_preload "${_ksim_asan} ${_ksim_lp_preload}")
endif()
add_test(NAME korva_sim_triangle_loader_gfx80_smr COMMAND korva_sim_triangle_loader_tests)
set_tests_properties(korva_sim_triangle_loader_gfx80_smr PROPERTIES LABELS korva_sim
  ENVIRONMENT "VK_DRIVER_FILES=${OZK_ICD_MANIFEST};KORVA_SIM_SCENARIO=${_ksim_lp_scenario};OZK_TEST_VERX10=80;LD_PRELOAD=${_ksim_lp_preload};ASAN_OPTIONS=detect_leaks=0")
# A triangle's clip state, positions, distances and viewport from outside input through the
# clipper, setup and coverage.
zorn_add_fuzzer(NAME korva_sim_triangle_fuzz_clip LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/triangle_fuzz_clip.cpp
  LIBS korva_sim_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/triangle_clip)
# Rectangles of triangles drawn by the driver through the real loader on korva-sim: depth,
# stencil, blending, logic operations, alpha-to-coverage and occlusion queries read back.
add_executable(korva_sim_output_merger_loader_tests ${CMAKE_CURRENT_LIST_DIR}/output_merger_loader_test.cpp)
target_link_libraries(korva_sim_output_merger_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_output_merger_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_output_merger_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_dual.frag ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_depth.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_mask.frag)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests NAME output_merger_dual_unwritten_frag DEFINES SECOND_UNWRITTEN
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_dual.frag)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests NAME output_merger_dual_undefined_frag DEFINES SECOND_UNDEFINED
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_dual.frag)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests NAME output_merger_dual_depth_frag DEFINES SECOND_DEPTH
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_dual.frag)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests NAME output_merger_dual_kill_frag DEFINES SECOND_KILL
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_dual.frag)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests NAME output_merger_dual_branch_frag DEFINES SECOND_BRANCH
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger_dual.frag)
zorn_add_glsl(TARGET korva_sim_output_merger_loader_tests NAME output_merger_viewport_vert DEFINES VIEWPORT
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/output_merger.vert)
korva_sim_loader_tests(korva_sim_output_merger_loader_tests)
# Geometry shaders compiled by the driver draw through the real loader on korva-sim; the tests
# read the vertices they emitted from the draws' records.
add_executable(korva_sim_geometry_loader_tests ${CMAKE_CURRENT_LIST_DIR}/geometry_loader_test.cpp)
target_link_libraries(korva_sim_geometry_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_geometry_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_geometry_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_geometry_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_strips.geom ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_outline.geom
          ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_rects.geom ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_layers.geom
          ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_layer_invocations.geom
          ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_layer.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb.vert
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb.frag)
foreach(_variant "lines|lines_adjacency|4" "triangles|triangles_adjacency|6")
  string(REPLACE "|" ";" _v "${_variant}")
  list(GET _v 0 _name)
  list(GET _v 1 _input)
  list(GET _v 2 _vertices)
  zorn_add_glsl(TARGET korva_sim_geometry_loader_tests NAME geometry_adjacency_${_name}_geom
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_adjacency.geom DEFINES INPUT=${_input} VERTICES=${_vertices})
endforeach()
foreach(_mode 0 1 2)
  zorn_add_glsl(TARGET korva_sim_geometry_loader_tests NAME geometry_silent_${_mode}_geom
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_silent.geom DEFINES MODE=${_mode})
endforeach()
korva_sim_loader_tests(korva_sim_geometry_loader_tests)
# Tessellation shaders compiled by the driver draw through the real loader on korva-sim; the
# tests read the domain points of every patch from the draws' records.
add_executable(korva_sim_tessellation_loader_tests ${CMAKE_CURRENT_LIST_DIR}/tessellation_loader_test.cpp)
target_link_libraries(korva_sim_tessellation_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_tessellation_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_tessellation_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_tessellation_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tess.tesc ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_barrier.tesc
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_fill.tese ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_points.geom
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_fill_triangle.tese)
zorn_add_spvasm(TARGET korva_sim_tessellation_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_barrier_in_if.spvasm ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_barrier_in_else.spvasm
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_barrier_after_divergent_if.spvasm
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_barrier_in_called_loop.spvasm)
foreach(_variant "quads_equal|quads|equal_spacing" "triangles_equal|triangles|equal_spacing"
                 "isolines_equal|isolines|equal_spacing" "isolines_odd|isolines|fractional_odd_spacing"
                 "isolines_even|isolines|fractional_even_spacing" "quads_odd|quads|fractional_odd_spacing"
                 "quads_even|quads|fractional_even_spacing" "triangles_odd|triangles|fractional_odd_spacing"
                 "triangles_even|triangles|fractional_even_spacing")
  string(REPLACE "|" ";" _v "${_variant}")
  list(GET _v 0 _name)
  list(GET _v 1 _domain)
  list(GET _v 2 _spacing)
  zorn_add_glsl(TARGET korva_sim_tessellation_loader_tests NAME tess_${_name}_tese
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/tess.tese DEFINES DOMAIN=${_domain} SPACING=${_spacing})
endforeach()
zorn_add_glsl(TARGET korva_sim_tessellation_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_wide.tesc)
foreach(_domain isolines quads triangles)
  zorn_add_glsl(TARGET korva_sim_tessellation_loader_tests NAME tess_wide_${_domain}_tese
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_wide.tese DEFINES DOMAIN=${_domain})
endforeach()
korva_sim_loader_tests(korva_sim_tessellation_loader_tests)
# Transform feedback of vertex and geometry shaders through the real loader on korva-sim: the
# tests read the buffers, counters and stream queries back.
add_executable(korva_sim_stream_output_loader_tests ${CMAKE_CURRENT_LIST_DIR}/stream_output_loader_test.cpp)
target_link_libraries(korva_sim_stream_output_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_stream_output_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_stream_output_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_stream_output_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_streams.geom ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.vert
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_wide.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_wide.geom
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_no_input.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_line_strip.geom)
foreach(_shape 1 2 3 4)
  foreach(_stage vert geom)
    zorn_add_glsl(TARGET korva_sim_stream_output_loader_tests NAME xfb_shape${_shape}_${_stage}
                  DEFINES SHAPE=${_shape} DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_shapes.glsl
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_shapes.${_stage})
  endforeach()
endforeach()
foreach(_streams "0;1;2" "1;0;2" "2;0;1" "3;1;2")
  list(GET _streams 0 _rs)
  list(GET _streams 1 _a)
  list(GET _streams 2 _b)
  zorn_add_glsl(TARGET korva_sim_stream_output_loader_tests NAME xfb_point_sizes${_rs}_geom
                DEFINES RS=${_rs} A=${_a} B=${_b} SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_point_sizes.geom)
  zorn_add_glsl(TARGET korva_sim_stream_output_loader_tests NAME xfb_size_only${_rs}_geom
                DEFINES RS=${_rs} A=${_a} B=${_b} SIZE_ONLY=1
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_point_sizes.geom)
endforeach()
korva_sim_loader_tests(korva_sim_stream_output_loader_tests)
# The geometry and tessellation stages' state, URB allocations and kernels from outside input.
zorn_add_fuzzer(NAME korva_sim_geometry_fuzz_stages LABEL korva_sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/geometry_fuzz_stages.cpp
  LIBS korva_sim_link korva_sim_eu korva_genxml
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/geometry_stages)
# Frame time of a textured, depth-tested 256x256 cube through the real loader on korva-sim: the
# program preloads korva-sim and names the driver's manifest itself (it starts itself again).
zorn_loader_test_tools(_ksim_cube_asan _ksim_cube_vulkaninfo)
zorn_add_benchmark(NAME korva_sim_cube_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube_bench.cpp LIBS loader_app)
target_include_directories(korva_sim_cube_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
target_compile_definitions(korva_sim_cube_bench PRIVATE KORVA_SIM_BENCH_LIBRARY="$<TARGET_FILE:korva_sim>"
                           KORVA_SIM_BENCH_ICD="${OZK_ICD_MANIFEST}" KORVA_SIM_BENCH_ASAN="${_ksim_cube_asan}")
add_dependencies(korva_sim_cube_bench vulkan_korva_quarn13 korva_sim)
# Run once as a test, the million points are a 128x128 target's (the sanitizer build took minutes).
set_tests_properties(korva_sim_cube_bench PROPERTIES ENVIRONMENT KORVA_SIM_CUBE_BENCH_SIDE=128)
zorn_add_glsl(TARGET korva_sim_cube_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/cube.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/cube.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/points.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/points.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/quad.vert)
# Fragment shaders of the interpolation functions through the real loader on korva-sim, with 1, 4
# and 8 samples: the pixel interpolator's offset, sample and centroid messages.
add_executable(korva_sim_interpolator_loader_tests ${CMAKE_CURRENT_LIST_DIR}/interpolator_loader_test.cpp)
target_link_libraries(korva_sim_interpolator_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_include_directories(korva_sim_interpolator_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_interpolator_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_interpolator_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/interpolate.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/interpolate.frag)
zorn_add_glsl(TARGET korva_sim_interpolator_loader_tests NAME interpolate_per_sample_frag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/interpolate.frag DEFINES PER_SAMPLE=1)
korva_sim_loader_tests(korva_sim_interpolator_loader_tests)
# The geometry stages' draws through the real loader on korva-sim at 1, 2 and 8 host threads,
# compared byte for byte.
add_executable(korva_sim_threads_loader_tests ${CMAKE_CURRENT_LIST_DIR}/threads_loader_test.cpp)
target_link_libraries(korva_sim_threads_loader_tests PRIVATE loader_app korva_sim GTest::gtest GTest::gtest_main
                      Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(korva_sim_threads_loader_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests/korva/vulkan_quarn/loader)
add_dependencies(korva_sim_threads_loader_tests vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_sim_threads_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/tess.tesc ${CMAKE_CURRENT_LIST_DIR}/shaders/tess_barrier.tesc
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb_streams.geom
          ${CMAKE_CURRENT_LIST_DIR}/shaders/xfb.frag ${CMAKE_CURRENT_LIST_DIR}/shaders/threads_order.vert
          ${CMAKE_CURRENT_LIST_DIR}/shaders/points.vert ${CMAKE_CURRENT_LIST_DIR}/shaders/points.frag
          ${CMAKE_CURRENT_LIST_DIR}/shaders/quad.vert)
zorn_add_glsl(TARGET korva_sim_threads_loader_tests NAME tess_quads_equal_tese
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/tess.tese DEFINES DOMAIN=quads SPACING=equal_spacing)
zorn_add_glsl(TARGET korva_sim_threads_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_strips.geom
  ${CMAKE_CURRENT_LIST_DIR}/shaders/threads_order.geom)
zorn_add_glsl(TARGET korva_sim_threads_loader_tests NAME geometry_adjacency_triangles_geom
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaders/geometry_adjacency.geom DEFINES INPUT=triangles_adjacency VERTICES=6)
korva_sim_loader_tests(korva_sim_threads_loader_tests)
# A draw's vertex-shader threads on 1, 2 and 8 host threads (also run under ThreadSanitizer).
zorn_add_tests(SUBSYSTEM korva_sim AREA gfx_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vertex_threads_test.cpp
  LIBS korva_sim_link korva_sim_eu korva_genxml)
# Vertices per second of a draw whose vertex shader runs on 1 and on 8 host threads.
zorn_add_benchmark(NAME korva_sim_vertex_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vertex_bench.cpp
  LIBS korva_sim_link korva_sim_eu korva_genxml)

# The driver through the real Vulkan loader with korva-sim preloaded: a report program the run
# script checks for a set of scenarios, and vulkaninfo's JSON against goldens where vulkaninfo
# exists (x86-64).
set(_ozk_loader_dir ${CMAKE_CURRENT_LIST_DIR}/loader)
add_executable(driver_loader_report ${_ozk_loader_dir}/driver_loader_report.cpp)
target_link_libraries(driver_loader_report PRIVATE loader_app)
add_dependencies(driver_loader_report vulkan_korva_quarn13 korva_sim)
# The first submission: a device, memory, an empty command buffer, vkQueueSubmit2 and a fence.
add_executable(driver_first_submit ${_ozk_loader_dir}/driver_first_submit.cpp)
target_link_libraries(driver_first_submit PRIVATE loader_app)
add_dependencies(driver_first_submit vulkan_korva_quarn13 korva_sim)

zorn_loader_test_tools(_ozk_asan _ozk_vulkaninfo)
zorn_add_script_test(NAME driver_loader LABEL driver
  COMMAND ${Python3_EXECUTABLE} ${_ozk_loader_dir}/run_driver_loader_tests.py
          --library $<TARGET_FILE:vulkan_korva_quarn13> --manifest ${OZK_ICD_MANIFEST}
          --program $<TARGET_FILE:driver_loader_report> --sim $<TARGET_FILE:korva_sim>
          --submit-program $<TARGET_FILE:driver_first_submit>
          --registry ${ZORN_REGISTRY_DIR} --golden ${_ozk_loader_dir}/golden
          "--asan=${_ozk_asan}" "--vulkaninfo=${_ozk_vulkaninfo}"
          --build-dir ${CMAKE_BINARY_DIR} --cmake ${CMAKE_COMMAND})

# GoogleTest programs that drive the driver through the real loader on one generation each: ctest
# runs every program once per scenario below, with the manifest, korva-sim and the scenario in
# the environment. The generation 7 and 7.5 kernels report their command parser's version by
# themselves.
set(_ozk_loader_scenarios
  "70|[device]\ndescription = mgt_gt2\nkmd = vexa\n"
  "75|[device]\ndescription = tfl_gt2\nkmd = vexa\n"
  "80|[device]\ndescription = vmr_gt2\nkmd = vexa\n")
function(ozk_add_loader_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE loader_app GTest::gtest GTest::gtest_main
                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src
                             ${_ozk_loader_dir})
  add_dependencies(${name} vulkan_korva_quarn13 korva_sim)
  foreach(_row IN LISTS _ozk_loader_scenarios)
    string(FIND "${_row}" "|" _bar)
    string(SUBSTRING "${_row}" 0 ${_bar} _gen)
    math(EXPR _text_at "${_bar} + 1")
    string(SUBSTRING "${_row}" ${_text_at} -1 _text)
    string(REPLACE "\\n" "\n" _text "${_text}")
    set(_scenario ${CMAKE_BINARY_DIR}/test-tmp/ozk_loader_gfx${_gen}.scn)
    file(WRITE ${_scenario} "${_text}")
    add_test(NAME ${name}_gfx${_gen} COMMAND ${name})
    set(_preload "$<TARGET_FILE:korva_sim>")
    if(_ozk_asan)
      set(_preload "${_ozk_asan} ${_preload}")
    endif()
    set_tests_properties(${name}_gfx${_gen} PROPERTIES LABELS driver
      ENVIRONMENT "VK_DRIVER_FILES=${OZK_ICD_MANIFEST};KORVA_SIM_SCENARIO=${_scenario};OZK_TEST_VERX10=${_gen};LD_PRELOAD=${_preload};ASAN_OPTIONS=detect_leaks=0")
  endforeach()
endfunction()
ozk_add_loader_gtest(driver_sampler_loader_tests ${_ozk_loader_dir}/sampler_loader_test.cpp)
# Query pools, query commands and the GPU copy of results; device timestamps across the wrap of
# korva-sim's counter.
ozk_add_loader_gtest(driver_query_loader_tests ${_ozk_loader_dir}/query_loader_test.cpp)
target_link_libraries(driver_query_loader_tests PRIVATE korva_sim)
# H.264 decode of the x264 reference streams on the video queue, the commands korva-sim ran
# checked against the streams' headers.
ozk_add_loader_gtest(driver_video_loader_tests ${_ozk_loader_dir}/video_decode_loader_test.cpp)
target_link_libraries(driver_video_loader_tests PRIVATE korva_sim)
target_compile_definitions(driver_video_loader_tests PRIVATE
  OZK_H264_STREAMS_DIR="${CMAKE_CURRENT_LIST_DIR}/h264_streams")
# H.264 encode on the video queue: the slice headers korva-sim inserted into the bitstream
# buffer and the feedback the queries report.
ozk_add_loader_gtest(driver_video_encode_loader_tests ${_ozk_loader_dir}/video_encode_loader_test.cpp)
target_link_libraries(driver_video_encode_loader_tests PRIVATE korva_sim)
# Subgroup elect and broadcasts of compute kernels, their results checked against a host model.
ozk_add_loader_gtest(driver_subgroup_loader_tests ${_ozk_loader_dir}/subgroup_loader_test.cpp)
target_link_libraries(driver_subgroup_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_subgroup_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/subgroup_broadcast.comp
                      ${_ozk_loader_dir}/shaders/subgroup_ballot_types.comp
                      ${_ozk_loader_dir}/shaders/subgroup_small_types.comp)
# Broadcasts and shuffles of each type from constant, dynamic and first lanes, one kernel a type.
foreach(_type u8 i8 u8vec4 u16 i16 i16vec3 u32 i32 uvec3 f32 vec2 f16 f16vec4 u64 i64 u64vec2 f64 dvec2 bool bvec2)
  string(TOUPPER ${_type} _define)
  zorn_add_glsl(TARGET driver_subgroup_loader_tests TARGET_ENV vulkan1.2 NAME subgroup_lanes_${_type}
                SOURCES ${_ozk_loader_dir}/shaders/subgroup_lanes.comp DEFINES ${_define})
endforeach()
# Arithmetic of compute kernels (64-bit integers, doubles, floats under the float-control modes,
# integer dot products), every result checked against the host.
ozk_add_loader_gtest(driver_arithmetic_loader_tests ${_ozk_loader_dir}/int64_loader_test.cpp
                     ${_ozk_loader_dir}/double_loader_test.cpp ${_ozk_loader_dir}/float_loader_test.cpp
                     ${_ozk_loader_dir}/int_dot_loader_test.cpp ${_ozk_loader_dir}/float_controls_loader_test.cpp)
target_link_libraries(driver_arithmetic_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_arithmetic_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/int64_divide.comp ${_ozk_loader_dir}/shaders/int64_compare.comp
                      ${_ozk_loader_dir}/shaders/double_compare.comp ${_ozk_loader_dir}/shaders/double_convert.comp
                      ${_ozk_loader_dir}/shaders/double_subgroup_scan.comp ${_ozk_loader_dir}/shaders/float_remainder.comp
                      ${_ozk_loader_dir}/shaders/int_dot.comp ${_ozk_loader_dir}/shaders/float_rtz32.comp
                      ${_ozk_loader_dir}/shaders/float_rtz16.comp ${_ozk_loader_dir}/shaders/float_denorm_preserve32.comp
                      ${_ozk_loader_dir}/shaders/float_denorm_flush32.comp ${_ozk_loader_dir}/shaders/float_denorm_preserve64.comp
                      ${_ozk_loader_dir}/shaders/float_denorm_flush64.comp ${_ozk_loader_dir}/shaders/half_classify.comp
                      ${_ozk_loader_dir}/shaders/float_rtz_int64.comp
                      ${_ozk_loader_dir}/shaders/device_clock.comp)
# Remainders and ldexp of halves and doubles, from one source.
foreach(_width 16 64)
  zorn_add_glsl(TARGET driver_arithmetic_loader_tests TARGET_ENV vulkan1.2 NAME wide_remainder${_width}_comp
                SOURCES ${_ozk_loader_dir}/shaders/wide_remainder.comp DEFINES WIDTH=${_width})
endforeach()
# The float-control kernels of several widths and modes, from one source each.
foreach(_width 16 32 64)
  zorn_add_glsl(TARGET driver_arithmetic_loader_tests TARGET_ENV vulkan1.2 NAME float_szinfnan${_width}_comp
                SOURCES ${_ozk_loader_dir}/shaders/float_szinfnan.comp DEFINES WIDTH=${_width})
  zorn_add_glsl(TARGET driver_arithmetic_loader_tests TARGET_ENV vulkan1.2 NAME float_minmax_zeros${_width}_comp
                SOURCES ${_ozk_loader_dir}/shaders/float_minmax_zeros.comp DEFINES WIDTH=${_width})
  foreach(_mode "rte|4462|4467" "rtz|4463|4468")
    string(REPLACE "|" ";" _mode "${_mode}")
    list(GET _mode 0 _name)
    list(GET _mode 1 _execution_mode)
    list(GET _mode 2 _capability)
    zorn_add_glsl(TARGET driver_arithmetic_loader_tests TARGET_ENV vulkan1.2 NAME float_${_name}${_width}_arith
                  SOURCES ${_ozk_loader_dir}/shaders/float_rounding.comp
                  DEFINES WIDTH=${_width} MODE=${_execution_mode} CAPABILITY=${_capability})
  endforeach()
endforeach()
# 64-bit integer and double arithmetic, float arithmetic rounded toward zero, and the geometric
# functions under the float controls, of a vertex shader, its results read from the vertices
# korva-sim recorded.
ozk_add_loader_gtest(driver_vertex_arithmetic_loader_tests ${_ozk_loader_dir}/vertex_wide_arithmetic_loader_test.cpp)
target_link_libraries(driver_vertex_arithmetic_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_vertex_arithmetic_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/vertex_wide_arithmetic.vert
                      ${_ozk_loader_dir}/shaders/vertex_wide_arithmetic.frag ${_ozk_loader_dir}/shaders/vertex_rtz32.vert
                      ${_ozk_loader_dir}/shaders/vertex_geometric.vert)
foreach(_mode PRESERVE RTZ)
  string(TOLOWER ${_mode} _name)
  zorn_add_glsl(TARGET driver_vertex_arithmetic_loader_tests TARGET_ENV vulkan1.2 NAME vertex_geometric_${_name}_vert
                SOURCES ${_ozk_loader_dir}/shaders/vertex_geometric.vert DEFINES ${_mode})
endforeach()
foreach(_mode NONE FLUSH PRESERVE RTZ)
  string(TOLOWER ${_mode} _name)
  zorn_add_glsl(TARGET driver_vertex_arithmetic_loader_tests TARGET_ENV vulkan1.2 NAME vertex_geometric64_${_name}_vert
                SOURCES ${_ozk_loader_dir}/shaders/vertex_geometric64.vert DEFINES ${_mode})
endforeach()
# Variable pointers in a vertex shader, its results read from the vertices korva-sim recorded, and
# indexed draws past the size an index buffer was bound with.
ozk_add_loader_gtest(driver_vertex_pointers_loader_tests ${_ozk_loader_dir}/vertex_pointers_loader_test.cpp)
target_link_libraries(driver_vertex_pointers_loader_tests PRIVATE korva_sim)
zorn_add_spvasm(TARGET driver_vertex_pointers_loader_tests TARGET_ENV vulkan1.1
                SOURCES ${_ozk_loader_dir}/shaders/vertex_pointers.spvasm)
zorn_add_glsl(TARGET driver_vertex_pointers_loader_tests TARGET_ENV vulkan1.1
              SOURCES ${_ozk_loader_dir}/shaders/vertex_pointers.frag)
# Control flow of a vertex shader (a conditional struct assignment, switches in switches), its results
# read from the vertices korva-sim recorded.
ozk_add_loader_gtest(driver_vertex_control_loader_tests ${_ozk_loader_dir}/vertex_control_loader_test.cpp)
target_link_libraries(driver_vertex_control_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_vertex_control_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/vertex_control.vert ${_ozk_loader_dir}/shaders/vertex_control.frag
                      ${_ozk_loader_dir}/shaders/vertex_long_branch/long_branch_2000.vert
                      ${_ozk_loader_dir}/shaders/vertex_long_branch/long_branch_10000.vert
                      ${_ozk_loader_dir}/shaders/vertex_long_branch/long_branch_40000.vert
              DEPENDS ${_ozk_loader_dir}/shaders/vertex_long_branch/long_branch.glsl)
# The vertex long-branch shader over 40,000 statements (label long).
foreach(_gen 70 75 80)
  get_test_property(driver_vertex_control_loader_tests_gfx${_gen} ENVIRONMENT _ozk_vs_env)
  add_test(NAME driver_vertex_long_branch_long_gfx${_gen} COMMAND driver_vertex_control_loader_tests
           --gtest_filter=Statements/VertexLongBranch.*/40000)
  set_tests_properties(driver_vertex_long_branch_long_gfx${_gen} PROPERTIES LABELS long TIMEOUT 1200
                       ENVIRONMENT "${_ozk_vs_env};OZK_TEST_LONG_BRANCH=1")
endforeach()
# Arrays of vertex, geometry and fragment inputs indexed at run time.
ozk_add_loader_gtest(driver_input_array_loader_tests ${_ozk_loader_dir}/shader_input_array_loader_test.cpp)
target_link_libraries(driver_input_array_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_input_array_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/input_array.vert ${_ozk_loader_dir}/shaders/input_array.frag
                      ${_ozk_loader_dir}/shaders/input_array.geom)
# The largest zero-initialised workgroup memory and an indirect dispatch a kernel counted.
ozk_add_loader_gtest(driver_workgroup_dispatch_loader_tests ${_ozk_loader_dir}/workgroup_dispatch_loader_test.cpp)
target_link_libraries(driver_workgroup_dispatch_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_workgroup_dispatch_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/zero_shared.comp ${_ozk_loader_dir}/shaders/indirect_args.comp)
# Matrices of every shape and order, and nested structures with members of every width, in
# std140, std430 and scalar blocks, read and written, every byte checked against the host's layout.
ozk_add_loader_gtest(driver_buffer_layout_loader_tests ${_ozk_loader_dir}/buffer_layout_loader_test.cpp)
target_link_libraries(driver_buffer_layout_loader_tests PRIVATE korva_sim)
foreach(_layout std140 std430 scalar)
  foreach(_kernel matrix_layouts nested_members)
    zorn_add_glsl(TARGET driver_buffer_layout_loader_tests TARGET_ENV vulkan1.2 NAME ${_kernel}_${_layout}
                  SOURCES ${_ozk_loader_dir}/shaders/${_kernel}.comp DEFINES LAYOUT=${_layout}
                  VAL_OPTIONS --scalar-block-layout)
  endforeach()
endforeach()
# Multiview draws of every kind, tessellation among them, each view's layer read back.
ozk_add_loader_gtest(driver_multiview_loader_tests ${_ozk_loader_dir}/multiview_loader_test.cpp)
target_link_libraries(driver_multiview_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_multiview_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/multiview.vert ${_ozk_loader_dir}/shaders/multiview.frag
                      ${_ozk_loader_dir}/shaders/multiview.tesc ${_ozk_loader_dir}/shaders/multiview.tese)
zorn_add_glsl(TARGET driver_multiview_loader_tests TARGET_ENV vulkan1.2 NAME multiview_no_position_vert
              DEFINES NO_POSITION SOURCES ${_ozk_loader_dir}/shaders/multiview.vert)
# Clip and cull distances written by the vertex stage (passed on through tessellation or not)
# and by the evaluation stage, one or several of each, the pixels they leave checked.
ozk_add_loader_gtest(driver_clip_cull_loader_tests ${_ozk_loader_dir}/clip_cull_loader_test.cpp)
target_link_libraries(driver_clip_cull_loader_tests PRIVATE korva_sim)
set(_ozk_clip_cull_dir ${_ozk_loader_dir}/shaders)
zorn_add_glsl(TARGET driver_clip_cull_loader_tests SOURCES ${_ozk_clip_cull_dir}/clip_cull.frag)
foreach(_stage vert tesc tese)
  zorn_add_glsl(TARGET driver_clip_cull_loader_tests NAME clip_cull_plain_${_stage}
                DEPENDS ${_ozk_clip_cull_dir}/clip_cull.glsl SOURCES ${_ozk_clip_cull_dir}/clip_cull.${_stage})
endforeach()
foreach(_set "c1|CLIPS=1" "k1|CULLS=1" "c5k3|CLIPS=5;CULLS=3")
  string(FIND "${_set}" "|" _bar)
  string(SUBSTRING "${_set}" 0 ${_bar} _name)
  math(EXPR _at "${_bar} + 1")
  string(SUBSTRING "${_set}" ${_at} -1 _defs)
  foreach(_variant "write_vert|vert|WRITE" "pass_tesc|tesc|PASS" "pass_tese|tese|PASS" "write_tese|tese|WRITE")
    string(REPLACE "|" ";" _parts "${_variant}")
    list(GET _parts 0 _what)
    list(GET _parts 1 _stage)
    list(GET _parts 2 _mode)
    zorn_add_glsl(TARGET driver_clip_cull_loader_tests NAME clip_cull_${_name}_${_what}
                  DEFINES ${_defs} ${_mode} DEPENDS ${_ozk_clip_cull_dir}/clip_cull.glsl
                  SOURCES ${_ozk_clip_cull_dir}/clip_cull.${_stage})
  endforeach()
endforeach()
# Arrays of arrays of 8- and 16-bit vectors in a scalar uniform block, read by a kernel, a
# fragment shader and a vertex shader.
zorn_add_glsl(TARGET driver_buffer_layout_loader_tests TARGET_ENV vulkan1.2 VAL_OPTIONS --scalar-block-layout
              SOURCES ${_ozk_loader_dir}/shaders/small_vector_uniforms.comp
                      ${_ozk_loader_dir}/shaders/small_vector_uniforms.frag
                      ${_ozk_loader_dir}/shaders/small_vector_uniforms.vert)
zorn_add_glsl(TARGET driver_buffer_layout_loader_tests TARGET_ENV vulkan1.2 NAME small_vector_point_vert
              VAL_OPTIONS --scalar-block-layout DEFINES POINT_ONLY
              SOURCES ${_ozk_loader_dir}/shaders/small_vector_uniforms.vert)
# Buffers bound to nothing, explicitly laid-out workgroup memory, indirect dispatches from
# offsets, many workgroups reducing through workgroup memory and atomics, a barrier that part of
# a group skips, halves of a uniform buffer read by every invocation, and uniform texel buffers
# (three-channel and integer formats among them, set, pushed and pushed by a template) read past
# their ends and far from them under robust access.
ozk_add_loader_gtest(driver_compute_memory_loader_tests ${_ozk_loader_dir}/compute_memory_loader_test.cpp)
target_link_libraries(driver_compute_memory_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_compute_memory_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/null_buffers.comp ${_ozk_loader_dir}/shaders/workgroup_blocks.comp
                      ${_ozk_loader_dir}/shaders/indirect_slots.comp ${_ozk_loader_dir}/shaders/group_reduce.comp
                      ${_ozk_loader_dir}/shaders/uniform_halves.comp ${_ozk_loader_dir}/shaders/robust_far_index.comp
                      ${_ozk_loader_dir}/shaders/uniform_tail.comp ${_ozk_loader_dir}/shaders/bounded_barrier.comp
                      ${_ozk_loader_dir}/shaders/robust_texel_tail.comp)
foreach(_kind 0 1 2)
  zorn_add_glsl(TARGET driver_compute_memory_loader_tests TARGET_ENV vulkan1.2 NAME robust_texel_indices_${_kind}_comp
                SOURCES ${_ozk_loader_dir}/shaders/robust_texel_indices.comp DEFINES KIND=${_kind})
endforeach()
# Variable pointers and buffer device addresses.
ozk_add_loader_gtest(driver_compute_pointers_loader_tests ${_ozk_loader_dir}/compute_pointers_loader_test.cpp)
target_link_libraries(driver_compute_pointers_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_compute_pointers_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/device_addresses.comp)
zorn_add_spvasm(TARGET driver_compute_pointers_loader_tests TARGET_ENV vulkan1.1
                SOURCES ${_ozk_loader_dir}/shaders/variable_pointers.spvasm ${_ozk_loader_dir}/shaders/pointer_walk.spvasm
                        ${_ozk_loader_dir}/shaders/pointer_returned.spvasm
                        ${_ozk_loader_dir}/shaders/pointer_to_array_kept.spvasm
                        ${_ozk_loader_dir}/shaders/pointer_workgroup_choice.spvasm)
# Textures, samplers and texel buffers read by compute kernels: loads, samples, gathers (through
# component mappings), implicit-LOD samples in quads and in linear quads, and views' minimum LODs.
ozk_add_loader_gtest(driver_compute_sampling_loader_tests ${_ozk_loader_dir}/compute_sampling_loader_test.cpp)
target_link_libraries(driver_compute_sampling_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/compute_sampling.comp ${_ozk_loader_dir}/shaders/compute_gather.comp
                      ${_ozk_loader_dir}/shaders/sampler_arrays.comp
                      ${_ozk_loader_dir}/shaders/compute_implicit_lod.comp
                      ${_ozk_loader_dir}/shaders/compute_implicit_lod_linear.comp
                      ${_ozk_loader_dir}/shaders/compute_query_lod.comp
                      ${_ozk_loader_dir}/shaders/compute_min_lod.comp)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_4_comp
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.comp DEFINES COUNT=4)
foreach(_count 8 24)
  zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_${_count}_comp
                SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.comp DEFINES COUNT=${_count})
endforeach()
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_16_comp
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.comp DEFINES COUNT=16)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_17_comp
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.comp DEFINES COUNT=17)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_32_comp
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.comp DEFINES COUNT=32)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_4_frag
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.frag DEFINES COUNT=4)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_16_frag
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.frag DEFINES COUNT=16)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_17_frag
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.frag DEFINES COUNT=17)
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_32_frag
              SOURCES ${_ozk_loader_dir}/shaders/sampler_array_index.frag DEFINES COUNT=32)
# Arrays of four descriptors of each kind indexed past their end, in a kernel and a fragment
# shader.
foreach(_kind 0 1 2 3 4 5 6 7)
  foreach(_stage comp frag)
    zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2
                  NAME descriptor_index_bounds_${_kind}_${_stage}
                  SOURCES ${_ozk_loader_dir}/shaders/descriptor_index_bounds.${_stage} DEFINES KIND=${_kind}
                  DEPENDS ${_ozk_loader_dir}/shaders/descriptor_index_bounds.glsl)
  endforeach()
endforeach()
zorn_add_glsl(TARGET driver_compute_sampling_loader_tests TARGET_ENV vulkan1.2 NAME sampler_array_cover_vert
              SOURCES ${_ozk_loader_dir}/shaders/lod_queries.vert)
# LOD queries of every sampler kind in a kernel of quads and in a fragment shader (the two share
# lod_queries.glsl).
ozk_add_loader_gtest(driver_lod_query_loader_tests ${_ozk_loader_dir}/lod_query_loader_test.cpp)
target_link_libraries(driver_lod_query_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_lod_query_loader_tests TARGET_ENV vulkan1.2
              SOURCES ${_ozk_loader_dir}/shaders/lod_queries.comp ${_ozk_loader_dir}/shaders/lod_queries.frag
                      ${_ozk_loader_dir}/shaders/lod_queries.vert
              DEPENDS ${_ozk_loader_dir}/shaders/lod_queries.glsl)
# A compute kernel with more live values than registers: created, and its results the host's.
ozk_add_loader_gtest(driver_register_pressure_loader_tests ${_ozk_loader_dir}/register_pressure_loader_test.cpp)
target_link_libraries(driver_register_pressure_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_register_pressure_loader_tests
              SOURCES ${_ozk_loader_dir}/shaders/pressure/pressure.comp
                      ${_ozk_loader_dir}/shaders/pressure/spill.comp
                      ${_ozk_loader_dir}/shaders/pressure/long_branch_2000.comp
                      ${_ozk_loader_dir}/shaders/pressure/long_branch_10000.comp
                      ${_ozk_loader_dir}/shaders/pressure/long_branch_40000.comp
              DEPENDS ${_ozk_loader_dir}/shaders/pressure/long_branch.glsl)
if(EXISTS ${ZORN_SHARED_DIR}/repro/turn6/kernels)
  target_compile_definitions(driver_register_pressure_loader_tests PRIVATE
                             OZK_REPRO_KERNELS_DIR="${ZORN_SHARED_DIR}/repro/turn6/kernels")
endif()
# The long-branch kernel over 40,000 statements at every required subgroup size (label long).
foreach(_gen 70 75 80)
  get_test_property(driver_register_pressure_loader_tests_gfx${_gen} ENVIRONMENT _ozk_rp_env)
  add_test(NAME driver_compute_long_branch_long_gfx${_gen} COMMAND driver_register_pressure_loader_tests
           --gtest_filter=Widths/LongBranch.*/40000_*)
  set_tests_properties(driver_compute_long_branch_long_gfx${_gen} PROPERTIES LABELS long TIMEOUT 1200
                       ENVIRONMENT "${_ozk_rp_env};OZK_TEST_LONG_BRANCH=1")
endforeach()
# Copies, blits and clears as korva-sim ran them: rectangle draws through cached fragment
# kernels, and compute dispatches on a family without graphics.
ozk_add_loader_gtest(driver_blit_loader_tests ${_ozk_loader_dir}/blit_loader_test.cpp)
target_link_libraries(driver_blit_loader_tests PRIVATE korva_sim)
# Buffers to 3D images and back at offsets, copies between 2D layers and 3D slices, 96-bit
# copies and 3D blits, every texel checked against a host model.
ozk_add_loader_gtest(driver_copy_3d_loader_tests ${_ozk_loader_dir}/copy_3d_loader_test.cpp)
target_link_libraries(driver_copy_3d_loader_tests PRIVATE korva_sim)
# Host memory imported as device memory: the types a host pointer is offered, and an upload from
# it that has read the memory once its fence signals.
ozk_add_loader_gtest(driver_host_memory_loader_tests ${_ozk_loader_dir}/host_memory_loader_test.cpp)
target_link_libraries(driver_host_memory_loader_tests PRIVATE korva_sim)
# Copies and blits of every depth and stencil format the driver offers, by aspect, level and
# layer, every texel checked against a host model.
ozk_add_loader_gtest(driver_depth_stencil_transfer_loader_tests
                     ${_ozk_loader_dir}/depth_stencil_transfer_loader_test.cpp)
target_link_libraries(driver_depth_stencil_transfer_loader_tests PRIVATE korva_sim)
# Compute-shader invocation statistics of direct and indirect dispatches, and after resets.
ozk_add_loader_gtest(driver_compute_statistics_loader_tests ${_ozk_loader_dir}/compute_statistics_loader_test.cpp)
target_link_libraries(driver_compute_statistics_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_compute_statistics_loader_tests SOURCES ${_ozk_loader_dir}/shaders/squares.comp)
# Sync files exported repeatedly and imported temporarily, and host-signalled timelines gating
# work: every wait has a timeout, and a wait that blocks for ever fails the test by its own.
ozk_add_loader_gtest(driver_sync_loader_tests ${_ozk_loader_dir}/sync_loader_test.cpp)
target_link_libraries(driver_sync_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_sync_loader_tests SOURCES ${_ozk_loader_dir}/shaders/squares.comp
  ${_ozk_loader_dir}/shaders/slices.comp)
foreach(_gen 70 75 80)
  set_tests_properties(driver_sync_loader_tests_gfx${_gen} PROPERTIES TIMEOUT 120)
endforeach()
# 10,000 devices made and destroyed in one process, their thread count flat (the suite above
# makes 100).
get_test_property(driver_sync_loader_tests_gfx80 ENVIRONMENT _ozk_sync_env)
add_test(NAME driver_sync_loader_devices_long_gfx80 COMMAND driver_sync_loader_tests
         --gtest_filter=Sync.DevicesMadeAndDestroyedAgainAndAgainKeepTheThreadCountFlat)
set_tests_properties(driver_sync_loader_devices_long_gfx80 PROPERTIES LABELS long TIMEOUT 1200
  ENVIRONMENT "${_ozk_sync_env};OZK_TEST_DEVICE_ROUNDS=10000")
# A minute of submissions beside threads making and freeing memory (the suite above takes four
# seconds of it).
add_test(NAME driver_sync_loader_memory_churn_long_gfx80 COMMAND driver_sync_loader_tests
         --gtest_filter=Sync.SubmissionsSucceedWhileOtherThreadsMakeAndFreeMemory)
set_tests_properties(driver_sync_loader_memory_churn_long_gfx80 PROPERTIES LABELS long TIMEOUT 300
  ENVIRONMENT "${_ozk_sync_env};OZK_TEST_CHURN_SECONDS=60")
# Two devices (of one instance, and of two) sharing memory, semaphores and fences through fds: a
# reader that waited for the writer's payload sees every word the writer's slow dispatch wrote.
ozk_add_loader_gtest(driver_external_sharing_loader_tests ${_ozk_loader_dir}/external_sharing_loader_test.cpp)
zorn_add_glsl(TARGET driver_external_sharing_loader_tests SOURCES ${_ozk_loader_dir}/shaders/slow_writer.comp)
# The performance-query extensions: counters, passes, the vendor API and the profiling lock.
ozk_add_loader_gtest(driver_perf_loader_tests ${_ozk_loader_dir}/perf_loader_test.cpp)
# Pipelines, pipeline caches and executables through the loader on every generation.
add_executable(driver_pipelines ${_ozk_loader_dir}/driver_pipelines.cpp)
target_link_libraries(driver_pipelines PRIVATE vk_api_header loader_app ${CMAKE_DL_LIBS})
add_dependencies(driver_pipelines vulkan_korva_quarn13 korva_sim)
zorn_add_script_test(NAME driver_pipelines_loader LABEL driver
  COMMAND ${Python3_EXECUTABLE} ${_ozk_loader_dir}/run_driver_pipelines.py
          --manifest ${OZK_ICD_MANIFEST} --program $<TARGET_FILE:driver_pipelines>
          --sim $<TARGET_FILE:korva_sim> "--asan=${_ozk_asan}")
# A program of the main job run once per generation's scenario, passing when its output matches
# the expression.
function(ozk_add_main_job_program_tests name pass)
  foreach(_row IN LISTS _ozk_loader_scenarios)
    string(FIND "${_row}" "|" _bar)
    string(SUBSTRING "${_row}" 0 ${_bar} _gen)
    set(_scenario ${CMAKE_BINARY_DIR}/test-tmp/ozk_loader_gfx${_gen}.scn)
    add_test(NAME ${name}_gfx${_gen} COMMAND ${name})
    set(_preload "$<TARGET_FILE:korva_sim>")
    if(_ozk_asan)
      set(_preload "${_ozk_asan} ${_preload}")
    endif()
    set_tests_properties(${name}_gfx${_gen} PROPERTIES LABELS driver PASS_REGULAR_EXPRESSION "${pass}"
      ENVIRONMENT "VK_DRIVER_FILES=${OZK_ICD_MANIFEST};KORVA_SIM_SCENARIO=${_scenario};LD_PRELOAD=${_preload};ASAN_OPTIONS=detect_leaks=0")
  endforeach()
endfunction()
# The main job's triangle: a pipeline of two GLSL shaders, one draw in a render pass, and the
# draw korva-sim recorded, decoded; run once per generation.
add_executable(driver_draw_triangle ${_ozk_loader_dir}/driver_draw_triangle.cpp)
target_link_libraries(driver_draw_triangle PRIVATE loader_app korva_decode korva_devinfo korva_sim zorn_picture)
target_include_directories(driver_draw_triangle PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
add_dependencies(driver_draw_triangle vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET driver_draw_triangle
  SOURCES ${_ozk_loader_dir}/shaders/triangle.vert ${_ozk_loader_dir}/shaders/triangle.frag)
ozk_add_main_job_program_tests(driver_draw_triangle
  "korva-sim drew the triangle.*RRR.*checksum of the 64x64 texels.*draw rasterised: topology 4, 3 vertices.*3DPRIMITIVE.*\ndone\n")
# The main job's compute program: a GLSL compute kernel writes a buffer, which is read back,
# printed and checked; run once per generation.
add_executable(driver_compute_buffer ${_ozk_loader_dir}/driver_compute_buffer.cpp)
target_link_libraries(driver_compute_buffer PRIVATE loader_app)
add_dependencies(driver_compute_buffer vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET driver_compute_buffer SOURCES ${_ozk_loader_dir}/shaders/squares.comp)
ozk_add_main_job_program_tests(driver_compute_buffer "buffer: all 128 words as the shader computes them\n.*done\n")
# Pipelines of GLSL shaders of every stage: the IR each stage's executable shows, specialization,
# and modules the front end refuses.
# The corpus serves the stage-to-IR benchmark too (pipeline/pipeline.cmake).
set(OZK_PIPELINE_GLSL_CORPUS "")
foreach(_shader basic.vert basic.frag builtins.frag patch.tesc patch.tese triangle.geom shared.comp spec.comp)
  list(APPEND OZK_PIPELINE_GLSL_CORPUS ${_ozk_loader_dir}/shaders/pipeline/${_shader})
endforeach()
ozk_add_loader_gtest(driver_pipeline_shaders_loader_tests ${_ozk_loader_dir}/pipeline_shaders_loader_test.cpp)
target_compile_definitions(driver_pipeline_shaders_loader_tests PRIVATE
                           REPRO_KERNELS_DIR="${ZORN_SHARED_DIR}/repro/turn6/kernels")
# The library kernels' jumps with the slower single-precision 4x3 kernel too (generation 7.5).
get_test_property(driver_pipeline_shaders_loader_tests_gfx75 ENVIRONMENT _ozk_shaders_env)
add_test(NAME driver_pipeline_shaders_library_kernels_long_gfx75 COMMAND driver_pipeline_shaders_loader_tests
         --gtest_filter=PipelineShaders.LibraryKernelsHaveNoWrappedJumps)
set_tests_properties(driver_pipeline_shaders_library_kernels_long_gfx75 PROPERTIES LABELS long TIMEOUT 600
  ENVIRONMENT "${_ozk_shaders_env};OZK_TEST_LONG_LIBRARY_KERNELS=1")
zorn_add_glsl(TARGET driver_pipeline_shaders_loader_tests SOURCES ${OZK_PIPELINE_GLSL_CORPUS}
  ${_ozk_loader_dir}/shaders/unsupported/vendor_builtin.comp
  ${_ozk_loader_dir}/shaders/unsupported/float_atomic_add.comp
  ${_ozk_loader_dir}/shaders/unsupported/atomic_store64.comp)
# Modules beyond what the device can do: refused at the front end.
zorn_add_glsl(TARGET driver_pipeline_shaders_loader_tests
  SOURCES ${_ozk_loader_dir}/shaders/limits/sparse_load.comp
          ${_ozk_loader_dir}/shaders/limits/million_by_value.comp
          ${_ozk_loader_dir}/shaders/limits/huge_copy.comp
          ${_ozk_loader_dir}/shaders/limits/local_struct_array.comp
          ${_ozk_loader_dir}/shaders/limits/private_indexed_array.comp)
# Pipelines whose kernels the back end compiled, and the compute and pixel-shader state
# korva-sim's command streamer found for them; the compute kernel runs on its execution units.
ozk_add_loader_gtest(driver_pipeline_state_loader_tests ${_ozk_loader_dir}/pipeline_state_loader_test.cpp)
target_link_libraries(driver_pipeline_state_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_pipeline_state_loader_tests
  SOURCES ${_ozk_loader_dir}/shaders/state/fill.comp ${_ozk_loader_dir}/shaders/state/tint.frag
          ${_ozk_loader_dir}/shaders/triangle.vert)
# Damaged and rewritten pipeline-cache data, and other devices' data under forged headers: refused
# or recompiled, never run, never written out, never in the shader disk cache; the messages of
# writing a cache's data.
ozk_add_loader_gtest(driver_pipeline_cache_loader_tests ${_ozk_loader_dir}/pipeline_cache_loader_test.cpp)
pkg_check_modules(OZK_LOADER_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(driver_pipeline_cache_loader_tests PRIVATE PkgConfig::OZK_LOADER_ZLIB korva_sim)
zorn_add_glsl(TARGET driver_pipeline_cache_loader_tests
  SOURCES ${_ozk_loader_dir}/shaders/state/fill.comp ${_ozk_loader_dir}/shaders/state/tint.frag
          ${_ozk_loader_dir}/shaders/triangle.vert ${_ozk_loader_dir}/shaders/state/fill_base.comp)
# The memory budget's heap usage, counted for the whole process over every instance.
ozk_add_loader_gtest(driver_memory_budget_loader_tests ${_ozk_loader_dir}/memory_budget_loader_test.cpp)
# The sample counts of 2D images of the 32-bit integer formats: offered as the limits and
# features say, and every one offered made.
ozk_add_loader_gtest(driver_image_samples_loader_tests ${_ozk_loader_dir}/image_samples_loader_test.cpp)
# Which queue families may present to a headless surface.
ozk_add_loader_gtest(driver_headless_surface_loader_tests ${_ozk_loader_dir}/headless_surface_loader_test.cpp)
# Whose allocation callbacks hold each kind of object, and every allocation of its create failed
# in turn.
ozk_add_loader_gtest(driver_allocation_loader_tests ${_ozk_loader_dir}/allocation_callbacks_loader_test.cpp)
zorn_add_glsl(TARGET driver_allocation_loader_tests
  SOURCES ${_ozk_loader_dir}/shaders/state/fill.comp ${_ozk_loader_dir}/shaders/state/tint.frag
          ${_ozk_loader_dir}/shaders/triangle.vert)
# Descriptor writes, copies, templates and pushes of consecutive bindings, and those that run
# past their set (dropped there).
ozk_add_loader_gtest(driver_descriptor_write_loader_tests ${_ozk_loader_dir}/descriptor_write_loader_test.cpp)
zorn_add_glsl(TARGET driver_descriptor_write_loader_tests
  SOURCES ${_ozk_loader_dir}/shaders/descriptors/stamp_four.comp)
# Colour, depth and stencil clears (load operations, image clears) read back texel by texel,
# with the fast-clear path's draws and surface states as korva-sim ran them.
ozk_add_loader_gtest(driver_clear_loader_tests ${_ozk_loader_dir}/clear_loader_test.cpp)
target_link_libraries(driver_clear_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_clear_loader_tests SOURCES ${_ozk_loader_dir}/shaders/clear/fetch.comp
                                                     ${_ozk_loader_dir}/shaders/clear/fetch_uint.comp)
# Every shader of the GLSL corpus in a pipeline on generations 7, 7.5 and 8: created or refused
# with the reason per generation and stage, the compile times, and no run that dies or reports;
# skipped when the corpus folder is absent.
add_executable(driver_compile_corpus ${_ozk_loader_dir}/driver_compile_corpus.cpp)
target_link_libraries(driver_compile_corpus PRIVATE loader_app)
add_dependencies(driver_compile_corpus vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET driver_compile_corpus
  SOURCES ${_ozk_loader_dir}/shaders/partner/partner.vert ${_ozk_loader_dir}/shaders/partner/partner.tesc
          ${_ozk_loader_dir}/shaders/partner/partner.tese ${_ozk_loader_dir}/shaders/partner/partner.frag)
find_program(_ozk_glslang glslangValidator REQUIRED)
zorn_add_script_test(NAME driver_compile_corpus LABEL compile_corpus
  COMMAND ${Python3_EXECUTABLE} ${_ozk_loader_dir}/run_compile_corpus.py
          --manifest ${OZK_ICD_MANIFEST} --program $<TARGET_FILE:driver_compile_corpus>
          --sim $<TARGET_FILE:korva_sim> "--asan=${_ozk_asan}" --glslang ${_ozk_glslang}
          --corpus ${ZORN_SHARED_DIR}/corpus/glslang)
set_tests_properties(driver_compile_corpus PROPERTIES SKIP_RETURN_CODE 77)
# Fragment outputs by location into formats of every layout, and colour write enables set after
# the pipeline is bound, read back from every attachment.
ozk_add_loader_gtest(driver_fragment_outputs_loader_tests ${_ozk_loader_dir}/fragment_outputs_loader_test.cpp)
target_link_libraries(driver_fragment_outputs_loader_tests PRIVATE korva_sim)
zorn_add_glsl(TARGET driver_fragment_outputs_loader_tests
              SOURCES ${_ozk_loader_dir}/shaders/outputs/fullscreen.vert ${_ozk_loader_dir}/shaders/outputs/locations.frag
                      ${_ozk_loader_dir}/shaders/outputs/first_four.frag ${_ozk_loader_dir}/shaders/outputs/components.frag
                      ${_ozk_loader_dir}/shaders/outputs/private_arrays.frag
                      ${_ozk_loader_dir}/shaders/outputs/local_structs.vert ${_ozk_loader_dir}/shaders/outputs/local_structs.frag
                      ${_ozk_loader_dir}/shaders/outputs/divide_by_zero.frag
                      ${_ozk_loader_dir}/shaders/outputs/divide_by_zero_uniform.frag
                      ${_ozk_loader_dir}/shaders/outputs/divide_by_zero_shapes.frag
                      ${_ozk_loader_dir}/shaders/outputs/reflect_infinities.frag
                      ${_ozk_loader_dir}/shaders/outputs/long_branch_2000.frag
                      ${_ozk_loader_dir}/shaders/outputs/long_branch_10000.frag
                      ${_ozk_loader_dir}/shaders/outputs/long_branch_40000.frag
                      ${_ozk_loader_dir}/shaders/outputs/long_loop_f64.frag
              DEPENDS ${_ozk_loader_dir}/shaders/outputs/local_structs.glsl
                      ${_ozk_loader_dir}/shaders/outputs/long_branch.glsl)
zorn_add_spvasm(TARGET driver_fragment_outputs_loader_tests
                SOURCES ${_ozk_loader_dir}/shaders/outputs/divide_by_zero_preserved.spvasm)
zorn_add_spvasm(TARGET driver_fragment_outputs_loader_tests TARGET_ENV vulkan1.1
                SOURCES ${_ozk_loader_dir}/shaders/outputs/barrier_uniform_if.spvasm
                        ${_ozk_loader_dir}/shaders/outputs/barrier_shared_condition.spvasm)
zorn_add_glsl(TARGET driver_fragment_outputs_loader_tests NAME local_structs_vertex_forms_frag DEFINES VERTEX_FORMS
              SOURCES ${_ozk_loader_dir}/shaders/outputs/local_structs.frag
              DEPENDS ${_ozk_loader_dir}/shaders/outputs/local_structs.glsl)
zorn_add_glsl(TARGET driver_fragment_outputs_loader_tests NAME local_structs_place_frag DEFINES PLACE_VARYING
              SOURCES ${_ozk_loader_dir}/shaders/outputs/local_structs.frag
              DEPENDS ${_ozk_loader_dir}/shaders/outputs/local_structs.glsl)
zorn_add_glsl(TARGET driver_fragment_outputs_loader_tests NAME local_structs_place_vert DEFINES PIXEL_PLACE
              SOURCES ${_ozk_loader_dir}/shaders/outputs/local_structs.vert
              DEPENDS ${_ozk_loader_dir}/shaders/outputs/local_structs.glsl)
# The long-branch shader at each fragment width on each generation, that width alone compiled:
# 2,000 and 10,000 statements, and 40,000 under label long.
foreach(_gen 70 75 80)
  get_test_property(driver_fragment_outputs_loader_tests_gfx${_gen} ENVIRONMENT _ozk_fs_env)
  foreach(_w 8 16 32)
    set(_env "${_ozk_fs_env};OZK_TEST_FS_WIDTH=${_w};KORVA_SIMD_DEBUG=fs${_w}")
    if(_w EQUAL 32)
      set(_env "${_env};KORVA_DEBUG=do32")
    endif()
    add_test(NAME driver_fragment_long_branch_simd${_w}_gfx${_gen} COMMAND driver_fragment_outputs_loader_tests
             --gtest_filter=Statements/FragmentLongBranch.*)
    set_tests_properties(driver_fragment_long_branch_simd${_w}_gfx${_gen} PROPERTIES LABELS driver
                         ENVIRONMENT "${_env}")
    add_test(NAME driver_fragment_long_branch_long_simd${_w}_gfx${_gen} COMMAND driver_fragment_outputs_loader_tests
             --gtest_filter=Statements/FragmentLongBranch.*/40000)
    set_tests_properties(driver_fragment_long_branch_long_simd${_w}_gfx${_gen} PROPERTIES LABELS long TIMEOUT 1200
                         ENVIRONMENT "${_env};OZK_TEST_LONG_BRANCH=1")
  endforeach()
endforeach()
# Every GLSL.std.450 instruction and the core arithmetic, bit, conversion and comparison
# instructions in every stage, batched into one pipeline per batch and stage, every result
# checked against the host's; the modules are assembled at run time with spirv-as.
find_program(ZORN_SPIRV_AS spirv-as REQUIRED)
find_program(ZORN_SPIRV_VAL spirv-val REQUIRED)
ozk_add_loader_gtest(driver_instruction_table_loader_tests ${_ozk_loader_dir}/instruction_table_loader_test.cpp
                     ${_ozk_loader_dir}/instruction_table_rows.cpp)
target_link_libraries(driver_instruction_table_loader_tests PRIVATE korva_sim)
target_compile_definitions(driver_instruction_table_loader_tests PRIVATE ZORN_SPIRV_AS="${ZORN_SPIRV_AS}"
                           ZORN_SPIRV_VAL="${ZORN_SPIRV_VAL}")

# Tests of the vec4 IR (operands, instruction queries, remapping, the printed form) and of the
# vec4 visitor with its builders and register makers.
zorn_add_tests(SUBSYSTEM backend AREA vec4_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_ir_test.cpp
  LIBS korva_backend)

zorn_add_tests(SUBSYSTEM backend AREA vec4_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_visitor_test.cpp
  LIBS korva_backend)

# The vec4-IR interpreter of the test kit (never linked into the driver) and its differential
# helper: the oracle of the vec4 passes and of the translation. It follows the value rules it
# shares with the scalar-IR interpreter.
add_library(backend_vec4_interp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_push.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_diff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_headers.cpp)
target_include_directories(backend_vec4_interp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(backend_vec4_interp PUBLIC backend_scalar_interp korva_backend)

zorn_add_tests(SUBSYSTEM backend AREA vec4_interp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_test.cpp
  LIBS backend_vec4_interp)

# The VUE map and the patch URB map, with the printed maps as goldens.
zorn_add_tests(SUBSYSTEM backend AREA vue_map
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vue_map_test.cpp
  LIBS korva_backend)
target_compile_definitions(backend_vue_map_testobj PRIVATE VEC4_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# The URB output writes and the vertex-shader visitor on the vec4-IR interpreter.
zorn_add_tests(SUBSYSTEM backend AREA vec4_urb_writes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_urb_writes_test.cpp
  LIBS backend_vec4_interp)

# The translation of the shader IR into vec4 instructions (control flow and values, the ALU,
# math and packing, the surface messages), against the shader-IR interpreter and the vec4-IR
# interpreter on the same inputs.
zorn_add_tests(SUBSYSTEM backend AREA vec4_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_translate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_alu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_surface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_intrinsics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_texture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_scratch_test.cpp
  LIBS backend_vec4_interp ir_interp)

# The vec4 code generator: golden listings per opcode family on every generation, the emission
# rules, headers, statistics, dumps and the internal errors; the message, URB and thread-control
# sequences, the payload helpers run on korva-sim's execution unit.
zorn_add_tests(SUBSYSTEM backend AREA vec4_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_messages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_urb_test.cpp
  LIBS korva_backend korva_sim_eu)
target_compile_definitions(backend_vec4_gen_testobj PRIVATE
  VEC4_GEN_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# Emitting a long vec4 program through the generator against a plain emission loop.
zorn_add_benchmark(NAME backend_vec4_gen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_vec4_gen_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# Vec4 live variables, register allocation and spilling, the thread payload and hardware
# registers, and the vec4 scheduler, checked by the path-walking liveness oracle, the register
# overlap checker, the hazard checker and the vec4-IR interpreter.
zorn_add_tests(SUBSYSTEM backend AREA vec4_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_liveness_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_ra_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_schedule_test.cpp
  LIBS backend_vec4_interp)

# The vec4 live variables of a large program against the same dataflow over std::vector<bool>
# sets, with the allocations after construction counted.
zorn_add_benchmark(NAME backend_vec4_liveness_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vec4_liveness_bench.cpp
  LIBS korva_backend vk_api_header)
target_include_directories(backend_vec4_liveness_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR})

# The vec4 optimisation passes (condition-modifier and copy propagation, common-subexpression
# and dead-code elimination): tables of programs, each checked against the untouched program in
# the vec4-IR interpreter, and random programs run through the passes to a fixed point.
zorn_add_tests(SUBSYSTEM backend AREA vec4_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_cmod_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_copy_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_cse_dce_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_opt_random_test.cpp
  LIBS backend_vec4_interp)

# The vec4 condition-modifier and copy propagation over a long program against one plain walk.
zorn_add_benchmark(NAME backend_vec4_passes_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vec4_passes_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_vec4_passes_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The vec4 peephole, shaping, lowering and coalescing passes, before and after each on the
# vec4-IR interpreter.
zorn_add_tests(SUBSYSTEM backend AREA vec4_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_shaping_test.cpp
  LIBS backend_vec4_interp)

# The vec4 pass driver: push budget, scratch size, the bounded optimisation loop and the
# optimizer dumps.
zorn_add_tests(SUBSYSTEM backend AREA vec4_driver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_pass_driver_test.cpp
  LIBS backend_vec4_interp)
target_include_directories(backend_vec4_driver_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The vertex compile entry over glslang-made shaders on generations 7, 7.5 and 8: program data,
# every program through the validator and the disassembler, the debug output map.
zorn_add_tests(SUBSYSTEM backend AREA vec4_compile_vertex
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_compile_vertex_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_vec4_compile_vertex_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
zorn_add_glsl(TARGET backend_vec4_compile_vertex_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../prep/corpus/basic.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/none.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/draw.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/instance_draw.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/clip.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/arith.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/vertex_index.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_float.vert ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_int.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_pack.vert ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_wide.vert)

# The geometry compile entry over glslang-made shaders on generations 7, 7.5 and 8: program
# data, the control-data writes, every program through the validator and the disassembler, the
# debug maps, and the vec4 path's primitives on the vec4-IR interpreter against the shader-IR
# interpreter's emit list.
zorn_add_tests(SUBSYSTEM backend AREA vec4_compile_geometry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_compile_geometry_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_vec4_compile_geometry_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
zorn_add_glsl(TARGET backend_vec4_compile_geometry_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../prep/corpus/tri.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/points.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/strip4.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/streams.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/empty.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/invocations.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/big.geom)

# The generation-6 geometry visitor through the geometry compile entry: the kept vertices, their
# flags words, ff_sync and the thread end, the stream-output writes and the message split, on
# the vec4-IR interpreter against the shader-IR interpreter's emit list.
zorn_add_tests(SUBSYSTEM backend AREA vec4_gfx6_geometry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gfx6_geometry_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_vec4_gfx6_geometry_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
zorn_add_glsl(TARGET backend_vec4_gfx6_geometry_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../prep/corpus/tri.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/points.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/empty.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/line_open.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/end_twice.geom
  ${CMAKE_CURRENT_LIST_DIR}/corpus/wide15.geom)

# The vec4 tessellation-evaluation visitor: pushed and pulled inputs, the offset clamp, the
# level swizzles, the payload and its check, and the entry's vec4 path on the vec4-IR
# interpreter against the shader-IR interpreter over a patch built by the test.
zorn_add_tests(SUBSYSTEM backend AREA vec4_tess_eval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_tess_eval_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_vec4_tess_eval_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
zorn_add_glsl(TARGET backend_vec4_tess_eval_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/corpus/tri.tese
  ${CMAKE_CURRENT_LIST_DIR}/corpus/coord.tese)

# The tessellation-control compile entry and its vec4 visitor: instances and threshold, the
# patch entry, the prologue and thread end, the input and output accesses, the debug output,
# and the vec4 path's instances in lockstep on the vec4-IR interpreter against the shader-IR
# interpreter.
zorn_add_tests(SUBSYSTEM backend AREA vec4_compile_tess_ctrl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_compile_tess_ctrl_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_vec4_compile_tess_ctrl_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
zorn_add_glsl(TARGET backend_vec4_compile_tess_ctrl_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../prep/corpus/quads.tesc
  ${CMAKE_CURRENT_LIST_DIR}/corpus/tri.tesc
  ${CMAKE_CURRENT_LIST_DIR}/corpus/pair.tesc
  ${CMAKE_CURRENT_LIST_DIR}/corpus/wide.tesc)

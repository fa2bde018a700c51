# Tests of translation from the shader IR into the vec4 IR: the visitors of every stage and translators.

zorn_add_tests(SUBSYSTEM backend AREA vec4_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_visitor_test.cpp
  LIBS korva_backend)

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
  LIBS backend_vec4_interp ir_interp)

# The vertex compile entry over glslang-made shaders on generations 7, 7.5 and 8: program data,
# every program through the validator and the disassembler, the debug output map.
zorn_add_tests(SUBSYSTEM backend AREA vec4_compile_vertex
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_compile_vertex_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver korva_sim_eu)
target_include_directories(backend_vec4_compile_vertex_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
zorn_add_glsl(TARGET backend_vec4_compile_vertex_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../prep/corpus/basic.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/none.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/draw.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/instance_draw.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/clip.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/arith.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/vertex_index.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_float.vert ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_int.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_pack.vert ${CMAKE_CURRENT_LIST_DIR}/corpus/alu_wide.vert
  ${CMAKE_CURRENT_LIST_DIR}/corpus/mixed_outputs.vert)

# The geometry compile entry over glslang-made shaders on generations 7, 7.5 and 8: program
# data, the control-data writes, every program through the validator and the disassembler, the
# debug maps, and the vec4 path's primitives on the vec4-IR interpreter against the shader-IR
# interpreter's emit list.
zorn_add_tests(SUBSYSTEM backend AREA vec4_compile_geometry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_compile_geometry_test.cpp
  LIBS backend_vec4_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_vec4_compile_geometry_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
zorn_add_glsl(TARGET backend_vec4_compile_geometry_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../prep/corpus/tri.geom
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
target_include_directories(backend_vec4_gfx6_geometry_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
zorn_add_glsl(TARGET backend_vec4_gfx6_geometry_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../prep/corpus/tri.geom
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
target_include_directories(backend_vec4_tess_eval_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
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
target_include_directories(backend_vec4_compile_tess_ctrl_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
zorn_add_glsl(TARGET backend_vec4_compile_tess_ctrl_testobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../prep/corpus/quads.tesc
  ${CMAKE_CURRENT_LIST_DIR}/corpus/tri.tesc
  ${CMAKE_CURRENT_LIST_DIR}/corpus/pair.tesc
  ${CMAKE_CURRENT_LIST_DIR}/corpus/wide.tesc)

# The vec4 back end's pieces that the preparation of every stage already uses: the slot sizes of
# types and the VUE map.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_slots
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_type_slots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vue_map.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The vec4 IR: operands, instruction queries and dumps; the visitor with its builders, register
# makers and cached analyses; the URB output writes and the vertex-shader visitor; the
# translation of the shader IR (values, control flow, ALU, math and packing, surface messages).
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_ir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_dump.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_visitor_slots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_live_variables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_urb_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_vs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_gfx6_gs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_tes_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_tcs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_translate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_math.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_surface_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_texture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_scratch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_reg_allocate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_schedule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_cmod_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_copy_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_cse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_dead_code.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_peephole.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_lower.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_register_coalesce.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_pass_driver.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The vec4 code generator: an allocated vec4 program's native align16 code, with its message,
# URB and thread-control sequences.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gen_messages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gen_urb.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

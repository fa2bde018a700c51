# Translation from the shader IR: the visitor, ALU, memory, texture, intrinsics, URB, fragment.

# The scalar visitor: its thread payloads and attribute registers, construction and cached
# analyses, small services (failure, dispatch-width limits), and instruction dumps.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_thread_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_payload_attrs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_visitor_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_dump.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The support of the translation into the scalar IR: its per-shader state, values and constants
# as registers, 64-bit float immediates with reduction identities, the component shuffle, and the
# ALU translation with its operand preparation, and the memory operations (surface indices, the
# resource-index rebuild, atomics, fences, scratch and 64-bit addresses), the texture translation,
# the pushed-constant registers, the URB writes and thread ends of the vertex-pipeline and compute
# stages, the geometry control-data bits with emit-vertex, the varying pull-constant load, and the
# intrinsic translation every stage shares with the compute and tessellation-control intrinsics.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_translation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_imm_df.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_shuffle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_alu_operands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_surface_index.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_resource_rebuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_memory_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_texture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_push_registers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_urb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_subgroups.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_stage_intrinsics.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The fragment stage: the width-independent program data, the interpolation prologue and the
# interpolation pass on the IR, the sample index, layer and interpolator messages, the fragment
# intrinsics, the alpha test with the framebuffer writes and the replicated-colour clear.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_fragment
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fragment_prog_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_interp_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_move_interp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fragment_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fs_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fb_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_repclear.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The translation entry: the per-shader set-up, the output registers, the system values computed
# at the start of the program and the walk of the control flow that routes every instruction to
# its translator, with the vertex, tessellation-evaluation and geometry intrinsics.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_entry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_translate_nir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_vue_intrinsics.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

// Questions about opcodes, intrinsics, texture instructions and whole shaders that passes ask
// all the time; each is a constant-time query or a single walk.
#pragma once

#include "compiler/ir/nir.h"

// A component of a value.
struct nir_scalar_ref {
   nir_value *value;
   uint32_t component;
};

// Follows mov and vector constructors back to the component they copy.
nir_scalar_ref nir_scalar_follow_copies(nir_value *value, uint32_t component);
bool nir_value_derives_from_constants(nir_value *value);
// The constant slots of the value's producer when it is a constant load, else null.
static inline nir_const_slot *nir_value_constant_slots(nir_value *value)
{
   nir_insn *p = nir_value_producer(value);
   return p->kind == nir_insn_load_const ? nir_insn_as_load_const(p)->value : nullptr;
}

// More walking.
nir_bblock *nir_cf_node_walk_next(nir_cf_item *node);
nir_bblock *nir_cf_node_walk_prev(nir_cf_item *node);
static inline nir_bblock *nir_block_next_in_tree(nir_bblock *block)
{
   return nir_block_walk_next(block);
}
bool nir_block_not_trivial_list_end(nir_bblock *block);
bool nir_loop_header_has_back_edge(nir_loop_node *loop);

// Numbering and whole-shader helpers.
uint32_t nir_shader_number_vars(nir_shader_ir *shader, uint32_t mode_mask);
uint32_t nir_impl_index_locals(nir_func_body *impl);
void nir_shader_zero_pass_flags(nir_shader_ir *shader);
void nir_shader_remove_non_entry_functions(nir_shader_ir *shader);
uint32_t nir_shader_workgroup_invocations(const nir_shader_ir *shader);
bool nir_shader_supports_derivatives(const nir_shader_ir *shader);

// System values.
uint32_t nir_system_value_load_op(uint32_t system_value);
uint32_t nir_intrinsic_system_value_slot(uint32_t intrinsic);

// Intrinsic information.
unsigned nir_intrinsic_result_components(const nir_intrinsic_insn *in);
unsigned nir_intrinsic_src_component_count(const nir_intrinsic_insn *in, unsigned src);
bool nir_intrinsic_may_reorder(const nir_intrinsic_insn *in);
bool nir_instr_speculation_safe(const nir_insn *insn);
nir_operand *nir_call_payload_operand(nir_intrinsic_insn *in);
unsigned nir_image_coord_component_count(const nir_intrinsic_insn *in);

// ALU information.
bool nir_alu_is_compare_op(const nir_alu_insn *alu);
// rounding_mode: 1 round to nearest even, 4 round toward zero (float to 16-bit float only).
uint32_t nir_conversion_opcode(nir_alu_type_code src, nir_alu_type_code dst,
                               unsigned rounding_mode);
// Values of the atomic_op index.
enum nir_atomic_op : uint32_t {
   nir_atomic_op_iadd = 0,
   nir_atomic_op_isub = 1,
   nir_atomic_op_imin = 2,
   nir_atomic_op_umin = 3,
   nir_atomic_op_imax = 4,
   nir_atomic_op_umax = 5,
   nir_atomic_op_iand = 6,
   nir_atomic_op_ior = 7,
   nir_atomic_op_ixor = 8,
   nir_atomic_op_xchg = 9,
   nir_atomic_op_fadd = 10,
   nir_atomic_op_fmin = 11,
   nir_atomic_op_fmax = 12,
   nir_atomic_op_cmpxchg = 13,
   nir_atomic_op_fcmpxchg = 14,
   nir_atomic_op_inc_wrap = 15,
   nir_atomic_op_dec_wrap = 16,
   nir_atomic_op_ordered_add = 17,
};
uint32_t nir_atomic_op_alu_opcode(unsigned atomic_op);
nir_alu_type_code nir_base_kind_type_code(unsigned base_kind);
unsigned nir_type_code_base_kind(nir_alu_type_code code);
bool nir_comp_mask_can_reinterpret(uint32_t mask, unsigned old_bit_size, unsigned new_bit_size);
uint32_t nir_comp_mask_reinterpret(uint32_t mask, unsigned old_bit_size, unsigned new_bit_size);

// Texture information.
unsigned nir_tex_instr_result_size(const nir_tex_insn *tex);
bool nir_tex_op_wants_sampler(const nir_tex_insn *tex);
bool nir_tex_op_is_info_query(const nir_tex_insn *tex);
bool nir_tex_uses_implicit_derivatives(const nir_tex_insn *tex);
bool nir_tex_has_explicit_gather_offsets(const nir_tex_insn *tex);
nir_alu_type_code nir_tex_src_value_type(const nir_tex_insn *tex, unsigned src);
unsigned nir_tex_src_component_count(const nir_tex_insn *tex, unsigned src);

// The index of the source that holds the intrinsic's I/O or memory offset, or -1 when it has
// none.
int nir_io_offset_src_index(const nir_intrinsic_insn *in);
// The value kind a source carries or the result produces, as a type code (0: no kind).
nir_alu_type_code nir_intrinsic_src_type_code(const nir_intrinsic_insn *in, unsigned src);
nir_alu_type_code nir_intrinsic_result_type_code(const nir_intrinsic_insn *in);

// Families of image intrinsics for nir_intrinsic_rewrite_image_deref.
inline constexpr unsigned NIR_IMAGE_FAMILY_PLAIN = 0;
inline constexpr unsigned NIR_IMAGE_FAMILY_BINDLESS = 2;
inline constexpr unsigned NIR_IMAGE_FAMILY_HEAP = 3;
// Turns an image_deref_ intrinsic into the same operation of the given family reading the
// handle as source 0: the variable's access bits and (when the format index is 0) its image
// format are merged in. Returns false and changes nothing for an intrinsic that has no
// counterpart in the other families.
bool nir_intrinsic_rewrite_image_deref(nir_intrinsic_insn *in, nir_value *handle,
                                       unsigned family);

// Where a resource handle comes from (nir_trace_resource_binding). The operand copies hold the
// value and parent of the original operands and are not linked on any use ring.
struct nir_resource_trace {
   uint8_t found;
   nir_variable *variable;
   uint32_t descriptor_set;
   uint32_t binding;
   // A variable: its data word before the descriptor set; a resource index: its resource type.
   uint32_t word3;
   // Array levels recorded, or 1 for a resource index, 2 for a driver resource intrinsic.
   uint32_t word4;
   nir_operand operands[4];
   uint8_t through_first_invocation;
};
nir_resource_trace nir_trace_resource_binding(nir_value *value);
// The variable a trace names: its own variable, else the only ubo or ssbo variable of its
// descriptor set and binding; null when not found or not unique.
nir_variable *nir_shader_var_for_binding(nir_shader_ir *shader, nir_resource_trace trace);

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
nir_const_slot *nir_value_constant_slots(nir_value *value);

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

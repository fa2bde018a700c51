// Passes over variables and functions: unused-variable removal and SSA repair, variables to
// SSA, copy-deref lowering, return lowering, function inlining, variable initialisers and
// shared-memory zeroing, globals to locals, input attachments, and the splitting of IO blocks
// and aggregate copies.
#pragma once

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "util/containers/hash_table.h"

// ---- Unused variables and SSA repair -------------------------------------------------------

struct nir_remove_vars_options {
   // Returns false to keep a variable that nothing reads.
   bool (*can_remove)(nir_variable *var, void *data);
   void *data;
};

// Removes the variables of the modes that nothing reads, with the derefs and writes that only
// served them. True when a variable was removed.
bool nir_pass_remove_unused_variables(nir_shader_ir *shader, uint32_t modes,
                                      const nir_remove_vars_options *options);
// True when the deref, or a deref derived from it, is used other than as the destination of a
// store or copy.
bool nir_deref_has_non_store_use(nir_deref_insn *deref);

struct nir_ssa_repair_state;
// Gives every use that its definition no longer dominates the definition that reaches it,
// building phis where needed. True when a use was rewritten.
bool nir_pass_repair_ssa_form(nir_func_body *impl);
void nir_repair_value_uses(nir_value *value, nir_ssa_repair_state *state);

// ---- Variables to SSA --------------------------------------------------------------------

bool nir_pass_vars_to_ssa(nir_shader_ir *shader);
bool nir_impl_vars_to_ssa(nir_func_body *impl);
// A balanced tree of bcsel over values[first, end) selected by index.
nir_value *nir_build_select_tree(nir_build_ctx *b, nir_value *const *values, nir_value *index,
                                 unsigned first, unsigned end);

// ---- Copy-deref lowering ---------------------------------------------------------------------

// Emits the loads and stores that a copy_deref stands for, right before it (the copy and its
// derefs are left in place).
void nir_lower_copy_deref_instr(nir_build_ctx *b, nir_intrinsic_insn *copy);
// Lowers every copy_deref of the shader and marks the shader's copies as lowered.
bool nir_pass_lower_copy_derefs(nir_shader_ir *shader);

// ---- Return lowering -------------------------------------------------------------------------

bool nir_pass_lower_returns(nir_shader_ir *shader);
bool nir_impl_lower_returns(nir_func_body *impl);

// ---- Function inlining -----------------------------------------------------------------------

// Replaces calls by copies of their callees' bodies, innermost callees first. Shaders whose
// calls form a cycle are refused: nothing is inlined and the result is false (with an error
// logged); nir_shader_has_call_cycle tells them apart.
bool nir_pass_inline_functions(nir_shader_ir *shader);
bool nir_shader_has_call_cycle(nir_shader_ir *shader);
bool nir_function_should_inline(const nir_func_record *function);
// Inlines a copy of the callee body at the builder's cursor, with load_param reading the
// arguments, and leaves the cursor after it. With a variable map, variables of other modes than
// function_temp are carried over into the builder's shader (cloned once, recorded in the map).
// Returns the value the callee hands back through bindgen_return, or none.
nir_value *nir_inline_body_at(nir_build_ctx *b, nir_func_body *callee, nir_value *const *args,
                              util_hashmap *var_map);
void nir_deref_retarget_cast_modes(nir_deref_insn *cast);

// Calls a function that was compiled ahead and stored in its binary form by inlining it at the
// builder's cursor. Returns the value the function hands back, or none (also when the bytes do
// not hold a function, which is logged).
nir_value *nir_builder_call_serialized(nir_build_ctx *b, const void *bytes, size_t size,
                                       nir_value *const *params);

// ---- Initialisers and shared-memory zeroing ------------------------------------------------

bool nir_pass_lower_var_initializers(nir_shader_ir *shader, uint32_t modes);
bool nir_var_list_emit_initializers(nir_build_ctx *b, nir_seq_list *vars, uint32_t modes);
void nir_emit_constant_stores(nir_build_ctx *b, nir_deref_insn *deref, const nir_const_init *c);
bool nir_pass_zero_init_shared_memory(nir_shader_ir *shader, uint32_t shared_size,
                                      uint32_t chunk_size);

// ---- Globals to locals and input attachments ----------------------------------------------

bool nir_pass_globals_to_locals(nir_shader_ir *shader);

struct nir_input_attachment_options {
   uint8_t coord_from_intrinsic;
   uint8_t layer_from_view_index;
   uint8_t alt_position_unindexed;
   uint32_t alt_position_mask;
};
bool nir_pass_lower_input_attachments(nir_shader_ir *shader,
                                      const nir_input_attachment_options *options);
nir_value *nir_input_attachment_coord(nir_build_ctx *b, nir_deref_insn *deref,
                                      const nir_input_attachment_options *options);

// ---- IO blocks and aggregate copies ----------------------------------------------------------

bool nir_pass_split_io_blocks(nir_shader_ir *shader);
// Replaces every copy_deref by copies of vector or scalar size. True when a copy changed.
bool nir_pass_split_aggregate_copies(nir_shader_ir *shader);
const glsl_type *glsl_type_array_of_member(const glsl_type *type, uint32_t member);
nir_deref_insn *nir_deref_rebuild_on_var(nir_build_ctx *b, nir_deref_insn *deref,
                                         nir_variable *var);
void nir_split_copy_recursive(nir_build_ctx *b, nir_deref_insn *dst, nir_deref_insn *src,
                              uint32_t dst_access, uint32_t src_access);

// ---- Registers ---------------------------------------------------------------------------------

// Rebuilds SSA values, with phis where definitions meet, from the loads and stores of the
// body's registers that are not arrays, and removes them. True when it ran.
bool nir_pass_registers_to_ssa(nir_func_body *impl);

// Removes every phi: values that flow through phis, with the values that can share storage with
// them, become registers. True when a value was stored into a register or an operand made to
// read one. The second argument is recorded by callers and changes nothing.
bool nir_pass_leave_ssa(nir_shader_ir *shader, bool phi_webs_only, bool consider_divergence);
bool nir_impl_leave_ssa(nir_func_body *impl, bool consider_divergence);

// Accesses of one vector component through an array deref (v[i]) become whole-vector loads
// followed by a selection, and whole-vector stores with one-component masks, for the derefs
// whose modes lie within the given ones. Options: 1 loads with a constant index, 2 loads with
// a dynamic index, 4 stores with a constant index, 8 stores with a dynamic index. The filter,
// when given, is asked about the variable at the root of each chain.
bool nir_pass_indirect_derefs_to_branches(nir_shader_ir *shader, uint32_t modes,
                                          bool (*filter)(const nir_variable *var),
                                          uint32_t options);
// The selection of the value the index picks within [start, end) (the tree variables to SSA
// builds).
static inline nir_value *nir_build_vector_select_tree(nir_build_ctx *b, nir_value *const *values,
                                                      nir_value *index, unsigned start,
                                                      unsigned end)
{
   return nir_build_select_tree(b, values, index, start, end);
}

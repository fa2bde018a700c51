// Registers of the IR and the passes that make them: the builders of the register intrinsics
// (decl_reg, load_reg, store_reg), the helpers that turn SSA values into registers before a
// pass edits control flow, the folding of continue constructs into loop bodies, function
// temporaries to registers, and vector constructors to register writes.
#pragma once

#include "compiler/ir/nir_builder.h"
#include "util/containers/hash_set.h"

// Makes a linked operand read another value.
static inline void nir_operand_set_value(nir_operand *op, nir_value *value)
{
   nir_operand_unlink_use(op);
   op->value = value;
   nir_operand_link_use(op);
}

// ---- Register intrinsics ---------------------------------------------------------------------

// A decl_reg at the top of the body (a one-component 32-bit handle).
nir_value *nir_build_decl_reg(nir_build_ctx *b, unsigned num_components, unsigned bit_size,
                              unsigned num_array_elems, bool divergent);
// The declaration behind a register handle.
static inline nir_intrinsic_insn *nir_reg_decl(nir_value *reg)
{
   return nir_insn_as_intrinsic(nir_value_producer(reg));
}
// A load_reg of the whole register at the cursor (base 0, no legacy modifiers); the result is
// divergent exactly when the register is.
nir_value *nir_build_load_reg(nir_build_ctx *b, nir_value *reg);
// A store_reg of every component of the value at the cursor (base 0, no saturation).
void nir_build_store_reg(nir_build_ctx *b, nir_value *value, nir_value *reg);
void nir_build_store_reg_masked(nir_build_ctx *b, nir_value *value, nir_value *reg,
                                uint32_t write_mask);

// ---- Values to registers ---------------------------------------------------------------------

// Every use of the value reads a load of the register instead: if conditions load at the end
// of the block before the if, phi sources at the end of their predecessor, other uses right
// before the user (sharing a load that already stands there).
void nir_value_uses_to_register_loads(nir_build_ctx *b, nir_value *value, nir_value *reg);
// Declares a register for the value, makes every use load it and stores the value into it
// right after its definition (after the last phi for a phi). Returns the register.
nir_value *nir_value_to_register(nir_value *value, nir_func_body *impl);
// Replaces every phi of the block by a register: its sources are stored at the end of their
// predecessors (or, unless place_in_predecessors, as far up the chain of unconditional
// predecessors as the definition allows). True when the block had a phi.
bool nir_block_phis_to_registers(nir_bblock *block, bool place_in_predecessors);
void nir_place_phi_source_store(nir_build_ctx *b, nir_value *reg, nir_value *value,
                                nir_bblock *block, util_hashset *visited);
// The values of the block that escape it (read in another block, by a phi or by an if
// condition) become registers; constants and undefined values of the block too. True when a
// value of the first kind was converted.
bool nir_block_values_to_registers(nir_bblock *block);

// ---- Continue constructs -----------------------------------------------------------------------

// Moves every loop's continue construct to the end of its body, guarding with a flag the code
// that a continue used to skip; SSA form is rebuilt from the registers used.
bool nir_pass_inline_continue_constructs(nir_shader_ir *shader);
bool nir_cf_list_inline_continue_constructs(nir_seq_list *list);

// ---- Function temporaries to registers ---------------------------------------------------------

// Loads and stores of function_temp variables become register accesses: one register per
// variable and struct path, array indices a flat (constant or indirect) element offset.
bool nir_pass_temp_vars_to_regs(nir_shader_ir *shader, unsigned bool_bit_size);

// ---- Vector constructors to registers ----------------------------------------------------------

// May the producing instruction write the register directly for the components of the mask?
typedef bool (*nir_vec_coalesce_filter)(const nir_insn *producer, uint32_t write_mask,
                                        void *data);
// Every vecN becomes writes of a register (the producers of its sources writing it directly
// where possible); its uses load the register.
bool nir_pass_vectors_to_registers(nir_shader_ir *shader, nir_vec_coalesce_filter filter,
                                   void *data);
bool nir_vector_ctor_to_registers(nir_build_ctx *b, nir_alu_insn *vec,
                                  nir_vec_coalesce_filter filter, void *data);
// Later readers of a vector's sources read the vector itself where it holds what they read.
bool nir_pass_vector_sources_to_result(nir_shader_ir *shader, bool skip_constant_sources);

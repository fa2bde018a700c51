// Splitting of inputs and outputs for the link step between two stages: arrays (and matrices)
// indexed only with constants become one variable per element, and vectors become one
// variable per component, so that linking can drop or pack them one by one.
#pragma once

#include "compiler/ir/nir_builder.h"

// ---- Arrays into element variables --------------------------------------------------------------

// One bit per (location, first component) pair, bit location * 4 + component, for the
// locations below NIR_IO_SLOT_SET_LOCATIONS. A variable at a higher location has no bit of its
// own: it is never split.
inline constexpr unsigned NIR_IO_SLOT_SET_LOCATIONS = 96;
struct nir_io_slot_set {
   uint32_t words[NIR_IO_SLOT_SET_LOCATIONS * 4 / 32];
};

struct util_hashmap;

// The producer's outputs (mode shader_out) and the consumer's inputs (mode shader_in) that are
// indexed only with constants in both shaders become one variable per element and matrix
// column; the split variables leave the shaders. True when either shader changed.
bool nir_pass_io_array_elements_split(nir_shader_ir *producer, nir_shader_ir *consumer);
// Sets the slot of every variable of the mode that an access indexes with a non-constant index.
void nir_io_mark_indirect_slots(nir_shader_ir *shader, nir_io_slot_set *slots, uint32_t mode);
// Rewrites the qualifying accesses of one shader's variables of the mode; elements maps a split
// variable to its element array (calloc'ed, one slot per element).
bool nir_io_split_arrays_in_shader(nir_shader_ir *shader, const nir_io_slot_set *slots,
                                   util_hashmap *elements, uint32_t mode);

// ---- Vectors into component variables -----------------------------------------------------------

// Multi-component loads, stores and interpolations of input and output variables of the modes
// (shader_in, shader_out) become one-component accesses of per-component variables.
bool nir_pass_io_vector_vars_scalarize(nir_shader_ir *shader, uint32_t modes);
// A deref that applies the array links of old_deref (array links only below its variable) on
// top of new_var_deref.
nir_deref_insn *nir_deref_array_chain_rebuild(nir_build_ctx *b, nir_deref_insn *new_var_deref,
                                              nir_deref_insn *old_deref);

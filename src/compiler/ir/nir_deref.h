// Dereference chains: the whole path from a variable (or a cast of a pointer value) to a
// dereference, whether two chains may name overlapping storage, and the predicates and byte
// offsets of chains. Then the dereference optimisation, the re-derivation of modes and types,
// and the removal and rematerialisation of derefs.
#pragma once

#include <initializer_list>

#include "compiler/ir/nir_builder.h"

// The derefs from the root to a deref, root first, null-terminated. Trivial casts are not
// listed. Up to 6 entries live in the inline slots.
struct nir_deref_chain {
   nir_deref_insn *inline_slots[7];
   nir_deref_insn **path;
};

struct nir_deref_cache_entry {
   nir_deref_insn *deref;
   nir_deref_chain *chain;
};

// Results of comparing two derefs.
// nir_deref_alias_bits: 0 never overlapping, 0x2 may overlap, 0x6 the first contains the
// second, 0xa the second contains the first, 0xf the same storage.
inline constexpr uint32_t nir_derefs_do_not_alias = 0;
inline constexpr uint32_t nir_derefs_equal_bit = 0x1;
inline constexpr uint32_t nir_derefs_may_alias_bit = 0x2;
inline constexpr uint32_t nir_derefs_a_contains_b_bit = 0x4;
inline constexpr uint32_t nir_derefs_b_contains_a_bit = 0x8;

// The deref that produces a value, or null.
static inline nir_deref_insn *nir_value_deref(nir_value *v)
{
   if (!v)
      return nullptr;
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}
// The deref a non-var deref's parent value comes from, or null.
static inline nir_deref_insn *nir_deref_parent(const nir_deref_insn *d)
{
   return d->deref_type == nir_deref_type_var ? nullptr : nir_value_deref(d->parent.value);
}

void nir_deref_chain_build(nir_deref_chain *chain, nir_deref_insn *deref, void *mem_ctx);
void nir_deref_chain_free(nir_deref_chain *chain);
nir_deref_chain *nir_deref_chain_cached(void *mem_ctx, nir_deref_cache_entry *entry);
uint32_t nir_deref_compare_chains(nir_deref_insn *a, nir_deref_insn *b);
uint32_t nir_deref_compare_cached(void *mem_ctx, nir_deref_cache_entry *a,
                                  nir_deref_cache_entry *b);
uint32_t nir_deref_compare_paths(const nir_deref_chain *a, const nir_deref_chain *b);

bool nir_deref_is_trivial_cast(const nir_deref_insn *cast);
bool nir_deref_has_indirect(nir_deref_insn *deref);
// True when a constant array index of the chain is not below its array's length. Unsized
// arrays have no known length, so their indices are never counted as out of bounds.
bool nir_deref_index_out_of_bounds(nir_deref_insn *deref);
// Flags of uses that count as simple besides loads, stores and copies.
inline constexpr uint32_t NIR_DEREF_ALLOW_MEMCPY_SRC = 0x1;
inline constexpr uint32_t NIR_DEREF_ALLOW_MEMCPY_DST = 0x2;
inline constexpr uint32_t NIR_DEREF_ALLOW_ATOMICS = 0x4;
bool nir_deref_has_complex_use(nir_deref_insn *deref, uint32_t flags);
uint32_t nir_deref_array_stride(const nir_deref_insn *deref);
uint32_t nir_deref_constant_byte_offset(nir_deref_insn *deref, glsl_size_align_cb size_align);
nir_value *nir_deref_build_byte_offset(nir_build_ctx *b, nir_deref_insn *deref,
                                       glsl_size_align_cb size_align);

// A constant instruction's one-component value zero-extended from its bit size; false when
// the value is not produced by a constant instruction.
bool nir_value_const_u64(nir_value *v, uint64_t *out);

// The alignment of a deref's address, when known (multiple and offset).
bool nir_deref_explicit_alignment(nir_deref_insn *deref, bool allow_type_default,
                                  uint32_t *align_mul, uint32_t *align_offset);

// Dereference optimisation.
bool nir_shader_optimise_derefs(nir_shader_ir *shader);
bool nir_impl_optimise_derefs(nir_func_body *impl);
void nir_deref_propagate_types(nir_deref_insn *deref);
bool nir_deref_cast_vector_access_ok(nir_deref_insn *cast, uint32_t mask, bool is_store);
bool nir_shader_fix_deref_modes(nir_shader_ir *shader);
bool nir_shader_fix_deref_types(nir_shader_ir *shader);

// Clean-up and rematerialisation.
bool nir_deref_drop_if_unused(nir_deref_insn *deref);
bool nir_impl_remove_dead_derefs(nir_func_body *impl);
bool nir_shader_remove_dead_derefs(nir_shader_ir *shader);
bool nir_deref_rematerialize_in_use_blocks(nir_deref_insn *deref);
bool nir_deref_remove_dead_uses(nir_deref_insn *deref);
bool nir_impl_cleanup_derefs(nir_func_body *impl);

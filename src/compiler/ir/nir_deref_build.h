// Building derefs and the load, store and copy intrinsics that go through them, as the variable
// passes need them. Every helper emits at the builder's cursor and moves the cursor behind what
// it built.
#pragma once

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"

// The bit size of the values a variable pass loads and stores for a vector or scalar of this
// type's base kind: 16 for the 16-bit kinds, 8 for the 8-bit kinds, 64 for the 64-bit and
// opaque handle kinds, 1 for bool and 32 for every other kind.
unsigned nir_var_value_bit_size(const glsl_type *type);

// The bit size of deref values in this shader: the kernel pointer size for compute kernels,
// 32 otherwise.
unsigned nir_shader_deref_bit_size(const nir_shader_ir *shader);

nir_deref_insn *nir_build_deref_var(nir_build_ctx *b, nir_variable *var);
// An array (or pointer-as-array) step; the index is converted, as a signed integer, to the
// parent's bit size.
nir_deref_insn *nir_build_deref_array(nir_build_ctx *b, nir_deref_insn *parent,
                                      nir_value *index);
nir_deref_insn *nir_build_deref_ptr_as_array(nir_build_ctx *b, nir_deref_insn *parent,
                                             nir_value *index);
// An array step with a constant index of the parent's bit size.
nir_deref_insn *nir_build_deref_array_imm(nir_build_ctx *b, nir_deref_insn *parent,
                                          uint64_t index);
nir_deref_insn *nir_build_deref_wildcard(nir_build_ctx *b, nir_deref_insn *parent);
nir_deref_insn *nir_build_deref_struct(nir_build_ctx *b, nir_deref_insn *parent,
                                       uint32_t member);
// A cast of any value (a deref or a pointer); the result has the parent value's shape.
nir_deref_insn *nir_build_deref_cast(nir_build_ctx *b, nir_value *parent, uint32_t modes,
                                     const glsl_type *type, uint32_t ptr_stride,
                                     uint32_t align_mul, uint32_t align_offset);
// A step of the same kind as `step` (member, index, cast fields) under another parent.
nir_deref_insn *nir_build_deref_follow(nir_build_ctx *b, nir_deref_insn *parent,
                                       nir_deref_insn *step);

// A load of the deref's vector or scalar, of its type's size and value bit size.
nir_value *nir_build_load_deref(nir_build_ctx *b, nir_deref_insn *deref, uint32_t access);
void nir_build_store_deref(nir_build_ctx *b, nir_deref_insn *deref, nir_value *value,
                           uint32_t write_mask, uint32_t access);
void nir_build_copy_deref(nir_build_ctx *b, nir_deref_insn *dst, nir_deref_insn *src,
                          uint32_t dst_access, uint32_t src_access);
// A write mask covering n components (every bit for 32 components).
static inline uint32_t nir_full_write_mask(unsigned n)
{
   return n >= 32 ? 0xffffffffu : (1u << n) - 1;
}

// A constant slot holding the low bits of an integer at a bit size (a 1-bit slot holds v != 0).
static inline nir_const_slot nir_const_slot_of_uint(uint64_t v, unsigned bit_size)
{
   nir_const_slot s = {};
   switch (bit_size) {
   case 1: s.u8 = v != 0; break;
   case 8: s.u8 = (uint8_t)v; break;
   case 16: s.u16 = (uint16_t)v; break;
   case 32: s.u32 = (uint32_t)v; break;
   default: s.u64 = v; break;
   }
   return s;
}

// The first and last blocks of a control-flow list (a list always starts and ends with one).
static inline nir_bblock *nir_list_first_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(list)));
}
static inline nir_bblock *nir_list_last_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
}

// Calls f(block, instruction) for every instruction of the body in structured order; the next
// instruction is taken before f runs, so f may remove the current one.
template <typename F>
void nir_impl_walk_insns(nir_func_body *impl, F f)
{
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      nir_insn *next;
      for (nir_insn *i = nir_block_first_insn(b); i; i = next) {
         next = nir_insn_next(i);
         f(b, i);
      }
   }
}

// The intrinsic an instruction is when it is one with that id, else none.
static inline nir_intrinsic_insn *nir_insn_as_intrinsic_of(nir_insn *i, uint32_t id)
{
   if (i->kind != nir_insn_intrinsic || nir_insn_as_intrinsic(i)->intrinsic != id)
      return nullptr;
   return nir_insn_as_intrinsic(i);
}

// Removes an instruction from its block and frees it.
void nir_instr_remove_and_free(nir_insn *insn);

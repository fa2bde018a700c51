// The translation state, and IR values, sources and constants as scalar registers.
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"

#include <cstdio>
#include <cstdlib>

#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

[[noreturn]] void internal_error(const char *what) {
  pav_internal_error("%s reached the scalar translation", what);
}

// Returns the body of the first function marked as entry point, or null if there is none. That
// function's body may itself be null, so callers have to test the result.
nir_func_body *entry_body(nir_shader_ir *shader) {
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *f = nir_link_owner<nir_func_record>(l);
    if (f->is_entrypoint)
      return f->impl;
  }
  return nullptr;
}

// An empty table still gets one element, so a null result can only mean that the allocation
// failed.
template <typename T> T *zeroed_table(void *mem_ctx, size_t n) {
  T *t = static_cast<T *>(memctx_zalloc(mem_ctx, (n ? n : 1) * sizeof(T)));
  if (!t)
    util_alloc_abort("translation tables");
  return t;
}

nir_intrinsic_insn *intrinsic_producer(const nir_value *v) {
  nir_insn *p = nir_value_producer(v);
  return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
}

// Sources carry integer types by bit size; 64-bit values are DF before generation 8, which has
// no 64-bit integer operands there.
unsigned src_type(const korva_device_info *devinfo, unsigned bit_size) {
  switch (bit_size) {
  case 64: return devinfo->ver == 7 ? PAV_TYPE_DF : PAV_TYPE_Q;
  case 16: return PAV_TYPE_W;
  case 32: return PAV_TYPE_D;
  default: return PAV_TYPE_B;
  }
}

// The type only sizes the register: pav_fs_nir_src_reg, the one caller, replaces it afterwards.
unsigned undef_type(unsigned bit_size) {
  if (bit_size == 32)
    return PAV_TYPE_D;
  if (bit_size > 32)
    return PAV_TYPE_Q;
  return bit_size == 8 ? PAV_TYPE_B : PAV_TYPE_W;
}

// Results get float types where src_type reads them back as integers. For 8, 16, 32 and 64 bits
// both types have the same size, so the change of type leaves the layout alone.
unsigned def_type(unsigned bit_size) {
  switch (bit_size) {
  case 8: return PAV_TYPE_B;
  case 32: return PAV_TYPE_F;
  case 64: return PAV_TYPE_DF;
  default: return PAV_TYPE_HF;
  }
}

// The store_reg whose stored value is the definition's single use, or null.
nir_intrinsic_insn *single_register_store(const nir_value *def) {
  // With a second reader the value needs a register of its own, because the stored-to register may
  // be overwritten before that reader runs.
  if (nir_value_use_count(def) != 1)
    return nullptr;
  const nir_operand *use = nir_operand_from_use(def->uses.next);
  if (nir_operand_is_if_condition(use))
    return nullptr;
  nir_insn *user = nir_operand_parent_insn(use);
  if (user->kind != nir_insn_intrinsic)
    return nullptr;
  nir_intrinsic_insn *store = nir_insn_as_intrinsic(user);
  if (store->intrinsic != nir_intrinsic_store_reg &&
      store->intrinsic != nir_intrinsic_store_reg_indirect)
    return nullptr;
  // Source 0 is the stored value and source 1 the register. Only a use as the stored value lets
  // the definition write straight into the register.
  if (use != &store->src[0])
    return nullptr;
  if (store->intrinsic == nir_intrinsic_store_reg_indirect)
    internal_error("an indirect register store");
  return store;
}

const nir_load_const_insn *const_producer(const nir_operand *src) {
  nir_insn *p = nir_value_producer(src->value);
  return p->kind == nir_insn_load_const ? nir_insn_as_load_const(p) : nullptr;
}

} // namespace

void pav_fs_translation_state_init(pav_fs_translation_state *s, pav_fs_visitor *visitor) {
  *s = {};
  s->visitor = visitor;
  s->nir = visitor->nir;
  s->devinfo = visitor->devinfo;
  s->mem_ctx = memctx_create(nullptr);
  if (!s->mem_ctx)
    util_alloc_abort("translation state");
  // The builder appends before the tail of the visitor's list, at full dispatch width from channel
  // group 0, and follows the channel mask.
  s->bld = {visitor, nullptr, &visitor->instructions.tail, visitor->dispatch_width, 0, false,
            nullptr, nullptr};
  const nir_func_body *body = entry_body(s->nir);
  // Without an entry body the tables get their minimum size, so that the state can still be
  // finished normally.
  s->value_count = body ? body->ssa_alloc : 0;
  // These four tables are indexed by value index, which stays below ssa_alloc.
  s->value_regs = zeroed_table<pav_scalar_reg>(s->mem_ctx, s->value_count);
  s->resource_insns = zeroed_table<pav_scalar_insn *>(s->mem_ctx, s->value_count);
  s->bind_infos = zeroed_table<pav_fs_bind_info>(s->mem_ctx, s->value_count);
  s->resource_regs = zeroed_table<pav_scalar_reg>(s->mem_ctx, s->value_count);
  s->system_value_regs = zeroed_table<pav_scalar_reg>(s->mem_ctx, PAV_FS_SYSTEM_VALUE_COUNT);
  // An unset entry is recognised by its bad register file, so it is set explicitly instead of
  // relying on what zeroed memory means.
  for (unsigned i = 0; i < PAV_FS_SYSTEM_VALUE_COUNT; i++)
    s->system_value_regs[i] = pav_bad_reg;
}

nir_func_body *pav_fs_entry_body(nir_shader_ir *shader) { return entry_body(shader); }

void pav_fs_translation_state_finish(pav_fs_translation_state *s) {
  // One free releases all the tables, which share this context. Clearing the state then leaves no
  // pointer to them behind.
  memctx_free(s->mem_ctx);
  *s = {};
}

// Finds the register that holds an operand. A load_reg is looked through to the register it loads
// from, without a copy. An undefined value gets a new, unwritten register at each read. Anything
// else must have been defined earlier in the walk, or its table entry is still zero.
pav_scalar_reg pav_fs_nir_src_reg(pav_fs_translation_state *s, const nir_operand *src) {
  const nir_value *v = src->value;
  pav_scalar_reg r;
  const nir_intrinsic_insn *load = intrinsic_producer(v);
  if (load && load->intrinsic == nir_intrinsic_load_reg_indirect)
    internal_error("an indirect register load");
  if (load && load->intrinsic == nir_intrinsic_load_reg) {
    r = s->value_regs[load->src[0].value->index];
  } else if (nir_value_producer(v)->kind == nir_insn_undef) {
    r = pav_scalar_builder_vgrf_typed(s->visitor, s->bld.dispatch_width, undef_type(v->bit_size),
                                      v->num_components);
  } else {
    r = s->value_regs[v->index];
  }
  // The register may have been recorded with a float type, so the operand is retyped by bit size;
  // a reader that wants another type changes it again.
  r.hw.type = src_type(s->devinfo, v->bit_size);
  return r;
}

// A constant yields its first component only, cut to 32 bits, so this suits scalar operands for
// which that is enough.
pav_scalar_reg pav_fs_nir_src_reg_or_imm(pav_fs_translation_state *s, const nir_operand *src) {
  if (const_producer(src))
    return pav_scalar_reg_imm_from_const(src);
  return pav_fs_nir_src_reg(s, src);
}

// Chooses where a definition is written. If its only use is a store_reg, the result goes directly
// into that register, and the caller has to respect the mask from pav_fs_nir_def_write_mask. That
// register is not declared undefined, since components outside the mask keep their old contents.
pav_scalar_reg pav_fs_nir_def_reg(pav_fs_translation_state *s, nir_value *def) {
  if (const nir_intrinsic_insn *store = single_register_store(def))
    return s->value_regs[store->src[1].value->index];
  const unsigned n = def->num_components ? def->num_components : 1;
  const pav_scalar_reg r = pav_scalar_builder_vgrf_typed(s->visitor, s->bld.dispatch_width,
                                                         def_type(def->bit_size), n);
  // Recorded before anything is emitted, so that later reads of the value find the register.
  s->value_regs[def->index] = r;
  pav_scalar_builder_undef(&s->bld, r);
  return r;
}

const nir_intrinsic_insn *pav_fs_nir_def_register_store(const nir_value *def) {
  return single_register_store(def);
}

uint32_t pav_fs_nir_def_write_mask(const nir_value *def) {
  if (const nir_intrinsic_insn *store = single_register_store(def))
    return nir_intrinsic_write_mask(store);
  // Without such a store every component is written: three components give 0b111.
  return (1u << (def->num_components ? def->num_components : 1)) - 1;
}

// Reads the first component zero-extended, so the byte 0xff is 255 here, while
// pav_scalar_reg_imm_from_const makes it -1.
uint64_t pav_nir_const_uint(const nir_load_const_insn *konst) {
  const nir_const_slot &v = konst->value[0];
  switch (konst->def.bit_size) {
  case 64: return v.u64;
  case 32: return v.u32;
  case 16: return v.u16;
  default: return v.u8; // 8-bit values and booleans
  }
}

// The source must come from a load_const, which pav_fs_nir_src_reg_or_imm checks before calling.
// Narrow values are sign-extended into a D immediate and a true boolean becomes -1; the 64-bit
// value 0x100000005 becomes 5.
pav_scalar_reg pav_scalar_reg_imm_from_const(const nir_operand *src) {
  const nir_load_const_insn *konst = const_producer(src);
  const nir_const_slot &v = konst->value[0];
  int32_t value;
  switch (konst->def.bit_size) {
  case 1: value = (v.u8 & 1) ? -1 : 0; break;
  case 8: value = v.i8; break;
  case 16: value = v.i16; break;
  default: value = int32_t(v.u32); break; // 32 and 64 bits: the low 32 bits
  }
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_d(value));
  return r;
}

// The uniform surface index of image and buffer accesses.
#include "korva/backend/scalar/translate/pav_fs_memory.h"

#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"

// Looks up the register already rebuilt for a resource_korva result, or gives nullptr when the
// value has another producer, lies beyond the table or was not rebuilt. The pointer refers into
// the state's own table, so callers copy the register out.
const pav_scalar_reg *pav_fs_rebuilt_resource(const pav_fs_translation_state *s,
                                              const nir_value *v) {
  nir_insn *p = nir_value_producer(v);
  if (p->kind != nir_insn_intrinsic ||
      nir_insn_as_intrinsic(p)->intrinsic != nir_intrinsic_resource_korva ||
      v->index >= s->value_count)
    return nullptr;
  const pav_scalar_reg *r = &s->resource_regs[v->index];
  // Entries of values not rebuilt are BAD, or still zero (an architecture register, never a
  // surface index) when the resource_korva has not been translated.
  if (r->hw.file == PAV_BAD_FILE || r->hw.file == PAV_ARCHITECTURE_REGISTER_FILE)
    return nullptr;
  return r;
}

const nir_load_const_insn *pav_fs_const_producer(const nir_value *v) {
  nir_insn *p = nir_value_producer(v);
  return p->kind == nir_insn_load_const ? nir_insn_as_load_const(p) : nullptr;
}

pav_scalar_reg pav_fs_imm_ud(uint32_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(value));
  return r;
}

// Reads component 0 only. Narrow constants are zero-extended: an 8-bit 0xff gives 255, not -1.
uint32_t pav_fs_const_index(const nir_load_const_insn *konst) {
  const nir_const_slot &v = konst->value[0];
  switch (konst->def.bit_size) {
  case 1:
  case 8: return v.u8;
  case 16: return v.u16;
  default: return v.u32; // 32 and 64 bits: the low 32 bits
  }
}

// Prefers a rebuilt register, which is returned as it is. Otherwise the constant or register is
// viewed as UD and made uniform, because one access message takes a single surface for its
// channels.
pav_scalar_reg pav_fs_image_intrinsic_surface(pav_fs_translation_state *s,
                                              const pav_scalar_builder *b,
                                              const nir_intrinsic_insn *in) {
  const nir_operand *src = &in->src[0];
  if (const pav_scalar_reg *r = pav_fs_rebuilt_resource(s, src->value))
    return *r;
  pav_scalar_reg index = pav_fs_const_producer(src->value) ? pav_scalar_reg_imm_from_const(src)
                                                    : pav_fs_nir_src_reg(s, src);
  index.hw.type = PAV_TYPE_UD;
  return pav_scalar_builder_uniformize(b, index);
}

pav_scalar_reg pav_fs_buffer_intrinsic_surface(pav_fs_translation_state *s,
                                               const pav_scalar_builder *b,
                                               const nir_intrinsic_insn *in) {
  // Stores carry the value to write in source 0, which moves the buffer index to source 1.
  const bool store = in->intrinsic == nir_intrinsic_store_ssbo ||
                     in->intrinsic == nir_intrinsic_store_ssbo_block_korva;
  const nir_operand *src = &in->src[store ? 1 : 0];
  // A constant is tested before the rebuilt registers here, so it becomes an immediate that needs
  // no instruction to make it uniform.
  if (const nir_load_const_insn *konst = pav_fs_const_producer(src->value)) {
    return pav_fs_imm_ud(pav_fs_const_index(konst));
  }
  if (const pav_scalar_reg *r = pav_fs_rebuilt_resource(s, src->value))
    return *r;
  return pav_scalar_builder_uniformize(b, pav_fs_nir_src_reg(s, src));
}

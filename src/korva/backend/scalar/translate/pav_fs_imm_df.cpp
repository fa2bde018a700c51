// 64-bit float operands before generation 8, which takes no 64-bit immediates, and the identity
// values of subgroup reductions as operands of a register type.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

pav_scalar_reg imm_of_type(unsigned type, uint64_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(0));
  r.hw.type = type & 15;
  pav_hw_reg_set_imm64(r.hw, value);
  return r;
}

// A 16-bit immediate holds its value in both halves of the immediate word.
pav_scalar_reg imm16(unsigned type, uint16_t value) {
  return imm_of_type(type, uint32_t(value) | uint32_t(value) << 16);
}

} // namespace

pav_scalar_reg pav_fs_setup_imm_df(const pav_scalar_builder *b, uint64_t bits) {
  const korva_device_info *devinfo = b->shader->devinfo;
  if (devinfo->ver >= 8)
    return imm_of_type(PAV_TYPE_DF, bits);
  pav_scalar_builder one = pav_scalar_builder_exec_all(b);
  one.dispatch_width = 1;
  one.group = b->dispatch_width == 0 ? 0 : b->group;
  if (devinfo->verx10 == 75) {
    pav_scalar_reg t;
    pav_scalar_reg_init(&t, PAV_VGRF, pav_vgrf_alloc_new(&b->shader->alloc, 1), PAV_TYPE_DF);
    pav_scalar_builder_emit_1src(&one, PAV_OPCODE_DIM, t, imm_of_type(PAV_TYPE_DF, bits));
    return pav_scalar_reg_component(t, 0);
  }
  pav_scalar_reg t;
  pav_scalar_reg_init(&t, PAV_VGRF, pav_vgrf_alloc_new(&b->shader->alloc, 1), PAV_TYPE_UD);
  pav_scalar_builder_mov(&one, t, imm_of_type(PAV_TYPE_UD, uint32_t(bits)));
  pav_scalar_builder_mov(&one, pav_scalar_reg_horiz_offset(t, 1),
                         imm_of_type(PAV_TYPE_UD, uint32_t(bits >> 32)));
  pav_scalar_reg r = pav_scalar_reg_component(t, 0);
  r.hw.type = PAV_TYPE_DF;
  return r;
}

pav_scalar_reg pav_fs_reduction_identity_imm(const pav_scalar_builder *b, unsigned nir_op,
                                             unsigned type) {
  const unsigned bytes = unsigned(pav_reg_type_byte_size(type));
  const uint64_t v = nir_binop_identity_const(nir_op, 8 * bytes).u64;
  switch (bytes) {
  case 8:
    return type == PAV_TYPE_DF ? pav_fs_setup_imm_df(b, v) : imm_of_type(type, v);
  case 4:
    return imm_of_type(type, uint32_t(v));
  case 2:
    return imm16(type, uint16_t(v));
  default:
    // No byte immediates: a zero- or sign-extended 16-bit one instead.
    if (type == PAV_TYPE_UB)
      return imm16(PAV_TYPE_UW, uint8_t(v));
    return imm16(PAV_TYPE_W, uint16_t(int16_t(int8_t(uint8_t(v)))));
  }
}

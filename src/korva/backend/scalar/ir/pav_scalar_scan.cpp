// Values made uniform across channels and the inclusive scan behind subgroup scans and
// reductions, with its 64-bit minimum and maximum on devices without 64-bit integers.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// An all-channels builder of width n at the given builder's group (group 0 when n is wider).
pav_scalar_builder no_mask_builder(const pav_scalar_builder *b, unsigned n) {
  const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
  return pav_scalar_builder_group(&all, n, 0);
}

pav_scalar_reg strided(pav_scalar_reg r, unsigned offset, unsigned stride) {
  r = pav_scalar_reg_horiz_offset(r, offset);
  r.stride = uint8_t(r.stride * stride);
  return r;
}

bool is_64bit_int(unsigned type) { return type == PAV_TYPE_Q || type == PAV_TYPE_UQ; }

pav_scalar_insn *emit_cmp(const pav_scalar_builder *b, const pav_scalar_reg &s0,
                          const pav_scalar_reg &s1, unsigned cond_mod) {
  return pav_scalar_builder_cmp(b, pav_scalar_reg_null_ud(), s0, s1, cond_mod);
}

// The 64-bit minimum or maximum in 32-bit halves: the flag ends up true where left compares
// true against right under the strict modifier (high halves in the type's signedness, low
// halves unsigned), and the moves leave the winner in right.
void sel_64bit_in_halves(const pav_scalar_builder *b, unsigned cond_mod, const pav_scalar_reg &left,
                         const pav_scalar_reg &right) {
  const unsigned m = cond_mod == PAV_CONDITIONAL_GE ? unsigned(PAV_CONDITIONAL_G) : cond_mod;
  const unsigned half = left.hw.type == PAV_TYPE_Q ? PAV_TYPE_D : PAV_TYPE_UD;
  const pav_scalar_reg left_lo = pav_scalar_reg_subscript(left, PAV_TYPE_UD, 0);
  const pav_scalar_reg right_lo = pav_scalar_reg_subscript(right, PAV_TYPE_UD, 0);
  const pav_scalar_reg left_hi = pav_scalar_reg_subscript(left, half, 1);
  const pav_scalar_reg right_hi = pav_scalar_reg_subscript(right, half, 1);
  emit_cmp(b, left_lo, right_lo, m);
  emit_cmp(b, left_hi, right_hi, PAV_CONDITIONAL_Z)->predicate = PAV_PREDICATE_NORMAL;
  pav_scalar_insn *high = emit_cmp(b, left_hi, right_hi, m);
  high->predicate = PAV_PREDICATE_NORMAL;
  high->predicate_inverse = 1;
  pav_scalar_builder_mov(b, right_lo, left_lo)->predicate = PAV_PREDICATE_NORMAL;
  pav_scalar_builder_mov(b, right_hi, left_hi)->predicate = PAV_PREDICATE_NORMAL;
}

} // namespace

pav_scalar_reg pav_scalar_builder_uniformize(const pav_scalar_builder *b, const pav_scalar_reg &src) {
  const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
  const pav_scalar_reg chan_index = pav_scalar_builder_vgrf(&all, PAV_TYPE_UD);
  const pav_scalar_reg result = pav_scalar_builder_vgrf(&all, src.hw.type);
  pav_scalar_builder_emit_dst(&all, PAV_OPCODE_FIND_LIVE_CHANNEL, chan_index);
  pav_scalar_builder_emit_2src(&all, PAV_OPCODE_BROADCAST, result, src,
                               pav_scalar_reg_component(chan_index, 0));
  return pav_scalar_reg_component(result, 0);
}

void pav_scalar_builder_scan_step(const pav_scalar_builder *b, unsigned opcode, unsigned cond_mod,
                                  const pav_scalar_reg &reg, unsigned left_offset,
                                  unsigned left_stride, unsigned right_offset,
                                  unsigned right_stride) {
  const pav_scalar_reg left = strided(reg, left_offset, left_stride);
  const pav_scalar_reg right = strided(reg, right_offset, right_stride);
  const bool emulated = is_64bit_int(reg.hw.type) && !b->shader->devinfo->has_64bit_int;
  if (emulated && opcode == PAV_OPCODE_SEL) {
    sel_64bit_in_halves(b, cond_mod, left, right);
    return;
  }
  // A 64-bit mul without native 64-bit integers is left for the integer lowering.
  pav_scalar_builder_emit_2src(b, opcode, right, left, right)->cond_mod = uint8_t(cond_mod);
}

void pav_scalar_builder_scan(const pav_scalar_builder *b, unsigned opcode, const pav_scalar_reg &reg,
                             unsigned cluster_size, unsigned cond_mod) {
  const unsigned w = b->dispatch_width;
  const unsigned size = unsigned(pav_reg_type_byte_size(reg.hw.type));
  if (w * size > 64) {
    // Two registers and more: each half on its own, then the second half joins the first.
    const unsigned h = w / 2;
    pav_scalar_builder half = pav_scalar_builder_exec_all(b);
    half.dispatch_width = h;
    pav_scalar_builder_scan(&half, opcode, reg, cluster_size, cond_mod);
    pav_scalar_builder_scan(&half, opcode, pav_scalar_reg_horiz_offset(reg, h), cluster_size,
                            cond_mod);
    if (cluster_size > h)
      pav_scalar_builder_scan_step(&half, opcode, cond_mod, reg, h - 1, 0, h, 1);
    return;
  }
  if (cluster_size > 1) {
    const pav_scalar_builder ubld = no_mask_builder(b, w / 2);
    pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, 0, 2, 1, 2);
  }
  if (cluster_size > 2) {
    if (size <= 4) {
      const pav_scalar_builder ubld = no_mask_builder(b, w / 4);
      pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, 1, 4, 2, 4);
      pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, 1, 4, 3, 4);
    } else {
      const pav_scalar_builder ubld = no_mask_builder(b, 2);
      for (unsigned i = 0; i < w; i += 4)
        pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, i + 1, 0, i + 2, 1);
    }
  }
  const unsigned limit = cluster_size < w ? cluster_size : w;
  for (unsigned i = 4; i < limit; i *= 2) {
    const pav_scalar_builder ubld = no_mask_builder(b, i);
    pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, i - 1, 0, i, 1);
    if (w > 2 * i)
      pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, 3 * i - 1, 0, 3 * i, 1);
    if (w > 4 * i) {
      pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, 5 * i - 1, 0, 5 * i, 1);
      pav_scalar_builder_scan_step(&ubld, opcode, cond_mod, reg, 7 * i - 1, 0, 7 * i, 1);
    }
  }
}

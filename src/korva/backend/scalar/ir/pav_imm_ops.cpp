// Tests of immediate values and of two architecture registers, and the rewrites of an immediate
// by negation, absolute value and saturation that folding source modifiers into constants needs.
#include <cmath>
#include <cstring>

#include "korva/backend/scalar/ir/pav_backend_shader.h"

namespace {

// Works on the raw bits of an immediate: the tests choose the reading from the register's own
// type, while the rewrites take the type as an argument and change the value in place. The 64-bit
// types span the words ud and hi, and the 16-bit types are read from the low half of ud and
// written to both halves. A rewrite of a type it doesn't handle returns false and leaves the
// register as it was.
bool is_imm(const pav_hw_reg &r) { return r.file == PAV_IMMEDIATE_VALUE; }
uint16_t low16(const pav_hw_reg &r) { return uint16_t(r.ud & 0xffff); }
double imm_df(const pav_hw_reg &r) {
  const uint64_t bits = pav_hw_reg_imm64(r);
  double d;
  memcpy(&d, &bits, sizeof(d));
  return d;
}
void set_imm_df(pav_hw_reg *r, double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof(bits));
  pav_hw_reg_set_imm64(*r, bits);
}
// The 16-bit value in both halves of the immediate word.
void set_both_halves(pav_hw_reg *r, uint16_t v) { r->ud = uint32_t(v) | uint32_t(v) << 16; }

} // namespace

bool pav_reg_is_imm_zero(const pav_hw_reg &r) {
  if (!is_imm(r))
    return false;
  switch (r.type) {
  case PAV_TYPE_DF: return imm_df(r) == 0.0;
  case PAV_TYPE_F: return r.f == 0.0f;
  // The mask drops the sign bit, so 0x8000 (minus zero) counts as zero, just as the == comparisons
  // for F and DF treat it.
  case PAV_TYPE_HF: return (low16(r) & 0x7fff) == 0;
  case PAV_TYPE_Q:
  case PAV_TYPE_UQ: return r.ud == 0 && r.hi == 0;
  case PAV_TYPE_D:
  case PAV_TYPE_UD: return r.ud == 0;
  case PAV_TYPE_W:
  case PAV_TYPE_UW: return low16(r) == 0;
  default: return false;
  }
}

bool pav_reg_is_imm_one(const pav_hw_reg &r) {
  if (!is_imm(r))
    return false;
  switch (r.type) {
  case PAV_TYPE_DF: return imm_df(r) == 1.0;
  case PAV_TYPE_F: return r.f == 1.0f;
  // 0x3c00 is 1.0 in half precision: sign 0, biased exponent 15, mantissa 0.
  case PAV_TYPE_HF: return low16(r) == 0x3c00;
  case PAV_TYPE_Q:
  case PAV_TYPE_UQ: return r.ud == 1 && r.hi == 0;
  case PAV_TYPE_D:
  case PAV_TYPE_UD: return r.ud == 1;
  case PAV_TYPE_W:
  case PAV_TYPE_UW: return low16(r) == 1;
  default: return false;
  }
}

bool pav_reg_is_imm_minus_one(const pav_hw_reg &r) {
  if (!is_imm(r))
    return false;
  switch (r.type) {
  case PAV_TYPE_DF: return imm_df(r) == -1.0;
  case PAV_TYPE_F: return r.f == -1.0f;
  case PAV_TYPE_HF: return low16(r) == 0xbc00;
  // All 64 bits set is -1 only as a signed value; UQ, UD and UW reach the default and give false
  // even with the same bits.
  case PAV_TYPE_Q: return r.ud == 0xffffffffu && r.hi == 0xffffffffu;
  case PAV_TYPE_D: return r.d == -1;
  case PAV_TYPE_W: return low16(r) == 0xffff;
  default: return false;
  }
}

bool pav_reg_is_null_arf(const pav_hw_reg &r) {
  return r.file == PAV_ARCHITECTURE_REGISTER_FILE && r.nr == PAV_ARF_NULL;
}

bool pav_reg_is_accumulator(const pav_hw_reg &r) {
  return r.file == PAV_ARCHITECTURE_REGISTER_FILE && r.nr == PAV_ARF_ACCUMULATOR;
}

bool pav_imm_negate_in_place(unsigned type, pav_hw_reg *r) {
  switch (type) {
  // The float cases flip sign bits only, so zero becomes minus zero and a NaN keeps its payload.
  // HF flips the sign in both halves and VF in each of its four bytes.
  case PAV_TYPE_DF: r->hi ^= 0x80000000u; return true;
  case PAV_TYPE_F: r->ud ^= 0x80000000u; return true;
  case PAV_TYPE_HF: r->ud ^= 0x80008000u; return true;
  case PAV_TYPE_VF: r->ud ^= 0x80808080u; return true;
  case PAV_TYPE_Q:
  case PAV_TYPE_UQ: pav_hw_reg_set_imm64(*r, 0 - pav_hw_reg_imm64(*r)); return true;
  case PAV_TYPE_D:
  // Unsigned arithmetic makes the negation wrap without undefined behaviour: 5 becomes 0xfffffffb,
  // and 0x80000000 stays as it is.
  case PAV_TYPE_UD: r->ud = 0 - r->ud; return true;
  case PAV_TYPE_W:
  case PAV_TYPE_UW: set_both_halves(r, uint16_t(0 - low16(*r))); return true;
  default: return false;
  }
}

// Unsigned integer types have no case here and return false. For the signed ones the most negative
// value has no positive counterpart and stays unchanged, though the result is still true.
bool pav_imm_abs_in_place(unsigned type, pav_hw_reg *r) {
  switch (type) {
  case PAV_TYPE_DF: r->hi &= 0x7fffffffu; return true;
  case PAV_TYPE_F: r->ud &= 0x7fffffffu; return true;
  case PAV_TYPE_HF: r->ud &= 0x7fff7fffu; return true;
  case PAV_TYPE_VF: r->ud &= 0x7f7f7f7fu; return true;
  case PAV_TYPE_Q: {
    const uint64_t v = pav_hw_reg_imm64(*r);
    if (v >> 63)
      pav_hw_reg_set_imm64(*r, 0 - v);
    return true;
  }
  case PAV_TYPE_D:
    if (r->ud >> 31)
      r->ud = 0 - r->ud;
    return true;
  case PAV_TYPE_W: {
    const uint16_t v = low16(*r);
    // For 0xfffb (-5) bit 15 is set, so v becomes 5 and the word 0x00050005. A positive value is
    // written back too, which makes the upper half match the lower.
    set_both_halves(r, v >> 15 ? uint16_t(0 - v) : v);
    return true;
  }
  default: return false;
  }
}

// Here true means that the bits changed, not merely that the type is handled: 2.0 becomes 1.0 and
// gives true, while 0.5 stays and gives false.
bool pav_imm_saturate_in_place(unsigned type, pav_hw_reg *r) {
  switch (type) {
  case PAV_TYPE_F: {
    const float f = r->f;
    // Written as !(f > 0) so that a NaN, which fails every ordered comparison, becomes 0 like the
    // negative values.
    const float s = !(f > 0.0f) ? 0.0f : f > 1.0f ? 1.0f : f;
    // Comparing bytes rather than values makes minus zero differ from the 0.0 that replaces it, so
    // that rewrite is stored and reported.
    if (memcmp(&s, &f, sizeof(f)) == 0)
      return false;
    r->f = s;
    return true;
  }
  case PAV_TYPE_DF: {
    const double d = imm_df(*r);
    const double s = !(d > 0.0) ? 0.0 : d > 1.0 ? 1.0 : d;
    if (memcmp(&s, &d, sizeof(d)) == 0)
      return false;
    set_imm_df(r, s);
    return true;
  }
  default:
    return false;
  }
}

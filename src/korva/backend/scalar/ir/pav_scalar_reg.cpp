// Scalar IR registers: constructors, comparisons, contiguity and the bytes a region covers.
#include <cstring>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

namespace {

// The bits word of a hardware operand (type, file, modifiers, address mode, subregister).
uint32_t bits_word(const pav_hw_reg &r) {
  uint32_t w;
  memcpy(&w, &r, sizeof(w));
  return w;
}

uint32_t negate_bit() {
  pav_hw_reg r{};
  r.negate = 1;
  return bits_word(r);
}

bool fixed_file(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

// An immediate that every channel reads whole: any type but the packed vectors VF, V and UV.
bool scalar_immediate(const pav_hw_reg &hw) {
  return hw.file == PAV_IMMEDIATE_VALUE && hw.type != PAV_TYPE_VF && hw.type != PAV_TYPE_V &&
         hw.type != PAV_TYPE_UV;
}

double imm_double(const pav_hw_reg &r) {
  const uint64_t bits = pav_hw_reg_imm64(r);
  double d;
  memcpy(&d, &bits, sizeof(d));
  return d;
}

// a == -b for two immediates of one bits word, by type; false for types without a negation.
bool imm_negated(const pav_hw_reg &a, const pav_hw_reg &b) {
  switch (a.type) {
  case PAV_TYPE_DF:
    return imm_double(a) == -imm_double(b);
  case PAV_TYPE_F:
    return a.f == -b.f;
  case PAV_TYPE_VF:
    return (a.ud ^ 0x80808080u) == b.ud;
  case PAV_TYPE_Q:
  case PAV_TYPE_UQ:
    return pav_hw_reg_imm64(a) == 0 - pav_hw_reg_imm64(b);
  case PAV_TYPE_D:
  case PAV_TYPE_UD:
    return a.ud == 0 - b.ud;
  default:
    return false;
  }
}

} // namespace

void pav_scalar_reg_init_zeroed(pav_scalar_reg *r) {
  *r = {};
  r->hw.type = PAV_TYPE_UD;
  r->stride = 1;
}

void pav_scalar_reg_init_bad(pav_scalar_reg *r) { *r = pav_bad_reg; }

void pav_scalar_reg_init(pav_scalar_reg *r, unsigned file, uint32_t nr, unsigned type) {
  *r = {};
  r->hw.file = file & 7;
  r->hw.nr = nr;
  r->hw.type = type & 15;
  r->stride = file == PAV_UNIFORM ? 0 : 1;
}

void pav_scalar_reg_init_float(pav_scalar_reg *r, unsigned file, uint32_t nr) {
  pav_scalar_reg_init(r, file, nr, PAV_TYPE_F);
}

void pav_scalar_reg_from_hw(pav_scalar_reg *r, const pav_hw_reg &hw) {
  *r = {};
  r->hw = hw;
  r->stride = scalar_immediate(hw) ? 0 : 1;
}

bool pav_scalar_reg_same_hw(const pav_scalar_reg &a, const pav_scalar_reg &b) {
  return bits_word(a.hw) == bits_word(b.hw) && a.hw.nr == b.hw.nr && a.hw.hi == b.hw.hi &&
         a.offset == b.offset;
}

bool pav_scalar_reg_equal(const pav_scalar_reg &a, const pav_scalar_reg &b) {
  return pav_scalar_reg_same_hw(a, b) && a.stride == b.stride;
}

bool pav_reg_negative_equals(const pav_scalar_reg &a, const pav_scalar_reg &b) {
  if (a.offset != b.offset)
    return false;
  if (a.hw.file == PAV_IMMEDIATE_VALUE)
    return bits_word(a.hw) == bits_word(b.hw) && imm_negated(a.hw, b.hw);
  return (bits_word(a.hw) ^ bits_word(b.hw)) == negate_bit() && a.hw.nr == b.hw.nr &&
         a.hw.hi == b.hw.hi;
}

bool pav_scalar_reg_negated_equal(const pav_scalar_reg &a, const pav_scalar_reg &b) {
  return pav_reg_negative_equals(a, b) && a.stride == b.stride;
}

bool pav_scalar_reg_is_contiguous(const pav_scalar_reg &r) {
  switch (r.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    return r.hw.hstride == PAV_HSTRIDE_1 && r.hw.vstride == r.hw.width + 1u;
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_VGRF:
  case PAV_ATTR:
    return r.stride == 1;
  default:
    return true;
  }
}

uint32_t pav_reg_region_span_bytes(const pav_scalar_reg &r, unsigned n) {
  uint32_t elements;
  if (!fixed_file(r.hw.file)) {
    elements = n * r.stride > 1 ? n * r.stride : 1;
  } else {
    // Rows of w channels vstride elements apart, channels within a row hstride apart.
    const unsigned w = 1u << r.hw.width;
    elements = 1;
    if (r.hw.vstride)
      elements += (n / w > 0 ? n / w - 1 : 0) * (1u << (r.hw.vstride - 1));
    if (r.hw.hstride && n > 0)
      elements += ((n < w ? n : w) - 1) * (1u << (r.hw.hstride - 1));
  }
  return elements * uint32_t(pav_reg_type_byte_size(r.hw.type));
}

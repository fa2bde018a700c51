// The value rules the back-end interpreters share (see the header for the choices they make).
#include "interp_rules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "util/numeric/half_float.h"
#include "util/numeric/softfloat.h"

namespace interp_rules {

// Never returns: it throws stop with the message, cut to 511 characters. Functions such as compare
// and math rely on this where they end in fail without a return value.
void vfail(const char *fmt, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof(buf), fmt, args);
  throw stop{buf};
}

void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfail(fmt, ap);
}

// V and UV count as 2 bytes and VF as 4. Whatever is not listed, unknown types included, counts as
// 1.
unsigned type_bytes(unsigned type) {
  switch (type) {
  case PAV_TYPE_NF:
  case PAV_TYPE_DF:
  case PAV_TYPE_Q:
  case PAV_TYPE_UQ:
    return 8;
  case PAV_TYPE_F:
  case PAV_TYPE_VF:
  case PAV_TYPE_D:
  case PAV_TYPE_UD:
    return 4;
  case PAV_TYPE_HF:
  case PAV_TYPE_W:
  case PAV_TYPE_UW:
  case PAV_TYPE_V:
  case PAV_TYPE_UV:
    return 2;
  default:
    return 1;
  }
}

bool type_is_float(unsigned type) {
  return type == PAV_TYPE_DF || type == PAV_TYPE_F || type == PAV_TYPE_HF ||
         type == PAV_TYPE_VF || type == PAV_TYPE_NF;
}

bool type_is_signed(unsigned type) {
  return type == PAV_TYPE_Q || type == PAV_TYPE_D || type == PAV_TYPE_W || type == PAV_TYPE_B ||
         type == PAV_TYPE_V;
}

const char *type_name(unsigned type) {
  // Indexed by the type's numeric value, so the order here must match the PAV_TYPE numbering.
  static const char *const names[] = {"NF", "DF", "F", "HF", "VF", "Q", "UQ", "D",
                                      "UD", "W",  "UW", "B", "UB", "V", "UV"};
  return type < 15 ? names[type] : "?";
}

// Eight bytes need their own case because shifting a 64-bit value by 64 is undefined. Two bytes
// give 0xffff.
uint64_t type_mask(unsigned bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }

// Bits above the type's width are dropped before the sign is spread: 0xfffe is -2 as W but 65534
// as UW. A UQ value above the signed range comes back negative, which is why to_num records
// unsigned64.
int64_t extend(uint64_t bits, unsigned type) {
  const unsigned n = type_bytes(type);
  bits &= type_mask(n);
  if (type_is_signed(type) && n < 8 && (bits >> (8 * n - 1)) & 1)
    bits |= ~type_mask(n);
  return int64_t(bits);
}

namespace {

double bits_to_float(uint64_t bits, unsigned type) {
  switch (type) {
  case PAV_TYPE_DF: {
    double d;
    memcpy(&d, &bits, 8);
    return d;
  }
  case PAV_TYPE_HF:
    return util_f16_to_f32(uint16_t(bits));
  default: {
    const uint32_t u = uint32_t(bits);
    float f;
    memcpy(&f, &u, 4);
    return f;
  }
  }
}

} // namespace

// The packed 8-bit float of VF immediates: sign, 3-bit exponent biased by 3, 4-bit mantissa.
float vf8(uint8_t v) {
  // For example 0x48 has exponent 4 and mantissa 8, so it is 1.5 * 2 = 3.0. Zero is tested
  // separately because the formula would turn it into 0.125.
  const unsigned e = (v >> 4) & 7, m = v & 15;
  const float r = (v & 0x7f) == 0 ? 0.0f : std::ldexp(1.0f + float(m) / 16.0f, int(e) - 3);
  return v & 0x80 ? -r : r;
}

num to_num(uint64_t bits, unsigned type) {
  num n{};
  n.is_float = type_is_float(type);
  if (n.is_float)
    n.f = bits_to_float(bits, type);
  else
    n.i = extend(bits, type);
  // Narrower unsigned values fit in int64_t as they are, so just UQ needs the mark.
  n.unsigned64 = type == PAV_TYPE_UQ;
  return n;
}

double as_f(const num &n) {
  if (n.is_float)
    return n.f;
  // Going through uint64_t keeps a UQ value with its top bit set from turning negative.
  return n.unsigned64 ? double(uint64_t(n.i)) : double(n.i);
}

int64_t as_i(const num &n) {
  if (!n.is_float)
    return n.i;
  // The cast at the end is undefined for NaN and out-of-range values, so NaN gives 0 and the rest
  // saturate. The bounds are 2^63 and -2^63, both exact as doubles.
  if (std::isnan(n.f))
    return 0;
  if (n.f >= 9.2233720368547758e18)
    return std::numeric_limits<int64_t>::max();
  if (n.f <= -9.2233720368547758e18)
    return std::numeric_limits<int64_t>::min();
  return int64_t(n.f);
}

// The bits a value takes in a destination type, with saturation.
uint64_t to_bits(const num &v, unsigned type, bool sat, bool rtz) {
  const unsigned n = type_bytes(type);
  if (type_is_float(type)) {
    double d = as_f(v);
    // Float saturation clamps to 0..1 and turns NaN into 0.
    if (sat)
      d = std::isnan(d) ? 0.0 : d < 0 ? 0.0 : d > 1 ? 1.0 : d;
    if (type == PAV_TYPE_DF) {
      uint64_t b;
      memcpy(&b, &d, 8);
      return b;
    }
    const float f = rtz ? util_soft_f64_to_f32_rtz(d) : float(d);
    if (type == PAV_TYPE_HF)
      return rtz ? util_f32_to_f16_rtz(f) : util_f32_to_f16(f);
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
  }
  const bool is_signed = type_is_signed(type);
  if (v.is_float) {
    // Conversions clamp to the destination's range.
    const double d = std::isnan(v.f) ? 0.0 : std::trunc(v.f);
    // Eight-byte types are handled apart because 2^63 - 1 and 2^64 - 1 have no exact double, so
    // the general clamp below could let an overflowing value reach the cast.
    if (n == 8) {
      if (is_signed)
        return uint64_t(as_i(num{true, d, 0}));
      if (d <= 0)
        return 0;
      return d >= 1.8446744073709552e19 ? ~0ull : uint64_t(d);
    }
    const double lo = is_signed ? -std::ldexp(1.0, 8 * n - 1) : 0.0;
    const double hi = is_signed ? std::ldexp(1.0, 8 * n - 1) - 1 : std::ldexp(1.0, 8 * n) - 1;
    // The cast through int64_t keeps negative values defined; -5 as W ends up as 0xfffb.
    return uint64_t(int64_t(d < lo ? lo : d > hi ? hi : d)) & type_mask(n);
  }
  int64_t i = v.i;
  // Integer sources wrap unless sat is set: 300 into UB stores 44 without it and 255 with it.
  if (sat && n < 8) {
    const int64_t lo = is_signed ? -(int64_t(1) << (8 * n - 1)) : 0;
    const int64_t hi = is_signed ? (int64_t(1) << (8 * n - 1)) - 1 : (int64_t(1) << (8 * n)) - 1;
    i = i < lo ? lo : i > hi ? hi : i;
  } else if (sat && !is_signed && i < 0) {
    i = 0;
  }
  return uint64_t(i) & type_mask(n);
}

// One float operand makes the whole comparison a float one; otherwise one UQ operand makes it
// unsigned, and the remaining pairs compare as signed. With a NaN, just NZ and U hold.
bool compare(const num &a, const num &b, unsigned cmod) {
  if (a.is_float || b.is_float) {
    const double x = as_f(a), y = as_f(b);
    const bool unordered = std::isnan(x) || std::isnan(y);
    switch (cmod) {
    case PAV_CONDITIONAL_Z: return !unordered && x == y;
    case PAV_CONDITIONAL_NZ: return unordered || x != y;
    case PAV_CONDITIONAL_G: return !unordered && x > y;
    case PAV_CONDITIONAL_GE: return !unordered && x >= y;
    case PAV_CONDITIONAL_L: return !unordered && x < y;
    case PAV_CONDITIONAL_LE: return !unordered && x <= y;
    case PAV_CONDITIONAL_U: return unordered;
    default:
      fail("conditional modifier %u is not modelled", cmod);
    }
  }
  if (a.unsigned64 || b.unsigned64) {
    // Compared as unsigned 64-bit values: order-preserving flip of the sign bit.
    const int64_t x = int64_t(uint64_t(a.i) ^ (1ull << 63)), y = int64_t(uint64_t(b.i) ^ (1ull << 63));
    // The flipped values carry no unsigned64 mark, so this recursion ends in the signed branch.
    // Zero maps to the smallest int64_t and all ones to the largest, which preserves the order.
    return compare(num{false, 0, x}, num{false, 0, y}, cmod);
  }
  const int64_t x = a.i, y = b.i;
  switch (cmod) {
  case PAV_CONDITIONAL_Z: return x == y;
  case PAV_CONDITIONAL_NZ: return x != y;
  case PAV_CONDITIONAL_G: return x > y;
  case PAV_CONDITIONAL_GE: return x >= y;
  case PAV_CONDITIONAL_L: return x < y;
  case PAV_CONDITIONAL_LE: return x <= y;
  case PAV_CONDITIONAL_U: return false;
  default:
    fail("conditional modifier %u is not modelled", cmod);
  }
}

// Tests the bits as stored, after any wrap or saturation: 0x100 written as UB reads back as 0, so
// Z holds.
bool cond_flag_of_written(uint64_t bits, unsigned type, unsigned cmod) {
  const num v = to_num(bits, type);
  return compare(v, v.is_float ? fnum(0) : inum(0), cmod);
}

num select_minmax(const num &a, const num &b, unsigned cmod) {
  const bool ge = cmod == PAV_CONDITIONAL_GE || cmod == PAV_CONDITIONAL_G;
  if (!ge && cmod != PAV_CONDITIONAL_L && cmod != PAV_CONDITIONAL_LE)
    fail("sel with a conditional modifier other than a minimum or maximum");
  // A NaN loses to the other operand; if both are NaN, b is returned.
  if (a.is_float && std::isnan(a.f))
    return b;
  if (b.is_float && std::isnan(b.f))
    return a;
  // On a tie GE and LE return a, while G and L return b. This shows for zeros of opposite sign.
  return compare(a, b, cmod) ? a : b;
}

// The addend comes first: the result is a + b * c. The caller states through any_float and any_df
// which precision applies.
num mad(const num &a, const num &b, const num &c, bool any_float, bool any_df, bool rtz) {
  if (!any_float)
    return inum(int64_t(uint64_t(a.i) + uint64_t(b.i) * uint64_t(c.i)));
  if (any_df)
    return fnum(rtz ? util_soft_f64_fma(as_f(b), as_f(c), as_f(a)) : std::fma(as_f(b), as_f(c), as_f(a)));
  // Operands are narrowed to float before the fused operation, so product and sum round once, at
  // single precision.
  if (rtz)
    return fnum(util_soft_f32_fma(float(as_f(b)), float(as_f(c)), float(as_f(a))));
  return fnum(std::fmaf(float(as_f(b)), float(as_f(c)), float(as_f(a))));
}

// Works in double whatever the operand type, leaving narrowing to the caller; y matters for POW
// alone.
double math(unsigned opcode, double x, double y) {
  switch (opcode) {
  case PAV_OPCODE_RCP: return 1.0 / x;
  case PAV_OPCODE_RSQ: return 1.0 / std::sqrt(x);
  case PAV_OPCODE_SQRT: return std::sqrt(x);
  case PAV_OPCODE_EXP2: return std::exp2(x);
  case PAV_OPCODE_LOG2: return std::log2(x);
  case PAV_OPCODE_SIN: return std::sin(x);
  case PAV_OPCODE_COS: return std::cos(x);
  case PAV_OPCODE_POW: return std::pow(x, y);
  default: fail("opcode %u is no math opcode", opcode);
  }
}

} // namespace interp_rules

// binary32 <-> binary16 conversions. Everything is done on bit patterns so that the result never
// depends on the caller's rounding mode or on flush-to-zero / denormals-are-zero settings.
#include "util/numeric/half_float.h"

#include <bit>

namespace {

constexpr uint32_t kF32MantBits = 23;
constexpr uint32_t kF32MantMask = 0x7fffff;
constexpr uint32_t kF32ExpAllOnes = 0xff;

// First binary32 biased exponent that maps to a normal half (2^-14), and the first one that is
// too large for any finite half (2^16).
constexpr uint32_t kFirstNormalExp = 113;
constexpr uint32_t kFirstOverflowExp = 143;

constexpr uint16_t kHalfInf = 0x7c00;
constexpr uint16_t kHalfMaxFinite = 0x7bff;

struct f32_parts {
  uint16_t sign;  // already at bit 15
  uint32_t exp;   // biased
  uint32_t mant;  // 23 bits
};

f32_parts split(uint32_t bits) {
  return {static_cast<uint16_t>((bits >> 16) & 0x8000), (bits >> kF32MantBits) & kF32ExpAllOnes,
          bits & kF32MantMask};
}

// Infinity keeps its sign; a NaN keeps its top ten payload bits (quiet bit included, never set
// here), and a payload that would vanish becomes 1 so that the NaN stays a NaN.
uint16_t inf_or_nan(f32_parts p) {
  if (p.mant == 0)
    return p.sign | kHalfInf;
  uint16_t payload = static_cast<uint16_t>(p.mant >> 13);
  return p.sign | kHalfInf | (payload ? payload : 1);
}

// Shifts v right by s (s < 32) rounding to nearest, ties to even.
uint32_t shift_right_rne(uint32_t v, uint32_t s) {
  if (s == 0)
    return v;
  uint32_t kept = v >> s;
  uint32_t rest = v & ((1u << s) - 1);
  uint32_t half = 1u << (s - 1);
  if (rest > half || (rest == half && (kept & 1)))
    kept++;
  return kept;
}

// A key that orders finite and infinite floats like their values (-0 and +0 apart, which the
// callers never need to tell from equality).
int64_t order_key(uint32_t bits) {
  int64_t mag = bits & 0x7fffffff;
  return (bits & 0x80000000) ? -mag - 1 : mag;
}

bool is_nan_bits(uint32_t bits) {
  return (bits & 0x7fffffff) > 0x7f800000;
}

// Orders two non-NaN floats by value, treating the zeros as equal: -1, 0 or 1.
int compare_values(uint32_t a, uint32_t b) {
  if ((a & 0x7fffffff) == 0 && (b & 0x7fffffff) == 0)
    return 0;
  int64_t ka = order_key(a), kb = order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

}  // namespace

UTIL_FLOAT_ABI uint16_t util_f32_to_f16(float x) {
  f32_parts p = split(std::bit_cast<uint32_t>(x));
  if (p.exp == kF32ExpAllOnes)
    return inf_or_nan(p);
  if (p.exp >= kFirstOverflowExp)
    return p.sign | kHalfInf;
  if (p.exp >= kFirstNormalExp) {
    // Exponent and mantissa side by side: a mantissa carry moves into the exponent, and from
    // the top exponent into infinity.
    uint32_t h = ((p.exp - 112) << 10 | p.mant >> 13);
    uint32_t rest = p.mant & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
      h++;
    return static_cast<uint16_t>(p.sign | h);
  }
  // Half denormals count units of 2^-24; a binary32 denormal lies far below half of one.
  if (p.exp == 0)
    return p.sign;
  uint32_t sig = p.mant | (1u << kF32MantBits);
  uint32_t shift = 126 - p.exp;  // 14 .. 125
  if (shift > 24)
    return p.sign;  // below half the smallest half denormal
  return static_cast<uint16_t>(p.sign | shift_right_rne(sig, shift));
}

UTIL_FLOAT_ABI uint16_t util_soft_f32_to_f16_rtz(uint32_t bits) {
  f32_parts p = split(bits);
  if (p.exp == kF32ExpAllOnes)
    return inf_or_nan(p);
  if (p.exp >= kFirstOverflowExp)
    return p.sign | kHalfMaxFinite;
  if (p.exp >= kFirstNormalExp)
    return static_cast<uint16_t>(p.sign | (p.exp - 112) << 10 | p.mant >> 13);
  if (p.exp == 0)
    return p.sign;
  uint32_t sig = p.mant | (1u << kF32MantBits);
  uint32_t shift = 126 - p.exp;
  if (shift >= 32)
    return p.sign;
  return static_cast<uint16_t>(p.sign | (sig >> shift));
}

UTIL_FLOAT_ABI uint16_t util_f32_to_f16_rtz(float x) {
  return util_soft_f32_to_f16_rtz(std::bit_cast<uint32_t>(x));
}

// Directed rounding starts from the nearest half and steps to the neighbouring pattern when the
// nearest one lies on the wrong side of x. NaNs and infinities never step.
UTIL_FLOAT_ABI uint16_t util_f32_to_f16_round_up(float x) {
  uint32_t xb = std::bit_cast<uint32_t>(x);
  uint16_t h = util_f32_to_f16(x);
  if (is_nan_bits(xb))
    return h;
  uint32_t fb = std::bit_cast<uint32_t>(util_f16_to_f32(h));
  if (compare_values(xb, fb) <= 0)
    return h;
  if ((fb & 0x7fffffff) == 0)
    return 0x0001;
  return (fb & 0x80000000) ? h - 1 : h + 1;
}

UTIL_FLOAT_ABI uint16_t util_f32_to_f16_round_down(float x) {
  uint32_t xb = std::bit_cast<uint32_t>(x);
  uint16_t h = util_f32_to_f16(x);
  if (is_nan_bits(xb))
    return h;
  uint32_t fb = std::bit_cast<uint32_t>(util_f16_to_f32(h));
  if (compare_values(xb, fb) >= 0)
    return h;
  if ((fb & 0x7fffffff) == 0)
    return 0x8001;
  return (fb & 0x80000000) ? h + 1 : h - 1;
}

UTIL_FLOAT_ABI float util_f16_to_f32(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ff;
  uint32_t out;
  if (exp == 0x1f) {
    out = sign | 0x7f800000 | mant << 13;
  } else if (exp != 0) {
    out = sign | (exp + 112) << kF32MantBits | mant << 13;
  } else if (mant == 0) {
    out = sign;
  } else {
    // A half denormal mant x 2^-24 is a normal binary32: move its top bit to the implicit place.
    int top = 31 - std::countl_zero(mant);  // 0 .. 9
    uint32_t f32_exp = static_cast<uint32_t>(top - 24 + 127);
    out = sign | f32_exp << kF32MantBits | ((mant << (kF32MantBits - top)) & kF32MantMask);
  }
  return std::bit_cast<float>(out);
}

// binary32 <-> 8-bit float conversions, done on bit patterns so that nothing depends on the
// caller's floating-point environment.
#include "util/numeric/float8.h"

#include <bit>

namespace {

// What one 8-bit format looks like next to binary32.
struct f8_format {
  uint32_t mant_bits;       // 3 or 2
  uint32_t exp_offset;      // binary32 biased exponent minus the format's biased exponent
  uint32_t first_denorm_exp;  // smallest binary32 biased exponent that can round to non-zero
  uint8_t max_finite;       // largest finite magnitude code
};

constexpr f8_format kE4M3 = {3, 120, 117, 0x7e};
constexpr f8_format kE5M2 = {2, 112, 110, 0x7b};

// What a conversion gives for NaN, infinity and overflow.
struct f8_specials {
  bool nan_for_overflow;  // E4M3FN without saturation: every overflow becomes 0xff
  uint8_t nan;            // code for a NaN input
  uint8_t overflow_mag;   // magnitude code for overflow when it keeps the sign
};

// Rounds the magnitude of a finite, non-zero binary32 to the format's code (may exceed the
// largest finite code, which then means overflow).
uint32_t round_magnitude(uint32_t exp, uint32_t mant, const f8_format &f) {
  uint32_t dropped = 23 - f.mant_bits;
  uint32_t kept, rest, half;
  if (exp > f.exp_offset) {
    uint32_t fexp = exp - f.exp_offset;
    if (fexp > 31)
      return 0x80;  // far beyond any finite code
    kept = fexp << f.mant_bits | mant >> dropped;
    rest = mant & ((1u << dropped) - 1);
    half = 1u << (dropped - 1);
  } else {
    // Denormal range: shift the significand, implicit bit included, to the denormal position.
    uint32_t sig = mant | 1u << 23;
    uint32_t shift = dropped + 1 + (f.exp_offset - exp);  // exponent field 0 counts as 1
    kept = sig >> shift;
    rest = sig & ((1u << shift) - 1);
    half = 1u << (shift - 1);
  }
  if (rest > half || (rest == half && (kept & 1)))
    kept++;  // a carry moves into the exponent, from denormals into the smallest normal
  return kept;
}

uint8_t to_f8(float x, const f8_format &f, const f8_specials &s) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  uint8_t sign = static_cast<uint8_t>(bits >> 24 & 0x80);
  uint32_t exp = bits >> 23 & 0xff;
  uint32_t mant = bits & 0x7fffff;
  if (exp == 0xff && mant != 0)
    return s.nan;
  uint32_t mag;
  if (exp == 0xff)
    mag = 0x100;  // infinity behaves as an overflow
  else if (exp < f.first_denorm_exp)
    return sign;  // zero, or below half the smallest denormal
  else
    mag = round_magnitude(exp, mant, f);
  if (mag > f.max_finite)
    return s.nan_for_overflow ? s.nan : static_cast<uint8_t>(sign | s.overflow_mag);
  return static_cast<uint8_t>(sign | mag);
}

// Builds the binary32 of a finite 8-bit code of the given format.
float finite_to_f32(uint8_t v, const f8_format &f) {
  uint32_t sign = static_cast<uint32_t>(v & 0x80) << 24;
  uint32_t exp = (v & 0x7f) >> f.mant_bits;
  uint32_t mant = v & ((1u << f.mant_bits) - 1);
  uint32_t out;
  if (exp != 0) {
    out = sign | (exp + f.exp_offset) << 23 | mant << (23 - f.mant_bits);
  } else if (mant == 0) {
    out = sign;
  } else {
    // mant x 2^(1 - bias - mant_bits): normalise its top bit into the implicit position.
    int top = 31 - std::countl_zero(mant);
    uint32_t f32_exp = f.exp_offset + 1 - f.mant_bits + static_cast<uint32_t>(top);
    out = sign | f32_exp << 23 | ((mant << (23 - top)) & 0x7fffff);
  }
  return std::bit_cast<float>(out);
}

constexpr uint32_t kNegativeQuietNaN = 0xffc00000;

}  // namespace

UTIL_FLOAT_ABI uint8_t util_f32_to_e4m3fn(float x) {
  return to_f8(x, kE4M3, {true, 0xff, 0});
}

UTIL_FLOAT_ABI uint8_t util_f32_to_e4m3fn_sat(float x) {
  return to_f8(x, kE4M3, {false, 0xff, 0x7e});
}

UTIL_FLOAT_ABI uint8_t util_f32_to_e5m2(float x) {
  return to_f8(x, kE5M2, {false, 0xfe, 0x7c});
}

UTIL_FLOAT_ABI uint8_t util_f32_to_e5m2_sat(float x) {
  return to_f8(x, kE5M2, {false, 0xfe, 0x7b});
}

UTIL_FLOAT_ABI float util_e4m3fn_to_f32(uint8_t v) {
  if ((v & 0x7f) == 0x7f)
    return std::bit_cast<float>(kNegativeQuietNaN);
  return finite_to_f32(v, kE4M3);
}

UTIL_FLOAT_ABI float util_e5m2_to_f32(uint8_t v) {
  if ((v & 0x7c) == 0x7c) {
    if (v & 0x03)
      return std::bit_cast<float>(kNegativeQuietNaN);
    return std::bit_cast<float>(static_cast<uint32_t>(v & 0x80) << 24 | 0x7f800000);
  }
  return finite_to_f32(v, kE5M2);
}

// Oracles for the float conversion tests. They share nothing with the conversions under test:
// binary16 comes from the processor's F16C instructions, the 8-bit formats from a table of the
// exact value of every code.
#pragma once

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace float_oracle {

enum class rounding { nearest, down, up, toward_zero };

inline bool host_has_f16c() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}

__attribute__((target("f16c"))) inline uint16_t host_f32_to_f16(float x, rounding r) {
  switch (r) {
  case rounding::nearest:
    return static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_NEAREST_INT));
  case rounding::down:
    return static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_NEG_INF));
  case rounding::up:
    return static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_POS_INF));
  case rounding::toward_zero:
    break;
  }
  return static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_ZERO));
}

__attribute__((target("f16c"))) inline float host_f16_to_f32(uint16_t h) {
  return _cvtsh_ss(h);
}

inline bool f32_bits_are_nan(uint32_t b) {
  return (b & 0x7fffffff) > 0x7f800000;
}

// What a binary32 NaN must become as a half: the processor quiets NaNs, the conversions keep the
// quiet bit as it is and only make sure the payload stays non-zero.
inline uint16_t expected_half_nan(uint32_t b) {
  uint16_t payload = static_cast<uint16_t>((b & 0x7fffff) >> 13);
  return static_cast<uint16_t>((b >> 16 & 0x8000) | 0x7c00 | (payload ? payload : 1));
}

// One 8-bit float format described by the value of each of its codes.
struct f8_reference {
  // Exact values of the non-negative finite codes in increasing order, followed by the value the
  // next code up would have if it were a number (the first value that rounds to overflow is the
  // midpoint between it and the largest finite value).
  std::vector<double> values;
  std::vector<uint8_t> codes;
  uint8_t nan;
  uint8_t overflow_pos, overflow_neg;  // results for overflow and infinities

  // Every value and every midpoint between neighbours has a few significant bits only, and every
  // binary32 converts to double exactly, so the comparisons below are exact.
  uint8_t convert(float x) const {
    uint32_t b = std::bit_cast<uint32_t>(x);
    if (f32_bits_are_nan(b))
      return nan;
    bool neg = b >> 31;
    double a = std::fabs(static_cast<double>(x));
    if (std::isinf(a))
      return neg ? overflow_neg : overflow_pos;
    size_t hi = std::upper_bound(values.begin(), values.end(), a) - values.begin();
    size_t pick;
    if (hi == values.size()) {
      pick = hi;  // beyond even the virtual next code
    } else {
      size_t lo = hi - 1;
      double mid = (values[lo] + values[hi]) / 2;
      if (a == values[lo] || a < mid)
        pick = lo;
      else if (a > mid)
        pick = hi;
      else
        pick = (codes[lo] & 1) ? hi : lo;
    }
    if (pick >= values.size() - 1)
      return neg ? overflow_neg : overflow_pos;
    return static_cast<uint8_t>((neg ? 0x80 : 0) | codes[pick]);
  }
};

// Value of a format with the given exponent and mantissa widths and bias, for a code whose
// exponent field is e and mantissa field m.
inline double f8_value(int mant_bits, int bias, int e, int m) {
  if (e == 0)
    return std::ldexp(m, 1 - bias - mant_bits);
  return std::ldexp((1 << mant_bits) + m, e - bias - mant_bits);
}

inline f8_reference make_e4m3fn_reference(bool saturate) {
  f8_reference r;
  for (int c = 0; c <= 0x7e; c++) {
    r.values.push_back(f8_value(3, 7, c >> 3, c & 7));
    r.codes.push_back(static_cast<uint8_t>(c));
  }
  r.values.push_back(f8_value(3, 7, 15, 7));  // 480, what 0x7f would be
  r.codes.push_back(0x7f);
  r.nan = 0xff;
  r.overflow_pos = saturate ? 0x7e : 0xff;
  r.overflow_neg = saturate ? 0xfe : 0xff;
  return r;
}

inline f8_reference make_e5m2_reference(bool saturate) {
  f8_reference r;
  for (int c = 0; c <= 0x7b; c++) {
    r.values.push_back(f8_value(2, 15, c >> 2, c & 3));
    r.codes.push_back(static_cast<uint8_t>(c));
  }
  r.values.push_back(65536.0);  // the next binade, where infinity sits
  r.codes.push_back(0x7c);
  r.nan = 0xfe;
  r.overflow_pos = saturate ? 0x7b : 0x7c;
  r.overflow_neg = saturate ? 0xfb : 0xfc;
  return r;
}

}  // namespace float_oracle

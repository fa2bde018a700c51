// Soft-float arithmetic on bit patterns. Finite operands are held as an integer significand and
// a power-of-two exponent; the exact result (or, where an operand lies far below the other, a
// value that truncates to the same result) is formed in a 128-bit integer and then truncated.
#include "util/numeric/softfloat.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace {

// 128-bit unsigned arithmetic without a compiler-provided 128-bit type (32-bit x86 has none).
struct u128 {
  uint64_t hi, lo;
};

u128 u128_from(uint64_t v) {
  return {0, v};
}

bool u128_is_zero(u128 a) {
  return (a.hi | a.lo) == 0;
}

int u128_bit_length(u128 a) {
  if (a.hi)
    return 128 - std::countl_zero(a.hi);
  return 64 - std::countl_zero(a.lo);
}

bool u128_less(u128 a, u128 b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}

u128 u128_add(u128 a, u128 b) {
  uint64_t lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

u128 u128_sub(u128 a, u128 b) {
  return {a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo};
}

u128 u128_shl(u128 a, int s) {
  if (s == 0)
    return a;
  if (s >= 128)
    return {0, 0};
  if (s >= 64)
    return {a.lo << (s - 64), 0};
  return {a.hi << s | a.lo >> (64 - s), a.lo << s};
}

u128 u128_shr(u128 a, int s) {
  if (s == 0)
    return a;
  if (s >= 128)
    return {0, 0};
  if (s >= 64)
    return {0, a.hi >> (s - 64)};
  return {a.hi >> s, a.lo >> s | a.hi << (64 - s)};
}

// The bits that a right shift by s drops are non-zero.
bool u128_shr_loses(u128 a, int s) {
  if (s >= 128)
    return !u128_is_zero(a);
  u128 back = u128_shl(u128_shr(a, s), s);
  return back.hi != a.hi || back.lo != a.lo;
}

// The bits a right shift by s (s >= 1) drops, compared with half of the last bit kept: -1 below,
// 0 exactly half, 1 above.
int u128_shr_rest_vs_half(u128 a, int s) {
  if (s > 128)
    return -1;  // half is 2^(s - 1), above every 128-bit value
  u128 rest = u128_sub(a, u128_shl(u128_shr(a, s), s));
  u128 half = u128_shl(u128_from(1), s - 1);
  if (u128_less(rest, half))
    return -1;
  return u128_less(half, rest) ? 1 : 0;
}

u128 mul_64x64(uint64_t a, uint64_t b) {
  uint64_t a_lo = a & 0xffffffff, a_hi = a >> 32, b_lo = b & 0xffffffff, b_hi = b >> 32;
  uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo, lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
  uint64_t mid = (lo_lo >> 32) + (hi_lo & 0xffffffff) + (lo_hi & 0xffffffff);
  return {hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (mid >> 32), (mid << 32) | (lo_lo & 0xffffffff)};
}

// One IEEE binary format.
struct fp_format {
  int mant_bits;
  int exp_bits;
  int bias;

  uint64_t sign_bit() const { return uint64_t{1} << (mant_bits + exp_bits); }
  uint64_t exp_all_ones() const { return (uint64_t{1} << exp_bits) - 1; }
  uint64_t mant_mask() const { return (uint64_t{1} << mant_bits) - 1; }
  uint64_t inf() const { return exp_all_ones() << mant_bits; }
  uint64_t max_finite() const { return inf() - 1; }
  uint64_t invalid_nan() const { return inf() | 1; }
};

constexpr fp_format kF64 = {52, 11, 1023};
constexpr fp_format kF32 = {23, 8, 127};

// A float value split up. For finite values, magnitude = sig x 2^exp.
struct fp_value {
  bool neg;
  bool nan, inf, zero;
  uint64_t sig;
  int exp;
};

fp_value unpack(const fp_format &f, uint64_t bits) {
  fp_value v{};
  v.neg = (bits & f.sign_bit()) != 0;
  uint64_t e = (bits >> f.mant_bits) & f.exp_all_ones();
  uint64_t m = bits & f.mant_mask();
  if (e == f.exp_all_ones()) {
    v.nan = m != 0;
    v.inf = m == 0;
    return v;
  }
  if (e == 0 && m == 0) {
    v.zero = true;
    return v;
  }
  // A denormal has exponent field 0, weighted as field 1, and no implicit bit.
  v.sig = e ? (m | uint64_t{1} << f.mant_bits) : m;
  v.exp = static_cast<int>(e ? e : 1) - f.bias - f.mant_bits;
  return v;
}

uint64_t sign_of(const fp_format &f, bool neg) {
  return neg ? f.sign_bit() : 0;
}

// Rounds sig x 2^exp (sig non-zero) to the format, toward zero or to nearest with ties to even.
// Overflow gives the largest finite value toward zero and infinity to nearest.
uint64_t pack(const fp_format &f, bool neg, u128 sig, int exp, bool nearest) {
  const int len = u128_bit_length(sig);
  const int top = len - 1 + exp;  // exponent of the leading bit
  const int emin = 1 - f.bias;
  const uint64_t sign = sign_of(f, neg);
  if (top > f.bias)
    return sign | (nearest ? f.inf() : f.max_finite());

  // Right shift that leaves the significand with its leading bit at mant_bits (normal) or with
  // its last bit weighted 2^(emin - mant_bits) (denormal).
  int shift = top >= emin ? len - 1 - f.mant_bits : emin - f.mant_bits - exp;
  uint64_t kept;
  if (shift <= 0) {
    kept = u128_shl(sig, -shift).lo;
  } else {
    kept = u128_shr(sig, shift).lo;
    if (nearest) {
      int rest = u128_shr_rest_vs_half(sig, shift);
      if (rest > 0 || (rest == 0 && (kept & 1)))
        kept++;
    }
  }
  uint64_t bits;
  if (top >= emin) {
    // The implicit bit adds one to the exponent field, so it is stored as top + bias - 1; a
    // rounding carry moves on into the exponent, from the largest finite value into infinity.
    bits = (static_cast<uint64_t>(top + f.bias - 1) << f.mant_bits) + kept;
  } else {
    bits = kept;  // a carry out of the denormal range gives the smallest normal
  }
  return sign | bits;
}

// neg_a x |a| + neg_b x |b| for non-zero finite a and b, truncated; an exactly zero result gets
// the sign zero_neg.
//
// The operand with the higher leading bit is placed with its leading bit at bit 125 of a 128-bit
// frame (significands have at most 106 bits, so it fits exactly). The other is shifted into the
// frame; when its low bits drop out, they are truncated for a sum and rounded up for a
// difference. Bits drop out only when its leading bit lies at least 21 places lower, so the
// result keeps its leading bit at 124 or above and is truncated at bit 72 or above: the value
// used and the exact value then truncate alike.
uint64_t add_truncated(const fp_format &f, bool neg_a, u128 sa, int ea, bool neg_b, u128 sb, int eb,
                       bool zero_neg) {
  constexpr int kFrameTop = 125;
  int top_a = u128_bit_length(sa) - 1 + ea;
  int top_b = u128_bit_length(sb) - 1 + eb;
  if (top_b > top_a) {
    std::swap(neg_a, neg_b);
    std::swap(sa, sb);
    std::swap(ea, eb);
  }
  int shift_a = kFrameTop - (u128_bit_length(sa) - 1);
  int frame_exp = ea - shift_a;
  u128 x = u128_shl(sa, shift_a);
  u128 y;
  int shift_b = eb - frame_exp;
  bool subtract = neg_a != neg_b;
  if (shift_b >= 0) {
    y = u128_shl(sb, shift_b);
  } else {
    y = u128_shr(sb, -shift_b);
    if (subtract && u128_shr_loses(sb, -shift_b))
      y = u128_add(y, u128_from(1));
  }
  if (!subtract)
    return pack(f, neg_a, u128_add(x, y), frame_exp, false);
  if (u128_less(x, y)) {
    std::swap(x, y);
    neg_a = neg_b;
  }
  u128 diff = u128_sub(x, y);
  if (u128_is_zero(diff))
    return sign_of(f, zero_neg);
  return pack(f, neg_a, diff, frame_exp, false);
}

uint64_t f64_bits(double d) {
  return std::bit_cast<uint64_t>(d);
}

double f64_from(uint64_t b) {
  return std::bit_cast<double>(b);
}

uint64_t f64_negate(uint64_t b) {
  return b ^ kF64.sign_bit();
}

// Magnitudes of a and b with the signs given (a and b non-zero and finite).
uint64_t add_finite(const fp_value &a, bool neg_a, const fp_value &b, bool neg_b, bool zero_neg) {
  return add_truncated(kF64, neg_a, u128_from(a.sig), a.exp, neg_b, u128_from(b.sig), b.exp, zero_neg);
}

uint64_t f64_add_bits(uint64_t a, uint64_t b);

// a - b for operands of equal sign.
uint64_t f64_sub_bits(uint64_t a, uint64_t b) {
  fp_value va = unpack(kF64, a), vb = unpack(kF64, b);
  if (va.neg != vb.neg)
    return f64_add_bits(a, f64_negate(b));
  if (va.zero)
    return f64_negate(b);
  if (vb.zero)
    return a;
  if (va.nan)
    return a;
  if (vb.nan)
    return b;
  if (va.inf)
    return vb.inf ? sign_of(kF64, va.neg) | kF64.invalid_nan() : a;
  if (vb.inf)
    return f64_negate(b);
  return add_finite(va, va.neg, vb, !vb.neg, false);
}

// a + b for operands of equal sign.
uint64_t f64_add_bits(uint64_t a, uint64_t b) {
  fp_value va = unpack(kF64, a), vb = unpack(kF64, b);
  if (va.neg != vb.neg)
    return f64_sub_bits(a, f64_negate(b));
  if (va.zero)
    return b;
  if (vb.zero)
    return a;
  if (va.nan)
    return a;
  if (vb.nan)
    return b;
  if (va.inf)
    return a;
  if (vb.inf)
    return b;
  return add_finite(va, va.neg, vb, vb.neg, false);
}

// a x b + c in one rounding toward zero, for either format.
uint64_t fma_bits(const fp_format &f, uint64_t a, uint64_t b, uint64_t c) {
  fp_value va = unpack(f, a), vb = unpack(f, b), vc = unpack(f, c);
  const bool p = va.neg != vb.neg;
  if (va.nan)
    return a;
  if (vb.nan)
    return b;
  if (vc.nan)
    return c;
  if ((va.inf && vb.zero) || (va.zero && vb.inf))
    return sign_of(f, p) | f.invalid_nan();
  if (va.inf || vb.inf) {
    if (vc.inf && vc.neg != p)
      return sign_of(f, p) | f.invalid_nan();
    return sign_of(f, p) | f.inf();
  }
  if (vc.inf)
    return c;
  if (va.zero || vb.zero)
    return c;
  u128 product = mul_64x64(va.sig, vb.sig);
  int product_exp = va.exp + vb.exp;
  if (vc.zero)
    return pack(f, p, product, product_exp, false);
  return add_truncated(f, p, product, product_exp, vc.neg, u128_from(vc.sig), vc.exp, p);
}

}  // namespace

UTIL_FLOAT_ABI double util_soft_f64_add(double a, double b) {
  return f64_from(f64_add_bits(f64_bits(a), f64_bits(b)));
}

UTIL_FLOAT_ABI double util_soft_f64_sub(double a, double b) {
  return f64_from(f64_sub_bits(f64_bits(a), f64_bits(b)));
}

UTIL_FLOAT_ABI double util_soft_f64_mul(double a, double b) {
  uint64_t ab = f64_bits(a), bb = f64_bits(b);
  fp_value va = unpack(kF64, ab), vb = unpack(kF64, bb);
  const bool s = va.neg != vb.neg;
  const uint64_t sign = sign_of(kF64, s);
  if (va.inf || va.nan) {
    if (va.nan)
      return a;
    if (vb.nan)
      return b;
    return f64_from(sign | (vb.zero ? kF64.invalid_nan() : kF64.inf()));
  }
  if (vb.inf || vb.nan) {
    if (vb.nan)
      return b;
    return f64_from(sign | (va.zero ? kF64.invalid_nan() : kF64.inf()));
  }
  if (va.zero || vb.zero)
    return f64_from(sign);
  return f64_from(pack(kF64, s, mul_64x64(va.sig, vb.sig), va.exp + vb.exp, false));
}

UTIL_FLOAT_ABI double util_soft_f64_fma(double a, double b, double c) {
  return f64_from(fma_bits(kF64, f64_bits(a), f64_bits(b), f64_bits(c)));
}

UTIL_FLOAT_ABI float util_soft_f32_fma(float a, float b, float c) {
  uint64_t r = fma_bits(kF32, std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b), std::bit_cast<uint32_t>(c));
  return std::bit_cast<float>(static_cast<uint32_t>(r));
}

UTIL_FLOAT_ABI float util_soft_f64_to_f32(double x, bool rtz) {
  fp_value v = unpack(kF64, f64_bits(x));
  uint32_t sign = v.neg ? 0x80000000u : 0;
  uint64_t r;
  if (v.nan)
    r = sign | kF32.invalid_nan();
  else if (v.inf)
    r = sign | kF32.inf();
  else if (v.zero)
    r = sign;
  else
    r = pack(kF32, v.neg, u128_from(v.sig), v.exp, !rtz);
  return std::bit_cast<float>(static_cast<uint32_t>(r));
}

UTIL_FLOAT_ABI float util_soft_f64_to_f32_rtz(double x) {
  return util_soft_f64_to_f32(x, true);
}

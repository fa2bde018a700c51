// Evaluates the multiply-high sequences the division magic numbers stand for, in the word width
// the caller works in, so that the tests can compare them with plain division.
#pragma once

#include <cstdint>

#include "util/numeric/fast_divide.h"

namespace divide_check {

// High 64 bits of the 128-bit product, without a 128-bit type (there is none on 32-bit x86).
inline uint64_t mulhi_u64(uint64_t a, uint64_t b) {
  uint64_t a_lo = a & 0xffffffff, a_hi = a >> 32, b_lo = b & 0xffffffff, b_hi = b >> 32;
  uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo, lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
  uint64_t mid = (lo_lo >> 32) + (hi_lo & 0xffffffff) + (lo_hi & 0xffffffff);
  return hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (mid >> 32);
}

inline int64_t mulhi_s64(int64_t a, int64_t b) {
  uint64_t h = mulhi_u64(static_cast<uint64_t>(a), static_cast<uint64_t>(b));
  if (a < 0)
    h -= static_cast<uint64_t>(b);
  if (b < 0)
    h -= static_cast<uint64_t>(a);
  return static_cast<int64_t>(h);
}

inline uint64_t word_mask(unsigned bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// The unsigned sequence in W-bit words: pre-shift, saturating increment, multiply-high,
// post-shift.
inline uint64_t udiv_by_magic(const util_udiv_magic &m, uint64_t n, unsigned w) {
  uint64_t v = n >> m.pre_shift;
  if (m.increment && v < word_mask(w))
    v++;
  // Below 64 bits both factors have at most 32 bits, so the product fits in 64.
  uint64_t high = w == 64 ? mulhi_u64(v, m.multiplier) : (v * m.multiplier) >> w;
  return high >> m.post_shift;
}

inline int64_t sign_extend(uint64_t v, unsigned bits) {
  if (bits >= 64)
    return static_cast<int64_t>(v);
  uint64_t sign = uint64_t{1} << (bits - 1);
  v &= word_mask(bits);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// True when the multiplier is a B-bit signed value, as the words the GPU multiplies in hold it.
inline bool fits_signed(int64_t v, unsigned b) {
  return sign_extend(static_cast<uint64_t>(v), b) == v;
}

// The signed sequence in B-bit words. Sets *wrapped when an addition or subtraction left the
// B-bit range (then the B-bit result wraps, as the GPU's would).
inline int64_t sdiv_by_magic(const util_sdiv_magic &m, int64_t d, int64_t n, unsigned b, bool *wrapped) {
  // Below 64 bits both factors have at most 32 bits, so the product fits in 64.
  int64_t h = b == 64 ? mulhi_s64(n, m.multiplier) : (n * m.multiplier) >> b;
  int64_t adjusted = h;
  bool over = false;
  if (d > 0 && m.multiplier < 0)
    over = __builtin_add_overflow(h, n, &adjusted);
  else if (d < 0 && m.multiplier > 0)
    over = __builtin_sub_overflow(h, n, &adjusted);
  if (b < 64) {
    int64_t wrapped_value = sign_extend(static_cast<uint64_t>(adjusted), b);
    over = over || wrapped_value != adjusted;
    adjusted = wrapped_value;
  }
  *wrapped = over;
  int64_t q = adjusted >> m.shift;
  return q + (q < 0 ? 1 : 0);
}

}  // namespace divide_check

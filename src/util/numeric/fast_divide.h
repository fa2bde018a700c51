// Division by a divisor known in advance, turned into a multiply-high and shifts.
#pragma once

#include <cstdint>

// For numerators n below 2^num_bits and a divisor other than 0 and 1 (uint_bits = W):
//   n / d == ((min((n >> pre_shift) + increment, 2^W - 1) * multiplier) >> W) >> post_shift
// with the product taken in 2W bits. The multiplier fits in W bits.
struct util_udiv_magic {
  uint64_t multiplier;
  uint32_t pre_shift;
  uint32_t post_shift;
  uint32_t increment;  // 0 or 1
};

// For every bit_size-bit signed numerator n (bit_size = B), n / d rounded toward zero is:
//   h = the high B bits of the 2B-bit signed product n * multiplier;
//   h += n when d > 0 and multiplier < 0;  h -= n when d < 0 and multiplier > 0;
//   h >>= shift (arithmetic);  h += 1 when h is negative.
struct util_sdiv_magic {
  int64_t multiplier;  // sign-extended from bit B - 1
  int32_t shift;
};

// divisor < 2^uint_bits; uint_bits is 8, 16, 32 or 64; num_bits is 1 to uint_bits.
util_udiv_magic util_udiv_magic_compute(uint64_t divisor, unsigned num_bits, unsigned uint_bits);

// bit_size is 8, 16, 32 or 64; divisor is a bit_size-bit signed value, sign-extended, with
// 2 <= |divisor| < 2^(bit_size - 1) and |divisor| not a power of two. A zero divisor gives a zero
// multiplier and shift; other divisors outside that range give values of no use but no fault.
util_sdiv_magic util_sdiv_magic_compute(int64_t divisor, unsigned bit_size);

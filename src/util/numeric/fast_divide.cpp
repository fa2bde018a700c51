// Magic numbers for division by invariant integers. The unsigned form uses the round-up method,
// falling back to the round-down method (add one to the numerator first) for odd divisors and to
// a pre-shift for even ones; the signed form searches the exponent upward.
#include "util/numeric/fast_divide.h"

#include <bit>

namespace {

uint64_t all_ones(unsigned bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

}  // namespace

util_udiv_magic util_udiv_magic_compute(uint64_t d, unsigned num_bits, unsigned uint_bits) {
  if (d <= 1)
    return {all_ones(uint_bits), 0, 0, 1};
  if (std::has_single_bit(d))
    return {uint64_t{1} << (uint_bits - std::countr_zero(d)), 0, 0, 0};

  const unsigned extra = uint_bits - num_bits;
  const unsigned bit_len = 64 - std::countl_zero(d);  // ceil(log2 d) for a non-power of two
  const uint64_t top = uint64_t{1} << (uint_bits - 1);
  uint64_t q = top / d, r = top % d;

  bool have_down = false;
  uint64_t down_multiplier = 0;
  unsigned down_exponent = 0;

  unsigned e = 0;
  for (;; e++) {
    // q and r become the quotient and remainder of 2^(W + e) by d.
    if (r >= d - r) {
      q = 2 * q + 1;
      r -= d - r;
    } else {
      q = 2 * q;
      r = 2 * r;
    }
    if (e + extra >= bit_len || d - r <= uint64_t{1} << (e + extra))
      break;
    if (!have_down && r <= uint64_t{1} << (e + extra)) {
      have_down = true;
      down_multiplier = q;
      down_exponent = e;
    }
  }

  if (e < bit_len)
    return {q + 1, 0, e, 0};
  if (d & 1)
    return {down_multiplier, 0, down_exponent, 1};

  // Even divisor: divide the trailing zeros out of both operands first.
  unsigned p = std::countr_zero(d);
  util_udiv_magic m = util_udiv_magic_compute(d >> p, num_bits > p ? num_bits - p : 0, uint_bits);
  m.pre_shift = p;
  return m;
}

util_sdiv_magic util_sdiv_magic_compute(int64_t d, unsigned bit_size) {
  const uint64_t ad = d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  if (ad == 0)
    return {0, 0};
  const uint64_t top = uint64_t{1} << (bit_size - 1);
  const uint64_t t = top + (d < 0 ? 1 : 0);
  const uint64_t anc = t - 1 - t % ad;

  unsigned p = bit_size - 1;
  uint64_t q1 = top / anc, r1 = top % anc;
  uint64_t q2 = top / ad, r2 = top % ad;
  uint64_t delta;
  do {
    p++;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) {
      q1++;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= ad) {
      q2++;
      r2 -= ad;
    }
    delta = ad - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));

  // Low bit_size bits of q2 + 1, sign-extended from bit bit_size - 1.
  uint64_t low = (q2 + 1) & all_ones(bit_size);
  if (bit_size < 64 && (low & top))
    low |= ~all_ones(bit_size);
  int64_t multiplier = static_cast<int64_t>(low);
  if (d < 0)
    multiplier = static_cast<int64_t>(uint64_t{0} - low);
  return {multiplier, static_cast<int32_t>(p) - static_cast<int32_t>(bit_size)};
}

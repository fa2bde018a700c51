/*
 * Checks the unsigned and signed division magic numbers in two ways: against fixed tables of
 * expected fields, and by running the multiply-high sequences from divide_checks.h and comparing
 * them with plain division. Narrow words are covered exhaustively at 8 bits and at the quotient
 * steps at 16 bits, while 32 and 64 bits rely on seeded random samples. The signed sweeps and
 * samples leave out divisors whose magnitude is below 2 or a power of two. The sequences compute
 * in 64-bit integers, so multiplier range is asserted separately.
 */
#include "util/numeric/fast_divide.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "divide_checks.h"

namespace {

using divide_check::sdiv_by_magic;
using divide_check::udiv_by_magic;

// Divisor 7 at 32 bits shows the increment at work: n=7 becomes 8, 8 * 0x49249249 has the high
// word 2, and the post-shift by 1 gives 1. For n=6 the product is 2^33 - 1, its high word is 1 and
// the result is 0. Divisor 0 is expected to give the same numbers as divisor 1.
TEST(FastDivide, UnsignedMagicNumbers) {
  struct {
    uint64_t d;
    unsigned n, w;
    uint64_t multiplier;
    uint32_t pre, post, inc;
  } cases[] = {
      {3, 32, 32, 0xaaaaaaab, 0, 1, 0},
      {5, 32, 32, 0xcccccccd, 0, 2, 0},
      {10, 32, 32, 0xcccccccd, 0, 3, 0},
      {641, 32, 32, 0x663d81, 0, 0, 0},
      {7, 32, 32, 0x49249249, 0, 1, 1},  // round-down form
      {7, 8, 32, 0x24924925, 0, 0, 0},   // small numerators allow the round-up form
      {7, 16, 16, 0x9249, 0, 2, 1},
      {7, 64, 64, 0x9249249249249249, 0, 2, 1},
      {14, 32, 32, 0x92492493, 1, 2, 0},  // even divisor: pre-shift
      {24, 32, 32, 0xaaaaaaab, 0, 4, 0},
      {1, 32, 32, 0xffffffff, 0, 0, 1},
      {0, 32, 32, 0xffffffff, 0, 0, 1},
      {1, 64, 64, 0xffffffffffffffff, 0, 0, 1},
      {0, 64, 64, 0xffffffffffffffff, 0, 0, 1},
      {8, 32, 32, 0x20000000, 0, 0, 0},
      {uint64_t{1} << 31, 32, 32, 2, 0, 0, 0},
  };
  for (auto &c : cases) {
    util_udiv_magic m = util_udiv_magic_compute(c.d, c.n, c.w);
    EXPECT_EQ(m.multiplier, c.multiplier) << "d=" << c.d << " N=" << c.n << " W=" << c.w;
    EXPECT_EQ(m.pre_shift, c.pre) << "d=" << c.d;
    EXPECT_EQ(m.post_shift, c.post) << "d=" << c.d;
    EXPECT_EQ(m.increment, c.inc) << "d=" << c.d;
  }
}

// With B=8, d=5 and n=-10, the product -1030 has the high part -5, the shift by 1 gives -3, and
// adding one to a negative result yields -2. For d=7 the factor 0x92492493 exceeds the signed
// 32-bit range, so it is held as a negative number and sdiv_by_magic adds n back. A negative
// divisor with a positive multiplier, such as -3, has n subtracted instead.
TEST(FastDivide, SignedMagicNumbers) {
  struct {
    int64_t d;
    unsigned b;
    int64_t multiplier;
    int32_t shift;
  } cases[] = {
      {3, 32, 0x55555556, 0},
      {6, 32, 0x2aaaaaab, 0},
      {7, 32, -1840700269, 2},
      {-3, 32, 0x55555555, 1},
      {5, 8, 103, 1},
      {-5, 8, -103, 1},
  };
  for (auto &c : cases) {
    util_sdiv_magic m = util_sdiv_magic_compute(c.d, c.b);
    EXPECT_EQ(m.multiplier, c.multiplier) << "d=" << c.d << " B=" << c.b;
    EXPECT_EQ(m.shift, c.shift) << "d=" << c.d << " B=" << c.b;
  }
}

// Divisor 1 divides exactly when the increment is added without clamping.
TEST(FastDivide, DivisorOneWithoutClamp) {
  // Widths stop at 32 because the product is taken directly in uint64_t. With the multiplier 2^32
  // - 1 from the table above, (n + 1) * (2^32 - 1) equals n * 2^32 plus a remainder below 2^32, so
  // the high word is n.
  for (unsigned w : {8u, 16u, 32u}) {
    util_udiv_magic m = util_udiv_magic_compute(1, w, w);
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{77}, (uint64_t{1} << w) - 2})
      EXPECT_EQ(((n + m.increment) * m.multiplier) >> w >> m.post_shift, n) << "W=" << w;
  }
}

// A multiplier of 0 with shift 0 makes sdiv_by_magic return 0 for every numerator.
TEST(FastDivide, SignedZeroDivisorDoesNotFault) {
  util_sdiv_magic m = util_sdiv_magic_compute(0, 32);
  EXPECT_EQ(m.multiplier, 0);
  EXPECT_EQ(m.shift, 0);
}

// Every 8-bit case: all divisors, all numerator widths, all numerators.
TEST(FastDivide, Unsigned8BitExhaustive) {
  for (unsigned n_bits = 1; n_bits <= 8; n_bits++) {
    for (uint64_t d = 2; d < 256; d++) {
      util_udiv_magic m = util_udiv_magic_compute(d, n_bits, 8);
      // udiv_by_magic multiplies in 64 bits, so a multiplier too wide for the word could still
      // give right quotients; this bound catches it.
      ASSERT_LT(m.multiplier, 256u) << "d=" << d << " N=" << n_bits;
      for (uint64_t n = 0; n < (uint64_t{1} << n_bits); n++)
        ASSERT_EQ(udiv_by_magic(m, n, 8), n / d) << "n=" << n << " d=" << d << " N=" << n_bits;
    }
  }
}

TEST(FastDivide, Signed8BitExhaustive) {
  for (int64_t d = -127; d <= 127; d++) {
    int64_t ad = d < 0 ? -d : d;
    if (ad < 2 || std::has_single_bit(static_cast<uint64_t>(ad)))
      continue;
    util_sdiv_magic m = util_sdiv_magic_compute(d, 8);
    // The sign of the multiplier selects the add or subtract step in sdiv_by_magic, so it must
    // hold as a signed B-bit value.
    ASSERT_TRUE(divide_check::fits_signed(m.multiplier, 8)) << "d=" << d;
    for (int64_t n = -128; n <= 127; n++) {
      bool wrapped;
      ASSERT_EQ(sdiv_by_magic(m, d, n, 8, &wrapped), n / d) << "n=" << n << " d=" << d;
    }
  }
}

// The sequences are monotonic in the numerator (every step is), and so is the true quotient: a
// sequence that is right on both sides of every step of the quotient is right everywhere. These
// tests check exactly those numerators for every 16-bit divisor and numerator width, which covers
// every 16-bit numerator; the "long" label checks them all one by one as well.
TEST(FastDivide, Unsigned16BitAllDivisors) {
  for (unsigned n_bits = 1; n_bits <= 16; n_bits++) {
    const uint64_t limit = uint64_t{1} << n_bits;
    for (uint64_t d = 2; d < 65536; d++) {
      util_udiv_magic m = util_udiv_magic_compute(d, n_bits, 16);
      ASSERT_LT(m.multiplier, 65536u) << "d=" << d << " N=" << n_bits;
      // The last run of equal quotients may be cut short by the limit. With 4 bits and d=7 the
      // loop below checks 0, 6, 7, 13 and 14, and this line adds 15.
      ASSERT_EQ(udiv_by_magic(m, limit - 1, 16), (limit - 1) / d) << "d=" << d << " N=" << n_bits;
      for (uint64_t k = 0; k * d < limit; k++) {
        ASSERT_EQ(udiv_by_magic(m, k * d, 16), k) << "d=" << d << " N=" << n_bits;
        // For k = 0, k * d - 1 would wrap around to the largest uint64_t.
        if (k > 0) {
          ASSERT_EQ(udiv_by_magic(m, k * d - 1, 16), k - 1) << "d=" << d << " N=" << n_bits;
        }
      }
    }
  }
}

TEST(FastDivide, Signed16BitAllDivisors) {
  const int64_t lo = -32768, hi = 32767;
  for (int64_t d = -32767; d <= 32767; d++) {
    int64_t ad = d < 0 ? -d : d;
    if (ad < 2 || std::has_single_bit(static_cast<uint64_t>(ad)))
      continue;
    util_sdiv_magic m = util_sdiv_magic_compute(d, 16);
    ASSERT_TRUE(divide_check::fits_signed(m.multiplier, 16)) << "d=" << d;
    auto check = [&](int64_t n) {
      bool wrapped;
      int64_t q = sdiv_by_magic(m, d, n, 16, &wrapped);
      // No wrap anywhere keeps the sequence monotonic between the numerators checked.
      return !wrapped && q == n / d;
    };
    ASSERT_TRUE(check(lo) && check(hi) && check(0)) << "d=" << d;
    // Division truncates toward zero, so the quotient changes at k * ad and at -k * ad. For d=3
    // and k=2 the numerators 6, 5, -6 and -5 must give 2, 1, -2 and -1.
    for (int64_t k = 1; k * ad <= hi + 1; k++) {
      for (int64_t n : {k * ad, k * ad - 1, -k * ad, -k * ad + 1})
        if (n >= lo && n <= hi) {
          ASSERT_TRUE(check(n)) << "n=" << n << " d=" << d;
        }
    }
  }
}

// A divisor of random bit length (2 .. max_bits) that suits the signed routine.
uint64_t random_divisor(std::mt19937_64 &rng, unsigned max_bits) {
  for (;;) {
    // Drawing the length first makes short divisors as likely as long ones. max_bits must be at
    // least 2, or the modulus would be zero.
    unsigned len = 2 + rng() % (max_bits - 1);
    uint64_t d = rng() & divide_check::word_mask(len);
    // Setting the top bit makes the length exactly len; at length 2 only 3 passes the power-of-two
    // test.
    d |= uint64_t{1} << (len - 1);
    if (!std::has_single_bit(d))
      return d;
  }
}

// Numerators below 2^n_bits: random ones, the extremes and both sides of a random quotient step.
template <typename F>
void for_sample_numerators(std::mt19937_64 &rng, uint64_t d, unsigned n_bits, F f) {
  uint64_t mask = divide_check::word_mask(n_bits);
  f(0);
  f(mask);
  for (int i = 0; i < 8; i++) {
    f(rng() & mask);
    // Since k is a masked value divided by d, k * d stays within the mask and cannot overflow.
    uint64_t k = (rng() & mask) / d;
    if (k > 0) {
      f(k * d);
      f(k * d - 1);
    }
  }
}

TEST(FastDivide, Unsigned32And64BitRandomSample) {
  // The fixed seed makes a failure repeatable. Divisors, widths and numerators share this
  // generator, so an added or removed draw changes all the later cases.
  std::mt19937_64 rng(2024);
  for (unsigned w : {32u, 64u}) {
    for (int i = 0; i < 200000; i++) {
      uint64_t d = random_divisor(rng, w);
      // Three cases in four use the full word; the rest draw a numerator width from 1 to w.
      unsigned n_bits = (i & 3) ? w : 1 + rng() % w;
      util_udiv_magic m = util_udiv_magic_compute(d, n_bits, w);
      if (w < 64) {
        ASSERT_LE(m.multiplier, divide_check::word_mask(w)) << "d=" << d;
      }
      for_sample_numerators(rng, d, n_bits, [&](uint64_t n) {
        ASSERT_EQ(udiv_by_magic(m, n, w), n / d) << "n=" << n << " d=" << d << " N=" << n_bits << " W=" << w;
      });
    }
  }
}

TEST(FastDivide, Signed32And64BitRandomSample) {
  std::mt19937_64 rng(4048);
  for (unsigned b : {32u, 64u}) {
    for (int i = 0; i < 200000; i++) {
      // With at most b - 1 bits the magnitude fits the signed word, so negating it cannot
      // overflow.
      int64_t ad = static_cast<int64_t>(random_divisor(rng, b - 1));
      int64_t d = (i & 1) ? -ad : ad;
      util_sdiv_magic m = util_sdiv_magic_compute(d, b);
      ASSERT_TRUE(divide_check::fits_signed(m.multiplier, b)) << "d=" << d;
      // Numerators arrive as raw b-bit patterns and become negative when the top bit is set; the
      // all-ones pattern, for example, tests n = -1.
      for_sample_numerators(rng, static_cast<uint64_t>(ad), b, [&](uint64_t bits) {
        int64_t n = divide_check::sign_extend(bits, b);
        bool wrapped;
        ASSERT_EQ(sdiv_by_magic(m, d, n, b, &wrapped), n / d) << "n=" << n << " d=" << d << " B=" << b;
      });
    }
  }
}

}  // namespace

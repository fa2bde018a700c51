// Every 16-bit divisor, numerator width and numerator, one by one; run under the "long" label.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <thread>
#include <vector>

#include "divide_checks.h"

namespace {

// Runs check(d) for d = first .. last on all processors; check returns false on a mismatch.
template <typename Check>
bool for_all_divisors(int64_t first, int64_t last, Check check) {
  // One shared counter hands out divisors, so a worker that finishes early just takes the next
  // one.
  std::atomic<int64_t> next{first};
  std::atomic<bool> ok{true};
  auto work = [&] {
    // A stale relaxed read of ok costs at most some extra divisors; the joins below make the final
    // value visible.
    for (int64_t d; ok.load(std::memory_order_relaxed) && (d = next.fetch_add(1)) <= last;)
      if (!check(d))
        ok = false;
  };
  std::vector<std::thread> pool;
  // hardware_concurrency may return 0, and max still starts one worker then.
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); i++)
    pool.emplace_back(work);
  // The workers hold next, ok and check by reference, so they must end before this function
  // returns.
  for (std::thread &t : pool)
    t.join();
  return ok;
}

TEST(FastDivideExhaustive, Unsigned16Bit) {
  EXPECT_TRUE(for_all_divisors(2, 65535, [](int64_t di) {
    uint64_t d = static_cast<uint64_t>(di);
    for (unsigned n_bits = 1; n_bits <= 16; n_bits++) {
      util_udiv_magic m = util_udiv_magic_compute(d, n_bits, 16);
      for (uint64_t n = 0; n < (uint64_t{1} << n_bits); n++)
        if (divide_check::udiv_by_magic(m, n, 16) != n / d) {
          ADD_FAILURE() << "n=" << n << " d=" << d << " N=" << n_bits;
          return false;
        }
    }
    return true;
  }));
}

TEST(FastDivideExhaustive, Signed16Bit) {
  EXPECT_TRUE(for_all_divisors(-32767, 32767, [](int64_t d) {
    uint64_t ad = static_cast<uint64_t>(d < 0 ? -d : d);
    // Divisors 0, 1, -1 and powers of two count as passed, which also keeps 0 away from the
    // division below.
    if (ad < 2 || std::has_single_bit(ad))
      return true;
    util_sdiv_magic m = util_sdiv_magic_compute(d, 16);
    for (int64_t n = -32768; n <= 32767; n++) {
      bool wrapped;
      // Only the quotient is judged here; wrapped is filled in but not read.
      if (divide_check::sdiv_by_magic(m, d, n, 16, &wrapped) != n / d) {
        ADD_FAILURE() << "n=" << n << " d=" << d;
        return false;
      }
    }
    return true;
  }));
}

}  // namespace

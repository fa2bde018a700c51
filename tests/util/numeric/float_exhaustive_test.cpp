// Every binary32 input through every conversion to binary16, and every binary32 within reach of
// the 8-bit formats through theirs. Run under the "long" label; the work is split over all
// processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "float_checks.h"
#include "float_oracles.h"

namespace {

// Runs check over every 32-bit pattern that select accepts (select sees the top bits of a chunk
// of 2^20 patterns), on all processors, returning the first failure found.
template <typename Check, typename Select>
std::string for_all_f32(Check check, Select select) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr uint64_t kChunk = 1 << 20;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex m;
  std::string first_error;
  auto work = [&] {
    for (;;) {
      uint64_t start = next.fetch_add(kChunk);
      if (start >= (uint64_t{1} << 32) || failed.load(std::memory_order_relaxed))
        return;
      if (!select(static_cast<uint32_t>(start)))
        continue;
      for (uint64_t b = start; b < start + kChunk; b++) {
        std::string err = check(static_cast<uint32_t>(b));
        if (!err.empty()) {
          std::lock_guard<std::mutex> lock(m);
          if (first_error.empty())
            first_error = err;
          failed = true;
          return;
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; i++)
    pool.emplace_back(work);
  for (std::thread &t : pool)
    t.join();
  return first_error;
}

TEST(FloatExhaustive, F32ToF16AllDirectionsMatchHost) {
  if (!float_oracle::host_has_f16c())
    GTEST_SKIP() << "processor without F16C";
  // The toward-zero float entry point is the bit-pattern one applied to the float's bits, so the
  // sampled tests compare the two and this one checks the float entry point alone.
  std::string err = for_all_f32([](uint32_t b) { return float_check::check_f32_to_f16(b, false); },
                                [](uint32_t) { return true; });
  EXPECT_TRUE(err.empty()) << err;
}

// Binary32 exponents 100 to 150 hold every value that rounds to a non-zero finite 8-bit code,
// the rounding to zero below them and the overflow above; smaller and larger exponents only
// repeat those results and are left to the sampled tests. NaNs and infinities are all checked.
TEST(FloatExhaustive, F32ToF8MatchesExactReference) {
  float_check::f8_references refs;
  auto within_reach = [](uint32_t chunk_start) {
    uint32_t exp = chunk_start >> 23 & 0xff;
    return (exp >= 100 && exp <= 150) || exp == 0xff;
  };
  std::string err = for_all_f32([&](uint32_t b) { return float_check::check_f32_to_f8(refs, b); },
                                within_reach);
  EXPECT_TRUE(err.empty()) << err;
}

}  // namespace

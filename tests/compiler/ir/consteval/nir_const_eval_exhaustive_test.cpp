// Every binary32 operand of the conversions to half precision, through the entry point, against
// the processor's F16C conversion in the matching rounding direction.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nir_const_eval_test_util.h"

namespace {

using namespace ce_test;

// The op and mode, and F16C's rounding immediate for them.
struct half_conversion {
   uint32_t op;
   uint32_t mode;
   int rounding;
};

void check_all_singles(const half_conversion &c)
{
   const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
   std::atomic<uint64_t> first_bad{~0ull};
   std::vector<std::thread> pool;
   for (unsigned t = 0; t < threads; t++) {
      pool.emplace_back([&, t] {
         nir_const_slot src[16], dst[16];
         const nir_const_slot *ops[1] = {src};
         const uint64_t begin = (1ull << 32) * t / threads, end = (1ull << 32) * (t + 1) / threads;
         for (uint64_t base = begin; base < end; base += 16) {
            for (unsigned k = 0; k < 16; k++)
               src[k].u64 = base + k;
            nir_const_eval_alu_opcode(c.op, dst, nullptr, 16, 32, ops, c.mode);
            for (unsigned k = 0; k < 16; k++) {
               const uint32_t in = (uint32_t)(base + k);
               float f;
               memcpy(&f, &in, 4);
               const uint16_t want = host_f32_to_f16(f, c.rounding);
               const bool nan = (want & 0x7fff) > 0x7c00;
               if (nan ? (dst[k].u16 & 0x7fff) <= 0x7c00 : dst[k].u16 != want) {
                  uint64_t cur = first_bad.load();
                  while (in < cur && !first_bad.compare_exchange_weak(cur, in)) {
                  }
               }
            }
         }
      });
   }
   for (std::thread &th : pool)
      th.join();
   EXPECT_EQ(first_bad.load(), ~0ull) << nir_alu_op_table[c.op].name << std::hex << ": first wrong input 0x"
                                      << first_bad.load();
}

TEST(ConstEvalExhaustive, F32ToF16InEveryRounding)
{
   if (!host_has_f16c())
      GTEST_SKIP() << "needs F16C";
   // f2f16 uses the converters of f2f16_rtne and f2f16_rtz by the mode; the other tests show
   // that it picks them.
   const half_conversion conversions[] = {
      {nir_op_f2f16_rtne, fp_rtz16, 0}, {nir_op_f2f16_rtz, 0, 3}, {nir_op_f2f16_ru, 0, 2},
      {nir_op_f2f16_rd, 0, 1},
   };
   for (const half_conversion &c : conversions)
      check_all_singles(c);
}

} // namespace

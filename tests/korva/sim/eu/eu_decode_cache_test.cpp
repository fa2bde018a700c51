// The decode cache: a kernel dispatched again is not decoded again, a kernel whose bytes in
// memory changed is, and runs what memory now holds; a kernel of another generation at the same
// address is its own.
#include <gtest/gtest.h>

#include "eu_dispatch_fixture.h"

namespace {

constexpr uint32_t MARK = 0x5eed1234, CHANGED = 0x0bad5eed, OTHER = 0x0dd5eed0;

// Every lane writes its id plus `mark` to dword `lane` of the buffer at binding-table entry 1.
void assemble(dispatch_bench &b, uint32_t mark)
{
   b.buffer(1, 0, 64);
   b.lane_ids(10);
   pav_eu_emit_shl(&b.p, ud(12), ud(10), pav_imm_ud(2));
   pav_eu_emit_add(&b.p, ud(13), ud(10), pav_imm_ud(mark));
   untyped_write(&b.p, &b.dev.info, ud(12), 1, 8);
}

std::string dispatch_again(dispatch_bench &b)
{
   uint64_t cycles;
   std::string error;
   return ksim_eu_dispatch_run(b.d, &cycles, &error) ? "" : error;
}

class eu_decode_cache : public ::testing::TestWithParam<int> {};

TEST_P(eu_decode_cache, decodes_a_kernel_once_until_its_bytes_change)
{
   dispatch_bench b(GetParam());
   assemble(b, MARK);
   const uint64_t before = ksim_eu_kernels_decoded();
   ASSERT_EQ(b.run(), "");
   EXPECT_EQ(ksim_eu_kernels_decoded(), before + 1);
   for (uint32_t lane = 0; lane < 8; lane++)
      EXPECT_EQ(b.dw(4 * lane), MARK + lane) << lane;

   ASSERT_EQ(dispatch_again(b), "");
   ASSERT_EQ(dispatch_again(b), "");
   EXPECT_EQ(ksim_eu_kernels_decoded(), before + 1) << "the same bytes were decoded again";

   // Write the immediate in the kernel's memory: the next dispatch decodes what is there now.
   uint8_t *code = b.at(KERNEL);
   bool found = false;
   for (uint32_t at = 0; at + 4 <= b.p.next_insn_offset && !found; at += 4) {
      uint32_t v;
      memcpy(&v, code + at, 4);
      if (v == MARK) {
         memcpy(code + at, &CHANGED, 4);
         found = true;
      }
   }
   ASSERT_TRUE(found);
   ASSERT_EQ(dispatch_again(b), "");
   EXPECT_EQ(ksim_eu_kernels_decoded(), before + 2);
   for (uint32_t lane = 0; lane < 8; lane++)
      EXPECT_EQ(b.dw(4 * lane), CHANGED + lane) << lane;
}

// Kernels of two generations at one address, dispatched in turn: each keeps its own decoding
// (a generation's fields sit elsewhere in the other's instructions).
TEST(eu_decode_cache_generations, keeps_a_kernel_per_generation)
{
   dispatch_bench gen7(70), gen8(80);
   assemble(gen7, OTHER);
   assemble(gen8, OTHER);
   ASSERT_EQ(gen7.run(), "");
   ASSERT_EQ(gen8.run(), "");
   for (int round = 0; round < 2; round++) {
      const uint64_t before = ksim_eu_kernels_decoded();
      ASSERT_EQ(dispatch_again(gen7), "");
      ASSERT_EQ(dispatch_again(gen8), "");
      EXPECT_EQ(ksim_eu_kernels_decoded(), before);
      for (uint32_t lane = 0; lane < 8; lane++) {
         EXPECT_EQ(gen7.dw(4 * lane), OTHER + lane);
         EXPECT_EQ(gen8.dw(4 * lane), OTHER + lane);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(gens, eu_decode_cache, ::testing::ValuesIn(eu_generations),
                         [](const ::testing::TestParamInfo<int> &i) { return "gen" + std::to_string(i.param); });

} // namespace

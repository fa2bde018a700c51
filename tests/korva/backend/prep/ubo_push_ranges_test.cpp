// The choice of uniform-buffer push ranges: chunks marked by constant loads, runs scored by
// their uses, the ranking of equal scores, the slots left over by regular uniforms and a
// reserved slot, and the offsets that cannot be pushed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_ubo_push_ranges.h"

namespace {

class UboPushRanges : public InterpTest {
 protected:
   pav_compiler compiler = {};

   // A load_ubo of the given width from a constant block and offset.
   void load(uint32_t block, uint32_t offset, unsigned components = 1, unsigned bit_size = 32,
             unsigned offset_bits = 32)
   {
      intr(entry(), nir_intrinsic_load_ubo,
           {imm(entry(), block), imm(entry(), offset, offset_bits)}, components, bit_size);
   }
   std::vector<pav_ubo_range> collect()
   {
      pav_ubo_range r[4];
      memset(r, 0xab, sizeof(r));
      pav_nir_collect_ubo_push_ranges(&compiler, shader, r);
      return {r, r + 4};
   }
   static std::vector<std::vector<unsigned>> as_rows(const std::vector<pav_ubo_range> &r)
   {
      std::vector<std::vector<unsigned>> out;
      for (const pav_ubo_range &x : r)
         out.push_back({x.block, x.start, x.length});
      return out;
   }
   using rows = std::vector<std::vector<unsigned>>;
};

TEST_F(UboPushRanges, NoConstantLoadsGiveFourEmptyRanges)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   // A load whose offset is not constant does not count.
   intr(entry(), nir_intrinsic_load_ubo, {imm(entry(), 0), divergent_input(entry(), 0)}, 4);
   EXPECT_EQ(as_rows(collect()), (rows{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
}

TEST_F(UboPushRanges, AVec4StraddlingTwoChunksMarksBothCountsTheFirst)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   load(3, 28, 4); // bytes 28..43
   load(5, 32);    // block 5, chunk 1 alone: one use, length 1 -> score 1
   const std::vector<pav_ubo_range> r = collect();
   // Block 3: chunks 0 and 1 with one use -> score 0; block 5 scores 1 and comes first.
   EXPECT_EQ(as_rows(r), (rows{{5, 1, 1}, {3, 0, 2}, {0, 0, 0}, {0, 0, 0}}));
}

TEST_F(UboPushRanges, GapsSplitRunsAndScoresRankThem)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   load(1, 0);
   load(1, 64);
   load(1, 64);
   load(1, 64 + 4);
   // Chunk 0 (one use, score 1) and chunk 2 (three uses, score 5): two runs, not one.
   EXPECT_EQ(as_rows(collect()), (rows{{1, 2, 1}, {1, 0, 1}, {0, 0, 0}, {0, 0, 0}}));
}

TEST_F(UboPushRanges, EqualScoresOrderByHigherBlockThenLowerStart)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   // Block 2: chunks 0..2 with three uses (score 3). Block 7: chunk 5 with two uses (score 3).
   load(2, 0);
   load(2, 32);
   load(2, 64);
   load(7, 160);
   load(7, 160);
   // Block 7 again: chunk 9 with two uses (score 3, later start).
   load(7, 288);
   load(7, 288);
   EXPECT_EQ(as_rows(collect()), (rows{{7, 5, 1}, {7, 9, 1}, {2, 0, 3}, {0, 0, 0}}));
   // The comparator alone, on the two candidates of the example.
   pav_ubo_range_candidate a = {1, 0, 3, 3}, b = {4, 0, 1, 2};
   EXPECT_GT(pav_ubo_range_compare(&a, &b), 0);
   EXPECT_LT(pav_ubo_range_compare(&b, &a), 0);
   EXPECT_EQ(pav_ubo_range_compare(&a, &a), 0);
}

TEST_F(UboPushRanges, SlotsLeftByRegularUniformsAndAReservedSlot)
{
   const struct {
      uint32_t stage;
      bool load_uniform;
      bool reserved;
      unsigned ranges;
   } cases[] = {
      {ZORN_SHADER_FRAGMENT, false, false, 4}, {ZORN_SHADER_FRAGMENT, true, false, 3},
      {ZORN_SHADER_FRAGMENT, false, true, 3},  {ZORN_SHADER_FRAGMENT, true, true, 2},
      {ZORN_SHADER_COMPUTE, false, false, 3},  {ZORN_SHADER_COMPUTE, false, true, 2},
      {ZORN_SHADER_KERNEL, false, true, 2},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "stage " << c.stage << " uniform " << c.load_uniform
                                      << " reserved " << c.reserved);
      nir_shader_ir *s = rebuild([&] {
         for (uint32_t block = 0; block < 5; block++)
            load(block, 32 * block);
         if (c.load_uniform)
            intr(entry(), nir_intrinsic_load_uniform, {imm(entry(), 0)});
      });
      s->info.stage = c.stage;
      compiler.push_range_slot_reserved = c.reserved;
      pav_ubo_range r[4];
      pav_nir_collect_ubo_push_ranges(&compiler, s, r);
      unsigned used = 0;
      for (const pav_ubo_range &x : r)
         used += x.length != 0;
      EXPECT_EQ(used, c.ranges);
      // Five equal scores: the highest blocks win.
      EXPECT_EQ(r[0].block, 4u);
   }
}

TEST_F(UboPushRanges, ImageAccessesNeedRegularUniforms)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   for (uint32_t block = 0; block < 4; block++)
      load(block, 0);
   const glsl_type *t = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
   nir_variable *img = nir_shader_make_variable(shader, nir_var_image, t, "img");
   intr(entry(), nir_intrinsic_image_deref_size, {deref_var(entry(), img), imm(entry(), 0)}, 2);
   const std::vector<pav_ubo_range> r = collect();
   EXPECT_EQ(r[3].length, 0u);
   EXPECT_NE(r[2].length, 0u);
}

TEST_F(UboPushRanges, OffsetsFrom2048OnAreNeverPushed)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   load(0, 2048);
   load(0, 4096, 4);
   load(1, 2047 + 1);
   EXPECT_EQ(as_rows(collect()), (rows{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
   // The last pushable chunk: a vec4 at 2032 ends in chunk 63 and is kept.
   load(2, 2032, 4);
   EXPECT_EQ(as_rows(collect())[0], (std::vector<unsigned>{2, 63, 1}));
}

TEST_F(UboPushRanges, OffsetsAreTruncatedToTheirBitSize)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   // An 8-bit offset of 0x140 is 0x40: chunk 2. A 16-bit offset 0x10020 is 0x20: chunk 1.
   load(0, 0x140, 1, 32, 8);
   load(1, 0x10020, 1, 32, 16);
   rows got = as_rows(collect());
   EXPECT_EQ(got[0], (std::vector<unsigned>{1, 1, 1}));
   EXPECT_EQ(got[1], (std::vector<unsigned>{0, 2, 1}));
}

TEST_F(UboPushRanges, PushableResourcesCountAndOthersDoNot)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   for (uint32_t access : {0x2u, 0x0u, 0x1u}) {
      nir_intrinsic_insn *res =
         intr(entry(), nir_intrinsic_resource_korva, {imm(entry(), 0), imm(entry(), 0)});
      nir_intrinsic_set_resource_block_korva(res, 9 + access);
      nir_intrinsic_set_resource_access_korva(res, access);
      intr(entry(), nir_intrinsic_load_ubo, {&res->def, imm(entry(), 96)}, 2);
   }
   EXPECT_EQ(as_rows(collect()), (rows{{11, 3, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
}

// Use counts saturate instead of wrapping: 256 loads of one chunk must still outrank a run of
// one load (with wrapping counters the 256 would count as 0 and rank last).
TEST_F(UboPushRanges, UseCountsSaturate)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   for (int i = 0; i < 256; i++)
      load(0, 0);
   for (uint32_t block = 1; block < 5; block++)
      load(block, 0);
   const std::vector<pav_ubo_range> r = collect();
   EXPECT_EQ(r[0].block, 0u);
   EXPECT_EQ(r[0].length, 1u);
}

} // namespace

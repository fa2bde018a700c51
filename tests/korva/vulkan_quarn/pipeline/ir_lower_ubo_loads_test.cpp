// Uniform-buffer load lowering against the interpreter: reads at constant offsets (two 64-byte
// blocks and an extraction), at variable ones (a plain load, behind a test in the bounded form),
// for several component counts and bit sizes, and offsets near 2^32 that must not wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_test_build.h"
#include "ir_pass_counts.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"

namespace {

constexpr uint64_t kBase = 0x100000;

class UboLoads : public InterpTest {
 protected:
   interp_config config()
   {
      interp_config c;
      c.workgroup_size[0] = 8;
      interp_global_region g;
      g.address = kBase;
      g.bytes.resize(1024);
      c.globals.push_back(g);
      return c;
   }

   // A read of n components of s bits at offset (and below bound, when given), output at 0.
   nir_intrinsic_insn *read(nir_value *offset, nir_value *bound, unsigned n, unsigned s)
   {
      nir_value *base = imm(entry(), kBase, 64);
      nir_intrinsic_insn *in =
         bound ? intr(entry(), nir_intrinsic_load_global_constant_bounded, {base, offset, bound}, n, s)
               : intr(entry(), nir_intrinsic_load_global_constant_offset, {base, offset}, n, s);
      nir_intrinsic_set_align_mul(in, s / 8);
      output(entry(), 0, &in->def);
      return in;
   }

   // The lowered shader agrees with the original on random memory, offsets and bounds.
   void expect_agrees(uint64_t seed)
   {
      const interp_differential d =
         interp_check_transform(shader, mem_ctx, [](nir_shader_ir *s) { ozk_ir_lower_ubo_loads(s); },
                                config(), 12, seed);
      EXPECT_EQ("", d.difference);
      EXPECT_EQ("", d.validation);
      EXPECT_GE(d.compared_runs, 10u);
   }

   unsigned count(uint32_t intrinsic) { return count_intrinsics(impl, intrinsic); }

   unsigned ifs()
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l))
         n += nir_cf_from_link(l)->kind == nir_cf_if;
      return n;
   }
};

struct shape {
   unsigned n, s;
};
const shape kShapes[] = {{4, 32}, {1, 32}, {1, 16}, {3, 8}, {2, 64}, {3, 16}, {1, 8}};

// What a bounded read at constant offset k gives: each byte of the two 64-byte blocks from k
// rounded down to 64 as memory holds it when the block's last byte lies below the bound, else 0
// (a robust read may give zeros for a block that reaches past the bound).
std::vector<uint64_t> block_read(const std::vector<uint8_t> &memory, uint32_t k, uint64_t bound,
                                 const shape &sh)
{
   const uint64_t a = k & ~63u;
   std::vector<uint64_t> comps(sh.n, 0);
   for (unsigned byte = 0; byte < sh.n * sh.s / 8; byte++) {
      const uint64_t x = k + byte;
      const uint64_t last = (a | 63) + 64 * ((x - a) / 64);
      const uint64_t v = last < bound ? memory[x] : 0;
      comps[byte / (sh.s / 8)] |= v << (8 * (byte % (sh.s / 8)));
   }
   return comps;
}

// Offsets inside the first block, at its end, crossing into the second and at odd bytes.
TEST_F(UboLoads, ConstantOffsetsExtractFromTwoBlocks)
{
   const uint32_t offsets[] = {0, 2, 3, 60, 62, 130, 200, 248};
   for (const shape &sh : kShapes) {
      for (uint32_t k : offsets) {
         if (k % (sh.s / 8))
            continue;
         SCOPED_TRACE(testing::Message() << sh.n << "x" << sh.s << " at " << k);
         TearDown();
         SetUp();
         read(imm(entry(), k), nullptr, sh.n, sh.s);
         expect_agrees(17 + k);
         ASSERT_TRUE(ozk_ir_lower_ubo_loads(shader));
         EXPECT_EQ(2u, count(nir_intrinsic_load_global_constant_uniform_block_korva));
         EXPECT_EQ(0u, ifs());
         EXPECT_EQ("", validate());
      }
   }
}

// Bounded reads at constant offsets keep or zero whole blocks: a vec4 at 200 with a bound of 256
// keeps the first block, with 192 neither; a value crossing into the second block keeps the part
// in a kept block.
TEST_F(UboLoads, BoundedConstantOffsetsKeepWholeBlocks)
{
   const struct {
      uint32_t k;
      shape sh;
   } reads[] = {{200, {4, 32}}, {60, {4, 32}}, {2, {1, 16}}, {120, {2, 64}}, {63, {1, 8}}};
   for (const auto &r : reads) {
      for (uint64_t bound : {0u, 64u, 128u, 192u, 255u, 256u, 319u, 320u, 1024u}) {
         SCOPED_TRACE(testing::Message() << r.sh.n << "x" << r.sh.s << " at " << r.k << " below "
                                         << bound);
         TearDown();
         SetUp();
         read(imm(entry(), r.k), imm(entry(), bound), r.sh.n, r.sh.s);
         ASSERT_TRUE(ozk_ir_lower_ubo_loads(shader));
         EXPECT_EQ("", validate());
         EXPECT_EQ(2u, count(nir_intrinsic_load_global_constant_uniform_block_korva));
         const interp_config c = interp_randomise(config(), bound + r.k);
         const interp_result after = interp_run(shader, c);
         ASSERT_EQ(interp_ok, after.status) << after.message;
         const std::vector<uint64_t> expected = block_read(c.globals[0].bytes, r.k, bound, r.sh);
         const auto &lanes = after.unit_outputs.at(0);
         ASSERT_FALSE(lanes.empty());
         for (const auto &lane : lanes)
            EXPECT_EQ(expected, lane);
      }
   }
}

TEST_F(UboLoads, VariableOffsetsLoadDirectlyOrBehindATest)
{
   for (const shape &sh : kShapes) {
      for (bool uniform : {false, true}) {
         for (bool bounded : {false, true}) {
            SCOPED_TRACE(testing::Message() << sh.n << "x" << sh.s << (uniform ? " uniform" : "")
                                            << (bounded ? " bounded" : ""));
            TearDown();
            SetUp();
            // Offsets aligned to the component, inside the region (the unbounded form has no
            // test to keep it there).
            const uint32_t size = sh.n * sh.s / 8;
            nir_value *raw = uniform ? uniform_input(entry(), 0) : divergent_input(entry(), 0);
            nir_value *offset = op(entry(), nir_op_iand,
                                   {raw, imm(entry(), (0x3ff - size) & ~(sh.s / 8 - 1) & 0x1ff)});
            nir_value *bound = bounded ? op(entry(), nir_op_iand, {uniform_input(entry(), 1),
                                                                   imm(entry(), 0x3ff)})
                                       : nullptr;
            read(offset, bound, sh.n, sh.s);
            expect_agrees(sh.n * 7 + sh.s);
            ASSERT_TRUE(ozk_ir_lower_ubo_loads(shader));
            EXPECT_EQ(1u, count(nir_intrinsic_load_global_constant));
            EXPECT_EQ(0u, count(nir_intrinsic_load_global_constant_uniform_block_korva));
            EXPECT_EQ(bounded ? 1u : 0u, ifs());
            EXPECT_FALSE(ozk_ir_lower_ubo_loads(shader)) << "nothing left to lower";
         }
      }
   }
}

// Offsets within the read's size of 2^32 are out of bounds for every bound: the test must not
// wrap around to a small offset (which would load far outside the buffer).
TEST_F(UboLoads, OffsetsNearTheTopNeverWrapIntoBounds)
{
   for (uint32_t top : {0xfffffff0u, 0xfffffff8u, 0xfffffffcu}) {
      TearDown();
      SetUp();
      nir_value *offset = op(entry(), nir_op_ior,
                             {op(entry(), nir_op_iand, {divergent_input(entry(), 0), imm(entry(), 4)}),
                              imm(entry(), top)});
      nir_value *bound = op(entry(), nir_op_ior, {uniform_input(entry(), 1), imm(entry(), 64)});
      read(offset, bound, 4, 32);
      expect_agrees(top);
   }
   // The same at constant offsets: both blocks lie past any bound.
   for (uint32_t k : {0xffffffc0u, 0xfffffff0u}) {
      TearDown();
      SetUp();
      nir_value *bound = op(entry(), nir_op_ior, {uniform_input(entry(), 1), imm(entry(), 64)});
      nir_value *base = imm(entry(), kBase, 64);
      nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_load_global_constant_bounded,
                                    {base, imm(entry(), k), bound}, 4, 32);
      output(entry(), 0, &in->def);
      ASSERT_TRUE(ozk_ir_lower_ubo_loads(shader));
      EXPECT_EQ("", validate());
      // The blocks themselves are loaded (the hardware drops them); the interpreter has no
      // memory there, so only the shape is checked.
      EXPECT_EQ(2u, count(nir_intrinsic_load_global_constant_uniform_block_korva));
   }
}

} // namespace

// Vector-constant splitting: the scalars and the vec that replace a vector constant.
#include <gtest/gtest.h>

#include <bit>

#include "alu_lowering_test_util.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "interp_test_build.h"

namespace {

// Fills a vector constant with known lanes, compares the shader's results before and after
// splitting, then runs the pass on the shader itself and walks the entry block to check the
// replacement instructions. A scalar constant must give no progress and leave the metadata
// untouched.
class SplitVectorConstantsTest : public InterpTest {};

TEST_F(SplitVectorConstantsTest, ScalarsInOrderAndAVecAtTheConstantsPlace)
{
   struct row {
      unsigned components, bit_size;
      uint32_t vec;
   };
   const row rows[] = {{4, 32, nir_op_vec4}, {3, 16, nir_op_vec3}, {2, 64, nir_op_vec2},
                       {5, 8, nir_op_vec5}, {8, 32, nir_op_vec8}, {16, 1, nir_op_vec16}};
   for (const row &r : rows) {
      // The fixture has already run SetUp once, so tearing down first gives each row an empty
      // shader and leaves the last SetUp for the fixture's own TearDown.
      TearDown();
      SetUp();
      nir_value *k = imm(entry(), 0, r.bit_size, r.components);
      // Points into the constant's own storage: the lanes are written through it here and read
      // back after the pass as expected values.
      nir_const_slot *slots = nir_insn_as_load_const(nir_value_producer(k))->value;
      // Lanes differ so that a swapped order shows: 1.0, 2.0, 3.0, 4.0 as float bits at 32 bits,
      // 1, 2, 3 at 16. One-bit lanes can only alternate 1, 0.
      for (unsigned i = 0; i < r.components; i++)
         slots[i].u64 = r.bit_size == 32 ? std::bit_cast<uint32_t>(1.0f + i) : (i + 1) & (r.bit_size == 1 ? 1 : 0xff);
      output(entry(), 0, k);
      output(entry(), 1, op(entry(), nir_op_iadd, {k, k}));
      EXPECT_EQ(check_lowering(shader, mem_ctx,
                               [](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_split_vector_constants(s)); },
                               {}, 1, 1),
                "");
      // Marking everything valid first makes the next metadata check show exactly what the pass
      // preserves.
      impl->valid_md = nir_md_all;
      ASSERT_TRUE(nir_pass_split_vector_constants(shader));
      EXPECT_EQ(impl->valid_md, nir_md_cfg_kept);
      nir_insn *i = nir_block_first_insn(entry());
      for (unsigned c = 0; c < r.components; c++, i = nir_insn_next(i)) {
         ASSERT_EQ(i->kind, nir_insn_load_const);
         nir_load_const_insn *s = nir_insn_as_load_const(i);
         EXPECT_EQ(s->def.num_components, 1u);
         EXPECT_EQ(s->def.bit_size, r.bit_size);
         EXPECT_EQ(s->value[0].u64, slots[c].u64);
      }
      ASSERT_EQ(i->kind, nir_insn_alu);
      nir_alu_insn *vec = nir_insn_as_alu(i);
      EXPECT_EQ(vec->op, r.vec);
      // One use by output 0 and two by the iadd, which reads the constant as both operands.
      EXPECT_EQ(nir_value_use_count(&vec->def), 3u);
   }
}

TEST_F(SplitVectorConstantsTest, ScalarConstantsAreLeftAlone)
{
   output(entry(), 0, imm(entry(), 7));
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_split_vector_constants(shader));
   EXPECT_EQ(impl->valid_md, nir_md_all);
}

} // namespace

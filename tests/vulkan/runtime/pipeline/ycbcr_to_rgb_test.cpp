// The YCbCr-to-RGB builder's IR: the expansion as one multiply-add or, with the split switch,
// a multiply and an add; every operand at the sample's bit size; the matrix as three dot
// products except for the YCbCr identity. Its values are checked against numpy by
// ycbcr_to_rgb_check.py.
#include <gtest/gtest.h>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/nir_validate.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/ycbcr_to_rgb.h"
#include "vulkan/vulkan.h"

namespace {

struct op_counts {
   uint32_t ffma = 0, fmul = 0, fadd = 0, fdot4 = 0, other_bit_size = 0;
};

op_counts build(uint32_t model, unsigned sample_bits, bool split)
{
   nir_compiler_options options = {};
   options.split_two_constant_ffma = split;
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_FRAGMENT, &options, nullptr);
   // A sample the builder cannot fold: an undefined value of the sample's size.
   nir_value *raw = nir_builder_undef(&b, 4, sample_bits);
   const uint32_t bpc[4] = {8, 8, 8, 8};
   nir_value *rgb = vk_ycbcr_to_rgb_build(&b, model, 1, raw, bpc);
   EXPECT_EQ(rgb->num_components, 4u);
   EXPECT_EQ(rgb->bit_size, sample_bits);
   EXPECT_EQ(nir_validate_shader(b.shader, nullptr), 0u);
   op_counts n;
   nir_impl_walk_insns(b.impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind != nir_insn_alu)
         return;
      auto *alu = reinterpret_cast<nir_alu_insn *>(i);
      n.ffma += alu->op == nir_op_ffma_weak;
      n.fmul += alu->op == nir_op_fmul;
      n.fadd += alu->op == nir_op_fadd;
      n.fdot4 += alu->op == nir_op_fdot4;
      for (unsigned s = 0; s < nir_alu_op_table[alu->op].num_inputs; s++)
         n.other_bit_size += alu->src[s].src.value->bit_size != sample_bits;
   });
   memctx_free(b.shader);
   return n;
}

TEST(YcbcrToRgb, ExpansionAndMatrixShape)
{
   for (unsigned bits : {16u, 32u}) {
      for (bool split : {false, true}) {
         SCOPED_TRACE(testing::Message() << bits << " bits, split " << split);
         const op_counts n = build(VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, bits, split);
         EXPECT_EQ(n.ffma, split ? 0u : 3u);
         EXPECT_EQ(n.fmul, split ? 3u : 0u);
         EXPECT_EQ(n.fadd, split ? 3u : 0u);
         EXPECT_EQ(n.fdot4, 3u);
         EXPECT_EQ(n.other_bit_size, 0u) << "constants and rows take the sample's bit size";
      }
   }
   const op_counts identity = build(VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY, 32, false);
   EXPECT_EQ(identity.ffma, 3u) << "range expansion is the identity model's only change";
   EXPECT_EQ(identity.fdot4, 0u);
}

} // namespace

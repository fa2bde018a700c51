// Pack and unpack splitting: every operation split agrees with the unsplit one in the
// interpreter, under each choice of the byte-pack options; kept operations stay, and a shader
// without anything to split keeps its metadata.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "var_pass_test_util.h"

namespace {

struct pack_case {
   uint32_t op;
   unsigned components, bit_size; // of the operand
};

const pack_case pack_cases[] = {
   {nir_op_pack_64_2x32, 2, 32}, {nir_op_unpack_64_2x32, 1, 64}, {nir_op_pack_64_4x16, 4, 16},
   {nir_op_unpack_64_4x16, 1, 64}, {nir_op_pack_32_2x16, 2, 16}, {nir_op_unpack_32_2x16, 1, 32},
   {nir_op_pack_32_4x8, 4, 8},     {nir_op_unpack_32_4x8, 1, 32},
};

class SplitPackOps : public VarPassTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
   // op(x) written out, with x a random input; a swizzled operand for the vector forms.
   nir_alu_insn *build(const pack_case &c)
   {
      nir_value *x = input(0, c.components == 1 ? 1 : 4, c.bit_size);
      nir_alu_insn *alu = nir_alu_alloc(shader, c.op);
      alu->src[0].src.value = x;
      // Reads the components in reverse (y, x for two; w, z, y, x for four).
      for (unsigned k = 0; k < c.components && k < 4; k++)
         alu->src[0].swizzle[k] = (uint8_t)(c.components == 1 ? 0 : c.components - 1 - k);
      const nir_alu_op_info &info = nir_alu_op_table[c.op];
      nir_value_setup(&alu->insn, &alu->def, info.output_size ? info.output_size : 1,
                      nir_alu_type_bit_size(info.output_type));
      nir_builder_emit_instr(&b, &alu->insn);
      output(0, &alu->def);
      return alu;
   }
};

TEST_P(SplitPackOps, EveryOperationAgreesWithItsSplitForm)
{
   const unsigned variant = (unsigned)std::get<0>(GetParam());
   const pack_case &c = pack_cases[std::get<1>(GetParam())];
   options.unpack_4x8_via_shifts = variant & 1;
   options.has_pack_32_4x8_split = variant >> 1 & 1;
   SCOPED_TRACE(nir_alu_op_table[c.op].name);
   build(c);
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_split_pack_ops(s)); });
   EXPECT_TRUE(nir_pass_split_pack_ops(shader));
   EXPECT_EQ(count(nir_insn_alu, (int)c.op), 0u);
   EXPECT_EQ(validate(), "");
}

// Byte options (shifts, split byte pack) by operation.
INSTANTIATE_TEST_SUITE_P(ByteOptions, SplitPackOps,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 8)));

class SplitPackShapes : public VarPassTest {};

// With every bit of native_pack_ops set nothing changes and every analysis stays valid.
TEST_F(SplitPackShapes, NativePackOpsAreKept)
{
   options.native_pack_ops = 0xff;
   output(0, nir_builder_alu_1src(&b, nir_op_unpack_64_2x32, input(0, 1, 64)));
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   const uint32_t before = impl->valid_md;
   EXPECT_FALSE(nir_pass_split_pack_ops(shader));
   EXPECT_EQ(count(nir_insn_alu, nir_op_unpack_64_2x32), 1u);
   EXPECT_EQ(impl->valid_md, before & ~(uint32_t)nir_md_unsettled);
}

// unpack_64_2x32 becomes a vec2 of the low and the high half, in that order.
TEST_F(SplitPackShapes, Unpack64SplitsIntoLowThenHigh)
{
   output(0, nir_builder_alu_1src(&b, nir_op_unpack_64_2x32, input(0, 1, 64)));
   EXPECT_TRUE(nir_pass_split_pack_ops(shader));
   nir_insn *vec = find(nir_insn_alu, nir_op_vec2);
   ASSERT_NE(vec, nullptr);
   nir_alu_insn *v = nir_insn_as_alu(vec);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(v->src[0].src.value))->op, nir_op_unpack_64_2x32_split_x);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(v->src[1].src.value))->op, nir_op_unpack_64_2x32_split_y);
}

} // namespace

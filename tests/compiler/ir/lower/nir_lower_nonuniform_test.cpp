// Non-uniform access lowering: the loops it builds against the interpreter, and how accesses
// are grouped.
#include <gtest/gtest.h>

#include <string>

#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/opt/nir_opt.h"
#include "interp_test_build.h"

namespace {

// Builds small shaders whose buffer accesses are marked non-uniform, runs the lowering on them and
// counts the loops that come out. The helpers add to the entry block in call order, so the order
// of calls in a test is the order of the accesses. lower() changes the shared shader in place, and
// the checks then read that same shader. One test also compares interpreter results with and
// without the lowering.
class NonUniformLoweringTest : public InterpTest {
 protected:
   // Each lane reads its own dword: lane 3 reads bytes 12 to 15. With reorder false the load keeps
   // its non-uniform mark but may not be merged with a neighbour.
   nir_intrinsic_insn *load(nir_value *index, bool reorder = true)
   {
      nir_value *offset = op(entry(), nir_op_ishl, {lane_index(entry()), imm(entry(), 2)});
      nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_load_ssbo, {index, offset}, 1, 32);
      nir_intrinsic_set_align_mul(in, 4);
      nir_intrinsic_set_access(in, ACCESS_NON_UNIFORM | (reorder ? ACCESS_CAN_REORDER : 0));
      return in;
   }
   // Lanes 0 to 3 get bindings 0, 1, 0, 1, so the handle diverges and each value is shared by two
   // lanes.
   nir_value *lane_binding() { return op(entry(), nir_op_iand, {lane_index(entry()), imm(entry(), 1)}); }
   // Walks only the top level of the function body, so a loop nested in another would not be
   // counted.
   unsigned loops()
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l))
         n += nir_cf_from_link(l)->kind == nir_cf_loop;
      return n;
   }
   interp_config config()
   {
      // The sizes follow from the helpers: two buffers for the two bindings, and 16 bytes for four
      // lanes of one dword.
      interp_config c;
      c.workgroup_size[0] = 4;
      for (uint32_t binding = 0; binding < 2; binding++) {
         interp_buffer b;
         b.binding = binding;
         b.bytes.resize(16);
         c.ssbos.push_back(b);
      }
      return c;
   }
   bool lower(uint32_t types = nir_nonuniform_ssbo)
   {
      nir_nonuniform_options o = {types, nullptr, nullptr, nullptr};
      return nir_pass_lower_nonuniform_access(shader, &o);
   }
};

TEST_F(NonUniformLoweringTest, LoopsComputeWhatTheAccessesDid)
{
   nir_value *binding = lane_binding();
   nir_intrinsic_insn *a = load(binding);
   nir_intrinsic_insn *b = load(binding);
   output(entry(), 0, op(entry(), nir_op_iadd, {&a->def, &b->def}));
   // Byte 8 is also the dword lane 2 loads from buffer 0, so the store must stay behind the loads.
   nir_intrinsic_insn *st = intr(entry(), nir_intrinsic_store_ssbo,
                                 {lane_index(entry()), binding, imm(entry(), 8)}, 1);
   nir_intrinsic_set_write_mask(st, 1);
   nir_intrinsic_set_align_mul(st, 4);
   nir_intrinsic_set_access(st, ACCESS_NON_UNIFORM);
   const interp_differential d = interp_check_transform(
      shader, mem_ctx, [](nir_shader_ir *s) {
         nir_nonuniform_options o = {nir_nonuniform_ssbo, nullptr, nullptr, nullptr};
         nir_pass_lower_nonuniform_access(s, &o);
      },
      config(), 20, 139);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   // Without a lower bound, an empty difference could come from having compared too few runs.
   EXPECT_GT(d.compared_runs, 15u);
   EXPECT_TRUE(lower());
   // The two loads share a loop; the store is keyed on its buffer operand and has its own.
   EXPECT_EQ(loops(), 2u);
   // A second run finds nothing left to lower.
   EXPECT_FALSE(lower());
}

struct separation_row {
   const char *name;
   int between; // -1 nothing, else an intrinsic placed between the two loads
   bool use_first;
   unsigned expected_loops;
};

class NonUniformGroupingTest : public NonUniformLoweringTest,
                               public ::testing::WithParamInterface<separation_row> {};

TEST_P(NonUniformGroupingTest, WhatSeparatesGroups)
{
   const separation_row &r = GetParam();
   nir_value *binding = lane_binding();
   nir_intrinsic_insn *a = load(binding);
   if (r.use_first)
      output(entry(), 1, &a->def);
   if (r.between >= 0)
      intr(entry(), (uint32_t)r.between, {});
   // The result stays unused, yet the access still has to be lowered and counted.
   load(binding);
   EXPECT_TRUE(lower());
   EXPECT_EQ(loops(), r.expected_loops);
}

INSTANTIATE_TEST_SUITE_P(
   Cases, NonUniformGroupingTest,
   ::testing::Values(separation_row{"nothing_between", -1, false, 1},
                     separation_row{"a_use_of_the_first_result", -1, true, 2},
                     separation_row{"a_barrier", nir_intrinsic_barrier, false, 2}),
   [](const ::testing::TestParamInfo<separation_row> &info) { return std::string(info.param.name); });

TEST_F(NonUniformLoweringTest, UniformHandlesOnlyLoseTheirMark)
{
   nir_intrinsic_insn *a = load(imm(entry(), 1));
   output(entry(), 0, &a->def);
   // The return value stays false although the access flags do change.
   EXPECT_FALSE(lower());
   EXPECT_EQ(nir_intrinsic_access(a) & ACCESS_NON_UNIFORM, 0u);
   EXPECT_EQ(loops(), 0u);
}

// Same handle and nothing in between, which gives one loop for reorderable loads.
TEST_F(NonUniformLoweringTest, NonReorderableAccessesAreNeverGrouped)
{
   nir_value *binding = lane_binding();
   load(binding, false);
   load(binding, false);
   EXPECT_TRUE(lower());
   EXPECT_EQ(loops(), 2u);
}

uint32_t second_component_only(const nir_operand *, void *)
{
   // Bit 1 selects component 1 of the handle.
   return 0x2;
}

TEST_F(NonUniformLoweringTest, TheHandleMaskChoosesTheComponents)
{
   nir_value *handle = divergent_input(entry(), 0, 2);
   nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_load_ubo, {handle, imm(entry(), 0)}, 1, 32);
   nir_intrinsic_set_align_mul(in, 4);
   nir_intrinsic_set_access(in, ACCESS_NON_UNIFORM);
   nir_nonuniform_options o = {nir_nonuniform_ubo, nullptr, second_component_only, nullptr};
   EXPECT_TRUE(nir_pass_lower_nonuniform_access(shader, &o));
   unsigned firsts = 0;
   // The block walk also enters loop bodies.
   for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         firsts += i->kind == nir_insn_intrinsic &&
                   nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_read_first_invocation;
   EXPECT_EQ(firsts, 1u);
   // Component 0 was not selected, so the rebuilt handle takes it straight from the original
   // value.
   nir_alu_insn *vec = nir_insn_as_alu(nir_value_producer(in->src[0].value));
   EXPECT_EQ(vec->src[0].src.value, handle);
   EXPECT_EQ(vec->src[0].swizzle[0], 0);
}

} // namespace

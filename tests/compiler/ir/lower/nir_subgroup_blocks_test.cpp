// The building blocks of the subgroup expansion at chosen invocations: active, shifted and
// cluster masks per ballot shape and subgroup size, prefix fills, selection by index, bit
// vector reshaping, 64-bit splits; and the pass's own edge cases (which intrinsics a rule
// leaves, what it builds).
#include <functional>

#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "var_pass_test_util.h"

namespace fa = nir_subgroup_flags_a;
namespace fb = nir_subgroup_flags_b;
namespace fc = nir_subgroup_flags_c;
namespace fd = nir_subgroup_flags_d;

namespace {

nir_subgroup_expand_options shape(unsigned bits, unsigned comps, unsigned size = 0)
{
   nir_subgroup_expand_options o = {};
   o.ballot_bit_size = (uint8_t)bits;
   o.ballot_components = (uint8_t)comps;
   o.subgroup_size = (uint8_t)size;
   return o;
}

class SubgroupBlocks : public VarPassTest {
 protected:
   // Runs the shader over one subgroup of `size` lanes and returns lane's output 0.
   std::vector<uint64_t> run_lane(unsigned size, unsigned lane)
   {
      EXPECT_EQ(validate(), "");
      interp_config c;
      c.workgroup_size[0] = size;
      c.subgroup_size = size;
      const interp_result r = interp_run(shader, c);
      EXPECT_EQ(r.message, "");
      if (r.status != interp_ok || !r.unit_outputs.count(0))
         return {};
      return r.unit_outputs.at(0)[lane];
   }
   // A value built by a block, output from every lane; the lane's components.
   std::vector<uint64_t> value_at(unsigned size, unsigned lane, const std::function<nir_value *()> &make)
   {
      TearDown();
      SetUp();
      inputs.clear();
      output(0, make());
      return run_lane(size, lane);
   }
   nir_value *inv() { return nir_subgroup_build_invocation(&b); }
};

TEST_F(SubgroupBlocks, MasksAtChosenInvocations)
{
   typedef std::vector<uint64_t> v;
   // The active mask: bits 0 to size - 1 over the ballot shape.
   const nir_subgroup_expand_options s32 = shape(32, 1), s2x32 = shape(32, 2), s4x16 = shape(16, 4), s64 = shape(64, 1);
   EXPECT_EQ(value_at(16, 0, [&] { return nir_subgroup_build_active_mask(&b, &s32); }), v({0xffff}));
   EXPECT_EQ(value_at(32, 0, [&] { return nir_subgroup_build_active_mask(&b, &s2x32); }), v({0xffffffff, 0}));
   EXPECT_EQ(value_at(64, 0, [&] { return nir_subgroup_build_active_mask(&b, &s2x32); }), v({0xffffffff, 0xffffffff}));
   EXPECT_EQ(value_at(32, 0, [&] { return nir_subgroup_build_active_mask(&b, &s4x16); }), v({0xffff, 0xffff, 0, 0}));
   EXPECT_EQ(value_at(8, 0, [&] { return nir_subgroup_build_active_mask(&b, &s64); }), v({0xff}));
   // Shifted masks: the greater-than mask at invocation 35 of 64, and the equality and
   // greater-or-equal masks in each component position.
   EXPECT_EQ(value_at(64, 35, [&] { return nir_subgroup_build_shifted_mask(&b, -2, inv(), &s2x32); }), v({0, 0xfffffff0}));
   EXPECT_EQ(value_at(64, 3, [&] { return nir_subgroup_build_shifted_mask(&b, -1, inv(), &s2x32); }), v({0xfffffff8, 0xffffffff}));
   EXPECT_EQ(value_at(64, 40, [&] { return nir_subgroup_build_shifted_mask(&b, 1, inv(), &s2x32); }), v({0, 0x100}));
   EXPECT_EQ(value_at(32, 17, [&] { return nir_subgroup_build_shifted_mask(&b, 1, inv(), &s4x16); }), v({0, 2, 0, 0}));
   EXPECT_EQ(value_at(64, 33, [&] { return nir_subgroup_build_shifted_mask(&b, -1, inv(), &s64); }), v({0xfffffffe00000000ull}));
   // Cluster masks: within one component, and clusters spanning components.
   EXPECT_EQ(value_at(8, 6, [&] { return nir_subgroup_build_cluster_mask(&b, 4, &s32); }), v({0xf0}));
   EXPECT_EQ(value_at(32, 20, [&] { return nir_subgroup_build_cluster_mask(&b, 16, &s32); }), v({0xffff0000}));
   EXPECT_EQ(value_at(32, 5, [&] { return nir_subgroup_build_cluster_mask(&b, 32, &s32); }), v({0xffffffff}));
   EXPECT_EQ(value_at(64, 40, [&] { return nir_subgroup_build_cluster_mask(&b, 64, &s2x32); }), v({0xffffffff, 0xffffffff}));
   EXPECT_EQ(value_at(32, 20, [&] { return nir_subgroup_build_cluster_mask(&b, 32, &s4x16); }), v({0xffff, 0xffff, 0, 0}));
   EXPECT_EQ(value_at(64, 40, [&] { return nir_subgroup_build_cluster_mask(&b, 64, &s64); }), v({~0ull}));
   EXPECT_EQ(value_at(8, 1, [&] { return nir_subgroup_build_cluster_mask(&b, 1, &s32); }), v({0x2}));
}

TEST_F(SubgroupBlocks, PrefixFillsAndCounts)
{
   typedef std::vector<uint64_t> v;
   const nir_subgroup_expand_options s32 = shape(32, 1);
   EXPECT_EQ(value_at(1, 0, [&] { return nir_ballot_prefix_fill(&b, imm(0b0100), nir_op_ior, &s32); }), v({0xfffffffc}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_ballot_prefix_fill(&b, imm(0b0101), nir_op_ixor, &s32); }), v({0b0011}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_ballot_prefix_fill(&b, imm(0x80000001), nir_op_ixor, &s32); }), v({0x7fffffff}));
   EXPECT_EQ(value_at(1, 0, [&] {
                nir_const_slot c[3] = {};
                c[0].u32 = 0xff;
                c[1].u32 = 1;
                c[2].u32 = 0x80000000;
                return nir_ballot_bit_count_total(&b, nir_builder_const(&b, 3, 32, c));
             }),
             v({10}));
}

TEST_F(SubgroupBlocks, SelectByIndexSplitsAtTheMiddle)
{
   // Over three values the tree compares with 1 first: the first half holds one value.
   for (unsigned i = 0; i < 3; i++) {
      TearDown();
      SetUp();
      nir_value *vals[3] = {imm(10), imm(11), imm(12)};
      output(0, nir_subgroup_select_by_index(&b, vals, imm(i), 0, 3));
      EXPECT_EQ(run_lane(1, 0), std::vector<uint64_t>({10 + i}));
      nir_alu_insn *top = nir_insn_as_alu(nir_value_producer(nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output))->src[0].value));
      ASSERT_EQ(top->op, (uint32_t)nir_op_bcsel);
      nir_alu_insn *cmp = nir_insn_as_alu(nir_value_producer(top->src[0].src.value));
      EXPECT_EQ(nir_insn_as_load_const(nir_value_producer(cmp->src[1].src.value))->value[0].u32, 1u);
   }
}

TEST_F(SubgroupBlocks, ReshapingKeepsTheBitOrder)
{
   typedef std::vector<uint64_t> v;
   auto cst = [&](std::initializer_list<uint64_t> vals, unsigned bits) {
      nir_const_slot c[16] = {};
      unsigned i = 0;
      for (uint64_t x : vals)
         c[i++].u64 = x;
      return nir_builder_const(&b, (unsigned)vals.size(), bits, c);
   };
   EXPECT_EQ(value_at(1, 0, [&] { return nir_reshape_bit_vector(&b, cst({0x11223344}, 32), 4, 32); }), v({0x11223344, 0, 0, 0}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_reshape_bit_vector(&b, cst({1, 2, 3, 4}, 32), 1, 32); }), v({1}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_reshape_bit_vector(&b, cst({0x11223344, 0x55667788}, 32), 1, 64); }),
             v({0x5566778811223344ull}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_reshape_bit_vector(&b, cst({0x5566778811223344ull}, 64), 4, 16); }),
             v({0x3344, 0x1122, 0x7788, 0x5566}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_reshape_bit_vector(&b, cst({0x12, 0x34, 0x56}, 8), 1, 32); }), v({0x563412}));
   EXPECT_EQ(value_at(1, 0, [&] { return nir_ballot_resize(&b, cst({0xabcd}, 16), 2, 32); }), v({0xabcd, 0}));
}

// A 64-bit shuffle becomes two 32-bit shuffles that read the same index operand.
TEST_F(SubgroupBlocks, SplitShuffleKeepsTheIndex)
{
   nir_value *idx = input(1);
   nir_intrinsic_insn *sh = nir_subgroup_build_intrinsic(&b, nir_intrinsic_shuffle, input(0, 1, 64), idx, 1, 64);
   output(0, &sh->def);
   nir_subgroup_expand_options o = shape(32, 1);
   o.flags_b = fb::split_64bit_data_moves;
   EXPECT_TRUE(nir_pass_subgroup_ops_expand(shader, &o));
   const std::vector<nir_intrinsic_insn *> halves = intrinsics(nir_intrinsic_shuffle);
   ASSERT_EQ(halves.size(), 2u);
   for (nir_intrinsic_insn *h : halves) {
      EXPECT_EQ(h->src[1].value, idx);
      EXPECT_EQ(h->def.bit_size, 32u);
   }
}

// The pass's edge cases: what stays, what is built in its place.
TEST_F(SubgroupBlocks, RuleEdgeCases)
{
   auto fresh = [&] {
      TearDown();
      SetUp();
      inputs.clear();
   };
   auto expand = [&](const nir_subgroup_expand_options &o) { return nir_pass_subgroup_ops_expand(shader, &o); };
   auto intrinsic = [&](uint32_t id, nir_value *s0, nir_value *s1, unsigned n, unsigned bits) {
      return nir_subgroup_build_intrinsic(&b, id, s0, s1, n, bits);
   };

   // The subgroup size: left without a fixed size, a constant with one.
   fresh();
   output(0, &intrinsic(nir_intrinsic_load_subgroup_size, nullptr, nullptr, 1, 32)->def);
   EXPECT_FALSE(expand(shape(32, 1)));
   EXPECT_TRUE(expand(shape(32, 1, 16)));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_subgroup_size), 0u);
   EXPECT_EQ(run_lane(16, 3), std::vector<uint64_t>({16}));

   // A reduction over a cluster wider than the subgroup covers the whole subgroup, in place;
   // over one invocation it is the operand.
   fresh();
   nir_intrinsic_insn *r = intrinsic(nir_intrinsic_reduce, input(0), nullptr, 1, 32);
   nir_intrinsic_set_reduction_op(r, nir_op_iadd);
   nir_intrinsic_set_cluster_size(r, 64);
   output(0, &r->def);
   EXPECT_TRUE(expand(shape(32, 1, 16)));
   ASSERT_EQ(intrinsics(nir_intrinsic_reduce).size(), 1u);
   EXPECT_EQ(nir_intrinsic_cluster_size(r), 0);
   fresh();
   nir_value *x = input(0);
   r = intrinsic(nir_intrinsic_reduce, x, nullptr, 1, 32);
   nir_intrinsic_set_reduction_op(r, nir_op_iadd);
   nir_intrinsic_set_cluster_size(r, 1);
   output(0, &r->def);
   EXPECT_TRUE(expand(shape(32, 1)));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_reduce), 0u);
   EXPECT_EQ(nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output))->src[0].value, x);

   // A ballot of the ballot shape stays; the early step's 4 x 32-bit ballot becomes a 32-bit
   // ballot in component 0 and zeros.
   fresh();
   nir_value *cond = alu2(nir_op_ult, input(0), imm(0x80000000));
   output(0, &intrinsic(nir_intrinsic_ballot, cond, nullptr, 1, 32)->def);
   nir_subgroup_expand_options early = shape(32, 1);
   early.flags_a = 0x01;
   early.flags_b = 0x42;
   early.flags_c = 0x4a;
   EXPECT_FALSE(expand(early));
   fresh();
   cond = alu2(nir_op_ult, input(0), imm(0x80000000));
   output(0, &intrinsic(nir_intrinsic_ballot, cond, nullptr, 4, 32)->def);
   config_template.subgroup_size = 8;
   expect_same_results([&](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_subgroup_ops_expand(s, &early)); }, 8);
   EXPECT_TRUE(expand(early));
   const std::vector<nir_intrinsic_insn *> ballots = intrinsics(nir_intrinsic_ballot);
   ASSERT_EQ(ballots.size(), 1u);
   EXPECT_EQ(ballots[0]->def.num_components, 1u);

   // Trivial votes: vote_any of x is x, vote_ieq true.
   fresh();
   x = alu2(nir_op_ult, input(0), imm(7));
   output(0, &intrinsic(nir_intrinsic_vote_any, x, nullptr, 1, 1)->def);
   output(1, &intrinsic(nir_intrinsic_vote_ieq, input(1), nullptr, 1, 1)->def);
   nir_subgroup_expand_options trivial = shape(32, 1);
   trivial.flags_a = fa::votes_trivial;
   EXPECT_TRUE(expand(trivial));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_vote_any) + count(nir_insn_intrinsic, nir_intrinsic_vote_ieq), 0u);
   EXPECT_EQ(nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output))->src[0].value, x);

   // A constant-index quad broadcast is not a dynamic one.
   fresh();
   output(0, &intrinsic(nir_intrinsic_quad_broadcast, input(0), imm(1), 1, 32)->def);
   nir_subgroup_expand_options dyn = shape(32, 1);
   dyn.flags_b = fb::dynamic_quad_broadcast;
   EXPECT_FALSE(expand(dyn));

   // A 1-bit shuffle_xor goes through a ballot, not through shuffle.
   fresh();
   x = alu2(nir_op_ult, input(0), imm(7));
   output(0, &intrinsic(nir_intrinsic_shuffle_xor, x, imm(1), 1, 1)->def);
   nir_subgroup_expand_options bools = shape(32, 1);
   bools.flags_b = fb::relative_shuffles_to_shuffle;
   bools.flags_d = fd::bool_data_moves_via_ballot;
   EXPECT_TRUE(expand(bools));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_shuffle), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_ballot_relaxed), 1u);

   // first_invocation in a subgroup of one is 0 whatever the flags.
   fresh();
   output(0, &intrinsic(nir_intrinsic_first_invocation, nullptr, nullptr, 1, 32)->def);
   nir_subgroup_expand_options one = shape(32, 1, 1);
   one.flags_a = fa::first_invocation_via_ballot;
   EXPECT_TRUE(expand(one));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_ballot), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_first_invocation), 0u);
}

// Votes answered as if every invocation were alone agree with a subgroup of one; a boolean
// exclusive and-scan is true in invocation 0.
TEST_F(SubgroupBlocks, TrivialVotesAndTheFirstInvocationsScan)
{
   nir_value *x = alu2(nir_op_ult, nir_build_iand_imm(&b, input(0), 0xff), imm(0x90));
   output(0, &nir_subgroup_build_intrinsic(&b, nir_intrinsic_vote_all, x, nullptr, 1, 1)->def);
   nir_value *f = nir_builder_alu_1src(&b, nir_op_u2f32, input(1));
   output(1, &nir_subgroup_build_intrinsic(&b, nir_intrinsic_vote_feq, f, nullptr, 1, 1)->def);
   config_template.subgroup_size = 1;
   nir_subgroup_expand_options vec4_early = shape(32, 1);
   vec4_early.flags_a = 0x05;
   vec4_early.flags_b = 0x42;
   vec4_early.flags_c = 0x4a;
   expect_same_results([&](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_subgroup_ops_expand(s, &vec4_early)); }, 8);

   TearDown();
   SetUp();
   inputs.clear();
   nir_intrinsic_insn *scan = nir_subgroup_build_intrinsic(&b, nir_intrinsic_exclusive_scan, imm(0, 1), nullptr, 1, 1);
   nir_intrinsic_set_reduction_op(scan, nir_op_iand);
   output(0, &scan->def);
   nir_subgroup_expand_options o = shape(32, 1);
   o.flags_d = fd::bool_reduce_scan_via_ballot;
   EXPECT_TRUE(nir_pass_subgroup_ops_expand(shader, &o));
   EXPECT_EQ(run_lane(8, 0), std::vector<uint64_t>({1}));
   EXPECT_EQ(run_lane(8, 1), std::vector<uint64_t>({0}));
}

} // namespace

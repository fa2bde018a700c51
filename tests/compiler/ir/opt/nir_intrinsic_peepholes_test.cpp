// Intrinsic peepholes: atomics that act as plain accesses, subtracts of negations, scans, the
// sample mask, front-face signs, inverse ballots, selects of shuffles and quad votes; each
// rewrite checked in the interpreter against the original.
#include <functional>

#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/opt/nir_opt.h"
#include "late_opt_test_util.h"

namespace {

// Values for the atomic_op index of an atomic. They are not nir_op codes, which is what the scan
// test stores as its reduction_op.
constexpr uint32_t IADD = 0, ISUB = 1, IMIN = 2, UMAX = 5, IMAX = 4, IAND = 6, IOR = 7, IXOR = 8,
                   XCHG = 9;

class IntrinsicPeepholes : public LateOptTest {
 protected:
   void SetUp() override
   {
      LateOptTest::SetUp();
      // Gives the shared atomics at byte 0 zeroed memory to work on.
      config_template.shared.assign(16, 0);
   }
   nir_intrinsic_insn *emit(uint32_t id, std::initializer_list<nir_value *> srcs, unsigned components = 1,
                            unsigned bits = 32)
   {
      nir_intrinsic_insn *in = nir_test_intrinsic(shader, id, srcs, components, bits);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // An atomic on storage buffer 0 (or shared memory at byte 0) of a constant or given value.
   nir_intrinsic_insn *atomic(bool shared, uint32_t op, nir_value *data)
   {
      // The result is as wide as the data, which the 16-bit rows need. Shared memory takes offset
      // and data, a storage buffer takes buffer, offset and data, so the data is source 1 in one
      // case and source 2 in the other.
      nir_intrinsic_insn *in = shared ? emit(nir_intrinsic_shared_atomic, {imm(0), data}, 1, data->bit_size)
                                      : emit(nir_intrinsic_ssbo_atomic, {imm(0), imm(0), data}, 1, data->bit_size);
      nir_intrinsic_set_atomic_op(in, op);
      return in;
   }
   void check(bool progress)
   {
      // The pass runs three times: inside the comparison of results, on the shader itself, and
      // once more, when nothing may be left to do. Since the second run changes the shader,
      // options and atomic_op have to be set before check(), and what the tests count after it is
      // the rewritten code.
      expect_same_results([progress](nir_shader_ir *s) { EXPECT_EQ(nir_pass_intrinsic_peepholes(s), progress); });
      EXPECT_EQ(nir_pass_intrinsic_peepholes(shader), progress);
      EXPECT_FALSE(nir_pass_intrinsic_peepholes(shader));
   }
   nir_intrinsic_insn *first(uint32_t id) { return nir_insn_as_intrinsic(find(nir_insn_intrinsic, (int)id)); }
};

TEST_F(IntrinsicPeepholes, AtomicsThatActAsPlainAccesses)
{
   // A constant that leaves memory as it was makes the atomic a load, such as adding 0 or a 16-bit
   // imin with 32767. A constant that alone decides the new value makes it an exchange: umax with
   // 0xffffffff stores 0xffffffff whatever was there. An exchange whose result is unread can then
   // become a store. Without the option, the unread umax stops at the exchange.
   struct row {
      const char *name;
      bool shared;
      uint32_t op;
      uint64_t constant;
      unsigned bits;
      bool result_used;
      bool to_load_store;
      uint32_t want;     // the intrinsic left in the shader
      int want_op;       // its atomic_op, -1 when it is no atomic
   } rows[] = {
      {"umax of all ones, unread", false, UMAX, 0xffffffffu, 32, false, true, nir_intrinsic_store_ssbo, -1},
      {"umax of all ones, without the option", false, UMAX, 0xffffffffu, 32, false, false, nir_intrinsic_ssbo_atomic, XCHG},
      {"iadd of 0", false, IADD, 0, 32, true, true, nir_intrinsic_load_ssbo, -1},
      {"ixor of 0", false, IXOR, 0, 32, true, true, nir_intrinsic_load_ssbo, -1},
      {"isub of 0", false, ISUB, 0, 32, true, true, nir_intrinsic_load_ssbo, -1},
      {"iand of 0 is an exchange", false, IAND, 0, 32, true, true, nir_intrinsic_ssbo_atomic, XCHG},
      {"ior of all ones is an exchange", false, IOR, 0xffffffffu, 32, true, false, nir_intrinsic_ssbo_atomic, XCHG},
      {"iadd of -1 stays", false, IADD, 0xffffffffu, 32, true, true, nir_intrinsic_ssbo_atomic, IADD},
      {"16-bit imax of 32767", true, IMAX, 32767, 16, true, true, nir_intrinsic_shared_atomic, XCHG},
      {"16-bit imin of 32767", true, IMIN, 32767, 16, true, true, nir_intrinsic_load_shared, -1},
      {"exchange, unread, in shared memory", true, XCHG, 5, 32, false, true, nir_intrinsic_store_shared, -1},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      // Each row starts from a new shader, and its option is set after SetUp() so that the row's
      // value is the one in force.
      TearDown();
      SetUp();
      options.opt_atomic_to_load_store = r.to_load_store;
      nir_intrinsic_insn *a = atomic(r.shared, r.op, imm(r.constant, r.bits));
      if (r.result_used)
         output(0, &a->def);
      if (r.shared) {
         // The shared word reaches the result through buffer 1.
         nir_intrinsic_insn *l = emit(nir_intrinsic_load_shared, {imm(0)}, 1, 32);
         nir_intrinsic_set_align_mul(l, 4);
         nir_intrinsic_insn *s = emit(nir_intrinsic_store_ssbo, {&l->def, imm(1), imm(0)}, 1, 0);
         nir_intrinsic_set_write_mask(s, 1);
         nir_intrinsic_set_align_mul(s, 4);
      }
      // Progress is expected when the operation changes. The -1 of a load or store differs from
      // each of the codes, which leaves iadd of -1 as the one row without progress.
      check(r.want_op != (int)r.op);
      nir_intrinsic_insn *left = first(r.want);
      ASSERT_NE(left, nullptr);
      if (r.want_op >= 0) {
         EXPECT_EQ(nir_intrinsic_atomic_op(left), (uint32_t)r.want_op);
         continue;
      }
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_ssbo_atomic) + count(nir_insn_intrinsic, nir_intrinsic_shared_atomic), 0u);
      const uint32_t access = nir_intrinsic_access(left);
      EXPECT_TRUE(access & NIR_ACCESS_ATOMIC);
      EXPECT_EQ((bool)(access & ACCESS_COHERENT), !r.shared);
      // For the 16-bit imin this is 2, which also tells the rewritten load from the one added
      // above with an alignment of 4.
      EXPECT_EQ(nir_intrinsic_align_mul(left), r.bits / 8);
      if (r.want == nir_intrinsic_store_ssbo) {
         EXPECT_EQ(nir_value_constant_slots(left->src[0].value)[0].u32, 0xffffffffu);
         EXPECT_EQ(nir_intrinsic_write_mask(left), 1u);
      }
   }
}

TEST_F(IntrinsicPeepholes, AnAddOfANegationBecomesASubtract)
{
   for (bool enabled : {true, false}) {
      SCOPED_TRACE(enabled);
      TearDown();
      SetUp();
      options.opt_atomic_isub = enabled;
      nir_value *x = input(0, 2);
      // The negation covers both components and the atomic takes channel 1, so the rewrite has to
      // look through the copy and keep the component. Adding -3 to 10 and subtracting 3 from 10
      // both leave 7.
      nir_value *neg = nir_builder_alu_1src(&b, nir_op_ineg, x);
      nir_intrinsic_insn *a = atomic(false, IADD, nir_builder_channel_of(&b, neg, 1));
      output(0, &a->def);
      check(enabled);
      a = first(nir_intrinsic_ssbo_atomic);
      EXPECT_EQ(nir_intrinsic_atomic_op(a), enabled ? ISUB : IADD);
      if (enabled) {
         // The data reads component 1 of x through a mov.
         const nir_scalar_ref s = nir_scalar_follow_copies(a->src[2].value, 0);
         EXPECT_EQ(s.value, x);
         EXPECT_EQ(s.component, 1u);
      }
   }
}

TEST_F(IntrinsicPeepholes, ImageExchangesWithoutAFormatStayAtomics)
{
   options.opt_atomic_to_load_store = 1;
   nir_intrinsic_insn *a = emit(nir_intrinsic_image_atomic, {imm(0), nir_builder_resize_vector(&b, imm(0), 4), imm(0), imm(7)});
   nir_intrinsic_set_atomic_op(a, XCHG);
   // With format 0 the exchange stays, although its result is unread and the option is on. Format
   // 1 is enough to allow the store, which has to carry the format over.
   nir_intrinsic_set_format(a, 0);
   EXPECT_FALSE(nir_pass_intrinsic_peepholes(shader));
   nir_intrinsic_set_format(a, 1);
   EXPECT_TRUE(nir_pass_intrinsic_peepholes(shader));
   nir_intrinsic_insn *s = first(nir_intrinsic_image_store);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(nir_intrinsic_format(s), 1u);
   EXPECT_EQ(nir_intrinsic_access(s), ACCESS_COHERENT | NIR_ACCESS_ATOMIC);
}

TEST_F(IntrinsicPeepholes, ExclusiveScansFinishedByEveryUse)
{
   for (bool same : {true, false}) {
      SCOPED_TRACE(same);
      TearDown();
      SetUp();
      nir_value *x = input(0);
      nir_intrinsic_insn *scan = emit(nir_intrinsic_exclusive_scan, {x});
      nir_intrinsic_set_reduction_op(scan, nir_op_iadd);
      // An exclusive scan plus the lane's own value is the inclusive scan: for 2, 3, 4 the
      // exclusive sums are 0, 2, 5, and the adds give 2, 5, 9. The add is built with its operands
      // in both orders.
      output(0, alu2(nir_op_iadd, &scan->def, x));
      output(1, alu2(nir_op_iadd, x, &scan->def));
      // This use adds something other than x and still needs the exclusive result, so the scan
      // stays and no inclusive one may appear beside it.
      if (!same)
         output(2, alu2(nir_op_iadd, &scan->def, input(1)));
      check(same);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_inclusive_scan), same ? 1u : 0u);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_exclusive_scan), same ? 0u : 1u);
   }
}

TEST_F(IntrinsicPeepholes, SampleMaskTestsBecomeTheHelperFlag)
{
   options.opt_sample_mask_helper = 1;
   nir_value *mask = &emit(nir_intrinsic_load_sample_mask_in, {})->def;
   // A mask equal to 0 stands for the helper flag and a mask unequal to 0 for its negation, hence
   // the single inot expected below. The constant is tried on either side; the iand is no
   // comparison with 0 and keeps reading the mask.
   output(0, nir_builder_alu_1src(&b, nir_op_b2i32, alu2(nir_op_ieq, mask, imm(0))));
   output(1, nir_builder_alu_1src(&b, nir_op_b2i32, alu2(nir_op_ine, imm(0), mask)));
   output(2, alu2(nir_op_iand, mask, imm(1)));
   check(true);
   EXPECT_EQ(count(nir_insn_alu, nir_op_ieq) + count(nir_insn_alu, nir_op_ine), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_helper_invocation), 2u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_inot), 1u);
   // The helper flags sit at the top of the entry point.
   EXPECT_EQ(nir_insn_as_intrinsic(nir_block_first_insn(entry()))->intrinsic,
             (uint32_t)nir_intrinsic_load_helper_invocation);
}

TEST_F(IntrinsicPeepholes, FrontFaceSigns)
{
   for (bool float_use : {true, false}) {
      SCOPED_TRACE(float_use);
      TearDown();
      SetUp();
      options.opt_front_face_fsign = 1;
      nir_value *ff = &emit(nir_intrinsic_load_front_face, {}, 1, 1)->def;
      nir_value *sel = nir_builder_alu_3src(&b, nir_op_bcsel, ff, nir_builder_imm_float(&b, 1.0, 32),
                                            nir_builder_imm_float(&b, -1.0, 32));
      // The select feeds an fadd or goes straight to the output, and the rewrite is expected for
      // the float use alone. No fmul is built here, so one counted afterwards comes from the
      // rewrite.
      output(0, float_use ? alu2(nir_op_fadd, sel, input(0)) : sel);
      check(float_use);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_front_face_fsign), float_use ? 1u : 0u);
      EXPECT_EQ(count(nir_insn_alu, nir_op_fmul), float_use ? 1u : 0u);
   }
}

TEST_F(IntrinsicPeepholes, NegatedInverseBallotOfAConstant)
{
   // 0x5 is true for lanes 0 and 2, so among the first four lanes the negation is true for 1 and
   // 3, the bits set in ~0x5. The inot therefore moves from the boolean to the mask, and the count
   // of one shows that the old one is gone.
   nir_value *k = imm(0x5, 32);
   nir_value *ib = &emit(nir_intrinsic_inverse_ballot, {k}, 1, 1)->def;
   output(0, nir_builder_alu_1src(&b, nir_op_b2i32, nir_builder_alu_1src(&b, nir_op_inot, ib)));
   check(true);
   nir_intrinsic_insn *in = first(nir_intrinsic_inverse_ballot);
   nir_insn *p = nir_value_producer(in->src[0].value);
   ASSERT_EQ(p->kind, (uint8_t)nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(p)->op, (uint32_t)nir_op_inot);
   EXPECT_EQ(count(nir_insn_alu, nir_op_inot), 1u);
}

TEST_F(IntrinsicPeepholes, SelectsOfTwoShufflesAndQuadVotesAfterADemote)
{
   // The same code in two blocks; a demote at the start of the first keeps it as it is.
   options.opt_quad_vote = 1;
   nir_value *x = input(0);
   nir_value *bit = alu2(nir_op_ine, alu2(nir_op_iand, input(1), imm(1)), imm(0));
   nir_value *cond = alu2(nir_op_ilt, input(2), imm(0));
   // Selecting between two shuffles of the same x equals one shuffle by the selected index. The
   // iand of bit broadcast from quad lanes 0 to 3 is true when all four are, which is the quad
   // vote. base keeps the outputs of the two copies apart.
   auto build = [&](uint32_t base) {
      nir_value *s0 = &emit(nir_intrinsic_shuffle, {x, alu2(nir_op_iand, input(3), imm(3))})->def;
      nir_value *s1 = &emit(nir_intrinsic_shuffle, {x, alu2(nir_op_iand, input(4), imm(3))})->def;
      output(base, nir_builder_alu_3src(&b, nir_op_bcsel, cond, s0, s1));
      nir_value *q[4];
      for (unsigned l = 0; l < 4; l++)
         q[l] = &emit(nir_intrinsic_quad_broadcast, {bit, imm(l)}, 1, 1)->def;
      nir_value *all = alu2(nir_op_iand, alu2(nir_op_iand, q[0], q[1]), alu2(nir_op_iand, q[2], q[3]));
      output(base + 1, nir_builder_alu_1src(&b, nir_op_b2i32, all));
   };
   intrinsic1(nir_intrinsic_demote_if, alu2(nir_op_ieq, input(5), imm(12345)));
   build(0);
   // The condition is constant true, so the second copy runs as well and its outputs are compared,
   // yet it sits in a block without the demote.
   nir_if_node *nif = nir_builder_open_if(&b, nir_builder_imm_int(&b, 1, 1));
   build(10);
   nir_builder_close_if(&b, nif);
   check(true);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_quad_vote_all), 1u);
   // Two kept, one new; the two replaced ones are left to dead-code removal.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_shuffle), 5u);
   nir_pass_remove_dead_code(shader);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_shuffle), 3u);
}

TEST_F(IntrinsicPeepholes, QuadSwapsThatMissALane)
{
   options.opt_quad_vote = 1;
   nir_value *bit = alu2(nir_op_ine, alu2(nir_op_iand, input(0), imm(1)), imm(0));
   auto swap = [&](uint32_t id) { return &emit(id, {bit}, 1, 1)->def; };
   // Four leaves but three different lanes: the horizontal swap comes twice and the lane's own bit
   // is absent. If that bit alone is set, this expression is false while a vote of the whole quad
   // would be true, so the pass must not touch it.
   nir_value *t = alu2(nir_op_ior, alu2(nir_op_ior, swap(nir_intrinsic_quad_swap_horizontal),
                                                    swap(nir_intrinsic_quad_swap_vertical)),
                       alu2(nir_op_ior, swap(nir_intrinsic_quad_swap_diagonal),
                            swap(nir_intrinsic_quad_swap_horizontal)));
   output(0, nir_builder_alu_1src(&b, nir_op_b2i32, t));
   check(false);
}

} // namespace

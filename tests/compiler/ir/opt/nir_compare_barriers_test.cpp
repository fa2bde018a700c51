// Barrier combination and comparison and difference sharing: the Parts' cases, the
// float-control conditions under which a comparison may become a comparison of the difference
// with zero, and interpreter checks of the rewritten programs.
#include <cmath>
#include <cstring>

#include "late_opt_test_util.h"

namespace {

class CombineBarriers : public LateOptTest {};

TEST_F(CombineBarriers, AdjacentBarriersMergeIntoTheFirst)
{
   // The largest memory scope (3) comes from the third barrier and the largest execution scope (2)
   // from the second, so the merge has to take each maximum separately; copying both scopes from
   // one barrier would fail below.
   barrier(NIR_MEMORY_ACQUIRE, nir_var_mem_ssbo, 2, 0);
   barrier(NIR_MEMORY_RELEASE, nir_var_mem_shared, 1, 2);
   barrier(NIR_MEMORY_MAKE_VISIBLE, nir_var_mem_global, 3, 1);
   EXPECT_TRUE(nir_pass_combine_barriers(shader, nullptr, nullptr));
   ASSERT_EQ(count(nir_insn_intrinsic, nir_intrinsic_barrier), 1u);
   nir_intrinsic_insn *b0 = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_barrier));
   EXPECT_EQ(nir_intrinsic_memory_semantics(b0),
             NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE | NIR_MEMORY_MAKE_VISIBLE);
   EXPECT_EQ(nir_intrinsic_memory_modes(b0),
             nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global);
   EXPECT_EQ(nir_intrinsic_memory_scope(b0), 3u);
   EXPECT_EQ(nir_intrinsic_execution_scope(b0), 2u);
}

TEST_F(CombineBarriers, AnythingBetweenOrAnotherBlockSeparates)
{
   barrier(NIR_MEMORY_ACQUIRE, nir_var_mem_ssbo);
   nir_builder_alu_1src(&b, nir_op_mov, input(0));
   barrier(NIR_MEMORY_ACQUIRE, nir_var_mem_ssbo);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
   barrier(NIR_MEMORY_ACQUIRE, nir_var_mem_ssbo);
   nir_builder_close_if(&b, nif);
   EXPECT_FALSE(nir_pass_combine_barriers(shader, nullptr, nullptr));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_barrier), 3u);
}

TEST_F(CombineBarriers, RefusingCallbackChangesNothing)
{
   barrier(NIR_MEMORY_ACQUIRE, nir_var_mem_ssbo);
   barrier(NIR_MEMORY_RELEASE, nir_var_mem_ssbo);
   int calls = 0;
   // The lambda captures nothing, so the counter reaches it through the data pointer. Two barriers
   // make one pair: one call is expected, and a refused pair is not offered again.
   auto refuse = [](nir_intrinsic_insn *, nir_intrinsic_insn *, void *data) {
      ++*(int *)data;
      return false;
   };
   EXPECT_FALSE(nir_pass_combine_barriers(shader, refuse, &calls));
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_barrier), 2u);
}

// Fixture for turning a comparison that steers an if into a comparison of a difference with zero,
// such as a < c into a - c < 0, when the program computes that difference anyway.
class CompareViaDifference : public LateOptTest {
 protected:
   nir_value *fin(uint32_t base) { return input(base); }
   nir_value *fneg(nir_value *v) { return nir_builder_alu_1src(&b, nir_op_fneg, v); }
   // if (cmp(a, b)) out0 = add; else out1 = a. Returns the comparison.
   nir_alu_insn *branch_on(uint32_t op, nir_value *a, nir_value *c,
                           const std::function<nir_value *()> &then_value)
   {
      nir_value *cond = alu2(op, a, c);
      nir_if_node *nif = nir_builder_open_if(&b, cond);
      // The callback runs after the if is opened, so what it builds lands in the then branch,
      // behind the comparison.
      output(0, then_value());
      nir_builder_open_else(&b, nif);
      output(1, a);
      nir_builder_close_if(&b, nif);
      return nir_insn_as_alu(nir_value_producer(cond));
   }
   // The condition of the first if after the rewrite, as (opcode, operand 0 is the constant 0).
   nir_alu_insn *first_condition()
   {
      for (nir_bblock *bl = entry(); bl; bl = nir_block_walk_next(bl))
         if (nir_if_node *nif = nir_block_next_if(bl)) {
            nir_insn *p = nir_value_producer(nif->condition.value);
            // Moves are stepped through so that the caller sees the comparison itself, even if the
            // condition reaches the if through copies.
            while (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == nir_op_mov)
               p = nir_value_producer(nir_insn_as_alu(p)->src[0].src.value);
            return nir_insn_as_alu(p);
         }
      return nullptr;
   }
   static bool is_zero(nir_value *v)
   {
      uint64_t c;
      return nir_value_const_u64(v, &c) && c == 0;
   }
   void check()
   {
      // The tests run the pass on the fixture's shader after this and again expect progress, so
      // that shader must still be unrewritten when check() returns.
      expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_compare_via_difference(s)); });
   }
};

TEST_F(CompareViaDifference, DifferenceInTheThenBranchIsShared)
{
   nir_value *a = fin(0), *c = fin(1);
   branch_on(nir_op_flt, a, c, [&] { return alu2(nir_op_fadd, a, fneg(c)); });
   check();
   ASSERT_TRUE(nir_pass_compare_via_difference(shader));
   nir_alu_insn *cond = first_condition();
   EXPECT_EQ(cond->op, nir_op_flt);
   EXPECT_TRUE(is_zero(cond->src[1].src.value));
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(cond->src[0].src.value))->op, nir_op_fadd);
   // A single fadd shows that the branch reuses the difference the condition now tests. With a = 1
   // and c = 3 the condition becomes -2 < 0, still true.
   EXPECT_EQ(count(nir_insn_alu, nir_op_fadd), 1u);
}

TEST_F(CompareViaDifference, ReversedDifferenceComparesZeroWithIt)
{
   nir_value *a = fin(0), *c = fin(1);
   branch_on(nir_op_fge, a, c, [&] { return alu2(nir_op_fadd, c, fneg(a)); });
   check();
   ASSERT_TRUE(nir_pass_compare_via_difference(shader));
   nir_alu_insn *cond = first_condition();
   EXPECT_EQ(cond->op, nir_op_fge);
   // The difference is c - a, so zero moves to the left: for a = 5 and c = 3, a >= c becomes 0 >=
   // -2. With zero on the right it would be -2 >= 0, which is false.
   EXPECT_TRUE(is_zero(cond->src[0].src.value));
}

TEST_F(CompareViaDifference, ComparisonsThatDoNotQualifyAreLeft)
{
   nir_value *a = fin(0), *c = fin(1);
   // Feeding only a bcsel.
   nir_value *sel = nir_builder_alu_3src(&b, nir_op_bcsel, alu2(nir_op_flt, a, c), a, c);
   output(2, sel);
   output(3, alu2(nir_op_fadd, a, fneg(c)));
   // Against zero.
   branch_on(nir_op_flt, a, nir_builder_imm_float(&b, -0.0, 32),
             [&] { return alu2(nir_op_fadd, a, fneg(nir_builder_imm_float(&b, -0.0, 32))); });
   // A vector comparison.
   nir_value *va = input(4, 2), *vc = input(5, 2);
   output(6, alu2(nir_op_fadd, va, fneg(vc)));
   EXPECT_FALSE(nir_pass_compare_via_difference(shader));
}

TEST_F(CompareViaDifference, SiblingBranchesDoNotMatch)
{
   nir_value *a = fin(0), *c = fin(1);
   nir_if_node *outer = nir_builder_open_if(&b, alu2(nir_op_ieq, input(2), imm(0)));
   // The then value is a itself, so the sole difference sits in the outer else. No path runs both
   // it and the comparison, so there is nothing to share.
   branch_on(nir_op_feq, a, c, [&] { return a; });
   nir_builder_open_else(&b, outer);
   output(3, alu2(nir_op_fadd, a, fneg(c)));
   nir_builder_close_if(&b, outer);
   EXPECT_FALSE(nir_pass_compare_via_difference(shader));
}

// The comparison of the difference with zero answers differently for equal infinities (their
// difference is NaN) and, when denormals flush, for two close values: the rewrite needs
// float controls that allow it.
TEST_F(CompareViaDifference, InfinitiesAndDenormalFlushingForbidTheRewrite)
{
   // Flushing example: 1.5 * 2^-126 and 2^-126 differ, but their difference 2^-127 is a 32-bit
   // denormal; flushed to zero it would make them compare equal. The 16-bit setting does not touch
   // 32-bit operands, so that row still expects the rewrite.
   struct {
      const char *name;
      uint8_t fp_math_ctrl;
      uint32_t execution_mode;
      bool rewritten;
   } cases[] = {
      {"no float controls", 0, 0, true},
      {"infinities preserved", FP_MATH_PRESERVE_INF, 0, false},
      {"signed zeros and NaN preserved", FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_NAN, 0, true},
      {"32-bit denormals flushed", 0, 0x10, false},
      {"16-bit denormals flushed", 0, 0x8, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      shader->info.float_controls_execution_mode = c.execution_mode;
      nir_value *a = fin(0), *x = fin(1);
      // The setting must be in place when branch_on builds the comparison; the callback clears it
      // again, so the difference itself carries no float controls.
      b.fp_math_ctrl = c.fp_math_ctrl;
      branch_on(nir_op_feq, a, x, [&] {
         b.fp_math_ctrl = 0;
         return alu2(nir_op_fadd, a, fneg(x));
      });
      EXPECT_EQ(nir_pass_compare_via_difference(shader), c.rewritten);
   }
}

TEST_F(CompareViaDifference, EqualInfinitiesStillCompareEqual)
{
   // a == b with both +inf: with infinities preserved the comparison stays and the program
   // keeps its answer for every input the interpreter draws, infinities included.
   shader->info.float_controls_execution_mode = 0;
   nir_value *a = fin(0);
   nir_value *inf = nir_builder_imm_float(&b, INFINITY, 32);
   // True when bit 0 of input 2 is clear. Then big is infinity and the branch compares inf == inf,
   // which holds, whereas inf - inf is NaN and NaN == 0 does not.
   nir_value *odd = alu2(nir_op_ieq, alu2(nir_op_iand, input(2), imm(1)), imm(0));
   nir_value *big = nir_builder_alu_3src(&b, nir_op_bcsel, odd, inf, a);
   b.fp_math_ctrl = FP_MATH_PRESERVE_INF;
   branch_on(nir_op_feq, big, inf, [&] {
      b.fp_math_ctrl = 0;
      return alu2(nir_op_fadd, big, fneg(inf));
   });
   b.fp_math_ctrl = 0;
   expect_same_results([](nir_shader_ir *s) { EXPECT_FALSE(nir_pass_compare_via_difference(s)); });
}

} // namespace

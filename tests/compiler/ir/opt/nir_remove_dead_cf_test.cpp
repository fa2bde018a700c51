// Dead control-flow removal: constant and undefined conditions keep one branch, code after
// jumps and after loops that never exit goes, and ifs whose effects nothing observes are
// deleted while those feeding a phi or reading a buffer stay; checked in the interpreter.
#include "late_opt_test_util.h"

namespace {

// Each test builds a small shader with control flow through the fixture's builder, runs the dead
// control-flow pass on it and counts what is left. Most go through check, which compares
// interpreter results before it runs the pass on the shader itself, so the counts that follow it
// describe the transformed shader. The other tests call the pass directly and rely on its return
// value and the counts alone. Node counts come from a recursive walk of the function body, so ifs
// and loops nested at any depth are included.
class DeadCf : public LateOptTest {
 protected:
   unsigned ifs() { return count_nodes(&impl->body, nir_cf_if); }
   unsigned loops() { return count_nodes(&impl->body, nir_cf_loop); }
   // Adds one for a node of the wanted kind, then descends into both lists of an if or the body of
   // a loop. An if inside a loop thus gives one for either kind.
   static unsigned count_nodes(nir_seq_list *list, nir_cf_kind kind)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *node = nir_cf_from_link(l);
         n += node->kind == kind;
         if (node->kind == nir_cf_if) {
            n += count_nodes(&nir_cf_as_if(node)->then_list, kind);
            n += count_nodes(&nir_cf_as_if(node)->else_list, kind);
         } else if (node->kind == nir_cf_loop) {
            n += count_nodes(&nir_cf_as_loop(node)->body, kind);
         }
      }
      return n;
   }
   // Emits at the builder's cursor. A jump has to end its block, so callers open the else or close
   // the if straight afterwards.
   void jump(uint32_t type) { nir_builder_emit_instr(&b, &nir_jump_alloc(shader, type)->insn); }
   // Both runs must report the same progress, so the comparison has to leave the shader itself
   // untransformed for the second one.
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_remove_dead_control_flow(s), progress);
      });
      EXPECT_EQ(nir_pass_remove_dead_control_flow(shader), progress);
   }
   // True when the low bit of the input is set: 5 & 1 is 1, hence true, while 4 & 1 is 0, hence
   // false. The condition depends on an input, so the pass cannot pick a branch from it.
   nir_value *odd(uint32_t base) { return alu2(nir_op_ine, alu2(nir_op_iand, input(base), imm(1)), imm(0)); }
};

TEST_F(DeadCf, ConstantTrueKeepsTheThenBranchAndItsPhiValues)
{
   nir_value *x = input(0);
   nir_if_node *nif = nir_builder_open_if(&b, nir_builder_imm_int(&b, 1, 1));
   nir_value *t = alu2(nir_op_iadd, x, imm(1));
   nir_builder_open_else(&b, nif);
   nir_value *e = alu2(nir_op_imul, x, imm(3));
   nir_builder_close_if(&b, nif);
   // With x = 4 the branches give 5 and 12. Only the first can reach the output, so the phi gives
   // way to the addition and the multiplication leaves with the else branch.
   output(0, nir_builder_if_merge_phi(&b, t, e));
   check(true);
   EXPECT_EQ(ifs(), 0u);
   EXPECT_EQ(count(nir_insn_phi), 0u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_imul), 0u);
}

TEST_F(DeadCf, UndefinedConditionKeepsTheElseBranch)
{
   nir_if_node *nif = nir_builder_open_if(&b, nir_builder_undef(&b, 1, 1));
   store(buf(0), input(0));
   nir_builder_open_else(&b, nif);
   store(buf(1), input(1));
   nir_builder_close_if(&b, nif);
   EXPECT_TRUE(nir_pass_remove_dead_control_flow(shader));
   EXPECT_EQ(ifs(), 0u);
   ASSERT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
}

TEST_F(DeadCf, KeptBranchEndingInAJumpDropsWhatFollows)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   store(buf(0), input(0));
   // Once this if is replaced by its then branch, the break sits directly in the loop body and the
   // second store can no longer be reached.
   nir_if_node *nif = nir_builder_open_if(&b, nir_builder_imm_int(&b, 1, 1));
   jump(nir_jump_break);
   nir_builder_close_if(&b, nif);
   store(buf(1), input(1));
   nir_builder_close_loop(&b, loop);
   check(true);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
}

TEST_F(DeadCf, BothBranchesBreakingDropTheRestOfTheBody)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   // Neither branch can be chosen here, so both keep their stores. Control never gets past the if,
   // which removes the third store: two remain.
   nir_if_node *nif = nir_builder_open_if(&b, odd(0));
   store(buf(0), input(1));
   jump(nir_jump_break);
   nir_builder_open_else(&b, nif);
   store(buf(1), input(2));
   jump(nir_jump_break);
   nir_builder_close_if(&b, nif);
   store(buf(2), input(3));
   nir_builder_close_loop(&b, loop);
   check(true);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 2u);
}

TEST_F(DeadCf, CodeAfterALoopWithoutBreakGoes)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_if_node *nif = nir_builder_open_if(&b, odd(0));
   // The return leaves the whole function, so the loop has no exit leading to the store behind it.
   jump(nir_jump_return);
   nir_builder_close_if(&b, nif);
   nir_builder_close_loop(&b, loop);
   store(buf(0), input(1));
   EXPECT_TRUE(nir_pass_remove_dead_control_flow(shader));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 0u);
}

TEST_F(DeadCf, UnobservedIfsGoObservedOnesStay)
{
   // Computes values used only inside itself: deleted.
   nir_if_node *dead = nir_builder_open_if(&b, odd(0));
   alu2(nir_op_iadd, input(1), imm(2));
   nir_builder_close_if(&b, dead);
   // Feeds a phi after it: kept.
   nir_if_node *phi_if = nir_builder_open_if(&b, odd(2));
   nir_value *t = alu2(nir_op_iadd, input(3), imm(1));
   nir_builder_open_else(&b, phi_if);
   nir_value *e = imm(9);
   nir_builder_close_if(&b, phi_if);
   output(0, nir_builder_if_merge_phi(&b, t, e));
   // Loads a buffer without reorderable access: kept.
   nir_if_node *load_if = nir_builder_open_if(&b, odd(4));
   // Nothing uses the loaded value and no access flags are set on the load, so it is the load
   // itself that keeps the if.
   nir_intrinsic_insn *ld = nir_intrinsic_alloc(shader, nir_intrinsic_load_ssbo);
   ld->num_components = 1;
   ld->src[0].value = imm(0);
   ld->src[1].value = imm(0);
   nir_intrinsic_set_align_mul(ld, 4);
   nir_value_setup(&ld->insn, &ld->def, 1, 32);
   nir_builder_emit_instr(&b, &ld->insn);
   nir_builder_close_if(&b, load_if);
   EXPECT_TRUE(nir_pass_remove_dead_control_flow(shader));
   // Three ifs were built and one is removed.
   EXPECT_EQ(ifs(), 2u);
}

TEST_F(DeadCf, NothingToRemoveReportsNoProgress)
{
   nir_if_node *nif = nir_builder_open_if(&b, odd(0));
   // The store is visible outside the shader, and the condition is not constant, so the if has to
   // stay.
   store(buf(0), input(1));
   nir_builder_close_if(&b, nif);
   check(false);
}

} // namespace

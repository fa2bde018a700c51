// Continue constructs folded into loop bodies: loops with one and several continue paths,
// trailing and nested continues, unreachable constructs and nested loops, each run in the
// interpreter before and after, with no continue construct left and SSA form rebuilt.
#include "compiler/ir/vars/nir_registers.h"
#include "var_pass_test_util.h"

namespace {

// Builds loops whose counter increment sits in a continue construct and checks that folding the
// construct into the body keeps the results. Each test opens a loop, emits a body through the
// shared builder and closes it, then hands over to check() or calls the fold itself. The counter
// and the sum are variables while the program is built, and where a fold is expected they become
// SSA values first, so that it has to cope with phis. Folding at list level leaves the flag
// registers to be counted, while the whole pass also brings the body back to SSA form.
class InlineContinues : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      counter = local(glsl_uint_type(), "i");
      acc = local(glsl_uint_type(), "acc");
      store(var(counter), imm(0));
      store(var(acc), imm(0));
      // The mask keeps the limit within 0 to 7, so each counted loop ends whatever the input
      // holds, and past the break test the counter is at most 6.
      limit = alu2(nir_op_iand, input(0), imm(7));
      bits = input(1);
   }
   // loop { i = load; if (i >= limit) break; <body> } continue { i = i + 1 }
   nir_loop_node *open_counted_loop()
   {
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_loop_add_continue_block(loop);
      nir_value *i = load(var(counter));
      jump_if(alu2(nir_op_uge, i, limit), nir_jump_break);
      return loop;
   }
   void close_counted_loop(nir_loop_node *loop)
   {
      // From here the builder writes into the construct, which runs after a continue and after
      // falling off the end of the body. A fold that lost it on one of these paths would leave the
      // counter standing still there.
      nir_builder_open_loop_continue(&b, loop);
      store(var(counter), alu2(nir_op_iadd, load(var(counter)), imm(1)));
      nir_builder_close_loop(&b, loop);
   }
   // Bit k of the second input, for the current counter (plus an offset) as a condition.
   nir_value *bit(unsigned offset = 0)
   {
      // The offsets 0, 8 and 16 read separate bits because the counter stays below 7 in the body.
      // With bits 0x200 and counter 1, bit(8) shifts by 9 and is true, while bit() shifts by 1 and
      // is false.
      nir_value *i = alu2(nir_op_iadd, load(var(counter)), imm(offset));
      return alu2(nir_op_ine, alu2(nir_op_iand, alu2(nir_op_ushr, bits, i), imm(1)), imm(0));
   }
   void jump(uint32_t type) { nir_builder_emit_instr(&b, &nir_jump_alloc(shader, type)->insn); }
   void jump_if(nir_value *c, uint32_t type)
   {
      nir_if_node *nif = nir_builder_open_if(&b, c);
      jump(type);
      nir_builder_close_if(&b, nif);
   }
   void accumulate(unsigned scale)
   {
      // Adds counter * scale, so the first iteration adds nothing; a limit of 4 with scale 3 gives
      // 0 + 3 + 6 + 9 = 18. Each call emits one imul, which lets tests count the calls that
      // survive.
      nir_value *i = load(var(counter));
      store(var(acc), alu2(nir_op_iadd, load(var(acc)), alu2(nir_op_imul, i, imm(scale))));
   }
   // Puts the program into SSA form (phis in loop headers and continue blocks), checks that
   // folding keeps its results, then folds it here.
   void check(bool expect_progress = true)
   {
      output(0, load(var(acc)));
      // With the final counter as an output, a lost or doubled increment shows even where the sum
      // happens to agree.
      output(1, load(var(counter)));
      nir_pass_vars_to_ssa(shader);
      ASSERT_GT(continue_constructs(), 0u);
      expect_same_results([expect_progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_inline_continue_constructs(s), expect_progress);
      });
      EXPECT_EQ(nir_pass_inline_continue_constructs(shader), expect_progress);
      EXPECT_EQ(continue_constructs(), 0u);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
   }
   unsigned continue_constructs() { return constructs_in(&impl->body); }
   static unsigned constructs_in(nir_seq_list *list)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *node = nir_cf_from_link(l);
         if (node->kind == nir_cf_if) {
            n += constructs_in(&nir_cf_as_if(node)->then_list);
            n += constructs_in(&nir_cf_as_if(node)->else_list);
         } else if (node->kind == nir_cf_loop) {
            nir_loop_node *loop = nir_cf_as_loop(node);
            // A loop counts once if its construct holds any node, and both lists are searched
            // because either can contain further loops.
            n += !nir_seq_list_is_empty(&loop->continue_list);
            n += constructs_in(&loop->body) + constructs_in(&loop->continue_list);
         }
      }
      return n;
   }
   unsigned flag_registers()
   {
      unsigned n = 0;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *d = nir_insn_as_intrinsic_of(i, nir_intrinsic_decl_reg);
         // The width tells flags apart: the counter and the sum are 32 bits wide, so registers
         // made for their phis are not counted.
         n += d && nir_intrinsic_bit_size(d) == 1;
      });
      return n;
   }

   nir_variable *counter, *acc;
   nir_value *limit, *bits;
};

TEST_F(InlineContinues, BodyFallingIntoTheConstructNeedsNoFlag)
{
   nir_loop_node *loop = open_counted_loop();
   accumulate(3);
   close_counted_loop(loop);
   output(0, load(var(acc)));
   nir_pass_vars_to_ssa(shader);
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_inline_continue_constructs(s)); });
   // Registers are still in place after this call, so the flags must be counted before
   // nir_pass_registers_to_ssa() removes them.
   EXPECT_TRUE(nir_cf_list_inline_continue_constructs(&impl->body));
   EXPECT_EQ(flag_registers(), 0u);
   EXPECT_EQ(continue_constructs(), 0u);
   nir_pass_registers_to_ssa(impl);
}

TEST_F(InlineContinues, TrailingContinueIsDroppedFirst)
{
   nir_loop_node *loop = open_counted_loop();
   accumulate(2);
   jump(nir_jump_continue);
   close_counted_loop(loop);
   output(0, load(var(acc)));
   nir_pass_vars_to_ssa(shader);
   EXPECT_TRUE(nir_cf_list_inline_continue_constructs(&impl->body));
   EXPECT_EQ(flag_registers(), 0u);
   EXPECT_EQ(count(nir_insn_jump, nir_jump_continue), 0u);
   nir_pass_registers_to_ssa(impl);
}

TEST_F(InlineContinues, SeveralContinuePathsGuardTheCodeTheySkip)
{
   nir_loop_node *loop = open_counted_loop();
   jump_if(bit(), nir_jump_continue);
   accumulate(1);
   // With bits 0x200, iteration 1 passes the first test, adds 1 and continues here, skipping the
   // 5; with bits 0x2 it skips both.
   jump_if(bit(8), nir_jump_continue);
   accumulate(5);
   close_counted_loop(loop);
   check();
}

TEST_F(InlineContinues, BothBranchesJumpingLoseTheCodeAfterThem)
{
   nir_loop_node *loop = open_counted_loop();
   accumulate(1);
   nir_if_node *nif = nir_builder_open_if(&b, bit());
   jump(nir_jump_continue);
   nir_builder_open_else(&b, nif);
   jump(nir_jump_break);
   nir_builder_close_if(&b, nif);
   accumulate(100); // unreachable
   close_counted_loop(loop);
   check();
   // One multiplication is left, that of accumulate(1); the one by 100 went with the unreachable
   // code.
   EXPECT_EQ(count(nir_insn_alu, nir_op_imul), 1u);
}

TEST_F(InlineContinues, NestedContinueGuardsTheOuterCode)
{
   nir_loop_node *loop = open_counted_loop();
   nir_if_node *outer = nir_builder_open_if(&b, bit(16));
   accumulate(7);
   // Taken, this must skip the 11 and also the 17 outside the if. In iteration 1 the paths add 7,
   // 35 or, through the else, 30, so a wrong guard changes the sum.
   jump_if(bit(), nir_jump_continue);
   accumulate(11);
   nir_builder_open_else(&b, outer);
   accumulate(13);
   nir_builder_close_if(&b, outer);
   accumulate(17);
   close_counted_loop(loop);
   check();
}

TEST_F(InlineContinues, ContinueInElseFollowedByCode)
{
   nir_loop_node *loop = open_counted_loop();
   nir_if_node *nif = nir_builder_open_if(&b, bit());
   accumulate(3);
   nir_builder_open_else(&b, nif);
   accumulate(9);
   jump(nir_jump_continue);
   nir_builder_close_if(&b, nif);
   accumulate(27);
   close_counted_loop(loop);
   check();
}

TEST_F(InlineContinues, UnreachableConstructIsDeleted)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_loop_add_continue_block(loop);
   accumulate(1);
   // The body ends in a break on its only path, so nothing enters the construct, and deleting it
   // still counts as progress.
   jump(nir_jump_break);
   nir_builder_open_loop_continue(&b, loop);
   accumulate(1000);
   nir_builder_close_loop(&b, loop);
   check();
   EXPECT_EQ(count(nir_insn_alu, nir_op_imul), 1u);
}

TEST_F(InlineContinues, InnerLoopsFoldFirstWithFlagsOfTheirOwn)
{
   nir_variable *j = local(glsl_uint_type(), "j");
   nir_loop_node *loop = open_counted_loop();
   store(var(j), imm(0));
   nir_loop_node *inner = nir_builder_open_loop(&b);
   nir_loop_add_continue_block(inner);
   jump_if(alu2(nir_op_uge, load(var(j)), imm(3)), nir_jump_break);
   nir_value *c = alu2(nir_op_ine, alu2(nir_op_iand, load(var(j)), imm(1)), imm(0));
   // Only j = 1 continues, so accumulate(2) runs for j = 0 and j = 2 in each outer iteration.
   jump_if(c, nir_jump_continue);
   accumulate(2);
   nir_builder_open_loop_continue(&b, inner);
   store(var(j), alu2(nir_op_iadd, load(var(j)), imm(1)));
   nir_builder_close_loop(&b, inner);
   jump_if(bit(), nir_jump_continue);
   accumulate(1);
   close_counted_loop(loop);
   output(0, load(var(acc)));
   nir_pass_vars_to_ssa(shader);
   ASSERT_EQ(continue_constructs(), 2u);
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_inline_continue_constructs(s)); });
   EXPECT_TRUE(nir_cf_list_inline_continue_constructs(&impl->body));
   // Each loop reaches its construct by a continue and by falling through, which takes one flag
   // per loop.
   EXPECT_EQ(flag_registers(), 2u);
   EXPECT_EQ(continue_constructs(), 0u);
   nir_pass_registers_to_ssa(impl);
}

TEST_F(InlineContinues, LoopsWithoutConstructsAreUntouched)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   accumulate(1);
   jump(nir_jump_break);
   nir_builder_close_loop(&b, loop);
   output(0, load(var(acc)));
   EXPECT_FALSE(nir_pass_inline_continue_constructs(shader));
}

} // namespace

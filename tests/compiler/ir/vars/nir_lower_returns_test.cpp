// Return lowering: the Part's shapes of returns, each run in the interpreter before and after
// (the outputs written before a return must be the only ones), and no return left.
#include "var_pass_test_util.h"

namespace {

// Each test builds its shape through the builder and ends in check(), which lowers `shader` in
// place, so counts taken after check() describe the lowered code.
class LowerReturns : public VarPassTest {
 protected:
   void ret() { nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_return)->insn); }
   void brk() { nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn); }
   // True when the low bit of the input is set: 3 gives 1 != 0, true; 4 gives 0 != 0, false. The
   // branch depends on the input, so it can't be folded to one side while the shape is built.
   nir_value *cond(uint32_t base) { return alu2(nir_op_ine, alu2(nir_op_iand, input(base), imm(1)), imm(0)); }
   // Recognises the pass's variable by its name alone, so a test must not name a local of its own
   // "return". Each local needs a name, since strcmp reads it.
   bool has_return_var()
   {
      for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l))
         if (!strcmp(nir_link_owner<nir_variable>(l)->name, "return"))
            return true;
      return false;
   }
   void check()
   {
      // This comparison has to come before the lowering below. The callback works on its own
      // shader, so `shader` still holds its returns afterwards and the second call must report
      // progress again.
      expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_lower_returns(s)); });
      EXPECT_TRUE(nir_pass_lower_returns(shader));
      EXPECT_EQ(count(nir_insn_jump, nir_jump_return), 0u);
   }
};

TEST_F(LowerReturns, ReturnAtTheEndIsRemovedWithoutAVariable)
{
   output(0, input(0));
   ret();
   check();
   // Nothing follows the return, so there is nothing to skip and no flag to keep.
   EXPECT_FALSE(has_return_var());
}

TEST_F(LowerReturns, ReturnInThenMovesTheRestIntoElse)
{
   nir_if_node *nif = nir_builder_open_if(&b, cond(0));
   output(0, imm(1));
   ret();
   nir_builder_close_if(&b, nif);
   // This must run only when the low bit of input 0 is clear. With input 0 = 1 the sole output is
   // out0 = 1.
   output(1, imm(2));
   check();
   EXPECT_TRUE(has_return_var());
   // No test of the variable: the rest lives in the else list.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 0u);
}

TEST_F(LowerReturns, ReturnsInBothBranchesDeleteTheRest)
{
   nir_if_node *nif = nir_builder_open_if(&b, cond(0));
   output(0, imm(1));
   ret();
   nir_builder_open_else(&b, nif);
   output(0, imm(2));
   ret();
   nir_builder_close_if(&b, nif);
   output(1, imm(3));
   check();
   // Three outputs were built. The one after the if can't be reached, since both branches return,
   // so only the two inside the branches remain.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_unit_test_output), 2u);
}

TEST_F(LowerReturns, ReturnTwoIfsDeepIsGuardedByTheVariable)
{
   nir_if_node *outer = nir_builder_open_if(&b, cond(0));
   nir_if_node *inner = nir_builder_open_if(&b, cond(1));
   output(0, imm(1));
   ret();
   nir_builder_close_if(&b, inner);
   output(1, imm(2));
   nir_builder_close_if(&b, outer);
   output(2, imm(3));
   check();
   // The output after the inner if can move into that if's else list. The one after the outer if
   // is reached both with and without a return taken, so it needs the single test of the variable.
   // With both low bits set only out0 is written; with input 0 odd and input 1 even, out1 and out2
   // are.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 1u);
}

TEST_F(LowerReturns, ReturnInALoopBreaksAndIsTestedAfter)
{
   nir_variable *i = local(glsl_uint_type(), "i");
   store(var(i), imm(0));
   // The limit lies in 0..7 while the loop stops at 5, so both ways out are possible. Input 3
   // returns with out0 = 3 and leaves out1 unwritten; input 6 runs to the stop and writes out1 =
   // 5.
   nir_value *limit = alu2(nir_op_iand, input(0), imm(7));
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_value *iv = load(var(i));
   nir_if_node *stop = nir_builder_open_if(&b, alu2(nir_op_uge, iv, imm(5)));
   brk();
   nir_builder_close_if(&b, stop);
   nir_if_node *r = nir_builder_open_if(&b, alu2(nir_op_ieq, iv, limit));
   output(0, iv);
   ret();
   nir_builder_close_if(&b, r);
   store(var(i), alu2(nir_op_iadd, iv, imm(1)));
   nir_builder_close_loop(&b, loop);
   output(1, load(var(i)));
   check();
   // One break is the loop's own stop; at least one more must have taken the place of the return.
   EXPECT_GE(count(nir_insn_jump, nir_jump_break), 2u);
}

// loop { if (c) { out0 = 1; return; } x = in1 + 1; break; } out1 = x: the return's break is a
// second way out of the loop, which x no longer dominates, so x reaches the use after the loop
// through a phi.
TEST_F(LowerReturns, AValueDefinedAfterAReturnInALoopReachesItsUseThroughAPhi)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_if_node *r = nir_builder_open_if(&b, cond(0));
   output(0, imm(1));
   ret();
   nir_builder_close_if(&b, r);
   nir_value *x = alu2(nir_op_iadd, input(1), imm(1));
   brk();
   nir_builder_close_loop(&b, loop);
   output(1, x);
   check();
   EXPECT_GE(count(nir_insn_phi), 1u);
}

TEST_F(LowerReturns, ReturnInANestedLoopBreaksOutOfBoth)
{
   nir_variable *i = local(glsl_uint_type(), "i");
   store(var(i), imm(0));
   // The limit lies in 0..3, below the stop at 4, so every input returns and out1 is never
   // written. If the return left only the inner loop, input 2 would go on counting and end with
   // out1 = 4.
   nir_value *limit = alu2(nir_op_iand, input(0), imm(3));
   nir_loop_node *outer = nir_builder_open_loop(&b);
   nir_value *iv = load(var(i));
   nir_if_node *stop = nir_builder_open_if(&b, alu2(nir_op_uge, iv, imm(4)));
   brk();
   nir_builder_close_if(&b, stop);
   nir_loop_node *inner = nir_builder_open_loop(&b);
   nir_if_node *r = nir_builder_open_if(&b, alu2(nir_op_ieq, iv, limit));
   output(0, iv);
   ret();
   nir_builder_close_if(&b, r);
   // Ends the inner loop after one pass when there was no return, so that the counter can advance.
   brk();
   nir_builder_close_loop(&b, inner);
   store(var(i), alu2(nir_op_iadd, iv, imm(1)));
   nir_builder_close_loop(&b, outer);
   output(1, load(var(i)));
   check();
}

// loop { i = load; if (i >= 6) break; } continue { if (i == limit) { out0 = i; return; } i = i + 1 }
TEST_F(LowerReturns, ReturnInAContinueConstructBreaksOutOfTheLoop)
{
   nir_variable *i = local(glsl_uint_type(), "i");
   store(var(i), imm(0));
   // Limits 0..5 return from the continue list; 6 and 7 leave through the break in the body first,
   // as i >= 6 is tested before the continue list runs. Input 6 gives out1 = 6.
   nir_value *limit = alu2(nir_op_iand, input(0), imm(7));
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_loop_add_continue_block(loop);
   nir_if_node *stop = nir_builder_open_if(&b, alu2(nir_op_uge, load(var(i)), imm(6)));
   brk();
   nir_builder_close_if(&b, stop);
   nir_builder_open_loop_continue(&b, loop);
   nir_value *iv = load(var(i));
   nir_if_node *r = nir_builder_open_if(&b, alu2(nir_op_ieq, iv, limit));
   output(0, iv);
   ret();
   nir_builder_close_if(&b, r);
   store(var(i), alu2(nir_op_iadd, iv, imm(1)));
   nir_builder_close_loop(&b, loop);
   output(1, load(var(i)));
   check();
}

TEST_F(LowerReturns, UnreachableCodeAfterAReturningIfIsDeleted)
{
   nir_if_node *nif = nir_builder_open_if(&b, cond(0));
   ret();
   nir_builder_open_else(&b, nif);
   ret();
   nir_builder_close_if(&b, nif);
   // The block after the if has no predecessors.
   nir_loop_node *loop = nir_builder_open_loop(&b);
   // Gives the loop a way out. The pass has to delete a whole loop here as well as plain
   // instructions, and then the output behind it.
   brk();
   nir_builder_close_loop(&b, loop);
   output(0, imm(5));
   check();
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_unit_test_output), 0u);
}

TEST_F(LowerReturns, ShaderWithoutReturnsReportsNothing)
{
   output(0, input(0));
   // The result tells the caller whether anything changed, so a shader without returns must give
   // false.
   EXPECT_FALSE(nir_pass_lower_returns(shader));
}

} // namespace

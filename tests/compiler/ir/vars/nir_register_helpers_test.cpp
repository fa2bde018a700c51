// Register helpers: values, phis and the escaping values of one block turned into registers,
// each checked where the loads and stores land and, through registers to SSA, in the
// interpreter.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "var_pass_test_util.h"

namespace {

class RegisterHelpers : public VarPassTest {
 protected:
   // if (in0 & 1) { t = in1 + 1 } else { e = in1 * 3 }; m = phi(t, e); out0 = m + m
   nir_value *diamond(nir_phi_insn **phi_out = nullptr, nir_value **then_value = nullptr)
   {
      nir_value *x = input(1);
      nir_value *c = alu2(nir_op_ieq, alu2(nir_op_iand, input(0), imm(1)), imm(0));
      nir_if_node *nif = nir_builder_open_if(&b, c);
      nir_value *t = alu2(nir_op_iadd, x, imm(1));
      nir_builder_open_else(&b, nif);
      nir_value *e = alu2(nir_op_imul, x, imm(3));
      nir_builder_close_if(&b, nif);
      nir_value *m = nir_builder_if_merge_phi(&b, t, e);
      if (phi_out)
         *phi_out = nir_insn_as_phi(nir_value_producer(m));
      if (then_value)
         *then_value = t;
      output(0, alu2(nir_op_iadd, m, m));
      return m;
   }
   static void back_to_ssa(nir_shader_ir *s)
   {
      nir_pass_registers_to_ssa(first_impl(s));
      EXPECT_EQ(count(s, nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
   }
   // The (last) block of the clone's body that holds an instruction of the kind.
   static nir_bblock *block_holding(nir_shader_ir *s, unsigned kind)
   {
      nir_bblock *found = nullptr;
      nir_impl_walk_insns(first_impl(s), [&](nir_bblock *bl, nir_insn *i) {
         if (i->kind == kind)
            found = bl;
      });
      return found;
   }
   static nir_insn *block_insn_of(nir_bblock *block, uint32_t intrinsic)
   {
      for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i))
         if (nir_insn_as_intrinsic_of(i, intrinsic))
            return i;
      return nullptr;
   }
};

TEST_F(RegisterHelpers, ValueReadTwiceByOneInstructionGetsOneLoad)
{
   nir_value *x = alu2(nir_op_iadd, input(0), imm(1));
   nir_value *sum = alu2(nir_op_iadd, x, x);
   output(0, sum);
   expect_same_results([](nir_shader_ir *s) {
      nir_func_body *fi = first_impl(s);
      nir_insn *add = nullptr;
      nir_impl_walk_insns(fi, [&](nir_bblock *, nir_insn *i) {
         if (!add && i->kind == nir_insn_alu)
            add = i;
      });
      nir_value_to_register(nir_instr_result(add), fi);
   });
   nir_value *reg = nir_value_to_register(x, impl);
   nir_alu_insn *user = nir_insn_as_alu(nir_value_producer(sum));
   EXPECT_EQ(user->src[0].src.value, user->src[1].src.value);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_reg), 1u);
   // The store follows the definition; the register takes the value's shape.
   nir_insn *store = nir_insn_next(nir_value_producer(x));
   ASSERT_TRUE(nir_insn_as_intrinsic_of(store, nir_intrinsic_store_reg));
   EXPECT_EQ(nir_intrinsic_write_mask(nir_insn_as_intrinsic(store)), 1u);
   EXPECT_EQ(nir_intrinsic_divergent(nir_reg_decl(reg)), 1u);
}

TEST_F(RegisterHelpers, PhisBecomeRegistersStoredInTheirPredecessors)
{
   nir_phi_insn *phi;
   diamond(&phi);
   for (bool in_preds : {true, false})
      expect_same_results([in_preds](nir_shader_ir *s) {
         EXPECT_TRUE(nir_block_phis_to_registers(block_holding(s, nir_insn_phi), in_preds));
         EXPECT_EQ(count(s, nir_insn_phi), 0u);
         back_to_ssa(s);
      });
   nir_phi_source *first = nir_link_owner<nir_phi_source>(nir_seq_list_first(&phi->srcs));
   nir_bblock *then_end = first->pred;
   ASSERT_TRUE(nir_block_phis_to_registers(phi->insn.block, false));
   // The source is defined in its predecessor, so the store stays there.
   EXPECT_NE(block_insn_of(then_end, nir_intrinsic_store_reg), nullptr);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_reg), 2u);
}

TEST_F(RegisterHelpers, PhiSourceStoreClimbsUnconditionalPredecessors)
{
   // The then-branch holds only a nested if; its source, defined before the outer if, climbs
   // from the then-branch's last block (entered unconditionally from both arms of the nested
   // if) into those arms, whose predecessor ends in a branch: one store in each arm.
   nir_value *x = input(1);
   nir_value *c = alu2(nir_op_ine, alu2(nir_op_iand, input(0), imm(1)), imm(0));
   nir_value *d = alu2(nir_op_ine, alu2(nir_op_iand, input(0), imm(2)), imm(0));
   nir_if_node *outer = nir_builder_open_if(&b, c);
   nir_if_node *inner = nir_builder_open_if(&b, d);
   output(1, x);
   nir_builder_close_if(&b, inner);
   nir_builder_open_else(&b, outer);
   nir_value *e = alu2(nir_op_imul, x, imm(3));
   nir_builder_close_if(&b, outer);
   nir_value *m = nir_builder_if_merge_phi(&b, x, e);
   output(0, m);
   expect_same_results([](nir_shader_ir *s) {
      nir_block_phis_to_registers(block_holding(s, nir_insn_phi), false);
      back_to_ssa(s);
   });
   nir_block_phis_to_registers(nir_value_producer(m)->block, false);
   EXPECT_NE(block_insn_of(nir_list_last_block(&inner->then_list), nir_intrinsic_store_reg),
             nullptr);
   EXPECT_NE(block_insn_of(nir_list_last_block(&inner->else_list), nir_intrinsic_store_reg),
             nullptr);
   EXPECT_EQ(block_insn_of(nir_list_last_block(&outer->then_list), nir_intrinsic_store_reg),
             nullptr);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_reg), 3u);
}

TEST_F(RegisterHelpers, BlockWithoutPhisChangesNothing)
{
   output(0, input(0));
   EXPECT_FALSE(nir_block_phis_to_registers(entry(), true));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
}

TEST_F(RegisterHelpers, BlockValuesThatEscapeBecomeRegisters)
{
   // Values of the entry block: one read only inside it, one read after the if, one read by
   // the if's condition; a constant and an undefined value read later.
   nir_value *local = alu2(nir_op_iadd, input(0), imm(1));
   nir_value *escaping = alu2(nir_op_imul, local, imm(3));
   nir_value *cond = alu2(nir_op_ult, escaping, imm(100));
   nir_value *k = imm(7);
   nir_value *u = nir_builder_undef(&b, 1, 32);
   nir_if_node *nif = nir_builder_open_if(&b, cond);
   output(1, alu2(nir_op_iadd, k, escaping));
   nir_builder_close_if(&b, nif);
   output(0, nir_builder_alu_3src(&b, nir_op_bcsel, alu2(nir_op_ieq, escaping, imm(0)), u, escaping));
   expect_same_results([](nir_shader_ir *s) {
      EXPECT_TRUE(nir_block_values_to_registers(nir_impl_entry_block(first_impl(s))));
      back_to_ssa(s);
   });
   ASSERT_TRUE(nir_block_values_to_registers(entry()));
   // What is read only inside the block stays an SSA value.
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(escaping))->src[0].src.value, local);
   // The if condition reads a load placed at the end of the block before the if.
   nir_insn *cond_load = nir_value_producer(nif->condition.value);
   EXPECT_TRUE(nir_insn_as_intrinsic_of(cond_load, nir_intrinsic_load_reg));
   EXPECT_EQ(cond_load, nir_block_last_insn(entry()));
   // The constant is read only by its store now; the undefined value by nothing.
   EXPECT_EQ(nir_value_use_count(k), 1u);
   EXPECT_FALSE(nir_value_has_uses(u));
   // The helper's own loads are not converted again when it meets them.
   EXPECT_FALSE(nir_block_values_to_registers(nir_list_first_block(&nif->then_list)));
}

TEST_F(RegisterHelpers, BlockOfConstantsAndUndefinedValuesReportsNothing)
{
   nir_value *c = alu2(nir_op_ieq, alu2(nir_op_iand, input(0), imm(1)), imm(0));
   nir_if_node *nif = nir_builder_open_if(&b, c);
   nir_bblock *consts = nir_list_first_block(&nif->then_list);
   nir_value *k = imm(5);
   nir_value *u = nir_builder_undef(&b, 1, 32);
   nir_if_node *inner = nir_builder_open_if(&b, c);
   output(0, alu2(nir_op_iadd, k, u));
   nir_builder_close_if(&b, inner);
   nir_builder_close_if(&b, nif);
   ASSERT_EQ(consts, nir_value_producer(k)->block);
   expect_same_results([](nir_shader_ir *s) {
      EXPECT_FALSE(nir_block_values_to_registers(block_holding(s, nir_insn_undef)));
      back_to_ssa(s);
   });
   EXPECT_FALSE(nir_block_values_to_registers(consts));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 2u);
   EXPECT_EQ(nir_value_use_count(k), 1u);
   EXPECT_FALSE(nir_value_has_uses(u));
   // The undefined value's register is never written; the constant's is, right after it.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_reg), 1u);
   EXPECT_TRUE(nir_insn_as_intrinsic_of(nir_insn_next(nir_value_producer(k)),
                                        nir_intrinsic_store_reg));
}

} // namespace

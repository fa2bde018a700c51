// Goto structurisation: unstructured bodies built by hand (a diamond with a phi, nested loops
// that leave through break and continue flags, an irreducible pair of blocks, levels that
// jumps bypass) give, once structured, what the interpreter computed on the gotos; the
// validator checks every result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alu_lowering_test_util.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_structurize.h"
#include "interp_test_build.h"

namespace {

class StructurizeTest : public InterpTest {
 protected:
   // n blocks in a flat, unstructured body; block 0 is the entry block.
   std::vector<nir_bblock *> make_blocks(unsigned n)
   {
      std::vector<nir_intrinsic_insn *> marks;
      for (unsigned i = 1; i < n; i++)
         marks.push_back(intr(entry(), nir_intrinsic_nop, {}));
      for (nir_intrinsic_insn *m : marks)
         nir_block_split_before_instr(&m->insn);
      impl->structured = 0;
      std::vector<nir_bblock *> blocks = {entry()};
      for (nir_intrinsic_insn *m : marks)
         blocks.push_back(m->insn.block);
      return blocks;
   }
   void go(nir_bblock *from, nir_bblock *to)
   {
      nir_jump_insn *j = nir_jump_alloc(shader, nir_jump_goto);
      j->target = to;
      nir_instr_place_at_cursor(nir_insert_after_block, from, &j->insn);
   }
   void go_if(nir_bblock *from, nir_value *cond, nir_bblock *then_to, nir_bblock *else_to)
   {
      nir_jump_insn *j = nir_jump_alloc(shader, nir_jump_goto_if);
      j->condition.value = cond;
      j->target = then_to;
      j->else_target = else_to;
      nir_instr_place_at_cursor(nir_insert_after_block, from, &j->insn);
   }
   void ret(nir_bblock *from) { jump(from, nir_jump_return); }
   // A counter in a function-local variable.
   nir_variable *counter(const char *name) { return nir_impl_make_local_var(impl, glsl_uint_type(), name); }
   nir_value *get(nir_bblock *b, nir_variable *v) { return load_deref(b, deref_var(b, v)); }
   void set(nir_bblock *b, nir_variable *v, nir_value *x) { store_deref(b, deref_var(b, v), x, 1); }
   nir_value *bump(nir_bblock *b, nir_variable *v)
   {
      nir_value *n = op(b, nir_op_iadd, {get(b, v), imm(b, 1)});
      set(b, v, n);
      return n;
   }
   nir_value *lane_mod(nir_bblock *b, nir_value *lane, unsigned m)
   {
      return op(b, nir_op_umod, {lane, imm(b, m)});
   }
   // The structured result matches the gotos on 64 lanes of random inputs.
   void expect_same_results(const std::vector<lowering_input> &inputs = {{0, 1, 32, {}}})
   {
      ASSERT_EQ(validate(), "");
      EXPECT_EQ(check_lowering(shader, mem_ctx,
                               [](nir_shader_ir *s) {
                                  EXPECT_TRUE(nir_pass_structurize_gotos(s));
                                  EXPECT_FALSE(s->internal_error);
                               },
                               inputs, 6, 31),
                "");
      ASSERT_TRUE(nir_pass_structurize_gotos(shader));
      EXPECT_TRUE(impl->structured);
      EXPECT_FALSE(has_continue_list(&impl->body)) << "the loops' continue blocks are folded back";
   }
   bool has_continue_list(nir_seq_list *list)
   {
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *c = nir_cf_from_link(l);
         if (c->kind == nir_cf_if &&
             (has_continue_list(&nir_cf_as_if(c)->then_list) || has_continue_list(&nir_cf_as_if(c)->else_list)))
            return true;
         if (c->kind == nir_cf_loop && (!nir_seq_list_is_empty(&nir_cf_as_loop(c)->continue_list) ||
                                        has_continue_list(&nir_cf_as_loop(c)->body)))
            return true;
      }
      return false;
   }
   unsigned count_vars(const char *name)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l))
         n += strcmp(nir_link_owner<nir_variable>(l)->name, name) == 0;
      return n;
   }
   unsigned count_cf(nir_seq_list *list, nir_cf_kind kind)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *c = nir_cf_from_link(l);
         n += c->kind == kind;
         if (c->kind == nir_cf_if) {
            n += count_cf(&nir_cf_as_if(c)->then_list, kind) + count_cf(&nir_cf_as_if(c)->else_list, kind);
         } else if (c->kind == nir_cf_loop) {
            n += count_cf(&nir_cf_as_loop(c)->body, kind);
         }
      }
      return n;
   }
   nir_value *lane() { return divergent_input(entry(), 0); }
};

TEST_F(StructurizeTest, ADiamondWithAPhi)
{
   std::vector<nir_bblock *> b = make_blocks(4);
   nir_value *x = lane();
   go_if(b[0], op(b[0], nir_op_ine, {op(b[0], nir_op_iand, {x, imm(b[0], 1)}), imm(b[0], 0)}), b[1], b[2]);
   output(b[1], 1, x);
   nir_value *one = op(b[1], nir_op_iadd, {x, imm(b[1], 10)});
   go(b[1], b[3]);
   output(b[2], 2, x);
   nir_value *two = op(b[2], nir_op_imul, {x, imm(b[2], 3)});
   go(b[2], b[3]);
   nir_phi_insn *p = phi();
   phi_src(p, b[1], one);
   phi_src(p, b[2], two);
   place_phi(b[3], p);
   output(b[3], 3, &p->def);
   ret(b[3]);
   expect_same_results();
   // The two arms are one level chosen by the branch's own condition; the join may be reached
   // from before that level, so the level sits in an if on a decision that b0 makes as a
   // plain value (here always true). No decision needs a variable.
   EXPECT_EQ(count_cf(&impl->body, nir_cf_if), 2u);
   EXPECT_EQ(count_cf(&impl->body, nir_cf_loop), 0u);
   EXPECT_EQ(count_vars("path_select"), 0u);
   EXPECT_EQ(count_vars("path_conditional"), 0u);
}

TEST_F(StructurizeTest, NestedLoopsLeaveThroughBreakAndContinueFlags)
{
   // b0: i = 0; goto b1
   // b1 (outer head): i++; j = 0; if (i > 3) goto b5 else goto b2
   // b2 (inner head): out(j); j++; if (j > lane % 7 + 2) goto b3 else goto b4
   // b4: if (j == 5) goto b5 (leaves both loops) else goto b6
   // b6: if (j == 4 and lane odd) goto b1 (the outer loop's next iteration) else goto b2
   // b3: goto b1
   // b5: out(i); return
   std::vector<nir_bblock *> b = make_blocks(7);
   nir_bblock *b0 = b[0], *b1 = b[1], *b2 = b[2], *b4 = b[3], *b6 = b[4], *b3 = b[5], *b5 = b[6];
   nir_value *x = lane();
   nir_variable *i = counter("i"), *j = counter("j");
   set(b0, i, imm(b0, 0));
   go(b0, b1);
   nir_value *ni = bump(b1, i);
   set(b1, j, imm(b1, 0));
   go_if(b1, op(b1, nir_op_ult, {imm(b1, 3), ni}), b5, b2);
   output(b2, 1, get(b2, j));
   nir_value *nj = bump(b2, j);
   nir_value *limit = op(b2, nir_op_iadd, {lane_mod(b2, x, 7), imm(b2, 2)});
   go_if(b2, op(b2, nir_op_ult, {limit, nj}), b3, b4);
   go_if(b4, op(b4, nir_op_ieq, {get(b4, j), imm(b4, 5)}), b5, b6);
   nir_value *odd = op(b6, nir_op_ine, {op(b6, nir_op_iand, {x, imm(b6, 1)}), imm(b6, 0)});
   go_if(b6, op(b6, nir_op_iand, {op(b6, nir_op_ieq, {get(b6, j), imm(b6, 4)}), odd}), b1, b2);
   go(b3, b1);
   output(b5, 2, get(b5, i));
   ret(b5);
   expect_same_results();
   EXPECT_EQ(count_cf(&impl->body, nir_cf_loop), 2u);
   EXPECT_EQ(count_vars("path_break"), 1u);
   EXPECT_EQ(count_vars("path_continue"), 1u);
}

TEST_F(StructurizeTest, AnIrreduciblePairBecomesOneLoop)
{
   // b0: i = 0; if (lane odd) goto b1 else goto b2  (both enter the cycle)
   // b1: out(10 + i); i++; if (i > 4) goto b3 else goto b2
   // b2: out(20 + i); i++; if (i > 5) goto b3 else goto b1
   // b3: out(i); return
   std::vector<nir_bblock *> b = make_blocks(4);
   nir_value *x = lane();
   nir_variable *i = counter("i");
   set(b[0], i, op(b[0], nir_op_umod, {x, imm(b[0], 3)}));
   go_if(b[0], op(b[0], nir_op_ine, {op(b[0], nir_op_iand, {x, imm(b[0], 1)}), imm(b[0], 0)}), b[1], b[2]);
   output(b[1], 1, op(b[1], nir_op_iadd, {get(b[1], i), imm(b[1], 10)}));
   go_if(b[1], op(b[1], nir_op_ult, {imm(b[1], 4), bump(b[1], i)}), b[3], b[2]);
   output(b[2], 2, op(b[2], nir_op_iadd, {get(b[2], i), imm(b[2], 20)}));
   go_if(b[2], op(b[2], nir_op_ult, {imm(b[2], 5), bump(b[2], i)}), b[3], b[1]);
   output(b[3], 3, get(b[3], i));
   ret(b[3]);
   expect_same_results();
   EXPECT_EQ(count_cf(&impl->body, nir_cf_loop), 1u);
   // The loop dispatches on the level's selector; the entry sets it before the loop.
   EXPECT_GE(count_vars("path_select"), 1u);
}

TEST_F(StructurizeTest, ALevelThatLaterJumpsBypassIsSkippable)
{
   // b0: if (lane odd) goto b1 else goto b2;  b1: out(1); if (lane % 3 == 0) goto b2 else goto b3
   // b2: out(2); goto b3;  b3: out(3); return
   std::vector<nir_bblock *> b = make_blocks(4);
   nir_value *x = lane();
   go_if(b[0], op(b[0], nir_op_ine, {op(b[0], nir_op_iand, {x, imm(b[0], 1)}), imm(b[0], 0)}), b[1], b[2]);
   output(b[1], 1, x);
   go_if(b[1], op(b[1], nir_op_ieq, {lane_mod(b[1], x, 3), imm(b[1], 0)}), b[2], b[3]);
   output(b[2], 2, x);
   go(b[2], b[3]);
   output(b[3], 3, x);
   ret(b[3]);
   expect_same_results();
   EXPECT_EQ(count_cf(&impl->body, nir_cf_loop), 0u);
   // b1 may jump past b2's level: that level's skip decision is set in b1 and held in a
   // variable.
   EXPECT_EQ(count_vars("path_conditional"), 1u);
}

TEST_F(StructurizeTest, AStructuredBodyIsLeftAlone)
{
   output(entry(), 0, lane());
   impl->valid_md = nir_md_all;
   EXPECT_TRUE(nir_pass_structurize_gotos(shader));
   EXPECT_EQ(impl->valid_md, nir_md_all);
   EXPECT_FALSE(shader->internal_error);
}

TEST_F(StructurizeTest, ATargetOutsideEveryRouteIsAnInternalError)
{
   // b1 jumps to a block of another function: no route leads there.
   nir_func_record *other = nir_shader_add_function(shader, "other");
   nir_func_body *other_impl = nir_function_make_impl(other);
   std::vector<nir_bblock *> b = make_blocks(2);
   output(b[0], 0, lane());
   go(b[0], b[1]);
   nir_jump_insn *stray = nir_jump_alloc(shader, nir_jump_goto);
   stray->target = nir_impl_entry_block(other_impl);
   nir_instr_place_at_cursor(nir_insert_after_block, b[1], &stray->insn);
   EXPECT_TRUE(nir_pass_structurize_gotos(shader));
   EXPECT_TRUE(shader->internal_error);
   EXPECT_TRUE(impl->structured);
}

} // namespace

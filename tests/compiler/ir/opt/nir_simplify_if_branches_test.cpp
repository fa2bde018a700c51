// If and loop control-flow simplification: a redundant continue, a jump common to both
// branches, code after a loop's exit test, two breaking ifs, loop rotation (once), each against
// the interpreter, and an unchanged body keeping its metadata; random programs too.
#include "compiler/ir/analysis/nir_metadata.h"
#include "late_loop_test_util.h"

namespace {

class SimplifyIfBranches : public LateLoopTest {
 protected:
   void check_against_interpreter()
   {
      interp_config config;
      config.workgroup_size[0] = 8;
      config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(8, {0});
      config.divergent_inputs[1] = std::vector<std::vector<uint64_t>>(8, {0});
      const interp_differential d = interp_check_transform(
         shader, mem_ctx, [](nir_shader_ir *s) { nir_pass_simplify_if_branches(s); }, config, 8, 202);
      EXPECT_EQ(d.difference, "");
      EXPECT_EQ(d.validation, "");
      EXPECT_GT(d.compared_runs, 0u);
   }
   static unsigned jumps(nir_seq_list *list, uint32_t type)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *node = nir_cf_from_link(l);
         if (node->kind == nir_cf_block) {
            nir_insn *last = nir_block_last_insn(nir_cf_as_block(node));
            n += last && last->kind == nir_insn_jump && nir_insn_as_jump(last)->type == type;
         } else if (node->kind == nir_cf_if) {
            n += jumps(&nir_cf_as_if(node)->then_list, type) + jumps(&nir_cf_as_if(node)->else_list, type);
         } else if (node->kind == nir_cf_loop) {
            n += jumps(&nir_cf_as_loop(node)->body, type);
         }
      }
      return n;
   }
   static nir_loop_node *find_loop(nir_seq_list *list)
   {
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *node = nir_cf_from_link(l);
         if (node->kind == nir_cf_loop)
            return nir_cf_as_loop(node);
         if (node->kind == nir_cf_if) {
            if (nir_loop_node *m = find_loop(&nir_cf_as_if(node)->then_list))
               return m;
            if (nir_loop_node *m = find_loop(&nir_cf_as_if(node)->else_list))
               return m;
         }
      }
      return nullptr;
   }
   // loop { i = phi(0, i + 1); if (i >= limit) break; ... } with the header, its exit test and
   // the block after the test.
   struct counted {
      nir_loop_node *loop;
      nir_bblock *h, *after_exit;
      nir_phi_insn *i;
      nir_value *x, *next_i;
   };
   counted begin(nir_value *limit)
   {
      counted c;
      c.x = divergent_input(entry(), 0);
      nir_value *zero = imm(entry(), 0);
      c.loop = add_loop(entry());
      c.h = body_block(c.loop);
      c.i = phi();
      phi_src(c.i, entry(), zero);
      nir_if_node *exit = add_if(c.h, op(c.h, nir_op_uge, {&c.i->def, limit}));
      brk(then_block(exit));
      c.after_exit = block_after(&exit->cf);
      c.next_i = op(c.after_exit, nir_op_iadd, {&c.i->def, imm(c.after_exit, 1)});
      return c;
   }
   void close(counted &c, nir_bblock *latch)
   {
      phi_src(c.i, latch, c.next_i);
      place_phi(c.h, c.i);
   }
};

// loop { ...; if (c) { b; continue; } d; }: the continue goes and d moves into the else branch.
TEST_F(SimplifyIfBranches, ARedundantContinue)
{
   nir_value *limit = op(entry(), nir_op_iand, {divergent_input(entry(), 1), imm(entry(), 7)});
   counted c = begin(limit);
   nir_bblock *a = c.after_exit;
   nir_if_node *p = add_if(a, op(a, nir_op_ieq, {op(a, nir_op_iand, {c.next_i, imm(a, 1)}), imm(a, 0)}));
   output(then_block(p), 1, op(then_block(p), nir_op_imul, {c.next_i, c.x}));
   jump(then_block(p), nir_jump_continue);
   nir_bblock *d = block_after(&p->cf);
   nir_value *dv = op(d, nir_op_iadd, {c.next_i, c.x});
   output(d, 2, dv);
   phi_src(c.i, then_block(p), c.next_i);
   close(c, d);
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   EXPECT_TRUE(nir_pass_simplify_if_branches(shader));
   EXPECT_EQ(jumps(&impl->body, nir_jump_continue), 0u);
   EXPECT_EQ(validate(), "");
}

// if (c) { x; break; } else { y; break; } followed by an unreachable empty block: one break
// after the if.
TEST_F(SimplifyIfBranches, ABreakCommonToBothBranches)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *h = body_block(loop);
   nir_if_node *f = add_if(h, op(h, nir_op_ult, {x, imm(h, 9)}));
   output(then_block(f), 0, op(then_block(f), nir_op_iadd, {x, x}));
   brk(then_block(f));
   output(else_block(f), 0, op(else_block(f), nir_op_imul, {x, x}));
   brk(else_block(f));
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   EXPECT_TRUE(nir_pass_simplify_if_branches(shader));
   EXPECT_EQ(jumps(&loop->body, nir_jump_break), 1u);
   nir_insn *last = nir_block_last_insn(block_after(&f->cf));
   ASSERT_NE(last, nullptr);
   EXPECT_EQ(last->kind, nir_insn_jump);
   EXPECT_EQ(validate(), "");
}

// loop { if (i >= n) break; else { s } }  becomes  loop { if (i >= n) break; s }.
TEST_F(SimplifyIfBranches, CodeAfterTheExitTestLeavesItsElseBranch)
{
   nir_value *limit = op(entry(), nir_op_iand, {divergent_input(entry(), 1), imm(entry(), 7)});
   nir_value *x = divergent_input(entry(), 0);
   nir_value *zero = imm(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *h = body_block(loop);
   nir_phi_insn *i = phi();
   nir_if_node *exit = add_if(h, op(h, nir_op_uge, {&i->def, limit}));
   brk(then_block(exit));
   nir_bblock *e = else_block(exit);
   nir_value *next = op(e, nir_op_iadd, {&i->def, imm(e, 1)});
   output(e, 1, op(e, nir_op_imul, {next, x}));
   phi_src(i, entry(), zero);
   phi_src(i, block_after(&exit->cf), next);
   place_phi(h, i);
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   EXPECT_TRUE(nir_pass_simplify_if_branches(shader));
   EXPECT_EQ(nir_seq_list_length(&exit->else_list), 1u);
   EXPECT_EQ(nir_block_first_insn(else_block(exit)), nullptr);
   EXPECT_EQ(validate(), "");
}

// loop { if (a) break; t = x * 2; if (b) break; use(t) }  becomes
// loop { if (a) {} else { t = x * 2 }; if (b || a) break; use(phi(t, undef)) }.
TEST_F(SimplifyIfBranches, TwoBreakingIfsBecomeOne)
{
   nir_value *limit = op(entry(), nir_op_iand, {divergent_input(entry(), 1), imm(entry(), 7)});
   counted c = begin(limit);
   nir_if_node *first = nir_block_next_if(c.h);
   nir_bblock *between = c.after_exit;
   nir_value *t = op(between, nir_op_imul, {c.x, imm(between, 2)});
   nir_value *b = op(between, nir_op_ieq, {op(between, nir_op_iand, {op(between, nir_op_iadd, {t, c.next_i}), imm(between, 3)}),
                                           imm(between, 1)});
   nir_if_node *second = add_if(between, b);
   brk(then_block(second));
   nir_bblock *latch = block_after(&second->cf);
   output(latch, 0, op(latch, nir_op_iadd, {t, c.next_i}));
   close(c, latch);
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   EXPECT_TRUE(nir_pass_simplify_if_branches(shader));
   EXPECT_EQ(jumps(&impl->body, nir_jump_break), 1u);
   // The first if keeps no jump: its then branch holds only the undefined values that stand
   // for the moved code's results on the path that skips it.
   EXPECT_EQ(jumps(&first->then_list, nir_jump_break), 0u);
   for (nir_insn *i = nir_block_first_insn(then_block(first)); i; i = nir_insn_next(i))
      EXPECT_EQ(i->kind, nir_insn_undef);
   EXPECT_EQ(block_of(t), else_block(first));
   nir_alu_insn *cond = nir_insn_as_alu(nir_value_producer(second->condition.value));
   EXPECT_EQ(cond->op, nir_op_ior);
   EXPECT_EQ(validate(), "");
}

// i = 0; loop { if (i >= 4) break; ...; i++ } is rotated once: the test guards the loop and
// ends its body; a second run leaves it.
TEST_F(SimplifyIfBranches, ALoopWithAConstantExitTestIsRotatedOnce)
{
   counted c = begin(imm(entry(), 4));
   output(c.after_exit, 0, op(c.after_exit, nir_op_imul, {c.next_i, c.x}));
   close(c, c.after_exit);
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   EXPECT_TRUE(nir_pass_simplify_if_branches(shader));
   nir_loop_node *m = find_loop(&impl->body);
   ASSERT_NE(m, nullptr);
   EXPECT_TRUE(m->rotated);
   ASSERT_EQ(m->cf.parent->kind, nir_cf_if);
   // The loop stands in the guard's else branch and ends with the exit test.
   EXPECT_TRUE(nir_seq_list_first(&nir_cf_as_if(m->cf.parent)->else_list) != nullptr);
   nir_cf_item *last_if = nir_cf_from_link(nir_seq_link_prev(nir_seq_list_last(&m->body)));
   EXPECT_EQ(last_if->kind, nir_cf_if);
   EXPECT_EQ(validate(), "");
   EXPECT_FALSE(nir_pass_simplify_if_branches(shader));
   EXPECT_EQ(validate(), "");
}

// An exit test whose limit is not known on entry, without constants on the back edge, is left.
TEST_F(SimplifyIfBranches, ALoopWithAnUnknownLimitIsNotRotated)
{
   counted c = begin(op(entry(), nir_op_iand, {divergent_input(entry(), 1), imm(entry(), 7)}));
   output(c.after_exit, 0, c.next_i);
   close(c, c.after_exit);
   EXPECT_FALSE(nir_pass_simplify_if_branches(shader));
   EXPECT_FALSE(c.loop->rotated);
}

// The exit test also holds a continue (under a nested if): the loop is not rotated, and the
// continue stays.
TEST_F(SimplifyIfBranches, AnExitTestHoldingAContinueIsNotRotated)
{
   counted c = begin(imm(entry(), 4));
   nir_if_node *exit = nir_block_next_if(c.h);
   nir_bblock *t = then_block(exit);
   nir_instr_detach(nir_block_last_insn(t));
   nir_if_node *inner = add_if(t, op(t, nir_op_ult, {c.x, imm(t, 5)}));
   jump(then_block(inner), nir_jump_continue);
   brk(block_after(&inner->cf));
   phi_src(c.i, then_block(inner), &c.i->def);
   output(c.after_exit, 0, op(c.after_exit, nir_op_imul, {c.next_i, c.x}));
   close(c, c.after_exit);
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   nir_pass_simplify_if_branches(shader);
   EXPECT_FALSE(c.loop->rotated);
   EXPECT_EQ(jumps(&impl->body, nir_jump_continue), 1u);
   EXPECT_EQ(validate(), "");
}

// A loop marked for unrolling is rotated when its exit test is known on entry, whatever the
// rest of its body does, and only then.
class SimplifyIfBranchesMarked : public SimplifyIfBranches, public ::testing::WithParamInterface<bool> {};

TEST_P(SimplifyIfBranchesMarked, RotatesOnlyOnAConstantEntryTest)
{
   const bool constant = GetParam();
   counted c = begin(constant ? imm(entry(), 3)
                              : op(entry(), nir_op_iand, {divergent_input(entry(), 1), imm(entry(), 7)}));
   c.loop->control = nir_loop_control_unroll;
   close(c, c.after_exit);
   ASSERT_EQ(validate(), "");
   check_against_interpreter();
   EXPECT_EQ(nir_pass_simplify_if_branches(shader), constant);
   EXPECT_EQ(c.loop->rotated, constant ? 1 : 0);
   EXPECT_EQ(validate(), "");
}

INSTANTIATE_TEST_SUITE_P(ConstantOrNot, SimplifyIfBranchesMarked, ::testing::Bool());

// A body without anything to simplify keeps its metadata (but the not-reset bit).
TEST_F(SimplifyIfBranches, AnUnchangedBodyKeepsItsMetadata)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_if_node *f = add_if(entry(), op(entry(), nir_op_ult, {x, imm(entry(), 3)}));
   output(then_block(f), 0, x);
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   const uint32_t before = impl->valid_md;
   EXPECT_FALSE(nir_pass_simplify_if_branches(shader));
   EXPECT_EQ(impl->valid_md, before & ~(uint32_t)nir_metadata_not_properly_reset);
}

TEST_F(SimplifyIfBranches, AgreesWithTheInterpreterOnRandomPrograms)
{
   unsigned changed = 0;
   EXPECT_EQ(late_loop_random_check([](nir_shader_ir *s) { return nir_pass_simplify_if_branches(s); },
                                    150, 9100, &changed),
             "");
   EXPECT_GT(changed, 3u);
}

} // namespace

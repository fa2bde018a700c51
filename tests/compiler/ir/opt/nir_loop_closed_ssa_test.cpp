// Loop-closed SSA: exit phis and their sources, invariance skipping, loops without a back edge,
// derefs rebuilt where they are used, nested loops, and the form checked on random programs
// against the interpreter.
#include "late_loop_test_util.h"
#include "nir_random_program.h"
#include "util/mem/memctx.h"

namespace {

// "" when every value defined inside a loop is used after it only through phis of the block
// right after that loop.
std::string closed_form_findings(nir_func_body *impl);

void check_list(nir_seq_list *list, std::string *out);

void check_loop(nir_loop_node *loop, std::string *out)
{
   nir_bblock *before = nir_cf_as_block(nir_cf_from_link(loop->cf.link.prev));
   nir_bblock *after = nir_cf_as_block(nir_cf_from_link(loop->cf.link.next));
   auto inside = [&](const nir_bblock *b) { return b->block_num > before->block_num && b->block_num < after->block_num; };
   for (nir_bblock *b = nir_cf_node_leading_block(&loop->cf); b != after; b = nir_block_walk_next(b)) {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         nir_value *def = nir_instr_result(i);
         if (!def || i->kind == nir_insn_deref)
            continue;
         for (nir_use_ring *u = def->uses.next; u != &def->uses; u = u->next) {
            const nir_operand *op = nir_operand_from_use(u);
            const nir_bblock *ub = nir_operand_use_block(op);
            const bool exit_phi = !nir_operand_is_if_condition(op) &&
                                  nir_operand_parent_insn(op)->kind == nir_insn_phi &&
                                  nir_operand_parent_insn(op)->block == after;
            if (!exit_phi && !inside(ub) &&
                !(!nir_operand_is_if_condition(op) && nir_operand_parent_insn(op)->kind == nir_insn_phi &&
                  inside(nir_operand_parent_insn(op)->block)))
               *out += "value " + std::to_string(def->index) + " escapes its loop\n";
         }
      }
   }
   check_list(&loop->body, out);
}

void check_list(nir_seq_list *list, std::string *out)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *n = nir_cf_from_link(l);
      if (n->kind == nir_cf_if) {
         check_list(&nir_cf_as_if(n)->then_list, out);
         check_list(&nir_cf_as_if(n)->else_list, out);
      } else if (n->kind == nir_cf_loop) {
         check_loop(nir_cf_as_loop(n), out);
      }
   }
}

std::string closed_form_findings(nir_func_body *impl)
{
   nir_impl_index_blocks(impl);
   nir_impl_reindex_values(impl);
   std::string out;
   check_list(&impl->body, &out);
   return out;
}

class LoopClosedSsa : public LateLoopTest {
 protected:
   void reset()
   {
      memctx_free(mem_ctx);
      NirTest::SetUp();
   }
   // loop { header: the builder's value; if (x >= 3) break; } and the loop; the value is used
   // after the loop by output 0 unless told otherwise.
   nir_loop_node *loop_with_value(const std::function<nir_value *(nir_bblock *)> &make, nir_value **v,
                                  bool back_edge = true)
   {
      x = divergent_input(entry(), 0);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *header = body_block(loop);
      *v = make(header);
      nir_if_node *exit = add_if(header, op(header, nir_op_uge, {x, imm(header, 3)}));
      brk(then_block(exit));
      if (!back_edge)
         brk(block_after(&exit->cf));
      return loop;
   }
   nir_bblock *after(nir_loop_node *loop) { return block_after(&loop->cf); }
   static unsigned phis_of(nir_bblock *b)
   {
      unsigned n = 0;
      for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
         n++;
      return n;
   }
   nir_value *x = nullptr;
};

TEST_F(LoopClosedSsa, RandomProgramsAreClosedAndAgree)
{
   struct row {
      bool skip, skip_bool;
   } rows[] = {{false, false}, {true, false}, {true, true}};
   for (const row &r : rows) {
      unsigned changed = 0;
      EXPECT_EQ(late_loop_random_check(
                   [&r](nir_shader_ir *s) {
                      const bool p = nir_pass_loop_closed_ssa(s, r.skip, r.skip_bool);
                      if (!r.skip) {
                         for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l)) {
                            nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
                            if (impl) {
                               EXPECT_EQ(closed_form_findings(impl), "");
                            }
                         }
                      }
                      return p;
                   },
                   150, 5000, &changed),
                "")
         << r.skip << r.skip_bool;
      EXPECT_GT(changed, 10u);
   }
}

TEST_F(LoopClosedSsa, ExitPhisAndTheirSources)
{
   // A value used after the loop gets a phi; its use reads the phi.
   nir_value *v = nullptr;
   nir_loop_node *loop = loop_with_value([&](nir_bblock *h) { return op(h, nir_op_iadd, {x, x}); }, &v);
   nir_alu_insn *user = alu(after(loop), nir_op_ineg, {v});
   output(after(loop), 0, &user->def);
   EXPECT_TRUE(nir_pass_loop_closed_ssa(shader, false, false));
   ASSERT_EQ(phis_of(after(loop)), 1u);
   nir_phi_insn *p = nir_insn_as_phi(nir_block_first_insn(after(loop)));
   EXPECT_EQ(user->src[0].src.value, &p->def);
   EXPECT_EQ(nir_link_owner<nir_phi_source>(nir_seq_list_first(&p->srcs))->src.value, v);
   EXPECT_FALSE(nir_pass_loop_closed_ssa(shader, false, false));

   // A value used only by an existing phi of the block after the loop gets none.
   reset();
   loop = loop_with_value([&](nir_bblock *h) { return op(h, nir_op_iadd, {x, x}); }, &v);
   nir_phi_insn *existing = phi();
   for (uint32_t i = 0; i < nir_block_pred_count(after(loop)); i++)
      phi_src(existing, nir_block_pred(after(loop), i), v);
   place_phi(after(loop), existing);
   output(after(loop), 0, &existing->def);
   EXPECT_FALSE(nir_pass_loop_closed_ssa(shader, false, false));
   EXPECT_EQ(phis_of(after(loop)), 1u);

   // No use outside: nothing changes.
   reset();
   loop = loop_with_value([&](nir_bblock *h) {
      nir_value *w = op(h, nir_op_iadd, {x, x});
      output(h, 1, w);
      return w;
   }, &v);
   EXPECT_FALSE(nir_pass_loop_closed_ssa(shader, false, false));
}

// Three breaks give the block after the loop three predecessors: the phi has one source for
// each, in ascending block order.
TEST_F(LoopClosedSsa, SourcesFollowBlockOrder)
{
   nir_value *v = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *h = body_block(loop);
   nir_value *w = op(h, nir_op_iadd, {v, v});
   nir_if_node *a = add_if(h, op(h, nir_op_ieq, {v, imm(h, 1)}));
   brk(then_block(a));
   nir_bblock *m = block_after(&a->cf);
   nir_if_node *b = add_if(m, op(m, nir_op_ieq, {v, imm(m, 2)}));
   brk(then_block(b));
   brk(block_after(&b->cf));
   output(block_after(&loop->cf), 0, w);
   nir_loop_to_closed_ssa(loop);
   ASSERT_EQ(phis_of(after(loop)), 1u);
   nir_phi_insn *p = nir_insn_as_phi(nir_block_first_insn(after(loop)));
   ASSERT_EQ(nir_seq_list_length(&p->srcs), 3u);
   uint32_t last = 0;
   for (nir_seq_link *l = nir_seq_list_first(&p->srcs); l; l = nir_seq_link_next(l)) {
      const uint32_t idx = nir_link_owner<nir_phi_source>(l)->pred->block_num;
      EXPECT_GT(idx, last);
      last = idx;
   }
}

// With invariance skipping, a loop without a back edge gets no phis at all; the single-loop
// entry closes it. Invariant booleans get phis unless skip_bool_invariants.
TEST_F(LoopClosedSsa, InvarianceSkipping)
{
   struct row {
      const char *name;
      bool back_edge, invariant, invariant_bool;
      bool skip, skip_bool;
      unsigned phis;
   } rows[] = {
      {"variant, no back edge, skipping", false, false, false, true, false, 0},
      {"variant, back edge, skipping", true, false, false, true, false, 1},
      {"variant, no back edge, not skipping", false, false, false, false, false, 1},
      {"invariant arithmetic, skipping", true, true, false, true, false, 0},
      {"invariant boolean, skipping", true, true, true, true, false, 1},
      {"invariant boolean, skipping booleans", true, true, true, true, true, 0},
   };
   for (const row &r : rows) {
      reset();
      nir_value *u = uniform_input(entry(), 1);
      nir_phi_insn *p = phi();
      nir_value *v = nullptr;
      nir_loop_node *loop = loop_with_value(
         [&](nir_bblock *h) {
            if (r.invariant_bool)
               return op(h, nir_op_ieq, {u, imm(h, 5)});
            if (r.invariant)
               return op(h, nir_op_iadd, {u, u});
            return op(h, nir_op_iadd, {&p->def, imm(h, 1)});
         },
         &v, r.back_edge);
      nir_bblock *header = body_block(loop);
      if (!r.invariant) {
         phi_src(p, entry(), u);
         if (r.back_edge)
            phi_src(p, nir_last_block_of(&loop->body), v);
         place_phi(header, p);
      } else {
         nir_instr_free_storage(&p->insn);
      }
      output(after(loop), 0, r.invariant_bool ? op(after(loop), nir_op_b2i32, {v}) : v);
      nir_pass_loop_closed_ssa(shader, r.skip, r.skip_bool);
      EXPECT_EQ(phis_of(after(loop)), r.phis) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// A deref used after the loop is rebuilt in the using block instead of getting a phi.
TEST_F(LoopClosedSsa, DerefsAreRebuiltWhereTheyAreUsed)
{
   nir_variable *var = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "t");
   nir_value *d = nullptr;
   nir_loop_node *loop = loop_with_value([&](nir_bblock *h) { return deref_var(h, var); }, &d);
   store_deref(entry(), deref_var(entry(), var), imm(entry(), 7), 1);
   output(after(loop), 0, load_deref(after(loop), d));
   EXPECT_TRUE(nir_pass_loop_closed_ssa(shader, false, false));
   EXPECT_EQ(phis_of(after(loop)), 0u);
   nir_insn *first = nir_block_first_insn(after(loop));
   ASSERT_EQ(first->kind, nir_insn_deref);
   EXPECT_EQ(validate(), "");
}

// A value of an inner loop used after both loops: a phi after the inner loop, and that phi
// closed again after the outer one.
TEST_F(LoopClosedSsa, NestedLoopsCloseInnerFirst)
{
   nir_value *xv = divergent_input(entry(), 0);
   nir_loop_node *outer = add_loop(entry());
   nir_bblock *oh = body_block(outer);
   nir_loop_node *inner = add_loop(oh);
   nir_bblock *ih = body_block(inner);
   nir_value *v = op(ih, nir_op_iadd, {xv, xv});
   nir_if_node *ie = add_if(ih, op(ih, nir_op_uge, {xv, imm(ih, 3)}));
   brk(then_block(ie));
   nir_bblock *mid = block_after(&inner->cf);
   nir_if_node *oe = add_if(mid, op(mid, nir_op_uge, {xv, imm(mid, 5)}));
   brk(then_block(oe));
   output(block_after(&outer->cf), 0, v);
   EXPECT_TRUE(nir_pass_loop_closed_ssa(shader, false, false));
   ASSERT_EQ(phis_of(mid), 1u);
   ASSERT_EQ(phis_of(block_after(&outer->cf)), 1u);
   nir_phi_insn *outer_phi = nir_insn_as_phi(nir_block_first_insn(block_after(&outer->cf)));
   nir_phi_insn *inner_phi = nir_insn_as_phi(nir_block_first_insn(mid));
   EXPECT_EQ(nir_link_owner<nir_phi_source>(nir_seq_list_first(&outer_phi->srcs))->src.value,
             &inner_phi->def);
   EXPECT_EQ(closed_form_findings(impl), "");
}

} // namespace

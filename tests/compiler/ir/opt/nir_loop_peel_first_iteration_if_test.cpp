// Peeling a first-iteration if out of a loop: which loops qualify (a table), and the peeled
// loop against its original in the interpreter, back in SSA form and valid.
#include "late_loop_test_util.h"

namespace {

// Builds one loop by hand per table row, opening with an if on a flag that tells the first
// iteration from the later ones, and runs nir_pass_optimise_ifs on it. A row varies the flag or
// the branches and says whether that if must go. The pass is judged twice: by comparing outputs in
// the interpreter before and after it, then by running it on the shader itself and looking at the
// shape of the loop body. Rows share one fixture, so reset() comes before anything is built for a
// row.
class PeelFirstIteration : public LateLoopTest {
 protected:
   // Pointers into the previous row's shader are dead after this. The pass rewrites that shader in
   // place, so the next row needs a new one.
   void reset()
   {
      memctx_free(mem_ctx);
      NirTest::SetUp();
   }
   static bool has_register_intrinsics(nir_func_body *impl)
   {
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic) {
               const uint32_t id = nir_insn_as_intrinsic(i)->intrinsic;
               if (id == nir_intrinsic_load_reg || id == nir_intrinsic_store_reg ||
                   id == nir_intrinsic_decl_reg)
                  return true;
            }
      return false;
   }
};

TEST_F(PeelFirstIteration, LoopsWithAFirstIterationIf)
{
   enum kind { PLAIN, EXCHANGED, TRUE_ON_BOTH, NOT_CONSTANT, BREAK_IN_FIRST, CONTINUE_IN_LATER, BREAK_IN_LATER };
   struct row {
      const char *name;
      kind k;
      bool peeled;
   } rows[] = {
      {"true on entry, false after", PLAIN, true},
      {"false on entry, true after", EXCHANGED, true},
      {"true on both edges", TRUE_ON_BOTH, false},
      {"a flag that is not constant", NOT_CONSTANT, false},
      {"the first branch breaks", BREAK_IN_FIRST, false},
      {"a continue in the later branch (three header predecessors)", CONTINUE_IN_LATER, false},
      {"the later branch breaks", BREAK_IN_LATER, true},
   };
   for (const row &r : rows) {
      reset();
      // for (i = 0, first = true; ; first = false) {
      //    v = first ? acc * 5 : acc + i;   (an if with a phi after it)
      //    if (i >= (x & 7)) break; acc = v; i++ }
      nir_bblock *pre = entry();
      nir_value *x = divergent_input(pre, 0);
      // The mask bounds the loop, as limit is at most 7. With x & 7 = 2 in the plain row, acc goes
      // from start to start * 5, then to start * 5 + 1, and the exit test at i = 2 leaves with
      // that value.
      nir_value *limit = op(pre, nir_op_iand, {x, imm(pre, 7)});
      nir_value *start = divergent_input(pre, 1);
      nir_value *zero = imm(pre, 0);
      const bool entry_flag = r.k != EXCHANGED;
      nir_value *entry_value = r.k == NOT_CONSTANT ? op(pre, nir_op_ieq, {x, imm(pre, 3)})
                                                   : imm(pre, entry_flag, 1);
      nir_loop_node *loop = add_loop(pre);
      nir_bblock *h = body_block(loop);
      nir_phi_insn *first = phi(1, 1), *i = phi(), *acc = phi();
      nir_if_node *f = add_if(h, &first->def);
      // The arm that runs on entry. With EXCHANGED the flag starts false, so the else list gets
      // the multiplication.
      nir_seq_list *first_list = entry_flag ? &f->then_list : &f->else_list;
      nir_seq_list *later_list = entry_flag ? &f->else_list : &f->then_list;
      nir_bblock *fb = nir_first_block_of(first_list), *lb = nir_first_block_of(later_list);
      nir_value *a = op(fb, nir_op_imul, {&acc->def, imm(fb, 5)});
      nir_value *b = op(lb, nir_op_iadd, {&acc->def, &i->def});
      output(fb, 1, a);
      if (r.k == BREAK_IN_FIRST) {
         nir_if_node *inner = add_if(fb, op(fb, nir_op_ieq, {a, imm(fb, 0)}));
         brk(then_block(inner));
         fb = block_after(&inner->cf);
      }
      nir_bblock *w = block_after(&f->cf);
      nir_phi_insn *v = phi();
      if (r.k == BREAK_IN_LATER) {
         nir_if_node *inner = add_if(lb, op(lb, nir_op_ieq, {b, imm(lb, 1)}));
         output(then_block(inner), 2, b);
         brk(then_block(inner));
         lb = block_after(&inner->cf);
      }
      nir_if_node *cont = nullptr;
      if (r.k == CONTINUE_IN_LATER) {
         cont = add_if(lb, op(lb, nir_op_ieq, {b, imm(lb, 1)}));
         lb = block_after(&cont->cf);
      }
      // Asks for the last blocks only now: an inner if adds blocks to its arm, and a phi source
      // must name the block that actually leads to w.
      phi_src(v, nir_last_block_of(first_list), a);
      phi_src(v, nir_last_block_of(later_list), b);
      place_phi(w, v);
      // Unsigned >= rather than equality: the continue skips this test, so i can step past limit,
      // and a later test must still end the loop.
      nir_if_node *exit = add_if(w, op(w, nir_op_uge, {&i->def, limit}));
      brk(then_block(exit));
      nir_bblock *latch = block_after(&exit->cf);
      nir_value *next_i = op(latch, nir_op_iadd, {&i->def, imm(latch, 1)});
      nir_value *back_value = r.k == NOT_CONSTANT ? op(latch, nir_op_ieq, {&i->def, imm(latch, 0)})
                                                  : imm(latch, r.k == TRUE_ON_BOTH ? 1 : !entry_flag, 1);
      phi_src(first, pre, entry_value);
      phi_src(first, latch, back_value);
      phi_src(i, pre, zero);
      phi_src(i, latch, next_i);
      phi_src(acc, pre, start);
      phi_src(acc, latch, &v->def);
      if (cont) {
         // The continue's edge carries the same values as the latch's.
         nir_bblock *cb = then_block(cont);
         nir_value *ci = op(cb, nir_op_iadd, {&i->def, imm(cb, 1)});
         phi_src(first, cb, imm(cb, !entry_flag, 1));
         phi_src(i, cb, ci);
         phi_src(acc, cb, b);
         jump(cb, nir_jump_continue);
      }
      place_phi(h, acc);
      place_phi(h, i);
      place_phi(h, first);
      output(block_after(&loop->cf), 0, &acc->def);
      ASSERT_EQ(validate(), "") << r.name;

      interp_config config;
      config.workgroup_size[0] = 8;
      config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(8, {0});
      config.divergent_inputs[1] = std::vector<std::vector<uint64_t>>(8, {0});
      const interp_differential d = interp_check_transform(
         shader, mem_ctx, [](nir_shader_ir *s) { nir_pass_optimise_ifs(s, 1); }, config, 8, 107);
      EXPECT_EQ(d.difference, "") << r.name;
      EXPECT_EQ(d.validation, "") << r.name;
      // If no run was compared, an empty difference would prove nothing.
      EXPECT_GT(d.compared_runs, 0u) << r.name;

      nir_if_node *leading = nullptr;
      nir_pass_optimise_ifs(shader, 1);
      // The body starts with the header block, so an if left in place is its second node. When no
      // if stands there, leading stays null, which also counts as peeled.
      nir_seq_link *second = nir_seq_link_next(nir_seq_list_first(&loop->body));
      if (second && nir_cf_from_link(second)->kind == nir_cf_if)
         leading = nir_cf_as_if(nir_cf_from_link(second));
      EXPECT_EQ(leading != f, r.peeled) << r.name;
      EXPECT_FALSE(has_register_intrinsics(impl)) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

} // namespace

// Loop unrolling: the size test as a table (with the cap on loops marked for unrolling and the
// limits for indirect access and soft fp64), a counted loop unrolled completely, a loop that
// runs once, loop controls, nesting, two exit tests, a guided partial unrolling, and the
// unrolled shaders against their originals in the interpreter, valid after registers to SSA.
#include "compiler/ir/analysis/nir_loop_analysis.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/glsl_types.h"
#include "late_loop_test_util.h"

namespace {

class UnrollLoops : public LateLoopTest {
 protected:
   void SetUp() override
   {
      options.max_unroll_iterations = 32;
      LateLoopTest::SetUp();
   }
   // for (i = 0; i < limit; i++) acc = acc * 3 + i; output(acc) — with the loop returned.
   nir_loop_node *counted_loop(uint32_t limit, nir_bblock *where = nullptr, bool bounded = false)
   {
      if (!where)
         where = entry();
      nir_value *start = divergent_input(where, 0);
      nir_value *bound = bounded ? op(where, nir_op_iand, {start, imm(where, limit)}) : nullptr;
      nir_value *zero = imm(where, 0);
      nir_loop_node *loop = add_loop(where);
      nir_bblock *h = body_block(loop);
      nir_phi_insn *i = phi(), *acc = phi();
      nir_if_node *exit = add_if(h, op(h, nir_op_uge, {&i->def, bound ? bound : imm(h, limit)}));
      brk(then_block(exit));
      nir_bblock *b = block_after(&exit->cf);
      nir_value *next_acc = op(b, nir_op_iadd, {op(b, nir_op_imul, {&acc->def, imm(b, 3)}), &i->def});
      nir_value *next_i = op(b, nir_op_iadd, {&i->def, imm(b, 1)});
      phi_src(i, where, zero);
      phi_src(i, b, next_i);
      phi_src(acc, where, start);
      phi_src(acc, b, next_acc);
      place_phi(h, acc);
      place_phi(h, i);
      output(block_after(&loop->cf), 0, &acc->def);
      return loop;
   }
   unsigned loops()
   {
      unsigned n = 0;
      count_loops(&impl->body, &n);
      return n;
   }
   static void count_loops(nir_seq_list *list, unsigned *n)
   {
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *node = nir_cf_from_link(l);
         if (node->kind == nir_cf_loop) {
            ++*n;
            count_loops(&nir_cf_as_loop(node)->body, n);
         } else if (node->kind == nir_cf_if) {
            count_loops(&nir_cf_as_if(node)->then_list, n);
            count_loops(&nir_cf_as_if(node)->else_list, n);
         }
      }
   }
   // Runs the pass in the interpreter's differential mode, repeating it as the optimisation
   // loop would, and expects the results to agree.
   void check_unrolled(unsigned runs)
   {
      interp_config config;
      config.workgroup_size[0] = 4;
      config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(4, {0});
      const interp_differential d = interp_check_transform(
         shader, mem_ctx,
         [runs](nir_shader_ir *s) {
            for (unsigned k = 0; k < runs; k++)
               nir_pass_unroll_loops(s);
         },
         config, 4, 201);
      EXPECT_EQ(d.difference, "");
      EXPECT_EQ(d.validation, "");
      EXPECT_GT(d.compared_runs, 0u);
   }
};

TEST_F(UnrollLoops, SizeTest)
{
   struct row {
      const char *name;
      uint32_t trips, cost, control;
      bool cheap;
   } rows[] = {
      {"20 of cost 40 (800 within 832)", 20, 40, nir_loop_control_none, true},
      {"20 of cost 42 (840 above 832)", 20, 42, nir_loop_control_none, false},
      {"33 iterations above the limit", 33, 1, nir_loop_control_none, false},
      {"marked, 20 of cost 42", 20, 42, nir_loop_control_unroll, true},
      {"marked, 256 of cost 200", 256, 200, nir_loop_control_unroll, true},
      {"marked, 257 iterations", 257, 1, nir_loop_control_unroll, false},
      {"marked, a million iterations", 1000000, 5, nir_loop_control_unroll, false},
      {"marked, 100 of cost 1000", 100, 1000, nir_loop_control_unroll, false},
   };
   nir_loop_node *loop = add_loop(entry());
   brk(body_block(loop));
   for (const row &r : rows) {
      nir_loop_facts facts = {};
      facts.trip_bound = r.trips;
      facts.estimated_cost = r.cost;
      facts.trip_count_exact = true;
      void *saved = loop->info;
      loop->info = &facts;
      loop->control = r.control;
      EXPECT_EQ(nir_unroll_is_cheap_enough(&options, loop), r.cheap) << r.name;
      loop->info = saved;
   }
   loop->control = 0;
}

TEST_F(UnrollLoops, CountedLoopBecomesStraightLine)
{
   counted_loop(4);
   check_unrolled(1);
   EXPECT_TRUE(nir_pass_unroll_loops(shader));
   EXPECT_EQ(loops(), 0u);
   EXPECT_EQ(validate(), "");
}

// A loop marked for unrolling is unrolled past the options' limit, but a million iterations stay a
// loop; a loop whose unrolling is forbidden is never touched.
TEST_F(UnrollLoops, LoopControls)
{
   struct row {
      const char *name;
      uint32_t trips, control;
      bool unrolled;
   } rows[] = {
      {"40 iterations", 40, nir_loop_control_none, false},
      {"40 iterations, marked", 40, nir_loop_control_unroll, true},
      {"a million iterations, marked", 1000000, nir_loop_control_unroll, false},
      {"4 iterations, forbidden", 4, nir_loop_control_dont_unroll, false},
   };
   for (const row &r : rows) {
      memctx_free(mem_ctx);
      options.max_unroll_iterations = 32;
      NirTest::SetUp();
      nir_loop_node *loop = counted_loop(r.trips);
      loop->control = r.control;
      EXPECT_EQ(nir_pass_unroll_loops(shader), r.unrolled) << r.name;
      EXPECT_EQ(loops(), r.unrolled ? 0u : 1u) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// loop { body; break; } loses its loop.
TEST_F(UnrollLoops, ALoopThatRunsOnceBecomesItsBody)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *body = body_block(loop);
   output(body, 0, op(body, nir_op_iadd, {x, x}));
   brk(body);
   check_unrolled(1);
   EXPECT_TRUE(nir_pass_unroll_loops(shader));
   EXPECT_EQ(loops(), 0u);
}

// The inner loop goes first; the outer one follows in a later run.
TEST_F(UnrollLoops, InnerLoopsFirstOnePerRun)
{
   nir_value *zero = imm(entry(), 0);
   nir_loop_node *outer = add_loop(entry());
   nir_bblock *oh = body_block(outer);
   nir_phi_insn *j = phi();
   nir_if_node *oexit = add_if(oh, op(oh, nir_op_uge, {&j->def, imm(oh, 2)}));
   brk(then_block(oexit));
   nir_bblock *ob = block_after(&oexit->cf);
   counted_loop(3, ob);
   nir_bblock *tail = nir_last_block_of(&outer->body);
   nir_value *next_j = op(tail, nir_op_iadd, {&j->def, imm(tail, 1)});
   phi_src(j, entry(), zero);
   phi_src(j, tail, next_j);
   place_phi(oh, j);
   ASSERT_EQ(validate(), "");
   check_unrolled(2);
   EXPECT_TRUE(nir_pass_unroll_loops(shader));
   EXPECT_EQ(loops(), 1u);
   EXPECT_TRUE(nir_pass_unroll_loops(shader));
   EXPECT_EQ(loops(), 0u);
   EXPECT_EQ(validate(), "");
}

// The analysis's answer for a loop whose one exit test has only a bound: stands in for an
// analysis that bounds (x & 3) by 3.
void bound_first_loop(nir_shader_ir *s, uint32_t bound)
{
   nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
   nir_impl_ensure_metadata(impl, nir_md_loop_facts | nir_md_block_numbers, 0, false);
   for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l)) {
      if (nir_cf_from_link(l)->kind != nir_cf_loop)
         continue;
      nir_loop_facts *f = nir_loop_facts_of(nir_cf_as_loop(nir_cf_from_link(l)));
      ASSERT_EQ(nir_seq_list_length(&f->exits), 1u);
      f->limiting_exit = nir_link_owner<nir_loop_exit>(nir_seq_list_first(&f->exits));
      f->limiting_exit->count_inexact = true;
      f->trip_bound = bound;
      f->trip_count_exact = false;
      return;
   }
}

// for (i = 0; i < (x & 3); i++) with a bound of 3 and no exact count: four nested copies keep
// the test, the last running the exit code on both paths.
TEST_F(UnrollLoops, BoundedLoopKeepsItsTestInEveryCopy)
{
   counted_loop(3, nullptr, true);
   interp_config config;
   config.workgroup_size[0] = 8;
   config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(8, {0});
   const interp_differential d = interp_check_transform(
      shader, mem_ctx,
      [](nir_shader_ir *s) {
         bound_first_loop(s, 3);
         EXPECT_TRUE(nir_pass_unroll_loops(s));
      },
      config, 8, 2011);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   EXPECT_GT(d.compared_runs, 0u);
   bound_first_loop(shader, 3);
   EXPECT_TRUE(nir_pass_unroll_loops(shader));
   EXPECT_EQ(loops(), 0u);
   unsigned ifs = 0;
   for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
      if (nir_block_next_if(b))
         ifs++;
   EXPECT_EQ(ifs, 4u);
}

// Which limit applies: the general one (4), the one for loops with indirect memory access
// (exact counts only, or always with the second-limit flag) and the one for soft fp64.
TEST_F(UnrollLoops, SizeTestLimits)
{
   struct row {
      const char *name;
      uint16_t aggressive, fp64;
      bool indirect, exact, second_limit, soft_fp64;
      bool cheap;
   } rows[] = {
      {"8 iterations, indirect, no second limit", 0, 0, true, true, false, false, false},
      {"8 iterations, indirect, second limit 16", 16, 0, true, true, false, false, true},
      {"8 iterations, direct, second limit 16", 16, 0, false, true, false, false, false},
      {"8 iterations, indirect, inexact count", 16, 0, true, false, false, false, false},
      {"8 iterations, second-limit flag", 16, 0, false, true, true, false, true},
      {"second-limit flag keeps the fp64 limit out", 2, 16, false, true, true, true, false},
      {"8 iterations of soft fp64, fp64 limit 16", 0, 16, false, true, false, true, true},
      {"indirect and soft fp64: the fp64 limit wins", 16, 2, true, true, false, true, false},
   };
   nir_value *offset = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *body = body_block(loop);
   nir_intrinsic_insn *ld = intr(body, nir_intrinsic_load_ssbo, {imm(body, 0), offset});
   nir_value *direct = nullptr;
   brk(body);
   for (const row &r : rows) {
      // The load's offset is made constant for the rows without indirect access.
      if (!r.indirect && !direct) {
         direct = imm(entry(), 16);
         nir_operand_unlink_use(&ld->src[1]);
         ld->src[1].value = direct;
         nir_operand_link_use(&ld->src[1]);
      }
      if (r.indirect && direct) {
         nir_operand_unlink_use(&ld->src[1]);
         ld->src[1].value = offset;
         nir_operand_link_use(&ld->src[1]);
         direct = nullptr;
      }
      nir_compiler_options o = {};
      o.max_unroll_iterations = 4;
      o.max_unroll_iterations_aggressive = r.aggressive;
      o.max_unroll_iterations_fp64 = r.fp64;
      nir_loop_facts facts = {};
      facts.trip_bound = 8;
      facts.estimated_cost = 1;
      facts.trip_count_exact = r.exact;
      facts.second_limit = r.second_limit;
      facts.uses_soft_fp64 = r.soft_fp64;
      void *saved = loop->info;
      loop->info = &facts;
      EXPECT_EQ(nir_unroll_is_cheap_enough(&o, loop), r.cheap) << r.name;
      loop->info = saved;
   }
}

// for (i = 0; ; i++) { if (i >= limit) break; if ((acc & 7) == 5) break; acc = acc * 3 + i }
// with the exit tests in either order: the exact test limits, the other stays in every copy.
TEST_F(UnrollLoops, TwoExitTests)
{
   struct row {
      const char *name;
      bool limiting_first;
      uint32_t limit;
   } rows[] = {
      {"the other test first", false, 3},
      {"the limiting test first", true, 3},
      {"the limiting test first, no iteration", true, 0},
   };
   for (const row &r : rows) {
      memctx_free(mem_ctx);
      options.max_unroll_iterations = 32;
      NirTest::SetUp();
      nir_value *start = divergent_input(entry(), 0);
      nir_value *zero = imm(entry(), 0);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *h = body_block(loop);
      nir_phi_insn *i = phi(), *acc = phi();
      nir_bblock *at = h;
      for (unsigned k = 0; k < 2; k++) {
         const bool limiting = (k == 0) == r.limiting_first;
         nir_value *cond = limiting ? op(at, nir_op_uge, {&i->def, imm(at, r.limit)})
                                    : op(at, nir_op_ieq, {op(at, nir_op_iand, {&acc->def, imm(at, 7)}),
                                                          imm(at, 5)});
         nir_if_node *exit = add_if(at, cond);
         output(then_block(exit), limiting ? 1 : 2, limiting ? &i->def : &acc->def);
         brk(then_block(exit));
         at = block_after(&exit->cf);
      }
      nir_value *next_acc = op(at, nir_op_iadd, {op(at, nir_op_imul, {&acc->def, imm(at, 3)}), &i->def});
      nir_value *next_i = op(at, nir_op_iadd, {&i->def, imm(at, 1)});
      phi_src(i, entry(), zero);
      phi_src(i, at, next_i);
      phi_src(acc, entry(), start);
      phi_src(acc, at, next_acc);
      place_phi(h, acc);
      place_phi(h, i);
      output(block_after(&loop->cf), 0, &acc->def);
      ASSERT_EQ(validate(), "") << r.name;
      check_unrolled(1);
      EXPECT_TRUE(nir_pass_unroll_loops(shader)) << r.name;
      EXPECT_EQ(loops(), 0u) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// for (i = 0; i < n; i++) acc += a[i], n not a constant and a of 4 elements: four copies keep
// the test, followed by a loop marked as partially unrolled whose out-of-range load reads an
// undefined value; the remaining loop is never unrolled that way again.
TEST_F(UnrollLoops, GuidedPartialUnrolling)
{
   nir_variable *arr = nir_impl_make_local_var(impl, glsl_array_of(glsl_uint_type(), 4, 0), "a");
   nir_value *x = divergent_input(entry(), 0);
   for (uint32_t k = 0; k < 4; k++)
      store_deref(entry(), deref_array(entry(), deref_var(entry(), arr), imm(entry(), k)),
                  op(entry(), nir_op_iadd, {x, imm(entry(), 10 * k)}), 1);
   // n = (x & 3) + 1 stays within the array.
   nir_value *n = op(entry(), nir_op_iadd, {op(entry(), nir_op_iand, {x, imm(entry(), 3)}), imm(entry(), 1)});
   nir_value *zero = imm(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *h = body_block(loop);
   nir_phi_insn *i = phi(), *acc = phi();
   nir_if_node *exit = add_if(h, op(h, nir_op_uge, {&i->def, n}));
   brk(then_block(exit));
   nir_bblock *b = block_after(&exit->cf);
   nir_value *elem = load_deref(b, deref_array(b, deref_var(b, arr), &i->def));
   nir_value *next_acc = op(b, nir_op_iadd, {&acc->def, elem});
   nir_value *next_i = op(b, nir_op_iadd, {&i->def, imm(b, 1)});
   phi_src(i, entry(), zero);
   phi_src(i, b, next_i);
   phi_src(acc, entry(), zero);
   phi_src(acc, b, next_acc);
   place_phi(h, acc);
   place_phi(h, i);
   output(block_after(&loop->cf), 0, &acc->def);
   ASSERT_EQ(validate(), "");
   check_unrolled(2);

   EXPECT_TRUE(nir_pass_unroll_loops(shader));
   ASSERT_EQ(loops(), 1u);
   nir_loop_node *rest = nullptr;
   for (nir_bblock *blk = entry(); blk && !rest; blk = nir_block_walk_next(blk))
      if (nir_loop_node *l = nir_block_next_loop(blk))
         rest = l;
   ASSERT_NE(rest, nullptr);
   EXPECT_TRUE(rest->partially_unrolled);
   unsigned ifs_before_rest = 0;
   for (nir_bblock *blk = entry(); blk && blk != nir_first_block_of(&rest->body); blk = nir_block_walk_next(blk))
      ifs_before_rest += nir_block_next_if(blk) != nullptr;
   EXPECT_EQ(ifs_before_rest, 4u);
   // The remaining loop reads no array element.
   bool loads = false;
   for (nir_bblock *blk = nir_first_block_of(&rest->body); blk; blk = nir_block_walk_next(blk)) {
      for (nir_insn *ins = nir_block_first_insn(blk); ins; ins = nir_insn_next(ins))
         if (ins->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(ins)->intrinsic == nir_intrinsic_load_deref &&
             nir_value_has_uses(&nir_insn_as_intrinsic(ins)->def))
            loads = true;
      if (blk == nir_last_block_of(&rest->body))
         break;
   }
   EXPECT_FALSE(loads);
   EXPECT_FALSE(nir_pass_unroll_loops(shader));
   EXPECT_EQ(validate(), "");
}

} // namespace

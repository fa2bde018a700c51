// Loop unrolling: the size test as a table (with the cap on loops marked for unrolling), a
// counted loop unrolled completely, a loop that runs once, loop controls, nesting, and the
// unrolled shaders against their originals in the interpreter, valid after registers to SSA.
#include "compiler/ir/nir_loop_analysis.h"
#include "compiler/ir/nir_metadata.h"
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

} // namespace

// Loop analysis: exits, induction variables, trip counts, costs and forced unrolling, as tables
// of loops; every computed count is checked against running the loop in the interpreter (the
// bound is at least the number of iterations the loop really runs, and equal to it where the
// analysis says the count is exact).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/analysis/nir_loop_analysis.h"
#include "compiler/ir/nir_lower_64bit_options.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"

namespace {

// How a loop's limit is made.
enum limit_kind {
   LIMIT_CONST,        // the constant
   LIMIT_INPUT,        // a uniform input, unknown to the analysis
   LIMIT_SUBGROUP,     // load_subgroup_size
   LIMIT_IMIN,         // imin(input, constant)
   LIMIT_IMAX,         // imax(input, constant)
   LIMIT_INPUT_ARRAY,  // a uniform input, and the body reads a[i] of a 16-element array
};

struct loop_case {
   const char *name;
   uint32_t update_op;
   uint64_t init, step, limit;
   uint32_t cmp_op;
   bool induction_left;  // the comparison is cmp(i, limit), else cmp(limit, i)
   bool reads_update;    // the comparison reads the stepped value
   bool break_in_else;
   limit_kind kind;
   // Expected facts.
   uint32_t trip_bound;
   bool exact;
   uint32_t guessed;
   bool exit_inexact;
};

class NirLoopAnalysis : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      glsl_type_cache_acquire();
      options.max_unroll_iterations = 16;
   }
   void TearDown() override
   {
      InterpTest::TearDown();
      glsl_type_cache_release();
   }

   // loop {
   //    i = phi(init, i'); k = phi(0, k')   (k counts the iterations that completed)
   //    i' = update(i, step)
   //    if (cmp(...)) break   [or: if (cmp) {} else break]
   //    k' = k + 1
   // }
   // output(k)
   nir_loop_node *build(const loop_case &c, unsigned bits = 32)
   {
      nir_bblock *b0 = entry();
      nir_value *limit = nullptr;
      nir_value *input = uniform_input(b0, 0, 1, bits);
      switch (c.kind) {
      case LIMIT_CONST: limit = imm(b0, c.limit, bits); break;
      case LIMIT_INPUT: case LIMIT_INPUT_ARRAY: limit = input; break;
      case LIMIT_SUBGROUP: limit = sysval(b0, nir_intrinsic_load_subgroup_size); break;
      case LIMIT_IMIN: limit = op(b0, nir_op_imin, {input, imm(b0, c.limit, bits)}); break;
      case LIMIT_IMAX: limit = op(b0, nir_op_imax, {input, imm(b0, c.limit, bits)}); break;
      }
      nir_variable *array = nullptr;
      if (c.kind == LIMIT_INPUT_ARRAY)
         array = nir_impl_make_local_var(impl, glsl_array_of(glsl_int_type(), 16, 0), "a");
      nir_value *init = imm(b0, c.init, bits), *step = imm(b0, c.step, bits);
      nir_value *zero = imm(b0, 0), *one = imm(b0, 1);
      nir_loop_node *loop = add_loop(b0);
      nir_bblock *header = body_block(loop);
      nir_phi_insn *i = phi(1, bits), *k = phi();
      nir_value *next = op(header, c.update_op, {&i->def, step});
      nir_value *iv = c.reads_update ? next : &i->def;
      nir_value *cond = op(header, c.cmp_op, c.induction_left ? std::initializer_list<nir_value *>{iv, limit}
                                                             : std::initializer_list<nir_value *>{limit, iv});
      nir_if_node *nif = add_if(header, cond);
      brk(c.break_in_else ? else_block(nif) : then_block(nif));
      nir_bblock *latch = block_after(&nif->cf);
      if (array)
         load_deref(latch, deref_array(latch, deref_var(latch, array), &i->def));
      nir_value *k1 = op(latch, nir_op_iadd, {&k->def, one});
      phi_src(i, b0, init);
      phi_src(i, latch, next);
      phi_src(k, b0, zero);
      phi_src(k, latch, k1);
      place_phi(header, k);
      place_phi(header, i);
      output(block_after(&loop->cf), 0, &k->def);
      return loop;
   }

   // Ends a loop whose header holds the phis i and k: both step by 1 from 0 in the latch, and
   // k is written after the loop.
   void close_loop(nir_loop_node *loop, nir_bblock *before, nir_bblock *latch, nir_phi_insn *i,
                   nir_phi_insn *k)
   {
      nir_value *zero = imm(before, 0), *one = imm(before, 1);
      nir_value *i1 = op(latch, nir_op_iadd, {&i->def, one});
      nir_value *k1 = op(latch, nir_op_iadd, {&k->def, one});
      phi_src(i, before, zero);
      phi_src(i, latch, i1);
      phi_src(k, before, zero);
      phi_src(k, latch, k1);
      place_phi(body_block(loop), k);
      place_phi(body_block(loop), i);
      output(block_after(&loop->cf), 0, &k->def);
   }

   nir_loop_facts *analyze(nir_loop_node *loop, uint32_t modes = 0, bool force = false)
   {
      impl->valid_md = 0;
      nir_impl_ensure_metadata(impl, nir_md_loop_facts, modes, force);
      return nir_loop_facts_of(loop);
   }

   // The iterations the loop runs with the uniform input 0 set to n, or -1 when it stops.
   int64_t run(uint64_t n)
   {
      interp_config config;
      config.uniform_inputs[0] = {n};
      config.max_steps = 200000;
      const interp_result r = interp_run(shader, config);
      if (r.status != interp_ok)
         return -1;
      return (int64_t)first_outputs(r, 0)[0];
   }

   static nir_loop_exit *exit_at(nir_loop_facts *f, unsigned n)
   {
      nir_seq_link *l = nir_seq_list_first(&f->exits);
      while (l && n--)
         l = nir_seq_link_next(l);
      return l ? nir_link_owner<nir_loop_exit>(l) : nullptr;
   }
};

const loop_case COUNTED[] = {
   // name, update, init, step, limit, cmp, iv left, reads update, break in else, limit kind,
   // bound, exact, guessed, exit inexact
   {"ige_i_10", nir_op_iadd, 0, 1, 10, nir_op_ige, true, false, false, LIMIT_CONST, 10, true, 0, false},
   {"ilt_i_10_break_in_else", nir_op_iadd, 0, 1, 10, nir_op_ilt, true, false, true, LIMIT_CONST, 10, true, 0, false},
   {"ige_stepped_value", nir_op_iadd, 0, 1, 3, nir_op_ige, true, true, false, LIMIT_CONST, 2, true, 0, false},
   {"starts_at_limit", nir_op_iadd, 10, 1, 10, nir_op_ige, true, false, false, LIMIT_CONST, 0, true, 0, false},
   {"step_3_uge", nir_op_iadd, 1, 3, 20, nir_op_uge, true, false, false, LIMIT_CONST, 7, true, 0, false},
   {"ieq_stride_2", nir_op_iadd, 0, 2, 8, nir_op_ieq, true, false, false, LIMIT_CONST, 4, true, 0, false},
   {"ilt_limit_left", nir_op_iadd, 0, 1, 5, nir_op_ilt, false, false, false, LIMIT_CONST, 6, true, 0, false},
   {"counting_down", nir_op_iadd, 10, (uint64_t)-2, 0, nir_op_ige, false, false, false, LIMIT_CONST, 5, true, 0, false},
   {"ine_one_step", nir_op_iadd, 0, 1, 1, nir_op_ine, true, false, true, LIMIT_CONST, 1, true, 0, false},
   {"subgroup_size_bound", nir_op_iadd, 0, 1, 0, nir_op_ilt, false, false, false, LIMIT_SUBGROUP, 65, false, 0, true},
   {"imin_limit", nir_op_iadd, 0, 1, 8, nir_op_ige, true, false, false, LIMIT_IMIN, 8, false, 0, true},
   {"imax_limit_no_count", nir_op_iadd, 0, 1, 8, nir_op_ige, true, false, false, LIMIT_IMAX, 0, false, 0, true},
   {"unknown_limit", nir_op_iadd, 0, 1, 0, nir_op_ige, true, false, false, LIMIT_INPUT, 0, false, 0, true},
   {"guessed_from_array", nir_op_iadd, 0, 1, 0, nir_op_ige, true, false, false, LIMIT_INPUT_ARRAY, 0, false, 16, true},
   {"imul_simulated", nir_op_imul, 1, 2, 100, nir_op_ige, true, false, false, LIMIT_CONST, 7, true, 0, false},
   {"ishl_simulated", nir_op_ishl, 1, 1, 1000, nir_op_uge, true, false, false, LIMIT_CONST, 10, true, 0, false},
   {"ushr_simulated", nir_op_ushr, 256, 1, 1, nir_op_ult, true, false, false, LIMIT_CONST, 9, true, 0, false},
   {"imul_past_unroll_limit", nir_op_imul, 1, 2, 0x40000000, nir_op_ige, true, false, false, LIMIT_CONST, 0, false, 0, true},
};

TEST_F(NirLoopAnalysis, CountedLoopsAgreeWithTheInterpreter)
{
   for (const loop_case &c : COUNTED) {
      SCOPED_TRACE(c.name);
      if (c.kind == LIMIT_SUBGROUP)
         shader->info.max_subgroup_size = 64;
      nir_loop_node *loop = build(c);
      nir_loop_facts *f = analyze(loop);
      ASSERT_NE(f, nullptr);
      EXPECT_FALSE(f->is_complex);
      ASSERT_EQ(nir_seq_list_length(&f->exits), 1u);
      nir_loop_exit *x = exit_at(f, 0);
      EXPECT_EQ(f->trip_bound, c.trip_bound);
      EXPECT_EQ(f->trip_count_exact, c.exact);
      EXPECT_EQ(f->guessed_trip_bound, c.guessed);
      EXPECT_EQ(x->count_inexact, c.exit_inexact);
      EXPECT_EQ(f->limiting_exit, c.trip_bound || c.exact ? x : nullptr);
      EXPECT_EQ(x->continue_from_then, c.break_in_else);
      EXPECT_EQ(x->induction_on_rhs, !c.induction_left);
      // The oracle: the interpreter's count never exceeds the bound and equals it when exact.
      const uint64_t inputs[] = {0, 1, 3, 7, 12};
      for (uint64_t n : inputs) {
         if (c.kind == LIMIT_INPUT_ARRAY && n > 15)
            continue;
         const int64_t ran = run(n);
         ASSERT_GE(ran, 0) << "input " << n;
         if (c.exact) {
            EXPECT_EQ((uint64_t)ran, f->trip_bound) << "input " << n;
         } else if (f->trip_bound) {
            EXPECT_LE((uint64_t)ran, f->trip_bound) << "input " << n;
         }
      }
      // Fresh shader for the next case.
      TearDown();
      SetUp();
   }
}

TEST_F(NirLoopAnalysis, InductionVariablesAndTheirTable)
{
   const loop_case c = COUNTED[0];
   nir_loop_node *loop = build(c);
   nir_loop_facts *f = analyze(loop);
   nir_bblock *header = body_block(loop);
   // Both header phis are induction variables (i and the iteration counter k), each entered
   // under its phi and its update.
   unsigned phis = 0;
   for (nir_insn *i = nir_block_first_insn(header); i && i->kind == nir_insn_phi;
        i = nir_insn_next(i), phis++) {
      nir_phi_insn *p = nir_insn_as_phi(i);
      util_hashmap_entry *e = util_hashmap_search(f->induction_table, &p->def);
      ASSERT_NE(e, nullptr);
      auto *iv = static_cast<nir_induction_var *>(e->data);
      EXPECT_EQ(iv->basis, &p->def);
      EXPECT_EQ(util_hashmap_search(f->induction_table, iv->update)->data, iv);
      EXPECT_EQ(nir_value_producer(iv->step_operand->src.value)->kind, nir_insn_load_const);
      EXPECT_EQ(nir_value_producer(iv->init_operand->value)->kind, nir_insn_load_const);
   }
   EXPECT_EQ(phis, 2u);
   EXPECT_EQ(f->induction_table->entries, 4u);
   // The exit compares i, the first phi: its initial-value operand is i's.
   auto *iv_i = static_cast<nir_induction_var *>(
      util_hashmap_search(f->induction_table, &nir_insn_as_phi(nir_block_first_insn(header))->def)
         ->data);
   EXPECT_EQ(exit_at(f, 0)->init_operand, iv_i->init_operand);
   // The marked induction arithmetic costs nothing; every if folds once unrolled.
   EXPECT_EQ(f->estimated_cost, 0u);
   EXPECT_TRUE(f->branches_fold);
}

// i stepped the same way in both branches of an if counts as one update; a step that changes
// per iteration (read from the loop itself) is no induction variable.
TEST_F(NirLoopAnalysis, StepsThroughAnIfAndVaryingSteps)
{
   nir_bblock *b0 = entry();
   nir_value *zero = imm(b0, 0), *one = imm(b0, 1), *ten = imm(b0, 10);
   nir_value *sel = uniform_input(b0, 1);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *header = body_block(loop);
   nir_phi_insn *i = phi(), *j = phi();
   nir_if_node *exit_if = add_if(header, op(header, nir_op_ige, {&i->def, ten}));
   brk(then_block(exit_if));
   nir_bblock *mid = block_after(&exit_if->cf);
   nir_if_node *branch = add_if(mid, op(mid, nir_op_ine, {sel, zero}));
   nir_value *a = op(then_block(branch), nir_op_iadd, {&i->def, one});
   nir_value *b = op(else_block(branch), nir_op_iadd, {&i->def, one});
   nir_bblock *merge = block_after(&branch->cf);
   nir_phi_insn *m = phi();
   phi_src(m, then_block(branch), a);
   phi_src(m, else_block(branch), b);
   place_phi(merge, m);
   nir_value *j1 = op(merge, nir_op_iadd, {&j->def, &i->def});
   phi_src(i, b0, zero);
   phi_src(i, merge, &m->def);
   phi_src(j, b0, zero);
   phi_src(j, merge, j1);
   place_phi(header, j);
   place_phi(header, i);
   output(block_after(&loop->cf), 0, &j->def);

   nir_loop_facts *f = analyze(loop);
   EXPECT_NE(util_hashmap_search(f->induction_table, &i->def), nullptr);
   EXPECT_EQ(util_hashmap_search(f->induction_table, &j->def), nullptr);
   EXPECT_EQ(f->trip_bound, 10u);
   EXPECT_TRUE(f->trip_count_exact);
   // The if on an input does not fold when unrolled.
   EXPECT_FALSE(f->branches_fold);
}

TEST_F(NirLoopAnalysis, ExitShapes)
{
   // A continue in the exit's other branch makes the loop complex and empties the exits.
   {
      nir_bblock *b0 = entry();
      nir_value *zero = imm(b0, 0), *one = imm(b0, 1), *ten = imm(b0, 10);
      nir_loop_node *loop = add_loop(b0);
      nir_bblock *header = body_block(loop);
      nir_phi_insn *i = phi();
      nir_value *i1 = op(header, nir_op_iadd, {&i->def, one});
      nir_if_node *nif = add_if(header, op(header, nir_op_ige, {&i->def, ten}));
      brk(then_block(nif));
      jump(else_block(nif), nir_jump_continue);
      phi_src(i, b0, zero);
      phi_src(i, else_block(nif), i1);
      phi_src(i, block_after(&nif->cf), i1);
      place_phi(header, i);
      nir_loop_facts *f = analyze(loop);
      EXPECT_TRUE(f->is_complex);
      EXPECT_TRUE(nir_seq_list_is_empty(&f->exits));
      EXPECT_EQ(f->trip_bound, 0u);
      TearDown();
      SetUp();
   }
   // A loop without an if at the top level of its body: no exits, no cost, nothing exact.
   {
      nir_bblock *b0 = entry();
      nir_loop_node *loop = add_loop(b0);
      nir_bblock *header = body_block(loop);
      op(header, nir_op_iadd, {imm(header, 1), uniform_input(header, 0)});
      brk(header);
      nir_loop_facts *f = analyze(loop);
      EXPECT_TRUE(nir_seq_list_is_empty(&f->exits));
      EXPECT_EQ(f->estimated_cost, 0u);
      EXPECT_FALSE(f->trip_count_exact);
      TearDown();
      SetUp();
   }
   // An exit whose condition is a phi is complex.
   {
      nir_bblock *b0 = entry();
      nir_value *t = imm(b0, 1, 1), *fls = imm(b0, 0, 1);
      nir_loop_node *loop = add_loop(b0);
      nir_bblock *header = body_block(loop);
      nir_phi_insn *c = phi(1, 1);
      nir_if_node *nif = add_if(header, &c->def);
      brk(then_block(nif));
      phi_src(c, b0, fls);
      phi_src(c, block_after(&nif->cf), t);
      place_phi(header, c);
      nir_loop_facts *f = analyze(loop);
      EXPECT_TRUE(f->is_complex);
   }
}

// Two exits with counts 5 and 3: the smaller bounds the loop and its exit limits it.
TEST_F(NirLoopAnalysis, TwoExitsTakeTheSmallerCount)
{
   nir_bblock *b0 = entry();
   nir_value *five = imm(b0, 5), *three = imm(b0, 3);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *header = body_block(loop);
   nir_phi_insn *i = phi(), *k = phi();
   nir_if_node *first = add_if(header, op(header, nir_op_ige, {&i->def, five}));
   brk(then_block(first));
   nir_bblock *mid = block_after(&first->cf);
   nir_if_node *second = add_if(mid, op(mid, nir_op_ige, {&k->def, three}));
   brk(then_block(second));
   close_loop(loop, b0, block_after(&second->cf), i, k);
   nir_loop_facts *f = analyze(loop);
   ASSERT_EQ(nir_seq_list_length(&f->exits), 2u);
   EXPECT_EQ(f->trip_bound, 3u);
   EXPECT_TRUE(f->trip_count_exact);
   EXPECT_EQ(f->limiting_exit, exit_at(f, 1));
   EXPECT_EQ(run(0), 3);
}

// A logical or of two comparisons: the one with a constant limit is taken and the count is a
// bound.
TEST_F(NirLoopAnalysis, LogicalOrOfComparisons)
{
   nir_bblock *b0 = entry();
   nir_value *six = imm(b0, 6);
   nir_value *n = uniform_input(b0, 0);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *header = body_block(loop);
   nir_phi_insn *i = phi(), *k = phi();
   nir_value *a = op(header, nir_op_ige, {&i->def, n});
   nir_value *b = op(header, nir_op_ige, {&i->def, six});
   nir_if_node *nif = add_if(header, op(header, nir_op_ior, {a, b}));
   brk(then_block(nif));
   close_loop(loop, b0, block_after(&nif->cf), i, k);
   nir_loop_facts *f = analyze(loop);
   EXPECT_EQ(f->trip_bound, 6u);
   EXPECT_FALSE(f->trip_count_exact);
   EXPECT_TRUE(exit_at(f, 0)->count_inexact);
   EXPECT_EQ(exit_at(f, 0)->cond_instr, nir_value_producer(b));
   for (uint64_t v : {0u, 2u, 6u, 9u})
      EXPECT_LE(run(v), 6) << v;
}

// Nested loops: the inner loop is analysed first; the outer loop's cost includes the inner
// loop's instructions.
TEST_F(NirLoopAnalysis, NestedLoops)
{
   nir_bblock *b0 = entry();
   nir_value *zero = imm(b0, 0), *one = imm(b0, 1), *four = imm(b0, 4), *three = imm(b0, 3);
   nir_value *in = uniform_input(b0, 0);
   nir_loop_node *outer = add_loop(b0);
   nir_bblock *oh = body_block(outer);
   nir_phi_insn *i = phi(), *s = phi();
   nir_if_node *oexit = add_if(oh, op(oh, nir_op_ige, {&i->def, four}));
   brk(then_block(oexit));
   nir_bblock *opre = block_after(&oexit->cf);
   nir_loop_node *inner = add_loop(opre);
   nir_bblock *ih = body_block(inner);
   nir_phi_insn *j = phi(), *t = phi();
   nir_if_node *iexit = add_if(ih, op(ih, nir_op_ige, {&j->def, three}));
   brk(then_block(iexit));
   nir_bblock *ilatch = block_after(&iexit->cf);
   nir_value *t1 = op(ilatch, nir_op_iadd, {&t->def, op(ilatch, nir_op_imul, {&j->def, in})});
   nir_value *j1 = op(ilatch, nir_op_iadd, {&j->def, one});
   phi_src(j, opre, zero);
   phi_src(j, ilatch, j1);
   phi_src(t, opre, &s->def);
   phi_src(t, ilatch, t1);
   place_phi(ih, t);
   place_phi(ih, j);
   nir_bblock *olatch = block_after(&inner->cf);
   nir_value *i1 = op(olatch, nir_op_iadd, {&i->def, one});
   phi_src(i, b0, zero);
   phi_src(i, olatch, i1);
   phi_src(s, b0, zero);
   phi_src(s, olatch, &t->def);
   place_phi(oh, s);
   place_phi(oh, i);
   output(block_after(&outer->cf), 0, &s->def);

   nir_loop_facts *fo = analyze(outer);
   nir_loop_facts *fi = nir_loop_facts_of(inner);
   ASSERT_NE(fi, nullptr);
   EXPECT_EQ(fi->trip_bound, 3u);
   EXPECT_TRUE(fi->trip_count_exact);
   EXPECT_EQ(fo->trip_bound, 4u);
   EXPECT_TRUE(fo->trip_count_exact);
   // The inner loop's imul and the iadd it feeds cost one each. The outer loop counts them
   // again, and also j's step and exit test: j is an induction variable of the inner loop only,
   // so it is not constant once the outer loop is unrolled.
   EXPECT_EQ(fi->estimated_cost, 2u);
   EXPECT_EQ(fo->estimated_cost, 4u);
   // 4 outer iterations of 3 inner ones, each adding j * in.
   interp_config config;
   config.uniform_inputs[0] = {2};
   const interp_result r = interp_run(shader, config);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0)[0], 4u * (0 + 1 + 2) * 2);
}

// Costs: 64-bit float operations the IR emulates, 64-bit integer divisions and additions it
// splits, expanded linear interpolation, and the free moves and products feeding sums.
TEST_F(NirLoopAnalysis, CostFactors)
{
   struct cost_case {
      const char *name;
      uint32_t op;
      unsigned bits;
      uint32_t fp64, int64;
      bool flrp32;
      uint32_t cost;
      bool soft_fp64;
   } cases[] = {
      {"fsub64_inline", nir_op_fsub, 64, nir_fp64_lower_sub, 0, false, 20, false},
      {"fsub64_software", nir_op_fsub, 64, nir_fp64_lower_sub | nir_fp64_full_software, 0, false, 2000, true},
      {"fsub64_native", nir_op_fsub, 64, 0, 0, false, 1, false},
      {"idiv64", nir_op_idiv, 64, 0, nir_int64_lower_divmod, false, 100, false},
      {"iadd64", nir_op_iadd, 64, 0, nir_int64_lower_iadd, false, 5, false},
      {"iadd32", nir_op_iadd, 32, 0, nir_int64_lower_iadd, false, 1, false},
      {"flrp32_expanded", nir_op_flrp, 32, 0, 0, true, 3, false},
      {"flrp32", nir_op_flrp, 32, 0, 0, false, 1, false},
      {"mov", nir_op_mov, 32, 0, 0, false, 0, false},
   };
   for (const cost_case &c : cases) {
      SCOPED_TRACE(c.name);
      options.lower_doubles_options = c.fp64;
      options.lower_int64_options = c.int64;
      options.lower_flrp32 = c.flrp32;
      nir_loop_node *loop = build(COUNTED[0]);
      nir_bblock *latch = nir_last_block_of(&loop->body);
      nir_value *x = uniform_input(latch, 3, 1, c.bits);
      const unsigned n = nir_alu_op_table[c.op].num_inputs;
      nir_alu_insn *a = n == 1   ? alu(latch, c.op, {x})
                        : n == 2 ? alu(latch, c.op, {x, x})
                                 : alu(latch, c.op, {x, x, x});
      output(latch, 5, &a->def);
      nir_loop_facts *f = analyze(loop);
      // The input and the output intrinsics cost one each.
      EXPECT_EQ(f->estimated_cost, c.cost + 2);
      EXPECT_EQ(f->uses_soft_fp64, c.soft_fp64);
      TearDown();
      SetUp();
   }
   // A product whose only uses are sums (through a negation) is free.
   nir_loop_node *loop = build(COUNTED[0]);
   nir_bblock *latch = nir_last_block_of(&loop->body);
   nir_value *x = uniform_input(latch, 3);
   nir_value *p = op(latch, nir_op_fmul, {x, x});
   output(latch, 5, op(latch, nir_op_fadd, {op(latch, nir_op_fneg, {p}), x}));
   nir_loop_facts *f = analyze(loop);
   EXPECT_EQ(f->estimated_cost, 2u + 0 + 1 + 1);
}

// Arrays indexed by the induction variable force unrolling when the loop is no longer than the
// array, or when their modes are named by the caller; a loop of unknown trip count indexing an
// input array is not forced.
TEST_F(NirLoopAnalysis, ForcedUnrolling)
{
   struct force_case {
      const char *name;
      uint32_t var_mode;
      bool known_count;
      uint32_t modes;
      bool forced;
   } cases[] = {
      {"input_array_short_loop", nir_var_shader_in, true, 0, true},
      {"input_array_unknown_count", nir_var_shader_in, false, 0, false},
      {"temp_array_unknown_count", nir_var_function_temp, false, 0, false},
      {"ssbo_array_not_named", nir_var_mem_ssbo, true, 0, false},
      {"ssbo_array_named", nir_var_mem_ssbo, false, nir_var_mem_ssbo, true},
   };
   for (const force_case &c : cases) {
      SCOPED_TRACE(c.name);
      loop_case lc = COUNTED[0];
      lc.limit = 4;
      if (!c.known_count)
         lc.kind = LIMIT_INPUT;
      nir_loop_node *loop = build(lc);
      nir_bblock *latch = nir_last_block_of(&loop->body);
      nir_variable *var =
         c.var_mode == nir_var_function_temp
            ? nir_impl_make_local_var(impl, glsl_array_of(glsl_int_type(), 8, 0), "a")
            : nir_shader_make_variable(shader, c.var_mode, glsl_array_of(glsl_int_type(), 8, 0), "a");
      nir_bblock *header = body_block(loop);
      nir_value *i = &nir_insn_as_phi(nir_block_first_insn(header))->def;
      nir_value *d = deref_array(latch, deref_var(latch, var), i);
      nir_insn_as_deref(nir_value_producer(d))->modes = c.var_mode;
      load_deref(latch, d);
      nir_loop_facts *f = analyze(loop, c.modes);
      EXPECT_EQ(f->unroll_forced, c.forced);
      TearDown();
      SetUp();
   }
}

// Helpers of the analysis on their own.
TEST_F(NirLoopAnalysis, EvaluationWithSubstitution)
{
   nir_bblock *b0 = entry();
   nir_value *x = uniform_input(b0, 0), *y = uniform_input(b0, 1);
   nir_alu_insn *sum = alu(b0, nir_op_iadd, {x, imm(b0, 5)});
   nir_alu_insn *cmp = alu(b0, nir_op_ilt, {&sum->def, y});
   nir_const_slot r, vx, vy;
   vx.u64 = 2;
   vy.u64 = 8;
   ASSERT_TRUE(nir_loop_eval_with_substitution(&r, cmp, 0, {x, 0}, vx, {y, 0}, vy, 0));
   EXPECT_TRUE(r.u64 & 1);
   vy.u64 = 7;
   ASSERT_TRUE(nir_loop_eval_with_substitution(&r, cmp, 0, {x, 0}, vx, {y, 0}, vy, 0));
   EXPECT_FALSE(r.u64 & 1);
   // A leaf that is neither constant nor substituted fails.
   EXPECT_FALSE(nir_loop_eval_with_substitution(&r, cmp, 0, {x, 0}, vx, {x, 0}, vx, 0));
   EXPECT_TRUE(nir_value_is_uniform_expr(imm(b0, 3)));
   EXPECT_FALSE(nir_value_is_uniform_expr(&sum->def));
   nir_value *p = op(b0, nir_op_fmul, {x, y});
   op(b0, nir_op_fadd, {p, x});
   EXPECT_TRUE(nir_value_feeds_only_fadd(p));
   op(b0, nir_op_fmul, {p, x});
   EXPECT_FALSE(nir_value_feeds_only_fadd(p));
}

// Float induction variables: an fadd step is counted, an fmul step is not, and a leave-when-fneu
// exit whose step cannot change the initial value gets no count.
TEST_F(NirLoopAnalysis, FloatSteps)
{
   auto bits_of = [](float f) {
      uint32_t w;
      memcpy(&w, &f, 4);
      return (uint64_t)w;
   };
   const loop_case cases[] = {
      {"fadd_fge", nir_op_fadd, bits_of(0.0f), bits_of(0.5f), bits_of(4.0f), nir_op_fge, true, false, false, LIMIT_CONST, 8, true, 0, false},
      {"fmul_no_count", nir_op_fmul, bits_of(1.0f), bits_of(2.0f), bits_of(64.0f), nir_op_fge, true, false, false, LIMIT_CONST, 0, false, 0, true},
      {"fneu_tiny_step", nir_op_fadd, bits_of(1.0f), bits_of(1e-30f), bits_of(1.0f), nir_op_fneu, true, false, false, LIMIT_CONST, 0, false, 0, true},
   };
   for (const loop_case &c : cases) {
      SCOPED_TRACE(c.name);
      nir_loop_node *loop = build(c);
      nir_loop_facts *f = analyze(loop);
      EXPECT_EQ(f->trip_bound, c.trip_bound);
      EXPECT_EQ(f->trip_count_exact, c.exact);
      EXPECT_EQ(exit_at(f, 0)->count_inexact, c.exit_inexact);
      if (c.exact) {
         EXPECT_EQ(run(0), (int64_t)c.trip_bound);
      }
      TearDown();
      SetUp();
   }
}

// A limit that is a phi of a 64-bit value shifted right by 32 and narrowed: its bound is not
// known (the shifted value may be as large as 0xffffffff), so the loop gets no count, and
// indeed runs far more often than the constant source alone would allow.
TEST_F(NirLoopAnalysis, WideShiftedLimitGivesNoBound)
{
   nir_bblock *b0 = entry();
   nir_value *x = uniform_input(b0, 0, 1, 64);
   nir_alu_insn *shift = nir_alu_alloc(shader, nir_op_ushr);
   shift->src[0].src.value = x;
   shift->src[1].src.value = imm(b0, 32);
   nir_value_setup(&shift->insn, &shift->def, 1, 64);
   nir_instr_place_at_cursor(nir_insert_after_block, b0, &shift->insn);
   nir_value *narrowed = op(b0, nir_op_u2u32, {&shift->def});
   nir_if_node *pick = add_if(b0, op(b0, nir_op_ine, {uniform_input(b0, 1), imm(b0, 0)}));
   nir_value *four = imm(then_block(pick), 4);
   nir_bblock *merge = block_after(&pick->cf);
   nir_phi_insn *n = phi();
   phi_src(n, then_block(pick), four);
   phi_src(n, else_block(pick), narrowed);
   place_phi(merge, n);
   nir_value *zero = imm(merge, 0), *one = imm(merge, 1);
   nir_loop_node *loop = add_loop(merge);
   nir_bblock *header = body_block(loop);
   nir_phi_insn *i = phi();
   nir_if_node *nif = add_if(header, op(header, nir_op_ilt, {&n->def, &i->def}));
   brk(then_block(nif));
   nir_bblock *latch = block_after(&nif->cf);
   nir_value *i1 = op(latch, nir_op_iadd, {&i->def, one});
   phi_src(i, merge, zero);
   phi_src(i, latch, i1);
   place_phi(header, i);
   output(block_after(&loop->cf), 0, &i->def);
   nir_loop_facts *f = analyze(loop);
   EXPECT_EQ(f->trip_bound, 0u);
   EXPECT_TRUE(exit_at(f, 0)->count_inexact);
   interp_config config;
   config.uniform_inputs[0] = {UINT64_C(10) << 32};
   config.uniform_inputs[1] = {0};
   const interp_result r = interp_run(shader, config);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0)[0], 11u);
}

// Asking again with other arguments recomputes; the facts of the first run are replaced.
TEST_F(NirLoopAnalysis, EnsureRecomputesForOtherArguments)
{
   nir_loop_node *loop = build(COUNTED[0]);
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0, false);
   nir_loop_facts *first = nir_loop_facts_of(loop);
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0, false);
   EXPECT_EQ(nir_loop_facts_of(loop), first);
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, nir_var_shader_in, false);
   EXPECT_EQ(impl->loop_md_modes, (uint32_t)nir_var_shader_in);
   EXPECT_EQ(nir_loop_facts_of(loop)->trip_bound, 10u);
}

} // namespace

// If optimisations that restructure ifs: merging two ifs on one condition (or its negation),
// what stops a merge, and turning around an if whose then branch does nothing; each against
// the interpreter.
#include "late_loop_test_util.h"

namespace {

// Each test here builds a small program, hands it to check_against_interpreter, then runs the pass
// once more directly on the shader and inspects the result through pointers taken while building.
// The differential run therefore has to leave the shader as built. Behaviour is covered by the
// interpreter, while the structural expectations prove that the pass really restructured the ifs
// or left them alone.
class OptimiseIfsMerge : public LateLoopTest {
 protected:
   // Frees the whole context and sets the fixture up again, so each table row starts from an empty
   // program. Every node or value pointer from the previous row dangles after this call.
   void reset()
   {
      memctx_free(mem_ctx);
      NirTest::SetUp();
   }
   void check_against_interpreter(const char *name)
   {
      interp_config config;
      config.workgroup_size[0] = 8;
      // The outer vector has one entry per invocation, so its length has to follow the workgroup
      // size above.
      config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(8, {0});
      config.divergent_inputs[1] = std::vector<std::vector<uint64_t>>(8, {0});
      const interp_differential d = interp_check_transform(
         shader, mem_ctx, [](nir_shader_ir *s) { nir_pass_optimise_ifs(s, 0); }, config, 6, 106);
      EXPECT_EQ(d.difference, "") << name;
      EXPECT_EQ(d.validation, "") << name;
      // Two empty strings would also come out of a check that compared nothing, so at least one
      // compared run is required.
      EXPECT_GT(d.compared_runs, 0u) << name;
   }
};

// if (c) {t = x+x} else {e = x*x}; p = phi(t, e); if (c or !c) {use p} else {use p}; q = phi.
TEST_F(OptimiseIfsMerge, TwoIfsOnOneConditionBecomeOne)
{
   struct row {
      const char *name;
      // The brk column wraps the two ifs in a loop, since a break needs one to leave. No row
      // negates both conditions, which the swapped flag further down relies on.
      bool second_negated, first_negated, between_work, brk;
      bool merged;
   } rows[] = {
      {"same condition", false, false, false, false, true},
      {"the second on the negation", true, false, false, false, true},
      {"the first on the negation", false, true, false, false, true},
      {"work between the ifs", false, false, true, false, false},
      {"the first if's then branch breaks", false, false, false, true, false},
   };
   for (const row &r : rows) {
      reset();
      nir_bblock *top = entry();
      nir_value *x = divergent_input(top, 0);
      nir_value *c = op(top, nir_op_ult, {x, imm(top, 100)});
      nir_value *nc = op(top, nir_op_inot, {c});
      nir_loop_node *loop = nullptr;
      if (r.brk) {
         loop = add_loop(top);
         top = body_block(loop);
      }
      nir_if_node *f = add_if(top, r.first_negated ? nc : c);
      nir_value *t = op(then_block(f), nir_op_iadd, {x, x});
      nir_value *e = op(else_block(f), nir_op_imul, {x, x});
      // With the break, control never flows from the then branch to the block after the if. That
      // block has the else branch as its only predecessor, so p gets a single source, and t is
      // output here to keep it read.
      if (r.brk) {
         output(then_block(f), 3, t);
         brk(then_block(f));
      }
      nir_phi_insn *p = phi();
      if (!r.brk)
         phi_src(p, then_block(f), t);
      phi_src(p, else_block(f), e);
      nir_bblock *between = block_after(&f->cf);
      place_phi(between, p);
      if (r.between_work)
         output(between, 2, &p->def);
      nir_if_node *g = add_if(between, r.second_negated ? nc : c);
      nir_value *gt = op(then_block(g), nir_op_iadd, {&p->def, imm(then_block(g), 1)});
      nir_value *ge = op(else_block(g), nir_op_iadd, {&p->def, imm(else_block(g), 2)});
      nir_phi_insn *q = phi();
      phi_src(q, then_block(g), gt);
      phi_src(q, else_block(g), ge);
      nir_bblock *after = block_after(&g->cf);
      place_phi(after, q);
      output(after, 0, &q->def);
      // p is read after the second if as well, so a merge cannot simply drop it: the value each
      // branch gave it still has to arrive here.
      output(after, 1, &p->def);
      // The break ends the first trip, so the loop terminates on either path.
      if (r.brk)
         brk(after);
      ASSERT_EQ(validate(), "") << r.name;
      check_against_interpreter(r.name);
      nir_pass_optimise_ifs(shader, 0);
      // Only this one list is walked, so an if nested inside a branch would not be counted. With a
      // break the two ifs sit in the loop body instead of the function body.
      nir_seq_list *list = r.brk ? &loop->body : &impl->body;
      unsigned ifs = 0;
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
         ifs += nir_cf_from_link(l)->kind == nir_cf_if;
      EXPECT_EQ(ifs, r.merged ? 1u : 2u) << r.name;
      if (r.merged) {
         // The former second if's additions read the first if's values directly.
         nir_alu_insn *a1 = nir_insn_as_alu(nir_value_producer(gt));
         nir_alu_insn *a2 = nir_insn_as_alu(nir_value_producer(ge));
         // When one of the ifs tests the negation, the second then branch runs where the first
         // else branch ran. With x = 150, c is false: the first if yields e = 22500, and a second
         // if on the negation enters its then branch, so gt is e + 1 = 22501 and must end up in
         // f's else list.
         const bool swapped = r.second_negated || r.first_negated;
         EXPECT_EQ(a1->src[0].src.value, swapped ? e : t) << r.name;
         EXPECT_EQ(a2->src[0].src.value, swapped ? t : e) << r.name;
         EXPECT_EQ(block_of(gt), nir_last_block_of(swapped ? &f->else_list : &f->then_list)) << r.name;
      }
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// if (c) {constants only} else {work}: the condition is negated and the work moves to the
// then branch; with constants only in both branches the if stays.
TEST_F(OptimiseIfsMerge, AnIfWithAnEmptyThenBranchIsTurnedAround)
{
   // A row is expected to turn when the then branch does no work of its own, where a lone constant
   // does not count as work, and the else branch does.
   struct row {
      const char *name;
      bool work_in_else, constant_in_then, break_in_else;
      bool turned;
   } rows[] = {
      {"empty then, work in else", true, false, false, true},
      {"a constant in then, work in else", true, true, false, true},
      {"constants in both branches", false, true, false, false},
      {"empty then, the else branch breaks", true, false, true, true},
   };
   for (const row &r : rows) {
      reset();
      nir_bblock *top = entry();
      nir_value *x = divergent_input(top, 0);
      nir_value *i = nullptr;
      nir_loop_node *loop = nullptr;
      nir_phi_insn *counter = nullptr;
      // The breaking row needs a loop that ends. Its counter starts at 0 and the else branch is
      // taken once i reaches x & 3, so with x = 7 the condition holds for i = 0, 1, 2 and the
      // break comes at i = 3.
      if (r.break_in_else) {
         nir_value *zero = imm(top, 0);
         loop = add_loop(top);
         top = body_block(loop);
         counter = phi();
         phi_src(counter, entry(), zero);
         i = &counter->def;
      }
      nir_value *c = op(top, nir_op_ult, {i ? i : x, i ? op(top, nir_op_iand, {x, imm(top, 3)}) : imm(top, 50)});
      nir_if_node *f = add_if(top, c);
      nir_value *tv = r.constant_in_then ? imm(then_block(f), 7) : nullptr;
      nir_value *ev = r.work_in_else ? op(else_block(f), nir_op_imul, {x, x}) : imm(else_block(f), 9);
      if (r.break_in_else) {
         output(else_block(f), 1, ev);
         brk(else_block(f));
         nir_bblock *latch = block_after(&f->cf);
         nir_value *next = op(latch, nir_op_iadd, {i, imm(latch, 1)});
         if (tv)
            output(latch, 2, tv);
         phi_src(counter, latch, next);
         // The header phi is placed last because its back edge value, next, exists only once the
         // latch has been filled.
         place_phi(top, counter);
      } else {
         nir_phi_insn *p = phi();
         // Without a constant the phi takes x, made before the if, so the then branch stays
         // completely empty. Turning the if around must swap the phi's sources along with the
         // branches.
         phi_src(p, then_block(f), tv ? tv : x);
         phi_src(p, else_block(f), ev);
         nir_bblock *after = block_after(&f->cf);
         place_phi(after, p);
         output(after, 0, &p->def);
      }
      ASSERT_EQ(validate(), "") << r.name;
      check_against_interpreter(r.name);
      // Read before the pass runs, because a turned if has its condition operand replaced.
      nir_value *old_condition = f->condition.value;
      nir_pass_optimise_ifs(shader, 0);
      if (r.turned) {
         nir_alu_insn *n = nir_insn_as_alu(nir_value_producer(f->condition.value));
         EXPECT_EQ(n->op, nir_op_inot) << r.name;
         EXPECT_EQ(n->src[0].src.value, old_condition) << r.name;
         EXPECT_EQ(nir_seq_list_length(&f->else_list), 1u) << r.name;
         // The constant of the second row may not stay behind either: the new else branch is one
         // block without a single instruction.
         EXPECT_EQ(nir_block_first_insn(else_block(f)), nullptr) << r.name;
         bool work_in_then = false;
         // The work may sit in any block of the branch, so the walk covers them all. It tests a
         // block before stopping at the last one, and without that stop it would run on past the
         // if.
         for (nir_bblock *b = then_block(f); b; b = nir_block_walk_next(b)) {
            work_in_then |= block_of(ev) == b;
            if (b == nir_last_block_of(&f->then_list))
               break;
         }
         EXPECT_TRUE(work_in_then) << r.name;
      } else {
         EXPECT_EQ(f->condition.value, old_condition) << r.name;
      }
      EXPECT_EQ(validate(), "") << r.name;
   }
}

} // namespace

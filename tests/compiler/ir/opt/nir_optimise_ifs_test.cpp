// If optimisations, condition propagation: what a condition makes known in each branch, as a
// table of condition shapes, the equalities it tests, copies of operations reading it, phis
// between two ifs on one condition, and the pass against the interpreter on random programs.
#include "late_loop_test_util.h"

namespace {

class OptimiseIfs : public LateLoopTest {
 protected:
   void reset()
   {
      memctx_free(mem_ctx);
      NirTest::SetUp();
   }
   // The constant a value is, or -1 when it is produced otherwise.
   static int constant_of(nir_value *v)
   {
      nir_insn *p = nir_value_producer(v);
      return p->kind == nir_insn_load_const ? (int)nir_insn_as_load_const(p)->value[0].u8 : -1;
   }
   // The value an output of the block reads (the first unit-test output).
   static nir_value *output_value(nir_bblock *b)
   {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output)
            return nir_insn_as_intrinsic(i)->src[0].value;
      return nullptr;
   }
};

TEST_F(OptimiseIfs, AgreesWithTheInterpreterOnRandomPrograms)
{
   unsigned changed = 0;
   EXPECT_EQ(late_loop_random_check([](nir_shader_ir *s) { return nir_pass_optimise_ifs(s, 1); },
                                    200, 7000, &changed),
             "");
   EXPECT_GT(changed, 5u);
}

// Which constant a boolean reads in each branch, by the shape of the condition.
TEST_F(OptimiseIfs, WhatTheConditionMakesKnown)
{
   enum shape { PLAIN, NOT, AND, OR, NOT_OR };
   struct row {
      const char *name;
      shape s;
      int then_value, else_value; // -1: unchanged
   } rows[] = {
      {"c", PLAIN, 1, 0},
      {"not c", NOT, 0, 1},
      {"a and b", AND, 1, -1},
      {"a or b", OR, -1, 0},
      {"not (a or b)", NOT_OR, 0, -1},
   };
   for (const row &r : rows) {
      reset();
      nir_value *x = divergent_input(entry(), 0);
      nir_value *a = op(entry(), nir_op_ieq, {x, imm(entry(), 1)});
      nir_value *b = op(entry(), nir_op_ult, {x, imm(entry(), 9)});
      nir_value *cond = a;
      if (r.s == NOT)
         cond = op(entry(), nir_op_inot, {a});
      else if (r.s == AND)
         cond = op(entry(), nir_op_iand, {a, b});
      else if (r.s == OR)
         cond = op(entry(), nir_op_ior, {a, b});
      else if (r.s == NOT_OR)
         cond = op(entry(), nir_op_inot, {op(entry(), nir_op_ior, {a, b})});
      nir_if_node *nif = add_if(entry(), cond);
      output(then_block(nif), 0, op(then_block(nif), nir_op_b2i32, {a}));
      output(else_block(nif), 1, op(else_block(nif), nir_op_b2i32, {a}));
      nir_bblock *after = block_after(&nif->cf);
      output(after, 2, op(after, nir_op_b2i32, {a}));
      nir_pass_optimise_ifs(shader, 1);
      auto read = [&](nir_bblock *blk) {
         nir_alu_insn *conv = nir_insn_as_alu(nir_value_producer(output_value(blk)));
         return constant_of(conv->src[0].src.value);
      };
      EXPECT_EQ(read(then_block(nif)), r.then_value) << r.name;
      EXPECT_EQ(read(else_block(nif)), r.else_value) << r.name;
      EXPECT_EQ(read(after), -1) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// The inot of the condition, computed before the if and used inside its then branch, gets a
// copy there reading true.
TEST_F(OptimiseIfs, OperationsOfTheConditionAreCopiedIntoTheBranch)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *c = op(entry(), nir_op_ieq, {x, imm(entry(), 1)});
   nir_value *n = op(entry(), nir_op_inot, {c});
   nir_if_node *nif = add_if(entry(), c);
   output(then_block(nif), 0, op(then_block(nif), nir_op_b2i32, {n}));
   EXPECT_TRUE(nir_pass_optimise_ifs(shader, 1));
   nir_alu_insn *conv = nir_insn_as_alu(nir_value_producer(output_value(then_block(nif))));
   nir_alu_insn *copy = nir_insn_as_alu(nir_value_producer(conv->src[0].src.value));
   ASSERT_EQ(copy->op, nir_op_inot);
   EXPECT_NE(&copy->def, n);
   EXPECT_EQ(constant_of(copy->src[0].src.value), 1);
}

// x == 5 makes x read 5 in the then branch (x != 5: in the else branch); a use reading x inside
// a vector is left alone; under an iand both equalities count, an inequality does not.
TEST_F(OptimiseIfs, EqualitiesWithConstants)
{
   struct row {
      const char *name;
      uint32_t op;
      bool conjunction;
      bool then_replaced, else_replaced;
   } rows[] = {
      {"x == 5", nir_op_ieq, false, true, false},
      {"x != 5", nir_op_ine, false, false, true},
      {"x == 5 and y == 2", nir_op_ieq, true, true, false},
      {"x != 5 and y == 2", nir_op_ine, true, false, false},
   };
   for (const row &r : rows) {
      reset();
      nir_value *x = divergent_input(entry(), 0);
      nir_value *y = divergent_input(entry(), 1);
      nir_value *cond = op(entry(), r.op, {x, imm(entry(), 5)});
      if (r.conjunction)
         cond = op(entry(), nir_op_iand, {cond, op(entry(), nir_op_ieq, {y, imm(entry(), 2)})});
      nir_if_node *nif = add_if(entry(), cond);
      output(then_block(nif), 0, op(then_block(nif), nir_op_iadd, {x, y}));
      output(else_block(nif), 1, op(else_block(nif), nir_op_iadd, {x, y}));
      nir_pass_optimise_ifs(shader, 1);
      auto first_operand = [&](nir_bblock *blk) {
         return constant_of(nir_insn_as_alu(nir_value_producer(output_value(blk)))->src[0].src.value);
      };
      EXPECT_EQ(first_operand(then_block(nif)) == 5, r.then_replaced) << r.name;
      EXPECT_EQ(first_operand(else_block(nif)) == 5, r.else_replaced) << r.name;
      if (r.conjunction && r.op == nir_op_ieq) {
         nir_alu_insn *add = nir_insn_as_alu(nir_value_producer(output_value(then_block(nif))));
         EXPECT_EQ(constant_of(add->src[1].src.value), 2) << r.name;
      }
   }

   // v.x == 5: a use reading only v.x reads a vector holding 5 there; one reading all of v
   // is left alone.
   reset();
   nir_value *v = divergent_input(entry(), 0, 2);
   nir_alu_insn *eq = nir_alu_alloc(shader, nir_op_ieq);
   eq->src[0].src.value = v;
   eq->src[1].src.value = imm(entry(), 5);
   nir_value_setup(&eq->insn, &eq->def, 1, 1);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &eq->insn);
   nir_if_node *nif = add_if(entry(), &eq->def);
   nir_alu_insn *whole = alu(then_block(nif), nir_op_iadd, {v, v});
   nir_value *lane_x = comp(then_block(nif), v, 0);
   output(then_block(nif), 0, &whole->def);
   output(then_block(nif), 1, lane_x);
   EXPECT_TRUE(nir_pass_optimise_ifs(shader, 1));
   EXPECT_EQ(whole->src[0].src.value, v);
   nir_alu_insn *mov = nir_insn_as_alu(nir_value_producer(lane_x));
   EXPECT_NE(mov->src[0].src.value, v);
   EXPECT_EQ(validate(), "");
}

// x == read_first_invocation(x): inside the then branch x reads the subgroup value.
TEST_F(OptimiseIfs, EqualityWithASubgroupRead)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *first = val(entry(), nir_intrinsic_read_first_invocation, {x});
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, first}));
   output(then_block(nif), 0, op(then_block(nif), nir_op_ineg, {x}));
   EXPECT_TRUE(nir_pass_optimise_ifs(shader, 1));
   nir_alu_insn *neg = nir_insn_as_alu(nir_value_producer(output_value(then_block(nif))));
   EXPECT_EQ(neg->src[0].src.value, first);
}

// Two ifs on one condition with a phi between them used only in the second if's then branch:
// the phi's source from the first if's else branch becomes undefined.
TEST_F(OptimiseIfs, PhisBetweenIfsOnOneCondition)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *c = op(entry(), nir_op_ieq, {x, imm(entry(), 1)});
   nir_if_node *first = add_if(entry(), c);
   nir_value *tv = op(then_block(first), nir_op_iadd, {x, x});
   nir_value *ev = op(else_block(first), nir_op_imul, {x, x});
   nir_phi_insn *p = phi();
   phi_src(p, then_block(first), tv);
   phi_src(p, else_block(first), ev);
   nir_bblock *between = block_after(&first->cf);
   place_phi(between, p);
   nir_if_node *second = add_if(between, c);
   output(then_block(second), 0, &p->def);
   EXPECT_TRUE(nir_pass_optimise_ifs(shader, 1));
   for (nir_seq_link *l = nir_seq_list_first(&p->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      EXPECT_EQ(nir_value_producer(s->src.value)->kind == nir_insn_undef, s->pred == else_block(first));
   }
}

} // namespace

namespace {

// With option 0x1, a phi of true (then) and false (else) after an if on c becomes c, false and
// true its negation; a phi of 1 and 2 is left alone, and so is every phi without the option.
TEST_F(OptimiseIfs, BooleanPhisAfterAnIf)
{
   struct row {
      const char *name;
      uint64_t then_value, else_value;
      unsigned bits;
      uint32_t options;
      int want; // 0 the condition, 1 its negation, -1 the phi stays
   } rows[] = {
      {"true and false", 1, 0, 1, 1, 0},
      {"false and true", 0, 1, 1, 1, 1},
      {"true and false without the option", 1, 0, 1, 0, -1},
      {"1 and 2", 1, 2, 32, 1, -1},
      {"all ones and zero at 32 bits (not the condition's size)", 0xffffffff, 0, 32, 1, -1},
   };
   for (const row &r : rows) {
      reset();
      nir_value *x = divergent_input(entry(), 0);
      nir_value *cond = op(entry(), nir_op_ieq, {x, imm(entry(), 3)});
      nir_if_node *nif = add_if(entry(), cond);
      nir_phi_insn *p = phi(1, r.bits);
      phi_src(p, then_block(nif), imm(then_block(nif), r.then_value, r.bits));
      phi_src(p, else_block(nif), imm(else_block(nif), r.else_value, r.bits));
      nir_bblock *after = block_after(&nif->cf);
      place_phi(after, p);
      nir_alu_insn *user = alu(after, nir_op_mov, {&p->def});
      output(after, 0, &user->def);
      nir_pass_optimise_ifs(shader, r.options);
      nir_value *read = user->src[0].src.value;
      if (r.want < 0) {
         EXPECT_EQ(read, &p->def) << r.name;
      } else if (r.want == 0) {
         EXPECT_EQ(read, cond) << r.name;
      } else {
         nir_alu_insn *n = nir_insn_as_alu(nir_value_producer(read));
         EXPECT_EQ(n->op, nir_op_inot) << r.name;
         EXPECT_EQ(n->src[0].src.value, cond) << r.name;
      }
      EXPECT_EQ(validate(), "") << r.name;
   }
}

} // namespace

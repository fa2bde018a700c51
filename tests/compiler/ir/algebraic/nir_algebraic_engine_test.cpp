// The transform engine on tables built by hand: matching (commutative orders, constants, bit
// sizes, repeated variables, fp-math flags), building replacements (bit sizes, constants,
// families, folding, swizzles), the driver (condition bytes, queue order, propagation,
// insertion points) and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/ir/algebraic/nir_algebraic.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_validate.h"
#include "nir_algebraic_test_util.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

// A table whose automaton gives every instruction of a root opcode the state that lists the
// transforms written for that opcode, in the order they were added.
class HandTable {
 public:
   // Each call makes a new node, but nodes with the same index name the same variable, so a test
   // may share one node between search and replacement or simply call var(0) again. `cond` is an
   // index into var_conds, with -1 for no condition.
   uint16_t var(unsigned index, int8_t bits = 0, bool constant = false, int16_t cond = -1)
   {
      nir_algebraic_node n = {};
      n.kind = nir_algebraic_node_var;
      // Without an explicit size the node is tied to its variable's own size, written as -1 -
      // index: variable 0 gives -1 and variable 2 gives -3, so no variable collides with 0 or with
      // a real, positive size.
      n.bit_size = bits ? bits : (int8_t)(-1 - (int)index);
      n.var.var = (uint8_t)(index | (constant ? NIR_ALGEBRAIC_VAR_CONSTANT : 0));
      n.var.cond = cond;
      for (unsigned c = 0; c < 16; c++)
         n.var.swizzle[c] = (uint8_t)c;
      return add(n);
   }
   // The 64 raw bits are cut into four 16-bit words, lowest first: 0x3ff0000000000000 is stored as
   // 0, 0, 0, 0x3ff0.
   uint16_t constant(uint8_t type, uint64_t raw, int8_t bits = 0)
   {
      nir_algebraic_node n = {};
      n.kind = nir_algebraic_node_const;
      n.bit_size = bits;
      n.constant.const_type = type;
      for (unsigned w = 0; w < 4; w++)
         n.constant.value[w] = (uint16_t)(raw >> (16 * w));
      return add(n);
   }
   uint16_t int_const(int64_t v, int8_t bits = 0)
   {
      return constant(NIR_ALGEBRAIC_CONST_INT, (uint64_t)v, bits);
   }
   uint16_t float_const(double d, int8_t bits = 0)
   {
      uint64_t raw;
      // Copying the bits instead of converting the number keeps the sign of -0.0 and keeps a NaN a
      // NaN, which the constant-matching test below depends on.
      memcpy(&raw, &d, sizeof(raw));
      return constant(NIR_ALGEBRAIC_CONST_FLOAT, raw, bits);
   }
   // Sources are node indices, so children have to be added before their parent. `comm_index`
   // numbers a pattern's commutative expressions in pre-order from 0, with 0xff for one that is
   // matched as written; `comm_count` counts those in this subtree, itself included. For
   // iadd(imul(a, 2), a) the iadd has 0 and 2 and the imul has 1 and 1.
   uint16_t expr(uint32_t op, std::initializer_list<uint16_t> srcs, uint16_t flags = 0,
                 uint8_t comm_index = 0xff, uint8_t comm_count = 0, int8_t bits = 0,
                 int16_t cond = -1, uint8_t component = NIR_ALGEBRAIC_WHOLE)
   {
      nir_algebraic_node n = {};
      n.kind = nir_algebraic_node_expr;
      n.bit_size = bits;
      n.expr.flags = flags;
      n.expr.component = component;
      n.expr.opcode = (uint16_t)op;
      n.expr.comm_index = comm_index;
      n.expr.comm_count = comm_count;
      unsigned i = 0;
      for (uint16_t s : srcs)
         n.expr.srcs[i++] = s;
      n.expr.cond = cond;
      return add(n);
   }
   // Tells the engine that the pattern at `node` names one variable at these depths below it.
   void repeat(uint16_t node, uint8_t d1, uint8_t d2)
   {
      // For iadd(imul(a, b), a) the depths are 2 and 1: `a` is reached through the imul two levels
      // down and directly as a source one level down.
      nodes[node].expr.repeat_depth[0] = d1;
      nodes[node].expr.repeat_depth[1] = d2;
   }
   // The root row is kept beside the transform, not in it, because finish() groups by it.
   // `condition` selects a byte of the array given to the run; the fixture provides eight, so it
   // must stay below 8.
   void rule(uint32_t root_row, uint16_t search, uint16_t replace, uint32_t condition = 0)
   {
      rules.push_back({root_row, {search, replace, condition}});
   }
   // Lays the rules out as one list per root, each closed by an end marker, and gives each root
   // its own state. Two iadd rules followed by one ior rule give the transforms END, iadd, iadd,
   // END, ior, END, with `first` = {0, 0, 1, 4} and the states 2 for iadd and 3 for ior.
   const nir_algebraic_table *finish()
   {
      std::vector<uint32_t> roots;
      for (auto &r : rules)
         if (std::find(roots.begin(), roots.end(), r.first) == roots.end())
            roots.push_back(r.first);
      transforms = {{0xffff, 0xffff, NIR_ALGEBRAIC_END}};
      // States 0 and 1 both start at the lone end marker, so they have no transforms; this is why
      // the roots' states are numbered from 2.
      first = {0, 0};
      // Sized once before the loop because every row keeps a pointer to its element; growing the
      // vector inside the loop could move the elements and leave earlier rows dangling.
      states.resize(roots.size());
      for (unsigned s = 0; s < roots.size(); s++) {
         first.push_back((uint16_t)transforms.size());
         for (auto &r : rules)
            if (r.first == roots[s])
               transforms.push_back(r.second);
         transforms.push_back({0xffff, 0xffff, NIR_ALGEBRAIC_END});
         states[s] = (uint16_t)(2 + s);
         // One entry and no filter: the opcode gets this state whatever states its sources have,
         // so telling patterns apart is left entirely to the matcher.
         rows[roots[s]] = {nullptr, 1, &states[s]};
      }
      // The table borrows the storage of these vectors. Nodes, rules and conditions must all be
      // added before finish(), and the HandTable must stay where it is, alive and uncopied, for as
      // long as the table is used.
      table = {transforms.data(), first.data(), rows, nodes.data(), expr_conds.data(),
               var_conds.data()};
      return &table;
   }

   std::vector<nir_algebraic_expr_cond> expr_conds;
   // A variable's `cond` indexes this list. Fill it before finish(), which takes its data pointer.
   std::vector<nir_algebraic_var_cond> var_conds;

 private:
   // The index returned is the node's position, so it stays valid while the vector grows, unlike a
   // pointer to the node.
   uint16_t add(const nir_algebraic_node &n)
   {
      nodes.push_back(n);
      return (uint16_t)(nodes.size() - 1);
   }
   std::vector<nir_algebraic_node> nodes;
   std::vector<std::pair<uint32_t, nir_algebraic_transform>> rules;
   std::vector<nir_algebraic_transform> transforms;
   std::vector<uint16_t> first;
   std::vector<uint16_t> states;
   // Zeroed at the start, so an opcode that is the root of no rule keeps an empty row.
   nir_algebraic_transition rows[NIR_ALGEBRAIC_ROWS] = {};
   nir_algebraic_table table = {};
};

// Tests build instructions in the entry block, end each value of interest in an output
// instruction, run a table and then look at what the output reads. The output is the stable
// handle: a rewrite redirects its source to the replacement, while the matched instruction itself
// may be gone.
class AlgebraicEngine : public NirTest {
 protected:
   void SetUp() override
   {
      NirTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
      // One byte per condition number, all on. A test turns rules off by clearing the byte that
      // their `condition` names.
      flags.assign(8, 1);
   }
   nir_value *input(uint32_t base, unsigned comps = 1, unsigned bits = 32)
   {
      return nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input,
                                              (int32_t)base, comps, bits);
   }
   nir_intrinsic_insn *output(nir_value *v, uint8_t swizzle_c = 0xff)
   {
      nir_intrinsic_insn *out = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
      out->src[0].value = v;
      // The output reads the whole value, so its width has to follow the value's component count.
      out->num_components = v->num_components;
      (void)swizzle_c;
      nir_builder_emit_instr(&b, &out->insn);
      return out;
   }
   // Sources written as nested op() calls are built first, since arguments are evaluated before
   // the call, so each producer precedes its user in the block.
   nir_alu_insn *op(uint32_t opcode, std::initializer_list<nir_value *> srcs, uint8_t fp = 0)
   {
      nir_alu_insn *a = alu(entry(), opcode, srcs);
      a->flags = (uint8_t)(fp << NIR_ALU_FP_MATH_SHIFT);
      // alu() is given the block and not the builder, so the cursor is moved by hand. Left behind,
      // it could put the next output or constant ahead of the instruction just made.
      b.cursor = {nir_insert_after_instr, &a->insn};
      return a;
   }
   nir_value *icst(uint64_t v, unsigned bits = 32)
   {
      nir_value *c = nir_builder_imm_int(&b, v, bits);
      return c;
   }
   nir_value *fcst(double d, unsigned bits = 32) { return nir_builder_imm_float(&b, d, bits); }
   bool run(const nir_algebraic_table *t) { return nir_algebraic_apply_transforms(impl, flags.data(), t); }
   // The value an output instruction reads.
   static nir_value *read(nir_intrinsic_insn *out) { return out->src[0].value; }
   // Null when the value comes from something other than an ALU instruction, such as an input or a
   // constant, so a test that expects a rewrite to an ALU result can assert on it.
   static nir_alu_insn *producer_alu(nir_value *v)
   {
      nir_insn *p = nir_value_producer(v);
      return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
   }
   // Counts over every block of the body, dead instructions included, as it looks at the opcode
   // and not at uses. The kind is compared first because the cast holds for ALU instructions
   // alone.
   unsigned count_op(uint32_t opcode)
   {
      unsigned n = 0;
      for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == opcode;
      return n;
   }

   nir_build_ctx b;
   std::vector<uint8_t> flags;
};

// A variable condition that looks at the direct producer and nothing further: a constant that
// arrives through another instruction counts as not constant.
bool not_constant(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src, unsigned,
                  const uint8_t *)
{
   return nir_value_producer(alu->src[src].src.value)->kind != nir_insn_load_const;
}

// Nodes of the tables written out by hand below: an expression of up to two sources and a
// variable 0 of variable 0's bit size.
nir_algebraic_node expr_node(uint32_t op, uint16_t s0, uint16_t s1, uint16_t flags = 0)
{
   nir_algebraic_node n = {};
   n.kind = nir_algebraic_node_expr;
   n.expr.flags = flags;
   n.expr.component = NIR_ALGEBRAIC_WHOLE;
   n.expr.opcode = (uint16_t)op;
   n.expr.comm_index = 0xff;
   n.expr.srcs[0] = s0;
   // For an opcode with one source the callers pass 0 here, which is merely a filler index and not
   // a second operand.
   n.expr.srcs[1] = s1;
   n.expr.cond = -1;
   return n;
}

nir_algebraic_node var_node(int16_t cond)
{
   nir_algebraic_node n = {};
   n.kind = nir_algebraic_node_var;
   n.bit_size = -1;
   n.var.cond = cond;
   for (unsigned c = 0; c < 16; c++)
      n.var.swizzle[c] = (uint8_t)c;
   return n;
}

// The back end's range-reduction table as its format's example gives it, node for node.
struct SinCosTable {
   // fsin has state 2, whose list starts at first[2] = 1 with the search at node 1 and the
   // replacement at node 5; fcos has state 3, whose list starts at first[3] = 3 with nodes 6 and
   // 7. States 0 and 1 start at the end marker in slot 0. Both transforms use condition byte 0.
   nir_algebraic_transform transforms[5] = {{0xffff, 0xffff, NIR_ALGEBRAIC_END},
                                            {1, 5, 0},
                                            {0xffff, 0xffff, NIR_ALGEBRAIC_END},
                                            {6, 7, 0},
                                            {0xffff, 0xffff, NIR_ALGEBRAIC_END}};
   uint16_t first[4] = {0, 0, 1, 3};
   uint16_t fcos_table[1] = {3};
   uint16_t fsin_table[1] = {2};
   nir_algebraic_transition rows[NIR_ALGEBRAIC_ROWS] = {};
   nir_algebraic_node nodes[8] = {};
   nir_algebraic_var_cond var_conds[1] = {not_constant};
   nir_algebraic_table table = {};

   // The table points into this object's own arrays, so a copy would still refer to the original's
   // storage; tests keep the object in place as a local.
   SinCosTable()
   {
      rows[nir_op_fcos] = {nullptr, 1, fcos_table};
      rows[nir_op_fsin] = {nullptr, 1, fsin_table};
      // Nodes 0 and 2 are the same variable. The searches read node 0, which carries the
      // not-constant condition, and the replacements read node 2, which has none because the value
      // has already been accepted.
      nodes[0] = var_node(0);
      nodes[1] = expr_node(nir_op_fsin, 0, 0, 0);
      nodes[2] = var_node(-1);
      nodes[3].kind = nir_algebraic_node_const;
      // Ties the constant to variable 0's size, so a 32-bit x gets a 32-bit constant although the
      // pattern holds a double.
      nodes[3].bit_size = -1;
      nodes[3].constant.const_type = NIR_ALGEBRAIC_CONST_FLOAT;
      const double two_pi = 6.283185307179586;
      uint64_t raw;
      memcpy(&raw, &two_pi, sizeof(raw));
      for (unsigned w = 0; w < 4; w++)
         nodes[3].constant.value[w] = (uint16_t)(raw >> (16 * w));
      // Both replacements share this node, yet each match builds its own instruction: a sine and a
      // cosine of the same x end up with two fmods.
      nodes[4] = expr_node(nir_op_fmod, 2, 3, NIR_ALGEBRAIC_SOURCE_1_FIRST);
      nodes[5] = expr_node(nir_op_fsin, 4, 0, 0);
      nodes[6] = expr_node(nir_op_fcos, 0, 0, 0);
      nodes[7] = expr_node(nir_op_fcos, 4, 0, 0);
      table = {transforms, first, rows, nodes, nullptr, var_conds};
   }
};

// Only the two reductions of x may add an fmod. The sine of 1.0 fails the variable's condition,
// and the sines built by the rewrite must not be queued again within the same call, or the fmods
// would pile up.
TEST_F(AlgebraicEngine, RangeReductionTableReducesNonConstantSinesOnce)
{
   SinCosTable t;
   nir_value *x = input(0);
   nir_intrinsic_insn *s = output(&op(nir_op_fsin, {x})->def);
   nir_intrinsic_insn *c = output(&op(nir_op_fcos, {x})->def);
   nir_intrinsic_insn *k = output(&op(nir_op_fsin, {fcst(1.0)})->def);
   EXPECT_TRUE(run(&t.table));
   nir_alu_insn *sin = producer_alu(read(s));
   ASSERT_TRUE(sin && sin->op == nir_op_fsin);
   nir_alu_insn *mod = producer_alu(sin->src[0].src.value);
   ASSERT_TRUE(mod && mod->op == nir_op_fmod);
   EXPECT_EQ(mod->src[0].src.value, x);
   nir_const_slot *two_pi = nir_value_constant_slots(mod->src[1].src.value);
   ASSERT_TRUE(two_pi);
   EXPECT_FLOAT_EQ(two_pi[0].f32, 6.2831855f);
   EXPECT_EQ(producer_alu(producer_alu(read(c))->src[0].src.value)->op, nir_op_fmod);
   // The constant's sine is left alone, and the new sines are not reduced again in this call.
   EXPECT_EQ(nir_value_producer(producer_alu(read(k))->src[0].src.value)->kind,
             nir_insn_load_const);
   EXPECT_EQ(count_op(nir_op_fmod), 2u);
   // After a run that rewrote something, no metadata bit outside this mask may still be marked
   // valid.
   EXPECT_EQ(impl->valid_md & ~0x83u, 0u);
   // A second call reduces the reduced values once more.
   EXPECT_TRUE(run(&t.table));
   // The sources are now fmods, which are not constants, so the sine and the cosine match again
   // and add one fmod each: 2 + 2 = 4. With this table, calling until nothing changes would not
   // terminate.
   EXPECT_EQ(count_op(nir_op_fmod), 4u);
}

TEST_F(AlgebraicEngine, BodyWithoutValuesIsLeftAlone)
{
   SinCosTable t;
   impl->valid_md = 0xff;
   EXPECT_FALSE(run(&t.table));
   // A run without progress must keep all metadata except this one bit, which is cleared even when
   // there is nothing to rewrite.
   EXPECT_EQ(impl->valid_md, 0xffu & ~(uint32_t)nir_metadata_not_properly_reset);
}

TEST_F(AlgebraicEngine, CommutativeSearchMatchesEitherOrder)
{
   HandTable h;
   const uint16_t a = h.var(0);
   // For iadd(1, y) the written order fails, as y stands where the constant 1 is wanted; the
   // swapped order binds `a` to y. iadd(2, y) fails in both orders.
   h.rule(nir_op_iadd, h.expr(nir_op_iadd, {a, h.int_const(1)}, NIR_ALGEBRAIC_SOURCE_1_FIRST, 0, 1),
          h.expr(nir_op_ineg, {a}));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *y = input(1);
   nir_intrinsic_insn *o1 = output(&op(nir_op_iadd, {x, icst(1)})->def);
   nir_intrinsic_insn *o2 = output(&op(nir_op_iadd, {icst(1), y})->def);
   nir_intrinsic_insn *o3 = output(&op(nir_op_iadd, {icst(2), y})->def);
   EXPECT_TRUE(run(t));
   EXPECT_EQ(producer_alu(read(o1))->op, nir_op_ineg);
   EXPECT_EQ(producer_alu(read(o1))->src[0].src.value, x);
   EXPECT_EQ(producer_alu(read(o2))->op, nir_op_ineg);
   EXPECT_EQ(producer_alu(read(o2))->src[0].src.value, y);
   EXPECT_EQ(producer_alu(read(o3))->op, nir_op_iadd);
}

// iadd(imul(a, 2), a) in each order of both commutative expressions: an order whose attempt
// fails before it reads the inner expression's swap says nothing of the orders that swap it, so
// every order is still found (the last one only once both are swapped).
TEST_F(AlgebraicEngine, CommutativeOrdersOfNestedExpressionsAllMatch)
{
   HandTable h;
   const uint16_t a = h.var(0);
   // The inner expression has number 1 and the root number 0, so two independent swaps give four
   // orders to try.
   const uint16_t twice = h.expr(nir_op_imul, {a, h.int_const(2)}, 0, 1, 1);
   h.rule(nir_op_iadd, h.expr(nir_op_iadd, {twice, a}, 0, 0, 2),
          h.expr(nir_op_imul, {a, h.int_const(3)}));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *y = input(1);
   auto times_two = [&](bool constant_first) {
      return constant_first ? &op(nir_op_imul, {icst(2), x})->def : &op(nir_op_imul, {x, icst(2)})->def;
   };
   // The first four rows cover each combination of the two swaps. In the last one the product is
   // of x but the other addend is y, so `a` would need two values and no order can match.
   struct row {
      bool product_first, constant_first;
      nir_value *other;
      bool matches;
   } rows[] = {
      {true, false, x, true}, {true, true, x, true}, {false, false, x, true},
      {false, true, x, true}, {false, true, y, false},
   };
   std::vector<nir_intrinsic_insn *> outs;
   for (const row &r : rows) {
      nir_value *p = times_two(r.constant_first);
      outs.push_back(output(r.product_first ? &op(nir_op_iadd, {p, r.other})->def
                                            : &op(nir_op_iadd, {r.other, p})->def));
   }
   EXPECT_TRUE(run(t));
   for (size_t i = 0; i < outs.size(); i++) {
      nir_alu_insn *result = producer_alu(read(outs[i]));
      ASSERT_TRUE(result) << i;
      // A match ends in imul(x, 3); a row without one still has its iadd.
      EXPECT_EQ(result->op, rows[i].matches ? nir_op_imul : nir_op_iadd) << i;
      if (rows[i].matches) {
         EXPECT_EQ(result->src[0].src.value, x) << i;
      }
   }
}

TEST_F(AlgebraicEngine, CommutativeExpressionsPastEightMatchOnlyAsWritten)
{
   // iadd_0(iadd_1(... iadd_8(a, 1) ..., b), b): nine commutative expressions, numbered in
   // pre-order; iadd_8 is never swapped.
   HandTable h;
   const uint16_t a = h.var(0), bv = h.var(1);
   // The innermost expression is built first with number 8 and a count of 1. Each level around it
   // takes the next lower number and one more in its count, up to number 0 with a count of 9.
   uint16_t node = h.expr(nir_op_iadd, {a, h.int_const(1)}, 0, 8, 1);
   for (int level = 7; level >= 0; level--)
      node = h.expr(nir_op_iadd, {node, bv}, 0, (uint8_t)level, (uint8_t)(9 - level));
   h.rule(nir_op_iadd, node, h.int_const(0));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *y = input(1);
   // The odd levels, 7, 5, 3 and 1, get their sources reversed, so both chains need swaps at
   // numbers below 8. They differ just in the innermost iadd, the one that is not swapped.
   auto chain = [&](bool constant_first) {
      nir_value *v = constant_first ? &op(nir_op_iadd, {icst(1), x})->def
                                    : &op(nir_op_iadd, {x, icst(1)})->def;
      for (int level = 7; level >= 0; level--)
         v = level % 2 ? &op(nir_op_iadd, {y, v})->def : &op(nir_op_iadd, {v, y})->def;
      return output(v);
   };
   nir_intrinsic_insn *written = chain(false);
   nir_intrinsic_insn *swapped = chain(true);
   EXPECT_TRUE(run(t));
   // The replacement is the constant 0, so a match of the entire chain shows up as an output that
   // reads a load_const.
   EXPECT_EQ(nir_value_producer(read(written))->kind, nir_insn_load_const);
   EXPECT_EQ(producer_alu(read(swapped))->op, nir_op_iadd);
}

TEST_F(AlgebraicEngine, ConstantsMatchBySignBitSizeAndNeverNaN)
{
   // 1.5 is exact in 16, 32 and 64 bits, so its rows test the change of size and not rounding. The
   // zero rows show that equal numbers with different signs do not match.
   struct row {
      double pattern;
      double value;
      unsigned bits;
      bool matches;
   } rows[] = {
      {0.0, 0.0, 32, true},        {0.0, -0.0, 32, false}, {-0.0, -0.0, 32, true},
      {-0.0, 0.0, 32, false},      {NAN, NAN, 32, false},  {1.5, 1.5, 16, true},
      {1.5, 1.5, 64, true},        {2.0, 1.5, 32, false},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.pattern << " against " << r.value << " at " << r.bits);
      HandTable h;
      h.rule(nir_op_fadd, h.expr(nir_op_fadd, {h.var(0), h.float_const(r.pattern)}), h.var(0));
      const nir_algebraic_table *t = h.finish();
      nir_alu_insn *add = op(nir_op_fadd, {input(0, 1, r.bits), fcst(r.value, r.bits)});
      nir_intrinsic_insn *o = output(&add->def);
      EXPECT_EQ(run(t), r.matches);
      // The replacement is the bare variable, so after a match the output reads the input, which
      // is not an ALU instruction; otherwise it still reads the fadd.
      EXPECT_EQ(nir_value_producer(read(o))->kind == nir_insn_alu, !r.matches);
      nir_instr_detach(&o->insn);
      // The rows share one body. The cursor may still refer to the output just detached, so it
      // returns to the end of the block before the next row builds.
      b.cursor = {nir_insert_after_block, entry()};
   }
}

TEST_F(AlgebraicEngine, IntegerConstantsCompareTheLowBits)
{
   // The 64-bit pattern is cut to the value's width: ~0 compares as 0xff at 8 bits and as
   // 0xffffffff at 32, so 0x7fffffff fails on its top bit. At one bit, 3 becomes 1 and matches,
   // while 2 becomes 0 and does not.
   struct row {
      uint8_t type;
      uint64_t pattern;
      uint64_t value;
      unsigned bits;
      bool matches;
   } rows[] = {
      {NIR_ALGEBRAIC_CONST_INT, ~0ull, 0xff, 8, true},
      {NIR_ALGEBRAIC_CONST_INT, ~0ull, 0xffffffff, 32, true},
      {NIR_ALGEBRAIC_CONST_INT, ~0ull, 0x7fffffff, 32, false},
      {NIR_ALGEBRAIC_CONST_INT, 3, 1, 1, true}, // a 1-bit value compares bit 0 only
      {NIR_ALGEBRAIC_CONST_INT, 2, 1, 1, false},
      // A float pattern never matches 8-bit constants, even all-zero ones.
      {NIR_ALGEBRAIC_CONST_FLOAT, 0, 0, 8, false},
      // true and false match one-bit booleans only, never a wider 1 or 0.
      {NIR_ALGEBRAIC_CONST_BOOL, 1, 1, 1, true},
      {NIR_ALGEBRAIC_CONST_BOOL, 0, 0, 1, true},
      {NIR_ALGEBRAIC_CONST_BOOL, 1, 1, 32, false},
      {NIR_ALGEBRAIC_CONST_BOOL, 0, 0, 32, false},
      {NIR_ALGEBRAIC_CONST_BOOL, 1, 1, 8, false},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.pattern << " against " << r.value << " at " << r.bits);
      HandTable h;
      h.rule(nir_op_iand, h.expr(nir_op_iand, {h.var(0), h.constant(r.type, r.pattern)}), h.var(0));
      const nir_algebraic_table *t = h.finish();
      nir_intrinsic_insn *o = output(&op(nir_op_iand, {input(0, 1, r.bits), icst(r.value, r.bits)})->def);
      EXPECT_EQ(run(t), r.matches);
      nir_instr_detach(&o->insn);
      b.cursor = {nir_insert_after_block, entry()};
   }
}

// A root marked as reading a constant, commutative: the constant is tested on the component
// the source reads, in either source, before any order is matched.
TEST_F(AlgebraicEngine, RootConstantsAreTestedOnTheComponentRead)
{
   // The constant's components are filled as raw integers, so the float rows need the bit patterns
   // of 1.0f and 2.0f.
   uint32_t one_f, two_f;
   const float one = 1.0f, two = 2.0f;
   memcpy(&one_f, &one, 4);
   memcpy(&two_f, &two, 4);
   // With components {7, 1}, reading component 1 gives 1 and matches the pattern 1, while reading
   // component 0 gives 7 and does not. A test that looked at component 0 regardless of the swizzle
   // would get both rows wrong.
   struct row {
      uint32_t op;
      uint8_t type;
      uint64_t pattern;
      uint64_t components[2];
      uint8_t read;
      bool matches;
   } rows[] = {
      {nir_op_iand, NIR_ALGEBRAIC_CONST_INT, 1, {7, 1}, 1, true},
      {nir_op_iand, NIR_ALGEBRAIC_CONST_INT, 1, {7, 1}, 0, false},
      {nir_op_iand, NIR_ALGEBRAIC_CONST_INT, 7, {7, 1}, 0, true},
      {nir_op_iand, NIR_ALGEBRAIC_CONST_INT, ~0ull, {0xffffffff, 0}, 1, false},
      {nir_op_iand, NIR_ALGEBRAIC_CONST_INT, ~0ull, {0, 0xffffffff}, 1, true},
      {nir_op_fmul, NIR_ALGEBRAIC_CONST_FLOAT, 0x3ff0000000000000ull, {two_f, one_f}, 1, true},
      {nir_op_fmul, NIR_ALGEBRAIC_CONST_FLOAT, 0x3ff0000000000000ull, {two_f, one_f}, 0, false},
   };
   for (const row &r : rows)
      for (unsigned constant_src = 0; constant_src < 2; constant_src++) {
         SCOPED_TRACE(testing::Message() << "pattern " << r.pattern << " reading component "
                                         << (unsigned)r.read << " as source " << constant_src);
         HandTable h;
         const uint16_t a = h.var(0);
         h.rule(r.op, h.expr(r.op, {a, h.constant(r.type, r.pattern)}, NIR_ALGEBRAIC_CONSTANT_SOURCE, 0, 1), a);
         const nir_algebraic_table *t = h.finish();
         nir_load_const_insn *c = nir_load_const_alloc(shader, 2, 32);
         c->value[0].u64 = r.components[0];
         c->value[1].u64 = r.components[1];
         nir_builder_emit_instr(&b, &c->insn);
         b.cursor = {nir_insert_after_instr, &c->insn};
         nir_value *x = input(0);
         nir_alu_insn *alu = constant_src ? op(r.op, {x, &c->def}) : op(r.op, {&c->def, x});
         // The result is set to one component, so swizzle[0] alone decides what each source reads
         // from the two-component constant.
         nir_value_setup(&alu->insn, &alu->def, 1, 32);
         alu->src[constant_src].swizzle[0] = r.read;
         nir_intrinsic_insn *o = output(&alu->def);
         EXPECT_EQ(run(t), r.matches);
         // The replacement is `a`, so a match leaves the output reading x itself.
         EXPECT_EQ(read(o) == x, r.matches);
         nir_instr_detach(&o->insn);
         b.cursor = {nir_insert_after_block, entry()};
      }
}

TEST_F(AlgebraicEngine, RepeatedVariableNeedsTheSameValueAndSwizzle)
{
   HandTable h;
   h.rule(nir_op_iadd, h.expr(nir_op_iadd, {h.var(0), h.var(0)}), h.int_const(0));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *y = input(1), *v2 = input(2, 2);
   nir_intrinsic_insn *same = output(&op(nir_op_iadd, {x, x})->def);
   nir_intrinsic_insn *other = output(&op(nir_op_iadd, {x, y})->def);
   nir_alu_insn *swz = op(nir_op_iadd, {v2, v2});
   // Both sources are the same value, but the first reads .x and the second .y, so they are not
   // the same operand. Cutting the result to one component makes that first swizzle entry the one
   // that counts.
   nir_value_setup(&swz->insn, &swz->def, 1, 32);
   swz->src[1].swizzle[0] = 1;
   nir_intrinsic_insn *swizzled = output(&swz->def);
   EXPECT_TRUE(run(t));
   EXPECT_EQ(nir_value_producer(read(same))->kind, nir_insn_load_const);
   EXPECT_EQ(producer_alu(read(other))->op, nir_op_iadd);
   EXPECT_EQ(producer_alu(read(swizzled))->op, nir_op_iadd);
}

// iadd(imul(a, b), a) and iadd(a, a), with and without the depths of their repeated variable:
// the depths leave out only instructions that do not reach one value at both, and every
// instruction ends the same either way (the same value at other depths, a swizzle that differs,
// each order of the commutative sources).
TEST_F(AlgebraicEngine, RepeatedVariableDepthsRuleOutOnlyInstructionsThatCannotMatch)
{
   std::vector<uint32_t> ends[2];
   for (int with_depths = 0; with_depths < 2; with_depths++) {
      if (with_depths) {
         // The second pass starts from a fresh shader, so both passes rewrite identical bodies and
         // their final opcodes can be compared one for one.
         TearDown();
         SetUp();
      }
      HandTable h;
      const uint16_t a = h.var(0), bvar = h.var(1);
      const uint16_t product = h.expr(nir_op_imul, {a, bvar}, 0, 1, 1);
      const uint16_t sum = h.expr(nir_op_iadd, {product, a}, 0, 0, 2);
      const uint16_t twice = h.expr(nir_op_iadd, {a, a}, 0, 0, 1);
      if (with_depths) {
         h.repeat(sum, 2, 1);
         h.repeat(twice, 1, 1);
      }
      // a * b + a becomes a * (b + 1), so a match of this rule ends in imul, while the a + a rule
      // ends in ishl and an untouched row in iadd.
      h.rule(nir_op_iadd, sum, h.expr(nir_op_imul, {a, h.expr(nir_op_iadd, {bvar, h.int_const(1)})}));
      h.rule(nir_op_iadd, twice, h.expr(nir_op_ishl, {a, h.int_const(1)}));
      const nir_algebraic_table *t = h.finish();
      nir_value *x = input(0), *y = input(1), *z = input(2), *v2 = input(3, 2);
      nir_value *xy = &op(nir_op_imul, {x, y})->def, *yx = &op(nir_op_imul, {y, x})->def;
      nir_alu_insn *swz = op(nir_op_iadd, {v2, v2});
      nir_value_setup(&swz->insn, &swz->def, 1, 32);
      swz->src[1].swizzle[0] = 1;
      // iadd(yx, x) and iadd(xy, y) match only with the product's sources read in the fitting
      // order. iadd(xy, xy) is not of the product form, as xy is neither x nor y, but it is a + a
      // with a = xy and ends in ishl. iadd(xy, z) and iadd(x, z) match nothing.
      std::vector<nir_intrinsic_insn *> outs = {
         output(&op(nir_op_iadd, {xy, x})->def), output(&op(nir_op_iadd, {x, xy})->def),
         output(&op(nir_op_iadd, {yx, x})->def), output(&op(nir_op_iadd, {xy, y})->def),
         output(&op(nir_op_iadd, {xy, z})->def), output(&op(nir_op_iadd, {xy, xy})->def),
         output(&op(nir_op_iadd, {x, x})->def),  output(&op(nir_op_iadd, {x, z})->def),
         output(&swz->def),
      };
      EXPECT_TRUE(run(t));
      for (nir_intrinsic_insn *o : outs) {
         nir_alu_insn *r = producer_alu(read(o));
         // ~0u records an output whose value is not from an ALU instruction; no row expects it, so
         // it would fail the comparison.
         ends[with_depths].push_back(r ? r->op : ~0u);
      }
   }
   EXPECT_EQ(ends[0], ends[1]);
   const std::vector<uint32_t> expected = {nir_op_imul, nir_op_imul, nir_op_imul, nir_op_imul,
                                           nir_op_iadd, nir_op_ishl, nir_op_ishl, nir_op_iadd,
                                           nir_op_iadd};
   EXPECT_EQ(ends[1], expected);
}

TEST_F(AlgebraicEngine, ForbiddenFlagsStopTheMatchAndMatchedFlagsCarryOver)
{
   HandTable h;
   const uint16_t a = h.var(0), bv = h.var(1);
   // fadd(a, b) -> fmul(a, b) when inexact; fsub(a, b) -> ineg(a) whatever the flags.
   h.rule(nir_op_fadd, h.expr(nir_op_fadd, {a, bv}, 0x38), h.expr(nir_op_fmul, {a, bv}));
   // The replacement puts an integer ineg inside a float fmul, so one match shows both that the
   // float opcode receives the matched flags and that the integer one does not.
   h.rule(nir_op_fsub, h.expr(nir_op_fsub, {a, bv}), h.expr(nir_op_fmul, {a, h.expr(nir_op_ineg, {bv})}));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *y = input(1);
   nir_intrinsic_insn *exact = output(&op(nir_op_fadd, {x, y}, FP_MATH_EXACT)->def);
   // Preserving NaN is not among the flags this rule forbids, so the match goes ahead and the flag
   // has to reappear on the fmul.
   nir_intrinsic_insn *loose = output(&op(nir_op_fadd, {x, y}, FP_MATH_PRESERVE_NAN)->def);
   nir_intrinsic_insn *keeps = output(&op(nir_op_fsub, {x, y}, FP_MATH_EXACT | FP_MATH_PRESERVE_SZ)->def);
   EXPECT_TRUE(run(t));
   EXPECT_EQ(producer_alu(read(exact))->op, nir_op_fadd);
   nir_alu_insn *mul = producer_alu(read(loose));
   ASSERT_EQ(mul->op, nir_op_fmul);
   EXPECT_EQ(nir_alu_fp_math_ctrl(mul), FP_MATH_PRESERVE_NAN);
   nir_alu_insn *mul2 = producer_alu(read(keeps));
   ASSERT_EQ(mul2->op, nir_op_fmul);
   EXPECT_EQ(nir_alu_fp_math_ctrl(mul2), FP_MATH_EXACT | FP_MATH_PRESERVE_SZ);
   // An integer opcode honours no float-control bit.
   EXPECT_EQ(nir_alu_fp_math_ctrl(producer_alu(mul2->src[1].src.value)), 0);
}

TEST_F(AlgebraicEngine, NegationRootsBuildRightAfterTheirOperand)
{
   HandTable h;
   const uint16_t a = h.var(0), bv = h.var(1);
   h.rule(nir_op_fneg, h.expr(nir_op_fneg, {h.expr(nir_op_fadd, {a, bv})}),
          h.expr(nir_op_fadd, {h.expr(nir_op_fneg, {a}), h.expr(nir_op_fneg, {bv})}));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *y = input(1);
   nir_alu_insn *sum = op(nir_op_fadd, {x, y});
   // This unrelated instruction sits between the sum and its negation. Without it, building after
   // the operand and building at the root would give the same order and the test could not tell
   // them apart.
   nir_alu_insn *between = op(nir_op_imul, {x, x});
   output(&between->def);
   nir_intrinsic_insn *o = output(&op(nir_op_fneg, {&sum->def})->def);
   EXPECT_TRUE(run(t));
   // fneg(x), fneg(y) and their sum come right after the old sum, before the imul.
   nir_insn *next = nir_insn_next(&sum->insn);
   for (int i = 0; i < 3; i++, next = nir_insn_next(next))
      ASSERT_EQ(next->kind, nir_insn_alu);
   // After three steps `next` is the fourth instruction past the old sum. The one before it must
   // be the new fadd that the output reads, and it must itself be the imul.
   EXPECT_EQ(nir_insn_prev(next), nir_value_producer(read(o)));
   EXPECT_EQ(next, &between->insn);
}

TEST_F(AlgebraicEngine, BareVariableReplacementsReadTheValueDirectlyOrThroughOneMov)
{
   HandTable h;
   h.rule(nir_op_iadd, h.expr(nir_op_iadd, {h.var(0), h.int_const(0)}), h.var(0));
   h.rule(nir_op_ior, h.expr(nir_op_ior, {h.var(0), h.int_const(0)}), h.var(0));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0), *v2 = input(1, 2);
   nir_intrinsic_insn *direct = output(&op(nir_op_iadd, {x, icst(0)})->def);
   // ior(v2, 0) on one component, read through .y by an ALU user and by an output.
   nir_alu_insn *orr = op(nir_op_ior, {v2, icst(0)});
   // A one-component result that takes .y of a two-component value: the replacement is then not v2
   // itself but one component of it.
   nir_value_setup(&orr->insn, &orr->def, 1, 32);
   orr->src[0].swizzle[0] = 1;
   nir_alu_insn *user = op(nir_op_ineg, {&orr->def});
   nir_intrinsic_insn *alu_user = output(&user->def);
   // An ALU source has a swizzle and can select .y on its own. An output source names just a
   // value, so this use needs a mov to extract the component.
   nir_intrinsic_insn *other_user = output(&orr->def);
   EXPECT_TRUE(run(t));
   EXPECT_EQ(read(direct), x);
   EXPECT_EQ(producer_alu(read(alu_user))->src[0].src.value, v2);
   EXPECT_EQ(producer_alu(read(alu_user))->src[0].swizzle[0], 1);
   nir_alu_insn *mov = producer_alu(read(other_user));
   ASSERT_TRUE(mov && mov->op == nir_op_mov);
   EXPECT_EQ(mov->src[0].src.value, v2);
   EXPECT_EQ(mov->src[0].swizzle[0], 1);
   // One mov for the output; the ALU user and the direct case, where the variable is already the
   // whole value, need none.
   EXPECT_EQ(count_op(nir_op_mov), 1u);
}

TEST_F(AlgebraicEngine, ReplacementsOfConstantsFoldAndConstantsTakeTheirBitSize)
{
   HandTable h;
   // The constant flag restricts both variables to constant operands, which is what lets the
   // replacement's inner iadd be computed while rewriting.
   const uint16_t ca = h.var(0, 0, true), cb = h.var(1, 0, true);
   // iadd(#a, imul(#b, x)) -> ior(iadd(#a, #b), x): the inner iadd folds.
   h.rule(nir_op_iadd, h.expr(nir_op_iadd, {ca, h.expr(nir_op_imul, {cb, h.var(2)})}),
          h.expr(nir_op_ior, {h.expr(nir_op_iadd, {ca, cb}), h.var(2)}));
   // ixor(a, 1) -> true; ixor(a, 2) -> 256; isub(a, 1) -> iadd(a, true).
   h.rule(nir_op_ixor, h.expr(nir_op_ixor, {h.var(0), h.int_const(1)}),
          h.constant(NIR_ALGEBRAIC_CONST_BOOL, 1));
   // 256 needs nine bits, so at 8 bits it is cut to 0, the value expected of `c8` below.
   h.rule(nir_op_ixor, h.expr(nir_op_ixor, {h.var(0), h.int_const(2)}), h.int_const(256));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0);
   nir_intrinsic_insn *folded = output(&op(nir_op_iadd, {icst(5), &op(nir_op_imul, {icst(7), x})->def})->def);
   nir_intrinsic_insn *t32 = output(&op(nir_op_ixor, {x, icst(1)})->def);
   nir_intrinsic_insn *t1 = output(&op(nir_op_ixor, {input(1, 1, 1), icst(1, 1)})->def);
   nir_intrinsic_insn *c8 = output(&op(nir_op_ixor, {input(2, 1, 8), icst(2, 8)})->def);
   EXPECT_TRUE(run(t));
   nir_alu_insn *orr = producer_alu(read(folded));
   ASSERT_TRUE(orr && orr->op == nir_op_ior);
   ASSERT_TRUE(nir_value_constant_slots(orr->src[0].src.value));
   // 5 + 7 = 12, computed during the rewrite. With the matched root gone too, no iadd is left in
   // the body.
   EXPECT_EQ(nir_value_constant_slots(orr->src[0].src.value)[0].u32, 12u);
   EXPECT_EQ(count_op(nir_op_iadd), 0u);
   // `true` depends on the width it is built at: all ones at 32 bits, and plain 1 at one bit.
   EXPECT_EQ(nir_value_constant_slots(read(t32))[0].u32, 0xffffffffu);
   EXPECT_EQ(read(t1)->bit_size, 1u);
   EXPECT_EQ(nir_value_constant_slots(read(t1))[0].u8, 1u);
   EXPECT_EQ(read(c8)->bit_size, 8u);
   EXPECT_EQ(nir_value_constant_slots(read(c8))[0].u8, 0u);
}

TEST_F(AlgebraicEngine, FamilyReplacementsPickTheirMemberByBitSize)
{
   // Families 501 and 508 answer 8 bits, and 501 also 1 bit, with their 16-bit member, whereas 506
   // has an 8-bit member of its own.
   struct row {
      unsigned family;
      int8_t bits;
      uint32_t member;
   } rows[] = {
      {501, 8, nir_op_i2f16}, {501, 1, nir_op_i2f16}, {501, 32, nir_op_i2f32},
      {506, 8, nir_op_u2u8},  {506, 64, nir_op_u2u64}, {508, 8, nir_op_b2f16},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.family << " at " << (int)r.bits);
      EXPECT_EQ(nir_algebraic_family_member(r.family, (unsigned)r.bits), r.member);
   }
   // In a table: ineg(i2i(a)) at 64 bits becomes i2i64(ineg(a)); the family row gives every
   // member one state.
   HandTable h;
   const uint16_t a = h.var(0);
   // The outer conversion takes the root's 64 bits and so becomes i2i64, while the new ineg works
   // on `a` at its own 32 bits. The search names the family too, so any member may stand under the
   // ineg.
   h.rule(nir_op_ineg, h.expr(nir_op_ineg, {h.expr(507, {a})}),
          h.expr(507, {h.expr(nir_op_ineg, {a})}));
   const nir_algebraic_table *t = h.finish();
   nir_intrinsic_insn *o = output(&op(nir_op_ineg, {&op(nir_op_i2i64, {input(0)})->def})->def);
   EXPECT_TRUE(run(t));
   nir_alu_insn *conv = producer_alu(read(o));
   ASSERT_TRUE(conv);
   EXPECT_EQ(conv->op, nir_op_i2i64);
   EXPECT_EQ(producer_alu(conv->src[0].src.value)->op, nir_op_ineg);
}

TEST_F(AlgebraicEngine, ConditionByteZeroSkipsTheTransform)
{
   HandTable h;
   const uint16_t search = h.expr(nir_op_ineg, {h.expr(nir_op_ineg, {h.var(0)})});
   // Both rules have the same search and this one is listed first, so with its byte set the result
   // would be the constant 7. Clearing byte 3 makes the engine pass over it to the second rule,
   // which gives x.
   h.rule(nir_op_ineg, search, h.int_const(7), 3);
   h.rule(nir_op_ineg, search, h.var(0), 0);
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0);
   nir_intrinsic_insn *o = output(&op(nir_op_ineg, {&op(nir_op_ineg, {x})->def})->def);
   flags[3] = 0;
   EXPECT_TRUE(run(t));
   EXPECT_EQ(read(o), x);
}

// An automaton that tells ineg(ineg(...)) (state 3) from other inegs (state 2); iadds are
// state 4. Rules: ineg(ineg(a)) -> a and iadd(a, 0) -> a.
struct NegationTable {
   // State 3 starts at slot 1, the rule from node 2 to node 0, and state 4 at slot 3, the rule
   // from node 4 to node 0. States 0, 1 and 2 start at an end marker, so a single ineg has nothing
   // to try.
   nir_algebraic_transform transforms[5] = {{0xffff, 0xffff, NIR_ALGEBRAIC_END},
                                            {2, 0, 0},
                                            {0xffff, 0xffff, NIR_ALGEBRAIC_END},
                                            {4, 0, 0},
                                            {0xffff, 0xffff, NIR_ALGEBRAIC_END}};
   uint16_t first[5] = {0, 0, 0, 1, 3};
   // Indexed by the source's state: an ineg source (2 or 3) gives column 1 and anything else
   // column 0. The column then indexes ineg_table, so ineg(x) gets state 2 and ineg(ineg(x)) state
   // 3, while the ineg of an iadd (4) gets state 2.
   uint16_t ineg_filter[5] = {0, 0, 1, 1, 0};
   uint16_t ineg_table[2] = {2, 3};
   uint16_t iadd_table[1] = {4};
   nir_algebraic_transition rows[NIR_ALGEBRAIC_ROWS] = {};
   nir_algebraic_node nodes[5] = {};
   nir_algebraic_table table = {};

   NegationTable()
   {
      rows[nir_op_ineg] = {ineg_filter, 2, ineg_table};
      rows[nir_op_iadd] = {nullptr, 1, iadd_table};
      nodes[0] = var_node(-1);
      nodes[1] = expr_node(nir_op_ineg, 0, 0);
      nodes[2] = expr_node(nir_op_ineg, 1, 0);
      // The value words stay zero from the array's initializer, which is the 0 of iadd(a, 0).
      nodes[3].kind = nir_algebraic_node_const;
      nodes[3].constant.const_type = NIR_ALGEBRAIC_CONST_INT;
      nodes[4] = expr_node(nir_op_iadd, 0, 3);
      table = {transforms, first, rows, nodes, nullptr, nullptr};
   }
};

TEST_F(AlgebraicEngine, QueueStartsFromTheLastInstructionAndFollowsChangedUsers)
{
   NegationTable t;
   nir_value *x = input(0);
   // ineg(ineg(ineg(x))): the last pair goes first, so the first ineg is the one that stays.
   nir_alu_insn *first = op(nir_op_ineg, {x});
   // Going from the last instruction, the outer two inegs cancel and the output reads `first`.
   // Going forwards, the first two would cancel and the output would read the outermost ineg
   // instead, so this tells the two orders apart.
   nir_intrinsic_insn *o = output(&op(nir_op_ineg, {&op(nir_op_ineg, {&first->def})->def})->def);
   // ineg(iadd(ineg(y), 0)): removing the iadd changes its user's state to ineg(ineg), which
   // queues it again.
   nir_value *y = input(1);
   nir_intrinsic_insn *o2 =
      output(&op(nir_op_ineg, {&op(nir_op_iadd, {&op(nir_op_ineg, {y})->def, icst(0)})->def})->def);
   EXPECT_TRUE(run(&t.table));
   EXPECT_EQ(read(o), &first->def);
   // The outer ineg begins in state 2, as its source is an iadd. Once the iadd is replaced by
   // ineg(y), its source has state 2, its own state becomes 3 and the pair cancels to y. Without
   // that update the outer ineg would remain.
   EXPECT_EQ(read(o2), y);
}

TEST_F(AlgebraicEngine, ValueConditionsAndComponentsGateTheMatch)
{
   HandTable h;
   // Pushed before finish(), so that the pointer the table takes covers it; the search's `cond` of
   // 0 refers to this entry.
   h.var_conds.push_back(not_constant);
   // fabs(a [not constant]) -> a.
   h.rule(nir_op_fabs, h.expr(nir_op_fabs, {h.var(0, 0, false, 0)}), h.var(0));
   const nir_algebraic_table *t = h.finish();
   nir_value *x = input(0);
   nir_intrinsic_insn *kept = output(&op(nir_op_fabs, {fcst(-2.0)})->def);
   nir_intrinsic_insn *gone = output(&op(nir_op_fabs, {x})->def);
   EXPECT_TRUE(run(t));
   EXPECT_EQ(producer_alu(read(kept))->op, nir_op_fabs);
   EXPECT_EQ(read(gone), x);
}

TEST_F(AlgebraicEngine, RunningOutOfMemoryFailsTheShaderAndKeepsTheIRValid)
{
   HandTable h;
   const uint16_t a = h.var(0);
   // Each rewrite adds values, an isub and possibly its constant, so the per-value state array has
   // to grow as the run proceeds.
   h.rule(nir_op_ineg, h.expr(nir_op_ineg, {a}), h.expr(nir_op_isub, {h.int_const(0), a}));
   const nir_algebraic_table *t = h.finish();
   for (int i = 0; i < 6; i++)
      output(&op(nir_op_ineg, {input((uint32_t)i)})->def);
   const uint32_t values = impl->ssa_alloc;
   // The state array cannot grow past the values there are: the first rewrite runs out.
   nir_algebraic_set_state_limit(values + 1);
   // The result is not checked here: what matters is that the shader is flagged, that not all six
   // rewrites happened and that the IR still validates after the interrupted run.
   run(t);
   // The limit is set without naming a shader or body, so it is put back right after each run to
   // keep it from reaching anything else.
   nir_algebraic_set_state_limit(0);
   EXPECT_TRUE(shader->out_of_memory);
   EXPECT_LT(count_op(nir_op_isub), 6u);
   EXPECT_EQ(validate(), "");
   // Not even the first array: nothing changes.
   shader->out_of_memory = 0;
   nir_algebraic_set_state_limit(1);
   const unsigned before = count_op(nir_op_ineg);
   // Returning false with out_of_memory set means that the result alone does not tell a failed run
   // from one with nothing to do; the flag on the shader does.
   EXPECT_FALSE(run(t));
   nir_algebraic_set_state_limit(0);
   EXPECT_TRUE(shader->out_of_memory);
   EXPECT_EQ(count_op(nir_op_ineg), before);
   shader->out_of_memory = 0;
}

} // namespace

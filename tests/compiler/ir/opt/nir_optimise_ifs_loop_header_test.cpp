// If optimisations on loop headers: which operations of header phis are split into the two
// predecessors (a table), selects on a first-iteration flag folded into phis (a table, with
// the select opcodes that test their condition differently), each against the interpreter.
#include "late_loop_test_util.h"

namespace {

class OptimiseIfsLoopHeader : public LateLoopTest {
 protected:
   void reset()
   {
      memctx_free(mem_ctx);
      NirTest::SetUp();
   }

   // for (i = 0; i < (x & 7); i++) { acc = f(acc, i, the header's values) }; output(acc).
   // begin() opens the loop and its header phis (placed by end()); tests add instructions to
   // the header h in between.
   struct counted {
      nir_bblock *pre, *h, *latch;
      nir_loop_node *loop;
      nir_phi_insn *i, *acc;
      nir_value *limit, *x;
   };
   counted begin()
   {
      counted c;
      c.pre = entry();
      c.x = divergent_input(c.pre, 0);
      c.limit = op(c.pre, nir_op_iand, {c.x, imm(c.pre, 7)});
      c.loop = add_loop(c.pre);
      c.h = body_block(c.loop);
      c.i = phi();
      c.acc = phi();
      return c;
   }
   // next is the accumulator's next value (acc * 3 + i when null), built in the latch by
   // the callback.
   void end(counted &c, const std::function<nir_value *(nir_bblock *)> &next = nullptr)
   {
      nir_if_node *exit = add_if(c.h, op(c.h, nir_op_uge, {&c.i->def, c.limit}));
      brk(then_block(exit));
      c.latch = block_after(&exit->cf);
      nir_value *n = next ? next(c.latch)
                          : op(c.latch, nir_op_iadd, {op(c.latch, nir_op_imul, {&c.acc->def, imm(c.latch, 3)}),
                                                      &c.i->def});
      nir_value *next_i = op(c.latch, nir_op_iadd, {&c.i->def, imm(c.latch, 1)});
      phi_src(c.i, c.pre, imm(c.pre, 0));
      phi_src(c.i, c.latch, next_i);
      phi_src(c.acc, c.pre, divergent_input(c.pre, 1));
      phi_src(c.acc, c.latch, n);
      place_phi(c.h, c.acc);
      place_phi(c.h, c.i);
      output(block_after(&c.loop->cf), 0, &c.acc->def);
   }
   // The pass in the interpreter's differential mode.
   void check_against_interpreter(uint32_t options, const char *name)
   {
      interp_config config;
      config.workgroup_size[0] = 4;
      config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(4, {0});
      config.divergent_inputs[1] = std::vector<std::vector<uint64_t>>(4, {0});
      config.divergent_inputs[2] = std::vector<std::vector<uint64_t>>(4, {0});
      const interp_differential d = interp_check_transform(
         shader, mem_ctx, [options](nir_shader_ir *s) { nir_pass_optimise_ifs(s, options); },
         config, 6, 105);
      EXPECT_EQ(d.difference, "") << name;
      EXPECT_EQ(d.validation, "") << name;
      EXPECT_GT(d.compared_runs, 0u) << name;
   }
   static bool in_block(nir_bblock *b, nir_insn *insn)
   {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         if (i == insn)
            return true;
      return false;
   }
   static nir_value *source_from(nir_phi_insn *phi, nir_bblock *pred)
   {
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
         if (nir_link_owner<nir_phi_source>(l)->pred == pred)
            return nir_link_owner<nir_phi_source>(l)->src.value;
      return nullptr;
   }
   static unsigned phis_of(nir_bblock *b)
   {
      unsigned n = 0;
      for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
         n++;
      return n;
   }
};

// An operation in the header on header phis, and whether it is split. Its other operands are
// made before the loop: one made in the header does not dominate the pre-header.
TEST_F(OptimiseIfsLoopHeader, SplittingOperationsOfHeaderPhis)
{
   enum shape {
      IMUL_CONST_ENTRY,  // i * 4, i starting at the constant 0
      OTHER_IN_LOOP,     // i * (i + 1), the product's other operand made in the header
      OTHER_BEFORE_LOOP, // i * x, x from before the loop
      VARIABLE_ENTRY,    // acc * 4, acc starting at an input, read by an output
      SELECT_USE,        // acc + 1 read only by a select of header phis
      CONVERSION,        // i2f32(i)
      ADD64,             // a 64-bit add of a 64-bit header phi starting at a constant
      COMPARISON,        // i < 2 is never split
   };
   struct row {
      const char *name;
      shape s;
      uint32_t options;
      bool split;
   } rows[] = {
      {"i * 4", IMUL_CONST_ENTRY, 0, true},
      {"i * (i + 1) made in the header", OTHER_IN_LOOP, 0, false},
      {"i * x, x from before the loop", OTHER_BEFORE_LOOP, 0, true},
      {"acc * 4, acc from an input", VARIABLE_ENTRY, 0, false},
      {"acc + 1 read by a select of header phis", SELECT_USE, 0, true},
      {"i2f32(i)", CONVERSION, 0, false},
      {"64-bit add", ADD64, 0, true},
      {"64-bit add, 64-bit splits forbidden", ADD64, NIR_OPT_IFS_NO_64BIT_SPLITS, false},
      {"32-bit i * 4, 64-bit splits forbidden", IMUL_CONST_ENTRY, NIR_OPT_IFS_NO_64BIT_SPLITS, true},
      {"i < 2", COMPARISON, 0, false},
   };
   for (const row &r : rows) {
      reset();
      counted c = begin();
      nir_phi_insn *wide = nullptr, *flag = nullptr, *other = nullptr;
      nir_alu_insn *q = nullptr;
      nir_value *x = c.x;
      switch (r.s) {
      case IMUL_CONST_ENTRY: q = alu(c.h, nir_op_imul, {&c.i->def, imm(c.pre, 4)}); break;
      case OTHER_IN_LOOP:
         q = alu(c.h, nir_op_imul, {&c.i->def, op(c.h, nir_op_iadd, {&c.i->def, imm(c.h, 1)})});
         break;
      case OTHER_BEFORE_LOOP: q = alu(c.h, nir_op_imul, {&c.i->def, x}); break;
      case VARIABLE_ENTRY: q = alu(c.h, nir_op_imul, {&c.acc->def, imm(c.pre, 4)}); break;
      case SELECT_USE: q = alu(c.h, nir_op_iadd, {&c.acc->def, imm(c.pre, 1)}); break;
      case CONVERSION: q = alu(c.h, nir_op_i2f32, {&c.i->def}); break;
      case COMPARISON: q = alu(c.h, nir_op_ult, {&c.i->def, imm(c.pre, 2)}); break;
      case ADD64:
         wide = phi(1, 64);
         q = alu(c.h, nir_op_iadd, {&wide->def, imm(c.pre, 7, 64)});
         break;
      }
      nir_value *sel = nullptr;
      if (r.s == SELECT_USE) {
         flag = phi(1, 1);
         other = phi();
         // The select of a header phi and the operation is made right here, in the header.
         sel = op(c.h, nir_op_bcsel, {&flag->def, &other->def, &q->def});
      }
      end(c, [&](nir_bblock *latch) -> nir_value * {
         nir_value *base = op(latch, nir_op_imul, {&c.acc->def, imm(latch, 3)});
         nir_value *part = sel ? sel : &q->def;
         if (r.s == CONVERSION)
            part = op(latch, nir_op_f2i32, {part});
         if (r.s == COMPARISON)
            part = op(latch, nir_op_b2i32, {part});
         if (wide) {
            phi_src(wide, c.pre, imm(c.pre, 3, 64));
            phi_src(wide, latch, &q->def);
            place_phi(c.h, wide);
            part = op(latch, nir_op_u2u32, {part});
         }
         if (flag) {
            phi_src(flag, c.pre, imm(c.pre, 1, 1));
            phi_src(flag, latch, imm(latch, 0, 1));
            place_phi(c.h, flag);
            phi_src(other, c.pre, imm(c.pre, 11));
            phi_src(other, latch, &c.i->def);
            place_phi(c.h, other);
         }
         if (r.s == VARIABLE_ENTRY)
            output(latch, 1, &q->def);
         return op(latch, nir_op_iadd, {base, part});
      });
      ASSERT_EQ(validate(), "") << r.name;
      check_against_interpreter(r.options, r.name);
      nir_pass_optimise_ifs(shader, r.options);
      EXPECT_EQ(!in_block(c.h, &q->insn), r.split) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// The split's two copies and the phi merging them, for i * 4 with i starting at 0.
TEST_F(OptimiseIfsLoopHeader, TheSplitReadsTheEntryAndTheLoopOperands)
{
   counted c = begin();
   nir_alu_insn *q = alu(c.h, nir_op_imul, {&c.i->def, imm(c.pre, 4)});
   end(c, [&](nir_bblock *latch) { return op(latch, nir_op_iadd, {&c.acc->def, &q->def}); });
   EXPECT_TRUE(nir_pass_optimise_ifs(shader, 0));
   nir_phi_insn *merged = nullptr;
   for (nir_insn *i = nir_block_first_insn(c.h); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      if (i != &c.i->insn && i != &c.acc->insn)
         merged = nir_insn_as_phi(i);
   ASSERT_NE(merged, nullptr);
   for (nir_seq_link *l = nir_seq_list_first(&merged->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      nir_alu_insn *copy = nir_insn_as_alu(nir_value_producer(s->src.value));
      EXPECT_EQ(copy->op, nir_op_imul);
      EXPECT_EQ(copy->insn.block, s->pred);
      nir_insn *first = nir_value_producer(copy->src[0].src.value);
      if (s->pred == c.pre)
         EXPECT_EQ(first->kind, nir_insn_load_const);
      else
         EXPECT_EQ(copy->src[0].src.value, source_from(c.i, s->pred));
   }
   EXPECT_EQ(validate(), "");
}

// A loop whose body is one block (its own continue block) is never split.
TEST_F(OptimiseIfsLoopHeader, AOneBlockLoopIsNotSplit)
{
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *h = body_block(loop);
   nir_phi_insn *i = phi();
   nir_alu_insn *q = alu(h, nir_op_imul, {&i->def, imm(h, 4)});
   nir_value *next = op(h, nir_op_iadd, {&q->def, imm(h, 1)});
   phi_src(i, entry(), imm(entry(), 0));
   phi_src(i, h, next);
   place_phi(h, i);
   EXPECT_FALSE(nir_pass_optimise_ifs(shader, 0));
   EXPECT_TRUE(in_block(h, &q->insn));
}

// A select on a first-iteration flag: which opcodes and constants fold, and which value each
// edge of the new phi takes. The flag's constants are read by the select's own test.
TEST_F(OptimiseIfsLoopHeader, SelectsOnAFirstIterationFlag)
{
   struct row {
      const char *name;
      uint32_t op;
      unsigned bits;
      uint64_t entry, back;
      int entry_value; // which value operand the new phi takes on entry (1 or 2); 0: no fold
   } rows[] = {
      {"bcsel, true then false", nir_op_bcsel, 1, 1, 0, 1},
      {"bcsel, false then true", nir_op_bcsel, 1, 0, 1, 2},
      {"bcsel, true on both edges", nir_op_bcsel, 1, 1, 1, 0},
      {"b32csel, ~0 then 0", nir_op_b32csel, 32, 0xffffffff, 0, 1},
      {"icsel_eqz, 0 then 7 (zero picks the first)", nir_op_icsel_eqz, 32, 0, 7, 1},
      {"i32csel_ge, -1 then 0 (negative picks the second)", nir_op_i32csel_ge, 32, 0xffffffff, 0, 2},
      {"i32csel_gt, 0 then 5", nir_op_i32csel_gt, 32, 0, 5, 2},
      {"fcsel, -0.0 then 1.0 (-0.0 is zero)", nir_op_fcsel, 32, 0x80000000, 0x3f800000, 2},
      {"fcsel_gt, -1.0 then 0.0 (both pick the second)", nir_op_fcsel_gt, 32, 0xbf800000, 0, 0},
   };
   for (const row &r : rows) {
      reset();
      counted c = begin();
      nir_phi_insn *flag = phi(1, r.bits), *a = phi(), *b = phi();
      nir_alu_insn *s = alu_detached(r.op, {&flag->def, &a->def, &b->def});
      nir_instr_place_at_cursor(nir_insert_after_block, c.h, &s->insn);
      end(c, [&](nir_bblock *latch) -> nir_value * {
         phi_src(flag, c.pre, imm(c.pre, r.entry, r.bits));
         phi_src(flag, latch, imm(latch, r.back, r.bits));
         // An entry value that is not a constant keeps the select from being split instead.
         phi_src(a, c.pre, divergent_input(c.pre, 2));
         phi_src(a, latch, &c.i->def);
         phi_src(b, c.pre, imm(c.pre, 200));
         phi_src(b, latch, op(latch, nir_op_iadd, {&c.i->def, imm(latch, 50)}));
         place_phi(c.h, flag);
         place_phi(c.h, a);
         place_phi(c.h, b);
         return op(latch, nir_op_iadd, {op(latch, nir_op_imul, {&c.acc->def, imm(latch, 3)}), &s->def});
      });
      ASSERT_EQ(validate(), "") << r.name;
      check_against_interpreter(0, r.name);
      const unsigned phis = phis_of(c.h);
      nir_pass_optimise_ifs(shader, 0);
      EXPECT_EQ(!in_block(c.h, &s->insn), r.entry_value != 0) << r.name;
      if (r.entry_value) {
         EXPECT_EQ(phis_of(c.h), phis + 1) << r.name;
         nir_phi_insn *merged = nir_insn_as_phi(nir_block_first_insn(c.h));
         for (nir_insn *i = nir_block_first_insn(c.h); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
            merged = nir_insn_as_phi(i);
         nir_phi_insn *on_entry = r.entry_value == 1 ? a : b, *on_back = r.entry_value == 1 ? b : a;
         EXPECT_EQ(source_from(merged, c.pre), source_from(on_entry, c.pre)) << r.name;
         EXPECT_EQ(source_from(merged, c.latch), source_from(on_back, c.latch))
            << r.name;
      }
      EXPECT_EQ(validate(), "") << r.name;
   }
}

} // namespace

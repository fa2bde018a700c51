// Leaving SSA form and registers back to SSA: phi-heavy programs (swap cycles, lost copies,
// merges of ifs) keep their results in the interpreter, through registers and back.
#include "compiler/ir/analysis/nir_metadata.h"
#include "var_pass_test_util.h"

namespace {

class LeaveSsa : public VarPassTest {
 public:
   using VarPassTest::count;
   using VarPassTest::expect_same_results;
   using VarPassTest::imm;
   using VarPassTest::SetUp;
   using VarPassTest::TearDown;
   using VarPassTest::shader;

 protected:
   nir_phi_insn *phi_at(nir_bblock *block, unsigned n = 1)
   {
      nir_phi_insn *p = nir_phi_alloc(shader);
      nir_value_setup(&p->insn, &p->def, n, 32);
      nir_instr_place_at_cursor(nir_insert_before_block, block, &p->insn);
      return p;
   }
   void src(nir_phi_insn *p, nir_bblock *pred, nir_value *v)
   {
      nir_phi_source *s = nir_phi_push_src(p, pred, v);
      nir_operand_link_use(&s->src);
   }
   static void leave(nir_shader_ir *s, bool divergence)
   {
      EXPECT_TRUE(nir_pass_leave_ssa(s, true, divergence));
      EXPECT_EQ(count(s, nir_insn_phi), 0u);
      EXPECT_EQ(count(s, nir_insn_intrinsic, nir_intrinsic_parallel_copy), 0u);
   }
   static void round_trip(nir_shader_ir *s)
   {
      leave(s, false);
      EXPECT_TRUE(nir_pass_registers_to_ssa(first_impl(s)));
      EXPECT_EQ(count(s, nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
   }
   void check_all()
   {
      expect_same_results([](nir_shader_ir *s) { leave(s, false); });
      expect_same_results([](nir_shader_ir *s) { round_trip(s); });
   }

   // Two loop-carried values that trade places every iteration: a, b = b, a + 1.
   void build_swap_loop()
   {
      nir_value *a0 = input(0), *b0 = input(1);
      nir_value *n = alu2(nir_op_iand, input(2), imm(7));
      nir_bblock *pre = nir_impl_entry_block(impl);
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_bblock *head = nir_list_first_block(&loop->body);
      nir_phi_insn *pa = phi_at(head), *pb = phi_at(head), *pi = phi_at(head);
      nir_builder_set_cursor(&b, nir_insert_after_block, head);
      nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_uge, &pi->def, n));
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      nir_builder_close_if(&b, done);
      nir_value *b1 = alu2(nir_op_iadd, &pa->def, imm(1));
      nir_value *i1 = alu2(nir_op_iadd, &pi->def, imm(1));
      nir_bblock *latch = nir_list_last_block(&loop->body);
      nir_builder_close_loop(&b, loop);
      src(pa, pre, a0);
      src(pa, latch, &pb->def);
      src(pb, pre, b0);
      src(pb, latch, b1);
      src(pi, pre, imm_in(pre, 0));
      src(pi, latch, i1);
      output(0, &pa->def);
      output(1, &pb->def);
   }
   nir_value *imm_in(nir_bblock *block, uint64_t v)
   {
      nir_build_ctx c = nir_builder_at(impl, nir_insert_after_block, block);
      nir_insn *last = nir_block_last_insn(block);
      if (last && last->kind == nir_insn_jump)
         c = nir_builder_at(impl, nir_insert_before_instr, last);
      return nir_builder_imm_int(&c, v, 32);
   }
};

TEST_F(LeaveSsa, SwapCycleNeedsATemporary)
{
   build_swap_loop();
   check_all();
   leave(shader, false);
   // The back-edge copies a := b, b := a + 1 form a cycle only when a and b share nothing; the
   // registers declared include one more than the merge sets when a temporary was needed.
   EXPECT_GE(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 3u);
}

TEST_F(LeaveSsa, IfMergePhisAndTheLostCopy)
{
   // x = in0; loop { y = x; x = x + 1; if (x > n) break; } out(y): the value read after the loop
   // is the one before the last increment (the lost-copy case).
   nir_value *x0 = input(0);
   nir_value *n = alu2(nir_op_iadd, x0, alu2(nir_op_iand, input(1), imm(7)));
   nir_bblock *pre = nir_impl_entry_block(impl);
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_bblock *head = nir_list_first_block(&loop->body);
   nir_phi_insn *px = phi_at(head);
   nir_builder_set_cursor(&b, nir_insert_after_block, head);
   nir_value *x1 = alu2(nir_op_iadd, &px->def, imm(1));
   nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_ult, n, x1));
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_close_if(&b, done);
   nir_bblock *latch = nir_list_last_block(&loop->body);
   nir_builder_close_loop(&b, loop);
   src(px, pre, x0);
   src(px, latch, x1);
   output(0, &px->def);
   // An if whose merge phi feeds the condition of another if.
   nir_value *c = alu2(nir_op_ieq, alu2(nir_op_iand, input(2), imm(1)), imm(0));
   nir_if_node *nif = nir_builder_open_if(&b, c);
   nir_value *t = alu2(nir_op_iadd, x1, imm(5));
   nir_builder_open_else(&b, nif);
   nir_value *e = alu2(nir_op_imul, x1, imm(3));
   nir_builder_close_if(&b, nif);
   nir_value *m = nir_builder_if_merge_phi(&b, t, e);
   nir_value *cond = alu2(nir_op_ult, m, imm(20));
   nir_if_node *second = nir_builder_open_if(&b, cond);
   output(1, m);
   nir_builder_close_if(&b, second);
   check_all();
}

TEST_F(LeaveSsa, WithDivergenceUniformAndDivergentValuesStayApart)
{
   build_swap_loop();
   expect_same_results([](nir_shader_ir *s) {
      nir_impl_ensure_metadata(first_impl(s), nir_md_divergence);
      leave(s, true);
   });
}

TEST_F(LeaveSsa, PhiOfUndefinedValuesStillGetsARegister)
{
   nir_value *c = alu2(nir_op_ieq, input(0), imm(0));
   nir_if_node *nif = nir_builder_open_if(&b, c);
   nir_value *u1 = nir_builder_undef(&b, 1, 32);
   nir_builder_open_else(&b, nif);
   nir_value *u2 = nir_builder_undef(&b, 1, 32);
   nir_builder_close_if(&b, nif);
   nir_value *m = nir_builder_if_merge_phi(&b, u1, u2);
   nir_value *used = alu2(nir_op_iadd, m, imm(0));
   (void)used;
   leave(shader, false);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 1u);
   EXPECT_EQ(count(nir_insn_undef), 2u);
}

TEST_F(LeaveSsa, BodyWithoutPhisIsUntouched)
{
   output(0, alu2(nir_op_iadd, input(0), imm(1)));
   EXPECT_FALSE(nir_pass_leave_ssa(shader, true, false));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
}

// Merge-set coalescing, as a table of phi shapes: how many registers the merge sets and cycle
// temporaries need and how many register writes remain, with the results checked in the
// interpreter in register form and back in SSA form.
struct coalescing_case {
   const char *name;
   // Builds the program with the fixture.
   void (*build)(LeaveSsa *t);
   unsigned registers;
   unsigned stores;
};

class Coalescing : public LeaveSsa {
 public:
   void TestBody() override {}
   nir_value *in(uint32_t base) { return input(base); }
   nir_value *add(nir_value *a, uint64_t k) { return alu2(nir_op_iadd, a, imm(k)); }
   nir_value *cond(uint32_t base)
   {
      return alu2(nir_op_ieq, alu2(nir_op_iand, input(base), imm(1)), imm(0));
   }
   nir_if_node *open_if(nir_value *c) { return nir_builder_open_if(&b, c); }
   void open_else(nir_if_node *nif) { nir_builder_open_else(&b, nif); }
   void close_if(nir_if_node *nif) { nir_builder_close_if(&b, nif); }
   nir_value *merge(nir_value *t, nir_value *e) { return nir_builder_if_merge_phi(&b, t, e); }
   void out(uint32_t base, nir_value *v) { output(base, v); }
   // a, b = b, a (when swap) or a, b = b, a + 1, for in2 & 7 iterations.
   void loop_of_two(bool swap)
   {
      nir_value *a0 = input(0), *b0 = input(1);
      nir_value *n = alu2(nir_op_iand, input(2), imm(7));
      nir_bblock *pre = nir_impl_entry_block(impl);
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_bblock *head = nir_list_first_block(&loop->body);
      nir_phi_insn *pa = phi_at(head), *pb = phi_at(head), *pi = phi_at(head);
      nir_builder_set_cursor(&b, nir_insert_after_block, head);
      nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_uge, &pi->def, n));
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      nir_builder_close_if(&b, done);
      nir_value *b1 = swap ? &pa->def : alu2(nir_op_iadd, &pa->def, imm(1));
      nir_value *i1 = alu2(nir_op_iadd, &pi->def, imm(1));
      nir_bblock *latch = nir_list_last_block(&loop->body);
      nir_builder_close_loop(&b, loop);
      src(pa, pre, a0);
      src(pa, latch, &pb->def);
      src(pb, pre, b0);
      src(pb, latch, b1);
      src(pi, pre, imm_in(pre, 0));
      src(pi, latch, i1);
      output(0, &pa->def);
      output(1, &pb->def);
   }
};

const coalescing_case coalescing_cases[] = {
   // Both sources die at their copies: the whole web shares one register and the copies
   // vanish; only the two definitions write it.
   {"IfMergeSharesOneRegister",
    [](LeaveSsa *tt) {
       auto *t = static_cast<Coalescing *>(tt);
       nir_value *x = t->in(0);
       nir_if_node *nif = t->open_if(t->cond(1));
       nir_value *a = t->add(x, 1);
       t->open_else(nif);
       nir_value *e = t->add(x, 3);
       t->close_if(nif);
       t->out(0, t->merge(a, e));
    },
    1, 2},
   // x stays live past the merge, so its copy cannot share the web: x keeps a register of
   // its own, copied into the web's on the then path.
   {"SourceLivePastTheMergeKeepsItsOwnRegister",
    [](LeaveSsa *tt) {
       auto *t = static_cast<Coalescing *>(tt);
       nir_value *x = t->add(t->in(0), 1);
       nir_if_node *nif = t->open_if(t->cond(1));
       t->open_else(nif);
       nir_value *e = t->add(t->in(0), 3);
       t->close_if(nif);
       nir_value *m = t->merge(x, e);
       t->out(0, t->add(m, 0));
       t->out(1, x);
    },
    2, 3},
   // A constant is never coalesced: it is written into the web's register by its copy.
   {"ConstantSourceIsMovedNotCoalesced",
    [](LeaveSsa *tt) {
       auto *t = static_cast<Coalescing *>(tt);
       nir_value *k = t->add(t->in(0), 0);
       nir_value *five = t->imm(5);
       nir_if_node *nif = t->open_if(t->cond(1));
       t->open_else(nif);
       nir_value *e = t->add(k, 3);
       t->close_if(nif);
       t->out(0, t->merge(five, e));
    },
    1, 2},
   // a, b = b, a + 1: the back-edge copies form a chain (a := b, then b := a + 1), which
   // needs no temporary; a + 1 is live while b is read, so it keeps a register.
   {"ChainOfBackEdgeCopiesNeedsNoTemporary",
    [](LeaveSsa *tt) { static_cast<Coalescing *>(tt)->loop_of_two(false); }, 4, 7},
   // a, b = b, a: a true swap, broken through one temporary register.
   {"SwapCycleIsBrokenThroughATemporary",
    [](LeaveSsa *tt) { static_cast<Coalescing *>(tt)->loop_of_two(true); }, 4, 7},
};

class CoalescingTable : public ::testing::TestWithParam<coalescing_case> {};

TEST_P(CoalescingTable, RegistersAndWrites)
{
   Coalescing t;
   t.SetUp();
   GetParam().build(&t);
   t.expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_leave_ssa(s, true, false)); });
   t.expect_same_results([](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_leave_ssa(s, true, false));
      nir_pass_registers_to_ssa(first_impl(s));
   });
   EXPECT_TRUE(nir_pass_leave_ssa(t.shader, true, false));
   EXPECT_EQ(LeaveSsa::count(t.shader, nir_insn_intrinsic, nir_intrinsic_decl_reg),
             GetParam().registers);
   EXPECT_EQ(LeaveSsa::count(t.shader, nir_insn_intrinsic, nir_intrinsic_store_reg),
             GetParam().stores);
   t.TearDown();
}

INSTANTIATE_TEST_SUITE_P(LeaveSsa, CoalescingTable, ::testing::ValuesIn(coalescing_cases),
                         [](const ::testing::TestParamInfo<coalescing_case> &i) {
                            return std::string(i.param.name);
                         });

class RegistersToSsa : public VarPassTest {
 protected:
   nir_value *decl(unsigned n, unsigned array = 0)
   {
      nir_intrinsic_insn *d = nir_intrinsic_alloc(shader, nir_intrinsic_decl_reg);
      nir_intrinsic_set_num_components(d, n);
      nir_intrinsic_set_num_array_elems(d, array);
      nir_intrinsic_set_bit_size(d, 32);
      nir_value_setup(&d->insn, &d->def, 1, 32);
      nir_builder_emit_at_impl_top(&b, &d->insn);
      return &d->def;
   }
   void store_reg(nir_value *reg, nir_value *v, uint32_t mask)
   {
      nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_store_reg);
      st->num_components = v->num_components;
      st->src[0].value = v;
      st->src[1].value = reg;
      nir_intrinsic_set_write_mask(st, mask);
      nir_builder_emit_instr(&b, &st->insn);
   }
   nir_value *load_reg(nir_value *reg, unsigned n)
   {
      nir_intrinsic_insn *ld = nir_intrinsic_alloc(shader, nir_intrinsic_load_reg);
      ld->num_components = (uint8_t)n;
      ld->src[0].value = reg;
      nir_value_setup(&ld->insn, &ld->def, n, 32);
      nir_builder_emit_instr(&b, &ld->insn);
      return &ld->def;
   }
};

TEST_F(RegistersToSsa, CompleteAndPartialWritesAndAnUnreachedRead)
{
   nir_value *r = decl(4);
   nir_value *early = load_reg(r, 4); // no store reaches it: undefined
   (void)early;
   store_reg(r, input(0, 4), 0xf);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
   store_reg(r, input(2, 4), 0x5);
   nir_builder_close_if(&b, nif);
   output(0, load_reg(r, 4));
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_registers_to_ssa(first_impl(s))); });
   ASSERT_TRUE(nir_pass_registers_to_ssa(impl));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_vec4), 1u);
   EXPECT_EQ(count(nir_insn_phi), 1u);
}

TEST_F(RegistersToSsa, ArrayRegistersStayAndUnusedDeclarationsGo)
{
   nir_value *arr = decl(1, 4);
   nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_store_reg_indirect);
   st->num_components = 1;
   st->src[0].value = input(0);
   st->src[1].value = arr;
   st->src[2].value = imm(1);
   nir_intrinsic_set_write_mask(st, 1);
   nir_builder_emit_instr(&b, &st->insn);
   // Only an array register: nothing to convert.
   EXPECT_FALSE(nir_pass_registers_to_ssa(impl));
   decl(2); // never used
   nir_value *r = decl(1);
   store_reg(r, input(1), 1);
   output(0, load_reg(r, 1));
   EXPECT_TRUE(nir_pass_registers_to_ssa(impl));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 1u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_reg_indirect), 1u);
}

} // namespace

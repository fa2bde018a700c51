// Phi scalarisation: vector phis of ifs and loops split as the default rule or a callback
// says, each against the interpreter; undefined sources, fixed-size producers and blocks
// without phis.
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "interp_test_build.h"

namespace {

class ScalarizePhis : public InterpTest {
 protected:
   void check(nir_phi_split_fn callback = nullptr, const void *data = nullptr)
   {
      ASSERT_EQ(validate(), "");
      interp_config config;
      config.workgroup_size[0] = 8;
      config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(8, {0, 0, 0, 0});
      const interp_differential d = interp_check_transform(
         shader, mem_ctx,
         [&](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_scalarize_phis(s, callback, data)); }, config,
         8, 105);
      EXPECT_EQ(d.difference, "");
      EXPECT_EQ(d.validation, "");
      EXPECT_GT(d.compared_runs, 0u);
   }
   unsigned phis(unsigned components)
   {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
            n += nir_insn_as_phi(i)->def.num_components == components;
      return n;
   }
   // if (x.x & 1) { a = then_value } else { a = else_value }; output(a).
   nir_phi_insn *diamond(nir_value *then_value_src, bool undef_else)
   {
      nir_value *x = divergent_input(entry(), 0, 4);
      nir_if_node *f = add_if(entry(), op(entry(), nir_op_ine, {op(entry(), nir_op_iand, {comp(entry(), x, 0), imm(entry(), 1)}), imm(entry(), 0)}));
      nir_value *t = then_value_src ? then_value_src : op(then_block(f), nir_op_iadd, {x, x});
      nir_value *e;
      if (undef_else) {
         nir_undef_insn *u = nir_undef_alloc(shader, 4, 32);
         nir_instr_place_at_cursor(nir_insert_after_block, else_block(f), &u->insn);
         e = &u->def;
      } else {
         e = imm(else_block(f), 7, 32, 4);
      }
      nir_phi_insn *p = phi(4);
      phi_src(p, then_block(f), t);
      phi_src(p, else_block(f), e);
      nir_bblock *after = block_after(&f->cf);
      place_phi(after, p);
      if (!undef_else) {
         output(after, 0, &p->def);
         return p;
      }
      // Undefined lanes are not compared: the output reads the phi only where it is defined.
      nir_if_node *g = add_if(after, f->condition.value);
      output(then_block(g), 0, &p->def);
      return p;
   }
};

// A vec4 phi of an iadd and a constant becomes four scalar phis gathered after the phis.
TEST_F(ScalarizePhis, AVectorPhiOfArithmeticBecomesFourScalarPhis)
{
   diamond(nullptr, false);
   check();
   EXPECT_TRUE(nir_pass_scalarize_phis(shader, nullptr, nullptr));
   EXPECT_EQ(phis(4), 0u);
   EXPECT_EQ(phis(1), 4u);
   EXPECT_EQ(validate(), "");
}

// An undefined source gets fresh undefined pieces.
TEST_F(ScalarizePhis, UndefinedSourcesGetUndefinedPieces)
{
   diamond(nullptr, true);
   check();
   EXPECT_TRUE(nir_pass_scalarize_phis(shader, nullptr, nullptr));
   EXPECT_EQ(phis(1), 4u);
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i)) {
      if (i->kind == nir_insn_undef) {
         EXPECT_EQ(nir_insn_as_undef(i)->def.num_components, 1u);
      }
   }
}

// A callback width of 3 over four components gives a three-component and a one-component phi.
TEST_F(ScalarizePhis, ACallbackChoosesThePieceWidth)
{
   diamond(nullptr, false);
   const nir_phi_split_fn three = [](const nir_phi_insn *, const void *) -> uint8_t { return 3; };
   check(three);
   EXPECT_TRUE(nir_pass_scalarize_phis(shader, three, nullptr));
   EXPECT_EQ(phis(3), 1u);
   EXPECT_EQ(phis(1), 1u);
}

// A phi whose sources all come from an opcode with a fixed output size is kept; a block
// without phis is left alone.
TEST_F(ScalarizePhis, FixedSizeProducersAreKept)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   nir_if_node *f = add_if(entry(), op(entry(), nir_op_ine, {op(entry(), nir_op_unpack_64_2x32_split_x, {x}), imm(entry(), 0)}));
   nir_phi_insn *p = phi(2);
   phi_src(p, then_block(f), op(then_block(f), nir_op_unpack_64_2x32, {x}));
   phi_src(p, else_block(f), op(else_block(f), nir_op_unpack_64_2x32, {op(else_block(f), nir_op_iadd, {x, x})}));
   place_phi(block_after(&f->cf), p);
   output(block_after(&f->cf), 0, &p->def);
   EXPECT_FALSE(nir_pass_scalarize_phis(shader, nullptr, nullptr));
   EXPECT_EQ(phis(2), 1u);
}

// Around a loop: a counter vector carried over the back edge splits, and still agrees.
TEST_F(ScalarizePhis, ALoopCarriedVectorSplits)
{
   nir_value *x = divergent_input(entry(), 0, 4);
   nir_value *zero = imm(entry(), 0, 32, 4);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *h = body_block(loop);
   nir_phi_insn *p = phi(4);
   nir_value *n = op(h, nir_op_iand, {comp(h, x, 1), imm(h, 3)});
   nir_if_node *exit = add_if(h, op(h, nir_op_uge, {comp(h, &p->def, 0), n}));
   brk(then_block(exit));
   nir_bblock *latch = block_after(&exit->cf);
   nir_value *next = op(latch, nir_op_iadd, {&p->def, imm(latch, 1, 32, 4)});
   phi_src(p, entry(), zero);
   phi_src(p, latch, next);
   place_phi(h, p);
   output(block_after(&loop->cf), 0, &p->def);
   check();
   EXPECT_TRUE(nir_pass_scalarize_phis(shader, nullptr, nullptr));
   EXPECT_EQ(phis(4), 0u);
}

} // namespace

// Flattening small ifs into selects: the cost rules of the block check as a table, selection
// control, discards made conditional, the nested-if collapse, and the pass against the
// interpreter on random programs.
#include "late_loop_test_util.h"

namespace {

class BranchesToSelects : public LateLoopTest {
 protected:
   // if (x == 0) { then } else { else } with one phi of the values the two builders return.
   nir_if_node *diamond(const std::function<nir_value *(nir_bblock *)> &then_value,
                        const std::function<nir_value *(nir_bblock *)> &else_value)
   {
      x = divergent_input(entry(), 0);
      y = divergent_input(entry(), 1);
      nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
      nir_value *a = then_value(then_block(nif));
      nir_value *b = else_value(else_block(nif));
      nir_phi_insn *p = phi(a->num_components, a->bit_size);
      phi_src(p, then_block(nif), a);
      phi_src(p, else_block(nif), b);
      place_phi(block_after(&nif->cf), p);
      output(block_after(&nif->cf), 0, &p->def);
      return nif;
   }
   bool if_remains()
   {
      for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l))
         if (nir_cf_from_link(l)->kind == nir_cf_if)
            return true;
      return false;
   }
   void reset()
   {
      memctx_free(mem_ctx);
      NirTest::SetUp();
   }
   nir_value *x = nullptr, *y = nullptr;
};

nir_select_options opts(uint32_t limit, bool indirect = true, bool expensive = false,
                        bool discard = false)
{
   return {limit, indirect, expensive, discard};
}

TEST_F(BranchesToSelects, AgreesWithTheInterpreterOnRandomPrograms)
{
   unsigned flattened = 0;
   for (uint32_t limit : {0u, 8u}) {
      const nir_select_options o = opts(limit, true, true);
      unsigned changed = 0;
      EXPECT_EQ(late_loop_random_check(
                   [&o](nir_shader_ir *s) { return nir_pass_branches_to_selects(s, &o); }, 200,
                   4000, &changed),
                "")
         << limit;
      flattened += changed;
   }
   EXPECT_GT(flattened, 0u);
}

TEST_F(BranchesToSelects, CostRules)
{
   using maker = std::function<nir_value *(nir_bblock *)>;
   const maker add = [this](nir_bblock *b) { return op(b, nir_op_iadd, {x, y}); };
   const maker mul2 = [this](nir_bblock *b) { return op(b, nir_op_imul, {x, imm(b, 2)}); };
   const maker mov = [this](nir_bblock *b) { return op(b, nir_op_mov, {x}); };
   const maker vec = [this](nir_bblock *b) { return op(b, nir_op_vec4, {x, y, x, y}); };
   const maker fdiv = [this](nir_bblock *b) { return op(b, nir_op_fdiv, {x, y}); };
   const maker fmul_fadd = [this](nir_bblock *b) {
      return op(b, nir_op_fadd, {op(b, nir_op_fmul, {x, y}), y});
   };
   const maker fmul_fmax = [this](nir_bblock *b) {
      return op(b, nir_op_fmax, {op(b, nir_op_fmul, {x, y}), y});
   };
   const maker texture = [this](nir_bblock *b) {
      nir_tex_insn *tex = nir_tex_alloc(shader, 1);
      tex->op = nir_texop_txf;
      tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
      tex->dest_type = nir_type_float32;
      tex->coord_components = 2;
      tex->src[0].src_type = nir_tex_src_coord;
      tex->src[0].src.value = op(b, nir_op_vec2, {x, y});
      nir_value_setup(&tex->insn, &tex->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &tex->insn);
      return &tex->def;
   };
   struct row {
      const char *name;
      maker then_value, else_value;
      nir_select_options options;
      uint32_t control;
      bool flattened;
   } rows[] = {
      {"add and multiply, limit 8", add, mul2, opts(8), 0, true},
      {"add and multiply, limit 1", add, mul2, opts(1), 0, false},
      {"add and multiply, limit 0", add, mul2, opts(0), 0, false},
      {"moves, limit 0", mov, mov, opts(0), 0, true},
      {"vec4s, limit 0", vec, vec, opts(0), 0, true},
      {"fmul feeding fadd costs nothing", fmul_fadd, mov, opts(1), 0, true},
      {"fmul feeding fmax costs one", fmul_fmax, mov, opts(1), 0, false},
      {"fdiv without expensive ALU", fdiv, mov, opts(8), 0, false},
      {"fdiv with expensive ALU", fdiv, mov, opts(8, true, true), 0, true},
      {"a texture", texture, mov, opts(8, true, true), 0, false},
      {"a texture, flatten", texture, mov, opts(8, true, true), nir_selection_control_flatten, false},
      {"fdiv, flatten", fdiv, mov, opts(0), nir_selection_control_flatten, true},
      {"add, do not flatten", add, mov, opts(8), nir_selection_control_dont_flatten, false},
      {"moves, do not flatten", mov, mov, opts(8), nir_selection_control_dont_flatten, true},
   };
   for (const row &r : rows) {
      reset();
      nir_if_node *nif = diamond(r.then_value, r.else_value);
      nif->control = r.control;
      EXPECT_EQ(nir_pass_branches_to_selects(shader, &r.options), r.flattened) << r.name;
      EXPECT_EQ(if_remains(), !r.flattened) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
      if (r.flattened && !HasFailure()) {
         // The phi became a bcsel on the condition.
         nir_insn *out = nir_block_last_insn(entry());
         nir_value *v = nir_insn_as_intrinsic(out)->src[0].value;
         ASSERT_EQ(nir_value_producer(v)->kind, nir_insn_alu) << r.name;
         EXPECT_EQ(nir_insn_as_alu(nir_value_producer(v))->op, nir_op_bcsel) << r.name;
      }
   }
}

// The flattened diamond computes what the if did.
TEST_F(BranchesToSelects, FlattenedDiamondAgreesWithTheOriginal)
{
   diamond([&](nir_bblock *b) { return op(b, nir_op_iadd, {x, y}); },
           [&](nir_bblock *b) { return op(b, nir_op_imul, {x, imm(b, 2)}); });
   interp_config config;
   config.workgroup_size[0] = 16;
   config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(16, {0});
   config.divergent_inputs[1] = std::vector<std::vector<uint64_t>>(16, {0});
   const nir_select_options o = opts(8);
   const interp_differential d = interp_check_transform(
      shader, mem_ctx, [&o](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_branches_to_selects(s, &o)); },
      config, 8, 203);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
}

// A terminate moves out only when discards may; it becomes terminate_if of the condition (of
// its negation from the else branch). A break never leaves its branch.
TEST_F(BranchesToSelects, DiscardsBecomeConditional)
{
   for (bool from_else : {false, true}) {
      for (bool discard_ok : {false, true}) {
         reset();
         nir_value *v = divergent_input(entry(), 0);
         nir_value *c = op(entry(), nir_op_ieq, {v, imm(entry(), 0)});
         nir_if_node *nif = add_if(entry(), c);
         intr(from_else ? else_block(nif) : then_block(nif), nir_intrinsic_terminate, {});
         output(block_after(&nif->cf), 0, v);
         const nir_select_options o = opts(8, true, false, discard_ok);
         EXPECT_EQ(nir_pass_branches_to_selects(shader, &o), discard_ok);
         if (!discard_ok)
            continue;
         nir_intrinsic_insn *t = nullptr;
         for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_terminate_if)
               t = nir_insn_as_intrinsic(i);
         ASSERT_NE(t, nullptr);
         if (from_else) {
            nir_insn *p = nir_value_producer(t->src[0].value);
            ASSERT_EQ(p->kind, nir_insn_alu);
            EXPECT_EQ(nir_insn_as_alu(p)->op, nir_op_inot);
            EXPECT_EQ(nir_insn_as_alu(p)->src[0].src.value, c);
         } else {
            EXPECT_EQ(t->src[0].value, c);
         }
      }
   }

   reset();
   nir_value *v = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *body = body_block(loop);
   nir_if_node *nif = add_if(body, op(body, nir_op_ieq, {v, imm(body, 0)}));
   brk(then_block(nif));
   brk(block_after(&nif->cf));
   const nir_select_options o = opts(8, true, true, true);
   EXPECT_FALSE(nir_pass_branches_to_selects(shader, &o));
}

// if (a) { pre; if (b) { work } } becomes pre; if (a && b) { work }.
TEST_F(BranchesToSelects, NestedIfCollapses)
{
   nir_value *v = divergent_input(entry(), 0);
   nir_value *a = op(entry(), nir_op_ult, {v, imm(entry(), 10)});
   nir_if_node *outer = add_if(entry(), a);
   nir_bblock *pre = then_block(outer);
   nir_value *b = op(pre, nir_op_ieq, {op(pre, nir_op_iand, {v, imm(pre, 1)}), imm(pre, 0)});
   nir_if_node *inner = add_if(pre, b);
   output(then_block(inner), 0, v);
   const nir_select_options o = opts(8);
   interp_config config;
   config.workgroup_size[0] = 16;
   config.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(16, {0});
   const interp_differential d = interp_check_transform(
      shader, mem_ctx, [&o](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_branches_to_selects(s, &o)); },
      config, 8, 2031);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   EXPECT_TRUE(nir_pass_branches_to_selects(shader, &o));
   EXPECT_EQ(inner->cf.parent, &impl->cf);
   nir_insn *cond = nir_value_producer(inner->condition.value);
   ASSERT_EQ(cond->kind, nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(cond)->op, nir_op_iand);

   // With limit 0 the arithmetic before the inner if keeps the nesting.
   reset();
   nir_value *w = divergent_input(entry(), 0);
   nir_if_node *o2 = add_if(entry(), op(entry(), nir_op_ult, {w, imm(entry(), 10)}));
   nir_bblock *pre2 = then_block(o2);
   nir_if_node *i2 = add_if(pre2, op(pre2, nir_op_ieq, {op(pre2, nir_op_iand, {w, imm(pre2, 1)}), imm(pre2, 0)}));
   output(then_block(i2), 0, w);
   const nir_select_options zero = opts(0);
   EXPECT_FALSE(nir_pass_branches_to_selects(shader, &zero));
   EXPECT_EQ(i2->cf.parent, &o2->cf);
}

// if (a) { pre; if (b) { work } if (c) { more } }: the outer then branch holds more than the
// inner if, and both inner ifs stay where they are.
TEST_F(BranchesToSelects, AnOuterBranchHoldingMoreThanTheInnerIfKeepsTheNesting)
{
   nir_value *v = divergent_input(entry(), 0);
   nir_value *c = op(entry(), nir_op_uge, {v, imm(entry(), 6)});
   nir_if_node *outer = add_if(entry(), op(entry(), nir_op_ult, {v, imm(entry(), 10)}));
   nir_bblock *pre = then_block(outer);
   nir_value *b = op(pre, nir_op_ieq, {op(pre, nir_op_iand, {v, imm(pre, 1)}), imm(pre, 0)});
   nir_if_node *first = add_if(pre, b);
   output(then_block(first), 0, v);
   // Nothing stands between the two inner ifs.
   nir_if_node *second = add_if(block_after(&first->cf), c);
   output(then_block(second), 1, v);
   const nir_select_options o = opts(8);
   interp_config config;
   config.workgroup_size[0] = 16;
   for (uint64_t lane = 0; lane < 16; lane++)
      config.divergent_inputs[0].push_back({lane});
   const interp_differential d = interp_check_transform(
      shader, mem_ctx, [&o](nir_shader_ir *s) { nir_pass_branches_to_selects(s, &o); }, config, 8,
      2032);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   nir_pass_branches_to_selects(shader, &o);
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(first->cf.parent, &outer->cf);
   EXPECT_EQ(second->cf.parent, &outer->cf);
}

} // namespace

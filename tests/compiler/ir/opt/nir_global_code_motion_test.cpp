// Global code motion: the hoisting limit of loops, ifs inside loops, derivative pinning,
// texture uniformity, value numbering within one if, deletion, the metadata it keeps, the order
// it restores, loads it must not speculate out of loops that may not run them, and the pass
// against the interpreter on random programs.
#include "compiler/ir/analysis/nir_metadata.h"
#include "late_loop_test_util.h"

namespace {

class CodeMotionTest : public LateLoopTest {
 protected:
   // A loop whose header holds, after an exit test on input 0, the given instruction builder's
   // result used by an output, padded with pinned copies of a header phi to `size`
   // instructions in the loop; returns the loop.
   nir_loop_node *padded_loop(unsigned size, const std::function<nir_value *(nir_bblock *)> &make,
                              nir_value **made)
   {
      nir_value *x = divergent_input(entry(), 0);
      nir_value *zero = imm(entry(), 0);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *header = body_block(loop);
      nir_phi_insn *p = phi();
      *made = make(header);
      output(header, 0, *made);
      nir_value *next = op(header, nir_op_iadd, {&p->def, imm(header, 1)});
      nir_if_node *exit = add_if(header, op(header, nir_op_uge, {next, x}));
      brk(then_block(exit));
      nir_bblock *cont = block_after(&exit->cf);
      phi_src(p, entry(), zero);
      phi_src(p, cont, next);
      place_phi(header, p);
      while (loop_size(&loop->body) < size)
         op(cont, nir_op_mov, {&p->def});
      EXPECT_EQ(loop_size(&loop->body), size);
      return loop;
   }
   // The additions left in the body.
   unsigned count_adds()
   {
      unsigned adds = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            adds += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_iadd;
      return adds;
   }
   static unsigned loop_size(nir_seq_list *list)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         nir_cf_item *node = nir_cf_from_link(l);
         if (node->kind == nir_cf_block)
            n += nir_seq_list_length(&nir_cf_as_block(node)->instrs);
         else if (node->kind == nir_cf_if)
            n += loop_size(&nir_cf_as_if(node)->then_list) + loop_size(&nir_cf_as_if(node)->else_list);
         else
            n += loop_size(&nir_cf_as_loop(node)->body);
      }
      return n;
   }
   nir_tex_insn *tex(nir_bblock *where, uint32_t texop, nir_value *coord,
                     std::initializer_list<std::pair<uint32_t, nir_value *>> extra = {})
   {
      nir_tex_insn *t = nir_tex_alloc(shader, 1 + (unsigned)extra.size());
      t->op = texop;
      t->sampler_dim = GLSL_SAMPLER_DIM_2D;
      t->dest_type = nir_type_float32;
      t->coord_components = 2;
      t->src[0].src_type = nir_tex_src_coord;
      t->src[0].src.value = coord;
      unsigned i = 1;
      for (const auto &[type, value] : extra) {
         t->src[i].src_type = type;
         t->src[i++].src.value = value;
      }
      nir_value_setup(&t->insn, &t->def, 4, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, where, &t->insn);
      return t;
   }
};

TEST_F(CodeMotionTest, AgreesWithTheInterpreterOnRandomPrograms)
{
   for (bool value_number : {false, true}) {
      unsigned changed = 0;
      EXPECT_EQ(late_loop_random_check(
                   [value_number](nir_shader_ir *s) { return nir_pass_global_code_motion(s, value_number); },
                   200, 3000, &changed),
                "")
         << value_number;
      EXPECT_GT(changed, 20u) << value_number;
   }
}

// Loop-invariant work leaves loops of at most 99 instructions; constants (and textures) leave
// larger ones too.
TEST_F(CodeMotionTest, HoistingLimit)
{
   struct row {
      const char *name;
      unsigned size;
      bool constant;
      bool hoisted;
   } rows[] = {
      {"arithmetic, 99", 99, false, true},
      {"arithmetic, 100", 100, false, false},
      {"constant, 100", 100, true, true},
   };
   for (const row &r : rows) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *u = uniform_input(entry(), 1);
      nir_value *made = nullptr;
      padded_loop(r.size,
                  [&](nir_bblock *h) { return r.constant ? imm(h, 42) : op(h, nir_op_imul, {u, u}); },
                  &made);
      EXPECT_TRUE(nir_pass_global_code_motion(shader, false)) << r.name;
      EXPECT_EQ(block_of(made) == entry(), r.hoisted) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

// Inside an if within a loop the loop counts as too large: arithmetic stays, a constant leaves.
TEST_F(CodeMotionTest, IfsInsideLoops)
{
   for (bool constant : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *u = uniform_input(entry(), 1);
      nir_value *x = divergent_input(entry(), 0);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *header = body_block(loop);
      nir_if_node *nif = add_if(header, op(header, nir_op_ieq, {x, imm(header, 3)}));
      nir_bblock *t = then_block(nif);
      nir_value *v = constant ? imm(t, 9) : op(t, nir_op_imul, {u, u});
      output(t, 0, v);
      nir_bblock *after = block_after(&nif->cf);
      nir_if_node *exit = add_if(after, op(after, nir_op_uge, {x, imm(after, 0)}));
      brk(then_block(exit));
      nir_pass_global_code_motion(shader, false);
      EXPECT_EQ(block_of(v), constant ? entry() : t) << constant;
   }
}

// A sample with implicit derivatives moves up but never below its block; one with an explicit
// level sinks into the branch that uses it.
TEST_F(CodeMotionTest, DerivativesPinTheStartBlock)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_value *x = divergent_input(entry(), 0);
   nir_value *coord = op(entry(), nir_op_vec2, {x, x});
   nir_tex_insn *implicit = tex(entry(), nir_texop_tex, coord);
   nir_tex_insn *explicit_lod = tex(entry(), nir_texop_txl, coord, {{nir_tex_src_lod, x}});
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
   output(then_block(nif), 0, &implicit->def);
   output(then_block(nif), 1, &explicit_lod->def);
   EXPECT_TRUE(nir_pass_global_code_motion(shader, false));
   EXPECT_EQ(implicit->insn.block, entry());
   EXPECT_EQ(explicit_lod->insn.block, then_block(nif));

   // In a loop the implicit one may still move up, out of it.
   memctx_free(mem_ctx);
   NirTest::SetUp();
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_value *u = uniform_input(entry(), 1);
   nir_value *c2 = op(entry(), nir_op_vec2, {u, u});
   nir_value *made = nullptr;
   padded_loop(10, [&](nir_bblock *h) { return &tex(h, nir_texop_tex, c2)->def; }, &made);
   EXPECT_TRUE(nir_pass_global_code_motion(shader, false));
   EXPECT_EQ(block_of(made), entry());
}

// A sampler offset that is uniform but not constant pins the texture, unless it is marked
// non-uniform.
TEST_F(CodeMotionTest, TextureBindingsMustBeConstantToMove)
{
   for (bool non_uniform : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *u = uniform_input(entry(), 1);
      nir_value *c2 = op(entry(), nir_op_vec2, {u, u});
      nir_value *made = nullptr;
      nir_tex_insn *t = nullptr;
      padded_loop(10,
                  [&](nir_bblock *h) {
                     t = tex(h, nir_texop_txl, c2, {{nir_tex_src_lod, u}, {nir_tex_src_sampler_offset, u}});
                     t->sampler_non_uniform = non_uniform;
                     return &t->def;
                  },
                  &made);
      nir_pass_global_code_motion(shader, false);
      EXPECT_EQ(block_of(made) == entry(), non_uniform) << non_uniform;
   }
}

// Without full value numbering, equal additions merge only within the two branches of one if.
TEST_F(CodeMotionTest, ValueNumberingWithinOneIf)
{
   for (bool value_number : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *x = divergent_input(entry(), 0);
      nir_if_node *first = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
      output(then_block(first), 0, op(then_block(first), nir_op_iadd, {x, x}));
      output(else_block(first), 1, op(else_block(first), nir_op_iadd, {x, x}));
      nir_bblock *mid = block_after(&first->cf);
      nir_if_node *second = add_if(mid, op(mid, nir_op_ieq, {x, imm(mid, 1)}));
      output(then_block(second), 2, op(then_block(second), nir_op_iadd, {x, x}));
      EXPECT_TRUE(nir_pass_global_code_motion(shader, value_number));
      EXPECT_EQ(count_adds(), value_number ? 1u : 2u);
      EXPECT_EQ(validate(), "");
   }
}

// An equal addition in a loop inside the if's branch stands between the branch's two: without
// full value numbering the later one finds the loop's, which it may not merge into, and all
// three stay; one outside every if merges with none.
TEST_F(CodeMotionTest, ValueNumberingWithinOneIfStopsAtALoopInside)
{
   for (bool value_number : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *x = divergent_input(entry(), 0);
      output(entry(), 3, op(entry(), nir_op_iadd, {x, x}));
      nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
      nir_bblock *then = then_block(nif);
      output(then, 0, op(then, nir_op_iadd, {x, x}));
      nir_loop_node *loop = add_loop(then);
      nir_bblock *body = body_block(loop);
      output(body, 1, op(body, nir_op_iadd, {x, x}));
      brk(body);
      nir_bblock *after = block_after(&loop->cf);
      output(after, 2, op(after, nir_op_iadd, {x, x}));
      nir_pass_global_code_motion(shader, value_number);
      EXPECT_EQ(count_adds(), value_number ? 1u : 4u);
      EXPECT_EQ(validate(), "");
   }
}

TEST_F(CodeMotionTest, UnusedInstructionsGoAndQuietBodiesKeepLoopFacts)
{
   nir_value *x = divergent_input(entry(), 0);
   op(entry(), nir_op_iadd, {x, x});
   EXPECT_TRUE(nir_pass_global_code_motion(shader, false));
   EXPECT_EQ(nir_seq_list_length(&entry()->instrs), 1u);

   memctx_free(mem_ctx);
   NirTest::SetUp();
   nir_value *y = divergent_input(entry(), 0);
   output(entry(), 0, op(entry(), nir_op_iadd, {y, y}));
   nir_impl_ensure_metadata(impl, nir_md_cfg_kept | nir_md_live_values | nir_md_instr_numbers);
   EXPECT_FALSE(nir_pass_global_code_motion(shader, false));
   EXPECT_EQ(impl->valid_md, nir_md_cfg_kept | nir_md_loop_facts);
}

// A body of one block: a tree of instructions nobody uses goes whole, a used one stays where
// it was, and an undefined value standing among the movable instructions ends up before them
// (where code motion leaves what never moves).
TEST_F(CodeMotionTest, OneBlockBodiesLoseUnusedTreesAndKeepTheirOrder)
{
   for (bool undef_between : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *x = divergent_input(entry(), 0);
      nir_value *a = op(entry(), nir_op_iadd, {x, x});
      nir_value *dead = op(entry(), nir_op_imul, {a, x});
      op(entry(), nir_op_ineg, {dead});
      nir_value *kept = op(entry(), nir_op_ishl, {x, imm(entry(), 1)});
      nir_undef_insn *u = nullptr;
      if (undef_between) {
         u = nir_undef_alloc(shader, 1, 32);
         nir_instr_place_at_cursor(nir_insert_after_block, entry(), &u->insn);
      }
      output(entry(), 0, kept);
      const unsigned before = nir_seq_list_length(&entry()->instrs);
      const int kept_at = position(kept);
      EXPECT_TRUE(nir_pass_global_code_motion(shader, false)) << undef_between;
      // The add, the product and its negation went.
      EXPECT_EQ(nir_seq_list_length(&entry()->instrs), before - 3) << undef_between;
      if (u) {
         EXPECT_EQ(nir_block_first_insn(entry()), &u->insn);
         EXPECT_EQ(position(kept), kept_at - 2);
      } else {
         EXPECT_EQ(position(kept), kept_at - 3);
      }
      EXPECT_EQ(validate(), "");
   }
}

// What moves into a block keeps its relative order and stays before the block's jump.
TEST_F(CodeMotionTest, MovedInstructionsKeepTheirOrderBeforeTheJump)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *a = op(entry(), nir_op_iadd, {x, x});
   nir_value *b = op(entry(), nir_op_imul, {a, x});
   nir_value *c = op(entry(), nir_op_ineg, {x});
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
   nir_bblock *t = then_block(nif);
   output(t, 0, b);
   output(t, 1, c);
   jump(t, nir_jump_halt);
   EXPECT_TRUE(nir_pass_global_code_motion(shader, false));
   EXPECT_EQ(block_of(a), t);
   EXPECT_EQ(position(a), 0);
   EXPECT_EQ(position(b), 1);
   EXPECT_EQ(position(c), 2);
   EXPECT_EQ(nir_block_last_insn(t)->kind, nir_insn_jump);

   memctx_free(mem_ctx);
   NirTest::SetUp();
   nir_value *y = divergent_input(entry(), 0);
   nir_value *p = op(entry(), nir_op_iadd, {y, y});
   nir_value *q = op(entry(), nir_op_ineg, {p});
   nir_if_node *g = add_if(entry(), op(entry(), nir_op_ieq, {y, imm(entry(), 0)}));
   nir_loop_node *inner = add_loop(then_block(g));
   nir_bblock *ib = body_block(inner);
   output(ib, 0, q);
   brk(ib);
   output(then_block(g), 1, y);
   EXPECT_TRUE(nir_pass_global_code_motion(shader, false));
   nir_bblock *tb = then_block(g);
   EXPECT_EQ(block_of(p), tb);
   EXPECT_EQ(block_of(q), tb);
   EXPECT_LT(position(p), position(q));
}

// A storage-buffer load at an invariant offset inside a loop that may leave before reaching it:
// hoisting it would run a load the program never runs (here out of bounds). It stays unless its
// access allows speculation.
TEST_F(CodeMotionTest, LoadsAreHoistedOnlyWhenTheyMayBeSpeculated)
{
   for (bool speculate : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *u = uniform_input(entry(), 1);
      nir_value *zero = imm(entry(), 0);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *header = body_block(loop);
      nir_phi_insn *p = phi();
      nir_if_node *guard = add_if(header, op(header, nir_op_uge, {u, imm(header, 4)}));
      brk(then_block(guard));
      nir_bblock *work = block_after(&guard->cf);
      nir_value *offset = op(work, nir_op_imul, {u, imm(work, 4)});
      nir_intrinsic_insn *ld = intr(work, nir_intrinsic_load_ssbo, {imm(work, 0), offset});
      nir_intrinsic_set_access(ld, ACCESS_CAN_REORDER | (speculate ? ACCESS_CAN_SPECULATE : 0));
      nir_intrinsic_set_align_mul(ld, 4);
      output(work, 0, &ld->def);
      nir_value *next = op(work, nir_op_iadd, {&p->def, imm(work, 1)});
      nir_if_node *exit = add_if(work, op(work, nir_op_uge, {next, imm(work, 3)}));
      brk(then_block(exit));
      nir_bblock *cont = block_after(&exit->cf);
      phi_src(p, entry(), zero);
      phi_src(p, cont, next);
      place_phi(header, p);
      ASSERT_EQ(validate(), "");
      if (!speculate) {
         interp_config config;
         config.ssbos.push_back({0, 0, 0, std::vector<uint8_t>(16, 7)});
         config.uniform_inputs[1] = {0};
         const interp_differential d = interp_check_transform(
            shader, mem_ctx, [](nir_shader_ir *s) { nir_pass_global_code_motion(s, false); }, config,
            16, 82);
         EXPECT_EQ(d.difference, "");
         EXPECT_GT(d.compared_runs, 0u);
      }
      nir_pass_global_code_motion(shader, false);
      EXPECT_EQ(ld->insn.block == entry(), speculate) << speculate;
   }
}

// A chain of additions, each the only use of the one before, as long as a shader of a few tens
// of thousands of statements makes, in the branch of an if (the walk over the uses places the
// last first) and in a loop (whose placement asks for the earliest blocks, a walk back over the
// operands): the walks do not follow the chain on the thread's stack, and the chain stays
// where it is, in its order.
TEST_F(CodeMotionTest, ChainsLongerThanTheStackStayInTheirBlock)
{
   constexpr unsigned kLength = 150000;
   for (bool in_loop : {false, true}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *x = divergent_input(entry(), 0);
      nir_bblock *where = nullptr;
      nir_if_node *nif = nullptr;
      if (in_loop) {
         where = body_block(add_loop(entry()));
      } else {
         nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
         where = then_block(nif);
      }
      nir_value *one = imm(where, 1);
      nir_value *first = op(where, nir_op_iadd, {x, one});
      nir_value *v = first;
      for (unsigned i = 1; i < kLength; i++)
         v = op(where, nir_op_iadd, {v, one});
      output(where, 0, v);
      if (in_loop)
         brk(where);
      nir_pass_global_code_motion(shader, false);
      EXPECT_EQ(block_of(first), where) << in_loop;
      EXPECT_EQ(block_of(v), where) << in_loop;
      EXPECT_EQ(count_adds(), kLength) << in_loop;
      EXPECT_LT(position(first), position(v)) << in_loop;
      EXPECT_EQ(validate(), "") << in_loop;
   }
}

} // namespace

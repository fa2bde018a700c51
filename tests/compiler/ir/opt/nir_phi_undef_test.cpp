// Phi clean-up, non-uniform flag pruning and undefined-value resolution: their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_opt.h"
#include "interp_test_build.h"

namespace {

// Holds the builders that the phi, non-uniform and undefined-value tests share. A test builds a
// few instructions, makes outputs read the values of interest through use(), runs one pass and
// then looks at what those outputs or operands read now. Several tests run the pass a second time
// and expect false, which shows that it reaches a fixed point and reports changes truthfully.
class PhiTest : public InterpTest {
 protected:
   nir_value *undef(nir_bblock *where, unsigned n = 1)
   {
      nir_undef_insn *u = nir_undef_alloc(shader, n, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, where, &u->insn);
      return &u->def;
   }
   // An if on a divergent condition with a phi merging the given values from its branches.
   nir_phi_insn *merge(nir_if_node *nif, nir_value *then_v, nir_value *else_v)
   {
      // The sources name the last block of each branch, so the branches must have their final
      // shape before this is called. Two calls on the same if put both phis into the one block
      // after it.
      nir_phi_insn *p = phi();
      phi_src(p, nir_last_block_of(&nif->then_list), then_v);
      phi_src(p, nir_last_block_of(&nif->else_list), else_v);
      place_phi(block_after(&nif->cf), p);
      return p;
   }
   // Lane 0 takes the then branch and the other lanes take the else branch.
   nir_if_node *branch() { return add_if(entry(), op(entry(), nir_op_ieq, {lane_index(entry()), imm(entry(), 0)})); }
   // A detached instruction is recognised by its cleared list link. This reads the instruction
   // after its removal, so it counts on the memory still being there.
   bool removed(nir_insn *insn) { return !insn->link.next; }
   nir_intrinsic_insn *use(nir_value *v, uint32_t base = 0)
   {
      // The output goes at the end of the body as it is now, so control flow has to be built
      // first. Give each output its own base when a test has more than one.
      nir_bblock *last = nir_last_block_of(&impl->body);
      nir_intrinsic_insn *o = intr(last, nir_intrinsic_unit_test_output, {v}, v->num_components);
      nir_intrinsic_set_base(o, base);
      return o;
   }
};

TEST_F(PhiTest, SelfReferencesAndUndefinedSourcesAreIgnored)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_if_node *nif = branch();
   nir_phi_insn *with_undef = merge(nif, x, undef(else_block(nif)));
   // Both sources are undefined, so there is no defined value to fall back on and the phi must
   // become an undefined value itself.
   nir_phi_insn *only_undef = merge(nif, undef(then_block(nif)), undef(else_block(nif)));
   nir_intrinsic_insn *a = use(&with_undef->def, 0), *b = use(&only_undef->def, 1);
   EXPECT_TRUE(nir_pass_remove_redundant_phis(shader));
   EXPECT_EQ(a->src[0].value, x);
   EXPECT_EQ(nir_value_producer(b->src[0].value)->kind, nir_insn_undef);
   // The replacement has to live in the entry block, because the undefined values made inside the
   // branches do not dominate the output after the if.
   EXPECT_EQ(nir_value_producer(b->src[0].value)->block, entry());
   EXPECT_FALSE(nir_pass_remove_redundant_phis(shader));
}

// The phi starts as x and feeds itself on the back edge, so it is x on every trip and its
// self-reference must not count as a second value.
TEST_F(PhiTest, ALoopHeaderPhiOfItselfAndOneValue)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *header = body_block(loop);
   nir_phi_insn *p = phi();
   phi_src(p, entry(), x);
   place_phi(header, p);
   nir_if_node *exit = add_if(header, op(header, nir_op_ieq, {&p->def, lane_index(header)}));
   brk(then_block(exit));
   // The phi is already in the header by the time the latch exists, since the exit condition reads
   // it. Its second source is therefore pushed afterwards and its use linked by hand.
   nir_operand_link_use(&nir_phi_push_src(p, block_after(&exit->cf), &p->def)->src);
   nir_intrinsic_insn *o = use(&p->def);
   EXPECT_TRUE(nir_pass_remove_redundant_phis(shader));
   EXPECT_EQ(o->src[0].value, x);
}

TEST_F(PhiTest, EqualComputationsInBothBranchesAreCopiedIntoTheDominator)
{
   // Both rounds build into the same shader. The first leaves no foldable phi behind, so the false
   // expected in the second round is about that round's own phi.
   for (bool same_controls : {true, false}) {
      nir_value *a = divergent_input(entry(), 0), *b = divergent_input(entry(), 1);
      nir_if_node *nif = branch();
      nir_alu_insn *t = alu(then_block(nif), nir_op_fadd, {a, b});
      nir_alu_insn *e = alu(else_block(nif), nir_op_fadd, {a, b});
      // Only the float controls differ now, and that alone makes the two additions unequal: one
      // copy could not honour both settings.
      if (!same_controls)
         e->flags = (uint8_t)(FP_MATH_NO_CONTRACT << NIR_ALU_FP_MATH_SHIFT);
      nir_phi_insn *p = merge(nif, &t->def, &e->def);
      nir_intrinsic_insn *o = use(&p->def);
      EXPECT_EQ(nir_pass_remove_redundant_phis(shader), same_controls);
      EXPECT_EQ(removed(&p->insn), same_controls);
      if (same_controls) {
         nir_insn *copy = nir_value_producer(o->src[0].value);
         // The copy belongs in the block before the if, which dominates both branches and the
         // phi's uses. It is a new instruction, not the then branch's addition moved up.
         EXPECT_EQ(copy->block, nir_cf_node_walk_prev(&nif->cf));
         EXPECT_NE(copy, &t->insn);
      }
   }
}

// Both branches return, so the block after the if has no predecessors and its phi no sources.
// There is no value to put in its place, and the output still reads it, so it must survive.
TEST_F(PhiTest, APhiInAnUnreachableBlockStays)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_if_node *nif = branch();
   jump(then_block(nif), nir_jump_return);
   jump(else_block(nif), nir_jump_return);
   nir_bblock *after = block_after(&nif->cf);
   nir_phi_insn *p = phi();
   place_phi(after, p);
   output(after, 0, &p->def);
   (void)x;
   nir_pass_remove_redundant_phis(shader);
   EXPECT_FALSE(removed(&p->insn));
}

TEST_F(PhiTest, TrivialPhisOfABlockTakeTheirFirstSource)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_if_node *nif = branch();
   nir_phi_insn *p = merge(nif, x, imm(else_block(nif), 3));
   nir_intrinsic_insn *o = use(&p->def);
   // The function does not compare the sources: x and 3 differ here, and the output still ends up
   // on x. Making sure that the phis really are trivial is up to the caller.
   EXPECT_TRUE(nir_block_fold_trivial_phis(block_after(&nif->cf)));
   EXPECT_EQ(o->src[0].value, x);
   EXPECT_FALSE(nir_block_fold_trivial_phis(block_after(&nif->cf)));
   // The test changed the program on purpose: the outputs no longer merge.
   nir_instr_detach(&o->insn);
}

// Adds builders for accesses that carry the non-uniform mark. They append to the entry block, so
// the access just built is the last instruction there.
class NonUniformTest : public PhiTest {
 protected:
   nir_tex_insn *tex(uint32_t texop, bool texture_non_uniform)
   {
      nir_tex_insn *t = nir_tex_alloc(shader, 1);
      t->src[0].src_type = nir_tex_src_texture_offset;
      // The offset differs between lanes, so the access is divergent as well as marked.
      t->src[0].src.value = lane_index(entry());
      t->op = texop;
      t->texture_non_uniform = texture_non_uniform;
      t->dest_type = nir_type_float32;
      nir_value_setup(&t->insn, &t->def, texop == nir_texop_txs ? 2 : 4, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &t->insn);
      return t;
   }
   // The buffer index is operand 0 of a load but operand 1 of a store, whose operand 0 is the
   // stored value. The mark is set on every access built here, so tests vary only the index.
   nir_intrinsic_insn *ssbo(uint32_t id, nir_value *index)
   {
      nir_intrinsic_insn *in =
         id == nir_intrinsic_store_ssbo
            ? intr(entry(), id, {lane_index(entry()), index, imm(entry(), 0)}, 1)
            : intr(entry(), id, {index, imm(entry(), 0)}, 1, 32);
      if (id == nir_intrinsic_store_ssbo)
         nir_intrinsic_set_write_mask(in, 1);
      nir_intrinsic_set_align_mul(in, 4);
      nir_intrinsic_set_access(in, ACCESS_NON_UNIFORM);
      return in;
   }
};

TEST_F(NonUniformTest, FindingMarkedAccessesByKind)
{
   tex(nir_texop_txs, true);
   EXPECT_TRUE(nir_shader_find_nonuniform_access(shader, nir_nonuniform_texture_query));
   EXPECT_FALSE(nir_shader_find_nonuniform_access(shader, nir_nonuniform_texture));
   // The marked query has to go before the next half, or it would still be found and the
   // expectation that no query is marked would fail.
   nir_instr_detach(nir_block_last_insn(entry()));
   tex(nir_texop_tex, true);
   EXPECT_FALSE(nir_shader_find_nonuniform_access(shader, nir_nonuniform_texture_query));
   EXPECT_TRUE(nir_shader_find_nonuniform_access(shader, nir_nonuniform_texture));
   nir_instr_detach(nir_block_last_insn(entry()));
}

TEST_F(NonUniformTest, MarksOnUniformResourcesAreCleared)
{
   // A constant index names the same buffer in every lane, so the mark is superfluous. Of the
   // three accesses only the one indexed by the lane has to keep it.
   nir_intrinsic_insn *constant_index = ssbo(nir_intrinsic_load_ssbo, imm(entry(), 1));
   nir_intrinsic_insn *lane_indexed = ssbo(nir_intrinsic_load_ssbo, lane_index(entry()));
   nir_intrinsic_insn *store = ssbo(nir_intrinsic_store_ssbo, imm(entry(), 2));
   EXPECT_TRUE(nir_pass_prune_nonuniform_flags(shader));
   EXPECT_EQ(nir_intrinsic_access(constant_index) & ACCESS_NON_UNIFORM, 0u);
   EXPECT_NE(nir_intrinsic_access(lane_indexed) & ACCESS_NON_UNIFORM, 0u);
   // The store is judged by its buffer operand (its first operand, the value, is divergent).
   EXPECT_EQ(nir_intrinsic_access(store) & ACCESS_NON_UNIFORM, 0u);
   // The one mark left is on a divergent index, so a second run has nothing to clear.
   EXPECT_FALSE(nir_pass_prune_nonuniform_flags(shader));
   for (nir_intrinsic_insn *in : {constant_index, lane_indexed, store})
      nir_instr_detach(&in->insn);
}

class UndefTest : public PhiTest {
 protected:
   // Runs the resolution against a table with a single digest. With zero_digest the shader is
   // given that very digest and so counts as listed. The shader's digest is reset on each call, so
   // one listed run does not affect the next.
   bool resolve(bool zero_digest = false)
   {
      static const uint8_t table[1][32] = {{0x5a, 0x11}};
      memset(shader->info.source_blake3, 0, 32);
      if (zero_digest)
         memcpy(shader->info.source_blake3, table[0], 32);
      return nir_shader_resolve_undefs(shader, table, 1);
   }
   const nir_const_slot *const_of(nir_value *v) { return nir_value_constant_slots(v); }
};

TEST_F(UndefTest, SelectsKeepTheirDefinedOperand)
{
   nir_value *c = op(entry(), nir_op_ieq, {lane_index(entry()), imm(entry(), 0)});
   nir_value *x = divergent_input(entry(), 0, 2);
   nir_alu_insn *whole = alu(entry(), nir_op_bcsel, {c, x, undef(entry(), 2)});
   // The condition has one component, so the second lane has to read component 0 too.
   whole->src[0].swizzle[1] = 0;
   nir_alu_insn *swizzled = alu(entry(), nir_op_bcsel, {c, x, undef(entry(), 2)});
   swizzled->src[0].swizzle[1] = 0;
   // Here x is read with its components exchanged, so the select cannot simply be replaced by x. A
   // mov carrying the swizzle has to take its place, whereas the first select's uses go straight
   // to x.
   swizzled->src[1].swizzle[0] = 1;
   swizzled->src[1].swizzle[1] = 0;
   nir_intrinsic_insn *a = use(&whole->def, 0), *b = use(&swizzled->def, 1);
   EXPECT_TRUE(resolve());
   EXPECT_EQ(a->src[0].value, x);
   nir_insn *p = nir_value_producer(b->src[0].value);
   ASSERT_EQ(p->kind, nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(p)->op, nir_op_mov);
   EXPECT_EQ(nir_insn_as_alu(p)->src[0].swizzle[0], 1);
   EXPECT_FALSE(resolve());
}

// A vector goes away only if all of its operands are undefined. One defined lane is enough to keep
// the second vec4.
TEST_F(UndefTest, CopiesOfNothingButUndefinedValues)
{
   nir_alu_insn *all = alu(entry(), nir_op_vec4, {undef(entry()), undef(entry()), undef(entry()), undef(entry())});
   nir_alu_insn *one = alu(entry(), nir_op_vec4, {undef(entry()), lane_index(entry()), undef(entry()), undef(entry())});
   all->def.num_components = one->def.num_components = 4;
   nir_alu_insn *sum = alu(entry(), nir_op_iadd, {&all->def, &one->def});
   use(&sum->def);
   EXPECT_TRUE(resolve());
   EXPECT_TRUE(removed(&all->insn));
   EXPECT_FALSE(removed(&one->insn));
}

TEST_F(UndefTest, StoresDropTheirUndefinedComponents)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   struct row {
      unsigned undefined; // bit i: operand i of the vec4 is undefined
      int expected_mask;  // -1: the store is removed
   };
   // In the first row 0xc marks operands 2 and 3 as undefined, so of the write mask 0xf only bits
   // 0 and 1 remain, which is 0x3. With 0xf nothing is left to write and the store itself goes.
   for (const row &r : {row{0xc, 0x3}, row{0xf, -1}, row{0x0, 0xf}}) {
      nir_value *srcs[4];
      for (unsigned i = 0; i < 4; i++)
         srcs[i] = r.undefined & (1u << i) ? undef(entry()) : lane_index(entry());
      nir_alu_insn *v = alu(entry(), nir_op_vec4, {srcs[0], srcs[1], srcs[2], srcs[3]});
      v->def.num_components = 4;
      nir_intrinsic_insn *st = intr(entry(), nir_intrinsic_store_output, {&v->def, imm(entry(), 0)}, 4);
      nir_intrinsic_set_write_mask(st, 0xf);
      // The return value is not checked, because the fully defined row gives the pass nothing to
      // change.
      resolve();
      if (r.expected_mask < 0) {
         EXPECT_TRUE(removed(&st->insn));
      } else {
         ASSERT_FALSE(removed(&st->insn));
         EXPECT_EQ(nir_intrinsic_write_mask(st), (uint32_t)r.expected_mask);
      }
   }
   // The stored value is undefined itself, with no vec4 in between, and the store must be removed
   // just the same.
   nir_intrinsic_insn *of_undef = intr(entry(), nir_intrinsic_store_output, {undef(entry()), imm(entry(), 0)}, 1);
   nir_intrinsic_set_write_mask(of_undef, 1);
   EXPECT_TRUE(resolve());
   EXPECT_TRUE(removed(&of_undef->insn));
}

// Each row makes one operand undefined and states whether it then reads NaN or zero. The two ffma
// rows differ only in the digest: the same operand reads NaN normally and 0 when the shader is
// listed.
TEST_F(UndefTest, ArithmeticOnUndefinedValuesReadsConstants)
{
   struct row {
      uint32_t op;
      unsigned operand;
      bool zero_digest;
      bool nan;
   };
   const row rows[] = {
      {nir_op_iadd, 0, false, false},
      {nir_op_ffma, 2, false, true},
      {nir_op_ffma, 2, true, false},
      {nir_op_fmul, 0, false, false},
      {nir_op_ffmaz, 0, false, true},
      {nir_op_fmulz, 1, false, false},
   };
   for (const row &r : rows) {
      nir_value *u = undef(entry());
      nir_value *srcs[3] = {divergent_input(entry(), 0), divergent_input(entry(), 1),
                            divergent_input(entry(), 2)};
      srcs[r.operand] = u;
      // The table entry's input count decides between two and three operands. For a two-operand
      // operation the third input is built but not read.
      nir_alu_insn *a = nir_alu_op_table[r.op].num_inputs == 3
                           ? alu(entry(), r.op, {srcs[0], srcs[1], srcs[2]})
                           : alu(entry(), r.op, {srcs[0], srcs[1]});
      nir_intrinsic_insn *o = use(&a->def);
      EXPECT_TRUE(resolve(r.zero_digest)) << nir_alu_op_table[r.op].name;
      const nir_const_slot *c = const_of(a->src[r.operand].src.value);
      ASSERT_NE(c, nullptr) << nir_alu_op_table[r.op].name;
      EXPECT_EQ(std::isnan(c[0].f32), r.nan) << nir_alu_op_table[r.op].name;
      if (!r.nan) {
         // Comparing the bits demands positive zero: -0.0 would be 0x80000000 and fail.
         EXPECT_EQ(c[0].u32, 0u);
      }
      nir_instr_detach(&o->insn);
   }
}

TEST_F(UndefTest, UndefinedValuesThatMustStay)
{
   nir_value *u = undef(entry());
   // In the table test above an undefined operand of an iadd becomes 0. Here the same undefined
   // value is also read by a vec2 that has a defined lane, and then neither reader may change.
   nir_alu_insn *add = alu(entry(), nir_op_iadd, {u, lane_index(entry())});
   nir_alu_insn *vec = alu(entry(), nir_op_vec2, {u, lane_index(entry())});
   vec->def.num_components = 2;
   use(&add->def, 0);
   use(&vec->def, 1);
   EXPECT_FALSE(resolve());
   EXPECT_EQ(add->src[0].src.value, u);
}

TEST_F(UndefTest, AWideUndefinedValueBecomesAVectorOfZeros)
{
   nir_value *u = undef(entry(), 2);
   // Both operands are two components wide, so one scalar zero cannot stand in for u. The pass has
   // to build a vec2 with a zero constant for each component.
   nir_alu_insn *add = alu(entry(), nir_op_fadd, {u, divergent_input(entry(), 0, 2)});
   use(&add->def);
   EXPECT_TRUE(resolve());
   nir_insn *p = nir_value_producer(add->src[0].src.value);
   ASSERT_EQ(p->kind, nir_insn_alu);
   nir_alu_insn *v = nir_insn_as_alu(p);
   EXPECT_EQ(v->op, nir_op_vec2);
   for (unsigned i = 0; i < 2; i++) {
      ASSERT_NE(const_of(v->src[i].src.value), nullptr);
      EXPECT_EQ(const_of(v->src[i].src.value)[0].u32, 0u);
   }
}

// A plain TEST, as it needs no shader: it reads the built-in table directly. The bound makes the
// test fail when the table grows past ten entries.
TEST(UndefDigestTableTest, TheBuiltInTableIsWellFormed)
{
   EXPECT_LE(nir_undef_as_zero_digest_count, 10u);
   const uint8_t zero[32] = {};
   // A shader without a source digest is never singled out.
   EXPECT_FALSE(nir_digest_listed(zero, nir_undef_as_zero_digests, nir_undef_as_zero_digest_count));
}

} // namespace

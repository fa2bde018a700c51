// frexp, the fragment coordinate, booleans to 32 bits, the geometry shader's static emit
// counts and the texture query builders.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "alu_lowering_test_util.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"
#include "util/numeric/half_float.h"

namespace {

// ---- frexp -----------------------------------------------------------------------------------

double value_of(uint64_t bits, unsigned size)
{
   // Both narrower formats convert to double exactly, so the host's frexp sees the very value the
   // shader got.
   if (size == 16)
      return util_f16_to_f32((uint16_t)bits);
   if (size == 32)
      return std::bit_cast<float>((uint32_t)bits);
   return std::bit_cast<double>(bits);
}

// Inverse of value_of. Narrowing loses nothing for the significands compared here, because frexp
// changes a number's exponent and leaves its mantissa bits alone.
uint64_t bits_of(double v, unsigned size)
{
   if (size == 16)
      return util_f32_to_f16((float)v);
   if (size == 32)
      return std::bit_cast<uint32_t>((float)v);
   return std::bit_cast<uint64_t>(v);
}

// The parameter is the operand's bit size, and build() makes the shader that the comparing tests
// share.
class FrexpTest : public InterpTest, public ::testing::WithParamInterface<unsigned> {
 protected:
   // Output 0 is frexp_exp and output 1 frexp_sig of input 0.
   void build()
   {
      nir_value *x = divergent_input(entry(), 0, 1, GetParam());
      output(entry(), 0, op(entry(), nir_op_frexp_exp, {x}));
      output(entry(), 1, op(entry(), nir_op_frexp_sig, {x}));
   }
};

TEST_P(FrexpTest, AgreesWithTheInterpreterAwayFromDenormals)
{
   const unsigned bits = GetParam();
   build();
   lowering_input in;
   in.bit_size = bits;
   // The evaluator reads infinities and NaNs as exponent 0; the lowering reads their exponent
   // field (pinned below).
   for (uint64_t v : float_specials(bits, false)) {
      // With the sign bit cleared, the patterns of finite numbers are those below infinity's. At
      // 16 bits 0x7bff stays in, while 0x7c00 and the NaNs above it are left out.
      const uint64_t mag = v & ((1ull << (bits - 1)) - 1);
      const uint64_t inf = bits == 16 ? 0x7c00 : bits == 32 ? 0x7f800000 : 0x7ff0000000000000ull;
      if (mag < inf)
         in.specials.push_back(v);
   }
   in.finite_normals_only = true;
   // The lambda also checks that the pass reports a change, since comparing results would succeed
   // for a pass that did nothing.
   EXPECT_EQ(check_lowering(shader, mem_ctx, [](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_lower_frexp(s)); },
                            {in}, 20, 11),
             "");
}

TEST_P(FrexpTest, MatchesStdFrexpAndPinsItsSpecialCases)
{
   const unsigned bits = GetParam();
   build();
   // The lowering runs before the shader is executed, so the outputs below come from the lowered
   // code and are compared with the host's frexp and with fixed patterns.
   ASSERT_TRUE(nir_pass_lower_frexp(shader));
   ASSERT_EQ(validate(), "");
   std::vector<uint64_t> values = float_specials(bits, true);
   std::mt19937_64 rng(5);
   // Random bit patterns, not random numbers: the shift keeps the top bits of the 64, so NaNs and
   // denormals can turn up as well.
   for (unsigned i = 0; i < 512; i++)
      values.push_back(rng() >> (64 - bits));
   const std::vector<std::vector<uint64_t>> out = run_on_values(shader, bits, values);
   const uint64_t sign = 1ull << (bits - 1);
   // The stored mantissa width splits a pattern into its fields. At 32 bits, mag >> 23 is the
   // exponent field and (sign - 1) >> 23 is 255, the field of infinities and NaNs.
   const unsigned mant = bits == 16 ? 10 : bits == 32 ? 23 : 52;
   const int min_exp = bits == 16 ? -14 : bits == 32 ? -126 : -1022;
   for (size_t i = 0; i < values.size(); i++) {
      const uint64_t x = values[i];
      const int32_t e = (int32_t)out[i][0];
      const uint64_t sig = out[i][1];
      const uint64_t mag = x & (sign - 1);
      const uint64_t exp_field = mag >> mant;
      SCOPED_TRACE(::testing::Message() << std::hex << "x = 0x" << x);
      // Zero has no normalised significand, so it is returned as it is; comparing with x also
      // checks that -0 keeps its sign.
      if (mag == 0) {
         EXPECT_EQ(e, 0);
         EXPECT_EQ(sig, x);
      } else if (exp_field == (sign - 1) >> mant) {
         // Infinities and NaNs: the significand is the operand; the exponent reads the field.
         EXPECT_EQ(sig, x);
         // The exponent is the field minus 126 at 32 bits: 255 - 126 = 129, which is the same as
         // 126 + 3.
         EXPECT_EQ(e, -min_exp + 3);
      } else if (exp_field == 0) {
         // Denormals keep exponent field 0: the smallest normal exponent, and a significand
         // that is not normalised (the mantissa bits under the exponent of 0.5).
         EXPECT_EQ(e, min_exp);
         // The exponent bits of 0.5: at 32 bits (128 - 2) << 23 is 0x3f000000, and at 16 bits (16
         // - 2) << 10 is 0x3800. Sign and mantissa of the operand are put around them.
         const uint64_t half_exp = (uint64_t)((1u << (bits - 1 - mant - 1)) - 2) << mant;
         EXPECT_EQ(sig, (x & (sign | ((1ull << mant) - 1))) | half_exp);
      } else {
         // Normal numbers must match the host exactly, the significand bit for bit.
         int host_e;
         const double host_sig = std::frexp(value_of(x, bits), &host_e);
         EXPECT_EQ(e, host_e);
         EXPECT_EQ(sig, bits_of(host_sig, bits));
      }
   }
}

TEST_P(FrexpTest, TheExponentIsAlways32BitsAndTheFlagsCarryOver)
{
   const unsigned bits = GetParam();
   nir_value *x = divergent_input(entry(), 0, 1, bits);
   nir_alu_insn *e = alu(entry(), nir_op_frexp_exp, {x});
   // A flag is set on the original instruction so that the loop below can find it on the fabs that
   // replaces part of it.
   e->flags = (uint8_t)(FP_MATH_NO_CONTRACT << NIR_ALU_FP_MATH_SHIFT);
   output(entry(), 0, &e->def);
   // Liveness is marked valid to see it dropped: the pass adds instructions, which changes the
   // live values, but leaves the blocks and edges alone.
   impl->valid_md = nir_md_cfg_kept | nir_md_live_values;
   ASSERT_TRUE(nir_pass_lower_frexp(shader));
   EXPECT_EQ(impl->valid_md, nir_md_cfg_kept);
   bool saw_fabs = false;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i)) {
      if (i->kind != nir_insn_alu)
         continue;
      nir_alu_insn *a = nir_insn_as_alu(i);
      EXPECT_NE(a->op, nir_op_frexp_exp);
      if (a->op == nir_op_fabs) {
         saw_fabs = true;
         EXPECT_EQ(nir_alu_fp_math_ctrl(a), FP_MATH_NO_CONTRACT);
      }
   }
   // Without this the flag check could pass by never meeting an fabs.
   EXPECT_TRUE(saw_fabs);
   // The output is the last instruction of the block, so its first source is whatever now stands
   // in for the old exponent.
   nir_value *result = nir_insn_as_intrinsic(nir_block_last_insn(entry()))->src[0].value;
   EXPECT_EQ(result->bit_size, 32u);
   // For a 16-bit operand the last step is the widening to 32 bits.
   if (bits == 16) {
      EXPECT_EQ(nir_insn_as_alu(nir_value_producer(result))->op, nir_op_i2i32);
   }
}

TEST_P(FrexpTest, AShaderWithoutFrexpIsLeftAlone)
{
   output(entry(), 0, op(entry(), nir_op_fabs, {divergent_input(entry(), 0, 1, GetParam())}));
   // All metadata is marked valid beforehand, so a pass that invalidates anything without making a
   // change is caught.
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_lower_frexp(shader));
   EXPECT_EQ(impl->valid_md, nir_md_all);
}

INSTANTIATE_TEST_SUITE_P(BitSizes, FrexpTest, ::testing::Values(16u, 32u, 64u));

class FrexpValuesTest : public InterpTest {};

TEST_F(FrexpValuesTest, TheDocumentedValues)
{
   // frexp_exp(1.0) = 1, (8.0) = 4, (+-0) = 0; frexp_sig(-6.0) = -0.75 at 32 bits.
   struct row {
      float x;
      int32_t exp;
      float sig;
   };
   // For instance 8 is 0.5 * 2^4, and -6 is -0.75 * 2^3 with the sign kept in the significand.
   const row rows[] = {{1.0f, 1, 0.5f}, {8.0f, 4, 0.5f}, {0.0f, 0, 0.0f}, {-0.0f, 0, -0.0f},
                       {-6.0f, 3, -0.75f}};
   nir_value *x = divergent_input(entry(), 0);
   output(entry(), 0, op(entry(), nir_op_frexp_exp, {x}));
   output(entry(), 1, op(entry(), nir_op_frexp_sig, {x}));
   ASSERT_TRUE(nir_pass_lower_frexp(shader));
   std::vector<uint64_t> v;
   for (const row &r : rows)
      v.push_back(std::bit_cast<uint32_t>(r.x));
   const auto out = run_on_values(shader, 32, v);
   for (size_t i = 0; i < std::size(rows); i++) {
      EXPECT_EQ((int32_t)out[i][0], rows[i].exp) << rows[i].x;
      // Compared as bits, because -0.0f == 0.0f would hide a lost sign.
      EXPECT_EQ(out[i][1], std::bit_cast<uint32_t>(rows[i].sig)) << rows[i].x;
   }
}

// ---- Fragment coordinate -----------------------------------------------------------------------

class FragCoordTest : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
   }
   // The system values form a bit set in 32-bit words: number 35 is bit 3 of word 1.
   static bool reads(const nir_shader_ir *s, unsigned sv)
   {
      return s->info.system_values_read[sv / 32] >> (sv % 32) & 1;
   }
   // Counts over all blocks from the entry on, so loads inside an if are found as well.
   unsigned count(uint32_t intrinsic)
   {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == intrinsic;
      return n;
   }
};

TEST_F(FragCoordTest, TheCoordinateIsRebuiltFromThePixelPosition)
{
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_frag_coord, 4));
   // The condition is a constant true, so the second load really executes and output 1 gets a
   // value to compare. It also makes the pass handle a block other than the entry.
   nir_if_node *nif = add_if(entry(), imm(entry(), 1, 1));
   output(then_block(nif), 1, sysval(then_block(nif), nir_intrinsic_load_frag_coord, 4));
   bool progress = false;
   EXPECT_EQ(check_lowering(shader, mem_ctx,
                            [&](nir_shader_ir *s) {
                               progress = nir_pass_frag_coord_from_pixel_coord(s);
                               // The new loads read other system values than the old one, and the
                               // shader info must name them after the pass.
                               for (unsigned sv : {SYSTEM_VALUE_PIXEL_COORD, SYSTEM_VALUE_FRAG_COORD_Z,
                                                   SYSTEM_VALUE_FRAG_COORD_W})
                                  EXPECT_TRUE(reads(s, sv));
                            },
                            {}, 1, 1),
             "");
   EXPECT_TRUE(progress);
   // Two loads give two independent sets; the old loads stay without uses.
   ASSERT_TRUE(nir_pass_frag_coord_from_pixel_coord(shader));
   EXPECT_EQ(count(nir_intrinsic_load_pixel_coord), 2u);
   EXPECT_EQ(count(nir_intrinsic_load_frag_coord_z), 2u);
   EXPECT_EQ(count(nir_intrinsic_load_frag_coord_w), 2u);
   EXPECT_EQ(count(nir_intrinsic_load_frag_coord), 2u);
   // The entry block holds one of the two old loads; it is still there, but its readers have moved
   // to the rebuilt coordinate.
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic &&
          nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_load_frag_coord) {
         EXPECT_FALSE(nir_value_has_uses(&nir_insn_as_intrinsic(i)->def));
      }
}

TEST_F(FragCoordTest, AShaderWithoutTheCoordinateIsUntouched)
{
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_pixel_coord, 2));
   // The whole info is copied and compared by bytes, so a system value bit set without need would
   // show up.
   const nir_shader_info before = shader->info;
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_frag_coord_from_pixel_coord(shader));
   EXPECT_EQ(memcmp(&before, &shader->info, sizeof(before)), 0);
   EXPECT_EQ(impl->valid_md, nir_md_all);
}

// ---- Booleans to 32 bits ---------------------------------------------------------------------

class BoolsTest : public InterpTest {};

TEST_F(BoolsTest, ComparisonsSelectsAndConstantsBecome32Bit)
{
   nir_value *x = divergent_input(entry(), 0, 2);
   nir_value *y = divergent_input(entry(), 1, 2);
   nir_value *lt = op(entry(), nir_op_ilt, {x, y});
   nir_value *k = imm(entry(), 0, 1, 2);
   nir_load_const_insn *kc = nir_insn_as_load_const(nir_value_producer(k));
   kc->value[0].u64 = 1; // (true, false)
   // The exclusive or with (true, false) inverts component 0 of the comparison and keeps component
   // 1, so the constant's two components have different effects on the result.
   nir_value *both = op(entry(), nir_op_ixor, {lt, k});
   nir_value *any = op(entry(), nir_op_bany_inequal2, {x, y});
   nir_value *sel = op(entry(), nir_op_bcsel, {both, x, y});
   // The booleans reach the outputs through a select and two conversions, so the outputs are
   // 32-bit numbers before and after the pass and can be compared directly.
   output(entry(), 0, sel);
   output(entry(), 1, op(entry(), nir_op_b2i32, {any}));
   output(entry(), 2, op(entry(), nir_op_b2f32, {comp(entry(), both, 1)}));
   // Both inputs are given 0, 1 or 0xffffffff style values in the second column and random ones
   // besides, which produces equal as well as ordered pairs.
   lowering_input a{0, 2, 32, {}}, b{1, 2, 32, {0, 1, 0xffffffff}};
   EXPECT_EQ(check_lowering(shader, mem_ctx, [](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_bools_to_int32(s)); },
                            {a, b}, 10, 3),
             "");
   // The pass must still find work here, so check_lowering has to leave this shader itself
   // unlowered. The pointers taken above stay usable because the pass changes instructions in
   // place.
   ASSERT_TRUE(nir_pass_bools_to_int32(shader));
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(lt))->op, nir_op_ilt32);
   EXPECT_EQ(lt->bit_size, 32u);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(any))->op, nir_op_b32any_inequal2);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(sel))->op, nir_op_b32csel);
   EXPECT_EQ(both->bit_size, 32u);
   EXPECT_EQ(k->bit_size, 32u);
   // True becomes all ones in the low 32 bits with the slot's upper half zero; false stays 0.
   EXPECT_EQ(kc->value[0].u64, 0xffffffffull);
   EXPECT_EQ(kc->value[1].u64, 0ull);
}

TEST_F(BoolsTest, OpcodesOutsideTheTableAndPhisParametersUndefs)
{
   nir_value *x = divergent_input(entry(), 0);
   // The comparison feeding b2f32 changes its width while the conversion's own 32-bit result does
   // not, and b2f32 has to stay as it is.
   nir_value *f = op(entry(), nir_op_b2f32, {op(entry(), nir_op_ieq, {x, imm(entry(), 3)})});
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ine, {x, imm(entry(), 0)}));
   nir_value *t = op(then_block(nif), nir_op_feq, {f, f});
   // A 1-bit phi joins a comparison and an undefined value. Phi and sources have to change width
   // together, or the phi would mix 1-bit and 32-bit values.
   nir_phi_insn *p = phi(1, 1);
   phi_src(p, then_block(nif), t);
   nir_undef_insn *undef = nir_undef_alloc(shader, 1, 1);
   nir_instr_place_at_cursor(nir_insert_after_block, else_block(nif), &undef->insn);
   phi_src(p, else_block(nif), &undef->def);
   place_phi(block_after(&nif->cf), p);
   output(block_after(&nif->cf), 0, op(block_after(&nif->cf), nir_op_b2i32, {&p->def}));
   // The parameter is put on the function by hand, as no instruction here reads it; its width has
   // to change with the signature alone.
   func->num_params = 1;
   func->params = (nir_func_param *)memctx_zalloc(shader, sizeof(nir_func_param));
   func->params[0].num_components = 1;
   func->params[0].bit_size = 1;
   ASSERT_TRUE(nir_pass_bools_to_int32(shader));
   EXPECT_EQ(func->params[0].bit_size, 32u);
   EXPECT_EQ(f->bit_size, 32u);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(f))->op, nir_op_b2f32);
   EXPECT_EQ(p->def.bit_size, 32u);
   EXPECT_EQ(undef->def.bit_size, 32u);
}

TEST_F(BoolsTest, WithoutOneBitValuesNothingChanges)
{
   output(entry(), 0, op(entry(), nir_op_iadd, {divergent_input(entry(), 0), imm(entry(), 1)}));
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_bools_to_int32(shader));
   EXPECT_EQ(impl->valid_md, nir_md_all);
}

// ---- Geometry-shader static emit counts -------------------------------------------------------

class EmitCountsTest : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      // The emit counts are queried for a geometry shader, so the stage is set before anything is
      // built.
      shader->info.stage = ZORN_SHADER_GEOMETRY;
   }
   void set_counts(nir_bblock *where, unsigned stream, nir_value *v, nir_value *p, nir_value *d)
   {
      // Writes the three counts for one stream; a shader with several streams needs one such
      // instruction for each.
      nir_intrinsic_insn *in = intr(where, nir_intrinsic_set_vertex_and_primitive_count, {v, p, d});
      nir_intrinsic_set_stream_id(in, stream);
   }
   struct counts {
      int32_t v[4], p[4], d[4];
   };
   counts query(unsigned n)
   {
      counts c;
      // Filling with 0x55 bytes makes an entry that the query leaves alone read as 0x55555555,
      // which cannot be taken for a count or for -1.
      memset(&c, 0x55, sizeof(c));
      nir_gs_static_emit_counts(shader, c.v, c.p, c.d, n);
      return c;
   }
};

TEST_F(EmitCountsTest, ConstantsPerStreamOrMinusOne)
{
   // The constants have different widths on purpose and are read as signed: 0xff at 8 bits, 0xffff
   // at 16 bits and 1 at 1 bit all come back as -1, the same number that stands for an unknown
   // count.
   set_counts(entry(), 0, imm(entry(), 3), imm(entry(), 1, 16), imm(entry(), 0xff, 8));
   // The first count of stream 1 depends on an input, so it is unknown while the second one is
   // still found.
   set_counts(entry(), 1, divergent_input(entry(), 0), imm(entry(), 2), imm(entry(), 1, 1));
   set_counts(entry(), 3, imm(entry(), 7, 64), imm(entry(), 0xffff, 16), imm(entry(), 4));
   const counts c = query(4);
   // Stream 2 has no instruction at all and gives -1 in the three arrays.
   const int32_t v[4] = {3, -1, -1, 7}, p[4] = {1, 2, -1, -1}, d[4] = {-1, -1, -1, 4};
   for (unsigned s = 0; s < 4; s++) {
      EXPECT_EQ(c.v[s], v[s]) << s;
      EXPECT_EQ(c.p[s], p[s]) << s;
      EXPECT_EQ(c.d[s], d[s]) << s;
   }
   // Only the streams asked for are written, and outputs may be omitted.
   counts one;
   memset(&one, 0x55, sizeof(one));
   nir_gs_static_emit_counts(shader, one.v, nullptr, nullptr, 1);
   EXPECT_EQ(one.v[0], 3);
   EXPECT_EQ(one.v[1], 0x55555555);
}

TEST_F(EmitCountsTest, PathsThatDisagreeGiveMinusOne)
{
   // One path returns early with another vertex count; the primitive counts agree.
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ine, {divergent_input(entry(), 0), imm(entry(), 0)}));
   set_counts(then_block(nif), 0, imm(then_block(nif), 2), imm(then_block(nif), 1), imm(then_block(nif), 1));
   // The return makes this block a second predecessor of the end block, so two sets of counts
   // reach the end: (2, 1, 1) and (4, 1, 1).
   jump(then_block(nif), nir_jump_return);
   nir_bblock *after = block_after(&nif->cf);
   set_counts(after, 0, imm(after, 4), imm(after, 1), imm(after, 1));
   nir_test_compute_dominance(impl);
   const counts c = query(1);
   // Counts are merged one by one, so the disagreement between 2 and 4 does not spoil the two that
   // agree.
   EXPECT_EQ(c.v[0], -1);
   EXPECT_EQ(c.p[0], 1);
   EXPECT_EQ(c.d[0], 1);
}

TEST_F(EmitCountsTest, ACountOutsideTheEndBlocksPredecessorsIsNotSeen)
{
   nir_loop_node *loop = add_loop(entry());
   set_counts(body_block(loop), 0, imm(body_block(loop), 3), imm(body_block(loop), 1),
              imm(body_block(loop), 1));
   // After the break, control passes through the block behind the loop, and that block is what
   // precedes the end. It holds no counts, so the constant 3 in the loop body is not found.
   brk(body_block(loop));
   const counts c = query(1);
   EXPECT_EQ(c.v[0], -1);
}

// ---- Texture query builders --------------------------------------------------------------------

class TexQueryTest : public InterpTest {
 protected:
   // Builds a biased sample whose fields have distinct, non-zero values, so a query that copies a
   // field can be told from one that resets it.
   nir_tex_insn *sample(uint32_t dim, bool array, std::initializer_list<std::pair<uint32_t, nir_value *>> srcs)
   {
      nir_tex_insn *t = nir_tex_alloc(shader, (unsigned)srcs.size());
      unsigned i = 0;
      for (const auto &[kind, v] : srcs) {
         t->src[i].src_type = kind;
         t->src[i].src.value = v;
         // The component count comes from the coordinate itself, which may be at any place in the
         // source list.
         if (kind == nir_tex_src_coord)
            t->coord_components = v->num_components;
         i++;
      }
      t->op = nir_texop_txb;
      t->sampler_dim = dim;
      t->is_array = array;
      t->shadow_compare = 1;
      t->sparse_residency = 1;
      t->texture_index = 2;
      t->sampler_index = 3;
      t->flag_b = 1;
      t->dest_type = nir_type_float32;
      nir_value_setup(&t->insn, &t->def, 5, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &t->insn);
      return t;
   }
};

TEST_F(TexQueryTest, ASizeQueryCarriesOnlyTheTextureAndSampler)
{
   nir_value *coord = divergent_input(entry(), 0, 4);
   nir_value *handle = divergent_input(entry(), 1);
   // Of these six sources the handle and the sampler offset belong to the texture and sampler; the
   // others describe a single sample and must not reach the query.
   nir_tex_insn *t = sample(GLSL_SAMPLER_DIM_CUBE, true,
                            {{nir_tex_src_coord, coord},
                             {nir_tex_src_bias, imm(entry(), 0)},
                             {nir_tex_src_texture_handle, handle},
                             {nir_tex_src_comparator, imm(entry(), 0)},
                             {nir_tex_src_offset, imm(entry(), 0, 32, 2)},
                             {nir_tex_src_sampler_offset, imm(entry(), 1)}});
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   nir_value *size = nir_tex_build_size_query(&b, t);
   nir_tex_insn *q = nir_insn_as_tex(nir_value_producer(size));
   // The builder was set to the end of the block, yet the query has to land directly before the
   // sample, where its result can be used to rewrite the sample's coordinate.
   EXPECT_EQ(nir_insn_next(&q->insn), &t->insn);
   EXPECT_EQ(q->op, nir_texop_txs);
   EXPECT_EQ(q->dest_type, nir_type_int32);
   // A cube array has width, height and the number of layers.
   EXPECT_EQ(size->num_components, 3u);
   EXPECT_EQ(size->bit_size, 32u);
   ASSERT_EQ(q->num_srcs, 3u);
   EXPECT_EQ(q->src[0].src_type, nir_tex_src_texture_handle);
   EXPECT_EQ(q->src[0].src.value, handle);
   EXPECT_EQ(q->src[1].src_type, nir_tex_src_sampler_offset);
   // The level source is added by the query, after the kept sources, and is the constant 0: the
   // size is that of the base level.
   EXPECT_EQ(q->src[2].src_type, nir_tex_src_lod);
   EXPECT_EQ(nir_value_constant_slots(q->src[2].src.value)[0].u32, 0u);
   EXPECT_EQ(q->texture_index, 2u);
   EXPECT_EQ(q->sampler_index, 3u);
   EXPECT_EQ(q->shadow_compare, 1);
   EXPECT_EQ(q->flag_b, 1);
   // These two are reset, not copied: the size query returns no residency and has no coordinate.
   EXPECT_EQ(q->sparse_residency, 0);
   EXPECT_EQ(q->coord_components, 0u);
   EXPECT_EQ(nir_value_use_count(handle), 2u); // the sample and the query
}

TEST_F(TexQueryTest, SizeComponentsFollowTheDimension)
{
   struct row {
      uint32_t dim;
      bool array;
      unsigned components;
   };
   // An array adds one component for the layers, so 2D arrays need 3. A cube needs 2, as its faces
   // are not counted.
   const row rows[] = {{GLSL_SAMPLER_DIM_1D, false, 1}, {GLSL_SAMPLER_DIM_BUF, false, 1},
                       {GLSL_SAMPLER_DIM_2D, true, 3},  {GLSL_SAMPLER_DIM_3D, false, 3},
                       {GLSL_SAMPLER_DIM_CUBE, false, 2}};
   for (const row &r : rows) {
      nir_tex_insn *t = sample(r.dim, r.array, {{nir_tex_src_coord, divergent_input(entry(), 0, 2)}});
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      EXPECT_EQ(nir_tex_build_size_query(&b, t)->num_components, r.components) << r.dim;
   }
}

TEST_F(TexQueryTest, ALodQueryReadsTheCoordinateAndGivesComponentOne)
{
   nir_value *coord = divergent_input(entry(), 0, 2);
   // The explicit level comes first in the list to check that dropping it moves the coordinate up
   // to source 0.
   nir_tex_insn *t = sample(GLSL_SAMPLER_DIM_2D, false,
                            {{nir_tex_src_lod, imm(entry(), 0)}, {nir_tex_src_coord, coord},
                             {nir_tex_src_texture_offset, imm(entry(), 0)}});
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   nir_value *lod = nir_tex_build_lod_query(&b, t);
   EXPECT_EQ(lod->num_components, 1u);
   EXPECT_EQ(lod->bit_size, 32u);
   // The query returns a vector, and the mov picks its component 1, so callers get a scalar.
   nir_alu_insn *mov = nir_insn_as_alu(nir_value_producer(lod));
   ASSERT_EQ(mov->op, nir_op_mov);
   EXPECT_EQ(mov->src[0].swizzle[0], 1);
   nir_tex_insn *q = nir_insn_as_tex(nir_value_producer(mov->src[0].src.value));
   EXPECT_EQ(q->op, nir_texop_lod);
   EXPECT_EQ(q->dest_type, nir_type_float32);
   // Unlike the size query, this one depends on where the texture is sampled and keeps the
   // coordinate and its component count.
   EXPECT_EQ(q->coord_components, 2u);
   ASSERT_EQ(q->num_srcs, 2u);
   EXPECT_EQ(q->src[0].src_type, nir_tex_src_coord);
   EXPECT_EQ(q->src[1].src_type, nir_tex_src_texture_offset);
}

} // namespace

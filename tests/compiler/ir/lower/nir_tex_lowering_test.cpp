// Texture lowering, driver and coordinate side: the order of the steps, indices into offsets,
// projectors, offsets, rectangle and 1D lookups, coordinate clamps and size queries; each
// lowered shader samples what the original samples on the interpreter's texture unit.
#include "compiler/ir/analysis/nir_metadata.h"
#include "tex_lowering_test_util.h"

namespace {

// Checks how the coordinate and driver options rewrite texture instructions, by two routes.
// same_samples() compares what the shader samples with and without the lowering and returns an
// empty string when both agree. lower() then rewrites the fixture's shader, and the test looks at
// opcodes, dimensions and sources. same_samples() has to leave that shader unlowered, since the
// lower() after it must still report progress. lane_coord() and lane_icoord() vary the coordinates
// over the lanes, which gives implicit lookups their derivatives.
class TexLowering : public TexLoweringTest {};

// With every option off to begin with, a test switches on just what it is about, and a change in
// the shader can be traced to that option.
nir_tex_lowering_options none()
{
   return nir_tex_lowering_options{};
}

TEST_F(TexLowering, StepsRunInTheirOrder)
{
   // A clamped lookup is projected, has its offset folded, becomes a txd and then, with every
   // gradient made explicit, a txl. (Offsets fold in units of level 0's texels, so the lookup
   // stays at level 0.)
   nir_value *c = lane_coord({0.6f, 1.2f}, {0.2f, 0}, {0, 0.4f});
   // After the division by 2, neighbouring lanes are 0.1 apart in s and 0.2 in t, which is 0.4 and
   // 0.8 texels of this 4x4 texture. Both are below one texel, and that keeps the lookup at level
   // 0.
   nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_projector, f32(2.0f)},
                          {nir_tex_src_offset, veci({1, -1})}});
   t->sampler_index = 3;
   out(0, &t->def);
   nir_tex_lowering_options o = none();
   // The clamp masks go by sampler index, not by texture index, so bit 3 matches the sampler_index
   // set above.
   o.clamp_t_mask = 1u << 3;
   o.grad_all = 1;
   EXPECT_EQ(same_samples(o, config(4, {texture(0, 4, 4)})), "");
   ASSERT_TRUE(lower(o));
   const auto ts = texes();
   // The final lookup is taken as the last texture instruction of the block, behind any query that
   // the steps have put in front of it.
   const nir_tex_insn *l = ts.back();
   EXPECT_EQ(l->op, nir_texop_txl);
   for (uint32_t gone : {nir_tex_src_projector, nir_tex_src_offset, nir_tex_src_ddx, nir_tex_src_ddy})
      EXPECT_EQ(tex_src_value(l, gone), nullptr) << gone;
   EXPECT_NE(tex_src_value(l, nir_tex_src_lod), nullptr);
}

// An iadd needs operands of one size, so the constant 5 has to be made 16 bits wide to match the
// offset. texture_index then drops to 0, as the 5 would otherwise count twice.
TEST_F(TexLowering, IndicesMoveIntoOffsetSources)
{
   nir_value *off16 = veci({2}, 16), *soff = veci({1});
   nir_tex_insn *a = tex(nir_texop_txf, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, veci({0, 0})},
                          {nir_tex_src_texture_offset, off16},
                          {nir_tex_src_sampler_offset, soff}});
   a->texture_index = 5;
   a->sampler_index = 0;
   nir_tex_insn *z = tex(nir_texop_txf, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, veci({0, 0})}, {nir_tex_src_texture_offset, off16}});
   nir_tex_lowering_options o = none();
   o.index_to_offset = 1;
   lower(o);
   EXPECT_EQ(a->texture_index, 0u);
   nir_alu_insn *add = alu_of(tex_src_value(a, nir_tex_src_texture_offset));
   ASSERT_NE(add, nullptr);
   EXPECT_EQ(add->op, nir_op_iadd);
   EXPECT_EQ(add->def.bit_size, 16u);
   EXPECT_EQ(nir_value_constant_slots(add->src[1].src.value)[0].u16, 5u);
   // A zero index changes nothing.
   EXPECT_EQ(tex_src_value(a, nir_tex_src_sampler_offset), soff);
   EXPECT_EQ(tex_src_value(z, nir_tex_src_texture_offset), off16);
}

// Dividing by the projector 0.5 doubles the first two coordinates and the comparator, 600 becoming
// 1200. The layer has to stay out of it: layer 1 would turn into 2, which this three-layer texture
// also has, so the mistake would fetch real but wrong texels.
TEST_F(TexLowering, ProjectorsDivideAllButTheLayer)
{
   nir_value *c = lane_coord({0.2f, 0.5f, 1.0f}, {0.1f, 0, 0}, {0, 0.3f, 0}, {0, 0, 1});
   nir_tex_insn *t = tex(nir_texop_txl, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_projector, f32(0.5f)},
                          {nir_tex_src_lod, f32(0)}, {nir_tex_src_comparator, f32(600.0f)}},
                         4, nir_type_float32, true);
   t->shadow_scalar_result = 1;
   out(0, &t->def);
   nir_tex_lowering_options o = none();
   o.project_dims_mask = 1u << GLSL_SAMPLER_DIM_2D;
   EXPECT_EQ(same_samples(o, config(8, {texture(0, 4, 4, 3)})), "");
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(tex_src_value(t, nir_tex_src_projector), nullptr);
   nir_alu_insn *v = alu_of(tex_src_value(t, nir_tex_src_coord));
   ASSERT_EQ(v->op, nir_op_vec3);
   // The layer comes straight from the original coordinate vector, not from a scaled copy.
   EXPECT_EQ(v->src[2].src.value, c);
   EXPECT_EQ(alu_of(tex_src_value(t, nir_tex_src_comparator))->op, nir_op_fmul);
}

// Projection is enabled for all dimensions and for arrays, so only the missing projector source
// can keep the lookup as it is.
TEST_F(TexLowering, WithoutAProjectorNothingChanges)
{
   tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   nir_tex_lowering_options o = none();
   o.project_dims_mask = ~0u;
   o.project_arrays = 1;
   EXPECT_FALSE(lower(o));
}

// What gets added depends on how the lookup is addressed. A normalized coordinate takes offset /
// size, so {1, -1} on a 4x4 level adds 0.25 and -0.25. Fetches and rectangles count in texels and
// take 1 and -1 directly.
TEST_F(TexLowering, OffsetsFoldIntoTheCoordinate)
{
   const struct {
      const char *name;
      uint32_t op, dim;
      bool array, texture_scale;
   } cases[] = {
      {"txl through the size", nir_texop_txl, GLSL_SAMPLER_DIM_2D, false, false},
      {"txl through the texture scale", nir_texop_txl, GLSL_SAMPLER_DIM_2D, false, true},
      {"txl on an array", nir_texop_txl, GLSL_SAMPLER_DIM_2D, true, false},
      {"txf on an array", nir_texop_txf, GLSL_SAMPLER_DIM_2D, true, false},
      {"rectangle", nir_texop_tex, GLSL_SAMPLER_DIM_RECT, false, false},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      options.has_texture_scale = k.texture_scale;
      const bool fetch = k.op == nir_texop_txf;
      nir_value *c;
      if (fetch)
         c = k.array ? lane_icoord({0, 1, 0}, {1, 0, 1}) : lane_icoord({0, 1}, {1, 0});
      else if (k.dim == GLSL_SAMPLER_DIM_RECT)
         c = lane_coord({0.5f, 2.5f}, {1.0f, 0}, {0, 1.0f});
      else
         c = k.array ? lane_coord({0.1f, 0.6f, 0}, {0.25f, 0, 0}, {0, 0.25f, 1}, {0.25f, 0, 0})
                     : lane_coord({0.1f, 0.6f}, {0.25f, 0}, {0, 0.25f}, {0.25f, 0});
      nir_tex_insn *t = tex(k.op, k.dim,
                            {{nir_tex_src_coord, c}, {nir_tex_src_offset, veci({1, -1})},
                             {nir_tex_src_lod, fetch ? imm(entry(), 0) : f32(0)}},
                            4, nir_type_float32, k.array);
      // The list above gives each case a LOD as source 2. This rectangle case uses the implicit
      // tex opcode, which takes none, so the source is removed again.
      if (k.dim == GLSL_SAMPLER_DIM_RECT)
         nir_tex_erase_src(t, 2);
      out(0, &t->def);
      nir_tex_lowering_options o = none();
      o.offset_for_txf = 1;
      o.offset_for_rect = 1;
      o.offset_filter = [](const nir_tex_insn *, const void *) -> uint8_t { return 1; };
      EXPECT_EQ(same_samples(o, config(8, {texture(0, 4, 4, 2)})), "");
      ASSERT_TRUE(lower(o));
      EXPECT_EQ(tex_src_value(t, nir_tex_src_offset), nullptr);
      // The offset has two components and must not move the layer, which is still read from
      // channel 2 of the original coordinate.
      if (k.array) {
         nir_alu_insn *v = alu_of(tex_src_value(t, nir_tex_src_coord));
         ASSERT_EQ(v->op, nir_op_vec3);
         EXPECT_EQ(v->src[2].src.value, c);
         EXPECT_EQ(v->src[2].swizzle[0], 2);
      }
   }
}

// A rectangle is addressed in texels and a 2D texture from 0 to 1, so the coordinate is divided by
// the size: (0.5, 1.5) on 6x4 becomes (0.083, 0.375). Width and height differ, so mixing them up
// would show.
TEST_F(TexLowering, RectanglesBecomeNormalized)
{
   nir_value *c = lane_coord({0.5f, 1.5f}, {1.0f, 0}, {0, 1.0f}, {2.0f, 0});
   nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_RECT, {{nir_tex_src_coord, c}});
   nir_tex_insn *s = tex(nir_texop_txs, GLSL_SAMPLER_DIM_RECT, {{nir_tex_src_lod, imm(entry(), 0)}},
                         2, nir_type_int32);
   out(0, &t->def);
   out(1, &s->def);
   nir_tex_lowering_options o = none();
   o.rect_to_normalized = 1;
   EXPECT_EQ(same_samples(o, config(8, {texture(0, 6, 4)})), "");
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(t->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_2D);
   EXPECT_EQ(s->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_2D);
   // The query already had its LOD, and turning 2D must not give it another.
   EXPECT_EQ(s->num_srcs, 1u);
}

// With a texture scale available, the factor is loaded through an intrinsic instead of being
// worked out from a size query, and the dimension stays a rectangle although the coordinate is
// scaled. Nothing is sampled here; only the instructions are inspected.
TEST_F(TexLowering, RectanglesThroughTheTextureScaleStayRectangles)
{
   options.has_texture_scale = 1;
   nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_RECT, {{nir_tex_src_coord, vecf({3, 1})}});
   nir_tex_lowering_options o = none();
   o.rect_to_normalized = 1;
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(t->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_RECT);
   nir_alu_insn *m = alu_of(tex_src_value(t, nir_tex_src_coord));
   ASSERT_EQ(m->op, nir_op_fmul);
   nir_insn *scale = nir_value_producer(m->src[1].src.value);
   ASSERT_EQ(scale->kind, nir_insn_intrinsic);
   EXPECT_EQ(nir_insn_as_intrinsic(scale)->intrinsic, (uint32_t)nir_intrinsic_load_texture_scale);
}

// A 1D texture is treated as a 2D one that is a single texel high. The new y goes between x and
// the layer, so (s, layer) becomes (s, 0.5, layer).
TEST_F(TexLowering, OneDimensionalLookupsBecomeTwoDimensional)
{
   const struct {
      const char *name;
      uint32_t op;
      bool array;
   } cases[] = {
      {"tex", nir_texop_tex, false},     {"tex on an array", nir_texop_tex, true},
      {"txf", nir_texop_txf, false},     {"txd", nir_texop_txd, false},
      {"txs of an array", nir_texop_txs, true},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      nir_tex_insn *t;
      if (k.op == nir_texop_txs) {
         // A 2D array query reports width, height and layers, so the height has to be dropped
         // again. At LOD 1 of this 8x1 texture with three layers, the shader still expects (4, 3).
         t = tex(nir_texop_txs, GLSL_SAMPLER_DIM_1D, {{nir_tex_src_lod, imm(entry(), 1)}}, 2,
                 nir_type_int32, true);
      } else if (k.op == nir_texop_txf) {
         // The coordinate is not the only source to widen: the offset here and the gradients of
         // the txd case have one component, where a 2D lookup takes two.
         t = tex(nir_texop_txf, GLSL_SAMPLER_DIM_1D,
                 {{nir_tex_src_coord, lane_icoord({0}, {1})}, {nir_tex_src_lod, imm(entry(), 0)},
                  {nir_tex_src_offset, veci({1})}});
      } else {
         nir_value *c = k.array ? lane_coord({0.1f, 0}, {0.2f, 1}, {0.4f, 0}) : lane_coord({0.1f}, {0.05f}, {0.4f});
         if (k.op == nir_texop_txd)
            t = tex(nir_texop_txd, GLSL_SAMPLER_DIM_1D,
                    {{nir_tex_src_coord, c}, {nir_tex_src_ddx, f32(0.3f)}, {nir_tex_src_ddy, f32(0.1f)}});
         else
            t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_1D, {{nir_tex_src_coord, c}}, 4,
                    nir_type_float32, k.array);
      }
      out(0, &t->def);
      nir_tex_lowering_options o = none();
      o.one_d_to_two_d = 1;
      EXPECT_EQ(same_samples(o, config(4, {texture(0, 8, 1, 3, 3)})), "");
      ASSERT_TRUE(lower(o));
      EXPECT_EQ(t->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_2D);
      if (k.op == nir_texop_txs)
         continue;
      nir_alu_insn *v = alu_of(tex_src_value(t, nir_tex_src_coord));
      EXPECT_EQ(v->op, k.array ? nir_op_vec3 : nir_op_vec2);
      EXPECT_EQ(t->coord_components, k.array ? 3u : 2u);
      const nir_const_slot *y = nir_value_constant_slots(v->src[1].src.value);
      ASSERT_NE(y, nullptr);
      // 0.5 is the middle of the single row at any level, while a fetch addresses row 0 by its
      // integer. Integer 0 and 0.0f have the same bits, so f32 can be read in both cases.
      EXPECT_EQ(y[0].f32, k.op == nir_texop_txf ? 0.0f : 0.5f);
   }
}

// Two conditions must hold together, one dimension and a comparator. The second lookup fails the
// first and would otherwise gain a third coordinate; the last one has no comparator and has to
// stay 1D.
TEST_F(TexLowering, OnlyOneDimensionalShadowLookupsBecomeTwoDimensional)
{
   nir_tex_insn *one = tex(nir_texop_txl, GLSL_SAMPLER_DIM_1D,
                           {{nir_tex_src_coord, f32(0.25f)}, {nir_tex_src_lod, f32(0)},
                            {nir_tex_src_comparator, f32(0.5f)}});
   nir_tex_insn *two = tex(nir_texop_txl, GLSL_SAMPLER_DIM_2D,
                           {{nir_tex_src_coord, vecf({0.25f, 0.5f})}, {nir_tex_src_lod, f32(0)},
                            {nir_tex_src_comparator, f32(0.5f)}});
   nir_tex_insn *plain = tex(nir_texop_txl, GLSL_SAMPLER_DIM_1D,
                             {{nir_tex_src_coord, f32(0.25f)}, {nir_tex_src_lod, f32(0)}});
   nir_tex_lowering_options o = none();
   o.one_d_shadow_to_two_d = 1;
   lower(o);
   EXPECT_EQ(one->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_2D);
   EXPECT_EQ(one->coord_components, 2u);
   EXPECT_EQ(two->coord_components, 2u);
   EXPECT_EQ(plain->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_1D);
}

// A LOD query takes no layer in its coordinate, even when the instruction is marked as an array.
// Going by the flag would read a second channel from a one-channel value, so the result has to be
// a vec2.
TEST_F(TexLowering, OneDimensionalLodQueriesKeepNoLayer)
{
   nir_tex_insn *t = tex(nir_texop_lod, GLSL_SAMPLER_DIM_1D, {{nir_tex_src_coord, f32(0.25f)}}, 2,
                         nir_type_float32, true);
   nir_tex_lowering_options o = none();
   o.one_d_to_two_d = 1;
   lower(o);
   nir_alu_insn *v = alu_of(tex_src_value(t, nir_tex_src_coord));
   EXPECT_EQ(v->op, nir_op_vec2);
}

// Clamping shrinks the distance between neighbouring lanes, and with it the level an implicit
// lookup picks, so the level has to be settled from the unclamped coordinate. In the first case t
// steps from 0.4 to 1.3, or 7.2 of 8 texels; stopped at 1 it would step 4.8 and pick a finer
// level.
TEST_F(TexLowering, ClampedImplicitLookupsBecomeExplicit)
{
   const struct {
      const char *name;
      uint32_t op, dim;
      uint32_t s, t, r;
   } cases[] = {
      {"tex", nir_texop_tex, GLSL_SAMPLER_DIM_2D, 1, 1, 0},
      {"txb", nir_texop_txb, GLSL_SAMPLER_DIM_2D, 1, 0, 0},
      {"txl of a rectangle", nir_texop_txl, GLSL_SAMPLER_DIM_RECT, 1, 1, 0},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      const bool rect = k.dim == GLSL_SAMPLER_DIM_RECT;
      nir_value *c = rect ? lane_coord({-1.5f, 2.5f}, {4.0f, 0}, {0, 3.0f})
                          : lane_coord({-0.3f, 0.4f}, {0.6f, 0}, {0, 0.9f}, {0.1f, 0});
      nir_tex_insn *t;
      // The bias stands ahead of the coordinate, so dropping it moves the coordinate from source 1
      // to source 0, which the order check below relies on.
      if (k.op == nir_texop_txb)
         t = tex(k.op, k.dim, {{nir_tex_src_bias, f32(1.0f)}, {nir_tex_src_coord, c}});
      else if (k.op == nir_texop_txl)
         t = tex(k.op, k.dim, {{nir_tex_src_coord, c}, {nir_tex_src_lod, f32(0)}});
      else
         t = tex(k.op, k.dim, {{nir_tex_src_coord, c}});
      t->sampler_index = 7;
      out(0, &t->def);
      nir_tex_lowering_options o = none();
      o.clamp_s_mask = k.s << 7;
      o.clamp_t_mask = k.t << 7;
      o.clamp_r_mask = k.r << 7;
      EXPECT_EQ(same_samples(o, config(8, {texture(0, rect ? 4 : 8, rect ? 4 : 8, 1, rect ? 1 : 4)})),
                "");
      ASSERT_TRUE(lower(o));
      const nir_tex_insn *l = texes().back();
      if (k.op == nir_texop_tex) {
         EXPECT_EQ(l->op, nir_texop_txd);
         // The gradients are appended at the end, so the sources that were there before keep their
         // positions.
         EXPECT_EQ(l->src[l->num_srcs - 2].src_type, (uint32_t)nir_tex_src_ddx);
         EXPECT_EQ(l->src[l->num_srcs - 1].src_type, (uint32_t)nir_tex_src_ddy);
      } else if (k.op == nir_texop_txb) {
         // Every source but the bias, in order, then the LOD.
         EXPECT_EQ(l->op, nir_texop_txl);
         ASSERT_EQ(l->num_srcs, 2u);
         EXPECT_EQ(l->src[0].src_type, (uint32_t)nir_tex_src_coord);
         EXPECT_EQ(l->src[1].src_type, (uint32_t)nir_tex_src_lod);
      }
   }
}

// The r bit is set, but the third component of a 2D array is the layer, and saturating it would
// turn the layers above 1 into layer 1. The t bit is clear, so -0.5 passes through as well. Both
// appear as plain moves beside the fsat on s.
TEST_F(TexLowering, ClampsLeaveTheLayerAndUnmaskedComponents)
{
   nir_tex_insn *t = tex(nir_texop_txl, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, vecf({1.5f, -0.5f, 1})}, {nir_tex_src_lod, f32(0)}},
                         4, nir_type_float32, true);
   nir_tex_lowering_options o = none();
   o.clamp_s_mask = 1;
   o.clamp_r_mask = 1;
   ASSERT_TRUE(lower(o));
   nir_alu_insn *v = alu_of(tex_src_value(t, nir_tex_src_coord));
   ASSERT_EQ(v->op, nir_op_vec3);
   EXPECT_EQ(alu_of(v->src[0].src.value)->op, nir_op_fsat);
   for (unsigned k = 1; k < 3; k++)
      EXPECT_EQ(alu_of(v->src[k].src.value)->op, nir_op_mov) << k;
}

// The masks have 32 bits, so sampler 40 has none. A shift by 40 is undefined for a 32-bit value,
// and wrapping to 40 - 32 = 8 would find a set bit and clamp.
TEST_F(TexLowering, SamplersBeyondTheMasksAreNotClamped)
{
   nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({2, 2})}});
   t->sampler_index = 40;
   nir_tex_lowering_options o = none();
   o.clamp_s_mask = o.clamp_t_mask = o.clamp_r_mask = ~0u;
   EXPECT_FALSE(lower(o));
   EXPECT_EQ(t->op, nir_texop_tex);
}

// The size of a level is worked out from level 0 by shifting: 17x8 at LOD 2 gives 17 >> 2 = 4 and
// 8 >> 2 = 2, and at LOD 3 it gives 2 and 1.
TEST_F(TexLowering, SizeQueriesWithALodShiftTheBaseSizes)
{
   nir_tex_insn *a = tex(nir_texop_txs, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_lod, imm(entry(), 2)}},
                         2, nir_type_int32);
   nir_tex_insn *b = tex(nir_texop_txs, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_lod, imm(entry(), 3)}},
                         3, nir_type_int32, true);
   nir_value *zero = imm(entry(), 0);
   nir_tex_insn *z = tex(nir_texop_txs, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_lod, zero}}, 2,
                         nir_type_int32);
   out(0, &a->def);
   out(1, &b->def);
   out(2, &z->def);
   nir_tex_lowering_options o = none();
   o.size_query_lod = 1;
   o.size_query_cube_array = 1;
   const interp_config c = config(1, {texture(0, 17, 8, 5, 4)});
   EXPECT_EQ(same_samples(o, c), "");
   ASSERT_TRUE(lower(o));
   // A LOD that is already constant zero leaves nothing to shift, so the query keeps the very same
   // source value.
   EXPECT_EQ(tex_src_value(z, nir_tex_src_lod), zero);
   EXPECT_EQ(run_outputs(c, 0)[0], (std::vector<uint64_t>{4, 2}));
   // The layer count is not minified.
   EXPECT_EQ(run_outputs(c, 1)[0], (std::vector<uint64_t>{2, 1, 5}));
}

// Asked as a 2D array, a cube array reports its faces as layers, so the 12 layers have to be
// divided by 6 to give 2 cubes. Width and height pass through unchanged.
TEST_F(TexLowering, CubeArraySizesCountCubes)
{
   nir_tex_insn *t = tex(nir_texop_txs, GLSL_SAMPLER_DIM_CUBE, {{nir_tex_src_lod, imm(entry(), 0)}},
                         3, nir_type_int32, true);
   out(0, &t->def);
   nir_tex_lowering_options o = none();
   o.size_query_cube_array = 1;
   const interp_config c = config(1, {texture(0, 4, 4, 12)});
   EXPECT_EQ(same_samples(o, c), "");
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(t->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_2D);
   EXPECT_EQ(run_outputs(c, 0)[0], (std::vector<uint64_t>{4, 4, 2}));
}

TEST_F(TexLowering, SizeQueriesGetTheirLodOnlyOnce)
{
   // Without a LOD a size query gets LOD 0 and no size fix in the same run; with the LOD fix
   // enabled the cube-array fix never applies.
   nir_tex_insn *a = tex(nir_texop_txs, GLSL_SAMPLER_DIM_CUBE, {}, 3, nir_type_int32, true);
   nir_tex_insn *b = tex(nir_texop_txs, GLSL_SAMPLER_DIM_CUBE, {{nir_tex_src_lod, imm(entry(), 0)}},
                         3, nir_type_int32, true);
   nir_tex_lowering_options o = none();
   o.size_query_lod = 1;
   o.size_query_cube_array = 1;
   // The progress comes from the first query, which had no sources and gains a LOD. The second has
   // constant LOD 0 and nothing to shift, yet the LOD option still keeps the cube-array fix away
   // from it.
   ASSERT_TRUE(lower(o));
   ASSERT_NE(tex_src_value(a, nir_tex_src_lod), nullptr);
   EXPECT_EQ(a->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_CUBE);
   EXPECT_EQ(b->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_CUBE);
}

TEST_F(TexLowering, EveryBodyLosesItsMetadata)
{
   out(0, imm(entry(), 1));
   // The metadata has to be valid beforehand, or the last check would pass whatever the lowering
   // did. Even a run without options that reports no change must drop the bits outside
   // nir_md_cfg_kept.
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators | nir_md_instr_numbers |
                                     nir_md_live_values);
   EXPECT_FALSE(lower(none()));
   EXPECT_EQ(impl->valid_md & ~nir_md_cfg_kept, 0u);
}

} // namespace

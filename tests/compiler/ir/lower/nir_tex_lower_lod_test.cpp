// Texture lowering, LOD side: gradients to explicit LODs (generic and cube-map), biased shadow
// lookups with a minimum LOD, zero LODs in stages without derivatives (gathers stay gathers),
// the sampler's LOD bias, gradients back to implicit lookups, and LOD queries over a
// coordinate that does not change across the quad.
#include <cfloat>
#include <cmath>

#include "tex_lowering_test_util.h"

namespace {

// Adds a way to measure the LOD that a lowered lookup ends up with, in addition to comparing the
// texels it reads.
class TexLod : public TexLoweringTest {
 protected:
   // The lowered lookup's LOD source in lane 0, run on the shader as it stands.
   float lod_value(nir_tex_insn *t, const interp_config &c)
   {
      nir_value *lod = tex_src_value(t, nir_tex_src_lod);
      // A fatal assertion cannot be used in a function that returns a value, so a missing source
      // is reported here and NAN is returned. NAN equals nothing, so the caller's comparison fails
      // as well.
      EXPECT_NE(lod, nullptr);
      if (!lod)
         return NAN;
      // This adds an output to the shader under test, so it belongs after the lowering and the
      // comparisons. Slot 90 is clear of the slots the tests write.
      out(90, lod);
      return bits_float(run_outputs(c, 90)[0][0]);
   }
};

TEST_F(TexLod, GradientsBecomeExplicitLods)
{
   // The expected LOD is log2 of the longer gradient measured in texels. For 1D, 0.25 * 64 = 16
   // and 0.5 * 64 = 32, so log2(32) = 5, and a minimum of 6 raises that to 6. The anisotropic row
   // has 8 and 1 texels, and the longer one gives 3. In 3D the depth of 8 counts too: 0.25 * 8 = 2
   // gives 1.
   const struct {
      const char *name;
      uint32_t dim;
      std::vector<float> ddx, ddy;
      float min_lod; // < 0: none
      uint32_t w, h, levels;
      float lod;
   } cases[] = {
      {"1D", GLSL_SAMPLER_DIM_1D, {0.25f}, {0.5f}, -1, 64, 1, 7, 5.0f},
      {"1D with a minimum LOD", GLSL_SAMPLER_DIM_1D, {0.25f}, {0.5f}, 6, 64, 1, 7, 6.0f},
      {"2D", GLSL_SAMPLER_DIM_2D, {1 / 64.0f, 0}, {0, 1 / 64.0f}, -1, 64, 64, 7, 0.0f},
      {"2D anisotropic", GLSL_SAMPLER_DIM_2D, {0.125f, 0}, {0, 1 / 64.0f}, -1, 64, 64, 7, 3.0f},
      {"3D", GLSL_SAMPLER_DIM_3D, {0, 0, 0.25f}, {0, 0.0625f, 0}, -1, 8, 8, 4, 1.0f},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      const unsigned n = (unsigned)k.ddx.size();
      // The coordinate's own steps differ from the gradients passed in. In 1D an implicit lookup
      // would see 0.02 * 64 = 1.28 texels, an LOD near 0.36 instead of 5, so losing the gradients
      // would change the level that is read.
      nir_value *c = n == 1 ? lane_coord({0.3f}, {0.01f}, {0.02f})
                     : n == 2 ? lane_coord({0.3f, 0.6f}, {0.01f, 0}, {0, 0.02f})
                              : lane_coord({0.3f, 0.6f, 0.4f}, {0.01f, 0, 0}, {0, 0.02f, 0});
      auto vec = [&](const std::vector<float> &v) {
         return n == 1 ? f32(v[0]) : n == 2 ? vecf({v[0], v[1]}) : vecf({v[0], v[1], v[2]});
      };
      nir_tex_insn *t;
      if (k.min_lod >= 0)
         t = tex(nir_texop_txd, k.dim, {{nir_tex_src_coord, c}, {nir_tex_src_ddx, vec(k.ddx)},
                                        {nir_tex_src_ddy, vec(k.ddy)},
                                        {nir_tex_src_min_lod, f32(k.min_lod)}});
      else
         t = tex(nir_texop_txd, k.dim, {{nir_tex_src_coord, c}, {nir_tex_src_ddx, vec(k.ddx)},
                                        {nir_tex_src_ddy, vec(k.ddy)}});
      out(0, &t->def);
      nir_tex_lowering_options o = {};
      o.grad_all = 1;
      // Four lanes make up one quad. The last argument gives 3D textures a depth of 8, which the
      // expected LOD of the 3D row relies on.
      const interp_config cfg =
         config(4, {texture(0, k.w, k.h, 1, k.levels, k.dim == GLSL_SAMPLER_DIM_3D ? 8 : 1)});
      // Has to run while the lookup still has its gradients, because it compares the original with
      // the lowered form; an empty string means they agree.
      EXPECT_EQ(same_samples(o, cfg), "");
      ASSERT_TRUE(lower(o));
      EXPECT_EQ(t->op, nir_texop_txl);
      // An explicit-LOD lookup has no use for these; the minimum LOD is already folded into the
      // LOD.
      for (uint32_t gone : {nir_tex_src_ddx, nir_tex_src_ddy, nir_tex_src_min_lod})
         EXPECT_EQ(tex_src_value(t, gone), nullptr);
      EXPECT_FLOAT_EQ(lod_value(t, cfg), k.lod);
   }
}

TEST_F(TexLod, WhichGradientsBecomeExplicit)
{
   // Each option must lower its own kind of lookup and no other: asking for 3D leaves a 2D lookup
   // alone, and asking for minimum LODs does nothing to a lookup without that source.
   const struct {
      const char *name;
      uint32_t dim;
      bool array, shadow, min_lod;
      nir_tex_lowering_options o;
      bool lowered;
   } cases[] = {
      {"nothing asked", GLSL_SAMPLER_DIM_2D, false, false, false, {}, false},
      {"minimum LOD", GLSL_SAMPLER_DIM_2D, false, false, true, {.grad_min_lod = 1}, true},
      {"minimum LOD absent", GLSL_SAMPLER_DIM_2D, false, false, false, {.grad_min_lod = 1}, false},
      {"shadow", GLSL_SAMPLER_DIM_2D, false, true, false, {.grad_shadow = 1}, true},
      {"cube", GLSL_SAMPLER_DIM_CUBE, false, false, false, {.grad_cube = 1}, true},
      {"3D", GLSL_SAMPLER_DIM_3D, false, false, false, {.grad_3d = 1}, true},
      {"3D asked, 2D met", GLSL_SAMPLER_DIM_2D, false, false, false, {.grad_3d = 1}, false},
      {"array", GLSL_SAMPLER_DIM_2D, true, false, false, {.grad_array = 1}, true},
      {"filter", GLSL_SAMPLER_DIM_2D, false, false, false,
       {.grad_filter = [](const nir_tex_insn *t, const void *d) -> uint8_t {
           // The callback gets the pointer stored in grad_filter_data. It accepts this lookup
           // because both the sampler index and the value pointed to are 4.
           return t->sampler_index == *(const uint32_t *)d;
        }},
       true},
   };
   static const uint32_t four = 4;
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      const unsigned n = k.dim == GLSL_SAMPLER_DIM_2D ? 2 : 3;
      // An array lookup has the layer as an extra coordinate, so a 2D array needs three
      // components. Its gradients stay at two, as a layer has no derivative.
      nir_value *c = n + k.array == 2 ? vecf({0.5f, 0.5f}) : vecf({0.5f, 0.5f, 0.5f});
      nir_value *g = n == 2 ? vecf({0.1f, 0}) : vecf({0.1f, 0, 0});
      nir_tex_insn *t = tex(nir_texop_txd, k.dim, {{nir_tex_src_coord, c}, {nir_tex_src_ddx, g},
                                                   {nir_tex_src_ddy, g}},
                            4, nir_type_float32, k.array);
      t->sampler_index = 4;
      // A shadow lookup needs both the comparator source and the flag.
      if (k.shadow)
         nir_tex_push_src(t, nir_tex_src_comparator, f32(0.5f)), t->shadow_compare = 1;
      if (k.min_lod)
         nir_tex_push_src(t, nir_tex_src_min_lod, f32(1));
      nir_tex_lowering_options o = k.o;
      // Set for every row, but read only through the filter callback.
      o.grad_filter_data = &four;
      // The result is not checked here because some rows expect no change; the lookup's opcode
      // tells the two apart.
      lower(o);
      EXPECT_EQ(t->op, k.lowered ? nir_texop_txl : nir_texop_txd);
   }
}

TEST_F(TexLod, CubeGradientsSelectTheFace)
{
   // Directions on each face and on ties; the LOD of the face's own derivatives picks the
   // level the original lookup reads.
   const struct {
      std::vector<float> p, dx, dy;
   } cases[] = {
      {{1, 0.5f, -0.25f}, {0, 0.1f, 0}, {0, 0, 0.1f}},
      {{-1, 0.2f, 0.3f}, {0, 0.3f, 0}, {0, 0, 0.2f}},
      {{0.1f, 1, -0.4f}, {0.5f, 0, 0}, {0, 0, 0.4f}},
      {{0.1f, -2, 0.4f}, {0.6f, 0, 0}, {0, 0.1f, 0.9f}},
      {{0.3f, -0.2f, 1}, {0.3f, 0, 0}, {0, 0.25f, 0}},
      {{0.3f, -0.2f, -1}, {0.2f, 0.05f, 0}, {0, 0.6f, 0}},
      {{1, 1, 0}, {0, 0, 0.3f}, {0.2f, 0, 0}},
      {{1, 1, 1}, {0.3f, 0, 0}, {0, 0.3f, 0}},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(::testing::Message() << k.p[0] << "," << k.p[1] << "," << k.p[2]);
      TearDown();
      SetUp();
      // On a face, the coordinate is a minor component divided by the major one, then halved. In
      // the first row a step of 0.1 over a major component of 1 becomes 0.05, or 1.6 of 32 texels,
      // an LOD of about 0.68. In the fourth row the y gradient also moves the major axis, so the
      // derivative of the quotient has to include that change.
      nir_tex_insn *t = tex(nir_texop_txd, GLSL_SAMPLER_DIM_CUBE,
                            {{nir_tex_src_coord, vecf({k.p[0], k.p[1], k.p[2]})},
                             {nir_tex_src_ddx, vecf({k.dx[0], k.dx[1], k.dx[2]})},
                             {nir_tex_src_ddy, vecf({k.dy[0], k.dy[1], k.dy[2]})}});
      out(0, &t->def);
      nir_tex_lowering_options o = {};
      o.grad_cube = 1;
      // A single lane is enough, since explicit gradients need no neighbours in the quad.
      EXPECT_EQ(same_samples(o, config(1, {texture(0, 32, 32, 6, 6)})), "");
   }
}

TEST_F(TexLod, BiasedShadowLookupsWithAMinimumLodBecomeExplicit)
{
   // Steps of 0.3 over 16 texels are 4.8 texels, an implicit LOD of about 2.26. The bias of 0.7
   // brings it to about 2.96, which is above the minimum of 1.
   nir_value *c = lane_coord({0.3f, 0.4f}, {0.3f, 0}, {0, 0.3f});
   nir_tex_insn *t = tex(nir_texop_txb, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_bias, f32(0.7f)},
                          {nir_tex_src_comparator, f32(1001.5f)}, {nir_tex_src_min_lod, f32(1.0f)}});
   out(0, &t->def);
   nir_tex_lowering_options o = {};
   o.txb_shadow_min_lod = 1;
   EXPECT_EQ(same_samples(o, config(4, {texture(0, 16, 16, 1, 5)})), "");
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(t->op, nir_texop_txl);
   EXPECT_EQ(tex_src_value(t, nir_tex_src_bias), nullptr);
   EXPECT_EQ(tex_src_value(t, nir_tex_src_min_lod), nullptr);
   nir_alu_insn *lod = alu_of(tex_src_value(t, nir_tex_src_lod));
   // The order matters: the bias is added first and the minimum applied to the sum. The other way
   // round, a negative bias could push the LOD below the minimum.
   ASSERT_EQ(lod->op, nir_op_fmax);
   EXPECT_EQ(alu_of(lod->src[0].src.value)->op, nir_op_fadd);
}

TEST_F(TexLod, StagesWithoutDerivativesUseLodZero)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   // The coordinate changes from lane to lane, so an LOD taken from its differences would not be
   // zero and the comparison below would notice.
   nir_value *c = lane_coord({0.3f, 0.4f}, {0.3f, 0}, {0, 0.3f});
   nir_tex_insn *a = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, c}});
   nir_tex_insn *b = tex(nir_texop_txb, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_bias, f32(2.2f)}});
   nir_tex_insn *q = tex(nir_texop_lod, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, c}}, 2);
   // Rectangle textures have no mip levels, so this lookup needs no LOD and keeps its opcode.
   nir_tex_insn *r = tex(nir_texop_tex, GLSL_SAMPLER_DIM_RECT, {{nir_tex_src_coord, vecf({1, 1})}});
   // Gathers that asked for the implicit LOD stay gathers, at LOD 0 plus their bias.
   nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, c}});
   nir_tex_insn *gb = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D,
                          {{nir_tex_src_coord, c}, {nir_tex_src_bias, f32(1.0f)}});
   g->tex_flags = NIR_TEX_GATHER_IMPLICIT_LOD | 1;
   gb->tex_flags = NIR_TEX_GATHER_IMPLICIT_LOD | 2;
   out(0, &a->def);
   out(1, &b->def);
   out(2, &q->def);
   out(3, &g->def);
   out(4, &gb->def);
   nir_tex_lowering_options o = {};
   o.zero_lod_without_derivatives = 1;
   // (Compared in place: a clone does not keep the implicit-LOD flag of a gather.)
   const interp_config cfg = config(4, {texture(0, 16, 16, 1, 5)});
   // Taken before the lowering because the same shader is changed in place and run again.
   const interp_result before = interp_run(shader, cfg);
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(interp_compare(before, interp_run(shader, cfg)), "");
   EXPECT_EQ(a->op, nir_texop_txl);
   EXPECT_EQ(b->op, nir_texop_txl);
   EXPECT_EQ(tex_src_value(b, nir_tex_src_bias), nullptr);
   // The bias is added to the zero LOD, so this lookup reads at 0 + 2.2.
   EXPECT_EQ(alu_of(tex_src_value(b, nir_tex_src_lod))->op, nir_op_fadd);
   EXPECT_EQ(r->op, nir_texop_tex);
   for (nir_tex_insn *t : {g, gb}) {
      EXPECT_EQ(t->op, nir_texop_tg4);
      // The flag has to be cleared, or the gather would ask for an implicit LOD while carrying an
      // explicit one.
      EXPECT_EQ(t->tex_flags & NIR_TEX_GATHER_IMPLICIT_LOD, 0);
      EXPECT_NE(tex_src_value(t, nir_tex_src_lod), nullptr);
      EXPECT_EQ(tex_src_value(t, nir_tex_src_bias), nullptr);
   }
   // The LOD query must be gone from the shader. Only its address is compared, and q is not
   // dereferenced after the lowering.
   for (nir_tex_insn *t : texes())
      EXPECT_NE(t, q);
}

TEST_F(TexLod, TheSamplersLodBiasIsAdded)
{
   nir_value *c = lane_coord({0.3f}, {0.01f}, {0.02f});
   nir_tex_insn *d = tex(nir_texop_txd, GLSL_SAMPLER_DIM_1D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_ddx, f32(0.25f)},
                          {nir_tex_src_ddy, f32(0.5f)}});
   nir_tex_insn *l = tex(nir_texop_txl, GLSL_SAMPLER_DIM_1D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_lod, f32(3)}});
   nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_1D, {{nir_tex_src_coord, c}});
   // A texel fetch names its level directly and uses no sampler, so it must come through with its
   // two sources untouched.
   nir_tex_insn *f = tex(nir_texop_txf, GLSL_SAMPLER_DIM_1D,
                         {{nir_tex_src_coord, imm(entry(), 1)}, {nir_tex_src_lod, imm(entry(), 0)}});
   out(0, &d->def);
   out(1, &l->def);
   out(2, &t->def);
   nir_tex_lowering_options o = {};
   o.apply_sampler_lod_bias = 1;
   interp_config cfg = config(4, {texture(0, 64, 1, 1, 7)});
   // The original run below has this bias set too and still reads levels 5, 3 and 0, so the
   // interpreter does not apply it by itself. It takes effect only through the code that the
   // lowering adds.
   cfg.textures[0].lod_bias = 1.0f;
   const auto original = interp_run(shader, cfg);
   ASSERT_TRUE(lower(o));
   // An implicit lookup has no LOD source to add to, so it becomes a biased one.
   EXPECT_EQ(t->op, nir_texop_txb);
   EXPECT_EQ(tex_src_value(l, nir_tex_src_lod)->bit_size, 16u);
   EXPECT_EQ(f->num_srcs, 2u);
   const auto lowered = interp_run(shader, cfg);
   ASSERT_EQ(lowered.message, "");
   // Each lookup reads one level further down (texel x of level l reads l * 1000 + x, lane 0
   // reads u = 0.3): levels 5 to 6, 3 to 4, and 0 (LOD 0.36) to 1.
   const float before[3] = {5000, 3002, 19}, after[3] = {6000, 4001, 1009};
   // Traced for u = 0.3: level 5 is 2 texels wide and gives texel 0, level 3 is 8 wide and gives
   // 2, level 0 is 64 wide and gives 19. One level down the widths are 1, 4 and 32, which give
   // texels 0, 1 and 9.
   for (uint32_t base : {0u, 1u, 2u}) {
      SCOPED_TRACE(base);
      EXPECT_FLOAT_EQ(bits_float(original.unit_outputs.at(base)[0][0]), before[base]);
      EXPECT_FLOAT_EQ(bits_float(lowered.unit_outputs.at(base)[0][0]), after[base]);
   }
}

// Builds lookups whose gradients may or may not be the derivatives an implicit lookup would
// compute itself, to check when the gradients can be dropped.
class TexGradToImplicit : public TexLoweringTest {
 protected:
   // A txd whose gradients are derivatives of its coordinate, built in the current block.
   nir_tex_insn *derivatives_then_txd(uint32_t ddx, uint32_t ddy, nir_value *c)
   {
      // Both derivatives go into the current block just ahead of the lookup, so nothing can come
      // between them.
      nir_value *gx = val(where(), ddx, {c}, 2), *gy = val(where(), ddy, {c}, 2);
      return txd(c, gx, gy);
   }
   nir_tex_insn *txd(nir_value *c, nir_value *gx, nir_value *gy)
   {
      nir_tex_insn *t = tex(nir_texop_txd, GLSL_SAMPLER_DIM_2D,
                            {{nir_tex_src_coord, c}, {nir_tex_src_ddx, gx}, {nir_tex_src_ddy, gy}});
      out(0, &t->def);
      return t;
   }
   // Named with an underscore because the inherited options are the compiler's, which
   // PlainDerivativesOnlyWhenTheyAreCoarse also sets.
   nir_tex_lowering_options options_() const
   {
      nir_tex_lowering_options o = {};
      o.grad_to_implicit = 1;
      return o;
   }
};

TEST_F(TexGradToImplicit, CoarseDerivativesOfTheCoordinateBecomeImplicit)
{
   nir_value *c = lane_coord({0.1f, 0.2f}, {0.2f, 0}, {0, 0.3f});
   nir_tex_insn *t = derivatives_then_txd(nir_intrinsic_ddx_coarse, nir_intrinsic_ddy_coarse, c);
   // Needs the whole quad, since both forms of the lookup take differences between lanes.
   EXPECT_EQ(same_samples(options_(), config(4, {texture(0, 16, 16, 1, 5)})), "");
   ASSERT_TRUE(lower(options_()));
   EXPECT_EQ(t->op, nir_texop_tex);
   EXPECT_EQ(tex_src_value(t, nir_tex_src_ddx), nullptr);
}

TEST_F(TexGradToImplicit, PlainDerivativesOnlyWhenTheyAreCoarse)
{
   for (bool coarse : {false, true}) {
      SCOPED_TRACE(coarse);
      TearDown();
      SetUp();
      // Plain derivatives leave the precision open, so they can stand in for the implicit ones
      // only if the compiler declares them coarse.
      options.plain_derivatives_are_coarse = coarse;
      nir_tex_insn *t = derivatives_then_txd(nir_intrinsic_ddx, nir_intrinsic_ddy, vecf({0.1f, 0.2f}));
      lower(options_());
      EXPECT_EQ(t->op, coarse ? nir_texop_tex : nir_texop_txd);
   }
}

TEST_F(TexGradToImplicit, WhatKeepsTheGradients)
{
   // Each case breaks one condition for dropping the gradients, and each must leave the lookup as
   // it was.
   enum { terminate_between, jump_between, non_uniform, other_coordinate, swapped, earlier_block_stop, vertex };
   for (int k : {terminate_between, jump_between, non_uniform, other_coordinate, swapped,
                 earlier_block_stop, vertex}) {
      SCOPED_TRACE(k);
      TearDown();
      SetUp();
      nir_value *c = vecf({0.1f, 0.2f});
      // Both derivatives sit in the entry block, ahead of whatever the case inserts before the
      // lookup.
      nir_value *gx = val(entry(), nir_intrinsic_ddx_coarse, {c}, 2);
      nir_value *gy = val(entry(), nir_intrinsic_ddy_coarse, {c}, 2);
      // The condition is a constant false, yet the instruction still counts. After a possible stop
      // the quad's neighbours may be gone, and an implicit derivative could differ from the one
      // taken earlier.
      if (k == terminate_between || k == earlier_block_stop)
         intr(entry(), nir_intrinsic_terminate_if, {imm(entry(), 0, 1)});
      if (k == jump_between || k == earlier_block_stop) {
         nir_if_node *nif = add_if(entry(), imm(entry(), 0, 1));
         if (k == jump_between)
            jump(then_block(nif), nir_jump_halt);
         // Moves the insertion point behind the if, so the lookup lands in a later block than its
         // derivatives.
         place = block_after(&nif->cf);
      }
      if (k == vertex)
         shader->info.stage = ZORN_SHADER_VERTEX;
      // The other coordinate has the same numbers but is a separate value, so the match goes by
      // identity. In the swapped case both derivatives are right but sit in each other's source.
      nir_tex_insn *t = k == other_coordinate ? txd(vecf({0.1f, 0.2f}), gx, gy)
                        : k == swapped        ? txd(c, gy, gx)
                                              : txd(c, gx, gy);
      if (k == non_uniform)
         t->sampler_non_uniform = 1;
      lower(options_());
      EXPECT_EQ(t->op, nir_texop_txd);
   }
}

// Counterpart to the earlier_block_stop case: here the stop comes before the derivatives as well,
// so they and the lookup run under the same conditions and the gradients can go.
TEST_F(TexGradToImplicit, DerivativesAfterAStopInAnEarlierBlockStillMatch)
{
   intr(entry(), nir_intrinsic_terminate_if, {imm(entry(), 0, 1)});
   nir_if_node *nif = add_if(entry(), imm(entry(), 0, 1));
   place = block_after(&nif->cf);
   nir_tex_insn *t = derivatives_then_txd(nir_intrinsic_ddx_coarse, nir_intrinsic_ddy_coarse,
                                          vecf({0.1f, 0.2f}));
   lower(options_());
   EXPECT_EQ(t->op, nir_texop_tex);
}

TEST_F(TexLod, LodQueriesOverAStillCoordinateReportTheLowestLod)
{
   // The coordinate is constant, so both of its derivatives are zero.
   nir_tex_insn *still = tex(nir_texop_lod, GLSL_SAMPLER_DIM_2D,
                             {{nir_tex_src_coord, vecf({0.3f, 0.4f})}}, 2);
   // Moves in y only, so one derivative is zero and the other is not; this must not count as
   // standing still.
   nir_tex_insn *moving = tex(nir_texop_lod, GLSL_SAMPLER_DIM_2D,
                              {{nir_tex_src_coord, lane_coord({0.3f, 0.4f}, {0, 0}, {0, 0.25f})}}, 2);
   out(0, &still->def);
   out(1, &moving->def);
   const interp_config cfg = config(4, {texture(0, 16, 16, 1, 5)});
   const auto before = interp_run(shader, cfg);
   nir_tex_lowering_options o = {};
   o.lod_query_zero_width = 1;
   ASSERT_TRUE(lower(o));
   const auto after = interp_run(shader, cfg);
   ASSERT_EQ(after.message, "");
   for (unsigned lane = 0; lane < 4; lane++) {
      // Component 0 of the query keeps its value; only component 1 is replaced for the still
      // coordinate.
      EXPECT_EQ(after.unit_outputs.at(0)[lane][0], before.unit_outputs.at(0)[lane][0]);
      // The lowest finite float, where the logarithm of a zero width would be minus infinity.
      EXPECT_EQ(bits_float(after.unit_outputs.at(0)[lane][1]), -FLT_MAX);
      EXPECT_EQ(after.unit_outputs.at(1)[lane], before.unit_outputs.at(1)[lane]);
   }
   // A step of 0.25 over 16 texels is 4 texels, and log2(4) = 2.
   EXPECT_FLOAT_EQ(bits_float(after.unit_outputs.at(1)[0][1]), 2.0f);
}

} // namespace

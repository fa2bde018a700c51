// YCbCr sampling: the conversion builder against the model and range equations evaluated in
// double precision, run in the interpreter; the texture lowering's plane samples, chroma
// coordinates, component mapping and what it leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "interp_test_build.h"
#include "ir_pass_counts.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "vulkan/runtime/pipeline/ycbcr_to_rgb.h"

namespace {

// The Vulkan equations: range expansion, then the model's matrix from its Kr and Kb.
std::vector<double> reference(uint32_t model, uint32_t range, const double raw[4], uint32_t bits)
{
   // Eight bits give full = 255 and unit = 1; ten bits give 1023 and 4, which scales the 8-bit
   // limits 16, 128, 219 and 224 to 64, 512, 876 and 896.
   const double full = std::ldexp(1.0, (int)bits) - 1.0, unit = std::ldexp(1.0, (int)bits - 8);
   double cr = raw[0], y = raw[1], cb = raw[2];
   // Full range only recentres chroma: its zero point is code 128 of 255 (about 0.502) at eight
   // bits and 512 of 1023 at ten. Luma stays as it is.
   if (range == 0) {
      cr -= std::ldexp(1.0, (int)bits - 1) / full;
      cb -= std::ldexp(1.0, (int)bits - 1) / full;
   } else {
      // Narrow range goes back to code values first. At eight bits a raw Cb of 0.8 is code 204, so
      // (204 - 128) / 224 = 0.339; a raw luma of 0.6 is code 153, so (153 - 16) / 219 = 0.626.
      cr = (cr * full - 128 * unit) / (224 * unit);
      cb = (cb * full - 128 * unit) / (224 * unit);
      y = (y * full - 16 * unit) / (219 * unit);
   }
   // The identity model still gets the range expansion above and only skips the matrix, so this
   // return has to come after it.
   if (model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY)
      return {cr, y, cb, raw[3]};
   // These are the BT.709 weights, kept for any model not named below.
   double kr = 0.2126, kb = 0.0722;
   if (model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601)
      kr = 0.299, kb = 0.114;
   else if (model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020)
      kr = 0.2627, kb = 0.0593;
   const double kg = 1 - kr - kb;
   // Solves Y = Kr R + Kg G + Kb B for the colours. With the 709 weights: R = Y + 1.5748 Cr, G = Y
   // - 0.1873 Cb - 0.4681 Cr, B = Y + 1.8556 Cb. Alpha passes through.
   return {y + (2 - 2 * kr) * cr, y - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
           y + (2 - 2 * kb) * cb, raw[3]};
}

// Adds a builder that appends to the entry block, so a test can emit a chain of instructions and
// read the result back from a numbered output.
class Ycbcr : public InterpTest {
 protected:
   nir_build_ctx b;
   void SetUp() override
   {
      // The base class goes first: the stage, impl and entry() used below belong to the shader it
      // sets up. The builder has to be placed again after each SetUp, because it points into that
      // shader.
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }
   // The base is the key under which the value shows up in interp_result::unit_outputs.
   void out(uint32_t base, nir_value *v)
   {
      nir_intrinsic_insn *o = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
      o->src[0].value = v;
      nir_intrinsic_set_base(o, base);
      nir_builder_emit_instr(&b, &o->insn);
   }
};

TEST_F(Ycbcr, ConversionMatchesTheEquations)
{
   const uint32_t models[] = {VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY,
                              VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
                              VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
                              VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020};
   // Channel order is Cr, Y, Cb, alpha, as reference() reads it.
   const double raw[4] = {0.3, 0.6, 0.8, 0.25};
   for (uint32_t model : models) {
      for (uint32_t range : {0u, 1u}) {
         for (uint32_t bits : {8u, 10u}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " range " << range << " bits " << bits);
            // A fresh shader for each combination, so the opcode count at the end sees a single
            // conversion.
            TearDown();
            SetUp();
            nir_const_slot slots[4];
            for (unsigned i = 0; i < 4; i++)
               slots[i] = nir_const_value_make_float(raw[i], 32);
            const uint32_t bpc[4] = {bits, bits, bits, 8};
            out(0, vk_ycbcr_to_rgb_build(&b, model, range, nir_builder_const(&b, 4, 32, slots), bpc));
            ASSERT_EQ("", validate());
            interp_config c;
            const interp_result r = interp_run(shader, c);
            ASSERT_EQ(interp_ok, r.status) << r.message;
            const std::vector<double> want = reference(model, range, raw, bits);
            // Output 0 of the first lane; the inputs are constants, so one lane is enough.
            const std::vector<uint64_t> &got = r.unit_outputs.at(0).at(0);
            ASSERT_EQ(4u, got.size());
            for (unsigned i = 0; i < 4; i++) {
               // Outputs come back as 64-bit words holding the bits of a 32-bit float, so the low
               // word is copied into a float rather than converted by value.
               float f;
               const uint32_t w = (uint32_t)got[i];
               memcpy(&f, &w, 4);
               EXPECT_NEAR(want[i], f, 2e-4) << i;
            }
            // One dot product per row of the colour matrix; the identity model has no matrix to
            // apply.
            EXPECT_EQ(model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY ? 0u : 3u,
                      count_alus(impl, nir_op_fdot4));
         }
      }
   }
}

// The fixture owns the whole descriptor chain the pass walks through raw pointers: layout to set
// to binding to immutable samplers to conversion. All of it has to stay alive until the lowering
// has run.
class YcbcrTextures : public Ycbcr {
 protected:
   vk_ycbcr_conversion_obj conversion = {};
   ozk_sampler_obj sampler = {};
   std::vector<ozk_sampler_obj *> immutable;
   ozk_dset_layout_binding binding = {};
   std::unique_ptr<ozk_dset_layout> set = std::make_unique<ozk_dset_layout>();
   ozk_pipe_layout layout = {};
   nir_variable *var = nullptr;

   // A two-plane 4:2:0 format through one immutable sampler (or an array of them).
   void bind(uint32_t model, VkChromaLocation location, bool reconstruct, uint32_t array_size = 1)
   {
      // The component mapping is not touched here and starts zeroed, which is
      // VK_COMPONENT_SWIZZLE_IDENTITY; a test that wants another mapping sets it after bind().
      vk_ycbcr_conversion_state &s = conversion.state;
      s.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      s.model = model;
      s.range = 0;
      s.chroma_offset[0] = s.chroma_offset[1] = location;
      s.chroma_reconstruction = reconstruct;
      sampler.plane_count = 2;
      sampler.conversion = &conversion;
      // Every array element shares the one sampler. The vector is filled before its data pointer
      // is taken below, since assign() may move the storage.
      immutable.assign(array_size, &sampler);
      binding.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      binding.array_size = array_size;
      binding.immutable_samplers = immutable.data();
      set->binding_count = 1;
      set->bindings = &binding;
      layout.num_sets = 1;
      layout.sets[0] = {set.get(), 0};
      const glsl_type *t = glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
      var = nir_shader_make_variable(shader, nir_var_uniform,
                                     array_size > 1 ? glsl_array_of(t, array_size, 0) : t, "ycbcr");
   }
   nir_tex_insn *sample(uint32_t op, nir_value *index = nullptr)
   {
      nir_deref_insn *d = nir_build_deref_var(&b, var);
      if (index)
         d = nir_build_deref_array(&b, d, index);
      // Fetches address texels by integer, while filtered samples take float coordinates.
      const bool fetch = op == nir_texop_txf || op == nir_texop_txs;
      nir_value *coord = fetch ? nir_builder_const(&b, 2, 32, nullptr)
                               : nir_builder_alu_1src(&b, nir_op_i2f32, nir_builder_const(&b, 2, 32, nullptr));
      nir_value *lod = nir_builder_imm_int(&b, 0, 32);
      // A size query has two sources, the texture and the level; the other operations add the
      // coordinate as a third, which is why it sits last.
      nir_tex_insn *tex = nir_tex_alloc(shader, op == nir_texop_txs ? 2 : 3);
      tex->op = op;
      tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
      tex->dest_type = op == nir_texop_txs ? nir_type_int32 : nir_type_float32;
      tex->coord_components = 2;
      tex->src[0] = {{}, nir_tex_src_texture_deref};
      tex->src[0].src.value = &d->def;
      tex->src[1] = {{}, nir_tex_src_lod};
      tex->src[1].src.value = lod;
      if (op != nir_texop_txs) {
         tex->src[2] = {{}, nir_tex_src_coord};
         tex->src[2].src.value = coord;
      }
      // A size query returns width and height as two integers, other operations four floats.
      nir_value_setup(&tex->insn, &tex->def, op == nir_texop_txs ? 2 : 4, 32);
      nir_builder_emit_instr(&b, &tex->insn);
      out(0, &tex->def);
      return tex;
   }
   unsigned texs(uint32_t op)
   {
      return count_insns(impl, [&](nir_insn *i) {
         return i->kind == nir_insn_tex && nir_insn_as_tex(i)->op == op;
      });
   }
};

// Cosited-even chroma with reconstruction moves the chroma plane's coordinates by half a
// chroma texel; midpoint chroma, or no reconstruction, leaves them alone.
TEST_F(YcbcrTextures, PlaneSamplesAndChromaCoordinates)
{
   // Half a texel along an axis is 0.5 / size, so the shift costs one size query and two
   // reciprocals, for width and height. Both axes share one location here, so either both move or
   // neither does.
   const struct {
      VkChromaLocation location;
      bool reconstruct;
      unsigned txs, frcp;
   } cases[] = {{VK_CHROMA_LOCATION_COSITED_EVEN, true, 1, 2},
                {VK_CHROMA_LOCATION_MIDPOINT, true, 0, 0},
                {VK_CHROMA_LOCATION_COSITED_EVEN, false, 0, 0}};
   for (const auto &k : cases) {
      SCOPED_TRACE(testing::Message() << k.location << (k.reconstruct ? " reconstructed" : ""));
      TearDown();
      SetUp();
      bind(VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709, k.location, k.reconstruct);
      sample(nir_texop_tex);
      ASSERT_TRUE(ozk_ir_lower_ycbcr_textures(shader, &layout));
      EXPECT_EQ("", validate());
      EXPECT_EQ(2u, texs(nir_texop_tex)) << "one sample per plane";
      EXPECT_EQ(k.txs, texs(nir_texop_txs));
      EXPECT_EQ(k.frcp, count_alus(impl, nir_op_frcp));
      EXPECT_EQ(3u, count_alus(impl, nir_op_fdot4));
   }
}

// With the RGB-identity model the mapped channels come out unconverted: the mapping one gives
// 1.0 (the format has no alpha), zero gives 0.0, and alpha is 1.0.
TEST_F(YcbcrTextures, MappingWithoutConversion)
{
   // The mapping is changed after bind() and before the lowering, which reads it while it rewrites
   // the sample.
   bind(VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, VK_CHROMA_LOCATION_MIDPOINT, false);
   conversion.state.mapping[0] = VK_COMPONENT_SWIZZLE_ONE;
   conversion.state.mapping[1] = VK_COMPONENT_SWIZZLE_ZERO;
   sample(nir_texop_txf);
   ASSERT_TRUE(ozk_ir_lower_ycbcr_textures(shader, &layout));
   EXPECT_EQ("", validate());
   EXPECT_EQ(0u, count_alus(impl, nir_op_fdot4));
   interp_config c;
   interp_texture t;
   // All four texels are alike, so the result does not depend on which one is fetched.
   t.width = t.height = 2;
   const float texel[4] = {0.25f, 0.5f, 0.75f, 0.125f};
   for (int i = 0; i < 4; i++)
      for (float f : texel) {
         uint32_t w;
         memcpy(&w, &f, 4);
         t.texels.push_back(w);
      }
   c.textures.push_back(t);
   // The chroma plane holds the same texels.
   t.plane = 1;
   // push_back copies the texture, so setting the plane in between changes only this second entry.
   c.textures.push_back(t);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(interp_ok, r.status) << r.message;
   const std::vector<uint64_t> &got = r.unit_outputs.at(0).at(0);
   // 0x3f800000 is the bit pattern of 1.0f. None of the texel channels is 0 or 1, so these values
   // cannot come from an unmapped fetch.
   EXPECT_EQ(0x3f800000u, (uint32_t)got[0]);
   EXPECT_EQ(0u, (uint32_t)got[1]);
   EXPECT_EQ(0x3f800000u, (uint32_t)got[3]);
}

// Size queries and arrays indexed by a non-constant value are left as they are.
TEST_F(YcbcrTextures, WhatStaysUnchanged)
{
   // Two elements, so that the variable is an array and samples go through an indexed deref.
   bind(VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, VK_CHROMA_LOCATION_MIDPOINT, false, 2);
   sample(nir_texop_txs, nir_builder_imm_int(&b, 0, 32));
   // The index differs from lane to lane, so the pass cannot tell which immutable sampler applies,
   // even though both elements hold the same one here.
   sample(nir_texop_tex, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32));
   EXPECT_FALSE(ozk_ir_lower_ycbcr_textures(shader, &layout));
   EXPECT_EQ(1u, texs(nir_texop_tex));
   EXPECT_EQ(1u, texs(nir_texop_txs));
   // A constant index is lowered.
   sample(nir_texop_tex, nir_builder_imm_int(&b, 1, 32));
   // The new sample was appended to the same shader, so this second run meets the two instructions
   // left before as well.
   EXPECT_TRUE(ozk_ir_lower_ycbcr_textures(shader, &layout));
   // The sample with the variable index is still there, and the constant one has become one sample
   // for each of the two planes: 1 + 2 = 3.
   EXPECT_EQ(3u, texs(nir_texop_tex));
   EXPECT_EQ("", validate());
}

} // namespace

// Image operation rewrites: cube sizes asked as 2D arrays, sample counts fixed at 1, and
// multisample loads and samples-identical tests through the fragment mask, run before and
// after in the interpreter's image unit, and checked for each way of naming the image.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compiler/ir/lower/nir_prep_passes.h"
#include "var_pass_test_util.h"

namespace {

// Tests either compare the shader before and after the pass with expect_same_results, or run the
// pass on the shader and inspect what it holds. Image index 0, the handle most tests pass, is the
// one image that bind_image puts in the config.
class ImageOpsTest : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_COMPUTE;
      func->is_entrypoint = 1;
   }
   nir_intrinsic_insn *image_op(uint32_t id, unsigned dim, bool array,
                                std::vector<nir_value *> srcs, unsigned comps, unsigned bits)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      for (size_t i = 0; i < srcs.size(); i++)
         in->src[i].value = srcs[i];
      nir_intrinsic_set_image_dim(in, dim);
      nir_intrinsic_set_image_array(in, array);
      if (nir_intrinsic_table[id].has_dest) {
         in->num_components = (uint8_t)comps;
         nir_value_setup(&in->insn, &in->def, comps, bits);
      }
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // x and y from the lane's input, within a 2 x 2 image; layer 1.
   nir_value *coord()
   {
      // Masking with 1 brings whatever the input holds to 0 or 1, so every lane stays inside the
      // image; layer 1 needs an image of two layers or more.
      nir_value *x = alu2(nir_op_iand, input(0), imm(1));
      nir_value *y = alu2(nir_op_iand, input(1), imm(1));
      nir_value *c[4] = {x, y, imm(1), imm(0)};
      return nir_builder_alu_src_array(&b, nir_op_vec4, c);
   }
   nir_value *sample(unsigned bit_size = 32)
   {
      // Masking with 3 keeps the sample to 0 to 3, matching the four samples of bind_image; the
      // 16-bit form checks that the pass accepts an index narrower than the 32-bit mask.
      return nir_builder_type_conversion(&b, alu2(nir_op_iand, input(2), imm(3)), nir_type_uint,
                                         bit_size == 16 ? nir_type_uint16 : nir_type_uint32, 0);
   }
   nir_intrinsic_insn *ms_load(nir_value *s, bool array = true)
   {
      return image_op(nir_intrinsic_image_load, GLSL_SAMPLER_DIM_MS, array,
                      {imm(0), coord(), s, imm(0)}, 4, 32);
   }
   // One 2 x 2 image of two layers and four samples, with random fragment masks (3 bits a
   // sample) and texels.
   void bind_image(uint32_t layers = 2)
   {
      std::mt19937 rng(5);
      interp_image img;
      img.width = img.height = 2;
      img.layers = layers;
      img.samples = 4;
      for (unsigned p = 0; p < 4 * layers; p++) {
         uint32_t mask = 0;
         // Each sample owns four bits and uses the lower three, so sample 2 sits at bits 8 to 10
         // and can name physical samples 0 to 7.
         for (unsigned s = 0; s < 4; s++)
            mask |= (rng() % 8) << (4 * s);
         // Every third pixel gets mask 0, where all four samples name physical sample 0; random
         // masks alone would hardly ever give the samples-identical test such a pixel.
         img.fragment_masks.push_back(p % 3 == 0 ? 0 : mask);
      }
      // Four pixels a layer, eight physical samples a pixel because a mask can name sample 7, and
      // four components: 256 words for two layers.
      for (unsigned w = 0; w < 4 * layers * 8 * 4; w++)
         img.texels.push_back((uint32_t)rng());
      config_template.images = {img};
   }
   static std::function<void(nir_shader_ir *)> lower(nir_image_ops_lower_options o)
   {
      // o is captured by value, so the returned function may outlive the caller's options. A pass
      // that reports no progress fails the test even when the results agree.
      return [o](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_image_ops_lower(s, &o)); };
   }
   interp_result run()
   {
      interp_config c = config_template;
      c.workgroup_size[0] = 4;
      for (auto [base, comps] : inputs)
         c.divergent_inputs[base].assign(4, std::vector<uint64_t>(comps, 0));
      c = interp_randomise(c, 3);
      return interp_run(shader, c);
   }
};

// One switch each, in the order cube sizes, fragment mask, sample counts, so that a test sees a
// single rewrite at work.
constexpr nir_image_ops_lower_options cube_only = {1, 0, 0};
constexpr nir_image_ops_lower_options mask_only = {0, 1, 0};
constexpr nir_image_ops_lower_options samples_only = {0, 0, 1};

TEST_F(ImageOpsTest, ACubeSizeCountsCubesThroughA2DArrayQuery)
{
   // A cube takes six layers, so 24 layers are four cubes: the last component of the size must
   // come back as 24 / 6 = 4.
   bind_image(24);
   nir_intrinsic_insn *arr = image_op(nir_intrinsic_image_size, GLSL_SAMPLER_DIM_CUBE, true,
                                      {imm(0), imm(0)}, 3, 32);
   output(0, &arr->def);
   // Two components have no layer count to divide.
   output(1, &image_op(nir_intrinsic_image_size, GLSL_SAMPLER_DIM_CUBE, false, {imm(0), imm(0)},
                       2, 32)->def);
   expect_same_results(lower(cube_only));
   // Progress is expected again here, so the comparison must leave the shader itself unlowered;
   // the counts below look at the shader this call rewrites.
   EXPECT_TRUE(nir_pass_image_ops_lower(shader, &cube_only));
   EXPECT_EQ(validate(), "");
   unsigned cubes = 0;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_intrinsic_insn *q = nir_insn_as_intrinsic_of(i, nir_intrinsic_image_size)) {
         EXPECT_EQ(nir_intrinsic_image_dim(q), (uint32_t)GLSL_SAMPLER_DIM_2D);
         EXPECT_EQ(nir_intrinsic_image_array(q), 1u);
         cubes++;
      }
   });
   EXPECT_EQ(cubes, 2u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_idiv), 1u);
   const interp_result r = run();
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0], (std::vector<uint64_t>{2, 2, 4}));
}

TEST_F(ImageOpsTest, SizeQueriesTheSwitchOrTheDimensionLeaveAlone)
{
   image_op(nir_intrinsic_image_size, GLSL_SAMPLER_DIM_2D, true, {imm(0), imm(0)}, 3, 32);
   image_op(nir_intrinsic_image_size, GLSL_SAMPLER_DIM_CUBE, true, {imm(0), imm(0)}, 3, 32);
   // With the cube switch off and the others on, neither size query may change, not even the cube
   // one.
   const nir_image_ops_lower_options off = {0, 1, 1};
   EXPECT_FALSE(nir_pass_image_ops_lower(shader, &off));
   image_op(nir_intrinsic_image_size, GLSL_SAMPLER_DIM_MS, false, {imm(0), imm(0)}, 2, 32);
   EXPECT_TRUE(nir_pass_image_ops_lower(shader, &cube_only));
   EXPECT_EQ(count(nir_insn_alu, nir_op_idiv), 1u);
}

TEST_F(ImageOpsTest, SampleCountsBecomeOneAndTheQueryIsLeftUnused)
{
   // The constant has to take the width of the query it stands in for, so both widths are tried,
   // each on a fresh shader.
   for (unsigned bits : {32u, 64u}) {
      SCOPED_TRACE(bits);
      TearDown();
      SetUp();
      nir_intrinsic_insn *q =
         image_op(nir_intrinsic_image_samples, GLSL_SAMPLER_DIM_MS, false, {imm(0)}, 1, bits);
      output(0, &q->def);
      EXPECT_TRUE(nir_pass_image_ops_lower(shader, &samples_only));
      EXPECT_FALSE(nir_value_has_uses(&q->def));
      nir_insn *one = nir_value_producer(
         nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output))->src[0].value);
      ASSERT_EQ(one->kind, (uint8_t)nir_insn_load_const);
      EXPECT_EQ(nir_insn_as_load_const(one)->def.bit_size, bits);
      // A 32-bit constant owns only the low half of the 64-bit slot, so the upper bits are masked
      // away before the comparison.
      EXPECT_EQ(nir_insn_as_load_const(one)->value[0].u64 & (bits == 64 ? ~0ull : 0xffffffffull), 1u);
   }
}

TEST_F(ImageOpsTest, MultisampleLoadsReadThePhysicalSampleOfTheMask)
{
   bind_image();
   for (unsigned bits : {32u, 16u})
      output(bits, &ms_load(sample(bits))->def);
   output(1, &image_op(nir_intrinsic_image_samples_identical, GLSL_SAMPLER_DIM_MS, true,
                       {imm(0), coord()}, 1, 1)->def);
   expect_same_results(lower(mask_only));
   EXPECT_TRUE(nir_pass_image_ops_lower(shader, &mask_only));
   EXPECT_EQ(validate(), "");
   // One mask load for each of the two image loads and one for the samples-identical test, which
   // disappears altogether while the loads stay and are marked.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_image_fragment_mask_load_amd), 3u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_image_samples_identical), 0u);
   // A second run finds every load marked.
   EXPECT_FALSE(nir_pass_image_ops_lower(shader, &mask_only));
}

TEST_F(ImageOpsTest, SampleTwoReadsBitsEightToTenOfTheMask)
{
   interp_image img;
   img.samples = 4;
   // Sample 2 has its field at bit 2 * 4 = 8, and the 5 there sends it to physical sample 5.
   img.fragment_masks = {5u << 8};
   img.texels.assign(8 * 4, 0);
   // Word 5 * 4 = 20 is the first component of physical sample 5. Every other word is 0, so
   // reading sample 2 unmapped would give 0 and fail.
   img.texels[5 * 4] = 0x55;
   config_template.images = {img};
   nir_value *c[4] = {imm(0), imm(0), imm(0), imm(0)};
   nir_intrinsic_insn *ld = image_op(nir_intrinsic_image_load, GLSL_SAMPLER_DIM_MS, false,
                                     {imm(0), nir_builder_alu_src_array(&b, nir_op_vec4, c),
                                      imm(2), imm(0)},
                                     4, 32);
   output(0, &ld->def);
   EXPECT_TRUE(nir_pass_image_ops_lower(shader, &mask_only));
   // The pass edits the load in place, so ld is still the instruction to look at; this bit is the
   // mark that keeps a second run from lowering it again.
   EXPECT_TRUE(nir_intrinsic_access(ld) & NIR_ACCESS_FMASK_LOWERED);
   const interp_result r = run();
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0][0], 0x55u);
}

TEST_F(ImageOpsTest, LoadsOfSingleSampleImagesAreNotChanged)
{
   image_op(nir_intrinsic_image_load, GLSL_SAMPLER_DIM_2D, true, {imm(0), coord(), imm(0), imm(0)},
            4, 32);
   image_op(nir_intrinsic_image_samples_identical, GLSL_SAMPLER_DIM_2D, false, {imm(0), coord()},
            1, 1);
   EXPECT_FALSE(nir_pass_image_ops_lower(shader, &mask_only));
}

TEST_F(ImageOpsTest, EveryFormKeepsItsWayOfNamingTheImage)
{
   nir_variable *image = nir_shader_make_variable(
      shader, nir_var_image, glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_MS, true, GLSL_TYPE_FLOAT),
      "img");
   struct form_case {
      uint32_t identical, load, mask;
      bool deref;
   } cases[] = {
      {nir_intrinsic_bindless_image_samples_identical, nir_intrinsic_bindless_image_load,
       nir_intrinsic_bindless_image_fragment_mask_load_amd, false},
      {nir_intrinsic_image_deref_samples_identical, nir_intrinsic_image_deref_load,
       nir_intrinsic_image_deref_fragment_mask_load_amd, true},
      {nir_intrinsic_image_heap_samples_identical, nir_intrinsic_image_heap_load,
       nir_intrinsic_image_heap_fragment_mask_load_amd, false},
      {nir_intrinsic_image_samples_identical, nir_intrinsic_image_load,
       nir_intrinsic_image_fragment_mask_load_amd, false},
   };
   for (const form_case &c : cases) {
      // The deref form names the image by a deref of the variable, the others by a plain value,
      // and the mask load must keep to the same form.
      nir_value *handle = c.deref ? &var(image)->def : imm(0);
      image_op(c.identical, GLSL_SAMPLER_DIM_MS, true, {handle, coord()}, 1, 1);
      image_op(c.load, GLSL_SAMPLER_DIM_MS, true, {handle, coord(), imm(1), imm(0)}, 4, 32);
   }
   EXPECT_TRUE(nir_pass_image_ops_lower(shader, &mask_only));
   EXPECT_EQ(validate(), "");
   for (const form_case &c : cases) {
      EXPECT_EQ(count(nir_insn_intrinsic, (int)c.identical), 0u);
      // Two for each form: one made for the samples-identical test and one for the load.
      EXPECT_EQ(count(nir_insn_intrinsic, (int)c.mask), 2u);
      nir_intrinsic_insn *m = nir_insn_as_intrinsic(find(nir_insn_intrinsic, (int)c.mask));
      EXPECT_EQ(nir_intrinsic_image_dim(m), (uint32_t)GLSL_SAMPLER_DIM_MS);
      EXPECT_EQ(nir_intrinsic_image_array(m), 1u);
      EXPECT_EQ(m->def.bit_size, 32);
   }
}

} // namespace

// Sample-rate inputs at pixel rate: qualifiers dropped, barycentrics and interpolations made
// pixel ones, sample id and position constants, and the sample mask from the helper flag only
// when asked and allowed; the system values read follow.
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "var_pass_test_util.h"

namespace {

class SampleInputsToPixel : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
   }
   nir_intrinsic_insn *emit(uint32_t id, std::initializer_list<nir_value *> srcs, unsigned n = 1,
                            unsigned bits = 32)
   {
      nir_intrinsic_insn *in = nir_test_intrinsic(shader, id, srcs, n, bits);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   bool read(unsigned sv) const { return shader->info.system_values_read[sv / 32] >> (sv % 32) & 1; }
   void mark(unsigned sv) { shader->info.system_values_read[sv / 32] |= 1u << (sv % 32); }
   static nir_intrinsic_insn *producer(nir_value *v)
   {
      nir_insn *p = nir_value_producer(v);
      return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
   }
};

TEST_F(SampleInputsToPixel, NothingToRewriteStillForgetsSampleBarycentrics)
{
   mark(SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE);
   mark(SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID);
   mark(SYSTEM_VALUE_FRAG_COORD);
   output(0, input(0));
   const uint8_t flag = 1;
   EXPECT_FALSE(nir_pass_sample_inputs_to_pixel(shader, &flag));
   EXPECT_FALSE(read(SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE));
   EXPECT_FALSE(read(SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID));
   EXPECT_TRUE(read(SYSTEM_VALUE_FRAG_COORD));
}

// Each sample or centroid barycentric becomes a pixel one of the same mode, and marks the
// pixel barycentric of its kind as read.
TEST_F(SampleInputsToPixel, BarycentricsBecomePixelOnes)
{
   const struct {
      uint32_t id, mode;
      unsigned marked;
   } cases[] = {
      {nir_intrinsic_load_barycentric_centroid, 3, SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL},
      {nir_intrinsic_load_barycentric_sample, 1, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL},
      {nir_intrinsic_load_barycentric_at_sample, 0, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(nir_intrinsic_table[c.id].name);
      memset(shader->info.system_values_read, 0, sizeof(shader->info.system_values_read));
      b = nir_builder_at(impl, nir_insert_after_block, entry());
      nir_intrinsic_insn *in = c.id == nir_intrinsic_load_barycentric_at_sample
                                  ? emit(c.id, {imm(0)}, 2)
                                  : emit(c.id, {}, 2);
      nir_intrinsic_set_interp_mode(in, c.mode);
      output(0, &in->def);
      EXPECT_TRUE(nir_pass_sample_inputs_to_pixel(shader, nullptr));
      nir_intrinsic_insn *out = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output));
      nir_intrinsic_insn *pixel = producer(out->src[0].value);
      ASSERT_NE(pixel, nullptr);
      EXPECT_EQ(pixel->intrinsic, (uint32_t)nir_intrinsic_load_barycentric_pixel);
      EXPECT_EQ(nir_intrinsic_interp_mode(pixel), c.mode);
      EXPECT_TRUE(read(c.marked));
      nir_instr_detach(&out->insn);
   }
   EXPECT_EQ(validate(), "");
}

// The sample id reads 0 and the sample position the pixel centre.
TEST_F(SampleInputsToPixel, SampleIdAndPositionBecomeConstants)
{
   output(0, &emit(nir_intrinsic_load_sample_id, {})->def);
   output(1, &emit(nir_intrinsic_load_sample_pos, {}, 2)->def);
   EXPECT_TRUE(nir_pass_sample_inputs_to_pixel(shader, nullptr));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_sample_id), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_sample_pos), 0u);
   nir_load_const_insn *pos = nullptr;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_load_const && nir_insn_as_load_const(i)->def.num_components == 2)
         pos = nir_insn_as_load_const(i);
   ASSERT_NE(pos, nullptr);
   EXPECT_EQ(pos->value[0].f32, 0.5f);
   EXPECT_EQ(pos->value[1].f32, 0.5f);
}

// The sample mask follows from the helper flag only with the flag byte set and the stage
// option clear.
TEST_F(SampleInputsToPixel, SampleMaskFromHelperOnlyWhenAskedAndAllowed)
{
   const struct {
      uint8_t flag, keep;
      bool rewritten;
   } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {0, 1, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " keep " << int(c.keep));
      TearDown();
      SetUp();
      options.keep_sample_mask_in = c.keep;
      mark(SYSTEM_VALUE_SAMPLE_MASK_IN);
      nir_intrinsic_insn *mask = emit(nir_intrinsic_load_sample_mask_in, {});
      output(0, &mask->def);
      EXPECT_EQ(nir_pass_sample_inputs_to_pixel(shader, &c.flag), c.rewritten);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_sample_mask_in), c.rewritten ? 0u : 1u);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_helper_invocation), c.rewritten ? 1u : 0u);
      EXPECT_EQ(read(SYSTEM_VALUE_SAMPLE_MASK_IN), !c.rewritten);
   }
}

// Inputs lose their sample and centroid qualifiers (progress), and an interpolation at the
// centroid becomes a plain load of the input.
TEST_F(SampleInputsToPixel, QualifiersAndInterpolationsGo)
{
   nir_variable *in = nir_shader_make_variable(shader, nir_var_shader_in, glsl_float_vector_of_size(4), "in");
   in->data.mode_word |= NIR_VAR_CENTROID | NIR_VAR_SAMPLE;
   nir_deref_insn *d = var(in);
   nir_intrinsic_insn *interp = emit(nir_intrinsic_interp_deref_at_centroid, {&d->def}, 4);
   output(0, &interp->def);
   EXPECT_TRUE(nir_pass_sample_inputs_to_pixel(shader, nullptr));
   EXPECT_EQ(in->data.mode_word & (NIR_VAR_CENTROID | NIR_VAR_SAMPLE), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_interp_deref_at_centroid), 0u);
   nir_insn *load = find(nir_insn_intrinsic, nir_intrinsic_load_deref);
   ASSERT_NE(load, nullptr);
   EXPECT_EQ(nir_insn_as_intrinsic(load)->def.num_components, 4u);
   EXPECT_EQ(nir_insn_as_intrinsic(load)->src[0].value, &d->def);
}

} // namespace

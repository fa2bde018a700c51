// Built-in values read another way: the view index through the device index, the fragment
// position plus the sample position, and system values as fragment inputs.
#include <gtest/gtest.h>

#include <bit>

#include "io_memory_test_util.h"

namespace {

// Fixture that emits built-in loads through the builder b and then inspects the shader's variable
// list, where the passes leave the inputs they create or move.
class SysvalInputsTest : public VarPassTest {
 protected:
   nir_value *intrinsic(uint32_t id, unsigned n)
   {
      return nir_builder_intrinsic_with_index(&b, id, 0, n, 32);
   }
   // Returns the first input in list order at this slot, or null when there is none, so a caller
   // that dereferences the result has to check it first. A second input at the same slot would not
   // show here; count_inputs is what reveals it.
   nir_variable *input_at(int32_t slot)
   {
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
         nir_variable *v = nir_link_owner<nir_variable>(l);
         if (nir_var_mode(&v->data) == nir_var_shader_in && v->data.location == slot)
            return v;
      }
      return nullptr;
   }
   static unsigned interp_mode(const nir_variable *v)
   {
      return (v->data.qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT;
   }
   unsigned count_inputs()
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         n += nir_var_mode(&nir_link_owner<nir_variable>(l)->data) == nir_var_shader_in;
      return n;
   }
};

TEST_F(SysvalInputsTest, ViewIndexVariablesReadTheDeviceIndex)
{
   nir_variable *v = nir_shader_make_variable(shader, nir_var_system_value, glsl_uint_type(), "vi");
   v->data.location = SYSTEM_VALUE_VIEW_INDEX;
   output(0, load(var(v)));
   // The same built-in read by intrinsic instead of by variable. The pass leaves this one alone,
   // which is why the count below is still 1.
   output(1, intrinsic(nir_intrinsic_load_view_index, 1));
   EXPECT_TRUE(nir_pass_view_index_from_device_index(shader));
   // The variable is retargeted in place, so the deref and load that already read it stay valid.
   EXPECT_EQ(v->data.location, SYSTEM_VALUE_DEVICE_INDEX);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_view_index), 1u);
   // No variable is left at the view index, so a second run has nothing to do and must report no
   // progress.
   EXPECT_FALSE(nir_pass_view_index_from_device_index(shader));
}

TEST_F(SysvalInputsTest, EveryFragCoordUseReadsTheSum)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_value *fc = intrinsic(nir_intrinsic_load_frag_coord, 4);
   output(0, fc);
   // fc is both operands here, so together with the output above it has three uses before the
   // pass.
   output(1, nir_builder_alu_2src(&b, nir_op_fmul, fc, fc));
   EXPECT_TRUE(nir_pass_frag_coord_add_sample_pos(shader));
   // The one use left has to be the addition itself. If that were redirected with the others, the
   // sum would read its own result.
   EXPECT_EQ(nir_value_use_count(fc), 1u);
   nir_operand *use = nir_operand_from_use(fc->uses.next);
   nir_alu_insn *sum = nir_insn_as_alu(nir_operand_parent_insn(use));
   EXPECT_EQ(sum->op, nir_op_fadd);
   nir_value *padded = sum->src[1].src.value;
   // The offset is widened to four components to match the position it is added to; the next test
   // checks that z and w get a shift of zero.
   EXPECT_EQ(padded->num_components, 4u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_sample_pos_or_center), 1u);
   // Both readers now read the sum.
   EXPECT_EQ(nir_value_use_count(&sum->def), 3u);
}

// Run by the interpreter, whose fragments stand at integer positions with their sample at the
// pixel centre: after the pass every reader sees the position half a pixel further on in x and
// y, depth and w unchanged.
TEST_F(SysvalInputsTest, FragCoordReadsTheSamplePosition)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_value *fc = intrinsic(nir_intrinsic_load_frag_coord, 4);
   output(0, fc);
   output(1, nir_builder_alu_2src(&b, nir_op_fmul, fc, fc));
   interp_config c;
   // Gives the sixteen lanes that the loop below walks through.
   c.workgroup_size[0] = 16;
   // The pass rewrites the shader in place, so the reference run has to come first.
   const interp_result before = interp_run(shader, c);
   ASSERT_EQ(before.status, interp_ok) << before.message;
   ASSERT_TRUE(nir_pass_frag_coord_add_sample_pos(shader));
   EXPECT_EQ(validate(), "");
   const interp_result after = interp_run(shader, c);
   ASSERT_EQ(after.status, interp_ok) << after.message;
   const float shift[4] = {0.5f, 0.5f, 0, 0};
   for (unsigned lane = 0; lane < 16; lane++) {
      const std::vector<uint64_t> &was = before.unit_outputs.at(0)[lane], &is = after.unit_outputs.at(0)[lane];
      const std::vector<uint64_t> &squared = after.unit_outputs.at(1)[lane];
      ASSERT_EQ(4u, is.size());
      for (unsigned c4 = 0; c4 < 4; c4++) {
         // Outputs are held in 64-bit slots with the float's bits in the low half. A lane at x = 3
         // must now read 3.5; integers this small plus a half are exact in a float, so plain
         // equality is enough.
         const float want = std::bit_cast<float>((uint32_t)was[c4]) + shift[c4];
         EXPECT_EQ(want, std::bit_cast<float>((uint32_t)is[c4])) << "lane " << lane << " component " << c4;
         // Shows that both operands of the multiplication were redirected: x = 3 gives 3.5 * 3.5 =
         // 12.25, while a single redirected operand would give 10.5.
         EXPECT_EQ(want * want, std::bit_cast<float>((uint32_t)squared[c4])) << "lane " << lane;
      }
   }
}

TEST_F(SysvalInputsTest, PrimitiveIdAndPointCoordBecomeInputs)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   output(0, intrinsic(nir_intrinsic_load_primitive_id, 1));
   output(1, intrinsic(nir_intrinsic_load_point_coord, 2));
   // A second load of the same built-in, which has to share the input made for the first.
   output(2, intrinsic(nir_intrinsic_load_primitive_id, 1));
   output(3, intrinsic(nir_intrinsic_load_front_face, 1)); // not selected
   const uint8_t sel = nir_sysval_input_primitive_id | nir_sysval_input_point_coord;
   EXPECT_TRUE(nir_pass_sysvals_to_inputs(shader, &sel));
   nir_variable *prim = input_at(VARYING_SLOT_PRIMITIVE_ID);
   nir_variable *pntc = input_at(VARYING_SLOT_PNTC);
   ASSERT_NE(prim, nullptr);
   ASSERT_NE(pntc, nullptr);
   EXPECT_EQ(prim->type, glsl_uint_type());
   // An integer cannot be interpolated across a primitive, so this input has to be flat.
   EXPECT_EQ(interp_mode(prim), (unsigned)INTERP_MODE_FLAT);
   EXPECT_EQ(pntc->type, glsl_float_vector_of_size(2));
   EXPECT_EQ(interp_mode(pntc), (unsigned)INTERP_MODE_SMOOTH);
   // One input per slot, however many loads.
   EXPECT_EQ(count_inputs(), 2u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_primitive_id), 0u);
   // Two primitive id loads and one point coordinate load, each now a load through a deref.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 3u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_front_face), 1u);
   EXPECT_FALSE(nir_pass_sysvals_to_inputs(shader, &sel));
}

TEST_F(SysvalInputsTest, SystemValueVariablesMoveAndExistingInputsAreReused)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *existing =
      nir_shader_make_variable(shader, nir_var_shader_in, glsl_float_vector_of_size(2), "pc");
   existing->data.location = VARYING_SLOT_PNTC;
   nir_variable *sv = nir_shader_make_variable(shader, nir_var_system_value, glsl_uint_type(), "p");
   sv->data.location = SYSTEM_VALUE_PRIMITIVE_ID;
   // The deref is built before the pass and kept, so that its modes can be compared afterwards.
   nir_deref_insn *d = var(sv);
   output(0, load(d));
   output(1, intrinsic(nir_intrinsic_load_point_coord, 2));
   const uint8_t sel = 0x24;
   EXPECT_TRUE(nir_pass_sysvals_to_inputs(shader, &sel));
   // The system-value variable itself changes mode and slot; no new variable takes its place.
   EXPECT_EQ(nir_var_mode(&sv->data), (uint32_t)nir_var_shader_in);
   EXPECT_EQ(sv->data.location, VARYING_SLOT_PRIMITIVE_ID);
   // A deref carries its own copy of the mode, which has to follow the variable or the two would
   // disagree.
   EXPECT_EQ(d->modes, (uint32_t)nir_var_shader_in);
   EXPECT_EQ(input_at(VARYING_SLOT_PNTC), existing);
   // The moved variable plus the input that was there already; a third would mean the point
   // coordinate got a duplicate.
   EXPECT_EQ(count_inputs(), 2u);
}

} // namespace

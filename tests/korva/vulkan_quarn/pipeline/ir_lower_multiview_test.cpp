// Multiview lowering: the view and instance a vertex shader sees for each hardware instance, run
// in the interpreter (its hardware instance id is the lane), for contiguous and sparse masks,
// view counts that are not powers of two and tables that spill into the high word; the outputs
// each stage writes; the fragment stage and view mask 0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/shader_enums.h"
#include "interp_test_build.h"
#include "ir_pass_counts.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"

namespace {

class Multiview : public InterpTest {
 protected:
   void stage(unsigned s) { shader->info.stage = s; }

   unsigned count(uint32_t intrinsic) { return count_intrinsics(impl, intrinsic); }

   unsigned alus(uint32_t op) { return count_alus(impl, op); }

   // The variable of a mode at a varying slot, or null.
   nir_variable *var(uint32_t mode, int32_t slot)
   {
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
         nir_variable *v = nir_link_owner<nir_variable>(l);
         if (nir_var_mode(&v->data) == mode && v->data.location == slot)
            return v;
      }
      return nullptr;
   }

   // The first 32-bit word of a lane's output slot.
   static uint32_t slot_word(const interp_result &r, unsigned lane, uint32_t driver_location)
   {
      uint32_t w;
      memcpy(&w, &r.outputs[lane][driver_location * INTERP_IO_SLOT_BYTES], 4);
      return w;
   }
};

// The views of a mask in order, the k-th set bit first.
std::vector<uint32_t> views_of(uint32_t mask)
{
   std::vector<uint32_t> v;
   for (uint32_t i = 0; i < 32; i++)
      if (mask & (1u << i))
         v.push_back(i);
   return v;
}

TEST_F(Multiview, VertexShadersFindTheirViewAndInstance)
{
   const uint32_t masks[] = {0b101, 0b11, 0b111, 0b1000, 0b1010'0110, 0xffff, 0x5557, 0xfa50};
   for (uint32_t mask : masks) {
      for (bool no_shift : {false, true}) {
         SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << mask << (no_shift ? " imul" : ""));
         TearDown();
         options.no_shift_multiply = no_shift;
         SetUp();
         stage(ZORN_SHADER_VERTEX);
         output(entry(), 0, sysval(entry(), nir_intrinsic_load_view_index));
         output(entry(), 1, sysval(entry(), nir_intrinsic_load_instance_id));
         ASSERT_TRUE(ozk_ir_lower_multiview(shader, mask));
         ASSERT_EQ("", validate());
         EXPECT_EQ(0u, count(nir_intrinsic_load_view_index));
         EXPECT_EQ(1u, count(nir_intrinsic_load_instance_id)) << "one hardware instance id";

         const std::vector<uint32_t> views = views_of(mask);
         const uint32_t n = (uint32_t)views.size();
         interp_config c;
         c.workgroup_size[0] = 3 * n < 64 ? 3 * n : 64;
         const interp_result r = interp_run(shader, c);
         ASSERT_EQ(interp_ok, r.status) << r.message;
         const std::vector<uint64_t> view = first_outputs(r, 0), instance = first_outputs(r, 1);
         nir_variable *layer = var(nir_var_shader_out, VARYING_SLOT_LAYER);
         nir_variable *view_out = var(nir_var_shader_out, VARYING_SLOT_VIEW_INDEX);
         ASSERT_NE(nullptr, layer);
         EXPECT_EQ(n > 1, view_out != nullptr) << "a single view passes no view index on";
         for (uint32_t lane = 0; lane < c.workgroup_size[0]; lane++) {
            EXPECT_EQ(views[lane % n], view[lane]) << "lane " << lane;
            EXPECT_EQ(lane / n, instance[lane]) << "lane " << lane;
            EXPECT_EQ(views[lane % n], slot_word(r, lane, layer->data.driver_location));
            if (view_out) {
               EXPECT_EQ(views[lane % n], slot_word(r, lane, view_out->data.driver_location));
            }
         }
         // The shapes the table takes.
         const bool contiguous = (mask & (mask + 1)) == 0;
         EXPECT_EQ((n & (n - 1)) != 0 ? 1u : 0u, alus(nir_op_umod));
         EXPECT_EQ(!contiguous && n > 1 && views.back() >= 8 && n > 8 ? 1u : 0u, alus(nir_op_bcsel))
            << "a table past 32 bits selects between two shifts";
         if (!contiguous && n > 1) {
            EXPECT_EQ(no_shift ? 1u : 0u, alus(nir_op_imul));
            EXPECT_EQ(no_shift ? 0u : 1u, alus(nir_op_ishl));
         }
      }
   }
}

// Drawn once per view (generation 7), a vertex shader keeps one view-index read, which the draw
// answers, writes it as its layer and view outputs, and sees the hardware instance id unchanged.
TEST_F(Multiview, VertexShadersDrawnPerViewKeepTheirViewReadAndInstance)
{
   for (uint32_t mask : {0b11u, 0b1010'0110u, 0xfa50u}) {
      SCOPED_TRACE(mask);
      TearDown();
      SetUp();
      stage(ZORN_SHADER_VERTEX);
      output(entry(), 0, sysval(entry(), nir_intrinsic_load_view_index));
      output(entry(), 1, sysval(entry(), nir_intrinsic_load_instance_id));
      output(entry(), 2, sysval(entry(), nir_intrinsic_load_view_index));
      ASSERT_TRUE(ozk_ir_lower_multiview(shader, mask, true));
      ASSERT_EQ("", validate());
      EXPECT_EQ(1u, count(nir_intrinsic_load_view_index)) << "one read, shared";
      EXPECT_EQ(1u, count(nir_intrinsic_load_instance_id));
      EXPECT_EQ(0u, alus(nir_op_umod) + alus(nir_op_idiv) + alus(nir_op_iand) + alus(nir_op_ushr));
      nir_variable *layer = var(nir_var_shader_out, VARYING_SLOT_LAYER);
      nir_variable *view_out = var(nir_var_shader_out, VARYING_SLOT_VIEW_INDEX);
      ASSERT_NE(nullptr, layer);
      ASSERT_NE(nullptr, view_out);
      interp_config c;
      c.workgroup_size[0] = 8;
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(interp_ok, r.status) << r.message;
      const std::vector<uint64_t> view = first_outputs(r, 0), instance = first_outputs(r, 1),
                                  again = first_outputs(r, 2);
      for (uint32_t lane = 0; lane < 8; lane++) {
         EXPECT_EQ(lane, instance[lane]) << "one hardware instance per application instance";
         EXPECT_EQ(view[lane], again[lane]);
         EXPECT_EQ(view[lane], slot_word(r, lane, layer->data.driver_location));
         EXPECT_EQ(view[lane], slot_word(r, lane, view_out->data.driver_location));
      }
   }
}

// Stages after the vertex stage read the view from the previous stage's output (element 0 of
// an array for tessellation control and geometry); the geometry stage writes its outputs before
// each vertex it emits, not at its start.
TEST_F(Multiview, LaterStagesReadTheViewAndGeometryWritesPerVertex)
{
   for (unsigned s : {ZORN_SHADER_TESS_CTRL, ZORN_SHADER_TESS_EVAL, ZORN_SHADER_GEOMETRY}) {
      SCOPED_TRACE(s);
      TearDown();
      SetUp();
      stage(s);
      output(entry(), 0, sysval(entry(), nir_intrinsic_load_view_index));
      if (s == ZORN_SHADER_GEOMETRY) {
         for (int v = 0; v < 2; v++)
            intr(entry(), nir_intrinsic_emit_vertex_with_counter, {imm(entry(), 0), imm(entry(), 0)}, 0);
      }
      ASSERT_TRUE(ozk_ir_lower_multiview(shader, 0b110));
      ASSERT_EQ("", validate());
      nir_variable *in = var(nir_var_shader_in, VARYING_SLOT_VIEW_INDEX);
      ASSERT_NE(nullptr, in);
      EXPECT_EQ(s != ZORN_SHADER_TESS_EVAL, glsl_type_is_array(in->type));
      EXPECT_EQ(0u, count(nir_intrinsic_load_view_index));
      EXPECT_EQ(1u, count(nir_intrinsic_load_deref));
      // Two outputs, stored once, or before each of the two vertices.
      EXPECT_EQ(s == ZORN_SHADER_GEOMETRY ? 4u : 2u, count(nir_intrinsic_store_deref));
      if (s == ZORN_SHADER_GEOMETRY) {
         nir_insn *last = nir_block_last_insn(entry());
         ASSERT_EQ(nir_insn_intrinsic, last->kind);
         EXPECT_EQ(nir_intrinsic_emit_vertex_with_counter, nir_insn_as_intrinsic(last)->intrinsic);
         nir_insn *before = nir_insn_prev(last);
         EXPECT_EQ(nir_intrinsic_store_deref, nir_insn_as_intrinsic(before)->intrinsic);
      }
   }
}

TEST_F(Multiview, FragmentReadsTheLayerAndMaskZeroReadsView0)
{
   stage(ZORN_SHADER_FRAGMENT);
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_view_index));
   ASSERT_TRUE(ozk_ir_lower_multiview(shader, 0b11));
   EXPECT_EQ(0u, count(nir_intrinsic_load_view_index));
   EXPECT_EQ(1u, count(nir_intrinsic_load_layer_id));
   EXPECT_EQ(nullptr, var(nir_var_shader_out, VARYING_SLOT_LAYER));
   EXPECT_FALSE(ozk_ir_lower_multiview(shader, 0b11)) << "nothing left to lower";

   for (unsigned s : {ZORN_SHADER_VERTEX, ZORN_SHADER_FRAGMENT}) {
      TearDown();
      SetUp();
      stage(s);
      output(entry(), 0, sysval(entry(), nir_intrinsic_load_view_index));
      output(entry(), 1, sysval(entry(), nir_intrinsic_load_instance_id));
      ASSERT_TRUE(ozk_ir_lower_multiview(shader, 0));
      EXPECT_EQ(0u, count(nir_intrinsic_load_view_index));
      EXPECT_EQ(1u, count(nir_intrinsic_load_instance_id)) << "the instance stays";
      EXPECT_EQ(nullptr, var(nir_var_shader_out, VARYING_SLOT_LAYER));
      interp_config c;
      c.workgroup_size[0] = 4;
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(interp_ok, r.status) << r.message;
      EXPECT_EQ(std::vector<uint64_t>(4, 0), first_outputs(r, 0));
   }
}

} // namespace

// A stage's IR preparation on a device: the buffer address formats per generation and
// robustness, the storage-image format check, the lowering sequence on a compute shader that
// reads a uniform buffer and push constants, and the shared-memory layout.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline_ir.h"
#include "util/mem/memctx.h"
#include "util/format/pipe_format.h"
#include "pipeline_fixture.h"

namespace {

const char kGen8[] = "[device]\ndescription = vmr_gt2\n";

// Adds one for each intrinsic with this id across the functions' blocks. The kind is tested before
// the downcast, so other instructions are never read as intrinsics. The tests use it after
// lowering to check that an operation has gone, or how many took its place.
unsigned count_intrinsics(nir_shader_ir *ir, uint32_t id)
{
   unsigned n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&ir->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      // A function without a body starts with a null block, so the loop ends at once and it adds
      // nothing.
      for (nir_bblock *b = impl ? nir_impl_entry_block(impl) : nullptr; b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id;
   }
   return n;
}

// Feeds hand-built shaders to ozk_pipeline_lower_ir without creating a Vulkan pipeline. The order
// is fixed: make() for the device, start() for an empty shader wired to the stage, then the test's
// instructions through b, and lower() last.
class PipelineIr : public pipeline_fixture {
 protected:
   ozk_pipeline_obj pipeline = {};
   ozk_pipe_stage_state stage = {};
   // The fixture owns b.shader. start() overwrites it without freeing, so a test that calls
   // start() twice has to free the first shader itself.
   nir_build_ctx b = {};

   void TearDown() override
   {
      // The shader is null when make() failed and the test stopped before start(). It is freed
      // while the device whose compiler options it was built with still exists.
      if (b.shader)
         memctx_free(b.shader);
      pipeline_fixture::TearDown();
   }
   // Needs a device from make(), since the shader options come from that device's compiler. It
   // sets only some members of stage; a test that starts a second shader has to reset stage first,
   // not afterwards.
   void start(unsigned s)
   {
      pipeline.device = device;
      pipeline.type = s == ZORN_SHADER_COMPUTE ? OZK_PIPELINE_COMPUTE : OZK_PIPELINE_GRAPHICS;
      b = nir_builder_simple_shader(s, device->physical->compiler->nir_options[s], "stage");
      stage.stage = s;
      stage.ir = b.shader;
      // The bind map points into arrays held by stage itself. Clearing stage after this would
      // leave both pointers null, and a copy of stage would still point at the original's arrays.
      stage.bind_map.surface_entries = stage.surfaces;
      stage.bind_map.sampler_entries = stage.samplers;
   }
   // The layout may be left out for shaders that use no descriptors. The shader is changed in
   // place, so the counts taken afterwards see the lowered form.
   VkResult lower(const ozk_pipe_layout *layout = nullptr)
   {
      return ozk_pipeline_lower_ir(&pipeline, b.shader, &stage, layout);
   }
};

// Uniform and storage buffers use 64-bit addresses (bounded when robust) only where the
// device has 64-bit buffer access; otherwise the index-and-offset form whatever the robustness.
TEST(PipelineIrFormats, BufferFormatsFollowTheDeviceAndRobustness)
{
   // No device is created here: two zeroed descriptions are enough, and they differ only in the
   // 64-bit access flag.
   ozk_physdev a64 = {}, table = {};
   a64.has_64bit_buffer_access = true;
   const struct {
      // A bit mask: bit 0 moves uniform buffers from format 3 to 4 and bit 1 does the same for
      // storage buffers. So 1 gives 4 and 3, 2 gives 3 and 4, and 3 gives 4 and 4. Bit 2, the
      // value 4, changes neither.
      uint32_t robust;
      uint32_t ubo, ssbo;
   } cases[] = {{0, 3, 3}, {1, 4, 3}, {2, 3, 4}, {3, 4, 4}, {4, 3, 3}};
   for (const auto &k : cases) {
      const ozk_stage_buffer_formats f = ozk_stage_buffer_formats_for(&a64, k.robust);
      EXPECT_EQ(k.ubo, f.ubo) << k.robust;
      EXPECT_EQ(k.ssbo, f.ssbo) << k.robust;
      const ozk_stage_buffer_formats t = ozk_stage_buffer_formats_for(&table, k.robust);
      EXPECT_EQ(5u, t.ubo);
      EXPECT_EQ(5u, t.ssbo);
   }
   // With robustness 1 the options have to carry the same pair as the second case above, 4 and 3.
   const spirv_to_nir_options o = ozk_stage_spirv_options(&a64, 1);
   EXPECT_EQ(4u, o.ubo_addr_format);
   EXPECT_EQ(3u, o.ssbo_addr_format);
   EXPECT_EQ(1u, o.phys_ssbo_addr_format);
   EXPECT_EQ(11u, o.push_const_addr_format);
   EXPECT_EQ(9u, o.shared_addr_format);
   EXPECT_EQ(64u, o.min_ubo_alignment);
   EXPECT_EQ(4u, o.min_ssbo_alignment);
}

// Three components take the space of three but the alignment of four: a float vec3 is 12 bytes
// aligned to 16, and an 8-bit one is 3 bytes aligned to 4. Size is not rounded up to the
// alignment.
TEST(PipelineIrFormats, SharedTypeSizesAndAlignments)
{
   const struct {
      const glsl_type *type;
      uint32_t size, align;
   } cases[] = {
      {glsl_float_type(), 4, 4},
      {glsl_float_vector_of_size(3), 12, 16},
      {glsl_float_vector_of_size(4), 16, 16},
      {glsl_builtin_numeric_lookup(GLSL_TYPE_UINT16, 2, 1), 4, 4},
      {glsl_builtin_numeric_lookup(GLSL_TYPE_UINT8, 3, 1), 3, 4},
      {glsl_builtin_numeric_lookup(GLSL_TYPE_DOUBLE, 2, 1), 16, 16},
   };
   for (const auto &k : cases) {
      // Both start at 0, which no case expects, so a result that was never written fails the
      // comparison.
      uint32_t size = 0, align = 0;
      ozk_shared_type_size_align(k.type, &size, &align);
      EXPECT_EQ(k.size, size);
      EXPECT_EQ(k.align, align);
   }
}

// A storage-image read without a format needs the device feature; without it creation fails
// with VK_ERROR_UNKNOWN (pipeline creation may not return VK_ERROR_FEATURE_NOT_PRESENT).
TEST_F(PipelineIr, StorageImageReadWithoutFormat)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   // The pipeline layout points to the set layout and that to the binding. All three are locals,
   // so they have to outlive both calls of lower() in the loop.
   ozk_dset_layout_binding binding = {};
   binding.type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
   binding.data = OZK_DESC_SURFACE_STATE;
   binding.array_size = 1;
   binding.dynamic_offset_index = -1;
   ozk_dset_layout set = {};
   set.binding_count = 1;
   set.bindings = &binding;
   ozk_pipe_layout layout = {};
   layout.num_sets = 1;
   layout.sets[0] = {&set, 0};
   for (bool supported : {false, true}) {
      SCOPED_TRACE(supported);
      if (b.shader)
         memctx_free(b.shader);
      // Clears what the first pass left in the stage, its bind map included, so that the second
      // result depends on the feature alone. It has to precede start(), which sets the pointers
      // again.
      stage = {};
      start(ZORN_SHADER_FRAGMENT);
      // The feature is switched on the physical device itself, after the device was made, and
      // lower() runs later in the same pass.
      device->physical->vk.supported_features.shaderStorageImageReadWithoutFormat = supported;
      const glsl_type *t = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
      // The variable gets no format, which is what makes the load below a read without one.
      // StorageImagesBecomeRawAccessesWhereTypedOnesCannot sets format_or_sampler instead.
      nir_variable *img = nir_shader_make_variable(b.shader, nir_var_image, t, "img");
      nir_deref_insn *d = nir_build_deref_var(&b, img);
      nir_intrinsic_insn *load = nir_intrinsic_alloc(b.shader, nir_intrinsic_image_deref_load);
      load->num_components = 4;
      load->src[0].value = &d->def;
      load->src[1].value = nir_builder_const(&b, 4, 32, nullptr);
      load->src[2].value = nir_builder_imm_int(&b, 0, 32);
      load->src[3].value = nir_builder_imm_int(&b, 0, 32);
      nir_intrinsic_set_image_dim(load, GLSL_SAMPLER_DIM_2D);
      nir_value_setup(&load->insn, &load->def, 4, 32);
      nir_builder_emit_instr(&b, &load->insn);
      EXPECT_EQ(supported ? VK_SUCCESS : VK_ERROR_UNKNOWN, lower(&layout));
   }
}

// The whole sequence on a compute shader: a uniform-buffer read through its descriptor ends
// as a table read, a push-constant read as a load of the pushed block, the base workgroup id
// as a push-constant read of the block, and the bind map holds the buffer.
TEST_F(PipelineIr, ComputeStageLowering)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   start(ZORN_SHADER_COMPUTE);
   ozk_dset_layout_binding binding = {};
   binding.type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
   binding.data = OZK_DESC_SURFACE_STATE;
   binding.array_size = 1;
   binding.dynamic_offset_index = -1;
   ozk_dset_layout set = {};
   set.binding_count = 1;
   set.bindings = &binding;
   ozk_pipe_layout layout = {};
   layout.num_sets = 1;
   layout.sets[0] = {&set, 0};
   // The width of a descriptor value depends on the address format, so it is asked of the device
   // instead of being written as a number. No test sets the stage key, so the robustness flags are
   // 0 here.
   const ozk_stage_buffer_formats f =
      ozk_stage_buffer_formats_for(device->physical, ((pav_program_key *)stage.key)->robust_flags);
   const unsigned n = nir_addr_format_component_count((nir_addr_format)f.ubo);

   // First link of the chain that lowering has to resolve: resource index, descriptor, cast to a
   // typed pointer, array element, load. Each step takes the previous one's value, and the first
   // two are n components wide.
   nir_intrinsic_insn *ri = nir_intrinsic_alloc(b.shader, nir_intrinsic_vulkan_resource_index);
   ri->src[0].value = nir_builder_imm_int(&b, 0, 32);
   nir_intrinsic_set_desc_type(ri, 0);
   ri->num_components = (uint8_t)n;
   nir_value_setup(&ri->insn, &ri->def, n, 32);
   nir_builder_emit_instr(&b, &ri->insn);
   nir_intrinsic_insn *desc = nir_intrinsic_alloc(b.shader, nir_intrinsic_load_vulkan_descriptor);
   desc->src[0].value = &ri->def;
   desc->num_components = (uint8_t)n;
   nir_value_setup(&desc->insn, &desc->def, n, 32);
   nir_builder_emit_instr(&b, &desc->insn);
   // The descriptor is a bare vector, so the cast gives it a type: four uints with a stride of 4
   // bytes. Element 1, loaded next, is therefore at byte 4 of the buffer.
   nir_deref_insn *cast = nir_build_deref_cast(&b, &desc->def, nir_var_mem_ubo,
                                               glsl_array_of(glsl_uint_type(), 4, 4), 0, 4, 0);
   nir_value *u = nir_build_load_deref(&b, nir_build_deref_array_imm(&b, cast, 1), 0);
   nir_intrinsic_insn *pc = nir_intrinsic_alloc(b.shader, nir_intrinsic_load_push_constant);
   pc->num_components = 1;
   pc->src[0].value = nir_builder_imm_int(&b, 0, 32);
   // Base 4 with a constant offset of 0 and a range of 4 reads bytes 4 to 7 of the push constants.
   nir_intrinsic_set_base(pc, 4);
   nir_intrinsic_set_range(pc, 4);
   nir_value_setup(&pc->insn, &pc->def, 1, 32);
   nir_builder_emit_instr(&b, &pc->insn);
   nir_value *base = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_base_workgroup_id, 0, 3, 32);
   // The store adds up all three values, so each read has a use and cannot be dropped as dead code
   // before it is counted. The shader is never run, so the address 0x1000 is not accessed.
   nir_intrinsic_insn *st = nir_intrinsic_alloc(b.shader, nir_intrinsic_store_global);
   st->src[0].value = nir_builder_alu_2src(&b, nir_op_iadd, nir_builder_alu_2src(&b, nir_op_iadd, u, &pc->def),
                                           nir_builder_channel_of(&b, base, 0));
   st->src[1].value = nir_builder_imm_int(&b, 0x1000, 64);
   nir_intrinsic_set_write_mask(st, 1);
   nir_intrinsic_set_align_mul(st, 4);
   nir_builder_emit_instr(&b, &st->insn);

   ASSERT_EQ(VK_SUCCESS, lower(&layout));
   EXPECT_EQ(0u, count_intrinsics(b.shader, nir_intrinsic_load_vulkan_descriptor));
   EXPECT_EQ(0u, count_intrinsics(b.shader, nir_intrinsic_load_push_constant));
   EXPECT_EQ(0u, count_intrinsics(b.shader, nir_intrinsic_load_base_workgroup_id));
   // One comes from the push constant and one from the base workgroup id, of which only the first
   // component is used.
   EXPECT_EQ(2u, count_intrinsics(b.shader, nir_intrinsic_load_uniform));
   EXPECT_EQ(1u, count_intrinsics(b.shader, nir_intrinsic_load_ubo));
   // Asserted, not just expected, because the next check reads entry 0.
   ASSERT_EQ(1u, stage.bind_map.surface_count);
   EXPECT_EQ(0u, stage.bind_map.surface_entries[0].set);
   // A compute stage pushes from the client bytes it reads to the base workgroup id.
   EXPECT_EQ(0u, stage.bind_map.push_ranges[0].start);
   // Range lengths count units of 32 bytes, as the listing header in PushRangesHeadTheListing
   // shows (2 is 64B), so 8 covers 256 bytes.
   EXPECT_EQ(8u, stage.bind_map.push_ranges[0].length);
}

// A compute shader that asks for zero-initialised shared memory and reads it before anything
// writes it: 20 bytes of shared variables are zero-filled over 32 (16-byte chunks) before the
// read, whatever the memory held; what lies beyond stays.
TEST_F(PipelineIr, ZeroInitialisedSharedMemoryReadBeforeAnyWrite)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   // The pass without the request is the control: it shows that the read really sees the old
   // memory, so the zeros of the other pass can only come from the fill.
   for (bool zero : {false, true}) {
      SCOPED_TRACE(zero);
      if (b.shader)
         memctx_free(b.shader);
      stage = {};
      start(ZORN_SHADER_COMPUTE);
      b.shader->info.workgroup_size[0] = 8;
      b.shader->info.workgroup_size[1] = b.shader->info.workgroup_size[2] = 1;
      b.shader->info.zero_initialize_shared_memory = zero;
      nir_variable *tile =
         nir_shader_make_variable(b.shader, nir_var_mem_shared, glsl_array_of(glsl_uint_type(), 5, 0), "tile");
      nir_value *lane = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
      // The array has five elements and there are eight lanes, so the index wraps to stay in
      // bounds: lanes 5, 6 and 7 read elements 0, 1 and 2.
      nir_value *i = nir_builder_alu_2src(&b, nir_op_umod, lane, nir_builder_imm_int(&b, 5, 32));
      nir_value *v = nir_build_load_deref(&b, nir_build_deref_array(&b, nir_build_deref_var(&b, tile), i), 0);
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      out->src[0].value = v;
      out->num_components = 1;
      nir_builder_emit_instr(&b, &out->insn);

      ASSERT_EQ(VK_SUCCESS, lower());
      // Five uints of 4 bytes. The recorded size stays 20 although the fill goes up to 32.
      EXPECT_EQ(20u, b.shader->info.shared_size);
      interp_config c;
      c.workgroup_size[0] = 8;
      // 48 bytes leave 16 beyond the filled 32, enough to notice one chunk too many. Four bytes of
      // 0xab read as a uint give the 0xabababab expected below.
      c.shared.assign(48, 0xab);
      c.explicit_var_modes = nir_var_mem_shared;
      const interp_result r = interp_run(b.shader, c);
      ASSERT_EQ(interp_ok, r.status) << r.message;
      for (unsigned l = 0; l < 8; l++)
         EXPECT_EQ(zero ? 0u : 0xababababu, r.unit_outputs.at(0)[l].at(0)) << "lane " << l;
      // With the fill, bytes 0 to 31 are 0 and bytes 32 to 47 keep 0xab. Without it, all 48 keep
      // 0xab, as the shader writes no shared memory itself.
      for (size_t at = 0; at < r.shared.size(); at++)
         ASSERT_EQ(zero && at < 32 ? 0 : 0xab, r.shared[at]) << "byte " << at;
   }
}

// Compute stages end with their local IDs computed from the subgroup values, numbered as the
// shader's use of images asks: with an image and a height of 2 (not a multiple of 4) the
// invocations run down whole columns.
TEST_F(PipelineIr, ComputeLocalIdsFromSubgroupValues)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   start(ZORN_SHADER_COMPUTE);
   b.shader->info.workgroup_size[0] = 4;
   b.shader->info.workgroup_size[1] = 2;
   b.shader->info.workgroup_size[2] = 1;
   // Nothing loads from or stores to this image; it is declared only to bring about the column
   // order.
   nir_shader_make_variable(b.shader, nir_var_image,
                            glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), "img");
   nir_value *id = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_id, 0, 3, 32);
   nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
   out->src[0].value = id;
   out->num_components = 3;
   nir_builder_emit_instr(&b, &out->insn);
   ASSERT_EQ(VK_SUCCESS, lower());
   EXPECT_EQ(0u, count_intrinsics(b.shader, nir_intrinsic_load_local_invocation_id));
   interp_config c;
   c.workgroup_size[0] = 4;
   c.workgroup_size[1] = 2;
   // One subgroup of 8 holds the whole 4 by 2 workgroup, so the lane number is also the
   // invocation's number.
   c.subgroup_size = 8;
   const interp_result r = interp_run(b.shader, c);
   ASSERT_EQ(interp_ok, r.status) << r.message;
   for (unsigned l = 0; l < 8; l++) {
      // Columns are 2 high, so lane 5 is at x = 5 / 2 = 2 and y = 5 % 2 = 1. Numbered along rows
      // of 4 it would be at x = 1, y = 1.
      EXPECT_EQ(l / 2, r.unit_outputs.at(0)[l].at(0)) << "lane " << l;
      EXPECT_EQ(l % 2, r.unit_outputs.at(0)[l].at(1)) << "lane " << l;
   }
}

// Storage images are lowered before the layout maps them: a 128-bit format has no typed access
// on generation 8, so its load and store become raw accesses at computed byte offsets.
TEST_F(PipelineIr, StorageImagesBecomeRawAccessesWhereTypedOnesCannot)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   ozk_dset_layout_binding binding = {};
   binding.type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
   binding.data = OZK_DESC_SURFACE_STATE;
   binding.array_size = 1;
   binding.dynamic_offset_index = -1;
   ozk_dset_layout set = {};
   set.binding_count = 1;
   set.bindings = &binding;
   ozk_pipe_layout layout = {};
   layout.num_sets = 1;
   layout.sets[0] = {&set, 0};
   start(ZORN_SHADER_COMPUTE);
   const glsl_type *t = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
   nir_variable *img = nir_shader_make_variable(b.shader, nir_var_image, t, "img");
   // Four channels of 32 bits make the 128-bit format. It is set on the variable, which both
   // accesses below reach through their own deref.
   img->data.format_or_sampler = PIPE_FORMAT_R32G32B32A32_FLOAT;
   nir_value *coord = nir_builder_const(&b, 4, 32, nullptr);
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b.shader, nir_intrinsic_image_deref_load);
   load->num_components = 4;
   load->src[0].value = &nir_build_deref_var(&b, img)->def;
   load->src[1].value = coord;
   load->src[2].value = nir_builder_imm_int(&b, 0, 32);
   load->src[3].value = nir_builder_imm_int(&b, 0, 32);
   nir_intrinsic_set_image_dim(load, GLSL_SAMPLER_DIM_2D);
   nir_value_setup(&load->insn, &load->def, 4, 32);
   nir_builder_emit_instr(&b, &load->insn);
   nir_intrinsic_insn *store = nir_intrinsic_alloc(b.shader, nir_intrinsic_image_deref_store);
   store->num_components = 4;
   store->src[0].value = &nir_build_deref_var(&b, img)->def;
   store->src[1].value = coord;
   store->src[2].value = nir_builder_imm_int(&b, 0, 32);
   // The loaded value is what gets stored, so the load has a use and is still there to be counted.
   store->src[3].value = &load->def;
   store->src[4].value = nir_builder_imm_int(&b, 0, 32);
   nir_intrinsic_set_image_dim(store, GLSL_SAMPLER_DIM_2D);
   nir_builder_emit_instr(&b, &store->insn);
   ASSERT_EQ(VK_SUCCESS, lower(&layout));
   // Mapping the layout may turn a deref access into one by index, so both forms are added up and
   // the check does not depend on which one is left.
   EXPECT_EQ(0u, count_intrinsics(b.shader, nir_intrinsic_image_deref_load) +
                    count_intrinsics(b.shader, nir_intrinsic_image_load));
   EXPECT_EQ(0u, count_intrinsics(b.shader, nir_intrinsic_image_deref_store) +
                    count_intrinsics(b.shader, nir_intrinsic_image_store));
   // Exactly one raw load, and below one raw store: each access is replaced one for one, neither
   // dropped nor split.
   EXPECT_EQ(1u, count_intrinsics(b.shader, nir_intrinsic_image_deref_load_raw_korva) +
                    count_intrinsics(b.shader, nir_intrinsic_image_load_raw_korva));
   EXPECT_EQ(1u, count_intrinsics(b.shader, nir_intrinsic_image_deref_store_raw_korva) +
                    count_intrinsics(b.shader, nir_intrinsic_image_store_raw_korva));
}

} // namespace

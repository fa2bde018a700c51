// The dynamic state: every vkCmdSet command as one table (the state it writes, the identifiers
// it marks, and that equal state marks nothing), float comparison, the capacity checks of the
// indexed setters, the fill from a pipeline and the copy with its dirty-bit rules, and the
// command buffer's initialisation and reset.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "dyn_ids.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

// A command buffer with the driver's two pieces of storage installed.
struct dyn_fixture {
   // cb is constructed from rt.device, so rt has to be declared before it.
   test_runtime rt;
   test_command_buffer cb{rt.device.get()};
   vk_vi_state vi = {};
   vk_sample_locs locs = {};

   dyn_fixture()
   {
      // Puts the generic entry point into the device's dispatch slot for the newer depth-bias
      // command. The table below sets the bias through the older command too, and both rows expect
      // the same identifier, 29.
      rt.device->dispatch.slots[VK_DEVICE_SLOT_CmdSetDepthBias2EXT] =
         (PFN_vkVoidFunction)vk_generic_CmdSetDepthBias2EXT;
      reset();
   }
   // Returns the record to its initial values with nothing set or dirty. The two storage pointers
   // are installed after the init because the init writes the record that holds them. Tests that
   // check several cases on one fixture call this between them, since a leftover set bit would
   // change what the next setter marks.
   void reset()
   {
      vk_dyn_gfx_state_init(&cb.cmd.dynamic_state);
      cb.cmd.dynamic_state.vi = &vi;
      cb.cmd.dynamic_state.ms.sample_locations = &locs;
   }
   VkCommandBuffer handle() { return vk_command_buffer_to_handle(&cb.cmd); }
   vk_dyn_gfx_state &d() { return cb.cmd.dynamic_state; }
};

using setter = std::function<void(VkCommandBuffer)>;
using check = std::function<bool(const vk_dyn_gfx_state &)>;

// One setter under test. The identifiers must be listed in ascending order, because they are
// compared with ids_of, which walks the bits from 0 upwards. The second call has to differ from
// the first in at least one stored value, otherwise the changed-state step would find nothing
// marked.
struct setter_row {
   const char *what;
   std::vector<uint32_t> ids; // marked by a first call and by a call that changes the state
   setter first;
   setter second;             // changes the state
   check stored;              // holds after `second`
   // The empty default states the usual rule, that repeating an equal call marks nothing. The
   // vertex-input row overrides it.
   std::vector<uint32_t> again = {}; // marked by repeating `second`
};

// The a and b arrays differ in one field of their second element: height 4 against 5 here, and 2
// against 3 for the rectangles. A setter that compared the first element alone would miss the
// change.
const VkViewport vp_a[2] = {{0, 0, 64, 64, 0, 1}, {1, 2, 3, 4, 0, 1}};
const VkViewport vp_b[2] = {{0, 0, 64, 64, 0, 1}, {1, 2, 3, 5, 0, 1}};
const VkRect2D rect_a[2] = {{{0, 0}, {8, 8}}, {{1, 1}, {2, 2}}};
const VkRect2D rect_b[2] = {{{0, 0}, {8, 8}}, {{1, 1}, {2, 3}}};

// Builds the table. The setters are lambdas that run after this function has returned, so the
// descriptions they share are static and need no capture. Data used by a single call is local to
// its lambda, and the stored check then reads the command buffer's own record.
std::vector<setter_row> setter_rows()
{
   // Bindings 0 and 3 leave a gap, so the valid mask is (1 << 0) | (1 << 3) = 0x9 and not the 0x3
   // that counting the entries would give. The second entry must land in slot 3, not in slot 1.
   static const VkVertexInputBindingDescription2EXT bind[2] = {
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 0, 16,
       VK_VERTEX_INPUT_RATE_VERTEX, 1},
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 3, 24,
       VK_VERTEX_INPUT_RATE_INSTANCE, 2}};
   // Location 5 reads from binding 3 at offset 8, so the attribute mask becomes 1 << 5 = 0x20.
   static const VkVertexInputAttributeDescription2EXT attr[1] = {
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, 5, 3,
       VK_FORMAT_R32G32_SFLOAT, 8}};
   static const VkSampleLocationEXT locs[2] = {{0.25f, 0.25f}, {0.75f, 0.75f}};
   // Colour and alpha use different factors and operations, so a setter that mixed up the two
   // halves would fail the check.
   static const VkColorBlendEquationEXT eq = {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                              VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MAX};
   // The two premultiplication flags differ, so swapping source and destination would be noticed.
   static const VkColorBlendAdvancedEXT adv = {VK_BLEND_OP_MULTIPLY_EXT, VK_TRUE, VK_FALSE,
                                               VK_BLEND_OVERLAP_DISJOINT_EXT, VK_TRUE};
   using S = const vk_dyn_gfx_state &;
   // Several rows use awkward arguments on purpose. Booleans are normalised: a restart enable of 7
   // reads back as true, a depth clip of 5 as 1, and write enables {1, 0, 9} become bits 0 and 2,
   // which is 0x5. Indexed rows start above 0: viewports 1 + 2 put vp_b[1] into slot 2, and
   // scissors 14 + 2 fill the last two slots, 14 and 15, while the counts stay 0.
   return {
      {"vertex input", {0, 1, 2},
       [](VkCommandBuffer c) { vk_generic_CmdSetVertexInputEXT(c, 1, bind, 0, nullptr); },
       [](VkCommandBuffer c) { vk_generic_CmdSetVertexInputEXT(c, 2, bind, 1, attr); },
       [](S d) {
          // The strides are kept twice, in the vertex-input record and in vi_binding_strides, and
          // this call has to update both. Of its three identifiers, 1 is the one that an equal
          // call leaves unmarked; 0 and 2 are marked by each call, even when nothing changed.
          return d.vi->bindings_valid == 0x9 && d.vi->bindings[3].stride == 24 &&
                 d.vi->bindings[3].input_rate == 1 && d.vi->bindings[3].divisor == 2 &&
                 d.vi->attributes_valid == 0x20 && d.vi->attributes[5].binding == 3 &&
                 d.vi->attributes[5].offset == 8 && d.vi_bindings_valid == 0x9 &&
                 d.vi_binding_strides[3] == 24;
       },
       {0, 2}},
      {"topology", {3}, [](VkCommandBuffer c) { vk_generic_CmdSetPrimitiveTopology(c, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST); },
       [](VkCommandBuffer c) { vk_generic_CmdSetPrimitiveTopology(c, VK_PRIMITIVE_TOPOLOGY_LINE_LIST); },
       [](S d) { return d.ia.primitive_topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST; }},
      {"restart enable", {4}, [](VkCommandBuffer c) { vk_generic_CmdSetPrimitiveRestartEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetPrimitiveRestartEnable(c, 7); },
       [](S d) { return d.ia.primitive_restart_enable == true; }},
      {"restart index", {5}, [](VkCommandBuffer c) { vk_generic_CmdSetPrimitiveRestartIndexEXT(c, 0xFFFF); },
       [](VkCommandBuffer c) { vk_generic_CmdSetPrimitiveRestartIndexEXT(c, 0xFFFFFFFF); },
       [](S d) { return d.ia.primitive_restart_index == 0xFFFFFFFF; }},
      {"patch control points", {6}, [](VkCommandBuffer c) { vk_generic_CmdSetPatchControlPointsEXT(c, 3); },
       [](VkCommandBuffer c) { vk_generic_CmdSetPatchControlPointsEXT(c, 4); },
       [](S d) { return d.ts.patch_control_points == 4; }},
      {"domain origin", {7}, [](VkCommandBuffer c) { vk_generic_CmdSetTessellationDomainOriginEXT(c, VK_TESSELLATION_DOMAIN_ORIGIN_UPPER_LEFT); },
       [](VkCommandBuffer c) { vk_generic_CmdSetTessellationDomainOriginEXT(c, VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT); },
       [](S d) { return d.ts.domain_origin == 1; }},
      {"viewports", {9}, [](VkCommandBuffer c) { vk_generic_CmdSetViewport(c, 1, 2, vp_a); },
       [](VkCommandBuffer c) { vk_generic_CmdSetViewport(c, 1, 2, vp_b); },
       [](S d) { return d.vp.viewports[2].height == 5 && d.vp.viewport_count == 0; }},
      {"viewports with count", {8, 9}, [](VkCommandBuffer c) { vk_generic_CmdSetViewportWithCount(c, 1, vp_a); },
       [](VkCommandBuffer c) { vk_generic_CmdSetViewportWithCount(c, 2, vp_b); },
       [](S d) { return d.vp.viewport_count == 2 && d.vp.viewports[1].height == 5; }},
      {"scissors", {11}, [](VkCommandBuffer c) { vk_generic_CmdSetScissor(c, 14, 2, rect_a); },
       [](VkCommandBuffer c) { vk_generic_CmdSetScissor(c, 14, 2, rect_b); },
       [](S d) { return d.vp.scissors[15].extent.height == 3 && d.vp.scissor_count == 0; }},
      {"scissors with count", {10, 11}, [](VkCommandBuffer c) { vk_generic_CmdSetScissorWithCount(c, 1, rect_a); },
       [](VkCommandBuffer c) { vk_generic_CmdSetScissorWithCount(c, 2, rect_b); },
       [](S d) { return d.vp.scissor_count == 2 && d.vp.scissors[1].extent.height == 3; }},
      {"clip -1..1", {12}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthClipNegativeOneToOneEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthClipNegativeOneToOneEXT(c, 1); },
       [](S d) { return d.vp.depth_clip_negative_one_to_one; }},
      {"clamp range", {13},
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthClampRangeEXT(c, VK_DEPTH_CLAMP_MODE_VIEWPORT_RANGE_EXT, nullptr); },
       [](VkCommandBuffer c) {
          // The first call selects the viewport range and passes a null pointer, while this one
          // supplies a range. The mode and the range share identifier 13, so the check reads both.
          const VkDepthClampRangeEXT r = {0.25f, 0.5f};
          vk_generic_CmdSetDepthClampRangeEXT(c, VK_DEPTH_CLAMP_MODE_USER_DEFINED_RANGE_EXT, &r);
       },
       [](S d) { return d.vp.depth_clamp_mode == 1 && d.vp.depth_clamp_range.min == 0.25f && d.vp.depth_clamp_range.max == 0.5f; }},
      {"discard rectangles", {14}, [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleEXT(c, 2, 2, rect_a); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleEXT(c, 2, 2, rect_b); },
       [](S d) { return d.dr.rectangle_count == 2 && d.dr.rectangles[3].extent.height == 3; }},
      {"discard mode", {15}, [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleModeEXT(c, VK_DISCARD_RECTANGLE_MODE_INCLUSIVE_EXT); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleModeEXT(c, VK_DISCARD_RECTANGLE_MODE_EXCLUSIVE_EXT); },
       [](S d) { return d.dr.mode == VK_DISCARD_RECTANGLE_MODE_EXCLUSIVE_EXT; }},
      {"discard enable", {16}, [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleEnableEXT(c, 1); },
       [](S d) { return d.dr.enable; }},
      {"rasterizer discard", {17}, [](VkCommandBuffer c) { vk_generic_CmdSetRasterizerDiscardEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetRasterizerDiscardEnable(c, 1); },
       [](S d) { return d.rs.rasterizer_discard_enable; }},
      {"depth clamp", {18}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthClampEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthClampEnableEXT(c, 1); },
       [](S d) { return d.rs.depth_clamp_enable; }},
      {"depth clip", {19}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthClipEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthClipEnableEXT(c, 5); },
       [](S d) { return d.rs.depth_clip_enable == 1; }},
      {"polygon mode", {20}, [](VkCommandBuffer c) { vk_generic_CmdSetPolygonModeEXT(c, VK_POLYGON_MODE_FILL); },
       [](VkCommandBuffer c) { vk_generic_CmdSetPolygonModeEXT(c, VK_POLYGON_MODE_LINE); },
       [](S d) { return d.rs.polygon_mode == VK_POLYGON_MODE_LINE; }},
      {"cull mode", {21}, [](VkCommandBuffer c) { vk_generic_CmdSetCullMode(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetCullMode(c, VK_CULL_MODE_BACK_BIT); },
       [](S d) { return d.rs.cull_mode == VK_CULL_MODE_BACK_BIT; }},
      {"front face", {22}, [](VkCommandBuffer c) { vk_generic_CmdSetFrontFace(c, VK_FRONT_FACE_COUNTER_CLOCKWISE); },
       [](VkCommandBuffer c) { vk_generic_CmdSetFrontFace(c, VK_FRONT_FACE_CLOCKWISE); },
       [](S d) { return d.rs.front_face == VK_FRONT_FACE_CLOCKWISE; }},
      {"conservative", {23}, [](VkCommandBuffer c) { vk_generic_CmdSetConservativeRasterizationModeEXT(c, VK_CONSERVATIVE_RASTERIZATION_MODE_DISABLED_EXT); },
       [](VkCommandBuffer c) { vk_generic_CmdSetConservativeRasterizationModeEXT(c, VK_CONSERVATIVE_RASTERIZATION_MODE_OVERESTIMATE_EXT); },
       [](S d) { return d.rs.conservative_mode == 1; }},
      {"overestimation", {24}, [](VkCommandBuffer c) { vk_generic_CmdSetExtraPrimitiveOverestimationSizeEXT(c, 0.0f); },
       [](VkCommandBuffer c) { vk_generic_CmdSetExtraPrimitiveOverestimationSizeEXT(c, 0.5f); },
       [](S d) { return d.rs.extra_primitive_overestimation_size == 0.5f; }},
      {"provoking vertex", {26}, [](VkCommandBuffer c) { vk_generic_CmdSetProvokingVertexModeEXT(c, VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT); },
       [](VkCommandBuffer c) { vk_generic_CmdSetProvokingVertexModeEXT(c, VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT); },
       [](S d) { return d.rs.provoking_vertex == 1; }},
      {"raster stream", {27}, [](VkCommandBuffer c) { vk_generic_CmdSetRasterizationStreamEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetRasterizationStreamEXT(c, 2); },
       [](S d) { return d.rs.rasterization_stream == 2; }},
      {"bias enable", {28}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthBiasEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthBiasEnable(c, 1); },
       [](S d) { return d.rs.depth_bias.enable; }},
      {"bias through the older command", {29}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthBias(c, 1, 2, 3); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthBias(c, 1, 2, 4); },
       [](S d) { return d.rs.depth_bias.constant_factor == 1 && d.rs.depth_bias.clamp == 2 && d.rs.depth_bias.slope_factor == 4 && d.rs.depth_bias.representation == 0; }},
      {"bias with a representation", {29}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthBias(c, 1, 2, 3); },
       [](VkCommandBuffer c) {
          // The three factors equal those of the first call, so the chained representation is the
          // sole difference. Marking 29 here shows that the comparison covers the representation
          // and the exact flag as well as the floats.
          VkDepthBiasRepresentationInfoEXT rep = {VK_STRUCTURE_TYPE_DEPTH_BIAS_REPRESENTATION_INFO_EXT, nullptr,
                                                  VK_DEPTH_BIAS_REPRESENTATION_FLOAT_EXT, VK_TRUE};
          VkDepthBiasInfoEXT info = {VK_STRUCTURE_TYPE_DEPTH_BIAS_INFO_EXT, &rep, 1, 2, 3};
          vk_generic_CmdSetDepthBias2EXT(c, &info);
       },
       [](S d) { return d.rs.depth_bias.representation == VK_DEPTH_BIAS_REPRESENTATION_FLOAT_EXT && d.rs.depth_bias.exact; }},
      {"line width", {30}, [](VkCommandBuffer c) { vk_generic_CmdSetLineWidth(c, 1.0f); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLineWidth(c, 2.0f); },
       [](S d) { return d.rs.line.width == 2.0f; }},
      {"line mode", {31}, [](VkCommandBuffer c) { vk_generic_CmdSetLineRasterizationModeEXT(c, VK_LINE_RASTERIZATION_MODE_DEFAULT); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLineRasterizationModeEXT(c, VK_LINE_RASTERIZATION_MODE_BRESENHAM); },
       [](S d) { return d.rs.line.mode == VK_LINE_RASTERIZATION_MODE_BRESENHAM; }},
      {"stipple enable", {32}, [](VkCommandBuffer c) { vk_generic_CmdSetLineStippleEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLineStippleEnableEXT(c, 1); },
       [](S d) { return d.rs.line.stipple.enable; }},
      {"stipple", {33}, [](VkCommandBuffer c) { vk_generic_CmdSetLineStipple(c, 1, 0xAAAA); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLineStipple(c, 1, 0x5555); },
       [](S d) { return d.rs.line.stipple.factor == 1 && d.rs.line.stipple.pattern == 0x5555; }},
      {"shading rate", {34},
       [](VkCommandBuffer c) {
          // The zero-initialised operations are both KEEP, which together with a 1x1 size is a
          // rate that leaves the fragment size alone.
          const VkExtent2D size = {1, 1};
          const VkFragmentShadingRateCombinerOpKHR ops[2] = {};
          vk_generic_CmdSetFragmentShadingRateKHR(c, &size, ops);
       },
       [](VkCommandBuffer c) {
          // The size and the first operation repeat the first call, so the change is found only if
          // the second combiner operation is compared too.
          const VkExtent2D size = {1, 1};
          const VkFragmentShadingRateCombinerOpKHR ops[2] = {VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR,
                                                             VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MAX_KHR};
          vk_generic_CmdSetFragmentShadingRateKHR(c, &size, ops);
       },
       [](S d) { return d.fsr.combiner_ops[1] == VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MAX_KHR; }},
      {"samples", {35}, [](VkCommandBuffer c) { vk_generic_CmdSetRasterizationSamplesEXT(c, VK_SAMPLE_COUNT_1_BIT); },
       [](VkCommandBuffer c) { vk_generic_CmdSetRasterizationSamplesEXT(c, VK_SAMPLE_COUNT_4_BIT); },
       [](S d) { return d.ms.rasterization_samples == 4; }},
      {"sample mask", {36},
       [](VkCommandBuffer c) { vk_generic_CmdSetSampleMaskEXT(c, VK_SAMPLE_COUNT_4_BIT, nullptr); },
       [](VkCommandBuffer c) {
          // The record keeps the low 16 bits of the mask: 0xABCD1234 is stored as 0x1234. The
          // first call passes a null mask, so this row also covers going from no mask to an
          // explicit one.
          const VkSampleMask mask = 0xABCD1234;
          vk_generic_CmdSetSampleMaskEXT(c, VK_SAMPLE_COUNT_4_BIT, &mask);
       },
       [](S d) { return d.ms.sample_mask == 0x1234; }},
      {"alpha to coverage", {37}, [](VkCommandBuffer c) { vk_generic_CmdSetAlphaToCoverageEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetAlphaToCoverageEnableEXT(c, 1); },
       [](S d) { return d.ms.alpha_to_coverage_enable; }},
      {"alpha to one", {38}, [](VkCommandBuffer c) { vk_generic_CmdSetAlphaToOneEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetAlphaToOneEnableEXT(c, 1); },
       [](S d) { return d.ms.alpha_to_one_enable; }},
      {"sample locations enable", {39}, [](VkCommandBuffer c) { vk_generic_CmdSetSampleLocationsEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetSampleLocationsEnableEXT(c, 1); },
       [](S d) { return d.ms.sample_locations_enable; }},
      {"sample locations", {40},
       [](VkCommandBuffer c) {
          const VkSampleLocationsInfoEXT info = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT, nullptr,
                                                 VK_SAMPLE_COUNT_2_BIT, {1, 1}, 2, locs};
          vk_generic_CmdSetSampleLocationsEXT(c, &info);
       },
       [](VkCommandBuffer c) {
          // Only the y of the second location differs from locs, 0.5 against 0.75, so the contents
          // of the installed storage have to be compared, not just the count and the grid size.
          static const VkSampleLocationEXT other[2] = {{0.25f, 0.25f}, {0.75f, 0.5f}};
          const VkSampleLocationsInfoEXT info = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT, nullptr,
                                                 VK_SAMPLE_COUNT_2_BIT, {1, 1}, 2, other};
          vk_generic_CmdSetSampleLocationsEXT(c, &info);
       },
       [](S d) { return d.ms.sample_locations->per_pixel == 2 && d.ms.sample_locations->locations[1].y == 0.5f; }},
      {"feedback loops", {61}, [](VkCommandBuffer c) { vk_generic_CmdSetAttachmentFeedbackLoopEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetAttachmentFeedbackLoopEnableEXT(c, VK_IMAGE_ASPECT_DEPTH_BIT); },
       [](S d) { return d.feedback_loops == VK_IMAGE_ASPECT_DEPTH_BIT; }},
      {"depth test", {41}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthTestEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthTestEnable(c, 1); },
       [](S d) { return d.ds.depth.test_enable; }},
      {"depth write", {42}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthWriteEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthWriteEnable(c, 1); },
       [](S d) { return d.ds.depth.write_enable; }},
      {"depth compare", {43}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthCompareOp(c, VK_COMPARE_OP_LESS); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthCompareOp(c, VK_COMPARE_OP_GREATER); },
       [](S d) { return d.ds.depth.compare_op == VK_COMPARE_OP_GREATER; }},
      {"bounds enable", {44}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthBoundsTestEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthBoundsTestEnable(c, 1); },
       [](S d) { return d.ds.depth.bounds_test.enable; }},
      {"bounds", {45}, [](VkCommandBuffer c) { vk_generic_CmdSetDepthBounds(c, 0, 1); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthBounds(c, 0, 0.5f); },
       [](S d) { return d.ds.depth.bounds_test.max == 0.5f; }},
      {"stencil test", {46}, [](VkCommandBuffer c) { vk_generic_CmdSetStencilTestEnable(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetStencilTestEnable(c, 1); },
       [](S d) { return d.ds.stencil.test_enable; }},
      {"stencil op, back face only", {47},
       [](VkCommandBuffer c) { vk_generic_CmdSetStencilOp(c, VK_STENCIL_FACE_FRONT_AND_BACK, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS); },
       [](VkCommandBuffer c) { vk_generic_CmdSetStencilOp(c, VK_STENCIL_FACE_BACK_BIT, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_ZERO, VK_COMPARE_OP_LESS); },
       [](S d) { return d.ds.stencil.back.fail == VK_STENCIL_OP_REPLACE && d.ds.stencil.back.depth_fail == VK_STENCIL_OP_ZERO &&
                        d.ds.stencil.back.compare == VK_COMPARE_OP_LESS && d.ds.stencil.front.fail == VK_STENCIL_OP_KEEP &&
                        d.ds.stencil.front.compare == VK_COMPARE_OP_ALWAYS; }},
      {"compare mask, front only", {48}, [](VkCommandBuffer c) { vk_generic_CmdSetStencilCompareMask(c, VK_STENCIL_FACE_FRONT_AND_BACK, 0xFF); },
       [](VkCommandBuffer c) { vk_generic_CmdSetStencilCompareMask(c, VK_STENCIL_FACE_FRONT_BIT, 0x10F); },
       [](S d) { return d.ds.stencil.front.compare_mask == 0x0F && d.ds.stencil.back.compare_mask == 0xFF; }},
      {"write mask", {49}, [](VkCommandBuffer c) { vk_generic_CmdSetStencilWriteMask(c, VK_STENCIL_FACE_FRONT_AND_BACK, 0xFF); },
       [](VkCommandBuffer c) { vk_generic_CmdSetStencilWriteMask(c, VK_STENCIL_FACE_BACK_BIT, 0x3); },
       [](S d) { return d.ds.stencil.back.write_mask == 3 && d.ds.stencil.front.write_mask == 0xFF; }},
      {"reference", {50}, [](VkCommandBuffer c) { vk_generic_CmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_AND_BACK, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_AND_BACK, 7); },
       [](S d) { return d.ds.stencil.front.reference == 7 && d.ds.stencil.back.reference == 7; }},
      {"logic op enable", {51}, [](VkCommandBuffer c) { vk_generic_CmdSetLogicOpEnableEXT(c, 0); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLogicOpEnableEXT(c, 1); },
       [](S d) { return d.cb.logic_op_enable; }},
      {"logic op", {52}, [](VkCommandBuffer c) { vk_generic_CmdSetLogicOpEXT(c, VK_LOGIC_OP_COPY); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLogicOpEXT(c, VK_LOGIC_OP_XOR); },
       [](S d) { return d.cb.logic_op == VK_LOGIC_OP_XOR; }},
      {"write enables", {54},
       [](VkCommandBuffer c) { const VkBool32 e[2] = {1, 1}; vk_generic_CmdSetColorWriteEnableEXT(c, 2, e); },
       [](VkCommandBuffer c) { const VkBool32 e[3] = {1, 0, 9}; vk_generic_CmdSetColorWriteEnableEXT(c, 3, e); },
       [](S d) { return d.cb.color_write_enables == 0x5; }},
      {"blend enables", {55},
       [](VkCommandBuffer c) { const VkBool32 e[2] = {0, 0}; vk_generic_CmdSetColorBlendEnableEXT(c, 6, 2, e); },
       [](VkCommandBuffer c) { const VkBool32 e[2] = {0, 1}; vk_generic_CmdSetColorBlendEnableEXT(c, 6, 2, e); },
       [](S d) { return d.cb.attachments[7].blend_enable && !d.cb.attachments[6].blend_enable; }},
      {"blend equations", {56},
       [](VkCommandBuffer c) { const VkColorBlendEquationEXT e = {}; vk_generic_CmdSetColorBlendEquationEXT(c, 1, 1, &e); },
       [](VkCommandBuffer c) { vk_generic_CmdSetColorBlendEquationEXT(c, 1, 1, &eq); },
       [](S d) { const vk_cb_attachment &a = d.cb.attachments[1];
                 // Reads attachment 1, the index the call starts at, and looks at fields from both
                 // halves of the equation.
                 return a.src_color_factor == VK_BLEND_FACTOR_ONE && a.src_alpha_factor == VK_BLEND_FACTOR_SRC_ALPHA &&
                        a.dst_alpha_factor == VK_BLEND_FACTOR_ONE && a.alpha_blend_op == VK_BLEND_OP_MAX; }},
      {"write masks", {57},
       [](VkCommandBuffer c) { const VkColorComponentFlags m = 0xF; vk_generic_CmdSetColorWriteMaskEXT(c, 0, 1, &m); },
       [](VkCommandBuffer c) { const VkColorComponentFlags m = 0x3; vk_generic_CmdSetColorWriteMaskEXT(c, 0, 1, &m); },
       [](S d) { return d.cb.attachments[0].write_mask == 3; }},
      {"blend constants", {58},
       [](VkCommandBuffer c) { const float k[4] = {0, 0, 0, 0}; vk_generic_CmdSetBlendConstants(c, k); },
       [](VkCommandBuffer c) { const float k[4] = {0, 0, 0, 1}; vk_generic_CmdSetBlendConstants(c, k); },
       [](S d) { return d.cb.blend_constants[3] == 1; }},
      {"advanced blend marks only its own identifier", {64},
       [](VkCommandBuffer c) { const VkColorBlendAdvancedEXT a = {}; vk_generic_CmdSetColorBlendAdvancedEXT(c, 2, 1, &a); },
       [](VkCommandBuffer c) { vk_generic_CmdSetColorBlendAdvancedEXT(c, 2, 1, &adv); },
       [](S d) { const vk_cb_attachment &a = d.cb.attachments[2];
                 // The single advanced operation is stored as both the colour and the alpha
                 // operation. These are the fields that the ordinary blend equation uses too, so
                 // the last condition makes sure that DYN_CB_BLEND_EQUATIONS is not reported as
                 // set along with it.
                 return a.color_blend_op == VK_BLEND_OP_MULTIPLY_EXT && a.alpha_blend_op == VK_BLEND_OP_MULTIPLY_EXT &&
                        a.src_premultiplied && !a.dst_premultiplied && a.blend_overlap == VK_BLEND_OVERLAP_DISJOINT_EXT &&
                        a.clamp_results && !vk_dyn_test(d.set, DYN_CB_BLEND_EQUATIONS); }},
      {"attachment locations", {62},
       [](VkCommandBuffer c) {
          // A count of 3 with a null array is valid and stands for the identity mapping. It is
          // still a first call and marks 62, although the initial map is the identity already.
          const VkRenderingAttachmentLocationInfo info = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_LOCATION_INFO, nullptr, 3, nullptr};
          vk_generic_CmdSetRenderingAttachmentLocations(c, &info);
       },
       [](VkCommandBuffer c) {
          // VK_ATTACHMENT_UNUSED does not fit the small map entries and is stored as 0xFF. Entry 3
          // lies past the count of 3 and must read 3, its identity value.
          const uint32_t loc[3] = {2, 1, VK_ATTACHMENT_UNUSED};
          const VkRenderingAttachmentLocationInfo info = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_LOCATION_INFO, nullptr, 3, loc};
          vk_generic_CmdSetRenderingAttachmentLocations(c, &info);
       },
       [](S d) { return d.cal.color_map[0] == 2 && d.cal.color_map[2] == 0xFF && d.cal.color_map[3] == 3; }},
      {"input attachment indices", {63},
       [](VkCommandBuffer c) {
          const VkRenderingInputAttachmentIndexInfo info = {VK_STRUCTURE_TYPE_RENDERING_INPUT_ATTACHMENT_INDEX_INFO, nullptr, 2, nullptr, nullptr, nullptr};
          vk_generic_CmdSetRenderingInputAttachmentIndices(c, &info);
       },
       [](VkCommandBuffer c) {
          // Swapped indices show that the array is used and not the identity. The depth index 4 is
          // stored as it is, the null stencil pointer becomes 0xFE, and color_attachment_count
          // still reads 0xFF although the call passes a count of 2.
          const uint32_t idx[2] = {1, 0};
          const uint32_t depth = 4;
          const VkRenderingInputAttachmentIndexInfo info = {VK_STRUCTURE_TYPE_RENDERING_INPUT_ATTACHMENT_INDEX_INFO, nullptr, 2, idx, &depth, nullptr};
          vk_generic_CmdSetRenderingInputAttachmentIndices(c, &info);
       },
       [](S d) { return d.ial.color_map[0] == 1 && d.ial.color_map[1] == 0 && d.ial.depth_index == 4 &&
                        d.ial.stencil_index == 0xFE && d.ial.color_attachment_count == 0xFF; }},
   };
}

// Takes each row through five steps: a first call, the same call again, a changing call, the
// stored value, and the changing call again. The first call has to mark its identifiers even if
// the value equals the initial one. Line width shows this: the record starts at 1.0 and the row's
// first call sets 1.0, yet 30 is expected in dirty, because the identifier was not set before.
TEST(DynamicState, EverySetterAsOneTable)
{
   dyn_fixture f;
   const auto rows = setter_rows();
   // Collects the identifiers that the rows cover. It is indexed directly, so a row must not list
   // an identifier of DYN_GFX_ID_COUNT or above.
   std::vector<bool> seen(DYN_GFX_ID_COUNT);
   for (const setter_row &r : rows) {
      f.reset();
      r.first(f.handle());
      EXPECT_EQ(ids_of(f.d().dirty), r.ids) << r.what << ": first call";
      EXPECT_EQ(ids_of(f.d().set), r.ids) << r.what << ": first call";
      // Clears dirty alone and leaves set as it is. That separates this step from the first call:
      // with the identifier already set, a setter may only mark it if the value differs.
      f.d().dirty = {};
      r.first(f.handle());
      EXPECT_EQ(ids_of(f.d().dirty), r.again) << r.what << ": equal state again";
      f.d().dirty = {};
      r.second(f.handle());
      EXPECT_EQ(ids_of(f.d().dirty), r.ids) << r.what << ": changed state";
      // Marking and storing are checked separately, since a setter could mark a change and then
      // write the wrong field.
      EXPECT_TRUE(r.stored(f.d())) << r.what << ": stored value";
      f.d().dirty = {};
      r.second(f.handle());
      EXPECT_EQ(ids_of(f.d().dirty), r.again) << r.what << ": changed state again";
      for (uint32_t id : r.ids)
         seen[id] = true;
   }
   // Every identifier a vkCmdSet command owns has a row (53, 59 and 60 have no command, 25 is
   // set by pipelines only).
   for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
      if (id != 25 && id != 53 && id != 59 && id != 60) {
         EXPECT_TRUE(seen[id]) << "no row sets identifier " << id;
      }
}

// These commands are accepted and leave no trace: neither set nor dirty may gain a bit. The
// arguments are mostly non-zero, so a setter that stored them would count as a change from a
// cleared record.
TEST(DynamicState, OtherHardwareStatesAreIgnored)
{
   dyn_fixture f;
   const float table[2] = {1, 2};
   const VkViewportSwizzleNV swz = {};
   vk_generic_CmdSetViewportWScalingEnableNV(f.handle(), 1);
   vk_generic_CmdSetCoverageReductionModeNV(f.handle(), VK_COVERAGE_REDUCTION_MODE_TRUNCATE_NV);
   vk_generic_CmdSetCoverageToColorEnableNV(f.handle(), 1);
   vk_generic_CmdSetCoverageToColorLocationNV(f.handle(), 3);
   vk_generic_CmdSetCoverageModulationModeNV(f.handle(), VK_COVERAGE_MODULATION_MODE_RGB_NV);
   vk_generic_CmdSetCoverageModulationTableEnableNV(f.handle(), 1);
   vk_generic_CmdSetCoverageModulationTableNV(f.handle(), 2, table);
   vk_generic_CmdSetRepresentativeFragmentTestEnableNV(f.handle(), 1);
   vk_generic_CmdSetShadingRateImageEnableNV(f.handle(), 1);
   vk_generic_CmdSetViewportSwizzleNV(f.handle(), 0, 1, &swz);
   // Checking set as well as dirty matters because the pipeline copy works from the source's set
   // bits, so a stray one would travel on to other records.
   EXPECT_FALSE(vk_dyn_any(f.d().set));
   EXPECT_FALSE(vk_dyn_any(f.d().dirty));
}

TEST(DynamicState, SetterEdgeCases)
{
   // One fixture serves all the cases, with a reset before those that look at the complete set.
   dyn_fixture f;
   // A viewport without a count marks 9 only and leaves the count alone.
   vk_generic_CmdSetViewport(f.handle(), 1, 1, vp_a);
   EXPECT_EQ(ids_of(f.d().set), std::vector<uint32_t>{DYN_VP_VIEWPORTS});
   EXPECT_EQ(f.d().vp.viewport_count, 0);

   // The rectangle count is the call's count, not first + count.
   f.reset();
   // The call writes slot 2, but rectangle_count becomes 1, not 2 + 1 = 3.
   vk_generic_CmdSetDiscardRectangleEXT(f.handle(), 2, 1, rect_a);
   EXPECT_EQ(f.d().dr.rectangle_count, 1u);

   // A null sample mask stores 0xFFFF.
   f.reset();
   // The stored default does not depend on the sample count: four samples would need just 0xF, and
   // the full 16 bits are kept.
   vk_generic_CmdSetSampleMaskEXT(f.handle(), VK_SAMPLE_COUNT_4_BIT, nullptr);
   EXPECT_EQ(f.d().ms.sample_mask, 0xFFFF);

   // Colour-blend commands with a count of 0 do nothing.
   f.reset();
   // The arrays are null, so these calls must return before reading them. They must not set their
   // identifiers either, because no attachment has been given a value.
   vk_generic_CmdSetColorBlendEnableEXT(f.handle(), 0, 0, nullptr);
   vk_generic_CmdSetColorBlendEquationEXT(f.handle(), 0, 0, nullptr);
   vk_generic_CmdSetColorWriteMaskEXT(f.handle(), 0, 0, nullptr);
   vk_generic_CmdSetColorBlendAdvancedEXT(f.handle(), 0, 0, nullptr);
   EXPECT_FALSE(vk_dyn_any(f.d().set));

   // The strides of vkCmdBindVertexBuffers2 compare as 64-bit values against the stored 16-bit
   // ones and are stored truncated.
   f.reset();
   // 0x10010 is 65552, which needs 17 bits. Its low 16 bits are 0x10, the same as the 16 of the
   // first stride, so after truncation both bindings hold 16.
   const VkDeviceSize strides[2] = {16, 0x10010};
   vk_cmd_set_vertex_strides(&f.cb.cmd, 4, 2, strides);
   EXPECT_EQ(f.d().vi_binding_strides[5], 0x10);
   f.d().dirty = {};
   // Binding 5 now compares 65552 with its stored 16 and never matches, so repeating the same call
   // marks the strides again. Comparing after truncation would have marked nothing.
   vk_cmd_set_vertex_strides(&f.cb.cmd, 4, 2, strides);
   EXPECT_EQ(ids_of(f.d().dirty), std::vector<uint32_t>{DYN_VI_BINDING_STRIDES});
   const VkDeviceSize small[1] = {16};
   f.d().dirty = {};
   // Passes binding 4 alone, whose 16 equals the stored value, which shows that the mark above
   // came from the wide stride in binding 5.
   vk_cmd_set_vertex_strides(&f.cb.cmd, 4, 1, small);
   EXPECT_FALSE(vk_dyn_any(f.d().dirty));

   // This value arrives through a direct runtime call, not a vkCmdSet command, so it has no row in
   // the setter table and is covered here.
   vk_cmd_set_rp_attachments(&f.cb.cmd, 0x101);
   EXPECT_TRUE(vk_dyn_test(f.d().dirty, DYN_RP_ATTACHMENTS));
   EXPECT_EQ(f.d().rp_attachments, 0x101u);
}

// Two kinds of comparison exist and they disagree on two inputs. By value, 0.0 equals -0.0 and NaN
// never equals itself. By bytes, 0.0 and -0.0 differ in the sign bit and a NaN equals an identical
// NaN. Line width and depth bounds compare by value; blend constants and viewports compare by
// bytes. Changing a setter from one kind to the other alters when it marks state.
TEST(DynamicState, FloatsCompareByValueOrBytewise)
{
   dyn_fixture f;
   // The same variable feeds both calls of a NaN row, so the two have identical bits and the
   // bytewise rows can expect equality.
   const float nan = std::numeric_limits<float>::quiet_NaN();
   struct row {
      const char *what;
      setter a, b;
      // Whether call b marks anything after call a has set the identifier and dirty has been
      // cleared.
      bool b_marks;
   };
   const row rows[] = {
      {"line width 0.0 then -0.0 is equal", [](VkCommandBuffer c) { vk_generic_CmdSetLineWidth(c, 0.0f); },
       [](VkCommandBuffer c) { vk_generic_CmdSetLineWidth(c, -0.0f); }, false},
      {"line width NaN never equals", [nan](VkCommandBuffer c) { vk_generic_CmdSetLineWidth(c, nan); },
       [nan](VkCommandBuffer c) { vk_generic_CmdSetLineWidth(c, nan); }, true},
      {"depth bounds -0.0 equals 0.0", [](VkCommandBuffer c) { vk_generic_CmdSetDepthBounds(c, 0.0f, 1); },
       [](VkCommandBuffer c) { vk_generic_CmdSetDepthBounds(c, -0.0f, 1); }, false},
      {"blend constants compare bitwise", [](VkCommandBuffer c) { const float k[4] = {0, 0, 0, 0}; vk_generic_CmdSetBlendConstants(c, k); },
       [](VkCommandBuffer c) { const float k[4] = {-0.0f, 0, 0, 0}; vk_generic_CmdSetBlendConstants(c, k); }, true},
      {"blend constants NaN equal bitwise", [nan](VkCommandBuffer c) { const float k[4] = {nan, 0, 0, 0}; vk_generic_CmdSetBlendConstants(c, k); },
       [nan](VkCommandBuffer c) { const float k[4] = {nan, 0, 0, 0}; vk_generic_CmdSetBlendConstants(c, k); }, false},
      {"viewports compare bytewise", [](VkCommandBuffer c) { const VkViewport v = {0, 0, 1, 1, 0, 1}; vk_generic_CmdSetViewport(c, 0, 1, &v); },
       [](VkCommandBuffer c) { const VkViewport v = {-0.0f, 0, 1, 1, 0, 1}; vk_generic_CmdSetViewport(c, 0, 1, &v); }, true},
   };
   for (const row &r : rows) {
      f.reset();
      r.a(f.handle());
      // Without this, the mark that call a leaves as a first call would hide the result of call b.
      f.d().dirty = {};
      r.b(f.handle());
      EXPECT_EQ(vk_dyn_any(f.d().dirty), r.b_marks) << r.what;
   }
}

// Counts and indices past the records' arrays: a debug build stops at an assertion; every
// build stores what fits and writes nothing past the array.
TEST(DynamicState, IndicesPastTheArraysAreRefused)
{
   struct row {
      const char *what;
      setter call;
      // Used in builds without assertions only, since a debug build never returns from the call in
      // the process that runs it.
      check intact; // the entry in range was written and the neighbour past the array was not
   };
   // The elements hold distinct non-zero values while the record starts with zeros next to these
   // arrays, so a write past the end shows up as a non-zero neighbour.
   static const VkViewport vps[3] = {{1, 1, 1, 1, 0, 1}, {2, 2, 2, 2, 0, 1}, {3, 3, 3, 3, 0, 1}};
   static const VkRect2D rects[3] = {{{1, 1}, {1, 1}}, {{2, 2}, {2, 2}}, {{3, 3}, {3, 3}}};
   static const VkBool32 enables[3] = {1, 1, 1};
   static VkSampleLocationEXT many[33];
   using S = const vk_dyn_gfx_state &;
   // The names give first + count. Viewport 15 + 2 reaches slots 15 and 16 of 16 slots: slot 15
   // must be written and the second element dropped. Where the start itself is past the end, as
   // with viewport 17 or write mask 8, nothing may be stored at all. With a count of 17 the stored
   // count is cut to 16 as well, so later readers stay inside the array.
   const row rows[] = {
      {"viewport 15 + 2", [](VkCommandBuffer c) { vk_generic_CmdSetViewport(c, 15, 2, vps); },
       [](S d) { return d.vp.viewports[15].x == 1 && d.vp.scissors[0].offset.x == 0; }},
      {"viewport first 17", [](VkCommandBuffer c) { vk_generic_CmdSetViewport(c, 17, 1, vps); },
       [](S d) { return d.vp.scissors[1].offset.x == 0; }},
      {"17 viewports with count", [](VkCommandBuffer c) {
          // The x of 9 would appear in the first scissor if a seventeenth viewport were written.
          static VkViewport v17[17] = {};
          for (VkViewport &v : v17) v.x = 9;
          vk_generic_CmdSetViewportWithCount(c, 17, v17); },
       [](S d) { return d.vp.viewport_count == 16 && d.vp.scissors[0].offset.x == 0; }},
      {"scissor 15 + 3", [](VkCommandBuffer c) { vk_generic_CmdSetScissor(c, 15, 3, rects); },
       [](S d) { return d.vp.scissors[15].offset.x == 1 && d.dr.rectangle_count == 0; }},
      {"discard rectangle 7 + 2", [](VkCommandBuffer c) { vk_generic_CmdSetDiscardRectangleEXT(c, 7, 2, rects); },
       [](S d) { return d.dr.rectangles[7].offset.x == 1 && d.dr.rectangle_count <= 8; }},
      {"blend enable 7 + 2", [](VkCommandBuffer c) { vk_generic_CmdSetColorBlendEnableEXT(c, 7, 2, enables); },
       [](S d) { return d.cb.attachments[7].blend_enable && d.cb.blend_constants[0] == 0; }},
      {"write mask at 8", [](VkCommandBuffer c) { const VkColorComponentFlags m = 0xF; vk_generic_CmdSetColorWriteMaskEXT(c, 8, 1, &m); },
       [](S d) { return d.cb.blend_constants[0] == 0; }},
      {"33 sample locations", [](VkCommandBuffer c) {
          // The storage holds 32 locations, so the last of the 33 is dropped and slot 31 is the
          // final one to be written.
          for (VkSampleLocationEXT &l : many) l = {0.5f, 0.5f};
          const VkSampleLocationsInfoEXT info = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT, nullptr,
                                                 VK_SAMPLE_COUNT_16_BIT, {2, 2}, 33, many};
          vk_generic_CmdSetSampleLocationsEXT(c, &info); },
       [](S d) { return d.ms.sample_locations->locations[31].x == 0.5f; }},
      {"vertex binding 32", [](VkCommandBuffer c) {
          // Bindings are numbered 0 to 31, so 32 is the first invalid one. It must be left out of
          // the valid mask as well as the array.
          const VkVertexInputBindingDescription2EXT b = {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 32, 4, VK_VERTEX_INPUT_RATE_VERTEX, 1};
          vk_generic_CmdSetVertexInputEXT(c, 1, &b, 0, nullptr); },
       [](S d) { return d.vi_bindings_valid == 0 && d.vi->attributes_valid == 0; }},
      {"vertex location 40", [](VkCommandBuffer c) {
          // The binding array is empty, so the refused attribute is the one thing this call could
          // have recorded.
          const VkVertexInputAttributeDescription2EXT a = {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, 40, 0, VK_FORMAT_R8_UNORM, 0};
          vk_generic_CmdSetVertexInputEXT(c, 0, nullptr, 1, &a); },
       [](S d) { return d.vi->attributes_valid == 0; }},
      {"9 attachment locations", [](VkCommandBuffer c) {
          // The null array means identity, so entry 7, the last of the map, must hold 7 while the
          // ninth is dropped.
          const VkRenderingAttachmentLocationInfo info = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_LOCATION_INFO, nullptr, 9, nullptr};
          vk_generic_CmdSetRenderingAttachmentLocations(c, &info); },
       [](S d) { return d.cal.color_map[7] == 7; }},
   };
   for (const row &r : rows) {
      // A fresh fixture per row, because without assertions the call really runs in this process
      // and would leave its values for the next row.
      dyn_fixture f;
      // With assertions enabled the statement runs in a child process that must die with this
      // message, and this process's fixture stays untouched. With NDEBUG the macro simply executes
      // the statement here, which is why the check that follows is compiled for that case alone.
      EXPECT_DEBUG_DEATH(r.call(f.handle()), "past the end") << r.what;
#ifdef NDEBUG
      EXPECT_TRUE(r.intact(f.d())) << r.what;
#endif
   }
   // Strides past the 32 bindings.
   dyn_fixture f;
   // Starting at binding 31, the first stride fits and the second would go to slot 32.
   const VkDeviceSize strides[2] = {4, 8};
   EXPECT_DEBUG_DEATH(vk_cmd_set_vertex_strides(&f.cb.cmd, 31, 2, strides), "past the end");
#ifdef NDEBUG
   EXPECT_EQ(f.d().vi_binding_strides[31], 4);
   // The topology was never set in this fixture, so a value of 8 here would be the second stride
   // written past the array.
   EXPECT_EQ(f.d().ia.primitive_topology, 0);
#endif
}

// ---------------------------------------------------------------------------------------------
// Pipelines: the fill and the copy

struct pipeline_fixture {
   // Storage for the state records. The pipeline state p does not hold records but points at them,
   // so a test changes a value in all and removes a whole record by clearing its pointer in p.
   vk_gfx_all_state all = {};
   vk_gfx_pipeline_state p = {};
   vk_vi_state vi_storage = {};
   vk_sample_locs locs_storage = {};
   vk_dyn_gfx_state dyn = {};

   // Points p at seven records: ia, rs, cb, rp, view, ms and ds. The others stay null and count as
   // absent, which is why a filled state has no vertex-input record. All fixtures start with the
   // same values, so two of them differ exactly in what a test changes afterwards.
   pipeline_fixture()
   {
      all.rs.line.width = 1.0f;
      all.ia.primitive_topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      all.cb.attachment_count = 1;
      all.cb.color_write_enables = 0xFF;
      all.cb.attachments[0].write_mask = 0xF;
      all.rp.attachments = 0x1;
      all.view.view_mask = 0x3;
      all.ms.rasterization_samples = 1;
      all.ms.sample_mask = 0xFFFF;
      all.ds.stencil.write_enable = true;
      vk_ial_state_default(&all.ial);
      vk_cal_state_default(&all.cal);
      p.ia = &all.ia;
      p.rs = &all.rs;
      p.cb = &all.cb;
      p.rp = &all.rp;
      p.view = &all.view;
      p.ms = &all.ms;
      p.ds = &all.ds;
   }
   // Rebuilds dyn from the current contents of p and all, so changes to either must be made before
   // the call. The storage pointers have to be in place between the init and the fill, because the
   // fill writes sample locations through them. The result points at a member, so it lives as long
   // as the fixture and the next call overwrites it.
   vk_dyn_gfx_state *fill()
   {
      vk_dyn_gfx_state_init(&dyn);
      dyn.vi = &vi_storage;
      dyn.ms.sample_locations = &locs_storage;
      vk_dyn_gfx_state_fill_from_pipeline(&dyn, &p);
      return &dyn;
   }
};

TEST(DynamicState, FillFromAPipeline)
{
   pipeline_fixture pf;
   // State that the pipeline declares dynamic must be left for the setters, so the fill has to
   // skip this identifier although the rs record is present.
   vk_dyn_add(pf.p.dynamic, DYN_RS_LINE_WIDTH);
   const vk_dyn_gfx_state *d = pf.fill();
   EXPECT_TRUE(vk_dyn_test(d->set, DYN_VI_BINDINGS_VALID)); // always, even without a VI record
   EXPECT_FALSE(vk_dyn_test(d->set, DYN_VI_RECORD));
   EXPECT_TRUE(vk_dyn_test(d->set, DYN_IA_TOPOLOGY));
   EXPECT_FALSE(vk_dyn_test(d->set, DYN_RS_LINE_WIDTH)); // dynamic in the pipeline
   EXPECT_TRUE(vk_dyn_test(d->set, DYN_RS_CULL_MODE));
   EXPECT_TRUE(vk_dyn_test(d->set, DYN_VIEW_MASK));
   EXPECT_EQ(d->view_mask, 3u);
   EXPECT_TRUE(vk_dyn_test(d->set, DYN_CB_ATTACHMENT_COUNT)); // part of the colour-blend record
   EXPECT_EQ(d->cb.attachment_count, 1);
   // The fill records which values exist and marks none as changed. Dirty bits arise when the
   // filled state is copied into a command buffer.
   EXPECT_FALSE(vk_dyn_any(d->dirty));

   // Without colour attachments the attachment count is set, and 0, unless it is dynamic (here
   // without a colour-blend record, whose identifiers include the count).
   struct row {
      const char *what;
      bool has_rp;
      uint32_t attachments;
      bool count_dynamic;
      bool count_set;
   };
   // A pipeline known to have no colour attachments gets a definite count of 0. With unknown
   // attachment formats there may be colour attachments, so the count must stay unset, and a
   // dynamic count is left to its setter.
   const row rows[] = {
      {"no render-pass record", false, 0, false, true},
      {"depth only", true, VK_RP_ATTACHMENT_DEPTH, false, true},
      {"unknown formats count as colour", true, VK_RP_ATTACHMENTS_UNKNOWN, false, false},
      {"depth only, count dynamic", true, VK_RP_ATTACHMENT_DEPTH, true, false},
   };
   for (const row &r : rows) {
      pipeline_fixture q;
      q.all.rp.attachments = r.attachments;
      // The constructor has already pointed p at both records, so they are detached here, before
      // the fill.
      q.p.rp = r.has_rp ? &q.all.rp : nullptr;
      q.p.cb = nullptr;
      if (r.count_dynamic)
         vk_dyn_add(q.p.dynamic, DYN_CB_ATTACHMENT_COUNT);
      const vk_dyn_gfx_state *e = q.fill();
      EXPECT_EQ(vk_dyn_test(e->set, DYN_CB_ATTACHMENT_COUNT), r.count_set) << r.what;
      // The count is meaningful only when its identifier is set, so the rows that expect it unset
      // do not look at the value.
      if (r.count_set) {
         EXPECT_EQ(e->cb.attachment_count, 0) << r.what;
      }
   }

   // Discard rectangles: the enable follows the count.
   pipeline_fixture dr;
   // Just the count is given and the record's own enable stays false, so the true result below is
   // derived from the count being non-zero.
   dr.all.dr.rectangle_count = 2;
   dr.p.dr = &dr.all.dr;
   EXPECT_TRUE(dr.fill()->dr.enable);

   // Sample locations of the pipeline go into the installed storage when not dynamic.
   pipeline_fixture ms;
   vk_sample_locs own = {VK_SAMPLE_COUNT_2_BIT, {1, 1}, {{0.1f, 0.2f}, {0.3f, 0.4f}}};
   ms.all.ms.sample_locations = &own;
   EXPECT_EQ(ms.fill()->ms.sample_locations->locations[1].y, 0.4f);
   EXPECT_TRUE(vk_dyn_test(ms.dyn.set, DYN_MS_LOCATIONS));
   pipeline_fixture ms2;
   ms2.all.ms.sample_locations = &own;
   // Does the init and the fill by hand because the fixture's fill() would install the storage.
   // With nowhere to put the locations, the fill must leave the identifier unset instead of
   // claiming values that were not stored.
   vk_dyn_gfx_state_init(&ms2.dyn);
   vk_dyn_gfx_state_fill_from_pipeline(&ms2.dyn, &ms2.p); // no storage installed
   EXPECT_FALSE(vk_dyn_test(ms2.dyn.set, DYN_MS_LOCATIONS));
}

TEST(DynamicState, BindingPipelinesCopiesWithChangeDetection)
{
   dyn_fixture f;
   pipeline_fixture a;
   const vk_dyn_gfx_state *da = a.fill();
   // The command buffer starts with an empty set, so each identifier the pipeline sets is new and
   // is marked, whatever its value.
   vk_cmd_set_dyn_gfx_state(&f.cb.cmd, da);
   EXPECT_EQ(f.d().set, da->set);
   EXPECT_EQ(f.d().dirty, da->set); // everything is new
   EXPECT_EQ(f.d().view_mask, 0u);  // the view mask is marked but never copied

   // Binding the same pipeline again marks nothing.
   f.d().dirty = {};
   // All identifiers are set by now, so the copy decides by comparing values and finds them equal.
   vk_cmd_set_dyn_gfx_state(&f.cb.cmd, da);
   EXPECT_FALSE(vk_dyn_any(f.d().dirty));

   // A second pipeline that differs only in line width marks only 30.
   pipeline_fixture b;
   // b is a separate object with its own records, equal to a except for the width of 2 against 1.
   // Marking 30 alone therefore shows that contents are compared, not addresses or which pipeline
   // was bound.
   b.all.rs.line.width = 2.0f;
   vk_cmd_set_dyn_gfx_state(&f.cb.cmd, b.fill());
   EXPECT_EQ(ids_of(f.d().dirty), std::vector<uint32_t>{DYN_RS_LINE_WIDTH});
   EXPECT_EQ(f.d().rs.line.width, 2.0f);

   // A value a setter changed is marked again by the copy.
   f.d().dirty = {};
   vk_generic_CmdSetCullMode(f.handle(), VK_CULL_MODE_FRONT_BIT);
   // Drops the mark made by the setter itself, so the one expected below can come only from the
   // copy. It finds the front bit in the command buffer against a cull mode of 0 in pipeline b.
   f.d().dirty = {};
   vk_cmd_set_dyn_gfx_state(&f.cb.cmd, &b.dyn);
   EXPECT_EQ(ids_of(f.d().dirty), std::vector<uint32_t>{DYN_RS_CULL_MODE});
}

TEST(DynamicState, CopyRulesPerIdentifier)
{
   // Source records built by setters, copied into a fresh destination and into one holding other
   // values.
   dyn_fixture src;
   const uint32_t idx[2] = {1, 0};
   const VkRenderingInputAttachmentIndexInfo ial = {
      VK_STRUCTURE_TYPE_RENDERING_INPUT_ATTACHMENT_INDEX_INFO, nullptr, 2, idx, nullptr, nullptr};
   vk_generic_CmdSetRenderingInputAttachmentIndices(src.handle(), &ial);
   vk_generic_CmdSetViewportWithCount(src.handle(), 2, vp_b);
   vk_generic_CmdSetPrimitiveRestartIndexEXT(src.handle(), 0xFFFF);
   const VkBool32 en[2] = {1, 1};
   // Both attachments are enabled in the source, so the false value expected for attachment 1 in
   // the destination can only result from the attachment count limiting the copy.
   vk_generic_CmdSetColorBlendEnableEXT(src.handle(), 0, 2, en);
   src.d().cb.attachment_count = 1; // only attachment 0 is copied
   // The advanced-blend fields are written by hand and the identifier is added by hand. The
   // operation gets a recognisable value so that the check below can tell that this identifier
   // does not carry it across.
   src.d().cb.attachments[0].src_premultiplied = true;
   src.d().cb.attachments[0].color_blend_op = VK_BLEND_OP_MULTIPLY_EXT;
   vk_dyn_add(src.d().set, DYN_CB_BLEND_ADVANCED);

   dyn_fixture dst;
   vk_dyn_gfx_state_copy(&dst.d(), &src.d());
   EXPECT_EQ(dst.d().set, src.d().set);
   // The destination was fresh, so all the source's identifiers are marked, including 5, whose
   // value is not transferred.
   EXPECT_EQ(dst.d().dirty, src.d().set);
   EXPECT_EQ(dst.d().ia.primitive_restart_index, 0u); // 5 is marked, never copied
   EXPECT_EQ(dst.d().vp.viewports[1].height, 5);
   EXPECT_EQ(dst.d().ial.color_map[0], 1);
   EXPECT_TRUE(dst.d().cb.attachments[0].blend_enable);
   EXPECT_FALSE(dst.d().cb.attachments[1].blend_enable);
   EXPECT_TRUE(dst.d().cb.attachments[0].src_premultiplied);
   // The advanced-blend copy takes the premultiplication and the overlap only.
   EXPECT_EQ(dst.d().cb.attachments[0].color_blend_op, 0u);

   // Once set in the destination, equal values are not marked.
   dst.d().dirty = {};
   // The restart index still differs, 0 here against 0xFFFF in the source, and so does the enable
   // of attachment 1. Neither is marked: for these the copy looks at no value, or not past the
   // attachment count, so a mark depends on the identifier being newly set.
   vk_dyn_gfx_state_copy(&dst.d(), &src.d());
   EXPECT_FALSE(vk_dyn_any(dst.d().dirty));

   // The vertex-input record copies only what the source describes.
   dyn_fixture vsrc;
   const VkVertexInputBindingDescription2EXT b = {
      VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 1, 12,
      VK_VERTEX_INPUT_RATE_VERTEX, 1};
   // One binding at slot 1 gives a valid mask of 1 << 1 = 0x2 and leaves slot 0 undescribed.
   vk_generic_CmdSetVertexInputEXT(vsrc.handle(), 1, &b, 0, nullptr);
   dyn_fixture vdst;
   // A marker in the slot the source does not describe. Copying the whole record would replace 99
   // with the source's 0.
   vdst.vi.bindings[0].stride = 99;
   vk_dyn_gfx_state_copy(&vdst.d(), &vsrc.d());
   EXPECT_EQ(vdst.vi.bindings_valid, 0x2u);
   EXPECT_EQ(vdst.vi.bindings[1].stride, 12);
   EXPECT_EQ(vdst.vi.bindings[0].stride, 99);
   // The separate stride array has to follow the record, since it is stored outside it.
   EXPECT_EQ(vdst.d().vi_binding_strides[1], 12);
}

TEST(DynamicState, InitClearAndTheCommandBufferReset)
{
   dyn_fixture f;
   // A reference into the command buffer, not a copy, so the checks after the reset below see the
   // new contents.
   const vk_dyn_gfx_state &d = f.d();
   // These are the initial values that are not zero, so clearing the record with zeros would not
   // do. The attachment maps start as the identity, which is why entry 5 holds 5 and entry 7 holds
   // 7.
   EXPECT_EQ(d.rs.line.width, 1.0f);
   EXPECT_EQ(d.ds.depth.bounds_test.max, 1.0f);
   EXPECT_TRUE(d.ds.stencil.write_enable);
   EXPECT_EQ(d.ds.stencil.back.compare_mask, 0xFF);
   EXPECT_EQ(d.ds.stencil.front.write_mask, 0xFF);
   EXPECT_EQ(d.cb.attachment_count, 8);
   EXPECT_EQ(d.cb.color_write_enables, 0xFF);
   EXPECT_EQ(d.fsr.fragment_size.width, 1u);
   EXPECT_EQ(d.ial.color_map[5], 5);
   EXPECT_EQ(d.ial.color_attachment_count, 0xFF);
   EXPECT_EQ(d.ial.depth_index, 0xFE);
   EXPECT_EQ(d.cal.color_map[7], 7);

   // The command buffer's reset clears the state and keeps the driver's storage.
   const VkVertexInputBindingDescription2EXT b = {
      VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 1, 12,
      VK_VERTEX_INPUT_RATE_VERTEX, 1};
   // Fills the installed storage as well as the record, so the reset has something to clear in
   // both places.
   vk_generic_CmdSetVertexInputEXT(f.handle(), 1, &b, 0, nullptr);
   vk_generic_CmdSetLineWidth(f.handle(), 3.0f);
   // Unlike the fixture's own reset, which installs the storage pointers again by hand, this call
   // must keep them itself. It also has to clear what they point at: the mask goes from 0x2 to 0
   // and the stride of binding 1 from 12 to 0, or the next recording would start with old
   // bindings.
   vk_command_buffer_reset_state(&f.cb.cmd);
   EXPECT_FALSE(vk_dyn_any(d.set));
   EXPECT_FALSE(vk_dyn_any(d.dirty));
   EXPECT_EQ(d.rs.line.width, 1.0f);
   EXPECT_EQ(d.vi, &f.vi);
   EXPECT_EQ(f.vi.bindings_valid, 0u);
   EXPECT_EQ(f.vi.bindings[1].stride, 0);
   EXPECT_EQ(d.ms.sample_locations, &f.locs);
}

} // namespace

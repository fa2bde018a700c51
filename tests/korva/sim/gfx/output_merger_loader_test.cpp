// Drawing through the real Vulkan loader on korva-sim, on generations 7, 7.5 and 8: rectangles
// of two triangles each (their corners and depth, their colours and the shader's depth from push
// constants, which corner each vertex takes from a vertex buffer) drawn with dynamic rendering into a 32x32 target whose colour starts as a byte
// pattern, and depth and stencil attachments cleared to known values. The colour, depth and
// stencil are read back and compared with what the host works out by Vulkan's rules: every
// depth compare operation on each depth format, depth clamping and a shader's depth, stencil
// operations through masks, blending as a table of factors and operations, dual-source
// blending, the logic operations, write masks, an sRGB target, alpha-to-coverage on a 4-sample
// target, a shader's sample mask, 4-sample depth and stencil attachments resolved, the depth of
// each sample at its own position, two-sided
// stencil, depth bias, 16-bit targets under partial write masks, and occlusion queries over a
// partly hidden rectangle.
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "loader_kit.h"
#include "output_merger_depth_frag.spv.h"
#include "output_merger_dual_branch_frag.spv.h"
#include "output_merger_dual_depth_frag.spv.h"
#include "output_merger_dual_frag.spv.h"
#include "output_merger_dual_kill_frag.spv.h"
#include "output_merger_dual_undefined_frag.spv.h"
#include "output_merger_dual_unwritten_frag.spv.h"
#include "output_merger_frag.spv.h"
#include "output_merger_mask_frag.spv.h"
#include "output_merger_vert.spv.h"
#include "output_merger_viewport_vert.spv.h"
#include "transfer_device.h"
#include "vk_depth_stencil_rules.h"

namespace {

// Each test records one or more command buffers: the fixture builds pipelines from a
// pipeline_state, prepares colour and depth targets, draws rectangles described by push constants
// and copies the images into host buffers. The steps depend on their order: make_targets, render
// and read_back record into the same command buffer, and the buffers hold results once run has
// submitted it and waited. The expected texels are then worked out on the host by small models of
// depth storage, comparison, blending and stencil. The fixture keeps the pipelines and query pools
// it hands out and destroys them when the test ends.
constexpr uint32_t N = 32;

// The push constants of output_merger.vert and the fragment shaders.
struct draw_pc {
   // The struct is pushed whole, 72 bytes of three float quadruples and six 4-byte scalars, which
   // stays under the 128 bytes Vulkan guarantees for push constants. The shaders read the members
   // by offset, so a member moved or inserted here has to move in their blocks too. The order
   // within rect is left, top, right, bottom, with -1 at the top as in Vulkan's clip space.
   float rect[4] = {-1, -1, 1, 1}; // normalised device coordinates
   float colour[4] = {0, 0, 0, 0};
   float colour1[4] = {0, 0, 0, 0};
   // The depth at the rectangle's left edge before the viewport's transform; with dz at 0 the
   // whole rectangle is flat at this depth.
   float z = 0;
   float frag_depth = 0;
   float dz = 0;             // the depth's growth from the left edge to the right
   int32_t sample_mask = -1; // output_merger_mask.frag's gl_SampleMask
   int32_t rotate = 0;       // output_merger_mask.frag rotates the mask by the row
   int32_t viewport = 0;     // output_merger_viewport.vert's viewport index
};

// The rectangle of pixels [x0, x1) x [y0, y1) in normalised device coordinates.
draw_pc pixels(int x0, int y0, int x1, int y1, float z)
{
   // A pixel edge e maps to 2e/N - 1, so with N = 32 edge 8 becomes -0.5 and edge 16 becomes 0. N
   // is a power of two, so these values are exact in a float and the rectangle's edges fall on
   // pixel boundaries, away from pixel centres. The corners are not sorted: x0 greater than x1
   // gives the same pixels with the opposite winding, which the two-sided stencil test relies on.
   draw_pc pc;
   pc.rect[0] = 2.0f * (float)x0 / N - 1;
   pc.rect[1] = 2.0f * (float)y0 / N - 1;
   pc.rect[2] = 2.0f * (float)x1 / N - 1;
   pc.rect[3] = 2.0f * (float)y1 / N - 1;
   pc.z = z;
   return pc;
}

void set4(float *out, float a, float b, float c, float d)
{
   out[0] = a, out[1] = b, out[2] = c, out[3] = d;
}

// The values index the fixture's fs array, so their order has to follow the order in which SetUp
// creates the modules. The last one, none, has no slot there and stands for a pipeline without a
// fragment stage; a new shader goes before it and needs a larger array.
enum class fragment {
   colour,
   dual,
   depth,
   mask,
   dual_unwritten,
   dual_undefined,
   dual_depth,
   dual_kill,
   dual_branch,
   none
};

// A pipeline's fixed-function state.
struct pipeline_state {
   VkFormat colour = VK_FORMAT_R8G8B8A8_UNORM, depth = VK_FORMAT_UNDEFINED;
   // When set, the pipeline names the same format for its stencil attachment as for its depth, and
   // the depth image gets both aspects.
   bool stencil = false; // the depth format has stencil
   VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
   fragment fs = fragment::colour;
   // Everything after the structure type is zero, so the depth and stencil tests start disabled
   // and the depth compare operation starts as VK_COMPARE_OP_NEVER. A test that enables the depth
   // test must also choose the operation, or no fragment passes.
   VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
   // The default replaces the target: blending is off and all four channels are written. The
   // factors and operations count once blendEnable is set, but the write mask applies either way.
   VkPipelineColorBlendAttachmentState blend = {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                                VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xf};
   float constants[4] = {0, 0, 0, 0};
   bool logic = false;
   VkLogicOp logic_op = VK_LOGIC_OP_COPY;
   bool alpha_to_coverage = false;
   // The colour attachment: the image of `colour`, none at all, or one left unused (format
   // VK_FORMAT_UNDEFINED in the pipeline, no view in the rendering).
   enum { BOUND, NONE, UNUSED } colour_attachment = BOUND;
   // Needs the depthClamp feature, so the tests that set it look at the fixture's features first.
   bool depth_clamp = false;
   float min_depth = 0, max_depth = 1;
   // A bit for each sample. The value with all bits set is handled in pipeline() by passing no
   // mask at all, which Vulkan treats as every sample enabled.
   uint32_t sample_mask = ~0u;
   // The rectangles wind clockwise on the screen, so under this default they are back-facing. That
   // is why tests that do not care about facing give the front and back stencil states the same
   // value.
   VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
   bool depth_bias = false;
   // The three terms of Vulkan's depth bias. A clamp of 0 means no clamp, and any other value
   // needs the depthBiasClamp feature.
   float bias_constant = 0, bias_slope = 0, bias_clamp = 0;
   // Above 1: that many viewports over the whole target, viewport i's depth range that of
   // ranges[i], and the vertex shader that picks one by the push constants.
   uint32_t viewports = 1;
   // Pairs of minimum and maximum depth, read when viewports is above 1; there is room for four,
   // so viewports may not exceed that.
   float ranges[4][2] = {};
};

// A stencil face that always passes and applies `op` through `write_mask`.
VkStencilOpState stencil_face(VkCompareOp compare, VkStencilOp pass, uint32_t write_mask, uint32_t reference,
                              uint32_t compare_mask = 0xff)
{
   // The members in Vulkan's order are fail, pass, depth-fail, compare, compare mask, write mask
   // and reference. A fragment that fails the stencil test or the depth test therefore keeps the
   // stored value, and only the pass operation changes it.
   return {VK_STENCIL_OP_KEEP, pass, VK_STENCIL_OP_KEEP, compare, compare_mask, write_mask, reference};
}

// The byte pattern the colour target starts as.
uint8_t start_byte(uint32_t x, uint32_t y, uint32_t b)
{
   // The sum wraps modulo 256: byte 3 of pixel (1, 2) is 7 + 26 + 183 + 5 = 221, and byte 3 of
   // pixel (31, 31) is 808, stored as 40. Neighbouring pixels and bytes differ, so a texel written
   // to the wrong place or a swapped channel shows up as a mismatch where a plain fill would hide
   // it.
   return (uint8_t)(x * 7 + y * 13 + b * 61 + 5);
}

// The fixture shared by all the tests of this file. It creates the shader modules and the one
// pipeline layout before each test and offers the steps a test strings together: pipeline,
// make_targets, render, read_back and run. Handles returned by pipeline and query_pool belong to
// the fixture, so tests do not destroy them.
class OutputMerger : public transfer_device {
 protected:
   VkShaderModule vs = VK_NULL_HANDLE, viewport_vs = VK_NULL_HANDLE, fs[9] = {};
   VkPipelineLayout layout = VK_NULL_HANDLE;
   // Pipelines and query pools stay alive until TearDown, because a recorded command buffer refers
   // to them until its execution has finished.
   std::vector<VkPipeline> pipelines;
   std::vector<VkQueryPool> pools;
   // The features enabled on the device, not all those it has; tests decide from these whether to
   // skip.
   VkPhysicalDeviceFeatures features = {};
   bool output_viewport = false; // vertex shaders may pick among several viewports

   // Builds the feature chain for device creation and remembers what it asked for. The optional
   // features are copied from what the physical device reports, since asking for one it lacks
   // makes vkCreateDevice fail; dynamicRendering is requested unconditionally because all the
   // rendering here depends on it. The structures are static because the returned pointer is used
   // after this function has returned.
   const void *device_features() override
   {
      static VkPhysicalDeviceFeatures2 f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      static VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
      // The statics outlive a test, so they are filled afresh on each call; otherwise values and
      // chain pointers set for an earlier test would carry over into the next one.
      f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f13};
      f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
      f13.dynamicRendering = VK_TRUE;
      VkPhysicalDeviceFeatures all = {};
      ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &all);
      f.features.dualSrcBlend = all.dualSrcBlend;
      f.features.logicOp = all.logicOp;
      f.features.depthClamp = all.depthClamp;
      f.features.depthBiasClamp = all.depthBiasClamp;
      f.features.occlusionQueryPrecise = all.occlusionQueryPrecise;
      f.features.multiViewport = all.multiViewport;
      static VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceVulkan12Features have12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceFeatures2 query = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12};
      // The Vulkan 1.2 features come through a second query with the structure chained to it, as
      // the plain vkGetPhysicalDeviceFeatures call reports the 1.0 features only.
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &query);
      f12.shaderOutputViewportIndex = have12.shaderOutputViewportIndex;
      // Picking a viewport in the vertex shader takes two features: the shader must be allowed to
      // write the index, and the pipeline must be allowed more than one viewport.
      output_viewport = have12.shaderOutputViewportIndex && all.multiViewport;
      // Linked after f13 was reset above, as that reset also cleared its pNext. The finished chain
      // runs from f to f13 to f12.
      f13.pNext = &f12;
      features = f.features;
      return &f;
   }

   void SetUp() override
   {
      transfer_device::SetUp();
      // A fatal assertion in the base class returns from the base class's SetUp only. Without this
      // check the code below would go on to create modules on a device that may not exist.
      if (HasFatalFailure())
         return;
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_vert, sizeof(output_merger_vert), &vs), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_viewport_vert, sizeof(output_merger_viewport_vert),
                                          &viewport_vs),
                VK_SUCCESS);
      // From here the fragment modules fill fs[0] to fs[8] in the order of the fragment
      // enumeration. A module stored in another slot would still build, but tests would draw with
      // a shader they did not ask for.
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_frag, sizeof(output_merger_frag), &fs[0]), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_dual_frag, sizeof(output_merger_dual_frag), &fs[1]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_depth_frag, sizeof(output_merger_depth_frag), &fs[2]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_mask_frag, sizeof(output_merger_mask_frag), &fs[3]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_dual_unwritten_frag,
                                          sizeof(output_merger_dual_unwritten_frag), &fs[4]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_dual_undefined_frag,
                                          sizeof(output_merger_dual_undefined_frag), &fs[5]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_dual_depth_frag, sizeof(output_merger_dual_depth_frag),
                                          &fs[6]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_dual_kill_frag, sizeof(output_merger_dual_kill_frag),
                                          &fs[7]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, output_merger_dual_branch_frag, sizeof(output_merger_dual_branch_frag),
                                          &fs[8]),
                VK_SUCCESS);
      // One range covers both stages, from offset 0 over the whole draw_pc. Vulkan requires a push
      // to name all the stages of the range it overlaps, so vkCmdPushConstants in render passes
      // the same two stage flags.
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(draw_pc)};
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      li.pushConstantRangeCount = 1;
      li.pPushConstantRanges = &range;
      // The layout has no descriptor sets: a draw's inputs are its push constants and the vertex
      // buffer. All pipelines share it, so push constants stay compatible when render switches
      // pipelines between draws.
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &layout), VK_SUCCESS);
   }

   void TearDown() override
   {
      // The device is null when SetUp failed early, and then nothing made from it exists either.
      if (device) {
         // Destroying a pipeline or pool that a submitted command buffer still uses is not
         // allowed, so the device must be idle first. This matters most when a test ended early on
         // a failed assertion.
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         for (VkQueryPool q : pools)
            dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, q, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         // Modules that a failed SetUp did not reach are still VK_NULL_HANDLE, which Vulkan's
         // destroy calls ignore.
         for (VkShaderModule m : {vs, viewport_vs, fs[0], fs[1], fs[2], fs[3], fs[4], fs[5], fs[6], fs[7], fs[8]})
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      }
      // The base class's teardown comes last, because the objects above were created from the
      // device and must be gone before it is.
      transfer_device::TearDown();
   }

   // Translates a pipeline_state into a graphics pipeline for dynamic rendering and records the
   // handle for TearDown. The state is read during the call and not kept, so a test may change the
   // same pipeline_state and call again for a variant. The creation result is checked without
   // stopping the test, so after a failure the returned handle is null.
   VkPipeline pipeline(const pipeline_state &st)
   {
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(st.viewports > 1 ? viewport_vs : vs,
                                         st.fs == fragment::none ? VK_NULL_HANDLE : fs[(int)st.fs], stages);
      // A vertex is two floats, hence the stride of 8 bytes: a selector of 0 or 1 for x and
      // another for y. The position itself comes from the push constants' rect, so one small
      // vertex buffer serves all rectangles.
      const VkVertexInputBindingDescription binding = {0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attribute = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = vi.vertexAttributeDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.pVertexAttributeDescriptions = &attribute;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      loader_kit::target_64_state t;
      // The depth range here is what maps the rectangle's z to a stored depth: with a range of 0.2
      // to 0.6, z = 0.9 becomes 0.2 + 0.9 * 0.4 = 0.56.
      t.viewport = {0, 0, (float)N, (float)N, st.min_depth, st.max_depth};
      t.scissor = {{0, 0}, {N, N}};
      VkViewport viewports[4];
      VkRect2D scissors[4];
      // All four entries are filled whatever st.viewports says; the count set below decides how
      // many the pipeline reads. They share the full target as area and scissor and differ in
      // their depth ranges alone.
      for (uint32_t i = 0; i < 4; i++) {
         viewports[i] = {0, 0, (float)N, (float)N, st.ranges[i][0], st.ranges[i][1]};
         scissors[i] = t.scissor;
      }
      if (st.viewports > 1) {
         t.viewports.viewportCount = t.viewports.scissorCount = st.viewports;
         t.viewports.pViewports = viewports;
         t.viewports.pScissors = scissors;
      }
      t.rasterization.depthClampEnable = st.depth_clamp;
      t.multisample.rasterizationSamples = st.samples;
      t.multisample.alphaToCoverageEnable = st.alpha_to_coverage;
      // A local copy, because the multisample state takes a pointer that must stay valid until the
      // pipeline has been created. One 32-bit word is enough for the sample counts used here.
      const VkSampleMask sample_mask = st.sample_mask;
      if (st.sample_mask != ~0u)
         t.multisample.pSampleMask = &sample_mask;
      t.rasterization.frontFace = st.front_face;
      t.rasterization.depthBiasEnable = st.depth_bias;
      t.rasterization.depthBiasConstantFactor = st.bias_constant;
      t.rasterization.depthBiasSlopeFactor = st.bias_slope;
      t.rasterization.depthBiasClamp = st.bias_clamp;
      t.attachment = st.blend;
      t.blend.logicOpEnable = st.logic;
      t.blend.logicOp = st.logic_op;
      // The constants are fixed in the pipeline and no command sets them later, so two draws with
      // different constants need two pipelines.
      memcpy(t.blend.blendConstants, st.constants, sizeof(st.constants));
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      const VkFormat unused = VK_FORMAT_UNDEFINED;
      // The formats stated here have to agree with the attachments render binds. NONE gives no
      // colour attachment at all, while UNUSED keeps one slot whose format is undefined, matching
      // a null view in the rendering.
      rendering.colorAttachmentCount = st.colour_attachment == pipeline_state::NONE ? 0 : 1;
      rendering.pColorAttachmentFormats = st.colour_attachment == pipeline_state::UNUSED ? &unused : &st.colour;
      // Vulkan wants as many blend attachment states as the rendering has colour attachments, so
      // this count follows the one above, down to 0 for a pipeline without colour.
      t.blend.attachmentCount = rendering.colorAttachmentCount;
      rendering.depthAttachmentFormat = st.depth;
      rendering.stencilAttachmentFormat = st.stencil ? st.depth : VK_FORMAT_UNDEFINED;
      VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
      // Without a fragment shader the pipeline has the vertex stage alone, and the second element
      // of stages is not read.
      gi.stageCount = st.fs == fragment::none ? 1 : 2;
      gi.pStages = stages;
      gi.pVertexInputState = &vi;
      gi.pInputAssemblyState = &ia;
      t.apply(&gi);
      // Assigned after t.apply, so the choice made here stands whatever apply put in this pointer.
      // Without a depth format there is no depth or stencil state to give.
      gi.pDepthStencilState = st.depth != VK_FORMAT_UNDEFINED ? &st.ds : nullptr;
      gi.layout = layout;
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &gi, nullptr, &p),
                VK_SUCCESS);
      // Recorded before the handle is returned, so the test needs no cleanup of its own; a null
      // handle from a failed creation is harmless in TearDown.
      pipelines.push_back(p);
      return p;
   }

   // The targets of one test: the colour image (4 bytes a texel) starting as the pattern, the
   // depth (and stencil) image cleared to `depth` and `stencil`.
   struct targets {
      // Goes straight into VkRenderingInfo. It stays 1 for an unused attachment, whose view is
      // null, and is 0 when the pipeline was made without one.
      uint32_t colour_count = 1; // 0 with no colour attachment
      VkImage colour = VK_NULL_HANDLE, depth = VK_NULL_HANDLE;
      VkImageView colour_view = VK_NULL_HANDLE, depth_view = VK_NULL_HANDLE;
      VkImageAspectFlags depth_aspects = 0;
      // A multisampled depth (and stencil) attachment's resolve at the end of the rendering.
      VkImageView depth_resolve_view = VK_NULL_HANDLE;
      // The two aspects resolve by modes of their own; with both left at NONE no resolve takes
      // place and the resolve view may stay null.
      VkResolveModeFlagBits depth_resolve = VK_RESOLVE_MODE_NONE, stencil_resolve = VK_RESOLVE_MODE_NONE;
      // The colour the rendering clears its colour attachment to, when it clears it.
      bool clear_colour = false;
      // Copied into the attachment's clear value as floats, so it suits the normalised formats the
      // tests draw into.
      float colour_clear[4] = {0, 0, 0, 0};
   };

   // Bytes a texel of the colour formats the tests draw into.
   static uint32_t colour_bytes(VkFormat f)
   {
      // The size that falls through, 4, covers the 8-bit four-channel formats and
      // VK_FORMAT_R16G16_UNORM. The upload, the read-back and the host's indexing all take their
      // texel size from here or assume 4, so a new format of another size needs its own case.
      return f == VK_FORMAT_R16G16B16A16_UNORM ? 8 : f == VK_FORMAT_R8_UNORM ? 1 : f == VK_FORMAT_R8G8_UNORM ? 2 : 4;
   }

   // Creates the images and records the commands that give them their starting contents and leave
   // them in their attachment layouts. It must therefore be recorded before render in the same
   // command buffer. For a multisampled state the colour starts as zeros instead of the byte
   // pattern.
   targets make_targets(const pipeline_state &st, float depth, uint32_t stencil, VkCommandBuffer cb)
   {
      targets t;
      t.colour_count = st.colour_attachment == pipeline_state::NONE ? 0 : 1;
      // Without a bound colour image the colour handles stay null, and only the depth target is
      // prepared.
      if (st.colour_attachment != pipeline_state::BOUND)
         return depth_target(st, depth, stencil, cb, t);
      t.colour = image(VK_IMAGE_TYPE_2D, st.colour, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, st.samples);
      t.colour_view = view(t.colour, st.colour, VK_IMAGE_ASPECT_COLOR_BIT);
      // Vulkan copies buffers into single-sampled images only, so the pattern can be uploaded
      // here, while a multisampled image below has to be cleared instead.
      if (st.samples == VK_SAMPLE_COUNT_1_BIT) {
         const uint32_t bytes = colour_bytes(st.colour);
         const VkBuffer start = buffer(N * N * bytes);
         uint8_t *p = host(start);
         // The bytes are laid out row by row without padding, the layout region() describes to the
         // copy and the tests use when they compute (y * N + x) * bytes.
         for (uint32_t y = 0; y < N; y++)
            for (uint32_t x = 0; x < N; x++)
               for (uint32_t b = 0; b < bytes; b++)
                  p[(y * N + x) * bytes + b] = start_byte(x, y, b);
         to_layout(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         upload(cb, start, t.colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, region(VK_IMAGE_ASPECT_COLOR_BIT));
      } else {
         to_layout(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         // Zero in all four channels, alpha included. The tests that average samples rely on it:
         // red written to two samples of four over black resolves to half red.
         const VkClearColorValue black = {};
         const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
         dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, t.colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black,
                                                                1, &all);
      }
      // The rendering loads this image, so the barrier makes the transfer's writes visible to
      // attachment reads as well as writes. Blending and logic operations read the destination
      // too.
      change_layout(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      return depth_target(st, depth, stencil, cb, t);
   }

   // The depth (and stencil) image of the targets, when the state has one.
   targets depth_target(const pipeline_state &st, float depth, uint32_t stencil, VkCommandBuffer cb, targets t)
   {
      // The targets come in by value and go back out, so without a depth format the caller gets
      // them unchanged, with a null depth image that render takes as no depth attachment.
      if (st.depth == VK_FORMAT_UNDEFINED)
         return t;
      // The image view, the layout changes, the clear and render's choice of a stencil attachment
      // all follow this mask, which keeps them in agreement about whether stencil exists.
      t.depth_aspects = VK_IMAGE_ASPECT_DEPTH_BIT | (st.stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
      t.depth = image(VK_IMAGE_TYPE_2D, st.depth, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, st.samples);
      t.depth_view = view(t.depth, st.depth, t.depth_aspects);
      to_layout(cb, t.depth, t.depth_aspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      // The depth and stencil values are both given, but the clear touches just the aspects named
      // in the range below.
      const VkClearDepthStencilValue v = {depth, stencil};
      const VkImageSubresourceRange all = {t.depth_aspects, 0, 1, 0, 1};
      dfn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(cb, t.depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                          &v, 1, &all);
      // Early fragment tests are the first stage that reads or writes depth and stencil, so
      // waiting there covers the load, the tests and the writes of the rendering that follows.
      change_layout(cb, t.depth, t.depth_aspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
      return t;
   }

   // The region covers the whole image at mip level 0 and layer 0. The row length and image height
   // are left at 0, which tells Vulkan that the buffer is tightly packed. A copy names one aspect
   // at a time, so depth and stencil are read back into separate buffers.
   static VkBufferImageCopy region(VkImageAspectFlags aspect)
   {
      VkBufferImageCopy r = {};
      r.imageSubresource = {aspect, 0, 0, 1};
      r.imageExtent = {N, N, 1};
      return r;
   }

   // Renders the draws (each a pipeline and its push constants) into the targets, loading and
   // storing them; `around` records commands around each draw inside the rendering (queries).
   void render(VkCommandBuffer cb, const targets &t, const std::vector<std::pair<VkPipeline, draw_pc>> &draws,
               const std::function<void(size_t, bool)> &around = nullptr)
   {
      // Records one dynamic rendering over all of the targets. The attachments must already be in
      // their attachment layouts, as make_targets leaves them, and they are still in those layouts
      // afterwards, which is the layout the tests pass to read_back.
      VkRenderingAttachmentInfo colour = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      colour.imageView = t.colour_view;
      colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      // Loading keeps what make_targets put there. The tests compare the pixels outside a
      // rectangle with that starting content, so discarding it would break the checks.
      colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      // The depth attachment copies the colour's load and store operations before the block below
      // may change the colour's load to a clear. Copied later, it would clear the depth as well.
      VkRenderingAttachmentInfo depth = colour, stencil;
      if (t.clear_colour) {
         colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         memcpy(colour.clearValue.color.float32, t.colour_clear, sizeof(t.colour_clear));
      }
      depth.imageView = t.depth_view;
      depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      depth.resolveImageView = t.depth_resolve_view;
      depth.resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      // Copied once the views and layouts are set but before the resolve modes, which are the one
      // thing that differs between depth and stencil.
      stencil = depth;
      depth.resolveMode = t.depth_resolve;
      stencil.resolveMode = t.stencil_resolve;
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea = {{0, 0}, {N, N}};
      ri.layerCount = 1;
      ri.colorAttachmentCount = t.colour_count;
      ri.pColorAttachments = &colour;
      // A null pointer, not an attachment with a null view, tells the rendering that there is no
      // depth; stencil needs the depth image to carry the stencil aspect as well.
      ri.pDepthAttachment = t.depth ? &depth : nullptr;
      ri.pStencilAttachment = t.depth && (t.depth_aspects & VK_IMAGE_ASPECT_STENCIL_BIT) ? &stencil : nullptr;
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      // The two triangles' corners: (x0, y0), (x1, y0), (x0, y1) and (x1, y0), (x1, y1), (x0, y1).
      const float corners[12] = {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1};
      // The triangles share the diagonal from the top right to the bottom left, and both wind
      // clockwise on the screen. By the top-left rule a pixel centre on that diagonal belongs to
      // one triangle alone, so no pixel of a rectangle is blended, counted or stencilled twice.
      const VkBuffer vertices = buffer(sizeof(corners), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      memcpy(host(vertices), corners, sizeof(corners));
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      // The draws run in list order, and Vulkan keeps that order for depth, stencil and blending,
      // so a later entry sees the results of an earlier one. With an empty list the rendering
      // still loads, resolves and stores its attachments, which the depth copy test uses.
      for (size_t i = 0; i < draws.size(); i++) {
         if (around)
            around(i, true);
         dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, draws[i].first);
         // The whole struct is pushed for each draw, so no value is left over from the draw
         // before.
         dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout,
                                                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                                           sizeof(draw_pc), &draws[i].second);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         if (around)
            around(i, false);
      }
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
   }

   // Moves the image's aspect from `layout`, after attachment and transfer writes, to the
   // transfer-source layout.
   void to_transfer_src(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout layout)
   {
      // Moves one aspect of an image into the transfer-source layout. The source access covers
      // colour, depth and transfer writes, and the source stage covers all commands, so the same
      // barrier serves after a rendering, a resolve or a clear. It is broad on purpose of reuse;
      // the caller just has to name the layout the image is really in.
      VkImageMemoryBarrier mb = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      mb.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                         VK_ACCESS_TRANSFER_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      mb.oldLayout = layout;
      mb.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      mb.srcQueueFamilyIndex = mb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      mb.image = image;
      mb.subresourceRange = {aspect, 0, 1, 0, 1};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                                            &mb);
   }

   // Copies an aspect of a single-sampled image (in `layout`) into a new buffer.
   VkBuffer read_back(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout layout,
                      uint32_t bytes_per_texel)
   {
      // Records a copy and returns the buffer at once; its contents mean nothing until run has
      // returned. The image stays in the transfer-source layout afterwards, so a further use has
      // to start from that layout. A multisampled image cannot be copied to a buffer and must be
      // resolved first.
      const VkBuffer b = buffer(N * N * bytes_per_texel);
      to_transfer_src(cb, image, aspect, layout);
      download(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, region(aspect));
      return b;
   }

   // Submits and waits for the command buffer: korva-sim ran every batch without a hang and
   // rasterised every draw of triangles it reached.
   void run(VkCommandBuffer cb)
   {
      // Counts the draws that were examined, so that the check at the end can tell a run with no
      // draws from one whose draws all passed.
      uint32_t drawn = 0;
      for (const korva_sim_exec_record &r : submit_and_wait(cb)) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         for (const korva_sim_cs_draw &d : r.draws)
            if (strcmp(d.name, "3DPRIMITIVE") == 0 && d.topology != 0x0f) {
               // These are non-fatal expectations, so one bad draw is reported with its topology
               // and vertex count while the rest are still examined. Draws of topology 0x0f are
               // neither held to this check nor counted.
               EXPECT_TRUE(d.executed && d.rasterized) << "a draw of topology " << d.topology << ", "
                                                       << d.vertex_count << " vertices";
               drawn++;
            }
      }
      // Without a draw some comparisons would still succeed, for instance those of a compare
      // operation that rejects everything, whose expected result is the untouched target.
      EXPECT_GT(drawn, 0u);
   }

   bool supported_depth(VkFormat f)
   {
      // The images are rendered to with optimal tiling, so that is the set of format features that
      // matters here.
      return optimal_features(f, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
   }

   VkQueryPool query_pool(uint32_t count)
   {
      // A new pool's queries are in an undefined state. The tests record vkCmdResetQueryPool
      // before the rendering begins, because a reset is not allowed inside one.
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      qi.queryType = VK_QUERY_TYPE_OCCLUSION;
      qi.queryCount = count;
      VkQueryPool q = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &q), VK_SUCCESS);
      pools.push_back(q);
      return q;
   }
};

// ---- depth -----------------------------------------------------------------------------------

struct depth_format {
   VkFormat format;
   uint32_t bytes;
   // Zero doubles as the flag for a float format: stored_depth and the tests branch on it, and the
   // depth comparison takes it to choose between comparing floats and integers.
   double max; // the largest UNORM value, 0 for floats
};
// Tests pick entries by position: 0 is 16-bit, 1 is 24-bit and 2 is the float format. Reordering
// the table would change which format they run on.
const depth_format kDepthFormats[] = {{VK_FORMAT_D16_UNORM, 2, 65535.0},
                                      {VK_FORMAT_X8_D24_UNORM_PACK32, 4, 16777215.0},
                                      {VK_FORMAT_D32_SFLOAT, 4, 0}};

// A depth in the format, as Vulkan stores it (UNORM rounded to nearest).
uint32_t stored_depth(const depth_format &f, float z)
{
   // A float depth is returned as its raw bits without clamping, so that it can be compared with a
   // texel read from memory. A UNORM depth is clamped to [0, 1], scaled and rounded: 0.25 in 16
   // bits is 16383.75 and stores 16384, and 0.5 is 32767.5 and stores 32768. The product is taken
   // in double, as a float would lose the last bits of a 24-bit value.
   if (!f.max) {
      uint32_t u;
      memcpy(&u, &z, 4);
      return u;
   }
   return (uint32_t)std::lround(std::min(std::max((double)z, 0.0), 1.0) * f.max);
}

uint32_t read_texel(const uint8_t *p, uint32_t x, uint32_t y, uint32_t bytes)
{
   // Starts at zero because a 1-byte or 2-byte texel fills just the low bytes of the word on a
   // little-endian host. A texel may be 4 bytes at most. For the 24-bit format the top byte is
   // returned as it was copied, so the callers mask it off.
   uint32_t v = 0;
   memcpy(&v, p + (y * N + x) * bytes, bytes);
   return v;
}

// Compares two stored depths the way the depth test does, with a the incoming value and b the one
// in the attachment, so LESS means that the new depth is smaller. Both come as raw bits and are
// reinterpreted as floats when the format is one; UNORM values compare as integers.
bool vk_compare(VkCompareOp op, uint32_t a, uint32_t b, bool is_float)
{
   float fa, fb;
   memcpy(&fa, &a, 4);
   memcpy(&fb, &b, 4);
   // The comparison is reduced to -1, 0 or 1 once, and the operations below are tests of that
   // sign. The default case stands for VK_COMPARE_OP_ALWAYS.
   const int c = is_float ? (fa < fb ? -1 : fa > fb ? 1 : 0) : (a < b ? -1 : a > b ? 1 : 0);
   switch (op) {
   case VK_COMPARE_OP_NEVER: return false;
   case VK_COMPARE_OP_LESS: return c < 0;
   case VK_COMPARE_OP_EQUAL: return c == 0;
   case VK_COMPARE_OP_LESS_OR_EQUAL: return c <= 0;
   case VK_COMPARE_OP_GREATER: return c > 0;
   case VK_COMPARE_OP_NOT_EQUAL: return c != 0;
   case VK_COMPARE_OP_GREATER_OR_EQUAL: return c >= 0;
   default: return true;
   }
}

const uint8_t kRed[4] = {255, 0, 0, 255}, kGreen[4] = {0, 255, 0, 255};

// The left half holds a rectangle at depth 0.25 (drawn with the test always passing), the right
// half the clear value 0.5; a rectangle over the whole target at 0.25 then meets both halves
// under each compare operation, writing its depth and green where it passes.
TEST_F(OutputMerger, OverlappingRectanglesUnderEveryDepthCompare)
{
   for (const depth_format &f : kDepthFormats) {
      if (!supported_depth(f.format))
         continue;
      // The eight compare operations have consecutive values from NEVER to ALWAYS, so the loop
      // reaches all of them.
      for (int op = VK_COMPARE_OP_NEVER; op <= VK_COMPARE_OP_ALWAYS; op++) {
         pipeline_state st;
         st.depth = f.format;
         st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
         st.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
         // The first pipeline uses ALWAYS in every round, so the left half holds 0.25 whatever
         // operation is being tested. The second differs from it in the compare operation alone.
         const VkPipeline first = pipeline(st);
         st.ds.depthCompareOp = (VkCompareOp)op;
         const VkPipeline second = pipeline(st);
         const VkCommandBuffer cb = begin();
         const targets t = make_targets(st, 0.5f, 0, cb);
         draw_pc a = pixels(0, 0, N / 2, N, 0.25f), b = pixels(0, 0, N, N, 0.25f);
         set4(a.colour, 1, 0, 0, 1);
         set4(b.colour, 0, 1, 0, 1);
         // Both rectangles have the same depth, so the left half exercises equality and the right
         // half a smaller incoming depth. Under LESS the left stays red, as 0.25 is not below
         // 0.25, and the right turns green, as 0.25 is below 0.5. A case with a greater incoming
         // depth is not part of this scene.
         render(cb, t, {{first, a}, {second, b}});
         const VkBuffer colour = read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 4);
         const VkBuffer depth = read_back(cb, t.depth, VK_IMAGE_ASPECT_DEPTH_BIT,
                                          VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, f.bytes);
         run(cb);
         const uint32_t quarter = stored_depth(f, 0.25f), half = stored_depth(f, 0.5f);
         // Copying the 24-bit format gives 32-bit words whose top byte is undefined, so it is
         // removed before the comparison.
         const uint32_t mask = f.format == VK_FORMAT_X8_D24_UNORM_PACK32 ? 0xffffff : ~0u;
         for (uint32_t y = 0; y < N; y++)
            for (uint32_t x = 0; x < N; x++) {
               const uint32_t before = x < N / 2 ? quarter : half;
               // The operands are the stored forms, not the original floats, so equality is judged
               // after rounding to the format as the depth test judges it.
               const bool pass = vk_compare((VkCompareOp)op, quarter, before, !f.max);
               const uint32_t got = read_texel(host(depth), x, y, f.bytes) & mask;
               ASSERT_EQ(got, pass ? quarter : before) << "format " << f.format << ", op " << op << ", " << x << ", " << y;
               for (uint32_t k = 0; k < 4; k++) {
                  // A fragment that fails the depth test must leave the colour alone as well: red
                  // on the left, where the first rectangle drew, and the starting pattern on the
                  // right.
                  const uint8_t want = pass ? kGreen[k] : x < N / 2 ? kRed[k] : start_byte(x, y, k);
                  ASSERT_EQ(host(colour)[(y * N + x) * 4 + k], want)
                     << "format " << f.format << ", op " << op << ", pixel " << x << ", " << y << ", channel " << k;
               }
            }
      }
   }
}

// Depth clamping holds depths to the viewport's range [0.2, 0.6]: a rectangle at 0.9 (0.56
// after the viewport's transform without clamping) and a shader's depth of 0.95 store 0.6 with
// clamping; without it the rectangle stores 0.56.
TEST_F(OutputMerger, DepthClampAndTheShadersDepth)
{
   if (!features.depthClamp)
      GTEST_SKIP() << "the device has no depth clamping";
   // The float format is used so that the results can be read as depths without rounding to UNORM
   // steps.
   const depth_format &f = kDepthFormats[2];
   // In the first row 1.5 transforms to 0.2 + 1.5 * 0.4 = 0.8 and is held to 0.6. In the third the
   // rectangle lies at 0.32, well inside the range, so the 0.6 can only come from clamping the
   // shader's 0.95. In the last the shader's 0.1 lies below the viewport's minimum of 0.2 and is
   // expected unchanged, as clamping is off.
   struct row {
      bool clamp;
      fragment fs;
      float z, frag_depth, want;
   } rows[] = {{true, fragment::colour, 1.5f, 0, 0.6f},
               {false, fragment::colour, 0.9f, 0, 0.2f + 0.9f * 0.4f},
               {true, fragment::depth, 0.3f, 0.95f, 0.6f},
               {false, fragment::depth, 0.3f, 0.1f, 0.1f}};
   for (const row &r : rows) {
      pipeline_state st;
      st.depth = f.format;
      st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
      st.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
      st.depth_clamp = r.clamp;
      st.min_depth = 0.2f;
      st.max_depth = 0.6f;
      st.fs = r.fs;
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      // The depth is cleared to 1.0, a value none of the rows store, so a pixel the rectangle
      // missed cannot pass for one it covered.
      const targets t = make_targets(st, 1.0f, 0, cb);
      draw_pc pc = pixels(4, 4, 20, 20, r.z);
      // Set for all rows, but it reaches the depth only through the shader that writes a depth of
      // its own.
      pc.frag_depth = r.frag_depth;
      render(cb, t, {{p, pc}});
      const VkBuffer depth =
         read_back(cb, t.depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 4);
      run(cb);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            float got;
            memcpy(&got, host(depth) + (y * N + x) * 4, 4);
            const bool inside = x >= 4 && x < 20 && y >= 4 && y < 20;
            ASSERT_NEAR(got, inside ? r.want : 1.0f, 1e-6) << (r.clamp ? "clamped" : "unclamped") << ", pixel " << x << ", " << y;
         }
   }
}

// Depth clamping with four viewports of D32_SFLOAT depth ranges [0, 0.1], [0.2, 0.3], [0.4, 0.5]
// and [0.6, 0.7], each drawn into by a rectangle of its own, above and below the view volume's
// depths: each stores its own viewport's bound, not viewport 0's.
TEST_F(OutputMerger, DepthClampKeepsEachViewportsRange)
{
   // The test needs a viewport index written by the vertex shader as well as clamping, and
   // output_viewport already includes the multiViewport feature.
   if (!features.depthClamp || !output_viewport)
      GTEST_SKIP() << "the device has no depth clamping or no viewport index from vertex shaders";
   const depth_format &f = kDepthFormats[2];
   for (const bool above : {true, false}) {
      SCOPED_TRACE(above ? "above the view volume" : "below it");
      pipeline_state st;
      st.depth = f.format;
      st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
      st.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
      st.depth_clamp = true;
      st.viewports = 4;
      // The ranges do not overlap: viewport 2, for example, has [0.4, 0.5]. A clamp to another
      // viewport's bound therefore gives a value at least 0.1 away from the right one.
      for (uint32_t v = 0; v < 4; v++) {
         st.ranges[v][0] = 0.2f * (float)v;
         st.ranges[v][1] = 0.2f * (float)v + 0.1f;
      }
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      const targets t = make_targets(st, 1.0f, 0, cb);
      std::vector<std::pair<VkPipeline, draw_pc>> draws;
      // Rectangle v covers columns 8v to 8v + 7 in the top 16 rows. The viewports all span the
      // whole target, so the index changes the depth range and not the position.
      for (uint32_t v = 0; v < 4; v++) {
         // After the transform 1.5 lies above a viewport's maximum and -0.5 below its minimum: in
         // viewport 1 these are 0.35 and 0.15, clamped to 0.3 and 0.2.
         draw_pc pc = pixels(8 * (int)v, 0, 8 * (int)v + 8, 16, above ? 1.5f : -0.5f);
         pc.viewport = (int32_t)v;
         draws.push_back({p, pc});
      }
      render(cb, t, draws);
      const VkBuffer depth =
         read_back(cb, t.depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 4);
      run(cb);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            float got;
            memcpy(&got, host(depth) + (y * N + x) * 4, 4);
            const uint32_t v = x / 8;
            // The lower half was not drawn and keeps the clear value; above it the strip's own
            // maximum or minimum is expected, depending on the side the rectangle was on.
            const float want = y >= 16 ? 1.0f : st.ranges[v][above ? 1 : 0];
            ASSERT_NEAR(got, want, 1e-6) << "viewport " << v << ", pixel " << x << ", " << y;
         }
   }
}

// On a 4-sample depth attachment each sample keeps its own depth (and stencil): a red rectangle
// at 0.25 over the left half reaches samples 0 and 1 only (the pipeline's sample mask, or the
// shader's gl_SampleMask, which tests it late), then a
// green one over the whole target at 0.5 passes in samples 2 and 3 of the left half and in every
// sample of the right: by the depth test (less than the cleared 1.0), or with stencil by the
// stencil test alone (equal to the cleared 0 where the first wrote 1). The colour resolves to
// half red, half green on the left; the depth resolves to sample 0's, the smallest or the largest
// depth, and the stencil to sample 0's.
TEST_F(OutputMerger, FourSampleDepthAndStencilKeepEachSample)
{
   // The resolve properties are chained to the general ones, so one query yields both the sample
   // counts and the resolve modes the rows are filtered by.
   VkPhysicalDeviceDepthStencilResolveProperties rp = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES};
   VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &rp};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &p2);
   if (!(p2.properties.limits.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "no 4-sample depth attachments";
   const depth_format d24s8 = {VK_FORMAT_D24_UNORM_S8_UINT, 4, 16777215.0}, d32s8 = {VK_FORMAT_D32_SFLOAT_S8_UINT, 4, 0};
   struct row {
      depth_format f;
      bool stencil;
      VkResolveModeFlagBits mode;
      bool shader_mask = false;
   } rows[] = {{kDepthFormats[2], false, VK_RESOLVE_MODE_SAMPLE_ZERO_BIT},
               {kDepthFormats[2], false, VK_RESOLVE_MODE_MAX_BIT},
               {kDepthFormats[0], false, VK_RESOLVE_MODE_MIN_BIT},
               {kDepthFormats[1], false, VK_RESOLVE_MODE_MAX_BIT},
               {d24s8, true, VK_RESOLVE_MODE_SAMPLE_ZERO_BIT},
               {d32s8, true, VK_RESOLVE_MODE_MAX_BIT},
               {kDepthFormats[2], false, VK_RESOLVE_MODE_MAX_BIT, true},
               {d24s8, true, VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, true}};
   uint32_t ran = 0;
   for (const row &r : rows) {
      // A row is skipped when the device cannot use its format or its depth resolve mode, or
      // cannot resolve stencil to sample 0 where the row has stencil. The count above tells apart
      // a test where some rows ran and one where none did.
      if (!supported_depth(r.f.format) || !(rp.supportedDepthResolveModes & r.mode) ||
          (r.stencil && !(rp.supportedStencilResolveModes & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT)))
         continue;
      ran++;
      pipeline_state st;
      st.samples = VK_SAMPLE_COUNT_4_BIT;
      st.depth = r.f.format;
      st.stencil = r.stencil;
      st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
      st.ds.depthCompareOp = VK_COMPARE_OP_LESS;
      st.ds.stencilTestEnable = r.stencil;
      // Where the first rectangle reaches a sample, this writes stencil 1 there. The state has no
      // effect in rows without stencil, as the stencil test is disabled in them.
      st.ds.front = st.ds.back = stencil_face(VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_REPLACE, 0xff, 1);
      // Either way samples 0 and 1 are kept: by the pipeline's mask of 0x3 with the plain shader,
      // or by the shader's output of 0x3, pushed below, with the pipeline's mask full.
      st.sample_mask = r.shader_mask ? ~0u : 0x3;
      st.fs = r.shader_mask ? fragment::mask : fragment::colour;
      const VkPipeline first = pipeline(st);
      st.sample_mask = ~0u;
      st.fs = fragment::colour;
      if (r.stencil) {
         // The depth test now passes everywhere, so the stencil comparison alone decides. If the
         // depth test stayed at LESS, it would reject the same samples and hide a stencil kept per
         // pixel instead of per sample.
         st.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
         st.ds.front = st.ds.back = stencil_face(VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_KEEP, 0xff, 0);
      }
      const VkPipeline second = pipeline(st);
      const VkCommandBuffer cb = begin();
      targets t = make_targets(st, 1.0f, 0, cb);
      // Single-sampled, since it receives the resolved depth; it has the same format as the
      // source, as a depth resolve requires.
      const VkImage resolved = image(VK_IMAGE_TYPE_2D, st.depth, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
      to_layout(cb, resolved, t.depth_aspects, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
      t.depth_resolve_view = view(resolved, st.depth, t.depth_aspects);
      t.depth_resolve = r.mode;
      t.stencil_resolve = r.stencil ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_NONE;
      draw_pc a = pixels(0, 0, N / 2, N, 0.25f), b = pixels(0, 0, N, N, 0.5f);
      set4(a.colour, 1, 0, 0, 1);
      set4(b.colour, 0, 1, 0, 1);
      a.sample_mask = 0x3;
      // On the left, samples 0 and 1 end with red at 0.25 and samples 2 and 3 with green at 0.5.
      // On the right all four end with green at 0.5.
      render(cb, t, {{first, a}, {second, b}});
      const VkImage single = image(VK_IMAGE_TYPE_2D, st.colour, {N, N, 1});
      to_layout(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      to_transfer_src(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      VkImageResolve ir = {};
      ir.srcSubresource = ir.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      ir.extent = {N, N, 1};
      // The colour is resolved by a command after the rendering, unlike the depth, which resolves
      // as the rendering ends. Averaging two red and two green samples gives 127.5 in each
      // channel, hence the tolerance of one step below.
      dfn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, t.colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, single,
                                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &ir);
      const VkBuffer colour = read_back(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 4);
      const VkBuffer depth =
         read_back(cb, resolved, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, r.f.bytes);
      const VkBuffer stencil = r.stencil ? read_back(cb, resolved, VK_IMAGE_ASPECT_STENCIL_BIT,
                                                     VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 1)
                                         : VK_NULL_HANDLE;
      run(cb);
      const uint32_t mask = r.f.max == 16777215.0 ? 0xffffff : ~0u;
      // The left half's samples hold 0.25 and 0.5, so the maximum resolves to 0.5, while both the
      // minimum and sample 0 give 0.25. On the right all samples agree and the mode makes no
      // difference.
      const uint32_t left = stored_depth(r.f, r.mode == VK_RESOLVE_MODE_MAX_BIT ? 0.5f : 0.25f), right = stored_depth(r.f, 0.5f);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            const bool l = x < N / 2;
            const std::string where = "format " + std::to_string(r.f.format) + ", mode " + std::to_string(r.mode) +
                                      ", pixel " + std::to_string(x) + ", " + std::to_string(y);
            const float want[4] = {l ? 127.5f : 0.0f, l ? 127.5f : 255.0f, 0, 255};
            for (uint32_t k = 0; k < 4; k++)
               ASSERT_NEAR(host(colour)[(y * N + x) * 4 + k], want[k], 1.0) << where << ", channel " << k;
            ASSERT_EQ(read_texel(host(depth), x, y, r.f.bytes) & mask, l ? left : right) << where;
            if (r.stencil) {
               // The stencil resolves to sample 0, which the first rectangle set to 1 on the left
               // and which kept the cleared 0 on the right; the second pipeline's KEEP changes
               // neither.
               ASSERT_EQ(host(stencil)[y * N + x], l ? 1 : 0) << where;
            }
         }
   }
   if (!ran)
      GTEST_SKIP() << "no 4-sample depth format with a resolve mode here";
}

// Depth bias on triangles: the constant times the format's resolvable difference (2^-24 for
// 24-bit depths, 2^(e - 23) for floats whose largest depth in the primitive has exponent e)
// plus the slope factor times the larger depth slope, held to a non-zero clamp, added to the
// depth every pixel of a rectangle (its depth growing from left to right) stores.
TEST_F(OutputMerger, DepthBiasConstantSlopeAndClamp)
{
   struct row {
      const char *what;
      depth_format f;
      float constant, slope, clamp, z, dz;
   } rows[] = {{"float, constant", kDepthFormats[2], 64, 0, 0, 0.5f, 0},
               {"float, slope", kDepthFormats[2], 0, 2, 0, 0.25f, 0.24f},
               {"float, both", kDepthFormats[2], 1000, 0.5f, 0, 0.3f, -0.12f},
               {"float, clamped", kDepthFormats[2], 1e6f, 1, 0.002f, 0.5f, 0.24f},
               {"float, negative clamp", kDepthFormats[2], -1e6f, 0, -0.003f, 0.5f, 0},
               {"24-bit, constant and slope", kDepthFormats[1], 300, 0.5f, 0, 0.4f, 0.36f},
               {"16-bit, constant", kDepthFormats[0], 50, 0, 0, 0.6f, 0},
               // Factors that are not finite: an infinite bias takes the depth to the end of the
               // depth range, a NaN one (infinity times a flat slope among them) to its start.
               {"float, infinite constant", kDepthFormats[2], INFINITY, 0, 0, 0.5f, 0.24f},
               {"float, negative infinite constant", kDepthFormats[2], -INFINITY, 0, 0, 0.5f, 0.24f},
               {"float, NaN constant", kDepthFormats[2], NAN, 0, 0, 0.5f, 0.24f},
               {"float, infinite slope", kDepthFormats[2], 0, INFINITY, 0, 0.25f, 0.24f},
               {"float, infinite slope on a flat rectangle", kDepthFormats[2], 0, INFINITY, 0, 0.25f, 0},
               {"float, NaN slope and clamp", kDepthFormats[2], 0, NAN, NAN, 0.25f, 0.24f},
               {"float, infinite constant under a clamp", kDepthFormats[2], INFINITY, 0, 0.125f, 0.5f, 0},
               {"24-bit, NaN constant", kDepthFormats[1], NAN, 0, 0, 0.4f, 0.36f},
               {"24-bit, infinite constant", kDepthFormats[1], INFINITY, 0, 0, 0.4f, 0.36f}};
   constexpr int x0 = 4, y0 = 4, x1 = 28, y1 = 20;
   for (const row &r : rows) {
      // A clamp of NaN differs from 0 as well, so that row too needs the depthBiasClamp feature.
      if (!supported_depth(r.f.format) || (r.clamp != 0 && !features.depthBiasClamp))
         continue;
      pipeline_state st;
      st.depth = r.f.format;
      st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
      // With ALWAYS the biased depth is stored whatever it is, so the attachment shows the bias
      // itself and not the result of a comparison.
      st.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
      st.depth_bias = true;
      st.bias_constant = r.constant;
      st.bias_slope = r.slope;
      st.bias_clamp = r.clamp;
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      const targets t = make_targets(st, 1.0f, 0, cb);
      draw_pc pc = pixels(x0, y0, x1, y1, r.z);
      pc.dz = r.dz;
      render(cb, t, {{p, pc}});
      const VkBuffer depth = read_back(cb, t.depth, VK_IMAGE_ASPECT_DEPTH_BIT,
                                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, r.f.bytes);
      run(cb);
      // The host's bias: the slope per pixel across the rectangle, the unit of the format.
      const double slope = std::fabs((double)r.dz / (x1 - x0));
      const double top = std::max(r.z, r.z + r.dz);
      // For UNORM formats max + 1 is a power of two, which gives 2^-24 in 24 bits and 2^-16 in 16.
      // For floats the exponent of the largest depth counts: 0.5 has exponent -1, so the unit is
      // 2^-24 and a constant of 64 adds 2^-18, about 0.0000038.
      const double unit = r.f.max ? 1.0 / (r.f.max + 1) : std::ldexp(1.0, std::ilogb(top) - 23);
      // Computed in double by ordinary floating-point rules, so an infinite slope factor times a
      // slope of 0 gives NaN, as the flat rectangle's row expects.
      double bias = r.constant * unit + r.slope * slope;
      // A positive clamp is an upper bound and a negative one a lower bound; 0 and NaN satisfy
      // neither test and leave the bias alone. In the clamped row about 0.0596 from the constant
      // and 0.01 from the slope are cut to 0.002. An infinite constant under a clamp of 0.125
      // becomes finite, so that rectangle stores 0.625.
      if (r.clamp > 0)
         bias = std::min(bias, (double)r.clamp);
      if (r.clamp < 0)
         bias = std::max(bias, (double)r.clamp);
      const uint32_t mask = r.f.max == 16777215.0 ? 0xffffff : ~0u;
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            const bool inside = (int)x >= x0 && (int)x < x1 && (int)y >= y0 && (int)y < y1;
            // Depth is sampled at pixel centres: column 4, the first of the rectangle, lies 0.5 /
            // 24 of the way across.
            double z = r.z + r.dz * ((x + 0.5) - x0) / (x1 - x0) + bias;
            // Positive infinity becomes 1, while negative infinity and NaN become 0. Finite depths
            // are not touched here, as the rows with finite factors stay inside [0, 1].
            if (!std::isfinite(z))
               z = std::isnan(z) ? 0.0 : std::min(std::max(z, 0.0), 1.0);
            const uint32_t got = read_texel(host(depth), x, y, r.f.bytes) & mask;
            const std::string where = std::string(r.what) + ", pixel " + std::to_string(x) + ", " + std::to_string(y);
            if (!inside) {
               ASSERT_EQ(got, stored_depth(r.f, 1.0f)) << where;
            } else if (r.f.max) {
               // The 24-bit and 16-bit results may differ by two steps, which leaves room for the
               // interpolation's own rounding.
               ASSERT_NEAR((double)got, std::min(std::max(z, 0.0), 1.0) * r.f.max, 2.0) << where;
            } else {
               float f;
               memcpy(&f, &got, 4);
               // A NaN would also fail the comparison below, but this names the fault directly:
               // the depth attachment must not receive a NaN even when a bias factor is one.
               ASSERT_FALSE(std::isnan(f)) << where;
               ASSERT_NEAR(f, z, 1e-6) << where;
            }
         }
   }
}

// A 4-sample depth image drawn into (the left half at 0.25 in samples 0 and 1), copied whole to
// another 4-sample image, keeps every sample: the copy's largest depth resolves to the clear
// value 0.75 on the left and 0.25 nowhere else, its smallest to 0.25 on the left.
TEST_F(OutputMerger, FourSampleDepthCopiesKeepEachSample)
{
   VkPhysicalDeviceDepthStencilResolveProperties rp = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES};
   VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &rp};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &p2);
   // Both modes are needed, as together they show that the samples differ. The maximum proves that
   // some sample kept 0.75 and the minimum that some sample holds 0.25; a copy that spread one
   // sample over the pixel would fail one of them.
   const VkResolveModeFlags modes = VK_RESOLVE_MODE_MIN_BIT | VK_RESOLVE_MODE_MAX_BIT;
   if (!(p2.properties.limits.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT) ||
       (rp.supportedDepthResolveModes & modes) != modes)
      GTEST_SKIP() << "no 4-sample depth attachments resolved to their smallest and largest depth";
   const depth_format &f = kDepthFormats[2];
   for (const VkResolveModeFlagBits mode : {VK_RESOLVE_MODE_MIN_BIT, VK_RESOLVE_MODE_MAX_BIT}) {
      pipeline_state st;
      st.samples = VK_SAMPLE_COUNT_4_BIT;
      st.depth = f.format;
      st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
      st.ds.depthCompareOp = VK_COMPARE_OP_LESS;
      // Samples 0 and 1 receive 0.25 on the left; samples 2 and 3 keep the cleared 0.75.
      st.sample_mask = 0x3;
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      targets t = make_targets(st, 0.75f, 0, cb);
      render(cb, t, {{p, pixels(0, 0, N / 2, N, 0.25f)}});
      // The copy, then a rendering without draws that resolves it.
      const VkImage copy = image(VK_IMAGE_TYPE_2D, f.format, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                 VK_SAMPLE_COUNT_4_BIT);
      // The copy's target starts without contents, so all that the later resolve reads from it
      // must have come through the image copy.
      to_layout(cb, copy, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      to_transfer_src(cb, t.depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
      VkImageCopy ic = {};
      ic.srcSubresource = ic.dstSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
      ic.extent = {N, N, 1};
      // An image copy needs the same sample count on both sides and takes all the samples of a
      // texel along, unlike a resolve, which would merge them.
      dfn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, t.depth, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copy,
                                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &ic);
      change_layout(cb, copy, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
      const VkImage resolved = image(VK_IMAGE_TYPE_2D, f.format, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
      to_layout(cb, resolved, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
      // The second rendering reuses the first one's colour target, which is still in its
      // attachment layout, and swaps in the copied depth image with a resolve of its own.
      targets c = t;
      c.depth = copy;
      c.depth_view = view(copy, f.format, VK_IMAGE_ASPECT_DEPTH_BIT);
      c.depth_resolve_view = view(resolved, f.format, VK_IMAGE_ASPECT_DEPTH_BIT);
      c.depth_resolve = mode;
      // No draw is needed: the resolve belongs to the end of the rendering. Since no fragment
      // touches the depth here, the result depends on the copy alone. The draw that run insists on
      // comes from the first rendering.
      render(cb, c, {});
      const VkBuffer depth =
         read_back(cb, resolved, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 4);
      run(cb);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            // The left half gives 0.25 for the minimum and 0.75 for the maximum; the right half
            // was not drawn and holds 0.75 in all samples. The check is exact because both values
            // are stored without rounding in the float format.
            const float want = x < N / 2 && mode == VK_RESOLVE_MODE_MIN_BIT ? 0.25f : 0.75f;
            ASSERT_EQ(read_texel(host(depth), x, y, 4), stored_depth(f, want))
               << "mode " << mode << ", pixel " << x << ", " << y;
         }
   }
}

// A steep rectangle (its depth growing by 0.025 a pixel from 0.31 at column 8 to 0.71 at column
// 24) over a flat one at 0.5 on a 4-sample depth attachment, near where they cross (inside
// column 15): each sample takes the steep plane's depth at its own standard position where that
// is less than 0.5, so the pixels of the crossing keep some samples of each, and every other
// pixel of the steep one holds four different depths. Resolved to sample 0's, the smallest and
// the largest depth, compared with the host's interpolation at each sample.
TEST_F(OutputMerger, FourSampleDepthsAreTakenAtEachSample)
{
   VkPhysicalDeviceDepthStencilResolveProperties rp = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES};
   VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &rp};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &p2);
   // The host's model uses Vulkan's standard positions, so a device that places its samples
   // elsewhere cannot be compared with it.
   if (!(p2.properties.limits.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT) ||
       !p2.properties.limits.standardSampleLocations)
      GTEST_SKIP() << "no 4-sample depth attachments at the standard sample locations";
   // The horizontal offsets of samples 0 to 3 within a pixel. The vertical ones are not needed, as
   // the steep rectangle's depth changes along x alone.
   const double sx[4] = {0.375, 0.875, 0.125, 0.625};
   // Models the depth left in sample k of column x after both rectangles. In column 15 samples 0
   // and 2 take about 0.4944 and 0.4881 from the steep plane, while at samples 1 and 3 the plane
   // lies at about 0.5069 and 0.5006, so they keep the flat 0.5. The rectangle's edges fall
   // between pixels, so a column has all of its samples inside or none.
   auto sample_depth = [&](uint32_t x, uint32_t k) {
      const double z = 0.31 + 0.025 * ((double)x + sx[k] - 8);
      return x >= 8 && x < 24 && z < 0.5 ? z : 0.5;
   };
   uint32_t ran = 0;
   for (const depth_format &f : kDepthFormats)
      for (const VkResolveModeFlagBits mode :
           {VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, VK_RESOLVE_MODE_MIN_BIT, VK_RESOLVE_MODE_MAX_BIT}) {
         if (!supported_depth(f.format) || !(rp.supportedDepthResolveModes & mode))
            continue;
         ran++;
         SCOPED_TRACE(testing::Message() << "format " << f.format << ", mode " << mode);
         pipeline_state st;
         st.samples = VK_SAMPLE_COUNT_4_BIT;
         st.depth = f.format;
         st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
         st.ds.depthCompareOp = VK_COMPARE_OP_LESS;
         const VkPipeline p = pipeline(st);
         const VkCommandBuffer cb = begin();
         targets t = make_targets(st, 1.0f, 0, cb);
         const VkImage resolved = image(VK_IMAGE_TYPE_2D, f.format, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
         to_layout(cb, resolved, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
         t.depth_resolve_view = view(resolved, f.format, VK_IMAGE_ASPECT_DEPTH_BIT);
         t.depth_resolve = mode;
         draw_pc steep = pixels(8, 0, 24, N, 0.31f);
         // A growth of 0.4 over 16 columns is the 0.025 a pixel that the host's model uses.
         steep.dz = 0.4f;
         // The flat rectangle comes first and covers the target, so the cleared 1.0 is gone before
         // the steep one is tested, and outside the steep one the expected depth is 0.5.
         render(cb, t, {{p, pixels(0, 0, N, N, 0.5f)}, {p, steep}});
         const VkBuffer depth =
            read_back(cb, resolved, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, f.bytes);
         run(cb);
         const uint32_t mask = f.max == 16777215.0 ? 0xffffff : ~0u;
         for (uint32_t y = 0; y < N; y++)
            for (uint32_t x = 0; x < N; x++) {
               // The starting values for the two extremes are neutral, since the depths lie
               // between 0 and 1; for sample 0 this is already the answer and the loop leaves it
               // as it is.
               double want = mode == VK_RESOLVE_MODE_SAMPLE_ZERO_BIT ? sample_depth(x, 0)
                             : mode == VK_RESOLVE_MODE_MIN_BIT       ? 1.0
                                                                     : 0.0;
               for (uint32_t k = 0; k < 4; k++)
                  want = mode == VK_RESOLVE_MODE_MIN_BIT   ? std::min(want, sample_depth(x, k))
                         : mode == VK_RESOLVE_MODE_MAX_BIT ? std::max(want, sample_depth(x, k))
                                                           : want;
               const uint32_t got = read_texel(host(depth), x, y, f.bytes) & mask;
               if (f.max) {
                  // Four steps of tolerance cover the rounding of interpolation. They are far
                  // below the distance between two samples, which is at least 0.00625 here, or
                  // about 409 steps in 16 bits.
                  ASSERT_NEAR((double)got, std::lround(want * f.max), 4.0) << "pixel " << x << ", " << y;
               } else {
                  float g;
                  memcpy(&g, &got, 4);
                  ASSERT_NEAR(g, want, 1e-5) << "pixel " << x << ", " << y;
               }
            }
      }
   if (!ran)
      GTEST_SKIP() << "no 4-sample depth format with a resolve mode here";
}

// ---- stencil ---------------------------------------------------------------------------------

// Stencil cleared to 0xfe: the whole target increments clamping (0xff), the left half then
// increments wrapping (0x00), the top half decrements clamping through write mask 0x0f (the
// top left stays 0x00, the top right becomes 0xfe); a last rectangle tests equal to 0xff and
// colours only the bottom right.
TEST_F(OutputMerger, StencilIncrementsDecrementsAndMasks)
{
   VkFormat format = VK_FORMAT_UNDEFINED;
   // Takes the first supported format in this order; the check for UNDEFINED keeps later ones from
   // replacing it.
   for (VkFormat f : {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D16_UNORM_S8_UINT})
      if (format == VK_FORMAT_UNDEFINED && supported_depth(f))
         format = f;
   if (format == VK_FORMAT_UNDEFINED)
      GTEST_SKIP() << "no depth format with stencil";
   pipeline_state st;
   st.depth = format;
   st.stencil = true;
   st.ds.stencilTestEnable = VK_TRUE;
   // Builds a pipeline with the same state on both faces, so the rectangles' winding does not
   // matter. The colour mask follows the compare operation: the draws that always pass just update
   // the stencil, and the one that tests for equality is the one that may colour. The depth test
   // stays disabled, so the rectangles' depth plays no part.
   auto with = [&](VkStencilOpState face) {
      st.ds.front = st.ds.back = face;
      st.blend.colorWriteMask = face.compareOp == VK_COMPARE_OP_ALWAYS ? 0 : 0xf; // only the test colours
      return pipeline(st);
   };
   const VkPipeline inc_clamp = with(stencil_face(VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_INCREMENT_AND_CLAMP, 0xff, 0));
   const VkPipeline inc_wrap = with(stencil_face(VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_INCREMENT_AND_WRAP, 0xff, 0));
   // Only the low four bits may change. At the top right 0xff becomes 0xfe, and its low half is
   // written beside the untouched high half; at the top left 0x00 is already at the clamp's floor
   // and stays.
   const VkPipeline dec_clamp = with(stencil_face(VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_DECREMENT_AND_CLAMP, 0x0f, 0));
   // The write mask of 0 together with KEEP leaves the stencil as the first three draws made it,
   // so the values read back later are theirs.
   const VkPipeline equal = with(stencil_face(VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_KEEP, 0, 0xff));
   const VkCommandBuffer cb = begin();
   const targets t = make_targets(st, 1.0f, 0xfe, cb);
   draw_pc green = pixels(0, 0, N, N, 0.5f);
   set4(green.colour, 0, 1, 0, 1);
   // The draws build on each other's stencil in this order. Starting at 0xfe, the clamped
   // increment reaches 0xff everywhere, and the wrapping one then turns the left half over to
   // 0x00. With the last two exchanged for an earlier place, the values would differ.
   render(cb, t, {{inc_clamp, pixels(0, 0, N, N, 0.5f)},
                  {inc_wrap, pixels(0, 0, N / 2, N, 0.5f)},
                  {dec_clamp, pixels(0, 0, N, N / 2, 0.5f)},
                  {equal, green}});
   const VkBuffer colour = read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 4);
   const VkBuffer stencil =
      read_back(cb, t.depth, VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 1);
   run(cb);
   for (uint32_t y = 0; y < N; y++)
      for (uint32_t x = 0; x < N; x++) {
         // The bottom right keeps 0xff, the left half is 0x00 in both rows of quarters, and the
         // top right is 0xfe. Since one quarter alone holds the reference value, the colour check
         // also shows that the stencil comparison sees the results of the earlier draws.
         uint8_t want = 0xff;
         if (x < N / 2)
            want = 0x00;
         if (y < N / 2 && x >= N / 2)
            want = 0xfe;
         ASSERT_EQ(host(stencil)[y * N + x], want) << "pixel " << x << ", " << y;
         const bool coloured = want == 0xff;
         for (uint32_t b = 0; b < 4; b++)
            ASSERT_EQ(host(colour)[(y * N + x) * 4 + b], coloured ? kGreen[b] : start_byte(x, y, b))
               << "pixel " << x << ", " << y << ", byte " << b;
      }
}

// Two-sided stencil: a rectangle over the left half faces the front, its mirror image over the
// right half the back, both drawn by one pipeline whose front and back stencil states differ
// in compare operation, reference, masks and operations. The host applies each face's state
// to the cleared value by Vulkan's rules; the passing pixels take green.
TEST_F(OutputMerger, BackFacesTakeTheBackStencilState)
{
   VkFormat format = VK_FORMAT_UNDEFINED;
   for (VkFormat f : {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D16_UNORM_S8_UINT})
      if (format == VK_FORMAT_UNDEFINED && supported_depth(f))
         format = f;
   if (format == VK_FORMAT_UNDEFINED)
      GTEST_SKIP() << "no depth format with stencil";
   // The members of a state are the fail, pass and depth-fail operations, the compare operation,
   // the compare mask, the write mask and the reference. The start value is what the stencil is
   // cleared to.
   struct row {
      VkStencilOpState front, back;
      uint8_t start;
   } rows[] = {
      {{VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0xff, 0xff, 0},
       {VK_STENCIL_OP_INVERT, VK_STENCIL_OP_DECREMENT_AND_WRAP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0xff, 0xff, 0},
       0x00},
      {{VK_STENCIL_OP_ZERO, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_EQUAL, 0x0f, 0xf0, 0x35},
       {VK_STENCIL_OP_INCREMENT_AND_WRAP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_EQUAL, 0x0f, 0xff, 0x36},
       0x25},
      {{VK_STENCIL_OP_DECREMENT_AND_CLAMP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_GREATER, 0xff, 0xff, 0x10},
       {VK_STENCIL_OP_INVERT, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_LESS, 0xff, 0x0f, 0x10},
       0x20},
   };
   // In the second row the stencil starts at 0x25. The front compares 5 with 5 under mask 0x0f,
   // passes, and replaces the high half from 0x35, giving 0x35. The back compares 6 with 5, fails,
   // and its fail operation increments to 0x26. Applying either state to the wrong face would
   // therefore give a different stencil or colour.
   for (const row &r : rows) {
      pipeline_state st;
      st.depth = format;
      st.stencil = true;
      st.front_face = VK_FRONT_FACE_CLOCKWISE; // the rectangles' own winding faces the front
      st.ds.stencilTestEnable = VK_TRUE;
      st.ds.front = r.front;
      st.ds.back = r.back;
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      const targets t = make_targets(st, 1.0f, r.start, cb);
      // The second rectangle's left and right edges are exchanged, so it covers columns 16 to 31
      // with the opposite winding and faces the back.
      draw_pc front = pixels(0, 0, N / 2, N, 0.5f), back = pixels(N, 0, N / 2, N, 0.5f);
      set4(front.colour, 0, 1, 0, 1);
      set4(back.colour, 0, 1, 0, 1);
      render(cb, t, {{p, front}, {p, back}});
      const VkBuffer colour = read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 4);
      const VkBuffer stencil =
         read_back(cb, t.depth, VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 1);
      run(cb);
      for (const bool is_back : {false, true}) {
         const VkStencilOpState &f = is_back ? r.back : r.front;
         const uint8_t ref = (uint8_t)f.reference, s = r.start;
         // Vulkan puts the reference on the left: GREATER passes when the masked reference is
         // greater than the masked stored value. In the third row 0x10 against 0x20 thus fails
         // GREATER on the front and passes LESS on the back.
         const bool pass = vk_rules::vk_passes((vk_rules::vk_compare)f.compareOp, (uint8_t)(ref & f.compareMask),
                                               (uint8_t)(s & f.compareMask));
         // The operation works on the full stored value and the full reference; the compare mask
         // has no part in it. There is no depth test, so the depth-fail operation is not
         // considered.
         const uint8_t v = vk_rules::vk_stencil((vk_rules::vk_stencil_op)(pass ? f.passOp : f.failOp), s, ref);
         // Bits outside the write mask keep the old value. The third row's back face zeroes
         // through 0x0f, which leaves 0x20 as it was.
         const uint8_t want = (uint8_t)((s & ~f.writeMask) | (v & f.writeMask));
         for (uint32_t y = 0; y < N; y++)
            for (uint32_t x = is_back ? N / 2 : 0; x < (is_back ? N : N / 2); x++) {
               ASSERT_EQ(host(stencil)[y * N + x], want) << (is_back ? "back" : "front") << ", pixel " << x << ", " << y;
               for (uint32_t k = 0; k < 4; k++)
                  ASSERT_EQ(host(colour)[(y * N + x) * 4 + k], pass ? kGreen[k] : start_byte(x, y, k))
                     << (is_back ? "back" : "front") << ", pixel " << x << ", " << y << ", channel " << k;
            }
      }
   }
}

// ---- colour ----------------------------------------------------------------------------------

float factor(VkBlendFactor f, int k, const float *s, const float *s1, const float *d, const float *c)
{
   switch (f) {
   case VK_BLEND_FACTOR_ZERO: return 0;
   case VK_BLEND_FACTOR_ONE: return 1;
   case VK_BLEND_FACTOR_SRC_COLOR: return s[k];
   case VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR: return 1 - s[k];
   case VK_BLEND_FACTOR_DST_COLOR: return d[k];
   case VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR: return 1 - d[k];
   case VK_BLEND_FACTOR_SRC_ALPHA: return s[3];
   case VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA: return 1 - s[3];
   case VK_BLEND_FACTOR_DST_ALPHA: return d[3];
   case VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA: return 1 - d[3];
   case VK_BLEND_FACTOR_CONSTANT_COLOR: return c[k];
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR: return 1 - c[k];
   case VK_BLEND_FACTOR_CONSTANT_ALPHA: return c[3];
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA: return 1 - c[3];
   // The saturating factor is the smaller of the source's alpha and the room left in the target's
   // alpha, the same for red, green and blue; for the alpha channel Vulkan defines it as 1.
   case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE: return k == 3 ? 1 : std::min(s[3], 1 - d[3]);
   case VK_BLEND_FACTOR_SRC1_COLOR: return s1[k];
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR: return 1 - s1[k];
   case VK_BLEND_FACTOR_SRC1_ALPHA: return s1[3];
   // The remaining factor, one minus the second colour's alpha; a factor not listed above would
   // end up here as well.
   default: return 1 - s1[3];
   }
}

float blend(const VkPipelineColorBlendAttachmentState &b, int k, const float *s, const float *s1, const float *d,
            const float *c)
{
   // Alpha has an operation and factors of its own, so the channel decides which half of the state
   // applies.
   const bool alpha = k == 3;
   const VkBlendOp op = alpha ? b.alphaBlendOp : b.colorBlendOp;
   const float sf = factor(alpha ? b.srcAlphaBlendFactor : b.srcColorBlendFactor, k, s, s1, d, c);
   const float df = factor(alpha ? b.dstAlphaBlendFactor : b.dstColorBlendFactor, k, s, s1, d, c);
   float v;
   switch (op) {
   case VK_BLEND_OP_ADD: v = s[k] * sf + d[k] * df; break;
   case VK_BLEND_OP_SUBTRACT: v = s[k] * sf - d[k] * df; break;
   case VK_BLEND_OP_REVERSE_SUBTRACT: v = d[k] * df - s[k] * sf; break;
   // The minimum and maximum take the unscaled colours, as Vulkan ignores the factors for them.
   // That is why cases that name second-colour factors under these operations still have a defined
   // result.
   case VK_BLEND_OP_MIN: v = std::min(s[k], d[k]); break;
   default: v = std::max(s[k], d[k]); break;
   }
   // The targets are UNORM, so results are held to [0, 1]: a subtraction that goes below zero
   // stores 0 and a sum above one stores 1.
   return std::min(std::max(v, 0.0f), 1.0f);
}

float srgb_to_linear(float c)
{
   // The standard sRGB curve, linear near black and a power function above; linear_to_srgb below
   // is its inverse. They apply to red, green and blue, while alpha is stored linearly.
   return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float l)
{
   return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
}

// One row of the blend tables: a label for failure messages, the blend state, and the shader and
// format to draw with. The last three members have defaults, so a row that gives just a label and
// a state uses the one-colour shader on an RGBA8 target with all channels checked.
struct blend_case {
   const char *what;
   VkPipelineColorBlendAttachmentState state;
   fragment fs = fragment::colour;
   VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   // Channels whose blend takes a factor from a second colour the shader never writes: any
   // value inside the rectangle (the draw still may not lose the device or touch other pixels).
   VkColorComponentFlags undefined = 0;
};

// The write mask of all four channels, red in bit 0 to alpha in bit 3, the order in which the
// checks shift the mask by k.
constexpr VkColorComponentFlags ALL = 0xf;
using F = VkBlendFactor;
// The table pairs colour and alpha equations that differ from each other where it can, so that a
// state applied to the wrong half is seen. Rows with an undefined second colour mark just the
// channels whose factors read it; the other channels of the same pixel are still compared.
const blend_case kBlendCases[] = {
   {"source alpha over", {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                          VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL}},
   {"colour times destination, subtract", {VK_TRUE, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_OP_SUBTRACT,
                                           VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                                           VK_BLEND_OP_REVERSE_SUBTRACT, ALL}},
   {"constants, reverse subtract", {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
                                    VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_FACTOR_CONSTANT_ALPHA,
                                    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_OP_ADD, ALL}},
   {"alpha saturate", {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD,
                       VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_OP_ADD, ALL}},
   {"min and max", {VK_TRUE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MIN, VK_BLEND_FACTOR_ZERO,
                    VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MAX, ALL}},
   {"one minus destination, write mask red and alpha",
    {VK_TRUE, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_OP_ADD,
     VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT}},
   {"dual source", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_ADD,
                    VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_OP_ADD, ALL},
    fragment::dual},
   {"sRGB target, source alpha over", {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                       VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                       VK_BLEND_OP_ADD, ALL},
    fragment::colour, VK_FORMAT_R8G8B8A8_SRGB},
   {"dual source shader, factors of the first colour only",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual},
   {"dual source shader, blending off", {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                         VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL},
    fragment::dual},
   {"dual source, second colour declared and unwritten, alpha from it",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
     VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual_unwritten, VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_COMPONENT_A_BIT},
   {"dual source, second colour declared and unwritten, factors of the first colour only",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual_unwritten},
   {"dual source, second colour declared and unwritten, blending off",
    {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_OP_ADD, ALL},
    fragment::dual_unwritten},
   {"dual source, second colour undefined, alpha from it",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
     VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual_undefined, VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_COMPONENT_A_BIT},
   {"dual source, second colour undefined, factors of the first colour only",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual_undefined},
   {"dual source, second colour undefined, blending off",
    {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_OP_ADD, ALL},
    fragment::dual_undefined},
   {"dual source, no second colour, colour from it",
    {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_OP_ADD,
     VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, ALL},
    fragment::colour, VK_FORMAT_R8G8B8A8_UNORM,
    VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT},
};

// Each case blends one colour (and a second for dual source) over the pattern inside a
// rectangle; the host blends the pattern's bytes alike and allows one step of rounding.
TEST_F(OutputMerger, BlendFactorsAndOperations)
{
   // The channels of both colours and of the constants differ from each other, so a factor taken
   // from a wrong channel or a wrong source changes the result.
   const float src[4] = {0.8f, 0.3f, 0.55f, 0.6f}, src1[4] = {0.25f, 0.9f, 0.5f, 0.35f};
   const float constants[4] = {0.2f, 0.45f, 0.7f, 0.3f};
   for (const blend_case &c : kBlendCases) {
      // Second-colour factors and shaders need the dualSrcBlend feature. The last condition
      // catches the row that uses such factors with the one-colour shader, which the shader tests
      // alone would let through.
      if ((c.fs == fragment::dual || c.fs == fragment::dual_unwritten || c.fs == fragment::dual_undefined || c.undefined) &&
          !features.dualSrcBlend)
         continue;
      pipeline_state st;
      st.colour = c.format;
      st.blend = c.state;
      st.fs = c.fs;
      memcpy(st.constants, constants, sizeof(constants));
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      const targets t = make_targets(st, 0, 0, cb);
      // The rectangle starts at an odd row and ends at an odd column, so some 2x2 pixel blocks on
      // its border are partly covered, and a margin of untouched pixels remains on all sides.
      draw_pc pc = pixels(2, 3, 29, 30, 0.5f);
      memcpy(pc.colour, src, sizeof(src));
      memcpy(pc.colour1, src1, sizeof(src1));
      render(cb, t, {{p, pc}});
      const VkBuffer colour = read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 4);
      run(cb);
      const bool srgb = c.format == VK_FORMAT_R8G8B8A8_SRGB;
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            const bool inside = x >= 2 && x < 29 && y >= 3 && y < 30;
            float d[4];
            for (int k = 0; k < 4; k++) {
               d[k] = start_byte(x, y, k) / 255.0f;
               // An sRGB target is decoded before blending and the result encoded again
               // afterwards, so the host blends in linear light too; alpha skips both steps.
               if (srgb && k < 3)
                  d[k] = srgb_to_linear(d[k]);
            }
            for (int k = 0; k < 4; k++) {
               // For source alpha over, red at pixel (2, 3) starts as byte 58, or about 0.2275.
               // The blend gives 0.8 * 0.6 + 0.2275 * 0.4, about 0.571, and the expected byte is
               // near 145.6.
               float want = blend(c.state, k, src, src1, d, constants);
               if (srgb && k < 3)
                  want = linear_to_srgb(want);
               const bool written = inside && (c.state.colorWriteMask >> k & 1);
               const float got = host(colour)[(y * N + x) * 4 + k];
               if (!written) {
                  // Pixels outside the rectangle and channels outside the write mask must be
                  // exactly as they were, with no rounding allowed, since nothing may write them.
                  ASSERT_EQ(got, start_byte(x, y, k)) << c.what << ", pixel " << x << ", " << y << ", channel " << k;
               } else if (!(c.undefined >> k & 1)) {
                  ASSERT_NEAR(got, want * 255.0f, 1.0) << c.what << ", pixel " << x << ", " << y << ", channel " << k;
               }
            }
         }
   }
}

// Dual-source shapes drawn one after another in one rendering, each pipeline into a strip of its
// own, in both orders: shaders that write the second colour beside a depth of their own, before a
// discard no pixel takes or inside a branch every pixel takes, that leave it unwritten or write an
// undefined value, and the one-colour shader, under factors that read the second colour or not,
// minimum and maximum (whose factors count for nothing), subtractions and a partial write mask.
// Each strip's channels are what its blend gives, those that take an unwritten second colour
// anything; the formats hold their channels in other orders and numbers.
const blend_case kDualSourceShapes[] = {
   {"second colour beside a depth", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
                                     VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                     VK_BLEND_OP_ADD, ALL},
    fragment::dual_depth},
   {"second colour beside a depth, factors of the first colour",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual_depth},
   {"second colour before a discard", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
                                       VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC1_ALPHA,
                                       VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_OP_ADD, ALL},
    fragment::dual_kill},
   {"second colour in a branch", {VK_TRUE, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_SRC1_COLOR,
                                  VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
                                  VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_OP_SUBTRACT, ALL},
    fragment::dual_branch},
   {"one colour, source alpha over", {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                      VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL}},
   {"both colours, minimum and maximum", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                          VK_BLEND_OP_MIN, VK_BLEND_FACTOR_SRC1_ALPHA,
                                          VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_MAX, ALL},
    fragment::dual},
   {"unwritten, minimum and maximum", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                       VK_BLEND_OP_MIN, VK_BLEND_FACTOR_SRC1_ALPHA,
                                       VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_MAX, ALL},
    fragment::dual_unwritten},
   {"undefined, maximum and minimum", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                       VK_BLEND_OP_MAX, VK_BLEND_FACTOR_SRC1_ALPHA,
                                       VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_MIN, ALL},
    fragment::dual_undefined},
   {"unwritten, colour from it, alpha subtracted",
    {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_OP_SUBTRACT, ALL},
    fragment::dual_unwritten, VK_FORMAT_R8G8B8A8_UNORM,
    VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT},
   {"undefined, constants reverse-subtracted, alpha from it",
    {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, VK_BLEND_OP_REVERSE_SUBTRACT,
     VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual_undefined, VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_COMPONENT_A_BIT},
   {"both colours", {VK_TRUE, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_OP_ADD,
                     VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_OP_ADD, ALL},
    fragment::dual},
   {"unwritten, factors of the first colour, red and blue written",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_OP_SUBTRACT, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_B_BIT},
    fragment::dual_unwritten},
   {"one colour, alpha from a second", {VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                        VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL},
    fragment::colour, VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_COMPONENT_A_BIT},
   {"undefined, one and zero", {VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL},
    fragment::dual_undefined},
   {"both colours, factors of the first colour",
    {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, ALL},
    fragment::dual},
   {"unwritten, blending off", {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL},
    fragment::dual_unwritten},
};

// All the pipelines draw within one rendering, so shader and blend state change from one draw to
// the next. Running the list in both directions puts different neighbours before a shape, so state
// left over from the previous draw has two chances to show.
TEST_F(OutputMerger, DualSourceShapesDrawnInTurn)
{
   if (!features.dualSrcBlend)
      GTEST_SKIP() << "no dual-source blending";
   const float src[4] = {0.8f, 0.3f, 0.55f, 0.6f}, src1[4] = {0.25f, 0.9f, 0.5f, 0.35f};
   const float constants[4] = {0.2f, 0.45f, 0.7f, 0.3f};
   constexpr uint32_t kStrips = sizeof(kDualSourceShapes) / sizeof(kDualSourceShapes[0]);
   // Sixteen shapes on 32 columns give strips of two pixels. A seventeenth entry would make the
   // width 1 and stop the build at the assertion below.
   constexpr uint32_t W = N / kStrips; // each strip's width
   static_assert(W >= 2, "a strip of whole 2x2 blocks");
   for (VkFormat format : {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM})
      for (int order = 0; order < 2; order++) {
         std::vector<std::pair<VkPipeline, draw_pc>> draws;
         for (uint32_t i = 0; i < kStrips; i++) {
            // The order changes when a shape is drawn but not where: strip k belongs to table
            // entry k either way, so the check needs no knowledge of the order.
            const uint32_t k = order ? kStrips - 1 - i : i;
            pipeline_state st;
            st.colour = format;
            st.blend = kDualSourceShapes[k].state;
            st.fs = kDualSourceShapes[k].fs;
            memcpy(st.constants, constants, sizeof(constants));
            draw_pc pc = pixels(int(k * W), 3, int(k * W + W), 30, 0.5f);
            memcpy(pc.colour, src, sizeof(src));
            memcpy(pc.colour1, src1, sizeof(src1));
            // Used by the shader that writes a depth. There is no depth attachment here, so the
            // value is not stored; the shape checks that the colours come out right beside it.
            pc.frag_depth = 0.25f;
            draws.push_back({pipeline(st), pc});
         }
         // Only the target's format matters for make_targets, so a state with default settings is
         // enough; the pipelines' own states are in the draws.
         pipeline_state first;
         first.colour = format;
         const VkCommandBuffer cb = begin();
         const targets t = make_targets(first, 0, 0, cb);
         render(cb, t, draws);
         const uint32_t bytes = colour_bytes(format);
         const VkBuffer colour = read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT,
                                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, bytes);
         run(cb);
         // The byte of each channel in a texel (red and blue crossed in BGRA).
         const bool bgra = format == VK_FORMAT_B8G8R8A8_UNORM;
         const uint32_t byte_of[4] = {bgra ? 2u : 0u, 1, bgra ? 0u : 2u, 3};
         for (uint32_t y = 0; y < N; y++)
            for (uint32_t x = 0; x < N; x++) {
               const bool inside = x < kStrips * W && y >= 3 && y < 30;
               // Outside the strips the entry serves just as a label for the message, since those
               // pixels are compared with the starting pattern.
               const blend_case &c = kDualSourceShapes[inside ? x / W : 0];
               float d[4];
               // A channel the format lacks reads as 0 for green and blue and as 1 for alpha. On
               // the one-channel target d is therefore the stored red, 0, 0 and 1, and a factor of
               // the target's alpha is 1.
               for (int k = 0; k < 4; k++)
                  d[k] = byte_of[k] < bytes ? start_byte(x, y, byte_of[k]) / 255.0f : k == 3 ? 1.0f : 0.0f;
               for (int k = 0; k < 4; k++) {
                  // The channel is not stored, so there is nothing to compare; it still took part
                  // above as an input to the factors.
                  if (byte_of[k] >= bytes)
                     continue;
                  const float got = host(colour)[(y * N + x) * bytes + byte_of[k]];
                  if (!inside || !(c.state.colorWriteMask >> k & 1)) {
                     ASSERT_EQ(got, start_byte(x, y, byte_of[k]))
                        << c.what << ", format " << format << ", pixel " << x << ", " << y << ", channel " << k;
                  } else if (!(c.undefined >> k & 1)) {
                     // The blend works on channels and not on bytes, so the same expected colour
                     // holds for RGBA and BGRA once byte_of has found the right byte.
                     ASSERT_NEAR(got, blend(c.state, k, src, src1, d, constants) * 255.0f, 1.0)
                        << c.what << ", format " << format << ", order " << order << ", pixel " << x << ", " << y
                        << ", channel " << k;
                  }
               }
            }
      }
}

// 16-bit UNORM targets under partial write masks: a rectangle (blended or not) writes only the
// channels its mask names, the others keep the pattern's words (or the colour the rendering
// cleared the target to, each channel 0 or 1, or not); an attachment clear inside the rendering
// then writes every channel of its own rectangle, as clears take no write mask.
TEST_F(OutputMerger, SixteenBitTargetsUnderPartialWriteMasks)
{
   // The members are the format with its number of 16-bit channels, the channels the pipeline may
   // write, whether it blends, and optionally a colour for the rendering's own clear.
   struct row {
      VkFormat format;
      uint32_t channels;
      VkColorComponentFlags mask;
      bool blend;
      const float *load_clear = nullptr; // the rendering clears the target to this colour first
   };
   const float ones[4] = {1, 0, 1, 1}, halves[4] = {0.5f, 0.25f, 0.0f, 1.0f};
   // The mask of red and blue on a two-channel format names a channel that does not exist; just
   // red is written there and green must keep its value.
   const row rows[] = {{VK_FORMAT_R16G16B16A16_UNORM, 4, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_B_BIT, false},
                       {VK_FORMAT_R16G16B16A16_UNORM, 4, VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_A_BIT, true},
                       {VK_FORMAT_R16G16B16A16_UNORM, 4, VK_COLOR_COMPONENT_A_BIT, false},
                       {VK_FORMAT_R16G16_UNORM, 2, VK_COLOR_COMPONENT_G_BIT, false},
                       {VK_FORMAT_R16G16_UNORM, 2, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_B_BIT, true},
                       {VK_FORMAT_R16G16B16A16_UNORM, 4, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT, false, ones},
                       {VK_FORMAT_R16G16B16A16_UNORM, 4, VK_COLOR_COMPONENT_G_BIT, true, halves},
                       {VK_FORMAT_R16G16_UNORM, 2, VK_COLOR_COMPONENT_R_BIT, false, ones}};
   const float src[4] = {0.3f, 0.6f, 0.123f, 0.9f}, cleared[4] = {0.7f, 0.2f, 0.45f, 0.05f};
   // Columns 10 to 19 and rows 12 to 29. It overlaps the rectangle and reaches three rows below
   // it, so the clear is checked over drawn pixels and over untouched ones.
   const VkRect2D clear_rect = {{10, 12}, {10, 18}};
   for (const row &r : rows) {
      if (!optimal_features(r.format, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT))
         continue;
      pipeline_state st;
      st.colour = r.format;
      // Colour and alpha share the source-alpha factors, so the stored alpha is also scaled by the
      // source's alpha, which the expected value below takes into account.
      st.blend = {r.blend, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                  VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, r.mask};
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      // The pattern is uploaded even where the rendering then clears the target; a clear that
      // failed to happen would leave the pattern in place and be noticed.
      targets t = make_targets(st, 0, 0, cb);
      if (r.load_clear) {
         t.clear_colour = true;
         memcpy(t.colour_clear, r.load_clear, sizeof(t.colour_clear));
      }
      draw_pc pc = pixels(3, 2, 25, 27, 0.5f);
      memcpy(pc.colour, src, sizeof(src));
      // The callback acts after the single draw and still inside the rendering, where
      // vkCmdClearAttachments has to be recorded. Done before the draw, the overlap would show the
      // rectangle instead of the clear.
      render(cb, t, {{p, pc}}, [&](size_t, bool before) {
         if (before)
            return;
         VkClearAttachment a = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
         memcpy(a.clearValue.color.float32, cleared, sizeof(cleared));
         const VkClearRect cr = {clear_rect, 0, 1};
         dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, 1, &a, 1, &cr);
      });
      const uint32_t bytes = colour_bytes(r.format);
      const VkBuffer colour =
         read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, bytes);
      run(cb);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            const bool in_clear = x >= 10 && x < 20 && y >= 12 && y < 30;
            const bool in_draw = x >= 3 && x < 25 && y >= 2 && y < 27;
            uint16_t old[4] = {0, 0, 0, 0}, got[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < r.channels; k++) {
               // The host's idea of the word before the draw. Without a clear it joins two pattern
               // bytes with the low byte first: channel 0 of pixel (0, 0) is 0x05 and 0x42, or
               // 0x4205.
               old[k] = r.load_clear ? (uint16_t)std::lround(r.load_clear[k] * 65535.0f)
                                     : (uint16_t)(start_byte(x, y, 2 * k) | start_byte(x, y, 2 * k + 1) << 8);
               memcpy(&got[k], host(colour) + (y * N + x) * bytes + 2 * k, 2);
            }
            // The target's alpha reads 1 when it has none.
            const float d_alpha = r.channels == 4 ? old[3] / 65535.0f : 1.0f;
            for (uint32_t k = 0; k < r.channels; k++) {
               const std::string where = "format " + std::to_string(r.format) + ", mask " + std::to_string(r.mask) +
                                         ", pixel " + std::to_string(x) + ", " + std::to_string(y) + ", channel " +
                                         std::to_string(k);
               // Tested before the draw because the clear came later and wins where they overlap,
               // for all channels and regardless of the mask.
               if (in_clear) {
                  ASSERT_NEAR(got[k], cleared[k] * 65535.0f, 1.0) << where;
               } else if (in_draw && (r.mask >> k & 1)) {
                  const float d = old[k] / 65535.0f;
                  const float a = src[3];
                  // With blending, alpha is 0.9 * 0.9 plus a tenth of the old alpha, and a colour
                  // is 0.9 of the source plus a tenth of the old one; without it the source is
                  // stored directly.
                  const float want = r.blend ? (k == 3 ? a * a + d_alpha * (1 - a) : src[k] * a + d * (1 - a)) : src[k];
                  ASSERT_NEAR(got[k], want * 65535.0f, 1.5) << where;
               } else {
                  // Exact equality: masked channels and pixels outside must not be disturbed even
                  // by a rounding error, as a read and rewrite through a lower precision would do.
                  ASSERT_EQ(got[k], old[k]) << where;
               }
            }
         }
   }
}

// Each logic operation combines the colour's bytes with the pattern's bit by bit.
TEST_F(OutputMerger, EveryLogicOperation)
{
   if (!features.logicOp)
      GTEST_SKIP() << "the device has no logic operations";
   // The bytes mix set and clear bits in different places, so together with the pattern's varied
   // bytes they meet all four combinations of a source and a target bit.
   const uint8_t src[4] = {0x33, 0xc5, 0x0f, 0xa0};
   // The operands are promoted to int, so the complements set high bits as well; the uint8_t
   // return type cuts them off. The default case is VK_LOGIC_OP_SET.
   auto apply = [](VkLogicOp op, uint8_t s, uint8_t d) -> uint8_t {
      switch (op) {
      case VK_LOGIC_OP_CLEAR: return 0;
      case VK_LOGIC_OP_AND: return s & d;
      case VK_LOGIC_OP_AND_REVERSE: return s & ~d;
      case VK_LOGIC_OP_COPY: return s;
      case VK_LOGIC_OP_AND_INVERTED: return ~s & d;
      case VK_LOGIC_OP_NO_OP: return d;
      case VK_LOGIC_OP_XOR: return s ^ d;
      case VK_LOGIC_OP_OR: return s | d;
      case VK_LOGIC_OP_NOR: return ~(s | d);
      case VK_LOGIC_OP_EQUIVALENT: return ~(s ^ d);
      case VK_LOGIC_OP_INVERT: return ~d;
      case VK_LOGIC_OP_OR_REVERSE: return s | ~d;
      case VK_LOGIC_OP_COPY_INVERTED: return ~s;
      case VK_LOGIC_OP_OR_INVERTED: return ~s | d;
      case VK_LOGIC_OP_NAND: return ~(s & d);
      default: return 0xff;
      }
   };
   // The sixteen operations have consecutive values, from CLEAR to SET.
   for (int op = VK_LOGIC_OP_CLEAR; op <= VK_LOGIC_OP_SET; op++) {
      pipeline_state st;
      st.logic = true;
      st.logic_op = (VkLogicOp)op;
      const VkPipeline p = pipeline(st);
      const VkCommandBuffer cb = begin();
      const targets t = make_targets(st, 0, 0, cb);
      draw_pc pc = pixels(5, 0, 27, 17, 0.5f);
      // Dividing by 255 gives a colour that converts back to the same byte in an 8-bit UNORM
      // target, which matters because the operations work on the stored bits and the comparison is
      // exact.
      for (int k = 0; k < 4; k++)
         pc.colour[k] = src[k] / 255.0f;
      render(cb, t, {{p, pc}});
      const VkBuffer colour = read_back(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 4);
      run(cb);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++)
            for (uint32_t k = 0; k < 4; k++) {
               const bool inside = x >= 5 && x < 27 && y < 17;
               const uint8_t d = start_byte(x, y, k);
               ASSERT_EQ(host(colour)[(y * N + x) * 4 + k], inside ? apply((VkLogicOp)op, src[k], d) : d)
                  << "operation " << op << ", pixel " << x << ", " << y << ", channel " << k;
            }
   }
}

// On a 4-sample target, alpha-to-coverage keeps round(4 alpha) of a pixel's samples: columns of
// alphas 0, 0.25, 0.5, 0.75 and 1 in red over black resolve to that share of red.
TEST_F(OutputMerger, AlphaToCoverageOnFourSamples)
{
   pipeline_state st;
   st.samples = VK_SAMPLE_COUNT_4_BIT;
   st.alpha_to_coverage = true;
   const VkPipeline p = pipeline(st);
   const VkCommandBuffer cb = begin();
   const targets t = make_targets(st, 0, 0, cb);
   std::vector<std::pair<VkPipeline, draw_pc>> draws;
   // Five columns of six pixels fill 30 of the 32 pixels across, and the check below stops at 30
   // for that reason.
   for (int i = 0; i < 5; i++) {
      draw_pc pc = pixels(6 * i, 0, 6 * i + 6, N, 0.5f);
      set4(pc.colour, 1, 0, 0, 0.25f * (float)i);
      draws.push_back({p, pc});
   }
   render(cb, t, draws);
   // A multisampled image cannot be copied to a buffer, so the samples are averaged into this
   // single-sampled image, and the average shows how many of the four were covered.
   const VkImage single = image(VK_IMAGE_TYPE_2D, st.colour, {N, N, 1});
   to_layout(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
   to_transfer_src(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
   VkImageResolve r = {};
   r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   r.extent = {N, N, 1};
   dfn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, t.colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, single,
                                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
   const VkBuffer colour = read_back(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 4);
   run(cb);
   for (uint32_t y = 0; y < N; y++)
      for (uint32_t x = 0; x < 30; x++) {
         // Column group 2 has alpha 0.5, which covers two samples, so red is expected near 127.5.
         // Which samples were chosen is not checked, just their number.
         const float share = 0.25f * (float)(x / 6);
         ASSERT_NEAR(host(colour)[(y * N + x) * 4], share * 255.0f, 1.0) << "pixel " << x << ", " << y;
      }
}

// On a 4-sample target a shader's gl_SampleMask keeps its samples, and with the pipeline's
// sample mask only the samples both keep: columns of red over black resolve to that share. The
// shader's mask is one value for every pixel, or rotated by the row so that the pixels of a
// thread carry masks of their own.
TEST_F(OutputMerger, TheShadersSampleMaskOnFourSamples)
{
   // The shader's mask and the pipeline's mask for one strip of four pixels; the sixth strip, for
   // instance, has 0x3 and 0x6, which share sample 1 alone.
   struct column {
      int32_t shader;
      uint32_t pipeline;
   } columns[] = {{0x0, ~0u}, {0x1, ~0u}, {0xa, ~0u}, {0x7, ~0u}, {0xf, ~0u}, {0x3, 0x6}, {-1, 0x9}};
   for (const int32_t rotate : {0, 1}) {
      const VkCommandBuffer cb = begin();
      pipeline_state st;
      st.samples = VK_SAMPLE_COUNT_4_BIT;
      st.fs = fragment::mask;
      // Made before the loop from a state whose format and sample count all the strips share; just
      // the pipeline's sample mask varies between them.
      const targets t = make_targets(st, 0, 0, cb);
      std::vector<std::pair<VkPipeline, draw_pc>> draws;
      for (uint32_t i = 0; i < std::size(columns); i++) {
         st.sample_mask = columns[i].pipeline;
         draw_pc pc = pixels(4 * (int)i, 0, 4 * (int)i + 4, N, 0.5f);
         set4(pc.colour, 1, 0, 0, 1);
         pc.sample_mask = columns[i].shader;
         pc.rotate = rotate;
         draws.push_back({pipeline(st), pc});
      }
      render(cb, t, draws);
      const VkImage single = image(VK_IMAGE_TYPE_2D, st.colour, {N, N, 1});
      to_layout(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      to_transfer_src(cb, t.colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      VkImageResolve r = {};
      r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.extent = {N, N, 1};
      dfn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, t.colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, single,
                                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
      const VkBuffer colour = read_back(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 4);
      run(cb);
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < 4 * std::size(columns); x++) {
            const column &c = columns[x / 4];
            const uint32_t k = rotate ? y % 4 : 0, m = (uint32_t)c.shader & 0xf;
            // Rotates the four mask bits left by the row number modulo 4 and then applies the
            // pipeline's mask. For the strip with 0x3 and 0x6, row 0 keeps one sample and a value
            // near 63.75, while row 1 rotates 0x3 to 0x6 and keeps two. With k = 0 the right shift
            // by 4 gives 0, so the mask passes unchanged.
            const uint32_t kept = ((m << k | m >> (4 - k)) & 0xf) & c.pipeline;
            ASSERT_NEAR(host(colour)[(y * N + x) * 4], (float)__builtin_popcount(kept) / 4.0f * 255.0f, 1.0)
               << (rotate ? "rotated, " : "") << "pixel " << x << ", " << y;
         }
   }
}

// ---- occlusion queries -------------------------------------------------------------------------

// A rectangle over the whole target at depth 0.5, tested less, behind an occluder at 0.25 over
// its left half: a precise query counts the right half's samples, a query around the occluder
// alone all of its, and a rectangle wholly behind counts none; a query without the precise flag
// reads a non-zero count for a rectangle in front of everything.
TEST_F(OutputMerger, OcclusionQueriesCountThePassingSamples)
{
   pipeline_state st;
   st.depth = VK_FORMAT_D32_SFLOAT;
   st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
   st.ds.depthCompareOp = VK_COMPARE_OP_LESS;
   const VkPipeline p = pipeline(st);
   const VkQueryPool pool = query_pool(4);
   const VkCommandBuffer cb = begin();
   // Queries must be reset before they are begun, and the reset has to be recorded outside the
   // rendering, hence its place before render.
   dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 4);
   const targets t = make_targets(st, 1.0f, 0, cb);
   const bool precise = features.occlusionQueryPrecise;
   render(cb, t,
          {{p, pixels(0, 0, N / 2, N, 0.25f)}, {p, pixels(0, 0, N, N, 0.5f)}, {p, pixels(4, 4, 12, 12, 0.75f)},
           {p, pixels(0, 0, N, N, 0.1f)}},
          [&](size_t i, bool before) {
             // The fourth query is left imprecise even where precise ones are available. For such
             // a query Vulkan promises just a non-zero value when samples passed, so the test asks
             // no more of it.
             const VkQueryControlFlags flags = i < 3 && precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0;
             if (before)
                dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, (uint32_t)i, flags);
             else
                dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, (uint32_t)i);
          });
   run(cb);
   uint64_t counts[4] = {};
   // The wait flag makes the call return once all four results are available; they are read as
   // 64-bit values 8 bytes apart, matching the array.
   ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, 0, 4, sizeof(counts), counts, 8,
                                                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   if (precise) {
      // Half the target, 512 samples, in both cases: the occluder's own pixels pass against the
      // cleared 1.0, and the rectangle at 0.5 fails over the occluder's half. The third lies at
      // 0.75 within that half and is behind everything there.
      EXPECT_EQ(counts[0], (uint64_t)N * N / 2);
      EXPECT_EQ(counts[1], (uint64_t)N * N / 2);
      EXPECT_EQ(counts[2], 0u);
   }
   EXPECT_GT(counts[3], 0u) << "a rectangle in front of everything";
}

// vkCmdCopyQueryPoolResults of occlusion queries, in the command buffer that drew them, writes
// what the host works out for every combination of the 64-bit, availability, partial and wait
// flags, with a query left unavailable (not copied while waiting, which would wait for ever), and
// what vkGetQueryPoolResults reads with the same flags.
TEST_F(OutputMerger, OcclusionQueryCopiesWriteTheCounts)
{
   if (!features.occlusionQueryPrecise)
      GTEST_SKIP() << "the device has no precise occlusion queries";
   pipeline_state st;
   st.depth = VK_FORMAT_D32_SFLOAT;
   st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
   st.ds.depthCompareOp = VK_COMPARE_OP_LESS;
   const VkPipeline p = pipeline(st);
   // Queries 0, 1 and 3 around one rectangle each; query 2 is reset and never begun.
   const uint64_t counts[4] = {64, N * N / 2, 0, N * N - N * N / 2 - 64};
   // Maps the draws to query numbers and leaves 2 out. The first rectangle passes in 8 * 8 = 64
   // pixels and the second in 512. The third, behind both, passes in the remaining 1024 - 512 - 64
   // = 448 pixels.
   const uint32_t queries[3] = {0, 1, 3};
   const VkQueryPool pool = query_pool(4);
   // A stride of 16 bytes holds a 64-bit count and a 64-bit availability word, the largest result
   // a query can give, so one layout serves all the flag combinations.
   constexpr uint32_t stride = 16, bytes_per_job = 4 * stride;
   const VkQueryResultFlags kWide = VK_QUERY_RESULT_64_BIT, kWait = VK_QUERY_RESULT_WAIT_BIT,
                            kAvail = VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, kPartial = VK_QUERY_RESULT_PARTIAL_BIT;
   const VkBuffer out = buffer(16 * bytes_per_job);
   // The filler makes untouched bytes visible. The expected buffers start with the same value, so
   // a write beyond a result's size, or for a query that should be skipped, is a mismatch.
   memset(host(out), 0xee, 16 * bytes_per_job);
   const VkCommandBuffer cb = begin();
   dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 4);
   const targets t = make_targets(st, 1.0f, 0, cb);
   render(cb, t,
          {{p, pixels(20, 4, 28, 12, 0.5f)}, {p, pixels(0, 0, N / 2, N, 0.25f)}, {p, pixels(0, 0, N, N, 0.75f)}},
          [&](size_t i, bool before) {
             if (before)
                dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, queries[i], VK_QUERY_CONTROL_PRECISE_BIT);
             else
                dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, queries[i]);
          });
   // The four flags occupy the lowest four bits, so counting from 0 to 15 visits all their
   // combinations, and job number flags writes at its own offset. With the wait flag just queries
   // 0 and 1 are copied, which keeps query 2 out of the wait.
   for (VkQueryResultFlags flags = 0; flags < 16; flags++)
      dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(cb, pool, 0, flags & kWait ? 2 : 4, out,
                                                                      flags * bytes_per_job, stride, flags);
   run(cb);
   for (VkQueryResultFlags flags = 0; flags < 16; flags++) {
      SCOPED_TRACE("flags " + std::to_string(flags));
      const uint32_t copied = flags & kWait ? 2 : 4, size = flags & kWide ? 8 : 4;
      std::vector<uint8_t> want(bytes_per_job, 0xee);
      for (uint32_t q = 0; q < copied; q++) {
         const bool available = q != 2;
         // An unavailable query's value is written only with the partial flag, and then as 0,
         // since nothing was counted; otherwise the filler has to survive in its place.
         if (available || (flags & kPartial)) {
            const uint64_t v = available ? counts[q] : 0;
            // Copies the low 4 or 8 bytes of the count, which on a little-endian host is the value
            // in the width the flags ask for.
            memcpy(&want[q * stride], &v, size);
         }
         // The availability word follows the count directly and has the same width, so it lies at
         // byte 4 or 8 of the query's slot. It is written even when the count is not.
         if (flags & kAvail) {
            const uint64_t a = available;
            memcpy(&want[q * stride + size], &a, size);
         }
      }
      const uint8_t *got = host(out) + flags * bytes_per_job;
      EXPECT_EQ(std::vector<uint8_t>(got, got + bytes_per_job), want);
      std::vector<uint8_t> read(bytes_per_job, 0xee);
      // Reads the same queries on the host with the same flags. The return value is not examined:
      // Vulkan answers VK_NOT_READY when query 2 is unavailable and neither waiting nor partial
      // results were asked for, and still writes the available ones.
      dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, 0, copied, read.size(), read.data(),
                                                              stride, flags);
      EXPECT_EQ(read, want) << "the host's readback";
   }
}

// On a 4-sample depth attachment a query counts samples: a rectangle of 8x8 pixels whose
// pipeline keeps samples 0 and 2 passes in those, one over it behind in those samples then in
// samples 1 and 3 only.
TEST_F(OutputMerger, OcclusionQueriesCountEachSampleOfFourSamples)
{
   if (!features.occlusionQueryPrecise)
      GTEST_SKIP() << "the device has no precise occlusion queries";
   VkPhysicalDeviceProperties props = {};
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (!(props.limits.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "no 4-sample depth attachments";
   pipeline_state st;
   st.samples = VK_SAMPLE_COUNT_4_BIT;
   st.depth = VK_FORMAT_D32_SFLOAT;
   st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
   st.ds.depthCompareOp = VK_COMPARE_OP_LESS;
   // Bits 0 and 2, so two samples of each pixel receive the depth 0.25 and the other two keep the
   // cleared 1.0.
   st.sample_mask = 0x5;
   const VkPipeline masked = pipeline(st);
   st.sample_mask = ~0u;
   const VkPipeline all = pipeline(st);
   const VkQueryPool pool = query_pool(2);
   const VkCommandBuffer cb = begin();
   dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 2);
   const targets t = make_targets(st, 1.0f, 0, cb);
   // The second rectangle at 0.5 lies behind the first in samples 0 and 2 and in front of the
   // clear value in 1 and 3. Each query surrounds one draw, so the counts do not mix.
   render(cb, t, {{masked, pixels(4, 4, 12, 12, 0.25f)}, {all, pixels(4, 4, 12, 12, 0.5f)}}, [&](size_t i, bool before) {
      if (before)
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, (uint32_t)i, VK_QUERY_CONTROL_PRECISE_BIT);
      else
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, (uint32_t)i);
   });
   run(cb);
   uint64_t counts[2] = {};
   ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, 0, 2, sizeof(counts), counts, 8,
                                                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   // 64 pixels with two passing samples each give 128 for both queries. A count of pixels would
   // give 64, and a depth kept once for the whole pixel would give the second query 0 or 256.
   EXPECT_EQ(counts[0], 64u * 2u);
   EXPECT_EQ(counts[1], 64u * 2u);
}

// Alpha-to-coverage keeps round(4 alpha) of a pixel's four samples with no colour attachment
// and with one left unused as with one bound: a query counts the depth samples an alpha of 0.5
// leaves, two of each pixel.
TEST_F(OutputMerger, AlphaToCoverageWithoutAColourAttachment)
{
   if (!features.occlusionQueryPrecise)
      GTEST_SKIP() << "the device has no precise occlusion queries";
   VkPhysicalDeviceProperties props = {};
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (!(props.limits.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "no 4-sample depth attachments";
   // The alpha that sets the coverage comes from the shader's first colour output, so the three
   // ways of treating the colour attachment check that this output still counts when no image
   // receives it.
   for (const auto attachment : {pipeline_state::BOUND, pipeline_state::NONE, pipeline_state::UNUSED}) {
      SCOPED_TRACE(attachment);
      pipeline_state st;
      st.samples = VK_SAMPLE_COUNT_4_BIT;
      st.depth = VK_FORMAT_D32_SFLOAT;
      st.ds.depthTestEnable = st.ds.depthWriteEnable = VK_TRUE;
      // The depth test passes everywhere, so the query's result depends on the coverage alone.
      st.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
      st.alpha_to_coverage = true;
      st.colour_attachment = attachment;
      const VkPipeline p = pipeline(st);
      const VkQueryPool pool = query_pool(1);
      const VkCommandBuffer cb = begin();
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1);
      const targets t = make_targets(st, 1.0f, 0, cb);
      draw_pc pc = pixels(4, 4, 12, 12, 0.5f);
      // An alpha of 0.5 gives 4 * 0.5 = 2 samples a pixel, so the 64 pixels of the rectangle count
      // 128.
      set4(pc.colour, 1, 0, 0, 0.5f);
      render(cb, t, {{p, pc}}, [&](size_t, bool before) {
         if (before)
            dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, VK_QUERY_CONTROL_PRECISE_BIT);
         else
            dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
      });
      run(cb);
      uint64_t count = 0;
      ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, 0, 1, sizeof(count), &count, 8,
                                                                       VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                VK_SUCCESS);
      EXPECT_EQ(count, 64u * 2u);
   }
}

// Without a fragment shader (a depth-only pass) and with the depth test off, a query counts the
// samples the triangles cover, not their bounding boxes.
TEST_F(OutputMerger, OcclusionQueriesOfADepthOnlyPass)
{
   if (!features.occlusionQueryPrecise)
      GTEST_SKIP() << "the device has no precise occlusion queries";
   pipeline_state st;
   st.depth = VK_FORMAT_D32_SFLOAT;
   // The depth and stencil state keeps its defaults, so the depth attachment is bound but neither
   // tested nor written, and all covered samples pass.
   st.fs = fragment::none;
   const VkPipeline p = pipeline(st);
   const VkQueryPool pool = query_pool(1);
   const VkCommandBuffer cb = begin();
   dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1);
   const targets t = make_targets(st, 1.0f, 0, cb);
   render(cb, t, {{p, pixels(3, 5, 19, 29, 0.5f)}}, [&](size_t, bool before) {
      if (before)
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, VK_QUERY_CONTROL_PRECISE_BIT);
      else
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
   });
   run(cb);
   uint64_t count = 0;
   ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, 0, 1, sizeof(count), &count, 8,
                                                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   // The two triangles together cover 16 * 24 = 384 pixels, each once. Counting their bounding
   // boxes instead would give 768, as each triangle's box is the whole rectangle.
   EXPECT_EQ(count, 16u * 24u);
}

} // namespace

// The graphics pipeline state fill and the library merge, as tables: which groups a create info
// contributes, what is dynamic, which records are filled and with what, the block's alignment,
// repeated builds and the allocation failure.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/runtime/rendering/render_pass.h"

namespace {

// Feeds create infos to vk_gfx_pipeline_state_build and checks the records, dynamic identifiers
// and flags that come back. A pci_builder supplies a valid default pipeline that a test bends in
// one or two places, and a build supplies the device, the resulting state and the block its
// records live in. The state carries over from one run to the next, which the repeated-build test
// relies on, so the table tests make a new pair for each row. Destroying a build frees its block
// and checks that no allocation is left, so leaks show up in the tests that use it. Some pointers
// are deliberately null or unreadable, to show that ignored input is not read.
constexpr uint64_t BIT40 = 1ull << 40;

// Holds a create info together with the structures it points at. The pointers lead to the
// builder's own members, so a copy or move would still point into the source; use it in place or
// pass it by reference.
struct pci_builder {
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   VkPipelineShaderStageCreateInfo stages[2] = {};
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
   VkPipelineColorBlendAttachmentState cba[2] = {};
   VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   std::vector<VkDynamicState> dynamic;
   VkPipelineDynamicStateCreateInfo dyn = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   // Colour 1 is counted but has no format, so an attachment count of 2 goes with a colour mask of
   // 0x1.
   VkFormat formats[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED};
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   VkGraphicsPipelineLibraryCreateInfoEXT lib = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT};

   pci_builder()
   {
      stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
      stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
      info.stageCount = 2;
      info.pStages = stages;
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
      vp.viewportCount = 1;
      vp.scissorCount = 1;
      rs.lineWidth = 1.0f;
      rs.cullMode = VK_CULL_MODE_BACK_BIT;
      ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
      ds.depthTestEnable = VK_TRUE;
      ds.depthCompareOp = VK_COMPARE_OP_LESS;
      // Nine bits set, one more than the 8-bit mask of the record can hold, so the fill has to cut
      // it to 0xFF.
      ds.front.compareMask = 0x1FF;
      cba[0].blendEnable = VK_TRUE;
      cba[0].colorWriteMask = 0x7;
      cb.attachmentCount = 1;
      cb.pAttachments = cba;
      cb.blendConstants[2] = 0.5f;
      rendering.colorAttachmentCount = 2;
      rendering.pColorAttachmentFormats = formats;
      rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
      // Bits 0 and 2, a value that neither a zero default nor a single view could produce by
      // accident.
      rendering.viewMask = 0x5;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pDepthStencilState = &ds;
      info.pColorBlendState = &cb;
      // The rendering structure is the whole chain by default. Tests that clear info.pNext remove
      // the formats and the view mask together.
      info.pNext = &rendering;
   }
   // A library of the given subsets (its library structure first in the chain).
   void as_library(uint32_t subsets)
   {
      info.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
      lib.flags = subsets;
      // The old chain has to be taken before info.pNext is overwritten, or the library structure
      // would point at itself. For the same reason this can be called once per builder.
      lib.pNext = info.pNext;
      info.pNext = &lib;
   }
   void set_dynamic(std::vector<VkDynamicState> states)
   {
      // The list is moved into the member first, because the count and the data pointer below must
      // describe storage that lives as long as the builder. A second call replaces the earlier
      // list instead of adding to it.
      dynamic = std::move(states);
      dyn.dynamicStateCount = (uint32_t)dynamic.size();
      dyn.pDynamicStates = dynamic.data();
      info.pDynamicState = &dyn;
   }
};

// One device, one state and the block that holds the state's records. The records are borrowed
// from the block, so another state that takes over the pointers, as a merge does, must not outlive
// this object.
struct build {
   test_runtime rt;
   vk_gfx_pipeline_state state = {};
   void *block = nullptr;

   // With this feature off, even an empty dynamic list makes the advanced blend identifier
   // dynamic. Turning it on keeps the dynamic set to what a test lists.
   build() { rt.device->enabled_features.advancedBlendCoherentOperations = 1; }
   ~build()
   {
      // The block goes back before the live count is read, as it would otherwise count as a leak.
      // The runtime is still alive here, since members are destroyed after this body.
      vk_free(&rt.device->alloc, block);
      EXPECT_EQ(rt.alloc.live, 0);
   }
   VkResult run(const VkGraphicsPipelineCreateInfo *info, const vk_rp_state *drv_rp = nullptr,
                uint64_t drv_flags = 0)
   {
      // The previous block is freed while the state may still point into it. A test that builds
      // twice on one state therefore takes the block out and sets the member to null before the
      // second run.
      vk_free(&rt.device->alloc, block);
      // The first null is the view state and the second the caller's record storage. Without such
      // storage the records go into an allocated block, returned through the last argument.
      return vk_gfx_pipeline_state_build(rt.device.get(), &state, info, nullptr, drv_rp, drv_flags,
                                         nullptr, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT,
                                         &block);
   }
};

// The groups a state holds, as the group bits.
vk_gfx_groups groups_of(const vk_gfx_pipeline_state &s)
{
   // A non-null record pointer counts as a group held, whatever the record contains. This makes
   // the result comparable with one expected mask per row.
   return (s.vi ? GFX_GRP_VI : 0) | (s.ia ? GFX_GRP_IA : 0) | (s.ts ? GFX_GRP_TS : 0) |
          (s.vp ? GFX_GRP_VP : 0) | (s.dr ? GFX_GRP_DR : 0) | (s.rs ? GFX_GRP_RS : 0) |
          (s.fsr ? GFX_GRP_FSR : 0) | (s.ms ? GFX_GRP_MS : 0) | (s.ds ? GFX_GRP_DS : 0) |
          (s.cb ? GFX_GRP_CB : 0) | (s.ial ? GFX_GRP_IAL : 0) | (s.cal ? GFX_GRP_CAL : 0) |
          (s.rp ? GFX_GRP_RP : 0) | (s.view ? GFX_GRP_VIEW : 0);
}

// The group bits fill the lowest VK_GFX_GROUP_COUNT bits without gaps, so the mask can be computed
// from the count.
constexpr vk_gfx_groups ALL_GROUPS = (1u << VK_GFX_GROUP_COUNT) - 1;

// Each row changes the default pipeline and names the records that must exist afterwards. The
// library rows pass one subset bit each, from 0x1 for vertex input to 0x8 for fragment output, and
// show that some groups, such as RP, FSR and MS, are contributed by more than one subset.
TEST(PipelineState, GroupsOfCompletePipelinesAndLibraries)
{
   struct row {
      const char *what;
      std::function<void(pci_builder &)> setup;
      vk_gfx_groups groups;
   };
   // The default stages are vertex and fragment, so no tessellation record is expected. The row
   // that swaps in an evaluation stage gets one although pTessellationState stays null: the stage
   // decides, not the pointer.
   const vk_gfx_groups no_ts = ALL_GROUPS & ~GFX_GRP_TS;
   const row rows[] = {
      {"a complete pipeline", [](pci_builder &) {}, no_ts},
      {"with tessellation", [](pci_builder &b) { b.stages[1].stage = VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT; },
       ALL_GROUPS},
      {"rasterizer discard: no viewport, fragment or output state, none of their create infos read",
       [](pci_builder &b) {
          b.rs.rasterizerDiscardEnable = VK_TRUE;
          // An address in the first page, which is normally not mapped. Following one of the
          // pointers below would crash the test, so reaching the comparison shows that they were
          // left alone.
          const uintptr_t unmapped = 0x10;
          b.info.pViewportState = (const VkPipelineViewportStateCreateInfo *)unmapped;
          b.info.pMultisampleState = (const VkPipelineMultisampleStateCreateInfo *)unmapped;
          b.info.pDepthStencilState = (const VkPipelineDepthStencilStateCreateInfo *)unmapped;
          b.info.pColorBlendState = (const VkPipelineColorBlendStateCreateInfo *)unmapped;
       },
       GFX_GRP_VI | GFX_GRP_IA | GFX_GRP_DR | GFX_GRP_RS | GFX_GRP_FSR | GFX_GRP_RP | GFX_GRP_VIEW},
      {"rasterizer discard, but dynamic", [](pci_builder &b) {
          // The static value is on, but the dynamic state can turn discard off at draw time. The
          // build must therefore keep the viewport, fragment and output records.
          b.rs.rasterizerDiscardEnable = VK_TRUE;
          b.set_dynamic({VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE}); }, no_ts},
      {"vertex-input library", [](pci_builder &b) { b.as_library(0x1); }, GFX_GRP_VI | GFX_GRP_IA},
      {"pre-rasterization library", [](pci_builder &b) { b.as_library(0x2); },
       GFX_GRP_VIEW | GFX_GRP_RP | GFX_GRP_VP | GFX_GRP_DR | GFX_GRP_RS | GFX_GRP_FSR},
      {"fragment-shader library", [](pci_builder &b) { b.as_library(0x4); },
       GFX_GRP_VIEW | GFX_GRP_RP | GFX_GRP_FSR | GFX_GRP_MS | GFX_GRP_DS | GFX_GRP_IAL},
      {"fragment-shader library without multisample state",
       [](pci_builder &b) { b.as_library(0x4); b.info.pMultisampleState = nullptr; },
       GFX_GRP_VIEW | GFX_GRP_RP | GFX_GRP_FSR | GFX_GRP_DS | GFX_GRP_IAL},
      {"fragment-output library", [](pci_builder &b) { b.as_library(0x8); },
       GFX_GRP_RP | GFX_GRP_CB | GFX_GRP_MS | GFX_GRP_CAL},
      {"fragment-output library without colour formats",
       [](pci_builder &b) { b.as_library(0x8); b.rendering.colorAttachmentCount = 0; },
       GFX_GRP_RP | GFX_GRP_MS | GFX_GRP_CAL},
      {"a library without library information", [](pci_builder &b) { b.info.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR; }, 0},
      {"every depth/stencil state dynamic", [](pci_builder &b) {
          // These ten states cover all ten identifiers of the depth/stencil group, 41 to 50.
          // Nothing static is left to store, so the record is left out although the create info
          // has one.
          b.set_dynamic({VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                         VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, VK_DYNAMIC_STATE_DEPTH_BOUNDS_TEST_ENABLE,
                         VK_DYNAMIC_STATE_DEPTH_BOUNDS, VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
                         VK_DYNAMIC_STATE_STENCIL_OP, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                         VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE}); },
       no_ts & ~GFX_GRP_DS},
   };
   for (const row &r : rows) {
      // Both objects are new for each row. A state kept from the row before would still hold that
      // row's groups and hide a missing one.
      pci_builder b;
      r.setup(b);
      build t;
      ASSERT_EQ(t.run(&b.info), VK_SUCCESS) << r.what;
      EXPECT_EQ(groups_of(t.state), r.groups) << r.what;
   }
}

// Follows the render pass record through its sources: the rendering structure, no information at
// all, and a record supplied by the driver. The view mask is checked alongside, because it can be
// known when the formats are not.
TEST(PipelineState, RenderPassFormatsAndViewMask)
{
   // A fragment-output library: colour 0 has a format, colour 1 not, depth has one.
   pci_builder b;
   b.as_library(0x8);
   build t;
   ASSERT_EQ(t.run(&b.info), VK_SUCCESS);
   ASSERT_NE(t.state.rp, nullptr);
   // Bit 0 comes from colour 0, and the undefined format of colour 1 leaves bit 1 clear. The
   // stencil format was never set, so no stencil bit appears. The count below still says 2, as it
   // covers the unused slot.
   EXPECT_EQ(t.state.rp->attachments, 0x1u | VK_RP_ATTACHMENT_DEPTH);
   EXPECT_EQ(t.state.rp->color_attachment_count, 2);
   EXPECT_EQ(t.state.rp->depth_attachment_format, (uint32_t)VK_FORMAT_D32_SFLOAT);

   // A pre-rasterization library without a render pass knows no formats, but its view mask.
   pci_builder p;
   p.as_library(0x2);
   build u;
   ASSERT_EQ(u.run(&p.info), VK_SUCCESS);
   EXPECT_EQ(u.state.rp->attachments, VK_RP_ATTACHMENTS_UNKNOWN);
   // Taken from the same rendering structure whose formats were not used for this subset.
   EXPECT_EQ(u.state.view->view_mask, 0x5u);

   // Without any rendering information.
   pci_builder n;
   n.info.pNext = nullptr;
   build v;
   ASSERT_EQ(v.run(&n.info), VK_SUCCESS);
   EXPECT_EQ(v.state.rp->attachments, VK_RP_ATTACHMENTS_UNKNOWN);
   EXPECT_EQ(v.state.view->view_mask, 0u);

   // A driver's own render-pass record wins when a render pass is named.
   pci_builder d;
   d.info.renderPass = (VkRenderPass)(uintptr_t)0x1000; // never read with a driver record
   vk_rp_state drv = {};
   // Stencil is the sole attachment, so the colour blend record must be missing at the end
   // although the create info supplies blend state.
   drv.attachments = VK_RP_ATTACHMENT_STENCIL;
   d.info.pNext = nullptr;
   build w;
   vk_view_state view = {0x9};
   // Called directly because run() passes no view state. The view mask must come from this
   // argument, 0x9, and not from the render pass record, whose own fields are zero apart from the
   // attachments.
   ASSERT_EQ(vk_gfx_pipeline_state_build(w.rt.device.get(), &w.state, &d.info, &view, &drv, 0,
                                         nullptr, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT,
                                         &w.block),
             VK_SUCCESS);
   EXPECT_EQ(w.state.rp->attachments, VK_RP_ATTACHMENT_STENCIL);
   EXPECT_EQ(w.state.view->view_mask, 0x9u);
   EXPECT_EQ(w.state.cb, nullptr); // no colour attachment
}

// Chains optional structures onto a default pipeline and checks field by field what the records
// take from them, then which defaults stand in when a structure is missing, ignored or made
// dynamic. Each later builder isolates one such rule.
TEST(PipelineState, RecordFillRules)
{
   pci_builder b;
   // Binding 2 with stride 20, stepped per instance. The valid mask is indexed by binding number
   // and not by array position, so the single entry gives 1 << 2 = 0x4.
   const VkVertexInputBindingDescription bind = {2, 20, VK_VERTEX_INPUT_RATE_INSTANCE};
   // Location 4 reads binding 2 at offset 12. Its valid bit is 1 << 4 = 0x10, and the data lands
   // in attributes[4], not in attributes[0].
   const VkVertexInputAttributeDescription attr = {4, 2, VK_FORMAT_R32_SFLOAT, 12};
   // Matched to the binding by number: binding 2 gets divisor 3.
   const VkVertexInputBindingDivisorDescription div = {2, 3};
   const VkPipelineVertexInputDivisorStateCreateInfo divs = {
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO, nullptr, 1, &div};
   b.vi.pNext = &divs;
   b.vi.vertexBindingDescriptionCount = 1;
   b.vi.pVertexBindingDescriptions = &bind;
   b.vi.vertexAttributeDescriptionCount = 1;
   b.vi.pVertexAttributeDescriptions = &attr;
   const VkPipelineRasterizationLineStateCreateInfo line = {
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO, nullptr,
      VK_LINE_RASTERIZATION_MODE_BRESENHAM, VK_TRUE, 3, 0xF0F0};
   b.rs.pNext = &line;
   b.rs.depthClampEnable = VK_TRUE;
   b.rs.depthBiasConstantFactor = 2.0f; // bias off: not taken
   // Entry i becomes bit i, so false and true give 0x2. The structure's own count of 2 is used,
   // although the blend state has a single attachment.
   const VkBool32 writes[2] = {VK_FALSE, VK_TRUE};
   const VkPipelineColorWriteCreateInfoEXT cw = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_WRITE_CREATE_INFO_EXT,
                                                 nullptr, 2, writes};
   b.cb.pNext = &cw;
   // The record keeps the low 16 bits: 0x12345 becomes 0x2345.
   const VkSampleMask mask = 0x12345;
   b.ms.pSampleMask = &mask;
   build t;
   ASSERT_EQ(t.run(&b.info), VK_SUCCESS);
   const vk_gfx_pipeline_state &s = t.state;
   EXPECT_EQ(s.vi->bindings_valid, 0x4u);
   EXPECT_EQ(s.vi->bindings[2].stride, 20);
   EXPECT_EQ(s.vi->bindings[2].divisor, 3u);
   EXPECT_EQ(s.vi->attributes_valid, 0x10u);
   EXPECT_EQ(s.vi->attributes[4].offset, 12u);
   EXPECT_EQ(s.ia->primitive_topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
   EXPECT_EQ(s.ia->primitive_restart_index, 0u);
   EXPECT_TRUE(s.rs->depth_clamp_enable);
   // No depth-clip structure is chained, so clipping is derived from the clamp: clamping on means
   // clipping off.
   EXPECT_EQ(s.rs->depth_clip_enable, VK_DEPTH_CLIP_DISABLED);
   EXPECT_EQ(s.rs->depth_bias.constant_factor, 0.0f);
   EXPECT_EQ(s.rs->line.mode, (uint32_t)VK_LINE_RASTERIZATION_MODE_BRESENHAM);
   EXPECT_TRUE(s.rs->line.stipple.enable);
   EXPECT_EQ(s.rs->line.stipple.pattern, 0xF0F0);
   // No shading rate structure is chained, which gives a fragment size of one pixel.
   EXPECT_EQ(s.fsr->fragment_size.width, 1u);
   EXPECT_EQ(s.ms->rasterization_samples, 4u);
   EXPECT_EQ(s.ms->sample_mask, 0x2345);
   EXPECT_EQ(s.ds->depth.compare_op, (uint32_t)VK_COMPARE_OP_LESS);
   EXPECT_EQ(s.ds->stencil.front.compare_mask, 0xFF); // truncated to 8 bits
   // True although the stencil test is off and the write masks are zero. The fill does not reduce
   // such state; that is the work of vk_depth_stencil_state_simplify.
   EXPECT_TRUE(s.ds->stencil.write_enable);
   EXPECT_EQ(s.cb->attachment_count, 1);
   EXPECT_TRUE(s.cb->attachments[0].blend_enable);
   EXPECT_EQ(s.cb->attachments[0].write_mask, 0x7);
   EXPECT_TRUE(s.cb->attachments[0].src_premultiplied); // no advanced-blend structure
   EXPECT_EQ(s.cb->color_write_enables, 0x2);
   EXPECT_EQ(s.cb->blend_constants[2], 0.5f);
   EXPECT_EQ(s.ial->color_attachment_count, 0xFF); // no input-attachment information
   // Without attachment location information the map is the identity, shown here at an index
   // beyond the attachments in use.
   EXPECT_EQ(s.cal->color_map[3], 3);
   // Multisample state with locations disabled: the standard locations of its sample count.
   EXPECT_EQ(s.ms->sample_locations, vk_standard_sample_positions(4));

   // A known render pass without depth or stencil ignores the depth/stencil create info.
   pci_builder nods;
   // The stencil format is undefined already, so the pass now has neither aspect. The builder
   // still enables the depth test with LESS, and the zeros expected below show that this was not
   // taken.
   nods.rendering.depthAttachmentFormat = VK_FORMAT_UNDEFINED;
   build u;
   ASSERT_EQ(u.run(&nods.info), VK_SUCCESS);
   EXPECT_FALSE(u.state.ds->depth.test_enable);
   EXPECT_EQ(u.state.ds->depth.compare_op, 0u);

   // Dynamic blend states leave the attachment array unread, and sample counts make the
   // locations pointer null.
   pci_builder dyn;
   // Reading the array would fault, so the build has to see that its fields are all dynamic before
   // it touches the pointer.
   dyn.cb.pAttachments = nullptr;
   dyn.set_dynamic({VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT, VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT,
                    VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT, VK_DYNAMIC_STATE_COLOR_BLEND_ADVANCED_EXT,
                    VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT});
   build v;
   ASSERT_EQ(v.run(&dyn.info), VK_SUCCESS);
   ASSERT_NE(v.state.cb, nullptr); // logic op and constants remain
   EXPECT_TRUE(v.state.cb->attachments[0].blend_enable);
   EXPECT_EQ(v.state.cb->attachments[0].write_mask, 0xF);
   EXPECT_EQ(v.state.cb->blend_constants[2], 0.5f);
   // The standard table is chosen by sample count, and with a dynamic count there is nothing to
   // choose by.
   EXPECT_EQ(v.state.ms->sample_locations, nullptr);
   EXPECT_EQ(v.state.ms->rasterization_samples, 0u);

   // A dynamic sample mask leaves pSampleMask ignored: it is not read, wherever it points.
   pci_builder mask_dyn;
   mask_dyn.ms.pSampleMask = (const VkSampleMask *)(uintptr_t)0x10;
   mask_dyn.set_dynamic({VK_DYNAMIC_STATE_SAMPLE_MASK_EXT});
   build m;
   ASSERT_EQ(m.run(&mask_dyn.info), VK_SUCCESS);
   // All 16 bits set, so no sample is masked out by the static record.
   EXPECT_EQ(m.state.ms->sample_mask, 0xFFFF);

   // The pipeline's own sample locations.
   pci_builder own;
   const VkSampleLocationEXT locs[2] = {{0.1f, 0.2f}, {0.3f, 0.4f}};
   const VkPipelineSampleLocationsStateCreateInfoEXT sl = {
      VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT, nullptr, VK_TRUE,
      {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT, nullptr, VK_SAMPLE_COUNT_2_BIT, {1, 1}, 2, locs}};
   own.ms.pNext = &sl;
   build w;
   ASSERT_EQ(w.run(&own.info), VK_SUCCESS);
   ASSERT_NE(w.state.ms->sample_locations, nullptr);
   // The record must refer to the pipeline's own positions and not to the shared table. The y
   // value of the second location, 0.4, shows that the data arrived.
   EXPECT_NE(w.state.ms->sample_locations, vk_standard_sample_positions(2));
   EXPECT_EQ(w.state.ms->sample_locations->locations[1].y, 0.4f);
   EXPECT_TRUE(w.state.ms->sample_locations_enable);
}

// Two filters are checked together: which create flags reach pipeline_flags, and whether the
// feedback loop identifier stays in the dynamic set. Making feedback dynamic drops the 0x6000000
// bits, so 0x6000000 | BIT40 leaves BIT40. The identifier survives where fragment output state is
// part of the pipeline: in the complete pipeline and the 0x8 library, not in the 0x2 library.
TEST(PipelineState, DynamicFilterAndPipelineFlags)
{
   struct row {
      const char *what;
      uint32_t lib; // 0: a complete pipeline
      bool discard;
      uint64_t create_flags;
      bool feedback_dynamic;
      uint64_t flags;
      bool feedback_in_dynamic;
   };
   const row rows[] = {
      {"complete: both feedback bits and bit 40 from the create info", 0, false,
       0x6000000 | BIT40 | 0x200000, false, 0x6200000 | BIT40, false},
      {"complete with discard: only bit 40", 0, true, 0x6000000 | BIT40 | 0x200000, false, BIT40, false},
      {"complete, feedback dynamic: not from the create info", 0, false, 0x6000000 | BIT40, true,
       BIT40, true},
      {"pre-rasterization library, feedback dynamic but no fragment output", 0x2, false,
       0x6000000 | BIT40, true, BIT40, false},
      {"fragment-output library keeps the feedback identifier", 0x8, false, 0, true, 0, true},
   };
   for (const row &r : rows) {
      pci_builder b;
      b.rs.rasterizerDiscardEnable = r.discard;
      if (r.lib)
         b.as_library(r.lib);
      // This structure takes the place of info.flags, so the library bit, 0x800, has to be
      // repeated here. It is created after as_library() so that its pNext picks up the library and
      // rendering structures.
      const VkPipelineCreateFlags2CreateInfo f2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO,
                                                   b.info.pNext, r.create_flags | (r.lib ? 0x800 : 0)};
      b.info.pNext = &f2;
      if (r.feedback_dynamic)
         b.set_dynamic({VK_DYNAMIC_STATE_ATTACHMENT_FEEDBACK_LOOP_ENABLE_EXT});
      build t;
      ASSERT_EQ(t.run(&b.info), VK_SUCCESS) << r.what;
      EXPECT_EQ(t.state.pipeline_flags, r.flags) << r.what;
      // The identifier must match the row exactly, because a library that kept it without owning
      // the state would make it dynamic in the linked pipeline too.
      EXPECT_EQ(vk_dyn_test(t.state.dynamic, DYN_FEEDBACK_LOOPS), r.feedback_in_dynamic) << r.what;
   }
}

// Builds from a real render pass object instead of dynamic rendering, with the records placed in
// storage supplied by the caller. The formats, sample counts and feedback loop all have to come
// from the subpass.
TEST(PipelineState, RenderPassSubpassesAndFeedbackLoops)
{
   test_runtime rt;
   VkDevice dev = vk_device_to_handle(rt.device.get());
   VkAttachmentDescription2 att = {VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2};
   att.format = VK_FORMAT_R8G8B8A8_UNORM;
   att.samples = VK_SAMPLE_COUNT_2_BIT;
   // One reference serves as both colour and input attachment below. Reading an image while
   // rendering to it is what makes the subpass a feedback loop.
   const VkAttachmentReference2 ref = {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, 0,
                                       VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT};
   VkSubpassDescription2 sp = {VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2};
   sp.colorAttachmentCount = 1;
   sp.pColorAttachments = &ref;
   sp.inputAttachmentCount = 1;
   sp.pInputAttachments = &ref; // a colour feedback loop
   VkRenderPassCreateInfo2 rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2};
   rpi.attachmentCount = 1;
   rpi.pAttachments = &att;
   rpi.subpassCount = 1;
   rpi.pSubpasses = &sp;
   VkRenderPass pass;
   ASSERT_EQ(vk_generic_CreateRenderPass2(dev, &rpi, nullptr, &pass), VK_SUCCESS);
   {
      pci_builder b;
      b.info.pNext = nullptr;
      b.info.renderPass = pass;
      vk_gfx_all_state all = {};
      vk_gfx_pipeline_state state = {};
      // With the storage given, the block argument may be null: the records go into the storage,
      // and there is nothing for the caller to free.
      ASSERT_EQ(vk_gfx_pipeline_state_build(rt.device.get(), &state, &b.info, nullptr, nullptr, 0,
                                            &all, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT,
                                            nullptr),
                VK_SUCCESS);
      EXPECT_EQ(state.rp, &all.rp); // the storage record is used
      EXPECT_EQ(state.rp->attachments, 0x1u);
      // The count of the attachment description, not the 4 samples of the pipeline's multisample
      // state.
      EXPECT_EQ(state.rp->color_attachment_samples[0], 2);
      // The create info asks for no feedback loop, so this flag can come from the render pass
      // alone.
      EXPECT_EQ(state.pipeline_flags, VK_RP_FLAG_COLOR_FEEDBACK_LOOP);
      EXPECT_TRUE(state.feedback_loop_not_input_only);
      EXPECT_EQ(state.ial->color_attachment_count, 1); // from the subpass's input indices
      EXPECT_EQ(state.ial->color_map[0], 0);          // input 0 reads colour 0
   }
   // Destroyed after the build has read it, and before the runtime that owns the device goes away.
   vk_generic_DestroyRenderPass(dev, pass, nullptr);
}

TEST(PipelineState, RepeatedBuildsMergeAndFailure)
{
   // With attachment information, a second build adds nothing and allocates nothing.
   pci_builder b;
   build t;
   ASSERT_EQ(t.run(&b.info), VK_SUCCESS);
   const vk_gfx_pipeline_state first = t.state;
   void *first_block = t.block;
   // Taking the block out stops run() from freeing the records that both the state and its copy
   // still point to.
   t.block = nullptr;
   const int allocations = t.rt.alloc.allocations;
   ASSERT_EQ(t.run(&b.info), VK_SUCCESS);
   // The groups are already present, so the second build has nothing to add. The memory comparison
   // below includes the record pointers, so even an equal record at a new address would fail.
   EXPECT_EQ(t.rt.alloc.allocations, allocations);
   EXPECT_EQ(t.block, nullptr);
   EXPECT_EQ(memcmp(&first, &t.state, sizeof(first)), 0);
   // The destructor sees a null block now, so the first one must be freed by hand or the live
   // count would not reach zero.
   vk_free(&t.rt.device->alloc, first_block);

   // Without it (0xFFFF), the second build drops the record and builds a new one.
   pci_builder p;
   p.as_library(0x2);
   build u;
   ASSERT_EQ(u.run(&p.info), VK_SUCCESS);
   const vk_rp_state *old_rp = u.state.rp;
   void *old_block = u.block;
   u.block = nullptr;
   ASSERT_EQ(u.run(&p.info), VK_SUCCESS);
   // The old block is still allocated at this point, so the new record cannot have reused its
   // address. Freeing it earlier would make this comparison unreliable.
   EXPECT_NE(u.state.rp, old_rp);
   EXPECT_NE(u.block, nullptr);
   vk_free(&u.rt.device->alloc, old_block);

   // Merging a pre-rasterization and a fragment-output library.
   pci_builder pre, out;
   pre.as_library(0x2);
   // Line width belongs to the rasterization group, which this library contributes, so the
   // identifier has to survive both the build and the merge.
   pre.set_dynamic({VK_DYNAMIC_STATE_LINE_WIDTH});
   out.as_library(0x8);
   // The merged state borrows records from both of these, so both must stay alive while it is
   // examined.
   build a, c;
   ASSERT_EQ(a.run(&pre.info), VK_SUCCESS);
   ASSERT_EQ(c.run(&out.info), VK_SUCCESS);
   vk_gfx_pipeline_state linked = {};
   // The first merge goes into an empty state and takes over the unknown attachments. That sets up
   // the next merge, where a known record has to replace one that is already there.
   vk_gfx_pipeline_state_merge(&linked, &a.state);
   EXPECT_EQ(linked.rp->attachments, VK_RP_ATTACHMENTS_UNKNOWN);
   vk_gfx_pipeline_state_merge(&linked, &c.state);
   EXPECT_EQ(linked.rp, c.state.rp); // the record with attachment information replaces
   EXPECT_EQ(linked.rs, a.state.rs);
   EXPECT_EQ(linked.cb, c.state.cb);
   EXPECT_TRUE(vk_dyn_test(linked.dynamic, DYN_RS_LINE_WIDTH));
   EXPECT_EQ(linked.shader_stages, a.state.shader_stages | c.state.shader_stages);

   // Out of host memory: the dynamic set is updated, no group is set, nothing is returned.
   pci_builder f;
   f.set_dynamic({VK_DYNAMIC_STATE_LINE_WIDTH});
   build e;
   // Set after the runtime is constructed, so that the failure hits the allocation of the block.
   e.rt.alloc.fail_after = 0;
   EXPECT_EQ(e.run(&f.info), VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(e.block, nullptr);
   EXPECT_EQ(groups_of(e.state), 0u);
   EXPECT_TRUE(vk_dyn_test(e.state.dynamic, DYN_RS_LINE_WIDTH));
   EXPECT_NE(e.state.shader_stages, 0u);
}

// The records share one block, so each must start at an offset that suits its type. Own sample
// locations are added so that the block holds that record as well.
TEST(PipelineState, BlockRecordsAreAlignedForTheirFields)
{
   pci_builder b;
   const VkSampleLocationEXT locs[1] = {{0.5f, 0.5f}};
   const VkPipelineSampleLocationsStateCreateInfoEXT sl = {
      VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT, nullptr, VK_TRUE,
      {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT, nullptr, VK_SAMPLE_COUNT_1_BIT, {1, 1}, 1, locs}};
   b.ms.pNext = &sl;
   build t;
   ASSERT_EQ(t.run(&b.info), VK_SUCCESS);
   auto aligned = [](const void *p, size_t a) { return ((uintptr_t)p % a) == 0; };
   EXPECT_TRUE(aligned(t.state.vi, alignof(vk_vi_state)));
   EXPECT_TRUE(aligned(t.state.vp, alignof(vk_vp_state)));
   EXPECT_TRUE(aligned(t.state.rs, alignof(vk_rs_state)));
   EXPECT_TRUE(aligned(t.state.ms, alignof(vk_ms_state)));
   // Checks the pointer field inside the record, which is misaligned when the record itself starts
   // at a wrong offset. The next check covers the address it holds.
   EXPECT_TRUE(aligned(&t.state.ms->sample_locations, alignof(void *)));
   EXPECT_TRUE(aligned(t.state.ms->sample_locations, alignof(vk_sample_locs)));
   EXPECT_TRUE(aligned(t.state.cb, alignof(vk_cb_state)));
   EXPECT_TRUE(aligned(t.state.rp, alignof(vk_rp_state)));
   EXPECT_TRUE(aligned(&t.state.pipeline_flags, alignof(uint64_t)));
   // The records hold no 64-bit field: 4-byte alignment in the 32-bit build.
   if (sizeof(void *) == 4) {
      // A pointer is 4 bytes here, so it does not raise the alignment of the record above that of
      // its other fields.
      EXPECT_EQ(alignof(vk_ms_state), 4u);
   }
}

} // namespace

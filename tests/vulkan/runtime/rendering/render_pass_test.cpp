// Render-pass objects as tables of cases: both create forms, attachment layouts per aspect,
// references (unused, resolve, depth/stencil resolve, shading rate), first and last uses per
// view, feedback loops, dependencies, the dynamic-rendering structures of each subpass and the
// getters pipeline creation uses.

#include <gtest/gtest.h>

#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/rendering/render_pass.h"

namespace {

// Creates render passes from small descriptions and checks the fields of the resulting object
// directly; no command is recorded. att, ref and subpass build the input, and rp_fixture::create
// turns it into a pass and returns the object behind the handle. Where several inputs share one
// set of checks, a local table of rows holds input and expected values. The fixture destroys the
// passes at the end of a test and then expects the allocator to be empty, so each test also checks
// for leaks.
constexpr VkImageLayout COLOR = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
constexpr VkImageLayout DS_ATT = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
constexpr VkImageLayout SHADER_RO = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
constexpr VkImageLayout LOOP = VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;

// Colour or depth is cleared and stored while the stencil operations are "don't care". A test sets
// the format, the sample count and the two outer layouts; the initial layout defaults to undefined
// and the final one to GENERAL.
VkAttachmentDescription2 att(VkFormat format, VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                             VkImageLayout initial = VK_IMAGE_LAYOUT_UNDEFINED,
                             VkImageLayout final_layout = VK_IMAGE_LAYOUT_GENERAL)
{
   VkAttachmentDescription2 a = {};
   a.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
   a.format = format;
   a.samples = samples;
   a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
   a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
   a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
   a.initialLayout = initial;
   a.finalLayout = final_layout;
   return a;
}

VkAttachmentReference2 ref(uint32_t attachment, VkImageLayout layout, VkImageAspectFlags aspects = 0)
{
   return {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, attachment, layout, aspects};
}

// Stores pointers into the vectors and to ds without copying them, so these have to live until
// create returns. Empty temporaries are fine, since a count of zero means the pointer is not
// followed.
VkSubpassDescription2 subpass(const std::vector<VkAttachmentReference2> &colors,
                              const std::vector<VkAttachmentReference2> &inputs = {},
                              const VkAttachmentReference2 *ds = nullptr, uint32_t view_mask = 0)
{
   VkSubpassDescription2 s = {};
   s.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
   s.viewMask = view_mask;
   s.colorAttachmentCount = (uint32_t)colors.size();
   s.pColorAttachments = colors.data();
   s.inputAttachmentCount = (uint32_t)inputs.size();
   s.pInputAttachments = inputs.data();
   s.pDepthStencilAttachment = ds;
   return s;
}

// Passes created through it stay alive until it is destroyed, so a test can hold references into
// several of them at once.
struct rp_fixture {
   test_runtime rt;
   VkDevice dev;
   std::vector<VkRenderPass> passes;

   rp_fixture()
   {
      dev = vk_device_to_handle(rt.device.get());
      // The creation from the older info converts its input to the second form; this slot lets a
      // call through the table reach the generic implementation.
      rt.device->dispatch.slots[VK_DEVICE_SLOT_CreateRenderPass2] =
         (PFN_vkVoidFunction)vk_generic_CreateRenderPass2;
   }
   // The allocation count is checked after the passes are gone. A test that creates a pass without
   // create has to add it to passes itself, or this check fails.
   ~rp_fixture()
   {
      for (VkRenderPass p : passes)
         vk_generic_DestroyRenderPass(dev, p, nullptr);
      EXPECT_EQ(rt.alloc.live, 0);
   }
   // Expects success and returns the object rather than the handle. The pointer belongs to the
   // fixture and must not be destroyed by the test. next is chained to the create info, as for the
   // fragment density map.
   vk_render_pass_obj *create(const std::vector<VkAttachmentDescription2> &atts,
                              const std::vector<VkSubpassDescription2> &subpasses,
                              const std::vector<VkSubpassDependency2> &deps = {},
                              const void *next = nullptr)
   {
      VkRenderPassCreateInfo2 info = {};
      info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
      info.pNext = next;
      info.attachmentCount = (uint32_t)atts.size();
      info.pAttachments = atts.data();
      info.subpassCount = (uint32_t)subpasses.size();
      info.pSubpasses = subpasses.data();
      info.dependencyCount = (uint32_t)deps.size();
      info.pDependencies = deps.data();
      // Starts as a null handle so that a failed creation puts nothing but null into passes, which
      // is a valid argument for the destruction later.
      VkRenderPass pass = VK_NULL_HANDLE;
      EXPECT_EQ(vk_generic_CreateRenderPass2(dev, &info, nullptr, &pass), VK_SUCCESS);
      passes.push_back(pass);
      return vk_render_pass_from_handle(pass);
   }
};

TEST(RenderPass, ViewMasksAndMultiview)
{
   rp_fixture f;
   const std::vector<VkAttachmentReference2> c0 = {ref(0, COLOR)};
   vk_render_pass_obj *rp = f.create({att(VK_FORMAT_R8G8B8A8_UNORM)}, {subpass(c0)});
   // Without multiview the subpass still counts one view, bit 0, so that uses can be tracked per
   // view in both cases. The masks handed on to pipelines and secondary command buffers stay 0,
   // which is how Vulkan says that multiview is off.
   EXPECT_EQ(rp->subpasses[0].view_mask, 1u);
   EXPECT_EQ(rp->subpasses[0].pipeline_info.viewMask, 0u);
   EXPECT_EQ(rp->subpasses[0].inheritance_info.viewMask, 0u);
   EXPECT_FALSE(rp->is_multiview);
   EXPECT_EQ(rp->view_mask, 0u);

   vk_render_pass_obj *mv = f.create({att(VK_FORMAT_R8G8B8A8_UNORM)},
                                     {subpass(c0, {}, nullptr, 0x3), subpass(c0, {}, nullptr, 0x4)});
   EXPECT_TRUE(mv->is_multiview);
   // The mask of the pass is the union of its subpasses, 0x3 | 0x4 = 0x7. Attachment 0 is used by
   // both subpasses, so its used views are the same union.
   EXPECT_EQ(mv->view_mask, 0x7u);
   EXPECT_EQ(mv->subpasses[1].pipeline_info.viewMask, 0x4u);
   EXPECT_EQ(mv->attachments[0].used_views, 0x7u);
}

TEST(RenderPass, FirstAndLastUsesPerView)
{
   rp_fixture f;
   const std::vector<VkAttachmentReference2> a0 = {ref(0, COLOR)};
   const std::vector<VkAttachmentReference2> a1 = {ref(1, COLOR)};
   const std::vector<VkAttachmentDescription2> atts = {att(VK_FORMAT_R8G8B8A8_UNORM),
                                                       att(VK_FORMAT_R8G8B8A8_UNORM)};
   // Attachment 0 in subpasses 0 and 2 of three.
   vk_render_pass_obj *rp = f.create(atts, {subpass(a0), subpass(a1), subpass(a0)});
   struct row {
      uint32_t subpass;
      uint32_t first, last;
   };
   // The masks hold bit 0 for the single view. Subpass 0 is the first use of attachment 0 but not
   // the last, giving 1 and 0; subpass 2 is the reverse. Subpass 1 holds the one use of attachment
   // 1, which is first and last at once.
   const row rows[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 1}};
   for (const row &r : rows) {
      EXPECT_EQ(rp->subpasses[r.subpass].colors[0].first_views, r.first) << "subpass " << r.subpass;
      EXPECT_EQ(rp->subpasses[r.subpass].colors[0].last_views, r.last) << "subpass " << r.subpass;
   }
   // Multiview: views 0 and 1 in subpass 0, view 0 again in subpass 1.
   vk_render_pass_obj *mv =
      f.create(atts, {subpass(a0, {}, nullptr, 0x3), subpass(a0, {}, nullptr, 0x1)});
   // View 0 returns in subpass 1 and view 1 does not. So both views have their first use in
   // subpass 0 (0x3), view 1 alone has its last use there (0x2), and subpass 1 has no first use
   // and the last use of view 0 (0x1).
   EXPECT_EQ(mv->subpasses[0].colors[0].first_views, 0x3u);
   EXPECT_EQ(mv->subpasses[0].colors[0].last_views, 0x2u);
   EXPECT_EQ(mv->subpasses[1].colors[0].first_views, 0x0u);
   EXPECT_EQ(mv->subpasses[1].colors[0].last_views, 0x1u);
}

TEST(RenderPass, AttachmentAndReferenceLayoutsPerAspect)
{
   rp_fixture f;
   // Changes the stencil layout of the reference alone. In the row that chains it, the
   // attachment's own stencil layouts still come from the combined layout.
   const VkAttachmentReferenceStencilLayout ref_stencil = {
      VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_STENCIL_LAYOUT, nullptr,
      VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL};
   // The att_ fields are the layouts expected on the attachment, the ref_ outputs those expected
   // on the subpass reference. Zero is the undefined layout and stands for an aspect that the
   // format does not have.
   struct row {
      const char *what;
      VkFormat format;
      VkImageLayout initial, final_layout, ref_layout;
      const void *ref_next;
      uint32_t att_initial, att_final, att_initial_stencil, att_final_stencil;
      uint32_t ref_out, ref_stencil_out;
   };
   const row rows[] = {
      {"depth/stencil splits into aspect layouts", VK_FORMAT_D24_UNORM_S8_UINT, DS_ATT,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, DS_ATT, nullptr,
       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL,
       VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL,
       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL},
      {"a chained stencil layout of the reference", VK_FORMAT_D24_UNORM_S8_UINT, DS_ATT, DS_ATT,
       DS_ATT, &ref_stencil, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL},
      {"stencil only has no depth layouts", VK_FORMAT_S8_UINT, DS_ATT, DS_ATT, DS_ATT, nullptr, 0,
       0, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, 0,
       VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL},
      {"depth only has no stencil layouts", VK_FORMAT_D32_SFLOAT, DS_ATT, DS_ATT, DS_ATT, nullptr,
       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, 0, 0,
       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, 0},
   };
   for (const row &r : rows) {
      // Built anew for each row, because the subpass keeps a pointer to it until create has
      // returned.
      VkAttachmentReference2 ds = ref(0, r.ref_layout);
      ds.pNext = r.ref_next;
      vk_render_pass_obj *rp = f.create({att(r.format, VK_SAMPLE_COUNT_1_BIT, r.initial, r.final_layout)},
                                        {subpass({}, {}, &ds)});
      const vk_rp_attachment &a = rp->attachments[0];
      EXPECT_EQ(a.initial_layout, r.att_initial) << r.what;
      EXPECT_EQ(a.final_layout, r.att_final) << r.what;
      EXPECT_EQ(a.initial_stencil_layout, r.att_initial_stencil) << r.what;
      EXPECT_EQ(a.final_stencil_layout, r.att_final_stencil) << r.what;
      const vk_rp_att_ref *d = rp->subpasses[0].depth_stencil;
      ASSERT_NE(d, nullptr) << r.what;
      EXPECT_EQ(d->layout, r.ref_out) << r.what;
      EXPECT_EQ(d->stencil_layout, r.ref_stencil_out) << r.what;
      EXPECT_EQ(d->usage, VK_RP_REF_DEPTH_STENCIL) << r.what;
   }
}

TEST(RenderPass, ReferencesResolvesAndUnusedAttachments)
{
   rp_fixture f;
   const std::vector<VkAttachmentDescription2> atts = {
      att(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT), att(VK_FORMAT_R8G8B8A8_UNORM),
      att(VK_FORMAT_D24_UNORM_S8_UINT, VK_SAMPLE_COUNT_4_BIT), att(VK_FORMAT_D24_UNORM_S8_UINT),
      att(VK_FORMAT_R8_UINT)};
   // Three colour slots for three cases: a valid attachment, an index past the five that exist,
   // and the explicit unused value. The second must end up like the third instead of reading past
   // the attachment array.
   const std::vector<VkAttachmentReference2> colors = {ref(0, COLOR), ref(7, COLOR),
                                                       ref(VK_ATTACHMENT_UNUSED, COLOR)};
   const std::vector<VkAttachmentReference2> resolves = {
      ref(1, COLOR), ref(VK_ATTACHMENT_UNUSED, COLOR), ref(VK_ATTACHMENT_UNUSED, COLOR)};
   const VkAttachmentReference2 ds = ref(2, DS_ATT);
   const VkAttachmentReference2 ds_resolve = ref(3, DS_ATT);
   // The two modes differ so that a mix-up of depth and stencil would show. This structure hangs
   // behind the shading-rate one, so both must be found by walking the chain of the subpass.
   const VkSubpassDescriptionDepthStencilResolve dsr = {
      VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE, nullptr,
      VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, VK_RESOLVE_MODE_MAX_BIT, &ds_resolve};
   const VkAttachmentReference2 fsr_ref = ref(4, VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR);
   const VkFragmentShadingRateAttachmentInfoKHR fsr = {
      VK_STRUCTURE_TYPE_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR, &dsr, &fsr_ref, {16, 8}};
   VkSubpassDescription2 sp = subpass(colors, {}, &ds);
   sp.pResolveAttachments = resolves.data();
   sp.pNext = &fsr;
   // Three colours, three resolves, depth/stencil, its resolve and the shading rate make nine.
   // Unused references are counted too, as they keep their slots in the reference array of the
   // subpass.
   EXPECT_EQ(vk_subpass_ref_count(&sp), 3u + 3u + 1u + 1u + 1u);
   vk_render_pass_obj *rp = f.create(atts, {sp});
   const vk_subpass_rec &s = rp->subpasses[0];
   EXPECT_EQ(s.attachment_count, 9u);
   EXPECT_EQ(s.colors[1].attachment, VK_ATTACHMENT_UNUSED); // index 7 of 5 attachments
   EXPECT_EQ(s.colors[1].layout, 0u);
   EXPECT_EQ(s.colors[2].attachment, VK_ATTACHMENT_UNUSED);
   ASSERT_NE(s.colors[0].resolve, nullptr);
   EXPECT_EQ(s.colors[0].resolve->attachment, 1u);
   EXPECT_EQ(s.colors[0].resolve->usage, VK_RP_REF_RESOLVE);
   EXPECT_EQ(s.colors[1].resolve, nullptr);
   ASSERT_NE(s.depth_stencil, nullptr);
   // The same record is reached in two ways, through the depth/stencil reference and directly
   // through the subpass.
   EXPECT_EQ(s.depth_stencil->resolve, s.depth_stencil_resolve);
   EXPECT_EQ(s.depth_stencil_resolve->attachment, 3u);
   EXPECT_EQ(s.depth_resolve_mode, (uint32_t)VK_RESOLVE_MODE_SAMPLE_ZERO_BIT);
   EXPECT_EQ(s.stencil_resolve_mode, (uint32_t)VK_RESOLVE_MODE_MAX_BIT);
   ASSERT_NE(s.fragment_shading_rate, nullptr);
   EXPECT_EQ(s.fragment_shading_rate->usage, VK_RP_REF_FSR);
   EXPECT_EQ(s.fsr_texel_size.width, 16u);
   // Compared for equality, so the shading-rate attachment must be the one source of flags:
   // nothing in this subpass is read as an input, hence no feedback loop.
   EXPECT_EQ(s.pipeline_flags, VK_RP_FLAG_FSR_ATTACHMENT);

   // The structures of the subpass.
   EXPECT_EQ(s.pipeline_info.colorAttachmentCount, 3u);
   // Formats are listed by colour slot, not by attachment index. Slot 1 keeps its place with an
   // undefined format, so the slots after it do not shift.
   EXPECT_EQ(s.pipeline_info.pColorAttachmentFormats[0], VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(s.pipeline_info.pColorAttachmentFormats[1], VK_FORMAT_UNDEFINED);
   EXPECT_EQ(s.pipeline_info.depthAttachmentFormat, VK_FORMAT_D24_UNORM_S8_UINT);
   EXPECT_EQ(s.pipeline_info.stencilAttachmentFormat, VK_FORMAT_D24_UNORM_S8_UINT);
   // The three structures are linked inside the subpass, so whoever receives pipeline_info can
   // reach the input indices and the sample counts by following pNext.
   EXPECT_EQ(s.pipeline_info.pNext, &s.input_index_info);
   EXPECT_EQ(s.input_index_info.pNext, &s.sample_count_info);
   EXPECT_EQ(s.sample_count_info.pColorAttachmentSamples[0], VK_SAMPLE_COUNT_4_BIT);
   // An unused slot has no attachment to take a count from and is given one sample, while the used
   // slot 0 reports the 4 of its attachment.
   EXPECT_EQ(s.sample_count_info.pColorAttachmentSamples[1], VK_SAMPLE_COUNT_1_BIT);
   EXPECT_EQ(s.sample_count_info.depthStencilAttachmentSamples, VK_SAMPLE_COUNT_4_BIT);
   EXPECT_EQ(s.inheritance_info.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
   EXPECT_EQ(s.inheritance_info.flags, (VkRenderingFlags)VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT);
   // No multisampled-render-to-single-sampled structure was chained to the subpass, so this one
   // stays zeroed, which its type shows.
   EXPECT_EQ(s.msrtss_info.sType, 0);
}

TEST(RenderPass, FeedbackLoopsAndInputIndices)
{
   rp_fixture f;
   const std::vector<VkAttachmentDescription2> atts = {att(VK_FORMAT_R8G8B8A8_UNORM),
                                                       att(VK_FORMAT_D24_UNORM_S8_UINT)};
   // Each row has one input reference at index 0 that names an attachment the same subpass also
   // writes. The row gives the expected flags, the layouts after the loop has been recognised, and
   // the input index expected for colour, depth and stencil.
   struct row {
      const char *what;
      VkImageAspectFlags input_aspects;
      uint32_t input_attachment;
      uint64_t flags;
      uint32_t color_layout, ds_layout, ds_stencil_layout;
      uint32_t color_index, depth_index, stencil_index;
   };
   // Layouts change per aspect, indices per attachment. Reading depth moves just the depth layout
   // to LOOP and leaves stencil in its attachment layout, yet the depth and the stencil index both
   // become 0. The rows for depth and stencil also share one flag.
   const row rows[] = {
      {"colour read as input", VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_RP_FLAG_COLOR_FEEDBACK_LOOP, LOOP,
       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, 0,
       VK_ATTACHMENT_UNUSED, VK_ATTACHMENT_UNUSED},
      {"depth read as input", VK_IMAGE_ASPECT_DEPTH_BIT, 1, VK_RP_FLAG_DEPTH_STENCIL_FEEDBACK_LOOP,
       COLOR, LOOP, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_UNUSED, 0, 0},
      {"stencil read as input", VK_IMAGE_ASPECT_STENCIL_BIT, 1,
       VK_RP_FLAG_DEPTH_STENCIL_FEEDBACK_LOOP, COLOR, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
       LOOP, VK_ATTACHMENT_UNUSED, 0, 0},
   };
   for (const row &r : rows) {
      const std::vector<VkAttachmentReference2> colors = {ref(0, COLOR)};
      const std::vector<VkAttachmentReference2> inputs = {
         ref(r.input_attachment, SHADER_RO, r.input_aspects)};
      const VkAttachmentReference2 ds = ref(1, DS_ATT);
      vk_render_pass_obj *rp = f.create(atts, {subpass(colors, inputs, &ds)});
      const vk_subpass_rec &s = rp->subpasses[0];
      EXPECT_EQ(s.pipeline_flags, r.flags) << r.what;
      EXPECT_EQ(s.colors[0].layout, r.color_layout) << r.what;
      EXPECT_EQ(s.depth_stencil->layout, r.ds_layout) << r.what;
      EXPECT_EQ(s.depth_stencil->stencil_layout, r.ds_stencil_layout) << r.what;
      EXPECT_EQ(s.inputs[0].aspects, r.input_aspects) << r.what;
      EXPECT_EQ(s.inputs[0].usage, VK_RP_REF_INPUT) << r.what;
      EXPECT_EQ(s.color_input_indices[0], r.color_index) << r.what;
      EXPECT_EQ(s.depth_input_index, r.depth_index) << r.what;
      EXPECT_EQ(s.stencil_input_index, r.stencil_index) << r.what;
      // The structure must point at the array inside the same subpass record, so its lifetime is
      // that of the pass.
      EXPECT_EQ(s.input_index_info.pColorAttachmentInputIndices, s.color_input_indices) << r.what;
   }
}

TEST(RenderPass, StencilOnlyDepthFormatDependenciesAndDensityMap)
{
   rp_fixture f;
   const VkAttachmentReference2 ds = ref(0, DS_ATT);
   // The bits 40 and 33 do not fit into the 32-bit masks of VkSubpassDependency2, so a pass that
   // stored the masks in 32 bits would lose them.
   const VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr,
                                     1ull << 40, 0x2, 0x4, 1ull << 33};
   std::vector<VkSubpassDependency2> deps(2);
   for (VkSubpassDependency2 &d : deps) {
      d = {};
      d.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
      d.srcSubpass = VK_SUBPASS_EXTERNAL;
      d.dstSubpass = 0;
      d.srcStageMask = 0x400;
      d.dstStageMask = 0x80;
      d.srcAccessMask = 0x100;
      d.dstAccessMask = 0x20;
      d.viewOffset = -1;
   }
   // Both dependencies carry the same masks of their own. The chained barrier on the second
   // replaces them: its source stage is expected as 1 << 40, while the first keeps 0x400.
   deps[1].pNext = &barrier;
   const VkRenderPassFragmentDensityMapCreateInfoEXT fdm = {
      VK_STRUCTURE_TYPE_RENDER_PASS_FRAGMENT_DENSITY_MAP_CREATE_INFO_EXT, nullptr,
      {1, VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT}};
   vk_render_pass_obj *rp = f.create({att(VK_FORMAT_S8_UINT), att(VK_FORMAT_R8G8_UNORM)},
                                     {subpass({}, {}, &ds)}, deps, &fdm);
   // The one depth/stencil reference names a stencil-only format, so the format is reported for
   // stencil and left undefined for depth.
   EXPECT_EQ(rp->subpasses[0].pipeline_info.depthAttachmentFormat, VK_FORMAT_UNDEFINED);
   EXPECT_EQ(rp->subpasses[0].pipeline_info.stencilAttachmentFormat, VK_FORMAT_S8_UINT);
   ASSERT_EQ(rp->dependency_count, 2u);
   EXPECT_EQ(rp->dependencies[0].src_stage_mask, 0x400u);
   // The offset is signed and must come through as -1, not as a large unsigned number.
   EXPECT_EQ(rp->dependencies[0].view_offset, -1);
   EXPECT_EQ(rp->dependencies[0].src_subpass, VK_SUBPASS_EXTERNAL);
   EXPECT_EQ(rp->dependencies[1].src_stage_mask, 1ull << 40);
   EXPECT_EQ(rp->dependencies[1].dst_access_mask, 1ull << 33);
   EXPECT_EQ(rp->fdm_attachment, 1u);
   EXPECT_EQ(rp->fdm_layout, (uint32_t)VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT);

   // The subpass index stays zero, so the getters are expected to answer for subpass 0. They
   // return the addresses of its structures in the pass, which ties the results to the life of the
   // pass.
   VkGraphicsPipelineCreateInfo pci = {};
   pci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
   pci.renderPass = f.passes.back();
   EXPECT_EQ(vk_pipeline_rendering_flags_get(&pci), VK_RP_FLAG_FDM_ATTACHMENT);
   EXPECT_EQ(vk_pipeline_rendering_info_get(&pci), &rp->subpasses[0].pipeline_info);
   EXPECT_EQ(vk_pipeline_sample_count_info_get(&pci), &rp->subpasses[0].sample_count_info);
   EXPECT_EQ(vk_pipeline_input_att_index_info_get(&pci), &rp->subpasses[0].input_index_info);
   // Without a render pass: the chained structures, and no flags.
   const VkPipelineRenderingCreateInfo chained = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   // With a null render pass the getters look in the pNext chain instead. Just the rendering info
   // is chained, so it is returned as it is and the sample-count getter finds nothing.
   pci.renderPass = VK_NULL_HANDLE;
   pci.pNext = &chained;
   EXPECT_EQ(vk_pipeline_rendering_info_get(&pci), &chained);
   EXPECT_EQ(vk_pipeline_sample_count_info_get(&pci), nullptr);
   EXPECT_EQ(vk_pipeline_rendering_flags_get(&pci), 0u);
}

TEST(RenderPass, MultisampledRenderToSingleSampledAndDithering)
{
   rp_fixture f;
   // Dithering needs two things, the device feature here and the flag on the subpass. The end of
   // this test clears the feature, keeps the flag and expects it to be off.
   f.rt.device->enabled_features.legacyDithering = 1;
   const VkMultisampledRenderToSingleSampledInfoEXT ms = {
      VK_STRUCTURE_TYPE_MULTISAMPLED_RENDER_TO_SINGLE_SAMPLED_INFO_EXT, nullptr, VK_TRUE,
      VK_SAMPLE_COUNT_4_BIT};
   // The single-sampled structure is linked behind this one, so it is found only if the walk goes
   // on past the resolve structure.
   const VkSubpassDescriptionDepthStencilResolve dsr = {
      VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE, &ms,
      VK_RESOLVE_MODE_AVERAGE_BIT, VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, nullptr};
   const std::vector<VkAttachmentReference2> colors = {ref(0, COLOR)};
   VkSubpassDescription2 sp = subpass(colors);
   sp.pNext = &dsr;
   sp.flags = VK_SUBPASS_DESCRIPTION_ENABLE_LEGACY_DITHERING_BIT_EXT;
   vk_render_pass_obj *rp = f.create({att(VK_FORMAT_R8G8B8A8_UNORM)}, {sp});
   const vk_subpass_rec &s = rp->subpasses[0];
   EXPECT_TRUE(s.legacy_dithering);
   EXPECT_EQ(s.msrtss_info.multisampledRenderToSingleSampledEnable, VK_TRUE);
   EXPECT_EQ(s.msrtss_info.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
   // Without a resolve attachment the modes still come from the structure.
   EXPECT_EQ(s.depth_resolve_mode, (uint32_t)VK_RESOLVE_MODE_AVERAGE_BIT);
   // s still refers to the first pass, which the fixture keeps; the changed feature affects the
   // pass created next.
   f.rt.device->enabled_features.legacyDithering = 0;
   EXPECT_FALSE(f.create({att(VK_FORMAT_R8G8B8A8_UNORM)}, {sp})->subpasses[0].legacy_dithering);
}

// Goes through the older create info, where view masks, view offsets and input aspects come in
// chained structures with arrays instead of in the subpasses, references and dependencies. Each
// value has to arrive at the right subpass, dependency or input.
TEST(RenderPass, TheOlderCreateInfo)
{
   rp_fixture f;
   VkAttachmentDescription atts[2] = {};
   atts[0].format = VK_FORMAT_R8G8B8A8_UNORM;
   atts[0].samples = VK_SAMPLE_COUNT_1_BIT;
   atts[0].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
   atts[1].format = VK_FORMAT_D24_UNORM_S8_UINT;
   atts[1].samples = VK_SAMPLE_COUNT_1_BIT;
   atts[1].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
   const VkAttachmentReference color = {0, COLOR};
   const VkAttachmentReference inputs[2] = {{0, VK_IMAGE_LAYOUT_GENERAL}, {1, VK_IMAGE_LAYOUT_GENERAL}};
   VkSubpassDescription subpasses[2] = {};
   subpasses[0].colorAttachmentCount = 1;
   subpasses[0].pColorAttachments = &color;
   subpasses[1].inputAttachmentCount = 2;
   subpasses[1].pInputAttachments = inputs;
   VkSubpassDependency dep = {0, 1, 0x400, 0x80, 0x100, 0x20, VK_DEPENDENCY_VIEW_LOCAL_BIT};
   // One mask per subpass and one offset per dependency, matched by position.
   const uint32_t masks[2] = {0x3, 0x1};
   const int32_t offsets[1] = {1};
   // The fields are the subpass, the index in its input list and the aspects. Attachment 1 has
   // depth and stencil, so without this entry input 1 would take both from its format.
   const VkInputAttachmentAspectReference aspect = {1, 1, VK_IMAGE_ASPECT_STENCIL_BIT};
   const VkRenderPassInputAttachmentAspectCreateInfo aspects = {
      VK_STRUCTURE_TYPE_RENDER_PASS_INPUT_ATTACHMENT_ASPECT_CREATE_INFO, nullptr, 1, &aspect};
   const VkRenderPassMultiviewCreateInfo mv = {VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO,
                                               &aspects, 2, masks, 1, offsets, 0, nullptr};
   VkRenderPassCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   info.pNext = &mv;
   info.attachmentCount = 2;
   info.pAttachments = atts;
   info.subpassCount = 2;
   info.pSubpasses = subpasses;
   info.dependencyCount = 1;
   info.pDependencies = &dep;
   VkRenderPass pass = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateRenderPass(f.dev, &info, nullptr, &pass), VK_SUCCESS);
   // Created without rp_fixture::create, so the handle is added by hand for the destructor to
   // release.
   f.passes.push_back(pass);
   const vk_render_pass_obj *rp = vk_render_pass_from_handle(pass);
   EXPECT_TRUE(rp->is_multiview);
   EXPECT_EQ(rp->subpasses[0].view_mask, 0x3u);
   EXPECT_EQ(rp->subpasses[1].view_mask, 0x1u);
   EXPECT_EQ(rp->dependencies[0].view_offset, 1);
   EXPECT_EQ(rp->dependencies[0].flags, (uint32_t)VK_DEPENDENCY_VIEW_LOCAL_BIT);
   // Input aspects: from the format, then the override for input 1 of subpass 1.
   EXPECT_EQ(rp->subpasses[1].inputs[0].aspects, (uint32_t)VK_IMAGE_ASPECT_COLOR_BIT);
   EXPECT_EQ(rp->subpasses[1].inputs[1].aspects, (uint32_t)VK_IMAGE_ASPECT_STENCIL_BIT);
   // The temporary block is gone; only the render pass is left.
   EXPECT_EQ(f.rt.alloc.live, 1);

   // Out of host memory: in the conversion, and in the creation.
   f.rt.alloc.fail_after = 0;
   // Zero makes the first allocation fail, the temporary block of the conversion.
   EXPECT_EQ(vk_generic_CreateRenderPass(f.dev, &info, nullptr, &pass), VK_ERROR_OUT_OF_HOST_MEMORY);
   // One allocation now succeeds and the next fails, so the error comes after the temporary block
   // exists. The block has to be freed on this path too.
   f.rt.alloc.fail_after = 1;
   EXPECT_EQ(vk_generic_CreateRenderPass(f.dev, &info, nullptr, &pass), VK_ERROR_OUT_OF_HOST_MEMORY);
   f.rt.alloc.fail_after = -1;
   // Still just the pass from the successful call: neither failure left memory behind. Failing was
   // switched off above with -1 so that later allocations work again.
   EXPECT_EQ(f.rt.alloc.live, 1);

   VkExtent2D g = {};
   vk_generic_GetRenderAreaGranularity(f.dev, pass, &g);
   EXPECT_EQ(g.width, 1u);
   EXPECT_EQ(g.height, 1u);
   // Cleared first, so the values of the previous query cannot satisfy the next check.
   g = {};
   vk_generic_GetRenderingAreaGranularity(f.dev, nullptr, &g);
   EXPECT_EQ(g.width, 1u);
   vk_generic_DestroyRenderPass(f.dev, VK_NULL_HANDLE, nullptr); // nothing
}

} // namespace

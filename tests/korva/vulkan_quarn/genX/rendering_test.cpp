// Dynamic rendering begin and end of each generation, run by korva-sim: the null surface states
// and the attachment block, the load-operation clears (fast or slow by the decision table, with
// the fast-clear state korva-sim writes), the clear colour copied into a loaded attachment's
// surface state, depth clears, resolves at end and recording on a family without graphics.
#include <gtest/gtest.h>

#include "genx_image_fixture.h"
#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"
#include "vulkan/runtime/rendering/render_pass_cmds.h"

namespace {

class Rendering : public genx_image_fixture {
 protected:
   std::vector<VkRenderingAttachmentInfo> atts;

   VkRenderingInfo info(uint32_t width, uint32_t height, uint32_t colours, uint32_t layers = 1,
                        uint32_t view_mask = 0)
   {
      atts.assign(colours, VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO});
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {width, height};
      ri.layerCount = layers;
      ri.viewMask = view_mask;
      ri.colorAttachmentCount = colours;
      ri.pColorAttachments = atts.data();
      return ri;
   }

   static VkRenderingAttachmentInfo cleared(ozk_image_view_obj *v, float r, float g, float b,
                                            float a)
   {
      VkRenderingAttachmentInfo att = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      att.imageView = handle_of(v);
      att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      att.clearValue.color = {{r, g, b, a}};
      return att;
   }

   std::vector<uint8_t> null_state(uint32_t w, uint32_t h, uint32_t layers)
   {
      const qsf_device &q = device->qsf_dev;
      std::vector<uint8_t> out(q.ss_size);
      qsf_null_fill_state_info n = {};
      n.width = w;
      n.height = h;
      n.depth = layers;
      q.null_fill_state_s(&q, out.data(), &n);
      return out;
   }

   static std::vector<uint8_t> bytes_of(const ozk_state_slice &s)
   {
      return std::vector<uint8_t>((const uint8_t *)s.map, (const uint8_t *)s.map + s.size);
   }

   // A single-sampled compressed colour image with a view; null when the generation gives it no
   // compression surface.
   ozk_image_view_obj *compressed_view(uint8_t **mem, uint32_t layers = 1)
   {
      ozk_image_obj *img = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                               VK_IMAGE_USAGE_SAMPLED_BIT,
                                            1, 1, layers),
                                 mem);
      if (img->planes[0].aux_usage == QSF_AUX_USAGE_NONE)
         return nullptr;
      return view(img, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers);
   }

   uint32_t *fast_clear_word(ozk_image_view_obj *v, uint8_t *mem, bool kind)
   {
      const ozk_image_obj *img = v->image;
      return (uint32_t *)(mem + img->planes[0].fast_clear_memory_range.offset +
                          (kind ? ozk_fast_clear_type_offset(device->qsf_dev) : 0));
   }
};

// Null attachments get null surface states of the framebuffer's size: a zero render area is
// 1 x 1, a view mask of 0b101 gives 3 layers; a rendering without colour attachments still has
// the null state. End empties the record.
TEST_P(Rendering, NullSurfaceStates)
{
   VkRenderingInfo ri = info(0, 0, 8, 1, 0x5);
   io.begin_rendering(handle(cmd), &ri);
   const ozk_rendering_state &r = cmd->state.rendering;
   ASSERT_EQ(r.color_att_count, 8u);
   const std::vector<uint8_t> want = null_state(1, 1, 3);
   EXPECT_EQ(bytes_of(r.null_surface_state), want);
   for (uint32_t i = 0; i < 8; i++)
      EXPECT_EQ(bytes_of(r.color_atts[i].surface_state.state), want) << i;
   EXPECT_EQ(cmd->state.gfx_dirty & 0x5u, 0x5u);
   EXPECT_EQ(cmd->state.vb_dirty == ~0ull, verx10 < 80);
   EXPECT_EQ(cmd->state.current_pipeline, (uint32_t)OZK_PIPELINE_3D);
   io.end_rendering(handle(cmd));
   EXPECT_EQ(r.color_att_count, 0u);
   EXPECT_EQ(r.samples, 0u);
   EXPECT_EQ(r.null_surface_state.map, nullptr);

   ri = info(100, 50, 0, 2);
   ri.renderArea.offset = {10, 20};
   io.begin_rendering(handle(cmd), &ri);
   EXPECT_EQ(bytes_of(cmd->state.rendering.null_surface_state), null_state(110, 70, 2));
   io.end_rendering(handle(cmd));
   const korva_sim_exec_record rec = run();
   EXPECT_GE(count_of(rec, "PIPELINE_SELECT"), 1u);
}

// The colour clear decision: a fast clear (with the clear colour and kind written by the GPU)
// only for a full render area and a colour of 0s and 1s the layout allows; else a slow clear of
// the render area.
TEST_P(Rendering, ColourClearsFastOrSlow)
{
   uint8_t *mem = nullptr;
   ozk_image_view_obj *v = compressed_view(&mem);
   if (!v)
      GTEST_SKIP() << "no compression surface";
   const uint32_t kind = ozk_fast_clear_kind_for_layout(device->info, v->image,
                                                        VK_IMAGE_ASPECT_COLOR_BIT,
                                                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
   const struct {
      float r, g, b, a;
      uint32_t width;
      bool fast;
   } cases[] = {
      {0, 0, 0, 0, 256, kind != 0},
      {1, 0, 0, 1, 256, kind == 2},
      {0.5f, 0, 0, 1, 256, false},
      {0, 0, 0, 0, 128, false},
   };
   for (const auto &k : cases) {
      restart();
      calls.clear();
      *fast_clear_word(v, mem, false) = *fast_clear_word(v, mem, true) = 0xdead;
      VkRenderingInfo ri = info(k.width, 256, 1);
      atts[0] = cleared(v, k.r, k.g, k.b, k.a);
      io.begin_rendering(handle(cmd), &ri);
      io.end_rendering(handle(cmd));
      run();
      ASSERT_EQ(calls.size(), 1u) << k.r << " " << k.width;
      if (k.fast) {
         EXPECT_EQ(calls[0].op(), (uint32_t)BLORP_OP_CCS_COLOR_CLEAR);
         EXPECT_EQ(calls[0].params.fast_clear_op, (uint32_t)QSF_AUX_OP_FAST_CLEAR);
         const uint32_t bits = (k.r != 0 ? 0x80000000u : 0) | (k.a != 0 ? 0x10000000u : 0);
         EXPECT_EQ(*fast_clear_word(v, mem, false), bits | (verx10 >= 75 ? 0x09770000u : 0u));
         EXPECT_EQ(*fast_clear_word(v, mem, true), bits ? 2u : 1u);
      } else {
         EXPECT_EQ(calls[0].op(), (uint32_t)BLORP_OP_SLOW_COLOR_CLEAR);
         EXPECT_EQ(calls[0].params.x1, k.width);
         EXPECT_EQ(calls[0].params.y1, 256u);
         EXPECT_EQ(calls[0].color().f32[0], k.r);
         EXPECT_EQ(*fast_clear_word(v, mem, false), 0xdeadu) << "nothing written";
      }
   }
}

// Several layers: layer 0 fast-cleared, the others slow-cleared. A view mask without view 0 never
// fast-clears: one slow clear per view.
TEST_P(Rendering, LayeredAndMultiviewClears)
{
   uint8_t *mem = nullptr;
   ozk_image_view_obj *v = compressed_view(&mem, 3);
   if (!v)
      GTEST_SKIP() << "no compression surface";
   VkRenderingInfo ri = info(256, 256, 1, 3);
   atts[0] = cleared(v, 0, 0, 0, 0);
   io.begin_rendering(handle(cmd), &ri);
   io.end_rendering(handle(cmd));
   ASSERT_EQ(kinds(), (std::vector<uint32_t>{BLORP_OP_CCS_COLOR_CLEAR, BLORP_OP_SLOW_COLOR_CLEAR}))
      << rec.describe();
   EXPECT_EQ(calls[0].layer_count(), 1u);
   EXPECT_EQ(calls[1].first_layer(), 1u);
   EXPECT_EQ(calls[1].layer_count(), 2u);

   calls.clear();
   ri = info(256, 256, 1, 1, 0x6);
   atts[0] = cleared(v, 0, 0, 0, 0);
   io.begin_rendering(handle(cmd), &ri);
   io.end_rendering(handle(cmd));
   ASSERT_EQ(kinds(), (std::vector<uint32_t>{BLORP_OP_SLOW_COLOR_CLEAR, BLORP_OP_SLOW_COLOR_CLEAR}))
      << rec.describe();
   EXPECT_EQ(calls[0].first_layer(), 1u);
   EXPECT_EQ(calls[1].first_layer(), 2u);
   run();
}

// A loaded (or resumed) attachment of a compressed image gets the image's stored clear colour
// copied into its surface state by the command streamer; a resumed clear clears nothing.
TEST_P(Rendering, LoadCopiesTheClearColourIntoTheSurfaceState)
{
   uint8_t *mem = nullptr;
   ozk_image_view_obj *v = compressed_view(&mem);
   if (!v)
      GTEST_SKIP() << "no compression surface";
   const uint32_t stored = 0x99770000;
   *fast_clear_word(v, mem, false) = stored;
   for (bool resume : {false, true}) {
      restart();
      calls.clear();
      VkRenderingInfo ri = info(256, 256, 1);
      atts[0] = cleared(v, 1, 1, 1, 1);
      if (resume)
         ri.flags = VK_RENDERING_RESUMING_BIT;
      else
         atts[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      io.begin_rendering(handle(cmd), &ri);
      EXPECT_TRUE(cmd->state.pending_pipe_bits & OZK_PIPE_STATE_CACHE_INVALIDATE);
      const ozk_state_slice state = cmd->state.rendering.color_atts[0].surface_state.state;
      uint32_t *value = (uint32_t *)((uint8_t *)state.map + device->qsf_dev.ss_clear_value_offset);
      EXPECT_NE(*value, stored);
      io.end_rendering(handle(cmd));
      run();
      EXPECT_EQ(*value, stored) << (resume ? "resumed" : "loaded");
      EXPECT_TRUE(calls.empty());
   }
}

// A cleared depth attachment of a single-sampled image is slow-cleared on every generation; its
// depth and HiZ state is emitted and walks.
TEST_P(Rendering, DepthClear)
{
   ozk_image_obj *img = image(image_info(VK_FORMAT_D16_UNORM,
                                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
   ozk_image_view_obj *v = view(img, VK_IMAGE_ASPECT_DEPTH_BIT);
   VkRenderingAttachmentInfo depth = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
   depth.imageView = handle_of(v);
   depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
   depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
   depth.clearValue.depthStencil = {1.0f, 0x1ff};
   VkRenderingInfo ri = info(256, 256, 0);
   ri.pDepthAttachment = &depth;
   io.begin_rendering(handle(cmd), &ri);
   ASSERT_EQ(kinds(), std::vector<uint32_t>{BLORP_OP_SLOW_DEPTH_CLEAR}) << rec.describe();
   const blorp_params &c = calls[0].params;
   EXPECT_TRUE(c.depth.enabled);
   EXPECT_FALSE(c.stencil.enabled);
   EXPECT_EQ(c.stencil_mask, 0u) << "no stencil aspect";
   EXPECT_EQ(c.z, 1.0f);
   EXPECT_EQ(c.x1, 256u);
   EXPECT_EQ(cmd->state.rendering.depth_att.image_view, v);
   EXPECT_EQ(cmd->state.rendering.samples, 1u);
   io.end_rendering(handle(cmd));
   const korva_sim_exec_record r = run();
   EXPECT_GE(count_of(r, "3DSTATE_DEPTH_BUFFER"), 1u) << "the clear's own, then the rendering's";
}

// End resolves what names a resolve target, after flushes added for it; a suspending rendering
// resolves nothing but still adds the depth-resolve flush.
TEST_P(Rendering, EndResolves)
{
   ozk_image_obj *img = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 4));
   ozk_image_obj *single = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
   ozk_image_view_obj *v = view(img, VK_IMAGE_ASPECT_COLOR_BIT);
   ozk_image_view_obj *dst = view(single, VK_IMAGE_ASPECT_COLOR_BIT);
   for (bool suspend : {false, true}) {
      calls.clear();
      cmd->state.pending_pipe_bits = 0;
      VkRenderingInfo ri = info(256, 256, 2);
      atts[1].imageView = handle_of(v);
      atts[1].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      atts[1].resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      atts[1].resolveImageView = handle_of(dst);
      atts[1].resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      ri.flags = suspend ? VK_RENDERING_SUSPENDING_BIT : 0;
      io.begin_rendering(handle(cmd), &ri);
      EXPECT_EQ(cmd->state.rendering.samples, 4u);
      cmd->state.rendering.depth_att.resolve_mode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
      cmd->state.pending_pipe_bits = 0;
      io.end_rendering(handle(cmd));
      // The resolve's blit applies what is pending: only a suspending end leaves its bits.
      const uint32_t pending = cmd->state.pending_pipe_bits;
      if (suspend) {
         EXPECT_EQ(pending & 0x1000u, 0u);
         EXPECT_EQ(pending & 0x401u, 0x401u);
         EXPECT_TRUE(calls.empty());
         continue;
      }
      ASSERT_EQ(kinds(), std::vector<uint32_t>{BLORP_OP_BLIT}) << rec.describe();
      const blorp_params &p = calls[0].params;
      const ozk_gpu_addr from = ozk_image_range_address(img, img->planes[0].primary_surface.memory_range);
      const ozk_gpu_addr to = ozk_image_range_address(single, single->planes[0].primary_surface.memory_range);
      EXPECT_EQ(p.src.addr.buffer, (void *)from.bo);
      EXPECT_EQ(p.src.addr.offset, from.offset);
      EXPECT_EQ(p.dst.addr.buffer, (void *)to.bo);
      EXPECT_EQ(p.dst.addr.offset, to.offset);
      EXPECT_EQ(calls[0].blit_key().filter, (uint32_t)BLORP_FILTER_AVERAGE);
      EXPECT_EQ(calls[0].blit_key().src_samples, 4u);
      EXPECT_EQ(p.x1, 256u);
   }
   run();
}

// A secondary that continues a render pass with its framebuffer begins that rendering itself,
// with the attachment views, and resumes it: no clear.
TEST_P(Rendering, SecondaryInheritsARenderPass)
{
   ozk_image_obj *img = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
   ozk_image_view_obj *v = view(img, VK_IMAGE_ASPECT_COLOR_BIT);
   VkAttachmentDescription2 att = {VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2};
   att.format = VK_FORMAT_R8G8B8A8_UNORM;
   att.samples = VK_SAMPLE_COUNT_1_BIT;
   att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
   att.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   VkAttachmentReference2 ref = {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2};
   ref.attachment = 0;
   ref.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   ref.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
   VkSubpassDescription2 sub = {VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2};
   sub.colorAttachmentCount = 1;
   sub.pColorAttachments = &ref;
   VkRenderPassCreateInfo2 rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2};
   rpi.attachmentCount = 1;
   rpi.pAttachments = &att;
   rpi.subpassCount = 1;
   rpi.pSubpasses = &sub;
   VkRenderPass pass = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateRenderPass2>("vkCreateRenderPass2")(vk_device, &rpi, nullptr, &pass),
             VK_SUCCESS);
   const VkImageView vh = handle_of(v);
   VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
   fi.renderPass = pass;
   fi.attachmentCount = 1;
   fi.pAttachments = &vh;
   fi.width = fi.height = 256;
   fi.layers = 1;
   VkFramebuffer fb = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(vk_device, &fi, nullptr, &fb),
             VK_SUCCESS);

   ozk_cmdbuf *s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
   VkCommandBufferInheritanceInfo inherit = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
   inherit.renderPass = pass;
   inherit.framebuffer = fb;
   VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
   bi.pInheritanceInfo = &inherit;
   ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(handle(s), &bi), VK_SUCCESS);
   const ozk_rendering_state &r = s->state.rendering;
   EXPECT_EQ(r.color_att_count, 1u);
   EXPECT_EQ(r.color_atts[0].image_view, v);
   EXPECT_EQ(r.samples, 1u);
   EXPECT_TRUE(calls.empty()) << "a continued rendering clears nothing";
   end(s);
   dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(vk_device, fb, nullptr);
   dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(vk_device, pass, nullptr);
}

// Rendering on a family without graphics records nothing and end reports VK_ERROR_UNKNOWN.
TEST_P(Rendering, NoGraphicsFamily)
{
   const ozk_queue_family compute_only = {VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 0};
   cmd->queue_family = &compute_only;
   const char *before = cmd->batch.next;
   VkRenderingInfo ri = info(16, 16, 1);
   io.begin_rendering(handle(cmd), &ri);
   EXPECT_EQ(cmd->batch.next, before);
   EXPECT_EQ(cmd->state.rendering.null_surface_state.map, nullptr);
   EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(handle(cmd)), VK_ERROR_UNKNOWN);
   cmd->queue_family = &device->physical->queue.families[0];
}

INSTANTIATE_TEST_SUITE_P(Generations, Rendering, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace

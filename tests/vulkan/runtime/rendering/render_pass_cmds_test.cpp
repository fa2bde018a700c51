// Render-pass recording checked as call traces through a recording dispatch table: begin,
// next subpass and end with their load and store operations, layout transitions, resolves,
// clears, multiview masks and 3D image views, imageless framebuffers, and the rendering
// descriptions of secondary command buffers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/resources/framebuffer.h"
#include "vulkan/runtime/resources/image.h"
#include "vulkan/runtime/rendering/render_pass.h"
#include "vulkan/runtime/rendering/render_pass_cmds.h"

namespace {

// Runs the render-pass commands against a recording dispatch table and compares the text of what
// they emit with an expected trace. rp_cmd_fixture points device slots at the functions of rec,
// which format each call and append it to calls. A test describes attachments and subpasses with
// att, ref and sub, turns them into a pass and a framebuffer through the fixture, then begins,
// advances and ends the pass and reads calls by index. This vector is the one channel between rec
// and the tests, and building a fixture empties it, so two fixtures cannot record side by side.
std::vector<std::string> calls;

// Takes its value as uint64_t so that enums, 32-bit masks and 64-bit stage and access masks share
// one formatter. The result is decimal: a stage mask of 0x10000 appears in a trace as 65536.
std::string n(uint64_t v)
{
   return std::to_string(v);
}

// Gives "-" for a missing structure or a null view, so an empty slot still keeps its place in the
// trace. The optional parts, from= and resolve=, come before the closing parenthesis. A test that
// matches "store=0)" with the parenthesis therefore also checks that neither is there.
std::string att_info(const VkRenderingAttachmentInfo *a)
{
   if (!a || !a->imageView)
      return "-";
   // The view handle is reduced to its last three decimal digits, so a test that looks for a
   // particular view has to apply the same remainder.
   std::string s = "(view=" + n((uint64_t)a->imageView % 1000) + " layout=" + n(a->imageLayout) +
                   " load=" + n(a->loadOp) + " store=" + n(a->storeOp);
   // Steps through the chain by the sType and pNext header that Vulkan structures share, so an
   // initial layout is found at any position and other structures are passed over.
   for (auto *c = (const VkBaseInStructure *)a->pNext; c; c = c->pNext)
      if (c->sType == VK_STRUCTURE_TYPE_RENDERING_INITIAL_LAYOUT_INFO)
         s += " from=" + n(((const vk_rendering_initial_layout_info *)c)->initialLayout);
   // Mode zero means no resolve. The "+view" suffix tells a resolve that has a target view from
   // one that has a mode alone.
   if (a->resolveMode)
      s += " resolve=" + n(a->resolveMode) + (a->resolveImageView ? "+view" : "");
   return s + ")";
}

// The functions are static because a dispatch slot holds a plain function pointer. They have no
// object to write to, which is why the trace is a global.
struct rec {
   // Puts one whole dependency into one string, so a trace also shows whether barriers were sent
   // together or in separate calls. The numbers of mem are source stage, source access,
   // destination stage and destination access. Buffer barriers are not printed.
   static void PipelineBarrier2(VkCommandBuffer, const VkDependencyInfo *d)
   {
      std::string s = "barrier";
      for (uint32_t i = 0; i < d->memoryBarrierCount; i++) {
         const auto &b = d->pMemoryBarriers[i];
         s += " mem(" + n(b.srcStageMask) + "," + n(b.srcAccessMask) + "," + n(b.dstStageMask) +
              "," + n(b.dstAccessMask) + ")";
      }
      for (uint32_t i = 0; i < d->imageMemoryBarrierCount; i++) {
         const auto &b = d->pImageMemoryBarriers[i];
         // Layers are printed as first layer plus count: "0+4" is four layers from layer 0, and
         // "1+1" is the second layer alone.
         s += " img(" + n(b.oldLayout) + "->" + n(b.newLayout) + " aspects=" +
              n(b.subresourceRange.aspectMask) + " layers=" + n(b.subresourceRange.baseArrayLayer) +
              "+" + n(b.subresourceRange.layerCount) + ")";
      }
      calls.push_back(s);
   }
   // Colour attachments come in slot order, each after a "c", then depth after "d" and stencil
   // after "s". Of the render area the trace holds just the x offset; a test about its y offset or
   // its size would need more printed here.
   static void BeginRendering(VkCommandBuffer, const VkRenderingInfo *r)
   {
      std::string s = "begin flags=" + n(r->flags) + " layers=" + n(r->layerCount) +
                      " views=" + n(r->viewMask) + " area=" + n(r->renderArea.offset.x);
      for (uint32_t i = 0; i < r->colorAttachmentCount; i++)
         s += " c" + att_info(&r->pColorAttachments[i]);
      s += " d" + att_info(r->pDepthAttachment) + " s" + att_info(r->pStencilAttachment);
      calls.push_back(s);
   }
   static void EndRendering(VkCommandBuffer) { calls.push_back("end"); }
   // The text differs from the "end" of EndRendering, so a trace shows which of the two slots was
   // called. A chained structure is noted but not read.
   static void EndRendering2(VkCommandBuffer, const VkRenderingEndInfoKHR *e)
   {
      calls.push_back("end2 " + n(e->sType) + (e->pNext ? " chained" : ""));
   }
   static void SetIndices(VkCommandBuffer, const VkRenderingInputAttachmentIndexInfo *i)
   {
      calls.push_back("indices " + n(i->colorAttachmentCount));
   }
};

// In a trace these layouts read as COLOR 2, GENERAL 1 and SHADER_RO 5, and the undefined layout
// reads as 0.
constexpr uint32_t COLOR = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
constexpr uint32_t GENERAL = VK_IMAGE_LAYOUT_GENERAL;
constexpr uint32_t SHADER_RO = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

struct image_and_view {
   vk_image_obj image = {};
   vk_image_view_obj view = {};
};

// Owns what a test creates and releases it in its destructor. rt has to stay declared before cb:
// the command buffer is built from the device of rt, and members are destroyed in reverse order.
struct rp_cmd_fixture {
   test_runtime rt;
   test_command_buffer cb{rt.device.get()};
   VkDevice dev;
   // Each pair is allocated on its own because handles are made from the objects' addresses.
   // Storing the pairs directly in the vector would move them when it grows and leave earlier
   // handles dangling.
   std::vector<std::unique_ptr<image_and_view>> images;
   std::vector<VkRenderPass> passes;
   std::vector<VkFramebuffer> fbs;

   rp_cmd_fixture(bool indices = false)
   {
      // The trace is global and outlives a test, so without this the indices into calls would
      // count entries of the previous test.
      calls.clear();
      dev = vk_device_to_handle(rt.device.get());
      auto &slots = rt.device->dispatch.slots;
      slots[VK_DEVICE_SLOT_CmdPipelineBarrier2] = (PFN_vkVoidFunction)rec::PipelineBarrier2;
      slots[VK_DEVICE_SLOT_CmdBeginRendering] = (PFN_vkVoidFunction)rec::BeginRendering;
      slots[VK_DEVICE_SLOT_CmdEndRendering] = (PFN_vkVoidFunction)rec::EndRendering;
      slots[VK_DEVICE_SLOT_CmdEndRendering2KHR] = (PFN_vkVoidFunction)rec::EndRendering2;
      // The tests call the first forms of begin, next subpass and end. With these slots filled, a
      // call that goes on through the table to a second form arrives in the generic
      // implementation.
      slots[VK_DEVICE_SLOT_CmdBeginRenderPass2] = (PFN_vkVoidFunction)vk_generic_CmdBeginRenderPass2;
      slots[VK_DEVICE_SLOT_CmdNextSubpass2] = (PFN_vkVoidFunction)vk_generic_CmdNextSubpass2;
      slots[VK_DEVICE_SLOT_CmdEndRenderPass2] = (PFN_vkVoidFunction)vk_generic_CmdEndRenderPass2;
      // With indices false this slot is left as the runtime set it up and the trace holds no
      // "indices" entry, so the begin is the last call after a subpass has started.
      if (indices)
         slots[VK_DEVICE_SLOT_CmdSetRenderingInputAttachmentIndices] =
            (PFN_vkVoidFunction)rec::SetIndices;
   }
   // A failed ASSERT returns from a test in the middle of a pass, so the recording state is reset
   // before the objects it may point to go away. Framebuffers go before the passes they were
   // created from, and each view before its image.
   ~rp_cmd_fixture()
   {
      vk_cmd_render_pass_state_reset(&cb.cmd);
      for (VkFramebuffer f : fbs)
         vk_generic_DestroyFramebuffer(dev, f, nullptr);
      for (VkRenderPass p : passes)
         vk_generic_DestroyRenderPass(dev, p, nullptr);
      for (auto &i : images) {
         vk_obj_base_teardown(&i->view.base);
         vk_image_teardown(&i->image);
      }
   }
   VkCommandBuffer handle() { return vk_command_buffer_to_handle(&cb.cmd); }

   // Makes an image of 64 by 64 with one mip level, and a view over it. The defaults give a plain
   // 2D view; the multiview test asks for two layers and the 3D test for a depth of 4. The fixture
   // keeps ownership, so the handle is good until the fixture is destroyed.
   VkImageView view(VkFormat format, VkImageType type = VK_IMAGE_TYPE_2D, uint32_t depth = 1,
                    uint32_t layers = 1, VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D)
   {
      images.push_back(std::make_unique<image_and_view>());
      image_and_view &iv = *images.back();
      VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = type;
      ii.format = format;
      ii.extent = {64, 64, depth};
      ii.mipLevels = 1;
      ii.arrayLayers = layers;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      vk_image_setup(rt.device.get(), &iv.image, &ii);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = vk_obj_to_handle<VkImage>(&iv.image);
      vi.viewType = view_type;
      // The aspects follow from the format, so a depth/stencil format gives a view with both. The
      // layer count is left open as "remaining", which makes the runtime work out the number that
      // the barriers later print.
      vi.subresourceRange = {vk_format_aspect_mask(format), 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
      vk_image_view_setup(rt.device.get(), &iv.view, &vi);
      return vk_obj_to_handle<VkImageView>(&iv.view);
   }
   VkRenderPass pass(const std::vector<VkAttachmentDescription2> &atts,
                     const std::vector<VkSubpassDescription2> &subpasses,
                     const std::vector<VkSubpassDependency2> &deps = {})
   {
      VkRenderPassCreateInfo2 info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2};
      info.attachmentCount = (uint32_t)atts.size();
      info.pAttachments = atts.data();
      info.subpassCount = (uint32_t)subpasses.size();
      info.pSubpasses = subpasses.data();
      info.dependencyCount = (uint32_t)deps.size();
      info.pDependencies = deps.data();
      VkRenderPass p;
      EXPECT_EQ(vk_generic_CreateRenderPass2(dev, &info, nullptr, &p), VK_SUCCESS);
      passes.push_back(p);
      return p;
   }
   // The size is fixed at 64 by 64 to match the images from view, so an area of {64, 64} at offset
   // zero covers the framebuffer in full. With imageless set, the views are still passed in but
   // the object must not keep them.
   VkFramebuffer framebuffer(VkRenderPass p, const std::vector<VkImageView> &views,
                             uint32_t layers = 1, bool imageless = false)
   {
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.flags = imageless ? VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT : 0;
      fi.renderPass = p;
      fi.attachmentCount = (uint32_t)views.size();
      fi.pAttachments = views.data();
      fi.width = 64;
      fi.height = 64;
      fi.layers = layers;
      VkFramebuffer f;
      EXPECT_EQ(vk_generic_CreateFramebuffer(dev, &fi, nullptr, &f), VK_SUCCESS);
      fbs.push_back(f);
      return f;
   }
   // The default area covers the whole framebuffer, a condition for folding a transition into a
   // clear. next is chained to the begin info and carries the views of an imageless framebuffer.
   void begin(VkRenderPass p, VkFramebuffer f, VkRect2D area = {{0, 0}, {64, 64}},
              const void *next = nullptr)
   {
      // Sixteen zeroed clear values are enough for the largest pass here, which has nine
      // attachments. The trace does not print clear values.
      static const VkClearValue clears[16] = {};
      VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, next, p, f, area, 16, clears};
      vk_generic_CmdBeginRenderPass(handle(), &bi, VK_SUBPASS_CONTENTS_INLINE);
   }
};

// The defaults, an undefined initial layout with a clear, are the case in which a transition can
// be folded. A test that wants a real barrier passes another load operation or a smaller area.
// Colour and stencil get the same operations.
VkAttachmentDescription2 att(VkFormat format, uint32_t final_layout = GENERAL,
                             VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_CLEAR,
                             VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT)
{
   VkAttachmentDescription2 a = {VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2};
   a.format = format;
   a.samples = samples;
   a.loadOp = load;
   a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   a.stencilLoadOp = load;
   a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
   a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   a.finalLayout = (VkImageLayout)final_layout;
   return a;
}

VkAttachmentReference2 ref(uint32_t a, uint32_t layout, VkImageAspectFlags aspects = 0)
{
   return {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, a, (VkImageLayout)layout, aspects};
}

// The description points into the vectors it is given, so these must live until the pass has been
// created. The tests therefore use named vectors; a temporary is fine just when it is empty, as
// its count is then zero.
VkSubpassDescription2 sub(const std::vector<VkAttachmentReference2> &colors,
                          const std::vector<VkAttachmentReference2> &inputs = {},
                          uint32_t view_mask = 0)
{
   VkSubpassDescription2 s = {VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2};
   s.colorAttachmentCount = (uint32_t)colors.size();
   s.pColorAttachments = colors.data();
   s.inputAttachmentCount = (uint32_t)inputs.size();
   s.pInputAttachments = inputs.data();
   s.viewMask = view_mask;
   return s;
}

constexpr VkFormat RGBA = VK_FORMAT_R8G8B8A8_UNORM;

// Undefined contents, a clear and an area over the full framebuffer let the begin carry the layout
// change itself, shown as from=0. The other three calls are the end, a memory barrier, and the
// move from COLOR to the final layout GENERAL.
TEST(RenderPassRecording, AFullClearFromUndefinedFoldsItsTransition)
{
   rp_cmd_fixture f;
   const std::vector<VkAttachmentReference2> c = {ref(0, COLOR)};
   VkRenderPass p = f.pass({att(RGBA)}, {sub(c)});
   VkFramebuffer fb = f.framebuffer(p, {f.view(RGBA)});
   f.begin(p, fb);
   vk_generic_CmdEndRenderPass(f.handle());
   ASSERT_EQ(calls.size(), 4u);
   EXPECT_EQ(calls[0].find("barrier"), std::string::npos); // nothing before the rendering
   EXPECT_NE(calls[0].find("layout=2 load=1 store=0 from=0)"), std::string::npos) << calls[0];
   EXPECT_EQ(calls[1], "end");
   // No dependency to the outside: the implicit barrier, then the final transition.
   EXPECT_EQ(calls[2], "barrier mem(65536,1280,0,0)");
   EXPECT_EQ(calls[3], "barrier img(2->1 aspects=1 layers=0+1)");
   EXPECT_EQ(f.cb.cmd.rp.render_pass, nullptr);
}

// The area starts at x = 1 and is 63 wide, so column 0 is outside it and the clear does not reach
// the whole image. The move from undefined to COLOR has to be a barrier ahead of the begin.
TEST(RenderPassRecording, AnOffsetRenderAreaTransitionsFirst)
{
   rp_cmd_fixture f;
   const std::vector<VkAttachmentReference2> c = {ref(0, COLOR)};
   VkRenderPass p = f.pass({att(RGBA, COLOR)}, {sub(c)});
   VkFramebuffer fb = f.framebuffer(p, {f.view(RGBA)});
   f.begin(p, fb, {{1, 0}, {63, 64}});
   vk_generic_CmdEndRenderPass(f.handle());
   ASSERT_EQ(calls.size(), 3u);
   EXPECT_EQ(calls[0], "barrier mem(0,0,65536,1936) img(0->2 aspects=1 layers=0+1)");
   // The parenthesis right after store=0 is part of the check: a "from=" here would mean that the
   // image was transitioned a second time.
   EXPECT_NE(calls[1].find("layout=2 load=1 store=0)"), std::string::npos) << calls[1];
   // The final layout is the reference layout: nothing at the end but the rendering's end.
   EXPECT_EQ(calls[2], "end");
}

TEST(RenderPassRecording, LoadsStoresAndBarriersAcrossSubpasses)
{
   // With the index slot filled, "indices 1" follows the begin of each subpass. The separate clear
   // of the input-only attachment has none, so its begin is followed directly by its end.
   rp_cmd_fixture f(true);
   // Attachment 0 written in subpass 0 and read as input in subpass 1; attachment 1 is only an
   // input, cleared by its own rendering.
   const std::vector<VkAttachmentReference2> c0 = {ref(0, COLOR)};
   const std::vector<VkAttachmentReference2> in1 = {ref(0, SHADER_RO, VK_IMAGE_ASPECT_COLOR_BIT),
                                                    ref(1, SHADER_RO, VK_IMAGE_ASPECT_COLOR_BIT)};
   const std::vector<VkAttachmentReference2> c1 = {ref(2, COLOR)};
   // The three attachments cover the three moves in the barrier before subpass 1: attachment 0
   // goes from COLOR to the input layout (2->5), attachment 1 from undefined to it (0->5), and
   // attachment 2 from undefined to COLOR (0->2). The last is not folded because its operation is
   // a load, not a clear.
   VkRenderPass p = f.pass({att(RGBA), att(RGBA), att(RGBA, COLOR, VK_ATTACHMENT_LOAD_OP_LOAD)},
                           {sub(c0), sub(c1, in1)});
   VkFramebuffer fb = f.framebuffer(p, {f.view(RGBA), f.view(RGBA), f.view(RGBA)});
   f.begin(p, fb);
   vk_generic_CmdNextSubpass(f.handle(), VK_SUBPASS_CONTENTS_INLINE);
   vk_generic_CmdEndRenderPass(f.handle());
   // A lower bound, because attachments 0 and 1 end in GENERAL and still have to leave the input
   // layout after the last end. Those closing calls are not checked here.
   ASSERT_GE(calls.size(), 9u);
   // Subpass 0: a folded clear, stored for the next subpass.
   EXPECT_NE(calls[0].find("c(view="), std::string::npos);
   EXPECT_NE(calls[0].find("load=1 store=0 from=0)"), std::string::npos) << calls[0];
   EXPECT_EQ(calls[1], "indices 1");
   EXPECT_EQ(calls[2], "end");
   // Subpass 1: the layout barriers, the input-only clear, the rendering.
   EXPECT_EQ(calls[3],
             "barrier mem(0,0,65536,1936) img(2->5 aspects=1 layers=0+1) img(0->5 aspects=1 "
             "layers=0+1) img(0->2 aspects=1 layers=0+1)")
      << calls[3];
   EXPECT_NE(calls[4].find("begin flags=256"), std::string::npos);
   EXPECT_NE(calls[4].find("layout=5 load=1 store=0)"), std::string::npos) << calls[4];
   EXPECT_EQ(calls[5], "end");
   EXPECT_NE(calls[6].find("c(view="), std::string::npos);
   EXPECT_NE(calls[6].find("layout=2 load=0 store=0)"), std::string::npos) << calls[6];
   EXPECT_EQ(calls[7], "indices 1");
   EXPECT_EQ(calls[8], "end");
}

TEST(RenderPassRecording, MultiviewTransitionsOnlyTheViewsASubpassUses)
{
   rp_cmd_fixture f;
   const std::vector<VkAttachmentReference2> c0 = {ref(0, COLOR)};
   const std::vector<VkAttachmentReference2> in1 = {ref(0, SHADER_RO, VK_IMAGE_ASPECT_COLOR_BIT)};
   const std::vector<VkAttachmentReference2> c1 = {ref(1, COLOR)};
   VkRenderPass p = f.pass({att(RGBA, SHADER_RO), att(RGBA, COLOR)},
                           {sub(c0, {}, 0x3), sub(c1, in1, 0x1)});
   VkFramebuffer fb = f.framebuffer(
      p, {f.view(RGBA, VK_IMAGE_TYPE_2D, 1, 2, VK_IMAGE_VIEW_TYPE_2D_ARRAY),
          f.view(RGBA, VK_IMAGE_TYPE_2D, 1, 2, VK_IMAGE_VIEW_TYPE_2D_ARRAY)});
   f.begin(p, fb);
   vk_generic_CmdNextSubpass(f.handle(), VK_SUBPASS_CONTENTS_INLINE);
   vk_generic_CmdEndRenderPass(f.handle());
   // Subpass 1 gets no barrier for attachment 1: its view 0 is undefined and cleared in full, so
   // the begin can carry that move.
   ASSERT_EQ(calls.size(), 7u);
   EXPECT_NE(calls[0].find("begin flags=256 layers=1 views=3"), std::string::npos) << calls[0];
   EXPECT_EQ(calls[1], "end");
   // View 1 of attachment 0 is used last in subpass 0 and not yet in its final layout.
   EXPECT_EQ(calls[2], "barrier mem(65536,1280,0,0)");
   // Subpass 1 moves only view 0 of attachment 0 to the input layout.
   EXPECT_EQ(calls[3], "barrier img(2->5 aspects=1 layers=0+1)") << calls[3];
   EXPECT_NE(calls[4].find("views=1"), std::string::npos) << calls[4];
   // View 0 of attachment 0 is already in SHADER_RO, its final layout, and stays out of the last
   // barrier. Its view 1 was left in COLOR by subpass 0, hence 2->5 on layer 1. View 1 of
   // attachment 1 was used by neither subpass, hence 0->2 on layer 1.
   EXPECT_EQ(calls[5], "end");
   // At the end, the views each attachment has not reached its final layout in.
   EXPECT_EQ(calls[6], "barrier img(2->5 aspects=1 layers=1+1) img(0->2 aspects=1 layers=1+1)")
      << calls[6];
}

TEST(RenderPassRecording, ResolvesAndImagelessFramebuffers)
{
   rp_cmd_fixture f;
   // Colour slot i resolves into entry i of the resolve list, so attachment 0 goes to 1 and
   // attachment 2 to 3. The two pairs differ in format because the format decides the resolve
   // mode.
   const std::vector<VkAttachmentReference2> c = {ref(0, COLOR), ref(2, COLOR)};
   const std::vector<VkAttachmentReference2> r = {ref(1, COLOR), ref(3, COLOR)};
   VkSubpassDescription2 s = sub(c);
   s.pResolveAttachments = r.data();
   VkRenderPass p = f.pass({att(RGBA, COLOR, VK_ATTACHMENT_LOAD_OP_LOAD, VK_SAMPLE_COUNT_4_BIT),
                            att(RGBA, COLOR, VK_ATTACHMENT_LOAD_OP_DONT_CARE),
                            att(VK_FORMAT_R8_UINT, COLOR, VK_ATTACHMENT_LOAD_OP_LOAD, VK_SAMPLE_COUNT_4_BIT),
                            att(VK_FORMAT_R8_UINT, COLOR, VK_ATTACHMENT_LOAD_OP_DONT_CARE)},
                           {s});
   const std::vector<VkImageView> views = {f.view(RGBA), f.view(RGBA), f.view(VK_FORMAT_R8_UINT),
                                           f.view(VK_FORMAT_R8_UINT)};
   VkFramebuffer fb = f.framebuffer(p, views, 1, true); // imageless
   EXPECT_EQ(vk_framebuffer_from_handle(fb)->attachments, nullptr);
   const VkRenderPassAttachmentBeginInfo abi = {VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO,
                                                nullptr, 4, views.data()};
   f.begin(p, fb, {{0, 0}, {64, 64}}, &abi);
   ASSERT_FALSE(calls.empty());
   // The begin is the last entry, since this fixture records no indices. b refers into calls, so
   // it must be read before the end of the pass appends to the vector and possibly moves its
   // strings.
   const std::string &b = calls.back();
   // The views come from the begin info; a float format averages, an integer one takes sample 0.
   EXPECT_NE(b.find("c(view=" + n((uint64_t)views[0] % 1000)), std::string::npos) << b;
   EXPECT_NE(b.find("resolve=2+view"), std::string::npos) << b;
   EXPECT_NE(b.find("resolve=1+view"), std::string::npos) << b;
   vk_generic_CmdEndRenderPass(f.handle());
}

TEST(RenderPassRecording, ViewsOfThreeDimensionalImages)
{
   rp_cmd_fixture f;
   const std::vector<VkAttachmentReference2> c = {ref(0, COLOR)};
   VkRenderPass p = f.pass({att(RGBA, GENERAL, VK_ATTACHMENT_LOAD_OP_LOAD)}, {sub(c)});
   // A 2D-array view of all 4 slices of a 3D image.
   VkFramebuffer fb =
      f.framebuffer(p, {f.view(RGBA, VK_IMAGE_TYPE_3D, 4, 1, VK_IMAGE_VIEW_TYPE_2D_ARRAY)}, 4);
   f.begin(p, fb);
   vk_generic_CmdEndRenderPass(f.handle());
   ASSERT_FALSE(calls.empty());
   // The image has one array layer and a depth of 4. The count of 4 in the barrier thus comes from
   // the slices the view covers; one taken from the array layers would read 0+1.
   EXPECT_EQ(calls[0], "barrier mem(0,0,65536,1936) img(0->2 aspects=1 layers=0+4)") << calls[0];
   EXPECT_NE(calls[1].find("layers=4"), std::string::npos) << calls[1];
}

// The combined layout is split into one layout for depth and one for stencil, and each clear
// carries its own move from undefined. Both aspects are already in their final layouts at the end,
// so begin and end are the whole trace.
TEST(RenderPassRecording, DepthStencilClearsFoldPerAspect)
{
   rp_cmd_fixture f;
   const VkAttachmentReference2 ds = ref(0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
   VkSubpassDescription2 s = sub({});
   s.pDepthStencilAttachment = &ds;
   VkRenderPass p = f.pass({att(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)}, {s});
   VkFramebuffer fb = f.framebuffer(p, {f.view(VK_FORMAT_D24_UNORM_S8_UINT)});
   f.begin(p, fb);
   vk_generic_CmdEndRenderPass(f.handle());
   ASSERT_EQ(calls.size(), 2u) << calls[0];
   const uint32_t depth = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
   const uint32_t stencil = VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL;
   EXPECT_NE(calls[0].find("d(view="), std::string::npos);
   EXPECT_NE(calls[0].find("layout=" + n(depth) + " load=1 store=0 from=0)"), std::string::npos)
      << calls[0];
   EXPECT_NE(calls[0].find("layout=" + n(stencil) + " load=1 store=0 from=0)"), std::string::npos)
      << calls[0];
   EXPECT_EQ(calls[1], "end");
}

TEST(RenderPassRecording, ManyAttachmentsResetAndTheSecondaryDescriptions)
{
   rp_cmd_fixture f;
   std::vector<VkAttachmentDescription2> atts(9, att(RGBA, COLOR));
   std::vector<VkAttachmentReference2> c;
   std::vector<VkImageView> views;
   for (uint32_t i = 0; i < 9; i++) {
      c.push_back(ref(i, COLOR));
      views.push_back(f.view(RGBA));
   }
   VkRenderPass p = f.pass(atts, {sub(c)});
   VkFramebuffer fb = f.framebuffer(p, views);
   // Taken after the pass and the framebuffer exist, so the difference below counts what the begin
   // alone allocates. Nine attachments are too many for the inline array.
   const int live = f.rt.alloc.live;
   f.begin(p, fb);
   EXPECT_NE(f.cb.cmd.rp.attachment_states, f.cb.cmd.rp.inline_states);
   EXPECT_EQ(f.rt.alloc.live, live + 1); // the heap attachment array
   // A reset in the middle of the pass gives everything back.
   vk_command_buffer_reset_state(&f.cb.cmd);
   EXPECT_EQ(f.rt.alloc.live, live);
   EXPECT_EQ(f.cb.cmd.rp.render_pass, nullptr);
   EXPECT_EQ(f.cb.cmd.rp.attachment_states, nullptr);

   // A secondary continuing the pass.
   VkCommandBufferInheritanceInfo inh = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
   // The subpass index of the inheritance info stays zero, which selects the one subpass of this
   // pass.
   inh.renderPass = p;
   inh.framebuffer = fb;
   VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
   bi.pInheritanceInfo = &inh;
   vk_inherited_rendering storage;
   const VkRenderingInfo *ri =
      vk_cmd_rendering_info_from_inheritance(VK_COMMAND_BUFFER_LEVEL_SECONDARY, &bi, &storage);
   ASSERT_NE(ri, nullptr);
   EXPECT_EQ(ri->flags, (VkRenderingFlags)VK_RENDERING_RESUMING_BIT);
   EXPECT_EQ(ri->renderArea.extent.width, 64u);
   EXPECT_EQ(ri->colorAttachmentCount, 8u); // the storage holds what a device can have
   EXPECT_EQ(ri->pColorAttachments[3].imageView, views[3]);
   EXPECT_EQ(vk_cmd_rendering_info_from_inheritance(VK_COMMAND_BUFFER_LEVEL_PRIMARY, &bi, &storage),
             nullptr);
   const vk_render_pass_obj *rp = vk_render_pass_from_handle(p);
   // The result is the address of the structure inside the pass object, not a filled-in copy, so
   // it can be used only while the pass exists.
   EXPECT_EQ(vk_cmd_inheritance_rendering_info(VK_COMMAND_BUFFER_LEVEL_SECONDARY, &bi),
             &rp->subpasses[0].inheritance_info);
   EXPECT_EQ(vk_cmd_inheritance_rendering_info(VK_COMMAND_BUFFER_LEVEL_PRIMARY, &bi), nullptr);
   // An imageless framebuffer gives no description.
   VkFramebuffer imageless = f.framebuffer(p, views, 1, true);
   // The views of an imageless framebuffer are given when the pass begins, and a secondary command
   // buffer has no such begin info to take them from.
   inh.framebuffer = imageless;
   EXPECT_EQ(vk_cmd_rendering_info_from_inheritance(VK_COMMAND_BUFFER_LEVEL_SECONDARY, &bi, &storage),
             nullptr);

   // vkCmdEndRendering goes to its second form with an empty chain.
   calls.clear();
   // The comparison is with the whole trace, so a plain "end" next to the second form, or a "
   // chained" suffix, would fail it.
   vk_generic_CmdEndRendering(f.handle());
   EXPECT_EQ(calls, std::vector<std::string>{"end2 " + n(VK_STRUCTURE_TYPE_RENDERING_END_INFO_KHR)});
}

TEST(RenderPassRecording, StageAndAccessOfLayouts)
{
   struct row {
      uint32_t layout;
      VkImageAspectFlags aspects;
      uint64_t stage, access;
   };
   // Two rows can be checked by combining others. GENERAL for colour is COLOR with SHADER_RO:
   // 0x1400 | 0x80 = 0x1480 and 0x1180 | 0x10 = 0x1190. The mixed layout with both aspects joins
   // read-only depth with writable stencil: 0x380 | 0x1300 = 0x1380 and 0x210 | 0x1600 = 0x1610.
   // With the depth aspect alone it gives the read-only values.
   const row rows[] = {
      {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0},
      {COLOR, VK_IMAGE_ASPECT_COLOR_BIT, 0x1400, 0x1180},
      {GENERAL, VK_IMAGE_ASPECT_COLOR_BIT, 0x1480, 0x1190},
      {SHADER_RO, VK_IMAGE_ASPECT_COLOR_BIT, 0x80, 0x10},
      {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT, 0x1300, 0x1600},
      {VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT, 0x380, 0x210},
      {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT, 0x380, 0x210},
      {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0x1380, 0x1610},
   };
   for (const row &r : rows) {
      const vk_rp_stage_access sa = vk_rp_layout_stage_access((VkImageLayout)r.layout, r.aspects);
      EXPECT_EQ(sa.stage, r.stage) << "layout " << r.layout;
      EXPECT_EQ(sa.access, r.access) << "layout " << r.layout;
   }
}

} // namespace

// Fragment outputs through the real Vulkan loader on one generation (the scenario ctest gives):
// a full-screen triangle into several colour attachments of a dynamic rendering cleared by its
// load operations, each attachment read back and compared with what the host packs: outputs by
// location (an array, vectors of two and three components, a float, a mediump vector) into
// formats of every layout, and the colour write enables of the largest attachment count set
// after the pipeline is bound, with more attachments than the shader writes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "first_four_frag.spv.h"
#include "fullscreen_vert.spv.h"
#include "loader_kit.h"
#include "components_frag.spv.h"
#include "locations_frag.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t N = 8;

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The texel bytes of an attachment.
struct attachment_case {
   VkFormat format;
   uint32_t bytes;
   std::vector<uint8_t> want; // what the draw leaves in every texel
};

std::vector<uint8_t> bytes_of(const void *p, size_t n)
{
   return std::vector<uint8_t>((const uint8_t *)p, (const uint8_t *)p + n);
}

class FragmentOutputs : public transfer_device {
 protected:
   VkPhysicalDeviceColorWriteEnableFeaturesEXT write_enable = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COLOR_WRITE_ENABLE_FEATURES_EXT};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &write_enable};
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPipelineLayout layout = VK_NULL_HANDLE;
   std::vector<VkPipeline> pipelines;
   std::vector<VkImageView> views;

   std::vector<const char *> device_extensions() override { return {"VK_EXT_color_write_enable"}; }
   const void *device_features() override
   {
      write_enable.pNext = &f13;
      write_enable.colorWriteEnable = VK_TRUE;
      f13.dynamicRendering = VK_TRUE;
      return &features;
   }

   void SetUp() override
   {
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &layout), VK_SUCCESS);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      }
      transfer_device::TearDown();
   }

   // A pipeline of the full-screen triangle and the fragment shader into attachments of the
   // formats, every component written, with the colour write enables dynamic or not.
   VkPipeline pipeline(const uint32_t *fs, size_t fs_bytes, const std::vector<VkFormat> &formats, bool dynamic_enables)
   {
      VkShaderModule modules[2] = {};
      EXPECT_EQ(loader_kit::shader_module(device, fullscreen_vert, sizeof(fullscreen_vert), &modules[0]), VK_SUCCESS);
      EXPECT_EQ(loader_kit::shader_module(device, fs, fs_bytes, &modules[1]), VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      loader_kit::target_64_pipeline p(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, VK_NULL_HANDLE);
      p.fixed.viewport = {0, 0, (float)N, (float)N, 0, 1};
      p.fixed.scissor = {{0, 0}, {N, N}};
      const std::vector<VkPipelineColorBlendAttachmentState> blends(formats.size(), p.fixed.attachment);
      p.fixed.blend.attachmentCount = (uint32_t)formats.size();
      p.fixed.blend.pAttachments = blends.data();
      const VkDynamicState dyn = VK_DYNAMIC_STATE_COLOR_WRITE_ENABLE_EXT;
      VkPipelineDynamicStateCreateInfo di = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
      di.dynamicStateCount = 1;
      di.pDynamicStates = &dyn;
      if (dynamic_enables)
         p.info.pDynamicState = &di;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      rendering.colorAttachmentCount = (uint32_t)formats.size();
      rendering.pColorAttachmentFormats = formats.data();
      p.info.pNext = &rendering;
      VkPipeline out = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                                nullptr, &out),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      pipelines.push_back(out);
      return out;
   }

   // Draws the triangle with the pipeline into new N x N attachments of the formats, each
   // cleared by its load operation to `clear` (`after_bind` runs once the pipeline is bound);
   // every attachment's texels read back.
   std::vector<std::vector<uint8_t>> draw(VkPipeline p, const std::vector<VkFormat> &formats,
                                          const std::vector<uint32_t> &bytes, const VkClearColorValue &clear,
                                          const std::function<void(VkCommandBuffer)> &after_bind = nullptr)
   {
      std::vector<VkImage> targets;
      std::vector<VkRenderingAttachmentInfo> atts;
      const VkCommandBuffer cb = begin();
      for (VkFormat f : formats) {
         const VkImage img = image(VK_IMAGE_TYPE_2D, f, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
         VkImageViewCreateInfo vi = loader_kit::colour_view(img, f);
         VkImageView v = VK_NULL_HANDLE;
         EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
         views.push_back(v);
         targets.push_back(img);
         change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
         VkRenderingAttachmentInfo a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
         a.imageView = v;
         a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         a.clearValue.color = clear;
         atts.push_back(a);
      }
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {N, N};
      ri.layerCount = 1;
      ri.colorAttachmentCount = (uint32_t)atts.size();
      ri.pColorAttachments = atts.data();
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      if (after_bind)
         after_bind(cb);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      std::vector<VkBuffer> outs;
      for (size_t i = 0; i < targets.size(); i++) {
         VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
         b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
         b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
         b.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
         b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
         b.image = targets[i];
         b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                               VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                                               nullptr, 1, &b);
         outs.push_back(buffer(N * N * bytes[i]));
         VkBufferImageCopy r = {};
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {N, N, 1};
         download(cb, targets[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, outs.back(), r);
      }
      run(cb);
      std::vector<std::vector<uint8_t>> texels;
      for (size_t i = 0; i < outs.size(); i++)
         texels.push_back(bytes_of(host(outs[i]), N * N * bytes[i]));
      return texels;
   }

   // How many of the attachment's texels differ from `want`.
   static uint32_t differing(const std::vector<uint8_t> &texels, const std::vector<uint8_t> &want)
   {
      uint32_t bad = 0;
      for (size_t at = 0; at + want.size() <= texels.size(); at += want.size())
         bad += memcmp(&texels[at], want.data(), want.size()) != 0;
      return bad;
   }
};

std::string hex(const std::vector<uint8_t> &b, size_t n)
{
   std::string s;
   char digits[3];
   for (size_t i = 0; i < n && i < b.size(); i++) {
      snprintf(digits, sizeof(digits), "%02x", b[i]);
      s += digits;
   }
   return s;
}

// Outputs by location: an array's elements at consecutive locations, vectors narrower than
// their formats and a float, into R8G8B8A8, B8G8R8A8 (stored blue first), R16G16_SFLOAT twice
// (highp and mediump), R32_SFLOAT and B10G11R11_UFLOAT (red in the low 11 bits).
TEST_F(FragmentOutputs, OutputsByLocationLandInEveryFormat)
{
   const uint16_t half_15 = 0x3e00, half_m225 = 0xc080, half_m05 = 0xb800, half_8 = 0x4800;
   const uint16_t highp[2] = {half_15, half_m225}, mediump[2] = {half_m05, half_8};
   const uint32_t f32 = float_bits(300000.0f);
   // 0.5, 2.0 and 0.125 as 11-, 11- and 10-bit floats (exponent bias 15).
   const uint32_t packed = 14u << 6 | (16u << 6) << 11 | (12u << 5) << 22;
   const std::vector<attachment_case> cases = {
      {VK_FORMAT_R8G8B8A8_UNORM, 4, {0x40, 0x80, 0xbf, 0xff}},
      {VK_FORMAT_B8G8R8A8_UNORM, 4, {0x40, 0x80, 0xff, 0x00}},
      {VK_FORMAT_R16G16_SFLOAT, 4, bytes_of(highp, 4)},
      {VK_FORMAT_R32_SFLOAT, 4, bytes_of(&f32, 4)},
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, bytes_of(&packed, 4)},
      {VK_FORMAT_R16G16_SFLOAT, 4, bytes_of(mediump, 4)},
   };
   std::vector<VkFormat> formats;
   std::vector<uint32_t> bytes;
   for (const attachment_case &c : cases) {
      if (!optimal_features(c.format, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
         GTEST_SKIP() << "format " << c.format << " is no colour attachment here";
      formats.push_back(c.format);
      bytes.push_back(c.bytes);
   }
   const VkPipeline p = pipeline(locations_frag, sizeof(locations_frag), formats, false);
   const auto texels = draw(p, formats, bytes, VkClearColorValue{});
   ASSERT_EQ(texels.size(), cases.size());
   for (size_t i = 0; i < cases.size(); i++)
      EXPECT_EQ(differing(texels[i], cases[i].want), 0u)
         << "location " << i << " (format " << cases[i].format << "): " << hex(texels[i], 4) << " for "
         << hex(cases[i].want, 4);
}

// Outputs split into components (arrays of a float, a vec2 and a float over two locations, a
// vec3 and a float at a third; integers at two more) fill their locations' channels.
TEST_F(FragmentOutputs, OutputsByComponentFillTheirLocations)
{
   const float want[3][4] = {{0.25f, 0.5f, 0.75f, 1.0f}, {-2.0f, 3.0f, -4.5f, 8.0f}, {16.0f, -0.125f, 6.5f, 100.0f}};
   const int32_t ints[4] = {-7, 65536, 12, -100000};
   const uint32_t uints[4] = {3, 0x80000000u, 5, 0xffffffffu};
   std::vector<std::vector<uint8_t>> wanted;
   for (const auto &w : want)
      wanted.push_back(bytes_of(w, 16));
   wanted.push_back(bytes_of(ints, 16));
   wanted.push_back(bytes_of(uints, 16));
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,
                                          VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SINT,
                                          VK_FORMAT_R32G32B32A32_UINT};
   const VkPipeline p = pipeline(components_frag, sizeof(components_frag), formats, false);
   const auto texels = draw(p, formats, {16, 16, 16, 16, 16}, VkClearColorValue{});
   ASSERT_EQ(texels.size(), wanted.size());
   for (size_t i = 0; i < wanted.size(); i++)
      EXPECT_EQ(differing(texels[i], wanted[i]), 0u)
         << "location " << i << ": " << hex(texels[i], wanted[i].size()) << " for " << hex(wanted[i], wanted[i].size());
}

// Colour write enables of eight attachments set after the pipeline is bound, the shader writing
// the first four: an enabled attachment the shader writes takes its colour, every other keeps the
// load operation's clear.
TEST_F(FragmentOutputs, ColourWriteEnablesSetAfterBindingOfEightAttachments)
{
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (props.limits.maxColorAttachments < 8)
      GTEST_SKIP() << "fewer than eight colour attachments";
   const std::vector<VkFormat> formats(8, VK_FORMAT_R8G8B8A8_UNORM);
   const std::vector<uint32_t> bytes(8, 4);
   const VkPipeline p = pipeline(first_four_frag, sizeof(first_four_frag), formats, true);
   const VkBool32 enables[8] = {VK_TRUE, VK_FALSE, VK_TRUE, VK_TRUE, VK_FALSE, VK_TRUE, VK_FALSE, VK_TRUE};
   const VkClearColorValue clear = {{0, 0, 1, 1}};
   const auto texels = draw(p, formats, bytes, clear, [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdSetColorWriteEnableEXT>("vkCmdSetColorWriteEnableEXT")(cb, 8, enables);
   });
   ASSERT_EQ(texels.size(), 8u);
   for (uint32_t i = 0; i < 8; i++) {
      std::vector<uint8_t> want = {0x00, 0x00, 0xff, 0xff};
      if (i < 4 && enables[i])
         want = {(uint8_t)std::lround(255.0 * i / 4), (uint8_t)std::lround(255.0 * (1 - i / 4.0)), 0x80, 0xff};
      EXPECT_EQ(differing(texels[i], want), 0u) << "attachment " << i << ": " << hex(texels[i], 4) << " for "
                                                 << hex(want, 4);
   }
}

} // namespace

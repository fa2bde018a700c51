// Colour, depth and stencil clears through the real Vulkan loader on one generation (the scenario
// ctest gives), as korva-sim ran them, read back texel by texel: load-operation clears of
// rendering attachments (the fast clear of 0/1 colours among them, with the surface states and
// the resolve it records), vkCmdClearColorImage and vkCmdClearDepthStencilImage over levels and
// layers, each aspect copied to a buffer and compared with the host's encoding of the value.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fetch_comp.spv.h"
#include "fetch_uint_comp.spv.h"
#include "korva/sim/korva_sim.h"
#include "loader_kit.h"
#include "transfer_device.h"

namespace {

// How a format's texels hold a clear value, for the host's reference.
enum class texel_kind { unorm8, srgb8, unorm16, sfloat16, sfloat32, uint8, uint32, depth16, depth24, depth32f, stencil8 };

struct format_case {
   const char *name;
   VkFormat format;
   texel_kind kind;
   uint32_t channels; // in memory order
   bool bgra;         // memory holds blue, green, red, alpha
};

uint32_t kind_bytes(texel_kind k)
{
   switch (k) {
   case texel_kind::unorm8:
   case texel_kind::srgb8:
   case texel_kind::uint8:
   case texel_kind::stencil8:
      return 1;
   case texel_kind::unorm16:
   case texel_kind::sfloat16:
   case texel_kind::depth16:
      return 2;
   default:
      return 4;
   }
}

uint16_t half_of(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   const uint32_t sign = u >> 16 & 0x8000;
   const int exp = (int)(u >> 23 & 0xff) - 127 + 15;
   uint32_t mant = u & 0x7fffff;
   if (exp <= 0)
      return (uint16_t)sign; // the test values have no half denormals
   // Round to nearest even on the 13 dropped bits.
   uint32_t h = (uint32_t)exp << 10 | mant >> 13;
   const uint32_t rest = mant & 0x1fff;
   if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
      h++;
   return (uint16_t)(sign | h);
}

// The bytes of one channel of `kind` holding the clear word `w` (a float, or an integer for the
// integer kinds).
std::vector<uint8_t> channel_bytes(texel_kind k, uint32_t w)
{
   float f;
   memcpy(&f, &w, 4);
   const float c = f < 0 ? 0 : f > 1 ? 1 : f;
   uint32_t v = 0;
   switch (k) {
   case texel_kind::unorm8:
      v = (uint32_t)std::lround(c * 255.0);
      break;
   case texel_kind::srgb8: {
      const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow((double)c, 1 / 2.4) - 0.055;
      v = (uint32_t)std::lround(e * 255.0);
      break;
   }
   case texel_kind::unorm16:
   case texel_kind::depth16:
      v = (uint32_t)std::lround(c * 65535.0);
      break;
   case texel_kind::depth24:
      v = (uint32_t)std::lround(c * 16777215.0);
      break;
   case texel_kind::sfloat16:
      v = half_of(f);
      break;
   case texel_kind::sfloat32:
   case texel_kind::depth32f:
   case texel_kind::uint32:
      v = w;
      break;
   case texel_kind::uint8:
   case texel_kind::stencil8:
      v = w & 0xff;
      break;
   }
   std::vector<uint8_t> out(kind_bytes(k));
   memcpy(out.data(), &v, out.size());
   return out;
}

// The texel a colour format holds after a clear to `c`.
std::vector<uint8_t> colour_texel(const format_case &f, const VkClearColorValue &c)
{
   std::vector<uint8_t> out;
   for (uint32_t i = 0; i < f.channels; i++) {
      const uint32_t from = f.bgra && i < 3 ? 2 - i : i;
      // Alpha is linear in an sRGB format.
      const texel_kind k = f.kind == texel_kind::srgb8 && from == 3 ? texel_kind::unorm8 : f.kind;
      const std::vector<uint8_t> b = channel_bytes(k, c.uint32[from]);
      out.insert(out.end(), b.begin(), b.end());
   }
   return out;
}

std::string hex(const uint8_t *p, size_t n)
{
   std::string s;
   char b[4];
   for (size_t i = 0; i < n; i++) {
      snprintf(b, sizeof(b), "%02x", p[i]);
      s += b;
   }
   return s;
}

class ClearLoader : public transfer_device {
 protected:
   VkPhysicalDeviceVulkan13Features features13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   std::vector<VkImageView> views;
   // The compute pipelines that fetch a sampled image's texels into a buffer, as floats
   // (fetch.comp) and as unsigned integers (fetch_uint.comp).
   VkDescriptorSetLayout fetch_set_layout = VK_NULL_HANDLE;
   VkPipelineLayout fetch_layout = VK_NULL_HANDLE;
   VkPipeline fetch_pipeline = VK_NULL_HANDLE, fetch_uint_pipeline = VK_NULL_HANDLE;
   VkShaderModule fetch_module = VK_NULL_HANDLE, fetch_uint_module = VK_NULL_HANDLE;
   VkSampler fetch_sampler = VK_NULL_HANDLE;
   VkDescriptorPool fetch_pool = VK_NULL_HANDLE;

   const void *device_features() override
   {
      features13.dynamicRendering = VK_TRUE;
      return &features13;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, fetch_pipeline, nullptr);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, fetch_uint_pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, fetch_layout, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, fetch_pool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, fetch_set_layout, nullptr);
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fetch_module, nullptr);
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fetch_uint_module, nullptr);
         dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, fetch_sampler, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
      }
      transfer_device::TearDown();
   }

   // A buffer for read-backs (storage too, for the fetch shaders), filled with 0xcd so that
   // texels no command wrote show.
   VkBuffer read_back(VkDeviceSize size)
   {
      const VkBuffer b = buffer(size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memset(host(b), 0xcd, size);
      return b;
   }

   // Fills the memory of the image bound last with 0x5a: stale memory under an image would pass
   // for a clear that wrote nothing.
   void fill_last_image(VkImage i)
   {
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, i, &req);
      memset(mapped + used - req.size, 0x5a, req.size);
   }

   // A single-sampled 2D image of the usage (transfers too), its memory filled.
   VkImage filled_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, uint32_t levels = 1,
                        uint32_t layers = 1, VkImageType type = VK_IMAGE_TYPE_2D, uint32_t depth = 1,
                        VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT)
   {
      const VkImage i = image(type, format, {w, h, depth}, levels, layers, usage, samples);
      if (i)
         fill_last_image(i);
      return i;
   }

   VkImageView view(VkImage i, VkFormat format, VkImageAspectFlags aspects)
   {
      VkImageViewCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      ci.image = i;
      ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      ci.format = format;
      ci.subresourceRange = {aspects, 0, 1, 0, 1};
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &ci, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }

   void barrier(VkCommandBuffer cb, VkImage i, VkImageAspectFlags aspects, VkImageLayout from, VkImageLayout to)
   {
      VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
      b.oldLayout = from;
      b.newLayout = to;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = i;
      b.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                                                            nullptr, 1, &b);
   }

   // The image's content made undefined and its layout the attachment layout of its aspects, as
   // a rendering that clears it wants.
   void to_attachment(VkCommandBuffer cb, VkImage i, VkImageAspectFlags aspects)
   {
      barrier(cb, i, aspects, VK_IMAGE_LAYOUT_UNDEFINED,
              aspects == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                                                   : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
   }

   // Begins an n x n rendering whose one colour attachment (resolved by averaging into `resolve`
   // when given) or whose depth and stencil attachments the load operation clears to `value`.
   void begin_cleared_rendering(VkCommandBuffer cb, VkImageView v, const VkClearValue &value, uint32_t n,
                                bool depth = false, bool stencil = false, VkImageView resolve = VK_NULL_HANDLE)
   {
      const bool ds = depth || stencil;
      VkRenderingAttachmentInfo att = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      att.imageView = v;
      att.imageLayout = ds ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      att.clearValue = value;
      if (resolve) {
         att.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
         att.resolveImageView = resolve;
         att.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      }
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {n, n};
      ri.layerCount = 1;
      ri.colorAttachmentCount = ds ? 0 : 1;
      ri.pColorAttachments = ds ? nullptr : &att;
      ri.pDepthAttachment = depth ? &att : nullptr;
      ri.pStencilAttachment = stencil ? &att : nullptr;
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
   }

   // One aspect of a level and layer copied whole into a new buffer (layout TRANSFER_SRC_OPTIMAL).
   VkBuffer download(VkCommandBuffer cb, VkImage from, VkImageAspectFlagBits aspect, uint32_t w, uint32_t h,
                     uint32_t bytes, uint32_t level = 0, uint32_t layer = 0)
   {
      const VkBuffer b = read_back((VkDeviceSize)bytes * w * h);
      VkBufferImageCopy r = {};
      r.imageSubresource = {(VkImageAspectFlags)aspect, level, layer, 1};
      r.imageExtent = {w, h, 1};
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, 1,
                                                                &r);
      return b;
   }

   void make_fetch_pipeline()
   {
      const VkDescriptorSetLayoutBinding bindings[2] = {
         {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 2;
      li.pBindings = bindings;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                    &fetch_set_layout),
                VK_SUCCESS);
      const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &fetch_set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &push;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &fetch_layout),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, fetch_comp, sizeof(fetch_comp), &fetch_module), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, fetch_uint_comp, sizeof(fetch_uint_comp), &fetch_uint_module),
                VK_SUCCESS);
      const VkComputePipelineCreateInfo infos[2] = {loader_kit::compute_info(fetch_module, fetch_layout),
                                                    loader_kit::compute_info(fetch_uint_module, fetch_layout)};
      VkPipeline pipelines[2] = {};
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 2, infos, nullptr,
                                                                              pipelines),
                VK_SUCCESS);
      fetch_pipeline = pipelines[0];
      fetch_uint_pipeline = pipelines[1];
      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      si.maxAnisotropy = 1;
      ASSERT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &si, nullptr, &fetch_sampler), VK_SUCCESS);
      const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64},
                                             {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64}};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 64;
      pi.poolSizeCount = 2;
      pi.pPoolSizes = sizes;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &fetch_pool),
                VK_SUCCESS);
   }

   // Records the fetch of level 0 of the view (in SHADER_READ_ONLY_OPTIMAL) into a new buffer of
   // four floats (or unsigned integers) a texel, the host's reads of it made visible.
   VkBuffer fetch(VkCommandBuffer cb, VkImageView v, uint32_t w, uint32_t h, bool integer = false)
   {
      if (!fetch_pipeline)
         make_fetch_pipeline();
      const VkBuffer out = read_back(16ull * w * h);
      VkDescriptorSet set = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::allocate_set(device, fetch_pool, fetch_set_layout, &set), VK_SUCCESS);
      const VkDescriptorImageInfo ii = {fetch_sampler, v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      const VkDescriptorBufferInfo bi = {out, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      writes[0].dstSet = writes[1].dstSet = set;
      writes[0].descriptorCount = writes[1].descriptorCount = 1;
      writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[0].pImageInfo = &ii;
      writes[1].dstBinding = 1;
      writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[1].pBufferInfo = &bi;
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, writes, 0, nullptr);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                      integer ? fetch_uint_pipeline : fetch_pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, fetch_layout,
                                                                  0, 1, &set, 0, nullptr);
      const uint32_t size[2] = {w, h};
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, fetch_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 8, size);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, (w + 7) / 8, (h + 7) / 8, 1);
      VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                                            VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                                                            nullptr);
      return out;
   }

   // Every fetched texel (four floats) against the expected channels, each within `tolerance`.
   static ::testing::AssertionResult all_fetched(const uint8_t *p, uint32_t w, uint32_t h, const float want[4],
                                                 uint32_t channels, float tolerance)
   {
      uint32_t bad = 0;
      std::string first;
      for (uint32_t t = 0; t < w * h; t++) {
         float got[4];
         memcpy(got, p + 16 * t, 16);
         bool same = true;
         for (uint32_t k = 0; k < channels; k++)
            same &= std::fabs(got[k] - want[k]) <= tolerance;
         if (same)
            continue;
         if (bad++ < 4) {
            char b[96];
            snprintf(b, sizeof(b), " (%u, %u) %g %g %g %g;", t % w, t / w, got[0], got[1], got[2], got[3]);
            first += b;
         }
      }
      if (!bad)
         return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << bad << " of " << w * h << " texels differ:" << first;
   }

   // Ends, submits and waits; the execbuffer korva-sim ran, which must have run to its end.
   korva_sim_exec_record submit(VkCommandBuffer cb)
   {
      const std::vector<korva_sim_exec_record> log = submit_and_wait(cb);
      EXPECT_FALSE(log.empty());
      const korva_sim_exec_record r = log.empty() ? korva_sim_exec_record{} : log.front();
      EXPECT_FALSE(r.hung) << r.walk.error;
      EXPECT_EQ(r.walk.error, "");
      return r;
   }

   // Every texel of a w x h read-back against one texel value; names the first texels that differ.
   static ::testing::AssertionResult all_texels(const uint8_t *p, uint32_t w, uint32_t h,
                                                const std::vector<uint8_t> &want)
   {
      const size_t n = want.size();
      uint32_t bad = 0;
      std::string first;
      for (uint32_t t = 0; t < w * h; t++) {
         if (memcmp(p + t * n, want.data(), n) == 0)
            continue;
         if (bad++ < 4)
            first += " (" + std::to_string(t % w) + ", " + std::to_string(t / w) + ") " + hex(p + t * n, n) + ";";
      }
      if (!bad)
         return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << bad << " of " << w * h << " texels are not " << hex(want.data(), n)
                                           << ":" << first;
   }
};

// The colour formats a colour attachment may be fast-cleared in, and the clear values: the 0/1
// colours take the fast-clear path, the others a slow clear.
const format_case kColourFormats[] = {
   {"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, texel_kind::unorm8, 4, false},
   {"B8G8R8A8_UNORM", VK_FORMAT_B8G8R8A8_UNORM, texel_kind::unorm8, 4, true},
   {"R16G16B16A16_UNORM", VK_FORMAT_R16G16B16A16_UNORM, texel_kind::unorm16, 4, false},
   {"R16G16B16A16_SFLOAT", VK_FORMAT_R16G16B16A16_SFLOAT, texel_kind::sfloat16, 4, false},
   {"R32G32B32A32_SFLOAT", VK_FORMAT_R32G32B32A32_SFLOAT, texel_kind::sfloat32, 4, false},
   {"R16G16_UNORM", VK_FORMAT_R16G16_UNORM, texel_kind::unorm16, 2, false},
   {"R32_SFLOAT", VK_FORMAT_R32_SFLOAT, texel_kind::sfloat32, 1, false},
   {"R32G32_SFLOAT", VK_FORMAT_R32G32_SFLOAT, texel_kind::sfloat32, 2, false},
   {"R8G8B8A8_SRGB", VK_FORMAT_R8G8B8A8_SRGB, texel_kind::srgb8, 4, false},
};

struct colour_case {
   VkClearColorValue value;
   bool zero_one; // every channel 0 or 1
};

const colour_case kColours[] = {
   {{{0, 0, 0, 1}}, true},       {{{1, 1, 1, 1}}, true},     {{{1, 0, 0, 1}}, true},
   {{{0, 0, 0, 0}}, true},       {{{0.2f, 0.4f, 0.6f, 1}}, false}, {{{0.5f, 0.25f, 0.75f, 0}}, false},
};

std::string colour_name(const VkClearColorValue &c)
{
   char b[64];
   snprintf(b, sizeof(b), "(%g, %g, %g, %g)", c.float32[0], c.float32[1], c.float32[2], c.float32[3]);
   return b;
}

// Whether a draw's pixel shader had the render target's fast-clear or resolve enable set
// (3DSTATE_PS dword 6 on generation 8, dword 4 before).
bool ps_bit(const korva_sim_cs_draw &d, int verx10, uint32_t bit)
{
   const auto it = d.gfx->packets.find("3DSTATE_PS");
   const size_t dw = verx10 >= 80 ? 6 : 4;
   return it != d.gfx->packets.end() && it->second.size() > dw && (it->second[dw] >> bit & 1);
}

// The clear-colour bits of RENDER_SURFACE_STATE dword 7 for a 0/1 colour: red in bit 31 to alpha
// in bit 28.
uint32_t clear_colour_bits(const VkClearColorValue &c)
{
   return (c.float32[0] != 0) << 31 | (c.float32[1] != 0) << 30 | (c.float32[2] != 0) << 29 |
          (c.float32[3] != 0) << 28;
}

constexpr uint32_t kFastClearBit = 8, kResolveBit = 6;

// The rectangle draws of an execbuffer drawn with the fast-clear enable.
uint32_t fast_clears(const korva_sim_exec_record &r, int verx10)
{
   uint32_t n = 0;
   for (const korva_sim_cs_draw &d : r.draws)
      n += strcmp(d.name, "3DPRIMITIVE") == 0 && ps_bit(d, verx10, kFastClearBit);
   return n;
}

// The render target's surface state of a draw: binding-table entry 0 of the pixel stage.
const std::vector<uint32_t> *rt_state(const korva_sim_cs_draw &d)
{
   const auto &bt = d.tables.binding_tables[4];
   return bt.empty() || bt[0].state.size() < 8 ? nullptr : &bt[0].state;
}

class ClearAttachments : public ClearLoader {
 protected:
   static constexpr uint32_t n = 32;

   // A render pass of one colour attachment of the format, cleared by its load operation and
   // moved from `initial` to `final`; with `to_transfer` its end makes the writes visible to
   // transfers.
   VkRenderPass clearing_pass(VkFormat format, VkImageLayout initial, VkImageLayout final, bool to_transfer)
   {
      VkAttachmentDescription ad = {};
      ad.format = format;
      ad.samples = VK_SAMPLE_COUNT_1_BIT;
      ad.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      ad.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      ad.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      ad.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      ad.initialLayout = initial;
      ad.finalLayout = final;
      const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub = {};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &ref;
      VkSubpassDependency dep = {};
      dep.srcSubpass = 0;
      dep.dstSubpass = VK_SUBPASS_EXTERNAL;
      dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
      dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
      rpi.attachmentCount = 1;
      rpi.pAttachments = &ad;
      rpi.subpassCount = 1;
      rpi.pSubpasses = &sub;
      rpi.dependencyCount = to_transfer ? 1 : 0;
      rpi.pDependencies = &dep;
      VkRenderPass pass = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &pass), VK_SUCCESS);
      return pass;
   }

   // A framebuffer of the pass over the one view, n x n.
   VkFramebuffer framebuffer_of(VkRenderPass pass, VkImageView v)
   {
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = pass;
      fi.attachmentCount = 1;
      fi.pAttachments = &v;
      fi.width = fi.height = n;
      fi.layers = 1;
      VkFramebuffer fb = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fi, nullptr, &fb), VK_SUCCESS);
      return fb;
   }

   // Records the clear of a new 32x32 attachment of the format by the load operation of a
   // rendering that draws nothing; the image is left in COLOR_ATTACHMENT_OPTIMAL.
   VkImage record_load_op_clear(VkCommandBuffer cb, const format_case &f, const VkClearColorValue &c,
                                VkImageView *out_view)
   {
      const VkImage img = filled_image(f.format, n, n, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
      const VkImageView v = view(img, f.format, VK_IMAGE_ASPECT_COLOR_BIT);
      to_attachment(cb, img, VK_IMAGE_ASPECT_COLOR_BIT);
      VkClearValue value;
      value.color = c;
      begin_cleared_rendering(cb, v, value, n);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      if (out_view)
         *out_view = v;
      return img;
   }

   // The load-operation clear, the image moved to TRANSFER_SRC and copied to a buffer; the
   // execbuffer and the read-back.
   korva_sim_exec_record clear_by_load_op(const format_case &f, const VkClearColorValue &c, const uint8_t **texels)
   {
      const VkCommandBuffer cb = begin();
      const VkImage img = record_load_op_clear(cb, f, c, nullptr);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBuffer out = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, n, n, (uint32_t)colour_texel(f, c).size());
      const korva_sim_exec_record r = submit(cb);
      *texels = host(out);
      return r;
   }
};

// Every colour of the table in every format: the 0/1 colours by one fast clear, the others
// without, and all 1,024 texels read back as the host encodes the colour.
TEST_F(ClearAttachments, LoadOperationClearReadsBackByCopy)
{
   for (const format_case &f : kColourFormats)
      for (const colour_case &c : kColours) {
         const uint8_t *texels = nullptr;
         const korva_sim_exec_record r = clear_by_load_op(f, c.value, &texels);
         EXPECT_EQ(fast_clears(r, verx10), c.zero_one ? 1u : 0u) << f.name << " cleared to " << colour_name(c.value) << ": fast clears";
         EXPECT_TRUE(all_texels(texels, 32, 32, colour_texel(f, c.value)))
            << f.name << " cleared to " << colour_name(c.value);
      }
}

// Integer formats cleared by the load operation to integer colours: 0 and 1 in every channel
// (the fast-clear colours, where 1 is the integer 1) and others.
TEST_F(ClearAttachments, IntegerLoadOperationClearReadsBackByCopy)
{
   const format_case formats[] = {
      {"R8G8B8A8_UINT", VK_FORMAT_R8G8B8A8_UINT, texel_kind::uint8, 4, false},
      {"R32G32B32A32_UINT", VK_FORMAT_R32G32B32A32_UINT, texel_kind::uint32, 4, false},
      {"R32_UINT", VK_FORMAT_R32_UINT, texel_kind::uint32, 1, false},
   };
   VkClearColorValue values[3];
   const uint32_t words[3][4] = {{1, 0, 1, 1}, {1, 1, 1, 1}, {7, 3, 200, 1}};
   for (int i = 0; i < 3; i++)
      memcpy(values[i].uint32, words[i], 16);
   for (const format_case &f : formats)
      for (const VkClearColorValue &c : values) {
         const uint8_t *texels = nullptr;
         clear_by_load_op(f, c, &texels);
         EXPECT_TRUE(all_texels(texels, n, n, colour_texel(f, c)))
            << f.name << " cleared to " << c.uint32[0] << " " << c.uint32[1] << " " << c.uint32[2] << " " << c.uint32[3];
      }
}

// The 0/1 colours of R8G8B8A8_UNORM take the fast-clear path: one rectangle drawn with the
// fast-clear enable over a render target whose surface state holds the clear colour, then the
// transition's resolve, whose surface state holds it too (copied from the image's fast-clear
// state); no slow clear. The other colours are drawn without it. Every texel holds the colour.
TEST_F(ClearAttachments, ZeroOneColoursTakeTheFastClearPath)
{
   const format_case &f = kColourFormats[0];
   for (const colour_case &c : kColours) {
      const uint8_t *texels = nullptr;
      const korva_sim_exec_record r = clear_by_load_op(f, c.value, &texels);
      uint32_t fast = 0, resolves = 0, plain = 0;
      const uint32_t want_bits = clear_colour_bits(c.value);
      for (const korva_sim_cs_draw &d : r.draws) {
         if (strcmp(d.name, "3DPRIMITIVE") != 0)
            continue;
         const std::vector<uint32_t> *ss = rt_state(d);
         const bool is_fast = ps_bit(d, verx10, kFastClearBit), is_resolve = ps_bit(d, verx10, kResolveBit);
         fast += is_fast;
         resolves += is_resolve;
         plain += !is_fast && !is_resolve;
         // The pixel stage of generations 7 and 7.5 states no binding-table entry count, so
         // their surface states are not in the record.
         if ((is_fast || is_resolve) && c.zero_one && (ss || verx10 >= 80)) {
            ASSERT_NE(ss, nullptr);
            EXPECT_EQ((*ss)[7] & 0xf0000000u, want_bits)
               << colour_name(c.value) << (is_fast ? ": fast clear" : ": resolve") << " surface state dword 7";
         }
      }
      const std::string what = colour_name(c.value);
      if (c.zero_one) {
         EXPECT_EQ(fast, 1u) << what;
         EXPECT_EQ(resolves, 1u) << what << ": the transition to TRANSFER_SRC resolves";
         // The ambiguates of the compression surface (the transition from UNDEFINED and the one
         // after the resolve), then the copy: no slow clear.
         EXPECT_EQ(plain, 3u) << what << ": no slow clear";
      } else {
         EXPECT_EQ(fast, 0u) << what;
      }
      EXPECT_TRUE(all_texels(texels, 32, 32, colour_texel(f, c.value))) << what;
   }
}

// A render pass whose attachment starts UNDEFINED and ends in TRANSFER_SRC_OPTIMAL clears it by
// its load operation (the driver's own layout transitions, with the fast clear of the 0/1
// colours), then the copy: every texel holds the colour.
TEST_F(ClearAttachments, RenderPassLoadOperationClearReadsBackByCopy)
{
   const format_case &f = kColourFormats[0];
   const VkRenderPass pass =
      clearing_pass(f.format, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, true);
   ASSERT_NE(pass, VK_NULL_HANDLE);
   std::vector<VkFramebuffer> framebuffers;
   for (const colour_case &c : kColours) {
      const VkImage img = filled_image(f.format, n, n, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      const VkImageView v = view(img, f.format, VK_IMAGE_ASPECT_COLOR_BIT);
      const VkFramebuffer fb = framebuffer_of(pass, v);
      ASSERT_NE(fb, VK_NULL_HANDLE);
      framebuffers.push_back(fb);
      const VkCommandBuffer cb = begin();
      VkClearValue cv;
      cv.color = c.value;
      VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      bi.renderPass = pass;
      bi.framebuffer = fb;
      bi.renderArea.extent = {n, n};
      bi.clearValueCount = 1;
      bi.pClearValues = &cv;
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      const VkBuffer out = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, n, n, 4);
      const korva_sim_exec_record r = submit(cb);
      EXPECT_EQ(fast_clears(r, verx10), c.zero_one ? 1u : 0u) << colour_name(c.value) << ": fast clears";
      EXPECT_TRUE(all_texels(host(out), n, n, colour_texel(f, c.value))) << colour_name(c.value);
   }
   for (VkFramebuffer fb : framebuffers)
      dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, fb, nullptr);
   dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
}

// The same clears read by a compute shader's texel fetches after the move to
// SHADER_READ_ONLY_OPTIMAL, whose resolve leaves the colour in every texel.
TEST_F(ClearAttachments, LoadOperationClearReadsBackBySampling)
{
   const format_case formats[] = {kColourFormats[0], kColourFormats[3], kColourFormats[4]};
   const float tolerance[] = {0.51f / 255, 1e-3f, 0}; // half a step of the format
   for (uint32_t i = 0; i < 3; i++)
      for (const colour_case &c : kColours) {
         const format_case &f = formats[i];
         const VkCommandBuffer cb = begin();
         VkImageView v = VK_NULL_HANDLE;
         const VkImage img = record_load_op_clear(cb, f, c.value, &v);
         barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
         const VkBuffer out = fetch(cb, v, n, n);
         submit(cb);
         EXPECT_TRUE(all_fetched(host(out), n, n, c.value.float32, 4, tolerance[i]))
            << f.name << " cleared to " << colour_name(c.value);
      }
}

// vkCmdClearAttachments inside a rendering cleared by its load operation: two rectangles of other
// colours (one a 0/1 colour, one not) over the first clear; the rest keeps it. Its rectangles
// are drawn through a vertex shader that places their layer; until korva-sim draws those, the
// test checks only that the clears ran without a hang and were recorded as rectangle draws.
TEST_F(ClearAttachments, ClearAttachmentsFillTheirRectangles)
{
   const format_case &f = kColourFormats[0];
   const VkClearColorValue base = {{0.2f, 0.4f, 0.6f, 1}};
   const VkClearColorValue colours[2] = {{{1, 0, 0, 1}}, {{0.5f, 0.25f, 0.75f, 0}}};
   const VkRect2D rects[2] = {{{4, 4}, {16, 8}}, {{18, 20}, {9, 11}}};
   const VkCommandBuffer cb = begin();
   VkImageView v = VK_NULL_HANDLE;
   const VkImage img = filled_image(f.format, n, n, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
   v = view(img, f.format, VK_IMAGE_ASPECT_COLOR_BIT);
   to_attachment(cb, img, VK_IMAGE_ASPECT_COLOR_BIT);
   VkClearValue value;
   value.color = base;
   begin_cleared_rendering(cb, v, value, n);
   for (int i = 0; i < 2; i++) {
      VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      ca.clearValue.color = colours[i];
      const VkClearRect rect = {rects[i], 0, 1};
      dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, 1, &ca, 1, &rect);
   }
   dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
   barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
   const VkBuffer out = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, n, n, 4);
   const korva_sim_exec_record r = submit(cb);
   uint32_t undrawn = 0;
   for (const korva_sim_cs_draw &d : r.draws)
      undrawn += strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && !d.rasterized;
   if (undrawn)
      GTEST_SKIP() << "korva-sim records but does not draw rectangles placed by a vertex shader";
   const uint8_t *p = host(out);
   for (uint32_t y = 0; y < n; y++)
      for (uint32_t x = 0; x < n; x++) {
         const VkClearColorValue *c = &base;
         for (int i = 0; i < 2; i++)
            if (x >= (uint32_t)rects[i].offset.x && x < rects[i].offset.x + rects[i].extent.width &&
                y >= (uint32_t)rects[i].offset.y && y < rects[i].offset.y + rects[i].extent.height)
               c = &colours[i];
         const std::vector<uint8_t> want = colour_texel(f, *c);
         ASSERT_EQ(hex(p + 4 * (y * n + x), 4), hex(want.data(), 4)) << "texel (" << x << ", " << y << ")";
      }
}

// vkCmdClearAttachments in a secondary command buffer that continues a rendering without knowing
// its attachments: a dynamic rendering, and a render pass inherited without a framebuffer. Three
// overlapping rectangles of other colours over the load operation's clear; the rest keeps it.
TEST_F(ClearAttachments, ClearAttachmentsInSecondariesFillTheirRectangles)
{
   const format_case &f = kColourFormats[0];
   const VkClearColorValue base = {{0.2f, 0.4f, 0.6f, 1}};
   const VkClearColorValue colours[3] = {{{1, 0, 0, 1}}, {{0.5f, 0.25f, 0.75f, 0}}, {{0, 0, 1, 1}}};
   const VkRect2D rects[3] = {{{4, 4}, {16, 8}}, {{18, 20}, {9, 11}}, {{10, 6}, {12, 20}}};
   const VkRenderPass pass = clearing_pass(f.format, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, false);
   ASSERT_NE(pass, VK_NULL_HANDLE);
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   for (const bool render_pass : {false, true}) {
      SCOPED_TRACE(render_pass ? "a render pass without a framebuffer" : "a dynamic rendering");
      const VkImage img = filled_image(f.format, n, n, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      const VkImageView v = view(img, f.format, VK_IMAGE_ASPECT_COLOR_BIT);
      // The secondary: its clears, knowing only the attachment's format.
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = cmd_pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
      ai.commandBufferCount = 1;
      VkCommandBuffer secondary = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &secondary), VK_SUCCESS);
      VkCommandBufferInheritanceRenderingInfo inherited = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
      inherited.colorAttachmentCount = 1;
      inherited.pColorAttachmentFormats = &f.format;
      inherited.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      VkCommandBufferInheritanceInfo ii = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
      if (render_pass)
         ii.renderPass = pass;
      else
         ii.pNext = &inherited;
      VkCommandBufferBeginInfo sbi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      sbi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
      sbi.pInheritanceInfo = &ii;
      ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(secondary, &sbi), VK_SUCCESS);
      for (int i = 0; i < 3; i++) {
         VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
         ca.clearValue.color = colours[i];
         const VkClearRect rect = {rects[i], 0, 1};
         dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(secondary, 1, &ca, 1, &rect);
      }
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(secondary), VK_SUCCESS);
      // The primary: the rendering cleared by its load operation, the secondary inside it.
      const VkCommandBuffer cb = begin();
      to_attachment(cb, img, VK_IMAGE_ASPECT_COLOR_BIT);
      VkClearValue value;
      value.color = base;
      if (render_pass) {
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         framebuffer = framebuffer_of(pass, v);
         VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
         bi.renderPass = pass;
         bi.framebuffer = framebuffer;
         bi.renderArea.extent = {n, n};
         bi.clearValueCount = 1;
         bi.pClearValues = &value;
         dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
      } else {
         VkRenderingAttachmentInfo att = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
         att.imageView = v;
         att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         att.clearValue = value;
         VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
         ri.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
         ri.renderArea.extent = {n, n};
         ri.layerCount = 1;
         ri.colorAttachmentCount = 1;
         ri.pColorAttachments = &att;
         dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      }
      dfn<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands")(cb, 1, &secondary);
      if (render_pass)
         dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      else
         dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBuffer out = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, n, n, 4);
      submit(cb);
      const uint8_t *p = host(out);
      for (uint32_t y = 0; y < n; y++)
         for (uint32_t x = 0; x < n; x++) {
            const VkClearColorValue *c = &base;
            for (int i = 0; i < 3; i++)
               if (x >= (uint32_t)rects[i].offset.x && x < rects[i].offset.x + rects[i].extent.width &&
                   y >= (uint32_t)rects[i].offset.y && y < rects[i].offset.y + rects[i].extent.height)
                  c = &colours[i];
            const std::vector<uint8_t> want = colour_texel(f, *c);
            ASSERT_EQ(hex(p + 4 * (y * n + x), 4), hex(want.data(), 4)) << "texel (" << x << ", " << y << ")";
         }
   }
   dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
   dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
}

// A 4-sample attachment cleared by the load operation (the 0/1 colours fast where the generation
// fast-clears multisampled images) and resolved at the end of the rendering into a
// single-sampled one: every texel of the resolve holds the colour.
TEST_F(ClearAttachments, MultisampledLoadOperationClearResolves)
{
   const format_case &f = kColourFormats[0];
   for (const colour_case &c : kColours) {
      const VkImage ms = filled_image(f.format, n, n, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 1, 1, VK_IMAGE_TYPE_2D, 1,
                                      VK_SAMPLE_COUNT_4_BIT);
      ASSERT_NE(ms, VK_NULL_HANDLE);
      const VkImage single = filled_image(f.format, n, n, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      const VkCommandBuffer cb = begin();
      barrier(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      to_attachment(cb, ms, VK_IMAGE_ASPECT_COLOR_BIT);
      VkClearValue value;
      value.color = c.value;
      begin_cleared_rendering(cb, view(ms, f.format, VK_IMAGE_ASPECT_COLOR_BIT), value, n, false, false,
                              view(single, f.format, VK_IMAGE_ASPECT_COLOR_BIT));
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      barrier(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBuffer out = download(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, n, n, 4);
      submit(cb);
      EXPECT_TRUE(all_texels(host(out), n, n, colour_texel(f, c.value))) << colour_name(c.value);
   }
}

} // namespace

namespace {

// Depth and stencil formats: the bytes a texel of each aspect takes in a buffer copy (an X8_D24
// or D24 texel is four bytes whose top byte is not compared).
struct ds_format {
   const char *name;
   VkFormat format;
   texel_kind depth; // stencil8 for a format without depth
   bool stencil;
};

const ds_format kDepthStencilFormats[] = {
   {"D16_UNORM", VK_FORMAT_D16_UNORM, texel_kind::depth16, false},
   {"X8_D24_UNORM_PACK32", VK_FORMAT_X8_D24_UNORM_PACK32, texel_kind::depth24, false},
   {"D32_SFLOAT", VK_FORMAT_D32_SFLOAT, texel_kind::depth32f, false},
   {"S8_UINT", VK_FORMAT_S8_UINT, texel_kind::stencil8, true},
   {"D24_UNORM_S8_UINT", VK_FORMAT_D24_UNORM_S8_UINT, texel_kind::depth24, true},
   {"D32_SFLOAT_S8_UINT", VK_FORMAT_D32_SFLOAT_S8_UINT, texel_kind::depth32f, true},
};

bool has_depth(const ds_format &f) { return f.depth != texel_kind::stencil8; }

VkImageAspectFlags aspects_of(const ds_format &f)
{
   return (has_depth(f) ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (f.stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
}

std::vector<uint8_t> depth_texel(const ds_format &f, float d)
{
   uint32_t w;
   memcpy(&w, &d, 4);
   return channel_bytes(f.depth, w);
}

// The depth and stencil values cleared.
const VkClearDepthStencilValue kDepthValues[] = {{1.0f, 0}, {0.5f, 0x5c}, {0.0f, 255}, {0.25f, 7}};

class DepthStencilClears : public ClearLoader {
 protected:
   bool supported(const ds_format &f)
   {
      VkFormatProperties p;
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &p);
      return p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
   }

   // Compares every texel of a depth read-back (the low 24 bits of a D24 texel) with the value.
   ::testing::AssertionResult depth_texels(const ds_format &f, const uint8_t *p, uint32_t w, uint32_t h, float d)
   {
      std::vector<uint8_t> want = depth_texel(f, d);
      if (f.depth != texel_kind::depth24)
         return all_texels(p, w, h, want);
      std::vector<uint8_t> low(3 * w * h);
      for (uint32_t t = 0; t < w * h; t++)
         memcpy(&low[3 * t], p + 4 * t, 3);
      want.resize(3);
      return all_texels(low.data(), w, h, want);
   }

   // The aspects of every level and layer read back, the depth (as floats of the format) and the
   // stencil of each against `want` (level, layer) -> value.
   void expect_levels(VkCommandBuffer cb, const ds_format &f, VkImage img, uint32_t w, uint32_t h, uint32_t levels,
                      uint32_t layers,
                      const std::function<VkClearDepthStencilValue(uint32_t, uint32_t)> &want)
   {
      struct read {
         uint32_t level, layer;
         VkBuffer depth, stencil;
      };
      std::vector<read> reads;
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t a = 0; a < layers; a++) {
            const uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
            read r = {l, a, VK_NULL_HANDLE, VK_NULL_HANDLE};
            if (has_depth(f))
               r.depth = download(cb, img, VK_IMAGE_ASPECT_DEPTH_BIT, lw, lh, kind_bytes(f.depth), l, a);
            if (f.stencil)
               r.stencil = download(cb, img, VK_IMAGE_ASPECT_STENCIL_BIT, lw, lh, 1, l, a);
            reads.push_back(r);
         }
      submit(cb);
      for (const read &r : reads) {
         const uint32_t lw = std::max(w >> r.level, 1u), lh = std::max(h >> r.level, 1u);
         const VkClearDepthStencilValue v = want(r.level, r.layer);
         if (r.depth) {
            EXPECT_TRUE(depth_texels(f, host(r.depth), lw, lh, v.depth))
               << f.name << " depth " << v.depth << ", level " << r.level << " layer " << r.layer;
         }
         if (r.stencil) {
            EXPECT_TRUE(all_texels(host(r.stencil), lw, lh, {(uint8_t)v.stencil}))
               << f.name << " stencil " << v.stencil << ", level " << r.level << " layer " << r.layer;
         }
      }
   }
};

// A 32x32 attachment of every depth and stencil format cleared by the load operations to each
// value; both aspects read back by copy.
TEST_F(DepthStencilClears, LoadOperationClearReadsBackByCopy)
{
   const uint32_t n = 32;
   for (const ds_format &f : kDepthStencilFormats) {
      if (!supported(f))
         continue;
      for (const VkClearDepthStencilValue &v : kDepthValues) {
         const VkImage img = filled_image(f.format, n, n, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
         const VkImageView iv = view(img, f.format, aspects_of(f));
         const VkCommandBuffer cb = begin();
         to_attachment(cb, img, aspects_of(f));
         VkClearValue value;
         value.depthStencil = v;
         begin_cleared_rendering(cb, iv, value, n, has_depth(f), f.stencil);
         dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
         barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
         expect_levels(cb, f, img, n, n, 1, 1, [&](uint32_t, uint32_t) { return v; });
      }
   }
}

// vkCmdClearDepthStencilImage of a whole single-level image of every format to each value:
// the range's aspects hold the value, and an aspect left out of the range keeps the value of the
// clear before.
TEST_F(DepthStencilClears, ClearDepthStencilImageOfEachAspect)
{
   const uint32_t w = 19, h = 9;
   for (const ds_format &f : kDepthStencilFormats) {
      if (!supported(f))
         continue;
      for (const VkClearDepthStencilValue &v : kDepthValues) {
         const VkImage img = filled_image(f.format, w, h, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
         const VkCommandBuffer cb = begin();
         barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         const VkImageSubresourceRange all = {aspects_of(f), 0, 1, 0, 1};
         const VkClearDepthStencilValue first = kDepthValues[1];
         dfn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(
            cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &first, 1, &all);
         barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         // The second clear names one aspect of a combined format, both otherwise.
         const bool combined = has_depth(f) && f.stencil;
         VkImageAspectFlags second_aspects = aspects_of(f);
         if (combined)
            second_aspects = v.depth != 0.0f ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
         const VkImageSubresourceRange second = {second_aspects, 0, 1, 0, 1};
         dfn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(
            cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &second);
         barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
         VkClearDepthStencilValue want = v;
         if (!(second_aspects & VK_IMAGE_ASPECT_DEPTH_BIT))
            want.depth = first.depth;
         if (!(second_aspects & VK_IMAGE_ASPECT_STENCIL_BIT))
            want.stencil = first.stencil;
         expect_levels(cb, f, img, w, h, 1, 1, [&](uint32_t, uint32_t) { return want; });
      }
   }
}

// Every depth and stencil format cleared by each path (the load operation,
// vkCmdClearDepthStencilImage) and read by a compute shader's texel fetches of each aspect: red
// holds the depth, as the format holds it, or the stencil value.
TEST_F(DepthStencilClears, AspectsReadBackBySampling)
{
   const uint32_t n = 16;
   for (const ds_format &f : kDepthStencilFormats) {
      VkFormatProperties props;
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &props);
      if (!supported(f) || !(props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
         continue;
      for (const VkClearDepthStencilValue &v : kDepthValues)
         for (bool load_op : {true, false}) {
            const VkImage img =
               filled_image(f.format, n, n, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
            const VkImageView all = view(img, f.format, aspects_of(f));
            const VkCommandBuffer cb = begin();
            VkImageLayout layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            if (load_op) {
               layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
               to_attachment(cb, img, aspects_of(f));
               VkClearValue value;
               value.depthStencil = v;
               begin_cleared_rendering(cb, all, value, n, has_depth(f), f.stencil);
               dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
            } else {
               barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_UNDEFINED, layout);
               const VkImageSubresourceRange range = {aspects_of(f), 0, 1, 0, 1};
               dfn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(cb, img, layout, &v, 1, &range);
            }
            barrier(cb, img, aspects_of(f), layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            const VkBuffer depth =
               has_depth(f) ? fetch(cb, view(img, f.format, VK_IMAGE_ASPECT_DEPTH_BIT), n, n) : VK_NULL_HANDLE;
            const VkBuffer stencil =
               f.stencil ? fetch(cb, view(img, f.format, VK_IMAGE_ASPECT_STENCIL_BIT), n, n, true) : VK_NULL_HANDLE;
            submit(cb);
            const char *path = load_op ? " by load operation" : " by image clear";
            if (depth) {
               const double scale =
                  f.depth == texel_kind::depth16 ? 65535.0 : f.depth == texel_kind::depth24 ? 16777215.0 : 0;
               const float want[4] = {scale ? (float)(std::lround(v.depth * scale) / scale) : v.depth, 0, 0, 1};
               EXPECT_TRUE(all_fetched(host(depth), n, n, want, 1, 1e-7f)) << f.name << " depth " << v.depth << path;
            }
            if (stencil) {
               // The red word of each texel.
               std::vector<uint8_t> red(4 * n * n);
               for (uint32_t t = 0; t < n * n; t++)
                  memcpy(&red[4 * t], host(stencil) + 16 * t, 4);
               EXPECT_TRUE(all_texels(red.data(), n, n, {(uint8_t)v.stencil, 0, 0, 0}))
                  << f.name << " stencil " << v.stencil << path;
            }
         }
   }
}

// vkCmdClearAttachments of depth and stencil inside a rendering cleared by its load operations:
// a rectangle of other values over the first clear, the rest keeping it. Its rectangle is drawn
// through a vertex shader that places its layer; until korva-sim draws those, the test checks
// only that the clears ran without a hang.
TEST_F(DepthStencilClears, ClearAttachmentsFillTheirRectangle)
{
   const uint32_t n = 32;
   const VkRect2D rect = {{5, 3}, {17, 9}};
   uint32_t undrawn_formats = 0;
   for (const ds_format &f : kDepthStencilFormats) {
      if (!supported(f))
         continue;
      const VkImage img = filled_image(f.format, n, n, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
      const VkCommandBuffer cb = begin();
      to_attachment(cb, img, aspects_of(f));
      VkClearValue value;
      value.depthStencil = kDepthValues[0];
      begin_cleared_rendering(cb, view(img, f.format, aspects_of(f)), value, n, has_depth(f), f.stencil);
      VkClearAttachment ca = {aspects_of(f), 0, {}};
      ca.clearValue.depthStencil = kDepthValues[3];
      const VkClearRect cr = {rect, 0, 1};
      dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, 1, &ca, 1, &cr);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBuffer depth =
         has_depth(f) ? download(cb, img, VK_IMAGE_ASPECT_DEPTH_BIT, n, n, kind_bytes(f.depth)) : VK_NULL_HANDLE;
      const VkBuffer stencil = f.stencil ? download(cb, img, VK_IMAGE_ASPECT_STENCIL_BIT, n, n, 1) : VK_NULL_HANDLE;
      const korva_sim_exec_record r = submit(cb);
      uint32_t undrawn = 0;
      for (const korva_sim_cs_draw &d : r.draws)
         undrawn += strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && !d.rasterized;
      if (undrawn) {
         undrawn_formats++;
         continue;
      }
      for (uint32_t y = 0; y < n; y++)
         for (uint32_t x = 0; x < n; x++) {
            const bool inside = x >= (uint32_t)rect.offset.x && x < rect.offset.x + rect.extent.width &&
                                y >= (uint32_t)rect.offset.y && y < rect.offset.y + rect.extent.height;
            const VkClearDepthStencilValue &v = inside ? kDepthValues[3] : kDepthValues[0];
            if (depth) {
               const uint32_t b = kind_bytes(f.depth);
               ASSERT_TRUE(depth_texels(f, host(depth) + b * (y * n + x), 1, 1, v.depth))
                  << f.name << " depth at (" << x << ", " << y << ")";
            }
            if (stencil) {
               ASSERT_EQ(host(stencil)[y * n + x], v.stencil) << f.name << " stencil at (" << x << ", " << y << ")";
            }
         }
   }
   if (undrawn_formats)
      GTEST_SKIP() << "korva-sim records but does not draw rectangles placed by a vertex shader";
}

// A 4-sample depth attachment cleared by the load operation (to 1.0 and to another value) and
// resolved at the end of the rendering to sample zero of a single-sampled image: every texel of
// the resolve holds the value.
TEST_F(DepthStencilClears, MultisampledDepthClearResolves)
{
   const uint32_t n = 16;
   for (const ds_format &f : kDepthStencilFormats) {
      if (!supported(f) || !has_depth(f) || f.stencil)
         continue;
      for (const VkClearDepthStencilValue &v : {kDepthValues[0], kDepthValues[3]}) {
         const VkImage ms = filled_image(f.format, n, n, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 1, 1,
                                         VK_IMAGE_TYPE_2D, 1, VK_SAMPLE_COUNT_4_BIT);
         const VkImage single = filled_image(f.format, n, n, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
         ASSERT_TRUE(ms && single);
         const VkCommandBuffer cb = begin();
         to_attachment(cb, ms, VK_IMAGE_ASPECT_DEPTH_BIT);
         to_attachment(cb, single, VK_IMAGE_ASPECT_DEPTH_BIT);
         VkRenderingAttachmentInfo att = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
         att.imageView = view(ms, f.format, VK_IMAGE_ASPECT_DEPTH_BIT);
         att.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
         att.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
         att.resolveImageView = view(single, f.format, VK_IMAGE_ASPECT_DEPTH_BIT);
         att.resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
         att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         att.clearValue.depthStencil = v;
         VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
         ri.renderArea.extent = {n, n};
         ri.layerCount = 1;
         ri.pDepthAttachment = &att;
         dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
         dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
         barrier(cb, single, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
         const VkBuffer out = download(cb, single, VK_IMAGE_ASPECT_DEPTH_BIT, n, n, kind_bytes(f.depth));
         submit(cb);
         EXPECT_TRUE(depth_texels(f, host(out), n, n, v.depth)) << f.name << " depth " << v.depth;
      }
   }
}

// vkCmdClearDepthStencilImage of every format over 2 levels and 2 layers of a 7x5 image: one
// value for all, then another for level 1 layer 1 alone; every level and layer holds its own.
TEST_F(DepthStencilClears, ClearDepthStencilImageFillsEveryLevelAndLayerOfItsRange)
{
   const uint32_t w = 7, h = 5, levels = 2, layers = 2;
   for (const ds_format &f : kDepthStencilFormats) {
      if (!supported(f))
         continue;
      const VkImage img = filled_image(f.format, w, h, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, levels, layers);
      const VkCommandBuffer cb = begin();
      barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      auto clear = [&](const VkClearDepthStencilValue &v, uint32_t level, uint32_t levels_, uint32_t layer,
                       uint32_t layers_) {
         const VkImageSubresourceRange range = {aspects_of(f), level, levels_, layer, layers_};
         dfn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(
            cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &range);
      };
      clear(kDepthValues[1], 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS);
      barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      clear(kDepthValues[3], 1, 1, 1, 1);
      barrier(cb, img, aspects_of(f), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      expect_levels(cb, f, img, w, h, levels, layers, [](uint32_t l, uint32_t a) {
         return l == 1 && a == 1 ? kDepthValues[3] : kDepthValues[1];
      });
   }
}

} // namespace

namespace {

// vkCmdClearColorImage of formats of 8, 16 and 32 bits a channel (the 16-bit UNORM ones of one to
// four channels among them, and 3-channel formats drawn as one wide red surface) over 2 levels
// and 2 layers: a first colour everywhere, then another for level 1 layer 1 and a third for
// level 0 layer 1; each level and layer read back holds its own.
const format_case kImageClearFormats[] = {
   {"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, texel_kind::unorm8, 4, false},
   {"R16_UNORM", VK_FORMAT_R16_UNORM, texel_kind::unorm16, 1, false},
   {"R16G16_UNORM", VK_FORMAT_R16G16_UNORM, texel_kind::unorm16, 2, false},
   {"R16G16B16_UNORM", VK_FORMAT_R16G16B16_UNORM, texel_kind::unorm16, 3, false},
   {"R16G16B16A16_UNORM", VK_FORMAT_R16G16B16A16_UNORM, texel_kind::unorm16, 4, false},
   {"R16G16B16A16_SFLOAT", VK_FORMAT_R16G16B16A16_SFLOAT, texel_kind::sfloat16, 4, false},
   {"R8G8B8A8_UINT", VK_FORMAT_R8G8B8A8_UINT, texel_kind::uint8, 4, false},
   {"R32_UINT", VK_FORMAT_R32_UINT, texel_kind::uint32, 1, false},
   {"R32G32B32_SFLOAT", VK_FORMAT_R32G32B32_SFLOAT, texel_kind::sfloat32, 3, false},
};

bool integer_kind(texel_kind k) { return k == texel_kind::uint8 || k == texel_kind::uint32; }

VkClearColorValue value_for(const format_case &f, const VkClearColorValue &c)
{
   if (!integer_kind(f.kind))
      return c;
   VkClearColorValue u;
   for (int i = 0; i < 4; i++)
      u.uint32[i] = (uint32_t)std::lround(c.float32[i] * 200.0f);
   return u;
}

class ColourImageClears : public ClearLoader {
 protected:
   // A1B5G5R5_UNORM_PACK16 is a format of VK_KHR_maintenance5.
   std::vector<const char *> device_extensions() override { return {"VK_KHR_maintenance5"}; }

   bool supported(const format_case &f)
   {
      VkImageFormatProperties p;
      return ifn<PFN_vkGetPhysicalDeviceImageFormatProperties>("vkGetPhysicalDeviceImageFormatProperties")(
                pdev, f.format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 0, &p) == VK_SUCCESS;
   }
};

TEST_F(ColourImageClears, ClearColorImageFillsEveryLevelAndLayerOfItsRange)
{
   const uint32_t w = 13, h = 6, levels = 2, layers = 2;
   const VkClearColorValue colours[3] = {{{1, 0, 0, 1}}, {{0.2f, 0.4f, 0.6f, 0.8f}}, {{0, 1, 0.5f, 0}}};
   for (const format_case &f : kImageClearFormats) {
      if (!supported(f))
         continue; // R16G16B16_UNORM on generation 7
      const VkImage img = filled_image(f.format, w, h, 0, levels, layers);
      const VkCommandBuffer cb = begin();
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      auto clear = [&](const VkClearColorValue &c, uint32_t level, uint32_t n_levels, uint32_t layer,
                       uint32_t n_layers) {
         const VkClearColorValue v = value_for(f, c);
         const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, level, n_levels, layer, n_layers};
         dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1,
                                                               &range);
      };
      clear(colours[0], 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      clear(colours[1], 1, 1, 1, 1);
      clear(colours[2], 0, 1, 1, 1);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const uint32_t bytes = (uint32_t)colour_texel(f, colours[0]).size();
      VkBuffer out[levels][layers];
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t a = 0; a < layers; a++)
            out[l][a] = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, w >> l, h >> l, bytes, l, a);
      submit(cb);
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t a = 0; a < layers; a++) {
            const VkClearColorValue &c = l == 1 && a == 1 ? colours[1] : l == 0 && a == 1 ? colours[2] : colours[0];
            EXPECT_TRUE(all_texels(host(out[l][a]), w >> l, h >> l, colour_texel(f, value_for(f, c))))
               << f.name << " level " << l << " layer " << a << " cleared to " << colour_name(c);
         }
   }
}

// A 3D image's clear takes every depth slice of each level in its range, whatever layers the
// range names; a 1D array's clear its layers.
TEST_F(ColourImageClears, ClearColorImageOf3DAnd1DImages)
{
   const format_case &f = kImageClearFormats[0];
   const VkClearColorValue first = {{0, 0, 1, 1}}, second = {{0.2f, 0.4f, 0.6f, 0.8f}};
   struct shape {
      VkImageType type;
      VkExtent3D extent;
      uint32_t layers;
   };
   for (const shape &sh : {shape{VK_IMAGE_TYPE_3D, {8, 6, 4}, 1}, shape{VK_IMAGE_TYPE_1D, {24, 1, 1}, 3}}) {
      const VkImage img =
         filled_image(f.format, sh.extent.width, sh.extent.height, 0, 2, sh.layers, sh.type, sh.extent.depth);
      ASSERT_NE(img, VK_NULL_HANDLE);
      const VkCommandBuffer cb = begin();
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 0, sh.layers};
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &first, 1,
                                                            &all);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      // Level 1: the whole 3D level, or layer 2 of the array.
      const VkImageSubresourceRange part = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, sh.layers - 1, 1};
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &second,
                                                            1, &part);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      std::vector<std::pair<VkBuffer, const VkClearColorValue *>> reads;
      for (uint32_t l = 0; l < 2; l++) {
         const uint32_t w = std::max(sh.extent.width >> l, 1u), h = std::max(sh.extent.height >> l, 1u);
         const uint32_t slices = sh.type == VK_IMAGE_TYPE_3D ? std::max(sh.extent.depth >> l, 1u) : sh.layers;
         for (uint32_t z = 0; z < slices; z++) {
            const VkBuffer b = read_back(4ull * w * h);
            VkBufferImageCopy r = {};
            const bool three_d = sh.type == VK_IMAGE_TYPE_3D;
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, three_d ? 0 : z, 1};
            r.imageOffset = {0, 0, three_d ? (int32_t)z : 0};
            r.imageExtent = {w, h, 1};
            dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b,
                                                                      1, &r);
            const bool second_clear = l == 1 && (three_d || z == sh.layers - 1);
            reads.push_back({b, second_clear ? &second : &first});
         }
      }
      submit(cb);
      uint32_t i = 0;
      for (uint32_t l = 0; l < 2; l++) {
         const uint32_t w = std::max(sh.extent.width >> l, 1u), h = std::max(sh.extent.height >> l, 1u);
         const uint32_t slices = sh.type == VK_IMAGE_TYPE_3D ? std::max(sh.extent.depth >> l, 1u) : sh.layers;
         for (uint32_t z = 0; z < slices; z++, i++)
            EXPECT_TRUE(all_texels(host(reads[i].first), w, h, colour_texel(f, *reads[i].second)))
               << (sh.type == VK_IMAGE_TYPE_3D ? "3D" : "1D array") << " level " << l << " slice " << z;
      }
   }
}

} // namespace

namespace {

// A swapchain image of a headless surface cleared by the load operation to 0/1 colours (the
// fast-clear colours), presented, acquired again and copied: every texel holds the colour.
class PresentedClears : public ClearLoader {
 protected:
   VkSurfaceKHR surface = VK_NULL_HANDLE;
   VkSwapchainKHR swapchain = VK_NULL_HANDLE;

   std::vector<const char *> instance_extensions() override { return {"VK_KHR_surface", "VK_EXT_headless_surface"}; }
   std::vector<const char *> device_extensions() override { return {"VK_KHR_swapchain"}; }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(device, swapchain, nullptr);
      }
      if (surface)
         ifn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
      ClearLoader::TearDown();
   }

   uint32_t acquire()
   {
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      VkFence fence = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fi, nullptr, &fence), VK_SUCCESS);
      uint32_t index = UINT32_MAX;
      EXPECT_EQ(dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(device, swapchain, UINT64_MAX,
                                                                        VK_NULL_HANDLE, fence, &index),
                VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
      return index;
   }

   void present(uint32_t index)
   {
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      pi.swapchainCount = 1;
      pi.pSwapchains = &swapchain;
      pi.pImageIndices = &index;
      EXPECT_EQ(dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(queue, &pi), VK_SUCCESS);
   }
};

TEST_F(PresentedClears, LoadOperationClearReadsBackAfterPresentation)
{
   const uint32_t n = 32;
   VkHeadlessSurfaceCreateInfoEXT si = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
   ASSERT_EQ(ifn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(instance, &si, nullptr, &surface),
             VK_SUCCESS);
   VkSurfaceCapabilitiesKHR caps;
   ASSERT_EQ(ifn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>("vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(
                pdev, surface, &caps),
             VK_SUCCESS);
   uint32_t count = 1;
   VkSurfaceFormatKHR sf;
   const VkResult fr = ifn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR")(
      pdev, surface, &count, &sf);
   ASSERT_TRUE(fr == VK_SUCCESS || fr == VK_INCOMPLETE);
   const bool bgra = sf.format == VK_FORMAT_B8G8R8A8_UNORM || sf.format == VK_FORMAT_B8G8R8A8_SRGB;
   ASSERT_TRUE(bgra || sf.format == VK_FORMAT_R8G8B8A8_UNORM || sf.format == VK_FORMAT_R8G8B8A8_SRGB)
      << "surface format " << sf.format;
   const format_case f = {"swapchain", sf.format, texel_kind::unorm8, 4, bgra};
   VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
   ci.surface = surface;
   ci.minImageCount = caps.minImageCount;
   ci.imageFormat = sf.format;
   ci.imageColorSpace = sf.colorSpace;
   ci.imageExtent = {n, n};
   ci.imageArrayLayers = 1;
   ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
   ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
   ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
   ASSERT_EQ(dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(device, &ci, nullptr, &swapchain), VK_SUCCESS);
   uint32_t image_count = 0;
   auto get_images = dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
   ASSERT_EQ(get_images(device, swapchain, &image_count, nullptr), VK_SUCCESS);
   std::vector<VkImage> sc_images(image_count);
   ASSERT_EQ(get_images(device, swapchain, &image_count, sc_images.data()), VK_SUCCESS);
   std::vector<bool> defined(image_count, false);

   for (const colour_case &c : kColours) {
      if (!c.zero_one)
         continue;
      const uint32_t index = acquire();
      ASSERT_LT(index, image_count);
      const VkImage img = sc_images[index];
      const VkImageView v = view(img, sf.format, VK_IMAGE_ASPECT_COLOR_BIT);
      VkCommandBuffer cb = begin();
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      VkClearValue value;
      value.color = c.value;
      begin_cleared_rendering(cb, v, value, n);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
      submit(cb);
      present(index);
      defined[index] = true;
      // The other images are presented as they are until this one comes back.
      uint32_t again = acquire();
      for (uint32_t tries = 0; again != index && tries < 2 * image_count; tries++) {
         if (!defined[again]) {
            cb = begin();
            barrier(cb, sc_images[again], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
            submit(cb);
            defined[again] = true;
         }
         present(again);
         again = acquire();
      }
      ASSERT_EQ(again, index) << "the presented image comes back";
      cb = begin();
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const VkBuffer out = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, n, n, 4);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
      submit(cb);
      present(index);
      EXPECT_TRUE(all_texels(host(out), n, n, colour_texel(f, c.value))) << "cleared to " << colour_name(c.value);
   }
}

} // namespace

namespace {

// Packed 16-bit formats: each channel's place from the top bit down, as the format's name lists
// them (R, G, B, A indices), and its width.
struct packed_case {
   const char *name;
   VkFormat format;
   uint32_t count;
   uint32_t channel[4]; // 0 red, 1 green, 2 blue, 3 alpha, in the name's order
   uint32_t bits[4];
};

const packed_case kPackedFormats[] = {
   {"R5G6B5_UNORM_PACK16", VK_FORMAT_R5G6B5_UNORM_PACK16, 3, {0, 1, 2}, {5, 6, 5}},
   {"B5G6R5_UNORM_PACK16", VK_FORMAT_B5G6R5_UNORM_PACK16, 3, {2, 1, 0}, {5, 6, 5}},
   {"R4G4B4A4_UNORM_PACK16", VK_FORMAT_R4G4B4A4_UNORM_PACK16, 4, {0, 1, 2, 3}, {4, 4, 4, 4}},
   {"B4G4R4A4_UNORM_PACK16", VK_FORMAT_B4G4R4A4_UNORM_PACK16, 4, {2, 1, 0, 3}, {4, 4, 4, 4}},
   {"A4R4G4B4_UNORM_PACK16", VK_FORMAT_A4R4G4B4_UNORM_PACK16, 4, {3, 0, 1, 2}, {4, 4, 4, 4}},
   {"A4B4G4R4_UNORM_PACK16", VK_FORMAT_A4B4G4R4_UNORM_PACK16, 4, {3, 2, 1, 0}, {4, 4, 4, 4}},
   {"R5G5B5A1_UNORM_PACK16", VK_FORMAT_R5G5B5A1_UNORM_PACK16, 4, {0, 1, 2, 3}, {5, 5, 5, 1}},
   {"B5G5R5A1_UNORM_PACK16", VK_FORMAT_B5G5R5A1_UNORM_PACK16, 4, {2, 1, 0, 3}, {5, 5, 5, 1}},
   {"A1R5G5B5_UNORM_PACK16", VK_FORMAT_A1R5G5B5_UNORM_PACK16, 4, {3, 0, 1, 2}, {1, 5, 5, 5}},
   {"A1B5G5R5_UNORM_PACK16", VK_FORMAT_A1B5G5R5_UNORM_PACK16_KHR, 4, {3, 2, 1, 0}, {1, 5, 5, 5}},
};

std::vector<uint8_t> packed_texel(const packed_case &f, const VkClearColorValue &c)
{
   uint32_t v = 0, top = 16;
   for (uint32_t i = 0; i < f.count; i++) {
      top -= f.bits[i];
      const float x = std::min(std::max(c.float32[f.channel[i]], 0.0f), 1.0f);
      v |= (uint32_t)std::lround(x * ((1u << f.bits[i]) - 1)) << top;
   }
   return {(uint8_t)v, (uint8_t)(v >> 8)};
}

// vkCmdClearColorImage of every packed 16-bit format the device offers, to colours whose
// channels differ: every texel of the level holds the host's packing.
TEST_F(ColourImageClears, ClearColorImageOfPacked16BitFormats)
{
   const uint32_t w = 9, h = 7;
   // No channel lies halfway between two steps of its width, where either neighbour is right.
   const VkClearColorValue colours[] = {{{1, 0, 0.6f, 1}}, {{0.2f, 0.4f, 0.6f, 0}}, {{0, 1, 1, 0.6f}}};
   for (const packed_case &f : kPackedFormats) {
      if (!supported({f.name, f.format, texel_kind::unorm16, 1, false}))
         continue;
      for (const VkClearColorValue &c : colours) {
         const VkImage img = filled_image(f.format, w, h, 0);
         const VkCommandBuffer cb = begin();
         barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
         dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1,
                                                               &range);
         barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
         const VkBuffer out = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, w, h, 2);
         submit(cb);
         EXPECT_TRUE(all_texels(host(out), w, h, packed_texel(f, c))) << f.name << " cleared to " << colour_name(c);
      }
   }
}

// vkCmdClearAttachments of every packed 16-bit format the device renders, over a rectangle of
// all six layers of a cube-compatible attachment cleared first by the rendering's load operation:
// in every layer the rectangle holds the host's packing of the second colour, the rest that of
// the first. Generation 7.0, whose render targets have no channel selects, offers none whose
// surface format holds the channels in another order (B5G6R5, A1B5G5R5): those were cleared with
// red and blue crossed.
TEST_F(ColourImageClears, ClearAttachmentsOfPacked16BitFormatsOverCubeLayers)
{
   constexpr uint32_t n = 8, layers = 6;
   const VkClearColorValue base = {{0.2f, 0.4f, 0.6f, 0}}, colour = {{1, 0, 0.6f, 1}};
   const VkRect2D rect = {{2, 1}, {5, 4}};
   uint32_t tried = 0;
   for (const packed_case &f : kPackedFormats) {
      if (!optimal_features(f.format, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
         continue;
      SCOPED_TRACE(f.name);
      tried++;
      const VkImage img = image(VK_IMAGE_TYPE_2D, f.format, {n, n, 1}, 1, layers, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
      ASSERT_NE(img, VK_NULL_HANDLE);
      fill_last_image(img);
      VkImageViewCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      ci.image = img;
      ci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      ci.format = f.format;
      ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
      VkImageView v = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &ci, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      const VkCommandBuffer cb = begin();
      to_attachment(cb, img, VK_IMAGE_ASPECT_COLOR_BIT);
      VkRenderingAttachmentInfo att = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      att.imageView = v;
      att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      att.clearValue.color = base;
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {n, n};
      ri.layerCount = layers;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &att;
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      ca.clearValue.color = colour;
      const VkClearRect cr = {rect, 0, layers};
      dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, 1, &ca, 1, &cr);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      VkBuffer out[layers];
      for (uint32_t l = 0; l < layers; l++)
         out[l] = download(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, n, n, 2, 0, l);
      submit(cb);
      const std::vector<uint8_t> outside = packed_texel(f, base), inside = packed_texel(f, colour);
      for (uint32_t l = 0; l < layers; l++) {
         uint32_t bad = 0;
         char first[64] = "";
         for (uint32_t y = 0; y < n; y++)
            for (uint32_t x = 0; x < n; x++) {
               const bool in = x >= (uint32_t)rect.offset.x && x < rect.offset.x + rect.extent.width &&
                               y >= (uint32_t)rect.offset.y && y < rect.offset.y + rect.extent.height;
               const uint8_t *got = host(out[l]) + 2 * (y * n + x), *want = (in ? inside : outside).data();
               if (memcmp(got, want, 2) != 0 && bad++ == 0)
                  snprintf(first, sizeof(first), "(%u, %u) %02x%02x for %02x%02x", x, y, got[0], got[1], want[0],
                           want[1]);
            }
         EXPECT_EQ(bad, 0u) << "texels of layer " << l << " differ, the first " << first;
      }
   }
   EXPECT_GT(tried, 0u) << "the device renders none of the packed formats";
}

} // namespace

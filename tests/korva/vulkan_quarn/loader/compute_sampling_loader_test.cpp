// Sampled images, samplers and texel buffers in compute kernels through the real Vulkan loader
// on one generation (the scenario ctest gives): loads, nearest and linear samples at an explicit
// LOD, samples with an offset, and texel-buffer loads, every result checked against the host's
// reading of the texture.
#include <cmath>
#include <cstring>
#include <vector>

#include "compute_kernel.h"
#include "compute_sampling_comp.spv.h"
#include "transfer_device.h"

namespace {

// The RGBA8 texel at (x, y) of the 4x4 texture, and its value as the sampler returns it.
uint32_t texel(int x, int y)
{
   return uint32_t(40 * x) | uint32_t(40 * y) << 8 | uint32_t(10 * (4 * x + y)) << 16 | 255u << 24;
}

void unorm(uint32_t t, float out[4])
{
   for (int c = 0; c < 4; c++)
      out[c] = float(t >> (8 * c) & 0xff) / 255.0f;
}

int clamped(int v)
{
   return v < 0 ? 0 : v > 3 ? 3 : v;
}

class ComputeSampling : public transfer_device {
 protected:
   compute_kernel kernel;
   VkImageView view = VK_NULL_HANDLE;
   VkBufferView texel_view = VK_NULL_HANDLE;
   VkSampler samplers[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
         for (VkSampler s : samplers)
            dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, texel_view, nullptr);
      }
      transfer_device::TearDown();
   }

   VkSampler sampler(VkFilter filter)
   {
      VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      ci.magFilter = ci.minFilter = filter;
      ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      ci.maxAnisotropy = 1.0f;
      VkSampler s = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &ci, nullptr, &s), VK_SUCCESS);
      return s;
   }
};

TEST_F(ComputeSampling, KernelsLoadAndSampleTexturesAndTexelBuffers)
{
   constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   const VkImage tex = image(VK_IMAGE_TYPE_2D, format, {4, 4, 1}, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
   ASSERT_NE(tex, VK_NULL_HANDLE);
   const VkImageViewCreateInfo vi = loader_kit::colour_view(tex, format);
   ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
   samplers[0] = sampler(VK_FILTER_NEAREST);
   samplers[1] = sampler(VK_FILTER_LINEAR);
   const VkBuffer staging = buffer(4 * 16);
   const VkBuffer texels = buffer(4 * 16, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   const VkBuffer out = buffer(16 * 5 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   VkBufferViewCreateInfo bvi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
   bvi.buffer = texels;
   bvi.format = VK_FORMAT_R32_UINT;
   bvi.range = VK_WHOLE_SIZE;
   ASSERT_EQ(dfn<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvi, nullptr, &texel_view), VK_SUCCESS);
   uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
   uint32_t *elements = reinterpret_cast<uint32_t *>(host(texels));
   for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
         stage[4 * y + x] = texel(x, y);
         elements[4 * y + x] = 7000u + uint32_t(4 * y + x) * 3u;
      }
   memset(host(out), 0xee, 16 * 5 * 16);
   kernel.create(device, compute_sampling_comp, sizeof(compute_sampling_comp),
                 {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                  VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
                 4);
   if (HasFatalFailure())
      return;
   constexpr VkImageLayout read_only = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
   kernel.write_image(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, samplers[0], read_only);
   kernel.write_image(2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, view, VK_NULL_HANDLE, read_only);
   kernel.write_image(3, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, samplers[1], read_only);
   VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
   w.dstSet = kernel.set;
   w.dstBinding = 4;
   w.descriptorCount = 1;
   w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
   w.pTexelBufferView = &texel_view;
   dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);

   const VkCommandBuffer cb = begin();
   to_layout(cb, tex, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
   VkBufferImageCopy r = {};
   r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   r.imageExtent = {4, 4, 1};
   upload(cb, staging, tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
   change_layout(cb, tex, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read_only,
                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);

   const float *got = reinterpret_cast<const float *>(host(out));
   const char *const what[5] = {"load", "nearest sample", "linear sample", "sample with an offset", "texel buffer"};
   for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
         const int i = 4 * y + x;
         float want[5][4];
         unorm(texel(x, y), want[0]);
         unorm(texel(x, y), want[1]);
         float corner[4][4];
         for (int k = 0; k < 4; k++)
            unorm(texel(clamped(x + (k & 1)), clamped(y + (k >> 1))), corner[k]);
         for (int c = 0; c < 4; c++)
            want[2][c] = (corner[0][c] + corner[1][c] + corner[2][c] + corner[3][c]) / 4.0f;
         unorm(texel(clamped(x + 1), y), want[3]);
         for (int c = 0; c < 4; c++)
            want[4][c] = c == 0 ? float(7000 + 3 * i) : c == 3 ? 1.0f : 0.0f;
         for (int k = 0; k < 5; k++)
            for (int c = 0; c < 4; c++)
               EXPECT_NEAR(got[4 * (5 * i + k) + c], want[k][c], 2.0f / 255.0f)
                  << what[k] << " at texel (" << x << ", " << y << "), channel " << c;
      }
}

} // namespace

// Compute shaders storing into, atomically adding to and loading from storage images through
// views of one level above 0 (of a 2D array, some of its layers; of a 3D image, all its depth
// slices) through the real loader on korva-sim's typed messages: the view's texels end as the
// kernel leaves them, every other level and layer as it was; reads through image types whose
// depth property says depth or leaves it open read the view's texels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "storage_layers_comp.spv.h"
#include "storage_read_comp.spv.h"
#include "storage_slices_comp.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t SIZE = 8, LEVELS = 4, OFFSET = 7;

// What a texel holds before the kernel runs: distinct in every level, layer and slice.
uint32_t before(uint32_t level, uint32_t x, uint32_t y, uint32_t z)
{
   return 0x5000000u + level * 0x100000u + z * 0x1000u + y * 0x40u + x;
}

class StorageImagesOnTheEus : public transfer_device {
 protected:
   std::vector<VkImageView> views;
   compute_kernel kernel;

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
      }
      transfer_device::TearDown();
   }

   // Texels per level of the image: SIZE x SIZE at level 0, `depth` deep (3D) or `layers`.
   static uint32_t texels(uint32_t level, uint32_t depth, uint32_t layers)
   {
      const uint32_t n = SIZE >> level, d = depth >> level ? depth >> level : 1;
      return n * n * d * layers;
   }

   // Runs the kernel on the view of `level` (layers `base` on) of an R32_UINT image filled with
   // before(); the whole image read back, level after level, x fastest.
   std::vector<uint32_t> run_on_level(const uint32_t *words, size_t bytes, VkImageType type, VkImageViewType view_type,
                                      uint32_t depth, uint32_t layers, uint32_t level, uint32_t base,
                                      uint32_t view_layers, VkExtent3D groups)
   {
      const VkImage img = image(type, VK_FORMAT_R32_UINT, {SIZE, SIZE, depth}, LEVELS, layers,
                                VK_IMAGE_USAGE_STORAGE_BIT);
      if (!img)
         return {};
      uint32_t total = 0;
      for (uint32_t l = 0; l < LEVELS; l++)
         total += texels(l, depth, layers);
      const VkBuffer staging = buffer(4ull * total);
      auto *p = (uint32_t *)host(staging);
      std::vector<VkBufferImageCopy> regions;
      uint32_t at = 0;
      for (uint32_t l = 0; l < LEVELS; l++) {
         const uint32_t n = SIZE >> l, d = depth >> l ? depth >> l : 1;
         VkBufferImageCopy r = {};
         r.bufferOffset = 4ull * at;
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, layers};
         r.imageExtent = {n, n, d};
         regions.push_back(r);
         for (uint32_t z = 0; z < d * layers; z++)
            for (uint32_t y = 0; y < n; y++)
               for (uint32_t x = 0; x < n; x++)
                  p[at++] = before(l, x, y, z);
      }
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = img;
      vi.viewType = view_type;
      vi.format = VK_FORMAT_R32_UINT;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, base, view_layers};
      VkImageView view = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
      views.push_back(view);
      kernel.create(device, words, bytes, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
      kernel.write(VK_NULL_HANDLE, view);
      VkCommandBuffer cb = begin();
      to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                (uint32_t)regions.size(), regions.data());
      change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
      kernel.bind(cb, OFFSET);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups.width, groups.height, groups.depth);
      compute_write_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      const VkBuffer readback = buffer(4ull * total);
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, img, VK_IMAGE_LAYOUT_GENERAL, readback,
                                                                (uint32_t)regions.size(), regions.data());
      run(cb);
      const auto *q = (const uint32_t *)host(readback);
      return std::vector<uint32_t>(q, q + total);
   }
};

// A texel the kernel reached holds twice its stored value plus the atomic's 1000 (what it read
// back plus what the atomic returned); names the first texels that differ.
void expect_texels(const std::vector<uint32_t> &got, uint32_t depth, uint32_t layers, uint32_t level,
                   uint32_t base, uint32_t view_layers)
{
   ASSERT_FALSE(got.empty());
   uint32_t at = 0, bad = 0;
   for (uint32_t l = 0; l < LEVELS; l++) {
      const uint32_t n = SIZE >> l, d = depth >> l ? depth >> l : 1;
      for (uint32_t z = 0; z < d * layers; z++)
         for (uint32_t y = 0; y < n; y++)
            for (uint32_t x = 0; x < n; x++, at++) {
               const bool reached = l == level && z >= base && z < base + (depth > 1 ? d : view_layers);
               const uint32_t stored = x + 16 * y + 256 * (z - base) + OFFSET;
               const uint32_t want = reached ? 2 * stored + 1000 : before(l, x, y, z);
               if (got[at] != want && bad++ < 6)
                  ADD_FAILURE() << "level " << l << " texel (" << x << ", " << y << ", " << z << "): got " << got[at]
                                << ", want " << want;
            }
   }
   EXPECT_EQ(bad, 0u);
}

TEST_F(StorageImagesOnTheEus, LayersOfALevelAboveTheFirst)
{
   const uint32_t layers = 4, level = 2, base = 1, view_layers = 2;
   const std::vector<uint32_t> got =
      run_on_level(storage_layers_comp, sizeof(storage_layers_comp), VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1,
                   layers, level, base, view_layers, {1, 1, view_layers});
   expect_texels(got, 1, layers, level, base, view_layers);
}

TEST_F(StorageImagesOnTheEus, SlicesOfAVolumesLevel)
{
   const uint32_t depth = 8, level = 1;
   const std::vector<uint32_t> got = run_on_level(storage_slices_comp, sizeof(storage_slices_comp), VK_IMAGE_TYPE_3D,
                                                  VK_IMAGE_VIEW_TYPE_3D, depth, 1, level, 0, 1, {1, 2, depth >> level});
   expect_texels(got, depth, 1, level, 0, 1);
}

// Storage-image reads whose image type says it is a depth image (depth property 1) or leaves it
// open (2) read as those that say it is not (0): every texel of the view, as the shader's
// format converts it.
TEST_F(StorageImagesOnTheEus, ReadsIgnoreTheImageTypesDepthProperty)
{
   // SPIR-V image formats: 1 rgba32f, 3 r32f, 4 rgba8.
   const struct {
      VkFormat view;
      uint32_t declared, texel_bytes;
   } rows[] = {{VK_FORMAT_R32G32B32A32_SFLOAT, 1, 16}, {VK_FORMAT_R32_SFLOAT, 3, 4}, {VK_FORMAT_R8G8B8A8_UNORM, 4, 4}};
   for (const auto &row : rows)
      for (const uint32_t depth : {0u, 1u, 2u}) {
         SCOPED_TRACE("format " + std::to_string(row.view) + ", depth property " + std::to_string(depth));
         std::vector<uint32_t> words(storage_read_comp, storage_read_comp + sizeof(storage_read_comp) / 4);
         for (size_t i = 5; i < words.size();) {
            const uint32_t n = words[i] >> 16, op = words[i] & 0xffff;
            if (op == 25 && n >= 9) { // OpTypeImage: its depth and format operands
               words[i + 4] = depth;
               words[i + 8] = row.declared;
            }
            i += n ? n : 1;
         }
         const VkImage img = image(VK_IMAGE_TYPE_2D, row.view, {4, 4, 1}, 1, 1, VK_IMAGE_USAGE_STORAGE_BIT);
         ASSERT_TRUE(img);
         VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
         vi.image = img;
         vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
         vi.format = row.view;
         vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
         VkImageView view = VK_NULL_HANDLE;
         ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
         views.push_back(view);
         compute_kernel k;
         k.create(device, words.data(), 4 * words.size(),
                  {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 4);
         const VkBuffer staging = buffer(16 * row.texel_bytes), out = buffer(256);
         uint8_t *texels = host(staging);
         for (uint32_t i = 0; i < 16 * row.texel_bytes; i++)
            texels[i] = (uint8_t)(17 * i + 3);
         if (row.texel_bytes == 16 || row.view == VK_FORMAT_R32_SFLOAT)
            for (uint32_t i = 0; i < 4 * row.texel_bytes; i++) {
               const float f = 0.25f * (float)i - 3.0f;
               memcpy(texels + 4 * i, &f, 4);
            }
         k.write_image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
         k.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
         VkCommandBuffer cb = begin();
         to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         VkBufferImageCopy r = {};
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {4, 4, 1};
         upload(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
         change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
         k.bind(cb, 0);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
         compute_write_barrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
         run(cb);
         k.destroy();
         const float *got = (const float *)host(out);
         for (uint32_t t = 0; t < 16; t++) {
            float want[4] = {0, 0, 0, 1};
            if (row.view == VK_FORMAT_R8G8B8A8_UNORM)
               for (uint32_t c = 0; c < 4; c++)
                  want[c] = (float)texels[4 * t + c] / 255.0f;
            else
               for (uint32_t c = 0; c < row.texel_bytes / 4; c++)
                  memcpy(&want[c], texels + row.texel_bytes * t + 4 * c, 4);
            for (uint32_t c = 0; c < 4; c++)
               EXPECT_NEAR(got[4 * t + c], want[c], 1e-6) << "texel " << t << " channel " << c;
         }
      }
}

} // namespace

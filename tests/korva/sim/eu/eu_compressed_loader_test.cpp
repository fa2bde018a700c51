// Compressed textures through the real loader on korva-sim's sampler: 8x8 images of BC1, BC3,
// BC4 (signed) and BC5 blocks uploaded by a buffer copy and sampled by a compute kernel at
// every texel's centre (nearest) and between texels and blocks (linear), each value compared
// with the host's decoding of the blocks and Vulkan's bilinear formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sample_lod_comp.spv.h"
#include "sampler_probe_device.h"

namespace {

// The host's decoding of one texel (k = 4 row + column within the block) of a BC block, as the
// block formats define it, in double precision.
double bc4_value(const uint8_t *b, uint32_t k, bool is_signed)
{
   uint64_t bits = 0;
   memcpy(&bits, b, 8);
   const uint32_t index = (uint32_t)(bits >> (16 + 3 * k) & 7);
   const double a = is_signed ? std::fmax((int8_t)b[0], -127) / 127.0 : b[0] / 255.0;
   const double c = is_signed ? std::fmax((int8_t)b[1], -127) / 127.0 : b[1] / 255.0;
   const bool eight = is_signed ? (int8_t)b[0] > (int8_t)b[1] : b[0] > b[1];
   if (index == 0)
      return a;
   if (index == 1)
      return c;
   if (eight)
      return ((8 - index) * a + (index - 1) * c) / 7;
   if (index == 6)
      return is_signed ? -1.0 : 0.0;
   if (index == 7)
      return 1.0;
   return ((6 - index) * a + (index - 1) * c) / 5;
}

void bc1_value(const uint8_t *b, uint32_t k, bool always_four, double out[4])
{
   const uint32_t c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
   const uint32_t index = (uint32_t)(b[4 + k / 4] >> (2 * (k % 4)) & 3);
   const double e[2][3] = {{(c0 >> 11) / 31.0, (c0 >> 5 & 63) / 63.0, (c0 & 31) / 31.0},
                           {(c1 >> 11) / 31.0, (c1 >> 5 & 63) / 63.0, (c1 & 31) / 31.0}};
   const bool four = always_four || c0 > c1;
   out[3] = 1;
   for (int ch = 0; ch < 3; ch++) {
      const double x = e[0][ch], y = e[1][ch];
      out[ch] = index == 0 ? x : index == 1 ? y : index == 2 ? (four ? (2 * x + y) / 3 : (x + y) / 2)
                                                             : (four ? (x + 2 * y) / 3 : 0);
   }
   if (!four && index == 3)
      out[3] = 0;
}

struct block_format {
   const char *name;
   VkFormat format;
   uint32_t bytes; // a block's
   void (*decode)(const uint8_t *block, uint32_t k, double out[4]);
};

const block_format formats[] = {
   {"BC1", VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, [](const uint8_t *b, uint32_t k, double o[4]) { bc1_value(b, k, false, o); }},
   {"BC3", VK_FORMAT_BC3_UNORM_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) {
       bc1_value(b + 8, k, true, o);
       o[3] = bc4_value(b, k, false);
    }},
   {"BC4 signed", VK_FORMAT_BC4_SNORM_BLOCK, 8,
    [](const uint8_t *b, uint32_t k, double o[4]) {
       o[0] = bc4_value(b, k, true);
       o[1] = o[2] = 0;
       o[3] = 1;
    }},
   {"BC5", VK_FORMAT_BC5_UNORM_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) {
       o[0] = bc4_value(b, k, false);
       o[1] = bc4_value(b + 8, k, false);
       o[2] = 0;
       o[3] = 1;
    }},
};

class CompressedOnTheEus : public sampler_probe_device {
 protected:
   // An 8x8 image of the format from its four blocks (row by row), ready for shaders.
   VkImageView compressed(const block_format &f, const std::vector<uint8_t> &blocks)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = f.format;
      ci.extent = {8, 8, 1};
      ci.mipLevels = 1;
      ci.arrayLayers = 1;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &img), VK_SUCCESS);
      if (!img)
         return VK_NULL_HANDLE;
      images.push_back(img);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, img, &req);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, img, memory, bind_at(req)), VK_SUCCESS);
      const VkBuffer staging = buffer(blocks.size());
      memcpy(host(staging), blocks.data(), blocks.size());
      VkBufferImageCopy r = {};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {8, 8, 1};
      const VkCommandBuffer cb = begin();
      to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                1, &r);
      change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
      run(cb);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = img;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = f.format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }

   VkSampler filtering(VkFilter filter)
   {
      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      si.magFilter = si.minFilter = filter;
      si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      si.maxLod = 0;
      return sampler(si);
   }
};

TEST_F(CompressedOnTheEus, BlocksDecodeAndFilterAsTheHostDecodesThem)
{
   const VkPipeline p = pipeline(sample_lod_comp, sizeof(sample_lod_comp));
   // Blocks of every mode: BC1's four- and three-colour blocks, BC4's eight- and six-value ones,
   // indices varying over the block.
   uint32_t seed = 12345;
   auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return (uint8_t)(seed >> 16);
   };
   uint32_t tested = 0;
   for (const block_format &f : formats) {
      SCOPED_TRACE(f.name);
      VkFormatProperties fp = {};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &fp);
      if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
         continue;
      tested++;
      std::vector<uint8_t> blocks(4 * f.bytes);
      for (uint8_t &b : blocks)
         b = next();
      // Block 0 and 2 with their first endpoints the larger, 1 and 3 the smaller (BC1's colours
      // at bytes 0-3 of a BC1 block, 8-11 of a BC3 one; BC4's at bytes 0 and 1 of each half).
      for (uint32_t k = 0; k < 4; k++) {
         uint8_t *b = blocks.data() + k * f.bytes;
         const bool larger = k % 2 == 0;
         if (f.format == VK_FORMAT_BC1_RGBA_UNORM_BLOCK || f.format == VK_FORMAT_BC3_UNORM_BLOCK) {
            uint8_t *c = f.format == VK_FORMAT_BC3_UNORM_BLOCK ? b + 8 : b;
            c[1] = larger ? 0xf0 : 0x10;
            c[3] = larger ? 0x10 : 0xf0;
         }
         if (f.format != VK_FORMAT_BC1_RGBA_UNORM_BLOCK) {
            b[0] = larger ? 0x70 : 0x90;
            b[1] = larger ? 0x90 : 0x70;
         }
         if (f.format == VK_FORMAT_BC5_UNORM_BLOCK) {
            b[8] = larger ? 0x30 : 0xd0;
            b[9] = larger ? 0xd0 : 0x30;
         }
      }
      const VkImageView view = compressed(f, blocks);
      ASSERT_NE(view, VK_NULL_HANDLE);
      double texel[8][8][4];
      for (uint32_t y = 0; y < 8; y++)
         for (uint32_t x = 0; x < 8; x++)
            f.decode(blocks.data() + ((y / 4) * 2 + x / 4) * f.bytes, 4 * (y % 4) + x % 4, texel[y][x]);
      for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
         SCOPED_TRACE(filter == VK_FILTER_NEAREST ? "nearest" : "linear");
         // Nearest at every texel's centre; linear at the points a quarter texel off the centres.
         std::vector<float> in;
         const float off = filter == VK_FILTER_NEAREST ? 0.5f : 0.75f;
         for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) {
               const float rec[8] = {(x + off) / 8, (y + off) / 8, 0, 0, -1, -1, -1, -1};
               in.insert(in.end(), rec, rec + 8);
            }
         const std::vector<float> out = run_probes(p, {bound(view, filtering(filter))}, in, 2);
         uint32_t bad = 0;
         for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) {
               double want[4];
               if (filter == VK_FILTER_NEAREST) {
                  memcpy(want, texel[y][x], sizeof(want));
               } else {
                  // u = x + 0.25 past texel x's centre: weights 3/4 and 1/4 with x + 1 (held at the
                  // edge), the same down.
                  const uint32_t x1 = x + 1 < 8 ? x + 1 : 7, y1 = y + 1 < 8 ? y + 1 : 7;
                  for (uint32_t c = 0; c < 4; c++)
                     want[c] = 0.5625 * texel[y][x][c] + 0.1875 * texel[y][x1][c] + 0.1875 * texel[y1][x][c] +
                               0.0625 * texel[y1][x1][c];
               }
               for (uint32_t c = 0; c < 4; c++) {
                  const float got = out[8 * (8 * y + x) + 4 + c];
                  if (std::fabs(got - want[c]) > 2.0 / 255 && bad++ < 4)
                     ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": got " << got << ", want "
                                   << want[c];
               }
            }
         EXPECT_EQ(bad, 0u);
      }
   }
   if (!tested)
      GTEST_SKIP() << "the device samples none of the BC formats";
}

} // namespace

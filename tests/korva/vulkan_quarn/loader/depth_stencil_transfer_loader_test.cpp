// Copies and blits of every depth and stencil format the driver offers, through the real Vulkan
// loader on one generation (the scenario ctest gives): buffers into each aspect's levels, layers
// and regions and back, image-to-image copies between levels and layers, and nearest blits,
// in the general and the transfer layouts. Every texel read back is checked against a host
// model of the images.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transfer_device.h"

namespace {

struct ds_format {
   VkFormat format;
   uint32_t depth_bytes; // of the depth aspect in a buffer, 0 without depth
   bool stencil;
   const char *name;
};

const ds_format ds_formats[] = {
   {VK_FORMAT_D16_UNORM, 2, false, "D16_UNORM"},
   {VK_FORMAT_X8_D24_UNORM_PACK32, 4, false, "X8_D24_UNORM_PACK32"},
   {VK_FORMAT_D32_SFLOAT, 4, false, "D32_SFLOAT"},
   {VK_FORMAT_S8_UINT, 0, true, "S8_UINT"},
   {VK_FORMAT_D16_UNORM_S8_UINT, 2, true, "D16_UNORM_S8_UINT"},
   {VK_FORMAT_D24_UNORM_S8_UINT, 4, true, "D24_UNORM_S8_UINT"},
   {VK_FORMAT_D32_SFLOAT_S8_UINT, 4, true, "D32_SFLOAT_S8_UINT"},
};

// One aspect of a format as a buffer holds it.
struct ds_aspect {
   const ds_format *f;
   VkImageAspectFlagBits aspect;

   uint32_t bytes() const { return aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? 1 : f->depth_bytes; }
   // A 24-bit depth leaves the top byte of its 32-bit buffer texel undefined.
   bool top_byte_undefined() const
   {
      return aspect == VK_IMAGE_ASPECT_DEPTH_BIT &&
             (f->format == VK_FORMAT_X8_D24_UNORM_PACK32 || f->format == VK_FORMAT_D24_UNORM_S8_UINT);
   }
   bool float_depth() const
   {
      return aspect == VK_IMAGE_ASPECT_DEPTH_BIT &&
             (f->format == VK_FORMAT_D32_SFLOAT || f->format == VK_FORMAT_D32_SFLOAT_S8_UINT);
   }
};

// The value of texel (x, y, z) of an aspect: a float in [0, 1] for float depth, a 24-bit value
// for 24-bit depth, any value otherwise; different for every salt.
void put_value(const ds_aspect &a, uint8_t *at, uint32_t x, uint32_t y, uint32_t z, uint32_t salt)
{
   const uint32_t v = x * 2654435761u ^ (y * 40503u + z * 977u + salt * 7919u);
   if (a.float_depth()) {
      const float f = (float)(v % 65537u) / 65536.0f;
      memcpy(at, &f, 4);
   } else if (a.top_byte_undefined()) {
      const uint32_t d = v & 0xffffffu;
      memcpy(at, &d, 4);
   } else {
      memcpy(at, &v, a.bytes());
   }
}

texel_box aspect_box(const ds_aspect &a, uint32_t w, uint32_t h, uint32_t d, uint32_t salt)
{
   texel_box box(w, h, d, a.bytes());
   for (uint32_t z = 0; z < d; z++)
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++)
            put_value(a, box.at(x, y, z), x, y, z, salt);
   return box;
}

struct layout_pair {
   VkImageLayout src, dst;
   const char *name;
};

const layout_pair layouts[] = {
   {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, "general"},
   {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, "transfer"},
};

// One case: an aspect of a format, in one pair of layouts. Each case runs on a device of its own,
// so that a device lost in one case leaves the others to run.
struct ds_case {
   ds_aspect a;
   const layout_pair *lp;
};

std::vector<ds_case> all_cases()
{
   std::vector<ds_case> out;
   for (const ds_format &f : ds_formats)
      for (const layout_pair &lp : layouts) {
         if (f.depth_bytes)
            out.push_back({{&f, VK_IMAGE_ASPECT_DEPTH_BIT}, &lp});
         if (f.stencil)
            out.push_back({{&f, VK_IMAGE_ASPECT_STENCIL_BIT}, &lp});
      }
   return out;
}

std::string case_name(const testing::TestParamInfo<ds_case> &info)
{
   const ds_case &c = info.param;
   return std::string(c.a.f->name) + (c.a.aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? "_depth_" : "_stencil_") + c.lp->name;
}

class DepthStencilTransfer : public transfer_device, public testing::WithParamInterface<ds_case> {
 protected:
   static constexpr uint32_t width = 12, levels = 2, layers = 2;
   // The images' type and height: 2D arrays 8 high, or 1D arrays (one high).
   VkImageType type = VK_IMAGE_TYPE_2D;
   uint32_t height = 8;

   void SetUp() override
   {
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                        VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
      if (!optimal_features(GetParam().a.f->format, need))
         GTEST_SKIP() << "the driver does not offer the format for transfers and as an attachment";
   }

   static VkImageAspectFlags all_aspects(const ds_format &f)
   {
      return (f.depth_bytes ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (f.stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
   }

   VkImage ds_image(const ds_format &f)
   {
      return image(type, f.format, {width, height, 1}, levels, layers,
                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
   }

   static VkBufferImageCopy region(const ds_aspect &a, uint32_t level, uint32_t layer, VkOffset3D at,
                                   VkExtent3D e, uint32_t row = 0)
   {
      VkBufferImageCopy r = {};
      r.bufferRowLength = row;
      r.imageSubresource = {(VkImageAspectFlags)a.aspect, level, layer, 1};
      r.imageOffset = at;
      r.imageExtent = e;
      return r;
   }

   static uint32_t level_w(uint32_t l) { return std::max(width >> l, 1u); }
   uint32_t level_h(uint32_t l) const { return std::max(height >> l, 1u); }

   VkBuffer buffer_of(const texel_box &box)
   {
      const VkBuffer b = buffer(box.data.size());
      memcpy(host(b), box.data.data(), box.data.size());
      return b;
   }

   // Models of every level and layer of an aspect, by level then layer, filled with the pattern
   // of `salt`, uploaded into the image whole.
   std::vector<texel_box> fill(VkCommandBuffer cb, VkImage img, VkImageLayout layout, const ds_aspect &a,
                               uint32_t salt)
   {
      std::vector<texel_box> models;
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t s = 0; s < layers; s++) {
            models.push_back(aspect_box(a, level_w(l), level_h(l), 1, salt + 10 * l + s));
            upload(cb, buffer_of(models.back()), img, layout, region(a, l, s, {0, 0, 0}, {level_w(l), level_h(l), 1}));
         }
      return models;
   }

   // A buffer of every level and layer of the aspect, downloaded whole, by level then layer.
   std::vector<VkBuffer> read_back(VkCommandBuffer cb, VkImage img, VkImageLayout layout, const ds_aspect &a)
   {
      std::vector<VkBuffer> out;
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t s = 0; s < layers; s++) {
            out.push_back(buffer(size_t(level_w(l)) * level_h(l) * a.bytes()));
            memset(host(out.back()), 0xcd, size_t(level_w(l)) * level_h(l) * a.bytes());
            download(cb, img, layout, out.back(), region(a, l, s, {0, 0, 0}, {level_w(l), level_h(l), 1}));
         }
      return out;
   }

   // Each read-back against its model, the undefined top byte of 24-bit depth left out.
   void expect_models(const ds_aspect &a, const std::vector<VkBuffer> &read, std::vector<texel_box> &models)
   {
      ASSERT_EQ(read.size(), models.size());
      for (size_t i = 0; i < read.size(); i++) {
         texel_box &m = models[i];
         std::vector<uint8_t> got(host(read[i]), host(read[i]) + m.data.size());
         if (a.top_byte_undefined())
            for (size_t t = 3; t < got.size(); t += 4)
               got[t] = m.data[t] = 0;
         EXPECT_TRUE(texels_equal(got.data(), m.data.data(), m.w, m.h, m.d, m.bytes))
            << "level " << i / layers << " layer " << i % layers;
      }
   }

   // Moves every aspect of the image from undefined to the layout.
   void prepare(VkCommandBuffer cb, VkImage img, const ds_format &f, VkImageLayout layout)
   {
      to_layout(cb, img, all_aspects(f), layout);
   }

   // A source and a destination image of the case's format, every level and layer of the
   // aspect filled with the patterns of two salts (their models in *s and *d), the source then
   // in the case's source layout, the destination in its destination layout.
   void two_filled_images(VkCommandBuffer cb, uint32_t salt, VkImage *src, VkImage *dst, std::vector<texel_box> *s,
                          std::vector<texel_box> *d)
   {
      const ds_aspect &a = GetParam().a;
      const layout_pair &lp = *GetParam().lp;
      *src = ds_image(*a.f);
      *dst = ds_image(*a.f);
      prepare(cb, *src, *a.f, lp.dst);
      prepare(cb, *dst, *a.f, lp.dst);
      *s = fill(cb, *src, lp.dst, a, salt);
      *d = fill(cb, *dst, lp.dst, a, salt + 1);
      change_layout(cb, *src, all_aspects(*a.f), lp.dst, lp.src);
      transfer_barrier(cb);
   }
};

// Buffers copied into every level and layer of each aspect, then into a region of one level and
// layer with padded rows, and every level and layer copied back: each holds its buffers' texels,
// the other aspect of a combined format untouched.
TEST_P(DepthStencilTransfer, BufferToImageAndBackAtEveryLevelAndLayer)
{
   const ds_aspect &a = GetParam().a;
   const layout_pair &lp = *GetParam().lp;
   const VkImage img = ds_image(*a.f);
   const VkCommandBuffer cb = begin();
   prepare(cb, img, *a.f, lp.dst);
   std::vector<texel_box> models = fill(cb, img, lp.dst, a, 1);
   transfer_barrier(cb);
   const VkOffset3D at = {1, 1, 0};
   const VkExtent3D e = {4, 3, 1};
   const uint32_t row = 6;
   texel_box part = aspect_box(a, row, e.height, 1, 99);
   upload(cb, buffer_of(part), img, lp.dst, region(a, 1, 1, at, e, row));
   change_layout(cb, img, all_aspects(*a.f), lp.dst, lp.src);
   const std::vector<VkBuffer> read = read_back(cb, img, lp.src, a);
   run(cb);
   copy_block(part, {0, 0, 0}, models[1 * layers + 1], at, e);
   expect_models(a, read, models);
}

// An image-to-image copy of each aspect from a region of one level and layer into another's,
// and of a whole level of both layers: the destination holds the source's texels there and its
// own elsewhere.
TEST_P(DepthStencilTransfer, CopyImageBetweenLevelsAndLayers)
{
   const ds_aspect &a = GetParam().a;
   const layout_pair &lp = *GetParam().lp;
   const VkCommandBuffer cb = begin();
   VkImage src, dst;
   std::vector<texel_box> s, d;
   two_filled_images(cb, 1, &src, &dst, &s, &d);
   VkImageCopy c[2] = {};
   c[0].srcSubresource = {(VkImageAspectFlags)a.aspect, 0, 1, 1};
   c[0].srcOffset = {2, 1, 0};
   c[0].dstSubresource = {(VkImageAspectFlags)a.aspect, 1, 0, 1};
   c[0].dstOffset = {1, 2, 0};
   c[0].extent = {5, 2, 1};
   c[1].srcSubresource = {(VkImageAspectFlags)a.aspect, 1, 0, 2};
   c[1].dstSubresource = {(VkImageAspectFlags)a.aspect, 0, 0, 2};
   c[1].extent = {level_w(1), level_h(1), 1};
   dfn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, lp.src, dst, lp.dst, 2, c);
   change_layout(cb, dst, all_aspects(*a.f), lp.dst, lp.src);
   const std::vector<VkBuffer> read = read_back(cb, dst, lp.src, a);
   run(cb);
   copy_block(s[0 * layers + 1], c[0].srcOffset, d[1 * layers + 0], c[0].dstOffset, c[0].extent);
   for (uint32_t layer = 0; layer < 2; layer++)
      copy_block(s[1 * layers + layer], {0, 0, 0}, d[0 * layers + layer], {0, 0, 0}, c[1].extent);
   expect_models(a, read, d);
}

// Nearest blits of each aspect: a region of one level and layer to another place of level 0 at
// the same size, and a whole level 0 layer scaled by half into level 1 of the other layer; the
// destination holds the source texel under each texel's centre there and its own elsewhere.
TEST_P(DepthStencilTransfer, BlitImageNearestAtSameSizeAndScaled)
{
   const ds_aspect &a = GetParam().a;
   const layout_pair &lp = *GetParam().lp;
   const VkCommandBuffer cb = begin();
   VkImage src, dst;
   std::vector<texel_box> s, d;
   two_filled_images(cb, 3, &src, &dst, &s, &d);
   VkImageBlit b[2] = {};
   b[0].srcSubresource = {(VkImageAspectFlags)a.aspect, 0, 1, 1};
   b[0].srcOffsets[0] = {1, 1, 0};
   b[0].srcOffsets[1] = {6, 4, 1};
   b[0].dstSubresource = {(VkImageAspectFlags)a.aspect, 0, 0, 1};
   b[0].dstOffsets[0] = {4, 3, 0};
   b[0].dstOffsets[1] = {9, 6, 1};
   b[1].srcSubresource = {(VkImageAspectFlags)a.aspect, 0, 0, 1};
   b[1].srcOffsets[1] = {(int32_t)width, (int32_t)height, 1};
   b[1].dstSubresource = {(VkImageAspectFlags)a.aspect, 1, 1, 1};
   b[1].dstOffsets[1] = {(int32_t)level_w(1), (int32_t)level_h(1), 1};
   dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, lp.src, dst, lp.dst, 2, b, VK_FILTER_NEAREST);
   change_layout(cb, dst, all_aspects(*a.f), lp.dst, lp.src);
   const std::vector<VkBuffer> read = read_back(cb, dst, lp.src, a);
   run(cb);
   copy_block(s[0 * layers + 1], {1, 1, 0}, d[0 * layers + 0], {4, 3, 0}, {5, 3, 1});
   for (uint32_t y = 0; y < level_h(1); y++)
      for (uint32_t x = 0; x < level_w(1); x++)
         memcpy(d[1 * layers + 1].at(x, y, 0), s[0].at(2 * x + 1, 2 * y + 1, 0), a.bytes());
   expect_models(a, read, d);
}

// The copies of 1D arrays: buffers into every level and layer of each aspect and into a region
// of one, and image-to-image copies between levels and layers, read back whole.
TEST_P(DepthStencilTransfer, CopiesOf1DArrays)
{
   const ds_aspect &a = GetParam().a;
   const layout_pair &lp = *GetParam().lp;
   VkImageFormatProperties props;
   if (ifn<PFN_vkGetPhysicalDeviceImageFormatProperties>("vkGetPhysicalDeviceImageFormatProperties")(
          pdev, a.f->format, VK_IMAGE_TYPE_1D, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
          0, &props) != VK_SUCCESS)
      GTEST_SKIP() << "the driver offers no 1D images of the format";
   type = VK_IMAGE_TYPE_1D;
   height = 1;
   const VkCommandBuffer cb = begin();
   VkImage src, dst;
   std::vector<texel_box> s, d;
   two_filled_images(cb, 5, &src, &dst, &s, &d);
   texel_box part = aspect_box(a, 4, 1, 1, 77);
   change_layout(cb, src, all_aspects(*a.f), lp.src, lp.dst);
   upload(cb, buffer_of(part), src, lp.dst, region(a, 1, 0, {1, 0, 0}, {4, 1, 1}));
   change_layout(cb, src, all_aspects(*a.f), lp.dst, lp.src);
   VkImageCopy c[2] = {};
   c[0].srcSubresource = {(VkImageAspectFlags)a.aspect, 1, 0, 1};
   c[0].dstSubresource = {(VkImageAspectFlags)a.aspect, 0, 1, 1};
   c[0].dstOffset = {5, 0, 0};
   c[0].extent = {6, 1, 1};
   c[1].srcSubresource = {(VkImageAspectFlags)a.aspect, 0, 0, 2};
   c[1].srcOffset = {6, 0, 0};
   c[1].dstSubresource = {(VkImageAspectFlags)a.aspect, 1, 0, 2};
   c[1].extent = {6, 1, 1};
   dfn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, lp.src, dst, lp.dst, 2, c);
   change_layout(cb, dst, all_aspects(*a.f), lp.dst, lp.src);
   const std::vector<VkBuffer> read_src = read_back(cb, src, lp.src, a), read_dst = read_back(cb, dst, lp.src, a);
   run(cb);
   copy_block(part, {0, 0, 0}, s[1 * layers + 0], {1, 0, 0}, {4, 1, 1});
   copy_block(s[1 * layers + 0], {0, 0, 0}, d[0 * layers + 1], {5, 0, 0}, c[0].extent);
   for (uint32_t layer = 0; layer < 2; layer++)
      copy_block(s[0 * layers + layer], {6, 0, 0}, d[1 * layers + layer], {0, 0, 0}, c[1].extent);
   expect_models(a, read_src, s);
   expect_models(a, read_dst, d);
}

INSTANTIATE_TEST_SUITE_P(Formats, DepthStencilTransfer, testing::ValuesIn(all_cases()), case_name);

} // namespace

// Copies and blits of 3D images through the real Vulkan loader on one generation (the scenario
// ctest gives): buffers to 3D images and back at offsets in x, y and z, copies between 2D and 3D
// images with regions, R32G32B32 copies and blits, and blits of 3D images. Every texel read
// back is checked against a model of the images kept on the host.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "transfer_device.h"

namespace {

class Copy3D : public transfer_device {
 protected:
   // A buffer holding the model's texels, tightly packed.
   VkBuffer buffer_of(const texel_box &box)
   {
      const VkBuffer b = buffer(box.data.size());
      memcpy(host(b), box.data.data(), box.data.size());
      return b;
   }

   // A region of one level of a 3D image (z offsets and depth) or of layers of a 2D one.
   static VkBufferImageCopy region(bool three_d, VkOffset3D at, VkExtent3D e, uint32_t row = 0,
                                   uint32_t level = 0)
   {
      VkBufferImageCopy r = {};
      r.bufferRowLength = row;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, three_d ? 0u : (uint32_t)at.z,
                            three_d ? 1u : e.depth};
      r.imageOffset = {at.x, at.y, three_d ? at.z : 0};
      r.imageExtent = {e.width, e.height, three_d ? e.depth : 1};
      return r;
   }

   // Uploads the whole model into the image's level.
   void fill(VkCommandBuffer cb, VkImage img, bool three_d, const texel_box &box, uint32_t level = 0)
   {
      upload(cb, buffer_of(box), img, VK_IMAGE_LAYOUT_GENERAL,
             region(three_d, {0, 0, 0}, {box.w, box.h, box.d}, 0, level));
   }

   // A buffer the whole level is downloaded into.
   VkBuffer read_back(VkCommandBuffer cb, VkImage img, bool three_d, const texel_box &box, uint32_t level = 0)
   {
      const VkBuffer b = buffer(box.data.size());
      memset(host(b), 0xcd, box.data.size());
      download(cb, img, VK_IMAGE_LAYOUT_GENERAL, b, region(three_d, {0, 0, 0}, {box.w, box.h, box.d}, 0, level));
      return b;
   }

   ::testing::AssertionResult matches(VkBuffer b, const texel_box &want)
   {
      return texels_equal(host(b), want.data.data(), want.w, want.h, want.d, want.bytes);
   }
};

struct format_case {
   VkFormat format;
   uint32_t bytes;
};

const format_case copy_formats[] = {
   {VK_FORMAT_R8_UINT, 1},          {VK_FORMAT_R16_UINT, 2},          {VK_FORMAT_R8G8B8A8_UINT, 4},
   {VK_FORMAT_R16G16B16A16_UINT, 8}, {VK_FORMAT_R32G32B32_UINT, 12}, {VK_FORMAT_R32G32B32_SFLOAT, 12},
   {VK_FORMAT_R32G32B32A32_UINT, 16},
};

struct box_region {
   VkOffset3D at;
   VkExtent3D extent;
};

// Regions of a 9x6x5 image: offsets in x alone, y alone, z alone and all three, and whole slices.
const box_region regions_9x6x5[] = {
   {{1, 1, 2}, {5, 4, 2}}, {{3, 0, 0}, {4, 6, 5}}, {{0, 2, 0}, {9, 3, 1}},
   {{0, 0, 3}, {9, 6, 2}}, {{2, 3, 1}, {7, 3, 4}}, {{8, 5, 4}, {1, 1, 1}},
};

// A buffer copied into a region of a 3D image (rows padded) and the whole image and the region
// copied back: the region holds the buffer's texels, the rest what the first upload wrote; the
// region's read-back is the region's texels. Every format size and every region.
TEST_F(Copy3D, BufferToImageAndBackAtOffsetsInXYAndZ)
{
   const uint32_t w = 9, h = 6, d = 5;
   for (const format_case &f : copy_formats) {
      if (!optimal_features(f.format, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT))
         continue;
      for (const box_region &r : regions_9x6x5) {
         SCOPED_TRACE(testing::Message() << "format " << f.format << " region at " << r.at.x << "," << r.at.y << ","
                                         << r.at.z << " extent " << r.extent.width << "x" << r.extent.height << "x"
                                         << r.extent.depth);
         const VkImage img = image(VK_IMAGE_TYPE_3D, f.format, {w, h, d});
         texel_box model = pattern_box(w, h, d, f.bytes, 1);
         const uint32_t row = r.extent.width + 2;
         texel_box part = pattern_box(row, r.extent.height, r.extent.depth, f.bytes, 2);
         const VkCommandBuffer cb = begin();
         to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
         fill(cb, img, true, model);
         transfer_barrier(cb);
         upload(cb, buffer_of(part), img, VK_IMAGE_LAYOUT_GENERAL, region(true, r.at, r.extent, row));
         transfer_barrier(cb);
         const VkBuffer whole = read_back(cb, img, true, model);
         texel_box piece(r.extent.width, r.extent.height, r.extent.depth, f.bytes);
         const VkBuffer back = buffer(piece.data.size());
         download(cb, img, VK_IMAGE_LAYOUT_GENERAL, back, region(true, r.at, r.extent));
         run(cb);
         copy_block(part, {0, 0, 0}, model, r.at, r.extent);
         EXPECT_TRUE(matches(whole, model)) << "the whole image";
         copy_block(model, r.at, piece, {0, 0, 0}, r.extent);
         EXPECT_TRUE(matches(back, piece)) << "the region";
      }
   }
}

struct image_copy_case {
   bool src_3d, dst_3d;
   VkOffset3D src_at, dst_at;
   VkExtent3D extent; // depth: slices of a 3D side, layers of a 2D side
};

// Between a 2D array of 4 layers and a 3D image of depth 4, both 8x8, and between two 3D images:
// regions at offsets in every axis.
const image_copy_case image_copies[] = {
   {false, true, {0, 0, 0}, {0, 0, 0}, {8, 8, 4}}, {false, true, {1, 2, 1}, {3, 1, 2}, {4, 5, 2}},
   {true, false, {2, 0, 1}, {0, 3, 0}, {5, 5, 3}}, {true, false, {0, 0, 3}, {1, 1, 3}, {7, 7, 1}},
   {true, true, {1, 1, 1}, {2, 3, 0}, {6, 5, 3}},  {false, false, {1, 0, 2}, {0, 2, 1}, {7, 6, 2}},
};

VkImageSubresourceLayers copy_layers(bool three_d, const VkOffset3D &at, uint32_t count)
{
   return {VK_IMAGE_ASPECT_COLOR_BIT, 0, three_d ? 0u : (uint32_t)at.z, three_d ? 1u : count};
}

// Image-to-image copies between 2D array layers and 3D slices with regions, for a 32-bit and the
// 96-bit formats: the destination holds the source's block in the region and its own texels
// elsewhere.
TEST_F(Copy3D, CopyImageBetween2DLayersAnd3DSlicesWithRegions)
{
   const uint32_t n = 8, depth = 4;
   for (const format_case &f : {copy_formats[2], copy_formats[4], copy_formats[5]}) {
      if (!optimal_features(f.format, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT))
         continue;
      for (const image_copy_case &c : image_copies) {
         SCOPED_TRACE(testing::Message() << "format " << f.format << (c.src_3d ? " 3D" : " 2D") << " to "
                                         << (c.dst_3d ? "3D" : "2D") << " from " << c.src_at.x << ","
                                         << c.src_at.y << "," << c.src_at.z << " to " << c.dst_at.x << ","
                                         << c.dst_at.y << "," << c.dst_at.z);
         auto make = [&](bool three_d) {
            return three_d ? image(VK_IMAGE_TYPE_3D, f.format, {n, n, depth})
                           : image(VK_IMAGE_TYPE_2D, f.format, {n, n, 1}, 1, depth);
         };
         const VkImage src = make(c.src_3d), dst = make(c.dst_3d);
         texel_box s = pattern_box(n, n, depth, f.bytes, 3), dm = pattern_box(n, n, depth, f.bytes, 4);
         const VkCommandBuffer cb = begin();
         to_layout(cb, src, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
         to_layout(cb, dst, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
         fill(cb, src, c.src_3d, s);
         fill(cb, dst, c.dst_3d, dm);
         transfer_barrier(cb);
         VkImageCopy ic = {};
         ic.srcSubresource = copy_layers(c.src_3d, c.src_at, c.extent.depth);
         ic.srcOffset = {c.src_at.x, c.src_at.y, c.src_3d ? c.src_at.z : 0};
         ic.dstSubresource = copy_layers(c.dst_3d, c.dst_at, c.extent.depth);
         ic.dstOffset = {c.dst_at.x, c.dst_at.y, c.dst_3d ? c.dst_at.z : 0};
         ic.extent = {c.extent.width, c.extent.height, c.src_3d || c.dst_3d ? c.extent.depth : 1};
         dfn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL,
                                                   1, &ic);
         transfer_barrier(cb);
         const VkBuffer out = read_back(cb, dst, c.dst_3d, dm);
         run(cb);
         copy_block(s, c.src_at, dm, c.dst_at, c.extent);
         EXPECT_TRUE(matches(out, dm));
      }
   }
}

struct blit_case {
   const char *what;
   VkOffset3D src[2], dst[2]; // as given: a pair backwards in an axis mirrors it
};

// Blits between two 8x8x4 3D images: whole, partial, scaled down and up, at offsets, mirrored in
// z alone and in every axis.
const blit_case blits_3d[] = {
   {"whole", {{0, 0, 0}, {8, 8, 4}}, {{0, 0, 0}, {8, 8, 4}}},
   {"partial at offsets", {{1, 2, 1}, {5, 6, 3}}, {{2, 1, 0}, {6, 5, 2}}},
   {"scaled down", {{0, 0, 0}, {8, 8, 4}}, {{1, 2, 1}, {5, 6, 3}}},
   {"scaled up", {{2, 2, 1}, {6, 6, 3}}, {{0, 0, 0}, {8, 8, 4}}},
   {"mirrored in z", {{0, 0, 0}, {8, 8, 4}}, {{0, 0, 4}, {8, 8, 0}}},
   {"mirrored in every axis, offset", {{4, 0, 3}, {0, 4, 1}}, {{2, 3, 0}, {6, 7, 2}}},
};

// The source position, in texels, under the centre of destination texel `d` along one axis,
// walked backwards when one of the two ranges is given backwards.
double source_position(int32_t d, const VkOffset3D src[2], const VkOffset3D dst[2], int axis)
{
   auto get = [axis](const VkOffset3D &o) { return axis == 0 ? o.x : axis == 1 ? o.y : o.z; };
   const int32_t s0 = get(src[0]), s1 = get(src[1]), d0 = get(dst[0]), d1 = get(dst[1]);
   const double t = (d + 0.5 - std::min(d0, d1)) / std::abs(d1 - d0);
   const bool backwards = (s0 > s1) != (d0 > d1);
   const double lo = std::min(s0, s1), span = std::abs(s1 - s0);
   return backwards ? lo + span * (1 - t) : lo + span * t;
}

// A channel of a texel: its bits in the texel read as a little-endian word.
struct channel {
   uint32_t shift, bits;
};

uint32_t channel_of(const uint8_t *t, uint32_t bytes, const channel &c)
{
   uint32_t word = 0;
   memcpy(&word, t, bytes);
   return word >> c.shift & ((1u << c.bits) - 1);
}

// The texel a blit of the filter writes at a source position: the texel under it (nearest), or
// in each channel the eight around it weighed by their nearness, clamped to the image's edges
// (linear).
std::vector<uint8_t> filtered(texel_box &src, const double at[3], VkFilter filter, const std::vector<channel> &channels)
{
   const int32_t size[3] = {(int32_t)src.w, (int32_t)src.h, (int32_t)src.d};
   if (filter == VK_FILTER_NEAREST) {
      const uint8_t *t = src.at((uint32_t)std::floor(at[0]), (uint32_t)std::floor(at[1]), (uint32_t)std::floor(at[2]));
      return std::vector<uint8_t>(t, t + src.bytes);
   }
   std::vector<double> sum(channels.size());
   for (uint32_t k = 0; k < 8; k++) {
      double weight = 1;
      int32_t c[3];
      for (int a = 0; a < 3; a++) {
         const double f = at[a] - 0.5;
         const int32_t i = (int32_t)std::floor(f) + (k >> a & 1);
         weight *= k >> a & 1 ? f - std::floor(f) : 1 - (f - std::floor(f));
         c[a] = std::clamp(i, 0, size[a] - 1);
      }
      const uint8_t *t = src.at(c[0], c[1], c[2]);
      for (size_t ch = 0; ch < channels.size(); ch++)
         sum[ch] += weight * channel_of(t, src.bytes, channels[ch]);
   }
   uint32_t word = 0;
   for (size_t ch = 0; ch < channels.size(); ch++)
      word |= (uint32_t)std::lround(sum[ch]) << channels[ch].shift;
   std::vector<uint8_t> out(src.bytes);
   memcpy(out.data(), &word, src.bytes);
   return out;
}

// Blits of 3D images, nearest-filtered in an integer format and linear-filtered in normalised
// ones (of bytes, and of 5-bit channels and a 1-bit alpha packed in 16 bits): every texel of the
// destination region holds the source filtered at the position under its centre in x, y and z
// (linear within 1 of each channel's largest value), every other texel keeps its own.
TEST_F(Copy3D, BlitImage3DWholePartialScaledOffsetAndMirrored)
{
   const uint32_t n = 8, depth = 4;
   const std::vector<channel> bytes4 = {{0, 8}, {8, 8}, {16, 8}, {24, 8}}, a1b5g5r5 = {{0, 5}, {5, 5}, {10, 5}, {15, 1}};
   struct filter_case {
      VkFilter filter;
      VkFormat format;
      uint32_t bytes;
      const std::vector<channel> &channels;
      uint32_t tolerance;
   } filters[] = {{VK_FILTER_NEAREST, VK_FORMAT_R8G8B8A8_UINT, 4, bytes4, 0},
                  {VK_FILTER_LINEAR, VK_FORMAT_R8G8B8A8_UNORM, 4, bytes4, 1},
                  {VK_FILTER_LINEAR, VK_FORMAT_A1B5G5R5_UNORM_PACK16, 2, a1b5g5r5, 1}};
   for (const filter_case &fc : filters) {
      if (!optimal_features(fc.format, VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT))
         continue;
      for (const blit_case &c : blits_3d) {
         SCOPED_TRACE(testing::Message() << c.what << (fc.filter == VK_FILTER_LINEAR ? ", linear" : ", nearest")
                                         << ", format " << fc.format);
         const VkImage src = image(VK_IMAGE_TYPE_3D, fc.format, {n, n, depth});
         const VkImage dst = image(VK_IMAGE_TYPE_3D, fc.format, {n, n, depth});
         texel_box s = pattern_box(n, n, depth, fc.bytes, 5), dm = pattern_box(n, n, depth, fc.bytes, 6);
         const VkCommandBuffer cb = begin();
         to_layout(cb, src, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
         to_layout(cb, dst, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
         fill(cb, src, true, s);
         fill(cb, dst, true, dm);
         transfer_barrier(cb);
         VkImageBlit b = {};
         b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         memcpy(b.srcOffsets, c.src, sizeof(b.srcOffsets));
         memcpy(b.dstOffsets, c.dst, sizeof(b.dstOffsets));
         dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL,
                                                   1, &b, fc.filter);
         transfer_barrier(cb);
         const VkBuffer out = read_back(cb, dst, true, dm);
         run(cb);
         for (int32_t z = std::min(c.dst[0].z, c.dst[1].z); z < std::max(c.dst[0].z, c.dst[1].z); z++)
            for (int32_t y = std::min(c.dst[0].y, c.dst[1].y); y < std::max(c.dst[0].y, c.dst[1].y); y++)
               for (int32_t x = std::min(c.dst[0].x, c.dst[1].x); x < std::max(c.dst[0].x, c.dst[1].x); x++) {
                  const double at[3] = {source_position(x, c.src, c.dst, 0), source_position(y, c.src, c.dst, 1),
                                        source_position(z, c.src, c.dst, 2)};
                  memcpy(dm.at(x, y, z), filtered(s, at, fc.filter, fc.channels).data(), fc.bytes);
               }
         const uint8_t *got = host(out);
         size_t bad = 0;
         for (size_t i = 0; i < dm.data.size(); i += fc.bytes)
            for (const channel &ch : fc.channels)
               bad += (uint32_t)std::abs((int)channel_of(got + i, fc.bytes, ch) -
                                         (int)channel_of(&dm.data[i], fc.bytes, ch)) > fc.tolerance;
         EXPECT_EQ(bad, 0u) << "channels off by more than " << fc.tolerance << ": " << matches(out, dm).message();
      }
   }
}

// Nearest blits from an R32G32B32_SFLOAT image scaled by two, into an R32G32B32A32_SFLOAT
// image and, where the driver offers it, into another R32G32B32_SFLOAT one: every texel holds
// the source texel under its centre, alpha 1 in the four-channel image.
TEST_F(Copy3D, BlitImageFrom96BitFloatScaled)
{
   const VkFormat rgb = VK_FORMAT_R32G32B32_SFLOAT, rgba = VK_FORMAT_R32G32B32A32_SFLOAT;
   if (!optimal_features(rgb, VK_FORMAT_FEATURE_BLIT_SRC_BIT))
      GTEST_SKIP() << "the driver offers no blits from R32G32B32_SFLOAT";
   const uint32_t n = 6, m = 12;
   texel_box src_texels(n, n, 1, 12);
   for (uint32_t y = 0; y < n; y++)
      for (uint32_t x = 0; x < n; x++) {
         const float v[3] = {(float)x + 0.25f, (float)y * 3.0f - 7.5f, (float)(x * y) / 8.0f};
         memcpy(src_texels.at(x, y, 0), v, 12);
      }
   struct target {
      VkFormat format;
      uint32_t bytes;
   };
   std::vector<target> targets = {{rgba, 16}};
   if (optimal_features(rgb, VK_FORMAT_FEATURE_BLIT_DST_BIT))
      targets.push_back({rgb, 12});
   for (const target &t : targets) {
      SCOPED_TRACE(testing::Message() << "into format " << t.format);
      const VkImage src = image(VK_IMAGE_TYPE_2D, rgb, {n, n, 1}), dst = image(VK_IMAGE_TYPE_2D, t.format, {m, m, 1});
      const VkCommandBuffer cb = begin();
      to_layout(cb, src, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
      to_layout(cb, dst, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
      fill(cb, src, false, src_texels);
      transfer_barrier(cb);
      VkImageBlit b = {};
      b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      b.srcOffsets[1] = {(int32_t)n, (int32_t)n, 1};
      b.dstOffsets[1] = {(int32_t)m, (int32_t)m, 1};
      dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1,
                                                &b, VK_FILTER_NEAREST);
      transfer_barrier(cb);
      texel_box want(m, m, 1, t.bytes);
      const VkBuffer out = read_back(cb, dst, false, want);
      run(cb);
      const float one = 1.0f;
      for (uint32_t y = 0; y < m; y++)
         for (uint32_t x = 0; x < m; x++) {
            memcpy(want.at(x, y, 0), src_texels.at(x / 2, y / 2, 0), 12);
            if (t.bytes == 16)
               memcpy(want.at(x, y, 0) + 12, &one, 4);
         }
      EXPECT_TRUE(matches(out, want));
   }
}

} // namespace

// Copies and blits of 3D images through the real Vulkan loader on one generation (the scenario
// ctest gives): buffers to 3D images and back at offsets in x, y and z, copies between 2D and 3D
// images with regions, R32G32B32 copies, and blits of 3D images. Every texel read back is checked
// against a model of the images kept on the host.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "transfer_device.h"

namespace {

// A host model of one level of an image: w x h x d texels of `bytes` bytes (d is the depth of a
// 3D image or the layer count of a 2D one).
struct texel_box {
   uint32_t w = 0, h = 0, d = 0, bytes = 0;
   std::vector<uint8_t> data;

   texel_box(uint32_t w_, uint32_t h_, uint32_t d_, uint32_t bytes_)
      : w(w_), h(h_), d(d_), bytes(bytes_), data(size_t(w_) * h_ * d_ * bytes_)
   {
   }
   uint8_t *at(uint32_t x, uint32_t y, uint32_t z) { return data.data() + ((size_t(z) * h + y) * w + x) * bytes; }
};

// A pattern byte of texel (x, y, z), byte b, different for every salt.
uint8_t pattern(uint32_t x, uint32_t y, uint32_t z, uint32_t b, uint32_t salt)
{
   return (uint8_t)(x * 29 + y * 7 + z * 61 + b * 13 + salt * 101 + 1);
}

texel_box pattern_box(uint32_t w, uint32_t h, uint32_t d, uint32_t bytes, uint32_t salt)
{
   texel_box box(w, h, d, bytes);
   for (uint32_t z = 0; z < d; z++)
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++)
            for (uint32_t b = 0; b < bytes; b++)
               box.at(x, y, z)[b] = pattern(x, y, z, b, salt);
   return box;
}

// Copies a w x h x d block from one model to another, as a copy command does.
void copy_block(texel_box &from, VkOffset3D f, texel_box &to, VkOffset3D t, VkExtent3D e)
{
   for (uint32_t z = 0; z < e.depth; z++)
      for (uint32_t y = 0; y < e.height; y++)
         memcpy(to.at(t.x, t.y + y, t.z + z), from.at(f.x, f.y + y, f.z + z), size_t(e.width) * from.bytes);
}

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

// The source texel a nearest-filtered blit takes for destination coordinate `d` along one axis:
// the source position under the destination texel's centre, walked backwards when one of the
// two ranges is given backwards.
int32_t nearest_source(int32_t d, const VkOffset3D src[2], const VkOffset3D dst[2], int axis)
{
   auto get = [axis](const VkOffset3D &o) { return axis == 0 ? o.x : axis == 1 ? o.y : o.z; };
   const int32_t s0 = get(src[0]), s1 = get(src[1]), d0 = get(dst[0]), d1 = get(dst[1]);
   const double t = (d + 0.5 - std::min(d0, d1)) / std::abs(d1 - d0);
   const bool backwards = (s0 > s1) != (d0 > d1);
   const double lo = std::min(s0, s1), span = std::abs(s1 - s0);
   const double at = backwards ? lo + span * (1 - t) : lo + span * t;
   return (int32_t)std::floor(at);
}

// Nearest-filtered blits of 3D images: every texel of the destination region holds the source
// texel under its centre in x, y and z, every other texel keeps its own.
TEST_F(Copy3D, BlitImage3DWholePartialScaledOffsetAndMirrored)
{
   const uint32_t n = 8, depth = 4, bytes = 4;
   for (const blit_case &c : blits_3d) {
      SCOPED_TRACE(c.what);
      const VkImage src = image(VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UINT, {n, n, depth});
      const VkImage dst = image(VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UINT, {n, n, depth});
      texel_box s = pattern_box(n, n, depth, bytes, 5), dm = pattern_box(n, n, depth, bytes, 6);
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
      dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1,
                                                &b, VK_FILTER_NEAREST);
      transfer_barrier(cb);
      const VkBuffer out = read_back(cb, dst, true, dm);
      run(cb);
      for (int32_t z = std::min(c.dst[0].z, c.dst[1].z); z < std::max(c.dst[0].z, c.dst[1].z); z++)
         for (int32_t y = std::min(c.dst[0].y, c.dst[1].y); y < std::max(c.dst[0].y, c.dst[1].y); y++)
            for (int32_t x = std::min(c.dst[0].x, c.dst[1].x); x < std::max(c.dst[0].x, c.dst[1].x); x++)
               memcpy(dm.at(x, y, z),
                      s.at(nearest_source(x, c.src, c.dst, 0), nearest_source(y, c.src, c.dst, 1),
                           nearest_source(z, c.src, c.dst, 2)),
                      bytes);
      EXPECT_TRUE(matches(out, dm));
   }
}

} // namespace

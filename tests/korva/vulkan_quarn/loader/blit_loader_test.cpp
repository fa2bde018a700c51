// Copies, blits and clears through the real Vulkan loader on one generation (the scenario ctest
// gives), as korva-sim ran them: each is a rectangle draw through a fragment kernel from the
// device's internal cache, the same kernel for two equal operations; on a queue family without
// graphics (QUARN_QUEUE_OVERRIDE) a copy is a compute dispatch. Then the pixels: clears, buffer
// and image copies, scaling blits and a resolve read back and compared with references.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "transfer_device.h"

namespace {

// The transfer device's images here: R8G8B8A8_UNORM 2D images, also sampled (and drawn into
// when multisampled).
class BlitLoader : public transfer_device {
 protected:
   VkImage image(uint32_t width, uint32_t height, uint32_t levels = 1, uint32_t layers = 1,
                 VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT)
   {
      const VkImageUsageFlags usage =
         VK_IMAGE_USAGE_SAMPLED_BIT | (samples != VK_SAMPLE_COUNT_1_BIT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0);
      return transfer_device::image(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {width, height, 1}, levels, layers,
                                    usage, samples);
   }

   // Ends, submits and waits for the command buffer; the submission korva-sim ran.
   korva_sim_exec_record submit(VkCommandBuffer cb)
   {
      const std::vector<korva_sim_exec_record> log = submit_and_wait(cb);
      EXPECT_FALSE(log.empty());
      // The command buffer's execbuffer is the first since the clear (an empty one may follow).
      return log.empty() ? korva_sim_exec_record{} : log.front();
   }

   static std::vector<const korva_sim_cs_draw *> draws_of(const korva_sim_exec_record &r,
                                                          const char *name)
   {
      std::vector<const korva_sim_cs_draw *> out;
      for (const korva_sim_cs_draw &d : r.draws)
         if (strcmp(d.name, name) == 0)
            out.push_back(&d);
      return out;
   }

   // The kernel start pointer of the pixel shader a draw ran (an offset in the instruction heap).
   static uint32_t ps_kernel(const korva_sim_cs_draw &d)
   {
      const auto it = d.gfx->packets.find("3DSTATE_PS");
      return it == d.gfx->packets.end() || it->second.size() < 2 ? 0 : it->second[1] & ~63u;
   }

   void copy_buffer(VkCommandBuffer cb, VkBuffer from, VkBuffer to, VkDeviceSize size)
   {
      const VkBufferCopy region = {0, 0, size};
      dfn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, from, to, 1, &region);
   }
};

// Two copies, two blits and two clears, each pair equal: six rectangle draws, each run through
// a fragment kernel; the two of a pair run the same kernel, and different operations different
// ones.
TEST_F(BlitLoader, EqualOperationsDrawWithOneCachedKernel)
{
   const VkBuffer a = buffer(4096), b = buffer(4096);
   const VkImage src = image(64, 64), dst = image(64, 64);
   const VkCommandBuffer cb = begin();
   copy_buffer(cb, a, b, 1024);
   copy_buffer(cb, b, a, 1024);
   VkImageBlit blit = {};
   blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   blit.dstSubresource = blit.srcSubresource;
   blit.srcOffsets[1] = {64, 64, 1};
   blit.dstOffsets[1] = {32, 32, 1};
   for (int i = 0; i < 2; i++)
      dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst,
                                                VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                                                VK_FILTER_LINEAR);
   const VkClearColorValue colour = {{0.25f, 0.5f, 0.75f, 1.0f}};
   const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   for (VkImage i : {src, dst})
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, i, VK_IMAGE_LAYOUT_GENERAL,
                                                            &colour, 1, &range);
   const korva_sim_exec_record r = submit(cb);
   ASSERT_EQ(r.walk.error, "");
   const auto draws = draws_of(r, "3DPRIMITIVE");
   ASSERT_EQ(draws.size(), 6u);
   std::vector<uint32_t> kernels;
   for (const korva_sim_cs_draw *d : draws) {
      EXPECT_EQ(d->topology, 0xfu) << "a rectangle list";
      EXPECT_TRUE(d->rasterized) << "drawn through its fragment kernel";
      EXPECT_GT(d->ps_invocations, 0u);
      kernels.push_back(ps_kernel(*d));
   }
   for (uint32_t pair = 0; pair < 3; pair++)
      EXPECT_EQ(kernels[2 * pair], kernels[2 * pair + 1]) << "operation " << pair;
   EXPECT_NE(kernels[0], kernels[2]) << "a copy and a blit";
   EXPECT_NE(kernels[2], kernels[4]) << "a blit and a clear";
   EXPECT_NE(kernels[0], kernels[4]) << "a copy and a clear";

   // A later command buffer finds the same kernels in the device's cache.
   const VkCommandBuffer again = begin();
   copy_buffer(again, a, b, 1024);
   const korva_sim_exec_record r2 = submit(again);
   const auto later = draws_of(r2, "3DPRIMITIVE");
   ASSERT_EQ(later.size(), 1u);
   EXPECT_EQ(ps_kernel(*later[0]), kernels[0]);
}

// On a family without graphics a copy is a compute dispatch of the copy kernel, which runs.
class BlitLoaderComputeOnly : public BlitLoader {
 protected:
   void SetUp() override
   {
      setenv("QUARN_QUEUE_OVERRIDE", "gc=1,c=1", 1);
      BlitLoader::SetUp();
      unsetenv("QUARN_QUEUE_OVERRIDE");
   }

   void pick_queue_family() override
   {
      uint32_t n = 0;
      auto props = (PFN_vkGetPhysicalDeviceQueueFamilyProperties)gipa(
         instance, "vkGetPhysicalDeviceQueueFamilyProperties");
      props(pdev, &n, nullptr);
      std::vector<VkQueueFamilyProperties> families(n);
      props(pdev, &n, families.data());
      for (family = 0; family < n; family++)
         if ((families[family].queueFlags & VK_QUEUE_COMPUTE_BIT) &&
             !(families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT))
            return;
      FAIL() << "no compute-only queue family";
   }
};

TEST_F(BlitLoaderComputeOnly, CopyRecordsAComputeDispatch)
{
   const VkBuffer a = buffer(4096), b = buffer(4096);
   const VkCommandBuffer cb = begin();
   copy_buffer(cb, a, b, 1024);
   copy_buffer(cb, b, a, 1024);
   const korva_sim_exec_record r = submit(cb);
   ASSERT_EQ(r.walk.error, "");
   EXPECT_TRUE(draws_of(r, "3DPRIMITIVE").empty());
   const auto walkers = draws_of(r, "GPGPU_WALKER");
   ASSERT_EQ(walkers.size(), 2u);
   for (const korva_sim_cs_draw *w : walkers) {
      EXPECT_TRUE(w->ran) << "the copy kernel ran";
      ASSERT_FALSE(w->interface_descriptor.empty());
   }
   EXPECT_EQ(walkers[0]->interface_descriptor[0], walkers[1]->interface_descriptor[0])
      << "one cached kernel for both";
}

} // namespace

namespace {

// Copies, blits, clears and resolves read back through a buffer and compared, texel by texel,
// with what the operation must leave. Every image is R8G8B8A8_UNORM in the GENERAL layout.
using rgba = std::array<uint8_t, 4>;

class BlitPixels : public BlitLoader {
 protected:

   // A texel of the test patterns: every texel of an image a different value.
   static rgba pattern(uint32_t x, uint32_t y, uint32_t salt)
   {
      return {(uint8_t)(x * 13 + salt), (uint8_t)(y * 29 + 3 * salt), (uint8_t)((x ^ y) * 7 + salt),
              (uint8_t)(255 - salt)};
   }

   static VkClearColorValue colour(rgba c)
   {
      return {{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f}};
   }

   void to_general(VkCommandBuffer cb, VkImage i)
   {
      VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT;
      b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = i;
      b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                            VK_REMAINING_ARRAY_LAYERS};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
         cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
         nullptr, 1, &b);
   }

   void clear(VkCommandBuffer cb, VkImage i, rgba c, uint32_t level, uint32_t levels, uint32_t layer,
              uint32_t layers)
   {
      const VkClearColorValue v = colour(c);
      const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, level, levels, layer, layers};
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, i, VK_IMAGE_LAYOUT_GENERAL, &v, 1,
                                                            &range);
   }

   // Buffer rows of `row` texels to (or from) a region of a level and layer.
   static VkBufferImageCopy region(uint32_t level, uint32_t layer, VkOffset3D at, uint32_t w,
                                   uint32_t h, uint32_t row = 0, VkDeviceSize offset = 0)
   {
      VkBufferImageCopy r = {};
      r.bufferOffset = offset;
      r.bufferRowLength = row;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
      r.imageOffset = at;
      r.imageExtent = {w, h, 1};
      return r;
   }

   void upload(VkCommandBuffer cb, VkBuffer from, VkImage to, const VkBufferImageCopy &r)
   {
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, from, to, VK_IMAGE_LAYOUT_GENERAL,
                                                                1, &r);
   }

   void download(VkCommandBuffer cb, VkImage from, VkBuffer to, const VkBufferImageCopy &r)
   {
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, from, VK_IMAGE_LAYOUT_GENERAL, to,
                                                                1, &r);
   }

   // Every level and layer of the image (w x h texels at level 0) copied whole into a buffer of
   // its own, by level and then layer.
   std::vector<VkBuffer> download_levels(VkCommandBuffer cb, VkImage from, uint32_t w, uint32_t h, uint32_t levels,
                                         uint32_t layers)
   {
      std::vector<VkBuffer> out;
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t a = 0; a < layers; a++) {
            out.push_back(buffer(4ull * (w >> l) * (h >> l)));
            download(cb, from, out.back(), region(l, a, {0, 0, 0}, w >> l, h >> l));
         }
      return out;
   }

   // Each level's and layer's read-back (from download_levels) against the texels it must hold.
   void expect_levels(const std::vector<VkBuffer> &read, uint32_t w, uint32_t h, uint32_t levels, uint32_t layers,
                      const std::function<rgba(uint32_t level, uint32_t layer, uint32_t x, uint32_t y)> &want)
   {
      ASSERT_EQ(read.size(), size_t(levels) * layers);
      for (uint32_t l = 0; l < levels; l++)
         for (uint32_t a = 0; a < layers; a++)
            EXPECT_TRUE(texels_match(host(read[l * layers + a]), w >> l, h >> l,
                                     [&](uint32_t x, uint32_t y) { return want(l, a, x, y); }))
               << "level " << l << " layer " << a;
   }

   // A buffer holding the pattern, `row` texels a row.
   VkBuffer pattern_buffer(uint32_t row, uint32_t h, uint32_t salt)
   {
      const VkBuffer b = buffer(4ull * row * h);
      uint8_t *p = host(b);
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < row; x++)
            memcpy(p + 4 * (y * row + x), pattern(x, y, salt).data(), 4);
      return b;
   }

   static rgba at(const uint8_t *p, uint32_t w, uint32_t x, uint32_t y)
   {
      rgba t;
      memcpy(t.data(), p + 4 * (y * w + x), 4);
      return t;
   }

   // Compares a read-back w x h texels with the reference, each channel within `tolerance`;
   // names the first few texels that differ.
   static ::testing::AssertionResult texels_match(const uint8_t *p, uint32_t w, uint32_t h,
                                                  const std::function<rgba(uint32_t, uint32_t)> &want,
                                                  int tolerance = 0)
   {
      std::string bad;
      uint32_t count = 0;
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++) {
            const rgba got = at(p, w, x, y), exp = want(x, y);
            bool same = true;
            for (int c = 0; c < 4; c++)
               same &= std::abs((int)got[c] - (int)exp[c]) <= tolerance;
            if (same)
               continue;
            if (count++ < 6) {
               char line[96];
               snprintf(line, sizeof(line), " (%u, %u) %u %u %u %u not %u %u %u %u;", x, y, got[0], got[1],
                        got[2], got[3], exp[0], exp[1], exp[2], exp[3]);
               bad += line;
            }
         }
      if (!count)
         return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << count << " of " << w * h << " texels differ:" << bad;
   }

   // Submits, checks that korva-sim ran every draw of it without a hang.
   void run(VkCommandBuffer cb)
   {
      const korva_sim_exec_record r = submit(cb);
      EXPECT_FALSE(r.hung) << r.walk.error;
      EXPECT_EQ(r.walk.error, "");
      for (const korva_sim_cs_draw *d : draws_of(r, "3DPRIMITIVE"))
         EXPECT_TRUE(d->rasterized) << "every copy, blit and clear is drawn";
   }
};

const rgba kGrey = {10, 20, 200, 255}, kRed = {250, 0, 5, 128}, kGreen = {1, 240, 33, 0};

// Buffers copied into whole levels and layers (one with padded buffer rows) and read back: each
// level and layer holds its own buffer's texels.
TEST_F(BlitPixels, CopyBufferToImageAndBackAtEveryLevelAndLayer)
{
   const uint32_t w = 24, h = 12, levels = 2, layers = 2;
   const VkImage img = image(w, h, levels, layers);
   VkBuffer in[levels][layers];
   const VkCommandBuffer cb = begin();
   to_general(cb, img);
   for (uint32_t l = 0; l < levels; l++)
      for (uint32_t a = 0; a < layers; a++) {
         const uint32_t row = (w >> l) + 3 * a;
         in[l][a] = pattern_buffer(row, h >> l, 1 + 2 * l + a);
         upload(cb, in[l][a], img, region(l, a, {0, 0, 0}, w >> l, h >> l, row));
      }
   transfer_barrier(cb);
   const std::vector<VkBuffer> out = download_levels(cb, img, w, h, levels, layers);
   run(cb);
   expect_levels(out, w, h, levels, layers,
                 [](uint32_t l, uint32_t a, uint32_t x, uint32_t y) { return pattern(x, y, 1 + 2 * l + a); });
}

// A clear of some levels and layers leaves every texel of them its colour and the others theirs.
TEST_F(BlitPixels, ClearColorImageFillsTheLevelsAndLayersOfItsRange)
{
   const uint32_t w = 20, h = 12, levels = 3, layers = 2;
   const VkImage img = image(w, h, levels, layers);
   const VkCommandBuffer cb = begin();
   to_general(cb, img);
   clear(cb, img, kGrey, 0, levels, 0, layers);
   transfer_barrier(cb);
   clear(cb, img, kRed, 1, 1, 1, 1);
   clear(cb, img, kGreen, 2, 1, 0, 1);
   transfer_barrier(cb);
   const std::vector<VkBuffer> out = download_levels(cb, img, w, h, levels, layers);
   run(cb);
   expect_levels(out, w, h, levels, layers, [](uint32_t l, uint32_t a, uint32_t, uint32_t) {
      return l == 1 && a == 1 ? kRed : l == 2 && a == 0 ? kGreen : kGrey;
   });
}

// A buffer copied into a region of a level and layer (with padded buffer rows) and the level
// copied back: the region holds the buffer's texels, the rest of the level its clear colour.
TEST_F(BlitPixels, CopyBufferToImageAndBackKeepsEveryTexel)
{
   const uint32_t w = 32, h = 16, row = 15, rw = 13, rh = 7;
   const VkOffset3D at0 = {3, 1, 0};
   const VkImage img = image(w, h, 2, 2);
   const VkBuffer src = pattern_buffer(row, rh, 5);
   const VkBuffer back = buffer(4ull * (w / 2) * (h / 2)), layer0 = buffer(4ull * (w / 2) * (h / 2));
   const VkCommandBuffer cb = begin();
   to_general(cb, img);
   clear(cb, img, kGrey, 0, 2, 0, 2);
   transfer_barrier(cb);
   upload(cb, src, img, region(1, 1, at0, rw, rh, row));
   transfer_barrier(cb);
   download(cb, img, back, region(1, 1, {0, 0, 0}, w / 2, h / 2));
   download(cb, img, layer0, region(1, 0, {0, 0, 0}, w / 2, h / 2));
   run(cb);
   EXPECT_TRUE(texels_match(host(back), w / 2, h / 2, [&](uint32_t x, uint32_t y) {
      const bool inside = x >= (uint32_t)at0.x && x < at0.x + rw && y >= (uint32_t)at0.y && y < at0.y + rh;
      return inside ? pattern(x - at0.x, y - at0.y, 5) : kGrey;
   }));
   EXPECT_TRUE(texels_match(host(layer0), w / 2, h / 2, [](uint32_t, uint32_t) { return kGrey; }))
      << "the other layer";
}

// An image-to-image copy from one level and layer into another's region.
TEST_F(BlitPixels, CopyImageMovesARegionBetweenLevelsAndLayers)
{
   const uint32_t n = 16;
   const VkImage src = image(n, n, 2, 1), dst = image(n, n, 2, 2);
   const VkBuffer pat = pattern_buffer(n / 2, n / 2, 9), out = buffer(4ull * (n / 2) * (n / 2));
   const VkCommandBuffer cb = begin();
   to_general(cb, src);
   to_general(cb, dst);
   clear(cb, dst, kGrey, 0, 2, 0, 2);
   upload(cb, pat, src, region(1, 0, {0, 0, 0}, n / 2, n / 2));
   transfer_barrier(cb);
   VkImageCopy c = {};
   c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 0, 1};
   c.srcOffset = {1, 1, 0};
   c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 1};
   c.dstOffset = {2, 3, 0};
   c.extent = {6, 5, 1};
   dfn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1,
                                             &c);
   transfer_barrier(cb);
   download(cb, dst, out, region(1, 1, {0, 0, 0}, n / 2, n / 2));
   run(cb);
   EXPECT_TRUE(texels_match(host(out), n / 2, n / 2, [](uint32_t x, uint32_t y) {
      const bool inside = x >= 2 && y >= 3;
      return inside ? pattern(x - 2 + 1, y - 3 + 1, 9) : kGrey;
   }));
}

// Blits that scale by two: nearest filtering takes the texel under each pixel's centre (also
// mirrored), linear filtering weighs the four around it, clamped to the edge.
TEST_F(BlitPixels, BlitImageScalesWithNearestAndLinearFilters)
{
   const uint32_t s = 8, d = 16;
   const VkImage src = image(s, s), near = image(d, d), mirrored = image(d, d), lin = image(d, d);
   const VkBuffer pat = pattern_buffer(s, s, 3);
   VkBuffer out[3];
   const VkCommandBuffer cb = begin();
   for (VkImage i : {src, near, mirrored, lin})
      to_general(cb, i);
   upload(cb, pat, src, region(0, 0, {0, 0, 0}, s, s));
   transfer_barrier(cb);
   VkImageBlit b = {};
   b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   b.dstSubresource = b.srcSubresource;
   b.srcOffsets[1] = {(int32_t)s, (int32_t)s, 1};
   b.dstOffsets[1] = {(int32_t)d, (int32_t)d, 1};
   auto blit = [&](VkImage to, const VkImageBlit &r, VkFilter f) {
      dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, to, VK_IMAGE_LAYOUT_GENERAL,
                                                1, &r, f);
   };
   blit(near, b, VK_FILTER_NEAREST);
   blit(lin, b, VK_FILTER_LINEAR);
   VkImageBlit m = b;
   m.dstOffsets[0].x = (int32_t)d;
   m.dstOffsets[1].x = 0;
   blit(mirrored, m, VK_FILTER_NEAREST);
   transfer_barrier(cb);
   const VkImage images[3] = {near, mirrored, lin};
   for (int i = 0; i < 3; i++) {
      out[i] = buffer(4ull * d * d);
      download(cb, images[i], out[i], region(0, 0, {0, 0, 0}, d, d));
   }
   run(cb);
   EXPECT_TRUE(texels_match(host(out[0]), d, d, [](uint32_t x, uint32_t y) { return pattern(x / 2, y / 2, 3); }))
      << "nearest";
   EXPECT_TRUE(texels_match(host(out[1]), d, d,
                            [&](uint32_t x, uint32_t y) { return pattern((d - 1 - x) / 2, y / 2, 3); }))
      << "nearest, mirrored";
   // Linear: the pixel centre (x + 0.5) / 2 in texels, between texel centres.
   auto linear = [&](uint32_t x, uint32_t y) {
      double sum[4] = {0, 0, 0, 0};
      const double u = (x + 0.5) / 2 - 0.5, v = (y + 0.5) / 2 - 0.5;
      const int x0 = (int)std::floor(u), y0 = (int)std::floor(v);
      const double ax = u - x0, ay = v - y0;
      for (int k = 0; k < 4; k++) {
         const int tx = std::clamp(x0 + (k & 1), 0, (int)s - 1), ty = std::clamp(y0 + (k >> 1), 0, (int)s - 1);
         const double wgt = (k & 1 ? ax : 1 - ax) * (k & 2 ? ay : 1 - ay);
         const rgba t = pattern((uint32_t)tx, (uint32_t)ty, 3);
         for (int c = 0; c < 4; c++)
            sum[c] += wgt * t[c];
      }
      rgba r;
      for (int c = 0; c < 4; c++)
         r[c] = (uint8_t)std::lround(sum[c]);
      return r;
   };
   EXPECT_TRUE(texels_match(host(out[2]), d, d, linear, 1)) << "linear";
}

// Blits into a 4x4 image with destination offsets near -2^31 and 2^31 (invalid usage an
// application can still pass): the region is clipped to the image before anything is drawn, so
// the blit finishes at once. The pixels inside take what the whole region's scale maps them to
// (here the texel in the middle of a 7x7 source region), mirrored or not, and a region wholly
// outside draws nothing.
TEST_F(BlitPixels, AbsurdDestinationOffsetsAreClippedToTheImage)
{
   const uint32_t s = 8, d = 4;
   const int32_t lo = INT32_MIN, hi = INT32_MAX;
   const VkImage src = image(s, s), whole = image(d, d), mirrored = image(d, d), outside = image(d, d);
   const VkBuffer pat = pattern_buffer(s, s, 5);
   const auto t0 = std::chrono::steady_clock::now();
   const VkCommandBuffer cb = begin();
   for (VkImage i : {src, whole, mirrored, outside})
      to_general(cb, i);
   upload(cb, pat, src, region(0, 0, {0, 0, 0}, s, s));
   for (VkImage i : {whole, mirrored, outside})
      clear(cb, i, kGrey, 0, 1, 0, 1);
   transfer_barrier(cb);
   VkImageBlit b = {};
   b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   b.dstSubresource = b.srcSubresource;
   b.srcOffsets[1] = {7, 7, 1};
   b.dstOffsets[0] = {lo, lo, 0};
   b.dstOffsets[1] = {hi, hi, 1};
   const auto blit = [&](VkImage to, const VkImageBlit &r) {
      dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, to, VK_IMAGE_LAYOUT_GENERAL,
                                                1, &r, VK_FILTER_NEAREST);
   };
   blit(whole, b);
   VkImageBlit m = b;
   std::swap(m.dstOffsets[0].x, m.dstOffsets[1].x);
   blit(mirrored, m);
   VkImageBlit o = b;
   o.dstOffsets[0] = {1 << 30, 1 << 30, 0};
   blit(outside, o);
   transfer_barrier(cb);
   const VkImage images[3] = {whole, mirrored, outside};
   VkBuffer out[3];
   for (int i = 0; i < 3; i++) {
      out[i] = buffer(4ull * d * d);
      download(cb, images[i], out[i], region(0, 0, {0, 0, 0}, d, d));
   }
   run(cb);
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   EXPECT_LT(seconds, 20.0) << "the blits ran over the whole of their regions";
   // The pixel centres lie within 2^-28 of the region's middle, which maps to 3.5 in the
   // source: texel 3 either way.
   EXPECT_TRUE(texels_match(host(out[0]), d, d, [](uint32_t, uint32_t) { return pattern(3, 3, 5); }))
      << "clipped";
   EXPECT_TRUE(texels_match(host(out[1]), d, d, [](uint32_t, uint32_t) { return pattern(3, 3, 5); }))
      << "clipped, mirrored";
   EXPECT_TRUE(texels_match(host(out[2]), d, d, [](uint32_t, uint32_t) { return kGrey; })) << "outside";
}

// A multisampled image's layers cleared to two colours and one layer resolved into a region of
// a single-sampled image: the region holds the layer's colour, every sample alike, and the rest
// keeps its own.
TEST_F(BlitPixels, ResolveImageWritesThePixelsOfItsSamples)
{
   const uint32_t w = 16, h = 8;
   const VkImage ms = image(w, h, 1, 2, VK_SAMPLE_COUNT_4_BIT), single = image(w, h);
   const VkBuffer out = buffer(4ull * w * h);
   const VkCommandBuffer cb = begin();
   to_general(cb, ms);
   to_general(cb, single);
   clear(cb, ms, kRed, 0, 1, 0, 1);
   clear(cb, ms, kGreen, 0, 1, 1, 1);
   clear(cb, single, kGrey, 0, 1, 0, 1);
   transfer_barrier(cb);
   VkImageResolve r = {};
   r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1};
   r.srcOffset = {2, 1, 0};
   r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   r.dstOffset = {5, 2, 0};
   r.extent = {9, 5, 1};
   dfn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, ms, VK_IMAGE_LAYOUT_GENERAL, single,
                                                   VK_IMAGE_LAYOUT_GENERAL, 1, &r);
   transfer_barrier(cb);
   download(cb, single, out, region(0, 0, {0, 0, 0}, w, h));
   run(cb);
   EXPECT_TRUE(texels_match(host(out), w, h, [](uint32_t x, uint32_t y) {
      return x >= 5 && x < 14 && y >= 2 && y < 7 ? kGreen : kGrey;
   }));
}

} // namespace

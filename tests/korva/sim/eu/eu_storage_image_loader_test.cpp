// Compute shaders storing into, atomically adding to and loading from storage images through
// views of one level above 0 (of a 2D array, some of its layers; of a 3D image, all its depth
// slices) through the real loader on korva-sim's typed messages: the view's texels end as the
// kernel leaves them, every other level and layer as it was; reads through image types whose
// depth property says depth or leaves it open read the view's texels; every storage format
// keeps what a shader declaring it stores, and a store through an image declared without a
// format leaves the same bytes; accesses through a declared format or depth property that does
// not match the view's keep the device in every stage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compute_kernel.h"
#include "storage_vertex_read_frag.spv.h"
#include "storage_vertex_read_vert.spv.h"
#include "storage_fragment_touch_frag.spv.h"
#include "storage_fragment_touch_vert.spv.h"
#include "storage_layers_comp.spv.h"
#include "storage_read_comp.spv.h"
#include "storage_round_trip_float_comp.spv.h"
#include "storage_round_trip_int_comp.spv.h"
#include "storage_round_trip_uint_comp.spv.h"
#include "storage_write_unformatted_float_comp.spv.h"
#include "storage_write_unformatted_int_comp.spv.h"
#include "storage_write_unformatted_uint_comp.spv.h"
#include "storage_slices_comp.spv.h"
#include "transfer_device.h"
#include "vertex_output_device.h"

namespace {

constexpr uint32_t SIZE = 8, LEVELS = 4, OFFSET = 7;

// What a texel holds before the kernel runs: distinct in every level, layer and slice.
uint32_t before(uint32_t level, uint32_t x, uint32_t y, uint32_t z)
{
   return 0x5000000u + level * 0x100000u + z * 0x1000u + y * 0x40u + x;
}

// A kernel's words with its image type's format operand set to `format` (a SPIR-V image
// format) and, unless it is negative, its depth operand to `depth`.
std::vector<uint32_t> with_image_type(const uint32_t *kernel_words, size_t bytes, uint32_t format,
                                             int32_t depth = -1)
{
   std::vector<uint32_t> words(kernel_words, kernel_words + bytes / 4);
   for (size_t i = 5; i < words.size();) {
      const uint32_t n = words[i] >> 16, op = words[i] & 0xffff;
      if (op == 25 && n >= 9) { // OpTypeImage: its depth and format operands
         if (depth >= 0)
            words[i + 4] = (uint32_t)depth;
         words[i + 8] = format;
      }
      i += n ? n : 1;
   }
   return words;
}

// What the storage-image fixtures share: 4x4 storage images of a format with their views
// (destroyed at TearDown) and their texels uploaded for a stage to read.
template <class Base> class storage_image_kit : public Base {
 protected:
   std::vector<VkImageView> views;

   void TearDown() override
   {
      if (this->device) {
         loader_app::dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(this->device);
         for (VkImageView v : views)
            loader_app::dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(this->device, v, nullptr);
      }
      Base::TearDown();
   }

   // A 4x4 storage image of the format and its view; the image in `img`.
   VkImageView storage_view(VkFormat format, VkImage *img)
   {
      *img = this->image(VK_IMAGE_TYPE_2D, format, {4, 4, 1}, 1, 1, VK_IMAGE_USAGE_STORAGE_BIT);
      if (!*img)
         return VK_NULL_HANDLE;
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = *img;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView view = VK_NULL_HANDLE;
      EXPECT_EQ(loader_app::dfn<PFN_vkCreateImageView>("vkCreateImageView")(this->device, &vi, nullptr, &view),
                VK_SUCCESS);
      views.push_back(view);
      return view;
   }

   // Records the copy of the staging buffer's texels into the image, in the general layout
   // after it, for reads of the stages in `stage`.
   void upload_texels(VkCommandBuffer cb, VkBuffer staging, VkImage img, VkPipelineStageFlags stage)
   {
      this->to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkBufferImageCopy r = {};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {4, 4, 1};
      this->upload(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
      this->change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_IMAGE_LAYOUT_GENERAL, stage, VK_ACCESS_SHADER_READ_BIT);
   }
};

class StorageImagesOnTheEus : public storage_image_kit<transfer_device> {
 protected:
   compute_kernel kernel;

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      storage_image_kit<transfer_device>::TearDown();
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
         const std::vector<uint32_t> words =
            with_image_type(storage_read_comp, sizeof(storage_read_comp), row.declared, (int32_t)depth);
         VkImage img = VK_NULL_HANDLE;
         const VkImageView view = storage_view(row.view, &img);
         ASSERT_TRUE(view);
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
         upload_texels(cb, staging, img, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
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

// What a channel of a storage format holds.
enum channel_kind { UNORM, SNORM, SFLOAT, UFLOAT, SINT, UINT };

// A storage format: the SPIR-V image format compatible with the view's, the kind and width of
// each channel (red first).
struct storage_format {
   const char *name;
   VkFormat view;
   uint32_t declared;
   channel_kind kind;
   uint32_t bits[4];
};

const storage_format kStorageFormats[] = {
   {"rgba32f", VK_FORMAT_R32G32B32A32_SFLOAT, 1, SFLOAT, {32, 32, 32, 32}},
   {"rgba16f", VK_FORMAT_R16G16B16A16_SFLOAT, 2, SFLOAT, {16, 16, 16, 16}},
   {"r32f", VK_FORMAT_R32_SFLOAT, 3, SFLOAT, {32}},
   {"rgba8", VK_FORMAT_R8G8B8A8_UNORM, 4, UNORM, {8, 8, 8, 8}},
   {"rgba8_snorm", VK_FORMAT_R8G8B8A8_SNORM, 5, SNORM, {8, 8, 8, 8}},
   {"rg32f", VK_FORMAT_R32G32_SFLOAT, 6, SFLOAT, {32, 32}},
   {"rg16f", VK_FORMAT_R16G16_SFLOAT, 7, SFLOAT, {16, 16}},
   {"r11f_g11f_b10f", VK_FORMAT_B10G11R11_UFLOAT_PACK32, 8, UFLOAT, {11, 11, 10}},
   {"r16f", VK_FORMAT_R16_SFLOAT, 9, SFLOAT, {16}},
   {"rgba16", VK_FORMAT_R16G16B16A16_UNORM, 10, UNORM, {16, 16, 16, 16}},
   {"rgb10_a2", VK_FORMAT_A2B10G10R10_UNORM_PACK32, 11, UNORM, {10, 10, 10, 2}},
   {"rg16", VK_FORMAT_R16G16_UNORM, 12, UNORM, {16, 16}},
   {"rg8", VK_FORMAT_R8G8_UNORM, 13, UNORM, {8, 8}},
   {"r16", VK_FORMAT_R16_UNORM, 14, UNORM, {16}},
   {"r8", VK_FORMAT_R8_UNORM, 15, UNORM, {8}},
   {"rgba16_snorm", VK_FORMAT_R16G16B16A16_SNORM, 16, SNORM, {16, 16, 16, 16}},
   {"rg16_snorm", VK_FORMAT_R16G16_SNORM, 17, SNORM, {16, 16}},
   {"rg8_snorm", VK_FORMAT_R8G8_SNORM, 18, SNORM, {8, 8}},
   {"r16_snorm", VK_FORMAT_R16_SNORM, 19, SNORM, {16}},
   {"r8_snorm", VK_FORMAT_R8_SNORM, 20, SNORM, {8}},
   {"rgba32i", VK_FORMAT_R32G32B32A32_SINT, 21, SINT, {32, 32, 32, 32}},
   {"rgba16i", VK_FORMAT_R16G16B16A16_SINT, 22, SINT, {16, 16, 16, 16}},
   {"rgba8i", VK_FORMAT_R8G8B8A8_SINT, 23, SINT, {8, 8, 8, 8}},
   {"r32i", VK_FORMAT_R32_SINT, 24, SINT, {32}},
   {"rg32i", VK_FORMAT_R32G32_SINT, 25, SINT, {32, 32}},
   {"rg16i", VK_FORMAT_R16G16_SINT, 26, SINT, {16, 16}},
   {"rg8i", VK_FORMAT_R8G8_SINT, 27, SINT, {8, 8}},
   {"r16i", VK_FORMAT_R16_SINT, 28, SINT, {16}},
   {"r8i", VK_FORMAT_R8_SINT, 29, SINT, {8}},
   {"rgba32ui", VK_FORMAT_R32G32B32A32_UINT, 30, UINT, {32, 32, 32, 32}},
   {"rgba16ui", VK_FORMAT_R16G16B16A16_UINT, 31, UINT, {16, 16, 16, 16}},
   {"rgba8ui", VK_FORMAT_R8G8B8A8_UINT, 32, UINT, {8, 8, 8, 8}},
   {"r32ui", VK_FORMAT_R32_UINT, 33, UINT, {32}},
   {"rgb10_a2ui", VK_FORMAT_A2B10G10R10_UINT_PACK32, 34, UINT, {10, 10, 10, 2}},
   {"rg32ui", VK_FORMAT_R32G32_UINT, 35, UINT, {32, 32}},
   {"rg16ui", VK_FORMAT_R16G16_UINT, 36, UINT, {16, 16}},
   {"rg8ui", VK_FORMAT_R8G8_UINT, 37, UINT, {8, 8}},
   {"r16ui", VK_FORMAT_R16_UINT, 38, UINT, {16}},
   {"r8ui", VK_FORMAT_R8_UINT, 39, UINT, {8}},
};

// The value channel c of texel t holds, as the shader's 32-bit word: one the channel keeps
// exactly (the format's missing channels read 0, alpha 1).
uint32_t stored_word(const storage_format &f, uint32_t t, uint32_t c)
{
   const uint32_t b = f.bits[c];
   const bool integer = f.kind == SINT || f.kind == UINT;
   if (!b)
      return c < 3 ? 0 : integer ? 1 : 0x3f800000u;
   const uint32_t mix = t * 37 + c * 11 + 5;
   float x = 0;
   switch (f.kind) {
   case UNORM: x = (float)(mix % (1u << b)) / (float)((1u << b) - 1); break;
   case SNORM: {
      const int32_t m = (1 << (b - 1)) - 1;
      x = (float)((int32_t)(mix % (2 * m + 1)) - m) / (float)m;
      break;
   }
   case SFLOAT:
   case UFLOAT: x = (float)((t + 3 * c) % 8 + 1); break;
   case SINT: return b == 32 ? t * 123456789u + c * 987654321u : (uint32_t)((int32_t)(mix % (1u << b)) - (1 << (b - 1)));
   case UINT: return b == 32 ? t * 123456789u + c * 987654321u : mix % (1u << b);
   }
   uint32_t w;
   memcpy(&w, &x, 4);
   return w;
}

// Every storage format the device offers keeps the values a shader declaring its SPIR-V format
// stores and loads them back, whether the generation reaches it through typed messages of its
// own format, of a substitute format or through untyped ones; a store through an image
// declared without a format, where the format allows one, leaves the same bytes.
TEST_F(StorageImagesOnTheEus, EveryStorageFormatKeepsWhatItsDeclaredFormatStores)
{
   struct kernels {
      const uint32_t *round_trip, *unformatted;
      size_t round_trip_bytes, unformatted_bytes;
   };
   const kernels by_kind[3] = {
      {storage_round_trip_float_comp, storage_write_unformatted_float_comp, sizeof(storage_round_trip_float_comp),
       sizeof(storage_write_unformatted_float_comp)},
      {storage_round_trip_int_comp, storage_write_unformatted_int_comp, sizeof(storage_round_trip_int_comp),
       sizeof(storage_write_unformatted_int_comp)},
      {storage_round_trip_uint_comp, storage_write_unformatted_uint_comp, sizeof(storage_round_trip_uint_comp),
       sizeof(storage_write_unformatted_uint_comp)}};
   uint32_t tested = 0, unformatted_tested = 0;
   for (const storage_format &f : kStorageFormats) {
      SCOPED_TRACE(f.name);
      if (!optimal_features(f.view, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
         continue;
      tested++;
      const kernels &k = by_kind[f.kind == SINT ? 1 : f.kind == UINT ? 2 : 0];
      const std::vector<uint32_t> words = with_image_type(k.round_trip, k.round_trip_bytes, f.declared);
      VkImage img = VK_NULL_HANDLE;
      const VkImageView view = storage_view(f.view, &img);
      ASSERT_TRUE(view);
      const VkBuffer values = buffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      const VkBuffer loaded = buffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      const VkBuffer declared_bytes = buffer(256), unformatted_bytes = buffer(256);
      auto *in = (uint32_t *)host(values);
      for (uint32_t t = 0; t < 16; t++)
         for (uint32_t c = 0; c < 4; c++)
            in[4 * t + c] = f.bits[c] ? stored_word(f, t, c) : 0x40400000u + t; // missing channels: dropped
      VkBufferImageCopy r = {};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {4, 4, 1};
      // Store through the declared format, load back, and keep the texels' bytes.
      compute_kernel round_trip;
      round_trip.create(device, words.data(), 4 * words.size(),
                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 4);
      round_trip.write_image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
      round_trip.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, values);
      VkCommandBuffer cb = begin();
      to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
      round_trip.bind(cb, 0);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      compute_write_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      download(cb, img, VK_IMAGE_LAYOUT_GENERAL, declared_bytes, r);
      run(cb);
      memcpy(host(loaded), in, 256);
      round_trip.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, loaded);
      cb = begin();
      round_trip.bind(cb, 1);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      compute_write_barrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
      run(cb);
      round_trip.destroy();
      const auto *got = (const uint32_t *)host(loaded);
      uint32_t bad = 0;
      for (uint32_t t = 0; t < 16; t++)
         for (uint32_t c = 0; c < 4; c++) {
            const uint32_t want = stored_word(f, t, c);
            float gf, wf;
            memcpy(&gf, &got[4 * t + c], 4);
            memcpy(&wf, &want, 4);
            const bool same = f.kind == SINT || f.kind == UINT ? got[4 * t + c] == want
                                                                : std::fabs(gf - wf) <= 1e-6f * std::fmax(1.0f, std::fabs(wf));
            if (!same && bad++ < 4)
               ADD_FAILURE() << "texel " << t << " channel " << c << ": got 0x" << std::hex << got[4 * t + c]
                             << ", want 0x" << want << std::dec;
         }
      EXPECT_EQ(bad, 0u);
      VkFormatProperties3 p3 = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
      VkFormatProperties2 p2 = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &p3};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties2>("vkGetPhysicalDeviceFormatProperties2")(pdev, f.view, &p2);
      if (!(p3.optimalTilingFeatures & VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT))
         continue;
      unformatted_tested++;
      // The same values through an image declared without a format leave the same bytes.
      compute_kernel unformatted;
      unformatted.create(device, k.unformatted, k.unformatted_bytes,
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 4);
      unformatted.write_image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
      unformatted.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, values);
      const VkBuffer zeros = buffer(256);
      memset(host(zeros), 0, 256);
      cb = begin();
      upload(cb, zeros, img, VK_IMAGE_LAYOUT_GENERAL, r);
      change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
      unformatted.bind(cb, 0);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      compute_write_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      download(cb, img, VK_IMAGE_LAYOUT_GENERAL, unformatted_bytes, r);
      run(cb);
      unformatted.destroy();
      EXPECT_EQ(memcmp(host(declared_bytes), host(unformatted_bytes), 256), 0);
   }
   EXPECT_GT(tested, 0u);
   EXPECT_GT(unformatted_tested, 0u);
}

// Storage-image accesses through an image type whose format or depth property differs from the
// view's. Vulkan leaves the values undefined, not the device: every stage's loads and stores
// reach the view through the messages the declared format picks, on whatever surface state the
// view has (typed messages on a raw buffer state, untyped ones on a typed 2D state), and the
// device goes on; a declaration whose format matches reads and writes the view's texels
// whatever its depth property says.
struct declaration_case {
   const char *what;
   VkFormat view;
   uint32_t declared, depth; // SPIR-V image format and depth property
   bool matches;             // the declared format is the view's
};

const declaration_case kDeclarations[] = {
   {"rgba32f_on_r32f", VK_FORMAT_R32_SFLOAT, 1, 0, false},
   {"rgba32f_on_r32f_depth", VK_FORMAT_R32_SFLOAT, 1, 1, false},
   {"r32f_on_rgba32f", VK_FORMAT_R32G32B32A32_SFLOAT, 3, 0, false},
   {"r32f_on_rgba32f_depth_open", VK_FORMAT_R32G32B32A32_SFLOAT, 3, 2, false},
   {"rgba8_on_rgba32f", VK_FORMAT_R32G32B32A32_SFLOAT, 4, 0, false},
   {"r11g11b10f_on_rgba32f", VK_FORMAT_R32G32B32A32_SFLOAT, 8, 0, false},
   {"rgba16f_on_r32f", VK_FORMAT_R32_SFLOAT, 2, 0, false},
   {"rg32f_on_rgba8_depth", VK_FORMAT_R8G8B8A8_UNORM, 6, 1, false},
   {"rgba32f_on_rgba16f", VK_FORMAT_R16G16B16A16_SFLOAT, 1, 0, false},
   {"r32f_on_rgba16f", VK_FORMAT_R16G16B16A16_SFLOAT, 3, 0, false},
   {"r32f_depth", VK_FORMAT_R32_SFLOAT, 3, 1, true},
   {"r32f_depth_open", VK_FORMAT_R32_SFLOAT, 3, 2, true},
   {"rgba32f_depth", VK_FORMAT_R32G32B32A32_SFLOAT, 1, 1, true},
   {"rgba32f_depth_open", VK_FORMAT_R32G32B32A32_SFLOAT, 1, 2, true},
};

enum declaration_stage { COMPUTE, VERTEX, FRAGMENT };

void PrintTo(const declaration_case &c, std::ostream *os)
{
   *os << c.what;
}

class StorageImagesOfOtherDeclarations
   : public storage_image_kit<vertex_output_device>,
     public ::testing::WithParamInterface<std::tuple<declaration_case, declaration_stage>> {
 protected:
   // The view's texels before the stage runs: floats 0.25 i - 3 in the float formats, bytes
   // 17 i + 3 in the others; their bytes.
   static std::vector<uint8_t> first_texels(VkFormat view)
   {
      const uint32_t bytes = view == VK_FORMAT_R32G32B32A32_SFLOAT   ? 16
                             : view == VK_FORMAT_R16G16B16A16_SFLOAT ? 8
                                                                     : 4;
      std::vector<uint8_t> t(16 * bytes);
      for (uint32_t i = 0; i < t.size(); i++)
         t[i] = (uint8_t)(17 * i + 3);
      if (view == VK_FORMAT_R32G32B32A32_SFLOAT || view == VK_FORMAT_R32_SFLOAT)
         for (uint32_t i = 0; i < t.size() / 4; i++) {
            const float f = 0.25f * (float)i - 3.0f;
            memcpy(&t[4 * i], &f, 4);
         }
      return t;
   }

   // Channel c of texel i as a declaration matching the float view reads it.
   static float first_value(VkFormat view, uint32_t i, uint32_t c)
   {
      const uint32_t channels = view == VK_FORMAT_R32_SFLOAT ? 1 : 4;
      return c < channels ? 0.25f * (float)(channels * i + c) - 3.0f : c < 3 ? 0.0f : 1.0f;
   }

   // Runs the stage's accesses on a view holding first_texels(); false when it cannot run on the
   // generation. The image's texels afterwards in `after`, what the stage read in `read` (16
   // texels of 4 floats).
   bool touch(const declaration_case &row, declaration_stage stage, std::vector<uint8_t> *after,
              std::vector<float> *read)
   {
      const std::vector<uint8_t> texels = first_texels(row.view);
      VkImage img = VK_NULL_HANDLE;
      const VkImageView storage = storage_view(row.view, &img);
      EXPECT_TRUE(storage);
      const VkBuffer staging = buffer(texels.size()), values = buffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memcpy(host(staging), texels.data(), texels.size());
      VkBufferImageCopy r = {};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {4, 4, 1};
      const VkBuffer readback = buffer(texels.size());
      read->assign(64, 0.0f);
      if (stage == COMPUTE) {
         // Mode 0 stores the buffer's values (the view's own, read as the declaration matching
         // it would), mode 1 loads them back into it.
         auto *v = (float *)host(values);
         for (uint32_t i = 0; i < 64; i++)
            v[i] = first_value(VK_FORMAT_R32G32B32A32_SFLOAT, i / 4, i % 4) + 1.0f;
         const std::vector<uint32_t> words = with_image_type(
            storage_round_trip_float_comp, sizeof(storage_round_trip_float_comp), row.declared, (int32_t)row.depth);
         compute_kernel k;
         k.create(device, words.data(), 4 * words.size(),
                  {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 4);
         k.write_image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, storage, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
         k.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, values);
         VkCommandBuffer cb = begin();
         upload_texels(cb, staging, img, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
         k.bind(cb, 0);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
         compute_write_barrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
         k.bind(cb, 1);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
         compute_write_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                               VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_HOST_READ_BIT);
         download(cb, img, VK_IMAGE_LAYOUT_GENERAL, readback, r);
         run(cb);
         k.destroy();
         memcpy(read->data(), host(values), 256);
      } else {
         if (verx10 < 80)
            return false; // the vec4 path of generations 7 and 7.5 has no storage-image messages
         const bool vertex = stage == VERTEX;
         const std::vector<uint32_t> vs =
            vertex ? with_image_type(storage_vertex_read_vert, sizeof(storage_vertex_read_vert), row.declared,
                                     (int32_t)row.depth)
                   : std::vector<uint32_t>(storage_fragment_touch_vert,
                                           storage_fragment_touch_vert + sizeof(storage_fragment_touch_vert) / 4);
         const std::vector<uint32_t> fs =
            vertex ? std::vector<uint32_t>(storage_vertex_read_frag,
                                           storage_vertex_read_frag + sizeof(storage_vertex_read_frag) / 4)
                   : with_image_type(storage_fragment_touch_frag, sizeof(storage_fragment_touch_frag), row.declared,
                                     (int32_t)row.depth);
         make_pipeline(vs.data(), 4 * vs.size(), fs.data(), 4 * fs.size(), VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0, 0,
                       1);
         if (HasFailure())
            return true;
         VkCommandBuffer cb = begin();
         upload_texels(cb, staging, img,
                       vertex ? VK_PIPELINE_STAGE_VERTEX_SHADER_BIT : VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
         run(cb);
         bind_storage_buffers({}, {storage});
         const std::vector<drawn_vertex> vertices = draw(vertex ? 16 : 1);
         for (const drawn_vertex &v : vertices)
            if (vertex && v.vertex_id < 16 && v.vue.size() >= 4u * (FIRST_VARYING + 1))
               memcpy(&(*read)[4 * v.vertex_id], &v.vue[4 * FIRST_VARYING], 16);
         cb = begin();
         change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
         download(cb, img, VK_IMAGE_LAYOUT_GENERAL, readback, r);
         run(cb);
      }
      after->assign(host(readback), host(readback) + texels.size());
      return true;
   }
};

TEST_P(StorageImagesOfOtherDeclarations, KeepTheDevice)
{
   const auto [row, stage] = GetParam();
   std::vector<uint8_t> after;
   std::vector<float> read;
   testing::internal::CaptureStderr();
   const bool ran = touch(row, stage, &after, &read);
   const std::string said = testing::internal::GetCapturedStderr();
   if (!ran)
      GTEST_SKIP() << "generations 7 and 7.5 compile vertex and fragment stages with storage images on paths this "
                      "table does not reach";
   EXPECT_EQ(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device), VK_SUCCESS) << said;
   if (!row.matches || HasFailure())
      return;
   // The declaration matches the view: the stage's loads read its texels, its stores keep what
   // they store.
   const uint32_t channels = row.view == VK_FORMAT_R32_SFLOAT ? 1 : 4;
   const float *kept = (const float *)after.data();
   for (uint32_t i = 0; i < 16; i++)
      for (uint32_t c = 0; c < 4; c++) {
         const float first = first_value(row.view, i, c);
         if (stage == COMPUTE) {
            const float stored = first_value(VK_FORMAT_R32G32B32A32_SFLOAT, i, c) + 1.0f;
            const float want = c < channels ? stored : c < 3 ? 0.0f : 1.0f;
            EXPECT_EQ(read[4 * i + c], want) << "texel " << i << " channel " << c << " as loaded";
         } else if (stage == VERTEX) {
            EXPECT_EQ(read[4 * i + c], first) << "texel " << i << " channel " << c << " as the vertex read it";
         }
         if (c < channels && stage != VERTEX) {
            const float want = stage == COMPUTE ? first_value(VK_FORMAT_R32G32B32A32_SFLOAT, i, c) + 1.0f : first + 1.0f;
            EXPECT_EQ(kept[channels * i + c], want) << "texel " << i << " channel " << c << " as stored";
         }
      }
}

std::string declaration_name(const ::testing::TestParamInfo<std::tuple<declaration_case, declaration_stage>> &info)
{
   static const char *const stages[] = {"compute", "vertex", "fragment"};
   return std::string(std::get<0>(info.param).what) + "_" + stages[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stages, StorageImagesOfOtherDeclarations,
                         ::testing::Combine(::testing::ValuesIn(kDeclarations),
                                            ::testing::Values(COMPUTE, VERTEX, FRAGMENT)),
                         declaration_name);

// The bits of a half float of a small integer.
uint16_t half_bits(int v)
{
   if (!v)
      return 0;
   const uint32_t m = (uint32_t)(v < 0 ? -v : v);
   uint32_t e = 0;
   while (m >> (e + 1))
      e++;
   return (uint16_t)((v < 0 ? 0x8000u : 0) | (e + 15) << 10 | ((m << (10 - e)) & 0x3ffu));
}

// A storage format a vertex shader reads: the view's format, the SPIR-V image format the shader
// declares and the bytes of a texel.
struct vertex_read_case {
   VkFormat view;
   uint32_t declared, texel_bytes;
};

class StorageImagesInTheVertexStage : public storage_image_kit<vertex_output_device>,
                                      public ::testing::WithParamInterface<vertex_read_case> {};

// Vertex shaders read storage images through their declared formats as compute shaders do:
// typed, through a substitute format, or untyped, as the generation reaches the format.
TEST_P(StorageImagesInTheVertexStage, ReadThroughTheirDeclaredFormats)
{
   if (verx10 < 80)
      GTEST_SKIP() << "generations 7 and 7.5 compile vertex shaders on the vec4 path, which has no storage-image "
                      "messages (pipeline creation fails)";
   const vertex_read_case row = GetParam();
   const std::vector<uint32_t> words =
      with_image_type(storage_vertex_read_vert, sizeof(storage_vertex_read_vert), row.declared);
   make_pipeline(words.data(), 4 * words.size(), storage_vertex_read_frag, sizeof(storage_vertex_read_frag),
                 VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0, 0, 1);
   ASSERT_FALSE(HasFailure());
   VkImage img = VK_NULL_HANDLE;
   const VkImageView storage = storage_view(row.view, &img);
   ASSERT_TRUE(storage);
   // The texels and what a read of each gives.
   const VkBuffer staging = buffer(16 * row.texel_bytes);
   uint8_t *texels = host(staging);
   float want[16][4];
   for (uint32_t t = 0; t < 16; t++)
      for (uint32_t c = 0; c < 4; c++) {
         const uint32_t channels = row.view == VK_FORMAT_R32_SFLOAT ? 1 : 4;
         want[t][c] = c < 3 ? 0.0f : 1.0f;
         if (c >= channels)
            continue;
         if (row.view == VK_FORMAT_R8G8B8A8_UNORM) {
            texels[4 * t + c] = (uint8_t)(17 * (4 * t + c) + 3);
            want[t][c] = (float)texels[4 * t + c] / 255.0f;
         } else if (row.view == VK_FORMAT_R16G16B16A16_SFLOAT) {
            const int v = (int)((5 * t + c) % 11) - 4;
            const uint16_t h = half_bits(v);
            memcpy(texels + 8 * t + 2 * c, &h, 2);
            want[t][c] = (float)v;
         } else {
            want[t][c] = 0.25f * (float)(channels * t + c) - 3.0f;
            memcpy(texels + 4 * (channels * t + c), &want[t][c], 4);
         }
      }
   const VkCommandBuffer cb = begin();
   upload_texels(cb, staging, img, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT);
   run(cb);
   bind_storage_buffers({}, {storage});
   const std::vector<drawn_vertex> vertices = draw(16);
   ASSERT_EQ(vertices.size(), 16u);
   for (const drawn_vertex &v : vertices) {
      ASSERT_GE(v.vue.size(), 4u * (FIRST_VARYING + 1));
      for (uint32_t c = 0; c < 4; c++) {
         float got;
         memcpy(&got, &v.vue[4 * FIRST_VARYING + c], 4);
         EXPECT_NEAR(got, want[v.vertex_id][c], 1e-6) << "vertex " << v.vertex_id << " channel " << c;
      }
   }
}

// SPIR-V image formats: 1 rgba32f, 2 rgba16f, 3 r32f, 4 rgba8.
INSTANTIATE_TEST_SUITE_P(Formats, StorageImagesInTheVertexStage,
                         ::testing::Values(vertex_read_case{VK_FORMAT_R32G32B32A32_SFLOAT, 1, 16},
                                           vertex_read_case{VK_FORMAT_R16G16B16A16_SFLOAT, 2, 8},
                                           vertex_read_case{VK_FORMAT_R32_SFLOAT, 3, 4},
                                           vertex_read_case{VK_FORMAT_R8G8B8A8_UNORM, 4, 4}));

// A format whose storage images take stores only through images declared without a format: its
// texel's bytes and where each channel (red first) lies in it, as bit offset and width.
struct unformatted_format {
   const char *name;
   VkFormat view;
   channel_kind kind;
   uint32_t bytes, offset[4], bits[4];
};

const unformatted_format kUnformattedFormats[] = {
   {"r4g4b4a4", VK_FORMAT_R4G4B4A4_UNORM_PACK16, UNORM, 2, {12, 8, 4, 0}, {4, 4, 4, 4}},
   {"b4g4r4a4", VK_FORMAT_B4G4R4A4_UNORM_PACK16, UNORM, 2, {4, 8, 12, 0}, {4, 4, 4, 4}},
   {"a4r4g4b4", VK_FORMAT_A4R4G4B4_UNORM_PACK16, UNORM, 2, {8, 4, 0, 12}, {4, 4, 4, 4}},
   {"r5g6b5", VK_FORMAT_R5G6B5_UNORM_PACK16, UNORM, 2, {11, 5, 0, 0}, {5, 6, 5, 0}},
   {"b5g6r5", VK_FORMAT_B5G6R5_UNORM_PACK16, UNORM, 2, {0, 5, 11, 0}, {5, 6, 5, 0}},
   {"r5g5b5a1", VK_FORMAT_R5G5B5A1_UNORM_PACK16, UNORM, 2, {11, 6, 1, 0}, {5, 5, 5, 1}},
   {"b5g5r5a1", VK_FORMAT_B5G5R5A1_UNORM_PACK16, UNORM, 2, {1, 6, 11, 0}, {5, 5, 5, 1}},
   {"a1r5g5b5", VK_FORMAT_A1R5G5B5_UNORM_PACK16, UNORM, 2, {10, 5, 0, 15}, {5, 5, 5, 1}},
   {"a1b5g5r5", VK_FORMAT_A1B5G5R5_UNORM_PACK16_KHR, UNORM, 2, {0, 5, 10, 15}, {5, 5, 5, 1}},
   {"b8g8r8a8", VK_FORMAT_B8G8R8A8_UNORM, UNORM, 4, {16, 8, 0, 24}, {8, 8, 8, 8}},
   {"a8b8g8r8", VK_FORMAT_A8B8G8R8_UNORM_PACK32, UNORM, 4, {0, 8, 16, 24}, {8, 8, 8, 8}},
   {"a8b8g8r8_snorm", VK_FORMAT_A8B8G8R8_SNORM_PACK32, SNORM, 4, {0, 8, 16, 24}, {8, 8, 8, 8}},
   {"a8b8g8r8_uint", VK_FORMAT_A8B8G8R8_UINT_PACK32, UINT, 4, {0, 8, 16, 24}, {8, 8, 8, 8}},
   {"a8b8g8r8_sint", VK_FORMAT_A8B8G8R8_SINT_PACK32, SINT, 4, {0, 8, 16, 24}, {8, 8, 8, 8}},
   {"a2r10g10b10", VK_FORMAT_A2R10G10B10_UNORM_PACK32, UNORM, 4, {20, 10, 0, 30}, {10, 10, 10, 2}},
};

// Stores through an image declared without a format leave each texel's channels where the
// view's format puts them, for every format that takes such stores beside the declarable ones.
TEST_F(StorageImagesOnTheEus, UnformattedStoresPlaceEveryChannel)
{
   const struct {
      const uint32_t *words;
      size_t bytes;
   } by_kind[3] = {{storage_write_unformatted_float_comp, sizeof(storage_write_unformatted_float_comp)},
                   {storage_write_unformatted_int_comp, sizeof(storage_write_unformatted_int_comp)},
                   {storage_write_unformatted_uint_comp, sizeof(storage_write_unformatted_uint_comp)}};
   uint32_t tested = 0;
   for (const unformatted_format &f : kUnformattedFormats) {
      SCOPED_TRACE(f.name);
      VkFormatProperties3 p3 = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
      VkFormatProperties2 p2 = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &p3};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties2>("vkGetPhysicalDeviceFormatProperties2")(pdev, f.view, &p2);
      if (!(p3.optimalTilingFeatures & VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT))
         continue;
      tested++;
      // Channel c of texel t: an integer the channel keeps, stored as the kind's shader value.
      const VkBuffer values = buffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      auto *in = (uint32_t *)host(values);
      std::vector<uint8_t> want(16 * f.bytes, 0);
      for (uint32_t t = 0; t < 16; t++) {
         uint32_t texel = 0;
         for (uint32_t c = 0; c < 4; c++) {
            const uint32_t b = f.bits[c], mix = t * 37 + c * 11 + 5;
            if (!b) {
               in[4 * t + c] = 0;
               continue;
            }
            const int32_t half = (1 << (b - 1)) - 1;
            const int32_t k = f.kind == SNORM ? (int32_t)(mix % (2 * half + 1)) - half
                              : f.kind == SINT ? (int32_t)(mix % (1u << b)) - (1 << (b - 1))
                                               : (int32_t)(mix % (1u << b));
            const float x = f.kind == UNORM ? (float)k / (float)((1u << b) - 1) : (float)k / (float)half;
            if (f.kind == UNORM || f.kind == SNORM)
               memcpy(&in[4 * t + c], &x, 4);
            else
               in[4 * t + c] = (uint32_t)k;
            texel |= ((uint32_t)k & ((1u << b) - 1)) << f.offset[c];
         }
         memcpy(&want[f.bytes * t], &texel, f.bytes);
      }
      VkImage img = VK_NULL_HANDLE;
      const VkImageView view = storage_view(f.view, &img);
      ASSERT_TRUE(view);
      const auto &k = by_kind[f.kind == SINT ? 1 : f.kind == UINT ? 2 : 0];
      compute_kernel unformatted;
      unformatted.create(device, k.words, k.bytes, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                         4);
      unformatted.write_image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
      unformatted.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, values);
      const VkBuffer got = buffer(256);
      VkBufferImageCopy r = {};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {4, 4, 1};
      VkCommandBuffer cb = begin();
      to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL);
      unformatted.bind(cb, 0);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      compute_write_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      download(cb, img, VK_IMAGE_LAYOUT_GENERAL, got, r);
      run(cb);
      unformatted.destroy();
      EXPECT_TRUE(texels_equal(host(got), want.data(), 4, 4, 1, f.bytes));
   }
   EXPECT_GT(tested, 0u);
}

} // namespace

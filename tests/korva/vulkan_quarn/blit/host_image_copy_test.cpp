// Host image copies on korva-sim buffer objects: round trips through linear, tiled and
// block-compressed images, the tiled bytes against the surface library's tiled-copy model, the
// memcpy form of several layers within the host memory it is given, image-to-image copies, the
// region bounds and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver_fixture.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_tiled_copy.h"
#include "korva/vulkan_quarn/blit/ozk_host_image_copy.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

// The name becomes the suffix of the parameterized test name and the scenario is the text handed
// to make_device, so each entry runs every test below on a different simulated device.
struct hic_case {
   const char *name;
   const char *scenario;
};

const hic_case hic_cases[] = {
   {"gfx7", "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n"},
   {"gfx8", "[device]\ndescription = vmr_gt2\n"},
};

// Tests create images only through image(), which records each handle and allocation here, so a
// test body frees nothing itself and can leave early through an ASSERT without leaking.
class HostImageCopy : public device_fixture, public ::testing::WithParamInterface<hic_case> {
 protected:
   std::vector<VkImage> images;
   std::vector<VkDeviceMemory> memories;
   // Pairs a driver image with the memory bound to it, so plane_bytes can find the allocation from
   // the image alone. Images made with bind = false have no entry.
   std::vector<std::pair<const ozk_image_obj *, VkDeviceMemory>> bound;
   // Mappings already made by plane_bytes. Vulkan does not allow mapping a memory object that is
   // already mapped, so a second look at the same image has to reuse the pointer.
   std::vector<std::pair<VkDeviceMemory, void *>> maps;

   // A fatal failure here makes gtest skip the test body but still run TearDown. The extension has
   // to be enabled because the tests look up its copy and transition entry points by name.
   void SetUp() override
   {
      ASSERT_EQ(make_device(GetParam().scenario, nullptr, {}, {"VK_EXT_host_image_copy"}), VK_SUCCESS);
   }

   void TearDown() override
   {
      // vk_device can be null when SetUp failed, and then there is nothing to release. Otherwise
      // images go before the memory they are bound to, and both before the base class tears down.
      // Mappings need no unmap call, since freeing memory unmaps it.
      if (vk_device) {
         for (VkImage i : images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, i, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      }
      device_fixture::TearDown();
   }

   // Creates a single-level image and returns the driver's object instead of the handle, so tests
   // can read the surface layout directly. A depth above 1 selects a 3D image. With bind = false
   // the image has a layout but no memory, which suits tests of pure layout arithmetic or of the
   // failure path.
   ozk_image_obj *image(VkFormat format, VkExtent3D extent, uint32_t layers, VkImageTiling tiling,
                        bool bind = true)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.imageType = extent.depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
      ci.format = format;
      ci.extent = extent;
      ci.mipLevels = 1;
      ci.arrayLayers = layers;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = tiling;
      // Host copies are only valid on images created with the host transfer usage.
      ci.usage = VK_IMAGE_USAGE_HOST_TRANSFER_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &ci, nullptr, &img), VK_SUCCESS);
      images.push_back(img);
      ozk_image_obj *obj = ozk_image_from_handle(img);
      if (bind) {
         VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
         // The size comes from the driver object's main binding, and the image is bound at offset
         // 0 below. An offset within that binding is therefore also an offset into the mapped
         // memory, which plane_bytes relies on.
         ai.allocationSize = obj->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size;
         ai.memoryTypeIndex = host_visible_type();
         VkDeviceMemory mem = VK_NULL_HANDLE;
         EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem), VK_SUCCESS);
         memories.push_back(mem);
         bound.push_back({obj, mem});
         VkBindImageMemoryInfo b = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, nullptr, img, mem, 0};
         EXPECT_EQ(dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 1, &b), VK_SUCCESS);
      }
      return obj;
   }

   // Returns the first memory type the CPU can map, needed because plane_bytes maps the
   // allocation. Index 0 is the fallback when no type has the flag.
   uint32_t host_visible_type()
   {
      VkPhysicalDeviceMemoryProperties props;
      fn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdevs[0], &props);
      for (uint32_t i = 0; i < props.memoryTypeCount; i++)
         if (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
            return i;
      return 0;
   }

   // Reverses ozk_image_from_handle: the handle is the object's address as an integer.
   static VkImage h(ozk_image_obj *i) { return (VkImage)(uintptr_t)i; }

   VkResult to_image(ozk_image_obj *img, const VkMemoryToImageCopy &region, VkHostImageCopyFlags flags = 0)
   {
      VkCopyMemoryToImageInfo info = {VK_STRUCTURE_TYPE_COPY_MEMORY_TO_IMAGE_INFO};
      info.flags = flags;
      info.dstImage = h(img);
      info.dstImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      info.regionCount = 1;
      info.pRegions = &region;
      return dfn<PFN_vkCopyMemoryToImageEXT>("vkCopyMemoryToImageEXT")(vk_device, &info);
   }

   VkResult to_memory(ozk_image_obj *img, const VkImageToMemoryCopy &region, VkHostImageCopyFlags flags = 0)
   {
      VkCopyImageToMemoryInfo info = {VK_STRUCTURE_TYPE_COPY_IMAGE_TO_MEMORY_INFO};
      info.flags = flags;
      info.srcImage = h(img);
      info.srcImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      info.regionCount = 1;
      info.pRegions = &region;
      return dfn<PFN_vkCopyImageToMemoryEXT>("vkCopyImageToMemoryEXT")(vk_device, &info);
   }

   // The plane's bytes as the buffer object holds them, through a mapping of its memory.
   const uint8_t *plane_bytes(const ozk_image_obj *img)
   {
      // Finds the image's memory, then an earlier mapping of it, and maps the whole allocation
      // only if there is none. The image must have been created with bind = true.
      VkDeviceMemory mem = VK_NULL_HANDLE;
      for (const auto &b : bound)
         if (b.first == img)
            mem = b.second;
      void *map = nullptr;
      for (const auto &m : maps)
         if (m.first == mem)
            map = m.second;
      if (!map) {
         EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(vk_device, mem, 0, VK_WHOLE_SIZE, 0, &map), VK_SUCCESS);
         maps.push_back({mem, map});
      }
      const ozk_image_surface &s = img->planes[0].primary_surface;
      return static_cast<const uint8_t *>(map) + s.memory_range.offset;
   }

   // The fixed seed and the generator's standardized sequence give the same bytes on every run, so
   // a mismatch can be reproduced.
   static std::vector<uint8_t> noise(size_t n, uint32_t seed)
   {
      std::mt19937 rng(seed);
      std::vector<uint8_t> v(n);
      for (uint8_t &b : v)
         b = (uint8_t)rng();
      return v;
   }
};

// Uncompressed formats count as 1 x 1 blocks, which lets one set of formulas serve both kinds:
// sizes in texels are divided by the block size and multiplied by the bytes per block.
struct round_trip_case {
   VkFormat format;
   VkImageTiling tiling;
   uint32_t block_w, block_h, bytes; // of the format
};

TEST_P(HostImageCopy, RegionsRoundTripAndTiledBytesMatchTheModel)
{
   const round_trip_case cases[] = {
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR, 1, 1, 4},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, 1, 1, 4},
      {VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_IMAGE_TILING_OPTIMAL, 4, 4, 8},
   };
   for (const round_trip_case &c : cases) {
      ozk_image_obj *img = image(c.format, {64, 48, 1}, 2, c.tiling);
      const qsf_surf &surf = img->planes[0].primary_surface.surf;
      // A region at (8, 4) of 20 x 12 texels (blocks for BC1), rows of 32 texels in host memory.
      VkMemoryToImageCopy in = {VK_STRUCTURE_TYPE_MEMORY_TO_IMAGE_COPY};
      // Row length is given in texels even for BC1. The image height stays 0, meaning tightly
      // packed, so layer 1 starts right after the region's rows of layer 0.
      in.memoryRowLength = 32;
      in.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, VK_REMAINING_ARRAY_LAYERS};
      in.imageOffset = {8, 4, 0};
      in.imageExtent = {20, 12, 1};
      // For RGBA8 a row is 32 * 4 = 128 bytes and there are 12 rows. For BC1 it is 32 / 4 * 8 = 64
      // bytes and 12 / 4 = 3 block rows, so both layers take 2 * 64 * 3 = 384 bytes.
      const uint32_t row = 32 / c.block_w * c.bytes;
      const uint32_t rows = (12 + c.block_h - 1) / c.block_h;
      const std::vector<uint8_t> host = noise(2 * row * rows, c.format);
      in.pHostPointer = host.data();
      ASSERT_EQ(to_image(img, in), VK_SUCCESS);

      VkImageToMemoryCopy out = {VK_STRUCTURE_TYPE_IMAGE_TO_MEMORY_COPY};
      out.memoryRowLength = 32;
      out.imageSubresource = in.imageSubresource;
      out.imageOffset = in.imageOffset;
      out.imageExtent = in.imageExtent;
      std::vector<uint8_t> back(host.size(), 0);
      out.pHostPointer = back.data();
      ASSERT_EQ(to_memory(img, out), VK_SUCCESS);
      // Only the copied part of a row is compared: 80 of 128 bytes for RGBA8, 40 of 64 for BC1.
      // The rest is padding that the read back leaves at zero while the noise fills it.
      const uint32_t width = (20 + c.block_w - 1) / c.block_w * c.bytes;
      for (uint32_t j = 0; j < 2 * rows; j++)
         EXPECT_EQ(memcmp(&host[j * row], &back[j * row], width), 0) << c.format << " row " << j;

      // The same bytes placed by the surface library's copy model.
      std::vector<uint8_t> model(surf.size_bytes, 0);
      for (uint32_t layer = 0; layer < 2; layer++) {
         // The bounds are bytes in x and rows of blocks in y, with exclusive ends, and include the
         // layer's place in the surface. For BC1 the region spans bytes 16 to 56 and block rows 1
         // to 4 from the layer's origin.
         const ozk_host_copy_bounds b = ozk_host_copy_region_bounds(&surf, in.imageOffset, in.imageExtent, 0, layer);
         const uint8_t *src = &host[layer * row * rows];
         if (surf.tiling == QSF_TILING_LINEAR) {
            for (uint32_t y = b.y0; y < b.y1; y++)
               memcpy(&model[(size_t)y * surf.row_pitch_bytes + b.x0], src + (y - b.y0) * row, b.x1 - b.x0);
         } else {
            // The source pointer stands for the region's first byte, not the surface's origin,
            // while the destination is the whole surface. The swizzling flag has to come from the
            // device under test, or the model would place bytes differently from the driver.
            qsf_copy_linear_into_tiled(b.x0, b.x1, b.y0, b.y1, model.data(), src, surf.row_pitch_bytes,
                                       (int32_t)row, device->qsf_dev.has_bit6_swizzling, surf.tiling,
                                       QSF_TILE_COPY_PLAIN);
         }
      }
      // Comparing the full surface also catches writes outside the region, where the model is
      // still zero.
      EXPECT_EQ(memcmp(model.data(), plane_bytes(img), model.size()), 0) << c.format << " " << c.tiling;
   }
}

TEST_P(HostImageCopy, MemcpyCopiesOfSeveralLayersStayInsideTheHostLayout)
{
   // 100 texels are not a multiple of the tile width, so a tiled layer is larger than its
   // texels; 128 rows keep each layer in tiles of its own.
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {100, 128, 1}, 3, VK_IMAGE_TILING_OPTIMAL);
   const qsf_surf &surf = img->planes[0].primary_surface.surf;
   // The size check below only makes sense for a tiled layout, where padding out to whole tiles
   // makes a layer larger than its texels.
   ASSERT_NE(surf.tiling, QSF_TILING_LINEAR);
   VkImageSubresource2KHR sub = {VK_STRUCTURE_TYPE_IMAGE_SUBRESOURCE_2_KHR};
   sub.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
   VkSubresourceHostMemcpySize size = {VK_STRUCTURE_TYPE_SUBRESOURCE_HOST_MEMCPY_SIZE};
   // The memcpy size is returned through the structure chained to the layout query.
   VkSubresourceLayout2KHR layout = {VK_STRUCTURE_TYPE_SUBRESOURCE_LAYOUT_2_KHR, &size};
   dfn<PFN_vkGetImageSubresourceLayout2EXT>("vkGetImageSubresourceLayout2EXT")(vk_device, h(img), &sub, &layout);
   // The texels alone take 51200 bytes, so a strictly larger size shows that tile padding is
   // counted.
   ASSERT_GT(size.size, 100u * 128 * 4);

   // Exactly the memory the application is told to give (the sanitizers see any overrun), for
   // layers 1 and 2.
   const std::vector<uint8_t> host = noise(2 * size.size, 7);
   VkMemoryToImageCopy in = {VK_STRUCTURE_TYPE_MEMORY_TO_IMAGE_COPY};
   in.pHostPointer = host.data();
   // Starting at layer 1 separates the image layer from the position in host memory: layer 1 must
   // use the first half of the buffer and layer 2 the second.
   in.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 2};
   in.imageExtent = {100, 128, 1};
   ASSERT_EQ(to_image(img, in, VK_HOST_IMAGE_COPY_MEMCPY_BIT), VK_SUCCESS);
   std::vector<uint8_t> back(2 * size.size, 0);
   VkImageToMemoryCopy out = {VK_STRUCTURE_TYPE_IMAGE_TO_MEMORY_COPY};
   out.pHostPointer = back.data();
   out.imageSubresource = in.imageSubresource;
   out.imageExtent = in.imageExtent;
   ASSERT_EQ(to_memory(img, out, VK_HOST_IMAGE_COPY_MEMCPY_BIT), VK_SUCCESS);
   // Stops at the first mismatch, so a wrong layout gives one message instead of thousands.
   for (size_t i = 0; i < back.size(); i++)
      if (back[i] != host[i]) {
         ADD_FAILURE() << "first difference at byte " << i << " of " << back.size();
         break;
      }
   // The bytes travel unchanged: layer 1's range holds the first half.
   uint64_t start = 0, end = 0;
   ASSERT_TRUE(qsf_surf_level_range_is_exclusive(&surf, 0, 1, 1, &start, &end));
   EXPECT_EQ(end - start, size.size);
   EXPECT_EQ(memcmp(plane_bytes(img) + start, host.data(), size.size), 0);
}

TEST_P(HostImageCopy, ImageToImageGoesThroughTheHost)
{
   ozk_image_obj *src = image(VK_FORMAT_R32_UINT, {32, 32, 1}, 1, VK_IMAGE_TILING_OPTIMAL);
   ozk_image_obj *dst = image(VK_FORMAT_R32_UINT, {32, 32, 1}, 1, VK_IMAGE_TILING_LINEAR);
   std::vector<uint32_t> texels(32 * 32);
   // The multiplier is odd, so multiplication modulo 2^32 maps different indices to different
   // values. Every texel is unique and a copy from the wrong position cannot pass unnoticed.
   for (uint32_t i = 0; i < texels.size(); i++)
      texels[i] = i * 2654435761u;
   VkMemoryToImageCopy in = {VK_STRUCTURE_TYPE_MEMORY_TO_IMAGE_COPY};
   in.pHostPointer = texels.data();
   in.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   in.imageExtent = {32, 32, 1};
   ASSERT_EQ(to_image(src, in), VK_SUCCESS);
   VkImageCopy2 region = {VK_STRUCTURE_TYPE_IMAGE_COPY_2};
   region.srcSubresource = in.imageSubresource;
   region.dstSubresource = in.imageSubresource;
   // Different source and destination offsets show that each side applies its own. Destination
   // texel (0, 0) must hold source index 8 * 32 + 4 = 260, and the last one, (15, 3), index 11 *
   // 32 + 19 = 371.
   region.srcOffset = {4, 8, 0};
   region.dstOffset = {0, 0, 0};
   region.extent = {16, 4, 1};
   VkCopyImageToImageInfo info = {VK_STRUCTURE_TYPE_COPY_IMAGE_TO_IMAGE_INFO};
   info.srcImage = h(src);
   info.dstImage = h(dst);
   info.srcImageLayout = info.dstImageLayout = VK_IMAGE_LAYOUT_GENERAL;
   info.regionCount = 1;
   info.pRegions = &region;
   ASSERT_EQ(dfn<PFN_vkCopyImageToImageEXT>("vkCopyImageToImageEXT")(vk_device, &info), VK_SUCCESS);
   const qsf_surf &ds = dst->planes[0].primary_surface.surf;
   for (uint32_t y = 0; y < 4; y++) {
      // The destination is linear, so its rows can be read in place, but they must be stepped by
      // the surface's pitch, which need not equal 32 * 4 bytes.
      const auto *row = reinterpret_cast<const uint32_t *>(plane_bytes(dst) + y * ds.row_pitch_bytes);
      for (uint32_t x = 0; x < 16; x++)
         EXPECT_EQ(row[x], texels[(8 + y) * 32 + 4 + x]) << x << "," << y;
   }
}

TEST_P(HostImageCopy, FailuresAndTransitions)
{
   ozk_image_obj *unbound = image(VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, 1, VK_IMAGE_TILING_LINEAR, false);
   uint8_t host[16 * 16 * 4] = {};
   VkMemoryToImageCopy in = {VK_STRUCTURE_TYPE_MEMORY_TO_IMAGE_COPY};
   in.pHostPointer = host;
   in.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   in.imageExtent = {16, 16, 1};
   // Without bound memory there is nothing to map, and the copy has to report that as an error.
   EXPECT_EQ(to_image(unbound, in), VK_ERROR_MEMORY_MAP_FAILED);
   // With no regions the same unbound image is accepted, since no texel has to be reached.
   VkCopyMemoryToImageInfo none = {VK_STRUCTURE_TYPE_COPY_MEMORY_TO_IMAGE_INFO};
   none.dstImage = h(unbound);
   EXPECT_EQ(dfn<PFN_vkCopyMemoryToImageEXT>("vkCopyMemoryToImageEXT")(vk_device, &none), VK_SUCCESS);
   // The old layout stays zero, which is VK_IMAGE_LAYOUT_UNDEFINED. The transition is expected to
   // succeed even though the image has no memory.
   VkHostImageLayoutTransitionInfo t = {VK_STRUCTURE_TYPE_HOST_IMAGE_LAYOUT_TRANSITION_INFO};
   t.image = h(unbound);
   t.newLayout = VK_IMAGE_LAYOUT_GENERAL;
   EXPECT_EQ(dfn<PFN_vkTransitionImageLayoutEXT>("vkTransitionImageLayoutEXT")(vk_device, 1, &t), VK_SUCCESS);
}

TEST_P(HostImageCopy, RegionBoundsCountWholeBlocks)
{
   // No memory is needed, because the bounds depend on the surface layout alone.
   ozk_image_obj *bc3 = image(VK_FORMAT_BC3_UNORM_BLOCK, {64, 64, 1}, 2, VK_IMAGE_TILING_OPTIMAL, false);
   const qsf_surf &surf = bc3->planes[0].primary_surface.surf;
   // 5 texels from x 2 cover blocks 0 and 1 of 16 bytes; rows 5 to 10 cover block rows 1 and 2.
   const ozk_host_copy_bounds b = ozk_host_copy_region_bounds(&surf, {2, 5, 0}, {5, 6, 1}, 0, 1);
   // The origin is in blocks, so x is scaled by 16 bytes per block while y already counts block
   // rows. Texels 2 to 6 end within block 1, giving 0 to 32 bytes. Rows 5 to 10 give block rows 1
   // up to, but not including, 3.
   const qsf_offset4d origin = qsf_surf_image_offset_el(&surf, 0, 1, 0);
   EXPECT_EQ(b.x0, origin.x * 16 + 0);
   EXPECT_EQ(b.x1, origin.x * 16 + 32);
   EXPECT_EQ(b.y0, origin.y + 1);
   EXPECT_EQ(b.y1, origin.y + 3);
}

// gtest accepts only letters, digits and underscores in these suffixes, so new entries in
// hic_cases need names of that form, each different from the others.
INSTANTIATE_TEST_SUITE_P(Generations, HostImageCopy, ::testing::ValuesIn(hic_cases),
                         [](const ::testing::TestParamInfo<hic_case> &i) { return std::string(i.param.name); });

} // namespace

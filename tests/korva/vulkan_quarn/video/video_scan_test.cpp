// The slice-start scan over start codes and access-unit delimiters, per generation, bounded by
// the end it is given; and the chroma prefill of a two-plane decode image: plane 1 set to 0x80
// once, plane 0 and single-plane images never written.
#include <gtest/gtest.h>

#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

using scan_fn = uint32_t (*)(const uint8_t *, uint32_t, uint32_t);
// The generations share one case table, so a build of the scan that departs from the others fails
// on its own.
const scan_fn kScans[] = {gfx7_video_find_slice_start, gfx75_video_find_slice_start,
                          gfx8_video_find_slice_start};

TEST(VideoScan, SliceStarts)
{
   // `position` is where the scan begins, and `want` counts from the start of `bytes`, not from
   // `position`: in the "later position" case the scan begins at 2, the start code fills bytes 2
   // to 4, and the result is 5.
   struct scan_case {
      const char *what;
      std::vector<uint8_t> bytes;
      uint32_t position;
      uint32_t want; // UINT32_MAX: past the end
   };
   // Without a start code the result is still `position` + 3. A NAL header of 0x09 is type 9, an
   // access-unit delimiter, which the scan has to step over: in "delimiter then slice" the first
   // start code ends at 3, the header there is 0x09, the next start code fills bytes 5 to 7, and
   // the slice header is at 8.
   const scan_case cases[] = {
      {"three-byte start code", {0, 0, 1, 0x65, 0x88}, 0, 3},
      {"four-byte start code", {0, 0, 0, 1, 0x41, 0x9a}, 0, 4},
      {"no start code", {0, 0, 2, 0x65}, 0, 3},
      {"fewer than three bytes", {0, 0}, 0, 3},
      {"a start code with nothing after it", {0, 0, 1}, 0, 3},
      {"a later position", {0xff, 0xff, 0, 0, 1, 0x25}, 2, 5},
      {"delimiter then slice", {0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x41, 0x9a}, 0, 8},
      {"delimiter then four-byte start code", {0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x41}, 0, 9},
      {"delimiter with nothing after it", {0, 0, 1, 0x09, 0xf0}, 0, UINT32_MAX},
      {"delimiter in the last bytes", {0, 0, 1, 0x09}, 0, UINT32_MAX},
      {"two delimiters", {0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x65}, 0, 13},
      {"a start code cut by the end", {0, 0, 1, 0x09, 0xf0, 0, 0}, 0, UINT32_MAX},
      {"four zero bytes cut before the one", {0, 0, 1, 0x09, 0xf0, 0, 0, 0}, 0, UINT32_MAX},
   };
   for (scan_fn scan : kScans) {
      for (const scan_case &c : cases) {
         SCOPED_TRACE(c.what);
         // The bytes at the end of their own allocation: a read past the end is caught.
         std::vector<uint8_t> data(c.bytes);
         const uint32_t end = (uint32_t)data.size();
         const uint32_t got = scan(data.data(), c.position, end);
         // The exact value past the end is left open; a result equal to `end` would fail.
         if (c.want == UINT32_MAX)
            EXPECT_GT(got, end);
         else
            EXPECT_EQ(got, c.want);
      }
      // Offsets at the top of the 32-bit range never wrap below the end.
      const uint8_t one = 0;
      // Adding 3 to 4294967294 in 32 bits would wrap to 1, which looks like a valid early offset.
      // One byte is left before the end, too few for a start code, so the scan has to return
      // without reading through the pointer, which covers a single byte.
      EXPECT_GE(scan(&one, UINT32_MAX - 1, UINT32_MAX), UINT32_MAX - 1);
   }
}

class VideoPrefill : public device_fixture {
 protected:
   // Handles are recorded as soon as they are created, so an ASSERT that leaves a test early still
   // gets them released in TearDown.
   std::vector<VkImage> images;
   std::vector<VkDeviceMemory> memories;

   void SetUp() override { ASSERT_EQ(make_device("[device]\ndescription = vmr_gt2\n"), VK_SUCCESS); }

   // The images and their memory are released before the base TearDown because the destroy calls
   // still need the device. Null handles from a failed creation are harmless here, as Vulkan
   // ignores them.
   void TearDown() override
   {
      for (VkImage i : images)
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, i, nullptr);
      for (VkDeviceMemory m : memories)
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      device_fixture::TearDown();
   }

   // An image bound to memory filled with 0x11; *map points at the memory.
   ozk_image_obj *image(VkFormat format, uint8_t **map)
   {
      VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      info.imageType = VK_IMAGE_TYPE_2D;
      info.format = format;
      // Both sides are even, as 4:2:0 needs. Plane 1 is then 32 by 16 texels of two bytes, at
      // least 1024 bytes, next to at least 2048 bytes of luma.
      info.extent = {64, 32, 1};
      info.mipLevels = info.arrayLayers = 1;
      info.samples = VK_SAMPLE_COUNT_1_BIT;
      info.tiling = VK_IMAGE_TILING_LINEAR;
      info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &info, nullptr, &img), VK_SUCCESS);
      images.push_back(img);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(vk_device, img, &req);
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      ai.allocationSize = req.size;
      const ozk_physdev *pdev = device->physical;
      // Takes the first type that the image allows and the CPU can map: with memoryTypeBits 0b110,
      // type 0 is passed over and type 1 is tried first.
      for (uint32_t t = 0; t < pdev->memory.type_count; t++) {
         if ((req.memoryTypeBits >> t & 1) &&
             (pdev->memory.types[t].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
            ai.memoryTypeIndex = t;
            break;
         }
      }
      VkDeviceMemory mem = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem), VK_SUCCESS);
      memories.push_back(mem);
      // Binding at offset 0 lets a plane's memory range index the mapping directly, which the luma
      // and chroma checks rely on.
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(vk_device, img, mem, 0), VK_SUCCESS);
      void *p = nullptr;
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(vk_device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      memset(p, 0x11, req.size);
      *map = (uint8_t *)p;
      // The object belongs to the handle kept in `images`, so callers must not destroy it.
      return ozk_image_from_handle(img);
   }
};

// An image whose binding holds a wrapper BO: the chroma is written through the real BO the
// wrapper stands for, never over the wrapper's link to it.
TEST_F(VideoPrefill, WrapperBosAreFollowedToTheirRealBo)
{
   using prefill_fn = void (*)(ozk_logical_device *, ozk_image_obj *);
   // Each generation gets a fresh image, since one already marked as prefilled would be skipped.
   for (prefill_fn prefill : {gfx7_video_prefill_image, gfx75_video_prefill_image,
                              gfx8_video_prefill_image}) {
      uint8_t *map = nullptr;
      ozk_image_obj *img = image(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &map);
      const ozk_image_memory_range chroma = img->planes[1].primary_surface.memory_range;
      // A reference, so that swapping the BO below changes what the prefill finds in the image.
      ozk_gpu_addr &binding = img->bindings[chroma.binding].address;
      ozk_kernel_bo *real = binding.bo;
      ASSERT_NE(real, nullptr);
      ozk_kernel_bo wrapper = {};
      wrapper.bits = OZK_BO_WRAPPER;
      // In a wrapper, `map` holds the real BO rather than a CPU mapping of pixels.
      wrapper.map = real;
      binding.bo = &wrapper;
      prefill(device, img);
      // The real BO goes back before any check can leave the test, because the wrapper lives on
      // the stack and the image outlives it until TearDown.
      binding.bo = real;
      EXPECT_EQ(wrapper.map, (void *)real);
      EXPECT_TRUE(img->video_prefilled);
      for (uint64_t i = 0; i < chroma.size; i++)
         ASSERT_EQ(map[binding.offset + chroma.offset + i], 0x80) << i;
   }
}

TEST_F(VideoPrefill, ChromaIsFilledOnceAndLumaNever)
{
   using prefill_fn = void (*)(ozk_logical_device *, ozk_image_obj *);
   for (prefill_fn prefill : {gfx7_video_prefill_image, gfx75_video_prefill_image,
                              gfx8_video_prefill_image}) {
      uint8_t *map = nullptr;
      ozk_image_obj *img = image(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &map);
      ASSERT_EQ(img->n_planes, 2u);
      const ozk_image_memory_range luma = img->planes[0].primary_surface.memory_range;
      const ozk_image_memory_range chroma = img->planes[1].primary_surface.memory_range;
      // With an empty range the loop below would pass without looking at a byte.
      ASSERT_GT(chroma.size, 0u);
      prefill(device, img);
      EXPECT_TRUE(img->video_prefilled);
      for (uint64_t i = 0; i < chroma.size; i++)
         ASSERT_EQ(map[chroma.offset + i], 0x80) << i;
      for (uint64_t i = 0; i < luma.size; i++)
         ASSERT_EQ(map[luma.offset + i], 0x11) << i;
      // A second decode naming the image writes nothing.
      map[chroma.offset] = 0x42;
      // The byte just set to 0x42 differs from both the fill value and the initial 0x11, so a
      // second fill would show as 0x80.
      prefill(device, img);
      EXPECT_EQ(map[chroma.offset], 0x42);

      uint8_t *single_map = nullptr;
      ozk_image_obj *single = image(VK_FORMAT_R8G8B8A8_UNORM, &single_map);
      prefill(device, single);
      // With no plane 1 there is nothing to fill, so the image must not be marked either.
      EXPECT_FALSE(single->video_prefilled);
      EXPECT_EQ(single_map[0], 0x11);
   }
}

} // namespace

// Runtime images and views as case tables: create-info rules, derived usage, view formats,
// ranges and 3D-slice views, buffer layouts of copies, stencil layouts of render-pass
// structures, and the generic image queries.

#include <gtest/gtest.h>

#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/resources/image.h"

namespace {

// Sets up images and views on a test runtime and compares the fields the runtime derives with
// values written out in tables. This helper supplies the common create info, single-sampled with
// optimal tiling and an empty pNext chain, and the tests change what they need. Most objects live
// on the stack: an image is set up, a view may be built on it, and they are torn down in reverse
// order. Where a function reads only a few fields, the test fills those in by hand and skips setup
// and teardown. The final query test puts a recording function into the device's dispatch table to
// see what is passed on.
VkImageCreateInfo image_info(VkImageType type, VkFormat format, VkExtent3D extent,
                             uint32_t levels = 1, uint32_t layers = 1)
{
   VkImageCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
   info.imageType = type;
   info.format = format;
   info.extent = extent;
   info.mipLevels = levels;
   info.arrayLayers = layers;
   info.samples = VK_SAMPLE_COUNT_1_BIT;
   info.tiling = VK_IMAGE_TILING_OPTIMAL;
   info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   return info;
}

TEST(Image, CreateInfoRules)
{
   test_runtime rt;
   // The chain is kept apart from the create info so that one create info, such as ds, can be used
   // both with and without the stencil structure. The values from extent onwards are what setup
   // must produce.
   struct row {
      const char *what;
      VkImageCreateInfo info;
      const void *chain;
      VkExtent3D extent;
      VkImageAspectFlags aspects;
      VkImageUsageFlags stencil_usage;
   };
   const VkImageStencilUsageCreateInfo su = {VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO,
                                             nullptr, VK_IMAGE_USAGE_SAMPLED_BIT};
   // The depth of 4 is deliberate: these rows also expect it to be forced to 1, so the 2D rule is
   // checked for depth-stencil formats as well.
   const VkImageCreateInfo ds = image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT, {8, 8, 4});
   const row rows[] = {
      {"1D forces height and depth 1", image_info(VK_IMAGE_TYPE_1D, VK_FORMAT_R8G8B8A8_UNORM, {64, 5, 6}),
       nullptr, {64, 1, 1}, VK_IMAGE_ASPECT_COLOR_BIT, 0},
      {"2D forces depth 1", image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {64, 32, 6}),
       nullptr, {64, 32, 1}, VK_IMAGE_ASPECT_COLOR_BIT, 0},
      {"3D keeps its depth", image_info(VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, {64, 32, 6}),
       nullptr, {64, 32, 6}, VK_IMAGE_ASPECT_COLOR_BIT, 0},
      {"stencil usage follows the usage", ds, nullptr, {8, 8, 1},
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, ds.usage},
      {"stencil usage from its structure", ds, &su, {8, 8, 1},
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_USAGE_SAMPLED_BIT},
      {"no stencil, no stencil usage even with the structure",
       image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_D32_SFLOAT, {8, 8, 1}), &su, {8, 8, 1},
       VK_IMAGE_ASPECT_DEPTH_BIT, 0},
   };
   for (const row &r : rows) {
      // The rows are const, so the chain is attached to a copy.
      VkImageCreateInfo info = r.info;
      info.pNext = r.chain;
      vk_image_obj image = {};
      vk_image_setup(rt.device.get(), &image, &info);
      EXPECT_EQ(image.base.type, VK_OBJECT_TYPE_IMAGE) << r.what;
      EXPECT_EQ(image.extent.width, r.extent.width) << r.what;
      EXPECT_EQ(image.extent.height, r.extent.height) << r.what;
      EXPECT_EQ(image.extent.depth, r.extent.depth) << r.what;
      EXPECT_EQ(image.aspects, r.aspects) << r.what;
      // Three cases are covered: without the structure the stencil usage equals the image usage,
      // with it the structure's narrower usage wins, and a format without stencil gives 0 whatever
      // is chained.
      EXPECT_EQ(image.stencil_usage, r.stencil_usage) << r.what;
      // Nothing in these chains asks for a format modifier, external memory or scan-out, so the
      // three checks from here on pin the defaults.
      EXPECT_EQ(image.drm_format_mod, VK_DRM_FORMAT_MOD_INVALID) << r.what;
      EXPECT_EQ(image.external_handle_types, 0u) << r.what;
      EXPECT_FALSE(image.wsi_legacy_scanout) << r.what;
      vk_image_teardown(&image);
   }

   // External handle types and the window system's scan-out request.
   struct wsi_record {
      // The type and next pointer must come first, in this order, because code that walks a pNext
      // chain reads every entry through those two fields.
      VkStructureType sType;
      const void *pNext;
      bool scanout;
      bool blit_src;
   } wsi = {(VkStructureType)1000001002, nullptr, true, false};
   // The scan-out record hangs behind the external memory structure, so both are found only if
   // setup follows the chain past its first entry.
   const VkExternalMemoryImageCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
                                                &wsi, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
   VkImageCreateInfo info = image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_B8G8R8A8_UNORM, {8, 8, 1});
   info.pNext = &ext;
   vk_image_obj image = {};
   vk_image_setup(rt.device.get(), &image, &info);
   EXPECT_EQ(image.external_handle_types, (uint32_t)VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
   EXPECT_TRUE(image.wsi_legacy_scanout);
   vk_image_teardown(&image);
}

TEST(Image, UsageForAspectAndWidening)
{
   // The helpers tested here read only these fields, so no device or setup is needed.
   vk_image_obj image = {};
   image.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   image.stencil_usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   image.aspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   // Stencil alone uses the stencil usage and depth alone the general usage. For both together
   // only what they share remains: sampled plus attachment on one side and attachment on the other
   // leave attachment.
   EXPECT_EQ(vk_image_usage_for_aspect(&image, VK_IMAGE_ASPECT_STENCIL_BIT), image.stencil_usage);
   EXPECT_EQ(vk_image_usage_for_aspect(&image, VK_IMAGE_ASPECT_DEPTH_BIT), image.usage);
   EXPECT_EQ(vk_image_usage_for_aspect(&image, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT),
             (VkImageUsageFlags)VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
   vk_image_obj planar = {};
   planar.aspects = VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   // On an image with several planes the color aspect stands for all of them, so it widens to
   // planes 0 and 1.
   EXPECT_EQ(vk_image_widen_aspect_mask(&planar, VK_IMAGE_ASPECT_COLOR_BIT), planar.aspects);
   // A plane that is named explicitly is kept as it is.
   EXPECT_EQ(vk_image_widen_aspect_mask(&planar, VK_IMAGE_ASPECT_PLANE_1_BIT),
             (VkImageAspectFlags)VK_IMAGE_ASPECT_PLANE_1_BIT);
}

// One view to create and what must come of it. The rows fill this by position, so a new field has
// to be added at the same place in each of them. The slice fields are compared with the view's
// storage part and are 0 and 1 for views of 2D images.
struct view_case {
   const char *what;
   VkImageCreateInfo image;
   VkImageViewType type;
   VkFormat format;
   VkImageSubresourceRange range;
   VkImageViewCreateFlags flags;
   const void *chain;
   // expected
   VkFormat view_format;
   VkImageAspectFlags aspects;
   uint32_t levels, layers;
   VkExtent3D extent;
   uint32_t z_offset, z_count;
   VkImageUsageFlags usage;
};

TEST(ImageView, FormatsRangesAndSlices)
{
   test_runtime rt;
   constexpr uint32_t R = VK_REMAINING_MIP_LEVELS;
   constexpr uint32_t L = VK_REMAINING_ARRAY_LAYERS;
   constexpr VkImageAspectFlags C = VK_IMAGE_ASPECT_COLOR_BIT, D = VK_IMAGE_ASPECT_DEPTH_BIT,
                                S = VK_IMAGE_ASPECT_STENCIL_BIT;
   // Sized for the range arithmetic. From level 2 and layer 1, the remaining counts are 7 - 2 = 5
   // levels and 6 - 1 = 5 layers, and the extent is 64 >> 2 by 32 >> 2, or 16 by 8. At level 6 the
   // height 32 >> 6 would be 0 and is held at 1.
   const VkImageCreateInfo color = image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {64, 32, 1}, 7, 6);
   VkImageCreateInfo ds = image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT, {16, 16, 1});
   // The general usage has two bits and the stencil structure below only one, so depth, stencil
   // and combined views can be told apart by the usage they end up with.
   ds.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
   const VkImageStencilUsageCreateInfo su = {VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO,
                                             nullptr, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT};
   // The pointer is copied into every row that uses ds, so su must live as long as the table.
   ds.pNext = &su;
   // Level 1 of this volume is 16x16x8. A full 3D view of it covers slices 0 to 7, and a 2D-array
   // view starting at layer 3 with the remaining layers gets 8 - 3 = 5, so the depth of the chosen
   // level counts and not the 16 of level 0.
   const VkImageCreateInfo vol = image_info(VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, {32, 32, 16}, 3);
   // Ten texels are not a multiple of the 4-texel block, so rounding shows: an uncompressed view
   // of level 0 is 3x3 blocks, since 10 / 4 rounds up. Seen through the compressed format, level 1
   // is 5x5 texels with no rounding.
   const VkImageCreateInfo bc1 = image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, {10, 10, 1}, 2);
   // Starting at slice 4 of 16, the remaining count comes to 12. The view's extent still reports
   // the full depth of 16; only the storage offset and count are narrowed.
   const VkImageViewSlicedCreateInfoEXT sliced_rest = {
      VK_STRUCTURE_TYPE_IMAGE_VIEW_SLICED_CREATE_INFO_EXT, nullptr, 4, VK_REMAINING_3D_SLICES_EXT};
   const VkImageViewSlicedCreateInfoEXT sliced_two = {
      VK_STRUCTURE_TYPE_IMAGE_VIEW_SLICED_CREATE_INFO_EXT, nullptr, 1, 2};
   const VkImageViewUsageCreateInfo usage = {VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO,
                                             nullptr, VK_IMAGE_USAGE_SAMPLED_BIT};
   const VkImageUsageFlags cu = color.usage;
   // The aspect decides the format: a depth or stencil view of D24S8 gets the format of that part
   // alone, while a view of both keeps the combined one. The driver-internal flag turns this off,
   // so a depth-only view then keeps D24S8, though its usage is still the one for depth.
   const view_case cases[] = {
      {"undefined format takes the image's; remaining levels and layers", color,
       VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_FORMAT_UNDEFINED, {C, 2, R, 1, L}, 0, nullptr,
       VK_FORMAT_R8G8B8A8_UNORM, C, 5, 5, {16, 8, 1}, 0, 1, cu},
      {"an explicit range and format", color, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_SRGB,
       {C, 6, 1, 3, 1}, 0, nullptr, VK_FORMAT_R8G8B8A8_SRGB, C, 1, 1, {1, 1, 1}, 0, 1, cu},
      {"a stencil view gets S8", ds, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT,
       {S, 0, 1, 0, 1}, 0, nullptr, VK_FORMAT_S8_UINT, S, 1, 1, {16, 16, 1}, 0, 1,
       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
      {"a depth view of D24S8 gets X8_D24", ds, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT,
       {D, 0, 1, 0, 1}, 0, nullptr, VK_FORMAT_X8_D24_UNORM_PACK32, D, 1, 1, {16, 16, 1}, 0, 1,
       ds.usage},
      {"both aspects: the usage both have", ds, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT,
       {D | S, 0, 1, 0, 1}, 0, nullptr, VK_FORMAT_D24_UNORM_S8_UINT, D | S, 1, 1, {16, 16, 1}, 0,
       1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
      {"a driver-internal view keeps format and aspects", ds, VK_IMAGE_VIEW_TYPE_2D,
       VK_FORMAT_D24_UNORM_S8_UINT, {D, 0, 1, 0, 1}, VK_IMAGE_VIEW_CREATE_DRIVER_INTERNAL_BIT,
       nullptr, VK_FORMAT_D24_UNORM_S8_UINT, D, 1, 1, {16, 16, 1}, 0, 1, ds.usage},
      {"a 3D view takes every slice", vol, VK_IMAGE_VIEW_TYPE_3D, VK_FORMAT_UNDEFINED,
       {C, 1, R, 0, 1}, 0, nullptr, VK_FORMAT_R8G8B8A8_UNORM, C, 2, 1, {16, 16, 8}, 0, 8, cu},
      {"a sliced 3D view with the remaining slices", vol, VK_IMAGE_VIEW_TYPE_3D,
       VK_FORMAT_UNDEFINED, {C, 0, 1, 0, 1}, 0, &sliced_rest, VK_FORMAT_R8G8B8A8_UNORM, C, 1, 1,
       {32, 32, 16}, 4, 12, cu},
      {"a sliced 3D view with two slices", vol, VK_IMAGE_VIEW_TYPE_3D, VK_FORMAT_UNDEFINED,
       {C, 0, 1, 0, 1}, 0, &sliced_two, VK_FORMAT_R8G8B8A8_UNORM, C, 1, 1, {32, 32, 16}, 1, 2, cu},
      {"a 2D-array view of a 3D image: remaining layers of the minified depth", vol,
       VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_FORMAT_UNDEFINED, {C, 1, 1, 3, L}, 0, nullptr,
       VK_FORMAT_R8G8B8A8_UNORM, C, 1, 5, {16, 16, 8}, 3, 5, cu},
      {"an uncompressed view of a compressed image counts blocks", bc1, VK_IMAGE_VIEW_TYPE_2D,
       VK_FORMAT_R32G32_UINT, {C, 0, 1, 0, 1}, 0, nullptr, VK_FORMAT_R32G32_UINT, C, 1, 1,
       {3, 3, 1}, 0, 1, cu},
      {"a compressed view of a compressed image counts texels", bc1, VK_IMAGE_VIEW_TYPE_2D,
       VK_FORMAT_UNDEFINED, {C, 1, 1, 0, 1}, 0, nullptr, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, C, 1, 1,
       {5, 5, 1}, 0, 1, cu},
      {"a view usage structure replaces the usage", color, VK_IMAGE_VIEW_TYPE_2D,
       VK_FORMAT_UNDEFINED, {C, 0, 1, 0, 1}, 0, &usage, VK_FORMAT_R8G8B8A8_UNORM, C, 1, 1,
       {64, 32, 1}, 0, 1, VK_IMAGE_USAGE_SAMPLED_BIT},
   };
   for (const view_case &c : cases) {
      vk_image_obj image = {};
      // The image must be set up before the view, which takes its format, extent and usage from
      // it.
      vk_image_setup(rt.device.get(), &image, &c.image);
      VkImageViewCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      info.pNext = c.chain;
      info.flags = c.flags;
      // The handle is made from the stack object itself, so no image has to be created through the
      // API.
      info.image = vk_obj_to_handle<VkImage>(&image);
      info.viewType = c.type;
      info.format = c.format;
      info.subresourceRange = c.range;
      vk_image_view_obj view = {};
      vk_image_view_setup(rt.device.get(), &view, &info);
      EXPECT_EQ(view.format, c.view_format) << c.what;
      EXPECT_EQ(view.aspects, c.aspects) << c.what;
      EXPECT_EQ(view.level_count, c.levels) << c.what;
      EXPECT_EQ(view.layer_count, c.layers) << c.what;
      EXPECT_EQ(view.extent.width, c.extent.width) << c.what;
      EXPECT_EQ(view.extent.height, c.extent.height) << c.what;
      EXPECT_EQ(view.extent.depth, c.extent.depth) << c.what;
      EXPECT_EQ(view.storage.z_slice_offset, c.z_offset) << c.what;
      EXPECT_EQ(view.storage.z_slice_count, c.z_count) << c.what;
      EXPECT_EQ(view.usage, c.usage) << c.what;
      // The view points at its image and holds no copy, so the image has to outlive the view. That
      // is also why the view is torn down first.
      EXPECT_EQ(view.image, &image) << c.what;
      // Only the base is torn down because the view is on the stack. Deleting it would hand stack
      // memory to the allocator.
      vk_obj_base_teardown(&view.base);
      vk_image_teardown(&image);
   }
}

TEST(ImageView, SwizzleMinLodAndAllocation)
{
   test_runtime rt;
   VkImageCreateInfo ici = image_info(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {8, 8, 1});
   vk_image_obj image = {};
   vk_image_setup(rt.device.get(), &image, &ici);
   const VkImageViewMinLodCreateInfoEXT lod = {VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT,
                                               nullptr, 1.5f};
   VkImageViewCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
   info.pNext = &lod;
   info.image = vk_obj_to_handle<VkImage>(&image);
   info.viewType = VK_IMAGE_VIEW_TYPE_2D;
   // Identity depends on the position: the first component becomes R and the third B. The explicit
   // R in second place and the constant ONE must come through unchanged.
   info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_R,
                      VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ONE};
   info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   // Shows how a driver extends a view. The runtime's part has to be the first member, because the
   // returned pointer is cast to the larger struct and &v->vk is later given back for deletion.
   struct driver_view {
      vk_image_view_obj vk;
      uint64_t own;
   };
   // The size passed is that of the whole driver struct, so the runtime allocates and clears the
   // driver's own fields too. The null allocator argument makes it use the device's, which the
   // test counts.
   auto *v = (driver_view *)vk_image_view_new(rt.device.get(), &info, nullptr, sizeof(driver_view));
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->vk.swizzle[0], VK_COMPONENT_SWIZZLE_R);
   EXPECT_EQ(v->vk.swizzle[1], VK_COMPONENT_SWIZZLE_R);
   EXPECT_EQ(v->vk.swizzle[2], VK_COMPONENT_SWIZZLE_B);
   EXPECT_EQ(v->vk.swizzle[3], VK_COMPONENT_SWIZZLE_ONE);
   EXPECT_EQ(v->vk.min_lod, 1.5f);
   EXPECT_EQ(v->own, 0u); // zeroed
   EXPECT_EQ(rt.alloc.last_align, 8u);
   EXPECT_EQ(rt.alloc.last_scope, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   vk_image_view_delete(rt.device.get(), nullptr, &v->vk);
   // The image is on the stack, so the view was the only counted allocation and nothing may
   // remain.
   EXPECT_EQ(rt.alloc.live, 0);

   // Makes the next allocation fail. The view constructor must then return null, and -1 afterwards
   // lets allocations succeed again.
   rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_image_view_new(rt.device.get(), &info, nullptr, sizeof(driver_view)), nullptr);
   rt.alloc.fail_after = -1;
   vk_image_teardown(&image);
}

TEST(Image, CopyBufferLayouts)
{
   // A row length or image height of 0 means tightly packed, as in Vulkan, and the layout must
   // then take the copy's own extent.
   struct row {
      const char *what;
      VkImageType type;
      VkFormat format;
      VkImageAspectFlags aspect;
      uint32_t row_length, image_height;
      VkExtent3D extent;
      vk_image_buffer_layout want;
   };
   // The strides follow from the element size. Tight RGBA8 at 10x6 gives 10 * 4 = 40 bytes a row
   // and 40 * 6 = 240 an image; with a row length of 16 and a height of 8 it is 64 and 512. BC1
   // rounds 10x6 up to 3x2 blocks of 8 bytes, giving 24 and 48, while the reported length and
   // height stay in texels. The stencil aspect of D24S8 takes 1 byte per texel and its depth
   // aspect 4.
   const row rows[] = {
      {"tight RGBA8", VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0,
       {10, 6, 1}, {10, 6, 4, 40, 240}},
      {"row length and image height given", VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM,
       VK_IMAGE_ASPECT_COLOR_BIT, 16, 8, {10, 6, 1}, {16, 8, 4, 64, 512}},
      {"1D images have one row", VK_IMAGE_TYPE_1D, VK_FORMAT_R16_UINT, VK_IMAGE_ASPECT_COLOR_BIT,
       0, 0, {10, 6, 1}, {10, 1, 2, 20, 20}},
      {"BC1 counts 4x4 blocks of 8 bytes", VK_IMAGE_TYPE_2D, VK_FORMAT_BC1_RGB_UNORM_BLOCK,
       VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, {10, 6, 1}, {10, 6, 8, 24, 48}},
      {"the depth aspect of D24S8", VK_IMAGE_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT,
       VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, {4, 4, 1}, {4, 4, 4, 16, 64}},
      {"the stencil aspect of D24S8", VK_IMAGE_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT,
       VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0, {4, 4, 1}, {4, 4, 1, 4, 16}},
   };
   for (const row &r : rows) {
      vk_image_obj image = {};
      // Type and format are the only image fields set. The type matters because a 1D image has a
      // single row even though its region here claims a height of 6.
      image.image_type = r.type;
      image.format = r.format;
      VkBufferImageCopy2 region = {};
      region.sType = VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2;
      region.bufferRowLength = r.row_length;
      region.bufferImageHeight = r.image_height;
      region.imageSubresource.aspectMask = r.aspect;
      // The region's extent is larger than a 1D image allows in one row on purpose, so the height
      // must come out as 1.
      region.imageExtent = r.extent;
      const vk_image_buffer_layout l = vk_image_copy_buffer_layout(&image, &region);
      EXPECT_EQ(l.row_length, r.want.row_length) << r.what;
      EXPECT_EQ(l.image_height, r.want.image_height) << r.what;
      EXPECT_EQ(l.element_size, r.want.element_size) << r.what;
      EXPECT_EQ(l.row_stride, r.want.row_stride) << r.what;
      EXPECT_EQ(l.image_stride, r.want.image_stride) << r.what;
   }
}

TEST(Image, StencilLayoutsOfRenderPassStructures)
{
   VkAttachmentDescription2 atts[3] = {};
   atts[0].format = VK_FORMAT_R8G8B8A8_UNORM;
   atts[1].format = VK_FORMAT_D24_UNORM_S8_UINT;
   // The two layouts differ so that the checks show which one the function's second argument
   // picks: false for the initial layout, true for the final one.
   atts[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
   atts[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
   const VkAttachmentDescriptionStencilLayout dsl = {
      VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_STENCIL_LAYOUT, nullptr,
      VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL};
   // The same attachment with a stencil structure added, so any difference in the results comes
   // from the chain alone.
   atts[2] = atts[1];
   atts[2].pNext = &dsl;
   // A color format has no stencil part, so there is no layout to report.
   EXPECT_EQ(vk_att_desc_stencil_layout(&atts[0], false), VK_IMAGE_LAYOUT_UNDEFINED);
   // Without the structure, stencil shares the layout given for the whole attachment.
   EXPECT_EQ(vk_att_desc_stencil_layout(&atts[1], false), atts[1].initialLayout);
   EXPECT_EQ(vk_att_desc_stencil_layout(&atts[1], true), atts[1].finalLayout);
   EXPECT_EQ(vk_att_desc_stencil_layout(&atts[2], false), VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL);
   EXPECT_EQ(vk_att_desc_stencil_layout(&atts[2], true), VK_IMAGE_LAYOUT_GENERAL);

   const VkAttachmentReferenceStencilLayout rsl = {
      VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_STENCIL_LAYOUT, nullptr, VK_IMAGE_LAYOUT_GENERAL};
   // The reference names attachment 1, the D24S8 one. The format is found through this index,
   // which is why the function also needs the attachment array.
   VkAttachmentReference2 ref = {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, 1,
                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0};
   EXPECT_EQ(vk_att_ref_stencil_layout(&ref, atts), ref.layout);
   ref.pNext = &rsl;
   EXPECT_EQ(vk_att_ref_stencil_layout(&ref, atts), VK_IMAGE_LAYOUT_GENERAL);
   // The stencil structure is still chained, but attachment 0 is a color format, and that takes
   // precedence.
   ref.attachment = 0;
   EXPECT_EQ(vk_att_ref_stencil_layout(&ref, atts), VK_IMAGE_LAYOUT_UNDEFINED);
   // VK_ATTACHMENT_UNUSED is the largest 32-bit value and no index, so it has to be caught before
   // the array is read.
   ref.attachment = VK_ATTACHMENT_UNUSED;
   EXPECT_EQ(vk_att_ref_stencil_layout(&ref, atts), VK_IMAGE_LAYOUT_UNDEFINED);
}

// Holds the argument of the latest recorded call. It is a global because the entry point's fixed
// signature leaves no room for a pointer to test data.
VkImageSubresource2 g_sub;
// The signature and calling convention must match the real entry point exactly, since it is stored
// as a plain function pointer and cast back before the call.
VKAPI_ATTR void VKAPI_CALL record_layout2(VkDevice, VkImage, const VkImageSubresource2 *sub,
                                          VkSubresourceLayout2 *layout)
{
   // The whole structure is copied, because the one passed in may exist only for the duration of
   // this call.
   g_sub = *sub;
   // All five numbers differ, so a field copied to the wrong place in the older structure would be
   // noticed.
   layout->subresourceLayout = {64, 4096, 256, 1024, 2048};
}

TEST(Image, GenericQueries)
{
   test_runtime rt;
   // The older query has no logic of its own to test beyond passing the call on, so the newer one
   // is replaced in this device's table.
   rt.device->dispatch.slots[VK_DEVICE_SLOT_GetImageSubresourceLayout2] =
      (PFN_vkVoidFunction)record_layout2;
   vk_image_obj image = {};
   image.drm_format_mod = 0x0100000000000002ull;
   // Level and layer have different values, so exchanging them would be caught.
   const VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 2, 3};
   VkSubresourceLayout layout = {};
   VkDevice dev = vk_device_to_handle(rt.device.get());
   vk_generic_GetImageSubresourceLayout(dev, vk_obj_to_handle<VkImage>(&image), &sub, &layout);
   // The older structure has no type field, so the runtime has to fill this in when it builds the
   // newer one.
   EXPECT_EQ(g_sub.sType, VK_STRUCTURE_TYPE_IMAGE_SUBRESOURCE_2);
   EXPECT_EQ(g_sub.imageSubresource.mipLevel, 2u);
   EXPECT_EQ(g_sub.imageSubresource.arrayLayer, 3u);
   // The first and the last field of the result are checked, which shows that the layout was
   // copied back to the caller from end to end.
   EXPECT_EQ(layout.offset, 64u);
   EXPECT_EQ(layout.depthPitch, 2048u);

   VkImageDrmFormatModifierPropertiesEXT props = {};
   // The modifier is read straight from the image, where the test stored it by hand, and must come
   // back with all 64 bits intact.
   EXPECT_EQ(vk_generic_GetImageDrmFormatModifierPropertiesEXT(
                dev, vk_obj_to_handle<VkImage>(&image), &props),
             VK_SUCCESS);
   EXPECT_EQ(props.drmFormatModifier, 0x0100000000000002ull);
}

} // namespace

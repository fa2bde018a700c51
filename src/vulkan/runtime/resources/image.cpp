// Runtime images and image views, and the layout and aspect helpers.

#include "vulkan/runtime/resources/image.h"

#include <algorithm>

#include "util/format/format_desc.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/resources/format.h"

namespace {

// The window-system layer's private image-create record.
constexpr VkStructureType VK_STRUCTURE_TYPE_WSI_IMAGE_CREATE = (VkStructureType)1000001002;
// Found in the pNext chain by its sType and read through a cast, so the order and types of the
// members must agree with what the window-system layer writes. As in any Vulkan chain struct,
// sType and pNext come first.
struct vk_wsi_image_create_record {
   VkStructureType sType;
   const void *pNext;
   bool scanout;
   bool blit_src;
};

// VkExternalFormatANDROID, whose declaration belongs to a platform this build has no header
// for.
struct vk_external_format_android {
   VkStructureType sType;
   void *pNext;
   uint64_t externalFormat;
};

// Gives the block's dimensions in texels and its size in bits. The result is null for a format
// without an internal format, and callers must handle that.
const util_format_block *vk_format_block(VkFormat format)
{
   const pipe_format pf = vk_format_to_internal_format(format);
   if (pf == PIPE_FORMAT_NONE)
      return nullptr;
   return &util_format_lookup_desc(pf)->block;
}

// Judges by block size alone: any format whose block is wider or taller than one texel counts. A
// format without a block description does not.
bool vk_format_is_block_compressed(VkFormat format)
{
   const util_format_block *b = vk_format_block(format);
   return b && (b->width > 1 || b->height > 1);
}

// With v = 10 and d = 4 this gives 13 / 4 = 3. A divisor of 0 returns v unchanged, and v + d - 1
// must fit in 32 bits.
uint32_t vk_div_round_up(uint32_t v, uint32_t d)
{
   return d ? (v + d - 1) / d : v;
}

// Shifting a 32-bit value by 32 or more is undefined in C++, so such levels are taken as 0 first.
// The result is at least 1: 20 gives 10 at level 1, and 0 raised to 1 at level 5.
uint32_t vk_minify(uint32_t v, uint32_t level)
{
   return std::max<uint32_t>(level < 32 ? v >> level : 0, 1);
}

} // namespace

// Initializes storage that the caller owns, and is paired with vk_image_teardown. Values are
// copied out of info and its chain, and the image keeps no pointer to either.
void vk_image_setup(vk_device_obj *device, vk_image_obj *image, const VkImageCreateInfo *info)
{
   vk_obj_base_setup(device, &image->base, VK_OBJECT_TYPE_IMAGE);
   image->create_flags = info->flags;
   image->image_type = info->imageType;
   image->format = info->format;
   image->extent = info->extent;
   // Dimensions the image type does not have are forced to 1, whatever info holds, so view setup
   // can minify all three without looking at the type.
   if (info->imageType != VK_IMAGE_TYPE_3D)
      image->extent.depth = 1;
   if (info->imageType == VK_IMAGE_TYPE_1D)
      image->extent.height = 1;
   image->mip_levels = info->mipLevels;
   image->array_layers = info->arrayLayers;
   image->samples = info->samples;
   image->tiling = info->tiling;
   image->usage = info->usage;
   image->sharing_mode = info->sharingMode;
   image->aspects = vk_format_aspect_mask(info->format);

   image->stencil_usage = 0;
   // Stencil usage stays 0 for a format without stencil. Otherwise a chained struct sets it
   // separately, and without one stencil shares the image's usage.
   if (image->aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
      auto *su = vk_chain_find<VkImageStencilUsageCreateInfo>(
         info->pNext, VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO);
      image->stencil_usage = su ? su->stencilUsage : info->usage;
   }
   auto *ext = vk_chain_find<VkExternalMemoryImageCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
   image->external_handle_types = ext ? ext->handleTypes : 0;
   auto *android = vk_chain_find<vk_external_format_android>(
      info->pNext, VK_STRUCTURE_TYPE_EXTERNAL_FORMAT_ANDROID);
   image->android_external_format = android ? (uint32_t)android->externalFormat : 0;
   auto *wsi =
      vk_chain_find<vk_wsi_image_create_record>(info->pNext, VK_STRUCTURE_TYPE_WSI_IMAGE_CREATE);
   image->wsi_legacy_scanout = wsi && wsi->scanout;
   // Setup knows no modifier yet. vk_generic_GetImageDrmFormatModifierPropertiesEXT returns this
   // field as it stands, so a chosen modifier has to be stored after setup.
   image->drm_format_mod = VK_DRM_FORMAT_MOD_INVALID;
}

void vk_image_teardown(vk_image_obj *image)
{
   vk_obj_base_teardown(&image->base);
}

// For depth and stencil together only the usages common to both remain: sampled plus attachment
// for depth, with attachment alone for stencil, gives attachment alone. The mask is compared as a
// whole, and other masks give the main usage.
VkImageUsageFlags vk_image_usage_for_aspect(const vk_image_obj *image, VkImageAspectFlags aspect)
{
   if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT)
      return image->stencil_usage;
   if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
      return image->usage & image->stencil_usage;
   return image->usage;
}

// Color on a multi-planar image stands for all its planes: with three planes it becomes PLANE_0 |
// PLANE_1 | PLANE_2. Other masks pass through unchanged.
VkImageAspectFlags vk_image_widen_aspect_mask(const vk_image_obj *image, VkImageAspectFlags aspect)
{
   return aspect == VK_IMAGE_ASPECT_COLOR_BIT ? image->aspects : aspect;
}

// The image must already be set up, because its format, extent, counts and usages are read here.
// The steps depend on each other: aspects and format come first, then the extent of the base
// level, the layer count that may use its depth, the conversion to blocks, the slice range, and
// the usage taken from the final aspects.
void vk_image_view_setup(vk_device_obj *device, vk_image_view_obj *view,
                         const VkImageViewCreateInfo *info)
{
   vk_image_obj *image = vk_image_from_handle(info->image);
   const VkImageSubresourceRange &range = info->subresourceRange;
   vk_obj_base_setup(device, &view->base, VK_OBJECT_TYPE_IMAGE_VIEW);
   view->create_flags = info->flags;
   view->image = image;
   view->view_type = info->viewType;

   // An undefined view format inherits the image's format.
   view->format = info->format == VK_FORMAT_UNDEFINED ? image->format : info->format;
   view->aspects = range.aspectMask;
   // Driver-internal views keep the aspect mask and format they were given, so a driver can view
   // an aspect in a format of its own choice. Other views have both adjusted here.
   if (!(info->flags & VK_IMAGE_VIEW_CREATE_DRIVER_INTERNAL_BIT)) {
      view->aspects = vk_image_widen_aspect_mask(image, range.aspectMask);
      // A view of one half of a combined format takes the format of that half: D24_UNORM_S8_UINT
      // becomes S8_UINT for stencil and X8_D24_UNORM_PACK32 for depth. A mask with both bits keeps
      // the combined format.
      if (range.aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT) {
         view->format = VK_FORMAT_S8_UINT;
      } else if (range.aspectMask == VK_IMAGE_ASPECT_DEPTH_BIT) {
         switch (view->format) {
         case VK_FORMAT_D16_UNORM_S8_UINT:
            view->format = VK_FORMAT_D16_UNORM;
            break;
         case VK_FORMAT_D24_UNORM_S8_UINT:
            view->format = VK_FORMAT_X8_D24_UNORM_PACK32;
            break;
         case VK_FORMAT_D32_SFLOAT_S8_UINT:
            view->format = VK_FORMAT_D32_SFLOAT;
            break;
         default:
            break;
         }
      }
   }

   const VkComponentSwizzle identity[4] = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G,
                                           VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
   const VkComponentSwizzle given[4] = {info->components.r, info->components.g,
                                        info->components.b, info->components.a};
   // IDENTITY means the channel at the same position, so it is replaced by R, G, B or A, and the
   // stored swizzle does not contain it.
   for (int i = 0; i < 4; i++)
      view->swizzle[i] = given[i] == VK_COMPONENT_SWIZZLE_IDENTITY ? identity[i] : given[i];

   view->base_mip_level = range.baseMipLevel;
   // With 10 levels and a base level of 3, the remaining count is 7. The subtraction is unsigned,
   // so the base level must lie within the image.
   view->level_count = range.levelCount == VK_REMAINING_MIP_LEVELS
                          ? image->mip_levels - range.baseMipLevel
                          : range.levelCount;
   // This is the size of the view's base level, still in texels.
   view->extent = {vk_minify(image->extent.width, range.baseMipLevel),
                   vk_minify(image->extent.height, range.baseMipLevel),
                   vk_minify(image->extent.depth, range.baseMipLevel)};

   const bool image_3d = image->image_type == VK_IMAGE_TYPE_3D;
   const bool view_2d = info->viewType == VK_IMAGE_VIEW_TYPE_2D ||
                        info->viewType == VK_IMAGE_VIEW_TYPE_2D_ARRAY;
   view->base_array_layer = range.baseArrayLayer;
   // A 2D view of a 3D image treats depth slices as layers, so the remaining count comes from the
   // depth of the base level. A depth of 16 at level 1 is 8, and a base layer of 2 leaves 6. Other
   // views count from the image's array layers.
   if (range.layerCount != VK_REMAINING_ARRAY_LAYERS)
      view->layer_count = range.layerCount;
   else if (image_3d && view_2d)
      view->layer_count = view->extent.depth - range.baseArrayLayer;
   else
      view->layer_count = image->array_layers - range.baseArrayLayer;

   // Views of a compressed image in an uncompressed format address it in blocks.
   if (vk_format_is_block_compressed(image->format) && !vk_format_is_block_compressed(view->format)) {
      // The texel extent is minified before it is divided. A width of 20 at level 1 is 10 texels,
      // or 3 blocks of width 4; dividing first would give 5 blocks, minified to 2, and lose the
      // partly filled one.
      const util_format_block *b = vk_format_block(image->format);
      view->extent.width = vk_div_round_up(view->extent.width, b->width);
      view->extent.height = vk_div_round_up(view->extent.height, b->height);
      view->extent.depth = vk_div_round_up(view->extent.depth, b->depth);
   }

   // By default the range covers the full depth, which is a single slice for 1D and 2D images,
   // whose depth was forced to 1.
   view->storage.z_slice_offset = 0;
   view->storage.z_slice_count = view->extent.depth;
   if (image_3d) {
      if (info->viewType == VK_IMAGE_VIEW_TYPE_3D) {
         // A chained slice range narrows a 3D view. With a depth of 16 and an offset of 4, the
         // remaining count is 12.
         auto *sliced = vk_chain_find<VkImageViewSlicedCreateInfoEXT>(
            info->pNext, VK_STRUCTURE_TYPE_IMAGE_VIEW_SLICED_CREATE_INFO_EXT);
         if (sliced) {
            view->storage.z_slice_offset = sliced->sliceOffset;
            view->storage.z_slice_count = sliced->sliceCount == VK_REMAINING_3D_SLICES_EXT
                                             ? view->extent.depth - sliced->sliceOffset
                                             : sliced->sliceCount;
         }
      } else {
         // For other views of a 3D image the layer range already counts depth slices, so it serves
         // as the slice range.
         view->storage.z_slice_offset = view->base_array_layer;
         view->storage.z_slice_count = view->layer_count;
      }
   }

   auto *min_lod = vk_chain_find<VkImageViewMinLodCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT);
   // Without the chained struct the minimum is 0, which clamps nothing.
   view->min_lod = min_lod ? min_lod->minLod : 0.0f;

   // Has to follow the aspect handling above, since stencil may have a usage of its own. A chained
   // usage then replaces this value and is not intersected with it.
   view->usage = vk_image_usage_for_aspect(image, view->aspects);
   auto *usage = vk_chain_find<VkImageViewUsageCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
   if (usage)
      view->usage = usage->usage;
}

// The size is that of the driver's record, which begins with vk_image_view_obj and must be at
// least as large. A null result means the allocation failed and setup did not run.
void *vk_image_view_new(vk_device_obj *device, const VkImageViewCreateInfo *info,
                        const VkAllocationCallbacks *alloc, size_t size)
{
   auto *view = (vk_image_view_obj *)vk_obj_new_zeroed(device, alloc, size,
                                                       VK_OBJECT_TYPE_IMAGE_VIEW);
   if (!view)
      return nullptr;
   vk_image_view_setup(device, view, info);
   return view;
}

void vk_image_view_delete(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                          vk_image_view_obj *view)
{
   vk_obj_delete(device, alloc, view);
}

// Computes how a copy region is laid out in the buffer, with strides in bytes. Take 4x4 blocks of
// 8 bytes, a 10x6 region and both buffer lengths 0: a row is 3 blocks or 24 bytes, and 2 block
// rows make an image stride of 48.
vk_image_buffer_layout vk_image_copy_buffer_layout(const vk_image_obj *image,
                                                   const VkBufferImageCopy2 *region)
{
   vk_image_buffer_layout l = {};
   // Zero means tightly packed in Vulkan, so the region's own extent is used. Row length and image
   // height are in texels, not blocks.
   l.row_length = region->bufferRowLength ? region->bufferRowLength : region->imageExtent.width;
   if (region->bufferImageHeight)
      l.image_height = region->bufferImageHeight;
   else
      l.image_height = image->image_type == VK_IMAGE_TYPE_1D ? 1 : region->imageExtent.height;
   // A buffer copy handles one aspect, so the element is that aspect's and not the combined
   // format's: for D24_UNORM_S8_UINT stencil takes 1 byte per texel and depth takes 4.
   const VkFormat format = vk_format_for_aspect(image->format, region->imageSubresource.aspectMask);
   const util_format_block *b = vk_format_block(format);
   const uint32_t bw = b ? b->width : 1;
   const uint32_t bh = b ? b->height : 1;
   // A format without a block description gets an element size of 0, which makes both strides 0 as
   // well.
   l.element_size = b ? b->bits / 8 : 0;
   l.row_stride = l.element_size * vk_div_round_up(l.row_length, bw);
   // The cast makes the multiplication 64-bit, so a large image's stride is not cut to 32 bits.
   l.image_stride = (uint64_t)l.row_stride * vk_div_round_up(l.image_height, bh);
   return l;
}

// ---------------------------------------------------------------------------------------------
// Layouts

bool vk_image_layout_read_only_for_aspect(VkImageLayout layout, VkImageAspectFlagBits aspect)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_GENERAL:
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ:
   case VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT:
      return false;
   // The two mixed layouts are read-only for one half only, so the answer depends on the aspect
   // asked about.
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
      return aspect == VK_IMAGE_ASPECT_DEPTH_BIT;
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
      return aspect == VK_IMAGE_ASPECT_STENCIL_BIT;
   default:
      // UNDEFINED, the read-only core layouts, PREINITIALIZED and every other extension layout.
      return true;
   }
}

// Reduces a layout to what it means for depth alone: DEPTH_READ_ONLY_STENCIL_ATTACHMENT becomes
// DEPTH_READ_ONLY. Layouts that do not cover depth and stencil together, and GENERAL, come back
// unchanged.
VkImageLayout vk_image_layout_depth_only(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL:
      return VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL:
      return VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL;
   default:
      return layout;
   }
}

// The stencil counterpart of vk_image_layout_depth_only, in which the two mixed layouts swap
// groups: DEPTH_READ_ONLY_STENCIL_ATTACHMENT is an attachment layout here and a read-only one
// there.
VkImageLayout vk_image_layout_stencil_only(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL:
      return VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL;
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL:
      return VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL;
   default:
      return layout;
   }
}

// Lists the usages a layout permits for one aspect. This is an upper bound that does not consider
// the image: GENERAL sets every bit, including usages the image was not created with. The aspect
// matters only for the mixed layouts and the generic attachment layouts.
VkImageUsageFlags vk_image_layout_usage_bits(VkImageLayout layout, VkImageAspectFlagBits aspect)
{
   constexpr VkImageUsageFlags read_only_ds = VK_IMAGE_USAGE_SAMPLED_BIT |
                                              VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                              VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
   const bool ds_aspect =
      aspect == VK_IMAGE_ASPECT_DEPTH_BIT || aspect == VK_IMAGE_ASPECT_STENCIL_BIT;
   // The generic attachment layouts do not say which kind of attachment they hold, so the aspect
   // decides between color and depth-stencil.
   const VkImageUsageFlags attachment = ds_aspect ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                  : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   switch (layout) {
   case VK_IMAGE_LAYOUT_GENERAL:
   case VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR:
      return ~(VkImageUsageFlags)0;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL:
      return VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL:
      return read_only_ds;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL:
      return VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
      // The depth half is read-only here and may also be sampled, while the stencil half is only
      // an attachment. An aspect that is neither has no usage in this layout.
      if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT)
         return read_only_ds;
      return aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : 0;
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
      if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT)
         return read_only_ds;
      return aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : 0;
   case VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL:
      return attachment;
   case VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT:
   case VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ:
      // These layouts allow reading an attachment while rendering to it, so the sampling and input
      // bits are joined with the attachment bit.
      return VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | attachment;
   case VK_IMAGE_LAYOUT_VIDEO_DECODE_DST_KHR:
      return VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR;
   case VK_IMAGE_LAYOUT_VIDEO_DECODE_SRC_KHR:
      return VK_IMAGE_USAGE_VIDEO_DECODE_SRC_BIT_KHR;
   case VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR:
      return VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;
   case VK_IMAGE_LAYOUT_VIDEO_ENCODE_DST_KHR:
      return VK_IMAGE_USAGE_VIDEO_ENCODE_DST_BIT_KHR;
   case VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR:
      return VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR;
   case VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR:
      return VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
   case VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT:
      return VK_IMAGE_USAGE_FRAGMENT_DENSITY_MAP_BIT_EXT;
   case VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR:
      return VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;
   case VK_IMAGE_LAYOUT_VIDEO_ENCODE_QUANTIZATION_MAP_KHR:
      // Both kinds of quantization map live in this layout.
      return VK_IMAGE_USAGE_VIDEO_ENCODE_QUANTIZATION_DELTA_MAP_BIT_KHR |
             VK_IMAGE_USAGE_VIDEO_ENCODE_EMPHASIS_MAP_BIT_KHR;
   default:
      // UNDEFINED, PREINITIALIZED, PRESENT_SRC and layouts without an image usage.
      return 0;
   }
}

VkImageLayout vk_att_ref_stencil_layout(const VkAttachmentReference2 *ref,
                                        const VkAttachmentDescription2 *attachments)
{
   // The unused check has to come first, because VK_ATTACHMENT_UNUSED is the largest 32-bit value
   // and cannot index the array. UNDEFINED tells the caller that the reference has no stencil
   // part.
   if (ref->attachment == VK_ATTACHMENT_UNUSED ||
       !(vk_format_aspect_mask(attachments[ref->attachment].format) & VK_IMAGE_ASPECT_STENCIL_BIT))
      return VK_IMAGE_LAYOUT_UNDEFINED;
   auto *sl = vk_chain_find<VkAttachmentReferenceStencilLayout>(
      ref->pNext, VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_STENCIL_LAYOUT);
   // Without a separate stencil layout, stencil shares the layout given for the whole reference.
   return sl ? sl->stencilLayout : ref->layout;
}

// Picks the layout after the render pass when final is true, and the one before it otherwise. A
// format without stencil gives UNDEFINED for both.
VkImageLayout vk_att_desc_stencil_layout(const VkAttachmentDescription2 *desc, bool final)
{
   if (!(vk_format_aspect_mask(desc->format) & VK_IMAGE_ASPECT_STENCIL_BIT))
      return VK_IMAGE_LAYOUT_UNDEFINED;
   auto *sl = vk_chain_find<VkAttachmentDescriptionStencilLayout>(
      desc->pNext, VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_STENCIL_LAYOUT);
   // The chained struct supplies both ends at once, so initial and final stencil layouts come from
   // the same source.
   if (sl)
      return final ? sl->stencilFinalLayout : sl->stencilInitialLayout;
   return final ? desc->finalLayout : desc->initialLayout;
}

// ---------------------------------------------------------------------------------------------
// Entry points

VKAPI_ATTR void VKAPI_CALL vk_generic_GetImageSubresourceLayout(
   VkDevice _device, VkImage image, const VkImageSubresource *pSubresource,
   VkSubresourceLayout *pLayout)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   VkImageSubresource2 sub = {};
   sub.sType = VK_STRUCTURE_TYPE_IMAGE_SUBRESOURCE_2;
   sub.imageSubresource = *pSubresource;
   VkSubresourceLayout2 layout = {};
   layout.sType = VK_STRUCTURE_TYPE_SUBRESOURCE_LAYOUT_2;
   // Calling through the dispatch table reaches the implementation installed for this device. The
   // wrappers carry no chains, so only the base layout is requested and copied back.
   auto next = (PFN_vkGetImageSubresourceLayout2)
      device->dispatch.slots[VK_DEVICE_SLOT_GetImageSubresourceLayout2];
   next(_device, image, &sub, &layout);
   *pLayout = layout.subresourceLayout;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetImageDrmFormatModifierPropertiesEXT(
   VkDevice, VkImage image, VkImageDrmFormatModifierPropertiesEXT *pProperties)
{
   // Reports the stored modifier, which is VK_DRM_FORMAT_MOD_INVALID until something replaces the
   // value from vk_image_setup.
   pProperties->drmFormatModifier = vk_image_from_handle(image)->drm_format_mod;
   return VK_SUCCESS;
}

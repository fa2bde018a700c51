// vk_image_obj and vk_image_view_obj: the generic part of images and image views, which the
// driver's records embed first, and the layout and aspect helpers that render passes, barriers
// and copies use.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

// The invalid DRM format modifier, which an image holds until the driver chooses one.
inline constexpr uint64_t VK_DRM_FORMAT_MOD_INVALID = 0x00FFFFFFFFFFFFFFull;
// A view create flag of the driver's own views: the format and aspects are taken as given.
inline constexpr VkImageViewCreateFlags VK_IMAGE_VIEW_CREATE_DRIVER_INTERNAL_BIT = 0x80000000u;

struct vk_image_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_IMAGE
   VkImageCreateFlags create_flags;
   VkImageType image_type;
   VkFormat format;
   VkExtent3D extent; // depth 1 unless 3D, height 1 for 1D
   uint32_t mip_levels;
   uint32_t array_layers;
   VkSampleCountFlagBits samples;
   VkImageTiling tiling;
   VkImageUsageFlags usage;
   VkSharingMode sharing_mode;
   VkImageAspectFlags aspects; // every aspect of the format
   VkImageUsageFlags stencil_usage; // 0 when the format has no stencil
   VkExternalMemoryHandleTypeFlags external_handle_types;
   uint32_t android_external_format;
   bool wsi_legacy_scanout;
   uint64_t drm_format_mod;
};

struct vk_image_view_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_IMAGE_VIEW
   VkImageViewCreateFlags create_flags;
   vk_image_obj *image;
   VkImageViewType view_type;
   VkFormat format;
   VkComponentSwizzle swizzle[4]; // never IDENTITY
   VkImageAspectFlags aspects;
   uint32_t base_mip_level;
   uint32_t level_count;
   uint32_t base_array_layer;
   uint32_t layer_count;
   struct {
      uint32_t z_slice_offset;
      uint32_t z_slice_count;
   } storage; // 3D slices for storage use
   float min_lod;
   VkExtent3D extent; // of the base level, in view-format elements
   VkImageUsageFlags usage;
};

inline vk_image_obj *vk_image_from_handle(VkImage image)
{
   return vk_obj_from_handle<vk_image_obj>(image);
}

inline vk_image_view_obj *vk_image_view_from_handle(VkImageView view)
{
   return vk_obj_from_handle<vk_image_view_obj>(view);
}

void vk_image_setup(vk_device_obj *device, vk_image_obj *image, const VkImageCreateInfo *info);
void vk_image_teardown(vk_image_obj *image);

void vk_image_view_setup(vk_device_obj *device, vk_image_view_obj *view,
                         const VkImageViewCreateInfo *info);
// The driver's view record of `size` bytes (vk_image_view_obj first), zeroed and set up; null
// when it cannot be allocated.
void *vk_image_view_new(vk_device_obj *device, const VkImageViewCreateInfo *info,
                        const VkAllocationCallbacks *alloc, size_t size);
void vk_image_view_delete(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                          vk_image_view_obj *view);

VkImageUsageFlags vk_image_usage_for_aspect(const vk_image_obj *image, VkImageAspectFlags aspect);
VkImageAspectFlags vk_image_widen_aspect_mask(const vk_image_obj *image, VkImageAspectFlags aspect);

// Where one region of a buffer-image copy lies in the buffer.
struct vk_image_buffer_layout {
   uint32_t row_length;   // in texels
   uint32_t image_height; // in texels
   uint32_t element_size; // bytes per block of the aspect's format
   uint32_t row_stride;   // bytes
   uint64_t image_stride; // bytes
};

vk_image_buffer_layout vk_image_copy_buffer_layout(const vk_image_obj *image,
                                                   const VkBufferImageCopy2 *region);

bool vk_image_layout_read_only_for_aspect(VkImageLayout layout, VkImageAspectFlagBits aspect);
VkImageLayout vk_image_layout_depth_only(VkImageLayout layout);
VkImageLayout vk_image_layout_stencil_only(VkImageLayout layout);
// The usages an image must have to be in `layout` for `aspect`.
VkImageUsageFlags vk_image_layout_usage_bits(VkImageLayout layout, VkImageAspectFlagBits aspect);
// The stencil layout of an attachment reference (UNDEFINED when unused or without stencil).
VkImageLayout vk_att_ref_stencil_layout(const VkAttachmentReference2 *ref,
                                        const VkAttachmentDescription2 *attachments);
// The initial or final stencil layout of an attachment description.
VkImageLayout vk_att_desc_stencil_layout(const VkAttachmentDescription2 *desc, bool final);

VKAPI_ATTR void VKAPI_CALL vk_generic_GetImageSubresourceLayout(
   VkDevice device, VkImage image, const VkImageSubresource *pSubresource,
   VkSubresourceLayout *pLayout);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetImageDrmFormatModifierPropertiesEXT(
   VkDevice device, VkImage image, VkImageDrmFormatModifierPropertiesEXT *pProperties);

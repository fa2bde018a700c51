// Images: the driver's image record, its planes' surface layouts and the memory bindings they
// are placed in, and the entry points that create, destroy, bind and describe images.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_surf.h"
#include "vulkan/runtime/image.h"
#include "vulkan/vulkan.h"

struct ozk_kernel_bo;
struct ozk_logical_device;

enum ozk_image_binding_kind : uint32_t {
  OZK_IMAGE_BINDING_MAIN = 0,
  OZK_IMAGE_BINDING_PLANE_0 = 1,
  OZK_IMAGE_BINDING_PLANE_1 = 2,
  OZK_IMAGE_BINDING_PLANE_2 = 3,
  OZK_IMAGE_BINDING_PRIVATE = 4,
  OZK_IMAGE_BINDING_COUNT = 5,
};

struct ozk_image_memory_range {
  uint32_t binding;
  uint64_t offset;
  uint64_t size;
  uint32_t alignment;
};

// A bound address: a buffer object and an offset into it.
struct ozk_image_address {
  ozk_kernel_bo *bo;
  uint64_t offset;
};

struct ozk_image_binding {
  ozk_image_memory_range memory_range; // the container of everything placed in the binding
  ozk_image_address address;
};

struct ozk_image_surface {
  qsf_surf surf;
  ozk_image_memory_range memory_range;
};

struct ozk_image_plane {
  ozk_image_surface primary_surface;
  ozk_image_surface shadow_surface;
  qsf_aux_usage aux_usage;
  ozk_image_surface aux_surface;
  ozk_image_memory_range fast_clear_memory_range;
  bool can_fast_clear_non_zero;
};


struct ozk_image_obj {
  vk_image_obj vk; // first: handles point here
  uint32_t n_planes;
  bool disjoint;
  bool from_wsi;
  bool deferred_external;
  bool owns_main_bo;
  ozk_image_binding bindings[OZK_IMAGE_BINDING_COUNT];
  ozk_image_plane planes[3];
};

inline ozk_image_obj *ozk_image_from_handle(VkImage image) {
  return (ozk_image_obj *)(uintptr_t)image;
}

// The surface usage of one aspect of an image.
uint64_t ozk_image_surface_usage(VkImageCreateFlags flags, VkImageUsageFlags usage, uint64_t extra_usage,
                                 VkImageAspectFlagBits aspect);
// Lays the image out from its create info into a zero-filled record.
VkResult ozk_image_init(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info);
// Releases the buffer objects the record holds (the runtime part stays).
void ozk_image_finish(ozk_logical_device *device, ozk_image_obj *image);
// The plane of an aspect: the number of the image's aspects below the aspect bit.
uint32_t ozk_image_aspect_to_plane(const ozk_image_obj *image, VkImageAspectFlags aspect);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateImage(VkDevice device, const VkImageCreateInfo *pCreateInfo,
                                               const VkAllocationCallbacks *pAllocator, VkImage *pImage);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyImage(VkDevice device, VkImage image, const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL ozk_GetImageMemoryRequirements2(VkDevice device, const VkImageMemoryRequirementsInfo2 *pInfo,
                                                           VkMemoryRequirements2 *pMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageMemoryRequirements(VkDevice device,
                                                                const VkDeviceImageMemoryRequirements *pInfo,
                                                                VkMemoryRequirements2 *pMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSparseMemoryRequirements2(
    VkDevice device, const VkImageSparseMemoryRequirementsInfo2 *pInfo, uint32_t *pSparseMemoryRequirementCount,
    VkSparseImageMemoryRequirements2 *pSparseMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageSparseMemoryRequirements(
    VkDevice device, const VkDeviceImageMemoryRequirements *pInfo, uint32_t *pSparseMemoryRequirementCount,
    VkSparseImageMemoryRequirements2 *pSparseMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL ozk_BindImageMemory2(VkDevice device, uint32_t bindInfoCount,
                                                    const VkBindImageMemoryInfo *pBindInfos);
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSubresourceLayout(VkDevice device, VkImage image,
                                                         const VkImageSubresource *pSubresource,
                                                         VkSubresourceLayout *pLayout);

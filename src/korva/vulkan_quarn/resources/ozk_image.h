// Images: the driver's image record, its planes' surface layouts and the memory bindings they
// are placed in, and the entry points that create, destroy, bind and describe images.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "vulkan/runtime/resources/image.h"
#include "vulkan/vulkan.h"

struct ozk_kernel_bo;
struct korva_device_info;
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

struct ozk_image_binding {
  ozk_image_memory_range memory_range; // the container of everything placed in the binding
  ozk_gpu_addr address;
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
  // Set once the decode prefill wrote the neutral chroma into plane 1; never cleared.
  bool video_prefilled;
  ozk_image_binding bindings[OZK_IMAGE_BINDING_COUNT];
  ozk_image_plane planes[3];
  // The H.264 decoder's two ranges in the private binding and their per-layer strides.
  ozk_image_memory_range video_ranges[2];
  uint32_t video_strides[2];
};

// What the creation front end hands to the set-up: the create info, the tilings allowed
// (qsf_tiling bits; 0: no restriction) and surface usage added to every plane.
struct ozk_image_create_info_ext {
  const VkImageCreateInfo *info;
  uint32_t tiling_flags;
  uint64_t extra_usage;
};

// The offset value that places a range after what its binding holds already.
inline constexpr uint64_t OZK_IMAGE_OFFSET_IMPLICIT = ~0ull;

inline ozk_image_obj *ozk_image_from_handle(VkImage image) {
  return (ozk_image_obj *)(uintptr_t)image;
}

// The surface usage of one aspect of an image.
uint64_t ozk_image_surface_usage(VkImageCreateFlags flags, VkImageUsageFlags usage, uint64_t extra_usage,
                                 VkImageAspectFlagBits aspect);
// Lays the image out from its create info into a zero-filled record. On failure the record
// holds nothing: its runtime part is torn down and no buffer object is kept.
VkResult ozk_image_init(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info);
VkResult ozk_image_setup(ozk_logical_device *device, ozk_image_obj *image, const ozk_image_create_info_ext *ext);
// Places a range of size bytes in a binding (plane bindings fold into the main one unless the
// image is disjoint); offset OZK_IMAGE_OFFSET_IMPLICIT places it after the binding's content.
VkResult image_binding_grow(ozk_logical_device *device, ozk_image_obj *image, uint32_t binding, uint64_t offset,
                            uint64_t size, uint32_t alignment, ozk_image_memory_range *out);
// Adds the auxiliary surface a plane may carry (HiZ layout, CCS_D or MCS with its fast-clear
// state range); nothing with the disable-aux usage.
VkResult ozk_image_add_aux_surface(ozk_logical_device *device, ozk_image_obj *image, uint32_t plane,
                                   VkImageAspectFlagBits aspect, uint64_t offset, uint32_t row_pitch,
                                   uint64_t extra_usage);
// Lays the planes of an arrayed multi-planar video image out together, layer by layer.
VkResult ozk_image_layout_interleaved(ozk_logical_device *device, ozk_image_obj *image, uint32_t tiling_flags,
                                      uint64_t extra_usage);
// Releases the buffer objects the record holds (the runtime part stays).
void ozk_image_finish(ozk_logical_device *device, ozk_image_obj *image);
// The fast-clear state of a plane holds the packed clear colour that surface states point at,
// then the fast-clear type word: its byte offset within the state.
inline uint32_t ozk_fast_clear_type_offset(const qsf_device &q) {
  return q.ss_clear_state_size > q.ss_clear_value_size ? q.ss_clear_state_size : q.ss_clear_value_size;
}
// The GPU address of a plane's fast-clear type word; without a fast-clear state range, no BO and
// the word's offset alone.
ozk_gpu_addr ozk_image_fast_clear_type_address(const qsf_device &q, const ozk_image_obj *image,
                                               VkImageAspectFlagBits aspect);
// The GPU address of a range: its binding's address plus its offset; null for an empty range.
ozk_gpu_addr ozk_image_range_address(const ozk_image_obj *image, const ozk_image_memory_range &range);
// Tells the kernel the tiling and row pitch of the image's main surface for a BO that holds it
// (the kernel detiles CPU mappings and scanout of such BOs).
VkResult ozk_image_apply_bo_tiling(ozk_logical_device *device, const ozk_image_obj *image, ozk_kernel_bo *bo);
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
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSparseMemoryRequirements(VkDevice device, VkImage image,
                                                                uint32_t *pSparseMemoryRequirementCount,
                                                                VkSparseImageMemoryRequirements *pSparseMemoryRequirements);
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
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSubresourceLayout2KHR(VkDevice device, VkImage image,
                                                                const VkImageSubresource2KHR *pSubresource,
                                                                VkSubresourceLayout2KHR *pLayout);
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageSubresourceLayoutKHR(VkDevice device,
                                                                     const VkDeviceImageSubresourceInfoKHR *pInfo,
                                                                     VkSubresourceLayout2KHR *pLayout);

// Auxiliary-surface state by layout: what the auxiliary surface of an aspect's plane holds, which
// aux usage readers and writers take, and which fast clears are allowed, in a layout.
qsf_aux_state ozk_aux_state_for_layout(const korva_device_info *info, const ozk_image_obj *image,
                                       VkImageAspectFlagBits aspect, VkImageLayout layout);
qsf_aux_usage ozk_aux_usage_for_layout(const korva_device_info *info, const ozk_image_obj *image,
                                       VkImageAspectFlagBits aspect, VkImageUsageFlagBits usage,
                                       VkImageLayout layout);
enum ozk_fast_clear_kind : uint32_t {
  OZK_FAST_CLEAR_NONE = 0,
  OZK_FAST_CLEAR_DEFAULT_VALUE = 1, // all-zero colour, or depth 1.0
  OZK_FAST_CLEAR_ANY = 2,
};
ozk_fast_clear_kind ozk_fast_clear_kind_for_layout(const korva_device_info *info, const ozk_image_obj *image,
                                                   VkImageAspectFlagBits aspect, VkImageLayout layout);

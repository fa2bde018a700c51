// Image views and buffer views: for the GPU, pre-packed surface states from the device's
// surface-state pool and the addresses command buffers relocate or pin. One routine turns
// (image, aspect, view, usage, aux usage) into a packed surface state; the per-generation
// attachment code calls it with its own state slots.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_image_param.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/qsf/qsf_view.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "vulkan/runtime/resources/image.h"
#include "vulkan/vulkan.h"

struct ozk_image_obj;
struct ozk_logical_device;

// A surface state with the three GPU addresses it holds.
struct ozk_surface_state_record {
  ozk_state_slice state;
  ozk_gpu_addr address;
  ozk_gpu_addr aux_address;
  ozk_gpu_addr clear_address;
};

struct ozk_image_view_plane {
  uint32_t image_plane;
  qsf_view view;
  ozk_surface_state_record optimal_sampler_state; // may read the shadow surface
  ozk_surface_state_record general_sampler_state;
  ozk_surface_state_record storage_state;
  ozk_surface_state_record lowered_storage_state; // may be an untyped buffer state
  qsf_image_param lowered_storage_image_param;
};

struct ozk_image_view_obj {
  vk_image_view_obj vk; // first: handles point here
  ozk_image_obj *image;
  uint32_t n_planes;
  ozk_image_view_plane planes[3];
};

struct ozk_buffer_view_obj {
  vk_obj_header base; // VK_OBJECT_TYPE_BUFFER_VIEW
  qsf_format format;
  qsf_swizzle swizzle; // the format's own channel swizzle
  uint64_t range; // bytes, whole texels
  ozk_gpu_addr address;
  ozk_state_slice uniform_state;
  ozk_state_slice storage_state;
  ozk_state_slice lowered_storage_state;
  qsf_image_param lowered_storage_image_param;
};

inline ozk_image_view_obj *ozk_image_view_from_handle(VkImageView view) {
  return (ozk_image_view_obj *)(uintptr_t)view;
}

inline ozk_buffer_view_obj *ozk_buffer_view_from_handle(VkBufferView view) {
  return (ozk_buffer_view_obj *)(uintptr_t)view;
}

// State flags of ozk_image_view_surface_state_write.
constexpr uint32_t OZK_SURFACE_STATE_LOWERED_STORAGE = 0x1; // may fall back to untyped access
constexpr uint32_t OZK_SURFACE_STATE_OPTIMAL_SAMPLED = 0x2; // may read the shadow surface

// Packs the state of an aspect of an image as seen through view into out->state (taken by the
// caller) and fills out's addresses; param, when given, gets the storage-image parameters.
VkResult ozk_image_view_surface_state_write(ozk_logical_device *device, const ozk_image_obj *image,
                                            VkImageAspectFlagBits aspect, const qsf_view *view, uint64_t view_usage,
                                            qsf_aux_usage aux_usage, const qsf_color_value *clear_color,
                                            uint32_t flags, ozk_surface_state_record *out, qsf_image_param *param);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateImageView(VkDevice device, const VkImageViewCreateInfo *pCreateInfo,
                                                   const VkAllocationCallbacks *pAllocator, VkImageView *pView);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyImageView(VkDevice device, VkImageView imageView,
                                                const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateBufferView(VkDevice device, const VkBufferViewCreateInfo *pCreateInfo,
                                                    const VkAllocationCallbacks *pAllocator, VkBufferView *pView);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyBufferView(VkDevice device, VkBufferView bufferView,
                                                 const VkAllocationCallbacks *pAllocator);

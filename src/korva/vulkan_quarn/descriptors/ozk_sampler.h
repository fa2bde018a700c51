// ozk_sampler_obj: a sampler packed into one SAMPLER_STATE per plane at creation. Descriptor-set
// layouts read the plane count and the YCbCr conversion of their immutable samplers; command
// buffers copy the packed states into their stage sampler tables.
//
// Creation is per generation (gfx7_CreateSampler and twins, genX_sampler.cpp); release is the same
// on every generation.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/ozk_state_heap.h"
#include "vulkan/runtime/object.h"
#include "vulkan/runtime/ycbcr_conversion.h"

struct ozk_logical_device;

struct ozk_sampler_obj {
  vk_obj_header base; // VK_OBJECT_TYPE_SAMPLER
  uint32_t plane_state[3][4];
  uint32_t plane_count; // 1, or the plane count of the conversion's format
  vk_ycbcr_conversion_obj *conversion; // null when none applies
  ozk_state_slice bindless_state; // 32 bytes per plane in the dynamic pool (bindless devices)
  ozk_state_slice custom_border_color; // 64 bytes from the device's reserved list, or empty
};

inline ozk_sampler_obj *ozk_sampler_from_handle(VkSampler sampler) {
  return (ozk_sampler_obj *)(uintptr_t)sampler;
}

// The standard border colours (VkBorderColor 0 to 5) as the device keeps them in its dynamic
// pool: one record per colour, stride bytes apart.
struct ozk_border_color_layout {
  uint32_t stride;
  uint32_t size;      // of the whole table
  uint32_t alignment; // of the table
};

// Generation 7.5 reads 512-byte records; generations 7 and 8 64-byte ones.
ozk_border_color_layout ozk_border_color_table_layout(int32_t verx10);
// Writes the six standard colours into a table of that layout: the red, green, blue and alpha
// words first in each record (floats for the FLOAT_ colours, integers for the INT_ ones), the
// rest of the record 0.
void ozk_write_border_color_table(void *map, int32_t verx10);

// Gives back what a sampler holds in the device's pools and frees it (creation's undo too).
void ozk_sampler_release(ozk_logical_device *device, ozk_sampler_obj *sampler,
                         const VkAllocationCallbacks *pAllocator);

VKAPI_ATTR void VKAPI_CALL ozk_DestroySampler(VkDevice device, VkSampler sampler,
                                              const VkAllocationCallbacks *pAllocator);

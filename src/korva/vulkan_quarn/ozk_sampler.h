// ozk_sampler_obj: a sampler packed into one SAMPLER_STATE per plane at creation. Descriptor-set
// layouts read the plane count and the YCbCr conversion of their immutable samplers.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/ozk_state_heap.h"
#include "vulkan/runtime/object.h"
#include "vulkan/runtime/ycbcr_conversion.h"

struct ozk_sampler_obj {
  vk_obj_header base; // VK_OBJECT_TYPE_SAMPLER
  uint32_t plane_state[3][4];
  uint32_t plane_count; // 1, or the plane count of the conversion's format
  vk_ycbcr_conversion_obj *conversion; // null when none applies
  ozk_state_slice bindless_state;
  ozk_state_slice custom_border_color;
};

inline ozk_sampler_obj *ozk_sampler_from_handle(VkSampler sampler) {
  return (ozk_sampler_obj *)(uintptr_t)sampler;
}

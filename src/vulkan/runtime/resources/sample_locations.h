// Sample-location records, and the Vulkan standard sample locations for 1 to 16 samples.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

inline constexpr uint32_t VK_MAX_SAMPLE_LOCATIONS = 32;

struct vk_sample_locs {
   uint32_t per_pixel; // VkSampleCountFlagBits
   VkExtent2D grid_size;
   VkSampleLocationEXT locations[VK_MAX_SAMPLE_LOCATIONS]; // x then y, in pixels
};

// The constant record of the standard locations for 1, 2, 4, 8 or 16 samples (in Vulkan's
// standard sample order); null for any other count.
const vk_sample_locs *vk_standard_sample_positions(uint32_t sample_count);

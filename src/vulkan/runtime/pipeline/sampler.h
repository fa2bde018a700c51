// vk_sampler_state: a sampler create info condensed into 148 bytes that are compared and hashed
// byte for byte, so its layout is fixed and its padding always zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vulkan/runtime/pipeline/ycbcr_conversion.h"
#include "vulkan/vulkan.h"

struct vk_sampler_state {
   uint32_t flags;
   uint32_t mag_filter;
   uint32_t min_filter;
   uint32_t mipmap_mode;
   uint32_t address_mode[3];
   float mip_lod_bias;
   float max_anisotropy; // 1.0 when anisotropy is disabled
   uint32_t compare_op;  // 0 when compare is disabled
   float min_lod;
   float max_lod;
   uint32_t border_color;
   uint8_t anisotropy_enable;
   uint8_t compare_enable;
   uint8_t unnormalized_coordinates;
   uint8_t border_swizzle_srgb;
   uint8_t has_ycbcr_conversion;
   uint8_t zero[3];
   uint32_t format; // the custom border colour's, or the YCbCr conversion's
   uint32_t border_color_value[4];
   int32_t custom_border_color_index; // -1 when none
   uint32_t border_swizzle[4];        // VkComponentMapping
   uint32_t reduction_mode;
   vk_ycbcr_conversion_state ycbcr; // zero when none
};

static_assert(sizeof(vk_sampler_state) == 148, "the sampler state is hashed as 148 bytes");
static_assert(offsetof(vk_sampler_state, format) == 60 && offsetof(vk_sampler_state, border_swizzle) == 84 &&
                 offsetof(vk_sampler_state, ycbcr) == 104,
              "the sampler state's layout is fixed");

void vk_sampler_state_from_info(vk_sampler_state *state, const VkSamplerCreateInfo *info);

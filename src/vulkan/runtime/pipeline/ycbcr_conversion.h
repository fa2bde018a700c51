// vk_ycbcr_conversion_obj: a sampler YCbCr conversion, its state a plain 44-byte record that
// samplers copy.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_ycbcr_conversion_state {
   uint32_t format;
   uint32_t model; // VkSamplerYcbcrModelConversion
   uint32_t range; // VkSamplerYcbcrRange
   uint32_t mapping[4]; // VkComponentSwizzle r, g, b, a
   uint32_t chroma_offset[2]; // VkChromaLocation x, y
   uint32_t chroma_filter;
   uint8_t chroma_reconstruction;
   uint8_t zero[3];
};

static_assert(sizeof(vk_ycbcr_conversion_state) == 44, "the conversion state is copied as 44 bytes");

struct vk_ycbcr_conversion_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_SAMPLER_YCBCR_CONVERSION
   vk_ycbcr_conversion_state state;
};

inline vk_ycbcr_conversion_obj *vk_ycbcr_conversion_from_handle(VkSamplerYcbcrConversion c)
{
   return vk_obj_from_handle<vk_ycbcr_conversion_obj>(c);
}

// Whether a format's chroma needs reconstruction with these chroma offsets: a subsampled plane
// carries chroma and some offset is cosited-even.
bool vk_ycbcr_needs_chroma_reconstruction(VkFormat format, VkChromaLocation x, VkChromaLocation y);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateSamplerYcbcrConversion(
   VkDevice device, const VkSamplerYcbcrConversionCreateInfo *pCreateInfo, const VkAllocationCallbacks *pAllocator,
   VkSamplerYcbcrConversion *pYcbcrConversion);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroySamplerYcbcrConversion(VkDevice device,
                                                                    VkSamplerYcbcrConversion ycbcrConversion,
                                                                    const VkAllocationCallbacks *pAllocator);

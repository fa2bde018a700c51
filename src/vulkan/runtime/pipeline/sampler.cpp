// The sampler state record.
#include <cstring>

#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/pipeline/sampler.h"

namespace {

// Writes just the words that differ from zero, so the caller must have cleared the state first.
// Opaque black sets the fourth component alone; opaque white sets all four.
void standard_border_value(vk_sampler_state *state, VkBorderColor color)
{
   const float one = 1.0f;
   uint32_t one_float;
   // The border words hold raw bits, so the float colours store the bit pattern of 1.0f
   // (0x3f800000) where the integer colours store 1.
   memcpy(&one_float, &one, 4);
   switch (color) {
   case VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK:
      state->border_color_value[3] = one_float;
      break;
   case VK_BORDER_COLOR_INT_OPAQUE_BLACK:
      state->border_color_value[3] = 1;
      break;
   case VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE:
      for (uint32_t &v : state->border_color_value)
         v = one_float;
      break;
   case VK_BORDER_COLOR_INT_OPAQUE_WHITE:
      for (uint32_t &v : state->border_color_value)
         v = 1;
      break;
   default: // transparent black, and the custom colours until their structure is seen
      break;
   }
}

} // namespace

// Builds the record from the base structure first, then lets the pNext chain refine it. When two
// chained structures write the same member, the later one in the chain wins.
void vk_sampler_state_from_info(vk_sampler_state *state, const VkSamplerCreateInfo *info)
{
   memset(state, 0, sizeof(*state));
   state->flags = info->flags;
   state->mag_filter = info->magFilter;
   state->min_filter = info->minFilter;
   state->mipmap_mode = info->mipmapMode;
   state->address_mode[0] = info->addressModeU;
   state->address_mode[1] = info->addressModeV;
   state->address_mode[2] = info->addressModeW;
   state->mip_lod_bias = info->mipLodBias;
   state->min_lod = info->minLod;
   state->max_lod = info->maxLod;
   state->border_color = info->borderColor;
   state->anisotropy_enable = info->anisotropyEnable ? 1 : 0;
   // The value is ignored while anisotropy is off, so a disabled sampler passing 16 is recorded as
   // 1, like any other disabled one. The compare operation below is likewise reduced to 0.
   state->max_anisotropy = info->anisotropyEnable ? info->maxAnisotropy : 1.0f;
   state->compare_enable = info->compareEnable ? 1 : 0;
   state->compare_op = info->compareEnable ? info->compareOp : 0;
   state->unnormalized_coordinates = info->unnormalizedCoordinates ? 1 : 0;
   // Has to come before the chain walk, where a custom border colour replaces these words.
   standard_border_value(state, info->borderColor);
   // 0 is a usable index, so the cleared state cannot express "no index"; -1 does.
   state->custom_border_color_index = -1;

   for (const VkBaseInStructure *s = (const VkBaseInStructure *)info->pNext; s; s = s->pNext) {
      switch (s->sType) {
      case VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO:
         state->reduction_mode = ((const VkSamplerReductionModeCreateInfo *)s)->reductionMode;
         break;
      case VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_INDEX_CREATE_INFO_EXT:
         state->custom_border_color_index =
            (int32_t)((const VkSamplerCustomBorderColorIndexCreateInfoEXT *)s)->index;
         break;
      case VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO: {
         const auto *ci = (const VkSamplerYcbcrConversionInfo *)s;
         const vk_ycbcr_conversion_obj *conv = vk_ycbcr_conversion_from_handle(ci->conversion);
         // The conversion is taken only when the handle yields an object and its format has a
         // YCbCr layout; otherwise the flag, the conversion and the format stay as they were.
         if (conv && vk_format_ycbcr_layout((VkFormat)conv->state.format)) {
            state->has_ycbcr_conversion = 1;
            state->ycbcr = conv->state;
            state->format = conv->state.format;
         }
         break;
      }
      case VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT: {
         // A custom colour counts only if the base structure selects a custom border; otherwise
         // the standard value set earlier stays.
         if (info->borderColor != VK_BORDER_COLOR_FLOAT_CUSTOM_EXT &&
             info->borderColor != VK_BORDER_COLOR_INT_CUSTOM_EXT)
            break;
         const auto *cb = (const VkSamplerCustomBorderColorCreateInfoEXT *)s;
         // The colour is a 16-byte union of float and integer views, so copying its bits serves
         // both kinds.
         memcpy(state->border_color_value, &cb->customBorderColor, 16);
         // An undefined format leaves in place whatever a conversion earlier in the chain
         // recorded.
         if (cb->format != VK_FORMAT_UNDEFINED)
            state->format = cb->format;
         break;
      }
      case VK_STRUCTURE_TYPE_SAMPLER_BORDER_COLOR_COMPONENT_MAPPING_CREATE_INFO_EXT: {
         const auto *bs = (const VkSamplerBorderColorComponentMappingCreateInfoEXT *)s;
         // Without this structure the swizzle stays 0, which is the identity swizzle in Vulkan.
         state->border_swizzle[0] = bs->components.r;
         state->border_swizzle[1] = bs->components.g;
         state->border_swizzle[2] = bs->components.b;
         state->border_swizzle[3] = bs->components.a;
         state->border_swizzle_srgb = bs->srgb ? 1 : 0;
         break;
      }
      default:
         break;
      }
   }
}

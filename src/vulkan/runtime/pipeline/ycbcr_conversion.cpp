// Sampler YCbCr conversions.
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/pipeline/ycbcr_conversion.h"

namespace {

// VkExternalFormatANDROID, whose header this platform does not carry.
struct external_format_info {
   // These two fields must come first, as in VkBaseInStructure: the chain walk below reads them
   // through that type before casting to this one.
   VkStructureType sType;
   const void *pNext;
   uint64_t externalFormat;
};

} // namespace

bool vk_ycbcr_needs_chroma_reconstruction(VkFormat format, VkChromaLocation x, VkChromaLocation y)
{
   // A format without a layout row has no planes to judge, so it needs no reconstruction.
   const vk_format_ycbcr_layout_row *layout = vk_format_ycbcr_layout(format);
   if (!layout)
      return false;
   bool subsampled = false;
   for (uint32_t p = 0; p < layout->plane_count; p++) {
      const vk_format_ycbcr_plane &plane = layout->planes[p];
      // A scale above 1 means the plane is smaller than the image along that axis. A 4:2:0 chroma
      // plane has 2 and 2, so one cosited-even offset is enough for true; a 4:4:4 format has 1 and
      // 1 and gives false whatever the offsets.
      if (plane.has_chroma && (plane.denominator_scales[0] > 1 || plane.denominator_scales[1] > 1))
         subsampled = true;
   }
   return subsampled && (x == VK_CHROMA_LOCATION_COSITED_EVEN || y == VK_CHROMA_LOCATION_COSITED_EVEN);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateSamplerYcbcrConversion(
   VkDevice device_handle, const VkSamplerYcbcrConversionCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSamplerYcbcrConversion *pYcbcrConversion)
{
   vk_device_obj *device = vk_device_from_handle(device_handle);
   // The zeroed memory matters: untouched mapping entries read as VK_COMPONENT_SWIZZLE_IDENTITY,
   // which is 0, and the record's padding bytes stay zero when samplers copy it.
   auto *conv = (vk_ycbcr_conversion_obj *)vk_obj_new_zeroed(device, pAllocator, sizeof(vk_ycbcr_conversion_obj),
                                                             VK_OBJECT_TYPE_SAMPLER_YCBCR_CONVERSION);
   if (!conv)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   vk_ycbcr_conversion_state &s = conv->state;
   s.format = pCreateInfo->format;
   s.model = pCreateInfo->ycbcrModel;
   s.range = pCreateInfo->ycbcrRange;
   uint64_t external_format = 0;
   // The whole chain is walked, so a later external-format record replaces an earlier one. A value
   // of 0 counts as no external format.
   for (const VkBaseInStructure *e = (const VkBaseInStructure *)pCreateInfo->pNext; e; e = e->pNext)
      if (e->sType == VK_STRUCTURE_TYPE_EXTERNAL_FORMAT_ANDROID)
         external_format = ((const external_format_info *)e)->externalFormat;
   if (external_format) {
      // An external format: its low bits stand for the format, the mapping stays identity.
      s.format = (uint32_t)external_format;
   } else {
      s.mapping[0] = pCreateInfo->components.r;
      s.mapping[1] = pCreateInfo->components.g;
      s.mapping[2] = pCreateInfo->components.b;
      s.mapping[3] = pCreateInfo->components.a;
   }
   s.chroma_offset[0] = pCreateInfo->xChromaOffset;
   s.chroma_offset[1] = pCreateInfo->yChromaOffset;
   s.chroma_filter = pCreateInfo->chromaFilter;
   // Reads s.format, so it must follow the branch that chooses between the plain and the external
   // format.
   s.chroma_reconstruction = vk_ycbcr_needs_chroma_reconstruction((VkFormat)s.format, pCreateInfo->xChromaOffset,
                                                                  pCreateInfo->yChromaOffset);
   conv->base.client_visible = 1;
   *pYcbcrConversion = vk_obj_to_handle<VkSamplerYcbcrConversion>(conv);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroySamplerYcbcrConversion(VkDevice device_handle,
                                                                    VkSamplerYcbcrConversion ycbcrConversion,
                                                                    const VkAllocationCallbacks *pAllocator)
{
   vk_ycbcr_conversion_obj *conv = vk_ycbcr_conversion_from_handle(ycbcrConversion);
   // Vulkan allows destroying a null handle, which does nothing.
   if (conv)
      vk_obj_delete(vk_device_from_handle(device_handle), pAllocator, conv);
}

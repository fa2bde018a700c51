// Samplers of one generation. The whole sampler is packed into one SAMPLER_STATE per plane at
// creation, so that binding it is a 16-byte copy. The copies of generations 7, 7.5 and 8 differ in
// the stride of the standard border-colour table and in how the LOD pre-clamp is spelt.

#include <cmath>
#include <cstring>

#include "korva/genxml/genX_pack.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Creation failures are reported under the per-generation state source's name.
constexpr char kReportFile[] = __FILE__;

// Lookup tables, indexed by the Vulkan value; values past a table give its first entry.
constexpr uint32_t kTexcoordMode[] = {
   0, // REPEAT: WRAP
   1, // MIRRORED_REPEAT: MIRROR
   2, // CLAMP_TO_EDGE: CLAMP
   4, // CLAMP_TO_BORDER: CLAMP_BORDER
   5, // MIRROR_CLAMP_TO_EDGE: MIRROR_ONCE
};
constexpr uint32_t kMipFilter[] = {
   1, // NEAREST: MIPFILTER_NEAREST
   3, // LINEAR: MIPFILTER_LINEAR
};
// Each compare op takes the hardware code of its complement (the hardware compares the other
// way round): hardware ALWAYS 0, NEVER 1, LESS 2, EQUAL 3, LEQUAL 4, GREATER 5, NOTEQUAL 6,
// GEQUAL 7.
constexpr uint32_t kShadowFunction[] = {
   0, // NEVER
   4, // LESS
   6, // EQUAL
   2, // LESS_OR_EQUAL
   7, // GREATER
   3, // NOT_EQUAL
   5, // GREATER_OR_EQUAL
   1, // ALWAYS
};

template <size_t N>
uint32_t lookup(const uint32_t (&table)[N], uint32_t value)
{
   return value < N ? table[value] : table[0];
}

constexpr uint32_t kBorderColorStride = KORVA_VERX10 == 75 ? 512 : 64;

// Texture LOD Bias, signed 4.8: clamped to [-16, 15.996] (NaN to -16), rounded halves away from
// zero; the packer takes the value already on the 1/256 grid.
float lod_bias(float bias)
{
   float b = bias;
   if (!(b >= -16.0f))
      b = -16.0f;
   else if ((double)b > 15.996)
      b = 15.996f;
   return (float)llroundf(b * 256.0f) / 256.0f;
}

// Min and Max LOD, unsigned 4.8: 0 for values at or below 0 and NaN, 14 above 14.
float lod_clamp(float v)
{
   if (!(v > 0.0f))
      return 0.0f;
   if (v > 14.0f)
      return 14.0f;
   return (float)llroundf(v * 256.0f) / 256.0f;
}

// Maximum Anisotropy: ratio 2:1 is 0 and 16:1 is 7, in steps of two.
uint32_t max_anisotropy(float ratio)
{
   if (!(ratio > 2.0f))
      return 0;
   if (ratio > 16.0f)
      return 7;
   return (uint32_t)((ratio - 2.0f) * 0.5f);
}

uint32_t filter_mode(const VkSamplerCreateInfo *info, VkFilter filter)
{
   if (info->anisotropyEnable)
      return 2; // ANISOTROPIC
   return filter == VK_FILTER_NEAREST ? 0 : 1;
}

// Mip filtering is off for a conversion whose format's first plane is a planar 4:2:0 surface.
bool mips_disabled_by(const vk_ycbcr_conversion_obj *conversion)
{
   if (!conversion)
      return false;
   const ozk_format_desc *desc = ozk_format_lookup((VkFormat)conversion->state.format);
   if (!desc)
      return false;
   switch (desc->planes[0].format) {
   case QSF_FORMAT_PLANAR_420_8:
   case QSF_FORMAT_PLANAR_420_10:
   case QSF_FORMAT_PLANAR_420_12:
   case QSF_FORMAT_PLANAR_420_16:
      return true;
   default:
      return false;
   }
}

// The filters one plane samples with: a chroma plane of a conversion uses its chroma filter.
struct plane_filters {
   VkFilter min, mag;
};

void pack_plane(const VkSamplerCreateInfo *info, plane_filters filters, uint32_t mip_filter,
                uint32_t border_color_offset, uint32_t out[4])
{
   KORVA_GENX(SAMPLER_STATE) s;
   s.anisotropic_algorithm = info->anisotropyEnable ? 1 : 0; // EWA approximation
   s.texture_lod_bias = lod_bias(info->mipLodBias);
   s.min_mode_filter = filter_mode(info, filters.min);
   s.mag_mode_filter = filter_mode(info, filters.mag);
   s.mip_mode_filter = mip_filter;
#if KORVA_VERX10 >= 80
   s.lod_preclamp_mode = 2; // OpenGL
   s.lod_clamp_magnification_mode = 0; // MIPNONE
#else
   s.lod_preclamp_enable = true;
#endif
   s.cube_surface_control_mode =
      (info->flags & VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT) ? 0 : 1;
   s.shadow_function = info->compareEnable ? lookup(kShadowFunction, info->compareOp) : 0;
   s.max_lod = lod_clamp(info->maxLod);
   s.min_lod = lod_clamp(info->minLod);
   s.border_color_pointer = border_color_offset;
   s.tcz_address_control_mode = lookup(kTexcoordMode, info->addressModeW);
   s.tcy_address_control_mode = lookup(kTexcoordMode, info->addressModeV);
   s.tcx_address_control_mode = lookup(kTexcoordMode, info->addressModeU);
   s.non_normalized_coordinate_enable = info->unnormalizedCoordinates;
   const bool min_round = filters.min != VK_FILTER_NEAREST;
   const bool mag_round = filters.mag != VK_FILTER_NEAREST;
   s.r_address_min_filter_rounding_enable = min_round;
   s.v_address_min_filter_rounding_enable = min_round;
   s.u_address_min_filter_rounding_enable = min_round;
   s.r_address_mag_filter_rounding_enable = mag_round;
   s.v_address_mag_filter_rounding_enable = mag_round;
   s.u_address_mag_filter_rounding_enable = mag_round;
   s.maximum_anisotropy = max_anisotropy(info->maxAnisotropy);
   KORVA_GENX(SAMPLER_STATE_pack)(nullptr, out, &s);
}

// Writes a custom colour into the sampler's border-colour record, swizzled as the view of a
// single-plane format with a swizzle would read it; the qsf format of a single-plane format
// given, for the state of the record that format reads (else OZK_FORMAT_NONE).
uint32_t write_custom_border_color(const ozk_logical_device *device, ozk_sampler_obj *sampler,
                                   const VkSamplerCustomBorderColorCreateInfoEXT *custom)
{
   if (!sampler->custom_border_color.map)
      return OZK_FORMAT_NONE;
   qsf_color_value color;
   memcpy(&color, &custom->customBorderColor, sizeof(color));
   const qsf_color_value given = color;
   uint32_t format = OZK_FORMAT_NONE;
   if (custom->format != VK_FORMAT_UNDEFINED) {
      const ozk_format_desc *desc = ozk_format_lookup(custom->format);
      if (desc && desc->n_planes == 1) {
         // The swizzle the device's views of the format read through: generations 7 and 7.5
         // read B4G4R4A4 through a stand-in of another channel order.
         const ozk_format_plane plane =
            ozk_plane_format(device->info, custom->format, 0, VK_IMAGE_TILING_OPTIMAL);
         const qsf_swizzle swizzle = plane.format != OZK_FORMAT_NONE ? (qsf_swizzle)plane.swizzle
                                                                     : (qsf_swizzle)desc->planes[0].swizzle;
         if (swizzle != QSF_SWIZZLE_IDENTITY)
            color = qsf_color_value_apply_swizzle(color, swizzle, true);
         format = plane.format != OZK_FORMAT_NONE ? plane.format : desc->planes[0].format;
      }
   }
   ozk_write_border_color_record(sampler->custom_border_color.map, color.u32, given.u32, KORVA_VERX10);
   return format;
}

// The border colour's offset in the dynamic pool: the standard table's record, or a state of the
// custom list. An exhausted list fails the sampler.
VkResult take_border_color(ozk_logical_device *device, ozk_sampler_obj *sampler,
                           VkBorderColor color, uint32_t *offset)
{
   if ((uint32_t)color <= VK_BORDER_COLOR_INT_OPAQUE_WHITE) {
      *offset = (uint32_t)device->border_colors.offset + (uint32_t)color * kBorderColorStride;
      return VK_SUCCESS;
   }
   sampler->custom_border_color = ozk_reserved_state_take(&device->custom_border_colors);
   if (!sampler->custom_border_color.map)
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, kReportFile,
                                    __LINE__, "custom border colours exhausted");
   // No colour of an earlier sampler shows through when the create info carries none.
   memset(sampler->custom_border_color.map, 0, sampler->custom_border_color.size);
   *offset = (uint32_t)sampler->custom_border_color.offset;
   return VK_SUCCESS;
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(CreateSampler)(VkDevice _device,
                                                         const VkSamplerCreateInfo *pCreateInfo,
                                                         const VkAllocationCallbacks *pAllocator,
                                                         VkSampler *pSampler)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   auto *sampler = (ozk_sampler_obj *)vk_obj_new_zeroed(&device->vk, pAllocator,
                                                        sizeof(ozk_sampler_obj),
                                                        VK_OBJECT_TYPE_SAMPLER);
   if (!sampler)
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, kReportFile, 399,
                                    nullptr);
   sampler->plane_count = 1;

   uint32_t border_color_offset = 0;
   VkResult result = take_border_color(device, sampler, pCreateInfo->borderColor,
                                       &border_color_offset);
   if (result != VK_SUCCESS) {
      ozk_sampler_release(device, sampler, pAllocator);
      return result;
   }

   const vk_format_ycbcr_layout_row *ycbcr = nullptr;
   uint32_t custom_format = OZK_FORMAT_NONE;
   for (auto *s = (const VkBaseInStructure *)pCreateInfo->pNext; s; s = s->pNext) {
      switch (s->sType) {
      case VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT:
         custom_format = write_custom_border_color(device, sampler, (const VkSamplerCustomBorderColorCreateInfoEXT *)s);
         break;
      case VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO: {
         auto *info = (const VkSamplerYcbcrConversionInfo *)s;
         if (!info->conversion)
            break;
         vk_ycbcr_conversion_obj *conversion = vk_ycbcr_conversion_from_handle(info->conversion);
         const vk_format_ycbcr_layout_row *row =
            vk_format_ycbcr_layout((VkFormat)conversion->state.format);
         if (!row)
            break;
         ycbcr = row;
         sampler->plane_count = row->plane_count;
         sampler->conversion = conversion;
         break;
      }
      default: // the border-colour component mapping among them: nothing to pack
         break;
      }
   }

   if (device->physical->supports_bindless_samplers) {
      result = ozk_state_heap_take(&device->dynamic_state_pool, sampler->plane_count * 32, 32,
                                   &sampler->bindless_state);
      if (result != VK_SUCCESS) {
         ozk_sampler_release(device, sampler, pAllocator);
         return result;
      }
   }

   // A custom colour given with an integer format points at the state that format reads.
   border_color_offset += ozk_border_color_state_offset(KORVA_VERX10, custom_format);
   const uint32_t mip_filter =
      mips_disabled_by(sampler->conversion) ? 0 : lookup(kMipFilter, pCreateInfo->mipmapMode);
   for (uint32_t p = 0; p < sampler->plane_count; p++) {
      plane_filters filters = {pCreateInfo->minFilter, pCreateInfo->magFilter};
      if (ycbcr && ycbcr->planes[p].has_chroma) {
         const VkFilter chroma = (VkFilter)sampler->conversion->state.chroma_filter;
         filters = {chroma, chroma};
      }
      pack_plane(pCreateInfo, filters, mip_filter, border_color_offset, sampler->plane_state[p]);
      if (sampler->bindless_state.map)
         memcpy((char *)sampler->bindless_state.map + 32 * p, sampler->plane_state[p], 16);
   }

   sampler->base.client_visible = 1;
   *pSampler = vk_obj_to_handle<VkSampler>(sampler);
   return VK_SUCCESS;
}

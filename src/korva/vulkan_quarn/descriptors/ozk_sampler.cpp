// Sampler release and the border-colour records (the standard table and the custom colours), the
// same code on every generation.

#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"

#include <cstring>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_swizzle.h"

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"

ozk_border_color_layout ozk_border_color_table_layout(int32_t verx10)
{
   const uint32_t stride = verx10 == 75 ? 512 : 64;
   return {stride, 6 * stride, stride};
}

namespace {

const qsf_channel_index kColorChannels[] = {QSF_CHANNEL_R, QSF_CHANNEL_G, QSF_CHANNEL_B, QSF_CHANNEL_A,
                                            QSF_CHANNEL_L, QSF_CHANNEL_I};

// Generation 7.5's integer packings, widest first: the bits of one channel.
const uint32_t kPackedWidths[3] = {32, 16, 8};

// The packing an integer format's colour takes on generation 7.5 (an index of kPackedWidths),
// or -1 for a format of no integer channels.
int32_t integer_packing(uint32_t qsf_format)
{
   if (!qsf_format_is_known(qsf_format))
      return -1;
   const qsf_format_layout *f = qsf_format_get_layout(qsf_format);
   uint32_t bits = 0;
   bool integer = false;
   for (qsf_channel_index c : kColorChannels) {
      const qsf_channel_layout &ch = f->channels[c];
      if (!ch.bits)
         continue;
      integer |= ch.type == QSF_CHAN_UINT || ch.type == QSF_CHAN_SINT;
      bits = ch.bits > bits ? ch.bits : bits;
   }
   if (!integer)
      return -1;
   return bits > 16 ? 0 : bits > 8 ? 1 : 2;
}

// The four channels packed at `width` bits each from the first word on, each cut to its width.
void pack_channels(uint32_t *out, const uint32_t words[4], uint32_t width)
{
   const uint32_t mask = width == 32 ? ~0u : (1u << width) - 1;
   for (uint32_t ch = 0; ch < 4; ch++) {
      const uint32_t bit = ch * width;
      out[bit / 32] |= (words[ch] & mask) << (bit % 32);
   }
}

} // namespace

uint32_t ozk_border_color_swapped_state(int32_t verx10)
{
   return verx10 == 75 ? 3 * OZK_BORDER_COLOR_CLASS_STRIDE_75 : 32;
}

void ozk_write_border_color_record(void *record, const uint32_t words[4], const uint32_t vulkan_words[4],
                                   int32_t verx10)
{
   auto *bytes = static_cast<uint8_t *>(record);
   const ozk_border_color_layout layout = ozk_border_color_table_layout(verx10);
   memset(bytes, 0, layout.stride);
   memcpy(bytes, words, 16);
   for (uint32_t k = 0; verx10 == 75 && k < 3; k++) {
      uint32_t state[20] = {};
      memcpy(state, words, 16);
      pack_channels(state + 16, words, kPackedWidths[k]);
      memcpy(bytes + k * OZK_BORDER_COLOR_CLASS_STRIDE_75, state, sizeof(state));
   }
   if (verx10 > 75)
      return;
   qsf_color_value color;
   memcpy(color.u32, vulkan_words, 16);
   color = qsf_color_value_apply_swizzle(color, (qsf_swizzle)OZK_B4G4R4A4_STAND_IN_SWIZZLE, true);
   memcpy(bytes + ozk_border_color_swapped_state(verx10), color.u32, 16);
}

void ozk_write_border_color_table(void *map, int32_t verx10)
{
   const ozk_border_color_layout layout = ozk_border_color_table_layout(verx10);
   // In VkBorderColor order: transparent black, opaque black, opaque white, float then int.
   static const float float_colors[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
   static const uint32_t int_colors[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
   auto *table = static_cast<uint8_t *>(map);
   for (uint32_t i = 0; i < 3; i++) {
      uint32_t words[4];
      memcpy(words, float_colors[i], 16);
      ozk_write_border_color_record(table + (2 * i) * layout.stride, words, words, verx10);
      ozk_write_border_color_record(table + (2 * i + 1) * layout.stride, int_colors[i], int_colors[i], verx10);
   }
}

uint32_t ozk_border_color_state_offset(int32_t verx10, uint32_t qsf_format)
{
   const int32_t packing = verx10 == 75 ? integer_packing(qsf_format) : -1;
   return packing < 0 ? 0 : (uint32_t)packing * OZK_BORDER_COLOR_CLASS_STRIDE_75;
}

uint32_t ozk_border_color_pointer_for_format(int32_t verx10, uint32_t dword2, uint32_t qsf_format,
                                             bool swapped)
{
   if (verx10 > 75 || (verx10 != 75 && !swapped))
      return dword2;
   // Records are aligned to their size: the bits below select the state within one.
   const uint32_t record_bits = ozk_border_color_table_layout(verx10).stride - 1;
   const uint32_t state = swapped ? ozk_border_color_swapped_state(verx10)
                                  : ozk_border_color_state_offset(verx10, qsf_format);
   return (dword2 & ~record_bits) | state | (dword2 & 0x1f);
}

void ozk_sampler_release(ozk_logical_device *device, ozk_sampler_obj *sampler,
                         const VkAllocationCallbacks *pAllocator)
{
   if (sampler->bindless_state.map)
      ozk_state_pool_release(&device->dynamic_state_pool, sampler->bindless_state);
   if (sampler->custom_border_color.map)
      ozk_reserved_state_give_back(&device->custom_border_colors, sampler->custom_border_color);
   vk_obj_delete(&device->vk, pAllocator, sampler);
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroySampler(VkDevice _device, VkSampler _sampler,
                                              const VkAllocationCallbacks *pAllocator)
{
   if (!_sampler)
      return;
   ozk_sampler_release(ozk_logical_device_from_handle(_device), ozk_sampler_from_handle(_sampler),
                       pAllocator);
}

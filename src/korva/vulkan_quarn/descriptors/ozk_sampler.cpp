// Sampler release and the standard border-colour table, the same on every generation.

#include "korva/vulkan_quarn/ozk_sampler.h"

#include <cstring>

#include "korva/vulkan_quarn/ozk_device.h"

ozk_border_color_layout ozk_border_color_table_layout(int32_t verx10)
{
   const uint32_t stride = verx10 == 75 ? 512 : 64;
   return {stride, 6 * stride, stride};
}

void ozk_write_border_color_table(void *map, int32_t verx10)
{
   const ozk_border_color_layout layout = ozk_border_color_table_layout(verx10);
   // In VkBorderColor order: transparent black, opaque black, opaque white, float then int.
   static const float float_colors[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
   static const uint32_t int_colors[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
   auto *table = static_cast<uint8_t *>(map);
   memset(table, 0, layout.size);
   for (uint32_t i = 0; i < 3; i++) {
      memcpy(table + (2 * i) * layout.stride, float_colors[i], 16);
      memcpy(table + (2 * i + 1) * layout.stride, int_colors[i], 16);
   }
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

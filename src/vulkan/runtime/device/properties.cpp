// Property queries.

#include "vulkan/runtime/device/properties.h"

#include "vulkan/runtime/device/physical_device.h"

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceProperties2(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties2 *pProperties)
{
   const vk_property_table *table = &vk_physical_device_from_handle(physicalDevice)->properties;
   vk_property_table_get_core(table, &pProperties->properties);
   // The walk starts after the given structure: a VkPhysicalDeviceProperties2 chained again is
   // not one of the handled types and is left alone, as is every other unknown type.
   for (VkBaseOutStructure *s = (VkBaseOutStructure *)pProperties->pNext; s; s = s->pNext)
      vk_property_table_fill(table, s);
}

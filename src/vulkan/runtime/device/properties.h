// Physical-device properties: the answers of vkGetPhysicalDeviceProperties2 from the physical
// device's property table, and the SPIR-V capability set derived from the physical device. The
// table, the per-structure code and the capability set are generated (vk_properties.h,
// vk_spirv_caps.h).
#pragma once

#include "vulkan/runtime/device/vk_properties.h"
#include "vulkan/runtime/device/vk_spirv_caps.h"
#include "vulkan/vulkan.h"

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceProperties2(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties2 *pProperties);

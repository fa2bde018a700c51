// Device features: the answers of vkGetPhysicalDeviceFeatures2 from the physical device's
// supported-feature table, the check at device creation that every requested feature is
// supported, and the recording of the enabled features in the device's table. The table and
// the per-structure code are generated (vk_features.h).
#pragma once

#include "vulkan/runtime/device/vk_features.h"
#include "vulkan/vulkan.h"

// The file name that reports of unsupported requests and duplicate structures carry (they are
// made by generated code, whose path depends on the build folder).
inline constexpr const char VK_FEATURES_REPORT_FILE[] =
   "src/vulkan/runtime/vk_physical_device_features";

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceFeatures2(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceFeatures2 *pFeatures);

// Checks pEnabledFeatures and every feature structure of the create info's chain whose gate is
// open against what the physical device reports through its own vkGetPhysicalDeviceFeatures2.
// The first unsupported request is reported and gives VK_ERROR_FEATURE_NOT_PRESENT; a
// structure type that occurs twice is warned about and checked each time.
VkResult vk_physical_device_check_device_features(vk_physical_device_obj *pdev,
                                                  const VkDeviceCreateInfo *create_info);

// Sets the entries of every non-zero member of every handled structure of a chain (a
// VkPhysicalDeviceFeatures2 through its features), without gates; entries are never cleared.
void vk_feature_table_set_from_chain(vk_feature_table *table, const void *chain);

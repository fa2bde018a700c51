// Lookups in the generated instance- and device-extension tables (vk_extensions.h) and the
// count-and-array listing of the rows a driver supports.
#pragma once

#include <cstdint>

#include "vulkan/runtime/device/vk_extensions.h"
#include "vulkan/vulkan.h"

// The row of an extension name (exact comparison), or -1.
int32_t vk_instance_extension_row(const char *name);
int32_t vk_device_extension_row(const char *name);

// Lists the rows whose supported flag is set, in table order: the count on entry is the
// capacity of props; on return it is the number written, or the number of supported rows when
// props is null. VK_INCOMPLETE when props was too small.
VkResult vk_extension_list(const VkExtensionProperties *table, const uint8_t *supported,
                           uint32_t rows, uint32_t *count, VkExtensionProperties *props);

// vk_physical_device_obj: the runtime part of the driver's physical device, which embeds it
// first; a VkPhysicalDevice handle points at it.
#pragma once

#include <cstdint>

#include "vulkan/runtime/list.h"
#include "vulkan/runtime/object.h"
#include "vulkan/runtime/vk_entrypoints.h"
#include "vulkan/vulkan.h"

struct vk_physical_device_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PHYSICAL_DEVICE, instance form
   vk_list_link link;  // in the instance's physical-device list
   vk_instance_obj *instance;
   uint8_t supported_extensions[VK_DEVICE_EXTENSION_COUNT];
   // Reached by the physical-device trampolines.
   vk_physdev_dispatch_table dispatch;
};

inline vk_physical_device_obj *vk_physical_device_from_handle(VkPhysicalDevice pdev)
{
   return (vk_physical_device_obj *)pdev;
}

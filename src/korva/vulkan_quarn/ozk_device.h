// ozk_logical_device: the driver's device. So far it holds what the kernel interface reads (the
// render-node descriptor and the physical device with its description) and its queues.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"
#include "vulkan/runtime/device.h"
#include "vulkan/runtime/queue.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;
struct ozk_physdev;

struct ozk_hw_queue {
   vk_queue_obj vk; // first: handles point here
   ozk_logical_device *device;
};

struct ozk_logical_device {
   vk_device_obj vk; // first: handles point here
   ozk_physdev *physical;
   const korva_device_info *info;
   int fd; // the device's own render-node descriptor
   uint32_t context_id;
   uint32_t queue_count;
   ozk_hw_queue *queues;
};

inline ozk_logical_device *ozk_logical_device_from_handle(VkDevice device)
{
   return (ozk_logical_device *)device;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDevice(VkPhysicalDevice physicalDevice,
                                                const VkDeviceCreateInfo *pCreateInfo,
                                                const VkAllocationCallbacks *pAllocator,
                                                VkDevice *pDevice);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyDevice(VkDevice device,
                                             const VkAllocationCallbacks *pAllocator);

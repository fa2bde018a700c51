// vk_device_obj: the runtime part of the driver's device, which embeds it first; a VkDevice
// handle points at it.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/hash_table.h"
#include "util/threads.h"
#include "vulkan/runtime/object.h"
#include "vulkan/runtime/vk_entrypoints.h"
#include "vulkan/vulkan.h"

struct vk_physical_device_obj;

struct vk_device_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DEVICE, its device pointer at the device itself
   VkAllocationCallbacks alloc; // the application's, else a copy of the instance's
   vk_physical_device_obj *physical;
   uint8_t enabled_extensions[VK_DEVICE_EXTENSION_COUNT];
   // Reached by the device trampolines, for queues and command buffers through their header.
   vk_device_dispatch_table dispatch;

   // The last private-data slot index handed out; the first slot gets 1.
   std::atomic<uint32_t> private_data_next_index;

   // Private data of swapchains and surfaces, keyed by the whole 64-bit handle; created on
   // first use and guarded by its mutex.
   mtx_t swapchain_private_mutex;
   util_hashmap *swapchain_private;
   // Debug names of surfaces, keyed by the whole 64-bit handle; created on first use.
   mtx_t surface_name_mutex;
   util_hashmap *surface_names;
};

inline vk_device_obj *vk_device_from_handle(VkDevice device)
{
   return (vk_device_obj *)device;
}

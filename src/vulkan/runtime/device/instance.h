// vk_instance_obj: the runtime part of the driver's instance, which embeds it first; a
// VkInstance handle points at it.
//
// The driver's vkCreateInstance allocates the record, builds the instance dispatch table from
// its own and the window system's entry tables and calls vk_instance_setup; physical devices
// are made on the first enumeration call, through the driver's hooks, and destroyed at
// teardown.
#pragma once

#include <cstdint>

#include "util/threads/threads.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/vulkan.h"

struct _drmDevice;
struct vk_physical_device_obj;

// The physical devices of an instance and the driver's hooks that make and destroy them.
struct vk_instance_physical_devices {
   vk_list_link list; // vk_physical_device_obj, through the link after their header
   uint8_t enumerated;
   // Makes the physical devices itself; VK_ERROR_INCOMPATIBLE_DRIVER hands over to the DRM
   // walk. This driver installs none.
   VkResult (*enumerate)(vk_instance_obj *instance);
   // Makes the physical device of one DRM device, or refuses it with
   // VK_ERROR_INCOMPATIBLE_DRIVER.
   VkResult (*try_create_for_drm)(vk_instance_obj *instance, _drmDevice *device,
                                  vk_physical_device_obj **out);
   void (*destroy)(vk_physical_device_obj *pdev);
   mtx_t mutex; // serialises the first enumeration
};

// Trace-mode flags of ZORN_VK_TRACE.
inline constexpr uint64_t VK_TRACE_MODE_RMV = 1ull << 0;

struct vk_instance_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_INSTANCE, its instance pointer at the instance itself
   VkAllocationCallbacks alloc;

   // Application info.
   char *app_name;
   uint32_t app_version;
   char *engine_name;
   uint32_t engine_version;
   uint32_t api_version; // packed; 1.0 when the application gave none. Lookups compare it.

   const uint8_t *supported_extensions; // the driver's flags, one per instance-extension row
   uint8_t enabled_extensions[VK_INSTANCE_EXTENSION_COUNT];

   vk_instance_dispatch_table dispatch;

   // Set by the driver from its debug flags: the runtime log also goes to the common logger.
   uint8_t common_logger;
   vk_debug_report_list debug_report;
   // Messengers made from the create info's chain; used without a lock, while the instance is
   // invisible to other threads.
   vk_list_link creation_messengers;
   vk_debug_messenger_list messengers;

   vk_instance_physical_devices physical_devices;

   // Trace settings read from the environment; nothing in the system acts on them.
   uint64_t trace_modes;
   int32_t trace_frame;
   const char *trace_trigger; // the environment's string, not a copy
   uint8_t trace_per_submit;
};

inline vk_instance_obj *vk_instance_from_handle(VkInstance instance)
{
   return (vk_instance_obj *)instance;
}

// Sets up the record from vkCreateInstance's arguments. supported_extensions is the driver's
// flag array (one per instance-extension row); dispatch is the driver-built table, whose empty
// slots are filled from the runtime's generic instance entries; alloc is never null. On
// failure everything the setup made is released; the driver frees the record.
VkResult vk_instance_setup(vk_instance_obj *instance, const uint8_t *supported_extensions,
                           const vk_instance_dispatch_table *dispatch,
                           const VkInstanceCreateInfo *create_info,
                           const VkAllocationCallbacks *alloc);
// Destroys the physical devices (through the destroy hook) and the messengers still registered,
// and releases what setup made. The driver frees the record afterwards.
void vk_instance_teardown(vk_instance_obj *instance);

// The supported instance extensions with the count-and-array rule.
VkResult vk_instance_list_extensions(const uint8_t *supported, uint32_t *count,
                                     VkExtensionProperties *props);

// Walks the DRM devices and lets the driver's try-create hook take each one.
VkResult vk_instance_enumerate_drm_devices(vk_instance_obj *instance);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumeratePhysicalDevices(
   VkInstance instance, uint32_t *pPhysicalDeviceCount, VkPhysicalDevice *pPhysicalDevices);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumeratePhysicalDeviceGroups(
   VkInstance instance, uint32_t *pPhysicalDeviceGroupCount,
   VkPhysicalDeviceGroupProperties *pPhysicalDeviceGroupProperties);

// vk_instance_obj: the runtime part of the driver's instance, which embeds it first; a
// VkInstance handle points at it.
#pragma once

#include <cstdint>

#include "vulkan/runtime/debug.h"
#include "vulkan/runtime/list.h"
#include "vulkan/runtime/object.h"
#include "vulkan/runtime/vk_entrypoints.h"
#include "vulkan/vulkan.h"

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
};

inline vk_instance_obj *vk_instance_from_handle(VkInstance instance)
{
   return (vk_instance_obj *)instance;
}

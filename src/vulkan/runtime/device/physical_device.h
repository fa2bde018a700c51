// vk_physical_device_obj: the runtime part of the driver's physical device, which embeds it
// first; a VkPhysicalDevice handle points at it.
//
// It holds what the driver declared about one GPU (supported device extensions, features and
// properties), the physical-device dispatch table and the pointers other parts attach. The
// generic physical-device commands answer from it: the legacy queries as wrappers over their
// '2' forms, extension and layer enumeration, tool properties, calibrateable time domains and
// descriptor sizes.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/runtime/device/vk_features.h"
#include "vulkan/runtime/device/vk_properties.h"
#include "vulkan/vulkan.h"

struct disk_cache_instance;
struct vk_cache_entry_ops;
struct vk_sync_kind;
struct wsi_device_state;

struct vk_physical_device_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PHYSICAL_DEVICE, instance form
   vk_list_link link;  // in the instance's physical-device list
   vk_instance_obj *instance;
   uint8_t supported_extensions[VK_DEVICE_EXTENSION_COUNT];
   vk_feature_table supported_features;
   vk_property_table properties; // its API version is the first word
   // Reached by the physical-device trampolines.
   vk_physdev_dispatch_table dispatch;

   // Set by the driver after setup and before the handle is handed out.
   disk_cache_instance *disk_cache;
   wsi_device_state *wsi;
   // Null-terminated; device setup chooses the timeline and submit modes from it.
   const vk_sync_kind *const *supported_sync_kinds;
   // Null-terminated: the kinds of object the pipeline cache can import.
   const vk_cache_entry_ops *const *pipeline_cache_import_ops;
};

inline vk_physical_device_obj *vk_physical_device_from_handle(VkPhysicalDevice pdev)
{
   return (vk_physical_device_obj *)pdev;
}

inline VkPhysicalDevice vk_physical_device_to_handle(vk_physical_device_obj *pdev)
{
   // Handing the object to the application makes it visible to the application's callbacks.
   pdev->base.client_visible = 1;
   return (VkPhysicalDevice)pdev;
}

// Sets up the record. The extension flags, features and properties are copied when given and
// stay zero otherwise; the driver-built dispatch table (required) is copied and its empty
// slots filled from the runtime's generic physical-device entries.
VkResult vk_physical_device_setup(vk_physical_device_obj *pdev, vk_instance_obj *instance,
                                  const uint8_t *supported_extensions,
                                  const vk_feature_table *supported_features,
                                  const vk_property_table *properties,
                                  const vk_physdev_dispatch_table *dispatch);
// Header teardown only; the driver frees the rest.
void vk_physical_device_teardown(vk_physical_device_obj *pdev);

// Generic physical-device commands.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceFeatures(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceFeatures *pFeatures);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceProperties(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties *pProperties);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceQueueFamilyProperties(
   VkPhysicalDevice physicalDevice, uint32_t *pQueueFamilyPropertyCount,
   VkQueueFamilyProperties *pQueueFamilyProperties);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceMemoryProperties(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties *pMemoryProperties);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceFormatProperties(
   VkPhysicalDevice physicalDevice, VkFormat format, VkFormatProperties *pFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPhysicalDeviceImageFormatProperties(
   VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags,
   VkImageFormatProperties *pImageFormatProperties);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceSparseImageFormatProperties(
   VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type,
   VkSampleCountFlagBits samples, VkImageUsageFlags usage, VkImageTiling tiling,
   uint32_t *pPropertyCount, VkSparseImageFormatProperties *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumerateDeviceLayerProperties(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount, VkLayerProperties *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumerateDeviceExtensionProperties(
   VkPhysicalDevice physicalDevice, const char *pLayerName, uint32_t *pPropertyCount,
   VkExtensionProperties *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPhysicalDeviceToolProperties(
   VkPhysicalDevice physicalDevice, uint32_t *pToolCount,
   VkPhysicalDeviceToolProperties *pToolProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPhysicalDeviceCalibrateableTimeDomainsKHR(
   VkPhysicalDevice physicalDevice, uint32_t *pTimeDomainCount, VkTimeDomainKHR *pTimeDomains);
VKAPI_ATTR VkDeviceSize VKAPI_CALL vk_generic_GetPhysicalDeviceDescriptorSizeEXT(
   VkPhysicalDevice physicalDevice, VkDescriptorType descriptorType);


// The runtime physical device: setup, teardown and the generic physical-device commands.

#include "vulkan/runtime/device/physical_device.h"

#include <cstdlib>
#include <cstring>

#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/device/legacy_query.h"

// Sets up and tears down the runtime part of a physical device and answers physical-device
// commands that a driver leaves to the runtime. Setup copies the extension flags, features,
// properties and dispatch table into the record, and the commands read them there, so it has to
// run first. Older commands build a '2' structure, call the '2' command through the record's
// dispatch slot and copy the plain part out; vk_legacy_array_query does this for arrays. The
// others answer from the record, with fixed values or by probing host clocks.
VkResult vk_physical_device_setup(vk_physical_device_obj *pdev, vk_instance_obj *instance,
                                  const uint8_t *supported_extensions,
                                  const vk_feature_table *supported_features,
                                  const vk_property_table *properties,
                                  const vk_physdev_dispatch_table *dispatch)
{
   // Each table argument may be null; the part it would have filled then stays zero, which means
   // no extensions, no features or an empty dispatch table.
   memset((void *)pdev, 0, sizeof(*pdev));
   vk_obj_base_setup_instance(instance, &pdev->base, VK_OBJECT_TYPE_PHYSICAL_DEVICE);
   pdev->instance = instance;
   if (supported_extensions)
      memcpy(pdev->supported_extensions, supported_extensions, sizeof(pdev->supported_extensions));
   if (supported_features)
      pdev->supported_features = *supported_features;
   if (properties)
      pdev->properties = *properties;
   if (dispatch)
      pdev->dispatch = *dispatch;
   // Runs after the driver's table is copied, so that the generic entries fill the gaps. The
   // wrappers below call their slot without a null test and rely on this.
   vk_physdev_dispatch_build(&pdev->dispatch, &vk_generic_physdev_entries, false);
   return VK_SUCCESS;
}

void vk_physical_device_teardown(vk_physical_device_obj *pdev)
{
   vk_obj_base_teardown(&pdev->base);
}

// The function of a slot of the physical device's own table, so that a driver implementation
// of a '2' command is the one the legacy wrappers reach.
template <typename PFN>
static PFN vk_pdev_fn(VkPhysicalDevice handle, uint32_t slot)
{
   // The slots hold untyped entries, so PFN must be the type that belongs to the slot; the
   // compiler cannot catch a mismatched pair.
   return (PFN)vk_physical_device_from_handle(handle)->dispatch.slots[slot];
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceFeatures(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceFeatures *pFeatures)
{
   // The structure is cleared, so pNext is null and the '2' command fills just the core features.
   VkPhysicalDeviceFeatures2 features2 = {};
   features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
   vk_pdev_fn<PFN_vkGetPhysicalDeviceFeatures2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2)(physicalDevice, &features2);
   *pFeatures = features2.features;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceProperties(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties *pProperties)
{
   VkPhysicalDeviceProperties2 properties2 = {};
   properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   vk_pdev_fn<PFN_vkGetPhysicalDeviceProperties2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceProperties2)(physicalDevice, &properties2);
   *pProperties = properties2.properties;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceMemoryProperties(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties *pMemoryProperties)
{
   VkPhysicalDeviceMemoryProperties2 memory2 = {};
   memory2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
   vk_pdev_fn<PFN_vkGetPhysicalDeviceMemoryProperties2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceMemoryProperties2)(physicalDevice,
                                                                           &memory2);
   *pMemoryProperties = memory2.memoryProperties;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceFormatProperties(
   VkPhysicalDevice physicalDevice, VkFormat format, VkFormatProperties *pFormatProperties)
{
   // A null pNext asks for the plain format properties alone, which is all the older structure can
   // hold.
   VkFormatProperties2 format2 = {};
   format2.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
   vk_pdev_fn<PFN_vkGetPhysicalDeviceFormatProperties2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceFormatProperties2)(physicalDevice, format,
                                                                          &format2);
   *pFormatProperties = format2.formatProperties;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPhysicalDeviceImageFormatProperties(
   VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags,
   VkImageFormatProperties *pImageFormatProperties)
{
   // The five separate arguments become one input structure. Its pNext stays null, as the older
   // command has no way to pass extended queries.
   VkPhysicalDeviceImageFormatInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
   info.format = format;
   info.type = type;
   info.tiling = tiling;
   info.usage = usage;
   info.flags = flags;
   // Starting from zero matters for unsupported combinations: the output is copied whatever the
   // result, so it gets zeros where the '2' command wrote nothing.
   VkImageFormatProperties2 props2 = {};
   props2.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
   const VkResult result = vk_pdev_fn<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceImageFormatProperties2)(physicalDevice,
                                                                               &info, &props2);
   *pImageFormatProperties = props2.imageFormatProperties;
   // The '2' command's result is passed on, so an unsupported format reaches the caller as an
   // error.
   return result;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceQueueFamilyProperties(
   VkPhysicalDevice physicalDevice, uint32_t *pQueueFamilyPropertyCount,
   VkQueueFamilyProperties *pQueueFamilyProperties)
{
   auto fn = vk_pdev_fn<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceQueueFamilyProperties2);
   // With a null output array the helper just forwards the count query. Otherwise it fills
   // temporary '2' records, copies the member named here out of each and stores the number
   // written.
   vk_legacy_array_query(pQueueFamilyPropertyCount, pQueueFamilyProperties,
                         VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2,
                         &VkQueueFamilyProperties2::queueFamilyProperties,
                         [&](uint32_t *count, VkQueueFamilyProperties2 *records) {
                            // The lambda captures by reference, which is fine because the helper
                            // calls it before returning.
                            fn(physicalDevice, count, records);
                         });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceSparseImageFormatProperties(
   VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type,
   VkSampleCountFlagBits samples, VkImageUsageFlags usage, VkImageTiling tiling,
   uint32_t *pPropertyCount, VkSparseImageFormatProperties *pProperties)
{
   VkPhysicalDeviceSparseImageFormatInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SPARSE_IMAGE_FORMAT_INFO_2;
   info.format = format;
   info.type = type;
   info.samples = samples;
   info.usage = usage;
   info.tiling = tiling;
   auto fn = vk_pdev_fn<PFN_vkGetPhysicalDeviceSparseImageFormatProperties2>(
      physicalDevice, VK_PHYSDEV_SLOT_GetPhysicalDeviceSparseImageFormatProperties2);
   // The same info structure serves the count query and the filling query; the helper sees just
   // the count and the records, and the lambda adds the rest.
   vk_legacy_array_query(pPropertyCount, pProperties,
                         VK_STRUCTURE_TYPE_SPARSE_IMAGE_FORMAT_PROPERTIES_2,
                         &VkSparseImageFormatProperties2::properties,
                         [&](uint32_t *count, VkSparseImageFormatProperties2 *records) {
                            fn(physicalDevice, &info, count, records);
                         });
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumerateDeviceLayerProperties(
   VkPhysicalDevice, uint32_t *pPropertyCount, VkLayerProperties *pProperties)
{
   // There are no device layers: asking for their properties names a layer that is not there.
   if (pProperties)
      return VK_ERROR_LAYER_NOT_PRESENT;
   *pPropertyCount = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumerateDeviceExtensionProperties(
   VkPhysicalDevice physicalDevice, const char *, uint32_t *pPropertyCount,
   VkExtensionProperties *pProperties)
{
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(physicalDevice);
   // The flags are this device's own copy from setup, so two physical devices of one instance can
   // list different extensions. The layer name is ignored.
   return vk_extension_list(vk_device_extension_table, pdev->supported_extensions,
                            VK_DEVICE_EXTENSION_COUNT, pPropertyCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPhysicalDeviceToolProperties(
   VkPhysicalDevice, uint32_t *pToolCount, VkPhysicalDeviceToolProperties *)
{
   *pToolCount = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPhysicalDeviceCalibrateableTimeDomainsKHR(
   VkPhysicalDevice physicalDevice, uint32_t *pTimeDomainCount, VkTimeDomainKHR *pTimeDomains)
{
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(physicalDevice);
   // Five places cover the largest case: the device domain, three host domains and the
   // present-stage domain. A new candidate needs a larger array.
   VkTimeDomainKHR candidates[5];
   uint32_t n = 0;
   candidates[n++] = VK_TIME_DOMAIN_DEVICE_KHR;
   // The host clocks count when they can be read now; the performance counter never can.
   static const VkTimeDomainKHR host_domains[] = {
      VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR,
      VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR,
      VK_TIME_DOMAIN_QUERY_PERFORMANCE_COUNTER_KHR,
   };
   for (VkTimeDomainKHR domain : host_domains) {
      uint64_t ts;
      // The timestamp itself is thrown away; the read just shows whether the clock works. The null
      // device is enough here because these are host clocks.
      if (vk_device_get_domain_timestamp(nullptr, domain, &ts) == VK_SUCCESS)
         candidates[n++] = domain;
   }
   // This domain belongs to the present-timing extension, so it is offered just when the device
   // supports that.
   if (pdev->supported_extensions[VK_DEVICE_EXTENSION_ROW_EXT_present_timing])
      candidates[n++] = VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT;

   if (!pTimeDomains) {
      *pTimeDomainCount = n;
      return VK_SUCCESS;
   }
   // The smaller of the two numbers is copied. With 4 domains and room for 2, the first two are
   // written, the count becomes 2 and the result is VK_INCOMPLETE.
   const uint32_t written = *pTimeDomainCount < n ? *pTimeDomainCount : n;
   memcpy(pTimeDomains, candidates, written * sizeof(*pTimeDomains));
   *pTimeDomainCount = written;
   return written < n ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkDeviceSize VKAPI_CALL vk_generic_GetPhysicalDeviceDescriptorSizeEXT(
   VkPhysicalDevice physicalDevice, VkDescriptorType descriptorType)
{
   const vk_property_table *props = &vk_physical_device_from_handle(physicalDevice)->properties;
   // The unsigned form allows a plain comparison with the large extension values below.
   const uint32_t type = (uint32_t)descriptorType;
   if (type == VK_DESCRIPTOR_TYPE_SAMPLER)
      return props->samplerDescriptorSize;
   // Image-like descriptors: combined image samplers to storage texel buffers, input
   // attachments, and every type above the acceleration structures of 1000165000.
   if ((type >= VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER &&
        type <= VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER) ||
       type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT || type > 1000165000u)
      return props->imageDescriptorSize;
   // What remains is treated as a buffer: the uniform and storage buffers with values 6 to 9,
   // which lie between the texel buffers and input attachments (10), and extension types up to and
   // including 1000165000.
   return props->bufferDescriptorSize;
}

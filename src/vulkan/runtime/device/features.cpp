// Feature queries, the device-creation check and the enabled-feature table.

#include "vulkan/runtime/device/features.h"

#include "vulkan/runtime/object/enum_names.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"

// Answers feature queries from a physical device's supported-feature table, checks a device
// creation request against such answers, and records requested features in a table. The check
// builds its own query chain, sends it through the device's dispatch slot so that a driver's
// implementation decides, then compares the core features and after them the request chain. Apart
// from VkPhysicalDeviceFeatures2, a structure of unknown type or with a closed gate is passed over
// in both walks, which must test the same conditions. Recording does no check of its own.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceFeatures2(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceFeatures2 *pFeatures)
{
   const vk_feature_table *table = &vk_physical_device_from_handle(physicalDevice)->supported_features;
   vk_feature_table_get_core(table, &pFeatures->features);
   // The walk starts at the structure itself; types the table does not handle are left alone.
   for (VkBaseOutStructure *s = (VkBaseOutStructure *)pFeatures; s; s = s->pNext)
      vk_feature_table_fill(table, s);
}

VkResult vk_physical_device_check_device_features(vk_physical_device_obj *pdev,
                                                  const VkDeviceCreateInfo *create_info)
{
   VkPhysicalDevice handle = vk_physical_device_to_handle(pdev);
   const uint32_t api_version = pdev->properties.apiVersion;
   const uint8_t *exts = pdev->supported_extensions;

   // A local chain of zeroed copies of the requested structures, filled by the physical
   // device's own query.
   VkPhysicalDeviceFeatures2 supported = {};
   supported.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
   vk_feature_structs copies = {};
   VkBaseOutStructure *tail = (VkBaseOutStructure *)&supported;
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)create_info->pNext; s;
        s = s->pNext) {
      VkBaseOutStructure *copy = vk_feature_structs_get(&copies, s->sType);
      if (!copy || !vk_feature_struct_gate_open(s->sType, api_version, exts))
         continue;
      // The copies start zeroed, so a set sType means this type is already linked. Linking the
      // same copy again would turn the chain into a loop that the query never leaves.
      if (copy->sType) {
         const void *objs[1] = {pdev};
         vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objs,
                     VK_FEATURES_REPORT_FILE, __LINE__,
                     "WARNING: Duplicate sType %s in the device creation chain.\n",
                     vk_structure_type_name(s->sType));
         continue;
      }
      // Just the type is taken over; the requested values stay out, so what the copy holds after
      // the query is the device's answer.
      copy->sType = s->sType;
      tail->pNext = copy;
      tail = copy;
   }
   auto query = (PFN_vkGetPhysicalDeviceFeatures2)
                   pdev->dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2];
   if (!query)
      query = vk_generic_GetPhysicalDeviceFeatures2;
   query(handle, &supported);

   if (create_info->pEnabledFeatures) {
      VkResult result = vk_check_core_features(pdev, &supported.features,
                                               create_info->pEnabledFeatures,
                                               "VkPhysicalDeviceFeatures");
      if (result != VK_SUCCESS)
         return result;
   }
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)create_info->pNext; s;
        s = s->pNext) {
      VkResult result = VK_SUCCESS;
      // The core features have a single answer, in the head of the local chain, whichever way the
      // application passed them.
      if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
         result = vk_check_core_features(pdev, &supported.features,
                                         &((const VkPhysicalDeviceFeatures2 *)s)->features,
                                         "VkPhysicalDeviceFeatures2.features");
      } else {
         // A repeated type finds the same filled copy again, so its second occurrence is compared
         // as well.
         VkBaseOutStructure *copy = vk_feature_structs_get(&copies, s->sType);
         if (copy && vk_feature_struct_gate_open(s->sType, api_version, exts))
            result = vk_check_struct_features(pdev, s, (const VkBaseInStructure *)copy);
      }
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

void vk_feature_table_set_from_chain(vk_feature_table *table, const void *chain)
{
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)chain; s; s = s->pNext)
      vk_feature_table_set(table, s);
}

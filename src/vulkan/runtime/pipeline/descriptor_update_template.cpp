// Descriptor update templates.
#include <cstring>

#include "vulkan/runtime/pipeline/descriptor_update_template.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"

namespace {
// The file name passed with __LINE__ when an error is reported.
constexpr const char REPORT_FILE[] = __FILE__;
}

void vk_update_template_ref(vk_update_template_obj *templ)
{
   // Relaxed order is enough because the caller must already hold a reference, so the count cannot
   // reach zero meanwhile.
   __atomic_fetch_add(&templ->ref_count, 1, __ATOMIC_RELAXED);
}

void vk_update_template_unref(vk_device_obj *device, vk_update_template_obj *templ)
{
   // The release half publishes this user's accesses and the acquire half lets the last user see
   // them all before it frees the template. Only the thread that brings the count to 0 deletes.
   if (__atomic_sub_fetch(&templ->ref_count, 1, __ATOMIC_ACQ_REL) == 0)
      vk_obj_delete(device, &device->alloc, templ);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDescriptorUpdateTemplate(
   VkDevice device_handle, const VkDescriptorUpdateTemplateCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *, VkDescriptorUpdateTemplate *pDescriptorUpdateTemplate)
{
   vk_device_obj *device = vk_device_from_handle(device_handle);
   uint32_t count = 0;
   // Each comparison adds 0 or 1, so descriptor counts of 2, 0 and 1 give count = 2 and room for
   // two entries.
   for (uint32_t i = 0; i < pCreateInfo->descriptorUpdateEntryCount; i++)
      count += pCreateInfo->pDescriptorUpdateEntries[i].descriptorCount != 0;
   // The template lives as long as its users, not as the application's allocator scope.
   const size_t size = sizeof(vk_update_template_obj) + (size_t)count * sizeof(vk_update_template_entry);
   // Taken from the device's callbacks whatever allocator the application passes, because the last
   // unref frees through them.
   auto *templ = (vk_update_template_obj *)vk_zalloc(&device->alloc, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!templ)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, REPORT_FILE, __LINE__, nullptr);
   vk_obj_base_setup(device, &templ->base, VK_OBJECT_TYPE_DESCRIPTOR_UPDATE_TEMPLATE);
   templ->type = pCreateInfo->templateType;
   templ->bind_point = pCreateInfo->pipelineBindPoint;
   templ->entry_count = count;
   // This first reference belongs to the application's handle and is dropped by the destroy call.
   templ->ref_count = 1;
   uint32_t n = 0;
   for (uint32_t i = 0; i < pCreateInfo->descriptorUpdateEntryCount; i++) {
      const VkDescriptorUpdateTemplateEntry &e = pCreateInfo->pDescriptorUpdateEntries[i];
      // Must skip exactly what the counting pass skipped, or n would run past the entries
      // allocated.
      if (!e.descriptorCount)
         continue;
      templ->entries[n++] = {(uint32_t)e.descriptorType, e.dstBinding, e.dstArrayElement, e.descriptorCount,
                             (uint32_t)e.offset, (uint32_t)e.stride};
   }
   templ->base.client_visible = 1;
   *pDescriptorUpdateTemplate = vk_obj_to_handle<VkDescriptorUpdateTemplate>(templ);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDescriptorUpdateTemplate(
   VkDevice device_handle, VkDescriptorUpdateTemplate descriptorUpdateTemplate, const VkAllocationCallbacks *)
{
   vk_update_template_obj *templ = vk_update_template_from_handle(descriptorUpdateTemplate);
   // Destroying a null handle does nothing. Otherwise only the handle's reference goes, and the
   // template stays until its other users let go.
   if (templ)
      vk_update_template_unref(vk_device_from_handle(device_handle), templ);
}

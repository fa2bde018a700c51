// vk_update_template_obj: a descriptor update template, its entries copied in order without
// those of no descriptors. Reference-counted so that users can keep it beyond its destroy.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_update_template_entry {
   uint32_t type; // VkDescriptorType
   uint32_t binding;
   uint32_t array_element;
   uint32_t count;
   uint32_t offset;
   uint32_t stride;
};

struct vk_update_template_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DESCRIPTOR_UPDATE_TEMPLATE
   uint32_t type;       // VkDescriptorUpdateTemplateType
   uint32_t bind_point; // VkPipelineBindPoint
   uint32_t entry_count;
   uint32_t ref_count; // changed only atomically
   vk_update_template_entry entries[];
};

inline vk_update_template_obj *vk_update_template_from_handle(VkDescriptorUpdateTemplate t)
{
   return vk_obj_from_handle<vk_update_template_obj>(t);
}

void vk_update_template_ref(vk_update_template_obj *templ);
void vk_update_template_unref(vk_device_obj *device, vk_update_template_obj *templ);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDescriptorUpdateTemplate(
   VkDevice device, const VkDescriptorUpdateTemplateCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkDescriptorUpdateTemplate *pDescriptorUpdateTemplate);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDescriptorUpdateTemplate(
   VkDevice device, VkDescriptorUpdateTemplate descriptorUpdateTemplate, const VkAllocationCallbacks *pAllocator);

// The per-command-buffer object list.

#include "vulkan/runtime/object/cmd_object_list.h"

#include "vulkan/runtime/device/device.h"

void vk_meta_list_setup(vk_meta_object_list *list)
{
   util_growarray_init(&list->objects, nullptr);
}

bool vk_meta_list_add(vk_meta_object_list *list, vk_obj_header *obj)
{
   return util_growarray_append(&list->objects, obj);
}

// Calls the destroy command in the slot, if the device has one, with the device and the
// object as handles (handing the device out makes it client-visible).
template <typename PFN, typename H>
static void vk_meta_destroy_with(vk_device_obj *device, uint32_t slot, vk_obj_header *obj)
{
   auto fn = (PFN)device->dispatch.slots[slot];
   if (fn)
      fn(vk_device_to_handle(device), vk_obj_to_handle<H>(obj), nullptr);
}

// Destroys one object with the destroy command of its kind, through the device's table.
static void vk_meta_object_destroy(vk_device_obj *device, vk_obj_header *obj)
{
   switch (obj->type) {
   case VK_OBJECT_TYPE_BUFFER:
      vk_meta_destroy_with<PFN_vkDestroyBuffer, VkBuffer>(device, VK_DEVICE_SLOT_DestroyBuffer,
                                                           obj);
      break;
   case VK_OBJECT_TYPE_BUFFER_VIEW:
      vk_meta_destroy_with<PFN_vkDestroyBufferView, VkBufferView>(
         device, VK_DEVICE_SLOT_DestroyBufferView, obj);
      break;
   case VK_OBJECT_TYPE_IMAGE_VIEW:
      vk_meta_destroy_with<PFN_vkDestroyImageView, VkImageView>(
         device, VK_DEVICE_SLOT_DestroyImageView, obj);
      break;
   case VK_OBJECT_TYPE_PIPELINE_LAYOUT:
      vk_meta_destroy_with<PFN_vkDestroyPipelineLayout, VkPipelineLayout>(
         device, VK_DEVICE_SLOT_DestroyPipelineLayout, obj);
      break;
   case VK_OBJECT_TYPE_PIPELINE:
      vk_meta_destroy_with<PFN_vkDestroyPipeline, VkPipeline>(
         device, VK_DEVICE_SLOT_DestroyPipeline, obj);
      break;
   case VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT:
      vk_meta_destroy_with<PFN_vkDestroyDescriptorSetLayout, VkDescriptorSetLayout>(
         device, VK_DEVICE_SLOT_DestroyDescriptorSetLayout, obj);
      break;
   case VK_OBJECT_TYPE_SAMPLER:
      vk_meta_destroy_with<PFN_vkDestroySampler, VkSampler>(device, VK_DEVICE_SLOT_DestroySampler,
                                                             obj);
      break;
   case VK_OBJECT_TYPE_SHADER_EXT:
      vk_meta_destroy_with<PFN_vkDestroyShaderEXT, VkShaderEXT>(
         device, VK_DEVICE_SLOT_DestroyShaderEXT, obj);
      break;
   default:
      // No other kind is ever added to a list.
      break;
   }
}

static void vk_meta_list_destroy_objects(vk_device_obj *device, vk_meta_object_list *list)
{
   // The end is read again after each call: destroying an object may add to the list.
   for (uint32_t i = 0; i < util_growarray_count<vk_obj_header *>(&list->objects); i++)
      vk_meta_object_destroy(device, *util_growarray_element<vk_obj_header *>(&list->objects, i));
}

void vk_meta_list_reset(vk_device_obj *device, vk_meta_object_list *list)
{
   vk_meta_list_destroy_objects(device, list);
   util_growarray_clear(&list->objects);
}

void vk_meta_list_teardown(vk_device_obj *device, vk_meta_object_list *list)
{
   vk_meta_list_destroy_objects(device, list);
   util_growarray_fini(&list->objects);
}

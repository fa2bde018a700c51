// Descriptor-set layout references, pipeline layouts and the opaque-capture queries.
#include <cstring>

#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"

namespace {
constexpr const char REPORT_FILE[] = __FILE__;
}

void vk_set_layout_ref(vk_set_layout_obj *layout)
{
   // Relaxed order is enough: the caller must already hold a reference, so the count cannot reach
   // zero meanwhile, and nothing else is published by the increment.
   __atomic_fetch_add(&layout->ref_count, 1, __ATOMIC_RELAXED);
}

void vk_set_layout_unref(vk_device_obj *device, vk_set_layout_obj *layout)
{
   // The call returns the new count, so exactly one caller sees 0: of two holders, one gets 1 and
   // the other 0. Release order publishes each holder's writes, and acquire order lets the last
   // one see them before it destroys the layout. Destruction goes through the layout's own pointer
   // because the full object belongs to the driver.
   if (__atomic_sub_fetch(&layout->ref_count, 1, __ATOMIC_ACQ_REL) == 0)
      layout->destroy(device, layout);
}

void vk_pipeline_layout_init(vk_device_obj *device, vk_pipeline_layout_obj *layout,
                             const VkPipelineLayoutCreateInfo *info)
{
   vk_obj_base_setup(device, &layout->base, VK_OBJECT_TYPE_PIPELINE_LAYOUT);
   // This first reference belongs to the handle and is dropped by
   // vk_generic_DestroyPipelineLayout.
   layout->ref_count = 1;
   layout->flags = info->flags;
   // More sets or ranges than the limits allow are an application error; the record keeps
   // what fits rather than writing past its arrays.
   layout->set_count = info->setLayoutCount < VK_PIPELINE_LAYOUT_MAX_SETS ? info->setLayoutCount
                                                                          : VK_PIPELINE_LAYOUT_MAX_SETS;
   layout->push_descriptor_set = -1;
   uint32_t dynamic = 0;
   for (uint32_t s = 0; s < layout->set_count; s++) {
      // Each set starts where the dynamic descriptors of the sets before it end. Sets with 2, null
      // and 3 of them start at 0, 2 and 2.
      layout->dynamic_descriptor_start[s] = dynamic;
      vk_set_layout_obj *set = vk_obj_from_handle<vk_set_layout_obj>(info->pSetLayouts[s]);
      // A null set layout keeps its place, so array index and set number stay equal; it adds no
      // dynamic descriptors and takes no reference.
      layout->set_layouts[s] = set;
      if (!set)
         continue;
      vk_set_layout_ref(set);
      dynamic += set->dynamic_descriptor_count;
      // If several sets carry the flag, the last one is recorded.
      if (set->flags & VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT)
         layout->push_descriptor_set = (int32_t)s;
   }
   layout->push_range_count = info->pushConstantRangeCount < VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES
                                 ? info->pushConstantRangeCount
                                 : VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES;
   // With no ranges the source pointer may be null, which memcpy does not allow even for zero
   // bytes.
   if (layout->push_range_count)
      memcpy(layout->push_ranges, info->pPushConstantRanges,
             layout->push_range_count * sizeof(VkPushConstantRange));
   layout->destroy = vk_pipeline_layout_destroy;
}

void vk_pipeline_layout_destroy(vk_device_obj *device, vk_pipeline_layout_obj *layout)
{
   // This mirrors vk_pipeline_layout_init: one reference is dropped for each set layout that is
   // not null, over the same clamped count.
   for (uint32_t s = 0; s < layout->set_count; s++)
      if (layout->set_layouts[s])
         vk_set_layout_unref(device, layout->set_layouts[s]);
   // The device allocator is used because vk_generic_CreatePipelineLayout allocated the record
   // from it; both entry points ignore the application's allocator.
   vk_obj_delete(device, &device->alloc, layout);
}

void vk_pipeline_layout_ref(vk_pipeline_layout_obj *layout)
{
   __atomic_fetch_add(&layout->ref_count, 1, __ATOMIC_RELAXED);
}

void vk_pipeline_layout_unref(vk_device_obj *device, vk_pipeline_layout_obj *layout)
{
   // This works as in vk_set_layout_unref: only the caller that takes the count to 0 destroys the
   // record, which in turn drops its set layouts.
   if (__atomic_sub_fetch(&layout->ref_count, 1, __ATOMIC_ACQ_REL) == 0)
      layout->destroy(device, layout);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDescriptorSetLayout(VkDevice device,
                                                                 VkDescriptorSetLayout descriptorSetLayout,
                                                                 const VkAllocationCallbacks *)
{
   vk_set_layout_obj *layout = vk_obj_from_handle<vk_set_layout_obj>(descriptorSetLayout);
   // This gives up only the handle's reference. Pipeline layouts made from the set layout hold
   // their own, so the object stays alive until the last of them is gone.
   if (layout)
      vk_set_layout_unref(vk_device_from_handle(device), layout);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePipelineLayout(VkDevice device_handle,
                                                               const VkPipelineLayoutCreateInfo *pCreateInfo,
                                                               const VkAllocationCallbacks *,
                                                               VkPipelineLayout *pPipelineLayout)
{
   vk_device_obj *device = vk_device_from_handle(device_handle);
   // The memory must be zeroed, as vk_pipeline_layout_init leaves the array entries past the
   // counts untouched.
   auto *layout = (vk_pipeline_layout_obj *)vk_zalloc(&device->alloc, sizeof(vk_pipeline_layout_obj), 8,
                                                      VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!layout)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, REPORT_FILE, __LINE__, nullptr);
   vk_pipeline_layout_init(device, layout, pCreateInfo);
   // The object is marked visible only once it is fully initialized, just before its handle is
   // handed out. When allocation fails, the output handle is not written.
   layout->base.client_visible = 1;
   *pPipelineLayout = vk_obj_to_handle<VkPipelineLayout>(layout);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipelineLayout(VkDevice device, VkPipelineLayout pipelineLayout,
                                                            const VkAllocationCallbacks *)
{
   vk_pipeline_layout_obj *layout = vk_obj_from_handle<vk_pipeline_layout_obj>(pipelineLayout);
   // Destroying a null handle does nothing. Otherwise the record lives on while others hold
   // references to it.
   if (layout)
      vk_pipeline_layout_unref(vk_device_from_handle(device), layout);
}

// Succeeds without writing to the data pointer, so the caller's buffer keeps its previous bytes.
// The four queries below behave the same way.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetBufferOpaqueCaptureDescriptorDataEXT(
   VkDevice, const VkBufferCaptureDescriptorDataInfoEXT *, void *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetImageOpaqueCaptureDescriptorDataEXT(
   VkDevice, const VkImageCaptureDescriptorDataInfoEXT *, void *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetImageViewOpaqueCaptureDescriptorDataEXT(
   VkDevice, const VkImageViewCaptureDescriptorDataInfoEXT *, void *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetSamplerOpaqueCaptureDescriptorDataEXT(
   VkDevice, const VkSamplerCaptureDescriptorDataInfoEXT *, void *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetAccelerationStructureOpaqueCaptureDescriptorDataEXT(
   VkDevice, const VkAccelerationStructureCaptureDescriptorDataInfoEXT *, void *)
{
   return VK_SUCCESS;
}

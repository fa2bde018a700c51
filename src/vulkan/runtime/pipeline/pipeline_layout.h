// The runtime's view of descriptor-set layouts and its pipeline-layout record, both
// reference-counted so that pipelines can keep them beyond their destroy commands; and the
// opaque-capture descriptor queries, which have nothing to capture here.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

inline constexpr uint32_t VK_PIPELINE_LAYOUT_MAX_SETS = 32;
inline constexpr uint32_t VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES = 14;

// The members of a driver's descriptor-set layout that the runtime uses.
struct vk_set_layout_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT
   uint32_t flags;     // VkDescriptorSetLayoutCreateFlags
   uint32_t dynamic_descriptor_count;
   void (*destroy)(vk_device_obj *device, vk_set_layout_obj *layout);
   uint32_t ref_count; // changed only atomically
   uint8_t hash[32];
};

struct vk_pipeline_layout_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PIPELINE_LAYOUT
   uint32_t ref_count; // changed only atomically
   uint32_t flags;
   uint32_t set_count;
   int32_t push_descriptor_set; // -1 when none
   vk_set_layout_obj *set_layouts[VK_PIPELINE_LAYOUT_MAX_SETS];
   uint32_t dynamic_descriptor_start[VK_PIPELINE_LAYOUT_MAX_SETS];
   uint32_t push_range_count;
   VkPushConstantRange push_ranges[VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES];
   void (*destroy)(vk_device_obj *device, vk_pipeline_layout_obj *layout);
};

void vk_set_layout_ref(vk_set_layout_obj *layout);
void vk_set_layout_unref(vk_device_obj *device, vk_set_layout_obj *layout);

// Fills a zeroed record from the create info; each set layout gains a reference.
void vk_pipeline_layout_init(vk_device_obj *device, vk_pipeline_layout_obj *layout,
                             const VkPipelineLayoutCreateInfo *info);
// Drops the set layouts' references and frees the record.
void vk_pipeline_layout_destroy(vk_device_obj *device, vk_pipeline_layout_obj *layout);
void vk_pipeline_layout_ref(vk_pipeline_layout_obj *layout);
void vk_pipeline_layout_unref(vk_device_obj *device, vk_pipeline_layout_obj *layout);

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDescriptorSetLayout(VkDevice device,
                                                                 VkDescriptorSetLayout descriptorSetLayout,
                                                                 const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePipelineLayout(VkDevice device,
                                                               const VkPipelineLayoutCreateInfo *pCreateInfo,
                                                               const VkAllocationCallbacks *pAllocator,
                                                               VkPipelineLayout *pPipelineLayout);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipelineLayout(VkDevice device, VkPipelineLayout pipelineLayout,
                                                            const VkAllocationCallbacks *pAllocator);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetBufferOpaqueCaptureDescriptorDataEXT(
   VkDevice device, const VkBufferCaptureDescriptorDataInfoEXT *pInfo, void *pData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetImageOpaqueCaptureDescriptorDataEXT(
   VkDevice device, const VkImageCaptureDescriptorDataInfoEXT *pInfo, void *pData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetImageViewOpaqueCaptureDescriptorDataEXT(
   VkDevice device, const VkImageViewCaptureDescriptorDataInfoEXT *pInfo, void *pData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetSamplerOpaqueCaptureDescriptorDataEXT(
   VkDevice device, const VkSamplerCaptureDescriptorDataInfoEXT *pInfo, void *pData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetAccelerationStructureOpaqueCaptureDescriptorDataEXT(
   VkDevice device, const VkAccelerationStructureCaptureDescriptorDataInfoEXT *pInfo, void *pData);

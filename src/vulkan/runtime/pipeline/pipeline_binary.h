// Pipeline binaries: a 32-byte key and an opaque byte string, either a compiled shader's own
// serialization or a precompiled shader's serialized form. Pipelines made from binaries take
// them by position; the pipeline-binary commands and pipeline keys live here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_device_obj;
struct vk_pipeline_stage_rec;
struct vk_precomp_shader;
struct vk_shader_obj;

// One allocation: the record, then data_size bytes of data.
struct vk_pipeline_binary_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PIPELINE_BINARY_KHR
   uint8_t key[32];
   uint32_t data_size;
};

inline const uint8_t *vk_pipeline_binary_data(const vk_pipeline_binary_obj *binary)
{
   return reinterpret_cast<const uint8_t *>(binary + 1);
}
inline vk_pipeline_binary_obj *vk_pipeline_binary_from_handle(VkPipelineBinaryKHR binary)
{
   return vk_obj_from_handle<vk_pipeline_binary_obj>(binary);
}

// Makes a client-visible binary holding a copy of the key (key_size bytes, at most 32; the
// rest of the 32-byte key is zero) and of the data.
VkResult vk_pipeline_binary_create(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                                   const void *key, size_t key_size, const void *data,
                                   size_t data_size, VkPipelineBinaryKHR *out);
// A binary of a compiled shader (its serialize operation, keyed by its cache key) or of a
// precompiled shader (its serialized form, keyed by its precompile key).
VkResult vk_pipeline_binary_from_shader(vk_device_obj *device, const vk_shader_obj *shader,
                                        const VkAllocationCallbacks *alloc,
                                        VkPipelineBinaryKHR *out);
VkResult vk_pipeline_binary_from_precomp(vk_device_obj *device, vk_precomp_shader *precomp,
                                         const VkAllocationCallbacks *alloc,
                                         VkPipelineBinaryKHR *out);

// Gives the record the compiled shader of a binary, read through the device's default cache
// when it has one, else by the device's deserialize; the record's shader key becomes the
// binary's key. VK_ERROR_UNKNOWN (reported) when the data cannot be read or holds a shader of
// another stage than the record's.
VkResult vk_pipeline_stage_from_binary(vk_device_obj *device, vk_pipeline_stage_rec *rec,
                                       const vk_pipeline_binary_obj *binary);

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipelineBinaryKHR(VkDevice device,
                                                               VkPipelineBinaryKHR pipelineBinary,
                                                               const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineBinaryDataKHR(
   VkDevice device, const VkPipelineBinaryDataInfoKHR *pInfo, VkPipelineBinaryKeyKHR *pPipelineBinaryKey,
   size_t *pPipelineBinaryDataSize, void *pPipelineBinaryData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ReleaseCapturedPipelineDataKHR(
   VkDevice device, const VkReleaseCapturedPipelineDataInfoKHR *pInfo,
   const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePipelineBinariesKHR(
   VkDevice device, const VkPipelineBinaryCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkPipelineBinaryHandlesInfoKHR *pBinaries);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineKeyKHR(
   VkDevice device, const VkPipelineCreateInfoKHR *pPipelineCreateInfo,
   VkPipelineBinaryKeyKHR *pPipelineKey);

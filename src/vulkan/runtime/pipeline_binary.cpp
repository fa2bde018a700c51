// Pipeline binaries (see the header).
#include "vulkan/runtime/pipeline_binary.h"

#include <cstdlib>
#include <cstring>

#include "util/blob.h"
#include "vulkan/runtime/device.h"
#include "vulkan/runtime/log.h"
#include "vulkan/runtime/physical_device.h"
#include "vulkan/runtime/pipeline_cache.h"
#include "vulkan/runtime/pipeline_precomp.h"
#include "vulkan/runtime/shader_object.h"
#include "vulkan/runtime/spirv_translate.h"

namespace {

// Turns finished shaders into pipeline binary objects, and binary objects back into the shader of
// a pipeline stage. Both exports serialise into a growable blob and meet in from_blob, which
// creates the binary under the shader's 32-byte key and then releases the blob. The way back goes
// through the device's default pipeline cache when there is one, else straight through the
// driver's deserialiser, and ends with the shader and its key in the stage record. The entry
// points at the end destroy a binary or copy its key and data out to the application.
constexpr int LINE_BINARY_ALLOC = 4061;
constexpr int LINE_PRECOMP_SERIALIZE = 4086;
constexpr int LINE_SHADER_SERIALIZE = 4113;
constexpr int LINE_BINARY_UNREADABLE = 1043;

// Consumes the blob on both outcomes: the callers never release it themselves. The line argument
// goes into the error report, so a failed shader export can be told from a failed precompiled one.
VkResult from_blob(vk_device_obj *device, const VkAllocationCallbacks *alloc, const uint8_t key[32],
                   blob_buffer *blob, bool serialized, int line, VkPipelineBinaryKHR *out)
{
   VkResult r;
   // A failed serialiser and a blob that ran out of memory end the same way, so a partly written
   // stream never becomes a binary.
   if (!serialized || blob->out_of_memory)
      r = vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE, line,
                                 nullptr);
   else
      r = vk_pipeline_binary_create(device, alloc, key, 32, blob->data, blob->size, out);
   // The binary holds its own copy of the bytes by now, so the release is right after success as
   // well as after failure. A fixed blob's storage is not freed here.
   if (!blob->fixed)
      free(blob->data);
   return r;
}

} // namespace

// Key and data are both copied, so the caller keeps its buffers. *out is written only on success.
VkResult vk_pipeline_binary_create(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                                   const void *key, size_t key_size, const void *data,
                                   size_t data_size, VkPipelineBinaryKHR *out)
{
   // The size is stored in 32 bits and added to the record's size: bounded before either.
   if (data_size > UINT32_MAX || data_size > SIZE_MAX - sizeof(vk_pipeline_binary_obj))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_ALLOC, "pipeline binary data too large");
   // Record and data share one allocation, so a single delete releases both.
   auto *b = (vk_pipeline_binary_obj *)vk_obj_new(device, alloc,
                                                  sizeof(vk_pipeline_binary_obj) + data_size,
                                                  VK_OBJECT_TYPE_PIPELINE_BINARY_KHR);
   if (!b)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_ALLOC, nullptr);
   // The allocation is not zero-filled: a shorter key must not leave stale bytes behind.
   memset(b->key, 0, sizeof(b->key));
   // A longer key is cut to the field's size. With a 32-byte field, a 20-byte key leaves 12 zero
   // bytes behind it.
   memcpy(b->key, key, key_size < sizeof(b->key) ? key_size : sizeof(b->key));
   b->data_size = (uint32_t)data_size;
   // b + 1 is the first byte behind the record. With no data the copy is skipped, so data is not
   // touched then.
   if (data_size)
      memcpy(b + 1, data, data_size);
   b->base.client_visible = 1;
   *out = vk_obj_to_handle<VkPipelineBinaryKHR>(b);
   return VK_SUCCESS;
}

VkResult vk_pipeline_binary_from_shader(vk_device_obj *device, const vk_shader_obj *shader,
                                        const VkAllocationCallbacks *alloc,
                                        VkPipelineBinaryKHR *out)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   // The result is not tested here: from_blob looks at it together with the blob's own state and
   // still has to free the blob on failure.
   const bool ok = shader->ops->serialize(device, shader, &blob);
   return from_blob(device, alloc, shader->key, &blob, ok, LINE_SHADER_SERIALIZE, out);
}

VkResult vk_pipeline_binary_from_precomp(vk_device_obj *device, vk_precomp_shader *precomp,
                                         const VkAllocationCallbacks *alloc,
                                         VkPipelineBinaryKHR *out)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   const bool ok = vk_precomp_shader_serialize(&precomp->cache, &blob);
   return from_blob(device, alloc, precomp->key, &blob, ok, LINE_PRECOMP_SERIALIZE, out);
}

// Rebuilds a stage's shader from a binary. rec is written only on success, so a failed call leaves
// it as it was.
VkResult vk_pipeline_stage_from_binary(vk_device_obj *device, vk_pipeline_stage_rec *rec,
                                       const vk_pipeline_binary_obj *binary)
{
   const uint8_t *data = vk_pipeline_binary_data(binary);
   vk_shader_obj *shader = nullptr;
   // With a default cache, the data is imported under the binary's key and the shader is taken
   // from the resulting entry. The direct path is used only without such a cache.
   if (vk_pipeline_cache_obj *cache = device->default_pipeline_cache) {
      shader = vk_shader_from_cache_entry(vk_pipeline_cache_import_entry(
         cache, binary->key, 32, data, binary->data_size, &vk_shader_cache_ops));
   } else if (device->shader_ops) {
      blob_cursor cursor;
      blob_cursor_init(&cursor, data, binary->data_size);
      if (device->shader_ops->deserialize(device, &cursor,
                                          device->physical->properties.shaderBinaryVersion,
                                          &device->alloc, &shader) != VK_SUCCESS)
         shader = nullptr;
      // The key is attached here because the copy into rec->shader_key at the end reads it from
      // the shader, not from the binary.
      if (shader)
         vk_shader_cache_entry_setup(shader, binary->key);
   }
   // The shader is also null when the device has neither a default cache nor shader operations.
   if (!shader)
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_UNREADABLE, "pipeline binary cannot be read");
   // Binaries are taken by position: one that holds another stage's shader is refused rather
   // than bound where it does not belong.
   if (rec->stage >= 0 && shader->stage != rec->stage) {
      // rec has not taken the shader over yet, so the reference obtained above must be dropped
      // before returning.
      vk_cache_object_release(device, &shader->cache);
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_UNREADABLE,
                                    "pipeline binary holds a shader of another stage");
   }
   rec->shader = shader;
   memcpy(rec->shader_key, shader->key, 32);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipelineBinaryKHR(VkDevice _device,
                                                               VkPipelineBinaryKHR pipelineBinary,
                                                               const VkAllocationCallbacks *pAllocator)
{
   vk_pipeline_binary_obj *b = vk_pipeline_binary_from_handle(pipelineBinary);
   // Destroying a null handle does nothing.
   if (b)
      vk_obj_delete(vk_device_from_handle(_device), pAllocator, b);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineBinaryDataKHR(
   VkDevice _device, const VkPipelineBinaryDataInfoKHR *pInfo, VkPipelineBinaryKeyKHR *pPipelineBinaryKey,
   size_t *pPipelineBinaryDataSize, void *pPipelineBinaryData)
{
   const vk_pipeline_binary_obj *b = vk_pipeline_binary_from_handle(pInfo->pipelineBinary);
   pPipelineBinaryKey->keySize = 32;
   memcpy(pPipelineBinaryKey->key, b->key, 32);
   // The capacity must be read before the needed size overwrites it. The size is written on every
   // path: 100 bytes offered for 260 bytes of data give the error and 260 in
   // *pPipelineBinaryDataSize.
   const size_t room = *pPipelineBinaryDataSize;
   *pPipelineBinaryDataSize = b->data_size;
   if (!pPipelineBinaryData)
      return VK_SUCCESS;
   // A buffer that is too small receives no data at all, though the key has already been written.
   if (room < b->data_size)
      return vk_report_result_error(vk_device_from_handle(_device), VK_ERROR_NOT_ENOUGH_SPACE_KHR,
                                    VK_PIPELINE_REPORT_FILE, __LINE__, nullptr);
   memcpy(pPipelineBinaryData, vk_pipeline_binary_data(b), b->data_size);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ReleaseCapturedPipelineDataKHR(
   VkDevice, const VkReleaseCapturedPipelineDataInfoKHR *, const VkAllocationCallbacks *)
{
   // Pipelines keep no captured data apart from what they need.
   return VK_SUCCESS;
}

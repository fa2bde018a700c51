// Fuzz entry point: pipeline-binary keys and data from an application (the first byte picks the
// key size), made into a binary, read back byte for byte, then taken as a stage's shader on a
// test device with and without a default pipeline cache.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mock_shader_ops.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

// The device, the log and the cache are built on the first input and kept for all later ones. Each
// broken expectation traps, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static mock_shader_log log;
   static test_runtime *rt = [] {
      auto *r = new test_runtime();
      r->device->shader_ops = &mock_device_shader_ops;
      return r;
   }();
   static vk_pipeline_cache_obj *cache = [] {
      vk_cache_create_params params = {};
      params.force_object_table = true;
      params.skip_disk_cache = true;
      return vk_pipeline_cache_new(rt->device.get(), &params, nullptr);
   }();
   if (!size)
      return 0;
   mock_log = &log;
   VkDevice dev = vk_device_to_handle(rt->device.get());

   VkPipelineBinaryKeyKHR key = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   // The remainder runs from 0 to 32, so the size fits the 32-byte key array: a first byte of 40
   // gives 7.
   key.keySize = data[0] % 33;
   // The same input bytes serve as key and as data. The copy stops at the bytes present and the
   // rest of the key stays zero from the initializer: with size 4 and a key size of 7, three bytes
   // are copied.
   memcpy(key.key, data + 1, size - 1 < key.keySize ? size - 1 : key.keySize);
   VkPipelineBinaryDataKHR bytes = {size - 1, const_cast<uint8_t *>(data + 1)};
   VkPipelineBinaryKeysAndDataKHR kd = {1, &key, &bytes};
   VkPipelineBinaryCreateInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   info.pKeysAndDataInfo = &kd;
   VkPipelineBinaryKHR handle = VK_NULL_HANDLE;
   VkPipelineBinaryHandlesInfoKHR handles = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 1,
                                             &handle};
   if (vk_generic_CreatePipelineBinariesKHR(dev, &info, nullptr, &handles) != VK_SUCCESS)
      __builtin_trap();

   // The data comes back as given, the key zero-padded to 32 bytes.
   VkPipelineBinaryDataInfoKHR di = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_DATA_INFO_KHR, nullptr, handle};
   VkPipelineBinaryKeyKHR out_key = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   // The extra byte keeps the vector non-empty when there is no data, so data() is a real pointer
   // and the call is not taken for a size query.
   std::vector<uint8_t> out(size - 1 + 1);
   size_t n = out.size();
   if (vk_generic_GetPipelineBinaryDataKHR(dev, &di, &out_key, &n, out.data()) != VK_SUCCESS || n != size - 1 ||
       memcmp(out.data(), data + 1, n) != 0 || out_key.keySize != 32)
      __builtin_trap();
   for (uint32_t i = key.keySize; i < 32; i++)
      if (out_key.key[i])
         __builtin_trap();

   const vk_pipeline_binary_obj *b = vk_pipeline_binary_from_handle(handle);
   for (vk_pipeline_cache_obj *c : {(vk_pipeline_cache_obj *)nullptr, cache}) {
      rt->device->default_pipeline_cache = c;
      vk_pipeline_stage_rec rec = {};
      rec.stage = -1;
      // Success must leave a shader under the binary's own key, and failure must leave none, as
      // nothing would release it.
      if (vk_pipeline_stage_from_binary(rt->device.get(), &rec, b) == VK_SUCCESS) {
         if (!rec.shader || memcmp(rec.shader_key, b->key, 32) != 0)
            __builtin_trap();
         vk_pipeline_stage_rec_release(rt->device.get(), &rec);
      } else if (rec.shader) {
         __builtin_trap();
      }
   }
   // The device outlives this input, so the next one must not start with the cache still set.
   rt->device->default_pipeline_cache = nullptr;
   // The same bytes as a precompiled shader.
   blob_cursor cursor;
   blob_cursor_init(&cursor, vk_pipeline_binary_data(b), b->data_size);
   if (vk_precomp_shader *p = vk_precomp_shader_read(rt->device.get(), b->key, 32, &cursor))
      vk_cache_object_release(rt->device.get(), &p->cache);
   // This comes last because the cursor and the key above point into the binary.
   vk_generic_DestroyPipelineBinaryKHR(dev, handle, nullptr);
   return 0;
}

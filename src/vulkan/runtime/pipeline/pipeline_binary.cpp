// Pipeline binaries (see the header).
#include "vulkan/runtime/pipeline/pipeline_binary.h"

#include <cstdlib>
#include <cstring>

#include <blake3.h>

#include "util/os/blake3_digest.h"
#include "util/containers/blob.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_compute.h"
#include "vulkan/runtime/pipeline/pipeline_gfx.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"
#include "vulkan/runtime/pipeline/pipeline_rt.h"
#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

// Fixed values passed as the line of an error report, next to VK_PIPELINE_REPORT_FILE. They do not
// follow the position of the reporting code, unlike the __LINE__ that other reports here pass.
// LINE_BINARY_UNREADABLE serves two failures, which differ in their message.
constexpr int LINE_BINARY_ALLOC = 4061;
constexpr int LINE_PRECOMP_SERIALIZE = 4086;
constexpr int LINE_SHADER_SERIALIZE = 4113;
constexpr int LINE_BINARY_UNREADABLE = 1043;

// Turns a filled blob into a binary and takes over the blob's memory: it is released whether or
// not the binary could be made, so callers must not free it. Freeing is possible because
// vk_pipeline_binary_create copies the bytes.
VkResult from_blob(vk_device_obj *device, const VkAllocationCallbacks *alloc, const uint8_t key[32],
                   blob_buffer *blob, bool serialized, int line, VkPipelineBinaryKHR *out)
{
   VkResult r;
   // The blob's own out-of-memory mark is tested besides the writer's result, so that a blob cut
   // short by a failed allocation cannot become a binary.
   if (!serialized || blob->out_of_memory)
      r = vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE, line,
                                 nullptr);
   else
      r = vk_pipeline_binary_create(device, alloc, key, 32, blob->data, blob->size, out);
   // A blob marked fixed has no heap memory of its own to give back.
   if (!blob->fixed)
      free(blob->data);
   return r;
}

} // namespace

// Key and data are copied, so the caller may drop both afterwards. The handle is written only on
// success; on failure *out is left alone, which is why emit nulls the slot itself.
VkResult vk_pipeline_binary_create(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                                   const void *key, size_t key_size, const void *data,
                                   size_t data_size, VkPipelineBinaryKHR *out)
{
   // The size is stored in 32 bits and added to the record's size: bounded before either.
   if (data_size > UINT32_MAX || data_size > SIZE_MAX - sizeof(vk_pipeline_binary_obj))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_ALLOC, "pipeline binary data too large");
   // One allocation holds the record and, directly behind it, the data, so a single delete frees
   // both.
   auto *b = (vk_pipeline_binary_obj *)vk_obj_new(device, alloc,
                                                  sizeof(vk_pipeline_binary_obj) + data_size,
                                                  VK_OBJECT_TYPE_PIPELINE_BINARY_KHR);
   if (!b)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_ALLOC, nullptr);
   // The allocation is not zero-filled: a shorter key must not leave stale bytes behind.
   memset(b->key, 0, sizeof(b->key));
   // A 20-byte key fills bytes 0 to 19 and leaves the rest zero; a key longer than the field is
   // cut to its size.
   memcpy(b->key, key, key_size < sizeof(b->key) ? key_size : sizeof(b->key));
   b->data_size = (uint32_t)data_size;
   // An empty binary may come with a null data pointer, which memcpy must not be given even for
   // zero bytes.
   if (data_size)
      memcpy(reinterpret_cast<uint8_t *>(b + 1), data, data_size);
   b->base.client_visible = 1;
   *out = vk_obj_to_handle<VkPipelineBinaryKHR>(b);
   return VK_SUCCESS;
}

// The binary is filed under the shader's own key, so that vk_pipeline_stage_from_binary can later
// put the shader back into a cache under that same key.
VkResult vk_pipeline_binary_from_shader(vk_device_obj *device, const vk_shader_obj *shader,
                                        const VkAllocationCallbacks *alloc,
                                        VkPipelineBinaryKHR *out)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   const bool ok = shader->ops->serialize(device, shader, &blob);
   return from_blob(device, alloc, shader->key, &blob, ok, LINE_SHADER_SERIALIZE, out);
}

// Takes the same path as a compiled shader, but stores the precompiled form under the precompiled
// shader's key, so one stage can yield two binaries with different keys.
VkResult vk_pipeline_binary_from_precomp(vk_device_obj *device, vk_precomp_shader *precomp,
                                         const VkAllocationCallbacks *alloc,
                                         VkPipelineBinaryKHR *out)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   const bool ok = vk_precomp_shader_serialize(&precomp->cache, &blob);
   return from_blob(device, alloc, precomp->key, &blob, ok, LINE_PRECOMP_SERIALIZE, out);
}

// Reads a binary back into a shader, through the default cache when the device has one and
// otherwise directly through its shader operations. On success the record takes over the shader
// reference; on failure the record is unchanged.
VkResult vk_pipeline_stage_from_binary(vk_device_obj *device, vk_pipeline_stage_rec *rec,
                                       const vk_pipeline_binary_obj *binary)
{
   const uint8_t *data = vk_pipeline_binary_data(binary);
   vk_shader_obj *shader = nullptr;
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
      // This shader did not pass through a cache, so its cache entry is set up here with the
      // binary's key. The release on a stage mismatch below works through that entry.
      if (shader)
         vk_shader_cache_entry_setup(shader, binary->key);
   }
   if (!shader)
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE,
                                    LINE_BINARY_UNREADABLE, "pipeline binary cannot be read");
   // Binaries are taken by position: one that holds another stage's shader is refused rather
   // than bound where it does not belong.
   if (rec->stage >= 0 && shader->stage != rec->stage) {
      // The record never takes this reference over, so it is dropped before the error return. A
      // negative rec->stage skips the test and accepts a shader of any stage.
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
   // Destroying a null handle does nothing, as Vulkan allows. The data needs no freeing of its
   // own, since it lies in the record's allocation.
   if (b)
      vk_obj_delete(vk_device_from_handle(_device), pAllocator, b);
}

// Serves both the size query and the data query. The key and the needed size are written in each
// case, even when the data does not fit.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineBinaryDataKHR(
   VkDevice _device, const VkPipelineBinaryDataInfoKHR *pInfo, VkPipelineBinaryKeyKHR *pPipelineBinaryKey,
   size_t *pPipelineBinaryDataSize, void *pPipelineBinaryData)
{
   const vk_pipeline_binary_obj *b = vk_pipeline_binary_from_handle(pInfo->pipelineBinary);
   pPipelineBinaryKey->keySize = 32;
   memcpy(pPipelineBinaryKey->key, b->key, 32);
   // The caller's room must be read before the same variable is overwritten with the needed size;
   // in the other order the room test below could never fail.
   const size_t room = *pPipelineBinaryDataSize;
   *pPipelineBinaryDataSize = b->data_size;
   if (!pPipelineBinaryData)
      return VK_SUCCESS;
   // Data is copied whole or not at all: with room for 100 bytes and 150 stored, the size reads
   // 150, nothing is copied and VK_ERROR_NOT_ENOUGH_SPACE_KHR is returned.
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

// ---- Creating binaries and pipeline keys ----------------------------------------------------------

namespace {

// The handles info being filled: every binary a source yields is counted; those that fit get a
// slot, and a slot whose binary cannot be made stays null with the first such result kept.
struct binary_out {
   vk_device_obj *device;
   const VkAllocationCallbacks *alloc;
   // Its pipelineBinaryCount doubles as the index of the next free slot, so it must be 0 before
   // the first emit.
   VkPipelineBinaryHandlesInfoKHR *handles;
   // Slots the application provides, or UINT32_MAX when it gives no array and only asks for the
   // count.
   uint32_t capacity;
   // Goes on counting past the capacity, so it ends above pipelineBinaryCount exactly when some
   // binaries did not fit.
   uint32_t total;
   // A failed binary does not stop the walk over the source; this becomes the call's result at the
   // end.
   VkResult first_error;
};

// Each source passes its binaries through here, with make creating one binary into the slot it is
// given. make runs only when there is a slot to fill, so a count query creates nothing. With a
// capacity of 2 and three binaries, the third raises total to 3 and returns, which ends as
// VK_INCOMPLETE.
template <typename Make>
void emit(binary_out *o, Make make)
{
   o->total++;
   if (o->handles->pipelineBinaryCount >= o->capacity)
      return;
   // The slot is taken before make runs and stays taken when it fails, so later binaries keep
   // their positions.
   const uint32_t slot = o->handles->pipelineBinaryCount++;
   if (!o->handles->pPipelineBinaries)
      return;
   VkPipelineBinaryKHR *dst = &o->handles->pPipelineBinaries[slot];
   *dst = VK_NULL_HANDLE;
   const VkResult r = make(dst);
   if (r == VK_SUCCESS)
      return;
   *dst = VK_NULL_HANDLE;
   if (o->first_error == VK_SUCCESS)
      o->first_error = r;
}

void emit_shader(binary_out *o, const vk_shader_obj *shader)
{
   emit(o, [&](VkPipelineBinaryKHR *dst) {
      return vk_pipeline_binary_from_shader(o->device, shader, o->alloc, dst);
   });
}

// A binary of the object the device's default cache holds under the key, or a missing one.
void emit_cached(binary_out *o, const uint8_t key[32], const vk_cache_entry_ops *ops)
{
   // The lookup sits inside the callable, so a count query counts the key without searching the
   // cache for it.
   emit(o, [&](VkPipelineBinaryKHR *dst) {
      vk_cache_entry *found =
         vk_pipeline_cache_find_entry(o->device->default_pipeline_cache, key, 32, ops, nullptr);
      // A miss fails this slot only; the keys after it are still looked up.
      if (!found)
         return VK_PIPELINE_BINARY_MISSING_KHR;
      // The operations table tells what type the entry has, so comparing it picks the matching
      // cast and serializer.
      const VkResult r = ops == &vk_precomp_shader_ops
                            ? vk_pipeline_binary_from_precomp(o->device, vk_precomp_shader_from_entry(found),
                                                              o->alloc, dst)
                            : vk_pipeline_binary_from_shader(o->device, vk_shader_from_cache_entry(found),
                                                             o->alloc, dst);
      // The lookup handed out a reference. The binary has its own copy of the serialized bytes, so
      // the entry can be let go whether or not the binary was made.
      vk_cache_object_release(o->device, found);
      return r;
   });
}

// The records of a graphics create info's compile info, released afterwards. The state it
// builds is large: it lives on the heap rather than the stack.
template <typename Visit>
VkResult gfx_records(vk_device_obj *device, const VkGraphicsPipelineCreateInfo *info, Visit visit)
{
   struct scratch {
      vk_gfx_compile_info ci;
      vk_gfx_pipeline_state state;
      vk_gfx_all_state storage;
   };
   // Zero-filled, so the release below meets defined contents even if the build stops early.
   auto *s = (scratch *)vk_zalloc(&device->alloc, sizeof(scratch), alignof(scratch),
                                  VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!s)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    __LINE__, nullptr);
   VkResult r = vk_gfx_compile_info_build(device, &s->ci, &s->state, &s->storage, info);
   // The visitor must run before the release and must not keep pointers into the records, which
   // are gone once this function returns.
   if (r == VK_SUCCESS)
      for (uint32_t i = 0; i < s->ci.stage_count; i++)
         visit(s->ci, s->ci.stages[i]);
   vk_gfx_compile_info_release(device, &s->ci);
   vk_free(&device->alloc, s);
   return r;
}

// The shader keys of a ray-tracing create info in binary order: own stages that are not
// imported, then each group's linked records (all stages and all linked records when `all`).
template <typename Visit>
VkResult rt_keys(vk_device_obj *device, const VkRayTracingPipelineCreateInfoKHR *info, bool all,
                 Visit visit)
{
   vk_rt_compile_info ci;
   const VkResult r = vk_rt_compile_info_build(&ci, device, info, nullptr);
   if (r != VK_SUCCESS)
      return r;
   // With one own and one imported stage, this visits one key when `all` is false and both when it
   // is true.
   for (uint32_t i = 0; i < ci.stage_count; i++)
      if (all || !(ci.stages[i].flags & VK_PIPELINE_STAGE_IMPORTED))
         visit(ci.stages[i].shader_key);
   // Own stages first and linked group records second is also the order from_pipeline uses, so
   // both sources give a pipeline's binaries the same positions.
   for (uint32_t g = 0; g < ci.group_count; g++)
      for (uint32_t k = 0; k < ci.groups[g].rec_count; k++)
         if (ci.groups[g].recs[k].flags & VK_PIPELINE_STAGE_LINKED)
            visit(ci.groups[g].recs[k].shader_key);
   vk_rt_compile_info_finish(&ci, device, nullptr);
   return VK_SUCCESS;
}

VkResult from_create_info(binary_out *o, const VkPipelineCreateInfoKHR *info)
{
   // The first structure of the chain is taken as the kind's create info, and its sType chooses
   // the path; what is neither compute nor ray tracing is read as graphics.
   const auto *base = static_cast<const VkBaseInStructure *>(info->pNext);
   if (base && base->sType == VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO) {
      vk_pipeline_stage_rec rec;
      // Only the keys are worked out here. Nothing is compiled: the shader must already be in the
      // default cache, or the slot reports a missing binary.
      vk_compute_stage_keys(&rec, o->device, reinterpret_cast<const VkComputePipelineCreateInfo *>(base));
      emit_cached(o, rec.shader_key, &vk_shader_cache_ops);
      return VK_SUCCESS;
   }
   if (base && base->sType == VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR)
      return rt_keys(o->device, reinterpret_cast<const VkRayTracingPipelineCreateInfoKHR *>(base), false,
                     [&](const uint8_t *key) { emit_cached(o, key, &vk_shader_cache_ops); });
   if (!base)
      return vk_report_result_error(o->device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE, __LINE__,
                                    "no pipeline create info");
   return gfx_records(o->device, reinterpret_cast<const VkGraphicsPipelineCreateInfo *>(base),
                      [&](const vk_gfx_compile_info &ci, const vk_pipeline_stage_rec &rec) {
                         // Imported stages yield no binaries, here as in from_pipeline.
                         if (rec.flags & VK_PIPELINE_STAGE_IMPORTED)
                            return;
                         // The precompiled form goes before the compiled shader of the same stage.
                         // Binaries are later taken by position, so this order has to agree with
                         // from_pipeline.
                         if (ci.retain_link_time_info)
                            emit_cached(o, rec.precomp_key, &vk_precomp_shader_ops);
                         emit_cached(o, rec.shader_key, &vk_shader_cache_ops);
                      });
}

// Serializes the shaders the pipeline already holds, so unlike from_create_info it needs no cache
// and cannot report a missing binary.
VkResult from_pipeline(binary_out *o, vk_pipeline_obj *pipeline)
{
   // The bind point tells which full type stands behind the shared base, so each cast is valid
   // only within its own case.
   switch (pipeline->bind_point) {
   case VK_PIPELINE_BIND_POINT_COMPUTE:
      emit_shader(o, reinterpret_cast<vk_compute_pipeline_obj *>(pipeline)->stage.shader);
      return VK_SUCCESS;
   case VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR: {
      const auto *p = reinterpret_cast<const vk_rt_pipeline_obj *>(pipeline);
      for (uint32_t i = 0; i < p->stage_count; i++)
         if (!(p->stages[i].flags & VK_RT_ENTRY_IMPORTED))
            emit_shader(o, p->stages[i].shader);
      // At most three entries are read per group, whatever shader_count says.
      for (uint32_t g = 0; g < p->group_count; g++)
         for (uint32_t k = 0; k < p->groups[g].shader_count && k < 3; k++)
            if (p->groups[g].stages[k].flags & VK_RT_ENTRY_LINKED)
               emit_shader(o, p->groups[g].stages[k].shader);
      return VK_SUCCESS;
   }
   // A stage gives one or two binaries: if stage 0 has a precompiled form and stage 1 has none,
   // the slots hold precompiled 0, shader 0, shader 1.
   default: {
      const vk_gfx_pipeline_obj *p = reinterpret_cast<const vk_gfx_pipeline_obj *>(pipeline);
      for (uint32_t i = 0; i < p->stage_count; i++) {
         const vk_pipeline_stage_rec &rec = p->stages[i];
         if (rec.flags & VK_PIPELINE_STAGE_IMPORTED)
            continue;
         if (rec.precomp)
            emit(o, [&](VkPipelineBinaryKHR *dst) {
               return vk_pipeline_binary_from_precomp(o->device, rec.precomp, o->alloc, dst);
            });
         emit_shader(o, rec.shader);
      }
      return VK_SUCCESS;
   }
   }
}

// The bytes are stored without being examined. Data that is no readable shader shows up only when
// vk_pipeline_stage_from_binary reads the binary.
void from_keys_and_data(binary_out *o, const VkPipelineBinaryKeysAndDataKHR *kd)
{
   for (uint32_t i = 0; i < kd->binaryCount; i++) {
      const VkPipelineBinaryKeyKHR &key = kd->pPipelineBinaryKeys[i];
      const VkPipelineBinaryDataKHR &data = kd->pPipelineBinaryData[i];
      emit(o, [&](VkPipelineBinaryKHR *dst) {
         return vk_pipeline_binary_create(o->device, o->alloc, key.key, key.keySize, data.pData,
                                          data.dataSize, dst);
      });
   }
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePipelineBinariesKHR(
   VkDevice _device, const VkPipelineBinaryCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkPipelineBinaryHandlesInfoKHR *pBinaries)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   binary_out o = {device, pAllocator, pBinaries,
                   pBinaries->pPipelineBinaries ? pBinaries->pipelineBinaryCount : UINT32_MAX, 0,
                   VK_SUCCESS};
   // Must come after the initializer above, which takes the capacity from this same field. From
   // here on the field counts filled slots.
   pBinaries->pipelineBinaryCount = 0;
   // The device's default cache is searched only when the device keeps one and the
   // application has not switched the internal cache off.
   const bool internal_cache = device->physical->properties.pipelineBinaryInternalCache &&
                               !device->pipeline_binary_internal_cache_disabled &&
                               device->default_pipeline_cache;
   VkResult r;
   // The first usable source wins. A create info yields only keys to look up, so without the
   // internal cache it is passed over in favour of a pipeline or of keys with data, and if neither
   // is given the call fails.
   if (pCreateInfo->pPipelineCreateInfo && internal_cache)
      r = from_create_info(&o, pCreateInfo->pPipelineCreateInfo);
   else if (pCreateInfo->pipeline)
      r = from_pipeline(&o, vk_pipeline_from_handle(pCreateInfo->pipeline));
   else if (pCreateInfo->pKeysAndDataInfo)
      r = (from_keys_and_data(&o, pCreateInfo->pKeysAndDataInfo), VK_SUCCESS);
   else
      r = vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE, __LINE__,
                                 "no source of pipeline binaries the device can use");
   // A source that failed as a whole takes precedence over the first failed binary, and that over
   // an array that was too small.
   if (r != VK_SUCCESS)
      return r;
   if (o.first_error != VK_SUCCESS)
      return o.first_error;
   // Five binaries and three slots give a count of 3 and VK_INCOMPLETE. In a count query the
   // capacity is not reached, so the count equals the total.
   return pBinaries->pipelineBinaryCount < o.total ? VK_INCOMPLETE : VK_SUCCESS;
}

// Combines the shader keys of the pipeline's stages into one 32-byte key by hashing them in order,
// so a change to one stage's key or to their order changes the result. The key is zeroed first and
// stays zero when an error is returned.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineKeyKHR(
   VkDevice _device, const VkPipelineCreateInfoKHR *pPipelineCreateInfo,
   VkPipelineBinaryKeyKHR *pPipelineKey)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   pPipelineKey->keySize = 32;
   memset(pPipelineKey->key, 0, sizeof(pPipelineKey->key));
   // Without a create info the key stands for the device rather than a pipeline: it is the digest
   // of the pipeline cache UUID and changes whenever that does.
   if (!pPipelineCreateInfo) {
      util_blake3_digest(device->physical->properties.pipelineCacheUUID, VK_UUID_SIZE, pPipelineKey->key);
      return VK_SUCCESS;
   }
   blake3_hasher h;
   blake3_hasher_init(&h);
   const auto *base = static_cast<const VkBaseInStructure *>(pPipelineCreateInfo->pNext);
   if (base && base->sType == VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO) {
      vk_pipeline_stage_rec rec;
      vk_compute_stage_keys(&rec, device, reinterpret_cast<const VkComputePipelineCreateInfo *>(base));
      blake3_hasher_update(&h, rec.shader_key, 32);
   } else if (base && base->sType == VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR) {
      // Passing true brings imported stages and all linked records into the hash: they shape the
      // pipeline even where they yield no binary of their own.
      const VkResult r = rt_keys(device, reinterpret_cast<const VkRayTracingPipelineCreateInfoKHR *>(base),
                                 true, [&](const uint8_t *key) { blake3_hasher_update(&h, key, 32); });
      if (r != VK_SUCCESS)
         return r;
   } else if (base) {
      // Imported stages are hashed here too, unlike in from_create_info, which skips them.
      const VkResult r = gfx_records(device, reinterpret_cast<const VkGraphicsPipelineCreateInfo *>(base),
                                     [&](const vk_gfx_compile_info &, const vk_pipeline_stage_rec &rec) {
                                        blake3_hasher_update(&h, rec.shader_key, 32);
                                     });
      if (r != VK_SUCCESS)
         return r;
   } else {
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE, __LINE__,
                                    "no pipeline create info");
   }
   blake3_hasher_finalize(&h, pPipelineKey->key, 32);
   return VK_SUCCESS;
}

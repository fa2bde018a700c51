// Pipeline caches: creation with the application's initial data, destruction, the cache data
// the application saves, and merging.
//
// Cache data: a 32-byte header (length 32, version 1, vendor id, device id, pipeline-cache
// UUID), a u32 object count, then one record per object: at a multiple of 4, an i32 index into
// the physical device's import list (-1: raw), u32 key size, u32 data size, u32 checksum of the
// record (vk_pipeline_cache_record_checksum), the key, zeros up to a multiple of 8, the data.
// Offsets count from the start of the data; integers are little-endian. Data comes back from
// applications, so a record whose checksum does not match is left out and its pipelines are
// compiled again.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/config/debug_options.h"
#include "util/cache/disk_cache_item.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"

namespace {

constexpr int LINE_SERIALIZE_FAILED = 235;
constexpr int LINE_DATA_TOO_SMALL = 246;

void write_u32(uint8_t *at, uint32_t v)
{
   for (int i = 0; i < 4; i++)
      at[i] = (uint8_t)(v >> (8 * i));
}

void build_header(vk_pipeline_cache_obj *cache, vk_physical_device_obj *pdev)
{
   VkPhysicalDeviceProperties props;
   memset(&props, 0, sizeof(props));
   auto get = (PFN_vkGetPhysicalDeviceProperties)pdev->dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceProperties];
   if (get)
      get(vk_physical_device_to_handle(pdev), &props);
   write_u32(cache->header + 0, VK_PIPELINE_CACHE_HEADER_SIZE);
   write_u32(cache->header + 4, VK_PIPELINE_CACHE_HEADER_VERSION);
   write_u32(cache->header + 8, props.vendorID);
   write_u32(cache->header + 12, props.deviceID);
   memcpy(cache->header + 16, props.pipelineCacheUUID, VK_UUID_SIZE);
}

const vk_cache_entry_ops *const *import_list(const vk_pipeline_cache_obj *cache)
{
   const vk_device_obj *device = cache->base.device;
   return device && device->physical ? device->physical->pipeline_cache_import_ops : nullptr;
}

// The kind written with index i, or null (raw) for an index outside the list.
const vk_cache_entry_ops *import_kind(const vk_pipeline_cache_obj *cache, int32_t index)
{
   const vk_cache_entry_ops *const *list = import_list(cache);
   if (!list || index < 0)
      return nullptr;
   for (int32_t i = 0; list[i]; i++)
      if (i == index)
         return list[i];
   return nullptr;
}

int32_t import_index(const vk_pipeline_cache_obj *cache, const vk_cache_entry_ops *ops)
{
   const vk_cache_entry_ops *const *list = import_list(cache);
   if (!list)
      return -1;
   for (int32_t i = 0; list[i]; i++)
      if (list[i] == ops)
         return i;
   return -1;
}

// Loads the records of initial data; data that is not this device's is ignored whole.
void load_data(vk_pipeline_cache_obj *cache, const void *data, size_t size)
{
   blob_cursor cursor;
   blob_cursor_init(&cursor, data, size);
   const void *header = blob_cursor_take(&cursor, VK_PIPELINE_CACHE_HEADER_SIZE);
   const uint32_t count = blob_cursor_u32(&cursor);
   if (cursor.overrun || memcmp(header, cache->header, VK_PIPELINE_CACHE_HEADER_SIZE) || !count)
      return;
   for (uint32_t i = 0; i < count; i++) {
      blob_cursor_align(&cursor, 4);
      const int32_t index = (int32_t)blob_cursor_u32(&cursor);
      const uint32_t key_size = blob_cursor_u32(&cursor);
      const uint32_t data_size = blob_cursor_u32(&cursor);
      const uint32_t checksum = blob_cursor_u32(&cursor);
      const void *key = blob_cursor_take(&cursor, key_size);
      blob_cursor_align(&cursor, 8);
      const void *bytes = blob_cursor_take(&cursor, data_size);
      if (cursor.overrun)
         return;
      if (checksum != vk_pipeline_cache_record_checksum(index, key, key_size, bytes, data_size))
         continue;
      vk_cache_entry *object = vk_pipeline_cache_import_entry(cache, key, key_size, bytes,
                                                              data_size, import_kind(cache, index));
      if (object)
         vk_cache_object_release(cache->base.device, object);
   }
}

void release_all(vk_pipeline_cache_obj *cache)
{
   util_hashset_foreach(cache->objects, e)
   {
      vk_cache_entry *object = (vk_cache_entry *)e->key;
      if (cache->weak)
         __atomic_store_n(&object->weak_owner, nullptr, __ATOMIC_RELEASE);
      else
         vk_cache_object_release(cache->base.device, object);
   }
}

// The object's data serialized on its own, for a counting writer, which stores no bytes but
// must learn the record's checksum with its size. False when serialize failed or ran out of
// memory (*failed_oom tells which).
bool serialize_alone(vk_cache_entry *object, blob_buffer *out, bool *failed_oom)
{
   blob_buffer_init(out);
   const bool ok = object->ops->serialize(object, out);
   *failed_oom = ok && out->out_of_memory;
   return ok && !out->out_of_memory;
}

uint64_t align_up(uint64_t v, uint64_t a)
{
   return (v + a - 1) & ~(a - 1);
}

// The record of an object written out before, whose size is therefore known, when it fits
// whole: placed in one step (its head, key and padding stored directly, a raw entry's data
// copied, another kind's serialized in place), without the writer's step-by-step checks. The
// hot path of writing the same cache's data again. False when it does not apply (the caller
// then writes the record step by step); *written tells whether the record was written.
bool write_known_record(vk_pipeline_cache_obj *cache, blob_buffer *blob, vk_cache_entry *object,
                        bool counting)
{
   const uint32_t data_size = object->written_data_size;
   const uint64_t head = align_up(blob->size, 4);
   const uint64_t data_at = align_up(head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE + object->key_size, 8);
   const uint64_t end = data_at + data_size;
   if (!data_size || blob->out_of_memory || end > blob->capacity)
      return false;
   if (counting) {
      blob->size = (uint32_t)end;
      return true;
   }
   uint8_t *out = blob->data;
   memset(out + blob->size, 0, (size_t)(head - blob->size));
   write_u32(out + head, (uint32_t)import_index(cache, object->ops));
   write_u32(out + head + 4, object->key_size);
   write_u32(out + head + 8, data_size);
   write_u32(out + head + 12, object->written_checksum);
   const uint64_t key_end = head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE + object->key_size;
   if (object->key_size)
      memcpy(out + head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE, object->key, object->key_size);
   memset(out + key_end, 0, (size_t)(data_at - key_end));
   if (object->ops == &vk_raw_entry_ops) {
      memcpy(out + data_at, ((const vk_raw_entry *)object)->data, data_size);
      blob->size = (uint32_t)end;
      return true;
   }
   const uint32_t start = blob->size;
   blob->size = (uint32_t)data_at;
   // Objects never change, so the same bytes come out again; anything else is written step by
   // step from the start.
   if (object->ops->serialize(object, blob) && !blob->out_of_memory && blob->size == end)
      return true;
   blob->size = start;
   blob->out_of_memory = 0;
   return false;
}

// One object's record; false when writing must stop (the output is full).
bool write_record(vk_pipeline_cache_obj *cache, blob_buffer *blob, vk_cache_entry *object,
                  bool counting, uint32_t *count)
{
   if (write_known_record(cache, blob, object, counting)) {
      (*count)++;
      return true;
   }
   const uint32_t start = blob->size;
   const int32_t index = import_index(cache, object->ops);
   blob_buffer_append_u32(blob, (uint32_t)index);
   blob_buffer_append_u32(blob, object->key_size);
   const uint32_t size_field = blob_buffer_reserve_u32(blob);
   const uint32_t checksum_field = blob_buffer_reserve_u32(blob);
   blob_buffer_append_bytes(blob, object->key, object->key_size);
   if (!blob_buffer_pad_to(blob, 8) || blob->out_of_memory)
      return false;
   // The data: serialized in place, or (counting) on its own and its size reserved.
   const uint32_t data_start = blob->size;
   blob_buffer alone = {};
   bool ok, oom = false;
   if (counting) {
      ok = serialize_alone(object, &alone, &oom);
      if (ok && blob_buffer_reserve(blob, alone.size) == BLOB_RESERVE_FAILED)
         ok = false, oom = true;
   } else {
      ok = object->ops->serialize(object, blob);
      oom = ok && blob->out_of_memory;
      ok = ok && !oom;
   }
   const uint8_t *data = counting ? alone.data : blob->data + data_start;
   const uint32_t data_size = blob->size - data_start;
   if (ok) {
      object->written_checksum =
         vk_pipeline_cache_record_checksum(index, object->key, object->key_size, data, data_size);
      object->written_data_size = data_size;
   }
   free(alone.data);
   if (!ok) {
      if (oom)
         vk_pipeline_cache_warn(cache, LINE_DATA_TOO_SMALL, "Insufficient memory for pipeline cache data");
      else
         vk_pipeline_cache_warn(cache, LINE_SERIALIZE_FAILED, "Failed to serialize pipeline cache object");
      blob->size = start;
      return !oom && !blob->out_of_memory;
   }
   blob_buffer_patch_u32(blob, size_field, data_size);
   blob_buffer_patch_u32(blob, checksum_field, object->written_checksum);
   (*count)++;
   return true;
}

// Adds a source's object to the destination's set (both locked). Returns an object whose
// destination reference must be released once the locks are given back, or null.
vk_cache_entry *merge_object(vk_pipeline_cache_obj *dst, const util_hashset_entry *src_entry)
{
   vk_cache_entry *object = (vk_cache_entry *)src_entry->key;
   // A weak cache takes no references: it can only hold an object that no other weak cache
   // tracks, through the object's owner pointer.
   const bool can_adopt = !dst->weak || !__atomic_load_n(&object->weak_owner, __ATOMIC_ACQUIRE);
   util_hashset_entry *present = util_hashset_search_prehashed(dst->objects, src_entry->hash, object);
   if (!present) {
      if (can_adopt && util_hashset_add_prehashed(dst->objects, src_entry->hash, object)) {
         vk_pipeline_cache_changed(dst);
         if (dst->weak)
            __atomic_store_n(&object->weak_owner, dst, __ATOMIC_RELEASE);
         else
            __atomic_fetch_add(&object->ref_count, 1, __ATOMIC_RELAXED);
      }
      return nullptr;
   }
   vk_cache_entry *old = (vk_cache_entry *)present->key;
   if (old->ops != &vk_raw_entry_ops || object->ops == &vk_raw_entry_ops || !can_adopt)
      return nullptr;
   present->key = object;
   vk_pipeline_cache_changed(dst);
   if (dst->weak) {
      __atomic_store_n(&old->weak_owner, nullptr, __ATOMIC_RELEASE);
      __atomic_store_n(&object->weak_owner, dst, __ATOMIC_RELEASE);
      return nullptr;
   }
   __atomic_fetch_add(&object->ref_count, 1, __ATOMIC_RELAXED);
   return old;
}

} // namespace

uint32_t vk_pipeline_cache_record_checksum(int32_t index, const void *key, uint32_t key_size,
                                           const void *data, uint32_t data_size)
{
   uint8_t head[12];
   write_u32(head, (uint32_t)index);
   write_u32(head + 4, key_size);
   write_u32(head + 8, data_size);
   uint32_t crc = util_crc32_update(0, head, sizeof(head));
   crc = util_crc32_update(crc, key, key_size);
   return util_crc32_update(crc, data, data_size);
}

vk_pipeline_cache_obj *vk_pipeline_cache_new(vk_device_obj *device,
                                             const vk_cache_create_params *params,
                                             const VkAllocationCallbacks *alloc)
{
   static const VkPipelineCacheCreateInfo default_info = {
      VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
   const VkPipelineCacheCreateInfo *info = params->create_info ? params->create_info : &default_info;
   auto *cache = (vk_pipeline_cache_obj *)vk_obj_new_zeroed(device, alloc, sizeof(vk_pipeline_cache_obj),
                                                            VK_OBJECT_TYPE_PIPELINE_CACHE);
   if (!cache)
      return nullptr;
   cache->flags = info->flags;
   cache->weak = params->weak;
   cache->skip_disk_cache = params->skip_disk_cache;
   cache->disk_cache = params->disk_cache;
   build_header(cache, device->physical);
   cache->lock.word = 0;

   if (!params->force_object_table && !util_parse_bool_text(getenv("VK_ENABLE_PIPELINE_CACHE"), true))
      return cache;
   cache->objects = util_hashset_create(nullptr, vk_cache_entry_key_hash, vk_cache_entry_key_equal);
   if (!cache->objects)
      return cache;
   if (info->initialDataSize && info->pInitialData)
      load_data(cache, info->pInitialData, info->initialDataSize);
   return cache;
}

void vk_pipeline_cache_dispose(vk_pipeline_cache_obj *cache, const VkAllocationCallbacks *alloc)
{
   if (cache->objects) {
      release_all(cache);
      util_hashset_destroy(cache->objects, nullptr);
   }
   free(cache->written);
   vk_obj_delete(cache->base.device, alloc, cache);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePipelineCache(
   VkDevice device_handle, const VkPipelineCacheCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkPipelineCache *pPipelineCache)
{
   vk_device_obj *device = vk_device_from_handle(device_handle);
   vk_cache_create_params params = {};
   params.create_info = pCreateInfo;
   params.skip_disk_cache = device->pipeline_binary_internal_cache_disabled;
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_new(device, &params, pAllocator);
   if (!cache)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_CACHE_REPORT_FILE,
                                    __LINE__, nullptr);
   *pPipelineCache = vk_pipeline_cache_to_handle(cache);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipelineCache(VkDevice, VkPipelineCache pipelineCache,
                                                           const VkAllocationCallbacks *pAllocator)
{
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_from_handle(pipelineCache);
   if (cache)
      vk_pipeline_cache_dispose(cache, pAllocator);
}

namespace {

// The kept copy of the cache data when the object set has not changed since it was written
// (the lock held), else null.
const uint8_t *current_copy(const vk_pipeline_cache_obj *cache)
{
   return cache->written && cache->written_at == cache->changes ? cache->written : nullptr;
}

// Keeps data written whole (malloc'ed, now the cache's) as the copy of the cache data.
void keep_copy(vk_pipeline_cache_obj *cache, uint8_t *data, uint32_t size)
{
   free(cache->written);
   cache->written = data;
   cache->written_size = size;
   cache->written_at = cache->changes;
}

// Writes the header, the count and every record that fits (all of them when counting).
VkResult write_data(vk_pipeline_cache_obj *cache, blob_buffer *blob, bool counting)
{
   blob_buffer_append_bytes(blob, cache->header, VK_PIPELINE_CACHE_HEADER_SIZE);
   const uint32_t count_field = blob_buffer_reserve_u32(blob);
   if (blob->out_of_memory)
      return VK_INCOMPLETE;
   VkResult result = VK_SUCCESS;
   uint32_t count = 0;
   if (cache->objects) {
      util_hashset_foreach(cache->objects, e)
      {
         vk_cache_entry *object = (vk_cache_entry *)e->key;
         if (!object->ops->serialize)
            continue;
         if (!write_record(cache, blob, object, counting, &count)) {
            result = VK_INCOMPLETE;
            break;
         }
      }
   }
   blob_buffer_patch_u32(blob, count_field, count);
   return result;
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineCacheData(VkDevice,
                                                               VkPipelineCache pipelineCache,
                                                               size_t *pDataSize, void *pData)
{
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_from_handle(pipelineCache);
   const bool counting = pData == nullptr;
   vk_pipeline_cache_lock(cache);
   // Unchanged data written whole before: its size, or its bytes when they fit.
   if (const uint8_t *copy = current_copy(cache)) {
      if (counting || *pDataSize >= cache->written_size) {
         if (!counting)
            memcpy(pData, copy, cache->written_size);
         *pDataSize = cache->written_size;
         vk_pipeline_cache_unlock(cache);
         return VK_SUCCESS;
      }
   }
   // Asked for the size: the data is written whole into storage of its own and kept, so that
   // the application's next call, for the bytes, is one copy.
   if (counting) {
      blob_buffer whole;
      blob_buffer_init(&whole);
      if (write_data(cache, &whole, false) == VK_SUCCESS && !whole.out_of_memory) {
         keep_copy(cache, whole.data, whole.size);
         *pDataSize = whole.size;
         vk_pipeline_cache_unlock(cache);
         return VK_SUCCESS;
      }
      free(whole.data); // without memory for a copy the size is counted alone
   }
   blob_buffer blob;
   // The writer counts in 32 bits; a larger buffer is used up to 4 GiB.
   const uint64_t room = counting ? UINT32_MAX : std::min<uint64_t>(*pDataSize, UINT32_MAX);
   blob_buffer_init_fixed(&blob, pData, (uint32_t)room);
   const VkResult result = write_data(cache, &blob, counting);
   if (result == VK_SUCCESS && !counting) {
      if (uint8_t *copy = (uint8_t *)malloc(blob.size)) { // the header at least
         memcpy(copy, pData, blob.size);
         keep_copy(cache, copy, blob.size);
      }
   }
   vk_pipeline_cache_unlock(cache);
   // Header and count not fitting: nothing is written.
   *pDataSize = blob.size < VK_PIPELINE_CACHE_HEADER_SIZE + 4 ? 0 : blob.size;
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_MergePipelineCaches(VkDevice, VkPipelineCache dstCache,
                                                              uint32_t srcCacheCount,
                                                              const VkPipelineCache *pSrcCaches)
{
   vk_pipeline_cache_obj *dst = vk_pipeline_cache_from_handle(dstCache);
   if (!dst->objects)
      return VK_SUCCESS;
   // Replaced raw entries are released after the locks are given back: the release of an
   // object with a weak owner takes that owner's lock.
   std::vector<vk_cache_entry *> replaced;
   vk_pipeline_cache_lock(dst);
   for (uint32_t i = 0; i < srcCacheCount; i++) {
      vk_pipeline_cache_obj *src = vk_pipeline_cache_from_handle(pSrcCaches[i]);
      if (src == dst || !src->objects)
         continue;
      vk_pipeline_cache_lock(src);
      util_hashset_foreach(src->objects, e)
      {
         if (vk_cache_entry *old = merge_object(dst, e))
            replaced.push_back(old);
      }
      vk_pipeline_cache_unlock(src);
   }
   vk_pipeline_cache_unlock(dst);
   for (vk_cache_entry *old : replaced)
      vk_cache_object_release(dst->base.device, old);
   return VK_SUCCESS;
}

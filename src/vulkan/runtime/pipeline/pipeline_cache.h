// vk_pipeline_cache_obj: a set of reference-counted cached objects keyed by byte strings, with
// the disk cache behind it, and the pipeline-cache data blob that applications save and hand
// back.
//
// Every cached object starts with a vk_cache_entry and belongs to a kind, described by a
// vk_cache_entry_ops table. Data whose kind is not known yet (from cache data or the disk
// cache) is held as a raw entry and turned into its real kind at the first lookup with that
// kind. Every function that returns an object returns one reference, which the caller gives
// back with vk_cache_object_release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/containers/blob.h"
#include "util/threads/futex.h"
#include "util/containers/hash_set.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct disk_cache_instance;
struct vk_cache_entry;
struct vk_device_obj;
struct vk_pipeline_cache_obj;
struct vk_pipeline_cache_copy;

struct vk_cache_entry_ops {
   // Appends the object's data; may be null (the object is then never written out).
   bool (*serialize)(vk_cache_entry *object, blob_buffer *blob);
   // A new object holding one reference, or null; may be null (the kind cannot be read back).
   vk_cache_entry *(*deserialize)(vk_pipeline_cache_obj *cache, const void *key, size_t key_size,
                                  blob_cursor *cursor);
   void (*destroy)(vk_device_obj *device, vk_cache_entry *object);
};

struct vk_cache_entry {
   const vk_cache_entry_ops *ops;
   vk_pipeline_cache_obj *weak_owner; // the weak cache holding the object, else null
   uint32_t ref_count;                // changed only atomically
   // 0 until the cache-data writer has serialized the object once, then the size it produced
   // and the checksum of the record it wrote (objects never change, so neither do these). Set
   // and read atomically: the writers of several caches holding the object may meet here.
   uint32_t written_data_size;
   uint32_t written_checksum;
   const void *key; // owned by the object; null when key_size is 0
   uint32_t key_size;
};

// A raw entry: one allocation of the record, a copy of the key and a copy of the data.
struct vk_raw_entry {
   vk_cache_entry base;
   const void *data; // null when data_size is 0
   uint32_t data_size;
};

extern const vk_cache_entry_ops vk_raw_entry_ops;

// The 32-byte header of the cache data.
inline constexpr uint32_t VK_PIPELINE_CACHE_HEADER_SIZE = 32;
inline constexpr uint32_t VK_PIPELINE_CACHE_HEADER_VERSION = 1;
// The fixed fields of a record of the cache data: ops index, key size, data size, checksum.
inline constexpr uint32_t VK_PIPELINE_CACHE_RECORD_HEAD_SIZE = 16;

// The checksum a record of the cache data carries: the standard CRC-32 of its ops index, key
// size and data size (12 bytes, little-endian), then its key bytes, then its data bytes. A record
// whose bytes do not give its checksum is not loaded.
uint32_t vk_pipeline_cache_record_checksum(int32_t index, const void *key, uint32_t key_size,
                                           const void *data, uint32_t data_size);

struct vk_pipeline_cache_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PIPELINE_CACHE
   VkPipelineCacheCreateFlags flags;
   uint8_t weak;
   uint8_t skip_disk_cache;
   disk_cache_instance *disk_cache; // null: the physical device's
   uint8_t header[VK_PIPELINE_CACHE_HEADER_SIZE];
   util_futex_mutex lock;
   vk_memctx_allocator mem_alloc; // the cache's callbacks, which the object table lives in
   void *mem_ctx;
   util_hashset *objects; // null when the object table is switched off
   // The cache data last written, with the changes to the object set since (under the lock):
   // the next write patches it (records taken out, new ones added at the end) instead of
   // writing every record again. Null until the first write.
   vk_pipeline_cache_copy *copy;
};

struct vk_cache_create_params {
   const VkPipelineCacheCreateInfo *create_info; // null: no flags, no initial data
   bool force_object_table;
   bool weak;
   bool skip_disk_cache;
   disk_cache_instance *disk_cache;
};

// The file the cache's messages name: the reporting source file itself.
#define VK_PIPELINE_CACHE_REPORT_FILE __FILE__

// Object layer.
vk_cache_entry *vk_pipeline_cache_find_entry(vk_pipeline_cache_obj *cache, const void *key,
                                             size_t key_size, const vk_cache_entry_ops *ops,
                                             bool *cache_hit);
vk_cache_entry *vk_pipeline_cache_add_entry(vk_pipeline_cache_obj *cache, vk_cache_entry *object);
// Data the application gave (cache data, pipeline binaries) read as an object of the kind and
// stored in this cache only: it never reaches the disk cache.
vk_cache_entry *vk_pipeline_cache_import_entry(vk_pipeline_cache_obj *cache, const void *key,
                                               size_t key_size, const void *data,
                                               size_t data_size, const vk_cache_entry_ops *ops);
vk_cache_entry *vk_pipeline_cache_insert(vk_pipeline_cache_obj *cache, vk_cache_entry *object);
void vk_cache_object_release(vk_device_obj *device, vk_cache_entry *object);
// Takes whatever the cache holds under the key out of its object set (the disk cache keeps its
// copy): for an entry its user found unfit after reading it, so that what the user stores next
// under the key takes its place.
void vk_pipeline_cache_remove_entry(vk_pipeline_cache_obj *cache, const void *key, size_t key_size);

// Sets up a cached object's header with one reference. The key stays owned by the caller's
// allocation (it must live as long as the object).
void vk_cache_entry_setup(vk_cache_entry *object, const vk_cache_entry_ops *ops, const void *key,
                          size_t key_size);

vk_raw_entry *vk_raw_entry_create(vk_device_obj *device, const void *key, size_t key_size,
                                  const void *data, size_t data_size);

// The object set's key hash and equality (XXH32 of the key bytes).
uint32_t vk_cache_entry_key_hash(const void *object);
bool vk_cache_entry_key_equal(const void *a, const void *b);

// Cache objects.
vk_pipeline_cache_obj *vk_pipeline_cache_new(vk_device_obj *device,
                                             const vk_cache_create_params *params,
                                             const VkAllocationCallbacks *alloc);
void vk_pipeline_cache_dispose(vk_pipeline_cache_obj *cache, const VkAllocationCallbacks *alloc);

// The disk cache the cache uses, or null.
disk_cache_instance *vk_pipeline_cache_disk_cache(const vk_pipeline_cache_obj *cache);

inline VkPipelineCache vk_pipeline_cache_to_handle(vk_pipeline_cache_obj *cache)
{
   cache->base.client_visible = 1;
   return vk_obj_to_handle<VkPipelineCache>(cache);
}

inline vk_pipeline_cache_obj *vk_pipeline_cache_from_handle(VkPipelineCache cache)
{
   return vk_obj_from_handle<vk_pipeline_cache_obj>(cache);
}

// Locking of the object set: nothing for externally synchronized caches.
void vk_pipeline_cache_lock(vk_pipeline_cache_obj *cache);
void vk_pipeline_cache_unlock(vk_pipeline_cache_obj *cache);

// Changes to the cache's object set (the lock held), told to the kept copy of its data: an
// object put in (an add, or the new object of a replacement) and an object taken out (still
// alive during the call).
void vk_pipeline_cache_copy_added(vk_pipeline_cache_obj *cache, vk_cache_entry *object);
void vk_pipeline_cache_copy_removed(vk_pipeline_cache_obj *cache, vk_cache_entry *object);

inline void vk_pipeline_cache_added(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   if (cache->copy)
      vk_pipeline_cache_copy_added(cache, object);
}

inline void vk_pipeline_cache_removed(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   if (cache->copy)
      vk_pipeline_cache_copy_removed(cache, object);
}

// A warning for the application's callbacks; only client-visible caches log.
void vk_pipeline_cache_warn(vk_pipeline_cache_obj *cache, int line, const char *message);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePipelineCache(
   VkDevice device, const VkPipelineCacheCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkPipelineCache *pPipelineCache);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipelineCache(VkDevice device,
                                                           VkPipelineCache pipelineCache,
                                                           const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineCacheData(VkDevice device,
                                                               VkPipelineCache pipelineCache,
                                                               size_t *pDataSize, void *pData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_MergePipelineCaches(VkDevice device,
                                                              VkPipelineCache dstCache,
                                                              uint32_t srcCacheCount,
                                                              const VkPipelineCache *pSrcCaches);

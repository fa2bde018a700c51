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

void free_copy(vk_pipeline_cache_obj *cache);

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

// What an object's record was written with, once it has been (a size of 0 until then). An
// object can be in several caches whose writers set these at once (to the same values): the
// size is stored last, so that a reader that sees it sees the checksum too.
void note_written(vk_cache_entry *object, uint32_t size, uint32_t checksum)
{
   __atomic_store_n(&object->written_checksum, checksum, __ATOMIC_RELAXED);
   __atomic_store_n(&object->written_data_size, size, __ATOMIC_RELEASE);
}

uint32_t written_size(const vk_cache_entry *object)
{
   return __atomic_load_n(&object->written_data_size, __ATOMIC_ACQUIRE);
}

// Only after written_size has given a size.
uint32_t written_checksum(const vk_cache_entry *object)
{
   return __atomic_load_n(&object->written_checksum, __ATOMIC_RELAXED);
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
   const uint32_t data_size = written_size(object);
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
   write_u32(out + head + 12, written_checksum(object));
   const uint64_t key_end = head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE + object->key_size;
   if (object->key_size)
      memcpy(out + head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE, object->key, object->key_size);
   memset(out + key_end, 0, (size_t)(data_at - key_end));
   if (object->ops == &vk_raw_entry_ops) {
      if (data_size)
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

// One object's record; false when writing must stop (the output is full). A writer over the
// cache's own copy (`regrows`) is made again, grown, when it finds itself full: its running out
// of room is no failure, and nothing is said of it.
bool write_record(vk_pipeline_cache_obj *cache, blob_buffer *blob, vk_cache_entry *object,
                  bool counting, bool regrows, uint32_t *count)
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
   const uint32_t checksum =
      ok ? vk_pipeline_cache_record_checksum(index, object->key, object->key_size, data, data_size) : 0;
   if (ok)
      note_written(object, data_size, checksum);
   free(alone.data);
   if (!ok) {
      const bool full = oom || blob->out_of_memory;
      if (oom && !regrows)
         vk_pipeline_cache_warn(cache, LINE_DATA_TOO_SMALL, "Insufficient memory for pipeline cache data");
      else if (!oom && !(regrows && full))
         vk_pipeline_cache_warn(cache, LINE_SERIALIZE_FAILED, "Failed to serialize pipeline cache object");
      blob->size = start;
      return !oom && !blob->out_of_memory;
   }
   blob_buffer_patch_u32(blob, size_field, data_size);
   blob_buffer_patch_u32(blob, checksum_field, checksum);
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
         vk_pipeline_cache_added(dst, object);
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
   vk_pipeline_cache_removed(dst, old);
   vk_pipeline_cache_added(dst, object);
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

   vk_memctx_allocator_init(&cache->mem_alloc, alloc ? alloc : &device->alloc,
                            VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!params->force_object_table && !util_parse_bool_text(getenv("VK_ENABLE_PIPELINE_CACHE"), true))
      return cache;
   cache->mem_ctx = memctx_create_with(&cache->mem_alloc.base);
   cache->objects = cache->mem_ctx ? util_hashset_create(cache->mem_ctx, vk_cache_entry_key_hash,
                                                         vk_cache_entry_key_equal)
                                   : nullptr;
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
   memctx_free(cache->mem_ctx);
   free_copy(cache);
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

// What a change to the object set comes to at the next write.
enum change_action : uint8_t {
   CHANGE_TAKES_OUT, // the object's record leaves the copy
   CHANGE_ADDS,      // the object, in the set now, gets a record at the end
   CHANGE_NOTHING,
};

// One change to the object set since the copy was written. A removed object may be gone by the
// next write, so a removal keeps what finds its record instead: the record's checksum and a copy
// of the key.
struct copy_change {
   vk_cache_entry *object; // the object's identity; read only while it is in the set
   uint32_t order;         // place in the sequence of changes
   uint32_t checksum;      // a removal of a written object: its record's checksum
   uint32_t key_at;        // a removal of a writable object: its key in the copy's key store
   uint32_t key_size;
   uint8_t removal;
   uint8_t writable;       // a removal: the object's kind writes records
   uint8_t written;        // a removal: the object was written before (its checksum is known)
   uint8_t action;         // a change_action, worked out at the next write
};

} // namespace

// The cache data last written (malloc'ed, with the head offset of each record in its order)
// and the changes to the object set since.
struct vk_pipeline_cache_copy {
   uint8_t *data;
   uint32_t size;
   uint32_t capacity;
   uint32_t *heads;
   uint32_t records;
   uint32_t heads_capacity;
   copy_change *changes;
   uint32_t change_count;
   uint32_t change_capacity;
   uint8_t *keys;
   uint32_t keys_size;
   uint32_t keys_capacity;
   // Written whole at the next write: not written yet, or too many changes to keep (or no
   // memory to keep one).
   bool whole;
   const memctx_allocator *allocator; // the cache's callbacks, which the copy lives in
};

namespace {

uint32_t read_u32(const uint8_t *at)
{
   return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

// The copy and its arrays live in the cache's callbacks (a null block allocates).
void *copy_realloc(const vk_pipeline_cache_copy *c, void *block, size_t size)
{
   return c->allocator->realloc(c->allocator, block, size);
}

void copy_free(const vk_pipeline_cache_copy *c, void *block)
{
   if (block)
      c->allocator->free(c->allocator, block);
}

// Makes room for `needed` elements of an array of the copy.
template <typename T>
bool reserve_array(const vk_pipeline_cache_copy *c, T **array, uint32_t *capacity, uint64_t needed)
{
   if (needed <= *capacity)
      return true;
   uint64_t cap = std::max<uint64_t>(needed, *capacity ? (uint64_t)*capacity * 2 : 64);
   if (cap > UINT32_MAX / sizeof(T))
      cap = needed;
   if (cap > UINT32_MAX / sizeof(T))
      return false;
   T *grown = (T *)copy_realloc(c, *array, (size_t)cap * sizeof(T));
   if (!grown)
      return false;
   *array = grown;
   *capacity = (uint32_t)cap;
   return true;
}

void forget_changes(vk_pipeline_cache_copy *c)
{
   c->change_count = 0;
   c->keys_size = 0;
}

void write_whole_next_time(vk_pipeline_cache_copy *c)
{
   c->whole = true;
   forget_changes(c);
}

// Beyond this many changes (or removed keys' bytes) since the copy was written it is written
// whole again: the record of the changes stays small beside the copy.
uint32_t change_limit(const vk_pipeline_cache_copy *c)
{
   return c->records / 4 + 64;
}

uint32_t key_store_limit(const vk_pipeline_cache_copy *c)
{
   return c->size / 4 + 4096;
}

copy_change *new_change(vk_pipeline_cache_copy *c, vk_cache_entry *object)
{
   if (c->whole)
      return nullptr;
   if (c->change_count >= change_limit(c) ||
       !reserve_array(c, &c->changes, &c->change_capacity, (uint64_t)c->change_count + 1)) {
      write_whole_next_time(c);
      return nullptr;
   }
   copy_change *ch = &c->changes[c->change_count];
   memset(ch, 0, sizeof(*ch));
   ch->object = object;
   ch->order = c->change_count++;
   return ch;
}

// The end of the record whose head is at `head`.
uint32_t record_end(const uint8_t *data, uint32_t head)
{
   const uint32_t key_size = read_u32(data + head + 4), data_size = read_u32(data + head + 8);
   return (uint32_t)align_up((uint64_t)head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE + key_size, 8) + data_size;
}

// Moves the record at `from` down to `to`, which lies 4 off it modulo 8: its data stays at a
// multiple of 8, so the padding after its key grows or shrinks by 4. Returns its new end.
uint32_t move_record_repadded(uint8_t *data, uint32_t from, uint32_t to)
{
   const uint32_t key_size = read_u32(data + from + 4), data_size = read_u32(data + from + 8);
   const uint32_t head_and_key = VK_PIPELINE_CACHE_RECORD_HEAD_SIZE + key_size;
   const uint32_t data_from = (uint32_t)align_up((uint64_t)from + head_and_key, 8);
   const uint32_t key_end = to + head_and_key;
   const uint32_t data_to = (uint32_t)align_up(key_end, 8);
   // The data moves down too (to is at least 4 below from), so nothing is overwritten unread.
   memmove(data + to, data + from, head_and_key);
   memset(data + key_end, 0, data_to - key_end);
   memmove(data + data_to, data + data_from, data_size);
   return data_to + data_size;
}

// Takes the records at the given places (ascending) out of the copy: the records after each
// one move down over it in one block. A block that moves by 4 modulo 8 re-pads its first record
// (see move_record_repadded), after which the rest moves by a multiple of 8 and keeps its bytes.
void drop_records(vk_pipeline_cache_copy *c, const uint32_t *gone, uint32_t gone_count)
{
   uint8_t *d = c->data;
   uint32_t *heads = c->heads;
   uint32_t kept = gone[0];
   uint32_t to = heads[gone[0]]; // where the next kept record's head goes
   for (uint32_t g = 0; g < gone_count; g++) {
      uint32_t i = gone[g] + 1;
      const uint32_t last = g + 1 < gone_count ? gone[g + 1] : c->records;
      const uint32_t run_end = last < c->records ? heads[last] : c->size;
      if (i < last && (heads[i] - to) % 8) {
         const uint32_t end = move_record_repadded(d, heads[i], to);
         heads[kept++] = to;
         i++;
         to = (uint32_t)align_up(end, 4);
         if (i < c->records) // a record follows: zeros up to its head
            memset(d + end, 0, to - end);
      }
      if (i < last) {
         const uint32_t from = heads[i], shift = from - to;
         memmove(d + to, d + from, run_end - from);
         for (; i < last; i++)
            heads[kept++] = heads[i] - shift;
         to += run_end - from;
      }
   }
   c->records = kept;
   c->size = kept ? record_end(d, heads[kept - 1]) : VK_PIPELINE_CACHE_HEADER_SIZE + 4;
}

// Whether the record at `head` is the record of one of the removals (changes[0, count), in
// the order of their checksums).
bool taken_out(const vk_pipeline_cache_copy *c, uint32_t count, const uint8_t *head)
{
   const uint32_t checksum = read_u32(head + 12), key_size = read_u32(head + 4);
   const copy_change *begin = c->changes, *end = begin + count;
   const copy_change *ch = std::lower_bound(
      begin, end, checksum, [](const copy_change &x, uint32_t v) { return x.checksum < v; });
   for (; ch != end && ch->checksum == checksum; ch++)
      // An empty key is stored nowhere (the keys may have no storage at all), so it matches at once.
      if (ch->key_size == key_size &&
          (key_size == 0 || !memcmp(c->keys + ch->key_at, head + VK_PIPELINE_CACHE_RECORD_HEAD_SIZE, key_size)))
         return true;
   return false;
}

bool add_head(vk_pipeline_cache_copy *c, uint32_t head)
{
   if (!reserve_array(c, &c->heads, &c->heads_capacity, (uint64_t)c->records + 1))
      return false;
   c->heads[c->records++] = head;
   return true;
}

// Writes the header, the count and every record that fits (all of them when counting). With a
// copy, the head of each record written is noted in it.
VkResult write_data(vk_pipeline_cache_obj *cache, blob_buffer *blob, bool counting,
                    vk_pipeline_cache_copy *heads_of)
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
         const uint32_t head = (uint32_t)align_up(blob->size, 4), before = count;
         if (!write_record(cache, blob, object, counting, heads_of != nullptr, &count) ||
             (heads_of && count != before && !add_head(heads_of, head))) {
            result = VK_INCOMPLETE;
            break;
         }
      }
   }
   blob_buffer_patch_u32(blob, count_field, count);
   return result;
}

// A writer over the copy's storage, from `size` on: fixed, as the storage comes from the
// cache's callbacks; a write that finds it full is made again after grow_data.
blob_buffer writer_over(const vk_pipeline_cache_copy *c, uint32_t size)
{
   blob_buffer blob;
   blob_buffer_init_fixed(&blob, c->data, c->capacity);
   blob.size = size;
   return blob;
}

// Doubles the copy's storage (4 KiB at first), its bytes kept; false when that cannot be.
bool grow_data(vk_pipeline_cache_copy *c)
{
   const uint64_t cap = c->capacity ? 2 * (uint64_t)c->capacity : 4096;
   if (cap > UINT32_MAX)
      return false;
   auto *grown = (uint8_t *)copy_realloc(c, c->data, (size_t)cap);
   if (!grown)
      return false;
   c->data = grown;
   c->capacity = (uint32_t)cap;
   return true;
}

bool write_copy_whole(vk_pipeline_cache_obj *cache, vk_pipeline_cache_copy *c)
{
   blob_buffer blob;
   VkResult result;
   for (;;) {
      blob = writer_over(c, 0);
      c->records = 0;
      result = write_data(cache, &blob, false, c);
      if (!blob.out_of_memory)
         break;
      if (!grow_data(c))
         return false;
   }
   if (result != VK_SUCCESS)
      return false;
   c->size = blob.size;
   c->whole = false;
   forget_changes(c);
   // Storage grown for a set that has since shrunk much is given back.
   if (c->capacity > 2 * (uint64_t)c->size + 4096) {
      if (uint8_t *smaller = (uint8_t *)copy_realloc(c, c->data, c->size)) {
         c->data = smaller;
         c->capacity = c->size;
      }
   }
   return true;
}

// Brings the copy up to date with the changes since it was written: the records of removed
// objects are taken out, and the objects put in since are written at the end. False when that
// cannot be done (the copy is then written whole).
bool patch_copy(vk_pipeline_cache_obj *cache, vk_pipeline_cache_copy *c)
{
   // Each object's changes in the order they happened. A removal takes a record out unless the
   // object was put in since the copy was written (it has no record then); an object whose last
   // change put it in is in the set now. An address can come back as another object once the
   // first is gone, but only after the first left the set, so the sequence still holds.
   copy_change *changes = c->changes;
   const uint32_t n = c->change_count;
   std::sort(changes, changes + n, [](const copy_change &a, const copy_change &b) {
      if (a.object != b.object)
         return (uintptr_t)a.object < (uintptr_t)b.object;
      return a.order < b.order;
   });
   uint32_t removals = 0;
   for (uint32_t i = 0; i < n;) {
      bool put_in_since = false;
      uint32_t j = i;
      for (; j < n && changes[j].object == changes[i].object; j++) {
         copy_change &ch = changes[j];
         ch.action = CHANGE_NOTHING;
         if (!ch.removal) {
            put_in_since = true;
         } else if (!put_in_since && ch.writable) {
            // A record is told by its checksum and key; without the checksum (the object
            // failed to write, or wrote no data) the copy is written whole.
            if (!ch.written)
               return false;
            ch.action = CHANGE_TAKES_OUT;
            removals++;
         }
      }
      if (!changes[j - 1].removal)
         changes[j - 1].action = CHANGE_ADDS;
      i = j;
   }
   // The removals first, in the order of their checksums, then the additions.
   std::sort(changes, changes + n, [](const copy_change &a, const copy_change &b) {
      if (a.action != b.action)
         return a.action < b.action;
      return a.checksum < b.checksum;
   });

   if (removals) {
      uint32_t *gone = (uint32_t *)malloc((size_t)removals * sizeof(uint32_t));
      if (!gone)
         return false;
      // A first look at each record's checksum through a bit per checksum's low 12 bits.
      uint64_t filter[64] = {};
      for (uint32_t r = 0; r < removals; r++)
         filter[(changes[r].checksum >> 6) & 63] |= 1ull << (changes[r].checksum & 63);
      uint32_t found = 0;
      for (uint32_t i = 0; i < c->records && found < removals; i++) {
         const uint8_t *head = c->data + c->heads[i];
         const uint32_t checksum = read_u32(head + 12);
         if ((filter[(checksum >> 6) & 63] >> (checksum & 63) & 1) && taken_out(c, removals, head))
            gone[found++] = i;
      }
      if (found)
         drop_records(c, gone, found);
      free(gone);
   }

   // The records put in since are written after the copy's; a write that finds the storage
   // full is made again once it has grown.
   const uint32_t kept_records = c->records;
   blob_buffer blob;
   uint32_t count;
   bool ok;
   for (;;) {
      blob = writer_over(c, c->size);
      c->records = kept_records;
      count = kept_records;
      ok = true;
      for (uint32_t i = removals; i < n && changes[i].action == CHANGE_ADDS && ok; i++) {
         vk_cache_entry *object = changes[i].object;
         if (!object->ops->serialize)
            continue;
         const uint32_t head = (uint32_t)align_up(blob.size, 4), before = count;
         ok = write_record(cache, &blob, object, false, true, &count) && (count == before || add_head(c, head));
      }
      if (!blob.out_of_memory)
         break;
      if (!grow_data(c))
         return false;
   }
   if (!ok)
      return false;
   c->size = blob.size;
   write_u32(c->data + VK_PIPELINE_CACHE_HEADER_SIZE, count);
   forget_changes(c);
   return true;
}

void free_copy(vk_pipeline_cache_obj *cache)
{
   vk_pipeline_cache_copy *c = cache->copy;
   if (!c)
      return;
   copy_free(c, c->data);
   copy_free(c, c->heads);
   copy_free(c, c->changes);
   copy_free(c, c->keys);
   copy_free(c, c);
   cache->copy = nullptr;
}

// Brings the cache's copy of its data up to date (the lock held), writing it for the first
// time, patching it, or writing it whole again. False without memory for it (there is then
// no copy).
bool update_copy(vk_pipeline_cache_obj *cache)
{
   if (!cache->copy) {
      const memctx_allocator *a = &cache->mem_alloc.base;
      cache->copy = (vk_pipeline_cache_copy *)a->realloc(a, nullptr, sizeof(vk_pipeline_cache_copy));
      if (!cache->copy)
         return false;
      memset(cache->copy, 0, sizeof(*cache->copy));
      cache->copy->allocator = a;
      cache->copy->whole = true;
   }
   vk_pipeline_cache_copy *c = cache->copy;
   if (!c->whole && c->change_count && !patch_copy(cache, c))
      write_whole_next_time(c);
   if (c->whole && !write_copy_whole(cache, c)) {
      free_copy(cache);
      return false;
   }
   return true;
}

// The data from the up-to-date copy: its size, all of it, or the records that fit whole.
VkResult copy_out(vk_pipeline_cache_obj *cache, size_t *size, void *out)
{
   const vk_pipeline_cache_copy *c = cache->copy;
   if (!out || *size >= c->size) {
      if (out)
         memcpy(out, c->data, c->size);
      *size = c->size;
      return VK_SUCCESS;
   }
   // Header and count not fitting: nothing is written.
   if (*size < VK_PIPELINE_CACHE_HEADER_SIZE + 4) {
      *size = 0;
      return VK_INCOMPLETE;
   }
   uint32_t count = 0, end = VK_PIPELINE_CACHE_HEADER_SIZE + 4;
   for (; count < c->records; count++) {
      const uint32_t record = record_end(c->data, c->heads[count]);
      if (record > *size)
         break;
      end = record;
   }
   memcpy(out, c->data, end);
   write_u32((uint8_t *)out + VK_PIPELINE_CACHE_HEADER_SIZE, count);
   *size = end;
   vk_pipeline_cache_warn(cache, LINE_DATA_TOO_SMALL, "Insufficient memory for pipeline cache data");
   return VK_INCOMPLETE;
}

} // namespace

void vk_pipeline_cache_copy_added(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   new_change(cache->copy, object);
}

void vk_pipeline_cache_copy_removed(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   vk_pipeline_cache_copy *c = cache->copy;
   copy_change *ch = new_change(c, object);
   if (!ch)
      return;
   ch->removal = 1;
   ch->writable = object->ops->serialize != nullptr;
   ch->written = written_size(object) != 0;
   ch->checksum = written_checksum(object);
   if (!ch->writable)
      return;
   if ((uint64_t)c->keys_size + object->key_size > key_store_limit(c) ||
       !reserve_array(c, &c->keys, &c->keys_capacity, (uint64_t)c->keys_size + object->key_size)) {
      write_whole_next_time(c);
      return;
   }
   if (object->key_size)
      memcpy(c->keys + c->keys_size, object->key, object->key_size);
   ch->key_at = c->keys_size;
   ch->key_size = object->key_size;
   c->keys_size += object->key_size;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineCacheData(VkDevice,
                                                               VkPipelineCache pipelineCache,
                                                               size_t *pDataSize, void *pData)
{
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_from_handle(pipelineCache);
   vk_pipeline_cache_lock(cache);
   if (update_copy(cache)) {
      const VkResult result = copy_out(cache, pDataSize, pData);
      vk_pipeline_cache_unlock(cache);
      return result;
   }
   // Without memory for a copy the data is written straight into the application's buffer, or
   // counted.
   const bool counting = pData == nullptr;
   blob_buffer blob;
   // The writer counts in 32 bits; a larger buffer is used up to 4 GiB.
   const uint64_t room = counting ? UINT32_MAX : std::min<uint64_t>(*pDataSize, UINT32_MAX);
   blob_buffer_init_fixed(&blob, pData, (uint32_t)room);
   const VkResult result = write_data(cache, &blob, counting, nullptr);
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

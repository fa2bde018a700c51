// The object layer of pipeline caches: raw entries, key hashing, find, add, import, insert and
// release.
#include <cstdlib>
#include <cstring>

#include "util/cache/disk_cache.h"
#include "util/containers/hash_table.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"

namespace {

// The line constants go to vk_pipeline_cache_warn, which reports them beside
// VK_PIPELINE_CACHE_REPORT_FILE. They are plain constants rather than __LINE__, so moving code in
// this file does not change what a message reports.
constexpr int LINE_CANNOT_DESERIALIZE = 267;
constexpr int LINE_DESERIALIZE_FAILED = 406;

// Whether a size fits the 32-bit fields of the cache data (always, where size_t is 32 bits).
bool fits_u32(uint64_t size)
{
   // The parameter is 64 bits wide so that the comparison means the same for either width of
   // size_t. 4294967295 passes and 4294967296 does not.
   return size <= UINT32_MAX;
}

const vk_cache_entry *entry_of(const void *key)
{
   return (const vk_cache_entry *)key;
}

void ref(vk_cache_entry *object)
{
   // Relaxed order is enough for taking a reference: the caller already holds one, or holds the
   // lock of a set that contains the object, so the object cannot vanish meanwhile.
   __atomic_fetch_add(&object->ref_count, 1, __ATOMIC_RELAXED);
}

// Drops one reference; true when it was the last one.
bool unref(vk_cache_entry *object)
{
   // The release half publishes this thread's use of the object, and the acquire half lets the
   // thread that reaches zero see everyone else's before it destroys the object.
   return __atomic_sub_fetch(&object->ref_count, 1, __ATOMIC_ACQ_REL) == 0;
}

vk_device_obj *device_of(vk_pipeline_cache_obj *cache)
{
   return cache->base.device;
}

// The reference the cache holds on a stored object: a real one, or, in a weak cache, the
// owner pointer by which the object leaves the set when its last reference goes.
void adopt(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   // A weak cache leaves ref_count alone, so an object that only its user holds has a count of 1
   // here, against 2 in an ordinary cache.
   if (cache->weak)
      __atomic_store_n(&object->weak_owner, cache, __ATOMIC_RELEASE);
   else
      ref(object);
}

// Gives up what adopt took, for an object no longer in the set. Called with the lock held;
// returns true when the caller must release a reference after unlocking.
bool disown(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   if (cache->weak) {
      // The pointer is cleared only if it still names this cache. A release already waiting for
      // the lock then finds it changed and leaves the set alone.
      if (__atomic_load_n(&object->weak_owner, __ATOMIC_RELAXED) == cache)
         __atomic_store_n(&object->weak_owner, nullptr, __ATOMIC_RELEASE);
      return false;
   }
   // The reference is handed to the caller instead of being dropped here, because the release may
   // run the object's destroy callback, which is kept outside the lock.
   return true;
}

bool raw_serialize(vk_cache_entry *object, blob_buffer *blob)
{
   const vk_raw_entry *raw = (const vk_raw_entry *)object;
   // The bytes go out without a header or a length, so whoever stores them must keep the size.
   // Running out of memory shows in the blob's out_of_memory flag, not in the return value.
   blob_buffer_append_bytes(blob, raw->data, raw->data_size);
   return true;
}

vk_cache_entry *raw_deserialize(vk_pipeline_cache_obj *cache, const void *key, size_t key_size,
                                blob_cursor *cursor)
{
   // A raw entry takes everything left in the cursor, so the cursor must end exactly where the
   // object's data ends.
   const size_t size = (size_t)(cursor->end - cursor->current);
   const void *data = blob_cursor_take(cursor, size);
   if (cursor->overrun)
      return nullptr;
   vk_raw_entry *raw = vk_raw_entry_create(device_of(cache), key, key_size, data, size);
   return raw ? &raw->base : nullptr;
}

void raw_destroy(vk_device_obj *device, vk_cache_entry *object)
{
   // One free is enough, since the key and data copies lie in the same allocation as the record.
   vk_free(&device->alloc, object);
}

// Evicts a raw entry that its kind could not read, when the set still maps its key to it.
void evict(vk_pipeline_cache_obj *cache, vk_cache_entry *object, uint32_t hash)
{
   bool release = false;
   vk_pipeline_cache_lock(cache);
   // The object serves as its own search key. The hash is the one the lookup computed, which holds
   // because both have the same key bytes.
   util_hashset_entry *e = util_hashset_search_prehashed(cache->objects, hash, object);
   // The search matches by key, so it may find a different object that another thread has stored
   // since. Only the very object that failed to read is taken out.
   if (e && e->key == object) {
      util_hashset_remove_entry(cache->objects, e);
      vk_pipeline_cache_removed(cache, object);
      release = disown(cache, object);
   }
   vk_pipeline_cache_unlock(cache);
   if (release)
      vk_cache_object_release(device_of(cache), object);
}

// A lookup that missed in memory: the disk cache, when there is one.
vk_cache_entry *find_on_disk(vk_pipeline_cache_obj *cache, const void *key, size_t key_size,
                             const vk_cache_entry_ops *ops)
{
   disk_cache_instance *disk = vk_pipeline_cache_disk_cache(cache);
   // Without an object set nothing is loaded from disk either; vk_pipeline_cache_insert, which
   // ends this path, needs the set.
   if (!cache->objects || !disk)
      return nullptr;
   uint8_t disk_key[DISK_CACHE_KEY_SIZE];
   // The disk cache is addressed by a fixed-size key derived from the caller's key, made the same
   // way when vk_pipeline_cache_add_entry stores an object.
   disk_cache_make_key(disk, key, key_size, disk_key);
   uint32_t size = 0;
   void *data = disk_cache_fetch(disk, disk_key, &size);
   if (!data)
      return nullptr;
   if (!ops)
      ops = &vk_raw_entry_ops;
   if (!ops->deserialize) {
      vk_pipeline_cache_warn(cache, LINE_CANNOT_DESERIALIZE,
                             "Pipeline cache object cannot be deserialized");
      free(data);
      return nullptr;
   }
   blob_cursor cursor;
   blob_cursor_init(&cursor, data, size);
   vk_cache_entry *object = ops->deserialize(cache, key, key_size, &cursor);
   // The fetched buffer is freed before the object is used, so a deserialize callback must copy
   // whatever it keeps from the cursor, as raw_deserialize does.
   free(data);
   // Another thread may have stored the same key since the miss in memory. The insert settles
   // that, and its result, not the local object, is what the caller owns.
   return object ? vk_pipeline_cache_insert(cache, object) : nullptr;
}

} // namespace

// The address of this table is also how the code recognizes a raw entry: kinds are compared by ops
// pointer.
const vk_cache_entry_ops vk_raw_entry_ops = {raw_serialize, raw_deserialize, raw_destroy};

uint32_t vk_cache_entry_key_hash(const void *object)
{
   const vk_cache_entry *e = entry_of(object);
   return util_xxh32_bytes(e->key, e->key_size);
}

bool vk_cache_entry_key_equal(const void *a, const void *b)
{
   const vk_cache_entry *x = entry_of(a), *y = entry_of(b);
   // The sizes are compared first, so memcmp reads within both keys. Two empty keys are equal
   // without reaching memcmp, as their key pointers are null.
   return x->key_size == y->key_size && (x->key_size == 0 || !memcmp(x->key, y->key, x->key_size));
}

void vk_cache_entry_setup(vk_cache_entry *object, const vk_cache_entry_ops *ops, const void *key,
                          size_t key_size)
{
   object->ops = ops;
   object->weak_owner = nullptr;
   object->ref_count = 1;
   object->written_data_size = 0;
   object->written_checksum = 0;
   // An empty key is stored as null whatever pointer was passed, which keeps the rule stated for
   // the key field.
   object->key = key_size ? key : nullptr;
   object->key_size = (uint32_t)key_size;
}

vk_raw_entry *vk_raw_entry_create(vk_device_obj *device, const void *key, size_t key_size,
                                  const void *data, size_t data_size)
{
   // Keys and data travel in 32-bit fields of the cache data.
   if (!fits_u32(key_size) || !fits_u32(data_size))
      return nullptr;
   size_t total;
   // Two values that each fit 32 bits can still overflow the sum where size_t is 32 bits, and a
   // wrapped total would make the copies below run past the block.
   if (__builtin_add_overflow(sizeof(vk_raw_entry), key_size, &total) ||
       __builtin_add_overflow(total, data_size, &total))
      return nullptr;
   uint8_t *block = (uint8_t *)vk_alloc(&device->alloc, total, 4, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!block)
      return nullptr;
   vk_raw_entry *raw = (vk_raw_entry *)block;
   uint8_t *key_copy = block + sizeof(vk_raw_entry);
   // The data follows the key with no padding: a 5-byte key puts it 5 bytes after the end of the
   // record. Code reading raw->data cannot count on any alignment.
   uint8_t *data_copy = key_copy + key_size;
   if (key_size)
      memcpy(key_copy, key, key_size);
   if (data_size)
      memcpy(data_copy, data, data_size);
   vk_cache_entry_setup(&raw->base, &vk_raw_entry_ops, key_copy, key_size);
   raw->data = data_size ? data_copy : nullptr;
   raw->data_size = (uint32_t)data_size;
   return raw;
}

disk_cache_instance *vk_pipeline_cache_disk_cache(const vk_pipeline_cache_obj *cache)
{
   // The order matters: skip_disk_cache wins over everything, then the cache's own disk cache, and
   // only then the one of the physical device.
   if (cache->skip_disk_cache)
      return nullptr;
   if (cache->disk_cache)
      return cache->disk_cache;
   const vk_device_obj *device = cache->base.device;
   return device && device->physical ? device->physical->disk_cache : nullptr;
}

void vk_pipeline_cache_lock(vk_pipeline_cache_obj *cache)
{
   if (!(cache->flags & VK_PIPELINE_CACHE_CREATE_EXTERNALLY_SYNCHRONIZED_BIT))
      util_futex_mutex_lock(&cache->lock);
}

void vk_pipeline_cache_unlock(vk_pipeline_cache_obj *cache)
{
   if (!(cache->flags & VK_PIPELINE_CACHE_CREATE_EXTERNALLY_SYNCHRONIZED_BIT))
      util_futex_mutex_unlock(&cache->lock);
}

void vk_pipeline_cache_warn(vk_pipeline_cache_obj *cache, int line, const char *message)
{
   // An internal cache has no handle the application knows, so there is nothing to report the
   // message against.
   if (!cache->base.client_visible)
      return;
   const void *objects[1] = {&cache->base};
   vk_log_emit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
               VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objects,
               VK_PIPELINE_CACHE_REPORT_FILE, line, "%s", message);
}

vk_cache_entry *vk_pipeline_cache_insert(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   // Takes over the caller's reference to the object and returns one reference to whatever now
   // stands for the key, which may be a different object. The caller must go on with the result
   // alone. The cache must have an object set, and its lock must not be held.
   const uint32_t hash = vk_cache_entry_key_hash(object);
   vk_cache_entry *result = object;
   vk_cache_entry *drop = nullptr;
   vk_pipeline_cache_lock(cache);
   bool found = false;
   util_hashset_entry *e = util_hashset_search_or_add_prehashed(cache->objects, hash, object, &found);
   if (!e) {
      // The set could not grow: the object stays the caller's, uncached.
      vk_pipeline_cache_unlock(cache);
      return object;
   }
   if (!found) {
      adopt(cache, object);
      vk_pipeline_cache_added(cache, object);
   } else {
      vk_cache_entry *present = (vk_cache_entry *)e->key;
      if (present->ops == object->ops) {
         // An object of the same kind is already stored, so the first one wins. If it was held by
         // an ordinary cache alone, its count goes from 1 to 2, and the newcomer, dropped after
         // unlocking, goes from 1 to 0 and is destroyed.
         ref(present);
         result = present;
         drop = object;
      } else {
         // The kinds differ, as when a raw entry has just been read as its real kind. The new
         // object can take over the slot in place because its key bytes, and so its hash, are the
         // same.
         e->key = object;
         adopt(cache, object);
         vk_pipeline_cache_removed(cache, present);
         vk_pipeline_cache_added(cache, object);
         // The old object is given up last, since the kept copy of the data must be told of its
         // removal while it is still alive.
         if (disown(cache, present))
            drop = present;
      }
   }
   vk_pipeline_cache_unlock(cache);
   // Releasing waits until the lock is gone: it can run a destroy callback, and for an object with
   // a weak owner it takes that owner's lock itself.
   if (drop)
      vk_cache_object_release(device_of(cache), drop);
   return result;
}

vk_cache_entry *vk_pipeline_cache_find_entry(vk_pipeline_cache_obj *cache, const void *key,
                                             size_t key_size, const vk_cache_entry_ops *ops,
                                             bool *cache_hit)
{
   if (cache_hit)
      *cache_hit = false;
   // The probe only carries the key into the search. It borrows the caller's bytes and lives on
   // the stack, so it must not be stored or released.
   vk_cache_entry probe;
   vk_cache_entry_setup(&probe, nullptr, key, key_size);
   const uint32_t hash = vk_cache_entry_key_hash(&probe);

   vk_cache_entry *object = nullptr;
   if (cache->objects) {
      vk_pipeline_cache_lock(cache);
      util_hashset_entry *e = util_hashset_search_prehashed(cache->objects, hash, &probe);
      if (e) {
         object = (vk_cache_entry *)e->key;
         // The reference is taken before unlocking; afterwards another thread could remove the
         // object and drop its last reference.
         ref(object);
         // Only a hit in the object set counts. An object loaded from the disk cache leaves
         // cache_hit false.
         if (cache_hit)
            *cache_hit = true;
      }
      vk_pipeline_cache_unlock(cache);
   }
   if (!object)
      return find_on_disk(cache, key, key_size, ops);

   if (object->ops != &vk_raw_entry_ops || ops == &vk_raw_entry_ops)
      return object;

   // A raw entry wanted as another kind (or any kind): read it as that kind.
   const vk_cache_entry_ops *kind = ops ? ops : &vk_raw_entry_ops;
   if (!kind->deserialize) {
      vk_pipeline_cache_warn(cache, LINE_CANNOT_DESERIALIZE,
                             "Pipeline cache object cannot be deserialized");
   } else {
      const vk_raw_entry *raw = (const vk_raw_entry *)object;
      blob_cursor cursor;
      blob_cursor_init(&cursor, raw->data, raw->data_size);
      // This runs without the lock, so two threads may convert the same raw entry at once; the
      // insert below lets one result win. The key is passed from the raw entry, which must
      // therefore stay referenced until the call returns.
      vk_cache_entry *converted = kind->deserialize(cache, object->key, object->key_size, &cursor);
      if (converted) {
         vk_cache_object_release(device_of(cache), object);
         return vk_pipeline_cache_insert(cache, converted);
      }
   }
   vk_pipeline_cache_warn(cache, LINE_DESERIALIZE_FAILED, "Deserializing pipeline cache object failed");
   // The unreadable entry leaves the set so that later lookups do not fail on it again and a fresh
   // object can be stored under the key. The lookup's own reference is still held here and is
   // dropped next.
   evict(cache, object, hash);
   vk_cache_object_release(device_of(cache), object);
   return nullptr;
}

vk_cache_entry *vk_pipeline_cache_add_entry(vk_pipeline_cache_obj *cache, vk_cache_entry *object)
{
   vk_cache_entry *stored = object;
   if (cache->objects) {
      stored = vk_pipeline_cache_insert(cache, object);
      // The set already had an object of this kind under the key, so the new one was dropped and
      // nothing is written to disk. When the set could not grow, the same object comes back and is
      // still stored on disk.
      if (stored != object)
         return stored;
   }
   disk_cache_instance *disk = vk_pipeline_cache_disk_cache(cache);
   if (!disk || !stored->ops->serialize)
      return stored;
   blob_buffer blob;
   blob_buffer_init(&blob);
   // Both checks are needed: a serializer such as raw_serialize returns true even when the blob
   // ran out of memory, and a truncated blob must not be stored.
   if (stored->ops->serialize(stored, &blob) && !blob.out_of_memory) {
      uint8_t disk_key[DISK_CACHE_KEY_SIZE];
      disk_cache_make_key(disk, stored->key, stored->key_size, disk_key);
      disk_cache_store(disk, disk_key, blob.data, blob.size, nullptr);
   }
   free(blob.data);
   return stored;
}

vk_cache_entry *vk_pipeline_cache_import_entry(vk_pipeline_cache_obj *cache, const void *key,
                                               size_t key_size, const void *data,
                                               size_t data_size, const vk_cache_entry_ops *ops)
{
   // Without a requested kind the data is kept as a raw entry, to be read as its real kind by a
   // later lookup.
   if (!ops)
      ops = &vk_raw_entry_ops;
   if (!ops->deserialize) {
      vk_pipeline_cache_warn(cache, LINE_CANNOT_DESERIALIZE,
                             "Pipeline cache object cannot be deserialized");
      return nullptr;
   }
   blob_cursor cursor;
   blob_cursor_init(&cursor, data, data_size);
   vk_cache_entry *object = ops->deserialize(cache, key, key_size, &cursor);
   if (!object)
      return nullptr;
   // Imported data is the application's: it serves this cache alone and never reaches the disk
   // cache, which every later process of the machine trusts (only what the driver compiled
   // itself goes there).
   return cache->objects ? vk_pipeline_cache_insert(cache, object) : object;
}

void vk_pipeline_cache_remove_entry(vk_pipeline_cache_obj *cache, const void *key, size_t key_size)
{
   if (!cache->objects)
      return;
   vk_cache_entry probe;
   vk_cache_entry_setup(&probe, nullptr, key, key_size);
   vk_cache_entry *object = nullptr;
   vk_pipeline_cache_lock(cache);
   util_hashset_entry *e =
      util_hashset_search_prehashed(cache->objects, vk_cache_entry_key_hash(&probe), &probe);
   if (e) {
      object = (vk_cache_entry *)e->key;
      util_hashset_remove_entry(cache->objects, e);
      vk_pipeline_cache_removed(cache, object);
      // In an ordinary cache the pointer stays set, and the cache's reference is released after
      // unlocking. In a weak cache there is no such reference, so it becomes null and the object
      // lives on with its users.
      if (!disown(cache, object))
         object = nullptr;
   }
   vk_pipeline_cache_unlock(cache);
   if (object)
      vk_cache_object_release(device_of(cache), object);
}

void vk_cache_object_release(vk_device_obj *device, vk_cache_entry *object)
{
   // An object without a weak owner needs no lock: while it is in an ordinary cache's set, that
   // cache's reference keeps the count above zero.
   vk_pipeline_cache_obj *owner = __atomic_load_n(&object->weak_owner, __ATOMIC_ACQUIRE);
   if (!owner) {
      if (unref(object))
         object->ops->destroy(device, object);
      return;
   }
   // The count must drop under the owner's lock. Otherwise a lookup could find the object still in
   // the set and take a reference after the count had reached zero.
   vk_pipeline_cache_lock(owner);
   const bool last = unref(object);
   // The owner was read before the lock was taken, so it is checked again: the object may have
   // been replaced or removed meanwhile, and then it has no place in the set to clear.
   if (last && __atomic_load_n(&object->weak_owner, __ATOMIC_RELAXED) == owner) {
      util_hashset_entry *e =
         util_hashset_search_prehashed(owner->objects, vk_cache_entry_key_hash(object), object);
      if (e && e->key == object) {
         util_hashset_remove_entry(owner->objects, e);
         vk_pipeline_cache_removed(owner, object);
      }
      __atomic_store_n(&object->weak_owner, nullptr, __ATOMIC_RELAXED);
   }
   // Destroying comes after the unlock. By then the object is out of the set and no reference is
   // left, so no other thread can reach it.
   vk_pipeline_cache_unlock(owner);
   if (last)
      object->ops->destroy(device, object);
}

/*
 * Turns infos into bytes and back, and keeps copies of distinct infos in a table shared by the
 * process. The byte form serves twice: a serialised list is read back before its infos are added,
 * and an info's hash is taken over its own bytes. Adding walks the slots of one hash until it
 * meets an equal info or a free slot, and lookup addresses those slots by hash and index. One lock
 * guards both the reference count and the table, which exists only while references are held.
 */
#include "util/log/printf_registry.h"

#include <cstdlib>
#include <cstring>

#include "util/os/exit_handler.h"
#include "util/threads/futex.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

void util_printf_infos_serialize(blob_buffer *blob, const util_printf_format_info *infos,
                                 uint32_t count)
{
   // With 2 arguments and 5 string bytes, the first info has its counts at offset 4, sizes at 12
   // and strings at 20 to 24; the next info starts at 28.
   blob_buffer_append_u32(blob, count);
   for (uint32_t i = 0; i < count; i++) {
      const util_printf_format_info *info = &infos[i];
      blob_buffer_append_u32(blob, info->arg_count);
      blob_buffer_append_u32(blob, info->strings_size);
      blob_buffer_append_bytes(blob, info->arg_sizes, info->arg_count * 4u);
      blob_buffer_append_bytes(blob, info->strings, info->strings_size);
   }
}

namespace {

size_t remaining(const blob_cursor *c)
{
   uintptr_t cur = (uintptr_t)c->current, end = (uintptr_t)c->end;
   // A cursor at or past its end gives 0, where a plain subtraction could wrap to a huge size.
   return cur < end ? end - cur : 0;
}

util_printf_format_info *malformed(blob_cursor *c, void *array, uint32_t *out_count)
{
   c->overrun = 1;
   memctx_free(array);
   *out_count = 0;
   return nullptr;
}

} // namespace

util_printf_format_info *util_printf_infos_deserialize(void *mem_ctx, blob_cursor *cursor,
                                                       uint32_t *out_count)
{
   *out_count = 0;
   // The count is checked before it sizes an allocation: with 20 bytes left, 2 infos are accepted
   // and 3 are rejected.
   uint32_t count = blob_cursor_u32(cursor);
   // Every info takes at least its two counts.
   if (cursor->overrun || count > remaining(cursor) / 8)
      return malformed(cursor, nullptr, out_count);
   auto *infos = (util_printf_format_info *)memctx_zalloc_array(
      mem_ctx, sizeof(util_printf_format_info), count);
   if (!infos)
      return nullptr;

   for (uint32_t i = 0; i < count; i++) {
      util_printf_format_info *info = &infos[i];
      info->arg_count = blob_cursor_u32(cursor);
      info->strings_size = blob_cursor_u32(cursor);
      // The argument count is tested first so that the subtraction cannot wrap. With 24 bytes
      // left, 4 arguments leave at most 8 bytes for the strings.
      if (cursor->overrun || info->arg_count > remaining(cursor) / 4 ||
          info->strings_size > remaining(cursor) - info->arg_count * 4u)
         return malformed(cursor, infos, out_count);
      if (info->arg_count) {
         info->arg_sizes = (uint32_t *)memctx_alloc_array(infos, 4, info->arg_count);
         if (!info->arg_sizes)
            break;
         blob_cursor_copy_out(cursor, info->arg_sizes, info->arg_count * 4u);
      }
      if (info->strings_size) {
         info->strings = (char *)memctx_alloc(infos, info->strings_size);
         if (!info->strings)
            break;
         blob_cursor_copy_out(cursor, info->strings, info->strings_size);
         // Formats are read as C strings when output is decoded.
         if (info->strings[info->strings_size - 1] != '\0')
            return malformed(cursor, infos, out_count);
      }
      if (i + 1 == count) {
         *out_count = count;
         return infos;
      }
   }
   if (count == 0)
      return infos;
   // Reached by the breaks above. The overrun flag stays clear here, which lets a caller tell a
   // failed allocation from malformed input.
   memctx_free(infos); // out of memory
   return nullptr;
}

uint32_t util_printf_info_hash(const util_printf_format_info *info)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   util_printf_infos_serialize(&blob, info, 1);
   uint32_t hash = blob.out_of_memory ? util_xxh32_bytes(nullptr, 0)
                                      : util_xxh32_bytes(blob.data, blob.size);
   free(blob.data);
   return hash ? hash : 1;
}

namespace {

struct registry {
   util_futex_mutex lock;
   uint32_t refs;
   util_hashmap *table; // 64-bit keys: the hash, with a collision index in the high half
};

registry reg;

uint64_t registry_key(uint32_t hash, uint32_t index)
{
   // Hash 0x10 with index 2 gives 0x200000010. As the hash is never 0, neither is a key.
   return (uint64_t)index << 32 | hash;
}

bool same_info(const util_printf_format_info *a, const util_printf_format_info *b)
{
   return a->arg_count == b->arg_count && a->strings_size == b->strings_size &&
          (a->arg_count == 0 || !memcmp(a->arg_sizes, b->arg_sizes, a->arg_count * 4u)) &&
          (a->strings_size == 0 || !memcmp(a->strings, b->strings, a->strings_size));
}

util_printf_format_info *copy_info(void *table, const util_printf_format_info *info)
{
   // The copy and its arrays are allocated under the table, so they share its lifetime and the
   // caller's info may go away after the add.
   auto *copy =
      (util_printf_format_info *)memctx_zalloc(table, sizeof(util_printf_format_info));
   if (!copy)
      return nullptr;
   copy->arg_count = info->arg_count;
   copy->strings_size = info->strings_size;
   if (info->arg_count) {
      copy->arg_sizes = (uint32_t *)memctx_memdup(table, info->arg_sizes, info->arg_count * 4u);
      if (!copy->arg_sizes)
         return nullptr;
   }
   if (info->strings_size) {
      copy->strings = (char *)memctx_memdup(table, info->strings, info->strings_size);
      if (!copy->strings)
         return nullptr;
   }
   return copy;
}

void add_locked(const util_printf_format_info *info)
{
   uint32_t hash = util_printf_info_hash(info);
   // Index 0 is the first info stored with this hash, and a different info with the same hash
   // moves on to index 1. Entries are never removed singly, so the indexes have no gaps and the
   // first free slot proves that the info is not stored yet.
   for (uint32_t index = 0;; index++) {
      uint64_t key = registry_key(hash, index);
      auto *stored = (const util_printf_format_info *)util_hashmap64_search(reg.table, key);
      if (!stored) {
         util_printf_format_info *copy = copy_info(reg.table, info);
         if (copy)
            util_hashmap64_insert(reg.table, key, copy);
         return;
      }
      if (same_info(stored, info))
         return;
   }
}

void release_library_reference(void)
{
   util_printf_registry_unref();
}

// The library's own reference, with the built-in list of formats (empty).
__attribute__((constructor)) void take_library_reference(void)
{
   static const uint8_t builtin[4] = {0, 0, 0, 0};
   util_printf_registry_ref();
   util_printf_registry_add_serialized(builtin, sizeof(builtin));
   util_exit_handler_add(release_library_reference);
}

} // namespace

void util_printf_registry_ref(void)
{
   util_futex_mutex_lock(&reg.lock);
   // If the table cannot be created the reference still counts, and add and lookup find a null
   // table and do nothing.
   if (reg.refs++ == 0)
      reg.table = util_hashmap64_create(nullptr);
   util_futex_mutex_unlock(&reg.lock);
}

void util_printf_registry_unref(void)
{
   util_futex_mutex_lock(&reg.lock);
   // The test of refs keeps a surplus call from wrapping the count below 0.
   if (reg.refs && --reg.refs == 0) {
      util_hashmap64_destroy(reg.table);
      reg.table = nullptr;
   }
   util_futex_mutex_unlock(&reg.lock);
}

void util_printf_registry_add(const util_printf_format_info *infos, uint32_t count)
{
   util_futex_mutex_lock(&reg.lock);
   if (reg.table) {
      for (uint32_t i = 0; i < count; i++)
         add_locked(&infos[i]);
   }
   util_futex_mutex_unlock(&reg.lock);
}

void util_printf_registry_add_serialized(const void *data, size_t size)
{
   blob_cursor cursor;
   blob_cursor_init(&cursor, data, size);
   uint32_t count = 0;
   // This is a temporary list of its own, released below once the registry has made its copies.
   util_printf_format_info *infos = util_printf_infos_deserialize(nullptr, &cursor, &count);
   if (infos && !cursor.overrun)
      util_printf_registry_add(infos, count);
   memctx_free(infos);
}

const util_printf_format_info *util_printf_registry_lookup(uint32_t hash, uint32_t index)
{
   util_futex_mutex_lock(&reg.lock);
   const util_printf_format_info *info =
      reg.table ? (const util_printf_format_info *)util_hashmap64_search(
                     reg.table, registry_key(hash, index))
                : nullptr;
   // The pointer may leave the lock because stored infos are neither changed nor replaced before
   // the table is destroyed.
   util_futex_mutex_unlock(&reg.lock);
   return info;
}

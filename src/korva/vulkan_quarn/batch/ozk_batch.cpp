// Relocation tables, batch cursors and batch blocks.

#include "korva/vulkan_quarn/batch/ozk_batch.h"

#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "vulkan/runtime/object/object.h"

// A new array of new_size bytes holding the first old_size bytes of old (which is freed); null
// on failure, old then untouched.
static void *ozk_batch_realloc(const VkAllocationCallbacks *alloc, void *old, size_t old_size,
                               size_t new_size)
{
   void *p = vk_alloc(alloc, new_size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!p)
      return nullptr;
   if (old_size)
      memcpy(p, old, old_size);
   vk_free(alloc, old);
   return p;
}

void ozk_reloc_table_init(ozk_reloc_table *table)
{
   memset(table, 0, sizeof(*table));
}

void ozk_reloc_table_release(ozk_reloc_table *table, const VkAllocationCallbacks *alloc)
{
   vk_free(alloc, table->entries);
   vk_free(alloc, table->targets);
   vk_free(alloc, table->deps);
   ozk_reloc_table_init(table);
}

void ozk_reloc_table_clear(ozk_reloc_table *table)
{
   table->count = 0;
   table->last_marked = 0;
   if (table->deps)
      memset(table->deps, 0, table->dep_word_count * sizeof(uint32_t));
}

VkResult ozk_reloc_table_grow(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                              uint32_t n)
{
   const uint64_t needed = (uint64_t)table->count + n;
   if (needed <= table->capacity)
      return VK_SUCCESS;
   uint64_t capacity = table->capacity * 2ull > 16 ? table->capacity * 2ull : 16;
   while (capacity < needed)
      capacity *= 2;
   if (capacity > UINT32_MAX / sizeof(korva_vexa_relocation_entry))
      return ozk_report_batch(nullptr, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   auto *entries = (korva_vexa_relocation_entry *)vk_alloc(
      alloc, capacity * sizeof(korva_vexa_relocation_entry), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   auto *targets = (ozk_kernel_bo **)vk_alloc(alloc, capacity * sizeof(ozk_kernel_bo *), 8,
                                              VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!entries || !targets) {
      vk_free(alloc, entries);
      vk_free(alloc, targets);
      return ozk_report_batch(nullptr, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   if (table->count) {
      memcpy(entries, table->entries, table->count * sizeof(*entries));
      memcpy(targets, table->targets, table->count * sizeof(*targets));
   }
   vk_free(alloc, table->entries);
   vk_free(alloc, table->targets);
   table->entries = entries;
   table->targets = targets;
   table->capacity = (uint32_t)capacity;
   return VK_SUCCESS;
}

VkResult ozk_reloc_table_grow_deps(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                   uint32_t words)
{
   if (table->dep_word_count >= words)
      return VK_SUCCESS;
   uint32_t count = table->dep_word_count * 2 > 32 ? table->dep_word_count * 2 : 32;
   while (count < words)
      count *= 2;
   auto *deps = (uint32_t *)ozk_batch_realloc(alloc, table->deps,
                                              table->dep_word_count * sizeof(uint32_t),
                                              count * sizeof(uint32_t));
   if (!deps)
      return ozk_report_batch(nullptr, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   memset(deps + table->dep_word_count, 0, (count - table->dep_word_count) * sizeof(uint32_t));
   table->deps = deps;
   table->dep_word_count = count;
   return VK_SUCCESS;
}

VkResult ozk_reloc_table_mark_new_bo(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                     const ozk_kernel_bo *bo)
{
   const uint32_t word = bo->handle / 32;
   const VkResult result = ozk_reloc_table_grow_deps(table, alloc, word + 1);
   if (result != VK_SUCCESS)
      return result;
   table->deps[word] |= 1u << (bo->handle % 32);
   table->last_marked = bo->handle + 1;
   return VK_SUCCESS;
}

VkResult ozk_reloc_table_add_relocation(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                        uint32_t batch_offset, ozk_kernel_bo *target,
                                        uint32_t delta)
{
   const ozk_kernel_bo *bo = ozk_bo_unwrap(target);
   const VkResult result = ozk_reloc_table_grow(table, alloc, 1);
   if (result != VK_SUCCESS)
      return result;
   korva_vexa_relocation_entry *e = &table->entries[table->count];
   e->target_handle = UINT32_MAX; // the exec index, filled in at submission
   e->delta = delta;
   e->offset = batch_offset;
   e->presumed_offset = ozk_bo_offset(bo);
   e->read_domains = 0;
   e->write_domain = 0;
   table->targets[table->count] = target;
   table->count++;
   return VK_SUCCESS;
}

VkResult ozk_reloc_table_append(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                const ozk_reloc_table *other, uint64_t batch_offset)
{
   for (uint32_t i = 0; i < other->count; i++) {
      table->entries[table->count + i] = other->entries[i];
      table->entries[table->count + i].offset += batch_offset;
      table->targets[table->count + i] = other->targets[i];
   }
   table->count += other->count;
   const VkResult result = ozk_reloc_table_grow_deps(table, alloc, other->dep_word_count);
   if (result != VK_SUCCESS)
      return result;
   for (uint32_t w = 0; w < other->dep_word_count; w++)
      table->deps[w] |= other->deps[w];
   return VK_SUCCESS;
}

// Makes room for bytes more at next: extends when they do not fit, and checks again after the
// extension (an extension that leaves too little room is a failure, not an overflow).
static bool ozk_batch_make_room(ozk_batch_cursor *cursor, uint64_t bytes)
{
   if (cursor->next + bytes <= cursor->end)
      return true;
   if (cursor->status != VK_SUCCESS)
      return false;
   // A batch in fixed storage (no extension) that is full fails like one that cannot grow.
   const VkResult result = cursor->extend ? cursor->extend(cursor, cursor->extend_user)
                                          : VK_ERROR_OUT_OF_HOST_MEMORY;
   if (result != VK_SUCCESS) {
      ozk_batch_set_error(cursor, result);
      return false;
   }
   if (cursor->next + bytes > cursor->end) {
      ozk_batch_set_error(cursor,
                          ozk_report_batch(nullptr, VK_ERROR_OUT_OF_HOST_MEMORY,
                                           "a batch reservation of %llu bytes does not fit",
                                           (unsigned long long)bytes));
      return false;
   }
   return true;
}

uint32_t *ozk_batch_reserve_dwords_extending(ozk_batch_cursor *cursor, uint32_t n)
{
   if (!ozk_batch_make_room(cursor, 4ull * n))
      return nullptr;
   uint32_t *p = (uint32_t *)cursor->next;
   cursor->next += 4ull * n;
   return p;
}

ozk_gpu_addr ozk_batch_address_of(const ozk_batch_cursor *cursor, const void *pointer)
{
   return {cursor->start_address.bo,
           cursor->start_address.offset + (uint64_t)((const char *)pointer - cursor->start)};
}

void ozk_batch_append_batch(ozk_batch_cursor *cursor, const ozk_batch_cursor *other)
{
   const uint64_t len = other->next - other->start;
   if (!ozk_batch_make_room(cursor, len))
      return;
   const VkResult result =
      ozk_reloc_table_grow(cursor->relocations, cursor->alloc, other->relocations->count);
   if (result != VK_SUCCESS) {
      ozk_batch_set_error(cursor, result);
      return;
   }
   memcpy(cursor->next, other->start, len);
   ozk_batch_set_error(cursor, ozk_reloc_table_append(cursor->relocations, cursor->alloc,
                                                      other->relocations,
                                                      cursor->next - cursor->start));
   cursor->next += len;
}

VkResult ozk_batch_block_new(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                             uint32_t size, ozk_batch_block **out)
{
   auto *block = (ozk_batch_block *)vk_zalloc(alloc, sizeof(ozk_batch_block), 8,
                                              VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!block)
      return ozk_report_batch(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   const VkResult result = ozk_bo_recycler_take(&device->batch_bo_pool, size, &block->bo);
   if (result != VK_SUCCESS) {
      vk_free(alloc, block);
      return result;
   }
   ozk_reloc_table_init(&block->relocations);
   *out = block;
   return VK_SUCCESS;
}

void ozk_batch_block_free(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                          ozk_batch_block *block)
{
   ozk_reloc_table_release(&block->relocations, alloc);
   ozk_bo_recycler_give_back(&device->batch_bo_pool, block->bo);
   vk_free(alloc, block);
}

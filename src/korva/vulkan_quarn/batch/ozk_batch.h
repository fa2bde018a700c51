// Relocation tables, batch cursors and batch blocks.
//
// Every GPU address written into a batch (or a surface state) is recorded so that it can be
// corrected at submission: a BO without a fixed address gets a kernel relocation entry, a pinned
// BO only a bit in the table's dependency set (by GEM handle). A batch cursor is the write
// position in a batch, with a callback that makes more room and the batch's first error. A batch
// block is one BO of a command buffer's chain of batch BOs.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;

struct ozk_reloc_table {
   uint32_t count;
   uint32_t capacity;
   korva_vexa_relocation_entry *entries;
   ozk_kernel_bo **targets; // the BOs as given (possibly wrappers), parallel to the entries
   uint32_t dep_word_count;
   uint32_t *deps; // bit h mod 32 of word h / 32: the pinned BO of handle h
   // The handle + 1 of the pinned BO marked last (0: none since the table was last emptied), so
   // that the run of addresses into one BO that most commands write marks it once.
   uint32_t last_marked;
};

void ozk_reloc_table_init(ozk_reloc_table *table);
void ozk_reloc_table_release(ozk_reloc_table *table, const VkAllocationCallbacks *alloc);
// Empties the table and keeps its arrays for reuse.
void ozk_reloc_table_clear(ozk_reloc_table *table);
VkResult ozk_reloc_table_grow(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                              uint32_t n);
VkResult ozk_reloc_table_grow_deps(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                   uint32_t words);
VkResult ozk_reloc_table_mark_new_bo(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                     const ozk_kernel_bo *bo);
// Adds the pinned bo to the dependency set.
inline VkResult ozk_reloc_table_mark_bo(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                        const ozk_kernel_bo *bo)
{
   if (table->last_marked != 0 && bo->handle + 1 == table->last_marked)
      return VK_SUCCESS;
   return ozk_reloc_table_mark_new_bo(table, alloc, bo);
}
// Appends the relocation entry of target + delta written at batch_offset.
VkResult ozk_reloc_table_add_relocation(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                        uint32_t batch_offset, ozk_kernel_bo *target,
                                        uint32_t delta);
// Records the address of target + delta written at batch_offset; the address (the real BO's GPU
// offset + delta) goes to *address when it is not null. Inline: every address a command writes
// comes through here, and a pinned BO needs no more than its dependency bit. A pinned BO takes
// any delta (objects of more than 4 GiB); a relocation entry holds 32 bits of it, so a larger
// delta, which no object of a 32-bit address space has, is refused.
inline VkResult ozk_reloc_table_add_address(ozk_reloc_table *table,
                                            const VkAllocationCallbacks *alloc,
                                            uint32_t batch_offset, ozk_kernel_bo *target,
                                            uint64_t delta, uint64_t *address)
{
   const ozk_kernel_bo *bo = ozk_bo_unwrap(target);
   if (address)
      *address = ozk_bo_offset(bo) + delta;
   if (bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED)
      return ozk_reloc_table_mark_bo(table, alloc, bo);
   if (delta > UINT32_MAX)
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
   return ozk_reloc_table_add_relocation(table, alloc, batch_offset, target, (uint32_t)delta);
}
// Appends other's entries, now at batch_offset further on, and its dependencies. The caller has
// grown the table for other's count; a dependency set that cannot grow is the error result.
VkResult ozk_reloc_table_append(ozk_reloc_table *table, const VkAllocationCallbacks *alloc,
                                const ozk_reloc_table *other, uint64_t batch_offset);

struct ozk_batch_cursor;
typedef VkResult (*ozk_batch_extend_fn)(ozk_batch_cursor *cursor, void *user);

// Room an extension always leaves, and so the most one reservation or appended batch may take.
inline constexpr uint32_t OZK_BATCH_MAX_RESERVATION = 4096;
// Kept free at the end of every batch BO for a batch-buffer-start command.
inline constexpr uint32_t OZK_BATCH_JUMP_RESERVE = 12;

struct ozk_batch_cursor {
   const VkAllocationCallbacks *alloc;
   ozk_gpu_addr start_address; // the BO of the current block and 0
   char *start;
   char *end; // 12 bytes before the end of the BO
   char *next;
   ozk_reloc_table *relocations;
   ozk_batch_extend_fn extend;
   void *extend_user;
   VkResult status; // the first error, never overwritten
};

// Keeps result as the cursor's first error when none is kept yet; returns it.
inline VkResult ozk_batch_set_error(ozk_batch_cursor *cursor, VkResult result)
{
   if (cursor->status == VK_SUCCESS)
      cursor->status = result;
   return result;
}

// Room for n dwords, or null (the failure kept as the first error). A reservation larger than an
// extension can provide fails with VK_ERROR_OUT_OF_HOST_MEMORY. Inline while the room is there,
// since every packet of every command reserves its dwords; the extension is out of line.
uint32_t *ozk_batch_reserve_dwords_extending(ozk_batch_cursor *cursor, uint32_t n);
inline uint32_t *ozk_batch_reserve_dwords(ozk_batch_cursor *cursor, uint32_t n)
{
   if (cursor->next > cursor->end || 4ull * n > (uint64_t)(cursor->end - cursor->next))
      return ozk_batch_reserve_dwords_extending(cursor, n);
   uint32_t *p = (uint32_t *)cursor->next;
   cursor->next += 4 * n;
   return p;
}
ozk_gpu_addr ozk_batch_address_of(const ozk_batch_cursor *cursor, const void *pointer);
// Copies the other batch's bytes from its start to its next, with its relocations.
void ozk_batch_append_batch(ozk_batch_cursor *cursor, const ozk_batch_cursor *other);

struct ozk_batch_block {
   vk_list_link link;
   ozk_kernel_bo *bo; // from the device's "batch" recycler
   uint32_t length;   // bytes used, set when the block is closed or chained
   bool chained;
   ozk_reloc_table relocations;
};

// A block with a batch BO of at least size bytes; the record comes from alloc.
VkResult ozk_batch_block_new(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                             uint32_t size, ozk_batch_block **out);
void ozk_batch_block_free(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                          ozk_batch_block *block);

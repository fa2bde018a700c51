// Batch chains: the blocks of a command buffer, chained from generation 8 on and grown in place
// before it, closing a recording, executing secondaries inside primaries, and the blocks that
// binding tables are carved from.

#include <cstring>

#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/os/cache_flush.h"

// PLACEHOLDER: the device descriptions carry no command-streamer prefetch length per engine
// class yet; until they do, call-and-return secondaries are not padded.
static constexpr int32_t OZK_CS_PREFETCH_BYTES = 0;

static uint32_t ozk_jump_header(const ozk_logical_device *device)
{
   return OZK_MI_BATCH_BUFFER_START | (device->info->ver >= 8 ? 1u : 0u);
}

static void ozk_cursor_on_bo(ozk_batch_cursor *cursor, ozk_kernel_bo *bo, uint32_t used)
{
   cursor->start_address = {bo, 0};
   cursor->start = (char *)bo->map;
   cursor->end = cursor->start + bo->size - OZK_BATCH_JUMP_RESERVE;
   cursor->next = cursor->start + used;
}

static void ozk_cursor_on_block(ozk_cmdbuf *cmd, ozk_batch_block *block, uint32_t used)
{
   ozk_cursor_on_bo(&cmd->batch, block->bo, used);
   cmd->batch.relocations = &block->relocations;
}

static VkResult ozk_push_seen(ozk_cmdbuf *cmd, ozk_batch_block *block)
{
   if (!util_growarray_append(&cmd->seen_blocks, block))
      return ozk_report_batch(&cmd->device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   return VK_SUCCESS;
}

static bool ozk_cmdbuf_single_block(const ozk_cmdbuf *cmd)
{
   return cmd->blocks.next == cmd->blocks.prev;
}

static void ozk_flush_if_needed(const ozk_logical_device *device, void *p, size_t size)
{
   if (device->physical->memory.need_flush)
      util_cache_flush_range(p, size);
}

// ---------------------------------------------------------------------------------------------
// Set-up, reset, finish

VkResult ozk_cmdbuf_batch_chain_init(ozk_cmdbuf *cmd)
{
   ozk_logical_device *device = cmd->device;
   const VkAllocationCallbacks *alloc = ozk_cmdbuf_alloc(cmd);
   cmd->total_batch_size = 8192;
   vk_list_init(&cmd->blocks);
   util_growarray_init(&cmd->seen_blocks, cmd->mem_ctx);
   util_growarray_init(&cmd->bt_blocks, cmd->mem_ctx);
   ozk_reloc_table_init(&cmd->surface_relocs);
   cmd->last_surface_centre = 0;
   cmd->exec_mode = OZK_EXEC_PRIMARY;
   cmd->next_bt = {};

   ozk_batch_block *block;
   VkResult result = ozk_batch_block_new(device, alloc, 8192, &block);
   if (result != VK_SUCCESS)
      return result;
   vk_list_append(&cmd->blocks, &block->link);
   cmd->batch = {};
   cmd->batch.alloc = alloc;
   cmd->batch.extend =
      device->can_chain_batches ? ozk_cmdbuf_extend_by_chaining : ozk_cmdbuf_grow_in_place;
   cmd->batch.extend_user = cmd;
   cmd->batch.status = VK_SUCCESS;
   ozk_cursor_on_block(cmd, block, 0);
   result = ozk_push_seen(cmd, block);
   if (result == VK_SUCCESS)
      result = ozk_cmdbuf_grow_binding_tables(cmd);
   if (result != VK_SUCCESS)
      ozk_cmdbuf_batch_chain_finish(cmd);
   return result;
}

static ozk_state_heap *ozk_bt_heap(ozk_logical_device *device)
{
   return device->use_softpin ? &device->binding_table_pool : &device->surface_state_pool;
}

void ozk_cmdbuf_batch_chain_reset(ozk_cmdbuf *cmd)
{
   ozk_logical_device *device = cmd->device;
   const VkAllocationCallbacks *alloc = ozk_cmdbuf_alloc(cmd);
   ozk_batch_block *first = ozk_cmdbuf_first_block(cmd);
   vk_list_foreach_safe(&cmd->blocks, ozk_batch_block, link, b) {
      if (b == first)
         continue;
      vk_list_remove(&b->link);
      ozk_batch_block_free(device, alloc, b);
   }
   first->length = 0;
   first->chained = false;
   ozk_reloc_table_clear(&first->relocations);
   ozk_cursor_on_block(cmd, first, 0);
   cmd->batch.status = VK_SUCCESS;
   cmd->batch_end = nullptr;

   auto *bts = (ozk_state_slice *)cmd->bt_blocks.data;
   const uint32_t bt_count = util_growarray_count<ozk_state_slice>(&cmd->bt_blocks);
   if (bt_count) {
      for (uint32_t i = 0; i + 1 < bt_count; i++)
         ozk_state_pool_release(ozk_bt_heap(device), bts[i]);
      bts[0] = bts[bt_count - 1];
      cmd->bt_blocks.size = sizeof(ozk_state_slice);
      cmd->next_bt = {0, bts[0].size, bts[0].map, bts[0].index};
   }
   ozk_reloc_table_clear(&cmd->surface_relocs);
   cmd->last_surface_centre = 0;
   cmd->seen_blocks.size = 0;
   ozk_push_seen(cmd, first); // there is room: the array held the first block before
   cmd->total_batch_size = (uint32_t)first->bo->size;
   cmd->exec_mode = OZK_EXEC_PRIMARY;
   cmd->return_address = {nullptr, 0};
}

void ozk_cmdbuf_batch_chain_finish(ozk_cmdbuf *cmd)
{
   ozk_logical_device *device = cmd->device;
   const VkAllocationCallbacks *alloc = ozk_cmdbuf_alloc(cmd);
   const auto *bts = (const ozk_state_slice *)cmd->bt_blocks.data;
   for (uint32_t i = 0; i < util_growarray_count<ozk_state_slice>(&cmd->bt_blocks); i++)
      ozk_state_pool_release(ozk_bt_heap(device), bts[i]);
   util_growarray_fini(&cmd->bt_blocks);
   util_growarray_fini(&cmd->seen_blocks);
   ozk_reloc_table_release(&cmd->surface_relocs, alloc);
   vk_list_foreach_safe(&cmd->blocks, ozk_batch_block, link, b) {
      vk_list_remove(&b->link);
      ozk_batch_block_free(device, alloc, b);
   }
}

// ---------------------------------------------------------------------------------------------
// Jumps and extension

void ozk_batch_emit_chain_jump(ozk_cmdbuf *cmd, ozk_kernel_bo *target)
{
   ozk_batch_cursor *cursor = &cmd->batch;
   uint32_t *p = ozk_batch_reserve_dwords(cursor, 3);
   if (!p)
      return;
   p[0] = ozk_jump_header(cmd->device);
   uint64_t address = 0;
   const VkResult result = ozk_reloc_table_add_address(
      cursor->relocations, cursor->alloc, (uint32_t)((char *)p - cursor->start) + 4, target, 0,
      &address);
   if (result != VK_SUCCESS) {
      ozk_batch_set_error(cursor, result);
      address = 0;
   }
   p[1] = (uint32_t)address;
   p[2] = (uint32_t)(address >> 32) & 0xffff;
}

VkResult ozk_cmdbuf_extend_by_chaining(ozk_batch_cursor *cursor, void *user)
{
   auto *cmd = (ozk_cmdbuf *)user;
   const uint32_t size =
      cmd->total_batch_size < OZK_MAX_BATCH_BLOCK ? cmd->total_batch_size : OZK_MAX_BATCH_BLOCK;
   ozk_batch_block *block;
   VkResult result = ozk_batch_block_new(cmd->device, cursor->alloc, size, &block);
   if (result != VK_SUCCESS)
      return result;
   cmd->total_batch_size += size;
   result = ozk_push_seen(cmd, block);
   if (result != VK_SUCCESS) {
      ozk_batch_block_free(cmd->device, cursor->alloc, block);
      return result;
   }
   ozk_batch_block *old = ozk_cmdbuf_last_block(cmd);
   cursor->end += OZK_BATCH_JUMP_RESERVE;
   ozk_batch_emit_chain_jump(cmd, block->bo);
   old->length = (uint32_t)(cursor->next - cursor->start);
   old->chained = true;
   vk_list_append(&cmd->blocks, &block->link);
   ozk_cursor_on_block(cmd, block, 0);
   return VK_SUCCESS;
}

// Moves the single block onto a BO of new_size with its used bytes.
static VkResult ozk_cmdbuf_move_block(ozk_cmdbuf *cmd, ozk_batch_block *block, uint64_t new_size)
{
   ozk_kernel_bo *bo;
   const VkResult result = ozk_bo_recycler_take(&cmd->device->batch_bo_pool, new_size, &bo);
   if (result != VK_SUCCESS)
      return result;
   memcpy(bo->map, block->bo->map, block->length);
   ozk_bo_recycler_give_back(&cmd->device->batch_bo_pool, block->bo);
   block->bo = bo;
   ozk_cursor_on_bo(&cmd->batch, bo, block->length);
   return VK_SUCCESS;
}

VkResult ozk_cmdbuf_grow_in_place(ozk_batch_cursor *cursor, void *user)
{
   auto *cmd = (ozk_cmdbuf *)user;
   ozk_batch_block *block = ozk_cmdbuf_last_block(cmd);
   block->length = (uint32_t)(cursor->next - cursor->start);
   uint64_t size = block->bo->size;
   while (size <= (uint64_t)block->length + OZK_BATCH_MAX_RESERVATION + OZK_BATCH_JUMP_RESERVE)
      size *= 2;
   if (size == block->bo->size)
      return VK_SUCCESS;
   return ozk_cmdbuf_move_block(cmd, block, size);
}

// ---------------------------------------------------------------------------------------------
// Closing

static void ozk_emit_dword(ozk_cmdbuf *cmd, uint32_t dword)
{
   if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 1))
      *p = dword;
}

static uint32_t ozk_batch_length(const ozk_batch_cursor *cursor)
{
   return (uint32_t)(cursor->next - cursor->start);
}

void ozk_cmdbuf_close_batch_chain(ozk_cmdbuf *cmd)
{
   ozk_logical_device *device = cmd->device;
   ozk_batch_cursor *cursor = &cmd->batch;
   ozk_batch_block *last = ozk_cmdbuf_last_block(cmd);
   const bool simultaneous = cmd->usage_flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
   if (cmd->vk.level == VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
      cmd->batch_end = (uint32_t *)cursor->next;
      cursor->end += OZK_BATCH_JUMP_RESERVE;
      if (device->physical->use_relocations || simultaneous) {
         ozk_emit_dword(cmd, OZK_MI_BATCH_BUFFER_END);
      } else {
         // A placeholder that submission points at the next command buffer or ends.
         ozk_batch_emit_chain_jump(cmd, last->bo);
         last->chained = true;
      }
      if (ozk_batch_length(cursor) % 8)
         ozk_emit_dword(cmd, OZK_MI_NOOP);
      cmd->exec_mode = OZK_EXEC_PRIMARY;
      last->length = ozk_batch_length(cursor);
      return;
   }
   if (!device->can_chain_batches) {
      cmd->exec_mode = OZK_EXEC_GROW_AND_COPY;
   } else if (device->physical->use_call_secondary) {
      cmd->exec_mode = OZK_EXEC_CALL_AND_RETURN;
      if (ozk_cmdbuf_single_block(cmd)) {
         while ((int32_t)ozk_batch_length(cursor) < OZK_CS_PREFETCH_BYTES &&
                cursor->status == VK_SUCCESS)
            ozk_emit_dword(cmd, OZK_MI_NOOP);
      }
      if (uint32_t *p = ozk_batch_reserve_dwords(cursor, 3)) {
         p[0] = OZK_MI_BATCH_BUFFER_START | 1;
         p[1] = p[2] = 0;
         cmd->return_address = ozk_batch_address_of(cursor, p + 1);
      }
   } else if (ozk_cmdbuf_single_block(cmd) && ozk_batch_length(cursor) < 4096) {
      cmd->exec_mode = OZK_EXEC_INLINE_COPY;
   } else if (simultaneous) {
      cmd->exec_mode = OZK_EXEC_COPY_AND_CHAIN;
   } else {
      cmd->exec_mode = OZK_EXEC_CHAIN;
      cursor->end += OZK_BATCH_JUMP_RESERVE;
      ozk_batch_emit_chain_jump(cmd, last->bo); // patched by the primary that runs it
   }
   ozk_cmdbuf_last_block(cmd)->length = ozk_batch_length(cursor);
}

// ---------------------------------------------------------------------------------------------
// Secondary execution

// Points the final jump of block (its last 8 bytes hold the address) at byte `bytes` of target.
static void ozk_patch_final_jump(ozk_logical_device *device, ozk_batch_block *block,
                                 ozk_kernel_bo *target, uint32_t bytes)
{
   if (!device->use_softpin) {
      ozk_reloc_table *relocs = &block->relocations;
      korva_vexa_relocation_entry *e = &relocs->entries[relocs->count - 1];
      relocs->targets[relocs->count - 1] = target;
      e->delta = bytes;
      e->presumed_offset = ~0ull; // so that the kernel always patches it
      return;
   }
   auto *p = (uint32_t *)((char *)block->bo->map + block->length - 8);
   const uint64_t address = ozk_bo_offset(ozk_bo_unwrap(target)) + bytes;
   p[0] = (uint32_t)address;
   if (device->info->ver >= 8)
      p[1] = (uint32_t)(int32_t)(int16_t)(address >> 32);
   ozk_flush_if_needed(device, p, device->info->ver >= 8 ? 8 : 4);
}

static VkResult ozk_push_seen_blocks(ozk_cmdbuf *cmd, const vk_list_link *blocks)
{
   vk_list_foreach(blocks, ozk_batch_block, link, b) {
      const VkResult result = ozk_push_seen(cmd, b);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

static void ozk_splice_call(ozk_cmdbuf *primary, ozk_cmdbuf *secondary)
{
   ozk_batch_cursor *cursor = &primary->batch;
   uint32_t *p = ozk_batch_reserve_dwords(cursor, 5);
   if (!p)
      return;
   p[0] = OZK_MI_STORE_DATA_IMM_QW;
   uint64_t destination = secondary->return_address.offset;
   if (secondary->return_address.bo) {
      const VkResult result = ozk_reloc_table_add_address(
         cursor->relocations, cursor->alloc, (uint32_t)((char *)p - cursor->start) + 4,
         secondary->return_address.bo, (uint32_t)secondary->return_address.offset, &destination);
      if (result != VK_SUCCESS)
         ozk_batch_set_error(cursor, result);
   }
   p[1] = (uint32_t)destination;
   p[2] = (uint32_t)(destination >> 32) & 0xffff;
   ozk_batch_emit_chain_jump(primary, ozk_cmdbuf_first_block(secondary)->bo);
   // The jump may have moved the cursor to a new block: the return lands where it is now.
   uint64_t back = cursor->start_address.offset + (cursor->next - cursor->start);
   const ozk_kernel_bo *start_bo = ozk_bo_unwrap(cursor->start_address.bo);
   if (start_bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED)
      back += ozk_bo_offset(start_bo);
   p[3] = (uint32_t)back;
   p[4] = (uint32_t)(back >> 32);
   ozk_batch_set_error(cursor, ozk_push_seen_blocks(primary, &secondary->blocks));
}

static void ozk_splice_grow_and_copy(ozk_cmdbuf *primary, ozk_cmdbuf *secondary)
{
   ozk_batch_cursor *cursor = &primary->batch;
   ozk_batch_block *block = ozk_cmdbuf_last_block(primary);
   block->length = ozk_batch_length(cursor);
   const uint64_t needed = (uint64_t)block->length + ozk_batch_length(&secondary->batch) +
                           OZK_BATCH_JUMP_RESERVE;
   uint64_t size = block->bo->size;
   while (size <= needed)
      size *= 2;
   if (size != block->bo->size)
      ozk_cmdbuf_move_block(primary, block, size); // a failure leaves the primary as it is
   ozk_batch_append_batch(cursor, &secondary->batch);
}

static void ozk_splice_chain(ozk_cmdbuf *primary, ozk_cmdbuf *secondary)
{
   ozk_batch_cursor *cursor = &primary->batch;
   ozk_batch_emit_chain_jump(primary, ozk_cmdbuf_first_block(secondary)->bo);
   if (cursor->status != VK_SUCCESS)
      return;
   ozk_patch_final_jump(primary->device, ozk_cmdbuf_last_block(secondary),
                        cursor->start_address.bo, ozk_batch_length(cursor));
   ozk_batch_set_error(cursor, ozk_push_seen_blocks(primary, &secondary->blocks));
}

static void ozk_free_block_list(ozk_cmdbuf *cmd, vk_list_link *list)
{
   vk_list_foreach_safe(list, ozk_batch_block, link, b) {
      vk_list_remove(&b->link);
      ozk_batch_block_free(cmd->device, ozk_cmdbuf_alloc(cmd), b);
   }
}

// A copy of block: a BO of the same size with its used bytes and a copy of its relocations.
static VkResult ozk_copy_block(ozk_cmdbuf *primary, const ozk_batch_block *src,
                               ozk_batch_block **out)
{
   const VkAllocationCallbacks *alloc = ozk_cmdbuf_alloc(primary);
   ozk_batch_block *copy;
   VkResult result = ozk_batch_block_new(primary->device, alloc, (uint32_t)src->bo->size, &copy);
   if (result != VK_SUCCESS)
      return result;
   result = ozk_reloc_table_grow(&copy->relocations, alloc, src->relocations.count);
   if (result == VK_SUCCESS)
      result = ozk_reloc_table_append(&copy->relocations, alloc, &src->relocations, 0);
   if (result != VK_SUCCESS) {
      ozk_batch_block_free(primary->device, alloc, copy);
      return result;
   }
   memcpy(copy->bo->map, src->bo->map, src->length);
   copy->length = src->length;
   copy->chained = src->chained;
   *out = copy;
   return VK_SUCCESS;
}

static void ozk_splice_copy_and_chain(ozk_cmdbuf *primary, ozk_cmdbuf *secondary)
{
   ozk_batch_cursor *cursor = &primary->batch;
   vk_list_link copies;
   vk_list_init(&copies);
   VkResult result = VK_SUCCESS;
   vk_list_foreach(&secondary->blocks, ozk_batch_block, link, src) {
      ozk_batch_block *copy;
      result = ozk_copy_block(primary, src, &copy);
      if (result != VK_SUCCESS)
         break;
      if (!vk_list_is_empty(&copies))
         ozk_patch_final_jump(primary->device,
                              vk_list_entry(copies.prev, ozk_batch_block, link), copy->bo, 0);
      vk_list_append(&copies, &copy->link);
   }
   const uint32_t seen = primary->seen_blocks.size;
   if (result == VK_SUCCESS)
      result = ozk_push_seen_blocks(primary, &copies);
   if (result != VK_SUCCESS) {
      primary->seen_blocks.size = seen; // nothing of the copies stays on the seen list
      ozk_free_block_list(primary, &copies);
      ozk_batch_set_error(cursor, result);
      return;
   }
   ozk_batch_block *first = vk_list_entry(copies.next, ozk_batch_block, link);
   ozk_batch_block *last = vk_list_entry(copies.prev, ozk_batch_block, link);
   cursor->end += OZK_BATCH_JUMP_RESERVE;
   ozk_batch_emit_chain_jump(primary, first->bo);
   ozk_batch_block *block = ozk_cmdbuf_last_block(primary);
   block->length = ozk_batch_length(cursor);
   block->chained = true;
   // Move the copies onto the primary's list, in order.
   vk_list_foreach_safe(&copies, ozk_batch_block, link, b) {
      vk_list_remove(&b->link);
      vk_list_append(&primary->blocks, &b->link);
   }
   ozk_cursor_on_bo(cursor, last->bo, last->length);
   cursor->relocations = &last->relocations;
}

void ozk_cmdbuf_splice_secondary(ozk_cmdbuf *primary, ozk_cmdbuf *secondary)
{
   switch (secondary->exec_mode) {
   case OZK_EXEC_CALL_AND_RETURN: ozk_splice_call(primary, secondary); break;
   case OZK_EXEC_INLINE_COPY: ozk_batch_append_batch(&primary->batch, &secondary->batch); break;
   case OZK_EXEC_GROW_AND_COPY: ozk_splice_grow_and_copy(primary, secondary); break;
   case OZK_EXEC_CHAIN: ozk_splice_chain(primary, secondary); break;
   case OZK_EXEC_COPY_AND_CHAIN: ozk_splice_copy_and_chain(primary, secondary); break;
   case OZK_EXEC_PRIMARY: return; // not a secondary
   }
   ozk_batch_cursor *cursor = &primary->batch;
   VkResult result =
      ozk_reloc_table_grow(&primary->surface_relocs, cursor->alloc, secondary->surface_relocs.count);
   if (result == VK_SUCCESS)
      result = ozk_reloc_table_append(&primary->surface_relocs, cursor->alloc,
                                      &secondary->surface_relocs, 0);
   ozk_batch_set_error(cursor, result);
}

// ---------------------------------------------------------------------------------------------
// Binding tables

VkResult ozk_cmdbuf_grow_binding_tables(ozk_cmdbuf *cmd)
{
   ozk_logical_device *device = cmd->device;
   ozk_state_slice block;
   VkResult result = device->use_softpin
                        ? ozk_state_heap_take(&device->binding_table_pool,
                                              device->binding_table_pool.block_size,
                                              device->binding_table_pool.block_size, &block)
                        : ozk_state_heap_take_back(&device->surface_state_pool, &block);
   if (result != VK_SUCCESS)
      return ozk_batch_set_error(&cmd->batch, result);
   if (!util_growarray_append(&cmd->bt_blocks, block)) {
      ozk_state_pool_release(ozk_bt_heap(device), block);
      return ozk_batch_set_error(
         &cmd->batch, ozk_report_batch(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr));
   }
   cmd->next_bt = {0, block.size, block.map, block.index};
   return VK_SUCCESS;
}

static const ozk_state_slice *ozk_newest_bt(const ozk_cmdbuf *cmd)
{
   const uint32_t n = util_growarray_count<ozk_state_slice>(&cmd->bt_blocks);
   return n ? (const ozk_state_slice *)cmd->bt_blocks.data + n - 1 : nullptr;
}

ozk_gpu_addr ozk_cmdbuf_surface_state_base(const ozk_cmdbuf *cmd)
{
   const ozk_state_heap *heap = ozk_bt_heap(cmd->device);
   const ozk_state_slice *newest = ozk_newest_bt(cmd);
   return {heap->arena.current_bo,
           (uint64_t)(int64_t)((newest ? newest->offset : 0) - heap->start_offset)};
}

ozk_state_slice ozk_cmdbuf_reserve_binding_table(ozk_cmdbuf *cmd, uint32_t entries,
                                                 int32_t *adjust)
{
   const uint32_t size = (4 * entries + 31) & ~31u;
   const ozk_state_slice *newest = ozk_newest_bt(cmd);
   if (!newest || cmd->next_bt.size < size)
      return {};
   const ozk_state_slice out = {cmd->next_bt.offset, size, cmd->next_bt.map, cmd->next_bt.index};
   cmd->next_bt.offset += (int32_t)size;
   cmd->next_bt.size -= size;
   cmd->next_bt.map = (char *)cmd->next_bt.map + size;
   *adjust = -newest->offset;
   return out;
}

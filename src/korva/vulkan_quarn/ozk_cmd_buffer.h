// ozk_cmdbuf: the driver's command buffer, the runtime command buffer first, with the chain of
// batch blocks its commands are written into, the blocks its binding tables are carved from and
// the relocations of the addresses written into surface states.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/ozk_batch.h"
#include "korva/vulkan_quarn/ozk_state_heap.h"
#include "util/growarray.h"
#include "vulkan/runtime/command_buffer.h"
#include "vulkan/runtime/command_pool.h"
#include "vulkan/runtime/list.h"

struct ozk_logical_device;

// How a closed secondary is executed inside a primary.
enum ozk_secondary_exec_mode : uint32_t {
   OZK_EXEC_PRIMARY = 0,
   OZK_EXEC_INLINE_COPY = 1,
   OZK_EXEC_GROW_AND_COPY = 2,
   OZK_EXEC_CHAIN = 3,
   OZK_EXEC_COPY_AND_CHAIN = 4,
   OZK_EXEC_CALL_AND_RETURN = 5,
};

struct ozk_cmdbuf {
   vk_command_buffer_obj vk; // first: handles point here
   ozk_logical_device *device;
   VkCommandBufferUsageFlags usage_flags; // of the current recording
   ozk_batch_cursor batch;
   uint32_t *batch_end; // where a primary's closing command was written
   vk_list_link blocks; // ozk_batch_block, in execution order
   ozk_secondary_exec_mode exec_mode;
   util_growarray seen_blocks; // ozk_batch_block *: every block the batch runs through
   util_growarray bt_blocks;   // ozk_state_slice: the binding-table blocks, oldest first
   ozk_state_slice next_bt;    // the unused rest of the newest one; offset from its start
   ozk_reloc_table surface_relocs;
   uint32_t last_surface_centre;
   ozk_gpu_addr return_address; // call-and-return secondaries: where the return address goes
   uint32_t total_batch_size;
};

// Batch-buffer start, end, quadword store-data-immediate and no-op.
inline constexpr uint32_t OZK_MI_BATCH_BUFFER_START = 0x18800100;
inline constexpr uint32_t OZK_MI_BATCH_BUFFER_END = 0x05000000;
inline constexpr uint32_t OZK_MI_STORE_DATA_IMM_QW = 0x10000003;
inline constexpr uint32_t OZK_MI_NOOP = 0;
// Chained blocks grow up to this size each.
inline constexpr uint32_t OZK_MAX_BATCH_BLOCK = 16u << 20;

inline const VkAllocationCallbacks *ozk_cmdbuf_alloc(const ozk_cmdbuf *cmd)
{
   return &cmd->vk.pool->alloc;
}

inline ozk_batch_block *ozk_cmdbuf_last_block(const ozk_cmdbuf *cmd)
{
   return vk_list_entry(cmd->blocks.prev, ozk_batch_block, link);
}

inline ozk_batch_block *ozk_cmdbuf_first_block(const ozk_cmdbuf *cmd)
{
   return vk_list_entry(cmd->blocks.next, ozk_batch_block, link);
}

VkResult ozk_cmdbuf_batch_chain_init(ozk_cmdbuf *cmd);
void ozk_cmdbuf_batch_chain_reset(ozk_cmdbuf *cmd);
void ozk_cmdbuf_batch_chain_finish(ozk_cmdbuf *cmd);
// Writes a jump to byte 0 of target at the cursor.
void ozk_batch_emit_chain_jump(ozk_cmdbuf *cmd, ozk_kernel_bo *target);
VkResult ozk_cmdbuf_extend_by_chaining(ozk_batch_cursor *cursor, void *cmd);
VkResult ozk_cmdbuf_grow_in_place(ozk_batch_cursor *cursor, void *cmd);
void ozk_cmdbuf_close_batch_chain(ozk_cmdbuf *cmd);
void ozk_cmdbuf_splice_secondary(ozk_cmdbuf *primary, ozk_cmdbuf *secondary);

ozk_gpu_addr ozk_cmdbuf_surface_state_base(const ozk_cmdbuf *cmd);
// A binding table of entries entries from the newest binding-table block, or an empty slice when
// it has no room (the caller starts a new block and retries); *adjust is added to the
// surface-state offsets written into the table.
ozk_state_slice ozk_cmdbuf_reserve_binding_table(ozk_cmdbuf *cmd, uint32_t entries,
                                                 int32_t *adjust);
VkResult ozk_cmdbuf_grow_binding_tables(ozk_cmdbuf *cmd);

// Queue submission: runs of command buffers, one execbuffer per run, and one-shot batches.

#include "korva/vulkan_quarn/batch/ozk_queue_submit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_decoder.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/batch/ozk_execbuf.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/device/ozk_trace.h"
#include "util/os/cache_flush.h"
#include "util/config/debug_options.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/device/device.h"

// Turns queue submissions into execbuffer calls. A submission is cut, under the device mutex, into
// runs of command buffers that can share one execbuffer; for each run a builder collects sync
// objects and BOs, addresses are settled, the batch BO is moved to the end of the list and the
// kernel is called. The order matters: relocations can be converted to list indices only once the
// list has its final order, and caches are flushed only after the last CPU write to the batches. A
// performance pass may run ahead of a run and a trace copy after it. One-shot batches take a
// shorter path that waits for completion.
static bool ozk_userspace_relocs;
static once_flag ozk_userspace_relocs_once = ONCE_FLAG_INIT;

static void ozk_read_userspace_relocs(void)
{
   ozk_userspace_relocs = util_parse_bool_text(getenv("QUARN_USERSPACE_RELOCS"), true);
}

// The first caller reads the environment through call_once; later ones just load the value,
// atomically because ozk_userspace_relocs_override may store it from another thread.
bool ozk_userspace_relocs_enabled(void)
{
   call_once(&ozk_userspace_relocs_once, ozk_read_userspace_relocs);
   return __atomic_load_n(&ozk_userspace_relocs, __ATOMIC_RELAXED);
}

// The environment is read first on purpose: otherwise the first later call of
// ozk_userspace_relocs_enabled would run the once function and overwrite the override.
void ozk_userspace_relocs_override(bool enabled)
{
   call_once(&ozk_userspace_relocs_once, ozk_read_userspace_relocs);
   __atomic_store_n(&ozk_userspace_relocs, enabled, __ATOMIC_RELAXED);
}

static bool ozk_has_hw(const ozk_logical_device *device)
{
   return !device->info->no_hw;
}

// Does nothing on devices whose memory does not need flushing, so callers can call it after each
// write without a check.
static void ozk_flush_range(const ozk_logical_device *device, void *p, size_t size)
{
   if (device->physical->memory.need_flush)
      util_cache_flush_range(p, size);
}

// The array holds block pointers, not blocks; i must be below ozk_seen_count, as nothing checks it
// here.
static ozk_batch_block *ozk_seen_block(const ozk_cmdbuf *cmd, uint32_t i)
{
   return ((ozk_batch_block *const *)cmd->seen_blocks.data)[i];
}

static uint32_t ozk_seen_count(const ozk_cmdbuf *cmd)
{
   return util_growarray_count<ozk_batch_block *>(&cmd->seen_blocks);
}

// Where the kernel left a listed object after an execbuffer, written back into its record. A
// pinned object lies where it was pinned, and one the kernel did not move keeps its offset:
// neither is written, since threads recording against the device's shared objects read them
// meanwhile; a moved object's offset is stored atomically, as every reader loads it.
static void ozk_write_back_offset(ozk_kernel_bo *bo, uint64_t offset)
{
   if (!(bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED) && ozk_bo_offset(bo) != offset)
      ozk_bo_set_offset(bo, offset);
}

// Writes the address (32 bits before generation 8, a canonical 48-bit one from it) at p.
static void ozk_write_address(const ozk_logical_device *device, uint32_t *p, uint64_t address)
{
   p[0] = (uint32_t)address;
   // The upper dword is sign-extended from bit 47 to make the address canonical: 0x800000001000
   // has 0x8000 above bit 32, so p[1] becomes 0xffff8000.
   if (device->info->ver >= 8)
      p[1] = (uint32_t)(int32_t)(int16_t)(address >> 32);
   ozk_flush_range(device, p, device->info->ver >= 8 ? 8 : 4);
}

// Softpin: the batch end of every command buffer but the last jumps to the next one's first
// block; the last one ends.
static VkResult ozk_link_cmdbufs(ozk_logical_device *device, uint32_t count,
                                 ozk_cmdbuf *const *cmds)
{
   for (uint32_t i = 0; i < count; i++) {
      ozk_cmdbuf *cmd = cmds[i];
      ozk_batch_block *last = ozk_cmdbuf_last_block(cmd);
      uint32_t *p = cmd->batch_end;
      // The last command buffer may have been linked to a successor by an earlier submission, so
      // its end is written anew and its chained mark cleared.
      if (i + 1 == count) {
         p[0] = OZK_MI_BATCH_BUFFER_END;
         last->chained = false;
         ozk_flush_range(device, p, 4);
         continue;
      }
      ozk_kernel_bo *next = ozk_cmdbuf_first_block(cmds[i + 1])->bo;
      uint64_t address = 0;
      // The relocation covers the address field, which starts one dword after the command header,
      // and its offset is counted in bytes from the start of the block's mapping.
      const uint32_t at = (uint32_t)((char *)(p + 1) - (char *)last->bo->map);
      // Recording the target also makes it a dependency of this block, and it comes before the
      // jump is written: if it fails, this batch end is left as it was.
      const VkResult result = ozk_reloc_table_add_address(&last->relocations, ozk_cmdbuf_alloc(cmd),
                                                          at, next, 0, &address);
      if (result != VK_SUCCESS)
         return result;
      p[0] = OZK_MI_BATCH_BUFFER_START | 1;
      ozk_write_address(device, p + 1, address);
      // ozk_write_address flushed from p + 1 on, so the header dword needs its own flush.
      ozk_flush_range(device, p, 4);
      last->chained = true;
   }
   return VK_SUCCESS;
}

// Moves the surface relocations of a command buffer to where the surface-state arena's centre
// is now, lists the BOs its surface states and blocks refer to, and remembers the centre.
static VkResult ozk_add_cmdbuf(ozk_logical_device *device, ozk_execbuf_builder *builder,
                               ozk_cmdbuf *cmd)
{
   if (cmd->measure)
      ozk_measure_on_submit(cmd);
   ozk_block_arena *arena = &device->surface_state_pool.arena;
   ozk_kernel_bo *surface_bo = &arena->wrapper;
   const uint32_t centre = arena->centre;
   // Signed, since the centre may have moved either way since this command buffer was last
   // submitted.
   const int64_t diff = (int64_t)centre - (int64_t)cmd->last_surface_centre;
   ozk_reloc_table *srel = &cmd->surface_relocs;
   // Entry offsets are positions in the surface BO and follow the centre. With the old centre at
   // 0x1000 and the new one at 0x3000, an entry at 0x100 moves to 0x2100.
   for (uint32_t i = 0; i < srel->count; i++)
      srel->entries[i].offset += diff;
   VkResult result = VK_SUCCESS;
   if (!device->use_softpin) {
      result = ozk_execbuf_add_bo_relocs(device, builder, surface_bo, srel);
   } else {
      // With softpin there is nothing to relocate, so only the dependencies are listed. They are a
      // bit set of BO handles, 32 to a word, and bits &= bits - 1 drops the lowest set bit each
      // round: word 1 holding 0x5 names handles 32 and 34.
      for (uint32_t w = 0; w < srel->dep_word_count && result == VK_SUCCESS; w++) {
         for (uint32_t bits = srel->deps[w]; bits && result == VK_SUCCESS; bits &= bits - 1)
            result = ozk_execbuf_add_bo(
               device, builder,
               ozk_bo_from_handle(&device->bo_cache, 32 * w + __builtin_ctz(bits)));
      }
   }
   // Null with softpin, which turns off the delta patching below.
   const ozk_kernel_bo *surface_real = device->use_softpin ? nullptr : ozk_bo_unwrap(surface_bo);
   for (uint32_t b = 0; b < ozk_seen_count(cmd) && result == VK_SUCCESS; b++) {
      ozk_batch_block *block = ozk_seen_block(cmd, b);
      ozk_reloc_table *rel = &block->relocations;
      if (diff && surface_real) {
         for (uint32_t i = 0; i < rel->count; i++) {
            // Targets may be wrappers, so the real BOs are compared; addresses outside the surface
            // BO do not depend on the centre and stay untouched.
            if (ozk_bo_unwrap(rel->targets[i]) != surface_real)
               continue;
            korva_vexa_relocation_entry *e = &rel->entries[i];
            // The delta is an unsigned 32-bit field, so a negative difference works by wrapping
            // around.
            e->delta += (uint32_t)diff;
            // The batch must hold presumed offset plus delta, because the kernel leaves an entry
            // alone when its target still lies at the presumed offset. Changing the delta without
            // rewriting the batch would keep the old address in use.
            ozk_write_address(device, (uint32_t *)((char *)block->bo->map + e->offset),
                              e->presumed_offset + e->delta);
         }
      }
      result = ozk_execbuf_add_bo_relocs(device, builder, block->bo, rel);
   }
   // The next submission measures its difference from this value, so entries move just by what the
   // centre has shifted in between.
   cmd->last_surface_centre = centre;
   return result;
}

// Softpin: every BO of the state heaps and of every memory object.
static VkResult ozk_add_resident_bos(ozk_logical_device *device, ozk_execbuf_builder *builder)
{
   ozk_state_heap *heaps[] = {&device->surface_state_pool, &device->dynamic_state_pool,
                              &device->general_state_pool, &device->instruction_state_pool,
                              &device->binding_table_pool};
   VkResult result = VK_SUCCESS;
   for (ozk_state_heap *heap : heaps) {
      // Read once with acquire ordering, so the loop keeps to a fixed number of BOs and its reads
      // of the array cannot run ahead of the count.
      const uint32_t n = __atomic_load_n(&heap->arena.bo_count, __ATOMIC_ACQUIRE);
      for (uint32_t i = 0; i < n && result == VK_SUCCESS; i++)
         result = ozk_execbuf_add_bo(device, builder, heap->arena.bos[i]);
   }
   // ozk_queue_driver_submit holds the device mutex while this list is walked. A BO already listed
   // through a command buffer's dependencies is not listed twice.
   vk_list_foreach(&device->memory_objects, ozk_device_memory_obj, link, mem) {
      if (result != VK_SUCCESS)
         break;
      result = ozk_execbuf_add_bo(device, builder, mem->bo);
   }
   return result;
}

// Patches the addresses in place when every listed BO has a known address, or leaves every
// surface relocation to the kernel. Whether the no-relocation flag can be set.
static bool ozk_decide_relocations(ozk_logical_device *device, ozk_execbuf_builder *builder,
                                   uint32_t count, ozk_cmdbuf *const *cmds)
{
   // With no relocation entries there is nothing for the kernel to process, whatever the offsets
   // are.
   if (!builder->has_relocations)
      return true;
   bool known = ozk_userspace_relocs_enabled();
   // An offset of ~0 marks a BO whose address is not known yet; a single one rules out patching
   // from userspace for the whole run.
   for (uint32_t i = 0; i < builder->count && known; i++)
      known = ozk_bo_offset(builder->bos[i]) != ~0ull;
   ozk_kernel_bo *surface_bo = &device->surface_state_pool.arena.wrapper;
   if (known) {
      for (uint32_t c = 0; c < count; c++) {
         // Surface states are patched unconditionally, the blocks below only where a target is no
         // longer at its presumed offset.
         ozk_reloc_table_apply_in_place(device, &cmds[c]->surface_relocs, surface_bo, true);
         for (uint32_t b = 0; b < ozk_seen_count(cmds[c]); b++) {
            ozk_batch_block *block = ozk_seen_block(cmds[c], b);
            ozk_reloc_table_apply_in_place(device, &block->relocations, block->bo, false);
         }
      }
      // The object records have to carry the same addresses that were just patched in, as the
      // no-relocation flag makes the kernel rely on them.
      for (uint32_t i = 0; i < builder->count; i++)
         builder->objects[i].offset = ozk_bo_offset(builder->bos[i]);
      return true;
   }
   // No object can lie at ~0, so the kernel finds a mismatch on each of these entries and writes
   // the address itself.
   for (uint32_t c = 0; c < count; c++) {
      ozk_reloc_table *srel = &cmds[c]->surface_relocs;
      for (uint32_t i = 0; i < srel->count; i++)
         srel->entries[i].presumed_offset = ~0ull;
   }
   // The no-relocation flag must stay off here, or the kernel could skip the entries just marked.
   return false;
}

// The kernel runs the last object as the batch.
static void ozk_move_to_last(ozk_execbuf_builder *builder, ozk_kernel_bo *bo)
{
   // Records and indices belong to the real BO, not to a wrapper. It must already be listed, since
   // exec_index has meaning only for a listed BO.
   bo = ozk_bo_unwrap(bo);
   const uint32_t i = bo->exec_index, last = builder->count - 1;
   if (i == last)
      return;
   // A swap, so that objects, bos and both exec_index values stay in step. With five objects and
   // the batch at index 1, the object at 4 goes to 1 and the batch to 4. Indices taken earlier are
   // stale afterwards, so ozk_relocs_to_indices has to run later.
   korva_vexa_exec_object obj = builder->objects[i];
   builder->objects[i] = builder->objects[last];
   builder->objects[last] = obj;
   builder->bos[i] = builder->bos[last];
   builder->bos[last] = bo;
   builder->bos[i]->exec_index = i;
   bo->exec_index = last;
}

// The execbuffers are sent with KORVA_VEXA_EXEC_HANDLE_LUT, under which a target handle is an
// index into the object list instead of a GEM handle. Every target must be listed by now.
static void ozk_relocs_to_indices(ozk_reloc_table *rel)
{
   for (uint32_t i = 0; i < rel->count; i++)
      rel->entries[i].target_handle = ozk_bo_unwrap(rel->targets[i])->exec_index;
}

static void ozk_print_submit(ozk_hw_queue *queue, const ozk_execbuf_builder *builder,
                             const korva_vexa_execbuffer *eb)
{
   ozk_logical_device *device = queue->device;
   if (korva_debug_flag_test(KORVA_DEBUG_SUBMIT)) {
      fprintf(stderr, "Batch offset=0x%x len=0x%x on queue 0\n", eb->batch_start_offset,
              eb->batch_len);
      for (uint32_t i = 0; i < builder->count; i++) {
         const ozk_kernel_bo *bo = builder->bos[i];
         fprintf(stderr,
                 "   BO: addr=0x%016llx-0x%016llx size=0x%010llx handle=%05u name=%s\n",
                 (unsigned long long)ozk_bo_offset(bo), (unsigned long long)(ozk_bo_offset(bo) + bo->size - 1),
                 (unsigned long long)bo->size, bo->handle, bo->name ? bo->name : "");
      }
   }
   if (korva_debug_flag_test(KORVA_DEBUG_BAT))
      fprintf(stderr, "Batch on queue %d\n", (int)(queue - device->queues));
}

// Fences: the timeline extension when any value is non-zero, else the fence array.
static void ozk_attach_fences(ozk_execbuf_builder *builder, korva_vexa_execbuffer *eb,
                              korva_vexa_timeline_fences_ext *ext)
{
   // Call this after the last ozk_execbuf_add_sync, since the counts and array pointers are copied
   // here. The extension record belongs to the caller and must live until the kernel call, because
   // the execbuffer points to it.
   if (builder->values) {
      memset(ext, 0, sizeof(*ext));
      ext->fence_count = builder->fence_count;
      ext->handles_ptr = (uint64_t)(uintptr_t)builder->fences;
      ext->values_ptr = (uint64_t)(uintptr_t)builder->values;
      eb->flags |= KORVA_VEXA_EXEC_USE_EXTENSIONS;
      eb->fences_ptr = (uint64_t)(uintptr_t)ext;
   } else if (builder->fence_count) {
      eb->flags |= KORVA_VEXA_EXEC_FENCE_ARRAY;
      eb->num_fences = builder->fence_count;
      eb->fences_ptr = (uint64_t)(uintptr_t)builder->fences;
   }
}

// Fills the builder and the record for the run; nothing reaches the kernel.
static VkResult ozk_build_run(ozk_hw_queue *queue, ozk_execbuf_builder *builder,
                              korva_vexa_execbuffer *eb, uint32_t wait_count,
                              const vk_sync_wait_item *waits, uint32_t cmd_count,
                              ozk_cmdbuf *const *cmds, uint32_t signal_count,
                              const vk_sync_wait_item *signals)
{
   ozk_logical_device *device = queue->device;
   VkResult result = ozk_execbuf_add_bo(device, builder, device->workaround_bo);
   for (uint32_t i = 0; i < wait_count && result == VK_SUCCESS; i++)
      result = ozk_execbuf_add_sync(device, builder, waits[i].sync, false, waits[i].value);
   for (uint32_t i = 0; i < signal_count && result == VK_SUCCESS; i++)
      result = ozk_execbuf_add_sync(device, builder, signals[i].sync, true, signals[i].value);
   // A queue with its own sync gets it signalled by each run; ozk_queue_exec_cmdbufs waits on it
   // after the kernel call.
   if (result == VK_SUCCESS && queue->sync)
      result = ozk_execbuf_add_sync(device, builder, queue->sync, true, 0);
   if (result != VK_SUCCESS)
      return result;

   memset(eb, 0, sizeof(*eb));
   eb->context = device->context_id;
   // A run without command buffers still needs a batch to carry its waits and signals, so the
   // device's trivial one is used.
   if (cmd_count == 0) {
      result = ozk_execbuf_add_bo(device, builder, device->trivial_batch_bo);
      if (result != VK_SUCCESS)
         return result;
      ozk_move_to_last(builder, device->trivial_batch_bo);
      eb->batch_len = 8;
      eb->flags = KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_HANDLE_LUT | queue->exec_flags;
   } else {
      // A simultaneous-use command buffer may still be executing from an earlier submission, so
      // its batch end must not be rewritten. Testing the first one is enough for runs from
      // ozk_queue_driver_submit, where such a buffer is always alone.
      if (device->use_softpin &&
          !(cmds[0]->usage_flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT))
         result = ozk_link_cmdbufs(device, cmd_count, cmds);
      for (uint32_t c = 0; c < cmd_count && result == VK_SUCCESS; c++)
         result = ozk_add_cmdbuf(device, builder, cmds[c]);
      if (result == VK_SUCCESS && device->use_softpin)
         result = ozk_add_resident_bos(device, builder);
      if (result != VK_SUCCESS)
         return result;
      // Has to follow the listing of all BOs, as one unknown address among them changes the
      // answer.
      const bool no_reloc = ozk_decide_relocations(device, builder, cmd_count, cmds);
      ozk_move_to_last(builder, ozk_cmdbuf_first_block(cmds[0])->bo);
      // Converting the first command buffer is enough, because ozk_chainable gives each command
      // buffer its own run when the physical device uses relocations.
      if (builder->has_relocations) {
         for (uint32_t b = 0; b < ozk_seen_count(cmds[0]); b++)
            ozk_relocs_to_indices(&ozk_seen_block(cmds[0], b)->relocations);
         ozk_relocs_to_indices(&cmds[0]->surface_relocs);
      }
      // Flushed here, after linking and patching have made their last writes, so the GPU does not
      // read stale batch contents. The fences keep the flushes ordered against the writes before
      // and the kernel call after.
      if (device->physical->memory.need_flush) {
         __atomic_thread_fence(__ATOMIC_SEQ_CST);
         for (uint32_t c = 0; c < cmd_count; c++) {
            for (uint32_t b = 0; b < ozk_seen_count(cmds[c]); b++) {
               ozk_batch_block *block = ozk_seen_block(cmds[c], b);
               util_cache_flush_range(block->bo->map, block->length);
            }
         }
         __atomic_thread_fence(__ATOMIC_SEQ_CST);
      }
      // A chained batch spans several BOs, so no single length describes it; 0 tells the kernel to
      // take the batch object's whole size. Without chaining it is the number of bytes recorded.
      eb->batch_len = device->can_chain_batches
                         ? 0
                         : (uint32_t)(cmds[0]->batch.next - cmds[0]->batch.start);
      eb->flags = (no_reloc ? (uint64_t)KORVA_VEXA_EXEC_NO_RELOC : 0) | KORVA_VEXA_EXEC_HANDLE_LUT |
                  queue->exec_flags;
   }
   // Taken last, because adding BOs may have moved the object array and raised the count.
   eb->buffers_ptr = (uint64_t)(uintptr_t)builder->objects;
   eb->buffer_count = builder->count;
   return VK_SUCCESS;
}

// The result of an execbuffer the kernel refused, from its errno: no room for the objects in the
// GTT (ENOSPC) or no memory to make the objects' pages reachable by the GPU (ENOMEM) is an
// out-of-device-memory answer that leaves the device as it was; anything else means the queue
// can no longer run work.
static VkResult ozk_execbuffer_failed(ozk_hw_queue *queue, int line)
{
   // Saved at once, since the reporting calls may change errno.
   const int err = errno;
   if (err == ENOSPC || err == ENOMEM)
      return ozk_report(&queue->device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                        "execbuf2 failed: %s", strerror(err));
   return vk_queue_declare_lost(&queue->vk, __FILE__, line, "execbuf2 failed: %s", strerror(err));
}

// Runs a flush's copy batch after the run whose trace timestamps it copies; it signals the
// flush's sync.
static VkResult ozk_exec_trace_copy(ozk_hw_queue *queue, ozk_trace_flush *flush)
{
   ozk_logical_device *device = queue->device;
   ozk_execbuf_builder builder;
   ozk_execbuf_builder_init(&builder, &device->vk.alloc, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, 0);
   VkResult result =
      ozk_execbuf_add_bo_relocs(device, &builder, flush->batch_bo, &flush->relocs);
   if (result == VK_SUCCESS)
      result = ozk_execbuf_add_sync(device, &builder, flush->sync, true, 0);
   if (result != VK_SUCCESS) {
      ozk_execbuf_builder_finish(&builder);
      return result;
   }
   ozk_move_to_last(&builder, flush->batch_bo);
   // After the move to the end, so that the batch BO's own index is the final one too.
   if (builder.has_relocations)
      ozk_relocs_to_indices(&flush->relocs);
   if (device->physical->memory.need_flush)
      util_cache_flush_range_fenced(flush->batch_bo->map, flush->batch_bo->size);
   korva_vexa_execbuffer eb;
   memset(&eb, 0, sizeof(eb));
   eb.buffers_ptr = (uint64_t)(uintptr_t)builder.objects;
   eb.buffer_count = builder.count;
   eb.batch_len = (uint32_t)(flush->batch.next - flush->batch.start);
   eb.context = device->context_id;
   // Unlike a run, a copy batch is never patched in userspace: if it has relocations, the kernel
   // handles them.
   eb.flags = KORVA_VEXA_EXEC_HANDLE_LUT | queue->exec_flags |
              (builder.has_relocations ? 0 : (uint64_t)KORVA_VEXA_EXEC_NO_RELOC);
   korva_vexa_timeline_fences_ext ext;
   ozk_attach_fences(&builder, &eb, &ext);
   if (ozk_has_hw(device) && ozk_gem_execbuffer(device, &eb) != 0)
      result = ozk_execbuffer_failed(queue, __LINE__);
   // Has to be done before the builder is finished, while the arrays the kernel wrote to still
   // exist.
   for (uint32_t i = 0; i < builder.count; i++)
      ozk_write_back_offset(builder.bos[i], builder.objects[i].offset);
   ozk_execbuf_builder_finish(&builder);
   return result;
}

// A multi-pass performance query's pass: the stream switched to the pass's metric set, then the
// pass preamble in the pool's buffer, which loads the pass's offset into a slot into the
// pass-offset register that the command buffers' snapshot addresses add.
static VkResult ozk_exec_perf_pass(ozk_hw_queue *queue, const ozk_query_pool_obj *pool,
                                   uint32_t pass)
{
   ozk_logical_device *device = queue->device;
   // The pass indexes pass_queries and selects the preamble's place in the pool, so it is checked
   // before either use.
   if (pass >= pool->pass_count)
      return ozk_report(&device->vk, VK_ERROR_UNKNOWN, "performance pass %u of a pool of %u",
                        (unsigned)pass, (unsigned)pool->pass_count);
   const korva_perf_query_info *query = pool->pass_queries[pass];
   // Kinds above KORVA_PERF_QUERY_KIND_RAW, and runs with the no-OA-config debug flag, skip the
   // switch but still execute the preamble.
   if (!korva_debug_flag_test(KORVA_DEBUG_NO_OACONFIG) && query->kind <= KORVA_PERF_QUERY_KIND_RAW &&
       korva_perf_stream_switch_metric_set(device->physical->perf, device->fd, device->perf_fd,
                                           UINT32_MAX, query->kernel_config_id, nullptr) < 0) {
      const int err = errno;
      return vk_device_declare_lost(&device->vk, __FILE__, __LINE__,
                                    "vexa-perf config failed: %s", strerror(err));
   }
   // The preamble needs no BO but the pool's, so one record on the stack replaces a builder. No
   // fences are attached; the run that follows carries them.
   korva_vexa_exec_object object = {};
   object.handle = pool->pool_bo->handle;
   object.offset = ozk_bo_offset(pool->pool_bo);
   object.flags = pool->pool_bo->exec_flags;
   korva_vexa_execbuffer eb;
   memset(&eb, 0, sizeof(eb));
   eb.buffers_ptr = (uint64_t)(uintptr_t)&object;
   eb.buffer_count = 1;
   // Each pass has its own stretch of the buffer: pass 2 with a stride of 64 starts at 2 * 64 + 8
   // = 136.
   eb.batch_start_offset = pass * pool->pass_stride + 8;
   eb.batch_len = 0;
   eb.flags = KORVA_VEXA_EXEC_HANDLE_LUT | queue->exec_flags;
   eb.context = device->context_id;
   if (ozk_has_hw(device) && ozk_gem_execbuffer(device, &eb) != 0)
      return ozk_execbuffer_failed(queue, __LINE__);
   return VK_SUCCESS;
}

VkResult ozk_queue_exec_cmdbufs(ozk_hw_queue *queue, uint32_t wait_count,
                                const vk_sync_wait_item *waits, uint32_t cmd_count,
                                ozk_cmdbuf *const *cmds, uint32_t signal_count,
                                const vk_sync_wait_item *signals, ozk_query_pool_obj *perf_pool,
                                uint32_t perf_pass)
{
   ozk_logical_device *device = queue->device;
   ozk_trace_flush *flush;
   // The flush may come back null when there is nothing to copy. Otherwise this function owns it
   // and must end it exactly once, by handing it over or discarding it.
   VkResult result = ozk_queue_flush_traces(queue, cmd_count, cmds, &flush);
   if (result != VK_SUCCESS)
      return result;
   ozk_execbuf_builder builder;
   ozk_execbuf_builder_init(&builder, &device->vk.alloc, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE,
                            perf_pass);
   korva_vexa_execbuffer eb;
   korva_vexa_timeline_fences_ext ext;
   result = ozk_build_run(queue, &builder, &eb, wait_count, waits, cmd_count, cmds,
                          signal_count, signals);
   // Without a copy batch the run itself tells the trace read-back that its timestamps are in.
   if (result == VK_SUCCESS && flush && !flush->batch_bo)
      result = ozk_execbuf_add_sync(device, &builder, flush->sync, true, 0);
   if (result != VK_SUCCESS) {
      ozk_execbuf_builder_finish(&builder);
      if (flush)
         ozk_trace_flush_discard(device, flush);
      return result;
   }
   ozk_print_submit(queue, &builder, &eb);
   if (korva_debug_flag_test(KORVA_DEBUG_BAT)) {
      // Checked here as well because decoding comes before ozk_exec_perf_pass rejects a bad pass.
      const bool pass = perf_pool && cmd_count && perf_pass < perf_pool->pass_count;
      ozk_queue_decode_run(queue, cmd_count, cmds, pass ? perf_pool->pool_bo : nullptr,
                           pass ? (uint64_t)perf_pass * perf_pool->pass_stride + 8 : 0);
   }
   // Waits until here because the flush's sync may have been added after the run was built.
   ozk_attach_fences(&builder, &eb, &ext);
   // Submitted ahead of the run in the same context, so the pass offset is loaded before the
   // command buffers use it. If it fails, the run is not submitted.
   if (perf_pool && cmd_count)
      result = ozk_exec_perf_pass(queue, perf_pool, perf_pass);
   if (result == VK_SUCCESS && ozk_has_hw(device) && ozk_gem_execbuffer(device, &eb) != 0)
      result = ozk_execbuffer_failed(queue, __LINE__);
   // Makes the submission synchronous on queues that have a sync; a failed wait counts as a lost
   // queue.
   if (result == VK_SUCCESS && queue->sync &&
       vk_sync_wait_one(&device->vk, queue->sync, 0, sync_wait_complete, UINT64_MAX) !=
          VK_SUCCESS)
      result = vk_queue_declare_lost(&queue->vk, __FILE__, __LINE__,
                                     "sync wait failed");
   for (uint32_t i = 0; i < builder.count; i++)
      ozk_write_back_offset(builder.bos[i], builder.objects[i].offset);
   ozk_execbuf_builder_finish(&builder);
   if (flush) {
      // The copy batch reads timestamps the run writes, so it is submitted only once the run has
      // been accepted.
      if (result == VK_SUCCESS && flush->batch_bo)
         result = ozk_exec_trace_copy(queue, flush);
      if (result == VK_SUCCESS)
         ozk_trace_flush_hand_over(flush, cmd_count, cmds);
      else
         ozk_trace_flush_discard(device, flush);
   }
   return result;
}

// A command buffer can share an execbuffer when it can be chained to its neighbours.
static bool ozk_chainable(const ozk_logical_device *device, const ozk_cmdbuf *cmd)
{
   // Chaining rewrites a batch's end, which needs fixed addresses and a batch that is not possibly
   // still running.
   return !device->physical->use_relocations &&
          !(cmd->usage_flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
}

VkResult ozk_queue_driver_submit(vk_queue_obj *vk_queue, vk_queue_submit_rec *submit)
{
   auto *queue = (ozk_hw_queue *)vk_queue;
   ozk_logical_device *device = queue->device;
   // Without hardware nothing would ever complete, so the signals are raised here and the waits
   // are not looked at.
   if (!ozk_has_hw(device)) {
      for (uint32_t i = 0; i < submit->signal_count; i++) {
         if (vk_sync_signal_value(&device->vk, submit->signals[i].sync, submit->signals[i].value) !=
             VK_SUCCESS)
            return vk_queue_declare_lost(vk_queue, __FILE__, __LINE__,
                                         "vk_sync_signal failed");
      }
      return VK_SUCCESS;
   }
   // Held across all runs: a BO's exec_index is stored in the BO itself, so two submissions
   // building lists at once would overwrite each other's indices.
   mtx_lock(&device->mutex);
   VkResult result = VK_SUCCESS;
   const uint32_t n = submit->command_buffer_count;
   auto *const *cmds = (ozk_cmdbuf *const *)submit->command_buffers;
   if (n == 0) {
      result = ozk_queue_exec_cmdbufs(queue, submit->wait_count, submit->waits, 0, nullptr,
                                      submit->signal_count, submit->signals, nullptr,
                                      submit->perf_pass_index);
   }
   uint32_t start = 0;
   ozk_query_pool_obj *pool = n ? cmds[0]->perf_query_pool : nullptr;
   // Index i is the end of the current run, and i == n closes the last one. With A and B chainable
   // and C simultaneous-use, i = 1 joins B to A, i = 2 submits A and B, and i = 3 submits C. A
   // failed run ends the loop and later ones are not submitted.
   for (uint32_t i = 1; i <= n && result == VK_SUCCESS; i++) {
      if (i < n && ozk_chainable(device, cmds[i - 1]) && ozk_chainable(device, cmds[i])) {
         ozk_query_pool_obj *next = cmds[i]->perf_query_pool;
         // A run has a single performance pool, since one preamble is executed for it. Command
         // buffers without a pool fit any run; two different pools force a split.
         if (!next || !pool || next == pool) {
            pool = pool ? pool : next;
            continue;
         }
      }
      // Only the first run waits and only the last one signals, so the whole submission appears to
      // other work as one unit.
      const bool first = start == 0, last = i == n;
      result = ozk_queue_exec_cmdbufs(queue, first ? submit->wait_count : 0, submit->waits,
                                      i - start, cmds + start, last ? submit->signal_count : 0,
                                      submit->signals, pool, submit->perf_pass_index);
      start = i;
      pool = i < n ? cmds[i]->perf_query_pool : nullptr;
   }
   mtx_unlock(&device->mutex);
   return result;
}

// Copies the commands into a pooled BO and blocks until the GPU has finished, so the caller may
// reuse its batch memory on return.
VkResult ozk_queue_run_oneshot_batch(ozk_hw_queue *queue, const ozk_batch_cursor *batch)
{
   ozk_logical_device *device = queue->device;
   if (!ozk_has_hw(device))
      return VK_SUCCESS;
   // Rounded up to a multiple of 8 bytes for the kernel: 20 bytes of commands become 24.
   const uint32_t size = ((uint32_t)(batch->next - batch->start) + 7) & ~7u;
   ozk_kernel_bo *bo;
   VkResult result = ozk_bo_recycler_take(&device->batch_bo_pool, size, &bo);
   if (result != VK_SUCCESS)
      return result;
   memcpy(bo->map, batch->start, (size_t)(batch->next - batch->start));
   // The BO comes from a pool and may hold old contents; the padding is zeroed because a zero
   // dword is a no-op command.
   memset((char *)bo->map + (batch->next - batch->start), 0,
          size - (size_t)(batch->next - batch->start));
   ozk_flush_range(device, bo->map, size);
   ozk_execbuf_builder builder;
   ozk_execbuf_builder_init(&builder, &device->vk.alloc, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, 0);
   result = ozk_execbuf_add_bo(device, &builder, bo);
   if (result == VK_SUCCESS) {
      korva_vexa_execbuffer eb;
      memset(&eb, 0, sizeof(eb));
      eb.buffers_ptr = (uint64_t)(uintptr_t)builder.objects;
      eb.buffer_count = builder.count;
      eb.batch_len = size;
      eb.flags = KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_HANDLE_LUT | queue->exec_flags;
      eb.context = device->context_id;
      if (korva_debug_flag_test(KORVA_DEBUG_BAT))
         fprintf(stderr, "Batch on queue %d\n", (int)(queue - device->queues));
      if (ozk_gem_execbuffer(device, &eb) != 0) {
         result = vk_device_declare_lost(&device->vk, __FILE__, __LINE__,
                                         "ozk_gem_execbuffer failed: %m");
      } else {
         // The batch was the first BO added, so its record is at index 0.
         ozk_write_back_offset(bo, builder.objects[0].offset);
         // The wait is what allows the BO to go back to the pool below; without it the next user
         // could overwrite commands still being executed.
         if (ozk_device_wait(device, bo, INT64_MAX) != VK_SUCCESS)
            result = vk_device_declare_lost(&device->vk, __FILE__, __LINE__,
                                            "ozk_device_wait failed: %m");
      }
   }
   ozk_execbuf_builder_finish(&builder);
   // Reached on failure too, so the BO taken above is returned on every path after it was
   // obtained.
   ozk_bo_recycler_give_back(&device->batch_bo_pool, bo);
   return result;
}

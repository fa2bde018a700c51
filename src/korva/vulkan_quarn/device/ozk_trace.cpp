// The GPU trace glue of the driver.

#include "korva/vulkan_quarn/device/ozk_trace.h"

#include <cstddef>
#include <cstring>

#include "korva/devinfo/korva_gem.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_gpu_memcpy.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/os/cache_flush.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/sync/sync.h"

// The collector hands back the data source's record; it is the flush record.
static_assert(offsetof(ozk_trace_flush, ds) == 0);

namespace {

// Sizes requested from the utrace recycler are rounded to this unit. It must stay a power of two,
// because round_to_page masks with kPage - 1.
constexpr uint64_t kPage = 4096;
// One stream-output copy takes at most 64 dwords (its 33 or 30 dwords of commands and, on
// generation 8, the vertex-fetch flush of a source range that outgrew 4 GiB); the fixed pipeline
// state ahead of the copies and the end behind them take at most 2 KiB.
constexpr uint64_t kCopyBytesPerCopy = 256;
constexpr uint64_t kCopyBatchSlack = 2048;

// Rounds up: 4096 stays 4096, 4097 becomes 8192, and 0 stays 0.
uint64_t round_to_page(uint64_t size)
{
   return (size + kPage - 1) & ~(kPage - 1);
}

ozk_logical_device *device_of(u_trace_collector *c)
{
   return (ozk_logical_device *)c->driver_context;
}

// A command buffer's trace log is a member of it.
ozk_cmdbuf *cmdbuf_of(u_trace_log *log)
{
   // Steps back from the member to the object around it, so the log must be one embedded in an
   // ozk_cmdbuf. The log inside a flush record must not be passed here, as the result would point
   // at unrelated memory.
   return (ozk_cmdbuf *)((char *)log - offsetof(ozk_cmdbuf, trace));
}

// Collector callback for a new trace buffer. The recycler's error code is dropped; a null return
// is the only sign of failure.
void *create_buffer(u_trace_collector *c, uint64_t size)
{
   ozk_logical_device *device = device_of(c);
   ozk_kernel_bo *bo = nullptr;
   if (ozk_bo_recycler_take(&device->utrace_pool, round_to_page(size), &bo) != VK_SUCCESS)
      return nullptr;
   return bo;
}

void delete_buffer(u_trace_collector *c, void *buffer)
{
   ozk_bo_recycler_give_back(&device_of(c)->utrace_pool, (ozk_kernel_bo *)buffer);
}

// Writes the timestamp command into the command buffer's own batch, so the value lands in the
// buffer when the GPU executes that batch. Returns false, with nothing emitted, when the
// generation has no timestamp emitter.
bool record_timestamp(u_trace_log *log, void *, void *buffer, uint64_t offset, uint32_t flags)
{
   ozk_cmdbuf *cmd = cmdbuf_of(log);
   ozk_physdev *pdev = cmd->device->physical;
   if (!pdev->cmd_emit_timestamp)
      return false;
   // Bit 0 of flags picks the point of measurement: set, the time is taken at the end of the pipe,
   // else at its top.
   pdev->cmd_emit_timestamp(&cmd->batch, cmd->device, (ozk_kernel_bo *)buffer, offset,
                            (flags & 1) ? OZK_TIMESTAMP_END_OF_PIPE : OZK_TIMESTAMP_TOP_OF_PIPE);
   return true;
}

// Turns one slot of a trace buffer into nanoseconds. The wait is made at offset 0 only, so the
// slots of a buffer have to be read from the start; later offsets rely on that first wait. A
// failed wait and a slot holding zero ticks both yield 0.
uint64_t read_timestamp(u_trace_collector *c, void *buffer, uint64_t offset, uint32_t,
                        void *flush_data)
{
   ozk_logical_device *device = device_of(c);
   auto *flush = (ozk_trace_flush *)flush_data;
   // The first read of a chunk's buffer waits for the submission that writes it.
   if (offset == 0 && flush && flush->sync &&
       vk_sync_wait_one(&device->vk, flush->sync, 0, sync_wait_complete, UINT64_MAX) !=
          VK_SUCCESS)
      return 0;
   auto *bo = (ozk_kernel_bo *)buffer;
   char *at = (char *)bo->map + offset;
   // Where the CPU mapping needs explicit cache maintenance, stale cache lines are dropped before
   // the load; otherwise the CPU could read the value from before the GPU's write.
   if (device->physical->memory.need_flush)
      util_cache_invalidate_range(at, sizeof(uint64_t));
   uint64_t ticks;
   memcpy(&ticks, at, sizeof(ticks));
   return ticks ? ozk_trace_ticks_to_ns(ticks, device->info->timestamp_frequency) : 0;
}

// Records a GPU-side copy of size bytes into the trace buffer, in the same batch as the traced
// work. Without a copy command for the generation nothing is recorded and the caller is not told.
void capture_data(u_trace_log *log, void *, void *dst, uint64_t dst_offset, void *src,
                  uint64_t src_offset, uint32_t size)
{
   ozk_cmdbuf *cmd = cmdbuf_of(log);
   ozk_physdev *pdev = cmd->device->physical;
   if (pdev->cmd_copy_gpu_data)
      pdev->cmd_copy_gpu_data(&cmd->batch, cmd->device, (ozk_kernel_bo *)dst, dst_offset,
                              (ozk_kernel_bo *)src, src_offset, size);
}

// Returns a pointer into the buffer's mapping, not a copy, so it is good only while the buffer
// stays mapped.
const void *get_data(u_trace_collector *, void *buffer, uint64_t offset, uint32_t)
{
   return (const char *)((ozk_kernel_bo *)buffer)->map + offset;
}

// Frees a flush record in whatever state it reached, which is why ozk_trace_flush_discard can use
// it on a half-built one. The relocation table is set up only after the batch BO was obtained, so
// batch_bo guards both. The record itself goes last, since the other steps read its fields.
void delete_flush(u_trace_collector *c, void *flush_data)
{
   ozk_logical_device *device = device_of(c);
   auto *flush = (ozk_trace_flush *)flush_data;
   korva_ds_trace_teardown(&flush->ds);
   if (flush->batch_bo) {
      ozk_reloc_table_release(&flush->relocs, &device->vk.alloc);
      ozk_bo_unref(device, flush->batch_bo);
   }
   if (flush->sync)
      vk_sync_delete(&device->vk, flush->sync);
   vk_free(&device->vk.alloc, flush);
}

// Copies trace timestamps for u_trace_copy_range into the copy batch: one stream-output copy of
// the series the batch holds.
void copy_buffer(u_trace_collector *c, void *cs, void *src, uint64_t src_offset, void *dst,
                 uint64_t dst_offset, uint64_t size)
{
   // cs is the ozk_gpu_memcpy_state that build_copy_batch passes through u_trace_copy_range, not a
   // command buffer. The generation's copy takes the destination before the source, the reverse of
   // this callback's order.
   ozk_logical_device *device = device_of(c);
   device->physical->gpu_memcpy_copy((ozk_gpu_memcpy_state *)cs, (ozk_kernel_bo *)dst,
                                     dst_offset, (ozk_kernel_bo *)src, src_offset,
                                     (uint32_t)size);
}

bool carries_points(const ozk_cmdbuf *cmd)
{
   return u_trace_log_has_events(&cmd->trace);
}

// A one-time command buffer is not submitted again, so its own log can be handed to the collector.
// The others keep their log for the next submission and have their timestamps copied.
bool one_time(const ozk_cmdbuf *cmd)
{
   return cmd->usage_flags & VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
}

// The bytes of the copies of a log's timestamp and captured-data buffers: one copy per buffer.
uint64_t copy_bytes(const u_trace_log *log)
{
   const uint64_t copies = util_growarray_count<u_trace_buffer_slot>(&log->ts_buffers) +
                           util_growarray_count<u_trace_buffer_slot>(&log->indirect_buffers);
   return copies * kCopyBytesPerCopy;
}

// Builds the copy batch: the copies of every reusable command buffer's trace points into the
// flush's own log, then the end of the batch.
VkResult build_copy_batch(ozk_logical_device *device, ozk_trace_flush *flush, uint32_t count,
                          ozk_cmdbuf *const *cmds)
{
   // The batch is sized up front for the worst case. Ten buffers to copy need 2048 + 10 * 256 =
   // 4608 bytes, which becomes 8192. The filter here must match the one in the recording loop
   // below, or the batch could be too small.
   uint64_t size = kCopyBatchSlack;
   for (uint32_t i = 0; i < count; i++)
      if (carries_points(cmds[i]) && !one_time(cmds[i]))
         size += copy_bytes(&cmds[i]->trace);
   VkResult result =
      ozk_bo_recycler_take(&device->utrace_pool, round_to_page(size), &flush->batch_bo);
   if (result != VK_SUCCESS) {
      // A null batch_bo tells delete_flush that there is no batch and no relocation table to
      // release.
      flush->batch_bo = nullptr;
      return result;
   }
   ozk_reloc_table_init(&flush->relocs);
   ozk_batch_cursor *b = &flush->batch;
   memset(b, 0, sizeof(*b));
   b->alloc = &device->vk.alloc;
   b->start_address = {flush->batch_bo, 0};
   b->start = b->next = (char *)flush->batch_bo->map;
   // The end is held back by the jump reserve, so ordinary commands cannot fill the last bytes of
   // the BO.
   b->end = b->start + round_to_page(size) - OZK_BATCH_JUMP_RESERVE;
   b->relocations = &flush->relocs;
   const ozk_physdev *pdev = device->physical;
   ozk_gpu_memcpy_state copies;
   pdev->gpu_memcpy_begin(&copies, device, b);
   for (uint32_t i = 0; i < count; i++) {
      ozk_cmdbuf *cmd = cmds[i];
      if (!carries_points(cmd) || one_time(cmd))
         continue;
      // Copies the whole log, from its first event up to its event count, and appends it to the
      // flush's log. Looping in submission order keeps the points of the command buffers in that
      // order.
      u_trace_copy_range(&cmd->trace, 0, &cmd->trace, u_trace_log_event_count(&cmd->trace),
                         &flush->ds.trace, &copies, copy_buffer);
   }
   pdev->gpu_memcpy_end(&copies); // ends the batch
   // Errors met while recording gather in the batch's status, so this one return reports a failure
   // of any copy.
   return b->status;
}

// The driver's pending pipe-flush bits and the trace stall bits they show as.
struct flush_bit_map {
   uint32_t pipe, trace;
};
constexpr flush_bit_map kFlushBits[] = {
   {OZK_PIPE_DEPTH_CACHE_FLUSH, 0x1},
   {OZK_PIPE_DATA_CACHE_FLUSH, 0x2},
   {OZK_PIPE_HDC_PIPELINE_FLUSH, 0x4},
   {OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, 0x8},
   {OZK_PIPE_TILE_CACHE_FLUSH, 0x10},
   {OZK_PIPE_STATE_CACHE_INVALIDATE, 0x20},
   {OZK_PIPE_CONSTANT_CACHE_INVALIDATE, 0x40},
   {OZK_PIPE_VF_CACHE_INVALIDATE, 0x80},
   {OZK_PIPE_TEXTURE_CACHE_INVALIDATE, 0x100},
   {OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE, 0x200},
   {OZK_PIPE_STALL_AT_SCOREBOARD, 0x400},
   {OZK_PIPE_DEPTH_STALL, 0x800},
   {OZK_PIPE_CS_STALL, 0x1000},
   {OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH, 0x2000},
};

} // namespace

// Order matters: the recycler must exist before the trace context, whose create_buffer callback
// takes from it, and the data source must be set up before queues are added to it. has_trace is
// set last; until then finishing and flushing do nothing.
VkResult ozk_device_trace_init(ozk_logical_device *device)
{
   ozk_bo_recycler_init(&device->utrace_pool, device, "utrace");
   korva_ds_device *ds = &device->ds_device;
   korva_ds_device_setup(ds, device->info, device->fd, (uint32_t)device->physical->local_minor, 1);
   // The trace queue's ring lives in the device's callbacks.
   u_trace_context_setup(&ds->trace_context, device, 8, 0, create_buffer, delete_buffer,
                         record_timestamp, read_timestamp, capture_data, get_data, delete_flush,
                         &device->mem_alloc.base);
   uint32_t in_family = 0;
   for (uint32_t i = 0; i < device->queue_count; i++) {
      ozk_hw_queue *queue = &device->queues[i];
      // Counts queues within a run of neighbours of the same family: families A, A, B give 0, 1,
      // 0. The index restarts whenever the family changes, so queues of one family have to be
      // adjacent for distinct names.
      in_family = i > 0 && queue->family == device->queues[i - 1].family ? in_family + 1 : 0;
      korva_ds_queue_setup(ds, &queue->ds_queue, "%s%u",
                           korva_engine_class_name(queue->family->engine_class), in_family);
   }
   device->has_trace = true;
   return VK_SUCCESS;
}

void ozk_device_trace_finish(ozk_logical_device *device)
{
   if (!device->has_trace)
      return;
   // Outstanding flushes are processed first, while the device, the callbacks and the recycler
   // still work. The recycler goes last because delete_buffer returns BOs to it.
   korva_ds_process_flushed(&device->ds_device, true);
   korva_ds_device_teardown(&device->ds_device);
   ozk_bo_recycler_finish(&device->utrace_pool);
   device->has_trace = false;
}

// First stage of a flush: the record built here ends in either ozk_trace_flush_hand_over or
// ozk_trace_flush_discard. On an error *out stays null and the partial record is already freed, so
// the caller has nothing to clean up.
VkResult ozk_queue_flush_traces(ozk_hw_queue *queue, uint32_t count, ozk_cmdbuf *const *cmds,
                                ozk_trace_flush **out)
{
   *out = nullptr;
   ozk_logical_device *device = queue->device;
   const u_trace_collector *c = &device->ds_device.trace_context;
   if (!device->has_trace || !(c->enabled_flags & (U_TRACE_FLAG_PRINT | 0x4u)))
      return VK_SUCCESS;
   // with_points decides whether a record is needed at all, to_copy whether it needs a copy batch.
   // A run of one-time command buffers alone gives to_copy = 0 and no batch.
   uint32_t with_points = 0, to_copy = 0;
   for (uint32_t i = 0; i < count; i++) {
      if (!carries_points(cmds[i]))
         continue;
      with_points++;
      if (!one_time(cmds[i]))
         to_copy += u_trace_log_event_count(&cmds[i]->trace);
   }
   if (!with_points)
      return VK_SUCCESS;

   // Zeroed memory matters: batch_bo stays null unless a copy batch is built, and both discarding
   // and handing over test it.
   auto *flush = (ozk_trace_flush *)vk_zalloc(&device->vk.alloc, sizeof(ozk_trace_flush), 8,
                                              VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!flush)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   korva_ds_trace_setup(&flush->ds, &queue->ds_queue, flush, 0);
   flush->queue = queue;
   VkResult result =
      vk_sync_new(&device->vk, &device->physical->sync_syncobj_kind, 0, 0, &flush->sync);
   if (result != VK_SUCCESS) {
      flush->sync = nullptr;
      ozk_trace_flush_discard(device, flush);
      return result;
   }
   if (to_copy) {
      result = build_copy_batch(device, flush, count, cmds);
      if (result != VK_SUCCESS) {
         ozk_trace_flush_discard(device, flush);
         return result;
      }
   }

   *out = flush;
   return VK_SUCCESS;
}

void ozk_trace_flush_hand_over(ozk_trace_flush *flush, uint32_t count, ozk_cmdbuf *const *cmds)
{
   ozk_hw_queue *queue = flush->queue;
   ozk_logical_device *device = queue->device;
   // Everything needed from the record is read into locals up front, because after the last
   // hand-over the collector may free it.
   const int32_t frame = (int32_t)__atomic_load_n(&device->frame_number, __ATOMIC_RELAXED);
   const bool copied = flush->batch_bo != nullptr;
   uint32_t direct = 0;
   for (uint32_t i = 0; i < count; i++)
      direct += carries_points(cmds[i]) && (!copied || one_time(cmds[i]));
   // The last hand-over owns the record.
   for (uint32_t i = 0; i < count; i++) {
      ozk_cmdbuf *cmd = cmds[i];
      if (!carries_points(cmd) || (copied && !one_time(cmd)))
         continue;
      // Without a copy batch the final direct log is the last: with two logs, direct goes 2, 1, 0
      // and the second one gets true. With a copy batch none of these is last, and the flush's own
      // log, handed over after the loop, takes that role.
      const bool last = !copied && --direct == 0;
      korva_ds_trace_flush(&queue->ds_queue, &cmd->trace, &flush->ds, frame, last);
   }
   if (copied)
      korva_ds_trace_flush(&queue->ds_queue, &flush->ds.trace, &flush->ds, frame, true);
}

void ozk_trace_flush_discard(ozk_logical_device *device, ozk_trace_flush *flush)
{
   delete_flush(&device->ds_device.trace_context, flush);
}

// Whole seconds and the remainder are converted apart. With 30 ticks at 12 per second, 30 / 12
// gives 2 s and the remaining 6 ticks give 500000000 ns, in total 2500000000. The result is
// rounded down; a frequency of 0 returns the ticks unchanged.
uint64_t ozk_trace_ticks_to_ns(uint64_t ticks, uint64_t frequency)
{
   if (!frequency)
      return ticks;
   constexpr uint64_t kNsPerSecond = 1000000000ull;
   return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

// Bits without an entry in kFlushBits are dropped. A depth-cache flush with a CS stall gives 0x1 |
// 0x1000 = 0x1001.
uint32_t ozk_trace_flags_from_pipe_bits(uint32_t bits)
{
   uint32_t out = 0;
   for (const flush_bit_map &m : kFlushBits)
      if (bits & m.pipe)
         out |= m.trace;
   return out;
}

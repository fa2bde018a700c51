// KORVA_MEASURE hooks of the driver: the physical device's measurement state and results ring,
// and the command buffers' logs.

#include "korva/vulkan_quarn/instance/ozk_measure.h"

#include <cstring>

#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/object/object.h"

// Brackets the GPU work recorded in a command buffer with pairs of timestamps and hands each log
// of them to the measurement core at submission. A command buffer has a log only when the physical
// device's configuration enables measuring; a null log turns its other hooks into no-ops. The
// parity of the log's index is the state: even means no interval is open, odd means one is, so
// starts fill even slots and ends fill odd ones. Submission links the log into the physical
// device's queued list under its mutex, and acquire, reset and destroy collect finished results.
void ozk_measure_physdev_init(ozk_physdev *pdev)
{
   pdev->measure.device_type = 0;
   korva_measure_setup(&pdev->measure);
   if (!pdev->measure.config)
      return;
   pdev->measure.ring = (korva_measure_ring *)vk_zalloc(
      &pdev->vk.instance->alloc, korva_measure_ring_bytes(pdev->measure.config->buffer_size), 8,
      VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
}

// The ring is freed only under the condition that allocated it, and from the same instance
// allocator. The mutex is destroyed with or without a configuration.
void ozk_measure_physdev_destroy(ozk_physdev *pdev)
{
   if (pdev->measure.config)
      vk_free(&pdev->vk.instance->alloc, pdev->measure.ring);
   pdev->measure.ring = nullptr;
   mtx_destroy(&pdev->measure.mutex);
}

// ---------------------------------------------------------------------------------------------
// Command-buffer logs

static ozk_cmd_measure *ozk_measure_of(ozk_cmdbuf *cmd)
{
   // The cast holds because base is the first member of ozk_cmd_measure and
   // ozk_measure_cmdbuf_init stores the address of that member.
   return (ozk_cmd_measure *)cmd->measure;
}

static korva_measure_config *ozk_measure_config(const ozk_cmdbuf *cmd)
{
   return cmd->device->physical->measure.config;
}

VkResult ozk_measure_cmdbuf_init(ozk_cmdbuf *cmd)
{
   cmd->measure = nullptr;
   korva_measure_config *config = ozk_measure_config(cmd);
   if (!config || !config->enabled)
      return VK_SUCCESS;
   const VkAllocationCallbacks *alloc = ozk_cmdbuf_alloc(cmd);
   const uint32_t n = config->batch_size;
   // Both allocations are tried before either is tested, so one failure branch covers them both.
   auto *m = (ozk_cmd_measure *)vk_zalloc(alloc, sizeof(ozk_cmd_measure), 8,
                                          VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   auto *snapshots = (korva_measure_snapshot *)vk_zalloc(
      alloc, sizeof(korva_measure_snapshot) * n, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!m || !snapshots) {
      vk_free(alloc, m);
      vk_free(alloc, snapshots);
      return ozk_report(&cmd->device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   // One 8-byte timestamp per snapshot: a batch_size of 64 takes 512 bytes. The BO is mapped
   // because the log reads the timestamps through its CPU pointer.
   VkResult result = ozk_device_new_bo(cmd->device, "measure data", (uint64_t)n * 8,
                                       OZK_BO_ALLOC_MAPPED, 0, &m->bo);
   if (result != VK_SUCCESS) {
      vk_free(alloc, m);
      vk_free(alloc, snapshots);
      return result;
   }
   // Submission and settling unlink the log without asking whether it is on a list, so the link
   // must be valid before the first of them.
   korva_measure_list_init(&m->base.link);
   m->base.timestamps = (uint64_t *)m->bo->map;
   m->base.snapshots = snapshots;
   m->capacity = n;
   // Stored only once everything has succeeded; after a failure the pointer is still null and
   // destroy has nothing to release.
   cmd->measure = &m->base;
   return VK_SUCCESS;
}

// Gathers what the GPU finished, then takes the log off the pending list if the GPU never
// reached it (its results are lost).
static void ozk_measure_settle(ozk_cmdbuf *cmd)
{
   korva_measure_state *state = &cmd->device->physical->measure;
   korva_measure_collect_results(state, cmd->device->info);
   // ozk_measure_on_submit edits the same list under this mutex, possibly from another thread.
   mtx_lock(&state->mutex);
   korva_measure_list_remove(&cmd->measure->link);
   mtx_unlock(&state->mutex);
}

void ozk_measure_cmdbuf_reset(ozk_cmdbuf *cmd)
{
   ozk_cmd_measure *m = ozk_measure_of(cmd);
   if (!m)
      return;
   ozk_measure_settle(cmd);
   // The snapshots, the BO and the capacity are kept for the next recording. A frame of 0 means
   // not yet stamped, so the next interval takes the current frame.
   m->base.index = 0;
   m->base.frame = 0;
   m->event_count = 0;
}

void ozk_measure_cmdbuf_destroy(ozk_cmdbuf *cmd)
{
   ozk_cmd_measure *m = ozk_measure_of(cmd);
   if (!m)
      return;
   // Must come before the frees: the link lives inside the log, and the pending list would
   // otherwise lead to released memory.
   ozk_measure_settle(cmd);
   ozk_bo_unref(cmd->device, m->bo);
   const VkAllocationCallbacks *alloc = ozk_cmdbuf_alloc(cmd);
   vk_free(alloc, m->base.snapshots);
   vk_free(alloc, m);
   cmd->measure = nullptr;
}

// Writes the timestamp of snapshot index, at the end of the pipe after a command-streamer stall.
static void ozk_measure_timestamp(ozk_cmdbuf *cmd, ozk_cmd_measure *m, uint32_t index)
{
   // Slot index lies at byte 8 * index, so snapshot 3 is written at byte 24.
   cmd->device->physical->cmd_emit_timestamp(&cmd->batch, cmd->device, m->bo, 8ull * index, 2);
}

// Closes the open interval (odd index) with an end snapshot counting event_count events.
static void ozk_measure_end(ozk_cmdbuf *cmd, ozk_cmd_measure *m, uint32_t event_count)
{
   // With no interval open there is nothing to close, which makes repeated calls harmless.
   if (m->base.index % 2 == 0)
      return;
   ozk_measure_timestamp(cmd, m, m->base.index);
   korva_measure_snapshot *s = &m->base.snapshots[m->base.index];
   memset(s, 0, sizeof(*s));
   s->type = KORVA_SNAPSHOT_END;
   s->event_count = event_count;
   m->base.index++;
}

static void ozk_measure_start(ozk_cmdbuf *cmd, ozk_cmd_measure *m, uint32_t type,
                              const char *name, uint32_t count)
{
   // A full log drops the interval and leaves the index alone. The atomic exchange lets the
   // warning through once per process, even when several threads record.
   if (m->base.index >= m->capacity) {
      static bool warned;
      if (!__atomic_exchange_n(&warned, true, __ATOMIC_RELAXED))
         fprintf(ozk_measure_config(cmd)->output,
                 "WARNING: batch size exceeds KORVA_MEASURE limit: %d. Data has been dropped. "
                 "Increase setting with KORVA_MEASURE=batch_size={count}\n",
                 (int)m->capacity);
      return;
   }
   // Only the first interval after a reset stamps the frame; later ones keep it.
   if (m->base.frame == 0)
      m->base.frame = __atomic_load_n(&cmd->device->physical->measure_frame, __ATOMIC_RELAXED);
   ozk_measure_timestamp(cmd, m, m->base.index);
   korva_measure_snapshot *s = &m->base.snapshots[m->base.index];
   memset(s, 0, sizeof(*s));
   s->type = type;
   s->count = count;
   s->event_count = m->event_count;
   s->event_name = name ? name : korva_measure_snapshot_name(type);
   // No pipeline carries shader hashes yet: every hash is 0.
   m->base.index++;
}

// Opens an interval at the first event and again after every event_interval events. With an
// interval of 3, event 1 starts one, events 2 and 3 only count, and event 4 closes it with a count
// of 3, sets the counter back to 1 and starts the next.
void ozk_measure_record_event(ozk_cmdbuf *cmd, uint32_t type, const char *name, uint32_t count)
{
   ozk_cmd_measure *m = ozk_measure_of(cmd);
   // A simultaneous-use buffer can be pending several times at once, and all its executions would
   // write the same timestamp slots.
   if (!m || (cmd->usage_flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT))
      return;
   if (!korva_measure_state_changed(&m->base, 0, 0, 0, 0, 0, 0, 0, 0))
      return;
   const uint32_t interval = ozk_measure_config(cmd)->event_interval;
   m->event_count++;
   if (m->event_count != 1 && m->event_count != interval + 1)
      return;
   if (m->base.index % 2) {
      // The current event is already counted but belongs to the next interval, hence the minus
      // one.
      ozk_measure_end(cmd, m, m->event_count - 1);
      m->event_count = 1;
   }
   ozk_measure_start(cmd, m, type, name, count);
}

void ozk_measure_close_batch(ozk_cmdbuf *cmd)
{
   if (ozk_cmd_measure *m = ozk_measure_of(cmd))
      ozk_measure_end(cmd, m, m->event_count);
}

void ozk_measure_rendering_begins(ozk_cmdbuf *cmd)
{
   ozk_cmd_measure *m = ozk_measure_of(cmd);
   if (m && (ozk_measure_config(cmd)->flags & (KORVA_MEASURE_RENDERPASS | KORVA_MEASURE_SHADER)))
      ozk_measure_end(cmd, m, m->event_count);
}

void ozk_measure_warn_secondary(ozk_cmdbuf *primary, ozk_cmdbuf *secondary)
{
   ozk_cmd_measure *m = ozk_measure_of(primary);
   if (!m || (ozk_measure_config(primary)->flags & (KORVA_MEASURE_BATCH | KORVA_MEASURE_FRAME)))
      return;
   if (secondary->usage_flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT) {
      fprintf(ozk_measure_config(primary)->output,
              "WARNING: KORVA_MEASURE cannot capture timings of commands in secondary command "
              "buffers with VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT set.\n");
      return;
   }
   // Ends the primary's own interval first, so that its time does not include the secondary's
   // commands.
   ozk_measure_end(primary, m, m->event_count);
   ozk_measure_record_event(primary, KORVA_SNAPSHOT_SECONDARY_BATCH, "secondary command buffer",
                            0);
}

void ozk_measure_on_submit(ozk_cmdbuf *cmd)
{
   ozk_cmd_measure *m = ozk_measure_of(cmd);
   if (!m || m->base.index == 0)
      return;
   static uint32_t submissions;
   m->base.batch_count = __atomic_add_fetch(&submissions, 1, __ATOMIC_RELAXED);
   m->base.batch_size = cmd->total_batch_size;
   ozk_measure_end(cmd, m, m->event_count);
   // The BO outlives a reset, so the slot after the last snapshot may hold an old value. With 4
   // snapshots and room for 8, slot 4 is cleared; a full log has no such slot.
   if (m->base.index < m->capacity)
      m->base.timestamps[m->base.index] = 0;
   korva_measure_state *state = &cmd->device->physical->measure;
   mtx_lock(&state->mutex);
   // A log submitted again may still be queued; unlinking it first keeps it from being on the list
   // twice.
   korva_measure_list_remove(&m->base.link);
   korva_measure_list_append(&state->queued, &m->base.link);
   mtx_unlock(&state->mutex);
}

void ozk_measure_on_acquire(ozk_logical_device *device)
{
   ozk_physdev *pdev = device->physical;
   // The poll gets the value after the increment, the same one that intervals started from now on
   // read as their frame.
   const uint32_t frame = __atomic_add_fetch(&pdev->measure_frame, 1, __ATOMIC_RELAXED);
   korva_measure_poll_control_fifo(frame);
   korva_measure_collect_results(&pdev->measure, device->info);
}

// The runtime queue: submission records, their merging, the submission modes (immediate,
// deferred, threaded and threaded on demand), signal-only submissions, sparse binds, idling,
// device loss and teardown.

#include "vulkan/runtime/queue/queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/config/debug_options.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/object/scratch.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "vulkan/runtime/sync/sync_timeline.h"

// The loss record stores this pointer and does not copy the text, so the string needs static
// storage.
static constexpr const char VK_QUEUE_FILE[] = __FILE__;

// A macro and not a function, so that __LINE__ is the line of the failing call.
#define vk_queue_report(queue, result, ...)                                                    \
   vk_report_result_error((queue), (result), VK_QUEUE_FILE, __LINE__, __VA_ARGS__)
// Evaluates to VK_ERROR_DEVICE_LOST whether or not this call is the first to report the loss, so
// it can be returned directly.
#define vk_queue_lost(queue, ...) vk_queue_declare_lost((queue), VK_QUEUE_FILE, __LINE__, __VA_ARGS__)

static vk_device_obj *vk_queue_device(const vk_queue_obj *queue)
{
   return queue->base.device;
}

// Asks about the device, not the queue. In the on-demand mode a queue starts without a thread, yet
// another queue of the device may already have one, so the answer is true from the start.
static bool vk_device_threads_submits(const vk_device_obj *device)
{
   return device->submit_mode == VK_DEVICE_SUBMIT_MODE_THREADED ||
          device->submit_mode == VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND;
}

// ---------------------------------------------------------------------------------------------
// Loss

VkResult vk_queue_declare_lost(vk_queue_obj *queue, const char *file, int line,
                               const char *format, ...)
{
   // The first caller to swap in 1 owns the loss record. Later callers, from any thread, leave its
   // message untouched and just get the error back, so the record keeps the first cause and the
   // device counter rises at most once per queue.
   if (queue->lost.claimed.exchange(1, std::memory_order_acq_rel))
      return VK_ERROR_DEVICE_LOST;
   queue->lost.file = file;
   queue->lost.line = line;
   va_list args;
   va_start(args, format);
   // A message longer than the buffer is cut, and stays terminated.
   vsnprintf(queue->lost.message, sizeof(queue->lost.message), format, args);
   va_end(args);
   // Two flags are needed: claimed means that someone is writing the record, lost means that it is
   // complete. The release store makes the file, line and message visible to a thread that reads
   // lost with acquire.
   queue->lost.lost.store(1, std::memory_order_release);
   vk_device_obj *device = vk_queue_device(queue);
   // Released after the record: a thread that finds the device lost finds the record too.
   device->lost.fetch_add(1, std::memory_order_acq_rel);
   // Checked after the record is complete and the device is marked, so the log printed before the
   // abort can include this loss.
   if (util_debug_option_bool("ZORN_VK_ABORT_ON_DEVICE_LOSS", false)) {
      vk_device_log_loss(device);
      abort();
   }
   return VK_ERROR_DEVICE_LOST;
}

// ---------------------------------------------------------------------------------------------
// Setup and teardown

static int vk_queue_submit_thread(void *data);

// Used at setup for the threaded mode, and later by vk_queue_submit_dispatch when an on-demand
// queue first meets a wait that is not yet submitted.
static VkResult vk_queue_start_thread(vk_queue_obj *queue)
{
   mtx_lock(&queue->mutex);
   // Must be set before the thread exists: its loop runs while this is true, and a thread that
   // started first would leave at once.
   queue->thread_run = true;
   mtx_unlock(&queue->mutex);
   if (thrd_create(&queue->thread, vk_queue_submit_thread, queue) != thrd_success) {
      queue->thread_run = false;
      return vk_queue_report(queue, VK_ERROR_UNKNOWN, "thrd_create failed");
   }
   // Changed after the thread has been created, so an on-demand queue whose thread could not start
   // stays in immediate mode and teardown does not try to join it.
   queue->submit_mode = VK_QUEUE_SUBMIT_MODE_THREADED;
   return VK_SUCCESS;
}

// Links the queue into the device and prepares its lock, conditions and thread. On failure
// everything done so far is undone, so the caller must not call vk_queue_teardown for a queue
// whose setup failed.
VkResult vk_queue_setup(vk_queue_obj *queue, vk_device_obj *device,
                        const VkDeviceQueueCreateInfo *info, uint32_t index_in_family)
{
   // Clears the whole object, including the driver_submit hook, so a hook has to be stored after
   // this call. The threaded mode may already start its thread here, but that thread does not
   // touch the hook until a record is queued.
   memset((void *)queue, 0, sizeof(*queue));
   vk_obj_base_setup(device, &queue->base, VK_OBJECT_TYPE_QUEUE);
   vk_list_append(&device->queues, &queue->link);
   queue->flags = info->flags;
   queue->queue_family_index = info->queueFamilyIndex;
   queue->index_in_family = index_in_family;
   switch (device->submit_mode) {
   case VK_DEVICE_SUBMIT_MODE_DEFERRED:
      queue->submit_mode = VK_QUEUE_SUBMIT_MODE_DEFERRED;
      break;
   case VK_DEVICE_SUBMIT_MODE_THREADED:
      queue->submit_mode = VK_QUEUE_SUBMIT_MODE_THREADED;
      break;
   // Covers the on-demand mode as well as the immediate one: such a queue submits on the calling
   // thread until vk_queue_submit_dispatch switches it over.
   default:
      queue->submit_mode = VK_QUEUE_SUBMIT_MODE_IMMEDIATE;
      break;
   }
   vk_list_init(&queue->pending);

   VkResult result = VK_SUCCESS;
   if (mtx_init(&queue->mutex, mtx_plain) != thrd_success) {
      result = vk_queue_report(queue, VK_ERROR_UNKNOWN, "mtx_init failed");
      goto fail_mutex;
   }
   if (cnd_init(&queue->push_cond) != thrd_success) {
      result = vk_queue_report(queue, VK_ERROR_UNKNOWN, "cnd_init failed");
      goto fail_push;
   }
   if (cnd_init(&queue->pop_cond) != thrd_success) {
      result = vk_queue_report(queue, VK_ERROR_UNKNOWN, "cnd_init failed");
      goto fail_pop;
   }
   // Comes after the list, mutex and both conditions, because the new thread uses them straight
   // away.
   if (queue->submit_mode == VK_QUEUE_SUBMIT_MODE_THREADED) {
      result = vk_queue_start_thread(queue);
      if (result != VK_SUCCESS)
         goto fail_thread;
   }
   vk_label_stack_init(&queue->labels);
   return VK_SUCCESS;

// The labels fall through and undo the steps in reverse order. A step that failed jumps to the
// label below its own cleanup, so nothing is destroyed that was not created.
fail_thread:
   cnd_destroy(&queue->pop_cond);
fail_pop:
   cnd_destroy(&queue->push_cond);
fail_push:
   mtx_destroy(&queue->mutex);
fail_mutex:
   vk_list_remove(&queue->link);
   vk_obj_base_teardown(&queue->base);
   return result;
}

// Drains and joins the submission thread if there is one, then frees what is left. No other thread
// may submit to the queue any more, since its mutex and conditions are destroyed here.
void vk_queue_teardown(vk_queue_obj *queue)
{
   vk_device_obj *device = vk_queue_device(queue);
   if (queue->submit_mode == VK_QUEUE_SUBMIT_MODE_THREADED) {
      mtx_lock(&queue->mutex);
      // The thread unlinks a record after submitting it, so an empty list means that the last
      // record has reached the driver, not merely that it was picked up. A loop is needed because
      // the condition can wake without cause.
      while (!vk_list_is_empty(&queue->pending)) {
         if (vk_device_check_lost(device) != VK_SUCCESS)
            break;
         if (cnd_wait(&queue->pop_cond, &queue->mutex) != thrd_success) {
            vk_queue_lost(queue, "cnd_wait failed");
            break;
         }
      }
      // Cleared under the mutex, so that the thread cannot test the flag, miss the signal and then
      // sleep. The signal wakes it from an empty queue; the join then guarantees that it no longer
      // uses the list.
      queue->thread_run = false;
      cnd_signal(&queue->push_cond);
      mtx_unlock(&queue->mutex);
      thrd_join(queue->thread, nullptr);
      queue->submit_mode = VK_QUEUE_SUBMIT_MODE_IMMEDIATE;
   }
   // Records remain here if the device was lost, since the thread then exits with its current
   // record still linked, or if a deferred record never became ready. They are released without
   // being submitted.
   vk_list_foreach_safe(&queue->pending, vk_queue_submit_rec, link, record) {
      vk_list_remove(&record->link);
      vk_queue_submit_cleanup(queue, record);
      vk_queue_submit_free(queue, record);
   }
   cnd_destroy(&queue->pop_cond);
   cnd_destroy(&queue->push_cond);
   mtx_destroy(&queue->mutex);
   vk_label_stack_finish(device, &queue->labels);
   vk_list_remove(&queue->link);
   vk_obj_base_teardown(&queue->base);
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// Where the arrays of a record lie behind its header.
struct vk_submit_layout {
   // Starts at the size of the header, so an offset handed out is relative to the record itself
   // and can be added to its pointer.
   size_t size = sizeof(vk_queue_submit_rec);
   size_t waits, command_buffers, signals, buffer_binds, image_opaque_binds, image_binds;
   size_t bind_entries, image_bind_entries, wait_temps, wait_points, signal_points;

   template <typename T>
   size_t place(uint32_t count)
   {
      // Rounds up to the alignment of T, which works as a mask because alignments are powers of
      // two. With size 100 and three 24-byte items aligned to 8, the array starts at 104 and the
      // size becomes 176. A count of 0 reserves no space beyond the padding.
      size = (size + alignof(T) - 1) & ~(alignof(T) - 1);
      const size_t at = size;
      size += sizeof(T) * count;
      return at;
   }
};

// The strictest alignment of anything a record holds.
constexpr size_t vk_submit_align()
{
   // The pointer arrays need no entry in the list, since the header contains pointers itself and
   // is aligned at least as strictly.
   size_t a = alignof(vk_queue_submit_rec);
   for (size_t b : {alignof(vk_sync_wait_item), alignof(VkSparseMemoryBind),
                    alignof(VkSparseImageMemoryBind), alignof(VkSparseBufferMemoryBindInfo),
                    alignof(VkSparseImageOpaqueMemoryBindInfo),
                    alignof(VkSparseImageMemoryBindInfo)})
      a = b > a ? b : a;
   return a;
}

// Buffer binds and opaque image binds share bind_entries, as both use VkSparseMemoryBind. Image
// binds have entries of another type and are counted apart.
struct vk_submit_counts {
   uint32_t waits, command_buffers, signals, buffer_binds, image_opaque_binds, image_binds;
   uint32_t bind_entries, image_bind_entries;
};

} // namespace

template <typename T>
static T *vk_submit_array(vk_queue_submit_rec *record, size_t offset)
{
   return (T *)((char *)record + offset);
}

// Makes a record with its arrays in a single zeroed allocation, so one vk_free releases it and no
// partial failure has to be handled. The counts are stored, but the contents of the arrays are
// left for the caller to fill.
static vk_queue_submit_rec *vk_queue_submit_alloc(vk_queue_obj *queue, const vk_submit_counts &c)
{
   vk_device_obj *device = vk_queue_device(queue);
   // Time points exist only where timelines are emulated. Otherwise both point arrays take no
   // space and their pointers stay null, which other code here tests before using them.
   const bool points = device->timeline_mode == VK_DEVICE_TIMELINE_MODE_EMULATED;
   vk_submit_layout l;
   l.waits = l.place<vk_sync_wait_item>(c.waits);
   l.command_buffers = l.place<vk_command_buffer_obj *>(c.command_buffers);
   l.buffer_binds = l.place<VkSparseBufferMemoryBindInfo>(c.buffer_binds);
   l.image_opaque_binds = l.place<VkSparseImageOpaqueMemoryBindInfo>(c.image_opaque_binds);
   l.image_binds = l.place<VkSparseImageMemoryBindInfo>(c.image_binds);
   l.bind_entries = l.place<VkSparseMemoryBind>(c.bind_entries);
   l.image_bind_entries = l.place<VkSparseImageMemoryBind>(c.image_bind_entries);
   l.signals = l.place<vk_sync_wait_item>(c.signals);
   // One slot per wait, running parallel to waits. A non-null slot means that the record owns that
   // payload.
   l.wait_temps = l.place<vk_sync_obj *>(c.waits);
   l.wait_points = l.place<vk_timeline_point *>(points ? c.waits : 0);
   l.signal_points = l.place<vk_timeline_point *>(points ? c.signals : 0);

   // The zeroing matters: cleanup treats non-null slots as owned, and a record may be destroyed
   // when it is only partly filled.
   auto *record = (vk_queue_submit_rec *)vk_zalloc(&device->alloc, l.size, vk_submit_align(),
                                                   VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!record)
      return nullptr;
   record->wait_count = c.waits;
   record->command_buffer_count = c.command_buffers;
   record->signal_count = c.signals;
   record->buffer_bind_count = c.buffer_binds;
   record->image_opaque_bind_count = c.image_opaque_binds;
   record->image_bind_count = c.image_binds;
   record->bind_entry_count = c.bind_entries;
   record->image_bind_entry_count = c.image_bind_entries;
   record->waits = vk_submit_array<vk_sync_wait_item>(record, l.waits);
   record->command_buffers = vk_submit_array<vk_command_buffer_obj *>(record, l.command_buffers);
   record->signals = vk_submit_array<vk_sync_wait_item>(record, l.signals);
   record->buffer_binds = vk_submit_array<VkSparseBufferMemoryBindInfo>(record, l.buffer_binds);
   record->image_opaque_binds =
      vk_submit_array<VkSparseImageOpaqueMemoryBindInfo>(record, l.image_opaque_binds);
   record->image_binds = vk_submit_array<VkSparseImageMemoryBindInfo>(record, l.image_binds);
   record->bind_entries = vk_submit_array<VkSparseMemoryBind>(record, l.bind_entries);
   record->image_bind_entries =
      vk_submit_array<VkSparseImageMemoryBind>(record, l.image_bind_entries);
   record->wait_temps = vk_submit_array<vk_sync_obj *>(record, l.wait_temps);
   if (points) {
      record->wait_points = vk_submit_array<vk_timeline_point *>(record, l.wait_points);
      record->signal_points = vk_submit_array<vk_timeline_point *>(record, l.signal_points);
   }
   return record;
}

// Releases the memory alone. Owned payloads and points must have been cleaned up or handed to
// another record first, as merging does.
void vk_queue_submit_free(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_free(&vk_queue_device(queue)->alloc, record);
}

// Gives up the payloads and time points that the record owns, but keeps its memory. Slots are
// cleared on the way, so a second call does nothing. Payloads in waits or signals without an
// owning slot belong to semaphores or fences and are not touched.
void vk_queue_submit_cleanup(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_device_obj *device = vk_queue_device(queue);
   for (uint32_t i = 0; i < record->wait_count; i++) {
      if (record->wait_temps[i])
         vk_sync_delete(device, record->wait_temps[i]);
      record->wait_temps[i] = nullptr;
   }
   if (record->wait_points) {
      for (uint32_t i = 0; i < record->wait_count; i++) {
         if (record->wait_points[i])
            vk_timeline_point_release(device, record->wait_points[i]);
         record->wait_points[i] = nullptr;
      }
   }
   if (record->signal_points) {
      for (uint32_t i = 0; i < record->signal_count; i++) {
         if (record->signal_points[i])
            vk_timeline_point_release(device, record->signal_points[i]);
         record->signal_points[i] = nullptr;
      }
   }
}

static void vk_queue_submit_destroy(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_queue_submit_cleanup(queue, record);
   vk_queue_submit_free(queue, record);
}

// Copies bind infos, their entries going into the record's entry array from *next on.
template <typename Info, typename Entry>
static void vk_submit_copy_binds(Info *dst, const Info *src, uint32_t count, Entry *entries,
                                 uint32_t *next)
{
   // Copies the entries too, because a queued record can outlive the application's arrays. With
   // infos of 2 and 3 entries and *next at 0, the first points at entry 0, the second at entry 2,
   // and *next ends at 5.
   for (uint32_t i = 0; i < count; i++) {
      dst[i] = src[i];
      Entry *to = entries + *next;
      memcpy((void *)to, src[i].pBinds, sizeof(Entry) * src[i].bindCount);
      dst[i].pBinds = to;
      *next += src[i].bindCount;
   }
}

// Turns a description into a record that stands on its own: the bind arrays are copied and handles
// are resolved to payloads. On success the caller owns *out; on failure *out is not written.
// Nothing reaches the driver yet.
VkResult vk_queue_build_submit(vk_queue_obj *queue, const vk_queue_submit_desc *desc,
                               vk_queue_submit_rec **out)
{
   vk_device_obj *device = vk_queue_device(queue);
   vk_submit_counts c = {};
   c.waits = desc->wait_count;
   c.command_buffers = desc->command_buffer_count;
   // The fence becomes one more signal. With two semaphores and a fence there are three signals,
   // and the fence takes index 2.
   c.signals = desc->signal_count + (desc->fence ? 1 : 0);
   c.buffer_binds = desc->buffer_bind_count;
   c.image_opaque_binds = desc->image_opaque_bind_count;
   c.image_binds = desc->image_bind_count;
   for (uint32_t i = 0; i < desc->buffer_bind_count; i++)
      c.bind_entries += desc->buffer_binds[i].bindCount;
   for (uint32_t i = 0; i < desc->image_opaque_bind_count; i++)
      c.bind_entries += desc->image_opaque_binds[i].bindCount;
   for (uint32_t i = 0; i < desc->image_bind_count; i++)
      c.image_bind_entries += desc->image_binds[i].bindCount;

   vk_queue_submit_rec *record = vk_queue_submit_alloc(queue, c);
   if (!record)
      return vk_queue_report(queue, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);

   // Without this structure the pass index stays 0 from the zeroed allocation. Other chained
   // structures are ignored.
   for (auto *s = (const VkBaseInStructure *)desc->next; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR)
         record->perf_pass_index = ((const VkPerformanceQuerySubmitInfoKHR *)s)->counterPassIndex;
   }
   record->protected_submit = desc->protected_submit;

   for (uint32_t i = 0; i < desc->wait_count; i++) {
      const VkSemaphoreSubmitInfo *info = &desc->waits[i];
      vk_semaphore_obj *sem = vk_semaphore_from_handle(info->semaphore);
      vk_sync_obj *sync;
      // A temporary payload serves a single wait, after which the semaphore falls back to its
      // permanent one. Clearing the pointer in the semaphore makes sure the payload has one owner.
      if (sem->temporary) {
         // The record takes the temporary payload over.
         sync = sem->temporary;
         record->wait_temps[i] = sync;
         sem->temporary = nullptr;
      } else {
         sync = &sem->permanent;
         // Marks a payload still owned by the semaphore, which a later submission may signal
         // again. This flag is what makes vk_queue_submit_own_binary_waits and the reset after an
         // immediate submit do any work.
         if (sem->type == VK_SEMAPHORE_TYPE_BINARY)
            record->has_binary_permanent_wait = true;
      }
      // Binary payloads have no counter, so the application's value is ignored for them and stored
      // as 0.
      record->waits[i] = {sync, info->stageMask,
                          sem->type == VK_SEMAPHORE_TYPE_TIMELINE ? info->value : 0};
   }

   for (uint32_t i = 0; i < desc->command_buffer_count; i++) {
      vk_command_buffer_obj *cmd =
         vk_command_buffer_from_handle(desc->command_buffers[i].commandBuffer);
      cmd->state = VK_COMMAND_BUFFER_STATE_PENDING;
      record->command_buffers[i] = cmd;
   }

   // The buffer and opaque image binds share one running index, so the opaque entries follow the
   // buffer entries. The image binds fill the other array from its own zero.
   uint32_t next_entry = 0, next_image_entry = 0;
   vk_submit_copy_binds(record->buffer_binds, desc->buffer_binds, desc->buffer_bind_count,
                        record->bind_entries, &next_entry);
   vk_submit_copy_binds(record->image_opaque_binds, desc->image_opaque_binds,
                        desc->image_opaque_bind_count, record->bind_entries, &next_entry);
   vk_submit_copy_binds(record->image_binds, desc->image_binds, desc->image_bind_count,
                        record->image_bind_entries, &next_image_entry);

   for (uint32_t i = 0; i < desc->signal_count; i++) {
      const VkSemaphoreSubmitInfo *info = &desc->signals[i];
      vk_semaphore_obj *sem = vk_semaphore_from_handle(info->semaphore);
      uint64_t value = 0;
      if (sem->type == VK_SEMAPHORE_TYPE_TIMELINE) {
         value = info->value;
         // A timeline starts at 0 or higher and must grow with each signal, so 0 can never be a
         // valid target. The record is destroyed before returning, along with any temporary
         // payload it took over above.
         if (value == 0) {
            vk_queue_submit_destroy(queue, record);
            return vk_queue_lost(queue, "Tried to signal a timeline with value 0");
         }
      }
      // The payload is chosen now and not when the record is submitted, so a later change to the
      // semaphore's temporary payload does not redirect this signal.
      record->signals[i] = {vk_semaphore_active_payload(sem), info->stageMask, value};
   }
   if (desc->fence)
      record->signals[desc->signal_count] = {vk_fence_active_payload(desc->fence),
                                             VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
   (void)device;
   *out = record;
   return VK_SUCCESS;
}

static bool vk_submit_is_sparse(const vk_queue_submit_rec *r)
{
   return r->buffer_bind_count || r->image_opaque_bind_count || r->image_bind_count;
}

static bool vk_submit_is_empty(const vk_queue_submit_rec *r)
{
   return !r->wait_count && !r->command_buffer_count && !vk_submit_is_sparse(r) &&
          !r->signal_count;
}

// The count checks keep memcpy from being called on an array that may be null.
template <typename T>
static void vk_submit_concat(T *dst, const T *a, uint32_t na, const T *b, uint32_t nb)
{
   if (na)
      memcpy((void *)dst, a, sizeof(T) * na);
   if (nb)
      memcpy((void *)(dst + na), b, sizeof(T) * nb);
}

// Re-points the merged bind infos at the merged entry arrays.
template <typename Info, typename Entry>
static void vk_submit_repoint(Info *infos, uint32_t count, Entry *entries, uint32_t *next)
{
   for (uint32_t i = 0; i < count; i++) {
      infos[i].pBinds = entries + *next;
      *next += infos[i].bindCount;
   }
}

// Returns one record that replaces both, or null if they have to stay apart. On null, both inputs
// are unchanged and still belong to the caller; otherwise both are consumed, and the result may be
// one of them. The order of the arguments is the order of submission.
vk_queue_submit_rec *vk_queue_merge_submits(vk_queue_obj *queue, vk_queue_submit_rec *first,
                                            vk_queue_submit_rec *second)
{
   // Signals come at the end of a record. If first signals and second still has waits or work,
   // merging would delay those signals until second's work is done, or even until its waits are
   // met. A second record that only adds signals can still join.
   if (first->signal_count &&
       (second->wait_count || second->command_buffer_count || vk_submit_is_sparse(second)))
      return nullptr;
   // An empty record counts as not sparse, so it does not merge with a sparse one either. A record
   // of binds followed by one that only signals stays as two.
   if (vk_submit_is_sparse(first) != vk_submit_is_sparse(second))
      return nullptr;
   if (first->perf_pass_index != second->perf_pass_index)
      return nullptr;
   // Tested after the pass index but before the protected flag, because a record without any work
   // has nothing that protection could apply to.
   if (vk_submit_is_empty(second)) {
      vk_queue_submit_destroy(queue, second);
      return first;
   }
   if (vk_submit_is_empty(first)) {
      vk_queue_submit_destroy(queue, first);
      return second;
   }
   if (first->protected_submit != second->protected_submit)
      return nullptr;

   vk_submit_counts c = {};
   c.waits = first->wait_count + second->wait_count;
   c.command_buffers = first->command_buffer_count + second->command_buffer_count;
   c.signals = first->signal_count + second->signal_count;
   c.buffer_binds = first->buffer_bind_count + second->buffer_bind_count;
   c.image_opaque_binds = first->image_opaque_bind_count + second->image_opaque_bind_count;
   c.image_binds = first->image_bind_count + second->image_bind_count;
   c.bind_entries = first->bind_entry_count + second->bind_entry_count;
   c.image_bind_entries = first->image_bind_entry_count + second->image_bind_entry_count;
   // Running out of memory is not an error at this point: null just means that the two records are
   // submitted one after the other.
   vk_queue_submit_rec *m = vk_queue_submit_alloc(queue, c);
   if (!m)
      return nullptr;

   // The merged record has a single list of waits, so second's waits now stand before first's
   // command buffers too. The checks above allow this only when first has no signals that would be
   // held back.
   vk_submit_concat(m->waits, first->waits, first->wait_count, second->waits,
                    second->wait_count);
   // Copied in the same order as the waits, since slot i of this array states the ownership of
   // wait i.
   vk_submit_concat(m->wait_temps, first->wait_temps, first->wait_count, second->wait_temps,
                    second->wait_count);
   if (m->wait_points)
      vk_submit_concat(m->wait_points, first->wait_points, first->wait_count,
                       second->wait_points, second->wait_count);
   vk_submit_concat(m->command_buffers, first->command_buffers, first->command_buffer_count,
                    second->command_buffers, second->command_buffer_count);
   vk_submit_concat(m->signals, first->signals, first->signal_count, second->signals,
                    second->signal_count);
   if (m->signal_points)
      vk_submit_concat(m->signal_points, first->signal_points, first->signal_count,
                       second->signal_points, second->signal_count);
   vk_submit_concat(m->buffer_binds, first->buffer_binds, first->buffer_bind_count,
                    second->buffer_binds, second->buffer_bind_count);
   vk_submit_concat(m->image_opaque_binds, first->image_opaque_binds,
                    first->image_opaque_bind_count, second->image_opaque_binds,
                    second->image_opaque_bind_count);
   vk_submit_concat(m->image_binds, first->image_binds, first->image_bind_count,
                    second->image_binds, second->image_bind_count);
   vk_submit_concat(m->bind_entries, first->bind_entries, first->bind_entry_count,
                    second->bind_entries, second->bind_entry_count);
   vk_submit_concat(m->image_bind_entries, first->image_bind_entries,
                    first->image_bind_entry_count, second->image_bind_entries,
                    second->image_bind_entry_count);
   uint32_t next = 0, next_image = 0;
   vk_submit_repoint(m->buffer_binds, m->buffer_bind_count, m->bind_entries, &next);
   vk_submit_repoint(m->image_opaque_binds, m->image_opaque_bind_count, m->bind_entries, &next);
   vk_submit_repoint(m->image_binds, m->image_bind_count, m->image_bind_entries, &next_image);
   m->perf_pass_index = first->perf_pass_index;
   // True if either half has such a wait, as the later steps skip their scan when it is false.
   m->has_binary_permanent_wait =
      first->has_binary_permanent_wait || second->has_binary_permanent_wait;
   m->protected_submit = first->protected_submit;
   // The owned payloads and points belong to the merged record now.
   vk_queue_submit_free(queue, first);
   // Freed without cleanup, because cleaning up would delete payloads that the merged record now
   // points to.
   vk_queue_submit_free(queue, second);
   return m;
}

// ---------------------------------------------------------------------------------------------
// Submission

VkResult vk_queue_submit_own_binary_waits(vk_device_obj *device, vk_queue_submit_rec *record,
                                          bool all)
{
   if (!record->has_binary_permanent_wait)
      return VK_SUCCESS;
   for (uint32_t i = 0; i < record->wait_count; i++) {
      vk_sync_obj *sync = record->waits[i].sync;
      // Timelines are not consumed by a wait, so they can stay shared with the semaphore. A filled
      // slot is a payload the record already owns.
      if ((sync->flags & sync_flag_timeline) || record->wait_temps[i])
         continue;
      if (!all && !(sync->flags & sync_flag_shared))
         continue;
      // Only a payload already submitted is taken. One whose signal has not been submitted yet
      // (which Vulkan does not allow for a binary semaphore) is left to the submission thread,
      // which takes it once the signal is submitted: the caller never waits for that.
      const vk_sync_wait_item item = {sync, ~0ull, 0};
      VkResult result = vk_sync_wait_many(device, 1, &item, sync_wait_pending, 0);
      // A timeout of 0 makes this a poll, so VK_TIMEOUT is an ordinary answer here and not a
      // failure.
      if (result == VK_TIMEOUT)
         continue;
      if (result != VK_SUCCESS)
         return result;
      vk_sync_obj *copy = nullptr;
      result = vk_sync_new(device, sync->kind, 0, 0, &copy);
      if (result != VK_SUCCESS)
         return result;
      result = vk_sync_move(device, copy, sync);
      // The copy is not in the record yet, so cleanup would not find it and it has to be deleted
      // here.
      if (result != VK_SUCCESS) {
         vk_sync_delete(device, copy);
         return result;
      }
      // Both places must change together: the wait now uses the copy, and the slot makes cleanup
      // delete it.
      record->wait_temps[i] = copy;
      record->waits[i].sync = copy;
   }
   return VK_SUCCESS;
}

// Hands a record to the driver on the calling thread, in every submission mode. It does not free
// the record, so on success and failure alike the caller still has to clean it up. Waits on
// timelines must be submitted by now, which the callers check beforehand.
VkResult vk_queue_submit_now(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_device_obj *device = vk_queue_device(queue);
   // Waits that need no GPU work are dropped; the rest keep their order.
   uint32_t kept = 0;
   for (uint32_t i = 0; i < record->wait_count; i++) {
      vk_timeline_point *point = nullptr;
      if (vk_sync_unwrap_wait(device, &record->waits[i], &point) != VK_SUCCESS)
         vk_queue_lost(queue, "Failed to unwrap sync wait");
      if (record->wait_points)
         record->wait_points[i] = point;
      // Unwrapping can leave no payload at all, which means that there is nothing left to wait
      // for. An owned payload is deleted now, as its slot is about to be reused.
      if (!record->waits[i].sync) {
         if (record->wait_temps[i])
            vk_sync_delete(device, record->wait_temps[i]);
         record->wait_temps[i] = nullptr;
         continue;
      }
      // Closes the gaps while keeping the arrays in step. With waits A, B, C and B dropped, A
      // stays in slot 0, C moves to slot 1 and kept ends at 2.
      record->waits[kept] = record->waits[i];
      record->wait_temps[kept] = record->wait_temps[i];
      if (record->wait_points)
         record->wait_points[kept] = record->wait_points[i];
      kept++;
   }
   // The old tail still holds copies of pointers that moved forward. In the example slot 2 is
   // cleared, so that C is referenced by one slot alone.
   for (uint32_t i = kept; i < record->wait_count; i++) {
      record->wait_temps[i] = nullptr;
      if (record->wait_points)
         record->wait_points[i] = nullptr;
   }
   record->wait_count = kept;

   // Signals are never dropped, so unlike the waits this array keeps its length and order.
   for (uint32_t i = 0; i < record->signal_count; i++) {
      vk_timeline_point *point = nullptr;
      if (vk_sync_unwrap_signal(device, &record->signals[i], &point) != VK_SUCCESS)
         vk_queue_lost(queue, "Failed to unwrap sync signal");
      if (record->signal_points)
         record->signal_points[i] = point;
   }

   // The lock is taken just for queues created as internally synchronized; for others the
   // application has to keep its calls apart. It covers the driver call and not the unwrapping
   // above.
   const bool locked = queue->flags & VK_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED;
   if (locked)
      util_futex_mutex_lock(&queue->submit_lock);
   VkResult result = queue->driver_submit(queue, record);
   if (locked)
      util_futex_mutex_unlock(&queue->submit_lock);
   if (result != VK_SUCCESS)
      return result;
   // Points become visible on their timeline only after the driver has accepted the work, so a
   // waiter cannot find a point whose signal will never come. Clearing the slot hands the point
   // over; after a failed submit it stays in place and cleanup releases it.
   if (record->signal_points) {
      for (uint32_t i = 0; i < record->signal_count; i++) {
         if (!record->signal_points[i])
            continue;
         vk_timeline_point_install(device, record->signal_points[i]);
         record->signal_points[i] = nullptr;
      }
   }
   return VK_SUCCESS;
}

static void vk_queue_push(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   // Records are appended at the tail and taken from the head, so they are submitted in the order
   // of the calls. One signal is enough, as a single thread waits on push_cond.
   mtx_lock(&queue->mutex);
   vk_list_append(&queue->pending, &record->link);
   cnd_signal(&queue->push_cond);
   mtx_unlock(&queue->mutex);
}

// Whether a payload is a binary wait of the record's own (not taken over) that is signalled by
// the record too.
static bool vk_submit_signals(const vk_queue_submit_rec *record, const vk_sync_obj *sync)
{
   for (uint32_t i = 0; i < record->signal_count; i++) {
      if (record->signals[i].sync == sync)
         return true;
   }
   return false;
}

// Submits on the calling thread and destroys the record whatever the result.
static VkResult vk_queue_submit_immediate(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_device_obj *device = vk_queue_device(queue);
   const bool threads = vk_device_threads_submits(device);
   VkResult result = VK_SUCCESS;
   // Before the submit, so that the driver already waits on the copies. Just the shared payloads
   // are moved; the others are dealt with by the reset below.
   if (threads)
      result = vk_queue_submit_own_binary_waits(device, record, false);
   if (result == VK_SUCCESS)
      result = vk_queue_submit_now(queue, record);
   if (result == VK_SUCCESS && threads && record->has_binary_permanent_wait) {
      // A binary wait consumes the payload; with a submission thread about, it must be reset
      // here so that a later wait cannot see the old signal.
      vk_scratch<vk_sync_obj *> resets(&device->alloc);
      if (!resets.reserve(record->wait_count)) {
         result = vk_queue_report(queue, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      } else {
         uint32_t n = 0;
         for (uint32_t i = 0; i < record->wait_count; i++) {
            vk_sync_obj *sync = record->waits[i].sync;
            // Timelines keep their value and owned payloads are deleted with the record, so
            // neither is reset. A payload that the record also signals is left alone, because
            // resetting it would wipe out the new signal.
            if ((sync->flags & sync_flag_timeline) || record->wait_temps[i] ||
                vk_submit_signals(record, sync))
               continue;
            resets[n++] = sync;
         }
         result = vk_sync_reset_many(device, n, resets.data);
      }
   }
   vk_queue_submit_destroy(queue, record);
   return result;
}

// Takes ownership of the record in every case: it is queued, or destroyed before the return. A
// caller must not touch it afterwards, even on failure.
VkResult vk_queue_submit_dispatch(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_device_obj *device = vk_queue_device(queue);
   if (device->submit_mode == VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND &&
       queue->submit_mode != VK_QUEUE_SUBMIT_MODE_THREADED) {
      // Polls, without blocking, whether the signals for all the waits have been submitted. If so,
      // the record can go to the driver directly and no thread is needed yet.
      VkResult result = vk_sync_wait_many(device, record->wait_count, record->waits,
                                          sync_wait_pending, 0);
      if (result == VK_TIMEOUT) {
         // A wait whose signal has not been submitted yet: from now on this queue submits from
         // its thread.
         result = vk_queue_start_thread(queue);
         if (result != VK_SUCCESS) {
            vk_queue_submit_destroy(queue, record);
            return result;
         }
      } else if (result != VK_SUCCESS) {
         vk_queue_submit_destroy(queue, record);
         return result;
      }
   }

   // Read after the switch above, so the record that triggered the thread is itself the first to
   // go through it.
   switch (queue->submit_mode) {
   case VK_QUEUE_SUBMIT_MODE_DEFERRED:
      vk_queue_push(queue, record);
      // Tries at once, since the record may be ready already. The flush covers the device and not
      // just this queue, because a signal submitted here can release records held on another
      // queue.
      return vk_device_flush_deferred_submits(device);
   case VK_QUEUE_SUBMIT_MODE_THREADED: {
      // Done before queueing: once this call returns, the application may submit a new signal for
      // the same semaphore, which must not be mistaken for the one this record waits for.
      VkResult result = vk_queue_submit_own_binary_waits(device, record, true);
      if (result != VK_SUCCESS) {
         vk_queue_submit_destroy(queue, record);
         return result;
      }
      vk_queue_push(queue, record);
      return VK_SUCCESS;
   }
   default:
      return vk_queue_submit_immediate(queue, record);
   }
}

// Used for a fence without work and for idling. The payload stays with the caller, who must keep
// it alive until it is signalled. There are no waits, so the on-demand check in
// vk_queue_submit_dispatch is not needed.
VkResult vk_queue_submit_signal_only(vk_queue_obj *queue, vk_sync_obj *sync)
{
   vk_submit_counts c = {};
   c.signals = 1;
   vk_queue_submit_rec *record = vk_queue_submit_alloc(queue, c);
   if (!record)
      return vk_queue_report(queue, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   record->signals[0] = {sync, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
   switch (queue->submit_mode) {
   case VK_QUEUE_SUBMIT_MODE_DEFERRED:
      // Goes through the list like any other record, so the signal comes after the work queued
      // before it.
      vk_queue_push(queue, record);
      return vk_device_flush_deferred_submits(vk_queue_device(queue));
   case VK_QUEUE_SUBMIT_MODE_THREADED:
      vk_queue_push(queue, record);
      return VK_SUCCESS;
   default: {
      VkResult result = vk_queue_submit_now(queue, record);
      vk_queue_submit_destroy(queue, record);
      return result;
   }
   }
}

// Submits queued records one at a time in order. The mutex is held just to look at the list, so
// callers can keep queueing during a long wait. On failure it declares the queue lost and exits,
// leaving its record linked for teardown to free.
static int vk_queue_submit_thread(void *data)
{
   auto *queue = (vk_queue_obj *)data;
   vk_device_obj *device = vk_queue_device(queue);
   mtx_lock(&queue->mutex);
   while (queue->thread_run) {
      // Going back to the loop head after a wake-up checks both thread_run and the list again,
      // which covers a wake-up for shutdown and one without cause.
      if (vk_list_is_empty(&queue->pending)) {
         if (cnd_wait(&queue->push_cond, &queue->mutex) != thrd_success) {
            mtx_unlock(&queue->mutex);
            vk_queue_lost(queue, "cnd_wait failed");
            return 1;
         }
         continue;
      }
      // The record is looked at but not unlinked. Pushes touch only the tail, so it stays at the
      // head while the mutex is released.
      vk_queue_submit_rec *record =
         vk_list_entry(queue->pending.next, vk_queue_submit_rec, link);
      mtx_unlock(&queue->mutex);

      // Waits until the signals have been submitted, not until they have completed; waiting for
      // completion is left to the driver's submission.
      VkResult result =
         vk_sync_wait_submitted(device, record->wait_count, record->waits, VK_SYNC_NO_TIMEOUT);
      if (result != VK_SUCCESS) {
         vk_queue_lost(queue, "Wait for time points failed");
         return 1;
      }
      // The binary payloads whose signals were not submitted when the record was queued.
      result = vk_queue_submit_own_binary_waits(device, record, true);
      if (result != VK_SUCCESS) {
         vk_queue_lost(queue, "Failed to take over a binary wait");
         return 1;
      }
      result = vk_queue_submit_now(queue, record);
      if (result != VK_SUCCESS) {
         vk_queue_lost(queue, "queue::driver_submit failed");
         return 1;
      }
      // Done outside the mutex, since deleting payloads needs no access to the list. The memory
      // has to last until the record is unlinked, which is why cleanup and free are separate here.
      vk_queue_submit_cleanup(queue, record);
      mtx_lock(&queue->mutex);
      // Unlinked last, so that a waiter on pop_cond that sees an empty list knows the work has
      // been submitted.
      vk_list_remove(&record->link);
      vk_queue_submit_free(queue, record);
      cnd_broadcast(&queue->pop_cond);
   }
   mtx_unlock(&queue->mutex);
   return 0;
}

// Submits records from the head while they are ready, without blocking on their waits. A record
// that is not ready stops the pass, even if later ones could go, because a queue has to keep its
// order. The mutex is held throughout, so two flushes of one queue cannot overlap.
VkResult vk_queue_flush_deferred(vk_queue_obj *queue, uint32_t *submitted)
{
   vk_device_obj *device = vk_queue_device(queue);
   uint32_t count = 0;
   VkResult result = VK_SUCCESS;
   mtx_lock(&queue->mutex);
   while (!vk_list_is_empty(&queue->pending)) {
      vk_queue_submit_rec *record =
         vk_list_entry(queue->pending.next, vk_queue_submit_rec, link);
      bool ready = true;
      for (uint32_t i = 0; i < record->wait_count && ready; i++) {
         vk_sync_obj *sync = record->waits[i].sync;
         // Binary waits are not polled, since Vulkan requires the signal of a binary semaphore to
         // be submitted before the wait on it.
         if (!vk_sync_kind_is_timeline(sync->kind))
            continue;
         VkResult r =
            vk_sync_wait_one(device, sync, record->waits[i].value, sync_wait_pending, 0);
         // Not an error: the record stays at the head and is tried again by a later flush.
         if (r == VK_TIMEOUT) {
            ready = false;
         } else if (r != VK_SUCCESS) {
            result = vk_queue_lost(queue, "Wait for time points failed");
            ready = false;
         }
      }
      if (!ready)
         break;
      if (vk_queue_submit_now(queue, record) != VK_SUCCESS) {
         result = vk_queue_lost(queue, "queue::driver_submit failed");
         break;
      }
      vk_list_remove(&record->link);
      vk_queue_submit_destroy(queue, record);
      count++;
   }
   if (count)
      cnd_broadcast(&queue->pop_cond);
   mtx_unlock(&queue->mutex);
   // The number lets a caller see whether this pass made progress. With three records of which the
   // third is not ready, it is 2.
   if (submitted)
      *submitted = count;
   return result;
}

// ---------------------------------------------------------------------------------------------
// Entry points

// Builds, merges and dispatches the records of one call; build_one(i, &record) builds the i-th.
template <typename Build>
static VkResult vk_queue_submit_all(vk_queue_obj *queue, uint32_t count, Build build_one)
{
   // One record is held back so that the next can be merged into it. Suppose A and B each have a
   // command buffer, B also signals, and C has more work: A and B merge, C does not fit behind B's
   // signal, so A with B is dispatched and C is held until the end.
   vk_queue_submit_rec *held = nullptr;
   for (uint32_t i = 0; i < count; i++) {
      vk_queue_submit_rec *record = nullptr;
      VkResult result = build_one(i, &record);
      // Records dispatched in earlier rounds stay submitted; just the one being held is discarded.
      if (result != VK_SUCCESS) {
         if (held)
            vk_queue_submit_destroy(queue, held);
         return result;
      }
      if (!held) {
         held = record;
         continue;
      }
      vk_queue_submit_rec *merged = vk_queue_merge_submits(queue, held, record);
      if (merged) {
         held = merged;
         continue;
      }
      result = vk_queue_submit_dispatch(queue, held);
      // The old record belongs to the dispatch by now, even if that failed, so the new one is held
      // before the result is tested and is the one destroyed.
      held = record;
      if (result != VK_SUCCESS) {
         vk_queue_submit_destroy(queue, held);
         return result;
      }
   }
   // Needs at least one record. The entry points ensure this by answering a count of 0 before they
   // get here.
   return vk_queue_submit_dispatch(queue, held);
}

// The common start of the submission entry points: a lost device, or a call without work
// (only the fence, if any, is signalled), is answered at once in *result.
static bool vk_queue_entry_answered(vk_queue_obj *queue, VkFence _fence, uint32_t count,
                                    vk_fence_obj **fence, VkResult *result)
{
   *result = vk_device_check_lost(vk_queue_device(queue));
   if (*result != VK_SUCCESS)
      return true;
   *fence = _fence ? vk_fence_from_handle(_fence) : nullptr;
   // A call without submits may still bring a fence. It is signalled through the queue and not
   // directly, so that it follows the work submitted earlier.
   if (count)
      return false;
   *result = *fence ? vk_queue_submit_signal_only(queue, vk_fence_active_payload(*fence))
                    : VK_SUCCESS;
   return true;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueSubmit2(VkQueue _queue, uint32_t submitCount,
                                                       const VkSubmitInfo2 *pSubmits,
                                                       VkFence _fence)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_fence_obj *fence = nullptr;
   VkResult result;
   if (vk_queue_entry_answered(queue, _fence, submitCount, &fence, &result))
      return result;
   return vk_queue_submit_all(queue, submitCount, [&](uint32_t i, vk_queue_submit_rec **out) {
      const VkSubmitInfo2 *s = &pSubmits[i];
      vk_queue_submit_desc desc = {};
      desc.next = s->pNext;
      desc.command_buffer_count = s->commandBufferInfoCount;
      desc.command_buffers = s->pCommandBufferInfos;
      desc.wait_count = s->waitSemaphoreInfoCount;
      desc.waits = s->pWaitSemaphoreInfos;
      desc.signal_count = s->signalSemaphoreInfoCount;
      desc.signals = s->pSignalSemaphoreInfos;
      // The fence covers the whole call, so it goes with the last submit. With three submits, that
      // is index 2.
      desc.fence = i == submitCount - 1 ? fence : nullptr;
      desc.protected_submit = s->flags & VK_SUBMIT_PROTECTED_BIT;
      return vk_queue_build_submit(queue, &desc, out);
   });
}

// The semaphores of a sparse bind as submit infos (stage 0, device 0, the timeline value).
static void vk_sparse_semaphores(VkSemaphoreSubmitInfo *out, const VkSemaphore *sems,
                                 uint32_t count, const uint64_t *values)
{
   for (uint32_t i = 0; i < count; i++) {
      vk_semaphore_obj *sem = vk_semaphore_from_handle(sems[i]);
      out[i] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
      out[i].semaphore = sems[i];
      // Without an array of values a timeline gets 0, which as a wait is already met but as a
      // signal is rejected by vk_queue_build_submit.
      out[i].value = sem->type == VK_SEMAPHORE_TYPE_TIMELINE && values ? values[i] : 0;
   }
}

// Brings sparse binds into the same description as ordinary submits, so that merging, ordering and
// the submission modes work alike for both.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueBindSparse(VkQueue _queue, uint32_t bindInfoCount,
                                                          const VkBindSparseInfo *pBindInfo,
                                                          VkFence _fence)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_fence_obj *fence = nullptr;
   VkResult result;
   if (vk_queue_entry_answered(queue, _fence, bindInfoCount, &fence, &result))
      return result;
   vk_device_obj *device = vk_queue_device(queue);
   return vk_queue_submit_all(queue, bindInfoCount, [&](uint32_t i, vk_queue_submit_rec **out) {
      const VkBindSparseInfo *b = &pBindInfo[i];
      const VkTimelineSemaphoreSubmitInfo *tl = nullptr;
      for (auto *s = (const VkBaseInStructure *)b->pNext; s; s = s->pNext) {
         if (s->sType == VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO)
            tl = (const VkTimelineSemaphoreSubmitInfo *)s;
      }
      // These arrays live until the builder returns, which is long enough: vk_queue_build_submit
      // copies what it needs into the record.
      vk_scratch<VkSemaphoreSubmitInfo> waits(&device->alloc), signals(&device->alloc);
      if (!waits.reserve(b->waitSemaphoreCount) || !signals.reserve(b->signalSemaphoreCount))
         return vk_queue_report(queue, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      // A chained structure with a value count of 0 is treated as if it gave no values, so its
      // array pointer is not read.
      vk_sparse_semaphores(waits.data, b->pWaitSemaphores, b->waitSemaphoreCount,
                           tl && tl->waitSemaphoreValueCount ? tl->pWaitSemaphoreValues : nullptr);
      vk_sparse_semaphores(signals.data, b->pSignalSemaphores, b->signalSemaphoreCount,
                           tl && tl->signalSemaphoreValueCount ? tl->pSignalSemaphoreValues
                                                               : nullptr);
      vk_queue_submit_desc desc = {};
      desc.next = b->pNext;
      desc.wait_count = b->waitSemaphoreCount;
      desc.waits = waits.data;
      desc.signal_count = b->signalSemaphoreCount;
      desc.signals = signals.data;
      desc.buffer_bind_count = b->bufferBindCount;
      desc.buffer_binds = b->pBufferBinds;
      desc.image_opaque_bind_count = b->imageOpaqueBindCount;
      desc.image_opaque_binds = b->pImageOpaqueBinds;
      desc.image_bind_count = b->imageBindCount;
      desc.image_binds = b->pImageBinds;
      desc.fence = i == bindInfoCount - 1 ? fence : nullptr;
      return vk_queue_build_submit(queue, &desc, out);
   });
}

// Queues a signal behind all earlier work and waits for it on the host. The signal passes through
// the queue's own mode, so records still in the list of a threaded or deferred queue are waited
// for as well.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueWaitIdle(VkQueue _queue)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_device_obj *device = vk_queue_device(queue);
   VkResult result = vk_device_check_lost(device);
   if (result != VK_SUCCESS)
      return result;
   // Both features are required: a plain payload is enough for one signal, and the host must be
   // able to wait on it.
   const vk_sync_kind *kind = vk_sync_find_kind(device, sync_feat_binary | sync_feat_cpu_wait);
   if (!kind)
      return vk_queue_report(queue, VK_ERROR_FEATURE_NOT_PRESENT,
                             "No sync kind the host can wait on");
   vk_sync_obj *sync = nullptr;
   result = vk_sync_new(device, kind, 0, 0, &sync);
   if (result != VK_SUCCESS)
      return result;
   result = vk_queue_submit_signal_only(queue, sync);
   // Waits for completion and not just for submission, as the queue is idle only when the work is
   // done. The value is 0 because the payload is binary.
   if (result == VK_SUCCESS)
      result = vk_sync_wait_one(device, sync, 0, sync_wait_complete, VK_SYNC_NO_TIMEOUT);
   vk_sync_delete(device, sync);
   // A loss during the wait takes precedence over whatever the wait returned.
   if (vk_device_is_lost(device))
      return VK_ERROR_DEVICE_LOST;
   return vk_device_wait_result(device, result);
}

// The display event thread, vblank events and display fences. The kernel reports page flips and
// vblank sequences as events on the DRM descriptor; one thread per back-end reads them and runs
// the page-flip handler of the swapchains and the sequence handler of the fences below, holding
// wait_mutex. The thread polls a wake-up pipe beside the descriptor, so that stopping it never
// interrupts a handler, and it is joined with no lock held.

#include <cerrno>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xf86drm.h>

#include "util/os/os_time.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/wsi/wsi_display.h"

// Turns kernel display events into finished fences and swapchain progress.
// wsi_display_queue_vblank hands the kernel the address of a fence; it comes back in
// wsi_display_sequence_handler, which marks the fence received, and the thread then broadcasts
// wait_cond to wake wsi_display_fence_wait. The fence flags, the pending list and the thread state
// are shared under wait_mutex. A fence that waits for a vblank is freed by whichever comes last,
// its release or its event. The waiting paths start the thread on demand and report an error when
// it cannot be started.
static int wsi_display_event_thread(void *data)
{
   auto *b = (wsi_display_backend *)data;
   // The callers below start the thread with wait_mutex held, so this lock also waits until the
   // starter has let go of it.
   mtx_lock(&b->wait_mutex);
   const int fd = b->fd;
   const int wake = b->wake_fds[0];
   mtx_unlock(&b->wait_mutex);
   drmEventContext ctx = {};
   // libdrm calls sequence_handler only for a context of version 4 or later.
   ctx.version = 4;
   ctx.page_flip_handler2 = wsi_display_page_flip_handler;
   ctx.sequence_handler = wsi_display_sequence_handler;
   for (;;) {
      struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int n = poll(p, 2, -1);
      if (n <= 0)
         continue;
      if (p[1].revents)
         break;
      if (p[0].revents & (POLLERR | POLLNVAL | POLLHUP))
         break; // the descriptor is gone: nothing more will come
      if (!(p[0].revents & POLLIN))
         continue;
      // The handlers run inside drmHandleEvent, so they find wait_mutex held and must not lock it
      // again.
      mtx_lock(&b->wait_mutex);
      drmHandleEvent(fd, &ctx);
      // One read can deliver several events, and one broadcast covers them: each waiter checks its
      // own condition again.
      util_mono_cond_broadcast(&b->wait_cond);
      mtx_unlock(&b->wait_mutex);
   }
   return 0;
}

// Expects wait_mutex to be held, since it guards the running flag and the thread handle. A thread
// that already runs counts as success, so callers can ask before each wait.
bool wsi_display_start_event_thread(wsi_display_backend *b)
{
   if (b->event_thread_running)
      return true;
   if (b->fd < 0)
      return false;
   // A pipe left by an earlier failed thrd_create is used again. After a failed pipe2 both ends
   // are -1, so the next call tries afresh.
   if (b->wake_fds[0] < 0 && pipe2(b->wake_fds, O_CLOEXEC) != 0) {
      b->wake_fds[0] = b->wake_fds[1] = -1;
      return false;
   }
   if (thrd_create(&b->event_thread, wsi_display_event_thread, b) != thrd_success)
      return false;
   b->event_thread_running = true;
   return true;
}

// Takes the running flag and clears it in one locked step, so that a second stop returns early
// instead of joining the same thread twice.
void wsi_display_stop_event_thread(wsi_display_backend *b)
{
   mtx_lock(&b->wait_mutex);
   const bool running = b->event_thread_running;
   const thrd_t thread = b->event_thread;
   b->event_thread_running = false;
   if (running) {
      const char byte = 1;
      // The write is repeated after a signal: without the byte the thread could stay in its
      // endless poll and the join would hang.
      while (write(b->wake_fds[1], &byte, 1) < 0 && errno == EINTR) {
      }
   }
   mtx_unlock(&b->wait_mutex);
   if (!running)
      return;
   // The thread may need wait_mutex to finish its current event, so joining under it could
   // deadlock. The pipe stays open until here because the thread still polls its read end.
   thrd_join(thread, nullptr);
   close(b->wake_fds[0]);
   close(b->wake_fds[1]);
   b->wake_fds[0] = b->wake_fds[1] = -1;
}

// ---- fences ---------------------------------------------------------------------------------

wsi_display_fence *wsi_display_fence_new(wsi_display_backend *b, wsi_display_connector *c,
                                         wsi_display_image *image, bool device_event)
{
   auto *f = (wsi_display_fence *)vk_zalloc(b->alloc, sizeof(wsi_display_fence), 8,
                                            VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!f)
      return nullptr;
   f->backend = b;
   f->connector = c;
   f->image = image;
   f->device_event = device_event;
   return f;
}

static void wsi_display_fence_free(wsi_display_fence *f)
{
   // The allocation is zeroed, so a null link.next means that the fence never went on the pending
   // list.
   if (f->link.next)
      vk_list_remove(&f->link);
   vk_free(f->backend->alloc, f);
}

// Ends the owner's use of the fence; locked says whether the caller already holds wait_mutex. A
// device event fence goes at once, while a vblank fence whose event is still due must stay,
// because the kernel holds its address.
void wsi_display_fence_release(wsi_display_fence *f, bool locked)
{
   if (!f)
      return;
   wsi_display_backend *b = f->backend;
   if (!locked)
      mtx_lock(&b->wait_mutex);
   if (f->device_event) {
      wsi_display_fence_free(f);
   } else {
      f->destroyed = true;
      // The image may be gone by the time a late event arrives; with null here the handler leaves
      // it alone.
      f->image = nullptr;
      if (f->event_received)
         wsi_display_fence_free(f);
   }
   if (!locked)
      mtx_unlock(&b->wait_mutex);
}

void wsi_display_sequence_handler(int, uint64_t sequence, uint64_t ns, uint64_t user_data)
{
   auto *f = (wsi_display_fence *)(uintptr_t)user_data;
   wsi_display_backend *b = f->backend;
   // The signal comes before the handle is destroyed, and zeroing the handle keeps it from being
   // used twice.
   if (f->syncobj) {
      drmSyncobjSignal(b->syncobj_fd, &f->syncobj, 1);
      drmSyncobjDestroy(b->syncobj_fd, f->syncobj);
      f->syncobj = 0;
   }
   if (f->connector) {
      f->connector->last_vblank_seq = sequence;
      f->connector->last_vblank_ns = ns;
   }
   if (wsi_display_image *image = f->image) {
      if (image->state == WSI_IMAGE_WAITING) {
         image->state = WSI_IMAGE_READY;
         // A handler has no caller to return an error to, so a failed flip is left in the chain's
         // status.
         if (wsi_display_flip_next(image->chain) != VK_SUCCESS)
            image->chain->status = VK_ERROR_SURFACE_LOST_KHR;
      }
   }
   // A release that came first has set destroyed and left the freeing to this handler; one that
   // comes later sees this flag and frees the fence itself.
   f->event_received = true;
   if (f->destroyed)
      wsi_display_fence_free(f);
}

VkResult wsi_display_queue_vblank(wsi_display_fence *fence, wsi_display_backend *b,
                                  wsi_display_connector *c, uint32_t flags, uint64_t sequence,
                                  uint64_t *queued, bool locked)
{
   if (b->fd < 0)
      return VK_ERROR_INITIALIZATION_FAILED;
   // Sequences are queued on a CRTC, so a connector without one has its mode set first.
   if (!c->crtc_id && wsi_display_connector_set_mode(c, c->current_mode) != VK_SUCCESS)
      return VK_ERROR_INITIALIZATION_FAILED;
   for (;;) {
      uint64_t out = 0;
      if (drmCrtcQueueSequence(b->fd, c->crtc_id, flags, sequence, &out,
                               (uint64_t)(uintptr_t)fence) == 0) {
         if (queued)
            *queued = out;
         // Until its event comes the fence is on the pending list, so that finish frees it when
         // the event never comes.
         if (!locked)
            mtx_lock(&b->wait_mutex);
         // A fence queued again may still be linked, and appending it twice would corrupt the
         // list.
         if (!fence->link.next)
            vk_list_append(&b->pending_fences, &fence->link);
         if (!locked)
            mtx_unlock(&b->wait_mutex);
         return VK_SUCCESS;
      }
      if (errno != ENOMEM) {
         const struct timespec pause = {0, 100000000};
         nanosleep(&pause, nullptr);
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      }
      // The kernel's event queue is full. A caller that holds wait_mutex (the flip scheduling)
      // cannot wait for the event thread to drain it: it commits at once instead.
      if (locked)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      mtx_lock(&b->wait_mutex);
      const uint64_t now = (uint64_t)util_time_now_ns();
      // The wait for room is limited to 100 ms (100000000 ns). The sum stops at UINT64_MAX, as
      // wrapping round would give a deadline in the past.
      const uint64_t deadline = now > UINT64_MAX - 100000000ull ? UINT64_MAX : now + 100000000ull;
      if (!wsi_display_start_event_thread(b)) {
         mtx_unlock(&b->wait_mutex);
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      }
      const int r = util_mono_cond_wait_until(&b->wait_cond, &b->wait_mutex, deadline);
      mtx_unlock(&b->wait_mutex);
      if (r != thrd_success)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
}

// ---- the sync kind --------------------------------------------------------------------------

static VkResult wsi_display_fence_kind_init(vk_device_obj *, vk_sync_obj *, uint64_t)
{
   return VK_SUCCESS;
}

static void wsi_display_fence_finish(vk_device_obj *, vk_sync_obj *sync)
{
   wsi_display_fence_release(((wsi_display_fence_sync *)sync)->fence, false);
}

static VkResult wsi_display_fence_wait(vk_device_obj *, vk_sync_obj *sync, uint64_t, uint32_t,
                                       uint64_t deadline)
{
   wsi_display_fence *f = ((wsi_display_fence_sync *)sync)->fence;
   if (!f)
      return VK_ERROR_DEVICE_LOST;
   wsi_display_backend *b = f->backend;
   mtx_lock(&b->wait_mutex);
   VkResult result;
   bool timed_out = false;
   for (;;) {
      if (f->event_received) {
         result = VK_SUCCESS;
         break;
      }
      // A timeout is acted on one pass late, after event_received has been read again, so an event
      // that arrives right at the deadline still gives VK_SUCCESS.
      if (timed_out) {
         result = VK_TIMEOUT;
         break;
      }
      int r;
      if (f->device_event) {
         // Device events are signalled through hotplug_cond, so this wait does not start the event
         // thread.
         r = util_mono_cond_wait_until(&b->hotplug_cond, &b->wait_mutex, deadline);
      } else {
         if (!wsi_display_start_event_thread(b)) {
            result = VK_ERROR_DEVICE_LOST;
            break;
         }
         r = util_mono_cond_wait_until(&b->wait_cond, &b->wait_mutex, deadline);
      }
      if (r == thrd_timedout)
         timed_out = true;
      else if (r != thrd_success) {
         result = VK_ERROR_DEVICE_LOST;
         break;
      }
   }
   mtx_unlock(&b->wait_mutex);
   return result;
}

const vk_sync_kind wsi_display_fence_kind = {
   sizeof(wsi_display_fence_sync),
   sync_feat_binary | sync_feat_cpu_wait,
   wsi_display_fence_kind_init,
   wsi_display_fence_finish,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   wsi_display_fence_wait,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// X11 swapchains: creation and destruction, the two index queues, and the per-frame work of the
// software path that copies each frame into the window with core PutImage requests: present
// (queued for the swapchain's present-queue thread), the thread's copy, acquire, release and
// the wait for presents. The Present events of the window are read by the event thread.

#include <atomic>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/present.h>
#include <xcb/xcb.h>

#include "util/mono_cond.h"
#include "util/os_time.h"
#include "util/ring_vector.h"
#include "vulkan/runtime/object.h"
#include "vulkan/wsi/wsi_x11.h"

namespace {

// An index queue: image indices handed between threads; UINT32_MAX wakes a waiter without
// naming an image.
struct index_queue {
   util_ringvec ring;
   mtx_t mutex;
   util_mono_cond cond;
   bool live;
};

struct x11_image {
   wsi_image_obj base;
   uint64_t present_id;
   VkPresentModeKHR present_mode;
};

struct x11_swapchain {
   wsi_swapchain_obj base;
   xcb_connection_t *conn;
   xcb_window_t window;
   xcb_gcontext_t gc;
   uint8_t depth;
   VkExtent2D extent;
   uint32_t event_id;
   xcb_special_event_t *special_event;
   std::atomic<int32_t> status;
   index_queue present_queue;
   index_queue acquire_queue;
   thrd_t queue_thread;
   thrd_t event_thread;
   bool queue_thread_started, event_thread_started;
   mtx_t thread_state_lock;
   util_mono_cond thread_state_cond;
   mtx_t present_progress_lock;
   util_mono_cond present_progress_cond;
   uint64_t present_id_reached;
   VkResult present_progress_error;
   bool locks_live;
   int wake_fd; // wakes the event thread for destruction
   x11_image *images;
};

x11_swapchain *x11_chain(wsi_swapchain_obj *chain)
{
   return (x11_swapchain *)chain;
}

// ---------------------------------------------------------------------------------------------
// Index queues

bool queue_init(index_queue *q, uint32_t capacity)
{
   if (!util_ringvec_init(&q->ring, capacity, sizeof(uint32_t)))
      return false;
   if (util_mono_cond_init(&q->cond) != thrd_success) {
      free(q->ring.data);
      return false;
   }
   if (mtx_init(&q->mutex, mtx_plain) != thrd_success) {
      util_mono_cond_destroy(&q->cond);
      free(q->ring.data);
      return false;
   }
   q->live = true;
   return true;
}

void queue_finish(index_queue *q)
{
   if (!q->live)
      return;
   mtx_destroy(&q->mutex);
   util_mono_cond_destroy(&q->cond);
   free(q->ring.data);
   q->live = false;
}

void queue_push(index_queue *q, uint32_t index)
{
   mtx_lock(&q->mutex);
   if (q->ring.head == q->ring.tail)
      util_mono_cond_signal(&q->cond);
   // The ring holds more than every image plus the sentinel, so it never needs to grow.
   if (uint32_t *slot = (uint32_t *)util_ringvec_push(&q->ring))
      *slot = index;
   mtx_unlock(&q->mutex);
}

// The oldest entry, waiting until the absolute monotonic deadline (UINT64_MAX: none).
VkResult queue_pull(index_queue *q, uint32_t *index, uint64_t deadline)
{
   VkResult result = VK_SUCCESS;
   mtx_lock(&q->mutex);
   while (q->ring.head == q->ring.tail) {
      int r;
      if (deadline == UINT64_MAX) {
         r = util_mono_cond_wait(&q->cond, &q->mutex);
      } else {
         const struct timespec ts = {(time_t)(deadline / 1000000000ull),
                                     (long)(deadline % 1000000000ull)};
         r = util_mono_cond_timedwait(&q->cond, &q->mutex, &ts);
      }
      if (r != thrd_success) {
         result = r == thrd_timedout ? VK_TIMEOUT : VK_ERROR_OUT_OF_DATE_KHR;
         break;
      }
   }
   if (result == VK_SUCCESS)
      *index = *(uint32_t *)util_ringvec_pop(&q->ring);
   mtx_unlock(&q->mutex);
   return result;
}

// ---------------------------------------------------------------------------------------------
// Status

// Folds a result into the sticky status (SUCCESS, then SUBOPTIMAL, then an error, never back);
// an error releases the present-id waiters. Called with the thread-state lock held.
VkResult fold_result(x11_swapchain *chain, VkResult result)
{
   const int32_t old = chain->status.load();
   if (old < 0)
      return (VkResult)old;
   if (result < 0) {
      chain->status.store(result);
      mtx_lock(&chain->present_progress_lock);
      chain->present_id_reached = UINT64_MAX;
      chain->present_progress_error = result;
      util_mono_cond_broadcast(&chain->present_progress_cond);
      mtx_unlock(&chain->present_progress_lock);
      util_mono_cond_broadcast(&chain->thread_state_cond);
      return result;
   }
   if (result == VK_SUBOPTIMAL_KHR && !chain->base.wsi->x11_ignore_suboptimal) {
      chain->status.store(VK_SUBOPTIMAL_KHR);
      return VK_SUBOPTIMAL_KHR;
   }
   return (VkResult)old;
}

VkResult fold_locked(x11_swapchain *chain, VkResult result)
{
   mtx_lock(&chain->thread_state_lock);
   const VkResult out = fold_result(chain, result);
   mtx_unlock(&chain->thread_state_lock);
   return out;
}

// ---------------------------------------------------------------------------------------------
// Present by copy

VkResult present_by_copy(x11_swapchain *chain, uint32_t index)
{
   const wsi_image_obj &image = chain->images[index].base;
   xcb_connection_t *conn = chain->conn;
   const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(conn, chain->window);
   const uint32_t max_len = xcb_get_maximum_request_length(conn); // in 4-byte units
   const uint32_t pitch = image.row_pitches[0];
   const uint32_t height = chain->extent.height;
   const uint8_t *pixels = (const uint8_t *)image.cpu_map;
   const uint64_t whole = (uint64_t)pitch * height;
   // Every PutImage stays within the server's request length (24 bytes of header).
   uint32_t rows_per_request = height;
   if ((whole + 24) / 4 >= max_len)
      rows_per_request = (uint32_t)(((uint64_t)max_len * 4 - 24) / pitch);
   if (rows_per_request == 0)
      rows_per_request = 1;
   for (uint32_t y = 0; y < height && pixels; y += rows_per_request) {
      const uint32_t rows = height - y < rows_per_request ? height - y : rows_per_request;
      xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, chain->window, chain->gc,
                    (uint16_t)(pitch / 4), (uint16_t)rows, 0, (int16_t)y, 0, chain->depth,
                    pitch * rows, pixels + (size_t)y * pitch);
   }
   xcb_flush(conn);
   xcb_get_geometry_reply_t *geom = xcb_get_geometry_reply(conn, geometry, nullptr);
   VkResult result = VK_SUCCESS;
   if (!geom)
      result = VK_ERROR_SURFACE_LOST_KHR;
   else if (geom->width != chain->extent.width || geom->height != chain->extent.height)
      result = VK_ERROR_OUT_OF_DATE_KHR;
   free(geom);
   // The image is free again whatever the result.
   queue_push(&chain->acquire_queue, index);
   return result;
}

// ---------------------------------------------------------------------------------------------
// Threads

int present_queue_thread(void *arg)
{
   x11_swapchain *chain = (x11_swapchain *)arg;
   VkResult result = VK_SUCCESS;
   while (chain->status.load() >= 0) {
      uint32_t index = 0;
      if (queue_pull(&chain->present_queue, &index, UINT64_MAX) != VK_SUCCESS) {
         result = VK_ERROR_OUT_OF_DATE_KHR;
         break;
      }
      if (chain->status.load() < 0 || index == UINT32_MAX)
         break;
      mtx_lock(&chain->thread_state_lock);
      result = present_by_copy(chain, index);
      if (result < 0) {
         mtx_unlock(&chain->thread_state_lock);
         break;
      }
      fold_result(chain, result);
      // A copy is complete once the server has it: raise the presents reached.
      if (chain->images[index].present_id) {
         mtx_lock(&chain->present_progress_lock);
         if (chain->images[index].present_id > chain->present_id_reached)
            chain->present_id_reached = chain->images[index].present_id;
         util_mono_cond_broadcast(&chain->present_progress_cond);
         mtx_unlock(&chain->present_progress_lock);
      }
      util_mono_cond_signal(&chain->thread_state_cond);
      mtx_unlock(&chain->thread_state_lock);
   }
   mtx_lock(&chain->thread_state_lock);
   fold_result(chain, result);
   mtx_unlock(&chain->thread_state_lock);
   queue_push(&chain->acquire_queue, UINT32_MAX);
   return 0;
}

// One Present event of the window: a destroyed window loses the surface, a resize makes the
// swapchain suboptimal.
VkResult judge_event(const x11_swapchain *chain, const xcb_generic_event_t *event)
{
   if (((const xcb_present_generic_event_t *)event)->evtype != XCB_PRESENT_CONFIGURE_NOTIFY)
      return VK_SUCCESS;
   const auto *c = (const xcb_present_configure_notify_event_t *)event;
   if (c->pixmap_flags & 1)
      return VK_ERROR_SURFACE_LOST_KHR;
   if (c->width != chain->extent.width || c->height != chain->extent.height)
      return VK_SUBOPTIMAL_KHR;
   return VK_SUCCESS;
}

// Reads the window's Present events. It never blocks on the connection alone: a destroyed
// window sends nothing more, so destruction wakes the thread through its own descriptor. Other
// readers of the connection may queue the events without the socket showing them, hence the
// bounded wait.
int present_event_thread(void *arg)
{
   x11_swapchain *chain = (x11_swapchain *)arg;
   while (chain->status.load() >= 0) {
      xcb_generic_event_t *event = xcb_poll_for_special_event(chain->conn, chain->special_event);
      if (!event && !xcb_connection_has_error(chain->conn)) {
         pollfd fds[2] = {{xcb_get_file_descriptor(chain->conn), POLLIN, 0},
                          {chain->wake_fd, POLLIN, 0}};
         poll(fds, 2, 20);
         if (fds[1].revents)
            break;
         continue;
      }
      mtx_lock(&chain->thread_state_lock);
      fold_result(chain, event ? judge_event(chain, event) : VK_ERROR_SURFACE_LOST_KHR);
      mtx_unlock(&chain->thread_state_lock);
      free(event);
   }
   return 0;
}

// ---------------------------------------------------------------------------------------------
// Swapchain operations

wsi_image_obj *x11_get_image(wsi_swapchain_obj *chain, uint32_t index)
{
   return &x11_chain(chain)->images[index].base;
}

VkResult x11_acquire_image(wsi_swapchain_obj *_chain, const VkAcquireNextImageInfoKHR *info,
                           uint32_t *index)
{
   x11_swapchain *chain = x11_chain(_chain);
   if (chain->status.load() < 0)
      return (VkResult)chain->status.load();
   const uint64_t deadline = util_time_abs_timeout((int64_t)info->timeout);
   uint32_t i = 0;
   VkResult result = queue_pull(&chain->acquire_queue, &i, deadline);
   if (result == VK_TIMEOUT)
      return info->timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
   if (result < 0)
      return fold_locked(chain, result);
   if (chain->status.load() < 0 || i == UINT32_MAX) {
      // The sentinel names no image: hand it on so that every other waiter wakes too.
      if (i == UINT32_MAX)
         queue_push(&chain->acquire_queue, UINT32_MAX);
      return chain->status.load() < 0 ? (VkResult)chain->status.load()
                                      : VK_ERROR_OUT_OF_DATE_KHR;
   }
   *index = i;
   return (VkResult)chain->status.load();
}

VkResult x11_queue_present(wsi_swapchain_obj *_chain, uint32_t index, uint64_t present_id,
                           const VkPresentRegionKHR *)
{
   x11_swapchain *chain = x11_chain(_chain);
   const int32_t status = chain->status.load();
   if (status < 0)
      return (VkResult)status;
   chain->images[index].present_id = present_id;
   chain->images[index].present_mode = chain->base.present_mode;
   queue_push(&chain->present_queue, index);
   return (VkResult)chain->status.load();
}

VkResult x11_release_images(wsi_swapchain_obj *_chain, uint32_t count, const uint32_t *indices)
{
   x11_swapchain *chain = x11_chain(_chain);
   if (chain->status.load() == VK_ERROR_SURFACE_LOST_KHR)
      return VK_ERROR_SURFACE_LOST_KHR;
   for (uint32_t i = 0; i < count; i++)
      queue_push(&chain->acquire_queue, indices[i]);
   return VK_SUCCESS;
}

VkResult x11_wait_for_present(wsi_swapchain_obj *_chain, uint64_t present_id, uint64_t timeout)
{
   x11_swapchain *chain = x11_chain(_chain);
   const uint64_t deadline = timeout ? util_time_abs_timeout((int64_t)timeout) : 0;
   // Only a swapchain made with present waits has the timeline to wait on.
   if (chain->base.present_wait_enabled && chain->base.present_id_timeline) {
      const VkResult r = wsi_swapchain_wait_present_id(&chain->base, present_id, timeout);
      if (r != VK_SUCCESS)
         return r;
   }
   VkResult result = VK_SUCCESS;
   mtx_lock(&chain->present_progress_lock);
   while (chain->present_id_reached < present_id) {
      if (deadline == 0 || deadline <= (uint64_t)util_time_now_ns()) {
         result = VK_TIMEOUT;
         break;
      }
      int r;
      if (deadline == UINT64_MAX) {
         r = util_mono_cond_wait(&chain->present_progress_cond, &chain->present_progress_lock);
      } else {
         const struct timespec ts = {(time_t)(deadline / 1000000000ull),
                                     (long)(deadline % 1000000000ull)};
         r = util_mono_cond_timedwait(&chain->present_progress_cond,
                                      &chain->present_progress_lock, &ts);
      }
      if (r != thrd_success && r != thrd_timedout) {
         result = VK_ERROR_DEVICE_LOST;
         break;
      }
   }
   if (result == VK_SUCCESS)
      result = chain->present_progress_error;
   mtx_unlock(&chain->present_progress_lock);
   return result;
}

void x11_set_present_mode(wsi_swapchain_obj *chain, VkPresentModeKHR mode)
{
   chain->present_mode = mode;
}

void free_record(x11_swapchain *chain, const VkAllocationCallbacks *alloc)
{
   queue_finish(&chain->present_queue);
   queue_finish(&chain->acquire_queue);
   if (chain->locks_live) {
      util_mono_cond_destroy(&chain->present_progress_cond);
      util_mono_cond_destroy(&chain->thread_state_cond);
      mtx_destroy(&chain->thread_state_lock);
      mtx_destroy(&chain->present_progress_lock);
   }
   if (chain->wake_fd >= 0)
      close(chain->wake_fd);
   chain->~x11_swapchain();
   vk_free(alloc, chain);
}

// Ends both threads without waiting for the server: the queue thread takes the sentinel, the
// event thread its wake-up descriptor.
void stop_threads(x11_swapchain *chain)
{
   mtx_lock(&chain->thread_state_lock);
   fold_result(chain, VK_ERROR_OUT_OF_DATE_KHR);
   mtx_unlock(&chain->thread_state_lock);
   if (chain->queue_thread_started) {
      queue_push(&chain->present_queue, UINT32_MAX);
      thrd_join(chain->queue_thread, nullptr);
      chain->queue_thread_started = false;
   }
   if (chain->event_thread_started) {
      const uint64_t one = 1;
      if (write(chain->wake_fd, &one, sizeof(one)) != (ssize_t)sizeof(one))
         fold_locked(chain, VK_ERROR_OUT_OF_DATE_KHR); // the status already stops the thread
      thrd_join(chain->event_thread, nullptr);
      chain->event_thread_started = false;
   }
}

// Server objects and the common parts; the record itself stays.
void release_all(x11_swapchain *chain, uint32_t image_count)
{
   for (uint32_t i = 0; i < image_count; i++)
      wsi_image_release(&chain->base, &chain->images[i].base);
   if (chain->special_event) {
      xcb_present_select_input(chain->conn, chain->event_id, chain->window, 0);
      xcb_unregister_for_special_event(chain->conn, chain->special_event);
      chain->special_event = nullptr;
   }
   if (chain->gc)
      xcb_free_gc(chain->conn, chain->gc);
   chain->gc = 0;
   xcb_flush(chain->conn);
   wsi_swapchain_teardown(&chain->base);
}

VkResult x11_destroy_swapchain(wsi_swapchain_obj *_chain, const VkAllocationCallbacks *alloc)
{
   x11_swapchain *chain = x11_chain(_chain);
   stop_threads(chain);
   release_all(chain, chain->base.image_count);
   free_record(chain, alloc);
   return VK_SUCCESS;
}

// The image count: the application's, raised to the back-end's minimum when the mode needs
// the mailbox count or the options ask for it.
uint32_t image_count_for(const wsi_device_state *wsi, const wsi_x11_connection *info,
                         const VkSwapchainCreateInfoKHR *create, VkPresentModeKHR mode)
{
   uint32_t count = create->minImageCount;
   if (wsi->x11_strict_image_count)
      return count;
   const auto needs_mailbox_count = [&](VkPresentModeKHR m) {
      return m == VK_PRESENT_MODE_MAILBOX_KHR ||
             (m == VK_PRESENT_MODE_IMMEDIATE_KHR && info->is_xwayland &&
              wsi->x11_xwayland_wait_ready);
   };
   if (needs_mailbox_count(mode) || wsi->x11_ensure_min_image_count) {
      const uint32_t min = wsi_x11_min_image_count(
         wsi, info->is_xwayland,
         needs_mailbox_count(create->presentMode) ? VK_PRESENT_MODE_MAILBOX_KHR
                                                  : VK_PRESENT_MODE_MAX_ENUM_KHR);
      if (count < min)
         count = min;
   }
   return count;
}

bool init_locks(x11_swapchain *chain)
{
   if (mtx_init(&chain->present_progress_lock, mtx_plain) != thrd_success)
      return false;
   if (mtx_init(&chain->thread_state_lock, mtx_plain) != thrd_success) {
      mtx_destroy(&chain->present_progress_lock);
      return false;
   }
   if (util_mono_cond_init(&chain->thread_state_cond) != thrd_success) {
      mtx_destroy(&chain->thread_state_lock);
      mtx_destroy(&chain->present_progress_lock);
      return false;
   }
   if (util_mono_cond_init(&chain->present_progress_cond) != thrd_success) {
      util_mono_cond_destroy(&chain->thread_state_cond);
      mtx_destroy(&chain->thread_state_lock);
      mtx_destroy(&chain->present_progress_lock);
      return false;
   }
   chain->locks_live = true;
   return true;
}

void set_adaptive_sync(const wsi_device_state *wsi, xcb_connection_t *conn, xcb_window_t window)
{
   static const char name[] = "_VARIABLE_REFRESH";
   xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, sizeof(name) - 1, name), nullptr);
   if (!atom)
      return;
   if (wsi->enable_adaptive_sync) {
      const uint32_t one = 1;
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32,
                          1, &one);
   } else {
      xcb_delete_property(conn, window, atom->atom);
   }
   free(atom);
}

} // namespace

uint32_t wsi_x11_queue_capacity(uint32_t image_count)
{
   uint32_t n = 4;
   while (n <= image_count)
      n *= 2;
   return n;
}

VkResult wsi_x11_create_swapchain(wsi_surface_base *_surface, VkDevice device,
                                  wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                  const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out)
{
   const wsi_x11_surface *surface = (const wsi_x11_surface *)_surface;
   const VkPresentModeKHR mode = wsi_present_mode_override(wsi, info);
   if (surface->platform == WSI_PLATFORM_XLIB &&
       !wsi_x11_xlib_thread_check((_XDisplay *)surface->connection))
      return VK_ERROR_UNKNOWN;
   xcb_connection_t *conn = wsi_x11_surface_connection(surface);
   const wsi_x11_connection *conn_info = wsi_x11_connection_info(wsi, conn);
   if (!conn_info)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // Only the software path, which copies frames with PutImage, is built.
   if (!wsi->sw)
      return VK_ERROR_INITIALIZATION_FAILED;
   const uint32_t count = image_count_for(wsi, conn_info, info, mode);

   xcb_get_geometry_reply_t *geom =
      xcb_get_geometry_reply(conn, xcb_get_geometry(conn, surface->window), nullptr);
   if (!geom)
      return VK_ERROR_SURFACE_LOST_KHR;
   const uint8_t depth = geom->depth;
   const uint32_t cur_w = geom->width, cur_h = geom->height;
   free(geom);

   const size_t size = sizeof(x11_swapchain) + sizeof(x11_image) * count;
   void *block = vk_zalloc(alloc, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!block)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   x11_swapchain *chain = new (block) x11_swapchain{};
   chain->images = (x11_image *)(chain + 1);
   chain->wake_fd = eventfd(0, EFD_CLOEXEC);
   if (chain->wake_fd < 0 || !init_locks(chain)) {
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }

   const wsi_cpu_image_params cpu = {WSI_IMAGE_CPU, nullptr};
   VkResult result = wsi_swapchain_setup(wsi, &chain->base, device, info, &cpu, alloc);
   if (result != VK_SUCCESS) {
      free_record(chain, alloc);
      return result;
   }

   wsi_swapchain_obj *base = &chain->base;
   base->destroy = x11_destroy_swapchain;
   base->get_wsi_image = x11_get_image;
   base->acquire_next_image = x11_acquire_image;
   base->queue_present = x11_queue_present;
   base->wait_for_present = x11_wait_for_present;
   base->wait_for_present2 = x11_wait_for_present;
   base->release_images = x11_release_images;
   base->set_present_mode = x11_set_present_mode;
   base->present_mode = mode;
   base->image_count = count;
   chain->conn = conn;
   chain->window = surface->window;
   chain->depth = depth;
   chain->extent = info->imageExtent;
   chain->status.store(VK_SUCCESS);
   chain->present_progress_error = VK_SUCCESS;
   if (!wsi->x11_ignore_suboptimal &&
       (cur_w != info->imageExtent.width || cur_h != info->imageExtent.height))
      chain->status.store(VK_SUBOPTIMAL_KHR);

   chain->event_id = xcb_generate_id(conn);
   xcb_present_select_input(conn, chain->event_id, chain->window,
                            XCB_PRESENT_EVENT_MASK_CONFIGURE_NOTIFY |
                               XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY |
                               XCB_PRESENT_EVENT_MASK_IDLE_NOTIFY);
   chain->special_event = xcb_register_for_special_xge(conn, &xcb_present_id, chain->event_id,
                                                       nullptr);
   chain->gc = xcb_generate_id(conn);
   if (!chain->gc) {
      release_all(chain, 0);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   const uint32_t no_exposures = 0;
   xcb_create_gc(conn, chain->gc, chain->window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);

   for (uint32_t i = 0; i < count; i++) {
      result = wsi_image_new(base, &base->image_info, &chain->images[i].base);
      if (result != VK_SUCCESS) {
         release_all(chain, i);
         free_record(chain, alloc);
         return result;
      }
   }

   const uint32_t capacity = wsi_x11_queue_capacity(count);
   if (!queue_init(&chain->present_queue, capacity) ||
       !queue_init(&chain->acquire_queue, capacity)) {
      release_all(chain, count);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   for (uint32_t i = 0; i < count; i++)
      queue_push(&chain->acquire_queue, i);

   if (thrd_create(&chain->queue_thread, present_queue_thread, chain) != thrd_success) {
      release_all(chain, count);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   chain->queue_thread_started = true;
   if (thrd_create(&chain->event_thread, present_event_thread, chain) != thrd_success) {
      stop_threads(chain);
      release_all(chain, count);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   chain->event_thread_started = true;
   set_adaptive_sync(wsi, conn, chain->window);
   xcb_flush(conn);
   *out = base;
   return VK_SUCCESS;
}

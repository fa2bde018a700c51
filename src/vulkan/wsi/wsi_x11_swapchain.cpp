// X11 swapchains: creation and destruction, the server-side objects of every image on the three
// presentation paths (DRI3 pixmaps from dma-bufs, MIT-SHM pixmaps, plain copy), and the two index
// queues. The per-frame work and the threads are in wsi_x11_present.cpp.

#include <cstring>
#include <new>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

// The fence library declares its functions without C linkage.
extern "C" {
#include <X11/xshmfence.h>
}
#include <xcb/dri3.h>
#include <xcb/present.h>
#include <xcb/shm.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "util/os/os_file.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_x11_swapchain.h"

// ---------------------------------------------------------------------------------------------
// Index queues

bool wsi_x11_queue_init(wsi_x11_index_queue *q, uint32_t capacity)
{
   // Each later step undoes the earlier ones when it fails, so a failed initialisation holds
   // nothing. live is then never set, and wsi_x11_queue_finish has nothing to do for that queue.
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

// Relies on live being false in a queue that was never initialised. free_record calls this for
// both queues at whatever stage creation stopped, and with explicit sync the acquire queue is
// never set up at all.
void wsi_x11_queue_finish(wsi_x11_index_queue *q)
{
   if (!q->live)
      return;
   mtx_destroy(&q->mutex);
   util_mono_cond_destroy(&q->cond);
   free(q->ring.data);
   q->live = false;
}

void wsi_x11_queue_push(wsi_x11_index_queue *q, uint32_t index)
{
   mtx_lock(&q->mutex);
   // A puller waits only while head equals tail, so only the push that ends the empty state
   // signals. The signal precedes the store, but the mutex is held until the index is written, so
   // the woken thread cannot read an unfilled slot.
   if (q->ring.head == q->ring.tail)
      util_mono_cond_signal(&q->cond);
   // The ring holds more than every image plus the sentinel, so it never needs to grow.
   if (uint32_t *slot = (uint32_t *)util_ringvec_push(&q->ring))
      *slot = index;
   mtx_unlock(&q->mutex);
}

// Takes the oldest index, or waits for one until deadline. On VK_TIMEOUT or an error *index is
// left untouched and nothing is removed from the ring.
VkResult wsi_x11_queue_pull(wsi_x11_index_queue *q, uint32_t *index, uint64_t deadline)
{
   VkResult result = VK_SUCCESS;
   mtx_lock(&q->mutex);
   // A wake-up proves nothing by itself, so the ring is tested again each time. The deadline is
   // passed on unchanged, so repeated wake-ups do not lengthen the wait.
   while (q->ring.head == q->ring.tail) {
      const int r = util_mono_cond_wait_until(&q->cond, &q->mutex, deadline);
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

// The result is the smallest power of two, from 4 up, that is strictly greater than image_count,
// which leaves a slot for the UINT32_MAX sentinel when every image is queued. 3 images give 4, but
// 4 images give 8, because 4 <= 4 doubles once more.
uint32_t wsi_x11_queue_capacity(uint32_t image_count)
{
   uint32_t n = 4;
   while (n <= image_count)
      n *= 2;
   return n;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Images

uint8_t *alloc_shm(wsi_image_obj *_image, uint32_t size)
{
   // The cast needs the common image to sit at the start of wsi_x11_image.
   wsi_x11_image *image = (wsi_x11_image *)_image;
   const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
   if (id < 0)
      return nullptr;
   // Attaching must come before the removal mark, because our attachment is what keeps the segment
   // alive afterwards. Linux still lets the server attach by id to a segment so marked, which
   // image_init depends on. If attaching failed, the mark destroys the segment at once.
   void *addr = shmat(id, nullptr, 0);
   // Removed with its last attachment: ours and the server's.
   shmctl(id, IPC_RMID, nullptr);
   // shmat reports failure as -1, not null. The image then keeps its null shm_address, which
   // image_init takes as the sign that there is no segment.
   if (addr == (void *)-1)
      return nullptr;
   image->shm_id = id;
   image->shm_address = addr;
   return (uint8_t *)addr;
}

// The idle fence: shared memory the server triggers when it is done with the pixmap, made into
// a SYNC fence of the server. It starts triggered, so every image starts idle.
VkResult make_idle_fence(wsi_x11_swapchain *chain, wsi_x11_image *image)
{
   const int fd = xshmfence_alloc_shm();
   if (fd < 0)
      return VK_ERROR_INITIALIZATION_FAILED;
   // Until the descriptor is handed to xcb it belongs to this function, so a failed mapping has to
   // close it.
   image->shm_fence = xshmfence_map_shm(fd);
   if (!image->shm_fence) {
      close(fd);
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   image->sync_fence = xcb_generate_id(chain->conn);
   // xcb takes over fd and closes it once sent, so there is no close on this path. The pixmap only
   // tells the server which screen the fence belongs to, but it must already exist. The 0 creates
   // the fence untriggered; the trigger that follows goes through our own mapping of the same
   // memory.
   xcb_dri3_fence_from_fd(chain->conn, image->pixmap, image->sync_fence, 0, fd);
   xshmfence_trigger(image->shm_fence);
   return VK_SUCCESS;
}

// A known modifier needs the multi-plane request, which carries it along with a pitch and offset
// for each plane. Without one the single-buffer request is used, which describes only plane 0 and
// leaves the layout to be agreed outside the protocol.
VkResult make_dri3_pixmap(wsi_x11_swapchain *chain, wsi_x11_image *image)
{
   xcb_connection_t *conn = chain->conn;
   const wsi_image_obj &img = image->base;
   image->pixmap = xcb_generate_id(conn);
   xcb_void_cookie_t cookie;
   if (img.drm_modifier != WSI_DRM_FORMAT_MOD_INVALID) {
      int fds[4];
      for (uint32_t p = 0; p < img.num_planes; p++) {
         // xcb closes the descriptors it sends, so each plane gets its own duplicate and the image
         // keeps dma_buf_fd. The planes all lie in that one buffer and differ by offset and pitch.
         fds[p] = util_fd_dup_cloexec(img.dma_buf_fd);
         if (fds[p] < 0) {
            for (uint32_t q = 0; q < p; q++)
               close(fds[q]);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
         }
      }
      cookie = xcb_dri3_pixmap_from_buffers_checked(
         conn, image->pixmap, chain->window, (uint8_t)img.num_planes,
         (uint16_t)chain->extent.width, (uint16_t)chain->extent.height, img.row_pitches[0],
         img.offsets[0], img.row_pitches[1], img.offsets[1], img.row_pitches[2], img.offsets[2],
         img.row_pitches[3], img.offsets[3], chain->depth, 32, img.drm_modifier, fds);
   } else {
      const int fd = util_fd_dup_cloexec(img.dma_buf_fd);
      if (fd < 0)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      cookie = xcb_dri3_pixmap_from_buffer_checked(
         conn, image->pixmap, chain->window, img.sizes[0], (uint16_t)chain->extent.width,
         (uint16_t)chain->extent.height, (uint16_t)img.row_pitches[0], chain->depth, 32, fd);
   }
   // Checking the cookie waits for the server's answer, so a refused buffer makes image creation
   // fail here instead of surfacing later as an asynchronous error on the connection.
   if (xcb_generic_error_t *error = xcb_request_check(conn, cookie)) {
      free(error);
      image->pixmap = 0; // the server made none
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   return VK_SUCCESS;
}

VkResult import_syncobjs(wsi_x11_swapchain *chain, wsi_x11_image *image)
{
   // The two enum values also index dri3_syncobjs, which free_server_objects walks from 0 to 1.
   for (uint32_t e = WSI_ES_ACQUIRE; e <= WSI_ES_RELEASE; e++) {
      const int fd = util_fd_dup_cloexec(image->base.explicit_sync[e].fd);
      if (fd < 0)
         return VK_ERROR_INITIALIZATION_FAILED;
      const uint32_t id = xcb_generate_id(chain->conn);
      xcb_generic_error_t *error = xcb_request_check(
         chain->conn, wsi_x11_dri3_import_syncobj_checked(chain->conn, id, chain->window, fd));
      if (error) {
         free(error);
         return VK_ERROR_INITIALIZATION_FAILED;
      }
      // Stored only after the server has accepted the import, so when the second import fails just
      // the first is freed later.
      image->dri3_syncobjs[e] = id;
   }
   return VK_SUCCESS;
}

// The server objects of an image; the common image itself stays.
void free_server_objects(wsi_x11_swapchain *chain, wsi_x11_image *image)
{
   // Zero or null marks an object that was not made, which lets this run on an image abandoned
   // halfway through image_init. The requests are only buffered here; release_all flushes them.
   xcb_connection_t *conn = chain->conn;
   if (image->sync_fence)
      xcb_sync_destroy_fence(conn, image->sync_fence);
   if (image->shm_fence)
      xshmfence_unmap_shm(image->shm_fence);
   if (image->pixmap)
      xcb_free_pixmap(conn, image->pixmap);
   if (image->update_region)
      xcb_xfixes_destroy_region(conn, image->update_region);
   for (uint32_t e = 0; e < 2; e++) {
      if (image->dri3_syncobjs[e])
         wsi_x11_dri3_free_syncobj(conn, image->dri3_syncobjs[e]);
   }
   if (image->shm_segment)
      xcb_shm_detach(conn, image->shm_segment);
   // Clearing the ids makes a second call do nothing, instead of freeing ids that no longer name
   // anything.
   image->sync_fence = image->pixmap = image->update_region = image->shm_segment = 0;
   image->dri3_syncobjs[0] = image->dri3_syncobjs[1] = 0;
   image->shm_fence = nullptr;
}

void image_finish(wsi_x11_swapchain *chain, wsi_x11_image *image)
{
   free_server_objects(chain, image);
   wsi_image_release(&chain->base, &image->base);
   // Our mapping goes after the common image that uses its memory has been released. As the
   // segment is already marked for removal, it disappears once the server has detached too.
   if (image->shm_address)
      shmdt(image->shm_address);
   image->shm_address = nullptr;
}

VkResult image_init(wsi_x11_swapchain *chain, wsi_x11_image *image)
{
   // Zero is a valid System V segment id, so "none" has to be -1 here, unlike the X ids. It is set
   // before wsi_image_new, which may run alloc_shm and store the real id.
   image->shm_id = -1;
   VkResult result = wsi_image_new(&chain->base, &chain->base.image_info, &image->base);
   if (result != VK_SUCCESS)
      return result;
   // Plain copy has no pixmap, so it needs neither an update region nor an idle fence, and all
   // server ids of the image stay zero.
   if (chain->path == WSI_X11_PATH_COPY)
      return VK_SUCCESS;
   xcb_connection_t *conn = chain->conn;
   image->update_region = xcb_generate_id(conn);
   xcb_xfixes_create_region(conn, image->update_region, 0, nullptr);

   if (chain->path == WSI_X11_PATH_MIT_SHM) {
      // Without its shared segment the image would be ordinary memory the server cannot see.
      if (!image->shm_address)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      image->shm_segment = xcb_generate_id(conn);
      xcb_shm_attach(conn, image->shm_segment, (uint32_t)image->shm_id, 0);
      image->pixmap = xcb_generate_id(conn);
      // This request has no pitch argument: the server derives the row length from the width. The
      // pixmap is therefore made as wide as a whole row at 4 bytes per pixel. An extent 1900 wide
      // with a pitch of 7680 bytes gives a pixmap 1920 wide, whose last 20 columns are padding.
      xcb_shm_create_pixmap(conn, image->pixmap, chain->window,
                            (uint16_t)(image->base.row_pitches[0] / 4),
                            (uint16_t)chain->extent.height, chain->depth, image->shm_segment, 0);
   } else {
      result = make_dri3_pixmap(chain, image);
      if (result == VK_SUCCESS && wsi_x11_explicit_sync(chain))
         result = import_syncobjs(chain, image);
      if (result != VK_SUCCESS)
         return result;
   }
   // Comes last because the fence request names the pixmap. Both pixmap paths get this fence, with
   // explicit sync as well.
   return make_idle_fence(chain, image);
}

// ---------------------------------------------------------------------------------------------
// Window ownership: a window has at most one swapchain that is not retired. The swapchains that
// own a window, in one list for the process (windows of every connection and device).

mtx_t owners_lock = PTHREAD_MUTEX_INITIALIZER;
// Head of a list linked through next_owner and guarded by owners_lock. A chain's owns_window is
// true exactly while it is in the list.
wsi_x11_swapchain *owners;

// The caller must hold owners_lock. A chain that has already been retired returns at once, so
// retiring it as oldSwapchain and destroying it later do not conflict.
void disown_locked(wsi_x11_swapchain *chain)
{
   if (!chain->owns_window)
      return;
   // Walking the links rather than the chains lets the head and a middle entry be unlinked by the
   // same assignment.
   for (wsi_x11_swapchain **link = &owners; *link; link = &(*link)->next_owner) {
      if (*link == chain) {
         *link = chain->next_owner;
         break;
      }
   }
   chain->owns_window = false;
   chain->next_owner = nullptr;
}

// Makes chain the owner of its window, retiring old (the application's oldSwapchain, whether or
// not the creation goes on to succeed). VK_ERROR_NATIVE_WINDOW_IN_USE_KHR when another swapchain
// owns the window; its owner keeps it.
VkResult claim_window(wsi_x11_swapchain *chain, wsi_x11_swapchain *old)
{
   // The search, the retirement of old and the insertion happen under one hold of the lock, so two
   // threads creating swapchains for the same window cannot both succeed. old is skipped in the
   // search because it normally owns this very window.
   mtx_lock(&owners_lock);
   for (wsi_x11_swapchain *o = owners; o; o = o->next_owner) {
      if (o != old && o->conn == chain->conn && o->window == chain->window) {
         mtx_unlock(&owners_lock);
         return VK_ERROR_NATIVE_WINDOW_IN_USE_KHR;
      }
   }
   if (old)
      disown_locked(old);
   chain->owns_window = true;
   chain->next_owner = owners;
   owners = chain;
   mtx_unlock(&owners_lock);
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

void free_record(wsi_x11_swapchain *chain, const VkAllocationCallbacks *alloc)
{
   // Undoes what creation has done to the record, whatever stage it reached, using the live flags
   // and wake_fd to tell. The threads must have ended and the server objects must be released
   // before this, since the locks, queues and memory go here.
   mtx_lock(&owners_lock);
   disown_locked(chain);
   mtx_unlock(&owners_lock);
   wsi_x11_queue_finish(&chain->present_queue);
   wsi_x11_queue_finish(&chain->acquire_queue);
   if (chain->locks_live) {
      util_mono_cond_destroy(&chain->present_progress_cond);
      util_mono_cond_destroy(&chain->thread_state_cond);
      mtx_destroy(&chain->thread_state_lock);
      mtx_destroy(&chain->present_progress_lock);
   }
   if (chain->wake_fd >= 0)
      close(chain->wake_fd);
   // The record was built by placement new in a vk_zalloc block, so it is destroyed by hand. The
   // images lie in the same block and go with the one vk_free.
   chain->~wsi_x11_swapchain();
   vk_free(alloc, chain);
}

// Ends both threads without waiting for the server: the queue thread takes the sentinel, the
// event thread its wake-up descriptor and the broadcast of the thread-state condition.
void stop_threads(wsi_x11_swapchain *chain)
{
   // Status and broadcast change under the lock, so a thread that tests the status while holding
   // it cannot miss the broadcast between its test and its wait. The status is set before either
   // join, so both threads can see that the swapchain is finished.
   mtx_lock(&chain->thread_state_lock);
   wsi_x11_swapchain_result(chain, VK_ERROR_OUT_OF_DATE_KHR);
   util_mono_cond_broadcast(&chain->thread_state_cond);
   mtx_unlock(&chain->thread_state_lock);
   if (chain->queue_thread_started) {
      // UINT32_MAX can never be an image index. It is queued behind the indices already pushed.
      wsi_x11_queue_push(&chain->present_queue, UINT32_MAX);
      thrd_join(chain->queue_thread, nullptr);
      chain->queue_thread_started = false;
   }
   if (chain->event_thread_started) {
      // An eventfd accepts only writes of a full 8 bytes, hence the 64-bit value.
      const uint64_t one = 1;
      // A failed write leaves the thread to its bounded poll, which sees the status.
      [[maybe_unused]] const ssize_t n = write(chain->wake_fd, &one, sizeof(one));
      thrd_join(chain->event_thread, nullptr);
      chain->event_thread_started = false;
   }
}

// Every image's server objects and the swapchain's own, and the common parts; the record stays.
void release_all(wsi_x11_swapchain *chain, uint32_t image_count)
{
   // image_count is the number of images whose set-up was begun, not necessarily the swapchain's
   // full count. Creation passes 0 before the first image and i + 1 when image i fails.
   for (uint32_t i = 0; i < image_count; i++)
      image_finish(chain, &chain->images[i]);
   if (chain->special_event) {
      // An empty event mask stops the server's Present events for event_id before their special
      // queue is taken away.
      xcb_present_select_input(chain->conn, chain->event_id, chain->window, 0);
      xcb_unregister_for_special_event(chain->conn, chain->special_event);
      chain->special_event = nullptr;
   }
   if (chain->gc)
      xcb_free_gc(chain->conn, chain->gc);
   chain->gc = 0;
   // xcb buffers requests, so without the flush the frees above could stay in the client while the
   // server keeps the objects.
   xcb_flush(chain->conn);
   wsi_swapchain_teardown(&chain->base);
}

VkResult destroy_swapchain(wsi_swapchain_obj *_chain, const VkAllocationCallbacks *alloc)
{
   wsi_x11_swapchain *chain = wsi_x11_chain(_chain);
   // The order matters: the threads are given the chain and could still use its images and
   // connection, so they are joined before anything is released. The record goes last because the
   // other two steps read it.
   stop_threads(chain);
   release_all(chain, chain->base.image_count);
   free_record(chain, alloc);
   return VK_SUCCESS;
}

wsi_image_obj *get_image(wsi_swapchain_obj *chain, uint32_t index)
{
   return &wsi_x11_chain(chain)->images[index].base;
}

void set_present_mode(wsi_swapchain_obj *chain, VkPresentModeKHR mode)
{
   chain->present_mode = mode;
}

// The image count: the application's, raised to the back-end's minimum when the mode needs
// the mailbox count or the options ask for it.
uint32_t image_count_for(const wsi_device_state *wsi, const wsi_x11_connection *info,
                         const VkSwapchainCreateInfoKHR *create, VkPresentModeKHR mode)
{
   uint32_t count = create->minImageCount;
   if (wsi->x11_strict_image_count)
      return count;
   // Immediate mode counts as mailbox on Xwayland when the wait-ready option is set.
   const auto needs_mailbox_count = [&](VkPresentModeKHR m) {
      return m == VK_PRESENT_MODE_MAILBOX_KHR ||
             (m == VK_PRESENT_MODE_IMMEDIATE_KHR && info->is_xwayland &&
              wsi->x11_xwayland_wait_ready);
   };
   // The minimum only ever raises the count. If it came out as 4, a request for 3 would become 4
   // and a request for 5 would stay 5. The strict option has already returned the application's
   // number by this point.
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

// All four objects or none: each failure destroys those made before it, so free_record needs only
// the one locks_live flag.
bool init_locks(wsi_x11_swapchain *chain)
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
   // The 0 asks the server to create the atom if it does not exist yet, and the length leaves out
   // the terminating zero. Waiting for the reply costs a round trip.
   xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, sizeof(name) - 1, name), nullptr);
   if (!atom)
      return;
   if (wsi->enable_adaptive_sync) {
      const uint32_t one = 1;
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32,
                          1, &one);
   } else {
      // The property belongs to the window and can outlive a swapchain, so the disabled case
      // removes it rather than leaving an earlier value in force.
      xcb_delete_property(conn, window, atom->atom);
   }
   free(atom);
}

uint32_t present_capabilities(xcb_connection_t *conn, xcb_window_t window)
{
   xcb_present_query_capabilities_reply_t *reply = xcb_present_query_capabilities_reply(
      conn, xcb_present_query_capabilities(conn, window), nullptr);
   // A failed query reads as no capabilities, which merely turns the optional features off.
   const uint32_t caps = reply ? reply->capabilities : 0;
   free(reply);
   return caps;
}

// The image set-up of wsi_swapchain_setup for the chosen path; the DRM parameters' modifier
// lists live in lists[], which the caller frees.
VkResult setup_images(wsi_x11_swapchain *chain, VkDevice device, wsi_device_state *wsi,
                      const VkSwapchainCreateInfoKHR *info, const VkAllocationCallbacks *alloc,
                      bool explicit_sync)
{
   // Only the MIT-SHM path supplies an allocator; on the plain copy path it is null and the image
   // memory does not come from alloc_shm.
   if (chain->path != WSI_X11_PATH_DRI3) {
      const wsi_cpu_image_params cpu = {WSI_IMAGE_CPU,
                                        chain->path == WSI_X11_PATH_MIT_SHM ? alloc_shm : nullptr};
      return wsi_swapchain_setup(wsi, &chain->base, device, info, &cpu, alloc);
   }
   uint64_t *lists[2] = {nullptr, nullptr};
   uint32_t counts[2] = {0, 0};
   // The parameters point at the local counts and lists, with zero lists to begin with. When
   // modifiers are not wanted they stay that way and the set-up sees none.
   wsi_drm_image_params drm = {WSI_IMAGE_DRM, wsi_x11_check_same_gpu(wsi, chain->conn),
                               explicit_sync, 0, counts, lists};
   const bool want_modifiers = wsi->supports_modifiers && !wsi->x11_ignore_suboptimal;
   if (want_modifiers) {
      wsi_x11_get_drawable_modifiers(chain->has_dri3_modifiers, chain->conn, chain->window,
                                     chain->depth, lists, counts, &drm.num_modifier_lists, alloc);
      // The digest has to be taken while the lists still exist, as they are freed before this
      // function returns.
      wsi_x11_hash_modifier_params(&drm, chain->modifier_digest);
   }
   const VkResult result = wsi_swapchain_setup(wsi, &chain->base, device, info, &drm, alloc);
   // Reached whether or not the set-up succeeded. A list that was not filled in is still null.
   for (uint64_t *list : lists)
      vk_free(alloc, list);
   return result;
}

} // namespace

VkResult wsi_x11_create_swapchain(wsi_surface_base *_surface, VkDevice device,
                                  wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                  const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out)
{
   const wsi_x11_surface *surface = (const wsi_x11_surface *)_surface;
   const VkPresentModeKHR mode = wsi_present_mode_override(wsi, info);
   // The threads started below receive the chain, and with it this connection, while the
   // application may be using the same display. A display that fails the check is turned down
   // before anything is allocated.
   if (surface->platform == WSI_PLATFORM_XLIB &&
       !wsi_x11_xlib_thread_check((_XDisplay *)surface->connection))
      return VK_ERROR_UNKNOWN;
   xcb_connection_t *conn = wsi_x11_surface_connection(surface);
   const wsi_x11_connection *conn_info = wsi_x11_connection_info(wsi, conn);
   if (!conn_info)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   const uint32_t count = image_count_for(wsi, conn_info, info, mode);

   // One reply serves three purposes: it shows that the window still exists, gives the depth for
   // the pixmaps, and gives the current size compared with the requested extent further down.
   xcb_get_geometry_reply_t *geom =
      xcb_get_geometry_reply(conn, xcb_get_geometry(conn, surface->window), nullptr);
   if (!geom)
      return VK_ERROR_SURFACE_LOST_KHR;
   const uint8_t depth = geom->depth;
   const uint32_t cur_w = geom->width, cur_h = geom->height;
   free(geom);

   // One zero-filled block holds the record and, directly behind it, the images. The zeros matter:
   // the clean-up code reads them as "not made" in images whose set-up has not run.
   const size_t size = sizeof(wsi_x11_swapchain) + sizeof(wsi_x11_image) * count;
   void *block = vk_zalloc(alloc, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!block)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   wsi_x11_swapchain *chain = new (block) wsi_x11_swapchain{};
   chain->images = (wsi_x11_image *)(chain + 1);
   // Assigned before the first possible call of free_record, which closes any descriptor that is
   // not negative; the 0 left by zeroing would count as one.
   chain->wake_fd = eventfd(0, EFD_CLOEXEC);
   if (chain->wake_fd < 0 || !init_locks(chain)) {
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   // claim_window compares the connection and window, so both are set before the call. From the
   // claim on, free_record also gives the window up again when creation fails.
   chain->conn = conn;
   chain->window = surface->window;
   VkResult result = claim_window(
      chain, info->oldSwapchain ? wsi_x11_chain(wsi_swapchain_from_handle(info->oldSwapchain))
                                : nullptr);
   if (result != VK_SUCCESS) {
      free_record(chain, alloc);
      return result;
   }
   chain->depth = depth;
   chain->extent = info->imageExtent;
   chain->has_dri3_modifiers = conn_info->has_dri3_modifiers;
   chain->has_mit_shm = conn_info->has_mit_shm;
   chain->path = !wsi->sw                 ? WSI_X11_PATH_DRI3
                 : conn_info->has_mit_shm ? WSI_X11_PATH_MIT_SHM
                                          : WSI_X11_PATH_COPY;

   const uint32_t caps = present_capabilities(conn, chain->window);
   // All four conditions are needed. The result also decides below whether idle events are
   // requested and whether the acquire queue exists, so those choices must stay in step.
   const bool explicit_sync = chain->path == WSI_X11_PATH_DRI3 &&
                              conn_info->has_dri3_explicit_sync &&
                              (caps & WSI_X11_PRESENT_CAPABILITY_SYNCOBJ) &&
                              wsi_explicit_sync_available(wsi);
   result = setup_images(chain, device, wsi, info, alloc, explicit_sync);
   if (result != VK_SUCCESS) {
      free_record(chain, alloc);
      return result;
   }

   wsi_swapchain_obj *base = &chain->base;
   base->destroy = destroy_swapchain;
   base->get_wsi_image = get_image;
   base->acquire_next_image = wsi_x11_acquire_image;
   base->queue_present = wsi_x11_queue_present;
   base->wait_for_present = wsi_x11_wait_for_present;
   base->wait_for_present2 = wsi_x11_wait_for_present;
   base->release_images = wsi_x11_release_images;
   base->set_present_mode = set_present_mode;
   base->present_mode = mode;
   base->image_count = count;
   chain->status.store(VK_SUCCESS);
   chain->present_progress_error = VK_SUCCESS;
   chain->has_async_may_tear = caps & WSI_X11_PRESENT_CAPABILITY_ASYNC_MAY_TEAR;
   // A size mismatch is reported but does not stop creation. A window of 800x600 with an extent of
   // 1024x768 yields a usable swapchain whose status starts as VK_SUBOPTIMAL_KHR.
   if (!wsi->x11_ignore_suboptimal &&
       (cur_w != info->imageExtent.width || cur_h != info->imageExtent.height))
      chain->status.store(VK_SUBOPTIMAL_KHR);

   chain->event_id = xcb_generate_id(conn);
   // With explicit sync the release timeline tells when an image is free, so idle events are not
   // requested.
   const uint32_t mask =
      XCB_PRESENT_EVENT_MASK_CONFIGURE_NOTIFY | XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY |
      (explicit_sync ? 0 : XCB_PRESENT_EVENT_MASK_IDLE_NOTIFY);
   xcb_present_select_input(conn, chain->event_id, chain->window, mask);
   // Events for this id go to a queue of their own, so the application's event loop on the same
   // connection does not receive them.
   chain->special_event = xcb_register_for_special_xge(conn, &xcb_present_id, chain->event_id,
                                                       nullptr);
   chain->gc = xcb_generate_id(conn);
   if (!chain->gc) {
      release_all(chain, 0);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   // Exposure events are on by default for a graphics context, and copies made with it would then
   // put them in the connection's ordinary event queue.
   const uint32_t no_exposures = 0;
   xcb_create_gc(conn, chain->gc, chain->window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);

   for (uint32_t i = 0; i < count; i++) {
      result = image_init(chain, &chain->images[i]);
      if (result != VK_SUCCESS) {
         // The failed image is finished with the others: its update region and whatever else
         // it made on the server go too.
         release_all(chain, i + 1);
         free_record(chain, alloc);
         return result;
      }
   }

   const uint32_t capacity = wsi_x11_queue_capacity(count);
   if (!wsi_x11_queue_init(&chain->present_queue, capacity) ||
       (!explicit_sync && !wsi_x11_queue_init(&chain->acquire_queue, capacity))) {
      release_all(chain, count);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   // Every image starts out available and enters in index order, so the first acquire gets image
   // 0. This agrees with the idle fences, which start triggered.
   for (uint32_t i = 0; i < count && !explicit_sync; i++)
      wsi_x11_queue_push(&chain->acquire_queue, i);

   // Started only now because the thread may use the queues and images at once. If it cannot be
   // created no thread is running, so the clean-up needs no stop_threads.
   if (thrd_create(&chain->queue_thread, wsi_x11_present_queue_thread, chain) != thrd_success) {
      release_all(chain, count);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   chain->queue_thread_started = true;
   if (thrd_create(&chain->event_thread, wsi_x11_present_event_thread, chain) != thrd_success) {
      // The queue thread is already running here and must be joined before its images and queue
      // are released. event_thread_started is still false, so only that one is joined.
      stop_threads(chain);
      release_all(chain, count);
      free_record(chain, alloc);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   chain->event_thread_started = true;
   // Left until nothing more can fail, so an unsuccessful creation does not change the window's
   // property.
   set_adaptive_sync(wsi, conn, chain->window);
   xcb_flush(conn);
   *out = base;
   return VK_SUCCESS;
}

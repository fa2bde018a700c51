// Display swapchains: every image is also a KMS framebuffer, and a present becomes an atomic
// commit that points the connector's primary plane at it and asks for a page-flip event. At most
// one commit is outstanding; the next queued image is committed when the previous flip completes
// (on the event thread), and an image returns to the free pool once a newer one is on screen.
// The first commit on a connector carries a mode set, a commit after a change of HDR state the
// HDR properties. Present-time targets wait for a later vblank through a vblank event, or sleep
// on variable-refresh connectors.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include <pthread.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "util/log/log.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/wsi/wsi_display.h"

// The object type passed to drmModeObjectGetProperties when the plane's properties are read for
// its IN_FORMATS blob.
static constexpr uint32_t WSI_DRM_OBJECT_PLANE = 0xeeeeeeee;

static wsi_display_swapchain *wsi_display_chain(wsi_swapchain_obj *chain)
{
   return (wsi_display_swapchain *)chain;
}

static wsi_display_mode *wsi_display_chain_mode(const wsi_display_swapchain *chain)
{
   return wsi_display_mode_from_handle(chain->surface->display_mode);
}

static wsi_display_connector *wsi_display_chain_connector(const wsi_display_swapchain *chain)
{
   return wsi_display_chain_mode(chain)->connector;
}

// Wakes every present waiter with an error. UINT64_MAX satisfies the wait loop for whatever id a
// waiter holds, so wsi_display_wait_for_present leaves its loop and returns present_error instead
// of sleeping until its deadline. It is called with wait_mutex held from wsi_display_flip_next, so
// present_mutex is the inner lock of the two: taking wait_mutex while holding present_mutex could
// deadlock.
void wsi_display_fail_presentation(wsi_display_swapchain *chain)
{
   mtx_lock(&chain->present_mutex);
   chain->presented_id = UINT64_MAX;
   chain->present_error = VK_ERROR_SURFACE_LOST_KHR;
   util_mono_cond_broadcast(&chain->present_cond);
   mtx_unlock(&chain->present_mutex);
}

// ---- HDR ------------------------------------------------------------------------------------

static uint8_t wsi_display_eotf(VkColorSpaceKHR space)
{
   // A result of 0 means there is no HDR signalling for the colour space; the commit then sends
   // blob id 0, which clears whatever metadata the connector had.
   switch (space) {
   case VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT: return 1;
   case VK_COLOR_SPACE_HDR10_ST2084_EXT: return 2;
   case VK_COLOR_SPACE_HDR10_HLG_EXT: return 3;
   default: return 0;
   }
}

static void wsi_put16(uint8_t *out, size_t at, double value)
{
   // Rounds rather than truncates, because the inputs come from floats and may land just below the
   // intended integer. A white point x of 0.3127 scaled by 50000 gives 15635, or 0x3d13, stored as
   // 0x13 then 0x3d. Values outside 16 bits wrap, since nothing is clamped here.
   const uint16_t v = (uint16_t)(int64_t)std::round(value);
   out[at] = (uint8_t)v;
   out[at + 1] = (uint8_t)(v >> 8);
}

// The kernel's HDR output metadata record (static metadata type 1), little-endian.
static void wsi_display_hdr_blob(const VkHdrMetadataEXT &m, uint8_t eotf, uint8_t out[32])
{
   memset(out, 0, 32);
   out[4] = eotf;
   // Only the ST 2084 case carries mastering data. The linear and HLG cases send a record that is
   // zero except for the transfer function byte.
   if (eotf != 2)
      return;
   const VkXYColorEXT xy[4] = {m.displayPrimaryRed, m.displayPrimaryGreen, m.displayPrimaryBlue,
                               m.whitePoint};
   // Chromaticities are in units of 0.00002, hence the factor 50000. Each point takes four bytes:
   // red starts at byte 6, green at 10, blue at 14 and the white point at 18, so the luminance
   // fields follow at 22. Maximum luminance is in whole nits but the minimum in 0.0001 nit, so
   // 0.005 becomes 50.
   for (int i = 0; i < 4; i++) {
      wsi_put16(out, 6 + 4 * (size_t)i, (double)xy[i].x * 50000.0);
      wsi_put16(out, 8 + 4 * (size_t)i, (double)xy[i].y * 50000.0);
   }
   wsi_put16(out, 22, (double)m.maxLuminance);
   wsi_put16(out, 24, (double)m.minLuminance * 10000.0);
   wsi_put16(out, 26, (double)m.maxContentLightLevel);
   wsi_put16(out, 28, (double)m.maxFrameAverageLightLevel);
}

// ---- commits --------------------------------------------------------------------------------

static void wsi_display_add(drmModeAtomicReqPtr req, uint32_t object, uint32_t prop, uint64_t v)
{
   // Optional properties differ between drivers, so one whose id is zero or marked absent is left
   // out of the request. An atomic commit is refused as a whole if it names a property the object
   // lacks.
   if (prop && prop != WSI_DISPLAY_PROP_ABSENT)
      drmModeAtomicAddProperty(req, object, prop, v);
}

// Builds one request holding whatever connector, CRTC and plane state has to change, then submits
// or tests it. Returns 0 on success and a negative value on failure; the caller compares it with
// -EACCES, so the errno from libdrm must be passed on unchanged. A real commit also edits
// pending_flips and the image's flip pointer, so it needs wait_mutex.
int wsi_display_atomic_commit(wsi_display_connector *c, wsi_display_image *image, bool test_only)
{
   wsi_display_backend *b = c->backend;
   const int fd = b->fd;
   drmModeAtomicReqPtr req = drmModeAtomicAlloc();
   if (!req)
      return -1;
   // A test commit must not ask for a flip event: the kernel rejects that combination, and nothing
   // would reach the screen to report.
   uint32_t flags = test_only ? DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_ATOMIC_NONBLOCK
                              : DRM_MODE_PAGE_FLIP_EVENT | DRM_MODE_ATOMIC_NONBLOCK;
   uint32_t mode_blob = 0, hdr_blob = 0;
   int ret = 0;
   // An inactive connector needs the full pipeline: connector to CRTC, mode, and the active flag.
   // Gamma, degamma and the colour matrix are reset to blob 0, so that tables left by an earlier
   // user of the CRTC do not alter the colours. The active flag is set by wsi_display_flip_next,
   // only after a real commit succeeds.
   if (!c->active) {
      if (drmModeCreatePropertyBlob(fd, &c->kernel_mode, sizeof(c->kernel_mode), &mode_blob)) {
         drmModeAtomicFree(req);
         return -1;
      }
      wsi_display_add(req, c->id, c->conn_props[WSI_CONN_CRTC_ID], c->crtc_id);
      wsi_display_add(req, c->crtc_id, c->crtc_props[WSI_CRTC_MODE_ID], mode_blob);
      wsi_display_add(req, c->crtc_id, c->crtc_props[WSI_CRTC_ACTIVE], 1);
      wsi_display_add(req, c->crtc_id, c->crtc_props[WSI_CRTC_GAMMA_LUT], 0);
      wsi_display_add(req, c->crtc_id, c->crtc_props[WSI_CRTC_DEGAMMA_LUT], 0);
      wsi_display_add(req, c->crtc_id, c->crtc_props[WSI_CRTC_CTM], 0);
      flags |= DRM_MODE_ATOMIC_ALLOW_MODESET;
   }
   wsi_display_swapchain *chain = image->chain;
   const uint64_t applied = c->applied_hdr_serial;
   // Serials stand in for comparing metadata. Nonzero ones come from a counter shared by the whole
   // backend, so two swapchains on one connector never hold the same one by chance, and 0 stands
   // for no HDR state. Equal serials leave the HDR properties out of the commit, which avoids
   // asking for a mode set on each frame.
   if (c->applied_hdr_serial != chain->hdr_serial) {
      const VkColorSpaceKHR space = chain->base.image_info.color_space;
      if (c->conn_props[WSI_CONN_HDR_METADATA] != WSI_DISPLAY_PROP_ABSENT) {
         const uint8_t eotf = wsi_display_eotf(space);
         if (eotf) {
            uint8_t bytes[32];
            wsi_display_hdr_blob(chain->hdr_metadata, eotf, bytes);
            if (drmModeCreatePropertyBlob(fd, bytes, sizeof(bytes), &hdr_blob))
               ret = -1;
         }
         wsi_display_add(req, c->id, c->conn_props[WSI_CONN_HDR_METADATA], hdr_blob);
      }
      if (c->conn_props[WSI_CONN_COLORSPACE] != WSI_DISPLAY_PROP_ABSENT)
         wsi_display_add(req, c->id, c->conn_props[WSI_CONN_COLORSPACE],
                         space == VK_COLOR_SPACE_HDR10_ST2084_EXT ? c->colorspace_bt2020_rgb
                                                                  : c->colorspace_default);
      c->applied_hdr_serial = chain->hdr_serial;
      flags |= DRM_MODE_ATOMIC_ALLOW_MODESET;
   }
   wsi_display_flip *flip = nullptr;
   // The flip record is the cookie the kernel hands back with the page-flip event, so it must
   // exist before the commit. A failed allocation turns into a failed commit, because without the
   // record the completion could not be matched to its image.
   if (ret == 0 && !test_only) {
      flip = (wsi_display_flip *)vk_zalloc(b->alloc, sizeof(wsi_display_flip), 8,
                                           VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      ret = flip ? 0 : -1;
   }
   if (ret == 0) {
      // The plane covers the whole mode without scaling. Source sizes are 16.16 fixed point,
      // destination sizes whole pixels: a width of 1920 goes in as 125829120 for SRC_W and as 1920
      // for CRTC_W.
      const uint32_t w = c->kernel_mode.hdisplay, h = c->kernel_mode.vdisplay;
      const uint32_t p = c->plane_id;
      const uint32_t *pp = c->plane_props;
      wsi_display_add(req, p, pp[WSI_PLANE_FB_ID], image->fb_id);
      wsi_display_add(req, p, pp[WSI_PLANE_CRTC_ID], c->crtc_id);
      wsi_display_add(req, p, pp[WSI_PLANE_SRC_X], 0);
      wsi_display_add(req, p, pp[WSI_PLANE_SRC_Y], 0);
      wsi_display_add(req, p, pp[WSI_PLANE_SRC_W], (uint64_t)w << 16);
      wsi_display_add(req, p, pp[WSI_PLANE_SRC_H], (uint64_t)h << 16);
      wsi_display_add(req, p, pp[WSI_PLANE_CRTC_X], 0);
      wsi_display_add(req, p, pp[WSI_PLANE_CRTC_Y], 0);
      wsi_display_add(req, p, pp[WSI_PLANE_CRTC_W], w);
      wsi_display_add(req, p, pp[WSI_PLANE_CRTC_H], h);
      ret = drmModeAtomicCommit(fd, req, flags, flip);
   }
   drmModeAtomicFree(req);
   // The commit holds its own reference to the blobs: ours go at once.
   if (mode_blob)
      drmModeDestroyPropertyBlob(fd, mode_blob);
   if (hdr_blob)
      drmModeDestroyPropertyBlob(fd, hdr_blob);
   if (ret != 0) {
      vk_free(b->alloc, flip);
      if (!test_only)
         c->applied_hdr_serial = applied; // a refused commit changed nothing on the connector
      return ret;
   }
   // From here the record belongs to pending_flips until wsi_display_page_flip_handler unlinks and
   // frees it. The fields are filled only after the kernel has accepted the commit, so wait_mutex
   // must stay held across both, or the event could be handled while the record is still empty.
   if (flip) {
      flip->backend = b;
      flip->image = image;
      image->flip = flip;
      vk_list_append(&b->pending_flips, &flip->link);
   }
   return 0;
}

// ---- flip scheduling ------------------------------------------------------------------------

static bool wsi_display_on_event_thread(const wsi_display_backend *b)
{
   // The thread handle means something only while the thread runs, so the flag is tested first.
   return b->event_thread_running && pthread_equal(pthread_self(), b->event_thread);
}

// The present-time wait of an image: true when it now waits for a vblank event.
static bool wsi_display_wait_for_target(wsi_display_swapchain *chain, wsi_display_image *image)
{
   wsi_display_connector *c = wsi_display_chain_connector(chain);
   wsi_display_backend *b = chain->backend;
   // A sequence of 0 means no vblank has been seen yet, so the kernel is asked for a starting
   // point. If there is still none, no target can be computed and the image is presented without
   // waiting.
   if (c->last_vblank_seq == 0) {
      uint64_t seq = 0, ns = 0;
      if (drmCrtcGetSequence(b->fd, c->crtc_id, &seq, &ns) == 0) {
         c->last_vblank_seq = seq;
         c->last_vblank_ns = ns;
      }
      if (c->last_vblank_seq == 0)
         return false;
   }
   const uint64_t refresh = chain->base.timing.enabled ? chain->base.timing.refresh_duration : 0;
   if (refresh == 0 || refresh == UINT64_MAX)
      return false;
   // Works out how long after the last vblank the image is due. Without flag 1 the target is an
   // absolute time; with it, the value is already a distance. Half a refresh is then taken off for
   // flag 2, which rounds to the nearest vblank, or else 1000 ns, which absorbs small timing
   // errors.
   int64_t delta = (int64_t)image->timing.target_ns;
   if (!(image->timing.flags & 1))
      delta -= (int64_t)c->last_vblank_ns;
   delta -= (image->timing.flags & 2) ? (int64_t)(refresh / 2) : 1000;
   if (delta <= 0)
      return false;
   // With a refresh of 16666667 ns and a target 40000000 ns after the last vblank, the plain case
   // gives 39999000 / 16666667 = 2 and flag 2 gives 31666667 / 16666667 = 1. The commit follows
   // that vblank and shows one later, at about 50 ms or 33 ms. Zero cycles means the very next
   // vblank is right, so the commit goes out now.
   const uint64_t cycles = (uint64_t)delta / refresh;
   if (cycles == 0)
      return false;
   if (c->vrr_capable == 2 && c->vrr_enabled == 2) {
      image->earliest_present_ns = c->last_vblank_ns + (uint64_t)delta;
      util_time_sleep_until((int64_t)(image->earliest_present_ns - 1000000));
      return false;
   }
   wsi_display_fence *fence = wsi_display_fence_new(b, c, image, false);
   if (!fence)
      return false;
   image->vblank_fence = fence;
   const uint64_t want = c->last_vblank_seq + cycles;
   uint64_t queued = 0;
   if (wsi_display_queue_vblank(fence, b, c, 0, want, &queued, true) != VK_SUCCESS) {
      // The kernel never took it: no event will come for it.
      vk_free(b->alloc, fence);
      image->vblank_fence = nullptr;
      return false;
   }
   if (queued > want) {
      // The target has passed; the event still comes and frees the fence.
      wsi_display_fence_release(fence, true);
      image->vblank_fence = nullptr;
      return false;
   }
   // A waiting image counts as busy in wsi_display_next_queued, so images queued later cannot
   // overtake it.
   image->state = WSI_IMAGE_WAITING;
   return true;
}

static wsi_display_image *wsi_display_next_queued(wsi_display_swapchain *chain, bool *busy)
{
   wsi_display_image *next = nullptr;
   *busy = false;
   // Picks the lowest present_serial, which keeps presents in the order they were queued: with
   // serials 5 and 6 both queued, 5 goes first. One waiting or flipping image suppresses the
   // result altogether, and that is what limits the connector to a single outstanding commit.
   for (uint32_t i = 0; i < chain->base.image_count; i++) {
      wsi_display_image *img = &chain->images[i];
      if (img->state == WSI_IMAGE_WAITING || img->state == WSI_IMAGE_FLIPPING)
         *busy = true;
      if ((img->state == WSI_IMAGE_READY || img->state == WSI_IMAGE_QUEUED) &&
          (!next || img->present_serial < next->present_serial))
         next = img;
   }
   return *busy ? nullptr : next;
}

// Commits the oldest queued image if nothing is in flight. It is called both when an image is
// queued and when a flip completes, so whichever comes last starts the next commit. The caller
// must hold wait_mutex, which may be released and retaken during the retry wait; image states read
// before the call may be stale after it.
VkResult wsi_display_flip_next(wsi_display_swapchain *chain)
{
   wsi_display_backend *b = chain->backend;
   wsi_display_connector *c = wsi_display_chain_connector(chain);
   if (b->fd < 0) {
      wsi_display_fail_presentation(chain);
      return VK_ERROR_SURFACE_LOST_KHR;
   }
   // Another swapchain or surface may have left the connector on a different mode. Clearing the
   // active flag makes the next commit carry a mode set.
   if (c->current_mode != wsi_display_chain_mode(chain))
      c->active = false;
   // Another thread is inside the retry wait below with wait_mutex released. The new image stays
   // queued, and that thread's loop will pick it up, so two threads never retry at once.
   if (chain->retrying)
      return VK_SUCCESS;
   uint32_t refusals = 0;
   for (;;) {
      bool busy;
      wsi_display_image *image = wsi_display_next_queued(chain, &busy);
      if (!image)
         return VK_SUCCESS;
      // The image no longer depends on this vblank event. The back pointer is cut before the fence
      // is released, so that an event still on its way does not lead back to an image that may
      // since have been reused.
      if (image->vblank_fence) {
         image->vblank_fence->image = nullptr;
         wsi_display_fence_release(image->vblank_fence, true);
         image->vblank_fence = nullptr;
      }
      // Only a QUEUED image is held for its target. A READY one skips the test and is committed at
      // once, otherwise it could be put back to waiting again.
      if (image->timing.target_ns && image->state == WSI_IMAGE_QUEUED &&
          wsi_display_wait_for_target(chain, image))
         return VK_SUCCESS;
      image->state = WSI_IMAGE_QUEUED;
      const int ret = wsi_display_atomic_commit(c, image, false);
      if (ret == 0) {
         image->state = WSI_IMAGE_FLIPPING;
         c->active = true;
         return VK_SUCCESS;
      }
      // After a refusal the state of the CRTC is no longer taken for granted, so the next attempt
      // sets the mode again.
      c->active = false;
      if (ret == -EACCES) {
         // Another client holds DRM master. Present waiters learn at once; the commit is
         // retried a bounded number of times with wait_mutex released, so that the event thread
         // and acquirers go on meanwhile. The event thread itself cannot wait for its own events.
         if (!drmIsMaster(b->fd)) {
            mtx_lock(&chain->present_mutex);
            chain->presented_id = UINT64_MAX;
            chain->present_error = VK_ERROR_SURFACE_LOST_KHR;
            util_mono_cond_broadcast(&chain->present_cond);
            mtx_unlock(&chain->present_mutex);
         }
         if (refusals < b->master_retries && !wsi_display_on_event_thread(b)) {
            refusals++;
            chain->retrying = true;
            const uint64_t until = (uint64_t)util_time_now_ns() + b->master_retry_ns;
            // The condition variable is also signalled for other reasons, such as released images,
            // so the clock decides when the pause is over. The loop then chooses the image afresh,
            // because states may have changed while the mutex was free.
            while ((uint64_t)util_time_now_ns() < until)
               util_mono_cond_wait_until(&b->wait_cond, &b->wait_mutex, until);
            chain->retrying = false;
            continue;
         }
      }
      image->state = WSI_IMAGE_IDLE;
      wsi_display_fail_presentation(chain);
      return VK_ERROR_SURFACE_LOST_KHR;
   }
}

// Completes a flip. The order matters: the record is unlinked and freed first, then the image
// leaves the FLIPPING state, and only then is the next commit tried, since a flipping image would
// make wsi_display_next_queued report busy and presentation would stall.
void wsi_display_page_flip_handler(int, unsigned int sequence, unsigned int sec, unsigned int usec,
                                   unsigned int, void *data)
{
   auto *flip = (wsi_display_flip *)data;
   wsi_display_image *image = flip->image;
   vk_list_remove(&flip->link);
   if (!image) { // its swapchain is gone
      vk_free(flip->backend->alloc, flip);
      return;
   }
   wsi_display_swapchain *chain = image->chain;
   wsi_display_backend *b = chain->backend;
   vk_free(b->alloc, flip);
   image->flip = nullptr;
   wsi_display_connector *c = wsi_display_chain_connector(chain);
   uint64_t when = (uint64_t)sec * 1000000000ull + (uint64_t)usec * 1000ull;
   // A completion is not reported earlier than the time the image was scheduled for, when one was
   // recorded.
   if (when < image->earliest_present_ns)
      when = image->earliest_present_ns;
   // The event carries only 32 bits of sequence, so the signed difference extends the 64-bit
   // counter across a wrap. With a last value of 0xfffffffe and an event sequence of 1 the
   // difference is 3, giving 0x100000001. An event slightly older than the stored value gives a
   // negative step instead of a jump of four billion.
   c->last_vblank_seq += (uint64_t)(int64_t)(int32_t)(sequence - (uint32_t)c->last_vblank_seq);
   c->last_vblank_ns = when;
   if (image->timing.id && chain->base.timing.enabled)
      wsi_timing_complete(&chain->base, image->timing.id, when, &image->base);
   image->state = WSI_IMAGE_DISPLAYING;
   if (image->present_id) {
      mtx_lock(&chain->present_mutex);
      // presented_id only grows here, so a late completion cannot undo the UINT64_MAX stored by a
      // failure.
      if (chain->presented_id < image->present_id) {
         chain->presented_id = image->present_id;
         util_mono_cond_broadcast(&chain->present_cond);
      }
      mtx_unlock(&chain->present_mutex);
   }
   // The previously shown image is off the screen only now that this one has replaced it. Freeing
   // it earlier would let the application draw into a buffer still being scanned out.
   for (uint32_t i = 0; i < chain->base.image_count; i++)
      if (&chain->images[i] != image && chain->images[i].state == WSI_IMAGE_DISPLAYING)
         chain->images[i].state = WSI_IMAGE_IDLE;
   if (wsi_display_flip_next(chain) != VK_SUCCESS)
      chain->status = VK_ERROR_SURFACE_LOST_KHR;
}

// ---- the swapchain operations ---------------------------------------------------------------

static wsi_image_obj *wsi_display_get_wsi_image(wsi_swapchain_obj *chain, uint32_t index)
{
   return &wsi_display_chain(chain)->images[index].base;
}

// Turns a relative timeout into an absolute time. Zero (poll) and UINT64_MAX (wait forever) pass
// through unchanged, and a sum that would overflow is held at UINT64_MAX; a wrapped value would
// lie in the past and time out immediately.
static uint64_t wsi_display_deadline(uint64_t timeout)
{
   if (timeout == 0 || timeout == UINT64_MAX)
      return timeout;
   const uint64_t now = (uint64_t)util_time_now_ns();
   return timeout > UINT64_MAX - now ? UINT64_MAX : now + timeout;
}

static VkResult wsi_display_acquire_next_image(wsi_swapchain_obj *_chain,
                                               const VkAcquireNextImageInfoKHR *info,
                                               uint32_t *index)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   wsi_display_backend *b = chain->backend;
   if (chain->status != VK_SUCCESS)
      return chain->status;
   const uint64_t deadline = wsi_display_deadline(info->timeout);
   mtx_lock(&b->wait_mutex);
   bool timed_out = false;
   for (;;) {
      // The scan runs once more after a timeout before giving up, so an image freed just as the
      // deadline passed is still handed out. A zero timeout follows the same path and ends in
      // VK_NOT_READY.
      for (uint32_t i = 0; i < chain->base.image_count; i++) {
         if (chain->images[i].state == WSI_IMAGE_IDLE) {
            chain->images[i].state = WSI_IMAGE_DRAWING;
            *index = i;
            mtx_unlock(&b->wait_mutex);
            return chain->status;
         }
      }
      if (timed_out) {
         mtx_unlock(&b->wait_mutex);
         return info->timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
      }
      // Images become idle through flip events, so without the event thread this wait might never
      // end; failing to start it is treated as a lost surface.
      if (!wsi_display_start_event_thread(b))
         break;
      const int r = util_mono_cond_wait_until(&b->wait_cond, &b->wait_mutex, deadline);
      if (r == thrd_timedout)
         timed_out = true;
      else if (r != thrd_success)
         break;
   }
   mtx_unlock(&b->wait_mutex);
   wsi_display_fail_presentation(chain);
   return VK_ERROR_SURFACE_LOST_KHR;
}

static VkResult wsi_display_queue_present(wsi_swapchain_obj *_chain, uint32_t index,
                                          uint64_t present_id, const VkPresentRegionKHR *)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   wsi_display_backend *b = chain->backend;
   if (chain->status != VK_SUCCESS)
      return chain->status;
   wsi_display_image *image = &chain->images[index];
   image->present_id = present_id;
   // The timing request applies to this present alone: it is copied to the image, and next_timing
   // is cleared below so that a later present does not inherit the target.
   image->timing = chain->next_timing;
   mtx_lock(&b->wait_mutex);
   if (present_id || image->timing.id)
      wsi_display_start_event_thread(b); // a failure shows later, in the waits
   chain->next_timing = {};
   // The serial is drawn under wait_mutex just before the image becomes QUEUED, so it reflects the
   // queue order used to choose the next commit.
   image->present_serial = ++chain->present_serial;
   image->state = WSI_IMAGE_QUEUED;
   if (wsi_display_flip_next(chain) != VK_SUCCESS)
      chain->status = VK_ERROR_SURFACE_LOST_KHR;
   const VkResult status = chain->status;
   mtx_unlock(&b->wait_mutex);
   return status;
}

static VkResult wsi_display_release_images(wsi_swapchain_obj *_chain, uint32_t count,
                                           const uint32_t *indices)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   if (chain->status == VK_ERROR_SURFACE_LOST_KHR)
      return chain->status;
   // Image states belong to wait_mutex: the event thread changes them too.
   mtx_lock(&chain->backend->wait_mutex);
   for (uint32_t i = 0; i < count; i++)
      chain->images[indices[i]].state = WSI_IMAGE_IDLE;
   util_mono_cond_broadcast(&chain->backend->wait_cond);
   mtx_unlock(&chain->backend->wait_mutex);
   return VK_SUCCESS;
}

static VkResult wsi_display_wait_for_present(wsi_swapchain_obj *_chain, uint64_t present_id,
                                             uint64_t timeout)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   // Computed before the first wait, so that time spent there counts against the same deadline in
   // the second. Timeouts above INT64_MAX are clamped because the helper takes a signed value.
   const uint64_t deadline =
      timeout == 0 ? 0
                   : util_time_abs_timeout(timeout > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)timeout);
   if (chain->base.present_id_timeline) {
      const VkResult r = wsi_swapchain_wait_present_id(&chain->base, present_id, timeout);
      if (r != VK_SUCCESS)
         return r;
   }
   mtx_lock(&chain->present_mutex);
   VkResult result = VK_SUCCESS;
   while (chain->presented_id < present_id) {
      const int r = util_mono_cond_wait_until(&chain->present_cond, &chain->present_mutex, deadline);
      if (r == thrd_timedout) {
         result = VK_TIMEOUT;
         break;
      }
      if (r != thrd_success) {
         result = VK_ERROR_DEVICE_LOST;
         break;
      }
   }
   // The loop also ends when a failure has set presented_id to UINT64_MAX, so reaching the id is
   // not yet success; present_error tells the two apart.
   if (result == VK_SUCCESS)
      result = chain->present_error;
   mtx_unlock(&chain->present_mutex);
   return result;
}

static void wsi_display_set_hdr_metadata(wsi_swapchain_obj *_chain, const VkHdrMetadataEXT *m)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   // A fresh serial, even for identical metadata, makes the next commit differ from
   // applied_hdr_serial and so resend the HDR properties.
   chain->hdr_serial = chain->backend->hdr_serial.fetch_add(1) + 1;
   chain->hdr_metadata = *m;
}

static void wsi_display_set_present_timing(wsi_swapchain_obj *_chain, const wsi_timing_request *r)
{
   wsi_display_chain(_chain)->next_timing = {r->serial, r->time, r->flags};
}

uint64_t wsi_display_refresh_duration(wsi_swapchain_obj *_chain, uint64_t *refresh_interval)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   const wsi_display_mode *m = wsi_display_chain_mode(chain);
   const wsi_display_connector *c = m->connector;
   // The mode clock is in kHz. For 148500 kHz with totals of 2200 by 1125 the rate is 148500000 /
   // 2475000 = 60 Hz, and the duration rounds to 16666667 ns. A vscan above 1 repeats each line
   // and lengthens the frame accordingly; a mode with zero totals yields a duration of 0 instead
   // of a division by zero.
   const double scan = m->vscan > 1 ? m->vscan : 1;
   const double pixels = (double)m->htotal * m->vtotal * scan;
   const double rate = pixels ? (double)m->clock * 1000.0 / pixels : 0;
   uint64_t duration = rate > 0 ? (uint64_t)std::floor(1e9 / rate + 0.5) : 0;
   // On a connector that can vary its refresh, the fixed duration is reported only if vrr_enabled
   // is neither 0 nor 2: 0 gives an unknown duration of 0, and 2 gives UINT64_MAX for no fixed
   // cycle.
   if (c->vrr_capable == 2)
      duration = c->vrr_enabled == 0 ? 0 : c->vrr_enabled == 2 ? UINT64_MAX : duration;
   if (refresh_interval)
      *refresh_interval = duration;
   return duration;
}

// Releases one image: its framebuffer, its buffer handles on the display descriptor, the image.
static void wsi_display_image_finish(wsi_display_swapchain *chain, wsi_display_image *image)
{
   const int fd = chain->backend->fd;
   // Fields still zero are skipped, so this also cleans up an image whose framebuffer setup
   // stopped halfway.
   if (image->fb_id)
      drmModeRmFB(fd, image->fb_id);
   for (uint32_t p = 0; p < 4; p++) {
      if (!image->gem_handles[p])
         continue;
      drm_gem_close close_args = {image->gem_handles[p], 0};
      drmIoctl(fd, DRM_IOCTL_GEM_CLOSE, &close_args);
   }
   wsi_image_release(&chain->base, &image->base);
}

static void wsi_display_drop_master(wsi_display_backend *b)
{
   // Master is counted per swapchain and given up with the last one. The count applies only when
   // the backend presents through its own master descriptor; any other descriptor leaves it
   // untouched.
   if (b->fd == b->master_fd && --b->master_holds == 0)
      drmDropMaster(b->fd);
}

// Waits (wait_mutex held) until no image of the swapchain has a page flip pending, at most a
// second; flips still pending then are discarded when their events come.
static void wsi_display_wait_flips(wsi_display_swapchain *chain)
{
   wsi_display_backend *b = chain->backend;
   const uint64_t deadline = (uint64_t)util_time_now_ns() + 1000000000ull;
   for (;;) {
      bool pending = false;
      for (uint32_t i = 0; i < chain->base.image_count; i++)
         pending |= chain->images[i].flip != nullptr;
      // On the event thread, waiting would block the very thread that has to deliver the flip, so
      // the function returns with flips still pending. The caller must therefore be ready for
      // images whose flip pointer is set.
      if (!pending || wsi_display_on_event_thread(b) || !wsi_display_start_event_thread(b))
         return;
      if (util_mono_cond_wait_until(&b->wait_cond, &b->wait_mutex, deadline) != thrd_success)
         return;
   }
}

static VkResult wsi_display_swapchain_destroy(wsi_swapchain_obj *_chain,
                                              const VkAllocationCallbacks *alloc)
{
   wsi_display_swapchain *chain = wsi_display_chain(_chain);
   wsi_display_backend *b = chain->backend;
   wsi_display_connector *c = wsi_display_chain_connector(chain);

   mtx_lock(&b->wait_mutex);
   wsi_display_wait_flips(chain);
   // Goes through the normal commit path: serial 0 differs from the applied one, and the sRGB
   // colour space gives a transfer function of 0, so the commit carries an empty metadata blob.
   // The first image is only a carrier, and is skipped if its own flip never completed.
   if (chain->hdr_serial) {
      // The connector returns to no HDR metadata and the default colour space.
      chain->hdr_serial = 0;
      chain->base.image_info.color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
      if (chain->images[0].flip == nullptr &&
          wsi_display_atomic_commit(c, &chain->images[0], false) == 0)
         wsi_display_wait_flips(chain);
   }
   for (uint32_t i = 0; i < chain->base.image_count; i++) {
      wsi_display_image *image = &chain->images[i];
      // The kernel still holds this record as its cookie, so it cannot be freed here. Clearing the
      // image pointer tells wsi_display_page_flip_handler to free the record and touch nothing
      // else.
      if (image->flip)
         image->flip->image = nullptr;
      if (image->vblank_fence) {
         wsi_display_fence_release(image->vblank_fence, true);
         image->vblank_fence = nullptr;
      }
   }
   for (wsi_display_swapchain **p = &b->live_chains; *p; p = &(*p)->next_live) {
      if (*p == chain) {
         *p = chain->next_live;
         break;
      }
   }
   mtx_unlock(&b->wait_mutex);

   for (uint32_t i = 0; i < chain->base.image_count; i++)
      wsi_display_image_finish(chain, &chain->images[i]);
   util_mono_cond_destroy(&chain->present_cond);
   mtx_destroy(&chain->present_mutex);
   if (c->swapchain_count.fetch_sub(1) == 1) {
      // Removing the framebuffers turned the CRTC off: the next swapchain chooses a CRTC again
      // and sets the mode again.
      c->crtc_id = 0;
      c->active = false;
   }
   wsi_swapchain_teardown(&chain->base);
   wsi_display_drop_master(b);
   vk_free(alloc, chain);
   return VK_SUCCESS;
}

// ---- creation -------------------------------------------------------------------------------

uint32_t wsi_display_in_formats_modifiers(const void *data, size_t size, uint32_t fourcc,
                                          uint64_t *out, uint32_t capacity)
{
   // Can be called twice: with a null output it returns the number of matches, then with a buffer
   // of that size it fills it. The result never exceeds capacity when a buffer is given.
   const uint8_t *bytes = (const uint8_t *)data;
   drm_format_modifier_blob h;
   if (!bytes || size < sizeof(h))
      return 0;
   memcpy(&h, bytes, sizeof(h));
   // Every read stays inside the blob the kernel gave.
   if (h.formats_offset > size || h.count_formats > (size - h.formats_offset) / 4 ||
       h.modifiers_offset > size ||
       h.count_modifiers > (size - h.modifiers_offset) / sizeof(drm_format_modifier))
      return 0;
   uint32_t index = 0; // a fourcc the blob lacks counts as the first format
   for (uint32_t i = 0; i < h.count_formats; i++) {
      uint32_t f;
      memcpy(&f, bytes + h.formats_offset + 4 * (size_t)i, 4);
      if (f == fourcc) {
         index = i;
         break;
      }
   }
   uint32_t count = 0;
   for (uint32_t i = 0; i < h.count_modifiers; i++) {
      drm_format_modifier m;
      memcpy(&m, bytes + h.modifiers_offset + sizeof(m) * i, sizeof(m));
      // Each entry describes a window of 64 formats starting at its offset, one bit per format.
      // For format index 70 an entry with offset 64 is tested at bit 6, while one with offset 0 is
      // skipped because 70 lies outside its window; shifting by 64 or more would be undefined.
      if (index < m.offset || index - m.offset > 63 || !(m.formats >> (index - m.offset) & 1))
         continue;
      if (out && count < capacity)
         out[count] = m.modifier;
      count++;
   }
   return out && count > capacity ? capacity : count;
}

// The modifiers the plane's "IN_FORMATS" blob offers for the fourcc, in entry order.
static uint32_t wsi_display_plane_modifiers(wsi_display_connector *c, uint32_t fourcc,
                                            const VkAllocationCallbacks *alloc, uint64_t **out)
{
   *out = nullptr;
   const int fd = c->backend->fd;
   drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(fd, c->plane_id, WSI_DRM_OBJECT_PLANE);
   if (!props) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "Failed to drmModeObjectGetProperties(plane=%d)",
                    (int)c->plane_id);
      return 0;
   }
   uint64_t blob_id = 0;
   for (uint32_t i = 0; i < props->count_props; i++) {
      drmModePropertyPtr p = drmModeGetProperty(fd, props->props[i]);
      if (p && strcmp(p->name, "IN_FORMATS") == 0)
         blob_id = props->prop_values[i];
      drmModeFreeProperty(p);
   }
   drmModeFreeObjectProperties(props);
   drmModePropertyBlobPtr blob = blob_id ? drmModeGetPropertyBlob(fd, (uint32_t)blob_id) : nullptr;
   if (!blob)
      return 0;
   uint32_t count = 0;
   const uint32_t total = wsi_display_in_formats_modifiers(blob->data, blob->length, fourcc,
                                                           nullptr, 0);
   if (total)
      *out = (uint64_t *)vk_alloc(alloc, sizeof(uint64_t) * total, 8,
                                  VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (*out)
      count = wsi_display_in_formats_modifiers(blob->data, blob->length, fourcc, *out, total);
   drmModeFreePropertyBlob(blob);
   // No match, no blob data and a failed allocation all end the same way, with a count of 0 and a
   // null list, so the caller then creates images without a modifier list.
   if (!count) {
      vk_free(alloc, *out);
      *out = nullptr;
   }
   return count;
}

// Imports an image's planes on the display descriptor and makes its framebuffer.
static VkResult wsi_display_image_framebuffer(wsi_display_swapchain *chain, wsi_display_image *img,
                                              const VkSwapchainCreateInfoKHR *info, uint32_t fourcc)
{
   const int fd = chain->backend->fd;
   uint32_t handles[4] = {}, pitches[4] = {}, offsets[4] = {};
   uint64_t modifiers[4] = {};
   const uint32_t planes = img->base.num_planes ? img->base.num_planes : 1;
   // All planes are imported from the one dma-buf and differ in offset and pitch. Handles go into
   // the image as they are made, so that on failure wsi_display_image_finish can close those
   // already imported.
   for (uint32_t p = 0; p < planes && p < 4; p++) {
      if (drmPrimeFDToHandle(fd, img->base.dma_buf_fd, &img->gem_handles[p]))
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      handles[p] = img->gem_handles[p];
      pitches[p] = img->base.row_pitches[p];
      offsets[p] = img->base.offsets[p];
      modifiers[p] = img->base.drm_modifier;
   }
   // Without a known modifier the flag and the array are both left out, and the driver works out
   // the layout itself.
   const bool with_modifier = img->base.drm_modifier != WSI_DRM_FORMAT_MOD_INVALID;
   if (drmModeAddFB2WithModifiers(fd, info->imageExtent.width, info->imageExtent.height, fourcc,
                                  handles, pitches, offsets, with_modifier ? modifiers : nullptr,
                                  &img->fb_id, with_modifier ? DRM_MODE_FB_MODIFIERS : 0))
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   return VK_SUCCESS;
}

static void wsi_display_free_chain(wsi_display_swapchain *chain, const VkAllocationCallbacks *alloc)
{
   util_mono_cond_destroy(&chain->present_cond);
   mtx_destroy(&chain->present_mutex);
   vk_free(alloc, chain);
}

VkResult wsi_display_create_swapchain(wsi_surface_base *surface_base, VkDevice device,
                                      wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                      const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out)
{
   wsi_display_backend *b = wsi_display_backend_of(wsi);
   auto *surface = (wsi_display_surface *)surface_base;
   // A pair the display cannot show is a creation failure, not a lost device.
   const wsi_display_format *row = wsi_display_format_find(info->imageFormat, info->imageColorSpace);
   if (!row)
      return VK_ERROR_INITIALIZATION_FAILED;
   const uint32_t count = info->minImageCount;
   // The images sit directly behind the swapchain in one zeroed allocation, so freeing the chain
   // frees them too, and unused handles, flips and fences start as null.
   const size_t size = sizeof(wsi_display_swapchain) + sizeof(wsi_display_image) * count;
   auto *chain = (wsi_display_swapchain *)vk_zalloc(alloc, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!chain)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   if (mtx_init(&chain->present_mutex, mtx_plain) != thrd_success) {
      vk_free(alloc, chain);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   if (util_mono_cond_init(&chain->present_cond) != thrd_success) {
      mtx_destroy(&chain->present_mutex);
      vk_free(alloc, chain);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   chain->images = (wsi_display_image *)(chain + 1);
   wsi_display_mode *mode = wsi_display_mode_from_handle(surface->display_mode);
   wsi_display_connector *c = mode->connector;
   VkResult result = wsi_display_connector_set_mode(c, mode);
   if (result != VK_SUCCESS) {
      wsi_display_free_chain(chain, alloc);
      return result;
   }
   uint64_t *modifiers = nullptr;
   uint32_t modifier_count = 0;
   if (wsi->supports_modifiers)
      modifier_count = wsi_display_plane_modifiers(c, row->fourcc, alloc, &modifiers);

   // Only the first holder actually asks for master; later swapchains just raise the count. When
   // the request fails, the count is taken back here, so this path must not also call
   // wsi_display_drop_master.
   if (b->fd == b->master_fd && b->master_holds++ == 0 && drmSetMaster(b->fd) != 0) {
      // Another client drives the display.
      b->master_holds--;
      vk_free(alloc, modifiers);
      wsi_display_free_chain(chain, alloc);
      return VK_ERROR_NATIVE_WINDOW_IN_USE_KHR;
   }
   const uint64_t *lists[1] = {modifiers};
   const wsi_drm_image_params params = {WSI_IMAGE_DRM, true, false, modifier_count ? 1u : 0u,
                                        &modifier_count, lists};
   result = wsi_swapchain_setup(wsi, &chain->base, device, info, &params, alloc);
   vk_free(alloc, modifiers);
   if (result != VK_SUCCESS) {
      wsi_display_drop_master(b);
      wsi_display_free_chain(chain, alloc);
      return result;
   }
   wsi_swapchain_obj *base = &chain->base;
   base->destroy = wsi_display_swapchain_destroy;
   base->get_wsi_image = wsi_display_get_wsi_image;
   base->acquire_next_image = wsi_display_acquire_next_image;
   base->queue_present = wsi_display_queue_present;
   base->wait_for_present = wsi_display_wait_for_present;
   base->wait_for_present2 = wsi_display_wait_for_present;
   base->release_images = wsi_display_release_images;
   base->set_hdr_metadata = wsi_display_set_hdr_metadata;
   base->set_timing_request = wsi_display_set_present_timing;
   base->get_timing_properties = wsi_display_refresh_duration;
   base->timing.time_domain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR;
   base->present_mode = wsi_present_mode_override(wsi, info);
   chain->status = VK_SUCCESS;
   chain->hdr_serial = 0;
   base->image_count = count;
   chain->backend = b;
   chain->surface = surface;
   c->swapchain_count.fetch_add(1);

   uint32_t made = 0;
   for (; made < count; made++) {
      wsi_display_image *img = &chain->images[made];
      result = wsi_image_new(base, &base->image_info, &img->base);
      if (result != VK_SUCCESS)
         break;
      img->chain = chain;
      img->state = WSI_IMAGE_IDLE;
      result = wsi_display_image_framebuffer(chain, img, info, row->fourcc);
      // Each framebuffer is tried with a test commit, so a format, size or modifier the display
      // refuses fails at creation rather than at the first present.
      if (result == VK_SUCCESS && wsi_display_atomic_commit(c, img, true) != 0)
         result = VK_ERROR_INITIALIZATION_FAILED;
      if (result != VK_SUCCESS) {
         wsi_display_image_finish(chain, img);
         break;
      }
   }
   if (result != VK_SUCCESS) {
      // By now made counts only complete images: the one that failed was either never created or
      // already finished in the loop. The rest are released in reverse, and then the setup steps
      // are undone.
      while (made-- > 0)
         wsi_display_image_finish(chain, &chain->images[made]);
      wsi_swapchain_teardown(base);
      if (c->swapchain_count.fetch_sub(1) == 1)
         c->crtc_id = 0;
      wsi_display_drop_master(b);
      wsi_display_free_chain(chain, alloc);
      return result;
   }
   // A colour space other than sRGB needs the connector's colour properties even if the
   // application never sets metadata, so a new serial makes the first present send them.
   if (info->imageColorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
      chain->hdr_serial = b->hdr_serial.fetch_add(1) + 1;
   mtx_lock(&b->wait_mutex);
   chain->next_live = b->live_chains;
   b->live_chains = chain;
   mtx_unlock(&b->wait_mutex);
   *out = base;
   return VK_SUCCESS;
}

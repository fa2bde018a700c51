// The X11 swapchain's records, shared by its creation (wsi_x11_swapchain.cpp), its per-frame
// work and threads (wsi_x11_present.cpp) and its DRI3 helpers (wsi_x11_dri3.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include <xcb/xcb.h>

#include "util/threads/mono_cond.h"
#include "util/containers/ring_vector.h"
#include "util/threads/threads.h"
#include "vulkan/wsi/wsi_x11.h"

struct xshmfence;

// How frames reach the server, chosen once per swapchain.
enum wsi_x11_path : uint32_t {
   WSI_X11_PATH_DRI3,    // GPU images shared as dma-buf pixmaps, shown with Present
   WSI_X11_PATH_MIT_SHM, // CPU images in shared memory pixmaps, shown with Present
   WSI_X11_PATH_COPY,    // CPU images copied into the window with PutImage
};

// Image indices handed between threads; UINT32_MAX wakes a waiter without naming an image.
struct wsi_x11_index_queue {
   util_ringvec ring;
   mtx_t mutex;
   util_mono_cond cond;
   bool live;
};

bool wsi_x11_queue_init(wsi_x11_index_queue *q, uint32_t capacity);
void wsi_x11_queue_finish(wsi_x11_index_queue *q);
void wsi_x11_queue_push(wsi_x11_index_queue *q, uint32_t index);
// The oldest entry, waiting until the absolute monotonic deadline (UINT64_MAX: none):
// VK_TIMEOUT when it passes, VK_ERROR_OUT_OF_DATE_KHR when the wait fails.
VkResult wsi_x11_queue_pull(wsi_x11_index_queue *q, uint32_t *index, uint64_t deadline);

inline constexpr uint32_t WSI_X11_MAX_DAMAGE_RECTS = 64;
inline constexpr uint32_t WSI_X11_MAX_PENDING = 128;

struct wsi_x11_pending_completion {
   uint32_t serial;
   uint64_t present_id;
};

struct wsi_x11_image {
   wsi_image_obj base;
   uint32_t pixmap;        // 0 on the plain-copy path
   uint32_t update_region; // XFixes region for damage; 0 on the plain-copy path
   uint32_t update_area;   // the region of the last present, 0 for the whole image
   xshmfence *shm_fence;
   uint32_t sync_fence;
   uint32_t shm_segment;
   int32_t shm_id;
   void *shm_address;
   uint64_t present_id;
   VkPresentModeKHR present_mode;
   xcb_rectangle_t rectangles[WSI_X11_MAX_DAMAGE_RECTS];
   int32_t rectangle_count;
   uint32_t pending_count;
   wsi_x11_pending_completion pending[WSI_X11_MAX_PENDING];
   uint32_t dri3_syncobjs[2];
};

struct wsi_x11_swapchain {
   wsi_swapchain_obj base;
   bool has_dri3_modifiers;
   bool has_mit_shm;
   bool has_async_may_tear;
   wsi_x11_path path;
   xcb_connection_t *conn;
   xcb_window_t window;
   xcb_gcontext_t gc;
   uint8_t depth;
   VkExtent2D extent;
   uint8_t modifier_digest[32];
   uint32_t event_id;
   xcb_special_event_t *special_event;
   uint64_t send_sbc;
   uint64_t last_present_msc;
   uint32_t sent_image_count;
   std::atomic<int32_t> status;
   bool copy_is_suboptimal;
   wsi_x11_index_queue present_queue;
   wsi_x11_index_queue acquire_queue;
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
   wsi_x11_image *images;
   // The window's one swapchain that is not retired: linked into the process's list of them
   // while it owns the window (wsi_x11_swapchain.cpp).
   bool owns_window;
   wsi_x11_swapchain *next_owner;
};

inline wsi_x11_swapchain *wsi_x11_chain(wsi_swapchain_obj *chain)
{
   return (wsi_x11_swapchain *)chain;
}

inline bool wsi_x11_explicit_sync(const wsi_x11_swapchain *chain)
{
   return chain->base.image_info.explicit_sync;
}

// Folds a result into the sticky status and returns the status to report; an error releases the
// present-id waiters. Called with the thread-state lock held.
VkResult wsi_x11_swapchain_result(wsi_x11_swapchain *chain, VkResult result);

// The per-frame operations and the two thread bodies.
VkResult wsi_x11_queue_present(wsi_swapchain_obj *chain, uint32_t index, uint64_t present_id,
                               const VkPresentRegionKHR *damage);
VkResult wsi_x11_acquire_image(wsi_swapchain_obj *chain, const VkAcquireNextImageInfoKHR *info,
                               uint32_t *index);
VkResult wsi_x11_release_images(wsi_swapchain_obj *chain, uint32_t count, const uint32_t *indices);
VkResult wsi_x11_wait_for_present(wsi_swapchain_obj *chain, uint64_t present_id,
                                  uint64_t timeout);
int wsi_x11_present_queue_thread(void *chain);
int wsi_x11_present_event_thread(void *chain);

// DRI3 helpers.
bool wsi_x11_check_same_gpu(const wsi_device_state *wsi, xcb_connection_t *conn);
void wsi_x11_get_drawable_modifiers(bool has_dri3_modifiers, xcb_connection_t *conn,
                                    xcb_window_t window, uint8_t depth, uint64_t *lists[2],
                                    uint32_t counts[2], uint32_t *list_count,
                                    const VkAllocationCallbacks *alloc);
void wsi_x11_hash_modifier_params(const wsi_drm_image_params *params, uint8_t digest[32]);

// The requests of DRI3 1.4 and Present 1.4, which the system's XCB libraries may lack.
inline constexpr uint32_t WSI_X11_PRESENT_CAPABILITY_ASYNC_MAY_TEAR = 8;
inline constexpr uint32_t WSI_X11_PRESENT_CAPABILITY_SYNCOBJ = 16;
inline constexpr uint32_t WSI_X11_PRESENT_OPTION_ASYNC_MAY_TEAR = 16;
inline constexpr uint8_t WSI_X11_DRI3_IMPORT_SYNCOBJ = 10;
inline constexpr uint8_t WSI_X11_DRI3_FREE_SYNCOBJ = 11;
inline constexpr uint8_t WSI_X11_PRESENT_PIXMAP_SYNCED = 5;
xcb_void_cookie_t wsi_x11_dri3_import_syncobj_checked(xcb_connection_t *conn, uint32_t syncobj,
                                                      xcb_drawable_t drawable, int32_t fd);
void wsi_x11_dri3_free_syncobj(xcb_connection_t *conn, uint32_t syncobj);
struct wsi_x11_pixmap_synced {
   xcb_window_t window;
   xcb_pixmap_t pixmap;
   uint32_t serial;
   uint32_t valid;
   uint32_t update;
   int16_t x_off, y_off;
   uint32_t target_crtc;
   uint32_t acquire_syncobj, release_syncobj;
   uint64_t acquire_point, release_point;
   uint32_t options;
   uint64_t target_msc, divisor, remainder;
};
void wsi_x11_present_pixmap_synced(xcb_connection_t *conn, const wsi_x11_pixmap_synced *req);

// The display back-end: presenting straight to a monitor through kernel mode setting. Its
// records (the back-end of one physical device, its connectors and their modes, display-plane
// surfaces, swapchains whose images are framebuffers, and the fences behind vblank waits) and the
// routines its files share.
#pragma once

#include <atomic>
#include <cstdint>

#include <xf86drmMode.h>

#include "util/threads/mono_cond.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/wsi/wsi_common.h"

struct wsi_display_connector;
struct wsi_display_swapchain;
struct wsi_display_image;

// The properties the back-end looks up on each kind of object.
enum wsi_display_conn_prop { WSI_CONN_CRTC_ID, WSI_CONN_DPMS, WSI_CONN_HDR_METADATA,
                             WSI_CONN_COLORSPACE, WSI_CONN_PROP_COUNT };
enum wsi_display_crtc_prop { WSI_CRTC_MODE_ID, WSI_CRTC_ACTIVE, WSI_CRTC_GAMMA_LUT,
                             WSI_CRTC_DEGAMMA_LUT, WSI_CRTC_CTM, WSI_CRTC_PROP_COUNT };
enum wsi_display_plane_prop { WSI_PLANE_CRTC_ID, WSI_PLANE_CRTC_X, WSI_PLANE_CRTC_Y,
                              WSI_PLANE_CRTC_W, WSI_PLANE_CRTC_H, WSI_PLANE_SRC_X,
                              WSI_PLANE_SRC_Y, WSI_PLANE_SRC_W, WSI_PLANE_SRC_H, WSI_PLANE_FB_ID,
                              WSI_PLANE_PROP_COUNT };
inline constexpr uint32_t WSI_DISPLAY_PROP_ABSENT = 0xFFFFFFFFu;

struct wsi_display_backend {
   wsi_surface_backend base;
   const VkAllocationCallbacks *alloc;
   int fd;
   int master_fd;
   int master_holds;
   int syncobj_fd;
   mtx_t wait_mutex;
   util_mono_cond wait_cond;
   thrd_t event_thread;
   bool event_thread_running;
   int wake_fds[2]; // the event thread's stop descriptor: a pipe, written to stop it
   util_mono_cond hotplug_cond;
   // Connectors in creation order. The list only grows until finish: readers walk it without a
   // lock, appends are serialised by list_mutex and published with a release store.
   std::atomic<wsi_display_connector *> connectors;
   std::atomic<wsi_display_connector *> *connectors_tail;
   mtx_t list_mutex;
   bool connectors_read;
   mtx_t enum_mutex;
   std::atomic<uint64_t> hdr_serial;
   // Live display swapchains, so that late kernel events find theirs or are discarded.
   wsi_display_swapchain *live_chains; // under wait_mutex
   vk_list_link pending_flips; // page flips whose event has not come yet (under wait_mutex)
   // Vblank fences whose event has not come yet (under wait_mutex), freed at finish.
   vk_list_link pending_fences;
   // How a commit refused with EACCES is retried: this many times, this far apart.
   uint32_t master_retries;
   uint64_t master_retry_ns;
};

struct wsi_display_mode {
   std::atomic<wsi_display_mode *> next;
   wsi_display_connector *connector;
   std::atomic<bool> valid;
   bool preferred;
   uint32_t clock;
   uint16_t hdisplay, hsync_start, hsync_end, htotal, hskew;
   uint16_t vdisplay, vsync_start, vsync_end, vtotal, vscan;
   uint32_t flags;
};

struct wsi_display_connector {
   std::atomic<wsi_display_connector *> next;
   wsi_display_backend *backend;
   uint32_t id;
   uint32_t crtc_id;
   uint32_t plane_id;
   bool connected;
   bool active;
   bool foreign;
   // A foreign connector whose display was released: listed nowhere any more, kept until
   // finish because the application may still hold its handle.
   bool retired;
   std::atomic<int32_t> swapchain_count;
   std::atomic<wsi_display_mode *> modes;
   std::atomic<wsi_display_mode *> *modes_tail;
   wsi_display_mode *current_mode;
   drmModeModeInfo kernel_mode;
   uint32_t conn_props[WSI_CONN_PROP_COUNT];
   uint32_t crtc_props[WSI_CRTC_PROP_COUNT];
   uint32_t plane_props[WSI_PLANE_PROP_COUNT];
   uint32_t colorspace_default, colorspace_bt2020_rgb;
   uint64_t applied_hdr_serial;
   uint32_t randr_output;
   bool hdr_capable;
   uint32_t format_count;
   uint32_t *formats;
   uint32_t vrr_capable, vrr_enabled; // 0 unknown, 1 false, 2 true
   uint64_t last_vblank_seq;
   uint64_t last_vblank_ns;
};

// The loader's display-surface layout.
struct wsi_display_surface {
   wsi_surface_base base; // WSI_PLATFORM_DISPLAY
   VkDisplayModeKHR display_mode;
   uint32_t plane_index;
   uint32_t plane_stack_index;
   VkSurfaceTransformFlagBitsKHR transform;
   float global_alpha;
   VkDisplayPlaneAlphaFlagBitsKHR alpha_mode;
   VkExtent2D image_extent;
};

struct wsi_display_fence {
   vk_list_link link; // device-event fences: the device-event list; vblank fences: pending list
   wsi_display_backend *backend;
   bool event_received;
   bool destroyed;
   uint32_t syncobj;
   bool device_event;
   wsi_display_connector *connector;
   wsi_display_image *image;
};

extern const vk_sync_kind wsi_display_fence_kind;
// The payload of a sync object of wsi_display_fence_kind.
struct wsi_display_fence_sync {
   vk_sync_obj base;
   wsi_display_fence *fence;
};

enum wsi_display_image_state : uint32_t {
   WSI_IMAGE_IDLE = 0,
   WSI_IMAGE_DRAWING = 1,
   WSI_IMAGE_WAITING = 2,
   WSI_IMAGE_READY = 3,
   WSI_IMAGE_QUEUED = 4,
   WSI_IMAGE_FLIPPING = 5,
   WSI_IMAGE_DISPLAYING = 6,
};

struct wsi_display_timing_request {
   uint64_t id;
   uint64_t target_ns;
   uint32_t flags; // bit 0 relative to the last vblank, bit 1 the refresh nearest the target
};

struct wsi_display_image {
   wsi_image_obj base;
   wsi_display_swapchain *chain;
   wsi_display_image_state state;
   uint32_t fb_id;
   uint32_t gem_handles[4];
   uint64_t present_serial;
   uint64_t present_id;
   wsi_display_timing_request timing;
   wsi_display_fence *vblank_fence;
   uint64_t earliest_present_ns;
   struct wsi_display_flip *flip; // its pending page flip, null when none
};

// The user data of a page flip. It outlives its image: a swapchain destroyed with a flip still
// pending clears `image`, and the late event only frees the record.
struct wsi_display_flip {
   vk_list_link link; // in the back-end's pending flips
   wsi_display_backend *backend;
   wsi_display_image *image;
};

struct wsi_display_swapchain {
   wsi_swapchain_obj base;
   wsi_display_backend *backend;
   wsi_display_surface *surface;
   uint64_t present_serial;
   VkResult status;
   mtx_t present_mutex;
   util_mono_cond present_cond;
   uint64_t presented_id;
   VkResult present_error;
   uint64_t hdr_serial;
   VkHdrMetadataEXT hdr_metadata;
   wsi_display_timing_request next_timing;
   wsi_display_swapchain *next_live; // in the back-end's live swapchains
   bool retrying;       // a commit refused with EACCES is being retried: nothing else commits
   wsi_display_image *images; // image_count of them, after the record
};

inline wsi_display_connector *wsi_display_connector_from_handle(VkDisplayKHR h)
{
   return (wsi_display_connector *)(uintptr_t)h;
}
inline VkDisplayKHR wsi_display_connector_to_handle(const wsi_display_connector *c)
{
   return (VkDisplayKHR)(uintptr_t)c;
}
inline wsi_display_mode *wsi_display_mode_from_handle(VkDisplayModeKHR h)
{
   return (wsi_display_mode *)(uintptr_t)h;
}
inline VkDisplayModeKHR wsi_display_mode_to_handle(const wsi_display_mode *m)
{
   return (VkDisplayModeKHR)(uintptr_t)m;
}

wsi_display_backend *wsi_display_backend_of(const wsi_device_state *wsi);

// Set-up and teardown (wsi_display_enum.cpp).
VkResult wsi_display_init(wsi_device_state *state, const VkAllocationCallbacks *alloc, int fd);
void wsi_display_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc);
void wsi_display_set_syncobj_fd(wsi_device_state *state, int fd);

// Connectors and modes.
VkResult wsi_display_enumerate(VkPhysicalDevice pdevice);
wsi_display_connector *wsi_display_connector_read(wsi_device_state *state, int fd, uint32_t id);
bool wsi_display_find_properties(wsi_display_connector *c, uint32_t count, const uint32_t *ids,
                                 const uint64_t *values, int fd, uint32_t object_type);
bool wsi_display_connector_setup_crtc(wsi_display_connector *c);
VkResult wsi_display_connector_set_mode(wsi_display_connector *c, wsi_display_mode *mode);
void wsi_display_connector_destroy(wsi_display_backend *b, wsi_display_connector *c);
// Appends a record at the tail of the connector list (or a mode to its connector's list).
void wsi_display_connector_append(wsi_display_backend *b, wsi_display_connector *c);
void wsi_display_mode_append(wsi_display_connector *c, wsi_display_mode *m);
// Finds the connector record of a kernel id (not retired ones), or null.
wsi_display_connector *wsi_display_connector_find(wsi_display_backend *b, uint32_t id);
wsi_display_connector *wsi_display_connector_new(wsi_display_backend *b, uint32_t id, bool foreign);
bool wsi_display_mode_equal(const wsi_display_mode *m, const drmModeModeInfo *k);
double wsi_display_mode_refresh_mhz(const wsi_display_mode *m);

// Surface queries and formats (wsi_display_surface.cpp).
struct wsi_display_format {
   VkFormat format;
   VkColorSpaceKHR color_space;
   uint32_t fourcc;
};
inline constexpr uint32_t WSI_DISPLAY_FORMAT_COUNT = 10;
extern const wsi_display_format wsi_display_format_table[WSI_DISPLAY_FORMAT_COUNT];
const wsi_display_format *wsi_display_format_find(VkFormat format, VkColorSpaceKHR space);
void wsi_display_fill_surface_ops(wsi_surface_backend *ops);
bool wsi_display_format_supported(wsi_display_surface *surface, VkFormat format,
                                  VkColorSpaceKHR space);

// Swapchains (wsi_display_swapchain.cpp).
VkResult wsi_display_create_swapchain(wsi_surface_base *surface, VkDevice device,
                                      wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                      const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out);
// The modifiers an "IN_FORMATS" blob (the kernel's format-modifier layout) offers for a fourcc,
// in entry order: the count, with up to `capacity` of them written to out (which may be null).
uint32_t wsi_display_in_formats_modifiers(const void *data, size_t size, uint32_t fourcc,
                                          uint64_t *out, uint32_t capacity);
int wsi_display_atomic_commit(wsi_display_connector *c, wsi_display_image *image, bool test_only);
VkResult wsi_display_flip_next(wsi_display_swapchain *chain);
void wsi_display_page_flip_handler(int fd, unsigned int sequence, unsigned int sec,
                                   unsigned int usec, unsigned int crtc_id, void *data);
void wsi_display_fail_presentation(wsi_display_swapchain *chain);
uint64_t wsi_display_refresh_duration(wsi_swapchain_obj *chain, uint64_t *refresh_interval);

// The event thread, vblank events and display fences (wsi_display_events.cpp).
// Starts the event thread when it does not run; with wait_mutex held. false when it cannot start.
bool wsi_display_start_event_thread(wsi_display_backend *b);
// Stops it: the wake-up descriptor ends its poll; joined with wait_mutex not held.
void wsi_display_stop_event_thread(wsi_display_backend *b);
// Asks for a sequence event for the fence. `locked`: the caller holds wait_mutex, so a full
// kernel queue fails at once instead of waiting for room.
VkResult wsi_display_queue_vblank(wsi_display_fence *fence, wsi_display_backend *b,
                                  wsi_display_connector *c, uint32_t flags, uint64_t sequence,
                                  uint64_t *queued, bool locked);
void wsi_display_sequence_handler(int fd, uint64_t sequence, uint64_t ns, uint64_t user_data);
wsi_display_fence *wsi_display_fence_new(wsi_display_backend *b, wsi_display_connector *c,
                                         wsi_display_image *image, bool device_event);
// Gives the fence up; with wait_mutex held when `locked`.
void wsi_display_fence_release(wsi_display_fence *fence, bool locked);

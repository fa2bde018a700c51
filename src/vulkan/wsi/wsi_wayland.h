// The Wayland back-end's records: the per-physical-device back-end, the display connection with
// the globals and formats a compositor offers, surfaces with their dmabuf feedback, swapchains
// with their images, present-feedback records and the presentation tracker. Every protocol
// object lives on a private event queue; the back-end starts no threads.
#pragma once

#include <cstdint>
#include <ctime>

#include <wayland-client.h>

#include "color-management-v1-client-protocol.h"
#include "commit-timing-v1-client-protocol.h"
#include "fifo-v1-client-protocol.h"
#include "linux-dmabuf-v1-client-protocol.h"
#include "linux-drm-syncobj-v1-client-protocol.h"
#include "presentation-time-client-protocol.h"
#include "tearing-control-v1-client-protocol.h"
#include "wl-fixes-client-protocol.h"

#include "util/log/growarray.h"
#include "util/threads/mono_cond.h"
#include "util/containers/ring_vector.h"
#include "util/threads/threads.h"
#include "vulkan/wsi/wsi_common.h"

// ---------------------------------------------------------------------------------------------
// libwayland calls newer than the 1.21 library these machines carry, built over the calls it has.

// A private queue; the name only labels it in debug output of newer libraries.
wl_event_queue *wsi_wl_display_create_queue_with_name(wl_display *display, const char *name);
// Dispatches the queue, waiting at most *timeout (null: no limit) for events to arrive. -1 on
// error, 0 when the time ran out with nothing dispatched, else the number of events dispatched.
int wsi_wl_display_dispatch_queue_timeout(wl_display *display, wl_event_queue *queue,
                                          const struct timespec *timeout);

// True once the connection can carry nothing more: libwayland recorded an error on it (the
// compositor's protocol error, a failed read or write), or the compositor hung up. Every
// operation of a surface whose connection is gone reports VK_ERROR_SURFACE_LOST_KHR.
bool wsi_wl_connection_lost(wl_display *display);

// ---------------------------------------------------------------------------------------------
// Formats and the display connection

inline constexpr uint32_t WSI_WL_FMT_ALPHA = 1;
inline constexpr uint32_t WSI_WL_FMT_OPAQUE = 2;

// Rings hold a power of two of bytes: the alignment makes the entry 32 bytes in both builds.
struct alignas(8) wsi_wl_format {
   VkFormat format;
   uint32_t flags;
   util_ringvec modifiers; // u64, each at most once; never DRM_FORMAT_MOD_INVALID
};
static_assert(sizeof(wsi_wl_format) == 32);

struct wsi_wl_backend {
   wsi_surface_backend ops;
   wsi_device_state *wsi;
   const VkAllocationCallbacks *alloc;
   VkPhysicalDevice pdevice;
};

struct wsi_wl_display {
   struct wl_display *wl_display;
   struct wl_display *wrapper;
   struct wl_event_queue *queue;
   struct wl_fixes *wl_fixes;
   struct wl_shm *wl_shm;
   struct zwp_linux_dmabuf_v1 *dmabuf;
   struct zwp_linux_dmabuf_feedback_v1 *default_feedback;
   struct wp_tearing_control_manager_v1 *tearing_control_manager;
   struct wp_linux_drm_syncobj_manager_v1 *syncobj_manager;
   struct wp_color_manager_v1 *color_manager;
   uint32_t format_table_size;
   const uint8_t *format_table;
   util_ringvec supported_primaries; // u32
   util_ringvec supported_tfs;       // u32
   struct wp_presentation *presentation;
   uint32_t presentation_version;
   struct wp_fifo_manager_v1 *fifo_manager;
   struct wp_commit_timing_manager_v1 *commit_timing_manager;
   bool no_timestamps;
   wsi_wl_backend *backend;
   util_ringvec formats;     // wsi_wl_format, in order of first appearance
   util_ringvec colorspaces; // VkColorSpaceKHR
   bool sw;
   uint64_t main_device;
   bool same_gpu;
   int32_t clock_id;
   bool supports_mastering_primaries;
   bool supports_extended_target_volume;
   // Set-up only: the registry and the dmabuf version it offered.
   struct wl_registry *registry;
   uint32_t dmabuf_version;
};

struct wsi_wl_colorspace_row {
   VkColorSpaceKHR colorspace;
   uint32_t primaries;
   uint32_t tf;
   bool hdr;
   bool needs_extended_target_volume;
};
extern const wsi_wl_colorspace_row wsi_wl_colorspace_table[10];
const wsi_wl_colorspace_row *wsi_wl_colorspace_row_of(VkColorSpaceKHR colorspace);

VkResult wsi_wl_display_init(wsi_wl_backend *backend, wsi_wl_display *display,
                             struct wl_display *wl_display, bool get_format_list, bool sw,
                             const char *queue_name);
void wsi_wl_display_finish(wsi_wl_display *display);
// Whether this device can present to the compositor of wl_display: a temporary connection
// (named queue_name) finds the buffer interface its present path needs (linux-dmabuf, or
// wl_shm in software mode). A compositor that lacks it, or cannot be reached, answers false with
// VK_SUCCESS; only running out of memory is an error.
VkResult wsi_wl_display_can_present(wsi_wl_backend *backend, struct wl_display *wl_display,
                                    bool sw, const char *queue_name, VkBool32 *supported);
void wsi_wl_display_add_drm_format(wsi_wl_display *display, util_ringvec *formats,
                                   uint32_t fourcc, uint64_t modifier);
void wsi_wl_display_add_vk_format(wsi_wl_display *display, util_ringvec *formats,
                                  VkFormat format, uint32_t flags, uint64_t modifier);
uint32_t wsi_wl_vk_format_to_drm_format(const wsi_device_state *wsi, VkFormat format,
                                        bool alpha);
// The entry of a format in a list, or null.
wsi_wl_format *wsi_wl_find_format(const util_ringvec *formats, VkFormat format);
// Frees every entry's modifier storage and the list's own storage.
void wsi_wl_formats_finish(util_ringvec *formats);
// Maps a format table the compositor sent (closing the descriptor); null when its size does not
// fit the file behind the descriptor or the mapping fails.
const uint8_t *wsi_wl_map_format_table(int fd, uint32_t size);
// Entry index of a format table: {fourcc, padding, modifier}; false beyond the table.
bool wsi_wl_table_entry(const uint8_t *table, uint32_t table_size, uint32_t index,
                        uint32_t *fourcc, uint64_t *modifier);
// Adds the formats of a tranche_formats array: each 16-bit index names a 16-byte table entry
// {fourcc, padding, modifier}; indices beyond the table are skipped.
void wsi_wl_add_tranche_formats(wsi_wl_display *display, util_ringvec *formats,
                                const uint8_t *table, uint32_t table_size, const wl_array *indices);

// Number of elements in a ring and the i-th oldest (rings here never wrap their head past the
// tail: they only grow).
template <typename T>
inline uint32_t wsi_wl_ring_count(const util_ringvec *ring)
{
   return (ring->head - ring->tail) / (uint32_t)sizeof(T);
}
template <typename T>
inline T *wsi_wl_ring_at(const util_ringvec *ring, uint32_t i)
{
   return (T *)((char *)ring->data +
                ((ring->tail + i * (uint32_t)sizeof(T)) & (ring->size - 1)));
}
template <typename T>
inline bool wsi_wl_ring_append(util_ringvec *ring, const T &value)
{
   T *slot = (T *)util_ringvec_push(ring);
   if (!slot)
      return false;
   *slot = value;
   return true;
}
template <typename T>
inline bool wsi_wl_ring_contains(const util_ringvec *ring, const T &value)
{
   for (uint32_t i = 0; i < wsi_wl_ring_count<T>(ring); i++)
      if (*wsi_wl_ring_at<T>(ring, i) == value)
         return true;
   return false;
}

// ---------------------------------------------------------------------------------------------
// Surfaces

struct wsi_wl_feedback_tranche {
   uint64_t target_device;
   uint32_t flags;
   util_ringvec formats; // wsi_wl_format
};

struct wsi_wl_dmabuf_feedback {
   uint64_t main_device;
   uint32_t format_table_size;
   const uint8_t *format_table;
   util_growarray tranches; // wsi_wl_feedback_tranche
   wsi_wl_feedback_tranche pending_tranche;
};

struct wsi_wl_surface_proxy {
   struct wl_surface *surface;
   struct wl_surface *wrapper;
   uint32_t id;
};

struct wsi_wl_swapchain;

struct wsi_wl_surface {
   uint32_t platform; // WSI_PLATFORM_WAYLAND
   struct wl_display *wl_display;
   struct wl_surface *wl_surface;
   uint32_t swapchain_count;
   wsi_wl_swapchain *chain;
   wsi_wl_surface_proxy proxy;
   wsi_wl_display *display;
   struct zwp_linux_dmabuf_feedback_v1 *feedback;
   wsi_wl_dmabuf_feedback current_feedback;
   wsi_wl_dmabuf_feedback pending_feedback;
   struct wp_linux_drm_syncobj_surface_v1 *syncobj_surface;
   VkInstance instance;
   struct wp_color_management_surface_v1 *cm_surface;
   uint32_t cm_surface_uses;
   VkColorSpaceKHR cm_colorspace;
   VkHdrMetadataEXT cm_hdr_metadata;
   bool cm_hdr_used;
};

// The lasting display, proxy, feedback and sync-object surface of a surface's first swapchain.
VkResult wsi_wl_surface_setup(wsi_wl_surface *surface, wsi_device_state *wsi);
int wsi_wl_feedback_data_init(wsi_wl_dmabuf_feedback *data);
void wsi_wl_feedback_data_finish(wsi_wl_dmabuf_feedback *data);

VkResult wsi_wl_surface_get_support(wsi_surface_base *surface, wsi_device_state *wsi,
                                    uint32_t family, VkBool32 *supported);
VkResult wsi_wl_surface_get_capabilities2(wsi_surface_base *surface, wsi_device_state *wsi,
                                          const void *info_next,
                                          VkSurfaceCapabilities2KHR *caps);
VkResult wsi_wl_surface_get_formats(wsi_surface_base *surface, wsi_device_state *wsi,
                                    uint32_t *count, VkSurfaceFormatKHR *formats);
VkResult wsi_wl_surface_get_formats2(wsi_surface_base *surface, wsi_device_state *wsi,
                                     const void *info_next, uint32_t *count,
                                     VkSurfaceFormat2KHR *formats);
VkResult wsi_wl_surface_get_present_modes(wsi_surface_base *surface, wsi_device_state *wsi,
                                          uint32_t *count, VkPresentModeKHR *modes);
VkResult wsi_wl_surface_get_present_rectangles(wsi_surface_base *surface, wsi_device_state *wsi,
                                               uint32_t *count, VkRect2D *rects);

// ---------------------------------------------------------------------------------------------
// Swapchains, present and feedback

enum wsi_wl_buffer_type : uint32_t {
   WSI_WL_BUFFER_DMABUF = 0,
   WSI_WL_BUFFER_SHM_DIRECT = 1,
   WSI_WL_BUFFER_SHM_COPY = 2,
};

struct wsi_wl_image {
   wsi_image_obj base;
   struct wl_buffer *buffer;
   bool busy;
   int shm_fd;
   void *shm_ptr;
   uint32_t shm_size;
   struct wp_linux_drm_syncobj_timeline_v1 *syncobj_timelines[2];
};

struct wsi_wl_present_feedback;
struct wsi_wl_presentation_tracker {
   struct wp_presentation *wrapper;
   int32_t clock_id;
   wsi_wl_surface_proxy *surface;
   void (*presented)(wsi_wl_present_feedback *data, uint64_t time, uint32_t refresh);
   void (*discarded)(wsi_wl_present_feedback *data);
   void (*drop)(wsi_wl_present_feedback *data);
   wl_list requests; // wsi_wl_feedback_request
};

struct wsi_wl_feedback_request {
   wsi_wl_presentation_tracker *tracker;
   wsi_wl_present_feedback *data;
   struct wp_presentation_feedback *feedback;
   wl_list link;
};

struct wsi_wl_swapchain {
   wsi_swapchain_obj base;
   wsi_wl_surface *surface;
   struct wp_tearing_control_v1 *tearing_control;
   struct wp_fifo_v1 *fifo;
   struct wp_commit_timer_v1 *commit_timer;
   struct wl_callback *frame;
   VkExtent2D extent;
   VkFormat vk_format;
   wsi_wl_buffer_type buffer_type;
   uint32_t drm_format;
   uint32_t shm_format;
   bool suboptimal;
   bool retired;
   uint32_t num_modifiers;
   uint64_t *modifiers;
   bool fifo_ready;
   bool wait_barrier_pending;
   mtx_t lock;
   uint64_t max_completed_id, forward_progress_id, max_submitted_id, prev_max_submitted_id;
   uint64_t outstanding_feedbacks;
   wl_list callback_feedbacks;
   util_mono_cond cond;
   struct wl_event_queue *queue;
   wsi_wl_presentation_tracker tracker;
   struct wl_surface *callback_surface;
   bool dispatching;
   uint64_t last_lateness, added_time, last_target, last_presentation;
   bool timing_valid;
   uint32_t refresh_ns;
   bool callback_timing;
   VkColorSpaceKHR colorspace;
   VkHdrMetadataEXT hdr_metadata;
   bool has_hdr_metadata;
   wsi_timing_request timing_request;
   bool locks_live;
   bool tracker_live;
   wsi_wl_image images[];
};

struct wsi_wl_present_feedback {
   struct wl_callback *callback;
   uint64_t present_id;
   uint64_t timing_serial;
   const VkAllocationCallbacks *allocator;
   wsi_wl_swapchain *swapchain;
   uint64_t committed_target;
   uint64_t added_time;
   wl_list link;
   wsi_wl_image *image;
   bool has_target;
};

VkResult wsi_wl_create_swapchain(wsi_surface_base *surface, VkDevice device,
                                 wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                 const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out);
// The private queue or display queue dispatched until an absolute monotonic deadline (null: no
// limit): -1 on error, 0 when the deadline passed, else the events dispatched.
int wsi_wl_dispatch_queue_until(wl_display *display, wl_event_queue *queue,
                                const struct timespec *deadline);
struct timespec wsi_wl_timespec_of(uint64_t abs_ns);

VkResult wsi_wl_queue_present(wsi_swapchain_obj *chain, uint32_t index, uint64_t present_id,
                              const VkPresentRegionKHR *damage);
void wsi_wl_set_present_timing(wsi_swapchain_obj *chain, const wsi_timing_request *request);
// The commit time of a FIFO present (called under the swapchain's lock); false when the commit
// is not timestamped. *sent is the time to send.
bool wsi_wl_commit_timestamp(wsi_wl_swapchain *chain, wsi_wl_present_feedback *record,
                             uint64_t *sent);

void wsi_wl_presentation_tracker_init(wsi_wl_presentation_tracker *tracker,
                                      struct wp_presentation *presentation, wl_event_queue *queue,
                                      int32_t clock_id, wsi_wl_surface_proxy *surface,
                                      void (*presented)(wsi_wl_present_feedback *, uint64_t,
                                                        uint32_t),
                                      void (*discarded)(wsi_wl_present_feedback *),
                                      void (*drop)(wsi_wl_present_feedback *));
bool wsi_wl_presentation_tracker_request(wsi_wl_presentation_tracker *tracker,
                                         wsi_wl_surface_proxy *surface,
                                         wsi_wl_present_feedback *data);
void wsi_wl_presentation_tracker_finish(wsi_wl_presentation_tracker *tracker);

void wsi_wl_present_feedback_presented(wsi_wl_present_feedback *record, uint64_t time,
                                       uint32_t refresh);
void wsi_wl_present_feedback_discarded(wsi_wl_present_feedback *record);
void wsi_wl_present_feedback_drop(wsi_wl_present_feedback *record);
extern const wl_callback_listener wsi_wl_present_frame_listener;
// Present-id bookkeeping of a present with a record, under the lock.
void wsi_wl_note_submitted(wsi_wl_swapchain *chain, uint64_t present_id, bool timestamped);

VkResult wsi_wl_read_events(wsi_wl_swapchain *chain, const struct timespec *deadline);
VkResult wsi_wl_wait_for_present(wsi_swapchain_obj *chain, uint64_t present_id,
                                 uint64_t timeout);
VkResult wsi_wl_wait_for_present2(wsi_swapchain_obj *chain, uint64_t present_id,
                                  uint64_t timeout);
void wsi_wl_poll_present_timing(wsi_swapchain_obj *chain);

// Colour management.
inline constexpr uint64_t WSI_WL_IMAGE_DESCRIPTION_TIMEOUT_NS = 1000000000ull;
bool wsi_wl_colorspace_managed(const wsi_wl_display *display, VkColorSpaceKHR colorspace);
VkResult wsi_wl_update_colorspace(wsi_wl_swapchain *chain);
void wsi_wl_set_hdr_metadata(wsi_swapchain_obj *chain, const VkHdrMetadataEXT *metadata);
// Drops the swapchain's use of the surface's colour-management object at destruction.
void wsi_wl_colorspace_release(wsi_wl_swapchain *chain);

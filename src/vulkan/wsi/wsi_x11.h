// The X11 back-end's records: the per-physical-device back-end with its cache of what each X
// connection offers, the surfaces of both X11 platforms, and the connection, visual and format
// helpers the swapchain builds on. Only XCB is spoken; an Xlib display is turned into its XCB
// connection.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <xcb/xcb.h>

#include "util/threads/threads.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_common.h"

struct util_hashmap;
struct _XDisplay;

// What identifies one XCB connection for the cache: its address and the socket under it. A
// connection closed by the application and a new one opened at the same address differ in their
// socket, so the new one is probed afresh.
struct wsi_x11_connection_key {
   uintptr_t connection;
   dev_t socket_dev;
   ino_t socket_ino;
};

wsi_x11_connection_key wsi_x11_connection_key_of(xcb_connection_t *conn);

struct wsi_x11_connection {
   bool has_dri3;
   bool has_dri3_modifiers;
   bool has_dri3_explicit_sync;
   bool has_present;
   bool is_proprietary_x11;
   bool is_xwayland;
   bool has_mit_shm;
   bool has_xfixes;
   wsi_x11_connection_key key;
};

struct wsi_x11_backend {
   wsi_surface_backend operations;
   mtx_t connections_lock;
   util_hashmap *connections; // wsi_x11_connection_key -> wsi_x11_connection
   // The instance's callbacks, which the map's tree (connections_ctx) lives in.
   vk_memctx_allocator connections_alloc;
   void *connections_ctx;
};

// The surface of both X11 platforms; its first three fields are the loader's surface record.
struct wsi_x11_surface {
   uint32_t platform;  // WSI_PLATFORM_XCB or WSI_PLATFORM_XLIB
   void *connection;   // the xcb_connection_t, or the Xlib Display
   uint32_t window;
   bool has_alpha;
};

// The cached record of a connection, probed on first use; null when the server lacks DRI3,
// Present or XFIXES replies, or memory runs out.
const wsi_x11_connection *wsi_x11_connection_info(wsi_device_state *wsi, xcb_connection_t *conn);
bool wsi_x11_probe_mit_shm(xcb_connection_t *conn);
bool wsi_x11_xlib_thread_check(_XDisplay *display);
xcb_connection_t *wsi_x11_xlib_connection(_XDisplay *display);
xcb_connection_t *wsi_x11_surface_connection(const wsi_x11_surface *surface);

xcb_visualtype_t *wsi_x11_get_visualtype_for_window(xcb_connection_t *conn, xcb_window_t window,
                                                    uint32_t *depth,
                                                    xcb_visualtype_t **root_visual);
bool wsi_x11_visual_supports_format(VkFormat format, const xcb_visualtype_t *visual);
bool wsi_x11_get_sorted_formats(const wsi_x11_surface *surface, const wsi_device_state *wsi,
                                VkFormat *formats, uint32_t *count);
VkBool32 wsi_x11_presentation_support(wsi_device_state *wsi, uint32_t family,
                                      xcb_connection_t *conn, xcb_visualid_t visual_id);
// Whether the connection can present (DRI3, or software presentation); logs why not.
bool wsi_x11_check_dri3(const wsi_device_state *wsi, const wsi_x11_connection *info);

// A surface record of a window (platform, connection as the application gave it, the XCB
// connection to ask); null when the window's visual cannot be found or memory runs out.
wsi_x11_surface *wsi_x11_new_surface(VkInstance instance, const VkAllocationCallbacks *alloc,
                                     uint32_t platform, void *connection, xcb_connection_t *conn,
                                     xcb_window_t window);

// The six surface queries of the back-end table.
VkResult wsi_x11_surface_get_support(wsi_surface_base *surface, wsi_device_state *wsi,
                                     uint32_t family, VkBool32 *supported);
VkResult wsi_x11_surface_get_capabilities2(wsi_surface_base *surface, wsi_device_state *wsi,
                                           const void *info_next,
                                           VkSurfaceCapabilities2KHR *caps);
VkResult wsi_x11_surface_get_formats(wsi_surface_base *surface, wsi_device_state *wsi,
                                     uint32_t *count, VkSurfaceFormatKHR *formats);
VkResult wsi_x11_surface_get_formats2(wsi_surface_base *surface, wsi_device_state *wsi,
                                      const void *info_next, uint32_t *count,
                                      VkSurfaceFormat2KHR *formats);
VkResult wsi_x11_surface_get_present_modes(wsi_surface_base *surface, wsi_device_state *wsi,
                                           uint32_t *count, VkPresentModeKHR *modes);
VkResult wsi_x11_surface_get_present_rectangles(wsi_surface_base *surface, wsi_device_state *wsi,
                                                uint32_t *count, VkRect2D *rects);
VkResult wsi_x11_create_swapchain(wsi_surface_base *surface, VkDevice device,
                                  wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                  const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out);

// The capacity of a swapchain's index queues: the smallest power of two above the image count,
// at least 4.
uint32_t wsi_x11_queue_capacity(uint32_t image_count);

// The minimum image count of a surface or swapchain: the override, else 3 (plus the extra
// Xwayland images on Xwayland); at least 4 for MAILBOX, and for IMMEDIATE on Xwayland with
// wait-ready. mode is VK_PRESENT_MODE_MAX_ENUM_KHR when none is named.
uint32_t wsi_x11_min_image_count(const wsi_device_state *wsi, bool xwayland,
                                 VkPresentModeKHR mode);

// X11 surfaces: the window's visual and the formats it can show, XCB surface creation, the
// presentation-support answer, and the surface queries of the back-end table.

#include <algorithm>
#include <bit>
#include <cstring>

#include "util/format/format_desc.h"
#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_entrypoints.h"
#include "vulkan/wsi/wsi_x11.h"

namespace {

// Answers what a window can show mostly by asking the server again, so the results follow the
// window as it changes. Surface creation finds the window's visual among its screen's depths and
// records whether it leaves bits for alpha. The format queries compare the colour masks of the
// root's and the window's visuals with this fixed list, and the capabilities take the window's
// current size. Xlib and XCB surfaces share these paths through wsi_x11_surface_connection. A
// missing reply means that the window is gone, which the format, capability and rectangle queries
// report as a lost surface.
constexpr VkFormat candidate_formats[4] = {
   VK_FORMAT_R5G6B5_UNORM_PACK16,
   VK_FORMAT_B8G8R8A8_SRGB,
   VK_FORMAT_B8G8R8A8_UNORM,
   VK_FORMAT_A2R10G10B10_UNORM_PACK32,
};

// Accepts null, so callers can pass the result of a failed lookup straight in and get false. The
// two accepted classes describe a pixel by separate red, green and blue masks, which the format
// matching relies on.
bool can_present_visual(const xcb_visualtype_t *visual)
{
   return visual && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                     visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
}

// The visual of id in a screen's depths; its depth in *depth.
xcb_visualtype_t *screen_visual(const xcb_screen_t *screen, xcb_visualid_t id, uint32_t *depth)
{
   // The depth belongs to the enclosing list and not to the visual, hence the nested walk. When
   // the visual is not found, *depth keeps its old value.
   for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
        xcb_depth_next(&d)) {
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
           xcb_visualtype_next(&v)) {
         if (v.data->visual_id == id) {
            if (depth)
               *depth = d.data->depth;
            return v.data;
         }
      }
   }
   return nullptr;
}

// Searches every screen, for callers that have a visual ID but no window to tell the screen. The
// result points into the connection's setup data: it must not be freed and is valid only as long
// as the connection.
xcb_visualtype_t *connection_visual(xcb_connection_t *conn, xcb_visualid_t id)
{
   for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem;
        xcb_screen_next(&s))
      if (xcb_visualtype_t *v = screen_visual(s.data, id, nullptr))
         return v;
   return nullptr;
}

// The bits of a component in a format: the size of the channel its swizzle reads, 0 when the
// format has no plain per-channel description.
uint32_t component_bits(const util_pixel_format_desc *desc, uint32_t component)
{
   if (!desc || desc->layout != UTIL_FORMAT_LAYOUT_PLAIN)
      return 0;
   const uint8_t source = desc->swizzle[component];
   // Swizzle values from 4 up name no channel but a constant or nothing, so they have no bits and
   // must not index the channel array.
   return source < 4 ? util_format_channel_size(desc->channel[source]) : 0;
}

// Window geometry; false when the window is gone.
bool window_geometry(xcb_connection_t *conn, xcb_window_t window, uint32_t *width,
                     uint32_t *height)
{
   xcb_get_geometry_reply_t *geom =
      xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
   // The outputs are written only on success.
   if (!geom)
      return false;
   *width = geom->width;
   *height = geom->height;
   free(geom);
   return true;
}

wsi_x11_surface *x11_surface(wsi_surface_base *surface)
{
   return (wsi_x11_surface *)surface;
}

// Shared by the whole process. The atomic exchange lets exactly one caller see false, so the
// message appears once even when several threads query.
std::atomic<bool> compat_warned{false};

// Follows Vulkan's two-call pattern: without an array only the count is given, with one it is
// filled up to the capacity that the caller put in presentModeCount.
void fill_present_mode_compat(const void *info_next, VkSurfacePresentModeCompatibilityKHR *compat)
{
   const auto *named = vk_chain_find<VkSurfacePresentModeKHR>(
      info_next, VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR);
   if (!compat->pPresentModes) {
      compat->presentModeCount = 4;
      if (!named && !compat_warned.exchange(true))
         util_log_emit(UTIL_LOG_ERROR, "ZORN",
                       "Use of VkSurfacePresentModeCompatibilityKHR without a "
                       "VkSurfacePresentModeKHR set. This is an application bug.\n");
      return;
   }
   if (!named)
      return; // an invalid use: the array is left as it is
   const uint32_t capacity = compat->presentModeCount;
   uint32_t n = 0;
   // The mode asked about comes first and the other modes follow. For FIFO with a capacity of 4
   // the array becomes FIFO, IMMEDIATE, MAILBOX, FIFO_RELAXED; with a capacity of 2 it is FIFO,
   // IMMEDIATE and the count is 2.
   if (capacity > 0)
      compat->pPresentModes[n++] = named->presentMode;
   for (VkPresentModeKHR m : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                              VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR}) {
      if (n >= capacity)
         break;
      if (m != named->presentMode)
         compat->pPresentModes[n++] = m;
   }
   compat->presentModeCount = n;
}

void fill_capability_chain(const VkSurfaceCapabilitiesKHR &c, const void *info_next,
                           VkSurfaceCapabilities2KHR *caps2)
{
   // Walks the caller's output chain and writes into the structures found there. Types that
   // neither the common helper nor the switch knows are left untouched.
   for (auto *s = (VkBaseOutStructure *)caps2->pNext; s; s = s->pNext) {
      if (wsi_fill_common_capability(s, c))
         continue;
      switch ((int)s->sType) {
      case VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR:
         fill_present_mode_compat(info_next, (VkSurfacePresentModeCompatibilityKHR *)s);
         break;
      case VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_ID_2_KHR:
         ((VkSurfaceCapabilitiesPresentId2KHR *)s)->presentId2Supported = VK_TRUE;
         break;
      case VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_WAIT_2_KHR:
         ((VkSurfaceCapabilitiesPresentWait2KHR *)s)->presentWait2Supported = VK_TRUE;
         break;
      default:
         break;
      }
   }
}

} // namespace

// The connection field holds an Xlib display or an XCB connection, depending on platform, so it
// must go through here before any XCB call.
xcb_connection_t *wsi_x11_surface_connection(const wsi_x11_surface *surface)
{
   if (surface->platform == WSI_PLATFORM_XLIB)
      return wsi_x11_xlib_connection((_XDisplay *)surface->connection);
   return (xcb_connection_t *)surface->connection;
}

// Finds the window's visual and, on request, the root's, both within the screen that the window is
// on. Null means that the window is gone or that its screen or visual is not listed. Like other
// visuals of the setup data, the results are not the caller's to free.
xcb_visualtype_t *wsi_x11_get_visualtype_for_window(xcb_connection_t *conn, xcb_window_t window,
                                                    uint32_t *depth,
                                                    xcb_visualtype_t **root_visual)
{
   // Both requests are sent before either reply is read, so they cost one round trip instead of
   // two.
   const xcb_query_tree_cookie_t tree_cookie = xcb_query_tree(conn, window);
   const xcb_get_window_attributes_cookie_t attrib_cookie =
      xcb_get_window_attributes(conn, window);
   xcb_query_tree_reply_t *tree = xcb_query_tree_reply(conn, tree_cookie, nullptr);
   xcb_get_window_attributes_reply_t *attrib =
      xcb_get_window_attributes_reply(conn, attrib_cookie, nullptr);
   if (!tree || !attrib) {
      // One of the two may have arrived; free accepts null for the other.
      free(tree);
      free(attrib);
      return nullptr;
   }
   // Copied out first, because the replies are freed before the values are used.
   const xcb_window_t root = tree->root;
   const xcb_visualid_t visual_id = attrib->visual;
   free(tree);
   free(attrib);

   const xcb_screen_t *screen = nullptr;
   for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem;
        xcb_screen_next(&s)) {
      if (s.data->root == root) {
         screen = s.data;
         break;
      }
   }
   if (!screen)
      return nullptr;
   // The order matters when both are asked for, since each lookup writes *depth. With a root of
   // depth 24 and a window of depth 32, the second lookup leaves 32, the window's own depth.
   if (root_visual)
      *root_visual = screen_visual(screen, screen->root_visual, depth);
   return screen_visual(screen, visual_id, depth);
}

// Compares the number of bits per colour, not their position, and ignores alpha. Masks 0xff0000,
// 0xff00 and 0xff count 8, 8 and 8, which fits both B8G8R8A8 formats but not A2R10G10B10, whose
// colours have 10 bits. The visual must not be null.
bool wsi_x11_visual_supports_format(VkFormat format, const xcb_visualtype_t *visual)
{
   const pipe_format pf = vk_format_to_internal_format(format);
   // A format without a valid internal counterpart gets no description; its components then count
   // 0 bits, which cannot match a visual with colour masks.
   const util_pixel_format_desc *desc =
      pf != 0 && pf < PIPE_FORMAT_COUNT ? util_format_lookup_desc(pf) : nullptr;
   return component_bits(desc, 0) == (uint32_t)std::popcount(visual->red_mask) &&
          component_bits(desc, 1) == (uint32_t)std::popcount(visual->green_mask) &&
          component_bits(desc, 2) == (uint32_t)std::popcount(visual->blue_mask);
}

// Formats must have room for all candidates; since duplicates are skipped, no more than that are
// written. False means that the window's visual was not found, and *count is then left as it was.
bool wsi_x11_get_sorted_formats(const wsi_x11_surface *surface, const wsi_device_state *wsi,
                                VkFormat *formats, uint32_t *count)
{
   xcb_connection_t *conn = wsi_x11_surface_connection(surface);
   xcb_visualtype_t *root_visual = nullptr;
   const xcb_visualtype_t *visual =
      wsi_x11_get_visualtype_for_window(conn, surface->window, nullptr, &root_visual);
   if (!visual)
      return false;
   uint32_t n = 0;
   const auto take = [&](const xcb_visualtype_t *v) {
      for (VkFormat f : candidate_formats) {
         // Swapchain pixmaps and uploads carry 32 bits per pixel: formats of another size
         // cannot reach the window.
         bool described = false;
         if (wsi_format_bytes_per_pixel(f, &described) != 4)
            continue;
         // The root and the window often fit the same formats, so the second pass must skip those
         // already taken.
         if (std::find(formats, formats + n, f) == formats + n && wsi_x11_visual_supports_format(f, v))
            formats[n++] = f;
      }
   };
   // The root's formats go first, and formats that only the window's visual fits follow them.
   if (root_visual)
      take(root_visual);
   take(visual);
   if (wsi->force_bgra8_unorm_first) {
      VkFormat *bgra = std::find(formats, formats + n, VK_FORMAT_B8G8R8A8_UNORM);
      // A swap and not a shift: {SRGB, UNORM} becomes {UNORM, SRGB}. If the format is not in the
      // list, the order stays as it is.
      if (bgra != formats + n)
         std::swap(*bgra, formats[0]);
   }
   *count = n;
   return true;
}

// A software device passes without DRI3. Otherwise its absence means no presentation, and the hint
// about the server's configuration is logged only for servers not marked as proprietary.
bool wsi_x11_check_dri3(const wsi_device_state *wsi, const wsi_x11_connection *info)
{
   if (wsi->sw || info->has_dri3)
      return true;
   if (!info->is_proprietary_x11)
      util_log_emit(UTIL_LOG_INFO, "ZORN",
                    "vulkan: No DRI3 support detected - required for presentation\n"
                    "Note: you can probably enable DRI3 in your Xorg config\n");
   return false;
}

VkBool32 wsi_x11_presentation_support(wsi_device_state *wsi, uint32_t family,
                                      xcb_connection_t *conn, xcb_visualid_t visual_id)
{
   // The range test comes first because shifting a 64-bit value by 64 or more is undefined. With a
   // mask of binary 101, family 2 passes and family 1 does not.
   if (family >= 64 || !(wsi->blit_queue_families >> family & 1))
      return VK_FALSE;
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi, conn);
   if (!info || !wsi_x11_check_dri3(wsi, info))
      return VK_FALSE;
   // An ID that is on none of the screens gives a null visual and so VK_FALSE.
   return can_present_visual(connection_visual(conn, visual_id));
}

// Fills and returns the surface record of a window; null when its visual cannot be found or
// memory runs out.
wsi_x11_surface *wsi_x11_new_surface(VkInstance _instance, const VkAllocationCallbacks *alloc,
                                     uint32_t platform, void *connection, xcb_connection_t *conn,
                                     xcb_window_t window)
{
   // The lookup runs before the allocation, so a window without a visual leaves nothing to free.
   uint32_t depth = 0;
   const xcb_visualtype_t *visual =
      wsi_x11_get_visualtype_for_window(conn, window, &depth, nullptr);
   if (!visual)
      return nullptr;
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // The caller's allocator takes precedence over the instance's, and the memory comes zeroed.
   auto *s = (wsi_x11_surface *)vk_zalloc(alloc ? alloc : &instance->alloc,
                                          sizeof(wsi_x11_surface), 8,
                                          VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!s)
      return nullptr;
   s->platform = platform;
   s->connection = connection;
   s->window = window;
   // Shifting a 32-bit value by 32 is undefined, so depth 32 gets its full mask separately.
   const uint32_t depth_mask = depth >= 32 ? ~0u : (1u << depth) - 1;
   const uint32_t colour = visual->red_mask | visual->green_mask | visual->blue_mask;
   // Bits inside the depth that no colour uses count as alpha. With colour masks covering
   // 0xffffff, depth 32 leaves 0xff000000 and has alpha, while depth 24 leaves nothing.
   s->has_alpha = (~colour & depth_mask) != 0;
   return s;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateXcbSurfaceKHR(VkInstance instance,
                                                       const VkXcbSurfaceCreateInfoKHR *pCreateInfo,
                                                       const VkAllocationCallbacks *pAllocator,
                                                       VkSurfaceKHR *pSurface)
{
   // The connection is passed twice: once to be stored with the platform and once for the lookup.
   // For XCB surfaces the two are the same.
   wsi_x11_surface *s = wsi_x11_new_surface(instance, pAllocator, WSI_PLATFORM_XCB,
                                            pCreateInfo->connection, pCreateInfo->connection,
                                            pCreateInfo->window);
   // Null also covers a window whose visual was not found, so that case is reported with the same
   // code. On success the handle is the record's address.
   if (!s)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   *pSurface = (VkSurfaceKHR)(uintptr_t)s;
   return VK_SUCCESS;
}

VKAPI_ATTR VkBool32 VKAPI_CALL wsi_GetPhysicalDeviceXcbPresentationSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, xcb_connection_t *connection,
   xcb_visualid_t visual_id)
{
   return wsi_x11_presentation_support(wsi_state_of_physdev(physicalDevice), queueFamilyIndex,
                                       connection, visual_id);
}

// Lack of support is a successful answer: *supported is VK_FALSE and the result VK_SUCCESS. Only a
// missing connection record gives an error.
VkResult wsi_x11_surface_get_support(wsi_surface_base *base, wsi_device_state *wsi, uint32_t,
                                     VkBool32 *supported)
{
   wsi_x11_surface *surface = x11_surface(base);
   // An Xlib display must pass the thread check before its connection is used at all; XCB surfaces
   // skip the test.
   if (surface->platform == WSI_PLATFORM_XLIB &&
       !wsi_x11_xlib_thread_check((_XDisplay *)surface->connection)) {
      *supported = VK_FALSE;
      return VK_SUCCESS;
   }
   xcb_connection_t *conn = wsi_x11_surface_connection(surface);
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi, conn);
   if (!info)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   if (!wsi_x11_check_dri3(wsi, info)) {
      *supported = VK_FALSE;
      return VK_SUCCESS;
   }
   *supported = can_present_visual(
      wsi_x11_get_visualtype_for_window(conn, surface->window, nullptr, nullptr));
   return VK_SUCCESS;
}

VkResult wsi_x11_surface_get_capabilities2(wsi_surface_base *base, wsi_device_state *wsi,
                                           const void *info_next,
                                           VkSurfaceCapabilities2KHR *caps2)
{
   wsi_x11_surface *surface = x11_surface(base);
   const auto *named = vk_chain_find<VkSurfacePresentModeKHR>(
      info_next, VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR);
   xcb_connection_t *conn = wsi_x11_surface_connection(surface);
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi, conn);
   if (!info)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   uint32_t width = 0, height = 0;
   // The size is read anew for each query, and failing to get it is how a destroyed window shows
   // up.
   if (!window_geometry(conn, surface->window, &width, &height))
      return VK_ERROR_SURFACE_LOST_KHR;

   VkSurfaceCapabilitiesKHR &c = caps2->surfaceCapabilities;
   // Equal current, minimum and maximum extents allow only swapchains of exactly the window's
   // present size. After a resize the next query gives other values.
   c.currentExtent = c.minImageExtent = c.maxImageExtent = {width, height};
   // In Vulkan, zero stands for no upper limit.
   c.maxImageCount = 0;
   c.maxImageArrayLayers = 1;
   c.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   c.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   // Inherit is offered in both cases. Pre-multiplied blending is added only if the visual has
   // alpha bits, and opaque only if it has none.
   c.supportedCompositeAlpha =
      VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | (surface->has_alpha ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR
                                                               : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
   c.supportedUsageFlags = wsi_supported_usage_flags;
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(wsi->pdevice);
   // This usage bit belongs to an extension, so it is reported only when the physical device
   // supports that.
   if (pdev->supported_extensions[VK_DEVICE_EXTENSION_ROW_EXT_attachment_feedback_loop_layout])
      c.supportedUsageFlags |= VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
   // The minimum depends on the present mode; VK_PRESENT_MODE_MAX_ENUM_KHR stands for a query that
   // names none.
   c.minImageCount = wsi_x11_min_image_count(wsi, info->is_xwayland,
                                             named ? named->presentMode : VK_PRESENT_MODE_MAX_ENUM_KHR);
   // Comes last because the chained structures may be filled from the capabilities set above.
   fill_capability_chain(c, info_next, caps2);
   return VK_SUCCESS;
}

// Both forms of the format query: set(entry, format) writes one entry.
template <typename T, typename F>
VkResult x11_formats(wsi_surface_base *base, wsi_device_state *wsi, uint32_t *count, T *out,
                     F set)
{
   // Must hold as many entries as candidate_formats, since wsi_x11_get_sorted_formats can return
   // them all.
   VkFormat formats[4];
   uint32_t total = 0;
   if (!wsi_x11_get_sorted_formats(x11_surface(base), wsi, formats, &total))
      return VK_ERROR_SURFACE_LOST_KHR;
   uint32_t fill = 0;
   // The loop below is bounded by fill and not by total, so a shorter array from the caller is not
   // overrun.
   const VkResult result = wsi_fill_count(count, out != nullptr, total, &fill);
   for (uint32_t i = 0; i < fill; i++)
      set(out[i], VkSurfaceFormatKHR{formats[i], VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
   return result;
}

VkResult wsi_x11_surface_get_formats(wsi_surface_base *base, wsi_device_state *wsi,
                                     uint32_t *count, VkSurfaceFormatKHR *out)
{
   return x11_formats(base, wsi, count, out,
                      [](VkSurfaceFormatKHR &e, const VkSurfaceFormatKHR &f) { e = f; });
}

// Only surfaceFormat is written in each entry, so the sType and pNext that the caller set stay
// intact.
VkResult wsi_x11_surface_get_formats2(wsi_surface_base *base, wsi_device_state *wsi, const void *,
                                      uint32_t *count, VkSurfaceFormat2KHR *out)
{
   return x11_formats(base, wsi, count, out,
                      [](VkSurfaceFormat2KHR &e, const VkSurfaceFormatKHR &f) { e.surfaceFormat = f; });
}

// The list does not depend on the window or the device, so no server request is made and the
// surface may even be gone.
VkResult wsi_x11_surface_get_present_modes(wsi_surface_base *, wsi_device_state *,
                                           uint32_t *count, VkPresentModeKHR *modes)
{
   static const VkPresentModeKHR all[4] = {VK_PRESENT_MODE_IMMEDIATE_KHR,
                                           VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                                           VK_PRESENT_MODE_FIFO_RELAXED_KHR};
   uint32_t fill = 0;
   const VkResult result = wsi_fill_count(count, modes != nullptr, 4, &fill);
   // With nothing to copy, modes may be null, and memcpy must not be given a null pointer.
   if (fill)
      memcpy(modes, all, fill * sizeof(all[0]));
   return result;
}

// A window has one present rectangle, its whole area at the origin. Asking only for the count
// needs no contact with the server.
VkResult wsi_x11_surface_get_present_rectangles(wsi_surface_base *base, wsi_device_state *,
                                                uint32_t *count, VkRect2D *rects)
{
   if (!rects) {
      *count = 1;
      return VK_SUCCESS;
   }
   // There is no room for the single rectangle, so the answer is incomplete and the server is not
   // asked.
   if (*count == 0)
      return VK_INCOMPLETE;
   wsi_x11_surface *surface = x11_surface(base);
   uint32_t width = 0, height = 0;
   if (!window_geometry(wsi_x11_surface_connection(surface), surface->window, &width, &height))
      return VK_ERROR_SURFACE_LOST_KHR;
   rects[0] = {{0, 0}, {width, height}};
   *count = 1;
   return VK_SUCCESS;
}

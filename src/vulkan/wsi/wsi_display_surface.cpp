// Display-plane surface queries and the display format table: a display surface has the size of
// its mode, a fixed transform, opaque composition and FIFO presentation only; its formats are the
// table's rows whose kernel format the connector's primary plane scans out.

#include <cstring>

#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_display.h"

// Answers what a display surface can do, from the mode it was created with and the connector
// behind that mode. Format queries run the rows of one constant table through
// wsi_display_format_supported, which sets up the connector's CRTC and compares kernel format
// codes. Both listing functions share one template and differ in how they store a result. The
// queries are reached through the function pointers that wsi_display_fill_surface_ops installs.
// Counts follow Vulkan's two-call pattern: a null array asks for the number, and a short one gives
// VK_INCOMPLETE.
static constexpr uint32_t wsi_fourcc(const char (&s)[5])
{
   // The first character goes in the lowest byte: "XR24" is 0x58, 0x52, 0x32, 0x34 and gives
   // 0x34325258. The casts to uint8_t keep a signed char from spreading its sign into the higher
   // bytes.
   return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
          (uint32_t)(uint8_t)s[3] << 24;
}

// The order is the order in which formats are offered, and wsi_display_rows relies on the two
// BGRA8 rows being first. They share one kernel format because scan-out does not tell SRGB from
// UNORM. The X codes have no alpha, which fits the opaque composition.
const wsi_display_format wsi_display_format_table[WSI_DISPLAY_FORMAT_COUNT] = {
   {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, wsi_fourcc("XR24")},
   {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, wsi_fourcc("XR24")},
   {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, wsi_fourcc("XB30")},
   {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT, wsi_fourcc("XB30")},
   {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, wsi_fourcc("XR30")},
   {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT, wsi_fourcc("XR30")},
   {VK_FORMAT_R16G16B16A16_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, wsi_fourcc("XB48")},
   {VK_FORMAT_R16G16B16A16_UNORM, VK_COLOR_SPACE_HDR10_ST2084_EXT, wsi_fourcc("XB48")},
   {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, wsi_fourcc("XB4H")},
   {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_HDR10_ST2084_EXT, wsi_fourcc("XB4H")},
};

// Format and colour space must both match, as several formats appear once for each colour space.
const wsi_display_format *wsi_display_format_find(VkFormat format, VkColorSpaceKHR space)
{
   for (const wsi_display_format &row : wsi_display_format_table)
      if (row.format == format && row.color_space == space)
         return &row;
   return nullptr;
}

static wsi_display_surface *wsi_display_surf(wsi_surface_base *s)
{
   return (wsi_display_surface *)s;
}

static wsi_display_mode *wsi_display_surface_mode(wsi_surface_base *s)
{
   return wsi_display_mode_from_handle(wsi_display_surf(s)->display_mode);
}

// Needs a surface with a valid display mode, since the connector is reached through it. The check
// is not a pure read: it may set up the connector's CRTC.
bool wsi_display_format_supported(wsi_display_surface *surface, VkFormat format,
                                  VkColorSpaceKHR space)
{
   const wsi_display_format *row = wsi_display_format_find(format, space);
   if (!row)
      return false;
   wsi_display_connector *c = wsi_display_mode_from_handle(surface->display_mode)->connector;
   // This comes before the format list is read, and a connector without a usable CRTC supports no
   // format at all.
   if (!wsi_display_connector_setup_crtc(c))
      return false;
   bool listed = false;
   for (uint32_t i = 0; i < c->format_count; i++)
      listed |= c->formats[i] == row->fourcc;
   if (!listed)
      return false;
   // A scannable format is not enough for HDR10. With XB30 on the plane but hdr_capable false, the
   // SRGB row of A2B10G10R10 passes and the ST2084 row fails.
   return space == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR ||
          (space == VK_COLOR_SPACE_HDR10_ST2084_EXT && c->hdr_capable);
}

// The queue family plays no part: support depends only on the back-end having a descriptor.
static VkResult wsi_display_surface_get_support(wsi_surface_base *, wsi_device_state *wsi,
                                                uint32_t, VkBool32 *supported)
{
   const wsi_display_backend *b = wsi_display_backend_of(wsi);
   *supported = b && b->fd != -1;
   return VK_SUCCESS;
}

// A present mode is compatible with itself alone, so the answer is the mode the caller asked
// about, or FIFO when the query names none.
static void wsi_display_fill_compat(const void *info_next, VkSurfacePresentModeCompatibilityKHR *c)
{
   const auto *mode = vk_chain_find<VkSurfacePresentModeKHR>(
      info_next, VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR);
   if (!c->pPresentModes) {
      c->presentModeCount = 1;
   } else if (c->presentModeCount >= 1) {
      // Reached with room for at least one entry. With an array and a count of 0 nothing is
      // written and the count stays 0.
      c->presentModeCount = 1;
      c->pPresentModes[0] = mode ? mode->presentMode : VK_PRESENT_MODE_FIFO_KHR;
   }
}

static VkResult wsi_display_surface_get_capabilities2(wsi_surface_base *surface,
                                                      wsi_device_state *wsi,
                                                      const void *info_next,
                                                      VkSurfaceCapabilities2KHR *caps2)
{
   const wsi_display_mode *mode = wsi_display_surface_mode(surface);
   VkSurfaceCapabilitiesKHR &c = caps2->surfaceCapabilities;
   // With two images one can be rendered while the other is on screen.
   c.minImageCount = 2;
   // In Vulkan 0 means that there is no upper limit.
   c.maxImageCount = 0;
   // The extent is fixed by the display mode, not by a window, so it does not change during the
   // life of the surface's mode.
   c.currentExtent = {mode->hdisplay, mode->vdisplay};
   c.minImageExtent = {1, 1};
   c.maxImageExtent = {wsi->max_image_dimension_2d, wsi->max_image_dimension_2d};
   c.maxImageArrayLayers = 1;
   c.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   c.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   c.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
   c.supportedUsageFlags = wsi_supported_usage_flags;
   // The extra usage bit is valid only with its extension, so it is added just for devices that
   // support it.
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(wsi->pdevice);
   if (pdev->supported_extensions[VK_DEVICE_EXTENSION_ROW_EXT_attachment_feedback_loop_layout])
      c.supportedUsageFlags |= VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;

   // Fills the structures the caller chained on. Unknown types are passed over untouched, as the
   // chain may hold extensions that do not concern a display.
   for (auto *s = (VkBaseOutStructure *)caps2->pNext; s; s = s->pNext) {
      switch ((int)s->sType) {
      case WSI_STYPE_SURFACE_COUNTERS:
         ((wsi_surface_counters_record *)s)->supported_surface_counters =
            VK_SURFACE_COUNTER_VBLANK_BIT_EXT;
         break;
      case VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT: {
         auto *t = (VkPresentTimingSurfaceCapabilitiesEXT *)s;
         t->presentTimingSupported = VK_TRUE;
         t->presentAtAbsoluteTimeSupported = VK_TRUE;
         t->presentAtRelativeTimeSupported = VK_TRUE;
         // The one stage offered is the first pixel leaving for the display; other stages cannot
         // be queried.
         t->presentStageQueries = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT;
         break;
      }
      case VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR:
         wsi_display_fill_compat(info_next, (VkSurfacePresentModeCompatibilityKHR *)s);
         break;
      case VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_ID_2_KHR:
         ((VkSurfaceCapabilitiesPresentId2KHR *)s)->presentId2Supported = VK_TRUE;
         break;
      case VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_WAIT_2_KHR:
         ((VkSurfaceCapabilitiesPresentWait2KHR *)s)->presentWait2Supported = VK_TRUE;
         break;
      case VK_STRUCTURE_TYPE_SURFACE_PROTECTED_CAPABILITIES_KHR:
      case VK_STRUCTURE_TYPE_SURFACE_PRESENT_SCALING_CAPABILITIES_KHR:
         // The shared helper is given the capabilities set above, so this walk has to come after
         // them.
         wsi_fill_common_capability(s, c);
         break;
      default:
         break;
      }
   }
   return VK_SUCCESS;
}

// The table's rows in listing order (the first two swapped when the option asks for UNORM first).
static void wsi_display_rows(const wsi_device_state *wsi, const wsi_display_format *rows[])
{
   for (uint32_t i = 0; i < WSI_DISPLAY_FORMAT_COUNT; i++)
      rows[i] = &wsi_display_format_table[i];
   // Only the caller's pointers are swapped. The table is constant and shared, so other devices
   // keep the normal order.
   if (wsi->force_bgra8_unorm_first) {
      rows[0] = &wsi_display_format_table[1];
      rows[1] = &wsi_display_format_table[0];
   }
}

// Stores the supported rows through write(index, format). *count is the capacity on entry when
// have_array is set and is not read otherwise; it is overwritten only after the loop, which still
// needs the capacity.
template <typename Write>
static VkResult wsi_display_list_formats(wsi_surface_base *surface, wsi_device_state *wsi,
                                         uint32_t *count, bool have_array, Write write)
{
   const wsi_display_format *rows[WSI_DISPLAY_FORMAT_COUNT];
   wsi_display_rows(wsi, rows);
   uint32_t total = 0, written = 0;
   for (const wsi_display_format *row : rows) {
      if (!wsi_display_format_supported(wsi_display_surf(surface), row->format, row->color_space))
         continue;
      // Counted even when the array is full, because the result depends on it: with 6 supported
      // rows and room for 4, written is 4, total is 6 and the result is VK_INCOMPLETE.
      total++;
      if (have_array && written < *count)
         write(written++, VkSurfaceFormatKHR{row->format, row->color_space});
   }
   *count = have_array ? written : total;
   return have_array && written < total ? VK_INCOMPLETE : VK_SUCCESS;
}

static VkResult wsi_display_surface_get_formats(wsi_surface_base *surface, wsi_device_state *wsi,
                                                uint32_t *count, VkSurfaceFormatKHR *formats)
{
   return wsi_display_list_formats(surface, wsi, count, formats != nullptr,
                                   [&](uint32_t i, VkSurfaceFormatKHR f) { formats[i] = f; });
}

static VkResult wsi_display_surface_get_formats2(wsi_surface_base *surface, wsi_device_state *wsi,
                                                 const void *, uint32_t *count,
                                                 VkSurfaceFormat2KHR *formats)
{
   return wsi_display_list_formats(surface, wsi, count, formats != nullptr,
                                   [&](uint32_t i, VkSurfaceFormatKHR f) {
                                      // Only this member is assigned, so the sType and pNext that
                                      // the caller set stay as they are.
                                      formats[i].surfaceFormat = f;
                                   });
}

static VkResult wsi_display_surface_get_present_modes(wsi_surface_base *, wsi_device_state *,
                                                      uint32_t *count, VkPresentModeKHR *modes)
{
   uint32_t fill;
   const VkResult result = wsi_fill_count(count, modes != nullptr, 1, &fill);
   // fill is 0 when there is nothing to store, so modes is not touched then.
   if (fill)
      modes[0] = VK_PRESENT_MODE_FIFO_KHR;
   return result;
}

static VkResult wsi_display_surface_get_present_rectangles(wsi_surface_base *surface,
                                                           wsi_device_state *wsi, uint32_t *count,
                                                           VkRect2D *rects)
{
   const wsi_display_backend *b = wsi_display_backend_of(wsi);
   // The device hook is optional; without it, or without a back-end, the surface reports no
   // rectangle instead of an error.
   const bool can = b && wsi->can_present_on_device &&
                    wsi->can_present_on_device(wsi->pdevice, b->fd);
   uint32_t fill;
   const VkResult result = wsi_fill_count(count, rects != nullptr, can ? 1 : 0, &fill);
   if (fill) {
      const wsi_display_mode *mode = wsi_display_surface_mode(surface);
      // The one rectangle covers the whole mode, starting at the origin.
      rects[0] = {{0, 0}, {mode->hdisplay, mode->vdisplay}};
   }
   return result;
}

// Sets just these six entries; anything else in ops stays as the caller left it.
void wsi_display_fill_surface_ops(wsi_surface_backend *ops)
{
   ops->get_support = wsi_display_surface_get_support;
   ops->get_capabilities2 = wsi_display_surface_get_capabilities2;
   ops->get_formats = wsi_display_surface_get_formats;
   ops->get_formats2 = wsi_display_surface_get_formats2;
   ops->get_present_modes = wsi_display_surface_get_present_modes;
   ops->get_present_rectangles = wsi_display_surface_get_present_rectangles;
}

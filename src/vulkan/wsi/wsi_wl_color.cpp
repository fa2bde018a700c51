// Colour management of Wayland swapchains: at every present the surface's image description is
// brought in line with the swapchain's colour space and HDR metadata, through parametric image
// descriptions of wp_color_manager_v1; vkSetHdrMetadataEXT stores the metadata for the next
// present.

#include <atomic>
#include <cmath>

#include "util/log/log.h"
#include "util/os/os_time.h"
#include "vulkan/wsi/wsi_wayland.h"

namespace {

// Rounded half away from zero and clamped to the unsigned 32-bit range (NaN gives 0).
uint32_t to_u32(double v)
{
   // The comparison is negated so that NaN, for which v > 0 is false, leaves here together with
   // zero and negative values.
   if (!(v > 0))
      return 0;
   // Tested before rounding, because llround has no specified result for infinity and a larger
   // value would wrap in the cast.
   if (v >= 4294967295.0)
      return UINT32_MAX;
   return (uint32_t)std::llround(v);
}

// min_lum counts steps of 0.0001 cd/m² and primaries count steps of 0.000001, while the other
// three are whole cd/m². A minLuminance of 0.005 becomes 50 and a white point x of 0.3127 becomes
// 312700.
struct hdr_numbers {
   uint32_t min_lum, max_lum, max_cll, max_fall;
   uint32_t primaries[8]; // red x, y, green x, y, blue x, y, white x, y
};

hdr_numbers hdr_numbers_of(const VkHdrMetadataEXT &m)
{
   hdr_numbers n;
   n.min_lum = to_u32((double)m.minLuminance * 10000.0);
   n.max_lum = to_u32(m.maxLuminance);
   n.max_cll = to_u32(m.maxContentLightLevel);
   n.max_fall = to_u32(m.maxFrameAverageLightLevel);
   const VkXYColorEXT xy[4] = {m.displayPrimaryRed, m.displayPrimaryGreen, m.displayPrimaryBlue,
                               m.whitePoint};
   for (uint32_t i = 0; i < 4; i++) {
      n.primaries[2 * i] = to_u32((double)xy[i].x * 1000000.0);
      n.primaries[2 * i + 1] = to_u32((double)xy[i].y * 1000000.0);
   }
   return n;
}

// The consistency rules a compositor enforces on the numbers (0 means absent).
bool hdr_numbers_valid(const hdr_numbers &n)
{
   // 64-bit arithmetic keeps the scaling by 10000 from wrapping, which 32 bits would do from
   // 429497 cd/m² on. With min_lum 50 and max_lum 1000 the first test compares 50 with 10000000
   // and passes; a max_cll of 1200 is then refused because it exceeds max_lum.
   const uint64_t min = n.min_lum;
   if (n.max_lum && !(min < (uint64_t)n.max_lum * 10000))
      return false;
   if (n.max_cll && ((uint64_t)n.max_cll * 10000 < min || (n.max_lum && n.max_cll > n.max_lum)))
      return false;
   if (n.max_fall &&
       ((uint64_t)n.max_fall * 10000 < min || (n.max_lum && n.max_fall > n.max_lum) ||
        (n.max_cll && n.max_fall > n.max_cll)))
      return false;
   return true;
}

// Compares the numeric fields and leaves out sType and pNext. A NaN is unequal even to itself, so
// metadata holding one does not match; wsi_wl_update_colorspace uses that to force a new
// description.
bool same_metadata(const VkHdrMetadataEXT &a, const VkHdrMetadataEXT &b)
{
   return a.displayPrimaryRed.x == b.displayPrimaryRed.x &&
          a.displayPrimaryRed.y == b.displayPrimaryRed.y &&
          a.displayPrimaryGreen.x == b.displayPrimaryGreen.x &&
          a.displayPrimaryGreen.y == b.displayPrimaryGreen.y &&
          a.displayPrimaryBlue.x == b.displayPrimaryBlue.x &&
          a.displayPrimaryBlue.y == b.displayPrimaryBlue.y && a.whitePoint.x == b.whitePoint.x &&
          a.whitePoint.y == b.whitePoint.y && a.maxLuminance == b.maxLuminance &&
          a.minLuminance == b.minLuminance && a.maxContentLightLevel == b.maxContentLightLevel &&
          a.maxFrameAverageLightLevel == b.maxFrameAverageLightLevel;
}

// Shared by the whole process: the exchange lets a single caller see false, so the warning is
// logged once.
std::atomic<bool> hdr_warned{false};

enum description_status { PENDING = 0, READY = 1, FAILED = 2 };

void description_failed(void *data, wp_image_description_v1 *, uint32_t, const char *)
{
   *(int *)data = FAILED;
}
void description_ready(void *data, wp_image_description_v1 *, uint32_t)
{
   *(int *)data = READY;
}
void description_ready2(void *data, wp_image_description_v1 *, uint32_t, uint32_t)
{
   *(int *)data = READY;
}
// The data pointer is the local status variable of wsi_wl_update_colorspace, so the description
// has to be destroyed before that function returns.
const wp_image_description_v1_listener description_listener = {
   description_failed, description_ready, description_ready2};

// The protocol allows one colour management object per wl_surface, so it is created on the first
// use and shared through the count afterwards.
void take_use(wsi_wl_surface *s, wsi_wl_display *d)
{
   if (++s->cm_surface_uses == 1)
      s->cm_surface = wp_color_manager_v1_get_surface(d->color_manager, s->proxy.wrapper);
}

void drop_use(wsi_wl_surface *s)
{
   // A release without a counted use must not wrap the unsigned count.
   if (s->cm_surface_uses == 0)
      return;
   if (--s->cm_surface_uses == 0 && s->cm_surface) {
      wp_color_management_surface_v1_destroy(s->cm_surface);
      s->cm_surface = nullptr;
   }
}

} // namespace

bool wsi_wl_colorspace_managed(const wsi_wl_display *d, VkColorSpaceKHR cs)
{
   if (cs == VK_COLOR_SPACE_PASS_THROUGH_EXT)
      return false;
   // These codes are the pair in the sRGB row of wsi_wl_colorspace_table. If the compositor lacks
   // either, an sRGB surface goes without a description instead of failing.
   if (cs == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
      return wsi_wl_ring_contains(&d->supported_primaries, 1u) &&
             wsi_wl_ring_contains(&d->supported_tfs, 9u);
   return true;
}

VkResult wsi_wl_update_colorspace(wsi_wl_swapchain *chain)
{
   wsi_wl_surface *s = chain->surface;
   wsi_wl_display *d = s->display;
   const VkColorSpaceKHR cs = chain->colorspace;
   if (!d->color_manager)
      return cs == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR || cs == VK_COLOR_SPACE_PASS_THROUGH_EXT
                ? VK_SUCCESS
                : VK_ERROR_SURFACE_LOST_KHR;

   // Sampled before take_use and drop_use: a colour surface created during this call has no
   // description yet, so the early return below must not apply to it, even if the recorded state
   // matches.
   const bool had_surface = s->cm_surface != nullptr;
   const bool managed = wsi_wl_colorspace_managed(d, cs);
   bool describe = false;
   if (s->cm_surface && wsi_wl_colorspace_managed(d, s->cm_colorspace)) {
      if (managed)
         describe = true;
      else
         drop_use(s);
   } else if (managed) {
      take_use(s, d);
      describe = true;
   }

   const hdr_numbers n = hdr_numbers_of(chain->hdr_metadata);
   bool use_hdr = chain->has_hdr_metadata;
   if (use_hdr && !hdr_numbers_valid(n)) {
      if (!hdr_warned.exchange(true))
         util_log_emit(UTIL_LOG_WARNING, "ZORN", "Not using HDR metadata to avoid protocol errors");
      use_hdr = false;
   }
   const wsi_wl_colorspace_row *row = wsi_wl_colorspace_row_of(cs);
   if (row && !row->hdr)
      use_hdr = false;

   if (had_surface && cs == s->cm_colorspace && use_hdr == s->cm_hdr_used &&
       same_metadata(chain->hdr_metadata, s->cm_hdr_metadata))
      return VK_SUCCESS;
   // Recorded before the description exists, which is why the timeout path further down has to
   // spoil the record.
   s->cm_colorspace = cs;
   s->cm_hdr_metadata = chain->hdr_metadata;
   s->cm_hdr_used = use_hdr;
   if (!describe)
      return VK_SUCCESS;
   // A colour space without named primaries and transfer function cannot be described; it is
   // told before a creator exists, since a creator can only end in a description.
   if (!s->cm_surface || !row)
      return VK_ERROR_SURFACE_LOST_KHR;
   wp_image_description_creator_params_v1 *creator =
      wp_color_manager_v1_create_parametric_creator(d->color_manager);
   if (!creator)
      return VK_ERROR_SURFACE_LOST_KHR;
   wp_image_description_creator_params_v1_set_primaries_named(creator, row->primaries);
   wp_image_description_creator_params_v1_set_tf_named(creator, row->tf);
   if (use_hdr) {
      wp_image_description_creator_params_v1_set_max_cll(creator, n.max_cll);
      wp_image_description_creator_params_v1_set_max_fall(creator, n.max_fall);
      if (d->supports_mastering_primaries) {
         const int32_t *p = (const int32_t *)n.primaries;
         wp_image_description_creator_params_v1_set_mastering_display_primaries(
            creator, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
         // A max_lum of 0 means absent, and no min_lum could lie below it, so the luminance range
         // is left out.
         if (n.max_lum)
            wp_image_description_creator_params_v1_set_mastering_luminance(creator, n.min_lum,
                                                                           n.max_lum);
      }
   }
   // The description inherits the creator's queue, so the queue is fixed before create; the loop
   // below dispatches d->queue alone.
   wl_proxy_set_queue((wl_proxy *)creator, d->queue);
   wp_image_description_v1 *desc = wp_image_description_creator_params_v1_create(creator);
   if (!desc)
      return VK_ERROR_SURFACE_LOST_KHR;
   int status = PENDING;
   wp_image_description_v1_add_listener(desc, &description_listener, &status);

   // A compositor that never answers must not hang the present: the wait is bounded.
   const uint64_t deadline_ns = (uint64_t)util_time_now_ns() + WSI_WL_IMAGE_DESCRIPTION_TIMEOUT_NS;
   // An absolute time, so unrelated events that wake the loop do not lengthen the wait.
   const struct timespec deadline = wsi_wl_timespec_of(deadline_ns);
   while (status == PENDING) {
      const int r = wsi_wl_dispatch_queue_until(d->wl_display, d->queue, &deadline);
      if (r < 0 || (r == 0 && status == PENDING)) {
         wp_image_description_v1_destroy(desc);
         // Nothing was set: the next present describes again.
         s->cm_hdr_metadata.maxLuminance = NAN;
         return r < 0 ? VK_ERROR_SURFACE_LOST_KHR : VK_ERROR_OUT_OF_DATE_KHR;
      }
   }
   if (status == FAILED) {
      wp_image_description_v1_destroy(desc);
      if (d->supports_extended_target_volume || !use_hdr)
         return VK_ERROR_SURFACE_LOST_KHR;
      // Drops the metadata until wsi_wl_set_hdr_metadata supplies it again, then retries.
      // s->cm_hdr_used is still true, so the nested call gets past the early return; there use_hdr
      // is false, so a second failure returns an error and the recursion stays one level deep.
      chain->has_hdr_metadata = false;
      return wsi_wl_update_colorspace(chain);
   }
   // Takes effect with the next commit of the wl_surface. The protocol lets the description object
   // be destroyed once it has been set.
   wp_color_management_surface_v1_set_image_description(
      s->cm_surface, desc, WP_COLOR_MANAGER_V1_RENDER_INTENT_PERCEPTUAL);
   wp_image_description_v1_destroy(desc);
   return VK_SUCCESS;
}

void wsi_wl_set_hdr_metadata(wsi_swapchain_obj *_chain, const VkHdrMetadataEXT *metadata)
{
   auto *chain = (wsi_wl_swapchain *)_chain;
   chain->hdr_metadata = *metadata;
   // The caller's pNext chain may be gone by the next present, so it is not kept.
   chain->hdr_metadata.pNext = nullptr;
   chain->has_hdr_metadata = true;
}

void wsi_wl_colorspace_release(wsi_wl_swapchain *chain)
{
   wsi_wl_surface *s = chain->surface;
   if (!s || !s->display || !s->cm_surface)
      return;
   // Uses the same test that decides whether an update needs the colour surface, so a pass-through
   // swapchain leaves the count alone.
   if (wsi_wl_colorspace_managed(s->display, chain->colorspace))
      drop_use(s);
}

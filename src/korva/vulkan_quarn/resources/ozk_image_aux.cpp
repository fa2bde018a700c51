// Auxiliary-surface state by layout: for one aspect of an image in one layout, what its plane's
// auxiliary surface holds, which aux usage readers and writers take, and which fast clears are
// allowed. Pure functions of the image and the device.
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

// Returns a reference into the image, so the result is valid as long as the image is. The aspect
// has to be one that ozk_image_aspect_to_plane can map for this image, since its answer indexes
// the planes directly.
const ozk_image_plane &plane_of(const ozk_image_obj *image, VkImageAspectFlagBits aspect) {
  return image->planes[ozk_image_aspect_to_plane(image, aspect)];
}

// A depth attachment read as an input attachment in a layout it may also be written in.
bool feedback_loop(const ozk_image_obj *image, VkImageAspectFlagBits aspect, VkImageLayout layout) {
  // The three masks are ANDed together, so the input attachment bit has to be in the usage the
  // image has for the aspect and also among the usages the layout permits. A layout that is
  // read-only for depth ends the loop, because nothing can then write what is being read.
  return aspect == VK_IMAGE_ASPECT_DEPTH_BIT &&
         (vk_image_usage_for_aspect(&image->vk, aspect) & vk_image_layout_usage_bits(layout, aspect) &
          VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT) &&
         !vk_image_layout_read_only_for_aspect(layout, aspect);
}

// Whether the image's modifier tells its consumers about an auxiliary surface.
bool modifier_carries_aux(const ozk_image_obj *image) {
  // The invalid modifier is answered before the table lookup. A modifier the table does not know
  // yields a null row and also counts as carrying no auxiliary surface.
  if (image->vk.drm_format_mod == QSF_DRM_FORMAT_MOD_INVALID)
    return false;
  const qsf_drm_modifier_info *row = qsf_find_drm_modifier_info(image->vk.drm_format_mod);
  return row && (row->supports_render_compression || row->supports_media_compression || row->supports_clear_color);
}

// Fast clears of the aux usage, which a feedback loop allows only from generation 10.
bool fast_clear_supported(const korva_device_info *info, qsf_aux_usage usage, bool loop) {
  // With a feedback loop a usage that supports fast clears is refused on generation 9 and allowed
  // on generation 10; without a loop the generation plays no part.
  return qsf_aux_usage_supports_fast_clear(usage) && (!loop || info->ver >= 10);
}

bool undefined_layout(VkImageLayout layout) {
  return layout == VK_IMAGE_LAYOUT_UNDEFINED || layout == VK_IMAGE_LAYOUT_PREINITIALIZED;
}

} // namespace

// The order of the tests decides. Presentation comes before MCS, so an MCS plane in the present
// layout is answered by the modifier alone. The plane's aux usage is consulted for MCS and nothing
// else, which is why view_aux_usage rules out planes without aux before it asks here.
qsf_aux_state ozk_aux_state_for_layout(const korva_device_info *info, const ozk_image_obj *image,
                                       VkImageAspectFlagBits aspect, VkImageLayout layout) {
  const qsf_aux_usage usage = plane_of(image, aspect).aux_usage;
  if (undefined_layout(layout))
    return QSF_AUX_STATE_AUX_INVALID;
  if (layout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
    return modifier_carries_aux(image) ? QSF_AUX_STATE_COMPRESSED_NO_CLEAR : QSF_AUX_STATE_PASS_THROUGH;
  if (usage == QSF_AUX_USAGE_MCS)
    return fast_clear_supported(info, usage, feedback_loop(image, aspect, layout)) ? QSF_AUX_STATE_COMPRESSED_CLEAR
                                                                                 : QSF_AUX_STATE_COMPRESSED_NO_CLEAR;
  if (layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)
    return QSF_AUX_STATE_PARTIAL_CLEAR;
  return QSF_AUX_STATE_PASS_THROUGH;
}

// The device and the usage bit do not affect the answer. Outside MCS and presentation, a plane
// with any aux usage is accessed as CCS_D in the colour attachment layout and without aux in the
// remaining layouts.
qsf_aux_usage ozk_aux_usage_for_layout(const korva_device_info *, const ozk_image_obj *image,
                                       VkImageAspectFlagBits aspect, VkImageUsageFlagBits, VkImageLayout layout) {
  const qsf_aux_usage usage = plane_of(image, aspect).aux_usage;
  if (usage == QSF_AUX_USAGE_NONE || undefined_layout(layout))
    return QSF_AUX_USAGE_NONE;
  if (layout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
    return modifier_carries_aux(image) ? usage : QSF_AUX_USAGE_NONE;
  if (usage == QSF_AUX_USAGE_MCS)
    return QSF_AUX_USAGE_MCS;
  if (layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)
    return QSF_AUX_USAGE_CCS_D;
  return QSF_AUX_USAGE_NONE;
}

ozk_fast_clear_kind ozk_fast_clear_kind_for_layout(const korva_device_info *info, const ozk_image_obj *image,
                                                   VkImageAspectFlagBits aspect, VkImageLayout layout) {
  // The debug flags have to be set up before KORVA_DEBUG_NOFC is tested below.
  korva_debug_init_once();
  const ozk_image_plane &plane = plane_of(image, aspect);
  if (korva_debug_flag_test(KORVA_DEBUG_NOFC) || plane.aux_usage == QSF_AUX_USAGE_NONE)
    return OZK_FAST_CLEAR_NONE;
  // This is an exact match: a device whose verx10 is 75 goes on to the tests below.
  if (info->verx10 == 70 && image->vk.samples > 1)
    return OZK_FAST_CLEAR_NONE;
  if (undefined_layout(layout) || layout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
    return OZK_FAST_CLEAR_NONE;
  const bool attachment = layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  const ozk_fast_clear_kind colour = plane.can_fast_clear_non_zero ? OZK_FAST_CLEAR_ANY : OZK_FAST_CLEAR_DEFAULT_VALUE;
  // A loop caps the answer at the default clear value, even where can_fast_clear_non_zero would
  // permit any colour. It must be settled before the branches below, which assume no loop.
  if (feedback_loop(image, aspect, layout)) {
    if (plane.aux_usage == QSF_AUX_USAGE_MCS)
      return fast_clear_supported(info, plane.aux_usage, true) ? OZK_FAST_CLEAR_DEFAULT_VALUE : OZK_FAST_CLEAR_NONE;
    return attachment ? OZK_FAST_CLEAR_DEFAULT_VALUE : OZK_FAST_CLEAR_NONE;
  }
  if (plane.aux_usage == QSF_AUX_USAGE_MCS) {
    if (!fast_clear_supported(info, plane.aux_usage, false))
      return OZK_FAST_CLEAR_NONE;
    if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT || !attachment)
      return OZK_FAST_CLEAR_DEFAULT_VALUE;
    return colour;
  }
  if (!attachment)
    return OZK_FAST_CLEAR_NONE;
  return aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? OZK_FAST_CLEAR_DEFAULT_VALUE : colour;
}

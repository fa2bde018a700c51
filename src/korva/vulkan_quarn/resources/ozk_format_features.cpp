// Format features, image-format properties and external memory properties, all derived from
// the format table and the surface library's per-format capabilities.
#include <atomic>
#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_format_features.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/log/log.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Answers what a format can do on a device, from the format table and the surface library's
// capabilities. Image features depend on tiling and, for DRM modifiers, on the modifier row, and
// the other image answers build on them. The format query narrows them to the older 31-bit masks,
// the modifier lists compute them once per modifier, and the image query combines them with
// limits, usage and create flags before it adds external memory. No state is kept but the flags
// that limit warnings to one each.
constexpr VkFormatFeatureFlags2 kVideoBits =
    VK_FORMAT_FEATURE_2_VIDEO_DECODE_OUTPUT_BIT_KHR | VK_FORMAT_FEATURE_2_VIDEO_DECODE_DPB_BIT_KHR |
    VK_FORMAT_FEATURE_2_VIDEO_ENCODE_INPUT_BIT_KHR | VK_FORMAT_FEATURE_2_VIDEO_ENCODE_DPB_BIT_KHR;
constexpr VkFormatFeatureFlags2 kTransfer =
    VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT;
constexpr VkStructureType kWsiImageCreateInfo = static_cast<VkStructureType>(1000001002);

bool is_power_of_two(uint32_t v) {
  return v && !(v & (v - 1));
}

uint32_t bpb_of(uint16_t format) {
  return qsf_format_get_layout(format)->bpb;
}

// Storage image atomics accept these three; texel buffer atomics leave out R32_FLOAT, see
// buffer_features.
bool is_atomic_format(uint16_t f) {
  return f == QSF_FORMAT_R32_SINT || f == QSF_FORMAT_R32_UINT || f == QSF_FORMAT_R32_FLOAT;
}

// Logs a FINISHME warning once per call site.
void finishme_once(std::atomic<bool> *done, int line, const char *what) {
  // exchange returns the old value, so even when several threads arrive together one of them logs.
  if (!done->exchange(true))
    util_log_emit(UTIL_LOG_WARNING, "ZORN-KORVA", "%s:%d: FINISHME: %s\n", __FILE__, line, what);
}

// Steps 10's modifier rules: whether a format can be used with a DRM format modifier at all.
bool modifier_allows(const korva_device_info *info, VkFormat vk_format, const ozk_format_desc *desc,
                     ozk_format_plane pf, const qsf_drm_modifier_info *mod, VkFormatFeatureFlags2 *flags) {
  // One flag for each message, shared by all devices and formats: the first unsupported case
  // silences the later ones.
  static std::atomic<bool> yuv_warned, planes_warned;
  // No modifier row, or a rank of 0 on this device, means the modifier cannot be used here.
  if (!mod || qsf_rank_drm_modifier(info, mod->modifier) == 0)
    return false;
  const qsf_format_layout *fl = qsf_format_get_layout(pf.format);
  if (fl->colorspace == QSF_COLORSPACE_NONE)
    return false;
  if (fl->colorspace == QSF_COLORSPACE_YUV) {
    finishme_once(&yuv_warned, __LINE__, "support YUV colorspace with DRM format modifiers");
    return false;
  }
  if (fl->uniform_type != QSF_CHAN_UNORM && fl->uniform_type != QSF_CHAN_SFLOAT)
    return false;
  if (qsf_format_is_compressed(pf.format))
    return false;
  // Tests the table's formats for each plane, not the adapted pf, so a 24-bit plane refuses the
  // modifier.
  for (uint32_t p = 0; p < desc->n_planes; p++)
    if (!is_power_of_two(bpb_of(desc->planes[p].format)))
      return false;
  if (desc->n_planes > 1) {
    // Two 4:2:0 layouts pass, and they lose the disjoint bit that ycbcr_features set, so their
    // planes cannot be bound separately with a modifier.
    if (vk_format != VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM && vk_format != VK_FORMAT_G8_B8R8_2PLANE_420_UNORM) {
      finishme_once(&planes_warned, __LINE__, "support more multi-planar formats with DRM modifiers");
      return false;
    }
    *flags &= ~VK_FORMAT_FEATURE_2_DISJOINT_BIT;
  }
  return true;
}

// Adds the chroma sampling bits and then strips storage, attachment and blit bits, whatever the
// plane's own surface format allowed. The strip comes last so that nothing collected earlier slips
// through; transfer and sampling bits stay.
VkFormatFeatureFlags2 ycbcr_features(const ozk_format_desc *desc, VkFormatFeatureFlags2 flags) {
  flags |= VK_FORMAT_FEATURE_2_MIDPOINT_CHROMA_SAMPLES_BIT;
  // When plane 0 is itself a YUV surface format, the chroma filter bits are left out.
  if (qsf_format_get_layout(desc->planes[0].format)->colorspace != QSF_COLORSPACE_YUV)
    flags |= VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT |
             VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT;
  // Cosited samples matter only with subsampled chroma, so one plane with a scale above 1 is
  // enough: 4:2:0 has scale 2 in both directions, 4:4:4 has none.
  for (uint32_t p = 0; p < desc->n_planes; p++)
    if (desc->planes[p].scale_w > 1 || desc->planes[p].scale_h > 1)
      flags |= VK_FORMAT_FEATURE_2_COSITED_CHROMA_SAMPLES_BIT;
  if (desc->n_planes > 1)
    flags |= VK_FORMAT_FEATURE_2_DISJOINT_BIT;
  return flags & ~(VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT |
                   VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BLEND_BIT | VK_FORMAT_FEATURE_2_BLIT_SRC_BIT |
                   VK_FORMAT_FEATURE_2_BLIT_DST_BIT);
}

// Whether a swizzle leaves red, green and blue where the surface format has them (alpha may be
// any).
bool colour_channels_in_place(qsf_swizzle s) {
  return qsf_swizzle_select(s, 0) == QSF_CHANNEL_SELECT_RED && qsf_swizzle_select(s, 1) == QSF_CHANNEL_SELECT_GREEN &&
         qsf_swizzle_select(s, 2) == QSF_CHANNEL_SELECT_BLUE;
}

} // namespace

// Builds the mask from two views of plane 0: pf as the tiling uses it, for sampling and rendering,
// and lf as linear tiling has it, for storage and atomics. Tiling, YCbCr and modifier rules then
// add or remove bits. A result of 0 means the format cannot be used that way; mod matters for
// modifier tiling alone.
VkFormatFeatureFlags2 ozk_format_image_features(const korva_device_info *info, VkFormat vk_format,
                                                const ozk_format_desc *desc, VkImageTiling tiling,
                                                const qsf_drm_modifier_info *mod) {
  if (!desc)
    return 0;
  const VkImageAspectFlags aspects = vk_format_aspect_mask(vk_format);
  if (aspects & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
    if (tiling != VK_IMAGE_TILING_OPTIMAL)
      return 0;
    VkFormatFeatureFlags2 f = VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT |
                              VK_FORMAT_FEATURE_2_BLIT_SRC_BIT | VK_FORMAT_FEATURE_2_BLIT_DST_BIT | kTransfer;
    // A stencil-only format gets neither linear filtering nor depth comparison.
    if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
      f |= VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT | VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON_BIT;
    return f;
  }
  VkFormatFeatureFlags2 flags = 0;
  // Set before the plane lookup, so a format whose plane the device refuses can still report its
  // video bits.
  if ((desc->flags & OZK_FORMAT_VIDEO) && (desc->n_planes > 1 || tiling == VK_IMAGE_TILING_OPTIMAL))
    flags |= kVideoBits;
  const ozk_format_plane pf = ozk_plane_format(info, vk_format, 0, tiling);
  if (pf.format == OZK_FORMAT_NONE)
    return flags;
  const ozk_format_plane lf = ozk_plane_format(info, vk_format, 0, VK_IMAGE_TILING_LINEAR);
  // On generation 7.0 a 24- or 48-bit format passes the lookup for modifier tiling, which returns
  // early, but has no linear form and is refused here.
  if (tiling != VK_IMAGE_TILING_LINEAR && lf.format == OZK_FORMAT_NONE)
    return 0;

  if (qsf_format_can_sample(info, pf.format)) {
    // ASTC outside optimal tiling can be copied but not sampled, and the early return drops what
    // was collected.
    if (tiling != VK_IMAGE_TILING_OPTIMAL && qsf_format_get_layout(pf.format)->txc == QSF_TXC_ASTC)
      return kTransfer;
    flags |= VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT;
    if (qsf_format_can_filter(info, pf.format))
      flags |= VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  }
  const bool renders = qsf_format_can_render(info, pf.format);
  // A render target writes the shader's channels through its surface state's channel selects,
  // which generation 7.0 lacks: a format whose surface holds its channels in another order
  // (B5G6R5_UNORM_PACK16, A1B5G5R5_UNORM_PACK16) would be drawn and cleared with them crossed.
  if (renders && qsf_swizzle_select(pf.swizzle, 3) == QSF_CHANNEL_SELECT_ALPHA &&
      qsf_swizzle_supports_rendering(info, pf.swizzle)) {
    flags |= VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT;
    // Blending needs the surface's channels in their natural order; a swizzled format may render
    // but not blend.
    if (qsf_format_can_blend(info, pf.format) && pf.swizzle == QSF_SWIZZLE_IDENTITY)
      flags |= VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BLEND_BIT;
  }
  const bool atomic = is_atomic_format(lf.format);
  // Typed writes put each channel where the surface format has it, past any swizzle: a format
  // whose colour channels the swizzle moves would be stored with them crossed.
  if (qsf_format_can_typed_write(info, lf.format) && colour_channels_in_place(lf.swizzle))
    flags |= VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT;
  if (atomic)
    flags |= VK_FORMAT_FEATURE_2_STORAGE_IMAGE_ATOMIC_BIT;
  // Any bit collected so far, video ones included, brings copies and blit source. Blit destination
  // rests on renders alone, so a format refused as a colour attachment for its swizzle can still
  // be a blit target.
  if (flags || atomic) {
    flags |= VK_FORMAT_FEATURE_2_BLIT_SRC_BIT | kTransfer;
    if (renders)
      flags |= VK_FORMAT_FEATURE_2_BLIT_DST_BIT;
  }

  const bool ycbcr = desc->flags & OZK_FORMAT_YCBCR;
  const bool lf_pot = is_power_of_two(bpb_of(lf.format));
  if (tiling == VK_IMAGE_TILING_OPTIMAL && !lf_pot) {
    // A 96-bit linear format has no tiled form of its own, so ozk_plane_format widened it. With no
    // RGBX counterpart the surface is RGBA with alpha read as one, and attachment and blit
    // destination are removed.
    if (qsf_format_widen_rgb_to_rgbx(static_cast<qsf_format>(lf.format)) == QSF_FORMAT_UNSUPPORTED)
      flags &= ~(VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_2_BLIT_DST_BIT);
    // The return comes before the host transfer bit is added, so widened formats do not offer host
    // copies.
    if (!ycbcr)
      return flags;
  } else if (tiling == VK_IMAGE_TILING_OPTIMAL && !ycbcr) {
    if (flags & kTransfer)
      flags |= VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT;
    return flags;
  }
  // Must precede modifier_allows, which clears the disjoint bit that this call sets.
  if (ycbcr)
    flags = ycbcr_features(desc, flags);
  if (tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT && !modifier_allows(info, vk_format, desc, pf, mod, &flags))
    return 0;
  // YCbCr, linear and modifier images reach this point; a 24-bit linear format keeps its transfer
  // bits but gets no host transfer.
  if ((flags & kTransfer) && lf_pot)
    flags |= VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT;
  return flags;
}

VkFormatFeatureFlags2 ozk_format_image_features_for_modifier(const korva_device_info *info, VkFormat vk_format,
                                                             const ozk_format_desc *desc,
                                                             const qsf_drm_modifier_info *mod) {
  return ozk_format_image_features(info, vk_format, desc, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, mod);
}

namespace {

// Works on the table's plane 0 unadapted, so on generation 7.0 the 24- and 48-bit forms refused
// for images can still offer vertex fetch and sampling. Multi-planar, YCbCr, depth and stencil
// formats offer no buffer features. wide adds the write-without-format bit, which the older mask
// cannot hold.
VkFormatFeatureFlags2 buffer_features(const korva_device_info *info, VkFormat vk_format, const ozk_format_desc *desc,
                                      bool wide) {
  if (!desc || desc->n_planes > 1 || (desc->flags & OZK_FORMAT_YCBCR) ||
      (vk_format_aspect_mask(vk_format) & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)))
    return 0;
  const uint16_t f = desc->planes[0].format;
  VkFormatFeatureFlags2 flags = 0;
  if (qsf_format_can_sample(info, f) && !qsf_format_is_compressed(f))
    flags |= VK_FORMAT_FEATURE_2_UNIFORM_TEXEL_BUFFER_BIT;
  if (qsf_format_can_vertex_fetch(info, f))
    flags |= VK_FORMAT_FEATURE_2_VERTEX_BUFFER_BIT;
  if (qsf_format_allowed_for_storage_image(f))
    flags |= VK_FORMAT_FEATURE_2_STORAGE_TEXEL_BUFFER_BIT;
  if (f == QSF_FORMAT_R32_SINT || f == QSF_FORMAT_R32_UINT)
    flags |= VK_FORMAT_FEATURE_2_STORAGE_TEXEL_BUFFER_ATOMIC_BIT;
  if (wide && qsf_format_can_typed_write(info, f))
    flags |= VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT;
  return flags;
}

// The older flags type has 32 bits while the newer set uses bit 31 and above for features with no
// older counterpart; the mask drops those.
VkFormatFeatureFlags low31(VkFormatFeatureFlags2 f) {
  return static_cast<VkFormatFeatureFlags>(f & 0x7fffffffu);
}

const qsf_drm_modifier_info *modifier_rows() {
  return qsf_drm_modifier_table();
}

// Fills one of the two modifier-property lists: every modifier with features counts, entries
// are written while there is room.
template <class List, class Props>
void fill_modifier_list(List *list, const korva_device_info *info, VkFormat vk_format, const ozk_format_desc *desc,
                        bool wide, bool video_decode) {
  // A null array asks for the count alone; capacity is then unused.
  const uint32_t capacity = list->pDrmFormatModifierProperties ? list->drmFormatModifierCount : 0;
  uint32_t count = 0;
  for (const qsf_drm_modifier_info *m = modifier_rows(); m->modifier != QSF_DRM_FORMAT_MOD_INVALID; m++) {
    const VkFormatFeatureFlags2 f = ozk_format_image_features_for_modifier(info, vk_format, desc, m);
    // Decode targets must use Y0 tiling, the same rule ozk_image_format_properties applies to the
    // requested modifier.
    if (!f || (video_decode && m->tiling != QSF_TILING_Y0))
      continue;
    if (list->pDrmFormatModifierProperties) {
      // Stops at the caller's room: with 2 slots and 5 usable modifiers, two entries are written
      // and the count returned is 2.
      if (count >= capacity)
        break;
      Props &p = list->pDrmFormatModifierProperties[count];
      p.drmFormatModifier = m->modifier;
      p.drmFormatModifierPlaneCount = desc ? desc->n_planes : 0;
      // The two list types differ in the width of the features field, so its size picks between
      // the full 64-bit mask and the narrowed one.
      if constexpr (sizeof(p.drmFormatModifierTilingFeatures) == 8)
        p.drmFormatModifierTilingFeatures = f;
      else
        p.drmFormatModifierTilingFeatures = low31(f);
      (void)wide;
    }
    count++;
  }
  list->drmFormatModifierCount = count;
}

} // namespace

// An unsupported format gets a null desc, and the feature helpers turn that into zero masks and
// empty lists, so there is no separate failure path.
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                                                  VkFormatProperties2 *pFormatProperties) {
  const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
  const korva_device_info *info = &pdev->info;
  const ozk_format_desc *desc = ozk_format_lookup(format);
  const VkFormatFeatureFlags2 linear = ozk_format_image_features(info, format, desc, VK_IMAGE_TILING_LINEAR, nullptr);
  const VkFormatFeatureFlags2 optimal = ozk_format_image_features(info, format, desc, VK_IMAGE_TILING_OPTIMAL, nullptr);
  pFormatProperties->formatProperties.linearTilingFeatures = low31(linear);
  pFormatProperties->formatProperties.optimalTilingFeatures = low31(optimal);
  pFormatProperties->formatProperties.bufferFeatures = low31(buffer_features(info, format, desc, false));
  for (VkBaseOutStructure *s = static_cast<VkBaseOutStructure *>(pFormatProperties->pNext); s; s = s->pNext) {
    switch (s->sType) {
    case VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3: {
      auto *p = reinterpret_cast<VkFormatProperties3 *>(s);
      p->linearTilingFeatures = linear;
      p->optimalTilingFeatures = optimal;
      p->bufferFeatures = buffer_features(info, format, desc, true);
      break;
    }
    case VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT:
      fill_modifier_list<VkDrmFormatModifierPropertiesListEXT, VkDrmFormatModifierPropertiesEXT>(
          reinterpret_cast<VkDrmFormatModifierPropertiesListEXT *>(s), info, format, desc, false, false);
      break;
    case VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT:
      fill_modifier_list<VkDrmFormatModifierPropertiesList2EXT, VkDrmFormatModifierProperties2EXT>(
          reinterpret_cast<VkDrmFormatModifierPropertiesList2EXT *>(s), info, format, desc, true, false);
      break;
    default:
      break;
    }
  }
}

namespace {

struct image_limits {
  VkExtent3D extent;
  uint32_t mip_levels, array_layers;
  VkSampleCountFlags samples;
};

constexpr const char *kRequires2d = "VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT requires VK_IMAGE_TYPE_2D";

// Fills the largest extent, mip, layer and sample counts for the image type; false refuses the
// combination. The caller has already ruled out empty features. Mip counts are full chains: 16384
// is 2 to the 14th, which gives 15 levels, and 2048 gives 12.
bool limits_for(const ozk_physdev *pdev, const VkPhysicalDeviceImageFormatInfo2 *in, const ozk_format_desc *desc,
                VkFormatFeatureFlags2 features, image_limits *l) {
  const korva_device_info *info = &pdev->info;
  const bool drm = in->tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  *l = {{1, 1, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT};
  switch (in->type) {
  case VK_IMAGE_TYPE_1D:
    if (drm) {
      vk_errorf(pdev, VK_ERROR_FORMAT_NOT_SUPPORTED, "%s", kRequires2d);
      return false;
    }
    if (qsf_format_is_compressed(desc->planes[0].format))
      return false;
    *l = {{16384, 1, 1}, 15, 2048, VK_SAMPLE_COUNT_1_BIT};
    return true;
  case VK_IMAGE_TYPE_2D:
    if (drm) {
      *l = {{16384, 16384, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT};
      return true;
    }
    *l = {{16384, 16384, 1}, 15, 2048, VK_SAMPLE_COUNT_1_BIT};
    // More than one sample needs optimal tiling, an attachment format and neither cube nor storage
    // use; otherwise the count set above stays at one sample.
    if (in->tiling == VK_IMAGE_TILING_OPTIMAL && !(in->flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) &&
        !(in->usage & VK_IMAGE_USAGE_STORAGE_BIT) &&
        (features & (VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT)) &&
        qsf_format_supports_msaa(info, desc->planes[0].format)) {
      l->samples = qsf_device_sample_count_mask(&pdev->qsf_dev);
      // Up to generation 7.5, a depth or stencil format that reaches the multisample path has its
      // width halved to 8192, for single-sample images too, because the result has one extent for
      // all sample counts.
      if (info->verx10 <= 75 && (features & VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT))
        l->extent.width = 8192;
    }
    return true;
  // Linear 3D images have one level through generation 8 and twelve from 9 on.
  case VK_IMAGE_TYPE_3D:
    if (drm) {
      vk_errorf(pdev, VK_ERROR_FORMAT_NOT_SUPPORTED, "%s", kRequires2d);
      return false;
    }
    // Depth and stencil surfaces are laid out as 2D arrays, which a 3D view does not read.
    if (vk_format_aspect_mask(in->format) & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
      return false;
    *l = {{2048, 2048, 2048}, in->tiling == VK_IMAGE_TILING_LINEAR && info->ver <= 8 ? 1u : 12u, 1,
          VK_SAMPLE_COUNT_1_BIT};
    return true;
  default:
    return false;
  }
}

// Checks each requested usage against the features that can serve it; a transfer usage is met by
// either the blit or the transfer bit. Storage is left to the caller, which tests it with an extra
// size rule.
bool usage_allows(VkImageUsageFlags usage, VkFormatFeatureFlags2 f, const ozk_format_desc *desc) {
  auto has = [f](VkFormatFeatureFlags2 bits) { return (f & bits) != 0; };
  if ((usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) && !has(VK_FORMAT_FEATURE_2_BLIT_SRC_BIT | VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT))
    return false;
  if ((usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) && !has(VK_FORMAT_FEATURE_2_BLIT_DST_BIT | VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT))
    return false;
  if ((usage & VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT) && !has(VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT))
    return false;
  if ((usage & VK_IMAGE_USAGE_SAMPLED_BIT) && !has(VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT))
    return false;
  if ((usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) && !has(VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT))
    return false;
  if ((usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) && !has(VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT))
    return false;
  if ((usage & VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT) &&
      !has(VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT))
    return false;
  (void)desc;
  return true;
}

} // namespace

// 2 GiB through generation 8, 256 GiB for 9 and 10, 16 TiB above. Used for images;
// ozk_CreateBuffer checks against ozk_gtt_object_room instead.
uint64_t ozk_max_resource_size(const korva_device_info *info) {
  return info->ver <= 8 ? 1ull << 31 : info->ver <= 10 ? 1ull << 38 : 1ull << 44;
}

// Clears out first, then narrows step by step: table entry, modifier, features, limits, usage,
// create flags. out receives limits only after the last test, so a refusal leaves it zeroed, and
// ycbcr, which may be null, untouched.
VkResult ozk_image_format_properties(const ozk_physdev *pdev, const VkPhysicalDeviceImageFormatInfo2 *in,
                                     VkImageFormatProperties *out, VkSamplerYcbcrConversionImageFormatProperties *ycbcr,
                                     bool from_wsi) {
  const korva_device_info *info = &pdev->info;
  const ozk_format_desc *desc = ozk_format_lookup(in->format);
  *out = {};
  if (!desc)
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  const qsf_drm_modifier_info *mod = nullptr;
  if (in->tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
    const auto *m = vk_chain_find<VkPhysicalDeviceImageDrmFormatModifierInfoEXT>(in->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT);
    mod = m ? qsf_find_drm_modifier_info(m->drmFormatModifier) : nullptr;
    // Covers both a missing chain structure and a modifier the library does not know.
    if (!mod || ((in->usage & VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR) && mod->tiling != QSF_TILING_Y0))
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  VkFormatFeatureFlags2 features = ozk_format_image_features(info, in->format, desc, in->tiling, mod);
  // Views may use any listed format, so the image keeps the features they have in common. One
  // unsupported entry has features 0 and refuses the image; with no list, the image's own features
  // stand.
  if (in->flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) {
    const auto *list = vk_chain_find<VkImageFormatListCreateInfo>(in->pNext, VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    for (uint32_t i = 0; list && i < list->viewFormatCount; i++)
      features &= ozk_format_image_features(info, list->pViewFormats[i], ozk_format_lookup(list->pViewFormats[i]),
                                            in->tiling, mod);
  }
  if (!features)
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  image_limits l;
  if (!limits_for(pdev, in, desc, features, &l))
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  const bool extended = in->flags & VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  // With extended usage a usage may hold for a view format only, so the image format's own
  // features are not tested.
  if (!extended && !usage_allows(in->usage, features, desc))
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  if (in->usage & VK_IMAGE_USAGE_STORAGE_BIT) {
    // This test holds even with extended usage, on the table's format: 96 bits per block is
    // refused.
    if (!is_power_of_two(bpb_of(desc->planes[0].format)))
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
    if (!extended && !(features & VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT))
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // Multi-planar images need the disjoint feature; a single-plane image may carry the flag only
  // together with alias.
  if (in->flags & VK_IMAGE_CREATE_DISJOINT_BIT) {
    if (desc->n_planes > 1 && !(features & VK_FORMAT_FEATURE_2_DISJOINT_BIT))
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
    if (desc->n_planes == 1 && !(in->flags & VK_IMAGE_CREATE_ALIAS_BIT))
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // Aliased modifier images must be linear, except when the chain marks the request as coming from
  // the window system.
  if ((in->flags & VK_IMAGE_CREATE_ALIAS_BIT) && mod && !from_wsi && mod->modifier != QSF_DRM_FORMAT_MOD_LINEAR)
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  out->maxExtent = l.extent;
  out->maxMipLevels = l.mip_levels;
  out->maxArrayLayers = l.array_layers;
  out->sampleCounts = l.samples;
  out->maxResourceSize = ozk_max_resource_size(info);
  if (ycbcr)
    ycbcr->combinedImageSamplerDescriptorCount = desc->n_planes;
  return VK_SUCCESS;
}

namespace {

// The external-memory answer for an image handle type; false with the message reported when the
// type cannot be used with the tiling.
bool external_image_props(const ozk_physdev *pdev, VkExternalMemoryHandleTypeFlagBits type, VkImageTiling tiling,
                          VkExternalMemoryProperties *p) {
  // Tilings whose layout is defined outside the driver; dma-buf and host allocation handles are
  // refused without one of them.
  const bool linear_like = tiling == VK_IMAGE_TILING_LINEAR || tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  const VkExternalMemoryFeatureFlags ie =
      VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT | VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT;
  const VkExternalMemoryHandleTypeFlags fd_dmabuf =
      VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT | VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  switch (type) {
  // An opaque fd works with optimal tiling too, but is then compatible only with itself, not with
  // dma-buf.
  case VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT:
    *p = linear_like ? VkExternalMemoryProperties{ie, fd_dmabuf, fd_dmabuf}
                     : VkExternalMemoryProperties{ie, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT,
                                                  VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    return true;
  case VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT:
    if (!linear_like) {
      vk_errorf(pdev, VK_ERROR_FORMAT_NOT_SUPPORTED,
                "VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT requires VK_IMAGE_TILING_LINEAR or "
                "VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT");
      return false;
    }
    *p = {ie, fd_dmabuf, fd_dmabuf};
    return true;
  case VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT:
    if (!linear_like) {
      vk_errorf(pdev, VK_ERROR_FORMAT_NOT_SUPPORTED,
                "VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT requires VK_IMAGE_TILING_LINEAR or "
                "VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT");
      return false;
    }
    *p = {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, 0, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT};
    return true;
  default:
    // Android hardware buffers are not offered on this platform.
    vk_errorf(pdev, VK_ERROR_FORMAT_NOT_SUPPORTED, "unsupported VkExternalMemoryTypeFlagBits 0x%x", type);
    return false;
  }
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceImageFormatInfo2 *pImageFormatInfo,
    VkImageFormatProperties2 *pImageFormatProperties) {
  const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
  const bool from_wsi = vk_chain_find<VkBaseInStructure>(pImageFormatInfo->pNext, kWsiImageCreateInfo) != nullptr;
  const auto *ext_info = vk_chain_find<VkPhysicalDeviceExternalImageFormatInfo>(pImageFormatInfo->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO);
  VkExternalImageFormatProperties *ext_out = nullptr;
  VkSamplerYcbcrConversionImageFormatProperties *ycbcr = nullptr;
  VkDrmFormatModifierPropertiesListEXT *list1 = nullptr;
  VkDrmFormatModifierPropertiesList2EXT *list2 = nullptr;
  VkHostImageCopyDevicePerformanceQueryEXT *host_copy = nullptr;
  // The output structures are gathered before any work, because the YCbCr one is filled inside
  // ozk_image_format_properties.
  for (VkBaseOutStructure *s = static_cast<VkBaseOutStructure *>(pImageFormatProperties->pNext); s; s = s->pNext) {
    switch (s->sType) {
    case VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES:
      ext_out = reinterpret_cast<VkExternalImageFormatProperties *>(s);
      break;
    case VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES:
      ycbcr = reinterpret_cast<VkSamplerYcbcrConversionImageFormatProperties *>(s);
      break;
    case VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT:
      list1 = reinterpret_cast<VkDrmFormatModifierPropertiesListEXT *>(s);
      break;
    case VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT:
      list2 = reinterpret_cast<VkDrmFormatModifierPropertiesList2EXT *>(s);
      break;
    case VK_STRUCTURE_TYPE_HOST_IMAGE_COPY_DEVICE_PERFORMANCE_QUERY_EXT:
      host_copy = reinterpret_cast<VkHostImageCopyDevicePerformanceQueryEXT *>(s);
      break;
    default:
      break;
    }
  }
  VkImageFormatProperties *props = &pImageFormatProperties->imageFormatProperties;
  VkResult r = ozk_image_format_properties(pdev, pImageFormatInfo, props, ycbcr, from_wsi);
  // Every refusal leaves as the same error with zeroed limits, including those found later for the
  // handle type.
  if (r != VK_SUCCESS) {
    *props = {};
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // A handle type of 0 means no external memory is asked for.
  if (ext_info && ext_info->handleType) {
    VkExternalMemoryProperties p;
    // Runs even when the caller chained no output structure, since the type itself may refuse the
    // image.
    if (!external_image_props(pdev, ext_info->handleType, pImageFormatInfo->tiling, &p)) {
      *props = {};
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    if (ext_out)
      ext_out->externalMemoryProperties = p;
  }
  const bool drm = pImageFormatInfo->tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  const bool video_decode = pImageFormatInfo->usage & VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR;
  const ozk_format_desc *desc = ozk_format_lookup(pImageFormatInfo->format);
  // Modifier lists make sense for modifier tiling only; with other tilings the count is set to 0
  // so the caller does not read stale entries.
  if (list1) {
    if (drm)
      fill_modifier_list<VkDrmFormatModifierPropertiesListEXT, VkDrmFormatModifierPropertiesEXT>(
          list1, &pdev->info, pImageFormatInfo->format, desc, false, video_decode);
    else
      list1->drmFormatModifierCount = 0;
  }
  if (list2) {
    if (drm)
      fill_modifier_list<VkDrmFormatModifierPropertiesList2EXT, VkDrmFormatModifierProperties2EXT>(
          list2, &pdev->info, pImageFormatInfo->format, desc, true, video_decode);
    else
      list2->drmFormatModifierCount = 0;
  }
  // The memory layout is reported as identical for linear and modifier tiling, but not for
  // optimal.
  if (host_copy) {
    host_copy->optimalDeviceAccess = VK_TRUE;
    host_copy->identicalMemoryLayout = pImageFormatInfo->tiling == VK_IMAGE_TILING_OPTIMAL ? VK_FALSE : VK_TRUE;
  }
  return VK_SUCCESS;
}

// No sparse formats are reported, in line with ozk_QueueBindSparse, which refuses each bind.
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceSparseImageFormatProperties2(
    VkPhysicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2 *, uint32_t *pPropertyCount,
    VkSparseImageFormatProperties2 *) {
  *pPropertyCount = 0;
}

// Reports fd and dma-buf handles as importable and exportable, host allocations as import only.
// This query has no error to return, so refusal is an answer without features.
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceExternalBufferProperties(
    VkPhysicalDevice, const VkPhysicalDeviceExternalBufferInfo *pExternalBufferInfo,
    VkExternalBufferProperties *pExternalBufferProperties) {
  VkExternalMemoryProperties &p = pExternalBufferProperties->externalMemoryProperties;
  const VkExternalMemoryHandleTypeFlagBits type = pExternalBufferInfo->handleType;
  const VkExternalMemoryHandleTypeFlags fd_dmabuf =
      VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT | VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  // Any create flag, such as sparse or protected, falls through to the refusal below.
  if (pExternalBufferInfo->flags == 0) {
    if (type == VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT || type == VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT) {
      p = {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT | VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT, fd_dmabuf,
           fd_dmabuf};
      return;
    }
    if (type == VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT) {
      p = {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, 0, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT};
      return;
    }
  }
  p = {0, 0, static_cast<VkExternalMemoryHandleTypeFlags>(type)};
}

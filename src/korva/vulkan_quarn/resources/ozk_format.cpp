// Lookups in the driver's format table.
#include "korva/vulkan_quarn/resources/ozk_format.h"

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_format_caps.h"
#include "vulkan/runtime/resources/format.h"

namespace {

// Finds a VkFormat's table entry and adapts one of its planes to the tiling and device. Lookup
// splits the format number into a directory row and an index; ozk_plane_format then refuses,
// widens or replaces the plane's surface format, and the buffer and aspect variants build on it.
// Failure is a null entry or the none record, whose format is OZK_FORMAT_NONE.
constexpr uint32_t kExtBase = 1000000000;
// Red, green and blue keep selects 4, 5 and 6; alpha gets 1, which reads as one.
constexpr uint16_t kAlphaOneSwizzle = 0x1654;

bool is_power_of_two(uint32_t v) {
  return v && !(v & (v - 1));
}

} // namespace

const ozk_format_desc *ozk_format_lookup(VkFormat format) {
  const uint32_t value = static_cast<uint32_t>(format);
  uint32_t row = 0, index = value;
  if (value >= kExtBase) {
    // Format 1000156003 gives row 1000156 - 999999 = 157 and index 3.
    row = value / 1000 - 999999;
    index = value % 1000;
  }
  if (row >= sizeof(ozk_format_directory) / sizeof(ozk_format_directory[0]))
    return nullptr;
  const ozk_format_directory_row &r = ozk_format_directory[row];
  if (index >= r.count)
    return nullptr;
  const ozk_format_desc *d = &r.entries[index];
  // Gaps in a row have no format in plane 0 and count as unsupported.
  return d->planes[0].format == OZK_FORMAT_NONE ? nullptr : d;
}

bool ozk_format_reads_through_stand_in(const korva_device_info *info, VkFormat format) {
  return format == VK_FORMAT_B4G4R4A4_UNORM_PACK16 && info->ver <= 7;
}

ozk_format_plane ozk_plane_format(const korva_device_info *info, VkFormat format, uint32_t plane,
                                  VkImageTiling tiling) {
  const ozk_format_desc *d = ozk_format_lookup(format);
  // The range test on plane comes before the array access it guards.
  if (!d || plane >= 3 || d->planes[plane].format == OZK_FORMAT_NONE || plane >= d->n_planes)
    return ozk_format_plane_none();
  ozk_format_plane p = d->planes[plane];
  if (tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT ||
      (vk_format_aspect_mask(format) & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)))
    return p;
  const uint32_t bpb = qsf_format_get_layout(p.format)->bpb;
  if (info->verx10 == 70 && (bpb == 24 || bpb == 48))
    return ozk_format_plane_none();
  if (tiling == VK_IMAGE_TILING_OPTIMAL && !is_power_of_two(bpb)) {
    // Three-channel formats have no tiled form: the four-channel one with an unused channel
    // if the device renders it, else the one with alpha, read as one.
    const qsf_format rgbx = qsf_format_widen_rgb_to_rgbx(static_cast<qsf_format>(p.format));
    if (rgbx != QSF_FORMAT_UNSUPPORTED && qsf_format_can_render(info, rgbx)) {
      p.format = rgbx;
    } else {
      const qsf_format rgba = qsf_format_widen_rgb_to_rgba(static_cast<qsf_format>(p.format));
      if (rgba == QSF_FORMAT_UNSUPPORTED)
        return ozk_format_plane_none();
      p.format = rgba;
      p.swizzle = kAlphaOneSwizzle;
    }
  }
  if (ozk_format_reads_through_stand_in(info, format)) {
    p.format = QSF_FORMAT_B4G4R4A4_UNORM;
    p.swizzle = OZK_B4G4R4A4_STAND_IN_SWIZZLE;
  }
  return p;
}

ozk_format_plane ozk_buffer_format(const korva_device_info *info, VkFormat format) {
  const ozk_format_plane p = ozk_plane_format(info, format, 0, VK_IMAGE_TILING_LINEAR);
  if (p.format != OZK_FORMAT_NONE)
    return p;
  // Only single-plane entries fall back to the unadapted table format; otherwise the none record
  // is returned.
  const ozk_format_desc *d = ozk_format_lookup(format);
  return d && d->n_planes == 1 ? d->planes[0] : p;
}

ozk_format_plane ozk_plane_format_for_aspect(const korva_device_info *info, VkFormat format,
                                             VkImageAspectFlags aspect, VkImageTiling tiling) {
  // Isolates the lowest aspect bit. For stencil (4) in a depth and stencil format (mask 6), below
  // is 6 & 3 = 2, one bit, so plane 1.
  const VkImageAspectFlags lowest = aspect & (~aspect + 1);
  const VkImageAspectFlags below = vk_format_aspect_mask(format) & (lowest - 1);
  return ozk_plane_format(info, format, static_cast<uint32_t>(__builtin_popcount(below)), tiling);
}

// The driver's format table: each VkFormat as one to three hardware surface formats with a
// channel swizzle, per plane, and the lookups that adapt a plane to the tiling and the device.
// The table is generated from ozk_formats.txt and the Vulkan registry.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "vulkan/vulkan.h"

struct korva_device_info;

constexpr uint16_t OZK_FORMAT_NONE = 0xffff;

// Entry flags.
constexpr uint8_t OZK_FORMAT_YCBCR = 0x1;
constexpr uint8_t OZK_FORMAT_VIDEO = 0x2;

struct ozk_format_plane {
  uint16_t format;     // qsf_format, OZK_FORMAT_NONE for none
  uint16_t swizzle;    // four 4-bit channel selects, red lowest; identity 0x7654
  uint8_t chroma;      // 1 for the second and third plane of a multi-planar YCbCr format
  uint8_t scale_w;     // the plane's extent is the image's divided by these
  uint8_t scale_h;
  uint16_t ycbcr_map;  // 4-bit selects, lowest first: 4 Cr, 5 Y, 6 Cb
  uint32_t aspect;     // VkImageAspectFlagBits of the plane
};

struct ozk_format_desc {
  ozk_format_plane planes[3];
  uint32_t vk_format;
  uint8_t n_planes; // 0 only in empty entries
  uint8_t flags;
};

struct ozk_format_directory_row {
  const ozk_format_desc *entries;
  uint32_t count;
};

// Indexed by extension number; row 0 holds the core formats.
extern const ozk_format_directory_row ozk_format_directory[472];

// The entry of a supported format, or null.
const ozk_format_desc *ozk_format_lookup(VkFormat format);

// The swizzle of generation 7's and 7.5's stand-in for B4G4R4A4 (red with green, blue with
// alpha swapped), and whether a format reads through it on a device.
constexpr uint16_t OZK_B4G4R4A4_STAND_IN_SWIZZLE = 0x6745;
bool ozk_format_reads_through_stand_in(const korva_device_info *info, VkFormat format);

// A plane of a format as the device uses it with a tiling (the none record when there is
// none): three-channel formats widened for optimal tiling, the forms generation 7.0 lacks
// refused, generation 7's stand-in for B4G4R4A4.
ozk_format_plane ozk_plane_format(const korva_device_info *info, VkFormat format, uint32_t plane,
                                      VkImageTiling tiling);
// The same for the plane of an aspect: the number of the format's aspects below the aspect bit.
ozk_format_plane ozk_plane_format_for_aspect(const korva_device_info *info, VkFormat format,
                                             VkImageAspectFlags aspect, VkImageTiling tiling);

// The format of a buffer view: the format's linear plane, or where generation 7.0 refuses the
// 24- and 48-bit forms for images the table's own, which its sampler and vertex fetcher read
// from buffers all the same (the device offers buffer features from it).
ozk_format_plane ozk_buffer_format(const korva_device_info *info, VkFormat format);

// The plane record with no format.
constexpr ozk_format_plane ozk_format_plane_none() {
  return ozk_format_plane{OZK_FORMAT_NONE, 0, 0, 0, 0, 0, 0};
}

// Vulkan format helpers: the internal pixel format of a VkFormat, image aspects, the format of
// one aspect or plane, and the plane layout of the multi-planar (YCbCr) formats; and the packed
// driver version.
#pragma once

#include <cstdint>

#include "util/format/pipe_format.h"
#include "vulkan/vulkan.h"

// One plane of a multi-planar format: the single-plane format its views use, whether it holds
// chroma, its width and height divisors, and the view swizzle (VkComponentSwizzle values) for
// the R, G, B and A components.
struct vk_format_ycbcr_plane {
   VkFormat format;
   uint8_t has_chroma;
   uint8_t denominator_scales[2];
   uint8_t swizzle[4];
};

// Descriptors beyond plane_count are all zero.
struct vk_format_ycbcr_layout_row {
   uint8_t plane_count;
   vk_format_ycbcr_plane planes[3];
};

// PIPE_FORMAT_NONE for a format without an internal format.
pipe_format vk_format_to_internal_format(VkFormat format);
VkImageAspectFlags vk_format_aspect_mask(VkFormat format);
// The format of one aspect of format (the depth part of a combined depth-stencil format, the
// format of a plane); the format itself where the aspect does not split it.
VkFormat vk_format_for_aspect(VkFormat format, VkImageAspectFlags aspect);
// Null for a format that is not multi-planar.
const vk_format_ycbcr_layout_row *vk_format_ycbcr_layout(VkFormat format);

// The product version of the build, packed as major << 22 | minor << 12 | patch. A development
// version counts as the last release before it.
uint32_t vk_driver_version_pack(void);
// The same for a given version string: "major.minor.patch", with a development suffix after
// the patch number when the version is not a release.
uint32_t vk_driver_version_pack_string(const char *version);

// The rows of the two YCbCr blocks of format values (1000156000 + 0..33, 1000330000 + 0..3).
extern const vk_format_ycbcr_layout_row vk_format_ycbcr_rows_1000156[34];
extern const vk_format_ycbcr_layout_row vk_format_ycbcr_rows_1000330[4];

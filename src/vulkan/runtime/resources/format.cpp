// Format aspects and planes, and the packed driver version.

#include "vulkan/runtime/resources/format.h"

#include <cstdlib>

#ifndef ZORN_PRODUCT_VERSION
#error "the build defines ZORN_PRODUCT_VERSION"
#endif

// Answers questions about a VkFormat from its numeric value and the YCbCr row tables, and packs
// the product version into 32 bits. The layout lookup is the base: the aspect mask takes the plane
// count from it, and the per-aspect format takes the plane descriptors. A null row sends both
// callers down their path for ordinary formats.
const vk_format_ycbcr_layout_row *vk_format_ycbcr_layout(VkFormat format)
{
   const uint32_t value = (uint32_t)format;
   if (value < 1000000000u)
      return nullptr;
   const vk_format_ycbcr_layout_row *row = nullptr;
   // Splits the value into a block and an index: 1000156003 is row 3 of block 1000156. The bounds
   // match the array sizes, 34 and 4.
   if (value / 1000 == 1000156 && value % 1000 < 34)
      row = &vk_format_ycbcr_rows_1000156[value % 1000];
   else if (value / 1000 == 1000330 && value % 1000 < 4)
      row = &vk_format_ycbcr_rows_1000330[value % 1000];
   // A row with a plane count of 0 counts as no layout.
   return row && row->plane_count ? row : nullptr;
}

VkImageAspectFlags vk_format_aspect_mask(VkFormat format)
{
   switch (format) {
   case VK_FORMAT_UNDEFINED:
      return 0;
   case VK_FORMAT_D16_UNORM:
   case VK_FORMAT_X8_D24_UNORM_PACK32:
   case VK_FORMAT_D32_SFLOAT:
      return VK_IMAGE_ASPECT_DEPTH_BIT;
   case VK_FORMAT_S8_UINT:
      return VK_IMAGE_ASPECT_STENCIL_BIT;
   case VK_FORMAT_D16_UNORM_S8_UINT:
   case VK_FORMAT_D24_UNORM_S8_UINT:
   case VK_FORMAT_D32_SFLOAT_S8_UINT:
      return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   default:
      break;
   }
   const vk_format_ycbcr_layout_row *row = vk_format_ycbcr_layout(format);
   // A row with a single plane falls through to the color aspect.
   if (row && row->plane_count == 3)
      return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
             VK_IMAGE_ASPECT_PLANE_2_BIT;
   if (row && row->plane_count == 2)
      return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   return VK_IMAGE_ASPECT_COLOR_BIT;
}

// The format of plane of a format with at least two planes, else the format itself.
static VkFormat vk_format_plane(VkFormat format, unsigned plane)
{
   const vk_format_ycbcr_layout_row *row = vk_format_ycbcr_layout(format);
   if (!row || row->plane_count < 2)
      return format;
   return row->planes[plane].format;
}

VkFormat vk_format_for_aspect(VkFormat format, VkImageAspectFlags aspect)
{
   // The whole mask is compared, so depth and stencil together reach the default case, which
   // returns a format without planes unchanged.
   switch (aspect) {
   case VK_IMAGE_ASPECT_COLOR_BIT:
      return format;
   case VK_IMAGE_ASPECT_DEPTH_BIT:
      switch (format) {
      case VK_FORMAT_D16_UNORM_S8_UINT:
         return VK_FORMAT_D16_UNORM;
      case VK_FORMAT_D24_UNORM_S8_UINT:
         return VK_FORMAT_X8_D24_UNORM_PACK32;
      case VK_FORMAT_D32_SFLOAT_S8_UINT:
         return VK_FORMAT_D32_SFLOAT;
      default:
         return format;
      }
   case VK_IMAGE_ASPECT_STENCIL_BIT:
      return VK_FORMAT_S8_UINT;
   case VK_IMAGE_ASPECT_PLANE_1_BIT:
      return vk_format_plane(format, 1);
   default:
      // A two-plane format answers plane 2 with its empty descriptor, VK_FORMAT_UNDEFINED.
      return vk_format_plane(format, aspect > VK_IMAGE_ASPECT_PLANE_1_BIT ? 2 : 0);
   }
}

uint32_t vk_driver_version_pack_string(const char *version)
{
   char *end = nullptr;
   unsigned long major = strtoul(version, &end, 10);
   unsigned long minor = 0, patch = 0;
   // strtoul leaves end at the first character it did not take, so absent parts stay 0: "25.1"
   // reads as 25, 1, 0.
   if (*end == '.')
      minor = strtoul(end + 1, &end, 10);
   if (*end == '.')
      patch = strtoul(end + 1, &end, 10);
   // Any text left over marks a development version. With a suffix, 25.1.3 becomes 25.1.2, 25.1.0
   // becomes 25.0.99, and 0.0.0 stays as it is.
   if (*end) {
      // A development version: the release before it.
      if (patch > 0) {
         patch--;
      } else if (minor > 0) {
         minor--;
         patch = 99;
      } else if (major > 0) {
         major--;
         minor = 99;
         patch = 99;
      }
   }
   // The fields are 10, 10 and 12 bits wide, and larger numbers lose their high bits. 1.2.3 packs
   // to 0x402003.
   return (uint32_t)((major & 0x3FF) << 22 | (minor & 0x3FF) << 12 | (patch & 0xFFF));
}

uint32_t vk_driver_version_pack(void)
{
   return vk_driver_version_pack_string(ZORN_PRODUCT_VERSION);
}

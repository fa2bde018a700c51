// Host image copies through CPU mappings of image planes. A region is copied slice by slice:
// row by row for linear surfaces, through a 16-byte-aligned row buffer and the tiled copy
// kernels for tiled ones. With the memcpy flag the bytes of each layer (or slice) of the level
// travel unchanged in the surface's own arrangement, the layers back to back in host memory.
#include "korva/vulkan_quarn/blit/ozk_host_image_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_tiled_copy.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/ozk_report.h"

namespace {

// Each entry point turns its regions into host_region values, and copy_region maps the image
// plane, works out the host pitches and copies slice by slice. Image-to-image copies run that path
// twice, out to a temporary buffer and back in from it. Positions inside a plane are held as byte
// columns and block rows, so the copying code needs no knowledge of the texel format. A mapping
// made for a region is released before that region returns, and the first failure ends the call
// with earlier regions already copied.
uint32_t div_round_up(uint32_t a, uint32_t b)
{
   return (a + b - 1) / b;
}

// The host side of a region.
struct host_layout {
   // Both pitches are in bytes; a row here is a row of format blocks, not of texels.
   uint64_t row_pitch;
   uint64_t slice_pitch;
   uint32_t slices;
   uint32_t first; // the first layer, or the first slice of a 3D surface
};

host_layout host_layout_of(const ozk_image_obj *image, const qsf_surf &surf,
                           const VkImageSubresourceLayers &sub, VkOffset3D offset,
                           VkExtent3D extent, uint32_t row_length, uint32_t image_height)
{
   const qsf_format_layout *fmt = qsf_format_get_layout(surf.format);
   const uint32_t B = fmt->bpb / 8;
   // Zero means tightly packed, so the region's own extent stands in. Lengths are in texels: a 10
   // by 10 region of 4 by 4 blocks with 16 bytes each gives a row pitch of 3 * 16 = 48 and a slice
   // pitch of 3 * 48 = 144.
   const uint32_t rl = row_length ? row_length : extent.width;
   const uint32_t ih = image_height ? image_height : extent.height;
   host_layout h;
   h.row_pitch = (uint64_t)div_round_up(rl, fmt->block_w) * B;
   h.slice_pitch = (uint64_t)div_round_up(ih, fmt->block_h) * h.row_pitch;
   const uint32_t layers = sub.layerCount == VK_REMAINING_ARRAY_LAYERS
                              ? image->vk.array_layers - sub.baseArrayLayer
                              : sub.layerCount;
   // An array copy has depth 1 and a 3D copy has one layer, so the larger of the two is the number
   // of slices in either case.
   h.slices = std::max(layers, extent.depth);
   if (layers == 0 && extent.depth == 0)
      h.slices = 0;
   h.first = surf.dim == QSF_SURF_DIM_3D ? (uint32_t)offset.z : sub.baseArrayLayer;
   return h;
}

// The mapped plane of an aspect, mapping the whole buffer object when it has no mapping.
struct mapped_plane {
   // Points into the image object, so the image must outlive this struct.
   const qsf_surf *surf;
   uint8_t *base;
   void *own_map; // the mapping made here, or null
   uint64_t own_size;
   ozk_kernel_bo *bo;
};

// Finds the CPU address at which the aspect's plane begins. Memory that is already mapped is
// reused and own_map stays null, so unmap_plane leaves that mapping alone. On failure there is
// nothing for the caller to unmap.
VkResult map_plane(ozk_logical_device *device, const ozk_image_obj *image,
                   VkImageAspectFlags aspect, mapped_plane *out)
{
   const ozk_image_surface &main = image->planes[ozk_image_aspect_to_plane(image, aspect)].primary_surface;
   const ozk_image_binding &binding = image->bindings[main.memory_range.binding];
   ozk_kernel_bo *bo = binding.address.bo;
   // A plane without storage or an image without bound memory cannot be mapped; this is checked
   // before the buffer object is used.
   if (main.memory_range.size == 0 || !bo)
      return VK_ERROR_MEMORY_MAP_FAILED;
   out->surf = &main.surf;
   out->own_map = nullptr;
   out->own_size = 0;
   out->bo = bo;
   uint8_t *map = static_cast<uint8_t *>(bo->map);
   if (!map) {
      void *p = nullptr;
      const VkResult r = ozk_bo_cpu_map(device, bo, 0, bo->size, 0, &p);
      if (r != VK_SUCCESS)
         return r;
      out->own_map = p;
      out->own_size = bo->size;
      map = static_cast<uint8_t *>(p);
   }
   // Two offsets add up: where the image is bound in the buffer object, and where the plane lies
   // within the image.
   out->base = map + binding.address.offset + main.memory_range.offset;
   return VK_SUCCESS;
}

void unmap_plane(ozk_logical_device *device, mapped_plane &plane)
{
   if (plane.own_map)
      ozk_bo_cpu_unmap(device, plane.bo, plane.own_map, plane.own_size);
   // Clearing the pointer makes a second call do nothing.
   plane.own_map = nullptr;
}

bool is_tiled(const qsf_surf &surf)
{
   return surf.tiling != QSF_TILING_LINEAR;
}

// Copies one slice between the host and the plane. to_image picks the direction.
VkResult copy_slice(ozk_logical_device *device, const mapped_plane &plane, uint8_t *host,
                    uint64_t host_row_pitch, const ozk_host_copy_bounds &b, bool to_image)
{
   const qsf_surf &surf = *plane.surf;
   // x bounds are already in bytes and y bounds in block rows, so no format lookup is needed here.
   const uint32_t rows = b.y1 - b.y0, bytes = b.x1 - b.x0;
   if (!is_tiled(surf)) {
      for (uint32_t y = b.y0; y < b.y1; y++, host += host_row_pitch) {
         // Widened to 64 bits before multiplying, so large surfaces do not overflow the row
         // offset.
         uint8_t *img = plane.base + (uint64_t)y * surf.row_pitch_bytes + b.x0;
         if (to_image)
            memcpy(img, host, bytes);
         else
            memcpy(host, img, bytes);
      }
      return VK_SUCCESS;
   }
   // Rounded up to a multiple of 16, so a pitch of 100 becomes 112. With such a stride every row
   // keeps the alignment of the first.
   const uint32_t stride = (surf.row_pitch_bytes + 15) & ~15u;
   void *alloc = nullptr;
   // The spare rows and bytes leave room for the shift of up to 15 bytes applied to the start
   // below.
   if (posix_memalign(&alloc, 16, (size_t)(rows + 2) * stride + 128) != 0)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   // The row buffer starts at the same position modulo 16 as x0.
   uint8_t *t = static_cast<uint8_t *>(alloc) + (b.x0 % 16);
   const bool swizzle = device->qsf_dev.has_bit6_swizzling;
   if (to_image) {
      for (uint32_t r = 0; r < rows; r++)
         memcpy(t + (size_t)r * stride, host + r * host_row_pitch, bytes);
      // The kernel gets the plane's base and absolute bounds, because a tiled address cannot be
      // reached by adding a plain byte offset. The rows were packed into the buffer beforehand; in
      // the other direction they are unpacked afterwards.
      qsf_copy_linear_into_tiled(b.x0, b.x1, b.y0, b.y1, plane.base, t, surf.row_pitch_bytes,
                                 (int32_t)stride, swizzle, surf.tiling, QSF_TILE_COPY_PLAIN);
   } else {
      qsf_copy_tiled_into_linear(b.x0, b.x1, b.y0, b.y1, t, plane.base, (int32_t)stride,
                                 surf.row_pitch_bytes, swizzle, surf.tiling, QSF_TILE_COPY_PLAIN);
      for (uint32_t r = 0; r < rows; r++)
         memcpy(host + r * host_row_pitch, t + (size_t)r * stride, bytes);
   }
   free(alloc);
   return VK_SUCCESS;
}

struct host_region {
   void *host;
   uint32_t row_length, image_height;
   VkImageSubresourceLayers sub;
   VkOffset3D offset;
   VkExtent3D extent;
};

VkResult copy_region(ozk_logical_device *device, const ozk_image_obj *image, const host_region &r,
                     bool memcpy_flag, bool to_image)
{
   mapped_plane plane;
   VkResult result = map_plane(device, image, r.sub.aspectMask, &plane);
   if (result != VK_SUCCESS)
      return result;
   const qsf_surf &surf = *plane.surf;
   const host_layout h = host_layout_of(image, surf, r.sub, r.offset, r.extent, r.row_length, r.image_height);
   uint8_t *host = static_cast<uint8_t *>(r.host);
   uint64_t memcpy_offset = 0; // the layers of a memcpy copy lie back to back
   // A failed slice stops the loop, but control still reaches unmap_plane, so a mapping made here
   // is not leaked.
   for (uint32_t j = 0; j < h.slices && result == VK_SUCCESS; j++) {
      const uint32_t slice = h.first + j;
      if (memcpy_flag) {
         uint64_t start = 0, end = 0;
         // The range depends only on level and slice, so the region's offset and extent play no
         // part in this branch. Where no exclusive range is reported, the slice takes the
         // row-by-row path below.
         if (qsf_surf_level_range_is_exclusive(&surf, r.sub.mipLevel, slice, 1, &start, &end)) {
            uint8_t *img = plane.base + start;
            uint8_t *data = host + memcpy_offset;
            if (to_image)
               memcpy(img, data, end - start);
            else
               memcpy(data, img, end - start);
            memcpy_offset += end - start;
            continue;
         }
      }
      const ozk_host_copy_bounds b =
         ozk_host_copy_region_bounds(&surf, r.offset, r.extent, r.sub.mipLevel, slice);
      result = copy_slice(device, plane, host + j * h.slice_pitch, h.row_pitch, b, to_image);
   }
   unmap_plane(device, plane);
   return result;
}

} // namespace

// Gives the rectangle of one slice within its plane, in bytes across and block rows down, with
// exclusive upper bounds.
ozk_host_copy_bounds ozk_host_copy_region_bounds(const qsf_surf *surf, VkOffset3D offset,
                                                 VkExtent3D extent, uint32_t level,
                                                 uint32_t layer_or_slice)
{
   const qsf_format_layout *fmt = qsf_format_get_layout(surf->format);
   const uint32_t B = fmt->bpb / 8, bw = fmt->block_w, bh = fmt->block_h;
   const bool is3d = surf->dim == QSF_SURF_DIM_3D;
   // A 3D surface is addressed by slice with layer 0, any other by layer with slice 0. The result
   // is in blocks, so texel offsets are divided by the block size before being added.
   const qsf_offset4d e = qsf_surf_image_offset_el(surf, level, is3d ? 0 : layer_or_slice,
                                                   is3d ? layer_or_slice : 0);
   ozk_host_copy_bounds b;
   b.x0 = (e.x + (uint32_t)offset.x / bw) * B;
   // The end position is rounded up, not the extent alone. With 4-texel blocks of 8 bytes, offset
   // 4, width 10 and e.x = 0, x0 is 1 * 8 = 8 and x1 is 4 * 8 = 32, covering the partial last
   // block.
   b.x1 = (e.x + div_round_up((uint32_t)offset.x + extent.width, bw)) * B;
   b.y0 = e.y + (uint32_t)offset.y / bh;
   b.y1 = e.y + div_round_up((uint32_t)offset.y + extent.height, bh);
   return b;
}

namespace {

// The regions of one copy between host memory and an image, in order; the first failure ends it.
template <typename Region>
VkResult copy_regions(VkDevice _device, VkImage _image, uint32_t count, const Region *regions,
                      VkHostImageCopyFlags flags, bool to_image)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   const ozk_image_obj *image = ozk_image_from_handle(_image);
   const bool memcpy_flag = flags & VK_HOST_IMAGE_COPY_MEMCPY_BIT;
   for (uint32_t i = 0; i < count; i++) {
      const Region &c = regions[i];
      // One struct serves both directions, so const is cast away; when copying to the image the
      // host memory is only read.
      const host_region r = {const_cast<void *>(static_cast<const void *>(c.pHostPointer)),
                             c.memoryRowLength, c.memoryImageHeight, c.imageSubresource,
                             c.imageOffset, c.imageExtent};
      const VkResult result = copy_region(device, image, r, memcpy_flag, to_image);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL ozk_CopyMemoryToImageEXT(VkDevice device,
                                                        const VkCopyMemoryToImageInfo *info)
{
   return copy_regions(device, info->dstImage, info->regionCount, info->pRegions, info->flags, true);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CopyImageToMemoryEXT(VkDevice device,
                                                        const VkCopyImageToMemoryInfo *info)
{
   return copy_regions(device, info->srcImage, info->regionCount, info->pRegions, info->flags, false);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CopyImageToImageEXT(VkDevice _device,
                                                       const VkCopyImageToImageInfo *info)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   const ozk_image_obj *src = ozk_image_from_handle(info->srcImage);
   const ozk_image_obj *dst = ozk_image_from_handle(info->dstImage);
   for (uint32_t i = 0; i < info->regionCount; i++) {
      const VkImageCopy2 &c = info->pRegions[i];
      const qsf_surf &surf =
         src->planes[ozk_image_aspect_to_plane(src, c.srcSubresource.aspectMask)].primary_surface.surf;
      const qsf_format_layout *fmt = qsf_format_get_layout(surf.format);
      const uint32_t layers = c.srcSubresource.layerCount == VK_REMAINING_ARRAY_LAYERS
                                 ? src->vk.array_layers - c.srcSubresource.baseArrayLayer
                                 : c.srcSubresource.layerCount;
      // Matches the packed pitches that host_layout_of derives when row length and image height
      // are zero. The first factor is 64-bit, so the whole product is computed in 64 bits.
      const uint64_t size = (uint64_t)div_round_up(c.extent.width, fmt->block_w) *
                            div_round_up(c.extent.height, fmt->block_h) * (fmt->bpb / 8) *
                            std::max(layers, c.extent.depth);
      void *staging = nullptr;
      // An empty region still asks for 16 bytes, so a null result is never mistaken for a failed
      // allocation.
      if (posix_memalign(&staging, 16, size ? (size_t)size : 16) != 0)
         return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      const host_region from = {staging, 0, 0, c.srcSubresource, c.srcOffset, c.extent};
      // The memcpy flag is off for both halves, so the temporary buffer holds plain rows and the
      // two images may be tiled differently.
      VkResult result = copy_region(device, src, from, false, false);
      if (result == VK_SUCCESS) {
         const host_region to = {staging, 0, 0, c.dstSubresource, c.dstOffset, c.extent};
         result = copy_region(device, dst, to, false, true);
      }
      // Freed before the result is checked, so a failure in either half does not leak the buffer.
      free(staging);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_TransitionImageLayoutEXT(VkDevice, uint32_t,
                                                            const VkHostImageLayoutTransitionInfo *)
{
   // Layouts need no host work on these GPUs.
   return VK_SUCCESS;
}

// Transfer commands on the blit engine: image copies, buffer-image copies, scaled blits, buffer
// copies, updates and fills. Each command opens one batch, turns every region into blit surfaces
// and engine calls, marks destination images written, keeps stencil shadows current, and records
// that render-target writes to buffers are outstanding when it wrote buffer memory.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

// Each command resolves its handles, opens a batch, and passes its regions one by one to code that
// draws into that open batch. Image work is split twice, first into single aspects and then into
// single layers or 3D slices, because each engine call covers one slice. A destination surface has
// to be filled before the image write is noted, since the note needs the surface's aux_usage, and
// the note comes before the draws. Buffers take part as linear surfaces or plain address ranges.
// The commands return nothing, so failures are stored as an error on the command buffer's batch.
constexpr uint16_t identity_swizzle = 0x7654;
// Update data goes through dynamic state in chunks that fit one 16 KiB block with room left.
constexpr uint32_t update_chunk = 16384 - 64;

// A null buffer object counts as not external, so an address without one still gets a cache
// setting.
bool bo_external(const ozk_kernel_bo *bo)
{
   return bo && (bo->bits & OZK_BO_EXTERNAL);
}

// Cache control depends on the usage and on whether the buffer object is external, so callers pass
// the texture usage for a source and the render-target usage for a destination. The offset is used
// as given: callers must already have added the buffer's own base offset.
blorp_address buffer_address(const ozk_logical_device *device, ozk_gpu_addr a, uint64_t usage)
{
   blorp_address out = {};
   out.buffer = a.bo;
   out.offset = a.offset;
   out.mocs = qsf_cache_control_for_usage(&device->qsf_dev, usage, bo_external(a.bo));
   return out;
}

// The "remaining" marker is resolved against the whole image: with 6 array layers and a base layer
// of 2 it yields 4. The base layer must not exceed the layer count, or the unsigned subtraction
// wraps.
uint32_t layer_count_of(const ozk_image_obj *image, const VkImageSubresourceLayers &s)
{
   return s.layerCount == VK_REMAINING_ARRAY_LAYERS ? image->vk.array_layers - s.baseArrayLayer
                                                     : s.layerCount;
}

bool is_3d(const ozk_image_obj *image)
{
   return image->vk.image_type == VK_IMAGE_TYPE_3D;
}

bool is_1d(const ozk_image_obj *image)
{
   return image->vk.image_type == VK_IMAGE_TYPE_1D;
}

// The unsigned-integer format of a block size, for the buffer side of a buffer-image copy.
qsf_format uint_format_of_size(uint32_t bytes)
{
   // Only the size matters, because the copy moves raw blocks: an 8-byte compressed block travels
   // as one R32G32 texel. A size without a case of its own, 16 bytes included, gets the 128-bit
   // format.
   switch (bytes) {
   case 1:
      return QSF_FORMAT_R8_UINT;
   case 2:
      return QSF_FORMAT_R16_UINT;
   case 3:
      return QSF_FORMAT_R8G8B8_UINT;
   case 4:
      return QSF_FORMAT_R32_UINT;
   case 6:
      return QSF_FORMAT_R16G16B16_UINT;
   case 8:
      return QSF_FORMAT_R32G32_UINT;
   case 12:
      return QSF_FORMAT_R32G32B32_UINT;
   default:
      return QSF_FORMAT_R32G32B32A32_UINT;
   }
}

// Source and destination layers advance together, one engine call per layer, with the same
// rectangle size on both sides. Offsets are cast to unsigned, so they must not be negative. A
// count of zero draws nothing.
void copy_layers(blorp_batch *batch, const blorp_surf &src, uint32_t src_level,
                 uint32_t src_layer, const blorp_surf &dst, uint32_t dst_level,
                 uint32_t dst_layer, uint32_t count, const VkOffset3D &src_off,
                 const VkOffset3D &dst_off, uint32_t width, uint32_t height)
{
   for (uint32_t i = 0; i < count; i++)
      blorp_copy_texels(batch, &src, src_level, src_layer + i, &dst, dst_level, dst_layer + i,
                        (uint32_t)src_off.x, (uint32_t)src_off.y, (uint32_t)dst_off.x,
                        (uint32_t)dst_off.y, width, height);
}

} // namespace

// Copies one region inside a batch the caller has opened. Both sides are reduced to a first layer
// and a shared count, which lets slices of a 3D image be paired with layers of an array image.
void ozk_copy_image_region(ozk_cmdbuf *cmd, blorp_batch *batch, const ozk_image_obj *src,
                           VkImageLayout src_layout, const ozk_image_obj *dst,
                           VkImageLayout dst_layout, const VkImageCopy2 &region)
{
   const ozk_logical_device *device = cmd->device;
   const VkImageAspectFlags src_mask = region.srcSubresource.aspectMask;
   VkImageAspectFlags aspects = src_mask;
   // Clearing the lowest set bit leaves something only if at least two bits were set: depth and
   // stencil, 2 | 4 = 6, gives 6 & 5 = 4, while a lone 4 gives 4 & 3 = 0.
   const bool several = (src_mask & (src_mask - 1)) != 0;
   if (several)
      aspects = vk_image_widen_aspect_mask(&src->vk, src_mask);

   VkOffset3D src_off = region.srcOffset, dst_off = region.dstOffset;
   uint32_t height = region.extent.height;
   // A 1D image has a single row, so y is forced to 0 and the height to 1 whatever the region
   // says. The height is shared by both sides; a 1D destination needs only its own y reset.
   if (is_1d(src)) {
      src_off.y = 0;
      height = 1;
   }
   if (is_1d(dst))
      dst_off.y = 0;
   // The destination decides how many slices are copied. A 3D destination takes the region's
   // depth, since its layer count says nothing about slices; any other takes its layer count, even
   // when the source is 3D.
   const uint32_t count = is_3d(dst) ? region.extent.depth : layer_count_of(dst, region.dstSubresource);
   const uint32_t src_first = is_3d(src) ? (uint32_t)region.srcOffset.z : region.srcSubresource.baseArrayLayer;
   const uint32_t dst_first = is_3d(dst) ? (uint32_t)region.dstOffset.z : region.dstSubresource.baseArrayLayer;
   const uint32_t src_level = region.srcSubresource.mipLevel;
   const uint32_t dst_level = region.dstSubresource.mipLevel;

   while (aspects) {
      // Negating an unsigned value and masking isolates its lowest set bit: 6 yields 2 first, and
      // 4 on the next pass. Clearing that bit afterwards is what ends the loop.
      const VkImageAspectFlags bit = aspects & (0u - aspects);
      aspects &= ~bit;
      const VkImageAspectFlags src_aspect = bit;
      // With a single source aspect the destination's own mask is used, because the two may
      // differ, as when one plane of a multi-planar image is copied to a colour image. With
      // several, both sides walk the same bits.
      const VkImageAspectFlags dst_aspect = several ? bit : region.dstSubresource.aspectMask;
      blorp_surf s, d;
      ozk_blit_surface_for_image(device, src, src_aspect, OZK_BLIT_USAGE_SOURCE, src_layout, 0, &s);
      ozk_blit_dest_surface_for_image(device, dst, dst_aspect, dst_layout, 0, &d);
      // This must follow the surface setup, which fills in d.aux_usage. The range covers exactly
      // the layers drawn below.
      ozk_cmdbuf_note_image_write(cmd, dst, dst_aspect, d.aux_usage, dst_level, dst_first, count);
      copy_layers(batch, s, src_level, src_first, d, dst_level, dst_first, count, src_off, dst_off,
                  region.extent.width, height);
      blorp_surf shadow;
      // The shadow gets the same texels from the original source, not from the destination just
      // drawn, so no read of fresh destination data is needed.
      if (ozk_blit_shadow_surface_for_image(device, dst, dst_aspect, &shadow))
         copy_layers(batch, s, src_level, src_first, shadow, dst_level, dst_first, count, src_off,
                     dst_off, region.extent.width, height);
   }
}

// Copies one region in either direction by presenting the buffer as a linear 2D surface with one
// texel per format block. That surface describes a single slice, and its address moves forward for
// each layer. The aspect mask is used whole, so it must name a single aspect.
void ozk_copy_buffer_image_region(ozk_cmdbuf *cmd, blorp_batch *batch, const ozk_buffer_obj *buffer,
                                  const ozk_image_obj *image, VkImageLayout layout,
                                  const VkBufferImageCopy2 &region, bool buffer_to_image)
{
   const ozk_logical_device *device = cmd->device;
   const VkImageAspectFlags aspect = region.imageSubresource.aspectMask;
   blorp_surf img;
   ozk_blit_surface_for_image(device, image, aspect,
                              buffer_to_image ? OZK_BLIT_USAGE_DEST : OZK_BLIT_USAGE_SOURCE,
                              layout, 0, &img);

   VkOffset3D off = region.imageOffset;
   uint32_t height = region.imageExtent.height;
   uint32_t first = region.imageSubresource.baseArrayLayer;
   uint32_t count = layer_count_of(image, region.imageSubresource);
   // For a 3D image the slices come from z and depth; the subresource's layer range is replaced.
   if (is_3d(image)) {
      first = (uint32_t)off.z;
      count = region.imageExtent.depth;
   } else if (is_1d(image)) {
      off.y = 0;
      height = 1;
   }

   // The format is looked up for linear tiling even when the image is tiled, because it describes
   // the texels as they lie in the buffer.
   const ozk_format_plane plane = ozk_plane_format_for_aspect(device->info, image->vk.format,
                                                              aspect, VK_IMAGE_TILING_LINEAR);
   const qsf_format_layout *fmt = qsf_format_get_layout(plane.format);
   const uint32_t block_bytes = fmt->bpb / 8;
   const vk_image_buffer_layout bl = vk_image_copy_buffer_layout(&image->vk, &region);

   qsf_surf_init_info init = {};
   init.dim = QSF_SURF_DIM_2D;
   init.format = uint_format_of_size(block_bytes);
   // Sizes are counted in blocks and rounded up so that a partial block at the edge is included: a
   // width of 10 with 4-texel blocks gives (10 + 3) / 4 = 3.
   init.width = (region.imageExtent.width + fmt->block_w - 1) / fmt->block_w;
   init.height = (height + fmt->block_h - 1) / fmt->block_h;
   init.depth = 1;
   init.levels = 1;
   init.array_len = 1;
   init.samples = 1;
   // The pitch comes from the region's buffer layout rather than from the width, so rows padded in
   // the buffer are stepped over correctly.
   init.row_pitch_bytes = bl.row_stride;
   init.usage = QSF_USAGE_TEX;
   init.tiling_flags = qsf_tiling_flag(QSF_TILING_LINEAR);
   qsf_surf buf_layout;
   // The layout can be refused, for example for a pitch it cannot express. The error is kept on
   // the batch and the region is dropped before any write is noted; the caller still closes the
   // batch.
   if (!qsf_surf_compute_layout(&device->qsf_dev, &buf_layout, &init)) {
      ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
      return;
   }
   blorp_surf buf = {};
   // The surface only points at the local layout, so both have to live until the last engine call
   // of this function.
   buf.surf = &buf_layout;
   buf.addr = buffer_address(device, {buffer->address.bo, buffer->address.offset + region.bufferOffset},
                             QSF_USAGE_TEX);

   blorp_surf shadow;
   // The direction is tested first, so shadow is filled only when the image is written; has_shadow
   // guards each later use of it.
   const bool has_shadow = buffer_to_image && ozk_blit_shadow_surface_for_image(device, image, aspect, &shadow);
   if (buffer_to_image)
      ozk_cmdbuf_note_image_write(cmd, image, aspect, img.aux_usage, region.imageSubresource.mipLevel,
                                  first, count);
   const uint32_t level = region.imageSubresource.mipLevel;
   for (uint32_t i = 0; i < count; i++) {
      if (buffer_to_image) {
         blorp_copy_texels(batch, &buf, 0, 0, &img, level, first + i, 0, 0, (uint32_t)off.x,
                           (uint32_t)off.y, region.imageExtent.width, height);
         if (has_shadow)
            blorp_copy_texels(batch, &buf, 0, 0, &shadow, level, first + i, 0, 0,
                              (uint32_t)off.x, (uint32_t)off.y, region.imageExtent.width, height);
      } else {
         blorp_copy_texels(batch, &img, level, first + i, &buf, 0, 0, (uint32_t)off.x,
                           (uint32_t)off.y, 0, 0, region.imageExtent.width, height);
      }
      // Each layer starts one image stride after the previous one. Moving the address lets the
      // same one-slice surface serve every layer: with a stride of 4096, layer 2 reads at the
      // region's offset plus 8192.
      buf.addr.offset += bl.image_stride;
   }
}

namespace {

// One axis of a blit, normalised to increasing bounds; whether it was given backwards.
struct blit_axis {
   // lo is never above hi when built by normalise, and the range is half open: hi itself is not
   // part of it.
   int32_t lo, hi;
   bool flipped;
};

// normalise(100, 20) gives {20, 100, true}. Equal bounds give an empty axis that is not flipped.
blit_axis normalise(int32_t a, int32_t b)
{
   return a <= b ? blit_axis{a, b, false} : blit_axis{b, a, true};
}

// The layer range of one side of a blit: the z range of a 3D image, else the subresource's.
blit_axis blit_layers(const ozk_image_obj *image, const VkImageSubresourceLayers &s,
                      const VkOffset3D offsets[2])
{
   if (is_3d(image))
      return normalise(offsets[0].z, offsets[1].z);
   // Array layers have no direction in the API, so this side is never flipped; a mirrored layer
   // axis can come only from the z offsets of a 3D image.
   const uint32_t count = layer_count_of(image, s);
   return blit_axis{(int32_t)s.baseArrayLayer, (int32_t)(s.baseArrayLayer + count), false};
}

uint32_t level_size(uint32_t size, uint32_t level)
{
   // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test on level. A mip
   // level never shrinks below 1: size 100 at level 3 is 12, and at level 7 it is 1.
   return std::max(level < 32 ? size >> level : 0u, 1u);
}

// One axis of a blit with its destination clipped to [0, size): the destination bounds and the
// source bounds that map onto them, in doubles. An application may pass any offsets (the
// region is then invalid, but it must not draw for ever); what lies outside the destination is
// drawn as nothing, so no region costs more than the image's size.
struct clipped_axis {
   double src_lo, src_hi, dst_lo, dst_hi;
   // Written as a negated comparison so that bounds which crossed during clipping count as empty
   // too. A destination of 70 to 90 in an image of size 64 becomes 70 to 64, which is empty.
   bool empty() const { return !(dst_hi > dst_lo); }
};

clipped_axis clip_axis(const blit_axis &s, const blit_axis &d, bool mirror, uint32_t size)
{
   clipped_axis c = {(double)s.lo, (double)s.hi, (double)d.lo, (double)d.hi};
   // An axis of zero length leaves here, ahead of the division below, and the caller sees it as
   // empty.
   if (d.hi <= d.lo)
      return c;
   // Source texels per destination pixel. For source 0 to 50 and destination -20 to 80 with size
   // 64 it is 0.5, so the cuts are 10 and 8 source texels. The destination becomes 0 to 64, and
   // the source 10 to 42, or 8 to 40 when mirrored.
   const double scale = (c.src_hi - c.src_lo) / (c.dst_hi - c.dst_lo);
   const double cut_lo = std::max(0.0, -c.dst_lo) * scale;
   const double cut_hi = std::max(0.0, c.dst_hi - (double)size) * scale;
   c.dst_lo = std::max(c.dst_lo, 0.0);
   c.dst_hi = std::min(c.dst_hi, (double)size);
   // A mirrored axis reads the source from its far end: the cut at the destination's low end
   // comes off the source's high end.
   c.src_lo += mirror ? cut_hi : cut_lo;
   c.src_hi -= mirror ? cut_lo : cut_hi;
   return c;
}

} // namespace

// Scales one region inside the caller's open batch. Both sides are turned into increasing bounds
// plus mirror flags, x and y are clipped once for all aspects, and each surviving destination
// layer becomes one stretch blit from a computed source layer.
void ozk_blit_image_region(ozk_cmdbuf *cmd, blorp_batch *batch, const ozk_image_obj *src,
                           VkImageLayout src_layout, const ozk_image_obj *dst,
                           VkImageLayout dst_layout, const VkImageBlit2 &region, VkFilter filter)
{
   const ozk_logical_device *device = cmd->device;
   VkImageAspectFlags aspects = vk_image_widen_aspect_mask(&src->vk, region.srcSubresource.aspectMask);
   const blit_axis dl = blit_layers(dst, region.dstSubresource, region.dstOffsets);
   const blit_axis sl = blit_layers(src, region.srcSubresource, region.srcOffsets);
   const blit_axis sx = normalise(region.srcOffsets[0].x, region.srcOffsets[1].x);
   const blit_axis sy = normalise(region.srcOffsets[0].y, region.srcOffsets[1].y);
   const blit_axis dx = normalise(region.dstOffsets[0].x, region.dstOffsets[1].x);
   const blit_axis dy = normalise(region.dstOffsets[0].y, region.dstOffsets[1].y);
   // Only a difference in direction mirrors the result: if source and destination are both given
   // backwards, the two flips cancel out.
   const bool mirror_x = sx.flipped != dx.flipped;
   const bool mirror_y = sy.flipped != dy.flipped;
   const bool mirror_z = sl.flipped != dl.flipped;
   const uint32_t dst_level = region.dstSubresource.mipLevel;
   const clipped_axis cx = clip_axis(sx, dx, mirror_x, level_size(dst->vk.extent.width, dst_level));
   const clipped_axis cy = clip_axis(sy, dy, mirror_y, level_size(dst->vk.extent.height, dst_level));
   // The destination layers (slices of a 3D image) that exist; the source layer of each is
   // found from the whole region's step.
   const int64_t layers = is_3d(dst) ? level_size(dst->vk.extent.depth, dst_level) : dst->vk.array_layers;
   // Layers outside the image are skipped here as clip_axis does for x and y. 64-bit values let
   // the signed bounds be compared with the layer count without a sign change.
   const int64_t first = std::max<int64_t>(dl.lo, 0), end = std::min<int64_t>(dl.hi, layers);
   if (cx.empty() || cy.empty() || end <= first)
      return;
   // Taken from the unclipped range, so clipping does not change the scale between layers. The
   // subtraction is done in 64 bits because extreme z offsets could overflow an int32_t.
   const uint32_t dst_count = (uint32_t)((int64_t)dl.hi - dl.lo);
   const float step = dst_count ? (float)((double)sl.hi - sl.lo) / (float)dst_count : 0.0f;
   // A 3D source is sampled at the middle of the span each destination slice covers. Eight source
   // slices onto four give step 2 and half 1, so the slices read 1, 3, 5 and 7. Array layers are
   // addressed by whole index and need no such shift.
   const float half = is_3d(src) ? 0.5f * step : 0.0f;
   // Every filter other than linear is drawn as nearest.
   const uint32_t blorp_filter = filter == VK_FILTER_LINEAR ? BLORP_FILTER_BILINEAR : BLORP_FILTER_NEAREST;

   while (aspects) {
      const VkImageAspectFlags aspect = aspects & (0u - aspects);
      aspects &= ~aspect;
      blorp_surf s, d;
      ozk_blit_surface_for_image(device, src, aspect, OZK_BLIT_USAGE_SOURCE, src_layout, 0, &s);
      ozk_blit_dest_surface_for_image(device, dst, aspect, dst_layout, 0, &d);
      const ozk_format_plane sf = ozk_plane_format_for_aspect(device->info, src->vk.format, aspect, src->vk.tiling);
      const ozk_format_plane df = ozk_plane_format_for_aspect(device->info, dst->vk.format, aspect, dst->vk.tiling);
      ozk_cmdbuf_note_image_write(cmd, dst, aspect, d.aux_usage, dst_level, (uint32_t)first,
                                  (uint32_t)(end - first));
      for (int64_t layer = first; layer < end; layer++) {
         // Counted from the region's own start, not from the first visible layer. With dl.lo = -2
         // the first layer drawn is 0 and i is 2, so the two clipped steps still count. In the
         // example of 8 slices onto 4, a mirrored axis reads 7, 5, 3 and 1.
         const uint32_t i = (uint32_t)(layer - dl.lo);
         // A mirrored layer axis walks the source down from its high end.
         const float src_layer = mirror_z ? (float)sl.hi - (float)i * step - (half > 0 ? half : step)
                                          : (float)sl.lo + (float)i * step + half;
         blorp_stretch_blit(batch, &s, region.srcSubresource.mipLevel, src_layer, sf.format,
                            sf.swizzle, &d, dst_level, (uint32_t)layer, df.format, df.swizzle,
                            (float)cx.src_lo, (float)cy.src_lo, (float)cx.src_hi, (float)cy.src_hi,
                            (float)cx.dst_lo, (float)cy.dst_lo, (float)cx.dst_hi, (float)cy.dst_hi,
                            blorp_filter, mirror_x, mirror_y);
      }
   }
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyImage2(VkCommandBuffer commandBuffer,
                                             const VkCopyImageInfo2 *info)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_image_obj *src = ozk_image_from_handle(info->srcImage);
   const ozk_image_obj *dst = ozk_image_from_handle(info->dstImage);
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   for (uint32_t r = 0; r < info->regionCount; r++)
      ozk_copy_image_region(cmd, &batch, src, info->srcImageLayout, dst, info->dstImageLayout,
                            info->pRegions[r]);
   ozk_blit_batch_end(&batch);
}

namespace {

// Shared by both buffer-image commands; to_image alone decides which side is read and which is
// written.
void copy_buffer_image(ozk_cmdbuf *cmd, VkBuffer buffer, VkImage image, VkImageLayout layout,
                       uint32_t count, const VkBufferImageCopy2 *regions, bool to_image)
{
   const ozk_buffer_obj *buf = ozk_buffer_from_handle(buffer);
   const ozk_image_obj *img = ozk_image_from_handle(image);
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   for (uint32_t r = 0; r < count; r++)
      ozk_copy_buffer_image_region(cmd, &batch, buf, img, layout, regions[r], to_image);
   ozk_blit_batch_end(&batch);
}

} // namespace

VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyBufferToImage2(VkCommandBuffer commandBuffer,
                                                     const VkCopyBufferToImageInfo2 *info)
{
   copy_buffer_image(ozk_cmdbuf_from_handle(commandBuffer), info->srcBuffer, info->dstImage,
                     info->dstImageLayout, info->regionCount, info->pRegions, true);
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyImageToBuffer2(VkCommandBuffer commandBuffer,
                                                     const VkCopyImageToBufferInfo2 *info)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   copy_buffer_image(cmd, info->dstBuffer, info->srcImage, info->srcImageLayout, info->regionCount,
                     info->pRegions, false);
   // Set here and not in copy_buffer_image, because the opposite direction writes no buffer
   // memory.
   cmd->state.pending_pipe_bits |= OZK_PIPE_RENDER_TARGET_BUFFER_WRITES;
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdBlitImage2(VkCommandBuffer commandBuffer,
                                             const VkBlitImageInfo2 *info)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_image_obj *src = ozk_image_from_handle(info->srcImage);
   const ozk_image_obj *dst = ozk_image_from_handle(info->dstImage);
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   for (uint32_t r = 0; r < info->regionCount; r++)
      ozk_blit_image_region(cmd, &batch, src, info->srcImageLayout, dst, info->dstImageLayout,
                            info->pRegions[r], info->filter);
   ozk_blit_batch_end(&batch);
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyBuffer2(VkCommandBuffer commandBuffer,
                                              const VkCopyBufferInfo2 *info)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_buffer_obj *src = ozk_buffer_from_handle(info->srcBuffer);
   const ozk_buffer_obj *dst = ozk_buffer_from_handle(info->dstBuffer);
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   for (uint32_t r = 0; r < info->regionCount; r++) {
      // The region offsets are relative to the buffer, so the buffer's place within its buffer
      // object is added on both sides.
      const VkBufferCopy2 &c = info->pRegions[r];
      blorp_copy_buffer_range(
         &batch, buffer_address(cmd->device, {src->address.bo, src->address.offset + c.srcOffset}, QSF_USAGE_TEX),
         buffer_address(cmd->device, {dst->address.bo, dst->address.offset + c.dstOffset}, QSF_USAGE_RT),
         c.size);
   }
   ozk_blit_batch_end(&batch);
   cmd->state.pending_pipe_bits |= OZK_PIPE_RENDER_TARGET_BUFFER_WRITES;
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdUpdateBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                               VkDeviceSize dstOffset, VkDeviceSize dataSize,
                                               const void *pData)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_buffer_obj *dst = ozk_buffer_from_handle(dstBuffer);
   // The update data is read from dynamic state through the texture path, so the invalidate is
   // requested before the batch opens, to keep stale cached texels from being read.
   ozk_cmdbuf_add_pipe_bits(cmd, OZK_PIPE_TEXTURE_CACHE_INVALIDATE, "before UpdateBuffer");
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   const uint8_t *data = static_cast<const uint8_t *>(pData);
   uint64_t offset = dst->address.offset + dstOffset;
   while (dataSize > 0) {
      // 40000 bytes go out as 16320, 16320 and 7360. A size of zero skips the loop and leaves an
      // empty batch.
      const uint32_t chunk = (uint32_t)std::min<VkDeviceSize>(dataSize, update_chunk);
      const ozk_state_slice slice = ozk_cmdbuf_take_dynamic_state(cmd, chunk, 64);
      if (!slice.map) {
         // The command buffer reports the failure when it ends; nothing more is copied.
         ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
         break;
      }
      // The data is copied while the command is recorded, so pData need not outlive this call.
      memcpy(slice.map, data, chunk);
      // The slice's offset is combined with the pool's current buffer object, so the address has
      // to be formed before more state is taken. Widening by way of int64_t keeps the sign of a
      // signed offset.
      const ozk_gpu_addr from = {cmd->device->dynamic_state_pool.arena.current_bo,
                                 (uint64_t)(int64_t)slice.offset};
      blorp_copy_buffer_range(&batch, buffer_address(cmd->device, from, QSF_USAGE_TEX),
                              buffer_address(cmd->device, {dst->address.bo, offset}, QSF_USAGE_RT),
                              chunk);
      offset += chunk;
      data += chunk;
      dataSize -= chunk;
   }
   ozk_blit_batch_end(&batch);
   // Also reached after a failed allocation, because earlier chunks may already have been
   // recorded.
   cmd->state.pending_pipe_bits |= OZK_PIPE_RENDER_TARGET_BUFFER_WRITES;
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                             VkDeviceSize dstOffset, VkDeviceSize size,
                                             uint32_t data)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_buffer_obj *dst = ozk_buffer_from_handle(dstBuffer);
   // The marker has all bits set, so it has to be replaced by the real remainder before the size
   // is rounded below.
   if (size == VK_WHOLE_SIZE)
      size = dst->vk.size - dstOffset;
   // Rounds down to whole 32-bit words: 10 bytes become 8, and 3 become 0, in which case nothing
   // is drawn.
   size &= ~(VkDeviceSize)3;
   qsf_color_value color;
   // The word is repeated in all four channels, so the pattern is there whichever channels the
   // chosen layout has.
   for (uint32_t i = 0; i < 4; i++)
      color.u32[i] = data;
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   uint64_t offset = dst->address.offset + dstOffset;
   while (size > 0) {
      qsf_surf layout;
      qsf_surf_describe_memory_range(&cmd->device->qsf_dev, &layout, offset, size, QSF_TILING_LINEAR);
      // This test also keeps the loop finite: a layout of zero bytes would never advance, and one
      // larger than the rest would make the unsigned size wrap.
      if (layout.size_bytes == 0 || layout.size_bytes > size)
         break; // no layout covers what is left (not reached for multiples of 4)
      blorp_surf s = {};
      s.surf = &layout;
      s.addr = buffer_address(cmd->device, {dst->address.bo, offset}, QSF_USAGE_RT);
      // One call fills every array layer of the layout; a layout that reports no layers is still
      // filled as one.
      blorp_color_fill(&batch, &s, layout.format, identity_swizzle, 0, 0,
                       std::max(layout.extent_px.a, 1u), 0, 0, layout.extent_px.w,
                       layout.extent_px.h, color, 0);
      offset += layout.size_bytes;
      size -= layout.size_bytes;
   }
   ozk_blit_batch_end(&batch);
   cmd->state.pending_pipe_bits |= OZK_PIPE_RENDER_TARGET_BUFFER_WRITES;
}

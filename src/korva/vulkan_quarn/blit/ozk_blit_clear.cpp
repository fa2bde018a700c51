// Clears and resolves on the blit engine: colour and depth/stencil image clears, clears of the
// attachments of the current rendering, and multisample resolves of image layers.
#include <algorithm>
#include <cstring>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

// Used for the stencil shadow fills and the resolves, where no channel may move.
constexpr uint16_t identity_swizzle = 0x7654;

// VK_REMAINING_MIP_LEVELS is a marker and not a count, so it must be replaced before any loop runs
// on it: base level 3 of a 10-level image leaves 7.
uint32_t level_count_of(const ozk_image_obj *image, const VkImageSubresourceRange &r)
{
   return r.levelCount == VK_REMAINING_MIP_LEVELS ? image->vk.mip_levels - r.baseMipLevel
                                                   : r.levelCount;
}

// Works like level_count_of, for array layers. A 3D image has one array layer however deep it is,
// so its slices are counted in level_layers instead.
uint32_t layer_count_of(const ozk_image_obj *image, const VkImageSubresourceRange &r)
{
   return r.layerCount == VK_REMAINING_ARRAY_LAYERS ? image->vk.array_layers - r.baseArrayLayer
                                                     : r.layerCount;
}

uint32_t level_extent(uint32_t v, uint32_t level)
{
   return std::max(v >> level, 1u);
}

// The layers of one level of a range: every depth slice of a 3D image, else the range's layers.
void level_layers(const ozk_image_obj *image, const VkImageSubresourceRange &r, uint32_t level,
                  uint32_t *first, uint32_t *count)
{
   // The range's own layers are ignored for a 3D image: depth 16 at level 2 yields slices 0 to 3.
   // The count depends on the level, so callers ask again for each one.
   if (image->vk.image_type == VK_IMAGE_TYPE_3D) {
      *first = 0;
      *count = level_extent(image->vk.extent.depth, level);
   } else {
      *first = r.baseArrayLayer;
      *count = layer_count_of(image, r);
   }
}

// Tells the resolve that averaging samples makes no sense, as integer values are often identifiers
// or bit masks. One such channel is enough.
bool has_integer_channel(uint32_t format)
{
   return qsf_format_any_uint_channel(format) || qsf_format_any_sint_channel(format);
}

// Plane aspects count as colour too, so a clear that names a single plane of a multi-planar
// attachment takes the colour path.
constexpr VkImageAspectFlags colour_aspects =
   VK_IMAGE_ASPECT_COLOR_BIT | VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
   VK_IMAGE_ASPECT_PLANE_2_BIT;

// What one VkClearAttachment clears, as the engine's bound-attachment clear takes it.
struct bound_clear {
   uint32_t surface_state; // the binding table's one entry
   uint32_t depth_format;  // 0xffff for colour and for renderings without depth
   // Either this is set or the depth and stencil fields are, never both, because bound_clear_of
   // returns from its colour branch before it reaches them.
   bool clear_color;
   qsf_color_value color;
   bool clear_depth;
   float depth_value;
   // A mask of 0 means stencil is left alone and 0xff means all eight bits are written; the value
   // matters only in the second case.
   uint8_t stencil_mask, stencil_value;
};

// The clear of one attachment of the rendering; false when the rendering has nothing to clear
// for it.
bool bound_clear_of(const ozk_cmdbuf *cmd, const VkClearAttachment &att, bound_clear *out)
{
   // Works from the rendering state alone and records nothing, so a false result lets the caller
   // skip the attachment before it reserves a binding table.
   const ozk_rendering_state &r = cmd->state.rendering;
   *out = {};
   out->depth_format = 0xffff;
   // A colour bit decides the path, and colorAttachment is read only here. VK_ATTACHMENT_UNUSED is
   // the largest 32-bit value, so the count test below rejects it before it can index the array.
   if (att.aspectMask & colour_aspects) {
      // A secondary that continues a rendering knows only the attachment's format; the primary
      // fills its surface state before the secondary runs.
      if (att.colorAttachment >= r.color_att_count ||
          (!r.color_atts[att.colorAttachment].image_view &&
           r.color_atts[att.colorAttachment].format == VK_FORMAT_UNDEFINED))
         return false;
      // Stores only the offset of the surface state; ozk_CmdClearAttachments adds the bias when it
      // writes the table entry.
      out->surface_state = (uint32_t)r.color_atts[att.colorAttachment].surface_state.state.offset;
      out->clear_color = true;
      // Copies the raw bits, so float, signed and unsigned clear values all pass through without a
      // conversion.
      memcpy(&out->color, &att.clearValue.color, sizeof(out->color));
      return true;
   }
   // The depth format is recorded even if only stencil is cleared, because the depth buffer stays
   // bound during the draw. A rendering with stencil alone keeps 0xffff, and one with neither has
   // nothing to clear.
   if (r.depth_att.format != VK_FORMAT_UNDEFINED)
      out->depth_format = ozk_plane_format_for_aspect(cmd->device->info, r.depth_att.format,
                                                      VK_IMAGE_ASPECT_DEPTH_BIT,
                                                      VK_IMAGE_TILING_OPTIMAL)
                             .format;
   else if (r.stencil_att.format == VK_FORMAT_UNDEFINED)
      return false;
   // A depth/stencil clear writes no colour, but the binding table still has its one entry, which
   // the rendering's null surface fills.
   out->surface_state = (uint32_t)r.null_surface_state.offset;
   // Only the aspects the rendering has are cleared: a depth clear without a depth attachment
   // would draw into no depth buffer.
   out->clear_depth = (att.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) &&
                      r.depth_att.format != VK_FORMAT_UNDEFINED;
   out->depth_value = att.clearValue.depthStencil.depth;
   out->stencil_mask = (att.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) &&
                             r.stencil_att.format != VK_FORMAT_UNDEFINED
                          ? 0xff
                          : 0;
   out->stencil_value = (uint8_t)att.clearValue.depthStencil.stencil;
   // Asking for depth in a stencil-only rendering, for example, ends here with both parts off, and
   // the attachment is skipped.
   return out->clear_depth || out->stencil_mask;
}

// Turns the rectangle into exclusive corners and draws one clear over a run of layers. The sample
// count must be the rendering's, since the draw goes into its bound attachments.
void clear_bound_layers(blorp_batch *batch, uint32_t table, const bound_clear &c,
                        uint32_t samples, uint32_t first_layer, uint32_t layer_count,
                        const VkRect2D &rect)
{
   const uint32_t x0 = (uint32_t)rect.offset.x, y0 = (uint32_t)rect.offset.y;
   blorp_clear_bound_attachments(batch, table, c.depth_format, samples, first_layer, layer_count,
                                 x0, y0, x0 + rect.extent.width, y0 + rect.extent.height,
                                 c.clear_color, c.color, c.clear_depth, c.depth_value,
                                 c.stencil_mask, c.stencil_value);
}

} // namespace

// Clears whole levels of an image outside any rendering, one fill per level. It adds no pipe-flush
// bits, as Vulkan leaves ordering against other commands to the application's barriers.
VKAPI_ATTR void VKAPI_CALL ozk_CmdClearColorImage(VkCommandBuffer commandBuffer, VkImage _image,
                                                  VkImageLayout layout,
                                                  const VkClearColorValue *color,
                                                  uint32_t rangeCount,
                                                  const VkImageSubresourceRange *ranges)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_image_obj *image = ozk_image_from_handle(_image);
   qsf_color_value value;
   // The clear value is a union, and copying its bits avoids having to know which member the image
   // format uses.
   memcpy(&value, color, sizeof(value));
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   for (uint32_t r = 0; r < rangeCount; r++) {
      const VkImageSubresourceRange &range = ranges[r];
      if (!range.aspectMask)
         continue;
      blorp_surf surf;
      // Built anew for each range because the aspect may differ between ranges. The aux usage
      // follows from the layout here, and the surface carries the result.
      ozk_blit_dest_surface_for_image(cmd->device, image, range.aspectMask, layout, 0, &surf);
      const ozk_format_plane fmt = ozk_plane_format_for_aspect(
         cmd->device->info, image->vk.format, VK_IMAGE_ASPECT_COLOR_BIT, image->vk.tiling);
      const uint32_t levels = level_count_of(image, range);
      for (uint32_t i = 0; i < levels; i++) {
         const uint32_t level = range.baseMipLevel + i;
         uint32_t first, count;
         level_layers(image, range, level, &first, &count);
         // Passes on the aux usage the surface ended up with, so the note agrees with how the fill
         // below really writes.
         ozk_cmdbuf_note_image_write(cmd, image, range.aspectMask, surf.aux_usage, level, first, count);
         // The box is always the full level, so it shrinks with it: a 256x64 image is filled as
         // 32x8 at level 3.
         blorp_color_fill(&batch, &surf, fmt.format, fmt.swizzle, level, first, count, 0, 0,
                          level_extent(image->vk.extent.width, level),
                          level_extent(image->vk.extent.height, level), value, 0);
      }
   }
   ozk_blit_batch_end(&batch);
}

// Clears depth, stencil or both over whole levels. The surfaces depend only on the image and the
// layout, so they are built once, ahead of the batch, and shared by all ranges.
VKAPI_ATTR void VKAPI_CALL ozk_CmdClearDepthStencilImage(
   VkCommandBuffer commandBuffer, VkImage _image, VkImageLayout layout,
   const VkClearDepthStencilValue *value, uint32_t rangeCount, const VkImageSubresourceRange *ranges)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_image_obj *image = ozk_image_from_handle(_image);
   // Zeroed because the engine is given both surfaces in every fill; an aspect the image lacks
   // stays an empty surface.
   blorp_surf depth = {}, stencil = {}, shadow = {};
   if (image->vk.aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
      ozk_blit_dest_surface_for_image(cmd->device, image, VK_IMAGE_ASPECT_DEPTH_BIT, layout, 0, &depth);
   bool has_shadow = false;
   if (image->vk.aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
      ozk_blit_dest_surface_for_image(cmd->device, image, VK_IMAGE_ASPECT_STENCIL_BIT, layout, 0, &stencil);
      // The shadow surface is usable only if this returns true, so the result is kept and tested
      // before each shadow fill.
      has_shadow = ozk_blit_shadow_surface_for_image(cmd->device, image, VK_IMAGE_ASPECT_STENCIL_BIT, &shadow);
   }
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   for (uint32_t r = 0; r < rangeCount; r++) {
      const VkImageSubresourceRange &range = ranges[r];
      // The aspects are read per range, so one call can clear depth in one range and stencil in
      // another.
      const bool clear_depth = range.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT;
      const bool clear_stencil = range.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT;
      const uint32_t levels = level_count_of(image, range);
      for (uint32_t i = 0; i < levels; i++) {
         const uint32_t level = range.baseMipLevel + i;
         uint32_t first, count;
         level_layers(image, range, level, &first, &count);
         const uint32_t w = level_extent(image->vk.extent.width, level);
         const uint32_t h = level_extent(image->vk.extent.height, level);
         // Depth and stencil go in one draw. An aspect the range leaves out is kept by the false
         // depth flag or by the stencil mask of 0.
         blorp_depth_stencil_fill(&batch, &depth, &stencil, level, first, count, 0, 0, w, h,
                                  clear_depth, value->depth, clear_stencil ? 0xff : 0,
                                  (uint8_t)value->stencil);
         // Every stencil clear is repeated on the shadow as a colour fill of the same level and
         // layers, or reads of the shadow would still see the old stencil.
         if (clear_stencil && has_shadow) {
            qsf_color_value c = {};
            c.u32[0] = value->stencil;
            blorp_color_fill(&batch, &shadow, QSF_FORMAT_R8_UINT, identity_swizzle, level, first,
                             count, 0, 0, w, h, c, 0);
         }
      }
   }
   ozk_blit_batch_end(&batch);
}

// Clears attachments in the middle of a rendering by drawing into what is already bound. Each
// attachment gets its own one-entry binding table, and that table serves all the rectangles.
VKAPI_ATTR void VKAPI_CALL ozk_CmdClearAttachments(VkCommandBuffer commandBuffer,
                                                    uint32_t attachmentCount,
                                                    const VkClearAttachment *attachments,
                                                    uint32_t rectCount, const VkClearRect *rects)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_rendering_state &r = cmd->state.rendering;
   // The rendering's own depth and stencil buffers stay bound: the clears draw into them.
   uint32_t flags = OZK_BLIT_BATCH_NO_DEPTH_STENCIL | ozk_blit_batch_flags(cmd);
   // Vulkan applies conditional rendering to this command, unlike the image clears above. The
   // predicate is emitted before the batch opens, so it is ready when the predicated draws run.
   if (cmd->state.conditional_render_enabled) {
      ozk_cmdbuf_emit_render_condition_predicate(cmd);
      flags |= OZK_BLIT_BATCH_PREDICATED;
   }
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, flags);
   for (uint32_t a = 0; a < attachmentCount; a++) {
      bound_clear c;
      if (!bound_clear_of(cmd, attachments[a], &c))
         continue;
      // The reservation fills in the bias, which is added to the surface state's offset to give
      // the value the table entry needs. If it fails, this attachment is skipped and the others
      // still get their turn.
      uint32_t bias = 0;
      ozk_state_slice table;
      if (ozk_cmdbuf_reserve_blit_binding_table(cmd, 1, &bias, &table) != VK_SUCCESS)
         continue;
      static_cast<uint32_t *>(table.map)[0] = c.surface_state + bias;
      for (uint32_t i = 0; i < rectCount; i++) {
         // Without multiview the rectangle names its own layers. With multiview its layers are not
         // used, because the views in the mask decide which layers are drawn.
         if (r.view_mask == 0) {
            clear_bound_layers(&batch, (uint32_t)table.offset, c, r.samples,
                               rects[i].baseArrayLayer, rects[i].layerCount, rects[i].rect);
            continue;
         }
         // Each pass takes the lowest set bit as the layer and then removes it: mask 0b1010 clears
         // layer 1, becomes 0b1000, clears layer 3 and ends at 0.
         for (uint32_t m = r.view_mask; m; m &= m - 1)
            clear_bound_layers(&batch, (uint32_t)table.offset, c, r.samples,
                               (uint32_t)__builtin_ctz(m), 1, rects[i].rect);
      }
   }
   ozk_blit_batch_end(&batch);
}

// Resolves a box of consecutive layers at equal size, with aux usages the caller has already
// chosen. A format of 0xffff stands for the surface's own, and BLORP_FILTER_NONE asks this
// function to choose the filter.
void ozk_image_resolve_layers(ozk_cmdbuf *cmd, const ozk_image_obj *src, uint32_t src_format,
                              uint32_t src_aux, uint32_t src_level, uint32_t src_layer,
                              const ozk_image_obj *dst, uint32_t dst_format, uint32_t dst_aux,
                              uint32_t dst_level, uint32_t dst_layer, VkImageAspectFlags aspect,
                              uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                              uint32_t width, uint32_t height, uint32_t layer_count,
                              uint32_t filter)
{
   blorp_surf s, d;
   ozk_blit_surface_for_image(cmd->device, src, aspect, OZK_BLIT_USAGE_SOURCE,
                              OZK_SPECIAL_LAYOUT_EXPLICIT_AUX, src_aux, &s);
   ozk_blit_dest_surface_for_image(cmd->device, dst, aspect, OZK_SPECIAL_LAYOUT_EXPLICIT_AUX,
                                   dst_aux, &d);
   // Only the destination is noted, since the source is just read.
   ozk_cmdbuf_note_image_write(cmd, dst, aspect, dst_aux, dst_level, dst_layer, layer_count);
   if (filter == BLORP_FILTER_NONE) {
      // The marker 0xffff is not a format that can be tested for integer channels, so it is
      // replaced by the source surface's format first. The original value still goes to the blit.
      const uint32_t fmt = src_format == 0xffff ? (uint32_t)s.surf->format : src_format;
      const bool ds = aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
      // Depth, stencil and integer formats take sample 0, because a mean of such values may match
      // no real sample; other colour formats are averaged. An RGBA8 unorm image averages, while
      // R32 uint or any depth image takes sample 0.
      filter = ds || has_integer_channel(fmt) ? BLORP_FILTER_SAMPLE_0 : BLORP_FILTER_AVERAGE;
   }
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   // Source and destination layers advance together: source layer 2 and destination layer 5 with a
   // count of 3 give the pairs 2 to 5, 3 to 6 and 4 to 7. A count of 0 opens and closes the batch
   // without a blit.
   for (uint32_t i = 0; i < layer_count; i++)
      blorp_stretch_blit(&batch, &s, src_level, (float)(src_layer + i), src_format,
                         identity_swizzle, &d, dst_level, dst_layer + i, dst_format,
                         identity_swizzle, (float)src_x, (float)src_y, (float)(src_x + width),
                         (float)(src_y + height), (float)dst_x, (float)dst_y,
                         (float)(dst_x + width), (float)(dst_y + height), filter, false, false);
   ozk_blit_batch_end(&batch);
}

// Passes everything on with a layer count of 1, so the same format and filter choices apply as for
// a run of layers.
void ozk_image_resolve_one_layer(ozk_cmdbuf *cmd, const ozk_image_obj *src, uint32_t src_format,
                                 uint32_t src_aux, uint32_t src_level, uint32_t src_layer,
                                 const ozk_image_obj *dst, uint32_t dst_format, uint32_t dst_aux,
                                 uint32_t dst_level, uint32_t dst_layer,
                                 VkImageAspectFlags aspect, uint32_t src_x, uint32_t src_y,
                                 uint32_t dst_x, uint32_t dst_y, uint32_t width, uint32_t height,
                                 uint32_t filter)
{
   ozk_image_resolve_layers(cmd, src, src_format, src_aux, src_level, src_layer, dst, dst_format,
                            dst_aux, dst_level, dst_layer, aspect, src_x, src_y, dst_x, dst_y,
                            width, height, 1, filter);
}

// Splits every region into single aspects and resolves each through ozk_image_resolve_layers,
// which opens a batch of its own per call.
VKAPI_ATTR void VKAPI_CALL ozk_CmdResolveImage2(VkCommandBuffer commandBuffer,
                                                const VkResolveImageInfo2 *info)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_image_obj *src = ozk_image_from_handle(info->srcImage);
   const ozk_image_obj *dst = ozk_image_from_handle(info->dstImage);
   for (uint32_t r = 0; r < info->regionCount; r++) {
      const VkImageResolve2 &region = info->pRegions[r];
      const VkImageSubresourceLayers &ds = region.dstSubresource;
      // The layer count comes from the destination, so the source must have at least as many
      // layers from its own base layer on.
      const uint32_t layers = ds.layerCount == VK_REMAINING_ARRAY_LAYERS
                                 ? dst->vk.array_layers - ds.baseArrayLayer
                                 : ds.layerCount;
      VkImageAspectFlags aspects = vk_image_widen_aspect_mask(&src->vk, region.srcSubresource.aspectMask);
      while (aspects) {
         // Unsigned negation isolates the lowest set bit: depth with stencil is 6, which gives 2
         // for depth first and then leaves 4 for stencil. The loop ends when the mask is empty.
         const VkImageAspectFlags aspect = aspects & (0u - aspects);
         aspects &= ~aspect;
         // Each side gets its own aux usage, as the two images may be in different layouts and the
         // answer can differ by aspect.
         const uint32_t src_aux = ozk_aux_usage_for_layout(cmd->device->info, src, (VkImageAspectFlagBits)aspect,
                                                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT, info->srcImageLayout);
         const uint32_t dst_aux = ozk_aux_usage_for_layout(cmd->device->info, dst, (VkImageAspectFlagBits)aspect,
                                                           VK_IMAGE_USAGE_TRANSFER_DST_BIT, info->dstImageLayout);
         // A 3D destination has base layer 0 and names its first slice in the z offset, while an
         // array has a z offset of 0 and names its base layer. One of the two is therefore 0, and
         // the maximum picks the one that counts.
         const uint32_t dst_first = std::max<uint32_t>(ds.baseArrayLayer, (uint32_t)region.dstOffset.z);
         // Both formats are passed as 0xffff and the filter as BLORP_FILTER_NONE, so the resolve
         // uses the planes' own formats and picks averaging or sample 0 for each aspect.
         ozk_image_resolve_layers(cmd, src, 0xffff, src_aux, region.srcSubresource.mipLevel,
                                  region.srcSubresource.baseArrayLayer, dst, 0xffff, dst_aux,
                                  ds.mipLevel, dst_first, aspect, (uint32_t)region.srcOffset.x,
                                  (uint32_t)region.srcOffset.y, (uint32_t)region.dstOffset.x,
                                  (uint32_t)region.dstOffset.y, region.extent.width,
                                  region.extent.height, layers, BLORP_FILTER_NONE);
      }
   }
}

// The multisample resolve of one rendering attachment at rendering end: the attachment's view
// into its resolve view over the render area and the rendering's layers (one layer per view with
// multiview), with the filter of its resolve mode, through the blit engine.
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/batch/ozk_rendering_state.h"

namespace {

uint32_t filter_of(VkResolveModeFlagBits mode)
{
   switch (mode) {
   case VK_RESOLVE_MODE_SAMPLE_ZERO_BIT:
      return BLORP_FILTER_SAMPLE_0;
   case VK_RESOLVE_MODE_MIN_BIT:
      return BLORP_FILTER_MIN_SAMPLE;
   case VK_RESOLVE_MODE_MAX_BIT:
      return BLORP_FILTER_MAX_SAMPLE;
   default:
      return BLORP_FILTER_AVERAGE;
   }
}

} // namespace

void ozk_cmdbuf_resolve_rendering_attachment(ozk_cmdbuf *cmd, const ozk_attachment_state *att,
                                             VkImageLayout layout, VkImageAspectFlagBits aspect)
{
   const ozk_image_view_obj *src = att->image_view;
   const ozk_image_view_obj *dst = att->resolve_image_view;
   if (!src || !dst)
      return;
   const korva_device_info *info = cmd->device->info;
   const VkImageUsageFlagBits usage = aspect == VK_IMAGE_ASPECT_COLOR_BIT
                                         ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                         : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   const uint32_t src_aux = ozk_aux_usage_for_layout(info, src->image, aspect, usage, layout);
   const uint32_t dst_aux =
      ozk_aux_usage_for_layout(info, dst->image, aspect, usage, att->resolve_layout);
   // Colour resolves read and write in the views' formats; depth and stencil in their planes'.
   const bool colour = aspect == VK_IMAGE_ASPECT_COLOR_BIT;
   const uint32_t src_format = colour ? (uint32_t)src->planes[0].view.format : 0xffff;
   const uint32_t dst_format = colour ? (uint32_t)dst->planes[0].view.format : 0xffff;
   const ozk_rendering_state &r = cmd->state.rendering;
   const VkRect2D &area = r.render_area;
   const auto resolve = [&](uint32_t first, uint32_t count) {
      ozk_image_resolve_layers(cmd, src->image, src_format, src_aux, src->vk.base_mip_level,
                               src->vk.base_array_layer + first, dst->image, dst_format, dst_aux,
                               dst->vk.base_mip_level, dst->vk.base_array_layer + first, aspect,
                               (uint32_t)area.offset.x, (uint32_t)area.offset.y,
                               (uint32_t)area.offset.x, (uint32_t)area.offset.y, area.extent.width,
                               area.extent.height, count, filter_of(att->resolve_mode));
   };
   if (r.view_mask == 0) {
      resolve(0, r.layer_count);
      return;
   }
   for (uint32_t m = r.view_mask; m; m &= m - 1)
      resolve((uint32_t)__builtin_ctz(m), 1);
}

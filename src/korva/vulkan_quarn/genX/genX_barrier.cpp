// Pipeline barriers and depth and stencil layout transitions on one generation. A barrier's access
// masks become pending pipe-flush bits; no stage mask is looked at, since the hardware has no
// finer synchronisation than the flush, invalidate and stall bits. The image transitions that need
// GPU work are done at once: HiZ resolves and ambiguates of depth images, the refresh of the
// stencil shadow copy that generations 7 and 7.5 sample from, and the colour transitions.
#include <cstdio>

#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

// Array layers of an array image or depth slices of a 3D image; the transition calls take both
// through the same pair of arguments.
struct layer_range {
   uint32_t base;
   uint32_t count;
};

layer_range barrier_layers(const ozk_image_obj *image, const VkImageSubresourceRange &r)
{
   // A 3D image is transitioned over all slices of the base level, whatever layers the range
   // names. A depth of 16 at level 2 gives 4 slices; a depth of 4 at level 3 shifts to 0 and is
   // raised to 1.
   if (image->vk.image_type == VK_IMAGE_TYPE_3D) {
      const uint32_t depth = image->vk.extent.depth >> r.baseMipLevel;
      return {0, depth > 1 ? depth : 1};
   }
   // The "remaining" marker is resolved against the image: 6 layers from base 2 leave 4. Passing
   // the marker on would be taken as a huge count.
   const uint32_t count = r.layerCount == VK_REMAINING_ARRAY_LAYERS
                             ? image->vk.array_layers - r.baseArrayLayer
                             : r.layerCount;
   return {r.baseArrayLayer, count};
}

uint32_t barrier_levels(const ozk_image_obj *image, const VkImageSubresourceRange &r)
{
   return r.levelCount == VK_REMAINING_MIP_LEVELS ? image->vk.mip_levels - r.baseMipLevel
                                                  : r.levelCount;
}

// Does the GPU work of one image barrier, aspect by aspect. dst_access is the union over the whole
// dependency, not just this barrier's mask, since a read announced by another barrier may be the
// one that samples the stencil shadow.
void transition_image(ozk_cmdbuf *cmd, const VkImageMemoryBarrier2 &b, uint64_t dst_access)
{
   const ozk_image_obj *image = ozk_image_from_handle(b.image);
   const VkImageSubresourceRange &r = b.subresourceRange;
   const layer_range layers = barrier_layers(image, r);
   const uint32_t levels = barrier_levels(image, r);

   // A depth plane without auxiliary data has nothing to resolve or ambiguate, so its layout
   // change needs no work.
   if ((r.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) &&
       image->planes[ozk_image_aspect_to_plane(image, VK_IMAGE_ASPECT_DEPTH_BIT)].aux_usage !=
          QSF_AUX_USAGE_NONE)
      OZK_GENX(resolve_depth_layout_change)(cmd, image, layers.base, layers.count, b.oldLayout,
                                            b.newLayout);

   if (r.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) {
      const ozk_image_plane &plane =
         image->planes[ozk_image_aspect_to_plane(image, VK_IMAGE_ASPECT_STENCIL_BIT)];
      if (ozk_image_plane_has_shadow(plane)) {
#if KORVA_VERX10 < 80
         // Leaving a stencil-writable layout is the moment the shadow goes out of date for good:
         // the writes are over and sampling may follow. A change between two writable or two
         // read-only layouts does not refresh it.
         if (ozk_layout_stencil_writable(b.oldLayout) && !ozk_layout_stencil_writable(b.newLayout))
            ozk_image_refresh_stencil_shadow(cmd, image, VK_IMAGE_ASPECT_STENCIL_BIT,
                                             r.baseMipLevel, levels, layers.base, layers.count);
#endif
         constexpr uint64_t sampled = VK_ACCESS_2_INPUT_ATTACHMENT_READ_BIT |
                                      VK_ACCESS_2_SHADER_READ_BIT |
                                      VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
         // Inside a rendering the layout can stay writable while shaders read the attachment, so
         // the layout test above would not trigger. Here the announced read itself triggers the
         // refresh.
         if (cmd->state.rendering.samples != 0 && (dst_access & sampled))
            ozk_image_refresh_stencil_shadow(cmd, image, VK_IMAGE_ASPECT_STENCIL_BIT,
                                             r.baseMipLevel, levels, layers.base, layers.count);
      }
   }

   constexpr VkImageAspectFlags colour = VK_IMAGE_ASPECT_COLOR_BIT | VK_IMAGE_ASPECT_PLANE_0_BIT |
                                         VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT;
   if (r.aspectMask & colour) {
      // Visits the set aspect bits one at a time, lowest first: a & -a isolates a bit and a & (a -
      // 1) clears it. A mask of 0x30 gives 0x10 (plane 0), then 0x20 (plane 1), then ends.
      for (VkImageAspectFlags a = vk_image_widen_aspect_mask(&image->vk, r.aspectMask & colour); a;
           a &= a - 1) {
         const auto aspect = (VkImageAspectFlagBits)(a & -a);
         OZK_GENX(transition_color_image)(cmd, image, aspect, r.baseMipLevel, levels, layers.base,
                                          layers.count, b.oldLayout, b.newLayout,
                                          b.srcQueueFamilyIndex, b.dstQueueFamilyIndex, false);
      }
   }
}

} // namespace

// Merges the access masks of all memory, buffer and image barriers into one source and one
// destination mask. The pairing of individual barriers is lost, so the flushes cover at least what
// each one asked for. Other callers can pass their own reason, which only serves the debug print.
void OZK_GENX(cmd_buffer_barrier)(ozk_cmdbuf *cmd, const VkDependencyInfo *dep, const char *reason)
{
   uint64_t src = 0, dst = 0;
   for (uint32_t i = 0; i < dep->memoryBarrierCount; i++) {
      src |= dep->pMemoryBarriers[i].srcAccessMask;
      dst |= dep->pMemoryBarriers[i].dstAccessMask;
   }
   for (uint32_t i = 0; i < dep->bufferMemoryBarrierCount; i++) {
      src |= dep->pBufferMemoryBarriers[i].srcAccessMask;
      dst |= dep->pBufferMemoryBarriers[i].dstAccessMask;
   }
   for (uint32_t i = 0; i < dep->imageMemoryBarrierCount; i++) {
      src |= dep->pImageMemoryBarriers[i].srcAccessMask;
      dst |= dep->pImageMemoryBarriers[i].dstAccessMask;
   }
   // A loop of its own, because transition_image needs the finished dst: the first image must also
   // see the accesses of later barriers.
   for (uint32_t i = 0; i < dep->imageMemoryBarrierCount; i++)
      transition_image(cmd, dep->pImageMemoryBarriers[i], dst);

   // Source accesses choose the caches to flush, destination accesses those to invalidate. The
   // bits are only added to what is already pending; no packet is emitted here.
   const uint32_t bits =
      ozk_access_flush_bits(src, cmd->device->info->verx10) | ozk_access_invalidate_bits(dst);
   cmd->state.pending_pipe_bits |= bits;
   if (bits && korva_debug_flag_test(KORVA_DEBUG_PC))
      OZK_GENX(debug_print_pipe_bits_added)(bits, reason);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdPipelineBarrier2)(VkCommandBuffer commandBuffer,
                                                         const VkDependencyInfo *pDependencyInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Video queues take neither the pipe bits nor the image transitions; the whole barrier is
   // dropped for them.
   if (cmd->queue_family->queueFlags &
       (VK_QUEUE_VIDEO_DECODE_BIT_KHR | VK_QUEUE_VIDEO_ENCODE_BIT_KHR))
      return;
   OZK_GENX(cmd_buffer_barrier)(cmd, pDependencyInfo, "pipe barrier");
}

// Compares the auxiliary states the two layouts imply and runs at most one HiZ operation. Equal
// states need none.
void OZK_GENX(resolve_depth_layout_change)(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                           uint32_t base_layer, uint32_t layer_count,
                                           VkImageLayout old_layout, VkImageLayout new_layout)
{
   const korva_device_info *info = cmd->device->info;
   const qsf_aux_state from =
      ozk_aux_state_for_layout(info, image, VK_IMAGE_ASPECT_DEPTH_BIT, old_layout);
   const qsf_aux_state to =
      ozk_aux_state_for_layout(info, image, VK_IMAGE_ASPECT_DEPTH_BIT, new_layout);
   // From 5 on the depth surface itself is valid; 7 means the HiZ data is not.
   const auto main_valid = [](qsf_aux_state s) { return s >= 5 && s <= 7; };
   // The resolve is tested first, as depth data held only in compressed form must reach the main
   // surface before it is used there. From 3 to 7 is a full resolve. From 7 to 3 or to 6 the main
   // surface is already valid but HiZ is not, so HiZ is ambiguated. From 6 to 7 nothing is done.
   qsf_aux_op op = QSF_AUX_OP_NONE;
   if (main_valid(to) && !main_valid(from))
      op = QSF_AUX_OP_FULL_RESOLVE;
   else if (to != QSF_AUX_STATE_AUX_INVALID && from == QSF_AUX_STATE_AUX_INVALID)
      op = QSF_AUX_OP_AMBIGUATE;
   if (op != QSF_AUX_OP_NONE)
      ozk_image_depth_aux_pass(cmd, image, VK_IMAGE_ASPECT_DEPTH_BIT, 0, base_layer, layer_count,
                               op);
}

// Emits straight into the batch instead of adding pending bits, so the three packets keep their
// order. From generation 8 on it does nothing, and callers need no check of their own.
void OZK_GENX(cmd_buffer_emit_gfx7_depth_flush)(ozk_cmdbuf *cmd)
{
#if KORVA_VERX10 < 80
   // Depth stall, depth-cache flush, depth stall: the depth unit is idle before its state moves.
   static const char reason[] = OZK_GENX_NAME "cmd_buffer_emit_gfx7_depth_flush";
   // The same stall packet is sent before and after the flush. Setting both fields in one packet
   // would lose the separate steps.
   ozk_pipe_control_fields stall = {};
   stall.depth_stall_enable = 1;
   ozk_pipe_control_fields flush = {};
   flush.depth_cache_flush_enable = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &stall, reason);
   OZK_GENX(emit_pipe_control)(&cmd->batch, &flush, reason);
   OZK_GENX(emit_pipe_control)(&cmd->batch, &stall, reason);
#else
   (void)cmd;
#endif
}

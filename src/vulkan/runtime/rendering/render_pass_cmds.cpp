// Render-pass recording over dynamic rendering: begin, next subpass and end, with layout
// transitions per attachment and view, first clears, resolves and the barriers of the
// dependencies; and the rendering descriptions of secondary command buffers.

#include "vulkan/runtime/rendering/render_pass_cmds.h"

#include <cstring>

#include "util/format/format_desc.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/resources/framebuffer.h"
#include "vulkan/runtime/resources/image.h"
#include "vulkan/runtime/rendering/render_pass.h"
#include "vulkan/runtime/object/scratch.h"

namespace {

// Set on each rendering that is begun here, both the empty clearing ones and those that stand for
// a subpass. The description built for a secondary command buffer uses the resuming flag instead.
constexpr VkRenderingFlags VK_RP_RENDERING_FLAGS = 0x100;
constexpr VkRenderingFlags VK_RP_RENDERING_LEGACY_DITHERING = 0x8;
// Mask of the attachment description flags that are handed on to dynamic rendering;
// vk_rp_att_flags drops the rest.
constexpr uint32_t VK_RP_ATTACHMENT_FLAGS_PASSED = 0x6;
constexpr VkImageCreateFlags VK_IMAGE_SAMPLE_LOCATIONS_COMPATIBLE = 0x1000;
constexpr VkImageAspectFlags VK_DS_ASPECTS = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Fetches a command from the device's dispatch table. The slot must belong to the same command as
// PFN, because the cast hides a mismatch from the compiler. A caller that treats a command as
// optional has to test the result for null itself.
template <typename PFN>
PFN vk_rp_next(vk_command_buffer_obj *cmd, uint32_t slot)
{
   return (PFN)cmd->base.device->dispatch.slots[slot];
}

VkCommandBuffer vk_rp_handle(vk_command_buffer_obj *cmd)
{
   return vk_command_buffer_to_handle(cmd);
}

// Decides between addressing by view mask and addressing by framebuffer layers. It is a property
// of the whole pass, so every subpass of one pass takes the same branch.
bool vk_rp_multiview(const vk_command_buffer_obj *cmd)
{
   return cmd->rp.render_pass->is_multiview;
}

// A null view counts as not 3D, so attachments without an image view can be asked about too.
bool vk_rp_view_is_3d(const vk_image_view_obj *view)
{
   return view && view->image->image_type == VK_IMAGE_TYPE_3D;
}

// The tracking entries a view mask covers for an attachment.
uint32_t vk_rp_tracked_views(const vk_rp_att_state *st, uint32_t view_mask)
{
   // The views of a 3D image are slices of one subresource and share a layout, so a single entry,
   // number 0, stands for all of them. A view mask of 0b110 gives 0b001 for a 3D image and stays
   // 0b110 for any other.
   return vk_rp_view_is_3d(st->image_view) ? 1u : view_mask;
}

// Layouts in which a fragment shader may read the attachment as an input attachment. For these,
// vk_rp_layout_stage_access adds shader read bits on top of the attachment's own access.
bool vk_layout_shader_readable(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_GENERAL:
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR:
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT:
      return true;
   default:
      return false;
   }
}

void vk_rp_barrier(vk_command_buffer_obj *cmd, uint32_t memory_count, const VkMemoryBarrier2 *memory,
                   uint32_t image_count, const VkImageMemoryBarrier2 *images)
{
   // An empty barrier is dropped, so callers can pass whatever they collected without checking the
   // counts.
   if (!memory_count && !image_count)
      return;
   VkDependencyInfo dep = {};
   dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
   dep.memoryBarrierCount = memory_count;
   dep.pMemoryBarriers = memory;
   dep.imageMemoryBarrierCount = image_count;
   dep.pImageMemoryBarriers = images;
   // The flag is raised just for the duration of the dispatched call, so code reached through it
   // can tell a barrier of the render pass from one the application recorded. It must be lowered
   // again straight afterwards.
   cmd->rp.in_rp_barrier = true;
   vk_rp_next<PFN_vkCmdPipelineBarrier2>(cmd, VK_DEVICE_SLOT_CmdPipelineBarrier2)(vk_rp_handle(cmd),
                                                                                &dep);
   cmd->rp.in_rp_barrier = false;
}

VkMemoryBarrier2 vk_memory_barrier(uint64_t src_stage, uint64_t src_access, uint64_t dst_stage,
                                   uint64_t dst_access)
{
   VkMemoryBarrier2 b = {};
   b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
   b.srcStageMask = src_stage;
   b.srcAccessMask = src_access;
   b.dstStageMask = dst_stage;
   b.dstAccessMask = dst_access;
   return b;
}

// The allocator for scratch arrays and for the heap copy of the attachment states.
// vk_cmd_render_pass_state_reset frees the states with the same one, so the two uses must stay
// paired.
const VkAllocationCallbacks *vk_rp_alloc(vk_command_buffer_obj *cmd)
{
   return &cmd->base.device->alloc;
}

// A scratch array of n entries; false (the failure kept for vkEndCommandBuffer) without one.
template <typename T>
bool vk_rp_scratch(vk_command_buffer_obj *cmd, vk_scratch<T> *s, uint32_t n)
{
   if (s->reserve(n))
      return true;
   vk_command_buffer_set_error(cmd, VK_ERROR_OUT_OF_HOST_MEMORY);
   return false;
}

uint32_t vk_popcount(uint32_t v)
{
   return (uint32_t)__builtin_popcount(v);
}

} // namespace

// Derives the synchronisation scope of a layout for the given aspects; image barriers use it for
// their source and their destination side. One writable aspect is enough to make the whole scope a
// writing one. A layout with read-only depth and writable stencil gives stages 0x1380 and access
// 0x1610 for both aspects, but 0x380 and 0x210 for depth alone.
vk_rp_stage_access vk_rp_layout_stage_access(VkImageLayout layout, VkImageAspectFlags aspects)
{
   bool written = false;
   // Tests the aspects one bit at a time. The check that bit is non-zero ends the loop if the
   // shift runs out of the top, which could otherwise go on forever with the highest aspect bit
   // set.
   for (uint32_t bit = 1; bit && bit <= aspects; bit <<= 1)
      if ((aspects & bit) &&
          !vk_image_layout_read_only_for_aspect(layout, (VkImageAspectFlagBits)bit))
         written = true;
   vk_rp_stage_access sa = {};
   if (aspects & VK_DS_ASPECTS) {
      sa = written ? vk_rp_stage_access{0x1300, 0x1600} : vk_rp_stage_access{0x300, 0x200};
   } else if (written) {
      sa = {0x1400, 0x1180};
   }
   // Added to either scope, since a layout such as GENERAL allows attachment writes and shader
   // reads at the same time.
   if (vk_layout_shader_readable(layout)) {
      sa.stage |= 0x80;
      sa.access |= 0x10;
   }
   return sa;
}

namespace {

// One image barrier of a view of an attachment.
VkImageMemoryBarrier2 vk_rp_image_barrier(const vk_command_buffer_obj *cmd, const vk_rp_att_state *st,
                                          uint32_t view, VkImageAspectFlags aspects,
                                          uint32_t old_layout, uint32_t new_layout)
{
   // The barrier is only built here, not recorded. Its scopes follow from the two layouts alone;
   // the dependencies of the subpass go into separate memory barriers of the same call.
   const vk_image_view_obj *iv = st->image_view;
   const vk_rp_stage_access src = vk_rp_layout_stage_access((VkImageLayout)old_layout, aspects);
   const vk_rp_stage_access dst = vk_rp_layout_stage_access((VkImageLayout)new_layout, aspects);
   VkImageMemoryBarrier2 b = {};
   b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
   // Null unless sample locations were set for this view. The pointer leads into the copy kept for
   // the pass, so the barrier must be recorded before that copy is freed.
   b.pNext = st->views[view].sample_locations;
   b.srcStageMask = src.stage;
   b.srcAccessMask = src.access;
   b.dstStageMask = dst.stage;
   b.dstAccessMask = dst.access;
   b.oldLayout = (VkImageLayout)old_layout;
   b.newLayout = (VkImageLayout)new_layout;
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.image = vk_obj_to_handle<VkImage>(iv->image);
   b.subresourceRange.aspectMask = aspects;
   b.subresourceRange.baseMipLevel = iv->base_mip_level;
   b.subresourceRange.levelCount = 1;
   // A 3D image has one tracking entry, so this single barrier has to cover all its slices. With
   // maintenance9 enabled, a 2D view of the image can limit it to the layers of the view;
   // otherwise it spans the full depth from 0.
   if (vk_rp_view_is_3d(iv)) {
      const bool view_2d = iv->view_type == VK_IMAGE_VIEW_TYPE_2D ||
                           iv->view_type == VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      if (view_2d && cmd->base.device->enabled_features.maintenance9) {
         b.subresourceRange.baseArrayLayer = iv->base_array_layer;
         b.subresourceRange.layerCount = iv->layer_count;
      } else {
         b.subresourceRange.baseArrayLayer = 0;
         b.subresourceRange.layerCount = iv->extent.depth;
      }
   } else if (vk_rp_multiview(cmd)) {
      // Each view has its own layer and its own tracked layout. With a base layer of 4, view 2 is
      // moved by a barrier on layer 6 alone.
      b.subresourceRange.baseArrayLayer = iv->base_array_layer + view;
      b.subresourceRange.layerCount = 1;
   } else {
      // Without multiview only entry 0 is in use, and it stands for all the layers of the
      // framebuffer.
      b.subresourceRange.baseArrayLayer = iv->base_array_layer;
      b.subresourceRange.layerCount = cmd->rp.framebuffer->layers;
   }
   return b;
}

// Moves the views of an attachment to the target layouts, adding the barriers to `barriers`
// (room for views x 2 entries); the views that changed.
uint32_t vk_rp_transition_attachment(vk_command_buffer_obj *cmd, uint32_t a, uint32_t view_mask,
                                     uint32_t layout, uint32_t stencil_layout, uint32_t *count,
                                     VkImageMemoryBarrier2 *barriers)
{
   // The tracked layouts are updated at once while the barriers are only appended to the caller's
   // array. The caller must therefore record the array with vk_rp_barrier before anything relies
   // on the new layouts.
   vk_rp_att_state *st = &cmd->rp.attachment_states[a];
   const VkImageAspectFlags aspects = cmd->rp.render_pass->attachments[a].aspects;
   // An attachment without an image view has nothing to move and reports no change.
   if (!st->image_view)
      return 0;
   const uint32_t mask = vk_rp_tracked_views(st, view_mask);
   uint32_t changed = 0;
   // Both layouts are compared whatever aspects the format has. A view can thus count as changed
   // through the stencil layout alone and still need no barrier, when the format has no stencil.
   for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++)
      if ((mask & (1u << v)) &&
          (st->views[v].layout != layout || st->views[v].stencil_layout != stencil_layout))
         changed |= 1u << v;
   for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++) {
      if (!(changed & (1u << v)))
         continue;
      vk_rp_view_layouts &t = st->views[v];
      const bool has_depth = aspects & VK_IMAGE_ASPECT_DEPTH_BIT;
      const bool has_stencil = aspects & VK_IMAGE_ASPECT_STENCIL_BIT;
      // When depth and stencil share the old layout and also the new one, a single barrier moves
      // both aspects together.
      if (has_depth && has_stencil && t.layout == t.stencil_layout && layout == stencil_layout) {
         if (t.layout != layout)
            barriers[(*count)++] = vk_rp_image_barrier(cmd, st, v, VK_DS_ASPECTS, t.layout, layout);
      } else if (has_depth && has_stencil) {
         // The aspects part ways on at least one side, so each gets a barrier of its own if its
         // layout differs. This is the case that needs two entries per view and sets the size of
         // the callers' arrays.
         if (t.layout != layout)
            barriers[(*count)++] =
               vk_rp_image_barrier(cmd, st, v, VK_IMAGE_ASPECT_DEPTH_BIT, t.layout, layout);
         if (t.stencil_layout != stencil_layout)
            barriers[(*count)++] = vk_rp_image_barrier(cmd, st, v, VK_IMAGE_ASPECT_STENCIL_BIT,
                                                       t.stencil_layout, stencil_layout);
      } else if (has_stencil) {
         if (t.stencil_layout != stencil_layout)
            barriers[(*count)++] = vk_rp_image_barrier(cmd, st, v, VK_IMAGE_ASPECT_STENCIL_BIT,
                                                       t.stencil_layout, stencil_layout);
      } else if (t.layout != layout) {
         barriers[(*count)++] = vk_rp_image_barrier(cmd, st, v, aspects, t.layout, layout);
      }
      // Both layouts are stored even for an aspect the format lacks, so that the next call with
      // the same target finds the view unchanged.
      t.layout = layout;
      t.stencil_layout = stencil_layout;
   }
   return changed;
}

// Whether the first clear of an attachment can carry its layout transition, and the common
// current layouts of the views.
bool vk_rp_can_fold_initial_layout(const vk_command_buffer_obj *cmd, uint32_t a, uint32_t view_mask,
                                   uint32_t *layout, uint32_t *stencil_layout)
{
   const vk_rp_attachment &att = cmd->rp.render_pass->attachments[a];
   const vk_rp_att_state *st = &cmd->rp.attachment_states[a];
   const vk_image_view_obj *iv = st->image_view;
   *layout = VK_IMAGE_LAYOUT_UNDEFINED;
   *stencil_layout = VK_IMAGE_LAYOUT_UNDEFINED;
   // The two outputs are set to UNDEFINED before any check, so they hold defined values even when
   // the answer is false.
   if (!iv)
      return false;
   // Every aspect the format has must be cleared. Starting from another layout is only possible
   // here because the old contents are not needed; an aspect that is loaded still needs a real
   // transition.
   if ((att.aspects & ~VK_IMAGE_ASPECT_STENCIL_BIT) && att.load_op != VK_ATTACHMENT_LOAD_OP_CLEAR)
      return false;
   if ((att.aspects & VK_IMAGE_ASPECT_STENCIL_BIT) &&
       att.stencil_load_op != VK_ATTACHMENT_LOAD_OP_CLEAR)
      return false;
   const VkRect2D &area = cmd->rp.render_area;
   // The clear reaches only the render area. If that is smaller than the view, the pixels outside
   // it need an ordinary barrier to keep their contents across the layout change.
   if (area.offset.x != 0 || area.offset.y != 0 || area.extent.width != iv->extent.width ||
       area.extent.height != iv->extent.height)
      return false;
   if (vk_rp_view_is_3d(iv)) {
      if (iv->base_array_layer != 0)
         return false;
      if (vk_rp_multiview(cmd)) {
         // Adding 1 to a mask that is an unbroken run from bit 0 leaves no common bit: 0b0111 &
         // 0b1000 is 0, while 0b0110 & 0b0111 is not. Together with the count below, this makes
         // sure that the views cover every layer of the 3D view, since the one tracking entry
         // speaks for all of them.
         const bool run_from_0 = (view_mask & (view_mask + 1)) == 0;
         if (!run_from_0 || vk_popcount(view_mask) != iv->layer_count)
            return false;
      } else if (iv->layer_count != cmd->rp.framebuffer->layers) {
         return false;
      }
   }
   // One initial layout is chained to the whole attachment, so all the tracked views must agree on
   // it. Views that earlier subpasses left in different layouts make the fold impossible.
   const uint32_t mask = vk_rp_tracked_views(st, view_mask);
   bool first = true;
   for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++) {
      if (!(mask & (1u << v)))
         continue;
      if (first) {
         *layout = st->views[v].layout;
         *stencil_layout = st->views[v].stencil_layout;
         first = false;
      } else if (st->views[v].layout != *layout || st->views[v].stencil_layout != *stencil_layout) {
         return false;
      }
   }
   return true;
}

VkRenderingAttachmentFlagsInfoKHR vk_rp_att_flags(uint32_t flags)
{
   VkRenderingAttachmentFlagsInfoKHR f = {};
   f.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_FLAGS_INFO_KHR;
   // Only the bits of the mask get through: description flags of 0x7 become 0x6.
   f.flags = flags & VK_RP_ATTACHMENT_FLAGS_PASSED;
   return f;
}

void vk_rp_begin_rendering(vk_command_buffer_obj *cmd, const VkRenderingInfo *info)
{
   vk_rp_next<PFN_vkCmdBeginRendering>(cmd, VK_DEVICE_SLOT_CmdBeginRendering)(vk_rp_handle(cmd),
                                                                            info);
}

void vk_rp_end_rendering(vk_command_buffer_obj *cmd)
{
   vk_rp_next<PFN_vkCmdEndRendering>(cmd, VK_DEVICE_SLOT_CmdEndRendering)(vk_rp_handle(cmd));
}

// Marks the views of the mask loaded; views cleared for the first time are cleared by an empty
// rendering of their own.
void vk_rp_load_attachment(vk_command_buffer_obj *cmd, uint32_t a, uint32_t view_mask,
                           uint32_t layout, uint32_t stencil_layout)
{
   // Called after the subpass's barrier, because the clear uses the layouts of the reference, and
   // before the subpass's own rendering begins, because renderings cannot nest.
   vk_rp_att_state *st = &cmd->rp.attachment_states[a];
   const vk_rp_attachment &att = cmd->rp.render_pass->attachments[a];
   // Only views not seen before need work. With a view mask of 0b11 and views 0b01 already loaded,
   // fresh is 0b10.
   const uint32_t fresh = view_mask & ~st->views_loaded;
   // Marked before the early returns, so an attachment that is loaded rather than cleared, or that
   // has no image view, also counts as handled and later calls for the same views return at once.
   st->views_loaded |= view_mask;
   if (!fresh || !st->image_view)
      return;
   const bool main_aspects = att.aspects & ~VK_IMAGE_ASPECT_STENCIL_BIT;
   const bool stencil = att.aspects & VK_IMAGE_ASPECT_STENCIL_BIT;
   // Nothing to do unless an aspect that the format really has asks for a clear; a clear op on a
   // missing aspect is ignored.
   if (!(main_aspects && att.load_op == VK_ATTACHMENT_LOAD_OP_CLEAR) &&
       !(stencil && att.stencil_load_op == VK_ATTACHMENT_LOAD_OP_CLEAR))
      return;

   const VkRenderingAttachmentFlagsInfoKHR flags = vk_rp_att_flags(att.flags);
   VkRenderingAttachmentInfo color = {}, depth = {}, sten = {};
   // Describes one aspect with its own load op, so a depth clear can go along with a stencil load.
   // The store op is always STORE, because the subpass that follows has to see the cleared
   // contents.
   auto fill = [&](VkRenderingAttachmentInfo *info, uint32_t l, uint32_t load_op) {
      info->sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
      info->pNext = &flags;
      info->imageView = vk_obj_to_handle<VkImageView>(st->image_view);
      info->imageLayout = (VkImageLayout)l;
      info->loadOp = (VkAttachmentLoadOp)load_op;
      info->storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      info->clearValue = st->clear_value;
   };
   VkRenderingInfo ri = {};
   ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
   ri.flags = VK_RP_RENDERING_FLAGS;
   ri.renderArea = cmd->rp.render_area;
   // With multiview, only the fresh views are part of the rendering, so views that earlier
   // subpasses have written keep their contents.
   if (vk_rp_multiview(cmd)) {
      ri.layerCount = 1;
      ri.viewMask = fresh;
   } else {
      ri.layerCount = cmd->rp.framebuffer->layers;
   }
   if (!(att.aspects & VK_DS_ASPECTS)) {
      fill(&color, layout, att.load_op);
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &color;
   } else {
      if (att.aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
         fill(&depth, layout, att.load_op);
         ri.pDepthAttachment = &depth;
      }
      if (stencil) {
         fill(&sten, stencil_layout, att.stencil_load_op);
         ri.pStencilAttachment = &sten;
      }
   }
   // The clear happens through the load op when rendering begins, so no draw is needed between
   // begin and end.
   vk_rp_begin_rendering(cmd, &ri);
   vk_rp_end_rendering(cmd);
}

// Averaging samples makes no sense for pure integer formats, so those take sample zero.
VkResolveModeFlagBits vk_rp_color_resolve_mode(uint32_t format)
{
   return util_format_desc_is_pure_int(vk_format_to_internal_format((VkFormat)format))
             ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT
             : VK_RESOLVE_MODE_AVERAGE_BIT;
}

// One colour attachment of a subpass, with the structures chained to it.
struct vk_rp_color_info {
   // The pNext chain of info leads to flags and from there to initial, inside this same object.
   // Once filled, it must stay at its address until the rendering has begun.
   VkRenderingAttachmentInfo info;
   VkRenderingAttachmentFlagsInfoKHR flags;
   vk_rendering_initial_layout_info initial;
};

// The store op of a reference: STORE while a later subpass still uses one of the views.
VkAttachmentStoreOp vk_rp_store_op(const vk_rp_att_ref &ref, uint32_t views, uint32_t store_op)
{
   // With a view mask of 0b11 and last_views of 0b01, view 1 is still needed later, so the result
   // is STORE. The attachment's own store op, which may discard, applies only when every view is
   // used here for the last time.
   return (views & ~ref.last_views) ? VK_ATTACHMENT_STORE_OP_STORE : (VkAttachmentStoreOp)store_op;
}

// Describes one colour slot and, as a side effect, updates the tracked layouts and the loaded
// views. It must run before the subpass collects its transitions and clears, which then skip what
// the load op here already does.
void vk_rp_color_attachment(vk_command_buffer_obj *cmd, const vk_subpass_rec *sp, uint32_t i,
                            vk_rp_color_info *out)
{
   const vk_render_pass_obj *rp = cmd->rp.render_pass;
   const uint32_t V = sp->view_mask;
   const vk_rp_att_ref &ref = sp->colors[i];
   *out = {};
   // An unused reference keeps its slot with a null image view, so the colour attachments after it
   // keep their indices.
   out->info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
   if (ref.attachment == VK_ATTACHMENT_UNUSED)
      return;
   const vk_rp_attachment &att = rp->attachments[ref.attachment];
   vk_rp_att_state *st = &cmd->rp.attachment_states[ref.attachment];
   out->flags = vk_rp_att_flags(0);
   out->info.pNext = &out->flags;
   out->info.imageView = vk_obj_to_handle<VkImageView>(st->image_view);
   out->info.imageLayout = (VkImageLayout)ref.layout;
   out->info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
   // The attachment's load op is used only if none of the views was loaded before. If some were,
   // the op stays LOAD to protect them, and vk_rp_load_attachment clears the remaining ones
   // separately.
   if (!(V & st->views_loaded)) {
      out->info.loadOp = (VkAttachmentLoadOp)att.load_op;
      out->info.clearValue = st->clear_value;
      uint32_t cur, cur_stencil;
      // When the clear covers everything, the current layout is chained as the initial one and the
      // rendering does the transition itself. If the layout is already right, there is nothing to
      // fold.
      if (vk_rp_can_fold_initial_layout(cmd, ref.attachment, V, &cur, &cur_stencil) &&
          cur != ref.layout) {
         out->initial = {VK_STRUCTURE_TYPE_RENDERING_INITIAL_LAYOUT_INFO, nullptr,
                         (VkImageLayout)cur};
         out->flags.pNext = &out->initial;
         // The views are recorded as already moved, so the transition pass that follows adds no
         // barrier for them. Their sample locations are kept.
         const uint32_t mask = vk_rp_tracked_views(st, V);
         for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++)
            if (mask & (1u << v))
               st->views[v] = {ref.layout, 0, st->views[v].sample_locations};
      }
      st->views_loaded |= V;
   }
   out->info.storeOp = vk_rp_store_op(ref, V, att.store_op);
   if (ref.resolve) {
      // A non-null resolve is expected to name a real attachment, as its index is used here
      // without a check for VK_ATTACHMENT_UNUSED.
      const vk_rp_attachment &ratt = rp->attachments[ref.resolve->attachment];
      vk_rp_att_state *rst = &cmd->rp.attachment_states[ref.resolve->attachment];
      out->info.resolveMode = vk_rp_color_resolve_mode(att.format);
      out->info.resolveImageView = vk_obj_to_handle<VkImageView>(rst->image_view);
      out->info.resolveImageLayout = (VkImageLayout)ref.resolve->layout;
      // The resolve writes the target, so its views count as loaded. Without this,
      // vk_rp_load_attachment would run a needless clear for a target with a clear load op.
      rst->views_loaded |= V;
      out->flags.flags = ratt.flags & VK_RP_ATTACHMENT_FLAGS_PASSED;
   } else if (sp->msrtss_info.multisampledRenderToSingleSampledEnable &&
              att.samples == VK_SAMPLE_COUNT_1_BIT) {
      // Rendering multisampled into a single-sampled attachment: there is a resolve mode but no
      // resolve view, since the attachment itself receives the result.
      out->info.resolveMode = vk_rp_color_resolve_mode(att.format);
   }
}

// The depth and stencil attachments of a subpass.
struct vk_rp_ds_info {
   // As with the colour slots, the chains point into the object itself, so it must not be moved or
   // copied after it is filled.
   VkRenderingAttachmentInfo depth, stencil;
   VkRenderingAttachmentFlagsInfoKHR depth_flags, stencil_flags;
   vk_rendering_initial_layout_info depth_initial, stencil_initial;
};

// The depth/stencil counterpart of vk_rp_color_attachment, with the same effect on tracked layouts
// and loaded views. Both aspects come from one image view but have their own layout, load op,
// store op and resolve mode.
void vk_rp_ds_attachment(vk_command_buffer_obj *cmd, const vk_subpass_rec *sp, vk_rp_ds_info *out)
{
   *out = {};
   out->depth.sType = out->stencil.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
   const vk_rp_att_ref *ref = sp->depth_stencil;
   // Both structures then stay without an image view, which means no attachment, so the caller can
   // point at them in every case.
   if (!ref || ref->attachment == VK_ATTACHMENT_UNUSED)
      return;
   const vk_render_pass_obj *rp = cmd->rp.render_pass;
   const uint32_t V = sp->view_mask;
   const vk_rp_attachment &att = rp->attachments[ref->attachment];
   vk_rp_att_state *st = &cmd->rp.attachment_states[ref->attachment];
   const bool has_depth = att.aspects & VK_IMAGE_ASPECT_DEPTH_BIT;
   const bool has_stencil = att.aspects & VK_IMAGE_ASPECT_STENCIL_BIT;
   // Worked out once, before views_loaded changes, so that depth and stencil make the same choice.
   const bool first = !(V & st->views_loaded);
   uint32_t cur = 0, cur_stencil = 0;
   // The current layouts of both aspects are read here, before setup changes any tracked entry.
   // Folding is considered only on first use, because later uses do not clear.
   const bool fold = first && vk_rp_can_fold_initial_layout(cmd, ref->attachment, V, &cur, &cur_stencil);
   const uint32_t mask = vk_rp_tracked_views(st, V);
   const VkImageView view = vk_obj_to_handle<VkImageView>(st->image_view);

   const vk_rp_att_ref *res = ref->resolve;
   const bool single = att.samples == VK_SAMPLE_COUNT_1_BIT;
   const bool msrtss = sp->msrtss_info.multisampledRenderToSingleSampledEnable && single;
   // Fills one aspect. The flag stencil_aspect selects which half of the tracked layouts is
   // updated and which layout of the resolve reference is used.
   auto setup = [&](VkRenderingAttachmentInfo *info, VkRenderingAttachmentFlagsInfoKHR *flags,
                    vk_rendering_initial_layout_info *initial, uint32_t layout, uint32_t load_op,
                    uint32_t store_op, uint32_t current, bool stencil_aspect, uint32_t mode) {
      *flags = vk_rp_att_flags(att.flags);
      info->pNext = flags;
      info->imageView = view;
      info->imageLayout = (VkImageLayout)layout;
      info->loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      if (first) {
         info->loadOp = (VkAttachmentLoadOp)load_op;
         info->clearValue = st->clear_value;
         // Decided per aspect: if depth is already in its layout and stencil is not, only stencil
         // gets an initial layout.
         if (fold && current != layout) {
            *initial = {VK_STRUCTURE_TYPE_RENDERING_INITIAL_LAYOUT_INFO, nullptr,
                        (VkImageLayout)current};
            flags->pNext = initial;
            for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++) {
               if (!(mask & (1u << v)))
                  continue;
               if (stencil_aspect)
                  st->views[v].stencil_layout = layout;
               else
                  st->views[v].layout = layout;
            }
         }
      }
      info->storeOp = vk_rp_store_op(*ref, V, store_op);
      // A mode of 0 means that this aspect is not resolved, so depth can be resolved without
      // stencil and the other way round.
      if (res && mode) {
         info->resolveMode = (VkResolveModeFlagBits)mode;
         info->resolveImageView =
            vk_obj_to_handle<VkImageView>(cmd->rp.attachment_states[res->attachment].image_view);
         info->resolveImageLayout =
            (VkImageLayout)(stencil_aspect ? res->stencil_layout : res->layout);
      } else if (!res && msrtss && mode) {
         info->resolveMode = (VkResolveModeFlagBits)mode;
      }
   };
   if (has_depth)
      setup(&out->depth, &out->depth_flags, &out->depth_initial, ref->layout, att.load_op,
            att.store_op, cur, false, sp->depth_resolve_mode);
   if (has_stencil)
      setup(&out->stencil, &out->stencil_flags, &out->stencil_initial, ref->stencil_layout,
            att.stencil_load_op, att.stencil_store_op, cur_stencil, true, sp->stencil_resolve_mode);
   // Done after both aspects are set up, as one set of view bits serves depth and stencil
   // together.
   if (first)
      st->views_loaded |= V;
   // The resolve attachment is loaded once every aspect of the attachment is resolved.
   if (res && (!has_depth || sp->depth_resolve_mode) && (!has_stencil || sp->stencil_resolve_mode))
      cmd->rp.attachment_states[res->attachment].views_loaded |= V;
}

// The post-subpass sample locations of the current subpass, for a sample-locations compatible
// depth/stencil image; null otherwise.
const VkSampleLocationsInfoEXT *vk_rp_subpass_sample_locations(vk_command_buffer_obj *cmd,
                                                               const vk_subpass_rec *sp)
{
   // Sample locations matter only for a depth/stencil attachment whose image was created as
   // compatible with them; each missing condition gives null.
   const VkRenderPassSampleLocationsBeginInfoEXT *sl = cmd->rp.pass_sample_locations;
   if (!sl || !sp->depth_stencil || sp->depth_stencil->attachment == VK_ATTACHMENT_UNUSED)
      return nullptr;
   const vk_rp_att_state *st = &cmd->rp.attachment_states[sp->depth_stencil->attachment];
   if (!st->image_view || !(st->image_view->image->create_flags & VK_IMAGE_SAMPLE_LOCATIONS_COMPATIBLE))
      return nullptr;
   // The entries are matched by their subpass index and not by position, since the application
   // need not list every subpass. The first match wins.
   for (uint32_t i = 0; i < sl->postSubpassSampleLocationsCount; i++)
      if (sl->pPostSubpassSampleLocations[i].subpassIndex == cmd->rp.subpass)
         return &sl->pPostSubpassSampleLocations[i].sampleLocationsInfo;
   return nullptr;
}

bool vk_rp_dep_applies(const vk_render_pass_obj *rp, const vk_subpass_dep &d)
{
   // Only a view-local dependency between two subpasses depends on the view masks; all others
   // apply.
   if (!(d.flags & VK_DEPENDENCY_VIEW_LOCAL_BIT) || d.src_subpass == VK_SUBPASS_EXTERNAL)
      return true;
   const uint32_t dst_mask = rp->subpasses[d.dst_subpass].view_mask;
   // The view offset leads from a destination view to the source view it waits for. With a
   // destination mask of 0b01 and an offset of 1, the source view is 0b10, so the dependency
   // applies if the source subpass renders view 1. A negative offset shifts the other way.
   const uint32_t shifted = d.view_offset >= 0 ? dst_mask << d.view_offset : dst_mask >> -d.view_offset;
   return shifted & rp->subpasses[d.src_subpass].view_mask;
}

// Opens the subpass held in the command state. The order matters: describing the attachments first
// settles which transitions and clears the load ops take over, then one barrier does the remaining
// transitions, then the separate clears run in the new layouts, and only then does the rendering
// begin.
void vk_rp_begin_subpass(vk_command_buffer_obj *cmd)
{
   const vk_render_pass_obj *rp = cmd->rp.render_pass;
   const vk_subpass_rec *sp = &rp->subpasses[cmd->rp.subpass];
   const uint32_t V = sp->view_mask;
   const VkAllocationCallbacks *alloc = vk_rp_alloc(cmd);

   // Must live until the rendering has begun: the array of plain infos built further down still
   // points to the flags and initial layouts stored in here.
   vk_scratch<vk_rp_color_info> colors(alloc);
   if (!vk_rp_scratch(cmd, &colors, sp->color_count))
      return;
   for (uint32_t i = 0; i < sp->color_count; i++)
      vk_rp_color_attachment(cmd, sp, i, &colors[i]);
   vk_rp_ds_info ds;
   vk_rp_ds_attachment(cmd, sp, &ds);

   const VkSampleLocationsInfoEXT *post_locs = vk_rp_subpass_sample_locations(cmd, sp);
   if (post_locs) {
      vk_rp_att_state *st = &cmd->rp.attachment_states[sp->depth_stencil->attachment];
      const uint32_t mask = vk_rp_tracked_views(st, V);
      for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++)
         if (mask & (1u << v))
            st->views[v].sample_locations = post_locs;
   }

   // Barriers: the dependencies into this subpass, then the layout transitions.
   vk_scratch<VkMemoryBarrier2> memory(alloc);
   vk_scratch<VkImageMemoryBarrier2> images(alloc);
   // The number of views sets the room for barriers. A mask of 0 is counted as one view.
   const uint32_t views = vk_popcount(V ? V : 1);
   // One extra memory barrier is for the implicit dependency below and one extra attachment for
   // the density map, which is moved separately from the references. Each attachment needs up to
   // two barriers per view, one for depth and one for stencil: 3 references and 2 views give (3 +
   // 1) x 2 x 2 = 16.
   if (!vk_rp_scratch(cmd, &memory, rp->dependency_count + 1) ||
       !vk_rp_scratch(cmd, &images, (sp->attachment_count + 1) * views * 2))
      return;
   uint32_t memory_count = 0, image_count = 0;
   bool external = false;
   for (uint32_t d = 0; d < rp->dependency_count; d++) {
      const vk_subpass_dep &dep = rp->dependencies[d];
      if (dep.dst_subpass != cmd->rp.subpass || !vk_rp_dep_applies(rp, dep))
         continue;
      memory[memory_count++] = vk_memory_barrier(dep.src_stage_mask, dep.src_access_mask,
                                                 dep.dst_stage_mask, dep.dst_access_mask);
      // An explicit dependency from outside the pass replaces the implicit one added below.
      if (dep.src_subpass == VK_SUBPASS_EXTERNAL)
         external = true;
   }
   bool first_use_changed = false;
   for (uint32_t r = 0; r < sp->attachment_count; r++) {
      const vk_rp_att_ref &ref = sp->attachments[r];
      if (ref.attachment == VK_ATTACHMENT_UNUSED)
         continue;
      // Attachments folded into their clear are already tracked in the new layout, so no barrier
      // is added for them here.
      const uint32_t changed = vk_rp_transition_attachment(cmd, ref.attachment, V, ref.layout,
                                                           ref.stencil_layout, &image_count,
                                                           images.data);
      // Only a change on a view's first use in the pass matters for the implicit dependency; later
      // changes lie between subpasses.
      if (changed & ref.first_views)
         first_use_changed = true;
   }
   // The density map belongs to the pass and not to a subpass. After the first subpass that uses
   // these views, its layout already matches and nothing is added.
   if (rp->fdm_attachment != VK_ATTACHMENT_UNUSED)
      vk_rp_transition_attachment(cmd, rp->fdm_attachment, V, rp->fdm_layout, rp->fdm_layout,
                                  &image_count, images.data);
   // Without an explicit dependency from outside, the layout change on first use still has to be
   // visible to the work that follows. The source is empty, so this barrier waits for no earlier
   // work.
   if (!external && first_use_changed)
      memory[memory_count++] = vk_memory_barrier(0, 0, 0x10000, 0x790);
   // Dependencies and transitions are recorded in one call, so that no transition is recorded
   // ahead of the dependency it relies on.
   vk_rp_barrier(cmd, memory_count, memory.data, image_count, images.data);

   // Clears the views whose clear could not go into the load op of the subpass, such as those of
   // input attachments. Colour and depth/stencil views that were set up with their load op are
   // already marked as loaded and are skipped.
   for (uint32_t r = 0; r < sp->attachment_count; r++) {
      const vk_rp_att_ref &ref = sp->attachments[r];
      if (ref.attachment != VK_ATTACHMENT_UNUSED)
         vk_rp_load_attachment(cmd, ref.attachment, V, ref.layout, ref.stencil_layout);
   }

   VkRenderingInfo ri = {};
   ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
   ri.flags = VK_RP_RENDERING_FLAGS | (sp->legacy_dithering ? VK_RP_RENDERING_LEGACY_DITHERING : 0);
   ri.renderArea = cmd->rp.render_area;
   // Without multiview the stored mask is 1, which serves only to select tracking entry 0. It must
   // not reach the rendering as a view mask, so viewMask stays 0 there.
   if (rp->is_multiview) {
      ri.layerCount = 1;
      ri.viewMask = V;
   } else {
      ri.layerCount = cmd->rp.framebuffer->layers;
   }
   // The API wants a tightly packed array of infos, while colors holds larger records. Copying
   // info alone is fine because its pNext still leads into colors.
   vk_scratch<VkRenderingAttachmentInfo> color_infos(alloc);
   if (!vk_rp_scratch(cmd, &color_infos, sp->color_count))
      return;
   for (uint32_t i = 0; i < sp->color_count; i++)
      color_infos[i] = colors[i].info;
   ri.colorAttachmentCount = sp->color_count;
   ri.pColorAttachments = color_infos.data;
   ri.pDepthAttachment = &ds.depth;
   ri.pStencilAttachment = &ds.stencil;

   // The chain: shading-rate attachment, density map, sample locations, render to single
   // sampled.
   const void *chain = nullptr;
   // Copied because pNext is changed for this rendering, while the subpass record belongs to the
   // render pass and may be in use by other command buffers. The sample locations below are copied
   // for the same reason.
   VkMultisampledRenderToSingleSampledInfoEXT msrtss = sp->msrtss_info;
   if (msrtss.multisampledRenderToSingleSampledEnable) {
      msrtss.pNext = chain;
      chain = &msrtss;
   }
   VkSampleLocationsInfoEXT locs = {};
   if (post_locs) {
      locs = *post_locs;
      locs.pNext = chain;
      chain = &locs;
   }
   VkRenderingFragmentDensityMapAttachmentInfoEXT fdm = {};
   if (rp->fdm_attachment != VK_ATTACHMENT_UNUSED) {
      fdm.sType = VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_DENSITY_MAP_ATTACHMENT_INFO_EXT;
      fdm.pNext = chain;
      fdm.imageView =
         vk_obj_to_handle<VkImageView>(cmd->rp.attachment_states[rp->fdm_attachment].image_view);
      fdm.imageLayout = (VkImageLayout)rp->fdm_layout;
      chain = &fdm;
   }
   VkRenderingFragmentShadingRateAttachmentInfoKHR fsr = {};
   if (const vk_rp_att_ref *f = sp->fragment_shading_rate) {
      if (f->attachment != VK_ATTACHMENT_UNUSED) {
         // Has to come before the rendering begins. It returns at once if the loop over the
         // references has already handled these views.
         vk_rp_load_attachment(cmd, f->attachment, V, f->layout, f->stencil_layout);
         fsr.sType = VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR;
         fsr.pNext = chain;
         fsr.imageView =
            vk_obj_to_handle<VkImageView>(cmd->rp.attachment_states[f->attachment].image_view);
         fsr.imageLayout = (VkImageLayout)f->layout;
         fsr.shadingRateAttachmentTexelSize = {sp->fsr_texel_size.width, sp->fsr_texel_size.height};
         chain = &fsr;
      }
   }
   // Each link was put in front of the previous one, so the chain starts with the last structure
   // added. All of them are locals of this function and are valid for the call below.
   ri.pNext = chain;
   vk_rp_begin_rendering(cmd, &ri);
   // The command is optional, so an empty slot is skipped. It needs an active rendering and
   // therefore follows the begin.
   if (auto set_indices = vk_rp_next<PFN_vkCmdSetRenderingInputAttachmentIndices>(
          cmd, VK_DEVICE_SLOT_CmdSetRenderingInputAttachmentIndices))
      set_indices(vk_rp_handle(cmd), &sp->input_index_info);
}

// Closes the rendering of the current subpass and records its dependencies to the outside.
// Dependencies between subpasses are left to vk_rp_begin_subpass of the destination.
void vk_rp_end_subpass(vk_command_buffer_obj *cmd)
{
   const vk_render_pass_obj *rp = cmd->rp.render_pass;
   const vk_subpass_rec *sp = &rp->subpasses[cmd->rp.subpass];
   vk_rp_end_rendering(cmd);

   vk_scratch<VkMemoryBarrier2> memory(vk_rp_alloc(cmd));
   // Either the dependencies or the single implicit barrier are stored, so one entry more than the
   // dependencies is enough even when there are none.
   if (!vk_rp_scratch(cmd, &memory, rp->dependency_count + 1))
      return;
   uint32_t count = 0;
   for (uint32_t d = 0; d < rp->dependency_count; d++) {
      const vk_subpass_dep &dep = rp->dependencies[d];
      if (dep.src_subpass == cmd->rp.subpass && dep.dst_subpass == VK_SUBPASS_EXTERNAL)
         memory[count++] = vk_memory_barrier(dep.src_stage_mask, dep.src_access_mask,
                                             dep.dst_stage_mask, dep.dst_access_mask);
   }
   if (!count) {
      // Without a dependency to the outside, the final transitions still wait for the writes.
      bool pending = false;
      for (uint32_t r = 0; r < sp->attachment_count && !pending; r++) {
         const vk_rp_att_ref &ref = sp->attachments[r];
         if (ref.attachment == VK_ATTACHMENT_UNUSED)
            continue;
         const vk_rp_attachment &att = rp->attachments[ref.attachment];
         const vk_rp_att_state *st = &cmd->rp.attachment_states[ref.attachment];
         // Only views used for the last time in this subpass count, as the others still have a
         // later subpass to go through before their final transition.
         const uint32_t mask = vk_rp_tracked_views(st, ref.last_views);
         for (uint32_t v = 0; v < VK_RP_MAX_VIEWS; v++)
            if ((mask & (1u << v)) && (st->views[v].layout != att.final_layout ||
                                       st->views[v].stencil_layout != att.final_stencil_layout))
               pending = true;
      }
      // The source covers the writes of the pass. The destination is empty, since work after the
      // pass has asked for no dependency.
      if (pending)
         memory[count++] = vk_memory_barrier(0x10000, 0x500, 0, 0);
   }
   // No image barriers here: the final transitions are recorded by vk_generic_CmdEndRenderPass2,
   // after this barrier.
   vk_rp_barrier(cmd, count, memory.data, 0, nullptr);
}

// A deep copy of the sample locations given at begin, in one block of the default allocator.
VkRenderPassSampleLocationsBeginInfoEXT *vk_rp_copy_sample_locations(
   const VkRenderPassSampleLocationsBeginInfoEXT *in)
{
   // The block holds the header, the attachment entries, the subpass entries and then all sample
   // locations. The sizes of the location lists vary, so they are summed up first.
   size_t size = sizeof(*in) + sizeof(VkAttachmentSampleLocationsEXT) * in->attachmentInitialSampleLocationsCount +
                 sizeof(VkSubpassSampleLocationsEXT) * in->postSubpassSampleLocationsCount;
   for (uint32_t i = 0; i < in->attachmentInitialSampleLocationsCount; i++)
      size += sizeof(VkSampleLocationEXT) *
              in->pAttachmentInitialSampleLocations[i].sampleLocationsInfo.sampleLocationsCount;
   for (uint32_t i = 0; i < in->postSubpassSampleLocationsCount; i++)
      size += sizeof(VkSampleLocationEXT) *
              in->pPostSubpassSampleLocations[i].sampleLocationsInfo.sampleLocationsCount;
   char *block = (char *)vk_alloc(vk_default_alloc_callbacks(), size, 8,
                                  VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!block)
      return nullptr;
   auto *out = (VkRenderPassSampleLocationsBeginInfoEXT *)block;
   *out = *in;
   out->pNext = nullptr;
   // The structures with pointers come first and the plain sample locations last, so each array
   // starts suitably aligned in a block aligned to 8 without padding.
   auto *atts = (VkAttachmentSampleLocationsEXT *)(out + 1);
   auto *subs = (VkSubpassSampleLocationsEXT *)(atts + in->attachmentInitialSampleLocationsCount);
   auto *locs = (VkSampleLocationEXT *)(subs + in->postSubpassSampleLocationsCount);
   // Copies one info and moves the locs cursor past the locations it used. With lists of 4 and 2
   // locations, the first info points to entry 0, the second to entry 4, and the cursor ends at 6.
   // The size computed above must cover the same lists.
   auto copy_info = [&](VkSampleLocationsInfoEXT *dst, const VkSampleLocationsInfoEXT &src) {
      *dst = src;
      // The application's chain is cut, because its structures need not outlive the begin command,
      // while this copy is used until the pass ends.
      dst->pNext = nullptr;
      if (src.sampleLocationsCount)
         memcpy(locs, src.pSampleLocations, sizeof(VkSampleLocationEXT) * src.sampleLocationsCount);
      dst->pSampleLocations = locs;
      locs += src.sampleLocationsCount;
   };
   for (uint32_t i = 0; i < in->attachmentInitialSampleLocationsCount; i++) {
      atts[i].attachmentIndex = in->pAttachmentInitialSampleLocations[i].attachmentIndex;
      copy_info(&atts[i].sampleLocationsInfo, in->pAttachmentInitialSampleLocations[i].sampleLocationsInfo);
   }
   for (uint32_t i = 0; i < in->postSubpassSampleLocationsCount; i++) {
      subs[i].subpassIndex = in->pPostSubpassSampleLocations[i].subpassIndex;
      copy_info(&subs[i].sampleLocationsInfo, in->pPostSubpassSampleLocations[i].sampleLocationsInfo);
   }
   out->pAttachmentInitialSampleLocations = atts;
   out->pPostSubpassSampleLocations = subs;
   return out;
}

} // namespace

// Releases what a pass holds in the command state and clears the pointers, so a second call finds
// nothing left to free. Barriers and tracked views point into the sample locations, so everything
// that uses them must be recorded first.
void vk_cmd_render_pass_state_reset(vk_command_buffer_obj *cmd)
{
   vk_rp_cmd_state &s = cmd->rp;
   // The inline array is part of the command buffer and must not be passed to the allocator.
   if (s.attachment_states && s.attachment_states != s.inline_states)
      vk_free(vk_rp_alloc(cmd), s.attachment_states);
   // The copy was made with the default allocator and not with the device's, so it has to be freed
   // with the default one as well.
   vk_free(vk_default_alloc_callbacks(), s.pass_sample_locations);
   s.attachment_states = nullptr;
   s.pass_sample_locations = nullptr;
   s.render_pass = nullptr;
   s.subpass = 0;
   s.framebuffer = nullptr;
}

// Sets up the tracking state of every attachment and then opens subpass 0. The state lives until
// vk_generic_CmdEndRenderPass2 resets it.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginRenderPass2(
   VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo *pRenderPassBegin,
   const VkSubpassBeginInfo *)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   vk_rp_cmd_state &s = cmd->rp;
   vk_render_pass_obj *rp = vk_render_pass_from_handle(pRenderPassBegin->renderPass);
   vk_framebuffer_obj *fb = vk_framebuffer_from_handle(pRenderPassBegin->framebuffer);
   s.subpass = 0;
   s.render_pass = rp;
   s.framebuffer = fb;
   s.render_area = pRenderPassBegin->renderArea;

   // Small passes use the array inside the command state and allocate nothing.
   s.attachment_states = s.inline_states;
   if (rp->attachment_count > VK_RP_INLINE_ATTACHMENTS) {
      s.attachment_states = (vk_rp_att_state *)vk_alloc(
         vk_rp_alloc(cmd), sizeof(vk_rp_att_state) * rp->attachment_count, 8,
         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      if (!s.attachment_states) {
         vk_command_buffer_set_error(cmd, VK_ERROR_OUT_OF_HOST_MEMORY);
         // A null render pass makes the next-subpass and end commands return early, so nothing
         // touches the missing states. The error itself is kept in the command buffer.
         s.render_pass = nullptr;
         return;
      }
   }
   auto *views = vk_chain_find<VkRenderPassAttachmentBeginInfo>(
      pRenderPassBegin->pNext, VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO);
   // Views given at begin come first, then those of the framebuffer. An imageless framebuffer
   // without any leaves the handles null, and then every attachment is tracked without an image
   // view.
   const VkImageView *handles = views && views->attachmentCount ? views->pAttachments
                                : vk_framebuffer_is_imageless(fb) ? nullptr
                                                                  : fb->attachments;
   for (uint32_t a = 0; a < rp->attachment_count; a++) {
      vk_rp_att_state *st = &s.attachment_states[a];
      memset((void *)st, 0, sizeof(*st));
      st->image_view = handles ? vk_image_view_from_handle(handles[a]) : nullptr;
      // Every entry starts in the initial layout, including views the pass does not use, so later
      // code can test any view without a separate check for validity.
      for (vk_rp_view_layouts &v : st->views) {
         v.layout = rp->attachments[a].initial_layout;
         v.stencil_layout = rp->attachments[a].initial_stencil_layout;
      }
      // Attachments beyond the given clear values keep the zeroes from the memset.
      if (a < pRenderPassBegin->clearValueCount)
         st->clear_value = pRenderPassBegin->pClearValues[a];
   }

   auto *sl = vk_chain_find<VkRenderPassSampleLocationsBeginInfoEXT>(
      pRenderPassBegin->pNext, VK_STRUCTURE_TYPE_RENDER_PASS_SAMPLE_LOCATIONS_BEGIN_INFO_EXT);
   if (sl && (s.pass_sample_locations = vk_rp_copy_sample_locations(sl))) {
      const VkRenderPassSampleLocationsBeginInfoEXT *copy = s.pass_sample_locations;
      for (uint32_t i = 0; i < copy->attachmentInitialSampleLocationsCount; i++) {
         const VkAttachmentSampleLocationsEXT &e = copy->pAttachmentInitialSampleLocations[i];
         // Entries with an index outside the pass are ignored. The others apply only to
         // depth/stencil attachments whose image was created as compatible with sample locations.
         if (e.attachmentIndex >= rp->attachment_count)
            continue;
         vk_rp_att_state *st = &s.attachment_states[e.attachmentIndex];
         if (!(rp->attachments[e.attachmentIndex].aspects & VK_DS_ASPECTS) || !st->image_view ||
             !(st->image_view->image->create_flags & VK_IMAGE_SAMPLE_LOCATIONS_COMPATIBLE))
            continue;
         // The views refer to the copy and not to the application's structure, which may be gone
         // when a later transition uses them.
         for (vk_rp_view_layouts &v : st->views)
            v.sample_locations = &e.sampleLocationsInfo;
      }
   }
   vk_rp_begin_subpass(cmd);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdNextSubpass2(VkCommandBuffer commandBuffer,
                                                     const VkSubpassBeginInfo *,
                                                     const VkSubpassEndInfo *)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   // No pass is active if none was begun or if the begin failed to allocate its states.
   if (!cmd->rp.render_pass)
      return;
   // The subpass index may only move between the two calls, since the end works on the old subpass
   // and the begin on the new one.
   vk_rp_end_subpass(cmd);
   cmd->rp.subpass++;
   vk_rp_begin_subpass(cmd);
}

// Ends the last subpass, moves every attachment to its final layout and drops the state of the
// pass.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndRenderPass2(VkCommandBuffer commandBuffer,
                                                       const VkSubpassEndInfo *)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   const vk_render_pass_obj *rp = cmd->rp.render_pass;
   if (!rp)
      return;
   vk_rp_end_subpass(cmd);
   // Takes the views of the whole pass and not those of the last subpass, because attachments used
   // only by earlier subpasses need their final layout too. Without multiview, entry 0 stands for
   // everything.
   const uint32_t views = rp->view_mask ? rp->view_mask : 1;
   vk_scratch<VkImageMemoryBarrier2> images(vk_rp_alloc(cmd));
   if (vk_rp_scratch(cmd, &images, rp->attachment_count * vk_popcount(views) * 2)) {
      uint32_t count = 0;
      // Covers attachments that no subpass refers to as well; those go straight from the initial
      // to the final layout. Views already in place add no barrier.
      for (uint32_t a = 0; a < rp->attachment_count; a++)
         vk_rp_transition_attachment(cmd, a, views, rp->attachments[a].final_layout,
                                     rp->attachments[a].final_stencil_layout, &count, images.data);
      vk_rp_barrier(cmd, 0, nullptr, count, images.data);
   }
   // Runs even if the scratch array could not be had, so the state is released in every case. It
   // comes after the barrier, which may still point to the sample locations.
   vk_cmd_render_pass_state_reset(cmd);
}

// Wraps the older parameters and goes through the dispatch table, so a driver with its own
// vkCmdBeginRenderPass2 gets the call. The older next-subpass and end commands work in the same
// way.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginRenderPass(
   VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo *pRenderPassBegin,
   VkSubpassContents contents)
{
   const VkSubpassBeginInfo info = {VK_STRUCTURE_TYPE_SUBPASS_BEGIN_INFO, nullptr, contents};
   vk_rp_next<PFN_vkCmdBeginRenderPass2>(vk_command_buffer_from_handle(commandBuffer),
                                         VK_DEVICE_SLOT_CmdBeginRenderPass2)(
      commandBuffer, pRenderPassBegin, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdNextSubpass(VkCommandBuffer commandBuffer,
                                                    VkSubpassContents contents)
{
   const VkSubpassBeginInfo begin = {VK_STRUCTURE_TYPE_SUBPASS_BEGIN_INFO, nullptr, contents};
   const VkSubpassEndInfo end = {VK_STRUCTURE_TYPE_SUBPASS_END_INFO, nullptr};
   vk_rp_next<PFN_vkCmdNextSubpass2>(vk_command_buffer_from_handle(commandBuffer),
                                     VK_DEVICE_SLOT_CmdNextSubpass2)(commandBuffer, &begin, &end);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndRenderPass(VkCommandBuffer commandBuffer)
{
   const VkSubpassEndInfo end = {VK_STRUCTURE_TYPE_SUBPASS_END_INFO, nullptr};
   vk_rp_next<PFN_vkCmdEndRenderPass2>(vk_command_buffer_from_handle(commandBuffer),
                                       VK_DEVICE_SLOT_CmdEndRenderPass2)(commandBuffer, &end);
}

// Forwards to the newer command with an empty end info. A driver that uses this entry must fill
// the CmdEndRendering2KHR slot with its own function, as it is called without a null check.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndRendering(VkCommandBuffer commandBuffer)
{
   const VkRenderingEndInfoKHR end = {VK_STRUCTURE_TYPE_RENDERING_END_INFO_KHR, nullptr};
   vk_rp_next<PFN_vkCmdEndRendering2KHR>(vk_command_buffer_from_handle(commandBuffer),
                                         VK_DEVICE_SLOT_CmdEndRendering2KHR)(commandBuffer, &end);
}

// ---------------------------------------------------------------------------------------------
// Secondary command buffers

const VkCommandBufferInheritanceRenderingInfo *vk_cmd_inheritance_rendering_info(
   VkCommandBufferLevel level, const VkCommandBufferBeginInfo *begin)
{
   // Only a secondary command buffer that continues a render pass inherits rendering state;
   // without inheritance info there is nothing to read.
   if (level == VK_COMMAND_BUFFER_LEVEL_PRIMARY ||
       !(begin->flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) ||
       !begin->pInheritanceInfo)
      return nullptr;
   const VkCommandBufferInheritanceInfo *inh = begin->pInheritanceInfo;
   // A named render pass takes precedence over the chain. The result then points into the render
   // pass object and is valid only as long as that object exists.
   if (inh->renderPass)
      return &vk_render_pass_from_handle(inh->renderPass)->subpasses[inh->subpass].inheritance_info;
   return vk_chain_find<VkCommandBufferInheritanceRenderingInfo>(
      inh->pNext, VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO);
}

// Describes the rendering of the primary from the render pass and framebuffer named at begin, for
// code that needs the real attachments. The result points into out, which must stay in place while
// it is used. Null means that the attachments are not known.
const VkRenderingInfo *vk_cmd_rendering_info_from_inheritance(VkCommandBufferLevel level,
                                                              const VkCommandBufferBeginInfo *begin,
                                                              vk_inherited_rendering *out)
{
   if (level != VK_COMMAND_BUFFER_LEVEL_SECONDARY ||
       !(begin->flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) ||
       !begin->pInheritanceInfo)
      return nullptr;
   const VkCommandBufferInheritanceInfo *inh = begin->pInheritanceInfo;
   // The framebuffer is optional in the inheritance info, and an imageless one has no views to
   // offer, so both cases give null.
   if (!inh->renderPass || !inh->framebuffer)
      return nullptr;
   const vk_framebuffer_obj *fb = vk_framebuffer_from_handle(inh->framebuffer);
   if (vk_framebuffer_is_imageless(fb))
      return nullptr;
   const vk_render_pass_obj *rp = vk_render_pass_from_handle(inh->renderPass);
   const vk_subpass_rec *sp = &rp->subpasses[inh->subpass];
   *out = {};
   VkRenderingInfo &ri = out->info;
   ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
   // The secondary continues a rendering that the primary has begun. The load and store ops below
   // are left at zero, which is LOAD and STORE, so nothing is cleared or discarded.
   ri.flags = VK_RENDERING_RESUMING_BIT;
   // The actual render area is not part of the inheritance info, so the full framebuffer is
   // assumed.
   ri.renderArea = {{0, 0}, {fb->width, fb->height}};
   ri.layerCount = fb->layers;
   ri.viewMask = rp->is_multiview ? sp->view_mask : 0;
   // The arrays in out have a fixed size, so no more than 8 colour attachments are described.
   const uint32_t colors = sp->color_count < 8 ? sp->color_count : 8;
   for (uint32_t i = 0; i < colors; i++) {
      VkRenderingAttachmentInfo &c = out->colors[i];
      c.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
      const vk_rp_att_ref &ref = sp->colors[i];
      // The slot stays in the array with a null view, so the later attachments keep their indices.
      if (ref.attachment == VK_ATTACHMENT_UNUSED)
         continue;
      out->color_flags[i] = vk_rp_att_flags(rp->attachments[ref.attachment].flags);
      c.pNext = &out->color_flags[i];
      c.imageView = fb->attachments[ref.attachment];
      c.imageLayout = (VkImageLayout)ref.layout;
   }
   ri.colorAttachmentCount = colors;
   ri.pColorAttachments = out->colors;
   // Each aspect is described only if the format has it; the pointer of a missing one stays null
   // from the reset above.
   if (const vk_rp_att_ref *ds = sp->depth_stencil; ds && ds->attachment != VK_ATTACHMENT_UNUSED) {
      const uint32_t aspects = rp->attachments[ds->attachment].aspects;
      if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
         out->depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
         out->depth.imageView = fb->attachments[ds->attachment];
         out->depth.imageLayout = (VkImageLayout)ds->layout;
         ri.pDepthAttachment = &out->depth;
      }
      if (aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
         out->stencil.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
         out->stencil.imageView = fb->attachments[ds->attachment];
         out->stencil.imageLayout = (VkImageLayout)ds->stencil_layout;
         ri.pStencilAttachment = &out->stencil;
      }
   }
   const void *chain = nullptr;
   if (sp->msrtss_info.multisampledRenderToSingleSampledEnable)
      chain = &sp->msrtss_info;
   if (const vk_rp_att_ref *f = sp->fragment_shading_rate; f && f->attachment != VK_ATTACHMENT_UNUSED) {
      out->fsr.sType = VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR;
      // Put in front of the render-to-single-sampled info if there is one. That info is the render
      // pass's own, so the description also depends on the render pass staying alive.
      out->fsr.pNext = chain;
      out->fsr.imageView = fb->attachments[f->attachment];
      out->fsr.imageLayout = (VkImageLayout)f->layout;
      out->fsr.shadingRateAttachmentTexelSize = {sp->fsr_texel_size.width, sp->fsr_texel_size.height};
      chain = &out->fsr;
   }
   ri.pNext = chain;
   return &ri;
}

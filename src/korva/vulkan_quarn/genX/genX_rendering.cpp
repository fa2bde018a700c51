// Dynamic rendering begin and end on one generation. Begin turns a VkRenderingInfo into the
// command buffer's rendering record: it reserves and writes the colour attachments' surface
// states, does the load operations the driver does itself (layout transitions of cleared
// attachments, fast and slow colour clears, depth and stencil clears), keeps the surface states'
// clear colour in step with a fast-cleared image, fills the null surface states and emits the
// depth, stencil and HiZ buffer state. End resolves the attachments that name a resolve target and
// empties the record. Load operations other than CLEAR cause no work.
#include <cstring>

#include "korva/devinfo/korva_tracepoints.h"
#include "korva/qsf/qsf_color_pack.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/format/format_desc.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/rendering/render_pass_cmds.h"

namespace {

// The three performance messages of the colour clears, each once per process for this copy.
std::atomic<bool> format_conversion_warning_given{false};
std::atomic<bool> base_level_warning_given{false};
std::atomic<bool> multi_layer_warning_given{false};

constexpr VkImageAspectFlagBits COLOR = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr VkImageAspectFlagBits DEPTH = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkImageAspectFlagBits STENCIL = VK_IMAGE_ASPECT_STENCIL_BIT;

// What begin works out for the whole rendering.
struct rendering_begin {
   ozk_cmdbuf *cmd;
   const VkRenderingInfo *info;
   // Layers that one draw can reach, worked out by ozk_rendering_layers from the view mask and the
   // layer count. It becomes the array length of the colour, depth and stencil views and the depth
   // of the null surfaces.
   uint32_t layers;
   // Starts as the far edge of the render area and is raised by grow_to for each attachment that
   // has a view. The final value is known only after the colour, depth and stencil attachments
   // have been begun, which is why the null surfaces are filled after them.
   uint32_t width, height;
};

uint32_t max_u32(uint32_t a, uint32_t b)
{
   return a > b ? a : b;
}

// A resuming rendering carries on from a suspended one, so its attachments already hold rendered
// contents. The clears are skipped then, and a colour surface takes its clear colour from the
// image just as with LOAD. Reads the flags of the record, so they must be stored before an
// attachment is begun.
bool resuming(const ozk_cmdbuf *cmd)
{
   return cmd->state.rendering.flags & VK_RENDERING_RESUMING_BIT;
}

// The layout an attachment is in before the rendering: the one a chained initial-layout record
// names, else its rendering layout.
VkImageLayout initial_layout(const VkRenderingAttachmentInfo &a)
{
   for (auto *s = (const VkBaseInStructure *)a.pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_RENDERING_INITIAL_LAYOUT_INFO)
         return ((const vk_rendering_initial_layout_info *)s)->initialLayout;
   }
   return a.imageLayout;
}

void grow_to(rendering_begin &rb, const ozk_image_view_obj *v)
{
   rb.width = max_u32(rb.width, v->vk.extent.width);
   rb.height = max_u32(rb.height, v->vk.extent.height);
   // Sample counts are single bits, so attachments of equal count leave the value as it is: 4 | 4
   // stays 4. The field has to be 0 before the first attachment, or the count of an earlier
   // rendering would be mixed in.
   rb.cmd->state.rendering.samples |= v->image->vk.samples;
}

// Calls fn(first layer, count) once for the rendering's layers, or once per view with multiview.
template <typename F>
void for_each_slice(uint32_t view_mask, uint32_t base_layer, uint32_t layer_count, F fn)
{
   // A mask of 0 means no multiview, not an empty set of views: fn then gets the whole layer range
   // in one call.
   if (view_mask == 0) {
      fn(base_layer, layer_count);
      return;
   }
   // m & (m - 1) drops the lowest set bit, so views are visited in rising order. Mask 0b101 with
   // base layer 4 gives fn(4, 1) and then fn(6, 1); layer_count plays no part here.
   for (uint32_t m = view_mask; m; m &= m - 1)
      fn(base_layer + (uint32_t)__builtin_ctz(m), 1u);
}

// The clear colour with every channel the view's format lacks set to 0.
qsf_color_value present_channels(const VkClearColorValue &clear, qsf_format format)
{
   // Copied as raw bits, so float, signed and unsigned clear values are treated alike. Opaque
   // black (0, 0, 0, 1) for a format without alpha becomes four zero words, and the colour tests
   // of can_fast_clear and the stored clear colour then see plain zero.
   qsf_color_value c;
   memcpy(c.u32, clear.uint32, sizeof(c.u32));
   const qsf_format_layout *layout = qsf_format_get_layout(format);
   for (uint32_t ch = 0; ch < 4; ch++) {
      if (layout->channels[ch].bits == 0)
         c.u32[ch] = 0;
   }
   return c;
}

// Whether the first slice of a cleared colour attachment can be fast-cleared; the tests in order,
// the last two with a performance message when they fail.
bool can_fast_clear(const rendering_begin &rb, const ozk_image_view_obj *v, VkImageLayout layout,
                    qsf_color_value color)
{
   // Reads the view mask and render area from the record, so CmdBeginRendering has to store them
   // first. The two messages for refused clears come after the silent tests, so they are given
   // only for attachments that would otherwise have qualified up to that point.
   const ozk_rendering_state &r = rb.cmd->state.rendering;
   const ozk_image_obj *img = v->image;
   const qsf_view &view = v->planes[0].view;
   // The fast clear covers the first slice, which is view 0. When view 0 is not in the mask, that
   // slice is not part of the rendering and its contents must stay.
   if (r.view_mask != 0 && !(r.view_mask & 1))
      return false;
   // A fast clear is recorded in the auxiliary surface, so an image without one has nowhere to
   // keep it.
   if (img->planes[0].aux_usage == QSF_AUX_USAGE_NONE)
      return false;
   // The slices of a 3D image are its depth at the view's level: depth 16 at level 2 leaves 16 >>
   // 2 = 4. The larger of this and the array layer count bounds the base layer, so one test serves
   // array and 3D images.
   const uint32_t depth_layers = img->vk.extent.depth >> view.base_level;
   if (view.base_level >= img->vk.mip_levels ||
       view.base_array_layer >= max_u32(img->vk.array_layers, depth_layers))
      return false;
   // Asked for the layout used during the rendering, not the one the image comes from, because the
   // cleared blocks have to stay valid while that layout is in force.
   const ozk_fast_clear_kind kind =
      ozk_fast_clear_kind_for_layout(rb.cmd->device->info, img, COLOR, layout);
   if (kind == OZK_FAST_CLEAR_NONE)
      return false;
   // This kind admits only the all-zero colour: a clear to (0, 0, 0, 0) goes on to the next test,
   // one to (1, 0, 0, 0) is refused.
   if (kind == OZK_FAST_CLEAR_DEFAULT_VALUE && !qsf_color_value_all_zero(color, view.format))
      return false;
   const VkRect2D &area = r.render_area;
   // The fast clear takes no rectangle and covers the slice whole, so a smaller render area would
   // lose the pixels outside it. With a 256x256 view, an area of 256x128 is refused.
   if (area.offset.x != 0 || area.offset.y != 0 || area.extent.width != v->vk.extent.width ||
       area.extent.height != v->vk.extent.height)
      return false;
   // Each channel has to be 0 or 1: (1, 0, 0, 1) passes, (0.5, 0, 0, 1) does not and is cleared
   // the slow way.
   if (!qsf_color_value_only_zero_one(color, view.format))
      return false;
   const qsf_format image_format = img->planes[0].primary_surface.surf.format;
   // The view may reinterpret the image's format or swizzle its channels. The colour is then
   // encoded once as the image's format and once, with the swizzle undone, as the view's; only
   // equal bits mean the same pixel whichever format is used later.
   if (image_format != view.format || view.swizzle != QSF_SWIZZLE_IDENTITY) {
      // Zeroed because a format narrower than 128 bits may leave the upper words unwritten, and
      // memcmp looks at all four.
      uint32_t in_image[4] = {}, in_view[4] = {};
      qsf_color_value_encode_for_format(color, image_format, in_image);
      qsf_color_value_encode_for_format(qsf_color_value_unswizzle(color, view.swizzle),
                                        view.format, in_view);
      if (memcmp(in_image, in_view, sizeof(in_image)) != 0) {
         ozk_genx_perf_warn_once(
            &format_conversion_warning_given, &v->vk.base, __LINE__,
            "Cannot fast-clear to colors which would require format conversion on resolve");
         return false;
      }
   }
   // The fast clear and the clear colour recorded with it are for level 0 and layer 0 of the
   // image, so a view that starts elsewhere is refused.
   if (view.base_level != 0 || view.base_array_layer != 0) {
      ozk_genx_perf_warn_once(&base_level_warning_given, &img->vk.base, __LINE__,
                              "Rendering with multi-lod or multi-layer framebuffer with "
                              "LOAD_OP_LOAD and baseMipLevel > 0 or baseArrayLayer > 0.  Not "
                              "fast clearing.");
      return false;
   }
   // Further layers bring a message but do not prevent the fast clear; clear_color_attachment
   // clears the rest of them with slow clears.
   if (rb.layers > 1)
      ozk_genx_perf_warn_once(&multi_layer_warning_given, &img->vk.base, __LINE__,
                              "Rendering to a multi-layer framebuffer with LOAD_OP_CLEAR.  Only "
                              "fast-clearing the first slice");
   return true;
}

// The load-operation clear of a colour attachment; a fast clear leaves its colour in *surface_color.
void clear_color_attachment(const rendering_begin &rb, const VkRenderingAttachmentInfo &a,
                            const ozk_image_view_obj *v, VkImageLayout old_layout,
                            qsf_aux_usage aux_usage, qsf_color_value *surface_color)
{
   // The order is decision, layout transition, fast clear of the first slice, then slow clears.
   // The colour tests use the reduced colour from present_channels, and the same value is handed
   // to both kinds of clear.
   ozk_cmdbuf *cmd = rb.cmd;
   const ozk_rendering_state &r = cmd->state.rendering;
   const ozk_image_obj *img = v->image;
   const qsf_view &view = v->planes[0].view;
   const qsf_color_value color = present_channels(a.clearValue.color, view.format);
   // Decided ahead of the transition, which takes the answer as its last argument and so knows
   // that a fast clear of the first slice follows.
   const bool fast = can_fast_clear(rb, v, a.imageLayout, color);

   const uint32_t base_level = v->vk.base_mip_level;
   const uint32_t base_layer = v->vk.base_array_layer;
   // Done before the clears, since they write the image as it is laid out for rendering. Only the
   // view's base level is moved, and with multiview only the layers of views in the mask.
   if (old_layout != a.imageLayout) {
      for_each_slice(r.view_mask, base_layer, r.layer_count, [&](uint32_t first, uint32_t count) {
         OZK_GENX(transition_color_image)(cmd, img, COLOR, base_level, 1, first, count,
                                          old_layout, a.imageLayout, VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED, fast);
      });
   }

   // What the slow clear still has to cover; without a fast clear this is the whole rendering.
   uint32_t slow_mask = r.view_mask;
   uint32_t slow_base = base_layer;
   uint32_t slow_count = r.layer_count;
   if (fast) {
      *surface_color = color;
      // Level 0 and layer 0 can be written out here because can_fast_clear refuses a view with any
      // other base. The pass differs by sample count: single-sampled images go through the colour
      // compression pass, others through the multisample one.
      if (img->vk.samples == VK_SAMPLE_COUNT_1_BIT)
         ozk_image_color_compression_pass(cmd, img, view.format, view.swizzle, COLOR, 0, 0, 1,
                                          QSF_AUX_OP_FAST_CLEAR, &color, false);
      else
         ozk_image_msaa_compression_pass(cmd, img, view.format, view.swizzle, COLOR, 0, 1,
                                         QSF_AUX_OP_FAST_CLEAR, &color, false);
      // Kept with the image as well as in the surface state, because a later rendering that loads
      // this image copies the colour from there in copy_fast_clear_dwords.
      OZK_GENX(set_image_clear_color)(cmd, img, COLOR, color);
      // Records which colours the image may now hold in fast-cleared blocks. An all-zero colour
      // allows the narrower kind; a colour such as (1, 1, 1, 1) needs the general one.
      OZK_GENX(set_image_fast_clear_kind)(cmd, img, COLOR,
                                          qsf_color_value_all_zero(color, view.format)
                                             ? OZK_FAST_CLEAR_DEFAULT_VALUE
                                             : OZK_FAST_CLEAR_ANY);
      slow_mask &= ~1u;
      // The first slice is done. Without multiview, three layers from layer 0 leave base 1 and
      // count 2, while a single layer leaves count 0 and no slow clear.
      slow_base++;
      slow_count = slow_count ? slow_count - 1 : 0;
   }
   const VkRect2D &area = r.render_area;
   // Unlike the fast clear, this one is limited to the render area, so pixels of the slice outside
   // it keep their contents.
   const auto slow_clear = [&](uint32_t first, uint32_t count) {
      ozk_image_blit_clear_color(cmd, img, COLOR, aux_usage, view.format, view.swizzle, base_level,
                                 first, count, area.offset.x, area.offset.y, area.extent.width,
                                 area.extent.height, color);
   };
   if (r.view_mask)
      for_each_slice(slow_mask, base_layer, 1, slow_clear);
   else if (slow_count > 0)
      slow_clear(slow_base, slow_count);
}

// Records the addresses a surface state holds: the main one as relocation or dependency by the
// mode, the auxiliary and clear-colour ones (when present) always as relocations.
void add_attachment_surface_relocs(ozk_cmdbuf *cmd, const ozk_surface_state_record &rec)
{
   ozk_logical_device *device = cmd->device;
   const qsf_device &q = device->qsf_dev;
   const VkAllocationCallbacks *alloc = cmd->batch.alloc;
   // Offset of the surface state in its pool; each relocation is recorded at this plus the offset
   // of the address field. A state at 256 with its address field at byte 32 would be recorded at
   // 288.
   const uint32_t base = (uint32_t)rec.state.offset;
   VkResult result = VK_SUCCESS;
   if (rec.address.bo) {
      // With relocations the place of the address is recorded together with its target. Otherwise
      // the buffer is only marked as used by the command buffer, with no place to patch.
      if (KORVA_VERX10 < 80 || device->physical->use_relocations)
         result = ozk_reloc_table_add_address(&cmd->surface_relocs, alloc, base + q.ss_addr_offset,
                                              rec.address.bo, (uint32_t)rec.address.offset,
                                              nullptr);
      else
         result = ozk_reloc_table_mark_bo(&cmd->surface_relocs, alloc, ozk_bo_unwrap(rec.address.bo));
      // Errors are gathered in the batch status, as begin has no return value to carry them.
      ozk_batch_set_error(&cmd->batch, result);
   }
   // A field offset of 0 stands for a surface state without such a field, so nothing is recorded
   // for it; the clear-colour address below follows the same rule.
   if (rec.aux_address.bo && q.ss_aux_addr_offset)
      ozk_batch_set_error(&cmd->batch, ozk_reloc_table_add_address(
                                          &cmd->surface_relocs, alloc, base + q.ss_aux_addr_offset,
                                          rec.aux_address.bo, (uint32_t)rec.aux_address.offset,
                                          nullptr));
   if (rec.clear_address.bo && q.ss_clear_state_offset)
      ozk_batch_set_error(&cmd->batch, ozk_reloc_table_add_address(
                                          &cmd->surface_relocs, alloc,
                                          base + q.ss_clear_state_offset, rec.clear_address.bo,
                                          (uint32_t)rec.clear_address.offset, nullptr));
}

// The surface state was packed with a zero clear colour; the image keeps its true one in its
// fast-clear state, which the command streamer copies into the surface state.
void copy_fast_clear_dwords(ozk_cmdbuf *cmd, const ozk_image_obj *img,
                            const ozk_surface_state_record &rec)
{
   ozk_logical_device *device = cmd->device;
   const qsf_device &q = device->qsf_dev;
   // Rounded up to whole dwords for the copy: 6 becomes 8, 16 stays 16. A size of 0 stays 0 and
   // ends the function, as does an image without fast-clear memory.
   const uint32_t size = (q.ss_clear_value_size + 3u) & ~3u;
   const ozk_gpu_addr src = ozk_image_range_address(img, img->planes[0].fast_clear_memory_range);
   if (size == 0 || !src.bo)
      return;
#if KORVA_VERX10 < 80
   // The stall is flushed out at once and not left pending, because it has to stand in the batch
   // ahead of the copy.
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL,
                                   "after copy_fast_clear_dwords. Avoid potential hang");
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
#endif
   // The destination lies inside the surface state, so the state must already be packed: packing
   // it after this point would put the zero colour in place of the copied one.
   const ozk_gpu_addr dst =
      ozk_state_heap_address(device->surface_state_pool, rec.state.offset + q.ss_clear_value_offset);
   // Copied by the GPU because the image's clear colour is whatever earlier commands have left
   // there when this one runs, which is not known while recording.
   OZK_GENX(cmd_copy_gpu_data)(&cmd->batch, device, dst.bo, dst.offset, src.bo, src.offset, size);
   // Left pending for the next flush, so that a draw does not use a cached surface state that
   // still holds the zero clear colour.
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_STATE_CACHE_INVALIDATE,
                                   "after copy_fast_clear_dwords surface state update");
}

void begin_color_attachment(rendering_begin &rb, uint32_t i)
{
   // Works on the slot that alloc_attachment_surface_states set aside for this index. The clear
   // has to come before the surface state is written, since a fast clear decides the colour packed
   // into it.
   ozk_cmdbuf *cmd = rb.cmd;
   ozk_rendering_state &r = cmd->state.rendering;
   const VkRenderingAttachmentInfo &a = rb.info->pColorAttachments[i];
   ozk_image_view_obj *v = ozk_image_view_from_handle(a.imageView);
   if (!v)
      return; // the null surface state stands in for it
   const ozk_image_obj *img = v->image;
   const VkImageLayout old_layout = initial_layout(a);
   grow_to(rb, v);
   const qsf_aux_usage aux_usage = ozk_aux_usage_for_layout(
      cmd->device->info, img, COLOR, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, a.imageLayout);
   // Stays zero unless a fast clear sets it. For a loaded or resumed attachment the true colour is
   // copied in afterwards.
   qsf_color_value surface_color = {};
   if (a.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR && !resuming(cmd))
      clear_color_attachment(rb, a, v, old_layout, aux_usage, &surface_color);

   // The fields are set one by one and the record is not reset as a whole, because
   // surface_state.state already points at the memory reserved for this attachment.
   ozk_attachment_state &att = r.color_atts[i];
   att.format = v->vk.format;
   att.image_view = v;
   att.layout = a.imageLayout;
   att.aux_usage = aux_usage;
   // A copy, so that the array length of this rendering does not change the view object, which
   // other renderings may use.
   qsf_view view = v->planes[0].view;
   view.array_len = rb.layers;
   const VkResult result = ozk_image_view_surface_state_write(
      cmd->device, img, COLOR, &view, QSF_USAGE_RT, aux_usage, &surface_color, 0,
      &att.surface_state, nullptr);
   ozk_batch_set_error(&cmd->batch, result);
   add_attachment_surface_relocs(cmd, att.surface_state);
   // Level 0 and layer 0 are where can_fast_clear allows a fast clear, so other views keep the
   // zero colour. DONT_CARE copies nothing, and CLEAR has already passed its colour through
   // surface_color.
   if ((a.loadOp == VK_ATTACHMENT_LOAD_OP_LOAD || resuming(cmd)) &&
       img->planes[0].aux_usage != QSF_AUX_USAGE_NONE && view.base_level == 0 &&
       view.base_array_layer == 0)
      copy_fast_clear_dwords(cmd, img, att.surface_state);
   // Only noted here; the resolve itself is done by CmdEndRendering, which finds its work by the
   // resolve mode.
   if (a.resolveMode != VK_RESOLVE_MODE_NONE) {
      att.resolve_mode = a.resolveMode;
      att.resolve_image_view = ozk_image_view_from_handle(a.resolveImageView);
      att.resolve_layout = a.resolveImageLayout;
   }
}

// One depth or stencil attachment as begin sees it.
struct ds_attachment {
   const VkRenderingAttachmentInfo *info; // null without a view
   ozk_image_view_obj *view;
   VkImageLayout old_layout;
   qsf_aux_usage aux_usage;
};

ds_attachment ds_attachment_of(const ozk_cmdbuf *cmd, const VkRenderingAttachmentInfo *a,
                               VkImageAspectFlagBits aspect)
{
   // A missing attachment and one with a null view handle come out the same, with a null view,
   // which is what the callers test.
   ozk_image_view_obj *v = a ? ozk_image_view_from_handle(a->imageView) : nullptr;
   if (!v)
      return {};
   return {a, v, initial_layout(*a),
           ozk_aux_usage_for_layout(cmd->device->info, v->image, aspect,
                                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, a->imageLayout)};
}

void depth_transition(const rendering_begin &rb, const ds_attachment &d)
{
   const ozk_image_obj *img = d.view->image;
   // Without an auxiliary surface or a change of layout there is nothing to resolve. This function
   // is called from clear_depth_stencil alone, so a rendering that clears neither aspect does not
   // come here.
   if (d.old_layout == d.info->imageLayout ||
       img->planes[ozk_image_aspect_to_plane(img, DEPTH)].aux_usage == QSF_AUX_USAGE_NONE)
      return;
   const ozk_rendering_state &r = rb.cmd->state.rendering;
   for_each_slice(r.view_mask, d.view->vk.base_array_layer, r.layer_count,
                  [&](uint32_t first, uint32_t count) {
                     OZK_GENX(resolve_depth_layout_change)(rb.cmd, img, first, count, d.old_layout,
                                                           d.info->imageLayout);
                  });
}

#if KORVA_VERX10 >= 80
// The HiZ clear, for a depth clear (of depth 1.0) that covers what the HiZ data does.
bool hiz_clear_allowed(const rendering_begin &rb, const ds_attachment &d, float depth_value)
{
   // Called only when depth is being cleared, so the view and its attachment info are present. A
   // refusal is no error: the depth is cleared by the ordinary path.
   const ozk_image_obj *img = d.view->image;
   const qsf_aux_usage usage = ozk_aux_usage_for_layout(
      rb.cmd->device->info, img, DEPTH, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
      d.info->imageLayout);
   if (!qsf_aux_usage_supports_fast_clear(usage))
      return false;
   // For this format the render area has to cover the whole view; other formats go on with a
   // partial area.
   if (d.view->vk.format == VK_FORMAT_D16_UNORM) {
      // The view's extent is already that of its base level.
      const VkRect2D &area = rb.cmd->state.rendering.render_area;
      if (area.offset.x > 0 || area.offset.y > 0 || area.extent.width != d.view->vk.extent.width ||
          area.extent.height != d.view->vk.extent.height)
         return false;
   }
   // Must match the depth_clear_value that emit_depth_stencil programs. Blocks cleared through HiZ
   // stand for that value, so a clear to 0.5 done this way would read back as 1.0.
   if (depth_value != 1.0f)
      return false;
   // What remains is limited to 3D and multisampled images; a single-sampled 2D depth image takes
   // the ordinary clear.
   return img->vk.image_type == VK_IMAGE_TYPE_3D || img->vk.samples != VK_SAMPLE_COUNT_1_BIT;
}
#endif

void clear_depth_stencil(const rendering_begin &rb, const ds_attachment &d, const ds_attachment &s,
                         VkImageAspectFlags aspects, float depth_value, uint8_t stencil_value)
{
   ozk_cmdbuf *cmd = rb.cmd;
   const ozk_rendering_state &r = cmd->state.rendering;
   // Vulkan requires the same view when both depth and stencil attachments are bound, so one image
   // and one call per slice serve both aspects.
   const ozk_image_view_obj *v = d.view ? d.view : s.view;
   const ozk_image_obj *img = v->image;
   const VkRect2D &area = r.render_area;
   bool hiz = false;
#if KORVA_VERX10 >= 80
   // The aspect test comes first because hiz_clear_allowed reads the depth view, which is null in
   // a stencil-only rendering.
   hiz = (aspects & DEPTH) && hiz_clear_allowed(rb, d, depth_value);
   if ((aspects & DEPTH) && !hiz)
      depth_transition(rb, d);
#else
   // Here the depth is moved to its new layout even when only stencil is cleared, whereas
   // generation 8 does so only for an ordinary depth clear.
   if (d.view)
      depth_transition(rb, d);
   if (s.view && s.old_layout != s.info->imageLayout && ozk_layout_stencil_writable(s.old_layout) &&
       !ozk_layout_stencil_writable(s.info->imageLayout)) {
      const ozk_image_obj *simg = s.view->image;
      const ozk_image_plane &plane = simg->planes[ozk_image_aspect_to_plane(simg, STENCIL)];
      // A plane with no memory has no surface to copy from, and one without a shadow has no copy
      // to refresh.
      if (plane.primary_surface.memory_range.size != 0 && ozk_image_plane_has_shadow(plane))
         for_each_slice(r.view_mask, s.view->vk.base_array_layer, r.layer_count,
                        [&](uint32_t first, uint32_t count) {
                           ozk_image_refresh_stencil_shadow(cmd, simg, STENCIL,
                                                            s.view->vk.base_mip_level, 1, first,
                                                            count);
                        });
   }
#endif
   for_each_slice(r.view_mask, v->vk.base_array_layer, r.layer_count,
                  [&](uint32_t first, uint32_t count) {
                     // The choice holds for both aspects of the call: when depth goes through HiZ,
                     // stencil is cleared by the same call. No depth value is passed then, as
                     // hiz_clear_allowed admits only 1.0.
                     if (hiz)
                        ozk_image_depth_aux_fast_clear(cmd, img, aspects, v->vk.base_mip_level,
                                                       first, count, area.offset.x, area.offset.y,
                                                       area.extent.width, area.extent.height,
                                                       stencil_value);
                     else
                        ozk_image_blit_clear_depth_stencil(
                           cmd, img, aspects, d.aux_usage, v->vk.base_mip_level, first, count,
                           area.offset.x, area.offset.y, area.extent.width, area.extent.height,
                           depth_value, stencil_value);
                  });
}

void record_attachment(ozk_attachment_state &att, const ds_attachment &a)
{
   // Reset first, so that a rendering without this aspect does not inherit the view or resolve
   // mode of an earlier one, which end would act on.
   att = {};
   if (!a.view)
      return;
   att.format = a.view->vk.format;
   att.image_view = a.view;
   att.layout = a.info->imageLayout;
   att.aux_usage = a.aux_usage;
   if (a.info->resolveMode != VK_RESOLVE_MODE_NONE) {
      att.resolve_mode = a.info->resolveMode;
      att.resolve_image_view = ozk_image_view_from_handle(a.info->resolveImageView);
      att.resolve_layout = a.info->resolveImageLayout;
   }
}

void begin_depth_stencil(rendering_begin &rb, ds_attachment *d, ds_attachment *s)
{
   ozk_cmdbuf *cmd = rb.cmd;
   *d = ds_attachment_of(cmd, rb.info->pDepthAttachment, DEPTH);
   *s = ds_attachment_of(cmd, rb.info->pStencilAttachment, STENCIL);
   // One view is enough for the extent and sample count, since depth and stencil attachments that
   // are both bound share it.
   if (d->view)
      grow_to(rb, d->view);
   else if (s->view)
      grow_to(rb, s->view);
   // Stays empty for a resumed rendering and for load operations other than CLEAR, and then no
   // clear or layout change is recorded.
   VkImageAspectFlags aspects = 0;
   if (!resuming(cmd)) {
      if (d->view && d->info->loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR)
         aspects |= DEPTH;
      if (s->view && s->info->loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR)
         aspects |= STENCIL;
   }
   if (aspects) {
      // The 0 for a missing view is a placeholder: its aspect bit is not set, so that value is not
      // meant for any surface.
      const float depth_value = d->view ? d->info->clearValue.depthStencil.depth : 0.0f;
      // Stencil holds 8 bits, so higher bits of the clear value are dropped: 0x1ff clears to 0xff.
      const uint8_t stencil_value =
         s->view ? (uint8_t)(s->info->clearValue.depthStencil.stencil & 0xff) : 0;
      clear_depth_stencil(rb, *d, *s, aspects, depth_value, stencil_value);
   }
   record_attachment(cmd->state.rendering.depth_att, *d);
   record_attachment(cmd->state.rendering.stencil_att, *s);
}

void fill_null_states(const rendering_begin &rb)
{
   ozk_cmdbuf *cmd = rb.cmd;
   ozk_rendering_state &r = cmd->state.rendering;
   const qsf_device &q = cmd->device->qsf_dev;
   // Sized to the final extent, the larger of render area and attachments in each direction: an
   // area reaching 64x64 with a 128x32 attachment gives 128x64.
   qsf_null_fill_state_info null = {};
   null.width = rb.width;
   null.height = rb.height;
   null.depth = rb.layers;
   if (r.null_surface_state.map)
      q.null_fill_state_s(&q, r.null_surface_state.map, &null);
   for (uint32_t i = 0; i < r.color_att_count; i++) {
      // Only slots with a null view are filled; the others hold the real surface state that
      // begin_color_attachment wrote. The slot must be filled, or a draw to this index would use
      // whatever the reserved memory held.
      if (rb.info->pColorAttachments[i].imageView == VK_NULL_HANDLE &&
          r.color_atts[i].surface_state.state.map)
         q.null_fill_state_s(&q, r.color_atts[i].surface_state.state.map, &null);
   }
}

bool bo_external(const ozk_kernel_bo *bo)
{
   // The flag is read from the unwrapped buffer. A null buffer counts as internal, so callers may
   // pass an address without one.
   return bo && (ozk_bo_unwrap(const_cast<ozk_kernel_bo *>(bo))->bits & OZK_BO_EXTERNAL);
}

// A surface's address written at byte offset of the packet block, recorded against its buffer.
uint64_t packet_address(ozk_cmdbuf *cmd, uint32_t *packet, uint32_t offset, ozk_gpu_addr a)
{
   // The offset is in bytes while packet counts dwords, hence the division: byte 8 is packet + 2.
   // The returned address also has to go into the emit info, from which the packets are packed.
   return OZK_GENX(batch_write_address)(&cmd->batch, packet + offset / 4, a.bo, a.offset);
}

void emit_depth_stencil(const rendering_begin &rb, const ds_attachment &d, const ds_attachment &s)
{
   ozk_cmdbuf *cmd = rb.cmd;
   const qsf_device &q = cmd->device->qsf_dev;
   // Reserved before the addresses are worked out, because each one is recorded against its place
   // in this block. On failure nothing may be written.
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, q.ds_size / 4);
   if (!dw)
      return;
   // Starts zeroed and is emitted even without a depth or stencil view, so that the buffers of an
   // earlier rendering do not stay programmed.
   qsf_depth_stencil_hiz_emit_info e = {};
   qsf_view view = {};
   e.mocs = qsf_cache_control_for_usage(&q, QSF_USAGE_DEPTH, false);
   if (d.view) {
      const ozk_image_obj *img = d.view->image;
      const ozk_image_plane &plane = img->planes[ozk_image_aspect_to_plane(img, DEPTH)];
      view = d.view->planes[0].view;
      const ozk_gpu_addr address = ozk_image_range_address(img, plane.primary_surface.memory_range);
      e.depth_surf = &plane.primary_surface.surf;
      e.depth_address = packet_address(cmd, dw, q.ds_depth_offset, address);
      e.mocs = qsf_cache_control_for_usage(&q, QSF_USAGE_DEPTH, bo_external(address.bo));
      e.hiz_usage = d.aux_usage;
      if (d.aux_usage != QSF_AUX_USAGE_NONE) {
         e.hiz_surf = &plane.aux_surface.surf;
         e.hiz_address = packet_address(cmd, dw, q.ds_hiz_offset,
                                        ozk_image_range_address(img, plane.aux_surface.memory_range));
         // The counterpart of the 1.0 test in hiz_clear_allowed; the two must change together.
         e.depth_clear_value = 1.0f;
      }
   }
   if (s.view) {
      const ozk_image_obj *img = s.view->image;
      const ozk_image_plane &plane = img->planes[ozk_image_aspect_to_plane(img, STENCIL)];
      // Depth sets the view when present, and stencil supplies it only in a stencil-only
      // rendering.
      if (!d.view)
         view = s.view->planes[0].view;
      const ozk_gpu_addr address = ozk_image_range_address(img, plane.primary_surface.memory_range);
      e.stencil_surf = &plane.primary_surface.surf;
      e.stencil_address = packet_address(cmd, dw, q.ds_stencil_offset, address);
      e.stencil_aux_usage = plane.aux_usage;
      // There is one cache control for the whole block, so with both aspects bound the stencil's
      // replaces the depth's.
      e.mocs = qsf_cache_control_for_usage(&q, QSF_USAGE_STENC, bo_external(address.bo));
   }
   view.array_len = rb.layers;
   e.view = &view;
   q.emit_depth_stencil_hiz_s(&q, dw, &e);
   cmd->state.hiz_enabled = d.aux_usage == QSF_AUX_USAGE_HIZ ||
                            d.aux_usage == QSF_AUX_USAGE_HIZ_CCS_WRITE_THROUGH ||
                            d.aux_usage == QSF_AUX_USAGE_HIZ_CCS;
}

bool any_pure_int_attachment(const ozk_rendering_state &r)
{
   for (uint32_t i = 0; i < r.color_att_count; i++) {
      const VkFormat f = r.color_atts[i].format;
      // A null attachment keeps the undefined format from the reset in
      // alloc_attachment_surface_states and is passed over. The formats are those
      // begin_color_attachment has recorded, so this runs after the loop over the attachments.
      if (f != VK_FORMAT_UNDEFINED && util_format_desc_is_pure_int(vk_format_to_internal_format(f)))
         return true;
   }
   return false;
}

void reset_rendering(ozk_rendering_state &r)
{
   r.view_mask = 0; // a query after the render pass instance covers one query again
   r.layer_count = 0;
   r.samples = 0;
   // The entries of color_atts keep their old contents; a count of 0 puts them out of reach, and
   // the next allocation resets each one it uses.
   r.color_att_count = 0;
   r.render_area = {};
   r.depth_att = {};
   r.stencil_att = {};
   r.null_surface_state = {};
}

} // namespace

VkResult OZK_GENX(alloc_attachment_surface_states)(ozk_cmdbuf *cmd, uint32_t count)
{
   const qsf_device &q = cmd->device->qsf_dev;
   // Rounded up so that each state in the block is aligned: size 40 with alignment 32 gives a
   // stride of 64.
   const uint32_t stride = (q.ss_size + q.ss_align - 1u) / q.ss_align * q.ss_align;
   ozk_rendering_state &r = cmd->state.rendering;
   ozk_state_slice block = {};
   // One block holds the null state in slot 0 and colour attachment i in slot i + 1. With a stride
   // of 64 and two attachments it is 192 bytes, with the colours at 64 and 128. The count must not
   // exceed the size of color_atts; CmdBeginRendering clamps it.
   ozk_state_linear_take(&cmd->surface_state_alloc, (count + 1) * stride, q.ss_align, &block);
   if (!block.map) {
      // The record still has its former attachment count here, so the caller must stop on any
      // result but success.
      ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
      return cmd->batch.status;
   }
   r.att_states = block;
   r.null_surface_state = {block.offset, q.ss_size, block.map, block.index};
   r.color_att_count = count;
   for (uint32_t i = 0; i < count; i++) {
      // Clears the format, view and resolve mode of an earlier rendering before the new memory is
      // attached; begin_color_attachment relies on this for null views and unset resolve modes.
      r.color_atts[i] = {};
      r.color_atts[i].surface_state.state = {block.offset + (int32_t)((i + 1) * stride), q.ss_size,
                                             (char *)block.map + (i + 1) * stride, block.index};
   }
   r.depth_att = {};
   r.stencil_att = {};
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBeginRendering)(VkCommandBuffer commandBuffer,
                                                       const VkRenderingInfo *pRenderingInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Rendering needs a graphics queue; on another one the error is kept in the batch and nothing
   // is recorded.
   if (!(cmd->queue_family->queueFlags & VK_QUEUE_GRAPHICS_BIT)) {
      ozk_batch_set_error(&cmd->batch, VK_ERROR_UNKNOWN);
      return;
   }
   if (cmd->measure)
      ozk_measure_rendering_begins(cmd);
   if (const uint32_t kinds = ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_RENDER_PASS))
      korva_tp_emit_begin_render_pass(&cmd->trace, kinds);

   ozk_rendering_state &r = cmd->state.rendering;
   // The record is filled before any attachment is begun, because the clears, the layout
   // transitions and the resuming test read the flags, area, mask and layer count from it.
   r.flags = pRenderingInfo->flags;
   r.render_area = pRenderingInfo->renderArea;
   r.view_mask = pRenderingInfo->viewMask;
   r.layer_count = pRenderingInfo->layerCount;
   r.samples = 0;
   rendering_begin rb = {cmd, pRenderingInfo, ozk_rendering_layers(r.view_mask, r.layer_count), 0, 0};
   // Extra attachments are left out, so that no index runs past color_atts.
   const uint32_t count = pRenderingInfo->colorAttachmentCount < OZK_MAX_COLOR_ATTACHMENTS
                             ? pRenderingInfo->colorAttachmentCount
                             : OZK_MAX_COLOR_ATTACHMENTS;
   if (OZK_GENX(alloc_attachment_surface_states)(cmd, count) != VK_SUCCESS)
      return;
   const VkRect2D &area = r.render_area;
   // The far edge, not the extent: offset 16 with width 64 gives 80. The minimum of 1 keeps a null
   // surface from having a zero size when the area is empty.
   rb.width = max_u32((uint32_t)area.offset.x + area.extent.width, 1);
   rb.height = max_u32((uint32_t)area.offset.y + area.extent.height, 1);
   // Selected before the first clear, so that the clears and the depth packets below are recorded
   // in 3D mode.
   OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_3D);

   for (uint32_t i = 0; i < count; i++)
      begin_color_attachment(rb, i);
   cmd->state.has_int_color_att = any_pure_int_attachment(r);
   ds_attachment d, s;
   begin_depth_stencil(rb, &d, &s);
   fill_null_states(rb);

   // The attachments and their formats may have changed, so the next draw has to emit the pipeline
   // and render target state again.
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_PIPELINE | OZK_GFX_DIRTY_RENDER_TARGETS;
#if KORVA_VERX10 < 80
   cmd->state.vb_dirty = ~0ull;
   OZK_GENX(cmd_buffer_emit_gfx7_depth_flush)(cmd);
#endif
   // Comes after the clears, so the depth state of this rendering is the last one programmed
   // before its draws.
   emit_depth_stencil(rb, d, s);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEndRendering)(VkCommandBuffer commandBuffer)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // After an error the record may be half filled, with views or states missing, so nothing is
   // resolved from it.
   if (cmd->batch.status != VK_SUCCESS)
      return;
   ozk_rendering_state &r = cmd->state.rendering;
   const uint32_t layers = ozk_rendering_layers(r.view_mask, r.layer_count);
   // A suspended rendering goes on in a later one, so its resolves are left to the end of the last
   // part.
   const bool suspending = r.flags & VK_RENDERING_SUSPENDING_BIT;

   bool colour_resolve = false;
   for (uint32_t i = 0; i < r.color_att_count; i++)
      colour_resolve |= r.color_atts[i].resolve_mode != VK_RESOLVE_MODE_NONE;
   // The resolve reads the attachment as a texture, so rendered samples must leave the render
   // target cache and stale texture data must go. The bits are pending and take effect at the next
   // flush.
   if (colour_resolve && !suspending)
      OZK_GENX(add_pending_pipe_bits)(cmd,
                                      OZK_PIPE_RENDER_TARGET_CACHE_FLUSH |
                                         OZK_PIPE_TEXTURE_CACHE_INVALIDATE,
                                      "MSAA resolve");
   if (r.depth_att.resolve_mode != VK_RESOLVE_MODE_NONE ||
       r.stencil_att.resolve_mode != VK_RESOLVE_MODE_NONE)
      OZK_GENX(add_pending_pipe_bits)(cmd,
                                      OZK_PIPE_DEPTH_CACHE_FLUSH | OZK_PIPE_TEXTURE_CACHE_INVALIDATE,
                                      "MSAA resolve");

   if (!suspending) {
      for (uint32_t i = 0; i < r.color_att_count; i++) {
         if (r.color_atts[i].resolve_mode != VK_RESOLVE_MODE_NONE)
            ozk_cmdbuf_resolve_rendering_attachment(cmd, &r.color_atts[i], r.color_atts[i].layout,
                                                    COLOR);
      }
      const ozk_attachment_state &depth = r.depth_att;
      if (depth.resolve_mode != VK_RESOLVE_MODE_NONE && depth.image_view) {
         const ozk_image_obj *img = depth.image_view->image;
         const bool aux = img->planes[ozk_image_aspect_to_plane(img, DEPTH)].aux_usage !=
                          QSF_AUX_USAGE_NONE;
         const uint32_t base = depth.image_view->planes[0].view.base_array_layer;
         // The resolve reads depth in the transfer source layout, so the auxiliary data is brought
         // in line with that layout first. The second call below goes back to the rendering
         // layout, in which the application expects to find the image.
         if (aux)
            OZK_GENX(resolve_depth_layout_change)(cmd, img, base, layers, depth.layout,
                                                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
         ozk_cmdbuf_resolve_rendering_attachment(cmd, &depth, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                 DEPTH);
         if (aux)
            OZK_GENX(resolve_depth_layout_change)(cmd, img, base, layers,
                                                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth.layout);
      }
      if (r.stencil_att.resolve_mode != VK_RESOLVE_MODE_NONE)
         ozk_cmdbuf_resolve_rendering_attachment(cmd, &r.stencil_att, r.stencil_att.layout,
                                                 STENCIL);
   }
#if KORVA_VERX10 < 80
   // The texturable copy of a stencil written in a layout shaders may read from.
   if (const ozk_image_view_obj *sv = r.stencil_att.image_view) {
      const ozk_image_obj *img = sv->image;
      const uint32_t p = ozk_image_aspect_to_plane(img, STENCIL);
      const ozk_image_plane &plane = img->planes[p];
      const VkImageLayout layout = r.stencil_att.layout;
      // The view may have fewer planes than the image. A stencil-only view of a depth and stencil
      // image has one plane, so image plane 1 falls back to view plane 0 and does not index past
      // the end.
      const uint32_t view_plane = p < sv->n_planes ? p : 0;
      // In these two layouts a shader may read the stencil with no later transition to refresh the
      // copy, so it is brought up to date here.
      if (plane.primary_surface.memory_range.size != 0 && ozk_image_plane_has_shadow(plane) &&
          (layout == VK_IMAGE_LAYOUT_GENERAL ||
           layout == VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT))
         ozk_image_refresh_stencil_shadow(cmd, img, STENCIL,
                                          sv->planes[view_plane].view.base_level, 1,
                                          sv->planes[view_plane].view.base_array_layer, layers);
   }
#endif
   // Last, because the resolves and the stencil copy read the record. It also runs for a suspended
   // rendering; the resuming begin fills the record again from its own VkRenderingInfo.
   reset_rendering(r);
}

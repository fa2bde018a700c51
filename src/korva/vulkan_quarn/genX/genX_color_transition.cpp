// Colour image layout transitions and the fast-clear state on one generation. A plane with an MCS
// or CCS_D surface keeps, in GPU memory, the packed clear colour of its last fast clear and a kind
// word saying whether its first slice is fast-cleared now. A transition from undefined content
// (or an acquire from a foreign queue) re-initialises the auxiliary surface; a transition into a
// layout that allows fewer fast clears resolves the fast-cleared blocks, predicated on the kind
// word so that the GPU does the work only after a fast clear really happened.
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"

namespace {

// Whether the MCS warning was reported by this generation's copy.
std::atomic<bool> mcs_define_warning_given{false};

// These two indices are Vulkan's reserved values for queues outside this device's own families, so
// a barrier naming one of them hands the image to or from another user.
bool external_queue_family(uint32_t index)
{
   return index == VK_QUEUE_FAMILY_EXTERNAL || index == VK_QUEUE_FAMILY_FOREIGN_EXT;
}

// The layers of level that carry auxiliary data.
uint32_t aux_layers(const ozk_image_obj *image, const ozk_image_plane &plane, uint32_t level)
{
   // Zero stands for "no auxiliary data". The level test comes before the shifts, so a level past
   // the last one also yields zero.
   if (plane.aux_usage == QSF_AUX_USAGE_NONE || level >= image->vk.mip_levels)
      return 0;
   // For a 3D image the depth slices act as layers and halve per level: depth 8 at level 2 gives
   // 2. A shift down to 0 is harmless because array_layers then wins the comparison.
   const uint32_t depth = image->vk.extent.depth >> level;
   return image->vk.array_layers > depth ? image->vk.array_layers : depth;
}

// The write is recorded in the batch, so memory changes when the GPU reaches it, in order with the
// surrounding commands, not when this returns.
void store_dword(ozk_cmdbuf *cmd, ozk_gpu_addr address, uint32_t value)
{
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   OZK_GENX(mi_copy)(&e, korva_mi_mem32(address), korva_mi_imm(value));
}

struct transition {
   ozk_cmdbuf *cmd;
   const ozk_image_obj *image;
   VkImageAspectFlagBits aspect;
   const ozk_image_plane *plane;
   uint32_t base_level;
   uint32_t level_count;
   uint32_t base_layer;
   uint32_t layer_count;
   // The caller's promise that a fast clear of level 0, layer 0 follows, which makes work on that
   // slice here redundant.
   bool will_full_fast_clear;
};

// The first layer and count of level that the transition covers, or count 0 when the level has
// no auxiliary data there; level 0 layer 0 is left to a promised fast clear.
void level_layers(const transition &t, uint32_t level, uint32_t *first, uint32_t *count)
{
   const uint32_t layers = aux_layers(t.image, *t.plane, level);
   *first = t.base_layer;
   *count = layers > t.base_layer ? layers - t.base_layer : 0;
   // The range is clipped to what the level really has: base layer 2 with 8 layers requested on a
   // level of 4 gives first 2, count 2.
   if (*count > t.layer_count)
      *count = t.layer_count;
}

void initialise(const transition &t)
{
   ozk_cmdbuf *cmd = t.cmd;
   const qsf_format format = t.plane->primary_surface.surf.format;
   // The stored colour and kind describe only the first slice. A transition that does not cover it
   // must leave them alone, or a fast clear still pending there would be forgotten.
   if (t.base_level == 0 && t.base_layer == 0) {
      OZK_GENX(set_image_clear_color)(cmd, t.image, t.aspect, qsf_color_value{});
      OZK_GENX(set_image_fast_clear_kind)(cmd, t.image, t.aspect, OZK_FAST_CLEAR_NONE);
   }
   if (t.image->vk.samples == VK_SAMPLE_COUNT_1_BIT) {
      for (uint32_t level = t.base_level; level < t.base_level + t.level_count; level++) {
         uint32_t first, count;
         level_layers(t, level, &first, &count);
         // Layer counts never grow from one level to the next, so an empty level means the later
         // ones are empty too.
         if (count == 0)
            break;
         if (level == 0 && first == 0 && t.will_full_fast_clear) {
            first++;
            count--;
            // Only level 0 is dropped here; the remaining levels still need initialising, hence
            // continue and not break.
            if (count == 0)
               continue;
         }
         // An ambiguate sets the auxiliary data to the state in which the main surface is read as
         // it stands, so leftover memory contents cannot be taken for compressed or cleared
         // blocks.
         ozk_image_color_compression_pass(cmd, t.image, format, QSF_SWIZZLE_IDENTITY, t.aspect,
                                          level, first, count, QSF_AUX_OP_AMBIGUATE, nullptr,
                                          false);
      }
      return;
   }
   if (t.image->vk.samples == VK_SAMPLE_COUNT_4_BIT || t.image->vk.samples == VK_SAMPLE_COUNT_16_BIT)
      ozk_genx_perf_warn_once(&mcs_define_warning_given, &t.image->vk.base, __LINE__,
                              "Doing a potentially unnecessary fast-clear to define an MCS buffer.");
   // The fast clear is what gives the MCS defined contents. When the caller is about to do one
   // itself, a second would be wasted.
   if (!t.will_full_fast_clear)
      ozk_image_msaa_compression_pass(cmd, t.image, format, QSF_SWIZZLE_IDENTITY, t.aspect,
                                      t.base_layer, t.layer_count, QSF_AUX_OP_FAST_CLEAR, nullptr,
                                      false);
}

void resolve(const transition &t, uint32_t final_kind)
{
   ozk_cmdbuf *cmd = t.cmd;
   const qsf_format format = t.plane->primary_surface.surf.format;
   // This choice serves the single-sampled path only; the multisampled path below names its
   // partial resolve directly. A partial resolve removes fast-cleared blocks but keeps the rest
   // compressed.
   const qsf_aux_op op = t.plane->aux_usage == QSF_AUX_USAGE_CCS_D ? QSF_AUX_OP_FULL_RESOLVE
                                                                    : QSF_AUX_OP_PARTIAL_RESOLVE;
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH | OZK_PIPE_END_OF_PIPE_SYNC,
                                   "after transition RT");
   for (uint32_t level = t.base_level; level < t.base_level + t.level_count; level++) {
      uint32_t first, count;
      level_layers(t, level, &first, &count);
      if (count == 0)
         break;
      for (uint32_t layer = first; layer < first + count; layer++) {
         if (level == 0 && layer == 0 && t.will_full_fast_clear)
            continue;
         if (t.image->vk.samples == VK_SAMPLE_COUNT_1_BIT) {
            // The predicate is loaded for one level and layer, and the pass that follows consumes
            // it through its last argument. Keep the two adjacent and inside the layer loop.
            OZK_GENX(color_compression_resolve_predicate)(cmd, t.image, t.aspect, level, layer);
            ozk_image_color_compression_pass(cmd, t.image, format, QSF_SWIZZLE_IDENTITY, t.aspect,
                                             level, layer, 1, op, nullptr, true);
         } else if (layer == 0) {
#if KORVA_VERX10 >= 75
            // Generation 7 leaves multisampled images unresolved.
            OZK_GENX(msaa_compression_resolve_predicate)(cmd, t.image, t.aspect, final_kind);
            ozk_image_msaa_compression_pass(cmd, t.image, format, QSF_SWIZZLE_IDENTITY, t.aspect,
                                            0, 1, QSF_AUX_OP_PARTIAL_RESOLVE, nullptr, true);
#else
            (void)final_kind;
#endif
         }
      }
   }
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH | OZK_PIPE_END_OF_PIPE_SYNC,
                                   "after transition RT");
}

} // namespace

void OZK_GENX(transition_color_image)(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                      VkImageAspectFlagBits aspect, uint32_t base_level,
                                      uint32_t level_count, uint32_t base_layer,
                                      uint32_t layer_count, VkImageLayout old_layout,
                                      VkImageLayout new_layout, uint32_t src_queue_family,
                                      uint32_t dst_queue_family, bool will_full_fast_clear)
{
   const bool shared = image->vk.drm_format_mod != QSF_DRM_FORMAT_MOD_INVALID ||
                       image->vk.external_handle_types != 0;
   const bool private_binding = image->bindings[OZK_IMAGE_BINDING_PRIVATE].memory_range.size != 0;
   const bool crosses = src_queue_family != dst_queue_family && shared && private_binding;
   const bool acquire = crosses && external_queue_family(src_queue_family);
   const bool release = crosses && external_queue_family(dst_queue_family);
   // Equal layouts normally need nothing, but an ownership transfer of a shared image with a
   // private binding still has to go on.
   if (old_layout == new_layout && !acquire && !release)
      return;

   const ozk_image_plane &plane = image->planes[ozk_image_aspect_to_plane(image, aspect)];
   // The shadow copy is refreshed before the auxiliary test below, since that test would return
   // early for a plane without auxiliary data.
   if (ozk_image_plane_has_shadow(plane) && new_layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      ozk_image_refresh_stencil_shadow(cmd, image, aspect, base_level, level_count, base_layer,
                                       layer_count);
   // Without auxiliary data the count is 0, which is at most any base layer, so this returns.
   // Checking the base level is enough because higher levels have no more layers.
   if (aux_layers(image, plane, base_level) <= base_layer)
      return;

   const transition t = {cmd,        image,       aspect,      &plane,
                         base_level, level_count, base_layer,  layer_count,
                         will_full_fast_clear};
   // Undefined content needs no resolve. For an acquire, the matching release has resolved down to
   // OZK_FAST_CLEAR_NONE, so the auxiliary data can start afresh.
   if (old_layout == VK_IMAGE_LAYOUT_UNDEFINED || old_layout == VK_IMAGE_LAYOUT_PREINITIALIZED ||
       acquire) {
      initialise(t);
      return;
   }
   const korva_device_info *info = cmd->device->info;
   const qsf_aux_usage initial_usage = ozk_aux_usage_for_layout(
      info, image, aspect, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, old_layout);
   const uint32_t initial_kind = ozk_fast_clear_kind_for_layout(info, image, aspect, old_layout);
   // Kinds compare as numbers, a higher one permitting more fast clears. A release always targets
   // the lowest need, whatever the new layout allows, and equal kinds need no resolve.
   const uint32_t final_kind =
      release ? OZK_FAST_CLEAR_NONE : ozk_fast_clear_kind_for_layout(info, image, aspect, new_layout);
   if (initial_usage == QSF_AUX_USAGE_NONE || final_kind >= initial_kind)
      return;
   resolve(t, final_kind);
}

void OZK_GENX(set_image_clear_color)(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                     VkImageAspectFlagBits aspect, const qsf_color_value &color)
{
   const ozk_image_plane &plane = image->planes[ozk_image_aspect_to_plane(image, aspect)];
   const uint32_t format = plane.primary_surface.surf.format;
   const bool integer = qsf_format_any_uint_channel(format) || qsf_format_any_sint_channel(format);
   // Dword 7 of RENDER_SURFACE_STATE: one bit per channel, red at bit 31.
   uint32_t packed = 0;
   for (uint32_t c = 0; c < 4; c++) {
      // Each channel shrinks to zero or non-zero, so 0.5 packs the same as 1.0. Negative zero
      // leaves the bit clear, and signed integers can share the unsigned test.
      const bool set = integer ? color.u32[c] != 0 : !(color.f32[c] == 0.0f);
      packed |= set ? 1u << (31 - c) : 0u;
   }
#if KORVA_VERX10 >= 75
   // The selects lie below bit 28 and cannot disturb the clear bits. Red 1, green 0, blue 0, alpha
   // 1 gives 0x90000000, and 0x99770000 with them.
   packed |= 0x09770000; // the shader channel selects red, green, blue, alpha
#endif
   store_dword(cmd, ozk_image_range_address(image, plane.fast_clear_memory_range), packed);
}

// Resolve predicates depend on this word, so it must be updated whenever the first slice gains or
// loses its fast clear.
void OZK_GENX(set_image_fast_clear_kind)(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                         VkImageAspectFlagBits aspect, uint32_t kind)
{
   store_dword(cmd, ozk_image_fast_clear_type_address(cmd->device->qsf_dev, image, aspect), kind);
}

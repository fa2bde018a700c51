// Operations on image memory that layout transitions and rendering need of the blit engine:
// stencil shadow refreshes, slow colour and depth/stencil clears, HiZ operations and fast
// clears, and the MCS and CCS passes. Each opens its own batch, builds the blit surface of the
// image plane itself, and brackets the work with pending pipe-flush bits where it must.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "korva/blit/blorp_fast_clear.h"
#include "korva/devinfo/korva_gem.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

// Holds one 4-bit select per channel, red in the lowest nibble and alpha in the highest. In 0x7654
// red takes select 4 and alpha select 7, the value ozk_image_blit_clear_color forces into the top
// nibble.
constexpr uint16_t identity_swizzle = 0x7654;
// Earlier writes to the stencil plane may still sit in the data port, render target or depth
// cache, and the texture cache may hold old texels. The copy samples the plane, so all four are
// dealt with first.
constexpr uint32_t bits_before_copy = OZK_PIPE_HDC_PIPELINE_FLUSH | OZK_PIPE_RENDER_TARGET_CACHE_FLUSH |
                                      OZK_PIPE_TEXTURE_CACHE_INVALIDATE | OZK_PIPE_DEPTH_CACHE_FLUSH;
// This set differs from bits_after_fast_clear only by the tile cache flush, the 0x40 in 0x209040,
// which is needed before the pass but not requested after it.
constexpr uint32_t bits_before_fast_clear = OZK_PIPE_END_OF_PIPE_SYNC | OZK_PIPE_PSS_STALL_SYNC |
                                            OZK_PIPE_RENDER_TARGET_CACHE_FLUSH |
                                            OZK_PIPE_TILE_CACHE_FLUSH;
constexpr uint32_t bits_after_fast_clear = OZK_PIPE_END_OF_PIPE_SYNC | OZK_PIPE_PSS_STALL_SYNC |
                                           OZK_PIPE_RENDER_TARGET_CACHE_FLUSH;
// Pins the combined values, so renumbering one of these flags in its header stops the build here
// instead of silently changing what is flushed.
static_assert(bits_before_copy == 0x5401 && bits_before_fast_clear == 0x209040 &&
              bits_after_fast_clear == 0x209000);

// Halves the size once per level and never goes below one texel: 5 at level 1 gives 2, and 5 at
// level 3 shifts to 0 and gives 1. The level must be below 32, or the shift is undefined.
uint32_t level_extent(uint32_t v, uint32_t level)
{
   return std::max(v >> level, 1u);
}

// Inside a rendering (its sample count is non-zero) the depth and stencil buffers are the
// rendering's, so a blit recorded there must not program its own.
bool inside_rendering(const ozk_cmdbuf *cmd)
{
   return cmd->state.rendering.samples != 0;
}

// The blit surface of the image plane itself with the given aux usage and cache policy.
void plane_surface(const ozk_cmdbuf *cmd, const ozk_image_obj *image, VkImageAspectFlags aspect,
                   uint32_t aux_usage, uint64_t policy_usage, const qsf_color_value *clear_color,
                   blorp_surf *out)
{
   // The explicit-aux layout makes the surface use the aux usage passed in rather than one worked
   // out from an image layout. Only QSF_USAGE_RT picks the destination policy; the depth, HiZ, MCS
   // and CCS callers pass 0 and get the source one.
   ozk_blit_surface_for_image(cmd->device, image, aspect,
                              policy_usage == QSF_USAGE_RT ? OZK_BLIT_USAGE_DEST : OZK_BLIT_USAGE_SOURCE,
                              OZK_SPECIAL_LAYOUT_EXPLICIT_AUX, aux_usage, out);
   // A null clear colour leaves the field as the surface builder set it.
   if (clear_color)
      out->clear_color = *clear_color;
}

// The batch flags of fast clears, resolves, ambiguates and HiZ operations. They have no compute
// form (a compute batch would give them no bounds and they would write nothing), so they run in
// a render batch on every queue: a queue family without graphics still runs on the render
// engine, which has the 3D pipeline.
uint32_t aux_batch_flags(const ozk_cmdbuf *cmd, bool predicate)
{
   // A command buffer without a queue family passes the check too; one with a family must belong
   // to the render engine, because the compute bit is stripped on the next line.
   assert(!cmd->queue_family || cmd->queue_family->engine_class == KORVA_ENGINE_CLASS_RENDER);
   const uint32_t flags = ozk_blit_batch_flags(cmd) & ~BLORP_BATCH_USE_COMPUTE;
   // Nothing in this file sets the predicate up, so a caller that asks for a predicated pass must
   // arrange that itself.
   return predicate ? flags | OZK_BLIT_BATCH_PREDICATED : flags;
}

void aux_batch_begin(ozk_cmdbuf *cmd, blorp_batch *batch, bool predicate)
{
   ozk_blit_batch_begin(cmd, batch, aux_batch_flags(cmd, predicate));
   assert(blorp_render_batch_only(batch));
}

// Gives the aux usage stored with the plane, whatever layout the image is in. A pass that works on
// the aux data itself needs this one, not a layout's choice, which may leave the aux data out.
uint32_t plane_aux_usage(const ozk_image_obj *image, VkImageAspectFlags aspect)
{
   return image->planes[ozk_image_aspect_to_plane(image, aspect)].aux_usage;
}

} // namespace

// Copies the given levels and layers of the plane into its shadow at the same level, layer and
// position, so a stale shadow matches again once the batch has run.
void ozk_image_refresh_stencil_shadow(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                      VkImageAspectFlags aspect, uint32_t base_level,
                                      uint32_t level_count, uint32_t base_layer,
                                      uint32_t layer_count)
{
   blorp_surf shadow;
   // This test comes before the batch is opened, so an image without a shadow costs nothing and
   // leaves no batch to close.
   if (!ozk_blit_shadow_surface_for_image(cmd->device, image, aspect, &shadow))
      return;
   uint32_t flags = ozk_blit_batch_flags(cmd);
   if (inside_rendering(cmd))
      flags |= OZK_BLIT_BATCH_NO_DEPTH_STENCIL;
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, flags);
   ozk_cmdbuf_add_pipe_bits(cmd, bits_before_copy, "before copy_to_shadow");
   blorp_surf src;
   // The source is described through the general layout, not through an explicit aux usage as
   // plane_surface does it.
   ozk_blit_surface_for_image(cmd->device, image, aspect, OZK_BLIT_USAGE_SOURCE,
                              VK_IMAGE_LAYOUT_GENERAL, 0, &src);
   for (uint32_t l = 0; l < level_count; l++) {
      const uint32_t level = base_level + l;
      const uint32_t w = level_extent(image->vk.extent.width, level);
      const uint32_t h = level_extent(image->vk.extent.height, level);
      // For a 3D image the number of slices shrinks with the level and layer_count is ignored:
      // depth 8 at level 2 has 2 slices. The loop still adds base_layer, so a 3D image needs a
      // base_layer of 0.
      const uint32_t count = image->vk.image_type == VK_IMAGE_TYPE_3D
                                ? level_extent(image->vk.extent.depth, level)
                                : layer_count;
      for (uint32_t i = 0; i < count; i++)
         blorp_copy_texels(&batch, &src, level, base_layer + i, &shadow, level, base_layer + i,
                           0, 0, 0, 0, w, h);
   }
   // The copy writes the shadow as a colour target, so its texels must leave the render target
   // cache before later reads of the shadow can find them.
   ozk_cmdbuf_add_pipe_bits(cmd, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, "after copy_to_shadow");
   ozk_blit_batch_end(&batch);
}

// Clears a box of one level by drawing, with the aux usage the caller names. Unlike the
// depth/stencil clear below, it adds no pipe-flush bits of its own.
void ozk_image_blit_clear_color(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                VkImageAspectFlags aspect, uint32_t aux_usage, uint32_t format,
                                uint16_t swizzle, uint32_t level, uint32_t base_layer,
                                uint32_t layer_count, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height, qsf_color_value color)
{
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   blorp_surf surf;
   plane_surface(cmd, image, aspect, aux_usage, QSF_USAGE_RT, nullptr, &surf);
   // Reports the write with the same aux usage, level and layers as the fill below; the two must
   // stay in step if either changes.
   ozk_cmdbuf_note_image_write(cmd, image, aspect, aux_usage, level, base_layer, layer_count);
   // The alpha select is forced to alpha.
   const uint16_t sw = (uint16_t)((swizzle & 0x0fff) | 0x7000);
   // The engine takes corners, not sizes, and the far corner is exclusive: x 16 with width 32
   // covers columns 16 to 47.
   blorp_color_fill(&batch, &surf, format, sw, level, base_layer, layer_count, x, y, x + width,
                    y + height, color, 0);
   ozk_blit_batch_end(&batch);
}

namespace {

void depth_stencil_surfaces(const ozk_cmdbuf *cmd, const ozk_image_obj *image,
                            VkImageAspectFlags aspects, uint32_t depth_aux, blorp_surf *depth,
                            blorp_surf *stencil)
{
   // Zeroing both first means an aspect that was not asked for is handed to the engine as an empty
   // surface, not as stack garbage.
   memset(depth, 0, sizeof(*depth));
   memset(stencil, 0, sizeof(*stencil));
   if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
      plane_surface(cmd, image, VK_IMAGE_ASPECT_DEPTH_BIT, depth_aux, 0, nullptr, depth);
   // Stencil takes the aux usage stored with its plane, while depth takes the caller's, because
   // only depth is cleared both with and without its aux data.
   if (aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
      plane_surface(cmd, image, VK_IMAGE_ASPECT_STENCIL_BIT,
                    plane_aux_usage(image, VK_IMAGE_ASPECT_STENCIL_BIT), 0, nullptr, stencil);
}

} // namespace

void ozk_image_blit_clear_depth_stencil(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                        VkImageAspectFlags aspects, uint32_t depth_aux_usage,
                                        uint32_t level, uint32_t base_layer, uint32_t layer_count,
                                        uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                        float depth_value, uint8_t stencil_value)
{
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, ozk_blit_batch_flags(cmd));
   blorp_surf depth, stencil;
   depth_stencil_surfaces(cmd, image, aspects, depth_aux_usage, &depth, &stencil);
   const bool has_stencil = aspects & VK_IMAGE_ASPECT_STENCIL_BIT;
   // Earlier depth and stencil writes must be finished and out of the depth cache before the fill
   // draws over the same memory.
   ozk_cmdbuf_add_pipe_bits(cmd, OZK_PIPE_END_OF_PIPE_SYNC | OZK_PIPE_DEPTH_CACHE_FLUSH, "before clear DS");
   // A write mask of 0 keeps the stencil contents when only depth is cleared, and the depth flag
   // does the same for depth in a stencil-only clear.
   blorp_depth_stencil_fill(&batch, &depth, &stencil, level, base_layer, layer_count, x, y,
                            x + width, y + height, aspects & VK_IMAGE_ASPECT_DEPTH_BIT,
                            depth_value, has_stencil ? 0xff : 0, stencil_value);
   // These bits also fall between the depth/stencil fill and the shadow fill below, which is a
   // separate colour draw in the same batch.
   ozk_cmdbuf_add_pipe_bits(cmd, OZK_PIPE_END_OF_PIPE_SYNC | OZK_PIPE_RENDER_TARGET_CACHE_FLUSH,
                            "after clear DS");
   blorp_surf shadow;
   // The shadow is a second copy of the stencil data, so it gets the same value over the same box
   // here; otherwise it would keep the old stencil until the next refresh.
   if (has_stencil && ozk_blit_shadow_surface_for_image(cmd->device, image, VK_IMAGE_ASPECT_STENCIL_BIT, &shadow)) {
      qsf_color_value c = {};
      c.u32[0] = stencil_value;
      blorp_color_fill(&batch, &shadow, QSF_FORMAT_R8_UINT, identity_swizzle, level, base_layer,
                       layer_count, x, y, x + width, y + height, c, 0);
   }
   ozk_blit_batch_end(&batch);
}

// Runs one HiZ operation over whole layers of a level. It adds no pipe-flush bits, unlike the fast
// clear below.
void ozk_image_depth_aux_pass(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                              VkImageAspectFlags aspect, uint32_t level, uint32_t base_layer,
                              uint32_t layer_count, uint32_t op)
{
   blorp_batch batch;
   aux_batch_begin(cmd, &batch, false);
   blorp_surf surf;
   // The aux usage is read from the depth plane whatever aspect is passed, since HiZ belongs to
   // depth.
   plane_surface(cmd, image, aspect, plane_aux_usage(image, VK_IMAGE_ASPECT_DEPTH_BIT), 0,
                 nullptr, &surf);
   blorp_run_hiz_op(&batch, &surf, level, base_layer, layer_count, op);
   ozk_blit_batch_end(&batch);
}

// Fast-clears depth, stencil or both inside a box. There is no depth parameter because the value
// is fixed at 1.0, so a caller may come here only when that is the depth it wants. The stencil
// shadow is not written here.
void ozk_image_depth_aux_fast_clear(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                    VkImageAspectFlags aspects, uint32_t level,
                                    uint32_t base_layer, uint32_t layer_count, uint32_t x,
                                    uint32_t y, uint32_t width, uint32_t height,
                                    uint8_t stencil_value)
{
   blorp_batch batch;
   aux_batch_begin(cmd, &batch, false);
   blorp_surf depth, stencil;
   depth_stencil_surfaces(cmd, image, aspects,
                          (aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
                             ? plane_aux_usage(image, VK_IMAGE_ASPECT_DEPTH_BIT)
                             : 0,
                          &depth, &stencil);
   // The same stall and flush go on both sides, so depth work before the clear cannot overlap it,
   // nor can the clear overlap depth work after it.
   const uint32_t bits = OZK_PIPE_DEPTH_STALL | OZK_PIPE_DEPTH_CACHE_FLUSH;
   ozk_cmdbuf_add_pipe_bits(cmd, bits, "before clear hiz");
   blorp_hiz_fast_depth_stencil_clear(&batch, &depth, &stencil, level, base_layer, layer_count, x,
                                      y, x + width, y + height,
                                      aspects & VK_IMAGE_ASPECT_DEPTH_BIT, 1.0f,
                                      aspects & VK_IMAGE_ASPECT_STENCIL_BIT, stencil_value);
   ozk_cmdbuf_add_pipe_bits(cmd, bits, "after clear hiz");
   ozk_blit_batch_end(&batch);
}

// Handles the compression data of a multisampled colour image: QSF_AUX_OP_FAST_CLEAR clears, and
// every other op value runs a partial resolve. The clear covers the full extent at level 0, as
// multisampled images have a single level.
void ozk_image_msaa_compression_pass(ozk_cmdbuf *cmd, const ozk_image_obj *image, uint32_t format,
                                     uint16_t swizzle, VkImageAspectFlags aspect,
                                     uint32_t base_layer, uint32_t layer_count, uint32_t op,
                                     const qsf_color_value *clear_color, bool predicate)
{
   blorp_batch batch;
   aux_batch_begin(cmd, &batch, predicate);
   blorp_surf surf;
   plane_surface(cmd, image, aspect, QSF_AUX_USAGE_MCS, 0, clear_color, &surf);
   ozk_cmdbuf_add_pipe_bits(cmd, bits_before_fast_clear, "before fast clear mcs");
   // A non-zero address means the clear colour also lives in memory. The state cache may hold an
   // older copy of it, so that is dropped before the pass uses or changes the colour.
   if (surf.clear_color_addr.buffer || surf.clear_color_addr.offset)
      ozk_cmdbuf_add_pipe_bits(cmd, OZK_PIPE_STATE_CACHE_INVALIDATE, "before blorp clear color edit");
   if (op == QSF_AUX_OP_FAST_CLEAR)
      blorp_fast_clear_color(&batch, &surf, format, swizzle, 0, base_layer, layer_count, 0, 0,
                             image->vk.extent.width, image->vk.extent.height);
   else
      blorp_run_mcs_partial_resolve(&batch, &surf, format, base_layer, layer_count);
   ozk_cmdbuf_add_pipe_bits(cmd, bits_after_fast_clear, "after fast clear mcs");
   ozk_blit_batch_end(&batch);
}

// Runs one CCS operation on a level of a colour plane, with the same bracketing as the MCS pass.
// An op outside the switch does no work but still leaves both sets of flush bits pending.
void ozk_image_color_compression_pass(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                      uint32_t format, uint16_t swizzle,
                                      VkImageAspectFlags aspect, uint32_t level,
                                      uint32_t base_layer, uint32_t layer_count, uint32_t op,
                                      const qsf_color_value *clear_color, bool predicate)
{
   blorp_batch batch;
   aux_batch_begin(cmd, &batch, predicate);
   blorp_surf surf;
   plane_surface(cmd, image, aspect, plane_aux_usage(image, aspect), 0, clear_color, &surf);
   ozk_cmdbuf_add_pipe_bits(cmd, bits_before_fast_clear, "before fast clear ccs");
   if (surf.clear_color_addr.buffer || surf.clear_color_addr.offset)
      ozk_cmdbuf_add_pipe_bits(cmd, OZK_PIPE_STATE_CACHE_INVALIDATE, "before blorp clear color edit");
   switch (op) {
   case QSF_AUX_OP_FAST_CLEAR:
      // The size comes from the plane's own surface, not from the image, because a chroma plane
      // can be smaller: for a half-size plane of a 1920x1080 image the clear must cover 960x540.
      blorp_fast_clear_color(&batch, &surf, format, swizzle, level, base_layer, layer_count, 0, 0,
                             level_extent(surf.surf->extent_px.w, level),
                             level_extent(surf.surf->extent_px.h, level));
      break;
   case QSF_AUX_OP_FULL_RESOLVE:
   case QSF_AUX_OP_PARTIAL_RESOLVE:
      blorp_run_ccs_aux_op(&batch, &surf, level, base_layer, layer_count, format, op);
      break;
   case QSF_AUX_OP_AMBIGUATE:
      // Ambiguation goes through the engine's one-layer entry, layer by layer.
      for (uint32_t i = 0; i < layer_count; i++)
         blorp_ccs_ambiguate_layer(&batch, &surf, level, base_layer + i);
      break;
   default:
      break;
   }
   ozk_cmdbuf_add_pipe_bits(cmd, bits_after_fast_clear, "after fast clear ccs");
   ozk_blit_batch_end(&batch);
}

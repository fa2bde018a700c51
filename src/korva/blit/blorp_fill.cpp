// Colour, depth and stencil clears.
#include "korva/blit/blorp_fill.h"

#include <algorithm>
#include <cstring>

#include "korva/blit/blorp_blit_pass.h"
#include "korva/blit/blorp_clear.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_copy.h"
#include "korva/blit/blorp_fast_clear.h"
#include "korva/blit/blorp_params.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_tiling.h"

namespace {

// Byte offsets of a clear's inputs: the colour, then the bounds rectangle compute clears test.
constexpr uint32_t bounds_offset = 16;
// The widest surface one clear draw may bind.
constexpr uint32_t max_strip_width = 16384;

// The choice of batch flag decides whether the kernels test the bounds rectangle themselves. The
// colour fill is the only caller here.
bool compute_batch(const blorp_batch *batch)
{
   return (batch->flags & BLORP_BATCH_USE_COMPUTE) != 0;
}

// The maximum corner x1, y1 is exclusive, as the strip loop and the full-surface test below read
// it.
void set_rect(blorp_params *p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
   p->x0 = x0;
   p->y0 = y0;
   p->x1 = x1;
   p->y1 = y1;
}

// The inputs hold both x values first and then both y values, not corner by corner. The values are
// copied from the rectangle as it is now, so a later change to p->x0 and the others needs another
// call.
void set_bounds(blorp_params *p)
{
   const uint32_t bounds[4] = {p->x0, p->x1, p->y0, p->y1};
   memcpy(p->inputs + bounds_offset, bounds, sizeof(bounds));
}

// The colour goes in front of the bounds as raw bits. Any swizzle, sRGB encoding or packing must
// already be done.
void set_color(blorp_params *p, const qsf_color_value &color)
{
   memcpy(p->inputs, &color, sizeof(color));
}

// Each level halves the extent, rounding down, and never goes below one: 100 at level 3 gives 12,
// and at level 7 gives 1. A shift by 32 or more is undefined in C++, hence the test on level.
uint32_t level_extent(uint32_t v, uint32_t level)
{
   return std::max(level < 32 ? v >> level : 0u, 1u);
}

// A compute clear writes one value per invocation to a single-sampled image: a multisampled
// destination whose samples are array slices is bound as the single-sampled array of all of
// them, so that every sample of every layer is written.
void samples_as_layers(blorp_surface_info *dst, uint32_t layers, blorp_params *p)
{
   // The sample count is read before it is overwritten, as every later product needs it. With 4
   // samples, base layer 2 and 3 layers, the view becomes slices 8 to 19 and 12 layers are drawn.
   const uint32_t s = dst->surf.samples;
   dst->surf.samples = 1;
   dst->surf.msaa_layout = QSF_MSAA_LAYOUT_NONE;
   // The logical array length takes over the physical one, which counts the slices of all samples.
   // Otherwise the widened view would reach past the array.
   dst->surf.extent_px.a = dst->surf.extent_sa.a;
   dst->view.base_array_layer *= s;
   dst->view.array_len = layers * s;
   p->num_layers = layers * s;
   p->num_samples = 1;
}

// The destination drawn in strips no wider than the hardware binds: each strip starts at its
// own byte offset.
void exec_in_strips(blorp_batch *batch, blorp_params *p, bool compute)
{
   blorp_surface_info &dst = p->dst;
   // The base offset and the x range are saved first because the loop overwrites them in p. They
   // are not restored, so the caller has to prepare the surface and rectangle again before its
   // next draw.
   const uint64_t base = dst.addr.offset;
   const uint32_t x0 = p->x0, x1 = p->x1;
   const uint32_t bpp = qsf_format_get_layout(dst.view.format)->bpb / 8;
   dst.surf.extent_px.w = max_strip_width - 1;
   dst.surf.extent_sa.w = max_strip_width - 1;
   // The step of 16383 is a multiple of 3, so for three-channel data bound as red each strip
   // starts on the same channel as the first. A range from 0 to 30000 gives strips starting at 0
   // and 16383.
   for (uint32_t x = x0; x < x1; x += max_strip_width - 1) {
      // The product is widened to 64 bits before the multiplication, so a far column cannot wrap
      // the offset.
      dst.addr.offset = base + uint64_t(x) * bpp;
      p->x0 = 0;
      p->x1 = std::min(x1 - x, max_strip_width);
      if (compute)
         set_bounds(p);
      batch->context->exec(batch, p);
   }
}

// Mask and reference value are left to the caller. The sample count is taken from the prepared
// surface, not from the one passed in.
void prepare_stencil(blorp_batch *batch, blorp_params *p, const blorp_surf *stencil,
                     uint32_t level, uint32_t layer)
{
   blorp_surf_info_prepare(batch, &p->stencil, stencil, level, static_cast<float>(layer),
                           BLORP_FORMAT_OF_SURFACE, true);
   p->num_samples = p->stencil.surf.samples;
}

// When stencil is prepared too, this runs after it, so the depth surface's sample count is the one
// that stays.
void prepare_depth(blorp_batch *batch, blorp_params *p, const blorp_surf *depth, uint32_t level,
                   uint32_t layer)
{
   blorp_surf_info_prepare(batch, &p->depth, depth, level, static_cast<float>(layer),
                           BLORP_FORMAT_OF_SURFACE, true);
   p->depth_format = qsf_surf_depth_format_code(batch->context->qsf_device, depth->surf);
   p->num_samples = p->depth.surf.samples;
}

// The destination of a depth or stencil draw takes the target's samples, extent and view.
void size_dst_as(blorp_params *p, const blorp_surface_info &ds)
{
   p->dst.surf.samples = ds.surf.samples;
   p->dst.surf.extent_px = ds.surf.extent_px;
   p->dst.view = ds.view;
   // Taking the minimum lets stencil and depth both lower the count: with 6 layers left, a stencil
   // view of 6 and a depth view of 4, the draw covers 4. The caller must set num_layers before the
   // first call of a pass.
   p->num_layers = std::min(p->num_layers, ds.view.array_len);
}

// A full-mask clear of a W-tiled 8-bit stencil drawn as a 16-byte colour clear of its Y-tiled
// view. False when the rectangle is not 8-aligned in samples or the kernel cannot be had.
bool stencil_as_color(blorp_batch *batch, const blorp_surf *stencil, uint32_t level,
                      uint32_t start_layer, uint32_t layer_count, uint32_t x0, uint32_t y0,
                      uint32_t x1, uint32_t y1, uint8_t value)
{
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   if (stencil->surf->samples > 1) {
      // The samples of a pixel lie side by side in the surface, so the rectangle is scaled from
      // pixels to samples. This comes before the alignment test, which counts samples: with a grid
      // two samples wide, pixel column 4 becomes 8 and passes.
      const qsf_interleaved_extent e = qsf_samples_to_interleaved_extent(stencil->surf->samples);
      x0 *= e.width;
      x1 *= e.width;
      y0 *= e.height;
      y1 *= e.height;
   }
   // The OR has one of its low three bits set if any of the four coordinates does, so a single
   // remainder tests them all: 0, 16, 64 and 36 give a remainder of 4 and are refused.
   if ((x0 | y0 | x1 | y1) % 8)
      return false;
   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_FAST_STENCIL_CLEAR;
   // Nothing has been drawn when this fails, so the caller can still clear the whole range as
   // ordinary stencil.
   if (!blorp_find_or_build_clear_kernel(batch, &params, false, true, false))
      return false;
   const bool old_gen = dev->info->ver <= 6;
   const qsf_format format = old_gen ? QSF_FORMAT_R16G16B16A16_UINT : QSF_FORMAT_R32G32B32A32_UINT;
   qsf_color_value color;
   if (old_gen) {
      // Multiplying by 0x101 repeats the byte in both halves of 16 bits: 0xab becomes 0xabab. Each
      // 32-bit channel of the colour then carries one 16-bit value with zeros above it, as a
      // 16-bit integer target expects.
      const uint16_t v = static_cast<uint16_t>(value * 0x101);
      const uint16_t halves[8] = {v, 0, v, 0, v, 0, v, 0};
      memcpy(&color, halves, sizeof(color));
   } else {
      // With 32-bit channels every byte of the texel is a stencil value, so the colour is the same
      // byte sixteen times.
      memset(&color, value, sizeof(color));
   }
   set_color(&params, color);
   const uint32_t bytes = qsf_format_get_layout(format)->bpb / 8;
   for (uint32_t l = 0; l < layer_count; l++) {
      blorp_surface_info &dst = params.dst;
      // The surface is prepared anew for each layer, since the steps below rewrite it in place.
      // Samples must become pixels before the tiling is reinterpreted, and the format is replaced
      // last.
      blorp_surf_info_prepare(batch, &dst, stencil, level, static_cast<float>(start_layer + l),
                              BLORP_FORMAT_OF_SURFACE, true);
      if (dst.surf.samples > 1)
         blorp_surf_samples_as_pixels(dev, &dst);
      blorp_surf_retile_w_as_y(dev, &dst);
      dst.view.format = format;
      dst.surf.format = format;
      // The retiled surface measures its width and x offset in bytes, as its texels are one byte.
      // Both are divided to count the wider texels.
      dst.surf.extent_px.w /= bytes;
      dst.tile_offset_x /= bytes;
      // One wide texel covers bytes / 2 columns and 2 rows of stencil. With 16 bytes, columns 8 to
      // 24 and rows 0 to 16 become 1 to 3 and 0 to 8: 16 texels of 16 bytes for 256 stencil
      // values. The 8-alignment makes these divisions exact.
      set_rect(&params, x0 / (bytes / 2) + dst.tile_offset_x, y0 / 2 + dst.tile_offset_y,
               x1 / (bytes / 2) + dst.tile_offset_x, y1 / 2 + dst.tile_offset_y);
      ctx->exec(batch, &params);
   }
   return true;
}

} // namespace

// The colour, format and kernel are settled once, then the layer range is drawn in as many passes
// as the views need. If a kernel or program cannot be had, the function returns without drawing
// and without telling the caller.
void blorp_color_fill(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                      uint16_t swizzle, uint32_t level, uint32_t start_layer,
                      uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                      qsf_color_value color, uint8_t color_write_disable)
{
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   const bool compute = compute_batch(batch);
   const bool tiled = surf->surf->tiling != QSF_TILING_LINEAR;
   blorp_params params;
   blorp_params_reset(&params);
   params.op = tiled ? BLORP_OP_SLOW_COLOR_CLEAR : BLORP_OP_LINEAR_SURFACE_CLEAR;

   qsf_format f = format == BLORP_FORMAT_OF_SURFACE ? surf->surf->format
                                                  : static_cast<qsf_format>(format);
   // The colour is moved into the order of the stored channels here, and the view gets the
   // identity swizzle below, so the swizzle takes effect just once.
   color = qsf_color_value_unswizzle(color, swizzle);
   bool dst_rgb = false;
   if (f == QSF_FORMAT_R9G9B9E5_SHAREDEXP || f == QSF_FORMAT_L8_UNORM_SRGB) {
      blorp_clear_color_for_format(&f, &color);
   } else if (f == QSF_FORMAT_A4B4G4R4_UNORM) {
      color = qsf_color_value_unswizzle(color, qsf_swizzle_make(7, 4, 5, 6));
      // Bits per block divisible by 3 mark the three-channel formats: 24, 48 and 96 pass, while
      // 32, 64 and 128 do not. The channels are written through a one-channel view, so sRGB
      // encoding is done here: a linear 0.5 is stored as about 0.735.
      f = QSF_FORMAT_B4G4R4A4_UNORM;
   } else if (qsf_format_get_layout(f)->bpb % 3 == 0) {
      dst_rgb = true;
      if (f == QSF_FORMAT_R8G8B8_UNORM_SRGB)
         for (unsigned c = 0; c < 3; c++)
            color.f32[c] = blorp_srgb_encode(color.f32[c]);
   }
   set_color(&params, color);
   params.color_write_disable = color_write_disable;
   set_rect(&params, x0, y0, x1, y1);

   // The replicated kernel is asked for only when all channels are written, in a render batch, to
   // a tiled surface. Any other case takes the plain kernel.
   const bool replicated = color_write_disable == 0 && !compute && tiled;
   if (!blorp_find_or_build_clear_kernel(batch, &params, false, replicated, dst_rgb))
      return;
   // The hook is optional: where it is null, no such program is needed. Compute clears skip it.
   if (!compute && ctx->compiler->ensure_sf_program &&
       !ctx->compiler->ensure_sf_program(batch, &params))
      return;

   uint32_t layer = start_layer, remaining = layer_count;
   while (remaining > 0) {
      blorp_surface_info &dst = params.dst;
      // Each pass prepares the surface afresh, because the previous pass may have changed its
      // format, samples, array range or address.
      blorp_surf_info_prepare(batch, &dst, surf, level, static_cast<float>(layer), f, true);
      dst.view.swizzle = QSF_SWIZZLE_IDENTITY;
      // The rectangle is restored for the same reason: without it, a second pass of a
      // three-channel clear would scale x by 9 instead of 3.
      set_rect(&params, x0, y0, x1, y1);
      if (dev->info->ver == 4 && (dst.surf.usage & QSF_USAGE_CUBE))
         blorp_surf_flatten_to_image(dev, &dst);
      if (dst_rgb) {
         blorp_surf_rgb_as_red(dev, &dst);
         params.x0 *= 3;
         params.x1 *= 3;
      }
      const qsf_format_layout *fl = qsf_format_get_layout(dst.surf.format);
      // Only the surface is handed over. The rectangle keeps its numbers and is from here on read
      // in the units of the uncompressed surface.
      if (fl->block_w > 1 || fl->block_h > 1)
         blorp_surf_compressed_as_uncompressed(dev, &dst, nullptr, nullptr, nullptr, nullptr);
      // The tile offsets belong to the rewritten surface, so they are added after the scaling by 3
      // and are not scaled themselves.
      if (dst.tile_offset_x || dst.tile_offset_y) {
         params.x0 += dst.tile_offset_x;
         params.x1 += dst.tile_offset_x;
         params.y0 += dst.tile_offset_y;
         params.y1 += dst.tile_offset_y;
      }
      // The bounds follow every rewrite of the rectangle, or its rewritten columns and offset
      // rows would stay unwritten.
      if (compute)
         set_bounds(&params);
      params.num_samples = dst.surf.samples;
      // A view may hold fewer layers than are left. Zero would leave remaining unchanged and loop
      // forever, hence the exit below.
      const uint32_t layers = std::min(dst.view.array_len, remaining);
      if (layers == 0)
         return; // no layer of the range is left in the surface
      params.num_layers = layers;
      if (compute && dst.surf.samples > 1 && dst.surf.msaa_layout == QSF_MSAA_LAYOUT_ARRAY)
         samples_as_layers(&dst, layers, &params);
      // The width is tested after the rewrites: a three-channel surface 6000 pixels wide is 18000
      // wide as red and needs strips.
      if (dst.surf.extent_px.w > max_strip_width)
         exec_in_strips(batch, &params, compute);
      else
         ctx->exec(batch, &params);
      // This advances by the local count, not by params.num_layers, which samples_as_layers may
      // have multiplied by the sample count.
      layer += layers;
      remaining -= layers;
   }
}

void blorp_depth_stencil_fill(blorp_batch *batch, const blorp_surf *depth,
                              const blorp_surf *stencil, uint32_t level, uint32_t start_layer,
                              uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1,
                              uint32_t y1, bool clear_depth, float depth_value,
                              uint8_t stencil_mask, uint8_t stencil_value)
{
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   blorp_params params;
   blorp_params_reset(&params);
   if (clear_depth) {
      params.op = stencil_mask ? BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR : BLORP_OP_SLOW_DEPTH_CLEAR;
   } else {
      // The colour route is tried only for stencil without depth, with every bit written. A false
      // result means nothing was drawn, and the ordinary stencil clear below takes over.
      if (stencil_mask == 0xff && stencil && stencil->surf->format == QSF_FORMAT_R8_UINT &&
          stencil->surf->tiling == QSF_TILING_W &&
          stencil_as_color(batch, stencil, level, start_layer, layer_count, x0, y0, x1, y1,
                           stencil_value))
         return;
      params.op = BLORP_OP_SLOW_STENCIL_CLEAR;
   }
   set_rect(&params, x0, y0, x1, y1);
   // On version 6 even a depth or stencil clear needs the clear kernel; on the others it is drawn
   // without one.
   if (dev->info->ver == 6 && !blorp_find_or_build_clear_kernel(batch, &params, false, false, false))
      return;

   uint32_t layer = start_layer, remaining = layer_count;
   while (remaining > 0) {
      // The count is raised to all remaining layers in each pass, as size_dst_as only ever lowers
      // it.
      params.num_layers = remaining;
      if (stencil_mask) {
         prepare_stencil(batch, &params, stencil, level, layer);
         params.stencil_mask = stencil_mask;
         params.stencil_ref = stencil_value;
         size_dst_as(&params, params.stencil);
      }
      // Depth comes second, so with both cleared, the destination's samples, extent and view are
      // those of the depth surface.
      if (clear_depth) {
         prepare_depth(batch, &params, depth, level, layer);
         params.z = depth_value;
         size_dst_as(&params, params.depth);
      }
      if (params.num_layers == 0)
         return; // no layer of the range is left in the surface
      ctx->exec(batch, &params);
      layer += params.num_layers;
      remaining -= params.num_layers;
   }
}

void blorp_hiz_fast_depth_stencil_clear(blorp_batch *batch, const blorp_surf *depth,
                                        const blorp_surf *stencil, uint32_t level,
                                        uint32_t start_layer, uint32_t layer_count, uint32_t x0,
                                        uint32_t y0, uint32_t x1, uint32_t y1, bool clear_depth,
                                        float depth_value, bool clear_stencil,
                                        uint8_t stencil_value)
{
   if (!blorp_render_batch_only(batch))
      return;
   const blorp_context *ctx = batch->context;
   blorp_params params;
   blorp_params_reset(&params);
   params.hiz_op = QSF_AUX_OP_FAST_CLEAR;
   params.op = clear_stencil ? BLORP_OP_HIZ_STENCIL_CLEAR : BLORP_OP_HIZ_CLEAR;
   params.num_layers = 1;
   set_rect(&params, x0, y0, x1, y1);
   uint32_t w = 0, h = 0;
   // Stencil is measured in preference to depth. With neither, w and h stay 0 and only an empty
   // rectangle at the origin counts as full.
   const blorp_surf *whole = clear_stencil ? stencil : clear_depth ? depth : nullptr;
   if (whole) {
      w = level_extent(whole->surf->extent_px.w, level);
      h = level_extent(whole->surf->extent_px.h, level);
   }
   params.full_surface_hiz_op = x0 == 0 && y0 == 0 && x1 == w && y1 == h;
   // Each layer gets its own operation, matching num_layers = 1 above.
   for (uint32_t l = 0; l < layer_count; l++) {
      if (clear_stencil) {
         prepare_stencil(batch, &params, stencil, level, start_layer + l);
         params.stencil_mask = 0xff;
         params.stencil_ref = stencil_value;
      }
      if (clear_depth) {
         prepare_depth(batch, &params, depth, level, start_layer + l);
         // The depth value travels as the surface's clear colour here, not in params.z as in the
         // drawn clear. It is set after the preparation, which fills the same record.
         params.depth.clear_color.f32[0] = depth_value;
      }
      ctx->exec(batch, &params);
   }
}

void blorp_clear_bound_attachments(blorp_batch *batch, uint32_t binding_table,
                                   uint32_t depth_format, uint32_t num_samples,
                                   uint32_t start_layer, uint32_t layer_count, uint32_t x0,
                                   uint32_t y0, uint32_t x1, uint32_t y1, bool clear_color,
                                   qsf_color_value color, bool clear_depth, float depth_value,
                                   uint8_t stencil_mask, uint8_t stencil_value)
{
   const blorp_context *ctx = batch->context;
   blorp_params params;
   blorp_params_reset(&params);
   // The surfaces are reached through the caller's binding table, so none is prepared here. Sample
   // count, depth format and the enabled flags must therefore be set by hand.
   params.has_binding_table = 1;
   params.binding_table = binding_table;
   params.num_samples = num_samples;
   set_rect(&params, x0, y0, x1, y1);
   params.num_layers = layer_count;
   if (clear_color) {
      params.op = BLORP_OP_SLOW_COLOR_CLEAR;
      params.dst.enabled = 1;
      set_color(&params, color);
      if (!blorp_find_or_build_clear_kernel(batch, &params, false, false, false))
         return;
   }
   if (clear_depth) {
      params.depth.enabled = 1;
      params.z = depth_value;
      // Stencil is always a buffer of its own on these generations: the depth format never
      // includes it.
      params.depth_format = qsf_depth_buffer_format_code(depth_format, false);
      // A colour clear keeps its operation code even when depth or stencil is cleared in the same
      // draw.
      if (!clear_color)
         params.op = stencil_mask ? BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR : BLORP_OP_SLOW_DEPTH_CLEAR;
   }
   if (!clear_color && !clear_depth)
      params.op = BLORP_OP_SLOW_STENCIL_CLEAR;
   if (stencil_mask) {
      params.stencil.enabled = 1;
      params.stencil_mask = stencil_mask;
      params.stencil_ref = stencil_value;
   }
   // Without the hook, or when it fails, nothing is cleared: there would be no way to pass on the
   // first layer.
   if (!ctx->compiler->build_layer_offset_vs || !ctx->compiler->build_layer_offset_vs(batch, &params))
      return;
   // No view is rebased to the first layer, so the vertex shader receives it as an input: start 3
   // and count 2 clear layers 3 and 4.
   memcpy(params.vs_inputs, &start_layer, sizeof(start_layer));
   ctx->exec(batch, &params);
}

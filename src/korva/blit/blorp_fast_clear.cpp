// Fast colour clears and the alignment of their rectangles.
#include "korva/blit/blorp_fast_clear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korva/blit/blorp_clear.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_params.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_color_pack.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_tiling.h"

namespace {

// Clears a whole level of a colour surface through its auxiliary data instead of writing each
// pixel. The region function takes the level's extent, scales it to the units of the auxiliary
// surface, prepares the destination, and runs the clear if a kernel is found. The scaling picks
// its alignment from the MCS format for multisampled surfaces and from the CCS rules of the
// generation for the others. The colour helpers rewrite a format and its clear colour together, so
// that the pair stays consistent.
uint32_t align_down(uint32_t v, uint32_t a)
{
   return v / a * a;
}

// Works for alignments that are not powers of two, but a must not be zero.
uint32_t align_up(uint32_t v, uint32_t a)
{
   return (v + a - 1) / a * a;
}

// Rounds down, so 16 gives 4 and 5 gives 2; 0 and 1 both give 0.
uint32_t log2_u32(uint32_t v)
{
   uint32_t l = 0;
   while (v > 1) {
      v >>= 1;
      l++;
   }
   return l;
}

// ax and ay are the pixel steps the rectangle is snapped to; sx and sy are the divisors that then
// scale it down.
struct alignment {
   uint32_t ax, sx, ay, sy;
};

// The CCS format whose block sets the alignment: the auxiliary layout's, but on 12.0 chosen by
// the main surface's bits per block and tiling.
uint32_t ccs_format(const qsf_device *dev, const qsf_surf *main, const qsf_surf *aux)
{
   if (dev->info->verx10 != 120)
      return aux->format;
   // Step is the logarithm of the bytes per block: 32 bits are 4 bytes and give 2. The max keeps
   // formats below one byte at step 0.
   const uint32_t step = log2_u32(std::max(qsf_format_get_layout(main->format)->bpb / 8u, 1u));
   const uint32_t first = main->tiling == QSF_TILING_Y0 ? QSF_FORMAT_GFX12_CCS_8BPP_Y0
                                                        : QSF_FORMAT_GFX12_CCS_8BPP_Ys;
   // Relies on the CCS formats of one tiling following each other in the enum by size. The cap at
   // 4 matches 128 bits, the largest step.
   return first + std::min(step, 4u);
}

alignment ccs_alignment(const qsf_device *dev, const qsf_surf *main, const qsf_surf *aux)
{
   const korva_device_info *info = dev->info;
   alignment a;
   if (info->ver >= 20) {
      // Snap and scale are equal here, so one unit covers 64 bytes of a row: 16 pixels at 32 bits,
      // 4 pixels at 128 bits.
      a.ax = a.sx = 64 / std::max(qsf_format_get_layout(main->format)->bpb / 8u, 1u);
      a.ay = a.sy = 4;
   } else if (info->verx10 > 124) {
      qsf_tile_info t;
      qsf_surf_tile_layout(main, &t);
      // Derived from the main surface's tile and not from the auxiliary format. A Tile4 tile 32
      // elements wide gives 256, while other tilings use half their tile's width.
      a.ax = a.sx = main->tiling == QSF_TILING_4 ? t.logical_extent_el.w * 8
                                                 : t.logical_extent_el.w / 2;
      a.ay = a.sy = t.logical_extent_el.h / 2;
   } else {
      const qsf_format_layout *f = qsf_format_get_layout(ccs_format(dev, main, aux));
      a.ax = 16 * f->block_w;
      a.sx = 8 * f->block_w;
      a.ay = 32 * f->block_h / std::max<uint32_t>(f->bpb, 1);
      a.sy = a.ay / 2;
   }
   // Only the snapping doubles. This must follow the computation of sy from ay, or the scale would
   // double as well.
   if (info->verx10 == 75) {
      a.ax *= 2;
      a.ay *= 2;
   }
   return a;
}

// The more samples, the fewer pixels one unit covers. On older generations the default entry snaps
// to 16x4 and divides by 8x2, so an extent of 100x50 grows to 112x52 and becomes 14x26.
alignment mcs_alignment(const qsf_device *dev, const qsf_surf *aux)
{
   const bool gen20 = dev->info->ver >= 20;
   switch (aux->format) {
   case QSF_FORMAT_MCS_8X: return gen20 ? alignment{32, 16, 8, 4} : alignment{4, 2, 4, 2};
   case QSF_FORMAT_MCS_16X: return gen20 ? alignment{16, 8, 8, 4} : alignment{2, 1, 4, 2};
   default: return gen20 ? alignment{128, 64, 8, 4} : alignment{16, 8, 4, 2};
   }
}

uint32_t level_extent(uint32_t v, uint32_t level)
{
   // Shifting a 32-bit value by 32 or more is undefined, hence the level test. The max keeps small
   // levels at one pixel: 5 at level 3 gives 1.
   return std::max(level < 32 ? v >> level : 0u, 1u);
}

} // namespace

float blorp_srgb_encode(float c)
{
   // Written as a negated comparison so that NaN, like zero and negative values, gives 0.
   if (!(c > 0.0f))
      return 0.0f;
   if (c < 0.0031308f)
      return c * 12.92f;
   if (c < 1.0f)
      return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
   return 1.0f;
}

// Replaces formats that are cleared through a simpler one. The colour is converted to the bits or
// value the new format expects, so format and colour must be used together afterwards; other
// formats leave both untouched.
void blorp_clear_color_for_format(qsf_format *format, qsf_color_value *color)
{
   if (*format == QSF_FORMAT_R9G9B9E5_SHAREDEXP) {
      color->u32[0] = qsf_pack_rgb9e5(color->f32[0], color->f32[1], color->f32[2]);
      *format = QSF_FORMAT_R32_UINT;
   } else if (*format == QSF_FORMAT_L8_UNORM_SRGB) {
      color->f32[0] = blorp_srgb_encode(color->f32[0]);
      *format = QSF_FORMAT_R8_UNORM;
   }
}

bool blorp_render_batch_only(const blorp_batch *batch)
{
   return !(batch->flags & BLORP_BATCH_USE_COMPUTE);
}

void blorp_fast_clear_rect_align(const qsf_device *dev, const qsf_surf *main,
                                 const qsf_surf *aux, uint32_t *x0, uint32_t *y0, uint32_t *x1,
                                 uint32_t *y1)
{
   // The sample count of the main surface decides which table applies. The start rounds down and
   // the end rounds up, so the result covers at least the rectangle asked for.
   const alignment a = main->samples > 1 ? mcs_alignment(dev, aux) : ccs_alignment(dev, main, aux);
   *x0 = align_down(*x0, a.ax) / a.sx;
   *y0 = align_down(*y0, a.ay) / a.sy;
   *x1 = align_up(*x1, a.ax) / a.sx;
   *y1 = align_up(*y1, a.ay) / a.sy;
}

void blorp_fast_clear_region(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                             uint16_t swizzle, uint32_t level, uint32_t start_layer,
                             uint32_t layer_count)
{
   // A compute batch returns here with nothing cleared and no error reported.
   if (!blorp_render_batch_only(batch))
      return;
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   blorp_params params;
   blorp_params_reset(&params);
   params.x1 = level_extent(surf->surf->extent_px.w, level);
   params.y1 = level_extent(surf->surf->extent_px.h, level);
   params.num_layers = layer_count;

   qsf_color_value color;
   // Up to generation 19 the kernel inputs keep these all-one bits, and surf->clear_color is not
   // read in this function. From generation 20 the real colour replaces them, with the swizzle
   // undone first and the format adjusted after.
   memset(&color, 0xff, sizeof(color));
   qsf_format view_format = format == BLORP_FORMAT_OF_SURFACE ? surf->surf->format
                                                            : static_cast<qsf_format>(format);
   if (dev->info->ver >= 20) {
      color = qsf_color_value_unswizzle(surf->clear_color, swizzle);
      blorp_clear_color_for_format(&view_format, &color);
   }
   memcpy(params.inputs, &color, sizeof(color));
   params.fast_clear_op = QSF_AUX_OP_FAST_CLEAR;

   qsf_surf aux;
   memset(&aux, 0, sizeof(aux));
   // The copy lets the alignment code take a valid pointer even when the surface has no auxiliary
   // layout.
   if (surf->aux_surf)
      aux = *surf->aux_surf;
   // From here on the rectangle is in scaled-down units, no longer in pixels.
   blorp_fast_clear_rect_align(dev, surf->surf, &aux, &params.x0, &params.y0, &params.x1,
                               &params.y1);
   // Uses view_format, which the colour step above may have changed, so this has to come after it.
   blorp_surf_info_prepare(batch, &params.dst, surf, level, static_cast<float>(start_layer),
                           view_format, true);
   params.num_samples = params.dst.surf.samples;
   // The sample count is taken from the prepared destination, so this must follow the preparation.
   params.op = params.num_samples == 1 ? BLORP_OP_CCS_COLOR_CLEAR : BLORP_OP_MCS_COLOR_CLEAR;
   // Without a kernel nothing is executed, and the caller is not told.
   if (blorp_find_or_build_clear_kernel(batch, &params, true, true, false))
      ctx->exec(batch, &params);
}

void blorp_fast_clear_color(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                            uint16_t swizzle, uint32_t level, uint32_t start_layer,
                            uint32_t layer_count, uint32_t, uint32_t, uint32_t, uint32_t)
{
   // The whole level is cleared whatever the rectangle; the piecewise clear of a byte range
   // that generation 12.5 can do is not built, so every generation clears the region.
   blorp_fast_clear_region(batch, surf, format, swizzle, level, start_layer, layer_count);
}

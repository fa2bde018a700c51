// The stretch blit, the split loop and the shrinking of a surface to a rectangle.
#include "korva/blit/blorp_stretch_blit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_params.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_image_offset.h"

namespace {

// These two masks tell which surface has to be shrunk, while the next two tell which axis has to
// be halved. One result bit belongs to one mask of each pair.
constexpr uint32_t src_bits = BLORP_BLIT_SRC_WIDTH_TOO_LARGE | BLORP_BLIT_SRC_HEIGHT_TOO_LARGE;
constexpr uint32_t dst_bits = BLORP_BLIT_DST_WIDTH_TOO_LARGE | BLORP_BLIT_DST_HEIGHT_TOO_LARGE;
constexpr uint32_t width_bits = BLORP_BLIT_SRC_WIDTH_TOO_LARGE | BLORP_BLIT_DST_WIDTH_TOO_LARGE;
constexpr uint32_t height_bits = BLORP_BLIT_SRC_HEIGHT_TOO_LARGE | BLORP_BLIT_DST_HEIGHT_TOO_LARGE;

// A non-negative coordinate as unsigned (negative and NaN at 0, the top of the range beyond).
uint32_t to_u32(double v)
{
   // Written as a negated comparison so that NaN also lands here. Together with the upper clamp it
   // keeps the cast in range, where an out-of-range conversion would be undefined.
   if (!(v > 0.0))
      return 0;
   return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The piece's source interval along one axis from its destination interval and the scale.
void rederive(blorp_blit_axis *p, const blorp_blit_axis &o, double scale)
{
   // Each end is moved from the matching end of the whole rectangle, so a piece that touches an
   // edge gets that edge's source coordinate exactly. Mirrored, the ends swap: for source 0 to
   // 200, destination 0 to 100 and scale -2, the piece 0 to 50 has d0 = 0 and d1 = 100, giving
   // source 100 to 200.
   const double d0 = scale * (p->dst0 - o.dst0);
   const double d1 = scale * (p->dst1 - o.dst1);
   if (scale >= 0) {
      p->src0 = o.src0 + d0;
      p->src1 = o.src1 + d1;
   } else {
      p->src0 = o.src0 + d1;
      p->src1 = o.src1 + d0;
   }
}

bool usable_extent(double v)
{
   return v > 0.0 && std::isfinite(v);
}

} // namespace

// Moves the surface's start close to the rectangle and rewrites the coordinates to match, so the
// same pixels are addressed through a smaller surface. Both `info` and the four coordinates are
// changed in place, so callers pass copies.
void blorp_surf_shrink_to_rect(const qsf_device *dev, blorp_surface_info *info, double *x0,
                               double *x1, double *y0, double *y1)
{
   // Comes first because the offset computed below is for slice 0 and layer 0 of a plain image,
   // and because the tile offsets read below must be those of that image.
   blorp_surf_flatten_to_image(dev, info);
   uint32_t pw, ph;
   blorp_surf_pixel_size(info, &pw, &ph);
   const qsf_format_layout *f = qsf_format_get_layout(info->surf.format);
   const uint32_t kx = f->block_w, ky = f->block_h;
   qsf_surf &s = info->surf;

   // Pixels become samples, the offset into the first tile is added, and the sum is divided into
   // format blocks. The start rounds down and the end up, so partly covered pixels are kept.
   const uint32_t ex0 = (to_u32(std::trunc(*x0)) * pw + info->tile_offset_x) / kx;
   const uint32_t ey0 = (to_u32(std::trunc(*y0)) * ph + info->tile_offset_y) / ky;
   const uint32_t ex1 = (to_u32(std::ceil(*x1)) * pw + info->tile_offset_x) / kx;
   const uint32_t ey1 = (to_u32(std::ceil(*y1)) * ph + info->tile_offset_y) / ky;
   // The size passed is at least one element each way, so a rectangle that falls within one
   // element still yields a range.
   const qsf_split_offset split = qsf_tiling_split_offset_el(
      s.tiling, s.dim, s.msaa_layout, f->bpb, s.samples, s.row_pitch_bytes, s.array_pitch_rows, ex0,
      ey0, 0, 0, std::max(ex1, ex0 + 1) - ex0, std::max(ey1, ey0 + 1) - ey0, 1, 1);
   info->addr.offset += split.start_B;

   // The whole-pixel part of the start is replaced by the position left inside the new first tile;
   // the fraction survives. If x0 is 130.5 and the split leaves 2 pixels, the adjustment is 2 -
   // 130 = -128 and x0 becomes 2.5.
   const double adjust_x = static_cast<double>(split.x * kx / pw) - std::trunc(*x0);
   const double adjust_y = static_cast<double>(split.y * ky / ph) - std::trunc(*y0);
   *x0 += adjust_x;
   *x1 += adjust_x;
   *y0 += adjust_y;
   *y1 += adjust_y;
   // The old tile offsets are already part of the split and so of the new coordinates; leaving
   // them set would count them twice.
   info->tile_offset_x = 0;
   info->tile_offset_y = 0;

   // Uses the adjusted x1, so the width runs from the new start to the rectangle's end, including
   // the pixels before x0. It never grows beyond the old extent.
   s.extent_px.w = std::min(to_u32(std::ceil(*x1)), s.extent_px.w);
   s.extent_sa.w = s.extent_px.w * pw;
   s.extent_px.h = std::min(to_u32(std::ceil(*y1)), s.extent_px.h);
   s.extent_sa.h = s.extent_px.h * ph;
   s.size_bytes = split.end_B - split.start_B;
   s.usage |= 0x20000000ull;
   // The new start of a linear surface can fall on any element, so the former alignment no longer
   // holds.
   if (s.tiling == QSF_TILING_LINEAR)
      s.alignment_bytes = 1;
}

// Tries the whole rectangle, halves the piece along each axis reported as too large, then walks
// the destination in columns, top to bottom. `w` and `h` never grow back, so later pieces start at
// a size that has already been reduced.
void blorp_blit_split(blorp_batch *batch, const blorp_params *params, const blorp_blit_key *key,
                      const blorp_blit_coords *coords)
{
   const qsf_device *dev = batch->context->qsf_device;
   const blorp_blit_coords o = *coords;
   double w = o.x.dst1 - o.x.dst0, h = o.y.dst1 - o.y.dst0;
   // An empty, infinite or NaN rectangle has no piece to draw, and halving it would never end.
   if (!usable_extent(w) || !usable_extent(h))
      return;
   // Source pixels per destination pixel, negative when mirrored. It is taken once from the whole
   // rectangle, so rounding does not build up from piece to piece.
   const double x_scale = (o.x.src1 - o.x.src0) / w * (o.x.mirror ? -1.0 : 1.0);
   const double y_scale = (o.y.src1 - o.y.src0) / h * (o.y.mirror ? -1.0 : 1.0);
   blorp_blit_coords p = o;
   uint32_t shrink = 0;
   for (;;) {
      // Each try works on fresh copies, because shrinking rewrites the surfaces and coordinates.
      // `p` stays in the original coordinates, which the stepping below relies on.
      blorp_params r = *params;
      blorp_blit_key k = *key;
      blorp_blit_coords pass = p;
      if (shrink & src_bits) {
         blorp_surf_shrink_to_rect(dev, &r.src, &pass.x.src0, &pass.x.src1, &pass.y.src0,
                                   &pass.y.src1);
         // Shrinking has cleared the tile offset, so the shader has none left to add.
         k.need_src_offset = 0;
      }
      if (shrink & dst_bits) {
         blorp_surf_shrink_to_rect(dev, &r.dst, &pass.x.dst0, &pass.x.dst1, &pass.y.dst0,
                                   &pass.y.dst1);
         k.need_dst_offset = 0;
      }
      const uint32_t result = blorp_find_or_build_blit_kernel(batch, &r, &k, &pass);
      if (result & width_bits) {
         // A piece at most a pixel wide that still does not fit cannot be split further.
         if (w <= 1.0)
            return;
         w /= 2;
         // The source interval follows the destination one, so halving the destination also cures
         // a source that is too wide.
         p.x.dst1 = std::min(p.x.dst0 + w, o.x.dst1);
         rederive(&p.x, o.x, x_scale);
      }
      if (result & height_bits) {
         if (h <= 1.0)
            return;
         h /= 2;
         p.y.dst1 = std::min(p.y.dst0 + h, o.y.dst1);
         rederive(&p.y, o.y, y_scale);
      }
      if (result) {
         // The bits accumulate over all tries: once a surface has been too large, it is shrunk for
         // every later piece as well.
         shrink |= result;
         continue;
      }
      // Less than half a pixel left counts as finished, which absorbs rounding in the coordinates.
      // A 100 by 100 target split once each way is drawn as (0, 0), (0, 50), (50, 0), (50, 50).
      if (o.y.dst1 - p.y.dst1 < 0.5) {
         if (o.x.dst1 - p.x.dst1 < 0.5)
            return;
         const double next = p.x.dst0 + w;
         if (!(next > p.x.dst0))
            return; // the step is lost in the coordinate's precision
         p.x.dst0 = next;
         p.x.dst1 = std::min(p.x.dst0 + w, o.x.dst1);
         // A new column starts again at the top with the current height.
         p.y.dst0 = o.y.dst0;
         p.y.dst1 = std::min(o.y.dst0 + h, o.y.dst1);
         rederive(&p.x, o.x, x_scale);
         rederive(&p.y, o.y, y_scale);
      } else {
         const double next = p.y.dst0 + h;
         if (!(next > p.y.dst0))
            return;
         p.y.dst0 = next;
         p.y.dst1 = std::min(p.y.dst0 + h, o.y.dst1);
         rederive(&p.y, o.y, y_scale);
      }
   }
}

void blorp_stretch_blit(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                        float src_layer, uint32_t src_format, uint16_t src_swizzle,
                        const blorp_surf *dst, uint32_t dst_level, uint32_t dst_layer,
                        uint32_t dst_format, uint16_t dst_swizzle, float src_x0, float src_y0,
                        float src_x1, float src_y1, float dst_x0, float dst_y0, float dst_x1,
                        float dst_y1, uint32_t filter, bool mirror_x, bool mirror_y)
{
   const qsf_device *dev = batch->context->qsf_device;
   const uint32_t pipeline = (batch->flags & BLORP_BATCH_USE_COMPUTE)
                                ? BLORP_SHADER_PIPELINE_COMPUTE
                                : BLORP_SHADER_PIPELINE_RENDER;
   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_BLIT;
   params.shader_pipeline = pipeline;
   // Both formats change before the surfaces are prepared, so the views and the key see R8_UNORM.
   // Its 8-bit channel also keeps the integer conversion flags below unset.
   if ((dst->surf->usage & QSF_USAGE_STENC) && dev->info->ver <= 7) {
      src_format = QSF_FORMAT_R8_UNORM;
      dst_format = QSF_FORMAT_R8_UNORM;
   }
   blorp_surf_info_prepare(batch, &params.src, src, src_level, src_layer, src_format, false);
   blorp_surf_info_prepare(batch, &params.dst, dst, dst_level, static_cast<float>(dst_layer),
                           dst_format, true);
   // Set after the preparation, which fills in the view.
   params.src.view.swizzle = src_swizzle;
   params.dst.view.swizzle = dst_swizzle;

   blorp_blit_key key;
   blorp_blit_key_init(&key);
   key.head.shader_type = BLORP_SHADER_TYPE_BLIT;
   key.head.shader_pipeline = pipeline;
   // Read back from the views, because an argument may be BLORP_FORMAT_OF_SURFACE, which is no
   // real format to look up.
   const uint32_t sf = params.src.view.format, df = params.dst.view.format;
   if (qsf_format_get_layout(sf)->channels[QSF_CHANNEL_R].bits == 32) {
      if (qsf_format_any_sint_channel(sf) && qsf_format_any_uint_channel(df))
         key.sint32_to_uint = 1;
      if (qsf_format_any_uint_channel(sf) && qsf_format_any_sint_channel(df))
         key.uint32_to_sint = 1;
   }
   key.filter = filter;

   const uint32_t samples = params.src.surf.samples;
   // Lays a pixel's samples out as a grid: 16 samples give 4 by 4, 8 give 2 by 4 and 4 give 2 by
   // 2. A single sample gives 2 by 0.5, so the product is still the sample count.
   key.x_scale = samples == 16 ? 4.0f : 2.0f;
   key.y_scale = static_cast<float>(samples) / key.x_scale;
   blorp_blit_inputs in;
   // Copied out and back so that the other inputs keep their values from the reset.
   memcpy(&in, params.inputs, sizeof(in));
   // A shift of 32 or more would be undefined, so such levels count as 0 and are raised to 1
   // below. A 1024-pixel-wide source at level 3 with 4 samples gives 128 * 2 - 1 = 255, the last
   // sample column.
   const uint32_t w = src_level < 32 ? params.src.surf.extent_px.w >> src_level : 0;
   const uint32_t h = src_level < 32 ? params.src.surf.extent_px.h >> src_level : 0;
   in.rect_grid[0] = static_cast<float>(std::max(w, 1u)) * key.x_scale - 1.0f;
   in.rect_grid[1] = static_cast<float>(std::max(h, 1u)) * key.y_scale - 1.0f;
   memcpy(params.inputs, &in, sizeof(in));

   // Regroups the corner arguments by axis, as the split loop handles x and y separately.
   const blorp_blit_coords coords = {
      {src_x0, src_x1, dst_x0, dst_x1, mirror_x},
      {src_y0, src_y1, dst_y0, dst_y1, mirror_y},
   };
   blorp_blit_split(batch, &params, &key, &coords);
}

// Texel and buffer copies.
#include "korva/blit/blorp_copy.h"

#include <algorithm>
#include <cstring>

#include "korva/blit/blorp_blit_pass.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_copy_widening.h"
#include "korva/blit/blorp_key.h"
#include "korva/blit/blorp_stretch_blit.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_view.h"

namespace {

// Copies rectangles of texels and ranges of bytes by giving both surfaces view formats that carry
// the raw bits, so no colour conversion takes place. The texel copy prepares both sides, picks
// their formats, turns compressed blocks into elements, widens elements where both sides allow it,
// and then runs the copy engine or the blit splitter. The order matters, because each step
// rewrites the surface info and coordinates that the next one reads. The byte copy describes its
// range as a series of linear surfaces and sends each layer through the texel copy.
struct copy_format_row {
   uint32_t bpb;
   qsf_format up_to_gen8, from_gen9;
};

// Looked up by bits per block. The columns differ at 24, 32, 48 and 64 bits, where the older one
// uses UNORM; the other sizes are UINT in both.
const copy_format_row copy_formats[] = {
   {8, QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT},
   {16, QSF_FORMAT_R8G8_UINT, QSF_FORMAT_R8G8_UINT},
   {24, QSF_FORMAT_R8G8B8_UNORM, QSF_FORMAT_R8G8B8_UINT},
   {32, QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_R8G8B8A8_UINT},
   {48, QSF_FORMAT_R16G16B16_UNORM, QSF_FORMAT_R16G16B16_UINT},
   {64, QSF_FORMAT_R16G16B16A16_UNORM, QSF_FORMAT_R16G16B16A16_UINT},
   {96, QSF_FORMAT_R32G32B32_UINT, QSF_FORMAT_R32G32B32_UINT},
   {128, QSF_FORMAT_R32G32B32A32_UINT, QSF_FORMAT_R32G32B32A32_UINT},
};

// The column is a parameter rather than read from the device, so that a caller can ask for the
// integer column whatever the generation.
qsf_format copy_format(uint32_t bpb, bool gen9_column)
{
   for (const copy_format_row &row : copy_formats)
      if (row.bpb == bpb)
         return gen9_column ? row.from_gen9 : row.up_to_gen8;
   return QSF_FORMAT_R8_UINT; // no copy format has other sizes; callers pass only these
}

bool is_depth(const qsf_surf *s)
{
   return (s->usage & QSF_USAGE_DEPTH) != 0;
}

bool is_stencil(const qsf_surf *s)
{
   return (s->usage & QSF_USAGE_STENC) != 0;
}

// Counts a whole block: for a block-compressed format this is the size of the compressed block,
// not of one texel.
uint32_t bpb_of(uint32_t format)
{
   return qsf_format_get_layout(format)->bpb;
}

bool yuv(uint32_t format)
{
   return qsf_format_get_layout(format)->colorspace == QSF_COLORSPACE_YUV;
}

// The integer format of the same channel bits as a losslessly compressible format.
qsf_format integer_twin(qsf_format format)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   // The width of red is enough to choose between the layouts listed for one block size: 64 bits
   // with a 32-bit red is R32G32, otherwise R16G16B16A16.
   const uint32_t red = f->channels[QSF_CHANNEL_R].bits;
   switch (f->bpb) {
   case 128: return QSF_FORMAT_R32G32B32A32_UINT;
   case 64: return red == 32 ? QSF_FORMAT_R32G32_UINT : QSF_FORMAT_R16G16B16A16_UINT;
   case 32:
      if (red == 32)
         return QSF_FORMAT_R32_UINT;
      if (red == 16)
         return QSF_FORMAT_R16G16_UINT;
      return red == 10 ? QSF_FORMAT_R10G10B10A2_UINT : QSF_FORMAT_R8G8B8A8_UINT;
   case 16: return red == 16 ? QSF_FORMAT_R16_UINT : QSF_FORMAT_R8G8_UINT;
   // Sizes without a case, such as 8 bits, take the integer column of the table.
   default: return copy_format(f->bpb, true);
   }
}

// Yf, Ys and the 64 KiB tilings.
bool standard_tiling(qsf_tiling t)
{
   return (QSF_TILING_STD_MASK >> t) & 1;
}

// Copies the bytes out so that a caller can change some fields and write the whole struct back
// without losing the others.
blorp_blit_inputs inputs_of(const blorp_params &p)
{
   blorp_blit_inputs in;
   memcpy(&in, p.inputs, sizeof(in));
   return in;
}

} // namespace

qsf_format blorp_copy_format_for_bpb(const qsf_device *dev, uint32_t bpb)
{
   return copy_format(bpb, dev->info->ver >= 9);
}

// Tries the cheapest answer first: keep the format if it can be rendered and round-trips.
// Otherwise newer devices choose by size alone, and older ones use the integer twin if the format
// can be losslessly compressed. For example, R16G16B16A16_UNORM on generation 9 is excluded from
// the first test and, if compressible, becomes R16G16B16A16_UINT.
qsf_format blorp_ccs_compatible_copy_format(const qsf_device *dev, qsf_format format)
{
   const korva_device_info *info = dev->info;
   const qsf_format_layout *f = qsf_format_get_layout(format);
   if (info->ver >= 9 && info->ver <= 12) {
      const uint8_t t = f->uniform_type;
      // A value that passes through the shader must come back with the same bits. SNORM has two
      // encodings of -1.0, and float conversion may change NaN patterns, so such formats can't be
      // kept as they are.
      const bool excluded = yuv(format) || t == QSF_CHAN_SNORM || t == QSF_CHAN_UFLOAT ||
                            t == QSF_CHAN_SFLOAT || t == QSF_CHAN_SINT ||
                            format == QSF_FORMAT_R16G16B16A16_UNORM;
      if (qsf_format_can_render(info, format) && !excluded)
         return format;
   }
   if (info->verx10 > 120)
      return copy_format(f->bpb, true);
   if (qsf_format_can_lossless_compress(info, format))
      return integer_twin(format);
   return blorp_copy_format_for_bpb(dev, f->bpb);
}

void blorp_choose_copy_formats(const qsf_device *dev, const qsf_surf *src, const qsf_surf *dst,
                               qsf_format *src_format, qsf_format *dst_format)
{
   const int ver = dev->info->ver;
   const bool plain = !is_depth(src) && !is_stencil(src) && !is_depth(dst) && !is_stencil(dst);
   // Depth decides before anything else: from generation 8 a depth source imposes its own format
   // on both sides. On generation 7 that case falls through, and a depth destination or the block
   // size decides.
   if (ver >= 8 && is_depth(src)) {
      *src_format = *dst_format = src->format;
   } else if (ver >= 7) {
      if (is_depth(dst)) {
         *src_format = *dst_format = dst->format;
         // The source of such a copy need not be a depth surface, so its 32 bits are read as one
         // integer while the destination keeps its depth format.
         if (src->format != dst->format && dst->format == QSF_FORMAT_R24_UNORM_X8_TYPELESS)
            *src_format = QSF_FORMAT_R32_UINT;
      } else if (plain) {
         *src_format = blorp_ccs_compatible_copy_format(dev, src->format);
         *dst_format = blorp_ccs_compatible_copy_format(dev, dst->format);
      } else {
         *src_format = *dst_format = blorp_copy_format_for_bpb(dev, bpb_of(dst->format));
      }
   } else if (plain) {
      *src_format = blorp_ccs_compatible_copy_format(dev, src->format);
      *dst_format = blorp_ccs_compatible_copy_format(dev, dst->format);
   } else {
      *src_format = *dst_format = copy_format(bpb_of(dst->format), false);
   }
}

void blorp_surf_compressed_as_uncompressed(const qsf_device *dev, blorp_surface_info *info,
                                           uint32_t *x, uint32_t *y, uint32_t *width,
                                           uint32_t *height)
{
   const qsf_format_layout *f = qsf_format_get_layout(info->surf.format);
   // Sizes round up so that a partial block at the edge is still copied, while positions round
   // down and so should lie on a block corner. With 4x4 blocks, a width of 10 becomes 3 elements
   // and x = 8 becomes 2.
   if (width && height) {
      *width = (*width + f->block_w - 1) / f->block_w;
      *height = (*height + f->block_h - 1) / f->block_h;
   }
   if (x && y) {
      *x /= f->block_w;
      *y /= f->block_h;
   }
   // The reinterpreted surface stands for a single image, so the view is cut to one level and one
   // layer first.
   info->view.levels = 1;
   info->view.array_len = 1;
   if (info->surf.dim == QSF_SURF_DIM_3D) {
      // The slice of a 3D surface moves from z_offset into the base layer, which is what the
      // reinterpretation reads. z_offset is then cleared so that the slice is not applied twice.
      info->view.base_array_layer += info->z_offset > 0.0f ? static_cast<uint32_t>(info->z_offset) : 0;
      info->z_offset = 0.0f;
   }
   qsf_surf out;
   qsf_view out_view;
   uint64_t offset = 0;
   uint32_t x_el = 0, y_el = 0;
   qsf_surf_reinterpret_uncompressed(dev, &info->surf, &info->view, &out, &out_view, &offset, &x_el,
                                     &y_el);
   info->surf = out;
   info->view = out_view;
   // The byte offset leads to the start of the image as far as the address can express it; what
   // remains is kept as a tile offset in elements.
   info->addr.offset += offset;
   info->tile_offset_x = x_el;
   info->tile_offset_y = y_el;
   // The rectangle will be shifted by the tile offset, so the extent grows by the same amount to
   // keep it inside: 10 elements at offset 3 need a width of 13.
   if (!standard_tiling(info->surf.tiling)) {
      info->surf.extent_px.w += x_el;
      info->surf.extent_px.h += y_el;
      info->surf.extent_sa.w += x_el;
      info->surf.extent_sa.h += y_el;
   }
}

void blorp_surf_widen_elements(const qsf_device *dev, blorp_surface_info *info, uint32_t *x,
                               uint32_t *width, uint32_t factor)
{
   // Read before the view format is replaced, as the factor applies to the old element size. Four
   // 32-bit texels give 128 bits, x = 8 becomes 2 and a width of 16 becomes 4.
   const uint32_t bpb = bpb_of(info->view.format) * factor;
   info->view.format = blorp_copy_format_for_bpb(dev, bpb);
   // The widening test refuses the standard tilings, so only flattened images widen here.
   blorp_surf_flatten_to_image(dev, info);
   info->surf.extent_px.w = (info->surf.extent_px.w + factor - 1) / factor;
   info->surf.extent_sa.w = (info->surf.extent_sa.w + factor - 1) / factor;
   // Divides exactly, because the widening test accepts only element sizes that the tile offset is
   // a multiple of.
   info->tile_offset_x /= factor;
   info->surf.format = info->view.format;
   *x /= factor;
   *width = (*width + factor - 1) / factor;
}

void blorp_copy_texels(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                       uint32_t src_layer, const blorp_surf *dst, uint32_t dst_level,
                       uint32_t dst_layer, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                       uint32_t dst_y, uint32_t width, uint32_t height)
{
   if (width == 0 || height == 0)
      return;
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   const uint32_t pipeline = (batch->flags & BLORP_BATCH_USE_COMPUTE)
                                ? BLORP_SHADER_PIPELINE_COMPUTE
                                : BLORP_SHADER_PIPELINE_RENDER;
   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_COPY;
   params.shader_pipeline = pipeline;
   blorp_surf_info_prepare(batch, &params.src, src, src_level, static_cast<float>(src_layer),
                           BLORP_FORMAT_OF_SURFACE, false);
   blorp_surf_info_prepare(batch, &params.dst, dst, dst_level, static_cast<float>(dst_layer),
                           BLORP_FORMAT_OF_SURFACE, true);
   // References into params, so every later rewrite lands in what is finally executed.
   blorp_surface_info &s = params.src;
   blorp_surface_info &d = params.dst;

   blorp_blit_key key;
   blorp_blit_key_init(&key);
   key.head.shader_type = BLORP_SHADER_TYPE_COPY;
   key.head.shader_pipeline = pipeline;
   key.need_src_offset = src->tile_offset_x || src->tile_offset_y;
   key.need_dst_offset = dst->tile_offset_x || dst->tile_offset_y;

   blorp_choose_copy_formats(dev, &s.surf, &d.surf, &s.view.format, &d.view.format);

   const qsf_format_layout *sl = qsf_format_get_layout(s.surf.format);
   const qsf_format_layout *dl = qsf_format_get_layout(d.surf.format);
   // Captured now because the block conversion below replaces surf.format, and the YUV width rule
   // needs the original sizes.
   const uint32_t src_bpb = sl->bpb, dst_bpb = dl->bpb;
   const bool src_yuv = yuv(s.surf.format), dst_yuv = yuv(d.surf.format);
   if (sl->block_w > 1 || sl->block_h > 1) {
      blorp_surf_compressed_as_uncompressed(dev, &s, &src_x, &src_y, &width, &height);
      // Set again since the conversion can introduce a tile offset that the caller's surface did
      // not have.
      key.need_src_offset = 1;
   }
   if (dl->block_w > 1 || dl->block_h > 1) {
      // No width or height is passed: they are already in source elements, and one source element
      // fills one destination block. Converting them here would divide twice.
      blorp_surf_compressed_as_uncompressed(dev, &d, &dst_x, &dst_y, nullptr, nullptr);
      key.need_dst_offset = 1;
   }

   uint32_t dst_width = width;
   // When only one side is YUV the texel sizes may differ, so the width is rescaled to cover the
   // same bits: 8 texels of 16 bits become 4 of 32.
   if (src_yuv != dst_yuv)
      dst_width = width * src_bpb / dst_bpb;

   const bool track = (batch->flags & BLORP_BATCH_TRACK_SOURCE_RANGE) != 0;
   const uint32_t n_src = blorp_copy_max_texels_per_element(dev, &s, src_x, width, height, track);
   const uint32_t n_dst = blorp_copy_max_texels_per_element(dev, &d, dst_x, dst_width, height, false);
   // Both sides must end with the same element size, so the smaller offer wins. If the source can
   // take 4 texels of 32 bits and the destination only 2, m is 64 and each side widens by 2.
   const uint32_t m = std::min(n_src * bpb_of(s.view.format), n_dst * bpb_of(d.view.format));
   if (bpb_of(s.view.format) < m) {
      blorp_surf_widen_elements(dev, &s, &src_x, &width, m / bpb_of(s.view.format));
      key.need_src_offset = 1;
   }
   if (bpb_of(d.view.format) < m) {
      blorp_surf_widen_elements(dev, &d, &dst_x, &dst_width, m / bpb_of(d.view.format));
      key.need_dst_offset = 1;
   }

   if (s.view.format != d.view.format) {
      qsf_format sf = s.view.format, df = d.view.format;
      // Sizes divisible by 3 are the three-channel formats. They are compared in their
      // four-channel form, so a missing alpha alone doesn't cause a bit cast.
      if (bpb_of(sf) % 3 == 0)
         sf = qsf_format_widen_rgb_to_rgba(sf);
      if (bpb_of(df) % 3 == 0)
         df = qsf_format_widen_rgb_to_rgba(df);
      if (sf != df) {
         key.format_bit_cast = 1;
         key.src_format = sf;
         key.dst_format = df;
      }
   }

   if (batch->flags & BLORP_BATCH_USE_COPY_ENGINE) {
      params.x0 = dst_x;
      params.y0 = dst_y;
      params.x1 = dst_x + dst_width;
      params.y1 = dst_y + height;
      if (dev->info->verx10 < 125) {
         blorp_surf_flatten_to_image(dev, &s);
         blorp_surf_flatten_to_image(dev, &d);
      }
      blorp_blit_inputs in = inputs_of(params);
      in.coord_transform[0] = 1.0f;
      // The offset is destination minus source. Going through double keeps the unsigned
      // subtraction from wrapping: dst_x = 5 and src_x = 20 give -15.
      in.coord_transform[1] = static_cast<float>(static_cast<double>(dst_x) - src_x);
      in.coord_transform[2] = 1.0f;
      in.coord_transform[3] = static_cast<float>(static_cast<double>(dst_y) - src_y);
      memcpy(params.inputs, &in, sizeof(in));
      ctx->exec(batch, &params);
      return;
   }

   const blorp_blit_coords coords = {
      {double(src_x), double(src_x) + width, double(dst_x), double(dst_x) + dst_width, false},
      {double(src_y), double(src_y) + height, double(dst_y), double(dst_y) + height, false},
   };
   blorp_blit_split(batch, &params, &key, &coords);
}

void blorp_copy_buffer_range(blorp_batch *batch, blorp_address src, blorp_address dst,
                             uint64_t size)
{
   if (size == 0)
      return;
   const qsf_device *dev = batch->context->qsf_device;
   qsf_surf layout;
   blorp_surf s, d;
   memset(&s, 0, sizeof(s));
   memset(&d, 0, sizeof(d));
   // Both sides point at the same layout, so refilling it in each pass updates the two surfaces
   // together.
   s.surf = &layout;
   s.addr = src;
   d.surf = &layout;
   d.addr = dst;
   uint64_t remaining = size;
   while (remaining > 0) {
      // The OR of the offsets has a low bit set wherever either one has, so the layout suits the
      // less aligned address: 0x100 and 0x40 give 0x140, aligned to 64 bytes only.
      qsf_surf_describe_memory_range(dev, &layout, s.addr.offset | d.addr.offset, remaining,
                                     QSF_TILING_LINEAR);
      // A range no layout describes, or a layout larger than what is left, would never end
      // the loop or would write past the range: the copy stops there.
      if (layout.size_bytes == 0 || layout.size_bytes > remaining)
         return;
      for (uint32_t a = 0; a < layout.extent_px.a; a++)
         blorp_copy_texels(batch, &s, 0, a, &d, 0, a, 0, 0, 0, 0, layout.extent_px.w,
                           layout.extent_px.h);
      // Both addresses advance by exactly what was copied, and the next pass describes the rest.
      // If 100 bytes were left and the layout held 96, the next pass would see 4.
      s.addr.offset += layout.size_bytes;
      d.addr.offset += layout.size_bytes;
      remaining -= layout.size_bytes;
   }
}

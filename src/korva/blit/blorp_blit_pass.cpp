// The blit pass and the surface rewrites.
#include "korva/blit/blorp_blit_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korva/blit/blorp_blit_shader.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_params.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_tiling.h"
#include "util/mem/memctx.h"

namespace {

// Divides instead of masking, so a need not be a power of two, only non-zero; 13 with a = 8 gives
// 8.
uint32_t align_down(uint32_t v, uint32_t a)
{
   return v / a * a;
}

// A value already on a multiple stays put: with a = 8, 13 gives 16 and 16 gives 16. v + a - 1 has
// to fit in 32 bits.
uint32_t align_up(uint32_t v, uint32_t a)
{
   return (v + a - 1) / a * a;
}

// Halves away from zero, then to unsigned (negative and NaN coordinates at 0).
uint32_t round_coord(double v)
{
   const double r = std::round(v);
   // The test is written as "not greater" so that NaN, which fails every comparison, also returns
   // 0. Together with the upper test it keeps the final cast in range; casting a double that does
   // not fit is undefined.
   if (!(r > 0.0))
      return 0;
   if (r >= 4294967295.0)
      return UINT32_MAX;
   return static_cast<uint32_t>(r);
}

const qsf_format_layout *layout_of(uint32_t format)
{
   return qsf_format_get_layout(format);
}

// Only channels that have bits count, so the type recorded for an absent channel cannot sway the
// answer.
bool has_channel_type(uint32_t format, uint8_t type)
{
   const qsf_format_layout *f = layout_of(format);
   for (const qsf_channel_layout &c : f->channels)
      if (c.bits && c.type == type)
         return true;
   return false;
}

// The result goes into the key and decides two later steps: which output the fragment shader
// writes, and whether the pass moves the destination to the depth or stencil slot. Depth is tested
// first, so a surface with both depth and stencil usage is treated as depth. Depth up to version 6
// and stencil up to version 8 or in compute batches are written as colour.
uint64_t destination_usage(const blorp_batch *batch, const blorp_surface_info &dst)
{
   const int ver = batch->context->qsf_device->info->ver;
   if (dst.surf.usage & QSF_USAGE_DEPTH)
      return ver <= 6 ? QSF_USAGE_RT : QSF_USAGE_DEPTH;
   if ((dst.surf.usage & QSF_USAGE_STENC) || dst.aux_usage == QSF_AUX_USAGE_STENCIL_CCS) {
      if (ver <= 8 || (batch->flags & BLORP_BATCH_USE_COMPUTE))
         return QSF_USAGE_RT;
      return QSF_USAGE_STENC;
   }
   return QSF_USAGE_RT;
}

// One integer channel makes the whole format an integer one, and signed wins over unsigned. Every
// other format, normalized ones included, is read as float.
uint8_t texture_data_type(uint32_t format)
{
   if (has_channel_type(format, QSF_CHAN_SINT))
      return BLORP_TEXTURE_DATA_INT;
   if (has_channel_type(format, QSF_CHAN_UINT))
      return BLORP_TEXTURE_DATA_UINT;
   return BLORP_TEXTURE_DATA_FLOAT;
}

// multiplier and offset along one axis; the differences are taken in single precision, the
// division and the offsets in double precision.
void axis_transform(const blorp_blit_axis &a, float *multiplier, float *offset)
{
   const float s0 = static_cast<float>(a.src0), s1 = static_cast<float>(a.src1);
   const float d0 = static_cast<float>(a.dst0), d1 = static_cast<float>(a.dst1);
   // The offset already holds the half pixel, so the shader can multiply plain integer pixel
   // indices. Source 0 to 100 on destination 10 to 60 gives scale 2 and offset 0 + 2 * (0.5 - 10)
   // = -19, so pixel 10 reads position 1. Mirrored, the multiplier is -2 and the offset 2 * (60 -
   // 0.5) = 119, so pixel 10 reads 99 and pixel 59 reads 1. The destination interval must not be
   // empty, as its length is the divisor.
   const double scale = static_cast<double>(s1 - s0) / static_cast<double>(d1 - d0);
   if (!a.mirror) {
      *multiplier = static_cast<float>(scale);
      *offset = static_cast<float>(s0 + scale * (0.5 - d0));
   } else {
      *multiplier = static_cast<float>(-scale);
      *offset = static_cast<float>(s0 + scale * (d1 - 0.5));
   }
}

// Returns a copy: edits reach the record only when store_inputs writes them back, which the pass
// does once, before it asks for the kernel.
blorp_blit_inputs load_inputs(const blorp_params *params)
{
   blorp_blit_inputs in;
   memcpy(&in, params->inputs, sizeof(in));
   return in;
}

void store_inputs(blorp_params *params, const blorp_blit_inputs &in)
{
   memcpy(params->inputs, &in, sizeof(in));
}

// The destination rectangle in pixels of the surface as it is bound, upper bounds exclusive. Each
// rewrite of the destination must scale it in step.
struct rect {
   uint32_t x0, y0, x1, y1;
};

// The destination format rewrites; the rectangle's columns triple for three-channel formats.
void rewrite_dst_format(const blorp_batch *batch, blorp_params *params, blorp_blit_key *key,
                        uint64_t dst_usage, rect *r)
{
   const qsf_device *dev = batch->context->qsf_device;
   blorp_surface_info &dst = params->dst;
   // The format and its layout are taken before any branch changes the view, since the tests and
   // key->dst_format need the original. The branches exclude each other, so at most one rewrite
   // applies.
   const uint32_t format = dst.view.format;
   const qsf_format_layout *f = layout_of(format);
   if (f->bpb % 3 == 0) {
      // Each pixel becomes three one-channel columns: columns 10 to 20 become 30 to 60, while rows
      // stay. This matches the tripled width and tile offset that blorp_surf_rgb_as_red sets.
      r->x0 *= 3;
      r->x1 *= 3;
      if (format == QSF_FORMAT_R8G8B8_UNORM_SRGB)
         key->dst_format = format;
      blorp_surf_rgb_as_red(dev, &dst);
      key->dst_rgb = 1;
      // The rewrite flattens the view to one image, which can leave a tile offset that the shader
      // has to subtract.
      key->need_dst_offset = 1;
   } else if (qsf_format_channel_count(format) == 4 && f->channels[QSF_CHANNEL_A].bits &&
              f->channels[QSF_CHANNEL_A].type == QSF_CHAN_VOID) {
      dst.view.format = qsf_format_rgbx_to_rgba(static_cast<qsf_format>(format));
   } else if (format == QSF_FORMAT_R24_UNORM_X8_TYPELESS && dst_usage != QSF_USAGE_DEPTH) {
      // When the surface is bound as a real depth buffer its format must stay, so only the colour
      // path swaps it. key->dst_format then tells the shader which encoding to produce for the
      // integer target.
      key->dst_format = format;
      dst.view.format = QSF_FORMAT_R32_UINT;
   } else if (format == QSF_FORMAT_A4B4G4R4_UNORM && !qsf_format_can_render(dev->info, format)) {
      dst.view.format = QSF_FORMAT_B4G4R4A4_UNORM;
      // The two formats order their channels differently, so a rotation is composed onto the
      // view's own swizzle. The pass decides afterwards whether the target or the shader applies
      // the result, which is why this rewrite has to run before that decision.
      dst.view.swizzle = qsf_swizzle_compose(dst.view.swizzle, qsf_swizzle_make(7, 4, 5, 6));
   } else if (format == QSF_FORMAT_L8_UNORM_SRGB) {
      key->dst_format = format;
      dst.view.format = QSF_FORMAT_R8_UNORM;
   } else if (format == QSF_FORMAT_R9G9B9E5_SHAREDEXP) {
      key->dst_format = format;
      dst.view.format = QSF_FORMAT_R32_UINT;
   }
}

// The bytes the sampler may read of a tracked source that lie past its range come through a
// buffer instead: the source loses those rows.
void limit_source_rows(blorp_batch *batch, blorp_params *params)
{
   const blorp_context *ctx = batch->context;
   blorp_surface_info &src = params->src;
   src.view.usage |= 0x10000000ull;
   const uint64_t d = ctx->resolve_address ? ctx->resolve_address(batch, src.addr) : 0;
   // The bytes left between the source's address and the end of its tracked range. Without a
   // resolve callback the address counts as 0 and range_end is used as it is.
   const uint64_t span = src.range_end - d;
   const uint64_t limit = qsf_surf_view_fetch_bytes(ctx->qsf_device, &src.surf, &src.view);
   const uint64_t pitch = src.surf.row_pitch_bytes;
   // Nothing to do when the range covers all the sampler may fetch. The pitch test also keeps the
   // division below from dividing by zero.
   if (span >= limit || pitch == 0)
      return;
   // Rounds up, so a partly covered row is moved as a whole: limit 10000, span 9000 and pitch 256
   // give (1000 + 255) / 256 = 4 rows. The count is capped at the surface height so that the
   // subtraction cannot wrap.
   const uint32_t rows = static_cast<uint32_t>(
      std::min<uint64_t>((limit - span + pitch - 1) / pitch, src.surf.extent_px.h));
   src.surf.extent_px.h -= rows;
   src.surf.extent_sa.h -= std::min(rows, src.surf.extent_sa.h);
   const uint64_t cut = uint64_t(rows) * pitch;
   // The size shrinks with the rows and is zero once no row is left to the sampler; the inner
   // minimum stops it from wrapping.
   src.surf.size_bytes = src.surf.extent_px.h ? src.surf.size_bytes - std::min(cut, src.surf.size_bytes) : 0;
   // The pass reads these two fields straight afterwards: the flag goes into the key, and the
   // reduced height becomes the first row that comes from the buffer.
   src.buffer_rows = rows;
   src.rows_from_buffer = 1;
}

// A null kernel stands for a failed compile and stops here, before the upload callback is called.
bool upload(blorp_batch *batch, const blorp_program &prog, uint32_t stage,
            const blorp_blit_key *key, uint32_t *kernel_out, const void **prog_data_out)
{
   return prog.kernel && batch->context->upload_kernel(batch, stage, key, sizeof(*key), prog.kernel,
                                                       prog.kernel_size, prog.prog_data,
                                                       prog.prog_data_size, kernel_out,
                                                       prog_data_out);
}

// Finds the kernel of the key, or builds, compiles and uploads it.
bool blit_kernel(blorp_batch *batch, blorp_params *params, const blorp_blit_key *key)
{
   const blorp_context *ctx = batch->context;
   const bool compute = key->head.shader_pipeline == BLORP_SHADER_PIPELINE_COMPUTE;
   uint32_t *kernel_out = compute ? &params->cs_prog_kernel : &params->wm_prog_kernel;
   const void **data_out = compute ? &params->cs_prog_data : &params->wm_prog_data;
   // The lookup takes the key as raw bytes of its full size, so each field has to be final here
   // and unset bytes must be zero, or equal blits would not find the same kernel.
   if (ctx->lookup_kernel(batch, key, sizeof(*key), kernel_out, data_out))
      return true;
   // Owns the shader, which the builder reparents to it, and is handed to the compiler. It is
   // freed on success and failure alike, but only after the upload has read the compiled program.
   void *mem_ctx = memctx_create(nullptr);
   nir_shader_ir *shader = blorp_build_blit_shader(ctx, mem_ctx, key);
   blorp_program prog;
   uint32_t stage;
   if (compute) {
      shader->info.name = memctx_strdup(shader, "BLORP-gpgpu-blit");
      // A workgroup always has 16 invocations: local_y 4 gives 4 by 4, 2 gives 8 by 2 and 1 gives
      // 16 by 1. blorp_blit_needs_kill relies on the same width.
      shader->info.workgroup_size[0] = static_cast<uint16_t>(16 / key->local_y);
      shader->info.workgroup_size[1] = key->local_y;
      shader->info.workgroup_size[2] = 1;
      prog = ctx->compiler->compile_cs(ctx, mem_ctx, shader, key, sizeof(*key));
      stage = 5;
   } else {
      const char *name = blorp_shader_type_name(key->head.shader_type);
      shader->info.name = memctx_strdup(shader, name ? name : "");
      prog = ctx->compiler->compile_fs(ctx, mem_ctx, shader, key->rt_samples > 1, false, false,
                                       key, sizeof(*key));
      stage = 4;
   }
   const bool ok = upload(batch, prog, stage, key, kernel_out, data_out);
   memctx_free(mem_ctx);
   return ok;
}

} // namespace

void blorp_surf_pixel_size(const blorp_surface_info *info, uint32_t *w, uint32_t *h)
{
   *w = *h = 1;
   // Other layouts keep 1 by 1, so callers can divide an offset in samples by this size whatever
   // the layout is.
   if (info->surf.msaa_layout == QSF_MSAA_LAYOUT_INTERLEAVED) {
      const qsf_interleaved_extent e = qsf_samples_to_interleaved_extent(info->surf.samples);
      *w = e.width;
      *h = e.height;
   }
}

void blorp_surf_flatten_to_image(const qsf_device *dev, blorp_surface_info *info)
{
   qsf_view &view = info->view;
   // A surface that is already flat returns with its tile offset untouched. The rewrites rely on
   // this when they chain: the W-tile rewrite flattens and may then call the samples rewrite,
   // which flattens again, and a second extraction would overwrite the tile offset.
   if (info->surf.dim == QSF_SURF_DIM_2D && view.base_level == 0 && view.base_array_layer == 0 &&
       info->surf.levels == 1 && info->surf.extent_px.a == 1)
      return;
   uint32_t layer = view.base_array_layer, slice = 0;
   if (info->surf.dim == QSF_SURF_DIM_3D) {
      // A negative or NaN offset counts as 0, which keeps the cast defined. For a 3D surface the
      // layer field and the whole part of z add up to the slice: base 2 with z 1.5 picks slice 3.
      const float z = info->z_offset > 0.0f ? info->z_offset : 0.0f;
      slice = view.base_array_layer + static_cast<uint32_t>(z);
      layer = 0;
   }
   qsf_surf image;
   uint64_t offset = 0;
   uint32_t x_sa = 0, y_sa = 0;
   qsf_surf_extract_image_surf(dev, &info->surf, view.base_level, layer, slice, &image, &offset,
                               &x_sa, &y_sa);
   info->surf = image;
   info->addr.offset += offset;
   info->tile_offset_x = x_sa;
   info->tile_offset_y = y_sa;
   uint32_t pw, ph;
   blorp_surf_pixel_size(info, &pw, &ph);
   // The offsets are in samples, so the pixel extent grows by the offset divided by the interleave
   // size. An image 100 pixels and 200 samples wide, at offset 16 with pixels 2 samples wide,
   // becomes 108 pixels and 216 samples wide.
   info->surf.extent_px.w += x_sa / pw;
   info->surf.extent_px.h += y_sa / ph;
   info->surf.extent_sa.w += x_sa;
   info->surf.extent_sa.h += y_sa;
   // Level, layer and slice are now part of the address and tile offset; left in the view they
   // would be applied a second time.
   view.base_level = 0;
   view.levels = 1;
   view.base_array_layer = 0;
   view.array_len = 1;
   info->z_offset = 0.0f;
}

void blorp_surf_samples_as_pixels(const qsf_device *dev, blorp_surface_info *info)
{
   blorp_surf_flatten_to_image(dev, info);
   info->surf.extent_px.w = info->surf.extent_sa.w;
   info->surf.extent_px.h = info->surf.extent_sa.h;
   // With one sample and no layout, blorp_surf_pixel_size gives 1 by 1 from here on, so the tile
   // offset, counted in samples, serves as a pixel offset unchanged.
   info->surf.samples = 1;
   info->surf.msaa_layout = QSF_MSAA_LAYOUT_NONE;
}

void blorp_surf_retile_w_as_y(const qsf_device *dev, blorp_surface_info *info)
{
   blorp_surf_flatten_to_image(dev, info);
   if (dev->info->ver >= 7 && info->surf.msaa_layout == QSF_MSAA_LAYOUT_INTERLEAVED)
      blorp_surf_samples_as_pixels(dev, info);
   info->surf.tiling = QSF_TILING_Y0;
   // An 8 by 8 block of W-tiled texels takes the place of 16 by 4 Y-tiled ones, so the extent is
   // rounded to whole blocks first: 100 by 50 becomes 104 by 56 and then 208 by 28.
   info->surf.extent_px.w = align_up(info->surf.extent_px.w, 8) * 2;
   info->surf.extent_px.h = align_up(info->surf.extent_px.h, 8) / 2;
   info->tile_offset_x *= 2;
   info->tile_offset_y /= 2;
}

void blorp_surf_rgb_as_red(const qsf_device *dev, blorp_surface_info *info)
{
   blorp_surf_flatten_to_image(dev, info);
   // Copied before the view's format is replaced. The red channel's width and type pick the
   // one-channel format for all three, and widths other than 8 and 16 take the 32-bit branch.
   const qsf_channel_layout red = layout_of(info->view.format)->channels[QSF_CHANNEL_R];
   qsf_format f;
   if (red.bits == 8) {
      f = red.type == QSF_CHAN_UINT   ? QSF_FORMAT_R8_UINT
          : red.type == QSF_CHAN_SINT ? QSF_FORMAT_R8_SINT
          : red.type == QSF_CHAN_UNORM ? QSF_FORMAT_R8_UNORM
                                       : QSF_FORMAT_R8_SNORM;
   } else if (red.bits == 16) {
      f = red.type == QSF_CHAN_UNORM   ? QSF_FORMAT_R16_UNORM
          : red.type == QSF_CHAN_SNORM ? QSF_FORMAT_R16_SNORM
          : red.type == QSF_CHAN_SFLOAT ? QSF_FORMAT_R16_FLOAT
          : red.type == QSF_CHAN_UINT  ? QSF_FORMAT_R16_UINT
                                       : QSF_FORMAT_R16_SINT;
   } else {
      f = red.type == QSF_CHAN_UINT   ? QSF_FORMAT_R32_UINT
          : red.type == QSF_CHAN_SINT ? QSF_FORMAT_R32_SINT
                                      : QSF_FORMAT_R32_FLOAT;
   }
   info->surf.extent_px.w *= 3;
   info->surf.extent_sa.w *= 3;
   // The tile offset counts texels too, so it triples with the width; otherwise the image would
   // start at the wrong column.
   info->tile_offset_x *= 3;
   info->surf.format = f;
   info->view.format = f;
}

uint8_t blorp_blit_local_y(uint32_t y0, uint32_t y1)
{
   // Rectangles over 32 rows take the square group whatever their alignment. Smaller ones take a
   // height that divides both bounds, which can spare the bounds test: rows 4 to 12 give 4, 2 to 6
   // give 2, and 3 to 6 give 1.
   if (y1 - y0 > 32 || (y0 % 4 == 0 && y1 % 4 == 0))
      return 4;
   return ((y0 | y1) & 1) ? 1 : 2;
}

bool blorp_blit_needs_kill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t local_y)
{
   // The group width. With local_y 2 it is 8, so columns 8 to 24 on rows 2 to 6 need no test,
   // while columns 8 to 20 do.
   const uint32_t granule = 16u / local_y;
   return x0 % granule || x1 % granule || y0 % local_y || y1 % local_y;
}

uint32_t blorp_find_or_build_blit_kernel(blorp_batch *batch, blorp_params *params,
                                         blorp_blit_key *key, const blorp_blit_coords *coords)
{
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   const int ver = dev->info->ver;
   const int verx10 = dev->info->verx10;
   const bool compute = key->head.shader_pipeline == BLORP_SHADER_PIPELINE_COMPUTE;
   blorp_surface_info &src = params->src;
   blorp_surface_info &dst = params->dst;

   // Usage, sample counts and layouts are recorded here as the surfaces really are, before the
   // rewrites below. The tex_ and rt_ fields later record how they are bound, and the shader
   // converts coordinates where the two differ.
   key->dst_usage = destination_usage(batch, dst);
   key->texture_data_type = texture_data_type(src.view.format);
   key->src_samples = src.surf.samples;
   key->dst_samples = dst.surf.samples;
   key->tex_aux_usage = src.aux_usage;
   key->src_layout = src.surf.msaa_layout;
   key->dst_layout = dst.surf.msaa_layout;

   rect r = {round_coord(coords->x.dst0), round_coord(coords->y.dst0), round_coord(coords->x.dst1),
             round_coord(coords->y.dst1)};
   blorp_blit_inputs in = load_inputs(params);
   // The bounds stay in the destination's own pixels: r is widened, scaled and shifted below, and
   // the shader maps its coordinate back before it tests them.
   in.bounds_rect[0] = r.x0;
   in.bounds_rect[1] = r.x1;
   in.bounds_rect[2] = r.y0;
   in.bounds_rect[3] = r.y1;
   axis_transform(coords->x, &in.coord_transform[0], &in.coord_transform[1]);
   axis_transform(coords->y, &in.coord_transform[2], &in.coord_transform[3]);

   if (ver == 4) {
      if (dst.surf.usage & QSF_USAGE_CUBE) {
         blorp_surf_flatten_to_image(dev, &dst);
         key->need_dst_offset = 1;
      }
      if (src.surf.usage & QSF_USAGE_CUBE) {
         blorp_surf_flatten_to_image(dev, &src);
         key->need_src_offset = 1;
      }
   }

   if (ver >= 7 && key->dst_usage == QSF_USAGE_RT &&
       dst.surf.msaa_layout == QSF_MSAA_LAYOUT_INTERLEAVED) {
      // The sample count is read before blorp_surf_samples_as_pixels sets it to 1. The rectangle
      // is widened to even pixels and then scaled to samples: with 2 by 2 samples per pixel,
      // columns 3 to 7 become 2 to 8 and then 4 to 16. The widening covers pixels outside the
      // blit, so the bounds test is switched on.
      const qsf_interleaved_extent e = qsf_samples_to_interleaved_extent(dst.surf.samples);
      r.x0 = align_down(r.x0, 2) * e.width;
      r.y0 = align_down(r.y0, 2) * e.height;
      r.x1 = align_up(r.x1, 2) * e.width;
      r.y1 = align_up(r.y1, 2) * e.height;
      blorp_surf_samples_as_pixels(dev, &dst);
      key->use_kill = 1;
      key->need_dst_offset = 1;
   }

   if (dst.surf.tiling == QSF_TILING_W && key->dst_usage != QSF_USAGE_STENC) {
      // Widened to whole 8 by 8 blocks, then scaled like the surface: 10 to 20 on both axes
      // becomes columns 16 to 48 and rows 4 to 12. The bounds test drops the extra pixels.
      r.x0 = align_down(r.x0, 8) * 2;
      r.y0 = align_down(r.y0, 8) / 2;
      r.x1 = align_up(r.x1, 8) * 2;
      r.y1 = align_up(r.y1, 8) / 2;
      // Read first, because the retile can reduce the count to 1.
      const uint32_t samples = dst.surf.samples;
      blorp_surf_retile_w_as_y(dev, &dst);
      key->dst_tiled_w = 1;
      key->use_kill = 1;
      key->need_dst_offset = 1;
      if (!compute && samples > 1)
         key->persample_msaa_dispatch = 1;
   }

   if (ver <= 7 && src.surf.tiling == QSF_TILING_W) {
      blorp_surf_retile_w_as_y(dev, &src);
      key->src_tiled_w = 1;
      key->need_src_offset = 1;
   }

   key->tex_samples = src.surf.samples;
   key->rt_samples = dst.surf.samples;
   key->tex_layout = src.surf.msaa_layout;
   key->rt_layout = dst.surf.msaa_layout;
   if (dst.surf.samples > 1)
      key->persample_msaa_dispatch = 1;
   params->num_samples = dst.surf.samples;

   if (ver <= 6 && (key->filter == BLORP_FILTER_BILINEAR || key->filter == BLORP_FILTER_AVERAGE)) {
      key->src_coords_normalized = 1;
      const uint32_t level = src.view.base_level;
      // The level test avoids a shift by 32 or more, which is undefined, and the maximum below
      // keeps tiny levels from dividing by zero. Width 100 at level 3 gives 12, so the factor is
      // 1/12.
      const uint32_t w = level < 32 ? src.surf.extent_px.w >> level : 0;
      const uint32_t h = level < 32 ? src.surf.extent_px.h >> level : 0;
      in.src_inv_size[0] = 1.0f / static_cast<float>(std::max(w, 1u));
      in.src_inv_size[1] = 1.0f / static_cast<float>(std::max(h, 1u));
   }

   // Has to come before the swizzle split, as it can change the swizzle, and before the tile
   // offsets are added, as it triples both the columns and the offset.
   rewrite_dst_format(batch, params, key, key->dst_usage, &r);

   if (verx10 <= 70) {
      key->src_swizzle = src.view.swizzle;
      src.view.swizzle = QSF_SWIZZLE_IDENTITY;
   } else {
      key->src_swizzle = QSF_SWIZZLE_IDENTITY;
   }
   // The swizzle is applied in one place only: by the target if the hardware can, otherwise by the
   // shader, with the view reset to identity.
   if (qsf_swizzle_supports_rendering(dev->info, dst.view.swizzle)) {
      key->dst_swizzle = QSF_SWIZZLE_IDENTITY;
   } else {
      key->dst_swizzle = dst.view.swizzle;
      dst.view.swizzle = QSF_SWIZZLE_IDENTITY;
   }

   if (src.tile_offset_x || src.tile_offset_y) {
      uint32_t pw, ph;
      blorp_surf_pixel_size(&src, &pw, &ph);
      in.src_offset[0] = src.tile_offset_x / pw;
      in.src_offset[1] = src.tile_offset_y / ph;
   }
   if (dst.tile_offset_x || dst.tile_offset_y) {
      uint32_t pw, ph;
      blorp_surf_pixel_size(&dst, &pw, &ph);
      in.dst_offset[0] = dst.tile_offset_x / pw;
      in.dst_offset[1] = dst.tile_offset_y / ph;
      // The rectangle moves to where the image starts in the bound surface and the shader
      // subtracts the same offset: columns 0 to 16 with offset 32 are drawn at 32 to 48 and seen
      // as 0 to 16.
      r.x0 += in.dst_offset[0];
      r.x1 += in.dst_offset[0];
      r.y0 += in.dst_offset[1];
      r.y1 += in.dst_offset[1];
   }
   in.src_z = src.z_offset;

   if (compute) {
      // Needs the final rectangle, offsets included. Both results are key fields, so they select
      // the kernel as well.
      key->local_y = blorp_blit_local_y(r.y0, r.y1);
      if (blorp_blit_needs_kill(r.x0, r.y0, r.x1, r.y1, key->local_y))
         key->use_kill = 1;
   }

   if ((batch->flags & BLORP_BATCH_TRACK_SOURCE_RANGE) && dev->track_source_ranges == 1)
      limit_source_rows(batch, params);
   key->src_rows_from_buffer = src.rows_from_buffer;
   if (src.rows_from_buffer) {
      in.src_buffer_first_row = src.surf.extent_px.h;
      // The pitch is converted from bytes to texels: 1024 bytes at 32 bits per texel is 256.
      in.src_buffer_row_pitch = src.surf.row_pitch_bytes / (layout_of(src.view.format)->bpb / 8);
   }

   params->x0 = r.x0;
   params->y0 = r.y0;
   params->x1 = r.x1;
   params->y1 = r.y1;
   store_inputs(params, in);

   if (!blit_kernel(batch, params, key))
      return 0;
   if (!compute && ctx->compiler->ensure_sf_program && !ctx->compiler->ensure_sf_program(batch, params))
      return 0;

   // The rewritten extents are checked, not the caller's: a three-channel destination 6000 pixels
   // wide counts as 18000 columns and exceeds 16384. By now the record has been changed, so a
   // split blit cannot start again from it.
   const uint32_t limit = ver >= 7 ? 16384 : 8192;
   uint32_t too_large = 0;
   if (src.surf.extent_px.w > limit)
      too_large |= BLORP_BLIT_SRC_WIDTH_TOO_LARGE;
   if (dst.surf.extent_px.w > limit)
      too_large |= BLORP_BLIT_DST_WIDTH_TOO_LARGE;
   if (src.surf.extent_px.h > limit)
      too_large |= BLORP_BLIT_SRC_HEIGHT_TOO_LARGE;
   if (dst.surf.extent_px.h > limit)
      too_large |= BLORP_BLIT_DST_HEIGHT_TOO_LARGE;
   if (too_large)
      return too_large;

   // dst refers to the record's colour slot. Clearing it after the copy leaves no colour target
   // bound, and nothing after this point may read the destination through it.
   if (key->dst_usage == QSF_USAGE_DEPTH) {
      params->depth = dst;
      memset(&dst, 0, sizeof(dst));
   } else if (key->dst_usage == QSF_USAGE_STENC) {
      params->stencil = dst;
      params->stencil_mask = 0xff;
      memset(&dst, 0, sizeof(dst));
   }
   ctx->exec(batch, params);
   return 0;
}

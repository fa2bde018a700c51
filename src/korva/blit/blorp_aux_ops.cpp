// CCS resolves and ambiguates, the MCS partial resolve and HiZ operations.
#include "korva/blit/blorp_aux_ops.h"

#include <algorithm>
#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_deref_build.h"
#include "korva/blit/blorp_clear.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_fast_clear.h"
#include "korva/blit/blorp_nir_coords.h"
#include "korva/blit/blorp_params.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_tiling.h"
#include "util/mem/memctx.h"

namespace {

// Records the draws that resolve, ambiguate or clear auxiliary surface data. Each entry point
// returns at once unless the batch passes the render check, then resets a parameter record, fills
// in surfaces and rectangle, and hands it to the context's exec hook. The CCS and MCS paths first
// need a kernel and draw nothing without one, while the HiZ path asks for none and executes once
// per layer. Up to version 8 a CCS operation continues into the per-layer ambiguate, which draws
// zeros over the CCS memory itself.
uint32_t align_up(uint32_t v, uint32_t a)
{
   return a ? (v + a - 1) / a * a : v;
}

// Rounds up, so 65 over 8 gives 9; a zero divisor returns v unchanged.
uint32_t div_ceil(uint32_t v, uint32_t d)
{
   return d ? (v + d - 1) / d : v;
}

// The level check avoids a shift by 32 or more, which C++ leaves undefined. The result never drops
// below 1: an extent of 5 at level 3 shifts to 0 and becomes 1.
uint32_t level_extent(uint32_t v, uint32_t level)
{
   return std::max(level < 32 ? v >> level : 0u, 1u);
}

// Clears the whole head first because keys go to the kernel lookup as raw bytes, where stale bytes
// would make equal keys differ. The five letters are copied without a terminator; the rest of the
// name stays zero.
void set_head(blorp_key_head *head, uint32_t shader_type)
{
   memset(head, 0, sizeof(*head));
   memcpy(head->name, "blorp", 5);
   head->shader_type = shader_type;
}

// The rectangle of a CCS resolve: generation 8 aligns the level to 8 by 16 CCS blocks and
// counts in those units; generation 7 takes half the block size in both.
void ccs_resolve_rect(const qsf_device *dev, const blorp_surface_info &dst, blorp_params *p)
{
   const int ver = dev->info->ver;
   if (ver >= 9) {
      blorp_fast_clear_rect_align(dev, &dst.surf, &dst.aux_surf, &p->x0, &p->y0, &p->x1, &p->y1);
      return;
   }
   const qsf_format_layout *ccs = qsf_format_get_layout(dst.aux_surf.format);
   uint32_t bw = ccs->block_w, bh = ccs->block_h;
   if (ver <= 7) {
      bw = std::max(bw / 2, 1u);
      bh = std::max(bh / 2, 1u);
   }
   // With a CCS block of 8 by 4, version 8 counts in units of 64 by 64, so a 100 by 50 level
   // becomes 2 by 1. Version 7 halves the block to 4 by 2, giving units of 32 by 32 and a
   // rectangle of 4 by 2.
   const uint32_t xs = 8 * bw, ys = 16 * bh;
   p->x1 = align_up(p->x1, xs) / xs;
   p->y1 = align_up(p->y1, ys) / ys;
}

nir_value *chan(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}

// Takes channel 0 of each value; the list must hold at most four, the size of the pick array.
nir_value *vec_of(nir_build_ctx *b, std::initializer_list<nir_value *> comps)
{
   nir_scalar_pick picks[4];
   unsigned n = 0;
   for (nir_value *c : comps)
      picks[n++] = {c, 0};
   return nir_builder_vec_from_scalars(b, picks, n);
}

nir_value *ieq_imm(nir_build_ctx *b, nir_value *v, uint32_t c)
{
   return nir_builder_alu_2src(b, nir_op_ieq, v, nir_builder_imm_int(b, c, 32));
}

// Whether the control word says every sample holds the clear colour.
nir_value *mcs_is_clear(nir_build_ctx *b, nir_value *mcs, uint32_t samples)
{
   nir_value *w0 = chan(b, mcs, 0);
   switch (samples) {
   // The mask makes the bits above the lowest two irrelevant, so a word of 0x7 still counts as
   // clear. The other cases compare whole words, and the default needs two of them to be all ones.
   case 2: return ieq_imm(b, blorp_nir_iand_imm(b, w0, 3), 3);
   case 4: return ieq_imm(b, w0, 0xff);
   case 8: return ieq_imm(b, w0, 0xffffffffu);
   default:
      return nir_builder_alu_2src(b, nir_op_iand, ieq_imm(b, w0, 0xffffffffu),
                                  ieq_imm(b, chan(b, mcs, 1), 0xffffffffu));
   }
}

// Fetches the control data as four 32-bit unsigned channels, so that the bit patterns can be
// compared exactly. The coordinate must hold three integers: x, y and layer.
nir_value *fetch_mcs(nir_build_ctx *b, nir_value *coord)
{
   nir_tex_insn *tex = nir_tex_alloc(b->shader, 1);
   tex->op = nir_texop_txf_ms_mcs_korva;
   tex->dest_type = static_cast<nir_alu_type_code>(BLORP_TEXTURE_DATA_UINT | 32);
   tex->sampler_dim = GLSL_SAMPLER_DIM_MS;
   tex->is_array = tex->shadow_compare = tex->shadow_scalar_result = tex->sparse_residency = 0;
   tex->texture_index = 1;
   tex->sampler_index = 0;
   tex->src[0].src.value = coord;
   tex->src[0].src_type = nir_tex_src_coord;
   tex->coord_components = 3;
   nir_value_setup(&tex->insn, &tex->def, 4, 32);
   nir_builder_emit_instr(b, &tex->insn);
   return &tex->def;
}

// The partial resolve's fragment shader: fragments whose samples are all fast-cleared get the
// clear colour in every sample; the others are discarded and keep their data.
nir_shader_ir *build_mcs_partial_resolve(const blorp_context *ctx,
                                         const blorp_mcs_partial_resolve_key &key)
{
   nir_build_ctx b = nir_builder_simple_shader(4, ctx->compiler->get_nir_options(ctx, 4), "%s",
                                               "BLORP-mcs-partial-resolve");
   // With the origin at the upper left, the fragment position can serve directly as the texel
   // coordinate, without flipping y.
   b.shader->info.fs.origin_upper_left = 1;
   nir_variable *in = nir_shader_make_variable(b.shader, nir_var_shader_in,
                                               glsl_float_vector_of_size(4), "clear.clear_color");
   in->data.location = VARYING_SLOT_VAR0;
   // Integer clear colours also travel through this float-typed input, and interpolation could
   // alter their bits.
   blorp_nir_make_flat(in);
   nir_variable *out = nir_shader_make_variable(b.shader, nir_var_shader_out,
                                                glsl_float_vector_of_size(4), "gl_FragColor");
   out->data.location = FRAG_RESULT_COLOR;

   nir_value *pos = nir_builder_load_frag_coord(&b, 4);
   nir_value *layer = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_layer_id, 0, 1, 32);
   // The conversion truncates, so a pixel centre at 10.5 fetches texel 10.
   nir_value *coord = vec_of(&b, {nir_builder_alu_1src(&b, nir_op_f2i32, chan(&b, pos, 0)),
                                  nir_builder_alu_1src(&b, nir_op_f2i32, chan(&b, pos, 1)), layer});
   nir_value *clear = mcs_is_clear(&b, fetch_mcs(&b, coord), key.num_samples);
   const nir_compiler_options *o = b.shader->options;
   // Bit 0 of the compiler option flags selects demote; without it, or without options, the shader
   // terminates the fragment. The condition is the inverse of the clear test, so only fully
   // cleared fragments reach the colour write.
   nir_intrinsic_insn *kill = nir_intrinsic_alloc(
      b.shader, o && (o->flags & 1) ? nir_intrinsic_demote_if : nir_intrinsic_terminate_if);
   kill->src[0].value = nir_builder_alu_1src(&b, nir_op_inot, clear);
   nir_builder_emit_instr(&b, &kill->insn);

   nir_value *color = blorp_nir_load_var(&b, in);
   // Here the first channel is a packed word whose bits 31 down to 28 are red, green, blue and
   // alpha. A word of 0x90000000 therefore yields (1, 0, 0, 1), kept as integers for integer
   // formats and converted to floats otherwise.
   if (key.indirect_clear_color && ctx->qsf_device->info->ver <= 8) {
      nir_value *word = chan(&b, color, 0);
      nir_value *bits[4];
      for (unsigned c = 0; c < 4; c++) {
         bits[c] = blorp_nir_extract_bit(&b, word, 31 - c);
         if (!key.int_format)
            bits[c] = nir_builder_alu_1src(&b, nir_op_u2f32, bits[c]);
      }
      color = vec_of(&b, {bits[0], bits[1], bits[2], bits[3]});
   }
   nir_build_store_deref(&b, nir_build_deref_var(&b, out), color, 0xf, 0);
   return b.shader;
}

// A nonzero offset without a buffer also counts as set.
bool address_set(const blorp_address &a)
{
   return a.buffer != nullptr || a.offset != 0;
}

} // namespace

void blorp_run_ccs_aux_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                          uint32_t start_layer, uint32_t layer_count, uint32_t format,
                          uint32_t op)
{
   if (!blorp_render_batch_only(batch))
      return;
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   blorp_params params;
   blorp_params_reset(&params);
   // An operation that is neither a partial resolve nor an ambiguate is labelled a full resolve.
   params.op = op == QSF_AUX_OP_PARTIAL_RESOLVE ? BLORP_OP_CCS_PARTIAL_RESOLVE
               : op == QSF_AUX_OP_AMBIGUATE     ? BLORP_OP_CCS_AMBIGUATE
                                                : BLORP_OP_CCS_RESOLVE;
   // This must precede the rectangle code, which reads the extents and the CCS format from the
   // prepared destination.
   blorp_surf_info_prepare(batch, &params.dst, surf, level, static_cast<float>(start_layer),
                           format, true);
   params.x1 = level_extent(params.dst.surf.extent_px.w, level);
   params.y1 = level_extent(params.dst.surf.extent_px.h, level);
   ccs_resolve_rect(dev, params.dst, &params);
   params.fast_clear_op = op;
   params.num_layers = layer_count;
   if (!blorp_find_or_build_clear_kernel(batch, &params, false, true, false))
      return;
   ctx->exec(batch, &params);
   // The ambiguate has to follow the resolve, because the resolve depends on the CCS contents that
   // these draws overwrite. It handles one layer per call.
   if (dev->info->ver <= 8) {
      for (uint32_t l = 0; l < layer_count; l++)
         blorp_ccs_ambiguate_layer(batch, surf, level, start_layer + l);
   }
}

// From version 10 the ambiguate is requested as a fast-clear operation on the main surface. Older
// versions instead view the CCS memory as a 2D colour target with 16-byte texels and draw zeros
// over the part that belongs to the level and layer.
void blorp_ccs_ambiguate_layer(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                               uint32_t layer)
{
   if (!blorp_render_batch_only(batch))
      return;
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   const int ver = dev->info->ver;
   if (ver >= 10) {
      blorp_params params;
      blorp_params_reset(&params);
      params.op = BLORP_OP_CCS_AMBIGUATE;
      blorp_surf_info_prepare(batch, &params.dst, surf, level, static_cast<float>(layer),
                              BLORP_FORMAT_OF_SURFACE, true);
      params.x1 = level_extent(params.dst.surf.extent_px.w, level);
      params.y1 = level_extent(params.dst.surf.extent_px.h, level);
      blorp_fast_clear_rect_align(dev, &params.dst.surf, &params.dst.aux_surf, &params.x0,
                                  &params.y0, &params.x1, &params.y1);
      params.fast_clear_op = QSF_AUX_OP_AMBIGUATE;
      params.num_layers = 1;
      if (blorp_find_or_build_clear_kernel(batch, &params, false, true, false))
         ctx->exec(batch, &params);
      return;
   }
   if (!surf->aux_surf || !address_set(surf->aux_addr))
      return; // no CCS to ambiguate
   const qsf_surf &aux = *surf->aux_surf;

   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_CCS_AMBIGUATE;
   blorp_surface_info &dst = params.dst;
   dst.enabled = 1;
   // The target is the CCS memory rather than the main surface.
   dst.addr = surf->aux_addr;
   dst.view.usage = QSF_USAGE_RT;
   dst.view.format = QSF_FORMAT_R32G32B32A32_UINT;
   dst.view.levels = 1;
   dst.view.array_len = 1;
   dst.view.swizzle = QSF_SWIZZLE_IDENTITY;

   const bool is_3d = surf->surf->dim == QSF_SURF_DIM_3D;
   uint64_t offset = 0;
   uint32_t x_el = 0, y_el = 0;
   // A 3D surface passes the layer as a depth slice, others as an array index. The byte offset
   // moves the target's base address, and the element remainder within the tile feeds the
   // rectangle's origin below.
   qsf_surf_image_tile_offset_el(&aux, level, is_3d ? 0 : layer, is_3d ? layer : 0, &offset, &x_el,
                                 &y_el);
   dst.addr.offset += offset;

   const qsf_format_layout *ccs = qsf_format_get_layout(aux.format);
   uint32_t width = div_ceil(level_extent(aux.extent_px.w, level), ccs->block_w);
   uint32_t height = div_ceil(level_extent(aux.extent_px.h, level), ccs->block_h);
   qsf_tile_info t;
   qsf_surf_tile_layout(&aux, &t);
   const uint32_t tw = t.logical_extent_el.w, th = t.logical_extent_el.h;
   uint32_t x_off = 0, y_off = 0;
   // From version 8 a CCS tile is divided into 8 by 8 units, and only the units the level touches
   // are covered. For a tile of 128 by 256 elements a unit is 16 by 32, so a level of 100 by 100
   // elements takes 7 by 4 units. Version 7 rounds up to whole tiles, here 8 by 8 units, with no
   // offset inside the tile.
   if (ver >= 8) {
      const uint32_t ex = std::max(tw / 8, 1u), ey = std::max(th / 8, 1u);
      x_off = x_el / ex;
      y_off = y_el / ey;
      width = div_ceil(width, ex);
      height = div_ceil(height, ey);
   } else {
      width = div_ceil(width, tw) * 8;
      height = div_ceil(height, th) * 8;
   }
   // A Y tile is 128 bytes by 32 rows, or 8 texels of 16 bytes by 32 rows, so a unit is one texel
   // wide and four rows high. With 7 by 4 units and an offset of 2 and 1, the rectangle runs from
   // (2, 4) to (9, 20).
   params.x0 = x_off;
   params.y0 = y_off * 4;
   params.x1 = params.x0 + width;
   params.y1 = params.y0 + height * 4;

   qsf_surf_init_info info;
   memset(&info, 0, sizeof(info));
   info.dim = QSF_SURF_DIM_2D;
   info.format = QSF_FORMAT_R32G32B32A32_UINT;
   // The size is the rectangle's far edge, not its width, because the surface starts at the tile
   // base and must contain the offset as well.
   info.width = params.x1;
   info.height = params.y1;
   info.depth = 1;
   info.levels = 1;
   info.array_len = 1;
   info.samples = 1;
   // Using the CCS's own pitch makes each row of the view fall on the matching row of CCS memory.
   info.row_pitch_bytes = aux.row_pitch_bytes;
   info.usage = QSF_USAGE_RT;
   info.tiling_flags = qsf_tiling_flag(QSF_TILING_Y0);
   if (!qsf_surf_compute_layout(dev, &dst.surf, &info))
      return; // the CCS cannot be described as a colour target: nothing is drawn
   // The clear kernel's colour is zero, the value that ambiguating leaves in the CCS.
   memset(params.inputs, 0, sizeof(qsf_color_value));
   if (!blorp_find_or_build_clear_kernel(batch, &params, false, true, false))
      return;
   ctx->exec(batch, &params);
}

void blorp_run_mcs_partial_resolve(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                                   uint32_t start_layer, uint32_t layer_count)
{
   if (!blorp_render_batch_only(batch))
      return;
   const blorp_context *ctx = batch->context;
   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_MCS_PARTIAL_RESOLVE;
   params.x1 = surf->surf->extent_px.w;
   params.y1 = surf->surf->extent_px.h;
   // The same level and layers are bound twice: as the source, from which the shader fetches the
   // control data, and as the destination it writes.
   blorp_surf_info_prepare(batch, &params.src, surf, 0, static_cast<float>(start_layer), format,
                           false);
   blorp_surf_info_prepare(batch, &params.dst, surf, 0, static_cast<float>(start_layer), format,
                           true);
   params.num_samples = params.dst.surf.samples;
   params.num_layers = layer_count;
   params.dst_clear_color_as_input = surf->clear_color_addr.buffer != nullptr;
   // The clear colour sits at the start of the shader inputs, where the shader's flat input
   // expects it.
   memcpy(params.inputs, &surf->clear_color, sizeof(surf->clear_color));

   blorp_mcs_partial_resolve_key key;
   // The key is looked up and uploaded by its bytes, so padding has to be zeroed too.
   memset(&key, 0, sizeof(key));
   blorp_key_head head;
   set_head(&head, BLORP_SHADER_TYPE_MCS_PARTIAL_RESOLVE);
   key.head = head;
   // This reads the prepared destination, so it must stay after the surface setup above.
   key.indirect_clear_color = params.dst.clear_color_addr.buffer != nullptr;
   key.int_format = qsf_format_any_uint_channel(params.dst.view.format) ||
                    qsf_format_any_sint_channel(params.dst.view.format);
   key.num_samples = params.dst.surf.samples;
   params.shader_pipeline = BLORP_SHADER_PIPELINE_RENDER;
   if (ctx->lookup_kernel(batch, &key, sizeof(key), &params.wm_prog_kernel,
                          &params.wm_prog_data)) {
      ctx->exec(batch, &params);
      return;
   }
   void *mem_ctx = memctx_create(nullptr);
   nir_shader_ir *shader = build_mcs_partial_resolve(ctx, key);
   // Once the shader belongs to the temporary context, the single free below releases it on
   // success and failure alike.
   memctx_reparent(mem_ctx, shader);
   const blorp_program prog =
      ctx->compiler->compile_fs(ctx, mem_ctx, shader, true, false, false, &key, sizeof(key));
   const bool ok = prog.kernel &&
                   ctx->upload_kernel(batch, 4, &key, sizeof(key), prog.kernel, prog.kernel_size,
                                      prog.prog_data, prog.prog_data_size, &params.wm_prog_kernel,
                                      &params.wm_prog_data);
   // The free must wait until the upload has read the compiled kernel and its program data.
   memctx_free(mem_ctx);
   if (ok)
      ctx->exec(batch, &params);
}

void blorp_run_hiz_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                      uint32_t start_layer, uint32_t layer_count, uint32_t op)
{
   if (!blorp_render_batch_only(batch))
      return;
   const blorp_context *ctx = batch->context;
   const qsf_device *dev = ctx->qsf_device;
   blorp_params params;
   blorp_params_reset(&params);
   // Each execution covers one layer; the loop below steps through the range.
   params.num_layers = 1;
   params.hiz_op = op;
   params.full_surface_hiz_op = 1;
   switch (op) {
   case QSF_AUX_OP_FAST_CLEAR: params.op = BLORP_OP_HIZ_CLEAR; break;
   case QSF_AUX_OP_FULL_RESOLVE: params.op = BLORP_OP_HIZ_RESOLVE; break;
   case QSF_AUX_OP_PARTIAL_RESOLVE: params.op = BLORP_OP_HIZ_PARTIAL_RESOLVE; break;
   // Any operation not named above is run as an ambiguate.
   default: params.op = BLORP_OP_HIZ_AMBIGUATE; break;
   }
   for (uint32_t l = 0; l < layer_count; l++) {
      // Prepared anew for each layer, since the loop body changes the depth extents afterwards.
      blorp_surf_info_prepare(batch, &params.depth, surf, level,
                              static_cast<float>(start_layer + l), BLORP_FORMAT_OF_SURFACE, true);
      params.x0 = params.y0 = 0;
      // HiZ rectangles are rounded up to 8 by 4 pixels, so 1366 by 766 becomes 1368 by 768.
      params.x1 = align_up(level_extent(params.depth.surf.extent_px.w, level), 8);
      params.y1 = align_up(level_extent(params.depth.surf.extent_px.h, level), 4);
      // The surface extent describes level 0, so only that level may replace it. At level 2 of a
      // surface 1000 wide, the aligned width of 256 would otherwise be taken for the whole
      // surface's width.
      if (level == 0) {
         params.depth.surf.extent_px.w = params.x1;
         params.depth.surf.extent_px.h = params.y1;
      }
      // No colour surface is set up here; the destination only mirrors the depth buffer's sample
      // count and extent, so it must be filled after the adjustment above.
      params.dst.surf.samples = params.depth.surf.samples;
      params.dst.surf.extent_px = params.depth.surf.extent_px;
      params.depth_format = qsf_surf_depth_format_code(dev, surf->surf);
      params.num_samples = params.depth.surf.samples;
      ctx->exec(batch, &params);
   }
}

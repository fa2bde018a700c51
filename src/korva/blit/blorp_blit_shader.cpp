// The blit shader: per destination pixel (a fragment of the rectangle draw, or one compute
// invocation), the destination coordinate corrected for how the destination is bound, the
// bounds test, the coordinate transform to the source, the fetch and filter, the colour
// conversion and the write.
#include "korva/blit/blorp_blit_shader.h"

#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_deref_build.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_nir_color.h"
#include "korva/blit/blorp_nir_coords.h"
#include "korva/blit/blorp_nir_fetch.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_swizzle.h"
#include "util/mem/memctx.h"

namespace {

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

nir_value *alu3(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y, nir_value *z)
{
   return nir_builder_alu_3src(b, op, x, y, z);
}

nir_value *chan(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}

// Takes channel 0 of each value, so wider values must be split with chan first, and at most four
// fit.
nir_value *vec(nir_build_ctx *b, std::initializer_list<nir_value *> comps)
{
   nir_scalar_pick picks[4];
   unsigned n = 0;
   for (nir_value *c : comps)
      picks[n++] = {c, 0};
   return nir_builder_vec_from_scalars(b, picks, n);
}

nir_value *first_two(nir_build_ctx *b, nir_value *v)
{
   return vec(b, {chan(b, v, 0), chan(b, v, 1)});
}

nir_value *intrinsic(nir_build_ctx *b, uint32_t id, unsigned components)
{
   return nir_builder_intrinsic_with_index(b, id, 0, components, 32);
}

bool is_interleaved(uint32_t layout)
{
   return layout == QSF_MSAA_LAYOUT_INTERLEAVED;
}

// The nine input variables: uniforms at their byte offset in a compute kernel, flat inputs of
// the operation's slots otherwise.
blorp_blit_vars make_vars(nir_shader_ir *shader, bool compute)
{
   blorp_blit_vars v = {};
   struct slot {
      const char *name;
      nir_variable **var;
   };
   // Fixes the order in which the variables are created. Types and offsets come from the shared
   // field table, matched by name, so each name here must have an entry there.
   const slot order[BLORP_BLIT_INPUT_FIELD_COUNT] = {
      {"blit.bounds_rect", &v.bounds_rect},
      {"blit.rect_grid", &v.rect_grid},
      {"blit.coord_transform", &v.coord_transform},
      {"blit.src_z", &v.src_z},
      {"blit.src_offset", &v.src_offset},
      {"blit.dst_offset", &v.dst_offset},
      {"blit.src_inv_size", &v.src_inv_size},
      {"blit.src_buffer_first_row", &v.src_buffer_first_row},
      {"blit.src_buffer_row_pitch", &v.src_buffer_row_pitch},
   };
   for (const slot &s : order) {
      const blorp_blit_input_field *f = nullptr;
      for (const blorp_blit_input_field &field : blorp_blit_input_fields)
         if (strcmp(field.name, s.name) == 0)
            f = &field;
      const glsl_type *type = f->is_float ? glsl_float_vector_of_size(f->components)
                                          : glsl_uint_vector_of_size(f->components);
      nir_variable *var = nir_shader_make_variable(
         shader, compute ? nir_var_uniform : nir_var_shader_in, type, f->name);
      if (compute) {
         var->data.location = static_cast<int32_t>(f->offset);
         var->data.driver_location = f->offset;
      } else {
         // Slot and component follow from the same byte offset that the compute path uses
         // directly, so both pipelines read one layout of the inputs.
         var->data.location = VARYING_SLOT_VAR0 + static_cast<int32_t>(blorp_blit_input_slot(f->offset));
         var->data.set_location_frac(blorp_blit_input_component(f->offset));
         // The values are constant over the rectangle and some are integers, so they must not be
         // interpolated.
         blorp_nir_make_flat(var);
      }
      *s.var = var;
   }
   return v;
}

nir_value *dst_coord_fs(nir_build_ctx *b, const blorp_blit_key *key, const blorp_blit_vars *v)
{
   // The fragment coordinate lies at the pixel centre, so truncation gives the index: 10.5 becomes
   // 10. Subtracting the offset undoes the shift that the pass added to the rectangle.
   nir_value *dst = alu1(b, nir_op_f2i32, nir_builder_load_frag_coord(b, 2));
   if (key->need_dst_offset)
      dst = alu2(b, nir_op_isub, dst, blorp_nir_load_var(b, v->dst_offset));
   if (key->persample_msaa_dispatch) {
      // Sample shading makes the shader run once for each sample, and the sample index travels
      // along as a third component.
      b->shader->info.fs.uses_sample_shading = 1;
      dst = vec(b, {chan(b, dst, 0), chan(b, dst, 1), intrinsic(b, nir_intrinsic_load_sample_id, 1)});
   }
   return dst;
}

nir_value *dst_coord_cs(nir_build_ctx *b, const blorp_blit_key *key, const blorp_blit_vars *v)
{
   nir_value *dst = intrinsic(b, nir_intrinsic_load_global_invocation_id, 3);
   if (key->need_dst_offset) {
      nir_value *off = blorp_nir_load_var(b, v->dst_offset);
      // The offset is padded with zero because the invocation id has three components and only x
      // and y are shifted.
      dst = alu2(b, nir_op_isub, dst,
                 vec(b, {chan(b, off, 0), chan(b, off, 1), nir_builder_imm_int(b, 0, 32)}));
   }
   return key->dst_samples > 1 ? dst : first_two(b, dst);
}

// Step 8: the destination as it is really laid out, from how it is bound.
nir_value *correct_dst(nir_build_ctx *b, const blorp_blit_key *key, nir_value *dst)
{
   // Nothing to convert when the destination is bound as it is laid out. Otherwise the steps undo
   // the pass's rewrites in reverse: the pass turns samples into pixels before it retiles, so here
   // the tiling is mapped back first and the samples are decoded from the result.
   if (!key->dst_tiled_w && key->rt_samples == key->dst_samples &&
       key->rt_layout == key->dst_layout)
      return dst;
   if (is_interleaved(key->rt_layout))
      dst = blorp_nir_encode_msaa(b, dst, key->rt_samples);
   if (key->dst_tiled_w)
      dst = blorp_nir_retile_y_to_w(b, dst);
   if (is_interleaved(key->dst_layout))
      dst = blorp_nir_decode_msaa(b, dst, key->dst_samples);
   return dst;
}

// Step 15a: the integer position of a float source position; a sample index passes as it is.
nir_value *integer_position(nir_build_ctx *b, nir_value *src)
{
   // Truncation picks the texel that contains the position: 99.5 reads texel 99. The third
   // component is already an integer sample index and would be ruined by a float conversion.
   nir_value *i = alu1(b, nir_op_f2i32, src);
   return src->num_components == 2 ? i : vec(b, {chan(b, i, 0), chan(b, i, 1), chan(b, src, 2)});
}

// Steps 15b to 15d: the integer fetch at an integer source position.
nir_value *integer_fetch(nir_build_ctx *b, const blorp_blit_key *key, const blorp_blit_vars *v,
                         nir_value *src, bool tex_tiled_w, const korva_device_info *devinfo)
{
   const bool retile = key->src_tiled_w != tex_tiled_w;
   // Goes from the real layout to the bound one, the opposite direction of correct_dst: samples
   // are folded into pixel positions, the tiling is mapped, then samples are split off again if
   // the bound surface has them.
   if (retile || key->tex_samples != key->src_samples || key->tex_layout != key->src_layout) {
      if (is_interleaved(key->src_layout))
         src = blorp_nir_encode_msaa(b, src, key->src_samples);
      if (retile)
         src = blorp_nir_retile_w_to_y(b, src);
      if (is_interleaved(key->tex_layout))
         src = blorp_nir_decode_msaa(b, src, key->tex_samples);
   }
   // Added only after the conversion, because the offset is counted in pixels of the bound
   // surface. The zero leaves a sample index unchanged.
   if (key->need_src_offset) {
      nir_value *off = blorp_nir_load_var(b, v->src_offset);
      if (src->num_components == 3)
         off = vec(b, {chan(b, off, 0), chan(b, off, 1), nir_builder_imm_int(b, 0, 32)});
      src = alu2(b, nir_op_iadd, src, off);
   }
   // Tested before the sample count, so a source with rows in the buffer takes this path whatever
   // its samples.
   if (key->src_rows_from_buffer)
      return blorp_nir_txf_buffer_rows(b, v, src, key->texture_data_type);
   if (key->src_samples == 1)
      return blorp_nir_txf(b, v, src, key->texture_data_type);
   return blorp_nir_txf_ms(b, v, src, key->texture_data_type, devinfo);
}

// These filters merge all samples of a pixel into one value, so fetch drops any sample index for
// them.
bool is_reduction(uint32_t filter)
{
   return filter == BLORP_FILTER_AVERAGE || filter == BLORP_FILTER_MIN_SAMPLE ||
          filter == BLORP_FILTER_MAX_SAMPLE;
}

// Steps 13 and 14: the source colour at the float position.
nir_value *fetch(nir_build_ctx *b, const blorp_blit_key *key, const blorp_blit_vars *v,
                 nir_value *src, bool tex_tiled_w, const korva_device_info *devinfo)
{
   const bool single = key->src_samples == 1;
   // A multisampled destination may pass a sample index along; a source with one sample has no use
   // for it.
   if (single && src->num_components != 2)
      src = first_two(b, src);
   // Bilinear needs the fractional position, so it is handled before anything truncates. With
   // several samples the blend is built in the shader instead of being left to the sampler.
   if (key->filter == BLORP_FILTER_BILINEAR)
      return single ? blorp_nir_tex(b, v, key, src, devinfo)
                    : blorp_nir_manual_blend_bilinear(b, src, key->src_samples, key, v, devinfo);
   if (!is_reduction(key->filter))
      return integer_fetch(b, key, v, integer_position(b, src), tex_tiled_w, devinfo);
   if (!single && src->num_components != 2)
      src = first_two(b, src);
   src = alu1(b, nir_op_f2i32, src);
   // Truncating and adding a half snaps the position to the texel centre: 12.7 becomes 12 and then
   // 12.5.
   if (devinfo->ver == 6)
      return blorp_nir_tex(b, v, key,
                           alu2(b, nir_op_fadd, alu1(b, nir_op_i2f32, src),
                                nir_builder_imm_float(b, 0.5, 32)),
                           devinfo);
   return blorp_nir_combine_samples(b, v, src, key->src_samples, key->tex_aux_usage,
                                    key->texture_data_type, key->filter, devinfo);
}

nir_value *swizzle(nir_build_ctx *b, nir_value *color, unsigned data_type, uint16_t swz)
{
   return vec(b, {blorp_nir_swizzle_select(b, color, data_type, qsf_swizzle_select(swz, 0)),
                  blorp_nir_swizzle_select(b, color, data_type, qsf_swizzle_select(swz, 1)),
                  blorp_nir_swizzle_select(b, color, data_type, qsf_swizzle_select(swz, 2)),
                  blorp_nir_swizzle_select(b, color, data_type, qsf_swizzle_select(swz, 3))});
}

void store_image(nir_build_ctx *b, const blorp_blit_key *key, nir_value *color)
{
   // Uses the raw invocation id and not the corrected destination, because the image is written
   // where it is bound, offset and tiling included.
   nir_value *gid = intrinsic(b, nir_intrinsic_load_global_invocation_id, 3);
   nir_value *zero = nir_builder_imm_int(b, 0, 32);
   nir_value *coord, *sample;
   uint32_t dim;
   if (key->dst_samples <= 1) {
      coord = vec(b, {chan(b, gid, 0), chan(b, gid, 1), chan(b, gid, 2), zero});
      sample = zero;
      dim = GLSL_SAMPLER_DIM_2D;
   } else {
      nir_value *n = intrinsic(b, nir_intrinsic_load_inline_data_korva, 1);
      // The third invocation coordinate packs layer and sample as sample * n + layer. With n = 6,
      // a value of 13 is layer 1 of sample 2.
      coord = vec(b, {chan(b, gid, 0), chan(b, gid, 1), alu2(b, nir_op_umod, chan(b, gid, 2), n),
                      zero});
      sample = alu2(b, nir_op_idiv, chan(b, gid, 2), n);
      dim = GLSL_SAMPLER_DIM_MS;
   }
   if (color->num_components < 4) {
      // The image store gets four components, so missing ones are filled with zeros of the
      // colour's own bit size, since a vector cannot mix sizes.
      nir_value *pad = nir_builder_imm_int(b, 0, color->bit_size);
      nir_value *c[4] = {pad, pad, pad, pad};
      for (unsigned i = 0; i < color->num_components; i++)
         c[i] = chan(b, color, i);
      color = vec(b, {c[0], c[1], c[2], c[3]});
   }
   blorp_nir_store_image0(b, coord, sample, color, dim);
}

void store_output(nir_build_ctx *b, const blorp_blit_key *key, nir_value *color)
{
   const glsl_type *type;
   const char *name;
   int32_t location;
   if (key->dst_usage == QSF_USAGE_RT) {
      type = glsl_float_vector_of_size(4), name = "gl_FragColor", location = FRAG_RESULT_COLOR;
   } else if (key->dst_usage == QSF_USAGE_DEPTH) {
      type = glsl_float_type(), name = "gl_FragDepth", location = FRAG_RESULT_DEPTH;
      // Depth is a scalar output, so only the first channel is written; stencil below does the
      // same with an integer type.
      color = chan(b, color, 0);
   } else {
      type = glsl_int_type(), name = "gl_FragStencilRef", location = FRAG_RESULT_STENCIL;
      color = chan(b, color, 0);
   }
   nir_variable *out = nir_shader_make_variable(b->shader, nir_var_shader_out, type, name);
   out->data.location = location;
   nir_build_store_deref(b, nir_build_deref_var(b, out), color,
                         nir_full_write_mask(color->num_components), 0);
}

} // namespace

nir_shader_ir *blorp_build_blit_shader(const blorp_context *ctx, void *mem_ctx,
                                       const blorp_blit_key *key)
{
   const korva_device_info *devinfo = ctx->qsf_device->info;
   const bool compute = key->head.shader_pipeline == BLORP_SHADER_PIPELINE_COMPUTE;
   const uint32_t stage = compute ? 5 : 4;
   nir_build_ctx builder =
      nir_builder_simple_shader(stage, ctx->compiler->get_nir_options(ctx, stage), "%s", "");
   nir_build_ctx *b = &builder;
   // Ties the shader to the caller's context, so that freeing the context in blit_kernel releases
   // it too.
   memctx_reparent(mem_ctx, b->shader);
   if (!compute)
      b->shader->info.fs.origin_upper_left = 1;
   const blorp_blit_vars vars = make_vars(b->shader, compute);
   const blorp_blit_vars *v = &vars;

   nir_value *dst = compute ? dst_coord_cs(b, key, v) : dst_coord_fs(b, key, v);
   // From version 8 on the source is not retiled by the pass, so a W-tiled source needs no address
   // mapping in integer_fetch.
   const bool tex_tiled_w = devinfo->ver >= 8 && key->src_tiled_w;
   dst = correct_dst(b, key, dst);
   nir_value *comp = nullptr;
   if (key->dst_rgb) {
      nir_value *x = chan(b, dst, 0);
      // Each column of the bound surface is one channel of a pixel: column 31 is channel 31 % 3 =
      // 1 of pixel 10. The division has to precede the bounds test and the transform, which both
      // work in whole pixels.
      comp = alu2(b, nir_op_umod, x, nir_builder_imm_int(b, 3, x->bit_size));
      dst = vec(b, {alu2(b, nir_op_idiv, x, nir_builder_imm_int(b, 3, 32)), chan(b, dst, 1)});
   }

   nir_if_node *bounds_if = nullptr;
   if (key->use_kill) {
      nir_value *in = blorp_nir_inside_bounds(b, blorp_nir_load_var(b, v->bounds_rect),
                                              first_two(b, dst));
      if (compute) {
         // A compute invocation has no discard, so the rest of the shader, store included, is
         // built inside this branch, which is closed at the end.
         bounds_if = nir_builder_open_if(b, in);
      } else {
         const nir_compiler_options *o = b->shader->options;
         // Demoting keeps the fragment running as a helper so that its neighbours' derivatives
         // stay defined; terminating ends it. The compiler options decide which one is used.
         const bool demote = o && (o->flags & 1);
         nir_intrinsic_insn *kill = nir_intrinsic_alloc(
            b->shader, demote ? nir_intrinsic_demote_if : nir_intrinsic_terminate_if);
         // The intrinsic kills when its condition is true, so the inside test is inverted.
         kill->src[0].value = alu1(b, nir_op_inot, in);
         nir_builder_emit_instr(b, &kill->insn);
      }
   }

   // The source position: dst times the multipliers plus the offsets; a sample index passes.
   nir_value *ct = blorp_nir_load_var(b, v->coord_transform);
   // The components are x multiplier, x offset, y multiplier, y offset, in the order the pass
   // stores them. Source 0 to 8 on destination 0 to 16 has multiplier 0.5 and offset 0.25, so
   // pixel 5 reads 2.75, the scaled centre of 5.5.
   nir_value *src = alu2(b, nir_op_fadd,
                         alu2(b, nir_op_fmul, alu1(b, nir_op_i2f32, first_two(b, dst)),
                              vec(b, {chan(b, ct, 0), chan(b, ct, 2)})),
                         vec(b, {chan(b, ct, 1), chan(b, ct, 3)}));
   if (dst->num_components == 3)
      src = vec(b, {chan(b, src, 0), chan(b, src, 1), chan(b, dst, 2)});

   nir_value *color = fetch(b, key, v, src, tex_tiled_w, devinfo);
   // Both swizzles run before the colour conversion. The pass leaves them at identity when the
   // view applies them, so no channel is moved twice.
   if (key->src_swizzle != QSF_SWIZZLE_IDENTITY)
      color = swizzle(b, color, key->texture_data_type, key->src_swizzle);
   if (key->dst_swizzle != QSF_SWIZZLE_IDENTITY)
      color = swizzle(b, color, BLORP_TEXTURE_DATA_INT, qsf_swizzle_inverse(key->dst_swizzle));
   color = blorp_nir_convert_color(b, color, key);

   if (key->dst_rgb) {
      // Picks the channel that belongs to this column: 0 red, 1 green, otherwise blue. The bound
      // format has a single channel, so the other three components stay undefined.
      nir_value *c = alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, comp, nir_builder_imm_int(b, 0, 32)),
                          chan(b, color, 0),
                          alu3(b, nir_op_bcsel,
                               alu2(b, nir_op_ieq, comp, nir_builder_imm_int(b, 1, 32)),
                               chan(b, color, 1), chan(b, color, 2)));
      nir_value *u = nir_builder_undef_at_top(b, 1, 32);
      color = vec(b, {c, u, u, u});
   }

   if (compute)
      store_image(b, key, color);
   else
      store_output(b, key, color);
   // Closed only after the store, so an invocation outside the bounds writes nothing.
   if (bounds_if)
      nir_builder_close_if(b, bounds_if);
   return b->shader;
}

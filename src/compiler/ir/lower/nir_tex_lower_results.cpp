// Texture result, format and gather lowerings: YUV textures converted to RGB from their
// planes, per-texture result swizzles, gather reordering, sRGB results made linear, results
// the hardware returns packed, shadow gathers at half precision, gathers with four offsets
// split into four gathers, and multisample fetches through the fragment mask.
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/lower/nir_tex_lowering.h"
#include "korva/blit/format/nir_format_builders.h"

namespace {

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

nir_value *float_of(nir_build_ctx *b, nir_value *v, unsigned bits)
{
   return nir_builder_type_conversion(b, v, nir_type_float,
                                      (nir_alu_type_code)(nir_type_float | bits), 0);
}

// A four-component 32-bit float constant converted to the given float size.
nir_value *column(nir_build_ctx *b, float x, float y, float z, float w, unsigned bits)
{
   nir_const_slot s[4] = {};
   s[0].f32 = x, s[1].f32 = y, s[2].f32 = z, s[3].f32 = w;
   return float_of(b, nir_builder_const(b, 4, 32, s), bits);
}

// Every reader of the instruction's result after v's instruction reads v instead.
void redirect_following(nir_tex_insn *tex, nir_value *v)
{
   // v is usually computed from the instruction's result. Moving all uses would make that
   // computation read its own output, so the readers up to and including v keep the original.
   nir_value_move_uses_following(&tex->def, v, nir_value_producer(v));
}

bool has_bit(uint32_t mask, uint32_t index)
{
   // An index of 32 or more counts as not set, which also avoids a shift by the full width of the
   // mask.
   return index < 32 && (mask >> index & 1);
}

struct yuv_range {
   float sy, sc, oc, oy;
};

// By depth (8, 10, 12 bits) for limited and full range.
constexpr yuv_range limited_ranges[3] = {
   {1.1643835f, 1.1383929f, -0.5714286f, -0.07305936f},
   {1.1678082f, 1.1417412f, -0.5714286f, -0.07305936f},
   {1.1686643f, 1.142578125f, -0.5714286f, -0.07305936f},
};
// Full range needs no scaling or luma offset, only the shift that centres chroma. The centre
// depends on the depth: 128 / 255 at 8 bits, 512 / 1023 at 10 and 2048 / 4095 at 12.
constexpr yuv_range full_ranges[3] = {
   {1.0f, 1.0f, -0.5019608f, 0.0f},
   {1.0f, 1.0f, -0.50048876f, 0.0f},
   {1.0f, 1.0f, -0.50012213f, 0.0f},
};

// Four weights are enough: luma counts fully in all three colours, u has no part in red, and v has
// none in blue.
struct yuv_matrix {
   float vr, ug, vg, ub;
};

constexpr yuv_matrix bt601 = {1.402f, -0.34413627f, -0.71413624f, 1.772f};
constexpr yuv_matrix bt709 = {1.5748f, -0.18732427f, -0.46812427f, 1.8556f};
constexpr yuv_matrix bt2020 = {1.4746f, -0.16455314f, -0.5713532f, 1.8814f};

// The factor that brings 10-bit or 12-bit samples of a 16-bit unorm channel to their own
// range: data in the low bits reads v / 65535, data in the high bits v * 2^(16 - n) / 65535.
float depth_rescale(unsigned depth, bool low_bits)
{
   // The largest 10-bit value in the low bits reads 1023 / 65535, and multiplying by 65535 / 1023
   // = 64.06 brings it back to 1. In the high bits it reads 65472 / 65535, so the factor is close
   // to 1. Any depth other than 1 is taken as 12 bits, so 8-bit data must not come here.
   if (depth == 1)
      return low_bits ? 64.06158447265625f : (float)(65535.0 / 65472.0);
   return low_bits ? 16.003662109375f : (float)(65535.0 / 65520.0);
}

} // namespace

// Each row gives the number of planes, then for Y, U, V and alpha the plane to read and the
// component within it. A plane of -1 means that the layout has no alpha. In the first row Y is x
// of plane 0, while U and V are x and y of plane 1. Row positions are layout numbers: the mask
// list in nir_tex_yuv_layout_mask and the fixed row in nir_tex_yuv_zyx_convert depend on them.
const nir_tex_yuv_layout nir_tex_yuv_layouts[13] = {
   {2, {0, 1, 1, -1}, {0, 0, 1, 0}}, // p0x_p1x_p1y
   {2, {0, 1, 1, -1}, {0, 1, 0, 0}}, // p0x_p1y_p1x
   {3, {0, 1, 2, -1}, {0, 0, 0, 0}}, // p0x_p1x_p2x
   {2, {0, 1, 1, -1}, {0, 1, 3, 0}}, // p0x_p1y_p1w
   {2, {0, 1, 1, -1}, {0, 3, 1, 0}}, // p0x_p1w_p1y
   {2, {0, 1, 1, -1}, {1, 0, 2, 0}}, // p0y_p1x_p1z
   {2, {0, 1, 1, -1}, {1, 2, 0, 0}}, // p0y_p1z_p1x
   {1, {0, 0, 0, 0}, {2, 1, 0, 3}},  // z_y_x_w
   {1, {0, 0, 0, -1}, {2, 1, 0, 0}}, // z_y_x
   {1, {0, 0, 0, -1}, {0, 1, 2, 0}}, // x_y_z
   {1, {0, 0, 0, -1}, {1, 2, 0, 0}}, // y_z_x
   {1, {0, 0, 0, -1}, {2, 1, 0, 0}}, // z_y_x_alt
   {1, {0, 0, 0, 0}, {1, 0, 2, 3}},  // y_x_z_w
};

uint32_t nir_tex_yuv_layout_mask(const nir_tex_lowering_options *o, unsigned layout)
{
   // The order must be that of the rows in nir_tex_yuv_layouts, since the same number indexes
   // both. A layout past the end yields an empty mask, so no texture selects it.
   const uint32_t masks[13] = {
      o->yuv_p0x_p1x_p1y_mask, o->yuv_p0x_p1y_p1x_mask, o->yuv_p0x_p1x_p2x_mask,
      o->yuv_p0x_p1y_p1w_mask, o->yuv_p0x_p1w_p1y_mask, o->yuv_p0y_p1x_p1z_mask,
      o->yuv_p0y_p1z_p1x_mask, o->yuv_z_y_x_w_mask,     o->yuv_z_y_x_mask,
      o->yuv_x_y_z_mask,       o->yuv_y_z_x_mask,       o->yuv_z_y_x_alt_mask,
      o->yuv_y_x_z_w_mask,
   };
   return layout < 13 ? masks[layout] : 0;
}

// Builds a 2D lookup with the sources of the original plus one that names the plane, whatever
// opcode the original had. It is emitted at the current cursor, which the caller must have set
// where those sources are available. The result has four components at the original's bit size.
nir_value *nir_tex_sample_plane(nir_build_ctx *b, nir_tex_insn *tex, unsigned plane,
                                const nir_tex_lowering_options *o, uint32_t texture_index)
{
   nir_value *plane_index = nir_build_imm32(b, plane);
   nir_tex_insn *t = nir_tex_alloc(b->shader, tex->num_srcs + 1);
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      t->src[i].src_type = tex->src[i].src_type;
      t->src[i].src.value = tex->src[i].src.value;
   }
   t->src[tex->num_srcs].src_type = nir_tex_src_plane;
   t->src[tex->num_srcs].src.value = plane_index;
   t->op = nir_texop_tex;
   t->sampler_dim = GLSL_SAMPLER_DIM_2D;
   t->coord_components = 2;
   t->dest_type = (nir_alu_type_code)(nir_type_float | tex->def.bit_size);
   t->texture_index = tex->texture_index;
   t->sampler_index = tex->sampler_index;
   t->offset_non_uniform = tex->offset_non_uniform;
   t->can_speculate = tex->can_speculate;
   nir_value_setup(&t->insn, &t->def, 4, tex->def.bit_size);
   nir_builder_emit_instr(b, &t->insn);
   // The scale is looked up by the index that chose the conversion (bounded).
   const float scale = texture_index < 32 ? o->plane_scale[texture_index] : 0.0f;
   // A scale of zero stands for no scaling, so an entry left at zero returns the sample as it is
   // instead of making it black.
   if (scale == 0.0f)
      return &t->def;
   return alu2(b, nir_op_fmul, &t->def, nir_builder_imm_float(b, scale, t->def.bit_size));
}

void nir_tex_yuv_convert(nir_build_ctx *b, nir_tex_insn *tex, unsigned layout,
                         const nir_tex_lowering_options *o, uint32_t texture_index)
{
   const nir_tex_yuv_layout &l = nir_tex_yuv_layouts[layout];
   // The new lookups read the original's sources and not its result, so they can follow it and
   // then take over its readers.
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_value *planes[3] = {};
   // Planes are sampled once each, even where several components come from the same one, as in the
   // packed layouts with a single plane.
   for (unsigned p = 0; p < l.planes; p++)
      planes[p] = nir_tex_sample_plane(b, tex, p, o, texture_index);
   nir_value *c[4];
   for (unsigned k = 0; k < 4; k++)
      c[k] = l.plane[k] < 0 ? nir_build_imm_one_f32(b)
                            : nir_build_channel(b, planes[l.plane[k]], l.component[k]);
   nir_tex_yuv_to_rgb(b, tex, c[0], c[1], c[2], c[3], o, texture_index);
}

void nir_tex_yuv_zyx_convert(nir_build_ctx *b, nir_tex_insn *tex,
                             const nir_tex_lowering_options *o, uint32_t texture_index)
{
   // Row 8 is the single-plane layout with Y in z, U in y and V in x, and with alpha fixed at one.
   nir_tex_yuv_convert(b, tex, 8, o, texture_index);
}

void nir_tex_yuv_to_rgb(nir_build_ctx *b, nir_tex_insn *tex, nir_value *y, nir_value *u,
                        nir_value *v, nir_value *a, const nir_tex_lowering_options *o,
                        uint32_t texture_index)
{
   // The index is folded into 0 to 31 so that it always names a bit of the masks; index 33 uses
   // the settings of bit 1.
   const uint32_t t = texture_index & 31;
   // If several masks have the bit set, the first one tested wins: 10-bit before 12-bit, and
   // BT.709 before BT.2020. With none set, the texture is 8-bit, limited range, BT.601.
   const unsigned depth = has_bit(o->yuv_10bit_mask, t) ? 1 : has_bit(o->yuv_12bit_mask, t) ? 2 : 0;
   const yuv_range r = has_bit(o->yuv_full_range_mask, t) ? full_ranges[depth] : limited_ranges[depth];
   const yuv_matrix m = has_bit(o->yuv_bt709_mask, t)    ? bt709
                        : has_bit(o->yuv_bt2020_mask, t) ? bt2020
                                                         : bt601;
   const unsigned bits = tex->def.bit_size;
   // Centring the chroma samples is folded into constants by sending the offset through the matrix
   // in advance. Red, for example, is sy * y + sc * vr * v + (oc * vr + oy), which needs no
   // subtraction on the samples themselves.
   const float off_r = r.oc * m.vr + r.oy;
   const float off_g = r.oc * m.ug + r.oy + r.oc * m.vg;
   const float off_b = r.oc * m.ub + r.oy;
   // Alpha travels in the fourth component of the offset. The three columns have zero there, so
   // the multiply-adds below hand it through unchanged.
   nir_value *offset = float_of(
      b,
      nir_builder_alu_4src(b, nir_op_vec4, nir_builder_imm_float(b, off_r, a->bit_size),
                           nir_builder_imm_float(b, off_g, a->bit_size),
                           nir_builder_imm_float(b, off_b, a->bit_size), a),
      bits);
   nir_value *m0 = column(b, r.sy, r.sy, r.sy, 0.0f, bits);
   nir_value *m1 = column(b, 0.0f, r.sc * m.ug, r.sc * m.ub, 0.0f, bits);
   nir_value *m2 = column(b, r.sc * m.vr, r.sc * m.vg, 0.0f, 0.0f, bits);
   // The rescale is applied to the columns instead of the samples, which lets it fold with the
   // constants. The offset is left alone because it doesn't depend on how the samples are stored.
   if (depth) {
      const float f = depth_rescale(depth, has_bit(o->yuv_low_bits_mask, t));
      m0 = alu2(b, nir_op_fmul, m0, nir_builder_imm_float(b, f, m0->bit_size));
      m1 = alu2(b, nir_op_fmul, m1, nir_builder_imm_float(b, f, m1->bit_size));
      m2 = alu2(b, nir_op_fmul, m2, nir_builder_imm_float(b, f, m2->bit_size));
   }
   nir_value *rgb = nir_builder_alu_3src(
      b, nir_op_ffma_weak, y, m0,
      nir_builder_alu_3src(b, nir_op_ffma_weak, u, m1,
                           nir_builder_alu_3src(b, nir_op_ffma_weak, v, m2, offset)));
   // All uses can move because rgb is built from the passed values. None of these may depend on
   // this instruction's result, or they would be made to read rgb as well.
   nir_value_move_all_uses(&tex->def, rgb);
}

bool nir_tex_swizzle_result(nir_build_ctx *b, nir_tex_insn *tex, const uint8_t s[4])
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   if (tex->op == nir_texop_tg4) {
      // A gather returns one component of four texels, so the swizzle applies to the component
      // selected and not to the result. If component 0 is gathered and s[0] is 2, the gather is
      // switched to component 2 and needs no code after it.
      const unsigned v = s[tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK];
      if (v <= 3) {
         tex->tex_flags = (uint8_t)((tex->tex_flags & ~NIR_TEX_GATHER_COMPONENT_MASK) | v);
         return true;
      }
      // The swizzle maps the gathered component to a constant, so readers get that constant in
      // place of the gathered texels.
      redirect_following(tex, nir_build_zero_or_one(b, tex->dest_type, v));
      return true;
   }
   if (s[0] <= 3 && s[1] <= 3 && s[2] <= 3 && s[3] <= 3) {
      nir_value *v = nir_build_swizzle4(b, &tex->def, s);
      // An identity swizzle gives back the same value. Reporting no change then keeps a caller
      // from counting it as progress.
      if (v == &tex->def)
         return false;
      redirect_following(tex, v);
      return true;
   }
   // At least one entry is a constant, so a plain swizzle can't express the result. Entries up to
   // 3 pick a component of the lookup, and higher ones are passed on as the code of the constant.
   nir_scalar_pick picks[4];
   for (unsigned i = 0; i < 4; i++)
      picks[i] = s[i] <= 3 ? nir_scalar_pick{&tex->def, s[i]}
                           : nir_scalar_pick{nir_build_zero_or_one(b, tex->dest_type, s[i]), 0};
   redirect_following(tex, nir_builder_vec_from_scalars(b, picks, 4));
   return true;
}

void nir_tex_gather_reorder(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   // The new x, y, z and w come from z, w, y and x of the raw result. This must run once per
   // gather, since a second pass would permute the texels again.
   const uint8_t order[4] = {2, 3, 1, 0};
   redirect_following(tex, nir_build_swizzle4(b, &tex->def, order));
}

void nir_tex_srgb_to_linear(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_value *rgb = nir_build_channels(b, &tex->def, 0x7);
   nir_value *lin = nir_format_srgb_decode(b, rgb);
   // Alpha is stored linearly in sRGB formats, so it bypasses the decode and comes from the lookup
   // itself.
   const nir_scalar_pick picks[4] = {{lin, 0}, {lin, 1}, {lin, 2}, {&tex->def, 3}};
   redirect_following(tex, nir_builder_vec_from_scalars(b, picks, 4));
}

bool nir_tex_unpack_result(nir_build_ctx *b, nir_tex_insn *tex, const nir_tex_lowering_options *o)
{
   // Without a callback the result counts as not packed. Code 1 means 16-bit halves and code 2
   // means four unorm bytes in one word. The return value is true for any code other than 0.
   const uint8_t packing = o->packing_query ? o->packing_query(tex, o->packing_query_data) : 0;
   if (packing == 0)
      return false;
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_value *v = nullptr;
   if (packing == 1) {
      static const unsigned halves[4] = {16, 16, 16, 16};
      const unsigned base = nir_alu_type_base(tex->dest_type);
      if (base == nir_type_float) {
         nir_value *result = &tex->def;
         const unsigned n = nir_tex_instr_result_size(tex) + (tex->sparse_residency ? 1 : 0);
         v = nir_build_bits_to_16bit(b, &result, n);
         // The pieces are half floats, while readers expect 32 bits, so they are widened here.
         if (v->bit_size != 32)
            v = alu1(b, nir_op_f2f32, v);
      } else {
         // Integer halves are widened with their sign unless the type is unsigned, so 0xffff
         // becomes -1 for a signed result and 65535 for an unsigned one.
         v = nir_format_extract_packed_ints(b, &tex->def, halves, 4, base != nir_type_uint);
      }
   } else if (packing == 2) {
      // The four bytes are all in the first component; the other components of the raw result are
      // ignored.
      v = alu1(b, nir_op_unpack_unorm_4x8, nir_build_channel(b, &tex->def, 0));
   }
   if (v)
      redirect_following(tex, v);
   return true;
}

nir_value *nir_build_bits_to_16bit(nir_build_ctx *b, nir_value *const *values, unsigned n)
{
   // The 16-bit pieces of the values' components, lowest bits first.
   nir_scalar_pick pieces[16];
   // The limit matches the size of pieces. The loop below ends by count and not by the number of
   // values, so the caller must pass values that hold at least n pieces.
   n = n < 16 ? n : 16;
   unsigned count = 0;
   nir_value *low_byte = nullptr;
   for (unsigned i = 0; count < n; i++) {
      nir_value *v = values[i];
      for (unsigned c = 0; c < v->num_components && count < n; c++) {
         nir_value *x = nir_build_channel(b, v, c);
         switch (v->bit_size) {
         case 64: {
            nir_value *h = alu1(b, nir_op_unpack_64_4x16, x);
            for (unsigned k = 0; k < 4 && count < n; k++)
               pieces[count++] = {h, k};
            break;
         }
         // Two 32-bit components with n = 4 give x low, x high, y low, y high. With n = 3 the
         // upper half of y is left out.
         case 32: {
            nir_value *h = alu1(b, nir_op_unpack_32_2x16, x);
            for (unsigned k = 0; k < 2 && count < n; k++)
               pieces[count++] = {h, k};
            break;
         }
         case 16: pieces[count++] = {x, 0}; break;
         default: {
            // Two bytes make one piece: the first in the low half.
            nir_value *wide = alu1(b, nir_op_u2u16, x);
            // The first byte is held until the next one arrives, even if that is in another
            // component or value. Bytes 0x34 and 0x12 then form 0x1234.
            if (!low_byte) {
               low_byte = wide;
               break;
            }
            pieces[count++] = {alu2(b, nir_op_ior, low_byte,
                                    alu2(b, nir_op_ishl, wide, nir_build_imm32(b, 8))),
                               0};
            low_byte = nullptr;
            break;
         }
         }
      }
   }
   return nir_builder_vec_from_scalars(b, pieces, count);
}

bool nir_tex_shadow_gather_half(nir_build_ctx *b, nir_tex_insn *tex)
{
   // The test for 32 bits also makes a second call do nothing, as the result is 16 bits wide by
   // then. Sparse lookups are left out because the residency code shares the result vector and
   // would be narrowed along with the texels.
   if (!tex->shadow_compare || tex->def.bit_size != 32 || tex->sparse_residency)
      return false;
   tex->def.bit_size = 16;
   tex->dest_type = nir_type_float16;
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   // The readers were built for 32-bit values, so they get a widened copy while the gather itself
   // keeps the narrow result.
   redirect_following(tex, alu1(b, nir_op_f2f32, &tex->def));
   return true;
}

void nir_tex_split_gather_offsets(nir_build_ctx *b, nir_tex_insn *tex)
{
   // The four gathers read the sources of the original and never its result, so they can be placed
   // after it and replace it at the end.
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   const unsigned size = nir_tex_instr_result_size(tex) + (tex->sparse_residency ? 1 : 0);
   // There is room for one texel per offset and, for sparse lookups, the residency code as a fifth
   // component.
   nir_scalar_pick picks[5];
   nir_value *code = nullptr;
   for (unsigned i = 0; i < 4; i++) {
      nir_const_slot offset[2] = {};
      offset[0].i32 = tex->tg4_offsets[i][0];
      offset[1].i32 = tex->tg4_offsets[i][1];
      nir_value *offset_value = nir_builder_const(b, 2, 32, offset);
      nir_tex_insn *t = nir_tex_alloc(b->shader, tex->num_srcs + 1);
      t->op = tex->op;
      t->coord_components = tex->coord_components;
      t->sampler_dim = tex->sampler_dim;
      t->is_array = tex->is_array;
      t->shadow_compare = tex->shadow_compare;
      t->shadow_scalar_result = tex->shadow_scalar_result;
      t->sparse_residency = tex->sparse_residency;
      t->tex_flags = tex->tex_flags & (NIR_TEX_GATHER_IMPLICIT_LOD | NIR_TEX_GATHER_COMPONENT_MASK);
      t->dest_type = tex->dest_type;
      t->offset_non_uniform = tex->offset_non_uniform;
      t->texture_index = tex->texture_index;
      t->sampler_index = tex->sampler_index;
      t->backend_flags = tex->backend_flags;
      t->can_speculate = tex->can_speculate;
      for (unsigned k = 0; k < tex->num_srcs; k++) {
         t->src[k].src_type = tex->src[k].src_type;
         t->src[k].src.value = tex->src[k].src.value;
      }
      // The offset takes the extra source slot allocated above, so each new gather has one fixed
      // offset of its own.
      t->src[tex->num_srcs].src_type = nir_tex_src_offset;
      t->src[tex->num_srcs].src.value = offset_value;
      nir_value_setup(&t->insn, &t->def, size, tex->def.bit_size);
      nir_builder_emit_instr(b, &t->insn);
      // In a gather's result, w is the texel at the base position of the footprint. That is the
      // texel the offset points at, so each gather supplies one component and its other three are
      // unused.
      picks[i] = {&t->def, 3};
      if (tex->sparse_residency) {
         // The residency code follows the four texels. The codes are merged as they arrive, so the
         // final one reports resident only if all four gathers were; four gathers need three of
         // these intrinsics.
         nir_value *c = nir_build_channel(b, &t->def, 4);
         if (!code) {
            code = c;
         } else {
            nir_intrinsic_insn *in =
               nir_intrinsic_alloc(b->shader, nir_intrinsic_sparse_residency_code_and);
            in->num_components = 1;
            in->src[0].value = code;
            in->src[1].value = c;
            nir_value_setup(&in->insn, &in->def, 1, 32);
            nir_builder_emit_instr(b, &in->insn);
            code = &in->def;
         }
      }
   }
   if (code)
      picks[4] = {code, 0};
   // The original's component count decides whether the fifth pick is used: four components for a
   // normal gather, five for a sparse one.
   nir_value *v = nir_builder_vec_from_scalars(b, picks, tex->def.num_components);
   nir_value_move_all_uses(&tex->def, v);
   nir_instr_detach(&tex->insn);
}

void nir_tex_ms_fetch_via_fmask(nir_build_ctx *b, nir_tex_insn *tex)
{
   // The offset goes into the coordinate first, so that the mask fetch copies the adjusted
   // coordinate and both fetches address the same texel. The source position is looked up only
   // afterwards, from the list as it then stands.
   nir_tex_apply_offset(b, tex);
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   const int si = nir_tex_find_src(tex, nir_tex_src_ms_index);
   if (si < 0)
      return;
   // The mask is one word per texel that covers every sample, so its fetch takes the same sources
   // except for the sample index.
   nir_tex_insn *t = nir_tex_alloc(b->shader, tex->num_srcs - 1);
   t->op = nir_texop_fragment_mask_fetch_amd;
   t->coord_components = tex->coord_components;
   t->sampler_dim = tex->sampler_dim;
   t->is_array = tex->is_array;
   t->texture_non_uniform = tex->texture_non_uniform;
   t->flag_b = tex->flag_b;
   t->can_speculate = tex->can_speculate;
   t->dest_type = nir_type_uint32;
   // The mask belongs to the very texture the fetch reads.
   t->texture_index = tex->texture_index;
   t->sampler_index = tex->sampler_index;
   unsigned n = 0;
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      if ((int)i == si)
         continue;
      t->src[n].src_type = tex->src[i].src_type;
      t->src[n++].src.value = tex->src[i].src.value;
   }
   nir_value_setup(&t->insn, &t->def, 1, 32);
   nir_builder_emit_instr(b, &t->insn);
   nir_value *s = tex->src[si].src.value;
   // The mask holds four bits per sample, so the sample index times 4 is the bit position. For
   // mask 0x1100 and sample 2 the shift is 8 and the extracted value is 1, while samples 0 and 1
   // both lead to fragment 0.
   nir_value *shift = alu2(b, nir_op_ishl, s, nir_build_imm32(b, 2));
   if (shift->bit_size != 32)
      shift = alu1(b, nir_op_u2u32, shift);
   nir_value *sample = nir_builder_alu_3src(b, nir_op_ubfe, &t->def, shift, nir_build_imm32(b, 3));
   tex->op = nir_texop_fragment_fetch_amd;
   // The fragment number replaces the sample index in place, converted back to the width the
   // source had before. The position is still valid because the source list hasn't changed since
   // it was looked up.
   nir_tex_rewrite_src(tex, (unsigned)si,
                       nir_builder_type_conversion(b, sample, nir_type_uint32,
                                                   (nir_alu_type_code)(nir_type_uint | s->bit_size), 0));
}

void nir_tex_samples_identical_via_fmask(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   // The clone keeps the sources of the query, so it addresses the same texel. It also inherits
   // the result type of the query, which is why type, component count and bit size are set anew
   // before it is emitted.
   nir_tex_insn *mask = nir_insn_as_tex(nir_clone_instr_into(b->shader, &tex->insn));
   mask->op = nir_texop_fragment_mask_fetch_amd;
   mask->dest_type = nir_type_uint32;
   mask->def.num_components = 1;
   mask->def.bit_size = 32;
   nir_builder_emit_instr(b, &mask->insn);
   // A mask of zero sends every sample to fragment 0, so all samples have the same colour.
   // Different samples can still hold equal colours in separate fragments; the answer is then
   // false, which the query allows.
   nir_value *v = alu2(b, nir_op_ieq, &mask->def, nir_builder_imm_int(b, 0, 32));
   nir_value_move_all_uses(&tex->def, v);
   nir_instr_detach(&tex->insn);
}

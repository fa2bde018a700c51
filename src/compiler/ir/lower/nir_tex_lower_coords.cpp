// Texture coordinate, dimension and size-query lowerings: projector division, texel offsets
// folded into the coordinate, rectangle and 1D lookups made normalized 2D lookups, coordinate
// clamping (implicit lookups made explicit first) and the fixes of size queries with a LOD or
// of cube arrays.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/lower/nir_tex_lowering.h"

namespace {

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

const nir_compiler_options *stage_options(const nir_build_ctx *b)
{
   // A shader without options gets this zero-initialized set, in which every option is off, so
   // callers need no null check.
   static const nir_compiler_options none = {};
   return b->shader->options ? b->shader->options : &none;
}

// The (1/width, 1/height) the stage provides for a texture index.
nir_value *texture_scale(nir_build_ctx *b, uint32_t texture_index)
{
   nir_value *index = nir_build_imm32(b, texture_index);
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_texture_scale);
   in->num_components = 2;
   in->src[0].value = index;
   nir_value_setup(&in->insn, &in->def, 2, 32);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

// The vector of v's channels except channel `keep` of `old`, which takes its place (the array
// layer that a coordinate rewrite must not touch).
nir_value *keep_channel(nir_build_ctx *b, nir_value *v, nir_value *old, unsigned keep)
{
   nir_scalar_pick picks[16];
   const unsigned n = v->num_components;
   // With v = (a, b, c), old = (x, y, z) and keep = 2 the result is (a, b, z). A scalar old has
   // only channel 0 to give. The array limits v to 16 channels.
   for (unsigned k = 0; k < n; k++)
      picks[k] = k == keep ? nir_scalar_pick{old, old->num_components == 1 ? 0 : k}
                           : nir_scalar_pick{v, k};
   return nir_builder_vec_from_scalars(b, picks, n);
}

// A copy of every source of tex but those of the skipped kind (none: ~0u) into t, in order;
// returns how many were copied.
unsigned copy_sources(nir_tex_insn *t, const nir_tex_insn *tex, uint32_t skipped)
{
   // n counts separately from i, so a skipped source leaves no gap. The caller must have allocated
   // enough room in t and sets t->num_srcs itself once it has added its own sources.
   unsigned n = 0;
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      if (tex->src[i].src_type == skipped)
         continue;
      t->src[n].src_type = tex->src[i].src_type;
      t->src[n].src.value = tex->src[i].src.value;
      n++;
   }
   return n;
}

// Inserts the replacement t at the builder's point with the old result's shape, moves every
// use of tex to it and removes tex.
nir_tex_insn *replace_with(nir_build_ctx *b, nir_tex_insn *tex, nir_tex_insn *t)
{
   nir_value_setup(&t->insn, &t->def, tex->def.num_components, tex->def.bit_size);
   nir_builder_emit_instr(b, &t->insn);
   // The uses move only after t has been set up and emitted. Callers must go on with the returned
   // t, since tex is no longer part of the shader.
   nir_value_move_all_uses(&tex->def, &t->def);
   nir_instr_detach(&tex->insn);
   return t;
}

// tex becomes txd with the derivatives of its coordinate (without the array layer).
nir_tex_insn *tex_to_txd(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   // The two additional sources are room for the derivatives. Without a coordinate they stay
   // unused, which is why num_srcs is set from n at the end.
   nir_tex_insn *t = nir_tex_alloc_like(b->shader, tex, tex->num_srcs + 2);
   t->op = nir_texop_txd;
   unsigned n = copy_sources(t, tex, ~0u);
   const int ci = nir_tex_find_src(tex, nir_tex_src_coord);
   if (ci >= 0) {
      nir_value *c = tex->src[ci].src.value;
      // The layer is an index, so it has no useful derivative. For a 2D array with 3 components
      // the mask is (1 << 2) - 1 = 3, which keeps x and y.
      if (tex->is_array)
         c = nir_build_channels(b, c, (1u << (tex->coord_components - 1)) - 1);
      t->src[n].src_type = nir_tex_src_ddx;
      t->src[n++].src.value = nir_build_derivative(b, c, nir_intrinsic_ddx);
      t->src[n].src_type = nir_tex_src_ddy;
      t->src[n++].src.value = nir_build_derivative(b, c, nir_intrinsic_ddy);
   }
   t->num_srcs = n;
   return replace_with(b, tex, t);
}

// txb becomes txl at the LOD the hardware computes plus the bias.
nir_tex_insn *txb_to_txl(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_tex_insn *t = nir_tex_alloc_like(b->shader, tex, tex->num_srcs);
   t->op = nir_texop_txl;
   unsigned n = copy_sources(t, tex, nir_tex_src_bias);
   // The query is built from tex, which still has its sources because replace_with detaches it
   // last. A computed LOD of 2.0 with bias 0.5 gives an explicit LOD of 2.5.
   nir_value *lod = nir_tex_build_lod_query(b, tex);
   const int bi = nir_tex_find_src(tex, nir_tex_src_bias);
   if (bi >= 0)
      lod = alu2(b, nir_op_fadd, lod, tex->src[bi].src.value);
   t->src[n].src_type = nir_tex_src_lod;
   t->src[n++].src.value = lod;
   t->num_srcs = n;
   return replace_with(b, tex, t);
}

bool is_zero_constant(nir_value *v)
{
   // A value that is not constant counts as nonzero, so the caller takes the general path. Only
   // the first component is tested, through the union member that matches its width.
   const nir_const_slot *s = nir_value_constant_slots(v);
   if (!s)
      return false;
   switch (v->bit_size) {
   case 1: return (s[0].u8 & 1) == 0;
   case 8: return s[0].i8 == 0;
   case 16: return s[0].i16 == 0;
   case 32: return s[0].i32 == 0;
   default: return s[0].i64 == 0;
   }
}

} // namespace

// Takes the projector out of the instruction and multiplies the coordinate and the comparator by
// its reciprocal, computed once. Returns false, with nothing changed, when there is no projector.
bool nir_tex_divide_projector(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_value *q = nir_tex_take_src(tex, nir_tex_src_projector);
   if (!q)
      return false;
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_value *r = alu1(b, nir_op_frcp, q);
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      const uint32_t kind = tex->src[i].src_type;
      if (kind != nir_tex_src_coord && kind != nir_tex_src_comparator)
         continue;
      nir_value *old = tex->src[i].src.value;
      nir_value *v = alu2(b, nir_op_fmul, old, r);
      // The layer must not be divided, so the last channel comes from the old coordinate: (4, 6,
      // 3) with projector 2 becomes (2, 3, 3).
      if (kind == nir_tex_src_coord && tex->is_array) {
         const unsigned n = tex->coord_components == 3 || tex->coord_components == 4
                               ? tex->coord_components
                               : 2;
         nir_scalar_pick picks[4];
         for (unsigned k = 0; k < n; k++)
            picks[k] = k + 1 == n ? nir_scalar_pick{old, k} : nir_scalar_pick{v, k};
         v = nir_builder_vec_from_scalars(b, picks, n);
      }
      nir_tex_rewrite_src(tex, i, v);
   }
   return true;
}

bool nir_tex_apply_offset(nir_build_ctx *b, nir_tex_insn *tex)
{
   const int oi = nir_tex_find_src(tex, nir_tex_src_offset);
   // Both sources are checked before anything is taken out, so a false return leaves the
   // instruction untouched.
   if (oi < 0 || !tex->src[oi].src.value || nir_tex_find_src(tex, nir_tex_src_coord) < 0)
      return false;
   nir_value *offset = nir_tex_take_src(tex, nir_tex_src_offset);
   // The position is looked up only now, since taking out the offset can shift the sources behind
   // it.
   const unsigned ci = (unsigned)nir_tex_find_src(tex, nir_tex_src_coord);
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_value *coord = tex->src[ci].src.value;
   nir_value *sum;
   if (nir_alu_type_base(nir_tex_src_value_type(tex, ci)) == nir_type_float) {
      nir_value *step = alu1(b, nir_op_i2f32, offset);
      // Offsets count texels. A normalized coordinate needs them divided by the size, so offset 2
      // on a width of 8 adds 0.25. Rectangle coordinates are already in texels and take the step
      // as it is.
      if (tex->sampler_dim != GLSL_SAMPLER_DIM_RECT) {
         nir_value *scale = stage_options(b)->has_texture_scale
                               ? texture_scale(b, tex->texture_index)
                               : alu1(b, nir_op_frcp,
                                      alu1(b, nir_op_i2f32, nir_tex_build_size_query(b, tex)));
         step = alu2(b, nir_op_fmul, step, scale);
      }
      sum = alu2(b, nir_op_fadd, coord, step);
   } else {
      sum = alu2(b, nir_op_iadd, coord, offset);
   }
   // The addition also ran over the layer channel, so the original layer is put back.
   if (tex->is_array)
      sum = keep_channel(b, sum, coord, tex->coord_components - 1);
   nir_tex_rewrite_src(tex, ci, sum);
   return true;
}

void nir_tex_rect_to_normalized(nir_build_ctx *b, nir_tex_insn *tex)
{
   // An information query has no coordinate to scale; changing the dimension is enough.
   if (nir_tex_op_is_info_query(tex)) {
      tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
      return;
   }
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_value *scale;
   if (stage_options(b)->has_texture_scale) {
      scale = texture_scale(b, tex->texture_index);
   } else {
      // The dimension is changed before the size query is built, because the query is derived from
      // tex. A coordinate of 320 on a width of 640 then becomes 0.5.
      tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
      scale = alu1(b, nir_op_frcp, alu1(b, nir_op_i2f32, nir_tex_build_size_query(b, tex)));
   }
   const int ci = nir_tex_find_src(tex, nir_tex_src_coord);
   if (ci >= 0)
      nir_tex_rewrite_src(tex, (unsigned)ci, alu2(b, nir_op_fmul, tex->src[ci].src.value, scale));
}

// Takes out the sources whose width depends on the dimension, switches to 2D and appends them
// again with a second component. Their positions in the source list change, so indices found
// earlier no longer hold.
void nir_tex_1d_to_2d(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_value *coord = nir_tex_take_src(tex, nir_tex_src_coord);
   nir_value *offset = nir_tex_take_src(tex, nir_tex_src_offset);
   nir_value *ddx = nir_tex_take_src(tex, nir_tex_src_ddx);
   nir_value *ddy = nir_tex_take_src(tex, nir_tex_src_ddy);
   tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
   if (coord) {
      // The texture has a single row: texel fetches address it as row 0, normalized lookups by its
      // centre at 0.5.
      nir_value *y = nir_builder_imm_float(b, tex->op == nir_texop_txf ? 0.0 : 0.5,
                                           coord->bit_size);
      tex->coord_components++;
      nir_value *c;
      // The layer moves from channel 1 to channel 2 to make room for y. The LOD query takes no
      // layer, so it gets two channels even for an array.
      if (tex->is_array && tex->op != nir_texop_lod) {
         const nir_scalar_pick picks[3] = {{coord, 0}, {y, 0}, {coord, 1}};
         c = nir_builder_vec_from_scalars(b, picks, 3);
      } else {
         const nir_scalar_pick picks[2] = {{coord, 0}, {y, 0}};
         c = nir_builder_vec_from_scalars(b, picks, 2);
      }
      nir_tex_push_src(tex, nir_tex_src_coord, c);
   }
   // Values that already have two components are passed on unchanged.
   auto pad = [&](nir_value *v) { return v->num_components == 2 ? v : nir_build_pad_vec2(b, v); };
   if (offset)
      nir_tex_push_src(tex, nir_tex_src_offset, pad(offset));
   if (ddx)
      nir_tex_push_src(tex, nir_tex_src_ddx, pad(ddx));
   if (ddy)
      nir_tex_push_src(tex, nir_tex_src_ddy, pad(ddy));
   if (tex->op == nir_texop_txs) {
      // The 2D query has a height (of 1) the readers must not see.
      tex->def.num_components++;
      nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
      // For an array the result is (width, height, layers), and mask 0x5 keeps channels 0 and 2;
      // otherwise 0x1 keeps the width. Only later uses are moved, since the channel selection
      // itself reads the full result.
      nir_value *sizes = nir_build_channels(b, &tex->def, tex->is_array ? 0x5 : 0x1);
      nir_value_move_uses_following(&tex->def, sizes, nir_value_producer(sizes));
   }
}

// Implicit lookups are made explicit before the clamp: a clamped coordinate stops changing between
// neighbouring pixels, and derivatives taken from it would select another mip level. tex may be
// replaced on the way, so the caller must continue with the returned instruction.
nir_tex_insn *nir_tex_clamp_coords(nir_build_ctx *b, nir_tex_insn *tex, unsigned clamp_mask)
{
   if (tex->op == nir_texop_tex)
      tex = tex_to_txd(b, tex);
   else if (tex->op == nir_texop_txb)
      tex = txb_to_txl(b, tex);
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   const int ci = nir_tex_find_src(tex, nir_tex_src_coord);
   if (ci < 0)
      return tex;
   nir_value *coord = tex->src[ci].src.value;
   const unsigned count = tex->coord_components;
   nir_value *comps[16];
   for (unsigned k = 0; k < count; k++)
      comps[k] = nir_build_channel(b, coord, k);
   // The layer is the last component and is never clamped.
   const unsigned clamped = tex->is_array ? count - 1 : count;
   for (unsigned k = 0; k < clamped; k++) {
      if (!(clamp_mask >> k & 1))
         continue;
      // Bit k of the mask stands for axis k. Rectangle coordinates are limited to 0 and the size
      // in texels, others to 0 and 1: mask 0b01 turns (1.3, 1.3) into (1.0, 1.3).
      if (tex->sampler_dim == GLSL_SAMPLER_DIM_RECT) {
         nir_value *size = alu1(b, nir_op_i2f32, nir_tex_build_size_query(b, tex));
         comps[k] = alu2(b, nir_op_fmin,
                         alu2(b, nir_op_fmax, comps[k], nir_builder_imm_float(b, 0.0, 32)),
                         nir_build_channel(b, size, k));
      } else {
         comps[k] = alu1(b, nir_op_fsat, comps[k]);
      }
   }
   nir_scalar_pick picks[16];
   // Each entry of comps is a scalar by now, so its channel is always 0.
   for (unsigned k = 0; k < count; k++)
      picks[k] = {comps[k], 0};
   nir_tex_rewrite_src(tex, (unsigned)ci, nir_builder_vec_from_scalars(b, picks, count));
   return tex;
}

// Queries level 0 and computes the size of the requested level from it. Once rewritten, the LOD is
// a constant zero, so a second run returns false and changes nothing.
bool nir_tex_size_query_lod_fix(nir_build_ctx *b, nir_tex_insn *tex)
{
   const int li = nir_tex_find_src(tex, nir_tex_src_lod);
   if (li < 0 || is_zero_constant(tex->src[li].src.value))
      return false;
   nir_value *lod = tex->src[li].src.value;
   const unsigned n = nir_tex_instr_result_size(tex) + (tex->sparse_residency ? 1 : 0);
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_tex_rewrite_src(tex, (unsigned)li, nir_build_imm32(b, 0));
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_value *size = &tex->def;
   // Width 20 at LOD 3 gives 20 >> 3 = 2; at LOD 6 the shift gives 0 and the maximum raises it to
   // 1. The minimum with the original size keeps a size of 0 at 0 instead of turning it into 1.
   nir_value *m = alu2(b, nir_op_imin, size,
                       alu2(b, nir_op_imax, alu2(b, nir_op_ushr, size, lod), nir_build_imm32(b, 1)));
   // The number of layers does not shrink with the mip level.
   if (tex->is_array)
      m = keep_channel(b, m, size, n - 1);
   // The shift and the minimum read the unreduced size, so only uses after m are moved.
   nir_value_move_uses_following(size, m, nir_value_producer(m));
   return true;
}

void nir_tex_size_cube_array_fix(nir_build_ctx *b, nir_tex_insn *tex)
{
   // Queried as a 2D array, the texture reports its faces as layers.
   tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_value *r = &tex->def;
   nir_value *cubes = alu2(b, nir_op_idiv, nir_build_channel(b, r, 2), nir_build_imm32(b, 6));
   // Cube faces are square, so one channel serves as both width and height. A result of (64, 64,
   // 18) becomes (64, 64, 3), since six faces make one cube.
   const nir_scalar_pick picks[3] = {{r, 1}, {r, 1}, {cubes, 0}};
   nir_value *v = nir_builder_vec_from_scalars(b, picks, 3);
   nir_value_move_uses_following(r, v, nir_value_producer(v));
}

// The blit shader's texel fetches, filters and multisample reductions.
#include "korva/blit/blorp_nir_fetch.h"

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/blit/blorp_nir_coords.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"

namespace {

constexpr uint32_t source_texture = 1, buffer_texture = 2, source_sampler = 0;

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

nir_value *vec(nir_build_ctx *b, std::initializer_list<nir_value *> comps)
{
   nir_scalar_pick picks[4];
   unsigned n = 0;
   for (nir_value *c : comps)
      picks[n++] = {c, 0};
   return nir_builder_vec_from_scalars(b, picks, n);
}

// Multisample coordinates are 16-bit from generation 12.5 on.
bool wants_16bit_ms_coords(const korva_device_info *devinfo)
{
   return devinfo && devinfo->verx10 >= 125;
}

bool is_integer_fetch(uint32_t op)
{
   return op == nir_texop_txf || op == nir_texop_txf_ms || op == nir_texop_txf_ms_mcs_korva;
}

nir_value *insert(nir_build_ctx *b, nir_tex_insn *tex)
{
   // The destination is set up as four 32-bit components before the instruction is emitted, and
   // callers fill in their sources before calling. The returned value lives inside the
   // instruction.
   nir_value_setup(&tex->insn, &tex->def, 4, 32);
   nir_builder_emit_instr(b, &tex->insn);
   return &tex->def;
}

void set_src(nir_tex_insn *tex, unsigned i, uint32_t kind, nir_value *v)
{
   tex->src[i].src.value = v;
   tex->src[i].src_type = kind;
}

// The default sample index: a 32-bit 0, 16-bit where the coordinates are.
nir_value *sample_zero(nir_build_ctx *b, const korva_device_info *devinfo)
{
   return nir_builder_imm_int(b, 0, wants_16bit_ms_coords(devinfo) ? 16 : 32);
}

} // namespace

nir_tex_insn *blorp_nir_tex_instr(nir_build_ctx *b, const blorp_blit_vars *v, uint32_t op,
                                  nir_value *pos, unsigned num_srcs, unsigned data_type,
                                  const korva_device_info *devinfo)
{
   nir_tex_insn *tex = nir_tex_alloc(b->shader, num_srcs);
   tex->op = op;
   // The type code is the base type or-ed with the bit size: float, 128, becomes 128 | 32 = 160.
   tex->dest_type = static_cast<nir_alu_type_code>(data_type | 32);
   tex->is_array = tex->shadow_compare = tex->shadow_scalar_result = tex->sparse_residency = 0;
   tex->texture_index = source_texture;
   tex->sampler_index = source_sampler;

   // The slice arrives as a float, while an integer fetch needs an integer coordinate like its x
   // and y, so it is truncated: 2.75 reads slice 2. Filtered sampling keeps the fraction.
   nir_value *z = blorp_nir_load_var(b, v->src_z);
   if (is_integer_fetch(op))
      z = alu1(b, nir_op_f2i32, z);
   nir_value *coord = vec(b, {blorp_nir_channel(b, pos, 0), blorp_nir_channel(b, pos, 1), z});
   // Only multisample operations are narrowed, and only if the vector is not 16-bit already; plain
   // fetches keep their 32-bit coordinates whatever the generation.
   if ((op == nir_texop_txf_ms || op == nir_texop_txf_ms_mcs_korva) &&
       wants_16bit_ms_coords(devinfo) && coord->bit_size != 16)
      coord = alu1(b, nir_op_u2u16, coord);
   set_src(tex, 0, nir_tex_src_coord, coord);
   tex->coord_components = 3;
   return tex;
}

nir_value *blorp_nir_txf(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                         unsigned data_type)
{
   nir_tex_insn *tex = blorp_nir_tex_instr(b, v, nir_texop_txf, pos, 2, data_type, nullptr);
   tex->sampler_dim = GLSL_SAMPLER_DIM_3D;
   set_src(tex, 1, nir_tex_src_lod, blorp_nir_imm_int(b, 0));
   return insert(b, tex);
}

nir_value *blorp_nir_txf_buffer_rows(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                                     unsigned data_type)
{
   nir_value *first_row = blorp_nir_load_var(b, v->src_buffer_first_row);
   nir_value *y = blorp_nir_channel(b, pos, 1);
   nir_if_node *nif = nir_builder_open_if(b, alu2(b, nir_op_ilt, y, first_row));
   nir_value *from_image = blorp_nir_txf(b, v, pos, data_type);
   nir_builder_open_else(b, nif);
   // With first row 100 and pitch 64, position (5, 102) reads texel (102 - 100) * 64 + 5 = 133, so
   // the pitch counts texels, not bytes. The branch condition keeps the row from going negative.
   nir_value *row = alu2(b, nir_op_isub, y, first_row);
   nir_value *index = alu2(b, nir_op_iadd,
                           alu2(b, nir_op_imul, row, blorp_nir_load_var(b, v->src_buffer_row_pitch)),
                           blorp_nir_channel(b, pos, 0));
   nir_tex_insn *tex = blorp_nir_tex_instr(b, v, nir_texop_txf,
                                           vec(b, {index, blorp_nir_imm_int(b, 0)}), 1,
                                           data_type, nullptr);
   tex->sampler_dim = GLSL_SAMPLER_DIM_BUF;
   tex->texture_index = buffer_texture;
   nir_value *from_buffer = insert(b, tex);
   nir_builder_close_if(b, nif);
   // The phi has to follow the close of the if, with the then value first, as each of the two
   // values is defined in just one branch.
   return nir_builder_if_merge_phi(b, from_image, from_buffer);
}

nir_value *blorp_nir_txf_ms(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                            unsigned data_type, const korva_device_info *devinfo)
{
   nir_tex_insn *tex = blorp_nir_tex_instr(b, v, nir_texop_txf_ms, pos, 2, data_type, devinfo);
   tex->sampler_dim = GLSL_SAMPLER_DIM_MS;
   set_src(tex, 1, nir_tex_src_ms_index,
           pos->num_components > 2 ? blorp_nir_channel(b, pos, 2) : sample_zero(b, devinfo));
   return insert(b, tex);
}

nir_value *blorp_nir_tex(nir_build_ctx *b, const blorp_blit_vars *v, const blorp_blit_key *key,
                         nir_value *pos, const korva_device_info *devinfo)
{
   // The offset is in texels, so it is added before the scaling by the inverse size: x 10.5 with
   // offset 4 in a source 58 wide gives 14.5 / 58 = 0.25. The signed conversion makes an offset of
   // 0xffffffff act as -1.
   if (key->need_src_offset)
      pos = alu2(b, nir_op_fadd, pos, alu1(b, nir_op_i2f32, blorp_nir_load_var(b, v->src_offset)));
   if (key->src_coords_normalized)
      pos = alu2(b, nir_op_fmul, pos, blorp_nir_load_var(b, v->src_inv_size));
   nir_tex_insn *tex =
      blorp_nir_tex_instr(b, v, nir_texop_txl, pos, 2, key->texture_data_type, devinfo);
   tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
   set_src(tex, 1, nir_tex_src_lod, blorp_nir_imm_int(b, 0));
   return insert(b, tex);
}

namespace {

uint32_t combine_op(uint32_t filter, unsigned data_type)
{
   const bool is_uint = data_type == BLORP_TEXTURE_DATA_UINT;
   const bool is_float = data_type == BLORP_TEXTURE_DATA_FLOAT;
   switch (filter) {
   case BLORP_FILTER_MIN_SAMPLE: return is_uint ? nir_op_umin : is_float ? nir_op_fmin : nir_op_imin;
   case BLORP_FILTER_MAX_SAMPLE: return is_uint ? nir_op_umax : is_float ? nir_op_fmax : nir_op_imax;
   default: return nir_op_fadd;
   }
}

// mcs == c, the constant of the component's bit size (1 for a 1-bit value).
nir_value *mcs_equals(nir_build_ctx *b, nir_value *mcs, uint64_t c)
{
   const unsigned bits = mcs->bit_size;
   // A shift by 64 would be undefined, hence the separate case. Cutting c to the width lets
   // callers pass ~0ull for all ones at the component's size.
   const uint64_t all = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   return alu2(b, nir_op_ieq, mcs, nir_builder_imm_int(b, bits == 1 ? 1 : c & all, bits));
}

// The MCS value of a pixel whose samples all hold sample 0's value (nothing compressed) or the
// clear colour.
nir_value *mcs_sample0_only(nir_build_ctx *b, nir_value *mcs, unsigned samples)
{
   nir_value *x = blorp_nir_channel(b, mcs, 0);
   nir_value *zero = mcs_equals(b, x, 0);
   if (samples == 16)
      zero = alu2(b, nir_op_iand, zero, mcs_equals(b, blorp_nir_channel(b, mcs, 1), 0));
   nir_value *clear;
   switch (samples) {
   // The clear value is all ones over the bits compared for the count: 2 bits for 2 samples, 8 for
   // 4, 32 for 8, and two full components for 16. For 2 samples the bits above the low two are
   // masked off first.
   case 2: clear = mcs_equals(b, blorp_nir_iand_imm(b, x, 3), 3); break;
   case 4: clear = mcs_equals(b, x, 0xff); break;
   case 8: clear = mcs_equals(b, x, ~0ull); break;
   default:
      clear = alu2(b, nir_op_iand, mcs_equals(b, x, ~0ull),
                   mcs_equals(b, blorp_nir_channel(b, mcs, 1), ~0ull));
      break;
   }
   return alu2(b, nir_op_ior, zero, clear);
}

} // namespace

nir_value *blorp_nir_combine_samples(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                                     unsigned samples, uint32_t aux_usage, unsigned data_type,
                                     uint32_t filter, const korva_device_info *devinfo)
{
   // Carries the result out of the branches: either the sample 0 shortcut or the full reduction
   // writes it, and the load at the end sees whichever ran. Without an MCS there is a single
   // store.
   nir_variable *color = nir_impl_make_local_var(b->impl, glsl_float_vector_of_size(4), "color");
   nir_value *mcs = nullptr;
   if (aux_usage == QSF_AUX_USAGE_MCS || aux_usage == QSF_AUX_USAGE_MCS_CCS) {
      nir_tex_insn *tex = blorp_nir_tex_instr(b, v, nir_texop_txf_ms_mcs_korva, pos, 1,
                                              BLORP_TEXTURE_DATA_INT, devinfo);
      tex->sampler_dim = GLSL_SAMPLER_DIM_MS;
      mcs = insert(b, tex);
   }
   const uint32_t op = combine_op(filter, data_type);
   // A stack of partial results, entry k above the entries of larger runs: sample i closes as
   // many pairs as it has trailing one bits, so that the additions form a balanced tree and
   // equal samples average to exactly their value. Sixteen samples need five entries.
   nir_value *stack[8];
   unsigned depth = 0;
   nir_if_node *nif = nullptr;
   nir_value *x = blorp_nir_channel(b, pos, 0), *y = blorp_nir_channel(b, pos, 1);
   // At least 1 keeps the reciprocal finite and stack[0] filled; at most 16 keeps the stack within
   // its eight entries.
   samples = samples < 1 ? 1 : samples > 16 ? 16 : samples;
   for (unsigned i = 0; i < samples; i++) {
      stack[depth++] = blorp_nir_txf_ms(b, v, vec(b, {x, y, blorp_nir_imm_int(b, i)}), data_type,
                                        devinfo);
      // Sample 0 is fetched ahead of the if so that both branches can use it; the remaining
      // fetches and the reduction go into the else branch, which stays open until after the final
      // store.
      if (i == 0 && mcs) {
         nif = nir_builder_open_if(b, mcs_sample0_only(b, mcs, samples));
         nir_build_store_deref(b, nir_build_deref_var(b, color), stack[0], 0xf, 0);
         nir_builder_open_else(b, nif);
      }
      // With four samples, i = 1 folds to s0+s1, i = 2 only pushes, and i = 3, binary 11, folds
      // twice: s2+s3, then (s0+s1)+(s2+s3).
      for (unsigned bits = i; bits & 1; bits >>= 1) {
         depth--;
         stack[depth - 1] = alu2(b, op, stack[depth - 1], stack[depth]);
      }
   }
   // A count that is not a power of two leaves runs of several sizes: fold them up as well.
   for (; depth > 1; depth--)
      stack[depth - 2] = alu2(b, op, stack[depth - 2], stack[depth - 1]);
   // One entry is left by now. For 6 samples the loop ended with a run of four and a run of two,
   // which the fold above joined.
   nir_value *result = stack[0];
   if (filter == BLORP_FILTER_AVERAGE)
      result = alu2(b, nir_op_fmul, result,
                    nir_builder_imm_float(b, 1.0 / samples, result->bit_size));
   nir_build_store_deref(b, nir_build_deref_var(b, color), result, (1u << result->num_components) - 1,
                         0);
   if (nif)
      nir_builder_close_if(b, nif);
   return blorp_nir_load_var(b, color);
}

namespace {

// The hardware sample number of grid cell s (4 bits an entry, cell 0 lowest).
nir_value *sample_of_cell(nir_build_ctx *b, nir_value *s, unsigned samples)
{
   const unsigned bits = s->bit_size;
   const auto lookup = [&](uint32_t table, nir_value *cell) {
      // An entry is 4 bits wide, so cell 3 shifts by 3 << 2 = 12. The right shift is arithmetic
      // and fills with ones when the table's top bit is set; the mask with 0xf removes that fill.
      nir_value *shift = alu2(b, nir_op_ishl, cell, nir_builder_imm_int(b, 2, bits));
      return alu2(b, nir_op_iand, alu2(b, nir_op_ishr, nir_builder_imm_int(b, table, bits), shift),
                  nir_builder_imm_int(b, 0xf, bits));
   };
   switch (samples) {
   case 2: return alu2(b, nir_op_isub, nir_builder_imm_int(b, 1, bits), s);
   case 8: return lookup(0x64210573, s);
   case 16: {
      // Sixteen 4-bit entries exceed 32 bits, so there are two tables. Both lookups are emitted,
      // and the one whose cell index is out of its range, such as 3 - 8 = -5 for the high table,
      // is dropped by the select.
      nir_value *low = lookup(0xd31479af, s);
      nir_value *high =
         lookup(0xe58b602c, alu2(b, nir_op_iadd, s, nir_builder_imm_int(b, static_cast<uint32_t>(-8), bits)));
      return nir_builder_alu_3src(b, nir_op_bcsel,
                                  alu2(b, nir_op_ilt, s, nir_builder_imm_int(b, 8, bits)), low, high);
   }
   default: return s;
   }
}

nir_value *float_vec2(nir_build_ctx *b, double x, double y)
{
   nir_const_slot s[2] = {nir_const_value_make_float(x, 32), nir_const_value_make_float(y, 32)};
   return nir_builder_const(b, 2, 32, s);
}

} // namespace

nir_value *blorp_nir_manual_blend_bilinear(nir_build_ctx *b, nir_value *pos, unsigned samples,
                                           const blorp_blit_key *key, const blorp_blit_vars *v,
                                           const korva_device_info *devinfo)
{
   const double xs = key->x_scale, ys = key->y_scale;
   nir_value *p = nir_builder_resize_vector(b, pos, 2);
   nir_value *grid = nir_builder_resize_vector(b, blorp_nir_load_var(b, v->rect_grid), 2);
   nir_value *scale = float_vec2(b, xs, ys);
   // The blend weights are taken in grid cells: with x_scale 2, x = 3.4 becomes 6.8, then 6.3
   // after the half-cell shift to cell centres, leaving weight 0.3 and cell 6, which divides back
   // to pixel coordinate 3.0.
   p = alu2(b, nir_op_fmul, p, scale);
   p = alu2(b, nir_op_fadd, p, nir_builder_imm_float(b, -0.5, p->bit_size));
   p = alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, p, nir_builder_imm_float(b, 0.0, 32)), grid);
   nir_value *frac = alu1(b, nir_op_ffract, p);
   p = alu2(b, nir_op_fdiv, alu1(b, nir_op_ftrunc, p), scale);

   nir_value *t[4];
   for (unsigned i = 0; i < 4; i++) {
      // Bit 0 of i steps one cell in x and bit 1 one cell in y, in pixel units: with x_scale 2, i
      // = 1 adds 0.5 to x.
      nir_value *c = alu2(b, nir_op_fadd, p, float_vec2(b, (i & 1) / xs, (i >> 1) / ys));
      nir_value *ci = alu1(b, nir_op_f2i32, c);
      // The fraction within the pixel picks the cell, row by row: in a 2 by 2 grid, (0.5, 0.5)
      // gives 0.5 * 2 + 0.5 * 4 = 3.
      nir_value *s = alu1(b, nir_op_f2i32, alu2(b, nir_op_fdot2, alu1(b, nir_op_ffract, c),
                                                float_vec2(b, xs, xs * ys)));
      s = sample_of_cell(b, s, samples);
      t[i] = blorp_nir_txf_ms(
         b, v, vec(b, {blorp_nir_channel(b, ci, 0), blorp_nir_channel(b, ci, 1), s}),
         key->texture_data_type, devinfo);
   }
   nir_value *fx = blorp_nir_channel(b, frac, 0), *fy = blorp_nir_channel(b, frac, 1);
   // Blends along x within each row, then between the two rows by fy. This relies on the loop's
   // order: t[0] and t[1] share the first row, t[2] and t[3] the next.
   return nir_builder_alu_3src(b, nir_op_flrp,
                               nir_builder_alu_3src(b, nir_op_flrp, t[0], t[1], fx),
                               nir_builder_alu_3src(b, nir_op_flrp, t[2], t[3], fx), fy);
}

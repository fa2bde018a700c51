// The texture-instruction builder and the fragment-coordinate builder.
#include "compiler/ir/nir_builder_tex.h"

#include <initializer_list>

#include "compiler/ir/nir_info.h"

namespace {

bool wants_implicit_lod(uint32_t op, uint32_t dim)
{
   // Only a fetch or size query on these dimensions gets a level of detail it was not given; the
   // caller fills in constant 0. Multisampled fetches carry another opcode by then and are left
   // out.
   if (op != nir_texop_txf && op != nir_texop_txs)
      return false;
   return dim == GLSL_SAMPLER_DIM_1D || dim == GLSL_SAMPLER_DIM_2D ||
          dim == GLSL_SAMPLER_DIM_3D || dim == GLSL_SAMPLER_DIM_CUBE;
}

// The result kind of an operation: queries return 32-bit integers, lod 32-bit floats,
// samples_identical a 1-bit bool, every other operation the texel kind.
nir_alu_type_code result_kind(uint32_t op, nir_alu_type_code dest_type)
{
   switch (op) {
   case nir_texop_txf_ms_mcs_korva:
   case nir_texop_txs:
   case nir_texop_query_levels:
   case nir_texop_texture_samples:
   case 17:
   case 18:
   case nir_texop_resinfo_korva:
   case nir_texop_sparse_residency_korva:
   case nir_texop_sparse_residency_txf_korva: return nir_type_int32;
   case nir_texop_samples_identical: return nir_type_bool1;
   case nir_texop_lod: return nir_type_float32;
   default: return dest_type;
   }
}

// Appends sources in call order, with n as the next free slot. It does not check the array's
// capacity, so the calls to add must match the source count the instruction was allocated with.
struct src_writer {
   nir_tex_insn *tex;
   unsigned n = 0;
   void add(nir_value *v, uint32_t kind)
   {
      tex->src[n].src.value = v;
      tex->src[n].src_type = kind;
      n++;
   }
};

} // namespace

nir_value *nir_builder_tex_from_record(nir_build_ctx *b, nir_tex_build_record rec)
{
   // At most one texture and one sampler source are added even if a record sets several forms, so
   // each group counts as one in the allocation below.
   const bool has_texture = rec.texture_offset || rec.texture_heap_offset ||
                            rec.texture_handle || rec.texture_deref;
   const bool has_sampler = rec.sampler_offset || rec.sampler_heap_offset ||
                            rec.sampler_handle || rec.sampler_deref;
   // The type of a texture deref overrides the dimension, array flag and result kind that the
   // caller put in the record.
   if (rec.texture_deref) {
      const glsl_type *t = rec.texture_deref->type;
      rec.dim = glsl_type_sampler_dim(t);
      rec.is_array = glsl_type_is_arrayed(t);
      rec.dest_type = nir_base_kind_type_code(t->sampled_kind);
   }
   // A plain sample is refined by the values present, with an explicit lod taking precedence over
   // a bias; a fetch with a sample index becomes the multisample fetch.
   if (rec.op == nir_texop_tex)
      rec.op = rec.lod ? nir_texop_txl : rec.bias ? nir_texop_txb : nir_texop_tex;
   else if (rec.op == nir_texop_txf && rec.ms_index)
      rec.op = nir_texop_txf_ms;
   // This has to follow the opcode choice, since a fetch that became multisampled takes no level,
   // and precede the count, so that the new constant gets a slot.
   if (!rec.lod && wants_implicit_lod(rec.op, rec.dim))
      rec.lod = nir_builder_imm_int(b, 0, 32);

   // Must agree with the sequence of add calls below: a 2D sample with a texture, a sampler, a
   // coordinate and a bias needs 1 + 1 + 2 = 4 slots.
   unsigned count = has_texture + has_sampler;
   for (nir_value *v : {rec.coord, rec.ms_index, rec.bias, rec.comparator, rec.backend1,
                        rec.backend2, rec.lod})
      count += v != nullptr;
   nir_tex_insn *tex = nir_tex_alloc(b->shader, count);
   tex->op = rec.op;
   tex->shadow_compare = 0;
   tex->sampler_dim = rec.dim;
   tex->texture_index = rec.texture_index;
   tex->sampler_index = rec.sampler_index;
   tex->is_array = rec.is_array;
   tex->sparse_residency = rec.is_sparse;
   tex->can_speculate = rec.speculation_safe;
   tex->backend_flags = rec.backend_flags;
   tex->dest_type = result_kind(rec.op, rec.dest_type);
   const unsigned bit_size = nir_alu_type_bit_size(tex->dest_type);

   src_writer w{tex};
   // Where several forms are set, the first in this order wins: deref, handle, offset, heap
   // offset. The sampler follows the same order.
   if (rec.texture_deref)
      w.add(&rec.texture_deref->def, nir_tex_src_texture_deref);
   else if (rec.texture_handle)
      w.add(rec.texture_handle, nir_tex_src_texture_handle);
   else if (rec.texture_offset)
      w.add(rec.texture_offset, nir_tex_src_texture_offset);
   else if (rec.texture_heap_offset)
      w.add(rec.texture_heap_offset, nir_tex_src_texture_heap_offset);
   if (rec.sampler_deref)
      w.add(&rec.sampler_deref->def, nir_tex_src_sampler_deref);
   else if (rec.sampler_handle)
      w.add(rec.sampler_handle, nir_tex_src_sampler_handle);
   else if (rec.sampler_offset)
      w.add(rec.sampler_offset, nir_tex_src_sampler_offset);
   else if (rec.sampler_heap_offset)
      w.add(rec.sampler_heap_offset, nir_tex_src_sampler_heap_offset);
   // The coordinate's own width becomes the component count, so an array layer must already be
   // part of the vector.
   if (rec.coord) {
      w.add(rec.coord, nir_tex_src_coord);
      tex->coord_components = rec.coord->num_components;
   }
   if (rec.lod)
      w.add(rec.lod, nir_tex_src_lod);
   if (rec.ms_index)
      w.add(rec.ms_index, nir_tex_src_ms_index);
   // A comparator alone makes this a shadow lookup, and its result is marked as a scalar at the
   // same time.
   if (rec.comparator) {
      w.add(rec.comparator, nir_tex_src_comparator);
      tex->shadow_compare = tex->shadow_scalar_result = 1;
   }
   if (rec.backend1)
      w.add(rec.backend1, nir_tex_src_backend1);
   if (rec.backend2)
      w.add(rec.backend2, nir_tex_src_backend2);
   if (rec.bias)
      w.add(rec.bias, nir_tex_src_bias);

   // The width is computed from the instruction itself, so its fields have to be filled in before
   // this point. Sparse residency adds one component: a four-component texel gives a
   // five-component result.
   const unsigned n = nir_tex_instr_result_size(tex) + (tex->sparse_residency ? 1 : 0);
   nir_value_setup(&tex->insn, &tex->def, n, bit_size);
   nir_builder_emit_instr(b, &tex->insn);
   return &tex->def;
}

namespace {

nir_value *load(nir_build_ctx *b, uint32_t intrinsic, unsigned n, unsigned bit_size)
{
   return nir_builder_intrinsic_with_index(b, intrinsic, 0, n, bit_size);
}

// The first n components of a value through a mov emitted directly.
nir_value *first_components(nir_build_ctx *b, nir_value *v, unsigned n)
{
   // Entries past the requested width repeat the last wanted component: for n = 2 they read 0, 1,
   // 1, 1 and so on. n must be at least 1, because n - 1 is used as an index.
   nir_alu_operand src = {};
   src.src.value = v;
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = (uint8_t)(k < n ? k : n - 1);
   return nir_builder_operand_value(b, &src, n);
}

} // namespace

nir_value *nir_builder_load_frag_coord(nir_build_ctx *b, unsigned n)
{
   // A shader without options gets no flags and so takes the single-load path.
   const uint32_t flags = b->shader->options ? b->shader->options->frag_coord_flags : 0;
   // One four-component load serves every n; narrower requests read its leading components through
   // a mov.
   if (!(flags & NIR_FRAG_COORD_SPLIT)) {
      nir_value *all = load(b, nir_intrinsic_load_frag_coord, 4, 32);
      return n == 4 ? all : first_components(b, all, n);
   }
   nir_value *xy;
   // The pixel coordinate is a pair of 16-bit integers. Converted to float it names the pixel's
   // corner, and 0.5 moves it to the centre unless the shader asked for integer centres: pixel (3,
   // 7) becomes (3.5, 7.5).
   if (flags & NIR_FRAG_COORD_XY_FROM_PIXEL) {
      nir_value *pixel = load(b, nir_intrinsic_load_pixel_coord, 2, 16);
      xy = nir_builder_alu_1src(b, nir_op_u2f32, pixel);
      if (!b->shader->info.fs.pixel_center_integer)
         xy = nir_builder_alu_2src(b, nir_op_fadd, xy,
                                   nir_builder_imm_float(b, 0.5, xy->bit_size));
   } else {
      xy = load(b, nir_intrinsic_load_frag_coord_xy, 2, 32);
   }
   // Requests for one or two components end here, so no loads of z or w are built for them.
   if (n == 2)
      return xy;
   if (n == 1)
      return nir_builder_channel_of(b, xy, 0);
   nir_value *z = load(b, nir_intrinsic_load_frag_coord_z, 1, 32);
   nir_value *w = nullptr;
   // w is loaded only when asked for. With the reciprocal flag the load delivers 1/w, and frcp
   // turns it back into w.
   if (n == 4) {
      w = (flags & NIR_FRAG_COORD_W_RCP)
             ? nir_builder_alu_1src(b, nir_op_frcp,
                                    load(b, nir_intrinsic_load_frag_coord_w_rcp, 1, 32))
             : load(b, nir_intrinsic_load_frag_coord_w, 1, 32);
   }
   nir_value *y = nir_builder_channel_of(b, xy, 1);
   nir_value *x = nir_builder_channel_of(b, xy, 0);
   return n == 4 ? nir_builder_alu_4src(b, nir_op_vec4, x, y, z, w)
                 : nir_builder_alu_3src(b, nir_op_vec3, x, y, z);
}

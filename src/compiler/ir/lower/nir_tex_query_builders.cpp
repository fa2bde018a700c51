// Texture query builders: a size or level-of-detail query of the very texture an existing
// texture instruction reads, carrying over only what selects the texture and sampler.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"

namespace {

// Builds a size or LOD query on the texture that an existing instruction reads. The two entry
// points place the cursor before that instruction and share one builder, which counts the sources
// to carry, allocates exactly that many slots, and then fills them using the same test, so the
// count and the copy cannot disagree.
bool selects_texture_or_sampler(uint32_t kind)
{
   // Relies on the enum keeping the texture and sampler selectors next to each other, as a kind
   // added between these two would be carried as well.
   return kind >= nir_tex_src_texture_deref && kind <= nir_tex_src_sampler_handle;
}

bool carried(uint32_t kind, bool with_coord)
{
   return selects_texture_or_sampler(kind) || (with_coord && kind == nir_tex_src_coord);
}

} // namespace

nir_value *nir_tex_build_query_like(nir_build_ctx *b, const nir_tex_insn *tex, uint32_t op,
                                    unsigned num_components, nir_alu_type_code dest_type,
                                    bool with_coord, bool with_lod_zero)
{
   (void)num_components;
   // The flag counts as 0 or 1, reserving the slot for the zero LOD that is filled last.
   unsigned count = with_lod_zero;
   for (uint32_t i = 0; i < tex->num_srcs; i++)
      count += carried(tex->src[i].src_type, with_coord);
   // The zero lod is built before the query, at the same point.
   nir_value *zero = with_lod_zero ? nir_builder_imm_int(b, 0, 32) : nullptr;

   nir_tex_insn *q = nir_tex_alloc(b->shader, count);
   q->op = op;
   q->dest_type = dest_type;
   q->sampler_dim = tex->sampler_dim;
   q->is_array = tex->is_array;
   q->shadow_compare = tex->shadow_compare;
   q->shadow_scalar_result = tex->shadow_scalar_result;
   q->texture_index = tex->texture_index;
   q->sampler_index = tex->sampler_index;
   q->flag_b = tex->flag_b;
   // A residency code would add a component to the result, and a query has none to report.
   q->sparse_residency = 0;
   if (with_coord)
      q->coord_components = tex->coord_components;
   unsigned n = 0;
   for (uint32_t i = 0; i < tex->num_srcs; i++) {
      if (!carried(tex->src[i].src_type, with_coord))
         continue;
      q->src[n].src.value = tex->src[i].src.value;
      q->src[n].src_type = tex->src[i].src_type;
      n++;
   }
   if (zero) {
      q->src[n].src.value = zero;
      q->src[n].src_type = nir_tex_src_lod;
   }
   // The result size is worked out from the query itself, so its operation, dimension and array
   // flag must be set by now. A size query on a 2D array gives three components: width, height and
   // layers.
   nir_value_setup(&q->insn, &q->def, nir_tex_instr_result_size(q),
                   nir_alu_type_bit_size(dest_type));
   nir_builder_emit_instr(b, &q->insn);
   return &q->def;
}

nir_value *nir_tex_build_size_query(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   return nir_tex_build_query_like(b, tex, nir_texop_txs, 0, nir_type_int32, false, true);
}

nir_value *nir_tex_build_lod_query(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   // The coordinate is carried here because the LOD is derived from how it changes between
   // neighbouring invocations.
   nir_value *lod = nir_tex_build_query_like(b, tex, nir_texop_lod, 0, nir_type_float32, true, false);
   // Channel 0 holds the level that would be accessed, after clamping, and channel 1 the computed
   // LOD relative to the base level.
   return nir_builder_channel_of(b, lod, 1);
}

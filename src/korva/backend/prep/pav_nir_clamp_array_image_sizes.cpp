// Size queries of array images and textures report a layer count of 0 when nothing else of the
// size is non-zero (no surface bound) and at least 1 otherwise; the query stays and feeds the
// clamped vector that its later uses read.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/backend/prep/pav_nir_prep.h"

// Rewrites array size queries so that the last component, the layer count, becomes max(count, 1)
// when some other component is non-zero and 0 otherwise. The pass walks each function body and
// hands every instruction to the per-instruction routine, which builds the new vector behind the
// query and redirects later readers. The choice between the two counts goes through a general
// helper that picks values[index] with a binary tree of signed compares and selects; its range
// from start up to, but not including, end must hold at least one entry.
nir_value *pav_select_by_index_tree(nir_build_ctx *b, nir_value *const *values, nir_value *index,
                                    unsigned start, unsigned end)
{
   if (end - start == 1)
      return values[start];
   // With four values and index 2, 2 < 2 fails and leaves entries 2 and 3, then 2 < 3 holds and
   // picks values[2]. An index below the range ends at the first value, one above it at the last.
   const unsigned middle = start + (end - start) / 2;
   const unsigned bits = index->bit_size;
   nir_value *m = nir_builder_imm_int(b, bits == 1 ? middle != 0 : middle, bits);
   nir_value *below = nir_builder_alu_2src(b, nir_op_ilt, index, m);
   return nir_builder_alu_3src(b, nir_op_bcsel, below,
                               pav_select_by_index_tree(b, values, index, start, middle),
                               pav_select_by_index_tree(b, values, index, middle, end));
}

namespace {

bool is_array_size_query(nir_insn *insn)
{
   if (insn->kind == nir_insn_tex) {
      const nir_tex_insn *tex = nir_insn_as_tex(insn);
      return tex->op == nir_texop_txs && tex->is_array;
   }
   if (insn->kind != nir_insn_intrinsic)
      return false;
   const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   switch (in->intrinsic) {
   case nir_intrinsic_image_size:
   case nir_intrinsic_bindless_image_size: return nir_intrinsic_image_array(in) != 0;
   // Here the answer comes from the type of the deref rather than from an array flag on the
   // intrinsic; a source from any other producer counts as no array.
   case nir_intrinsic_image_deref_size: {
      const nir_insn *p = nir_value_producer(in->src[0].value);
      if (p->kind != nir_insn_deref)
         return false;
      const glsl_type *t = nir_insn_as_deref(p)->type;
      return glsl_get_base_kind(t) == GLSL_TYPE_IMAGE && glsl_type_is_arrayed(t);
   }
   default: return false;
   }
}

} // namespace

bool pav_clamp_array_size_instr(nir_build_ctx *b, nir_insn *insn)
{
   if (!is_array_size_query(insn))
      return false;
   nir_value *size = nir_instr_result(insn);
   const unsigned n = size->num_components, bits = size->bit_size;
   nir_builder_set_cursor(b, nir_insert_after_instr, insn);
   nir_scalar_pick comps[16];
   nir_value *others = nir_builder_imm_int(b, 0, bits);
   for (unsigned i = 0; i + 1 < n; i++) {
      nir_value *c = nir_builder_channel_of(b, size, i);
      comps[i] = {c, 0};
      // Ends up zero only if every component but the layer count is zero.
      others = nir_builder_alu_2src(b, nir_op_ior, c, others);
   }
   nir_value *layers = nir_builder_alu_2src(b, nir_op_imax, nir_builder_channel_of(b, size, n - 1),
                                            nir_builder_imm_int(b, 1, bits));
   nir_value *choices = nir_builder_alu_2src(b, nir_op_vec2, nir_builder_imm_int(b, 0, bits), layers);
   // Turns any positive size into index 1: a size of (64, 32, 0) gives others = 96, index 1 and a
   // layer count of max(0, 1) = 1, while (0, 0, 0) keeps index 0 and reports 0.
   nir_value *index = nir_builder_alu_2src(b, nir_op_imin, others, nir_builder_imm_int(b, 1, bits));
   nir_value *list[2] = {nir_builder_channel_of(b, choices, 0), nir_builder_channel_of(b, choices, 1)};
   comps[n - 1] = {pav_select_by_index_tree(b, list, index, 0, 2), 0};
   nir_value *clamped = nir_builder_vec_from_scalars(b, comps, n);
   // Only uses behind the new vector move. The channel reads feeding it must keep the raw query,
   // or the vector would depend on itself.
   nir_value_move_uses_following(size, clamped, nir_value_producer(clamped));
   return true;
}

bool pav_nir_clamp_array_image_sizes(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            next = nir_insn_next(insn);
            changed |= pav_clamp_array_size_instr(&b, insn);
         }
      }
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   return progress;
}

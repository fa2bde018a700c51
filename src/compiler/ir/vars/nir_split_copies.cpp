// Aggregate-copy splitting: every copy_deref of a struct, array or matrix becomes copies of
// vector or scalar size (one per struct member, wildcard copies of array elements and matrix
// columns), the form variables to SSA needs.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

bool is_leaf(const glsl_type *t)
{
   return glsl_type_is_vector_or_scalar(t) || glsl_get_base_kind(t) == GLSL_TYPE_COOP_MATRIX ||
          !(glsl_type_is_struct_or_interface(t) || glsl_type_is_array(t) ||
            glsl_type_is_matrix(t));
}

} // namespace

void nir_split_copy_recursive(nir_build_ctx *b, nir_deref_insn *dst, nir_deref_insn *src,
                              uint32_t dst_access, uint32_t src_access)
{
   while (!is_leaf(src->type)) {
      if (glsl_type_is_struct_or_interface(src->type)) {
         for (uint32_t i = 0; i < glsl_type_length(src->type); i++) {
            nir_deref_insn *s = nir_build_deref_struct(b, src, i);
            nir_deref_insn *d = nir_build_deref_struct(b, dst, i);
            nir_split_copy_recursive(b, d, s, dst_access, src_access);
         }
         return;
      }
      src = nir_build_deref_wildcard(b, src);
      dst = nir_build_deref_wildcard(b, dst);
   }
   nir_build_copy_deref(b, dst, src, dst_access, src_access);
}

bool nir_pass_split_aggregate_copies(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool body_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *blk, nir_insn *i) {
         nir_intrinsic_insn *copy = nir_insn_as_intrinsic_of(i, nir_intrinsic_copy_deref);
         if (!copy)
            return;
         nir_deref_insn *dst = nir_value_deref(copy->src[0].value);
         nir_deref_insn *src = nir_value_deref(copy->src[1].value);
         // A copy that is already of vector or scalar size stays as it is, so that a caller
         // looping on progress ends.
         if (!dst || !src || is_leaf(src->type))
            return;
         if (nir_insn *prev = nir_insn_prev(i))
            nir_builder_set_cursor(&b, nir_insert_after_instr, prev);
         else
            nir_builder_set_cursor(&b, nir_insert_before_block, blk);
         const uint32_t dst_access = nir_intrinsic_dst_access(copy);
         const uint32_t src_access = nir_intrinsic_src_access(copy);
         nir_instr_remove_and_free(i);
         nir_split_copy_recursive(&b, dst, src, dst_access, src_access);
         body_progress = true;
      });
      progress |= nir_impl_settle_metadata(body_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}

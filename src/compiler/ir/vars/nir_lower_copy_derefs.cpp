// Copy-deref lowering: a copy_deref becomes the equivalent per-element loads and stores. The
// two deref chains are walked in step; array wildcards expand into one element at a time, and
// every step between them is rebuilt under the element derefs.
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

// rest: the chain's next step, or none when the chain is used up.
typedef nir_deref_insn *const *chain_rest;

chain_rest rest_after(chain_rest r)
{
   return r && r[1] ? r + 1 : nullptr;
}

// Follows the chain from d until an array wildcard (which the rest then names) or its end (the
// rest becomes none), rebuilding the steps whose parent is not d.
nir_deref_insn *rebuild_until_wildcard(nir_build_ctx *b, nir_deref_insn *d, chain_rest *rest)
{
   for (chain_rest r = *rest; r && *r; r++) {
      nir_deref_insn *s = *r;
      if (s->deref_type == nir_deref_type_array_wildcard) {
         *rest = r;
         return d;
      }
      if (nir_deref_parent(s) == d)
         d = s;
      else
         d = nir_build_deref_follow(b, d, s);
   }
   *rest = nullptr;
   return d;
}

void emit_leaf_or_split(nir_build_ctx *b, nir_deref_insn *d, chain_rest dr, nir_deref_insn *s,
                        chain_rest sr, uint32_t access)
{
   if (dr || sr) {
      d = rebuild_until_wildcard(b, d, &dr);
      s = rebuild_until_wildcard(b, s, &sr);
      if (dr || sr) {
         const uint32_t n = glsl_type_length(s->type);
         for (uint32_t i = 0; i < n; i++) {
            nir_deref_insn *se = nir_build_deref_array_imm(b, s, i);
            nir_deref_insn *de = nir_build_deref_array_imm(b, d, i);
            emit_leaf_or_split(b, de, rest_after(dr), se, rest_after(sr), access);
         }
         return;
      }
   }
   nir_value *v = nir_build_load_deref(b, s, access);
   nir_build_store_deref(b, d, v, nir_full_write_mask(v->num_components), access);
}

chain_rest chain_after_var(const nir_deref_chain *chain)
{
   return chain->path[1] ? chain->path + 1 : nullptr;
}

bool is_ancestor(const nir_deref_insn *a, nir_deref_insn *d)
{
   for (; d; d = nir_deref_parent(d))
      if (d == a)
         return true;
   return false;
}

// Removes the two derefs of a removed copy and the parents left without uses; a deref that is
// on the other's chain goes with it.
void drop_unused_pair(nir_deref_insn *dst, nir_deref_insn *src)
{
   if (is_ancestor(src, dst)) {
      nir_deref_drop_if_unused(dst);
   } else if (is_ancestor(dst, src)) {
      nir_deref_drop_if_unused(src);
   } else {
      nir_deref_drop_if_unused(dst);
      nir_deref_drop_if_unused(src);
   }
}

} // namespace

void nir_lower_copy_deref_instr(nir_build_ctx *b, nir_intrinsic_insn *copy)
{
   nir_deref_chain dst, src;
   nir_deref_chain_build(&dst, nir_value_deref(copy->src[0].value), nullptr);
   nir_deref_chain_build(&src, nir_value_deref(copy->src[1].value), nullptr);
   nir_builder_set_cursor(b, nir_insert_before_instr, &copy->insn);
   emit_leaf_or_split(b, dst.path[0], chain_after_var(&dst), src.path[0], chain_after_var(&src),
                      nir_intrinsic_src_access(copy));
   nir_deref_chain_free(&dst);
   nir_deref_chain_free(&src);
}

bool nir_pass_lower_copy_derefs(nir_shader_ir *shader)
{
   shader->info.copies_lowered = 1;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool body_progress = false;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *copy = nir_insn_as_intrinsic_of(i, nir_intrinsic_copy_deref);
         if (!copy)
            return;
         nir_lower_copy_deref_instr(&b, copy);
         nir_deref_insn *dst = nir_value_deref(copy->src[0].value);
         nir_deref_insn *src = nir_value_deref(copy->src[1].value);
         nir_instr_detach(i);
         drop_unused_pair(dst, src);
         nir_instr_free_storage(i);
         body_progress = true;
      });
      progress |= nir_impl_settle_metadata(body_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}

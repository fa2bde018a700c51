// Non-uniform access marks: finding accesses of given kinds that carry one, and clearing the
// marks whose resource operand divergence analysis proves uniform.
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"

namespace {

// The nir_nonuniform_types kind of an intrinsic, or 0.
uint32_t intrinsic_kind(const nir_intrinsic_insn *in)
{
   // Data accesses and queries of an image's size, levels or samples map to different bits, so a
   // caller can ask for one group without the other.
   switch (in->intrinsic) {
   case nir_intrinsic_load_ubo: return nir_nonuniform_ubo;
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_store_ssbo:
   case nir_intrinsic_ssbo_atomic:
   case nir_intrinsic_ssbo_atomic_swap: return nir_nonuniform_ssbo;
   case nir_intrinsic_load_buffer_ptr_deref:
      // Here the opcode does not settle the kind, the resource type index does: 32 counts as a UBO
      // access, 64 and 128 as SSBO accesses, and another value yields 0.
      switch (nir_intrinsic_resource_type(in)) {
      case 32: return nir_nonuniform_ubo;
      case 64:
      case 128: return nir_nonuniform_ssbo;
      default: return 0;
      }
   case nir_intrinsic_get_ssbo_size: return nir_nonuniform_ssbo_size;
   case nir_intrinsic_image_load:
   case nir_intrinsic_image_store:
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_atomic_swap:
   case nir_intrinsic_image_sparse_load:
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_bindless_image_atomic_swap:
   case nir_intrinsic_bindless_image_sparse_load:
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_store:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_image_heap_atomic_swap:
   case nir_intrinsic_image_heap_sparse_load: return nir_nonuniform_image;
   case nir_intrinsic_image_levels:
   case nir_intrinsic_image_samples:
   case nir_intrinsic_image_size:
   case nir_intrinsic_image_deref_levels:
   case nir_intrinsic_image_deref_samples:
   case nir_intrinsic_image_deref_size:
   case nir_intrinsic_bindless_image_levels:
   case nir_intrinsic_bindless_image_samples:
   case nir_intrinsic_bindless_image_size:
   case nir_intrinsic_image_heap_levels:
   case nir_intrinsic_image_heap_samples:
   case nir_intrinsic_image_heap_size: return nir_nonuniform_image_query;
   // Zero shares no bit with a mask of kinds, so both callers skip these intrinsics without a
   // separate test.
   default: return 0;
   }
}

// The access index is read only once the intrinsic is known to have one, so this can be asked of
// an intrinsic of any opcode.
bool intrinsic_marked(const nir_intrinsic_insn *in)
{
   return nir_intrinsic_has_access(in) && (nir_intrinsic_access(in) & ACCESS_NON_UNIFORM);
}

// The group decides which of the three marks of a texture instruction count, and under which kind
// they are reported.
enum tex_group { tex_group_texture_query, tex_group_sampler_query, tex_group_access };

tex_group tex_group_of(const nir_tex_insn *tex)
{
   switch (tex->op) {
   case nir_texop_txs:
   case nir_texop_query_levels:
   case nir_texop_texture_samples: return tex_group_texture_query;
   case nir_texop_lod_bias: return tex_group_sampler_query;
   default: return tex_group_access;
   }
}

// The kinds a texture instruction's marks stand for.
uint32_t tex_marked_kinds(const nir_tex_insn *tex)
{
   // A query reports only the mark of the operand it reads: a txs marked on its sampler alone
   // yields 0. Other opcodes can report two kinds at once: texture and offset marks together give
   // 0x4 | 0x20 = 0x24.
   switch (tex_group_of(tex)) {
   case tex_group_texture_query:
      return tex->texture_non_uniform ? nir_nonuniform_texture_query : 0;
   case tex_group_sampler_query:
      return tex->sampler_non_uniform ? nir_nonuniform_texture_query : 0;
   default:
      return (tex->texture_non_uniform || tex->sampler_non_uniform ? nir_nonuniform_texture : 0) |
             (tex->offset_non_uniform ? nir_nonuniform_tex_offset : 0);
   }
}

// The mark that judges a texture source, or null.
uint8_t *tex_src_flag(nir_tex_insn *tex, uint32_t kind)
{
   // The result points into the instruction itself, so prune_tex tests and clears the mark through
   // the same pointer.
   switch (kind) {
   case nir_tex_src_texture_deref:
   case nir_tex_src_texture_offset:
   case nir_tex_src_texture_handle:
   case nir_tex_src_texture_heap_offset: return &tex->texture_non_uniform;
   case nir_tex_src_sampler_deref:
   case nir_tex_src_sampler_offset:
   case nir_tex_src_sampler_handle:
   case nir_tex_src_sampler_heap_offset: return &tex->sampler_non_uniform;
   case nir_tex_src_offset: return &tex->offset_non_uniform;
   default: return nullptr;
   }
}

// Divergence is asked for at the block of the use, not of the definition: a value uniform within a
// loop iteration can be divergent once read outside the loop.
bool operand_uniform(const nir_operand *op)
{
   return !nir_def_divergent_at_block(op->value, nir_operand_use_block(op));
}

bool prune_tex(nir_tex_insn *tex)
{
   // Marks that do not count for this opcode's group leave the instruction untouched here, even
   // when they are set.
   if (!tex_marked_kinds(tex))
      return false;
   bool changed = false;
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      uint8_t *flag = tex_src_flag(tex, tex->src[i].src_type);
      // Testing the mark first keeps an already clear one from being reported as a change. A mark
      // is cleared only through a source it judges, so one without such a source stays set.
      if (flag && *flag && operand_uniform(&tex->src[i].src)) {
         *flag = 0;
         changed = true;
      }
   }
   return changed;
}

bool prune_intrinsic(nir_intrinsic_insn *in)
{
   const uint32_t kind = intrinsic_kind(in);
   if (!(kind & (nir_nonuniform_ubo | nir_nonuniform_ssbo | nir_nonuniform_image |
                 nir_nonuniform_image_query)) ||
       !intrinsic_marked(in))
      return false;
   // store_ssbo takes the value to store as source 0 and the buffer as source 1; the other kinds
   // accepted above have their resource in source 0.
   const unsigned resource = in->intrinsic == nir_intrinsic_store_ssbo ? 1 : 0;
   if (!operand_uniform(&in->src[resource]))
      return false;
   // Just the non-uniform bit is dropped; the remaining access bits are written back as they were.
   nir_intrinsic_set_access(in, nir_intrinsic_access(in) & ~(uint32_t)ACCESS_NON_UNIFORM);
   return true;
}

} // namespace

// Reads the marks as they stand, without computing divergence, so a mark that pruning would clear
// still counts. The shader is not changed.
bool nir_shader_find_nonuniform_access(nir_shader_ir *shader, uint32_t kinds)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = nir_insn_next(insn)) {
            if (insn->kind == nir_insn_tex && (tex_marked_kinds(nir_insn_as_tex(insn)) & kinds))
               return true;
            if (insn->kind == nir_insn_intrinsic) {
               const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
               if ((intrinsic_kind(in) & kinds) && intrinsic_marked(in))
                  return true;
            }
         }
      }
   }
   return false;
}

bool nir_pass_prune_nonuniform_flags(nir_shader_ir *shader)
{
   // This must come before the walk, since operand_uniform reads its result. Pruning only clears
   // marks and leaves values and control flow alone, so one computation serves all functions.
   nir_shader_compute_divergence(shader);
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = nir_insn_next(insn)) {
            if (insn->kind == nir_insn_tex)
               changed |= prune_tex(nir_insn_as_tex(insn));
            else if (insn->kind == nir_insn_intrinsic)
               changed |= prune_intrinsic(nir_insn_as_intrinsic(insn));
         }
      }
      // Clearing marks moves no instruction and no block, so all metadata is kept even after a
      // change.
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_all);
   }
   return progress;
}

// Barrier combination: runs of directly adjacent barriers collapse into the first one of the
// run, through a merge callback.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"

bool nir_barrier_merge_default(nir_intrinsic_insn *earlier, nir_intrinsic_insn *later, void *)
{
   nir_intrinsic_set_memory_semantics(earlier, nir_intrinsic_memory_semantics(earlier) |
                                                  nir_intrinsic_memory_semantics(later));
   nir_intrinsic_set_memory_modes(earlier,
                                  nir_intrinsic_memory_modes(earlier) | nir_intrinsic_memory_modes(later));
   const uint32_t mem = nir_intrinsic_memory_scope(earlier), exec = nir_intrinsic_execution_scope(earlier);
   const uint32_t mem2 = nir_intrinsic_memory_scope(later), exec2 = nir_intrinsic_execution_scope(later);
   nir_intrinsic_set_memory_scope(earlier, mem > mem2 ? mem : mem2);
   nir_intrinsic_set_execution_scope(earlier, exec > exec2 ? exec : exec2);
   return true;
}

bool nir_pass_combine_barriers(nir_shader_ir *shader, nir_barrier_merge_fn merge, void *data)
{
   if (!merge)
      merge = nir_barrier_merge_default;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool impl_progress = false;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         nir_intrinsic_insn *candidate = nullptr;
         nir_insn *next;
         for (nir_insn *i = nir_block_first_insn(b); i; i = next) {
            next = nir_insn_next(i);
            nir_intrinsic_insn *barrier = nir_insn_as_intrinsic_of(i, nir_intrinsic_barrier);
            if (!barrier) {
               candidate = nullptr;
            } else if (candidate && merge(candidate, barrier, data)) {
               nir_instr_remove_and_free(i);
               impl_progress = true;
            } else {
               candidate = barrier;
            }
         }
      }
      progress |= nir_impl_settle_metadata(impl_progress, impl,
                                           nir_md_cfg_kept | nir_md_live_values);
   }
   return progress;
}

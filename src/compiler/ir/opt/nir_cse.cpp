// Common-subexpression elimination: each body is walked in structured order and every
// instruction offered to the common-subexpression set; an equal instruction whose block
// dominates the current one takes over its uses and the current one is removed.
#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"

namespace {

bool nir_cse_dominance_condition(const nir_insn *found, const nir_insn *insn)
{
   return nir_dom_tree_contains(found->block, insn->block);
}

bool impl_cse(nir_shader_ir *shader, nir_func_body *impl)
{
   // Sized for a quarter of the value numbers: over the corpus the set ends with about a
   // quarter as many entries as the body has value numbers (removed values keep theirs), and
   // a larger body grows the set as it fills.
   nir_cse_set *set = nir_cse_set_begin(shader, impl->ssa_alloc / 4);
   nir_impl_ensure_metadata(impl, nir_md_dominators);
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         next = nir_insn_next(insn);
         if (nir_cse_instr_eligible(insn) &&
             nir_cse_set_find_or_insert_eligible(set, insn, nir_cse_dominance_condition)) {
            nir_instr_detach(insn);
            progress = true;
         }
      }
   }
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

} // namespace

bool nir_pass_eliminate_common_subexpressions(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->impl)
         progress |= impl_cse(shader, f->impl);
   }
   return progress;
}

#include "compiler/ir/analysis/nir_metadata.h"

#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_liveness.h"

namespace {

uint32_t missing(const nir_func_body *impl, uint32_t requested)
{
   return requested & ~impl->valid_md;
}

uint32_t divergence_options(const nir_func_body *impl)
{
   const nir_shader_ir *shader = impl->function ? impl->function->shader : nullptr;
   return shader && shader->options ? shader->options->divergence_options : 0;
}

} // namespace

void nir_impl_ensure_metadata(nir_func_body *impl, uint32_t requested, uint32_t loop_modes,
                              bool loop_force)
{
   if (missing(impl, requested) & nir_md_block_numbers)
      nir_impl_index_blocks(impl);
   if (missing(impl, requested) & nir_md_instr_numbers)
      nir_impl_reindex_instrs(impl);
   if (missing(impl, requested) & nir_md_dominators)
      nir_impl_require_dominance(impl);
   if (missing(impl, requested) & nir_md_dom_lca)
      nir_impl_build_dom_lca(impl);
   if (missing(impl, requested) & nir_md_live_values)
      nir_impl_compute_live_values(impl);
   if (missing(impl, requested) & nir_md_divergence)
      nir_impl_compute_divergence(impl, divergence_options(impl));
   if ((requested & nir_md_loop_facts) &&
       (!(impl->valid_md & nir_md_loop_facts) ||
        impl->loop_md_modes != loop_modes ||
        (bool)impl->loop_md_force != loop_force))
      nir_impl_analyze_loops(impl, loop_modes, loop_force);
   impl->valid_md |= requested;
}

bool nir_impl_settle_metadata_after_progress(nir_func_body *impl, uint32_t keep)
{
   if ((impl->valid_md & nir_md_live_values) && !(keep & nir_md_live_values))
      nir_impl_release_live_values(impl);
   impl->valid_md &= keep;
   return true;
}

void nir_shader_settle_without_progress(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         impl->valid_md &= ~nir_md_unsettled;
}

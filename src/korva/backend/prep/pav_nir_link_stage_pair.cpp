// Linking of two adjacent stages of a graphics pipeline: the varyings they exchange are split,
// optimised across the pair, pruned and merged again; every producer but a tessellation-control
// shader then writes its outputs through temporaries.
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

void optimize(const pav_compiler *compiler, nir_shader_ir *shader)
{
   pav_nir_optimize_loop_logged(shader, pav_nir_stage_is_scalar(compiler, shader->info.stage),
                                compiler->devinfo, compiler);
}

void relower_after_removal(const pav_compiler *compiler, nir_shader_ir *shader)
{
   nir_pass_globals_to_locals(shader);
   pav_nir_lower_no_indirect_derefs(compiler, shader);
}

} // namespace

void pav_nir_link_stage_pair(const pav_compiler *compiler, nir_shader_ir *producer,
                             nir_shader_ir *consumer)
{
   const korva_device_info *devinfo = compiler->devinfo;
   const bool split = nir_pass_io_array_elements_split(producer, consumer);
   if (pav_nir_stage_is_scalar(compiler, producer->info.stage) &&
       pav_nir_stage_is_scalar(compiler, consumer->info.stage)) {
      // The loops clean up after the splits: a shader they left as it was gets no loop here
      // (the late lowering optimises every shader again).
      const bool producer_split = nir_pass_io_vector_vars_scalarize(producer, nir_var_shader_out);
      const bool consumer_split = nir_pass_io_vector_vars_scalarize(consumer, nir_var_shader_in);
      if (split || producer_split)
         pav_nir_optimize_loop_logged(producer, true, devinfo, compiler);
      if (split || consumer_split)
         pav_nir_optimize_loop_logged(consumer, true, devinfo, compiler);
   }
   if (nir_pass_link_opt_varyings(producer, consumer))
      optimize(compiler, consumer);
   nir_pass_remove_unused_variables(producer, nir_var_shader_out, nullptr);
   nir_pass_remove_unused_variables(consumer, nir_var_shader_in, nullptr);
   if (nir_pass_remove_unused_varyings(producer, consumer)) {
      relower_after_removal(compiler, producer);
      relower_after_removal(compiler, consumer);
      optimize(compiler, producer);
      optimize(compiler, consumer);
   }

   const bool tcs_producer = producer->info.stage == ZORN_SHADER_TESS_CTRL;
   nir_pass_merge_io_vars(producer, nir_var_shader_out);
   if (tcs_producer && producer->options && producer->options->tess_levels_as_vectors)
      nir_pass_tess_levels_to_vectors(producer);
   nir_pass_combine_stores(producer, nir_var_shader_out);
   nir_pass_merge_io_vars(consumer, nir_var_shader_in);
   // A tessellation-control shader reads back what its invocations wrote: its outputs stay
   // the shared patch memory and never become private temporaries.
   if (!tcs_producer) {
      if (nir_func_body *entry = pav_nir_entry_body(producer))
         nir_pass_io_through_temporaries(producer, entry, nir_var_shader_out);
      nir_pass_globals_to_locals(producer);
      nir_pass_split_aggregate_copies(producer);
      nir_pass_lower_copy_derefs(producer);
   }
}

// The back end's optimisation loop over the shader IR: one fixed list of generic passes,
// repeated until a whole round changes nothing, and the bounded repetition every fixed-point
// loop of the preparation shares.
#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "korva/backend/prep/pav_nir_prep.h"

bool pav_nir_repeat_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                 const char *what, bool (*round)(nir_shader_ir *, void *),
                                 void *data)
{
   for (unsigned i = 0; i < PAV_NIR_MAX_ROUNDS; i++)
      if (!round(shader, data))
         return true;
   // Two passes that undo each other would otherwise hold the application's compile forever;
   // the shader is valid after every round, so the compile goes on with it.
   if (log_to && log_to->shader_perf_log) {
      unsigned id = 0;
      log_to->shader_perf_log(nullptr, &id,
                              "%s stopped after %u rounds that all changed the shader\n", what,
                              PAV_NIR_MAX_ROUNDS);
   }
   return false;
}

namespace {

// Every variable mode.
constexpr uint32_t kAllModes = 0x3ffffff;

struct loop_args {
   bool is_scalar;
   const korva_device_info *devinfo;
};

bool vector_tess_stage(const nir_shader_ir *shader, bool is_scalar)
{
   const unsigned stage = shader->info.stage;
   return !is_scalar && (stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_TESS_EVAL);
}

bool scalar_or_vector_cleanups(nir_shader_ir *shader, bool is_scalar)
{
   bool progress = false;
   if (is_scalar) {
      progress |= nir_pass_scalarize_alu(shader, nullptr, nullptr);
      progress |= nir_pass_propagate_copies(shader);
      progress |= nir_pass_scalarize_phis(shader, nullptr, nullptr);
      progress |= nir_pass_propagate_copies(shader);
   } else {
      progress |= nir_pass_shrink_stores(shader, true);
      progress |= nir_pass_shrink_vectors(shader, false);
      progress |= nir_pass_propagate_copies(shader);
      progress |= nir_pass_propagate_copies(shader);
   }
   return progress;
}

bool optimize_round(nir_shader_ir *shader, void *data)
{
   const loop_args *a = (const loop_args *)data;
   const bool indirect_load_ok = !vector_tess_stage(shader, a->is_scalar);
   bool progress = false;
   progress |= nir_pass_shrink_array_vars(shader, nir_var_function_temp);
   progress |= nir_shader_optimise_derefs(shader);
   if (nir_pass_optimise_memcpy(shader)) {
      progress = true;
      nir_pass_split_aggregate_copies(shader);
   }
   progress |= nir_pass_vars_to_ssa(shader);
   if (!shader->info.copies_lowered)
      progress |= nir_pass_combine_array_element_copies(shader);
   progress |= nir_pass_propagate_through_variables(shader);
   progress |= nir_pass_remove_dead_writes(shader);
   progress |= nir_pass_combine_stores(shader, kAllModes);
   progress |= scalar_or_vector_cleanups(shader, a->is_scalar);
   progress |= nir_pass_remove_dead_code(shader);
   progress |= nir_pass_eliminate_common_subexpressions(shader);
   progress |= nir_pass_combine_stores(shader, kAllModes);

   const nir_select_options free_only = {0, indirect_load_ok, false, false};
   const nir_select_options small = {8, indirect_load_ok, a->devinfo->ver > 5, false};
   progress |= nir_pass_branches_to_selects(shader, &free_only);
   progress |= nir_pass_branches_to_selects(shader, &small);

   progress |= nir_pass_intrinsic_peepholes(shader);
   progress |= nir_pass_int_div_by_constant(shader, 32);
   progress |= nir_pass_algebraic_rules_main(shader);
   if (a->devinfo->ver > 6)
      progress |= nir_pass_combine_bitfield_inserts(shader);
   progress |= nir_pass_lower_constant_conversions(shader);
   progress |= nir_pass_fold_constants(shader);
   progress |= nir_pass_remove_dead_control_flow(shader);
   if (nir_pass_simplify_if_branches(shader)) {
      progress = true;
      nir_pass_propagate_copies(shader);
      nir_pass_remove_dead_code(shader);
   }
   progress |= nir_pass_optimise_ifs(shader, NIR_OPT_IFS_FOLD_BOOLEAN_PHIS);
   const nir_select_options discards = {0, false, false, true};
   progress |= nir_pass_branches_to_selects(shader, &discards);
   if (shader->options && shader->options->max_unroll_iterations)
      progress |= nir_pass_unroll_loops(shader);
   progress |= nir_pass_remove_redundant_phis(shader);
   progress |= nir_pass_global_code_motion(shader, false);
   progress |= nir_pass_resolve_undefs(shader);
   progress |= nir_pass_split_pack_ops(shader);
   return progress;
}

} // namespace

void pav_nir_optimize_loop_logged(nir_shader_ir *shader, bool is_scalar,
                                  const korva_device_info *devinfo, const pav_compiler *log_to)
{
   loop_args args = {is_scalar, devinfo};
   pav_nir_repeat_until_stable(shader, log_to, "the optimisation loop", optimize_round, &args);
   nir_pass_remove_unused_variables(shader, nir_var_function_temp, nullptr);
}

void pav_nir_optimize_loop(nir_shader_ir *shader, bool is_scalar,
                           const korva_device_info *devinfo)
{
   pav_nir_optimize_loop_logged(shader, is_scalar, devinfo, nullptr);
}

// Late lowering: the last preparation of a shader in every compile entry, right before
// translation. Bit sizes, memory accesses and 64-bit operations are brought to what the
// hardware executes, the late algebraic rules run to a fixed point, and the shader leaves SSA
// form for registers.
#include <cstdio>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/lower/nir_lower_64bit.h"
#include "compiler/ir/lower/nir_mem_access_split.h"
#include "compiler/ir/lower/nir_mem_vectorize.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

struct late_ctx {
   nir_shader_ir *shader;
   const pav_compiler *compiler;
   bool scalar;
};

bool cleanup(nir_shader_ir *shader)
{
   bool progress = nir_pass_propagate_copies(shader);
   progress |= nir_pass_remove_dead_code(shader);
   progress |= nir_pass_eliminate_common_subexpressions(shader);
   return progress;
}

// True when the loop settled: the shader is then a fixed point of every step of the loop.
bool optimize(const late_ctx &c)
{
   return pav_nir_optimize_loop_logged(c.shader, c.scalar, c.compiler->devinfo, c.compiler);
}

bool has_local_variables(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl && nir_seq_list_first(&impl->locals))
         return true;
   }
   return false;
}

// A round of the early rules; *changed (bool) is set when a round found anything.
bool algebraic_pre_round(nir_shader_ir *shader, void *changed)
{
   if (!nir_pass_algebraic_rules_pre(shader))
      return false;
   *(bool *)changed = true;
   return true;
}

// The steps of a round of the cleanup after the memory accesses are reshaped. Every one of them
// is also a step of the optimisation loop.
constexpr pav_nir_round_step memory_cleanup_steps[] = {
   [](nir_shader_ir *s, const void *) { return nir_pass_split_pack_ops(s); },
   [](nir_shader_ir *s, const void *) { return nir_pass_propagate_copies(s); },
   [](nir_shader_ir *s, const void *) { return nir_pass_remove_dead_code(s); },
   [](nir_shader_ir *s, const void *) { return nir_pass_eliminate_common_subexpressions(s); },
   [](nir_shader_ir *s, const void *) { return nir_pass_algebraic_rules_main(s); },
   [](nir_shader_ir *s, const void *) { return nir_pass_fold_constants(s); },
};
constexpr unsigned memory_cleanup_step_count =
   sizeof(memory_cleanup_steps) / sizeof(memory_cleanup_steps[0]);
// The one step above that reads the accesses' alignments: CSE compares every index of two
// intrinsics, so accesses that differed only in alignment may become equal.
constexpr unsigned memory_cleanup_cse_step = 3;

// After a change to the accesses' alignments alone, on a shader the optimisation loop left
// settled: false when the cleanup would find nothing. The settled shader was a fixed point of
// every cleanup step, and of them only CSE reads alignments (pack splitting, copy propagation,
// dead-code removal, the rules and folding look at values and operations, never at an access's
// alignment), so the steps before CSE find nothing again; when CSE finds nothing too, neither
// do the steps after it, and the cleanup's first round would end the cleanup. When CSE finds
// something the round goes on as the cleanup's first round would have gone, and true asks for
// the rounds after.
bool realigned_needs_cleanup(nir_shader_ir *shader)
{
   if (!memory_cleanup_steps[memory_cleanup_cse_step](shader, nullptr))
      return false;
   for (unsigned k = memory_cleanup_cse_step + 1; k < memory_cleanup_step_count; k++)
      memory_cleanup_steps[k](shader, nullptr);
   return true;
}

// One round of a late rule table: the rules, then, when they fired, folding (scalar stages)
// and the cleanup; the round's progress is the rules' alone.
template <bool (*rules)(nir_shader_ir *)> bool rules_round(nir_shader_ir *shader, void *data)
{
   const late_ctx *c = (const late_ctx *)data;
   if (!rules(shader))
      return false;
   if (c->scalar)
      nir_pass_fold_constants(shader);
   cleanup(shader);
   return true;
}

uint32_t robust_modes(uint32_t robust_flags, uint32_t flag, uint32_t modes)
{
   return robust_flags & flag ? modes : 0;
}

// Merged and cut memory accesses; the repeated cleanup when either changed anything. Settled:
// the optimisation loop settled on the shader right before.
void shape_memory_accesses(const late_ctx &c, uint32_t robust_flags, bool settled)
{
   nir_shader_ir *shader = c.shader;
   bool realigned = false, combined = false;
   if (c.scalar) {
      nir_vectorize_memory_options v = {};
      v.accept_combination = pav_nir_vectorize_mem_cb;
      v.modes = nir_var_mem_ubo | nir_var_mem_ssbo | nir_var_mem_global | nir_var_mem_shared;
      v.wrap_guard_modes =
         robust_modes(robust_flags, PAV_ROBUST_UBO, nir_var_mem_ubo | nir_var_mem_global) |
         robust_modes(robust_flags, PAV_ROBUST_SSBO, nir_var_mem_ssbo | nir_var_mem_global);
      realigned = nir_pass_vectorize_memory_access(shader, &v, &combined);
   }
   nir_mem_access_split_options s = {};
   s.query = c.scalar ? pav_nir_mem_access_size_cb : pav_nir_mem_access_size_dwords_cb;
   s.modes = nir_var_mem_ubo | nir_var_mem_ssbo | nir_var_mem_constant | nir_var_shader_temp |
             nir_var_function_temp | nir_var_mem_shared | nir_var_mem_global;
   s.caller_flag = c.compiler->devinfo->verx10 <= 74;
   s.query_data = (void *)c.compiler->devinfo;
   const bool split = nir_pass_mem_access_split(shader, &s);
   if (!split && !combined && (!realigned || (settled && !realigned_needs_cleanup(shader))))
      return;
   pav_nir_repeat_shader_steps_until_stable(shader, c.compiler, "the memory-access cleanup",
                                            memory_cleanup_steps, memory_cleanup_step_count,
                                            nullptr);
}

void compare_and_flatten(const late_ctx &c)
{
   if (!nir_pass_compare_via_difference(c.shader))
      return;
   cleanup(c.shader);
   const unsigned stage = c.shader->info.stage;
   const bool vector_tess =
      !c.scalar && (stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_TESS_EVAL);
   const nir_select_options free_only = {0, !vector_tess, false, false};
   const nir_select_options one = {1, !vector_tess, c.compiler->devinfo->ver > 5, false};
   nir_pass_branches_to_selects(c.shader, &free_only);
   nir_pass_branches_to_selects(c.shader, &one);
}

void optimise_uniform_atomics(const late_ctx &c)
{
   if (!nir_pass_uniform_atomics(c.shader, false))
      return;
   nir_subgroup_expand_options o = {};
   o.ballot_bit_size = 32;
   o.ballot_components = 1;
   o.flags_c = nir_subgroup_flags_c::elect_via_first_invocation;
   nir_pass_subgroup_ops_expand(c.shader, &o);
   if (nir_pass_lower_int64(c.shader)) {
      optimize(c);
      nir_pass_algebraic_rules_late(c.shader);
   }
}

void print_shader(nir_shader_ir *shader, const char *form)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_reindex_values(impl);
   fprintf(stderr, "NIR (%s) for %s shader:\n", form, glsl_stage_long_name(shader->info.stage));
   nir_shader_print_to_file(shader, stderr);
}

} // namespace

void pav_nir_late_lowering(nir_shader_ir *shader, const pav_compiler *compiler,
                           bool debug_enabled, uint32_t robust_flags, bool settled)
{
   const korva_device_info *devinfo = compiler->devinfo;
   const late_ctx c = {shader, compiler, pav_nir_stage_is_scalar(compiler, shader->info.stage)};

   bool changed = pav_nir_lower_sparse_residency(shader);
   changed |= nir_pass_widen_bit_sizes(shader, pav_nir_bit_size_policy_cb, (void *)compiler);
   changed |= nir_pass_combine_barriers(shader, pav_nir_combine_barriers_cb, nullptr);
   pav_nir_repeat_until_stable(shader, compiler, "the early algebraic rules",
                               algebraic_pre_round, &changed);
   // A shader the loop settled on and nothing changed since is a fixed point of the loop: the
   // loop would end after one round that finds nothing.
   if (!settled || changed)
      settled = optimize(c);

   if (c.scalar && has_local_variables(shader)) {
      nir_pass_assign_explicit_types(shader, nir_var_function_temp, glsl_type_natural_size_align);
      nir_pass_explicit_io(shader, nir_var_function_temp, nir_addr_format_offset32);
      settled = optimize(c);
   }
   shape_memory_accesses(c, robust_flags, settled);
   if (nir_pass_lower_int64(shader))
      optimize(c);
   if (devinfo->ver > 5 && pav_nir_fuse_multiply_add(shader))
      nir_pass_shrink_vectors(shader, false);
   if (c.scalar)
      pav_nir_narrow_mul_32x16(shader);
   compare_and_flatten(c);
   pav_nir_repeat_until_stable(shader, compiler, "the late algebraic rules",
                               rules_round<nir_pass_algebraic_rules_late>, (void *)&c);
   // Conversions from 64-bit floats to 16 bits go through 32 bits.
   if (nir_pass_lower_fp16_casts(shader, 0x10) && nir_pass_lower_int64(shader))
      optimize(c);
   pav_conversion_split_env split_env = {devinfo, c.scalar};
   const nir_split_conversion_options split = {pav_nir_conversion_split_bits_cb, &split_env, 0};
   nir_pass_split_conversions(shader, &split);
   if (c.scalar)
      nir_pass_scalarize_alu(shader, nullptr, nullptr);
   pav_nir_repeat_until_stable(shader, compiler, "the final algebraic rules",
                               rules_round<nir_pass_algebraic_rules_final>, (void *)&c);

   nir_pass_propagate_copies(shader);
   nir_pass_remove_dead_code(shader);
   nir_pass_sink_instructions(shader, 0x90005);
   nir_pass_move_to_first_use(shader, 0xd000d);
   nir_pass_remove_dead_control_flow(shader);
   if (devinfo->ver > 7)
      optimise_uniform_atomics(c);
   if (shader->info.stage == ZORN_SHADER_FRAGMENT)
      pav_nir_lower_divergent_sample_interp(shader);

   nir_pass_bools_to_int32(shader);
   nir_pass_propagate_copies(shader);
   nir_pass_remove_dead_code(shader);
   nir_pass_temp_vars_to_regs(shader, 32);
   // The promotion reads its environment switch itself.
   if (!c.scalar && pav_nir_promote_small_ints(shader)) {
      nir_pass_propagate_copies(shader);
      nir_pass_remove_dead_code(shader);
   }
   if (debug_enabled)
      print_shader(shader, "SSA form");

   nir_pass_loop_closed_ssa(shader, true, true);
   nir_shader_compute_divergence(shader);
   nir_pass_leave_ssa(shader, true, true);
   if (!c.scalar) {
      nir_pass_vector_sources_to_result(shader, true);
      nir_pass_vectors_to_registers(shader, nullptr, nullptr);
   }
   nir_pass_remove_dead_code(shader);
   if (nir_pass_rematerialise_compares(shader))
      nir_pass_remove_dead_code(shader);
   nir_pass_normalize_register_access(shader);
   if (devinfo->ver <= 5)
      pav_nir_analyze_boolean_resolves(shader);
   nir_shader_sweep_memory(shader);
   if (debug_enabled) {
      fprintf(stderr, "NIR (final form) for %s shader:\n", glsl_stage_long_name(shader->info.stage));
      nir_shader_print_to_file(shader, stderr);
   }
}

// Early lowering: what the back end does to every shader once, before any program key is known
// (the driver calls it before it caches a stage's IR, the blit engine for the shaders it builds).
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/opt/nir_constant_locals.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/lower/nir_lower_64bit.h"
#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/lower/nir_tex_lowering.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "korva/backend/prep/pav_nir_algebraic_trig.h"
#include "korva/backend/prep/pav_nir_prep.h"

// Runs a fixed sequence of lowerings over a shader, with one optimisation loop in the middle and a
// second at the end only if something may be left for it. The choice of passes depends on the
// stage, on whether the compiler handles that stage as scalar, and on device and compiler options;
// small helpers turn these into mode masks and option records. The passes between the two loops
// report progress, which helps decide whether the last loop runs.
nir_func_body *pav_nir_entry_body(nir_shader_ir *shader)
{
   // Stays null if no function is an entry point or the entry point has no body, so callers must
   // test the result; with several entry points the last in the list wins.
   nir_func_body *entry = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->is_entrypoint)
         entry = f->impl;
   }
   return entry;
}

bool pav_nir_stage_is_scalar(const pav_compiler *compiler, unsigned stage)
{
   // The range test guards the table index; a stage number past the table counts as not scalar.
   return stage < PAV_NUM_STAGES && compiler->scalar_stage[stage];
}

// Collects the variable modes whose indirect accesses must be lowered. Tessellation and compute
// stages get none. A scalar geometry shader gets outputs but not inputs, plus temporaries up to
// verx10 70; a vector one gets inputs alone.
uint32_t pav_nir_no_indirect_modes(const pav_compiler *compiler, unsigned stage)
{
   const bool scalar = pav_nir_stage_is_scalar(compiler, stage);
   uint32_t modes = 0;
   if (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_FRAGMENT ||
       (stage == ZORN_SHADER_GEOMETRY && !scalar))
      modes |= nir_var_shader_in;
   if (scalar && stage != ZORN_SHADER_TESS_CTRL && stage != ZORN_SHADER_TESS_EVAL &&
       stage != ZORN_SHADER_COMPUTE)
      modes |= nir_var_shader_out;
   if (scalar && compiler->devinfo->verx10 <= 70 && stage != ZORN_SHADER_TESS_CTRL &&
       stage != ZORN_SHADER_TESS_EVAL && stage != ZORN_SHADER_COMPUTE)
      modes |= nir_var_function_temp;
   return modes;
}

bool pav_nir_lower_no_indirect_derefs(const pav_compiler *compiler, nir_shader_ir *shader)
{
   const uint32_t modes = pav_nir_no_indirect_modes(compiler, shader->info.stage);
   // Temporaries go through a separate call because only they have a length limit; the other modes
   // pass the largest 32-bit value, so array length does not hold their lowering back.
   bool progress =
      nir_pass_lower_indirect_derefs(shader, modes & ~uint32_t(nir_var_function_temp), 0xffffffffu);
   if (modes & nir_var_function_temp)
      progress |= nir_pass_lower_indirect_derefs(shader, nir_var_function_temp,
                                                 PAV_NIR_MAX_UNROLLED_TEMP_LENGTH);
   return progress;
}

namespace {

// The workaround that clamps the layer count size queries of 1D and 2D array images report:
// the later platforms 18 to 22 need it, none of generations 7 and 8.
bool clamps_array_image_sizes(const korva_device_info *devinfo)
{
   return devinfo->platform >= 18 && devinfo->platform <= 22;
}

uint8_t lower_txd_filter(const nir_tex_insn *tex, const void *devinfo)
{
   return pav_nir_lower_txd_cb(tex, devinfo);
}

nir_tex_lowering_options early_tex_options(const korva_device_info *devinfo)
{
   nir_tex_lowering_options o = {};
   o.project_dims_mask = ~0u;
   o.offset_for_txf = 1;
   o.offset_for_rect = 1;
   o.txb_shadow_min_lod = 1;
   o.grad_filter = lower_txd_filter;
   // Comes back as the filter's untyped second argument, so it must be the device info that
   // lower_txd_filter hands on.
   o.grad_filter_data = devinfo;
   o.size_query_lod = 1;
   o.gather_offsets_split = 1;
   o.zero_lod_without_derivatives = 1;
   return o;
}

nir_subgroup_expand_options early_subgroup_options(bool scalar)
{
   nir_subgroup_expand_options o = {};
   o.ballot_bit_size = 32;
   o.ballot_components = 1;
   o.flags_a = nir_subgroup_flags_a::scalarize_vectors |
               (scalar ? 0 : nir_subgroup_flags_a::votes_trivial);
   o.flags_b = nir_subgroup_flags_b::relative_shuffles_to_shuffle |
               nir_subgroup_flags_b::dynamic_quad_broadcast;
   o.flags_c = nir_subgroup_flags_c::elect_via_first_invocation |
               nir_subgroup_flags_c::rotate_to_shuffle |
               nir_subgroup_flags_c::inverse_ballot_via_bitfield_extract;
   return o;
}

uint32_t flrp_sizes(const nir_compiler_options *o)
{
   if (!o)
      return 0;
   return (o->lower_flrp16 ? nir_flrp_lower_16 : 0) | (o->lower_flrp32 ? nir_flrp_lower_32 : 0) |
          (o->lower_flrp64 ? nir_flrp_lower_64 : 0);
}

// The 64-bit float lowering and the 64-bit integer conversions it may expose; its progress.
bool lower_doubles(nir_shader_ir *shader, const pav_nir_compiler_opts *opts)
{
   const uint32_t mask = shader->options ? shader->options->lower_doubles_options : 0;
   bool progress = nir_pass_lower_doubles(shader, opts->softfp64, mask);
   // When conversions were lowered, the algebraic rules and the double lowering run once more on
   // the new code; their results can be ignored because progress is already true.
   if (nir_pass_lower_int64_conversions(shader)) {
      progress = true;
      nir_pass_algebraic_rules_main(shader);
      nir_pass_lower_doubles(shader, opts->softfp64, mask);
   }
   return progress;
}

} // namespace

void pav_nir_early_lowering(const pav_compiler *compiler, nir_shader_ir *shader,
                            const pav_nir_compiler_opts *opts)
{
   const korva_device_info *devinfo = compiler->devinfo;
   const unsigned stage = shader->info.stage;
   const bool scalar = pav_nir_stage_is_scalar(compiler, stage);

   nir_pass_lower_frexp(shader);
   if (scalar)
      nir_pass_scalarize_alu(shader, nullptr, nullptr);
   if (stage == ZORN_SHADER_GEOMETRY)
      nir_pass_gs_emit_counters(shader, 0);
   if (compiler->precise_trig)
      pav_nir_algebraic_trig_precision(shader);
   if (clamps_array_image_sizes(devinfo) &&
       !opts->robust_image_access)
      pav_nir_clamp_array_image_sizes(shader);
   const nir_tex_lowering_options tex = early_tex_options(devinfo);
   nir_pass_texture_ops_lower(shader, &tex);
   nir_pass_normalize_cube_coords(shader);
   nir_pass_globals_to_locals(shader);
   nir_pass_split_aggregate_copies(shader);
   nir_pass_struct_vars_to_members(shader, nir_var_function_temp);

   // The passes up to here run ahead of the first loop, so their progress need not be recorded;
   // settled tells whether that loop ended with nothing left to do.
   const bool settled = pav_nir_optimize_loop_logged(shader, scalar, devinfo, compiler);

   bool progress = nir_pass_lower_flrp(shader, flrp_sizes(shader->options), false);
   // The |= matters: it runs each pass whatever came before, where a short-circuit || would skip
   // the rest after the first progress.
   progress |= lower_doubles(shader, opts);
   progress |= nir_pass_widen_bit_sizes(shader, pav_nir_bit_size_policy_cb, (void *)compiler);
   progress |= nir_pass_lower_copy_derefs(shader);
   if (compiler->supports_shader_constants)
      progress |= nir_pass_constant_locals_to_data(shader, nullptr, 32);
   if (scalar)
      progress |= nir_pass_split_vector_constants(shader);
   // System values become intrinsics here, ahead of the compute-id and subgroup passes that work
   // on intrinsics.
   progress |= nir_pass_sysvals_to_intrinsics(shader);
   nir_compute_builtin_options cs = {};
   if (stage == ZORN_SHADER_COMPUTE)
      cs.flags = nir_cb_keeps_base_group_id;
   progress |= nir_pass_expand_compute_ids(shader, &cs);
   const nir_subgroup_expand_options subgroups = early_subgroup_options(scalar);
   progress |= nir_pass_subgroup_ops_expand(shader, &subgroups);

   const uint32_t no_indirect = pav_nir_no_indirect_modes(compiler, stage);
   progress |= pav_nir_lower_no_indirect_derefs(compiler, shader);
   // Covers the scalar stages whose temporaries the call above left alone: tessellation and
   // compute, and the others above verx10 70. Arrays of up to 16 elements are lowered here and
   // longer ones keep their indirect accesses; vector stages skip this.
   if (scalar && !(no_indirect & nir_var_function_temp))
      progress |= nir_pass_lower_indirect_derefs(shader, nir_var_function_temp, 16);
   progress |= nir_pass_indirect_derefs_to_branches(shader, nir_var_mem_ubo | nir_var_mem_ssbo,
                                                    nullptr, 1);

   // Most shaders need none of these lowerings: the loop's steps found nothing to do in the
   // shader the first loop left, and would find nothing again.
   if (progress || !settled)
      pav_nir_optimize_loop_logged(shader, scalar, devinfo, compiler);
}

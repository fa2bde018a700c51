// Specialisation of a shader for the program key of one compile: the sampler key's texture
// rewrites, subgroup operations at the subgroup size the compile dispatches with, and the
// trigonometric argument reduction the key may ask for.
#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_tex_lowering.h"
#include "korva/backend/prep/pav_nir_algebraic_trig.h"
#include "korva/backend/prep/pav_nir_prep.h"

bool pav_nir_apply_sampler_key(nir_shader_ir *shader, const korva_device_info *devinfo,
                               const pav_sampler_prog_key *sampler_key)
{
   nir_tex_lowering_options o = {};
   o.rect_to_normalized = devinfo->ver <= 5;
   if (devinfo->verx10 <= 75) {
      // These generations have no clamp wrap mode: the coordinates are saturated instead.
      o.clamp_s_mask = sampler_key->clamp_masks[0];
      o.clamp_t_mask = sampler_key->clamp_masks[1];
      o.clamp_r_mask = sampler_key->clamp_masks[2];
   }
   o.zero_lod_without_derivatives = 1;
   o.index_to_offset = 1;
   return nir_pass_texture_ops_lower(shader, &o);
}

bool pav_nir_specialise_for_key(nir_shader_ir *shader, const pav_compiler *compiler,
                                const pav_program_key *key, unsigned dispatch_width)
{
   bool progress = pav_nir_apply_sampler_key(shader, compiler->devinfo, &key->sampler);
   nir_subgroup_expand_options subgroups = {};
   subgroups.subgroup_size = (uint8_t)pav_nir_reported_subgroup_size(shader, dispatch_width);
   subgroups.ballot_bit_size = 32;
   subgroups.ballot_components = 1;
   subgroups.flags_b = nir_subgroup_flags_b::expand_subgroup_masks;
   progress |= nir_pass_subgroup_ops_expand(shader, &subgroups);
   if (key->limit_trig_input_range)
      progress |= pav_nir_algebraic_trig_range(shader);
   return progress &&
          pav_nir_optimize_loop_logged(shader,
                                       pav_nir_stage_is_scalar(compiler, shader->info.stage),
                                       compiler->devinfo, compiler);
}

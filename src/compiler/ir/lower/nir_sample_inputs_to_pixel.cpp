// Sample-rate inputs at pixel rate: a fragment shader that runs with one sample per pixel
// loses its sample and centroid interpolation, its sample id and position become constants,
// and (when asked) its input sample mask follows from the helper-invocation flag.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

// Replaces fragment inputs that depend on a sample by per-pixel values and keeps the shader info's
// system-value bits in step. The pass first strips the interpolation flags from the input
// variables and clears the sample and centroid barycentric bits, then walks the instructions. For
// an intrinsic, rewrite_one asks rewrite for a new value: null leaves the instruction alone,
// anything else takes over its uses. The shared sample_state carries the mask option and the info
// whose bits rewrite updates.
void set_sysval(nir_shader_info *info, unsigned sv, bool on)
{
   // The set is an array of 32-bit words: value 40 is bit 8 of word 1.
   const uint32_t bit = 1u << (sv % 32);
   if (on)
      info->system_values_read[sv / 32] |= bit;
   else
      info->system_values_read[sv / 32] &= ~bit;
}

struct sample_state {
   bool sample_mask_from_helper;
   nir_shader_info *info;
};

// Builds the replacement at the builder's cursor, which rewrite_one puts just before the old
// instruction; null means nothing was built and the instruction stays.
nir_value *rewrite(nir_build_ctx *b, nir_intrinsic_insn *in, const sample_state &s)
{
   switch (in->intrinsic) {
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_sample:
      // The operand that names a sample is dropped. A plain load follows the variable's own
      // interpolation, from which the pass has already removed the sample and centroid flags.
      return nir_build_load_deref(b, nir_value_deref(in->src[0].value), 0);
   case nir_intrinsic_load_barycentric_at_sample:
   case nir_intrinsic_load_barycentric_centroid:
   case nir_intrinsic_load_barycentric_sample: {
      const uint32_t mode = nir_intrinsic_interp_mode(in);
      nir_intrinsic_insn *pixel = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_barycentric_pixel);
      pixel->num_components = 2;
      nir_value_setup(&pixel->insn, &pixel->def, 2, 32);
      nir_intrinsic_set_interp_mode(pixel, mode);
      nir_builder_emit_instr(b, &pixel->insn);
      // The pixel barycentric is marked as read only here, where a load of it has just been
      // emitted.
      set_sysval(s.info, mode == 3 ? SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL
                                   : SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, true);
      return &pixel->def;
   }
   case nir_intrinsic_load_sample_id: return nir_builder_imm_int(b, 0, 32);
   case nir_intrinsic_load_sample_pos: {
      nir_const_slot half[2];
      half[0].f32 = half[1].f32 = 0.5f;
      return nir_builder_const(b, 2, 32, half);
   }
   case nir_intrinsic_load_sample_mask_in: {
      if (!s.sample_mask_from_helper || b->shader->options->keep_sample_mask_in)
         return nullptr;
      nir_value *helper = nir_builder_intrinsic_with_index(b, nir_intrinsic_load_helper_invocation,
                                                          0, 1, 1);
      set_sysval(s.info, SYSTEM_VALUE_SAMPLE_MASK_IN, false);
      // A helper invocation gives inot(true) = 0, an empty mask; any other invocation gives 1, the
      // mask with only sample 0 set.
      return nir_builder_alu_1src(b, nir_op_b2i32, nir_builder_alu_1src(b, nir_op_inot, helper));
   }
   default: return nullptr;
   }
}

bool rewrite_one(nir_func_body *impl, nir_insn *insn, void *data)
{
   if (insn->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   nir_value *r = rewrite(&b, in, *(const sample_state *)data);
   if (!r)
      return false;
   // The uses move first, so that nothing still reads the old value when its instruction leaves
   // the block.
   nir_value_move_all_uses(&in->def, r);
   nir_instr_detach(insn);
   return true;
}

} // namespace

bool nir_pass_sample_inputs_to_pixel(nir_shader_ir *shader, const uint8_t *sample_mask_from_helper)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&v->data) & nir_var_shader_in))
         continue;
      // Tested before the flags are cleared, because afterwards a changed variable looks like one
      // that never had them.
      if (v->data.mode_word & (NIR_VAR_SAMPLE | NIR_VAR_CENTROID))
         progress = true;
      v->data.mode_word &= ~(NIR_VAR_SAMPLE | NIR_VAR_CENTROID);
   }
   nir_shader_info *info = &shader->info;
   for (unsigned sv : {SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE, SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID,
                       SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE, SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID})
      set_sysval(info, sv, false);
   // A null pointer counts as false, which leaves the input sample mask alone.
   sample_state s = {sample_mask_from_helper && *sample_mask_from_helper, info};
   // Instructions are only exchanged within their blocks, so the control-flow analyses stay valid.
   progress |= nir_shader_lower_each_instr(shader, rewrite_one, &s, nir_md_cfg_kept);
   return progress;
}

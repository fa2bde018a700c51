// Cube-map coordinate normalisation: the direction of every cube-map lookup is divided by its
// largest component magnitude, after the projective divide (whose source goes); the array
// layer of a cube-map array passes through unscaled.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

// Returns an index into the source array, or -1 if there is no such source. Erasing a source can
// shift the others, so an index must not be kept across that.
int find_src(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

// Drops the array layer from a four-component coordinate so that it cannot take part in the
// maximum. Unused swizzle slots are pointed at component 0.
nir_value *first_three(nir_build_ctx *b, nir_value *c)
{
   if (c->num_components == 3)
      return c;
   nir_alu_operand src = {};
   src.src.value = c;
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = (uint8_t)(k < 3 ? k : 0);
   return nir_builder_operand_value(b, &src, 3);
}

bool normalise(nir_func_body *impl, nir_insn *insn, void *)
{
   if (insn->kind != nir_insn_tex)
      return false;
   nir_tex_insn *tex = nir_insn_as_tex(insn);
   if (tex->sampler_dim != GLSL_SAMPLER_DIM_CUBE)
      return false;
   const int coord = find_src(tex, nir_tex_src_coord);
   if (coord < 0)
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   nir_value *c = tex->src[coord].src.value;
   const int proj = find_src(tex, nir_tex_src_projector);
   // The projector's value is fetched before its source is erased, and the division is done as a
   // multiplication by the reciprocal.
   if (proj >= 0) {
      nir_value *q = tex->src[proj].src.value;
      nir_tex_erase_src(tex, (unsigned)proj);
      c = nir_builder_alu_2src(&b, nir_op_fmul, c, nir_builder_alu_1src(&b, nir_op_frcp, q));
   }
   // For the direction (2, -4, 1) the largest magnitude m is 4, and the result is (0.5, -1, 0.25).
   nir_value *a = nir_builder_alu_1src(&b, nir_op_fabs, first_three(&b, c));
   nir_value *m = nir_builder_channel_of(&b, a, 0);
   for (unsigned i = 1; i < 3; i++)
      m = nir_builder_alu_2src(&b, nir_op_fmax, m, nir_builder_channel_of(&b, a, i));
   nir_value *n = nir_builder_alu_2src(&b, nir_op_fmul, c, nir_builder_alu_1src(&b, nir_op_frcp, m));
   // The multiplication above scaled the layer too, so the fourth component is taken again from c.
   if (c->num_components == 4) {
      const nir_scalar_pick picks[4] = {
         {n, 0}, {n, 1}, {n, 2}, {nir_builder_channel_of(&b, c, 3), 0}};
      n = nir_builder_vec_from_scalars(&b, picks, 4);
   }
   // The coordinate source moved when the projector before it went.
   const int at = find_src(tex, nir_tex_src_coord);
   nir_operand_unlink_use(&tex->src[at].src);
   tex->src[at].src.value = n;
   nir_operand_link_use(&tex->src[at].src);
   return true;
}

} // namespace

bool nir_pass_normalize_cube_coords(nir_shader_ir *shader)
{
   // Only instructions within existing blocks are added or changed, so control-flow metadata stays
   // valid.
   return nir_shader_lower_each_instr(shader, normalise, nullptr, nir_md_cfg_kept);
}

// Fragment-coordinate lowering: the back end delivers the integer pixel coordinate and the
// depth and w components as separate payload values, so load_frag_coord is rebuilt from them.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

void mark_read(nir_shader_ir *shader, unsigned system_value)
{
   shader->info.system_values_read[system_value / 32] |= 1u << (system_value % 32);
}

nir_value *load(nir_build_ctx *b, uint32_t intrinsic, unsigned components, unsigned bit_size)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
   in->num_components = (uint8_t)components;
   nir_value_setup(&in->insn, &in->def, components, bit_size);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

// The coordinate as this back end defines it: x and y are the pixel's integer position, with
// no half-pixel offset added.
nir_value *build_frag_coord(nir_build_ctx *b)
{
   nir_value *pixel = load(b, nir_intrinsic_load_pixel_coord, 2, 16);
   mark_read(b->shader, SYSTEM_VALUE_PIXEL_COORD);
   nir_value *p = nir_builder_alu_1src(b, nir_op_u2f32, pixel);
   nir_value *w = load(b, nir_intrinsic_load_frag_coord_w, 1, 32);
   nir_value *z = load(b, nir_intrinsic_load_frag_coord_z, 1, 32);
   const nir_scalar_pick comps[4] = {{nir_builder_channel_of(b, p, 0), 0},
                                     {nir_builder_channel_of(b, p, 1), 0},
                                     {z, 0},
                                     {w, 0}};
   nir_value *v = nir_builder_vec_from_scalars(b, comps, 4);
   mark_read(b->shader, SYSTEM_VALUE_FRAG_COORD_Z);
   mark_read(b->shader, SYSTEM_VALUE_FRAG_COORD_W);
   return v;
}

bool lower_frag_coord_instr(nir_func_body *impl, nir_insn *insn, void *)
{
   if (insn->kind != nir_insn_intrinsic ||
       nir_insn_as_intrinsic(insn)->intrinsic != nir_intrinsic_load_frag_coord)
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   // The old load stays without uses; dead-code removal takes it.
   nir_value_move_all_uses(&nir_insn_as_intrinsic(insn)->def, build_frag_coord(&b));
   return true;
}

} // namespace

bool nir_pass_frag_coord_from_pixel_coord(nir_shader_ir *shader)
{
   return nir_shader_lower_each_instr(shader, lower_frag_coord_instr, nullptr, nir_md_cfg_kept);
}

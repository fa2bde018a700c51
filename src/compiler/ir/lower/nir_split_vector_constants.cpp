// Vector-constant splitting: every constant of several components becomes one-component
// constants gathered by a vec instruction, so that scalar passes see each component alone.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_prep_passes.h"

namespace {

bool split_constant(nir_func_body *impl, nir_insn *insn, void *)
{
   if (insn->kind != nir_insn_load_const)
      return false;
   nir_load_const_insn *k = nir_insn_as_load_const(insn);
   const unsigned n = k->def.num_components;
   // Widths without a vec opcode (6, 7, 9 to 15) are not valid values: such a constant is
   // left as it is rather than gathered into a wider vector.
   if (n == 1 || nir_vec_op_for_width(n) == NIR_OP_NONE)
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   nir_value *scalars[16];
   for (unsigned i = 0; i < n; i++) {
      nir_load_const_insn *c = nir_load_const_alloc(b.shader, 1, k->def.bit_size);
      c->value[0] = k->value[i];
      nir_builder_emit_instr(&b, &c->insn);
      scalars[i] = &c->def;
   }
   nir_value_move_all_uses(&k->def, nir_builder_alu_src_array(&b, nir_vec_op_for_width(n), scalars));
   nir_instr_detach(insn);
   return true;
}

} // namespace

bool nir_pass_split_vector_constants(nir_shader_ir *shader)
{
   return nir_shader_lower_each_instr(shader, split_constant, nullptr, nir_md_cfg_kept);
}

// The trigonometry workaround passes: each runs its generated table over the shader.
#include "korva/backend/prep/pav_nir_algebraic_trig.h"

#include "compiler/ir/algebraic/nir_algebraic_passes.h"

// Supplies the condition and entry points of two table-driven rewrites: a matched source passes
// when its producer is anything but a constant load, and each entry point returns what
// nir_algebraic_run_table reports for its table.
bool pav_alg_cond_not_const(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned, const uint8_t *)
{
   return nir_value_producer(alu->src[src].src.value)->kind != nir_insn_load_const;
}

bool pav_nir_algebraic_trig_precision(nir_shader_ir *shader)
{
   return nir_algebraic_run_table(shader, &nir_algebraic_table_pav_trig_precision);
}

bool pav_nir_algebraic_trig_range(nir_shader_ir *shader)
{
   return nir_algebraic_run_table(shader, &nir_algebraic_table_pav_trig_range);
}

// The back end's two trigonometry workarounds, generated from their rule files like the IR's own
// algebraic tables: sines and cosines scaled just below 1.0, and their arguments reduced modulo
// 2 pi.
#pragma once

#include "compiler/ir/nir.h"
#include "compiler/ir/algebraic/nir_algebraic.h"

// The value condition of both tables: the source is not defined by a constant load.
bool pav_alg_cond_not_const(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu,
                            unsigned src, unsigned num_components, const uint8_t *swizzle);

extern const nir_algebraic_table nir_algebraic_table_pav_trig_precision;
extern const nir_algebraic_table nir_algebraic_table_pav_trig_range;

bool pav_nir_algebraic_trig_precision(nir_shader_ir *shader);
bool pav_nir_algebraic_trig_range(nir_shader_ir *shader);

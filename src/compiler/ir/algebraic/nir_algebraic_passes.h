// The generated algebraic passes: each binds the transform engine to one rule table and runs
// it on every function body with the condition vector of the shader.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "compiler/ir/algebraic/nir_algebraic.h"

inline constexpr unsigned NIR_ALGEBRAIC_CONDITIONS = 220;

// One byte per condition number (0 is always 1), from the shader's options, float-controls
// mode and stage.
void nir_algebraic_condition_vector(const nir_shader_ir *shader,
                                    uint8_t out[NIR_ALGEBRAIC_CONDITIONS]);

// Runs one table over every function body of the shader; true on progress. When memory ran
// out part way the shader's out_of_memory byte is set.
bool nir_algebraic_run_table(nir_shader_ir *shader, const nir_algebraic_table *table);

extern const nir_algebraic_table nir_algebraic_table_main;
extern const nir_algebraic_table nir_algebraic_table_pre;
extern const nir_algebraic_table nir_algebraic_table_late;
extern const nir_algebraic_table nir_algebraic_table_final;

bool nir_pass_algebraic_rules_main(nir_shader_ir *shader);
bool nir_pass_algebraic_rules_pre(nir_shader_ir *shader);
bool nir_pass_algebraic_rules_late(nir_shader_ir *shader);
bool nir_pass_algebraic_rules_final(nir_shader_ir *shader);

// Goto structurisation: unstructured bodies (blocks joined by goto jumps) become ifs and loops.
#pragma once

#include "compiler/ir/nir.h"

// Rebuilds every body whose structured flag is clear; always true. A jump whose target no
// route leads to is an internal error: it is logged, the shader's internal_error flag is set
// (the compile fails) and the jump is dropped.
bool nir_pass_structurize_gotos(nir_shader_ir *shader);

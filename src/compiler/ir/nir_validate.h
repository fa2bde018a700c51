// The IR validator: checks the invariants of the IR records after every edit (in tests) and
// after every pass: well-formed lists and control flow, the control-flow graph against the
// structure, phis first with one source per predecessor, jumps last, every use on its value's
// ring exactly while its instruction stands in a block, and value numbering.
#pragma once

#include "compiler/ir/nir.h"

// The number of broken invariants found. When messages is not null and something is broken,
// *messages receives a newly allocated text (a root memory-context block, freed by the caller
// with memctx_free) with one line per finding.
uint32_t nir_validate_shader(nir_shader_ir *shader, char **messages);
uint32_t nir_validate_impl(nir_func_body *impl, char **messages);

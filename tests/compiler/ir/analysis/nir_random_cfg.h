// Random structured function bodies for the analyses' oracles: nested ifs and loops, breaks,
// continues and returns at the ends of lists (so that some blocks are unreachable and some
// loops never end), and, when asked, random values: additions reading any earlier value,
// undefined values, if conditions and phis with a source per predecessor.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "compiler/ir/nir.h"

struct nir_random_cfg {
   nir_shader_ir *shader;
   nir_func_body *impl;
   std::vector<nir_bblock *> blocks; // structured order, end block excluded
};

// Builds a shader under mem_ctx with about `size` control-flow nodes.
nir_random_cfg nir_random_cfg_build(void *mem_ctx, const nir_compiler_options *options,
                                    std::mt19937 &rng, unsigned size, bool with_values);
// The successors of a block within the body (the end block left out).
std::vector<nir_bblock *> nir_random_cfg_successors(const nir_random_cfg &cfg, nir_bblock *b);

// The phi assembler: turns "block B writes a new value of quantity Q" and "block B reads Q"
// into SSA values with phis, for any number of independent quantities.
//
// Usage: create (the body's block indices and dominance must be valid); add every quantity
// with the set of blocks that define it; visit the blocks so that each comes after its
// immediate dominator, calling get_def for reads and set_def for writes; finish once.
#pragma once

#include "compiler/ir/nir.h"
#include "util/containers/hash_table.h"

struct nir_phi_assembler;

struct nir_phi_assembler_value {
   nir_seq_link link;
   nir_phi_assembler *assembler;
   uint32_t num_components;
   uint32_t bit_size;
   nir_seq_list pending_phis;
   util_hashmap *defs; // block key (4 x index + 1) -> nir_value, or NIR_PHI_NEEDED
};

struct nir_phi_assembler {
   nir_shader_ir *shader;
   nir_func_body *impl;
   uint32_t num_blocks;
   nir_bblock **blocks;
   nir_seq_list values;
   uint32_t stamp;
   uint32_t *work_marks;
   nir_bblock **work_list;
};

nir_phi_assembler *nir_phi_assembler_create(nir_func_body *impl);
// defining_blocks: a bit set of block indices (one bit per block, 32 per word).
nir_phi_assembler_value *nir_phi_assembler_add_value(nir_phi_assembler *pa,
                                                     unsigned num_components, unsigned bit_size,
                                                     const uint32_t *defining_blocks);
void nir_phi_assembler_set_def(nir_phi_assembler_value *val, nir_bblock *block,
                               nir_value *value);
nir_value *nir_phi_assembler_get_def(nir_phi_assembler_value *val, nir_bblock *block);
void nir_phi_assembler_finish(nir_phi_assembler *pa);

// Random programs that the interpreter runs: 32-bit integer and float arithmetic on vectors
// of one to four components, comparisons and selects, copies with swizzles and vector
// constructors, constant subexpressions (also under a select of constants), repeated
// computations, nested ifs merged by phis, loops with a bounded trip count carrying values in
// header phis, reads of the shader's constant data, and outputs written inside and after the
// control flow. Undefined values, when asked for, are read only as operands of arithmetic
// (never by selects, copies, phis or outputs), where every resolution of them the passes may
// choose reads as the interpreter's zero once the shader asks for zeros.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "interp.h"

struct nir_random_program_options {
   // Roughly the number of instructions of straight-line code per list.
   unsigned size = 12;
   unsigned max_depth = 2;
   bool undefs = true;
   bool loops = true;
};

nir_shader_ir *nir_random_program_build(void *mem_ctx, const nir_compiler_options *options,
                                        uint64_t seed, const nir_random_program_options &opts);
// The inputs the programs read, on four lanes.
interp_config nir_random_program_config();

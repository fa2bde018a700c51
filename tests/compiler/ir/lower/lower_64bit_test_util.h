// What the 64-bit lowering tests share: running a shader on columns of chosen inputs, and
// counting the instructions a lowering's filter would still accept.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "compiler/ir/nir_builder.h"

// Runs the shader with divergent input base k (one component of the bit size given for it)
// taking inputs[k][i] in lane i, 64 lanes at a time (every column as long as the first);
// returns component 0 of every unit-test output, by base, per input row. Fails the test when a
// run stops.
std::map<uint32_t, std::vector<uint64_t>> run_rows(nir_shader_ir *shader,
                                                   const std::vector<unsigned> &bit_sizes,
                                                   const std::vector<std::vector<uint64_t>> &inputs);

// The instructions of every body that the filter accepts.
unsigned count_accepted(nir_shader_ir *shader, nir_instr_filter_fn filter, const void *data);

// Random 64-bit values mixed with the given specials (every special first).
std::vector<uint64_t> mixed_values(const std::vector<uint64_t> &specials, unsigned random_count,
                                   uint64_t seed);

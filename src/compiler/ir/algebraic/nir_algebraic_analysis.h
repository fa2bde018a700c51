// The value facts that the algebraic conditions ask for, answered by the range analyses: the
// float classes a component may fall into, the trailing zero bits it is known to have and the
// bits its uses read. Every answer is a superset of what can happen.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "compiler/ir/algebraic/nir_algebraic.h"
#include "compiler/ir/analysis/nir_range.h"

// The classes of component c of a value (a constant's component on its own, anything else as
// the range analysis knows the whole value). ctx is the engine's; without one (a condition asked
// outside the engine) a one-off analysis answers.
nir_fclass_set nir_algebraic_fclass_query(nir_algebraic_analysis_ctx *ctx, const nir_value *value,
                                          unsigned component);
// How many low bits of component c are known to be zero (the bit size for a zero constant).
unsigned nir_algebraic_known_trailing_zeros(nir_algebraic_analysis_ctx *ctx,
                                            const nir_value *value, unsigned component);
// The bits of a value that its uses may read.
uint64_t nir_algebraic_bits_read_mask(const nir_value *value);

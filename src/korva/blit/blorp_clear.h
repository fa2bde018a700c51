// The clear kernels: one constant colour written to every covered pixel, as a fragment kernel
// of the rectangle draw or a compute kernel over the rectangle, cached by the driver under a
// 20-byte key; and the small IR builders they use: the component select by a run-time index and
// the bit extraction of the multisample partial resolve.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "korva/blit/blorp_key.h"

struct blorp_batch;
struct blorp_params;

// The clear kernels' key. The fragment key's head is all zero (shader type 0, render); the
// compute key differs from it only in the pipeline.
struct blorp_clear_key {
   blorp_key_head head;
   uint8_t fast_clear;      // fragment only: keeps fast clears' kernels apart
   uint8_t replicated_data; // fragment only: the replicated-data colour write
   uint8_t dst_rgb;         // three channels bound as one channel three times as wide
   uint8_t local_y;         // compute only: the workgroup height (1, 2 or 4)
};
static_assert(sizeof(blorp_clear_key) == 20, "the clear key is 20 bytes");

// The compute clear's workgroup height for rows y0 to y1: 4 above 32 rows or when both are
// multiples of 4, 1 when either is odd, else 2. The workgroup is (16 / height) x height x 1.
uint8_t blorp_clear_local_y(uint32_t y0, uint32_t y1);

// Finds or builds the kernel of a clear (the compute form in a compute batch) into the
// operation's wm_prog_* (or cs_prog_*). False drops the operation: the kernel could not be
// compiled or stored. The replicated-data write is used only on generations 6 to 11.
bool blorp_find_or_build_clear_kernel(blorp_batch *batch, blorp_params *params, bool fast_clear,
                                      bool want_replicated_data, bool dst_rgb);
bool blorp_find_or_build_compute_clear_kernel(blorp_batch *batch, blorp_params *params,
                                              bool dst_rgb);

// The component of the vector that the integer value index selects: for a constant index that
// component (an undefined value past the end), otherwise a bcsel tree over the components.
nir_value *blorp_nir_extract_component_dynamic(nir_build_ctx *b, nir_value *vec, nir_value *index);
// The bcsel tree over scalars[lo] to scalars[hi - 1], split at the middle with a signed
// index < mid.
nir_value *blorp_nir_select_component_range(nir_build_ctx *b, nir_value *const *scalars,
                                            nir_value *index, unsigned lo, unsigned hi);
// (value >> n) & 1 for an immediate bit number n.
nir_value *blorp_nir_extract_bit(nir_build_ctx *b, nir_value *value, unsigned n);

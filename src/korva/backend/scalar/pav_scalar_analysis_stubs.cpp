// Placeholder analysis of the scalar IR until the performance model exists: no estimate (no
// per-block cycles, latency and throughput 0).
#include <cstdlib>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/pav_scalar_analyses.h"
#include "korva/backend/scalar/pav_scalar_ir.h"
#include "korva/backend/scalar/pav_scalar_passes.h"

void pav_scalar_perf_analysis_init(pav_perf_estimate *estimate, pav_fs_visitor *) {
  *estimate = {};
}

void pav_perf_analysis_destroy(pav_perf_estimate *estimate) {
  free(estimate->block_latency);
  estimate->block_latency = nullptr;
}

// Placeholder analyses of the scalar IR, until the register allocator's payload walk and the
// performance model exist. What they compute is exact for straight-line programs only:
// - payload last uses: the last instruction that reads or writes each payload register, in
//   instruction order (loops are not stretched to their end);
// - performance: no estimate (no per-block cycles, latency and throughput 0).
#include <cstdlib>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/pav_scalar_analyses.h"
#include "korva/backend/scalar/pav_scalar_ir.h"
#include "korva/backend/scalar/pav_scalar_passes.h"

void pav_fs_payload_last_uses(pav_fs_visitor *v, unsigned n, int *last_use) {
  for (unsigned i = 0; i < n; i++)
    last_use[i] = -1;
  auto mark = [&](const pav_scalar_reg &r, unsigned regs, int ip) {
    if (r.hw.file != PAV_GENERAL_REGISTER_FILE)
      return;
    for (unsigned k = 0; k < regs; k++)
      if (r.hw.nr + k < n)
        last_use[r.hw.nr + k] = ip;
  };
  int ip = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    for (unsigned i = 0; i < insn->sources; i++)
      mark(insn->src[i], pav_scalar_insn_src_regs_read(insn, i), ip);
    mark(insn->dst, pav_scalar_insn_dst_regs_written(insn), ip);
    // A thread end reads the header (and, but for cs_terminate, the register after it).
    const unsigned thread_end_regs = insn->opcode == PAV_OPCODE_CS_TERMINATE ? 1 : insn->eot ? 2 : 0;
    for (unsigned k = 0; k < thread_end_regs && k < n; k++)
      last_use[k] = ip;
    ip++;
  });
}

void pav_scalar_perf_analysis_init(pav_perf_estimate *estimate, pav_fs_visitor *) {
  *estimate = {};
}

void pav_perf_analysis_destroy(pav_perf_estimate *estimate) {
  free(estimate->block_latency);
  estimate->block_latency = nullptr;
}

// Placeholder analyses of the scalar IR, until the live-variables analysis, the register
// allocator's payload walk and the performance model exist. What they compute is exact for
// straight-line programs only:
// - live variables: each variable's range runs from its first access (write or read) to its last
//   one in instruction order; no per-block dataflow sets are built (blocks stays null);
// - payload last uses: the last instruction that reads or writes each payload register, by the
//   same walk (loops are not stretched to their end);
// - performance: no estimate (no per-block cycles, latency and throughput 0).
#include <cstdlib>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/pav_scalar_analyses.h"
#include "korva/backend/scalar/pav_scalar_passes.h"
#include "util/alloc_fail.h"
#include "util/memctx.h"

namespace {

int32_t *ip_array(void *mem_ctx, int32_t count, int32_t value) {
  auto *a = (int32_t *)memctx_alloc_array(mem_ctx, sizeof(int32_t), uint32_t(count ? count : 1));
  if (!a)
    util_alloc_abort("live variables");
  for (int32_t i = 0; i < count; i++)
    a[i] = value;
  return a;
}

void note(int32_t *first, int32_t *last, int32_t v, int32_t ip) {
  if (ip < first[v])
    first[v] = ip;
  if (ip > last[v])
    last[v] = ip;
}

// Registers the destination covers from its byte offset on.
unsigned dst_regs_written(const pav_scalar_insn *insn) {
  return (insn->dst.offset % 32 + insn->size_written + 31) / 32;
}

} // namespace

void pav_scalar_liveness_init(pav_scalar_liveness *l, pav_fs_visitor *v) {
  *l = {};
  l->mem_ctx = memctx_create(nullptr);
  if (!l->mem_ctx)
    util_alloc_abort("live variables");
  l->devinfo = v->devinfo;
  l->cfg = v->cfg;
  l->vgrf_count = int32_t(v->alloc.count);
  l->var_base = ip_array(l->mem_ctx, l->vgrf_count, 0);
  for (int32_t r = 0; r < l->vgrf_count; r++) {
    l->var_base[r] = l->var_count;
    l->var_count += int32_t(v->alloc.sizes[r]);
  }
  l->var_vgrf = ip_array(l->mem_ctx, l->var_count, 0);
  for (int32_t r = 0; r < l->vgrf_count; r++)
    for (uint32_t k = 0; k < v->alloc.sizes[r]; k++)
      l->var_vgrf[l->var_base[r] + int32_t(k)] = r;
  l->words_per_set = (l->var_count + 31) >> 5;
  l->var_first_ip = ip_array(l->mem_ctx, l->var_count, PAV_LIVENESS_NO_IP);
  l->var_last_ip = ip_array(l->mem_ctx, l->var_count, -1);
  l->vgrf_first_ip = ip_array(l->mem_ctx, l->vgrf_count, PAV_LIVENESS_NO_IP);
  l->vgrf_last_ip = ip_array(l->mem_ctx, l->vgrf_count, -1);

  auto mark = [&](const pav_scalar_reg &r, unsigned regs, int32_t ip) {
    if (r.hw.file != PAV_VGRF || int32_t(r.hw.nr) >= l->vgrf_count)
      return;
    const uint32_t size = v->alloc.sizes[r.hw.nr];
    for (unsigned k = 0; k < regs; k++) {
      const uint32_t within = r.offset / 32 + k;
      if (within < size)
        note(l->var_first_ip, l->var_last_ip, l->var_base[r.hw.nr] + int32_t(within), ip);
    }
  };
  int32_t ip = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    for (unsigned i = 0; i < insn->sources; i++)
      mark(insn->src[i], pav_scalar_insn_src_regs_read(insn, i), ip);
    mark(insn->dst, dst_regs_written(insn), ip);
    ip++;
  });
  for (int32_t var = 0; var < l->var_count; var++) {
    if (l->var_last_ip[var] < 0)
      continue;
    note(l->vgrf_first_ip, l->vgrf_last_ip, l->var_vgrf[var], l->var_first_ip[var]);
    note(l->vgrf_first_ip, l->vgrf_last_ip, l->var_vgrf[var], l->var_last_ip[var]);
  }
}

void pav_scalar_liveness_destroy(pav_scalar_liveness *l) {
  memctx_free(l->mem_ctx);
  l->mem_ctx = nullptr;
}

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
    mark(insn->dst, dst_regs_written(insn), ip);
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

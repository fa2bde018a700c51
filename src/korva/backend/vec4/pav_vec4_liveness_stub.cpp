// A placeholder of the vec4 live variables until the dataflow analysis exists: each variable's
// range runs from its first access to its last one in instruction order, which is exact for
// straight-line programs only; no per-block sets are built.
#include <climits>

#include "korva/backend/vec4/pav_vec4_analyses.h"
#include "korva/backend/vec4/pav_vec4_visitor.h"
#include "util/alloc_fail.h"
#include "util/memctx.h"

// Builds one first-to-last access range per 4-byte piece of every virtual register by walking the
// instructions once and widening the ranges at each operand. Its numbering starts at 0 and
// advances by one per instruction in block order, which is what lets a pass compare a range's end
// with its own instruction counter. All arrays belong to a memory context that
// pav_vec4_liveness_destroy frees.
void pav_vec4_liveness_init(pav_vec4_liveness *l, pav::vec4_visitor *v) {
  *l = {};
  l->mem_ctx = memctx_create(nullptr);
  l->var_count = int32_t(v->alloc.total_size * 8);
  l->words_per_set = (l->var_count + 31) / 32;
  // At least one element is requested even for a program without virtual registers.
  const uint32_t n = uint32_t(l->var_count ? l->var_count : 1);
  if (l->mem_ctx) {
    l->start = (int32_t *)memctx_alloc_array(l->mem_ctx, sizeof(int32_t), n);
    l->end = (int32_t *)memctx_alloc_array(l->mem_ctx, sizeof(int32_t), n);
  }
  // Also catches a failed context, since both pointers are then still null.
  if (!l->start || !l->end)
    util_alloc_abort("vec4 live variables");
  for (int32_t i = 0; i < l->var_count; i++) {
    l->start[i] = 1 << 30;
    l->end[i] = -1;
  }
  auto mark = [&](const pav_vec4_operand &r, unsigned bytes, int32_t ip) {
    if (r.file != PAV_VGRF || r.nr >= v->alloc.count)
      return;
    const uint32_t first = v->alloc.offsets[r.nr] * 8, limit = first + v->alloc.sizes[r.nr] * 8;
    // Partly touched pieces count as touched: 6 bytes at offset 4 mark pieces 1 and 2.
    for (uint32_t b = r.offset / 4; b < (r.offset + bytes + 3u) / 4; b++) {
      const uint32_t var = first + b;
      // Stops a wide access from marking the next register's variables.
      if (var >= limit)
        break;
      if (ip < l->start[var])
        l->start[var] = ip;
      if (ip > l->end[var])
        l->end[var] = ip;
    }
  };
  int32_t ip = 0;
  auto visit = [&](nir_seq_list *list) {
    for (nir_seq_link *n = nir_seq_list_first(list); n; n = nir_seq_link_next(n)) {
      auto *insn = static_cast<pav_vec4_insn *>(n);
      for (unsigned i = 0; i < 3; i++)
        mark(insn->src[i], pav_vec4_insn_bytes_read(insn, i), ip);
      mark(insn->dst, insn->size_written, ip);
      ip++;
    }
  };
  if (v->cfg) {
    for (int32_t b = 0; b < v->cfg->num_blocks; b++)
      visit(&v->cfg->blocks[b]->instructions);
  } else {
    visit(&v->instructions);
  }
}

void pav_vec4_liveness_destroy(pav_vec4_liveness *l) {
  memctx_free(l->mem_ctx);
  *l = {};
}

int pav_vec4_liveness_range_end(const pav_vec4_liveness *l, int first, int n) {
  // Untouched variables contribute -1, which is below every instruction number; INT_MIN comes back
  // only for an empty range.
  int end = INT_MIN;
  for (int i = first; i < first + n; i++)
    if (l->end[i] > end)
      end = l->end[i];
  return end;
}

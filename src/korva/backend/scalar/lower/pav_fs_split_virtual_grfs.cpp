// Virtual-register splitting and compaction: a virtual register of several hardware registers is
// cut at every inner boundary no instruction accesses across, each piece but the last becoming a
// register of its own; compaction renumbers the registers still used so that their numbers are
// dense, keeping the fragment barycentric registers in step. Both leave the allocator's offsets
// and total size the running sums of its sizes.
#include <cstdlib>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"

namespace {

template <typename T> T *heap_array(size_t n, const char *what) {
  T *p = static_cast<T *>(calloc(n ? n : 1, sizeof(T)));
  if (!p)
    util_alloc_abort(what);
  return p;
}

// offsets[i] = the sizes before i; total_size = all of them.
void recompute_offsets(pav_vgrf_alloc *alloc) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < alloc->count; i++) {
    alloc->offsets[i] = sum;
    sum += alloc->sizes[i];
  }
  alloc->total_size = sum;
}

// Calls fn(reg) for the VGRF destination and every VGRF source.
template <typename F> void each_vgrf(pav_scalar_insn *insn, F &&fn) {
  if (insn->dst.hw.file == PAV_VGRF)
    fn(insn->dst, true, 0u);
  for (unsigned i = 0; i < insn->sources; i++)
    if (insn->src[i].hw.file == PAV_VGRF)
      fn(insn->src[i], false, i);
}

} // namespace

bool pav_fs_compact_virtual_grfs(pav_fs_visitor *v) {
  pav_vgrf_alloc *alloc = &v->alloc;
  const uint32_t count = alloc->count;
  int32_t *remap = heap_array<int32_t>(count, "virtual-register compaction");
  for (uint32_t i = 0; i < count; i++)
    remap[i] = -1;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    each_vgrf(insn, [&](pav_scalar_reg &r, bool, unsigned) {
      if (r.hw.nr < count)
        remap[r.hw.nr] = 0;
    });
  });
  bool progress = false;
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (remap[i] == -1) {
      progress = true;
      continue;
    }
    remap[i] = int32_t(next);
    alloc->sizes[next] = alloc->sizes[i];
    next++;
  }
  // Without a register left out the numbering is as it was: nothing to rewrite.
  if (!progress) {
    free(remap);
    return false;
  }
  alloc->count = next;
  recompute_offsets(alloc);
  // The live variables (and the pressure, which counts registers by their ranges) follow the
  // new numbers: the registers left out are named by no instruction, so the analysis changes
  // only by its numbering.
  pav_scalar_liveness *live = v->liveness_analysis.object;
  if (next && !(live && pav_scalar_liveness_renumber(live, remap, count, alloc->sizes, next)))
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_VARIABLES));
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    each_vgrf(insn, [&](pav_scalar_reg &r, bool, unsigned) {
      if (r.hw.nr < count)
        r.hw.nr = uint32_t(remap[r.hw.nr]);
    });
  });
  for (pav_scalar_reg &b : v->barycentric_regs) {
    if (b.hw.file != PAV_VGRF || b.hw.nr >= count)
      continue;
    if (remap[b.hw.nr] < 0)
      b.hw.file = PAV_BAD_FILE;
    else
      b.hw.nr = uint32_t(remap[b.hw.nr]);
  }
  free(remap);
  return progress;
}

bool pav_fs_split_virtual_grfs(pav_fs_visitor *v) {
  const bool compacted = pav_fs_compact_virtual_grfs(v);
  pav_vgrf_alloc *alloc = &v->alloc;
  const uint32_t num = alloc->count;
  uint32_t *first = heap_array<uint32_t>(num + 1, "virtual-register splitting");
  for (uint32_t i = 0; i < num; i++)
    first[i + 1] = first[i] + alloc->sizes[i];
  const uint32_t total = first[num];
  bool *split = heap_array<bool>(total, "virtual-register splitting");
  // Every inner boundary of a used register is a candidate ...
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    each_vgrf(insn, [&](pav_scalar_reg &r, bool, unsigned) {
      if (r.hw.nr < num)
        for (uint32_t k = 1; k < alloc->sizes[r.hw.nr]; k++)
          split[first[r.hw.nr] + k] = true;
    });
  });
  // ... unless an access crosses it.
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_UNDEF)
      return;
    each_vgrf(insn, [&](pav_scalar_reg &r, bool is_dst, unsigned i) {
      if (r.hw.nr >= num)
        return;
      const unsigned regs =
        is_dst ? pav_scalar_insn_dst_regs_written(insn) : pav_scalar_insn_src_regs_read(insn, i);
      const uint32_t base = first[r.hw.nr] + r.offset / 32u;
      for (unsigned k = 1; k < regs && base + k < first[r.hw.nr + 1]; k++)
        split[base + k] = false;
    });
  });
  // Pieces: the flat register's new virtual register and its register within it.
  uint32_t *piece_reg = heap_array<uint32_t>(total, "virtual-register splitting");
  uint32_t *piece_off = heap_array<uint32_t>(total, "virtual-register splitting");
  bool *was_split = heap_array<bool>(num, "virtual-register splitting");
  bool any = false;
  for (uint32_t r = 0; r < num; r++) {
    const uint32_t size = alloc->sizes[r];
    uint32_t len = 0;
    for (uint32_t k = 0; k < size; k++) {
      if (k > 0 && split[first[r] + k]) {
        const uint32_t piece = pav_vgrf_alloc_new(alloc, len);
        for (uint32_t j = k - len; j < k; j++)
          piece_reg[first[r] + j] = piece;
        was_split[r] = true;
        any = true;
        len = 0;
      }
      piece_off[first[r] + k] = len++;
    }
    for (uint32_t j = size - len; j < size; j++)
      piece_reg[first[r] + j] = r;
    alloc->sizes[r] = len;
  }
  if (any) {
    bool undefs_split = false;
    recompute_offsets(alloc);
    pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
      if (insn->opcode == PAV_OPCODE_UNDEF && insn->dst.hw.file == PAV_VGRF &&
          insn->dst.hw.nr < num && was_split[insn->dst.hw.nr]) {
        // One undef per piece it covers.
        const pav_scalar_builder at = pav_fs_builder_before(v, block, insn);
        const uint32_t end = first[insn->dst.hw.nr + 1];
        uint32_t reg = first[insn->dst.hw.nr] + insn->dst.offset / 32u;
        uint32_t sub = insn->dst.offset % 32u;
        uint32_t remaining = insn->size_written;
        while (remaining > 0 && reg < end) {
          const uint32_t piece = piece_reg[reg], off = piece_off[reg];
          const uint32_t room = alloc->sizes[piece] * 32u - off * 32u - sub;
          const uint32_t bytes = remaining < room ? remaining : room;
          pav_scalar_reg d = insn->dst;
          d.hw.nr = piece;
          d.offset = uint16_t(off * 32u + sub);
          pav_scalar_insn tmp;
          pav_scalar_insn_init_no_src(&tmp, PAV_OPCODE_UNDEF, insn->exec_size, d);
          tmp.size_written = bytes;
          pav_scalar_builder_emit(&at, &tmp);
          pav_scalar_insn_free_srcs(&tmp);
          remaining -= bytes;
          reg += (sub + bytes) / 32u;
          sub = 0;
        }
        pav_fs_remove_insn(block, insn);
        undefs_split = true;
        return;
      }
      each_vgrf(insn, [&](pav_scalar_reg &r, bool, unsigned) {
        if (r.hw.nr >= num || !was_split[r.hw.nr])
          return;
        const uint32_t flat = first[r.hw.nr] + r.offset / 32u;
        if (flat >= first[r.hw.nr + 1])
          return;
        r.offset = uint16_t(piece_off[flat] * 32u + r.offset % 32u);
        r.hw.nr = piece_reg[flat];
      });
    });
    // Undefs replaced by one per piece change the instruction list as well.
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_VARIABLES |
                                       (undefs_split ? unsigned(PAV_ANALYSIS_INSN_IDENTITY) : 0u)));
  }
  free(first);
  free(split);
  free(piece_reg);
  free(piece_off);
  free(was_split);
  return any || compacted;
}

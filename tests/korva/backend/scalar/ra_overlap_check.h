// The register overlap checker of the test kit, written apart from the register allocator and
// the live-variables analysis. It sees an assignment as the allocator's observer reports it (the
// program in virtual registers, fill and spill code included, and each register's hardware
// register), recomputes liveness per 32-byte register by walking the control-flow graph's paths
// back from every read until a complete write, and checks:
// - no two virtual registers (or a virtual register and a payload register) live at once share
//   a hardware register; the payload registers live from the start until their last reads;
// - every register lies below 128, on an even base where the class asks it (generations up to 5
//   at SIMD16 and 32, the aligned barycentric sources of the plane instruction);
// - end-of-thread payloads sit where the thread end needs them;
// - on generation 8 the destination of a narrow message with a general-register payload (and of
//   a scratch read) does not cover register 127;
// - once spilling began, the registers that stand for the fill and spill messages' message
//   registers (112 + the spill base up to 127) hold no live value;
// - the scratch blocks the spill writes use are each the same block or disjoint, inside the
//   shader's scratch size.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/scalar/ra/pav_fs_reg_allocate.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"

struct ra_check_report {
  std::string errors;
  unsigned checked = 0; // assignments seen
};

namespace ra_check_detail {

inline bool send_like(const pav_scalar_insn *i) {
  return i->opcode == PAV_OPCODE_SEND || i->opcode == PAV_OPCODE_VIRTUAL_SEND;
}

inline void error(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void error(std::string *out, const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (out->size() < 4000)
    *out += std::string(buf) + "\n";
}

} // namespace ra_check_detail

// The virtual register of each operand (destination, then sources; -1 for other files) of the
// program's instructions before allocation.
using ra_operand_map = std::map<const pav_scalar_insn *, std::vector<int>>;

inline ra_operand_map ra_operands_of(pav_fs_visitor *v) {
  ra_operand_map m;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    std::vector<int> &ops = m[insn];
    ops.push_back(insn->dst.hw.file == PAV_VGRF ? int(insn->dst.hw.nr) : -1);
    for (unsigned k = 0; k < insn->sources; k++)
      ops.push_back(insn->src[k].hw.file == PAV_VGRF ? int(insn->src[k].hw.nr) : -1);
  });
  return m;
}

// With original (the operands before allocation), the scratch blocks of different registers
// must also be disjoint.
inline std::string ra_overlap_check(pav_fs_visitor *v, const pav_fs_ra_assignment &a,
                                    const ra_operand_map *original = nullptr) {
  using namespace ra_check_detail;
  std::string out;
  const unsigned width = v->dispatch_width, unit = width / 8;
  const unsigned payload = v->first_free_grf;
  // Variables: each register of each virtual register, then each payload register.
  std::vector<unsigned> base(a.vgrf_count + 1, 0);
  for (uint32_t r = 0; r < a.vgrf_count; r++)
    base[r + 1] = base[r] + v->alloc.sizes[r];
  const unsigned nvars = base[a.vgrf_count] + payload;
  std::vector<int> var_vgrf(nvars), var_hw(nvars);
  for (uint32_t r = 0; r < a.vgrf_count; r++)
    for (unsigned k = 0; k < v->alloc.sizes[r]; k++) {
      var_vgrf[base[r] + k] = int(r);
      var_hw[base[r] + k] = int(a.hw[r] + k);
    }
  for (unsigned p = 0; p < payload; p++) {
    var_vgrf[base[a.vgrf_count] + p] = -1 - int(p);
    var_hw[base[a.vgrf_count] + p] = int(p);
  }

  // Instructions in order, with the successors the hardware's flow may take (every edge).
  std::vector<pav_scalar_insn *> insns;
  std::vector<int> block_first(v->cfg->num_blocks, -1), block_of;
  for (int b = 0; b < v->cfg->num_blocks; b++)
    for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l;
         l = nir_seq_link_next(l)) {
      if (block_first[b] < 0)
        block_first[b] = int(insns.size());
      insns.push_back(static_cast<pav_scalar_insn *>(static_cast<pav_ir_insn *>(l)));
      block_of.push_back(b);
    }
  const size_t n = insns.size();
  std::vector<std::vector<int>> preds(n);
  for (size_t i = 0; i < n; i++) {
    if (i + 1 < n && block_of[i + 1] == block_of[i]) {
      preds[i + 1].push_back(int(i));
      continue;
    }
    // The last instruction of its block: the first instructions of the blocks after it, passing
    // over empty ones.
    std::vector<int> todo, seen(v->cfg->num_blocks, 0);
    for (pav_bblock_link *c = pav_bblock_first_link(&v->cfg->blocks[block_of[i]]->children); c;
         c = pav_bblock_next_link(c))
      todo.push_back(c->block->num);
    while (!todo.empty()) {
      const int b = todo.back();
      todo.pop_back();
      if (seen[b]++)
        continue;
      if (block_first[b] >= 0) {
        preds[block_first[b]].push_back(int(i));
        continue;
      }
      for (pav_bblock_link *c = pav_bblock_first_link(&v->cfg->blocks[b]->children); c;
           c = pav_bblock_next_link(c))
        todo.push_back(c->block->num);
    }
  }

  // Reads, complete writes and all writes of each instruction.
  std::vector<std::vector<unsigned>> uses(n), kills(n), defs(n);
  for (size_t i = 0; i < n; i++) {
    const pav_scalar_insn *insn = insns[i];
    for (unsigned s = 0; s < insn->sources; s++) {
      const pav_scalar_reg &src = insn->src[s];
      const unsigned regs = pav_scalar_insn_src_regs_read(insn, s);
      if (src.hw.file == PAV_VGRF && src.hw.nr < a.vgrf_count) {
        for (unsigned k = 0; k < regs; k++)
          if (src.offset / 32 + k < v->alloc.sizes[src.hw.nr])
            uses[i].push_back(base[src.hw.nr] + src.offset / 32 + k);
      } else if (src.hw.file == PAV_GENERAL_REGISTER_FILE) {
        const unsigned first = (src.hw.nr * 32 + src.hw.subnr + src.offset) / 32;
        for (unsigned k = 0; k < regs; k++)
          if (first + k < payload)
            uses[i].push_back(base[a.vgrf_count] + first + k);
      }
    }
    if (insn->eot || insn->opcode == PAV_OPCODE_CS_TERMINATE)
      for (unsigned k = 0; k < (insn->opcode == PAV_OPCODE_CS_TERMINATE ? 1u : 2u) && k < payload; k++)
        uses[i].push_back(base[a.vgrf_count] + k);
    const pav_scalar_reg &d = insn->dst;
    if (d.hw.file == PAV_VGRF && d.hw.nr < a.vgrf_count) {
      const unsigned regs = pav_scalar_insn_dst_regs_written(insn);
      const unsigned start = d.offset, end = d.offset + insn->size_written;
      const bool whole = insn->opcode == PAV_OPCODE_UNDEF ||
                         ((!insn->predicate || insn->predicate_trivial) &&
                          (d.stride == 1 || insn->exec_size == 1));
      for (unsigned k = 0; k < regs && d.offset / 32 + k < v->alloc.sizes[d.hw.nr]; k++) {
        const unsigned reg = d.offset / 32 + k, var = base[d.hw.nr] + reg;
        defs[i].push_back(var);
        if (whole && start <= reg * 32 && end >= reg * 32 + 32)
          kills[i].push_back(var);
        else
          uses[i].push_back(var);
      }
    }
  }

  // Liveness by walking back along the paths from every read to the writes that screen it.
  const size_t words = (nvars + 63) / 64;
  std::vector<uint64_t> live_in(n * words, 0), live_out(n * words, 0), kill_set(n * words, 0);
  auto bit = [&](std::vector<uint64_t> &set, size_t i, unsigned var) -> bool {
    return (set[i * words + var / 64] >> (var % 64)) & 1;
  };
  auto set_bit = [&](std::vector<uint64_t> &set, size_t i, unsigned var) {
    set[i * words + var / 64] |= uint64_t(1) << (var % 64);
  };
  for (size_t i = 0; i < n; i++)
    for (unsigned var : kills[i])
      set_bit(kill_set, i, var);
  std::vector<int> stack;
  for (size_t i = 0; i < n; i++)
    for (unsigned var : uses[i]) {
      if (bit(live_in, i, var))
        continue;
      set_bit(live_in, i, var);
      stack.assign(1, int(i));
      while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        for (int p : preds[at]) {
          set_bit(live_out, size_t(p), var);
          if (bit(kill_set, size_t(p), var) || bit(live_in, size_t(p), var))
            continue;
          set_bit(live_in, size_t(p), var);
          stack.push_back(p);
        }
      }
    }

  const korva_device_info *devinfo = v->devinfo;
  const int reserved_from = a.mrf_proxies ? 112 + a.spill_base_mrf : 128;
  std::vector<int> owner(128);
  for (size_t i = 0; i < n; i++) {
    std::fill(owner.begin(), owner.end(), INT32_MIN);
    std::vector<unsigned> at_once;
    for (unsigned var = 0; var < nvars; var++)
      if (bit(live_out, i, var))
        at_once.push_back(var);
    at_once.insert(at_once.end(), defs[i].begin(), defs[i].end());
    for (unsigned var : at_once) {
      const int hw = var_hw[var];
      if (hw < 0 || hw >= 128) {
        error(&out, "ip %zu: a register beyond the file (g%d)", i, hw);
        continue;
      }
      if (hw >= reserved_from && var_vgrf[var] >= 0)
        error(&out, "ip %zu: vgrf%d lives in g%d, which stands for a spill message register", i,
              var_vgrf[var], hw);
      if (owner[hw] != INT32_MIN && owner[hw] != var_vgrf[var])
        error(&out, "ip %zu: %s%d and %s%d share g%d", i, owner[hw] < 0 ? "payload g" : "vgrf",
              owner[hw] < 0 ? -1 - owner[hw] : owner[hw], var_vgrf[var] < 0 ? "payload g" : "vgrf",
              var_vgrf[var] < 0 ? -1 - var_vgrf[var] : var_vgrf[var], hw);
      owner[hw] = var_vgrf[var];
    }
  }

  // Classes: bounds and even bases.
  const bool even_all = devinfo->ver <= 5 && width >= 16;
  for (uint32_t r = 0; r < a.vgrf_count; r++) {
    if (a.hw[r] + v->alloc.sizes[r] > 128)
      error(&out, "vgrf%u of %u registers at g%u reaches beyond g127", r, v->alloc.sizes[r], a.hw[r]);
    if (even_all && a.hw[r] % 2)
      error(&out, "vgrf%u at odd g%u", r, a.hw[r]);
  }
  const bool bary = pav_devinfo_has_pln(devinfo) && (width == 8 ? devinfo->ver <= 6 : devinfo->ver == 6);
  std::vector<uint32_t> scratch_blocks; // from, to, owner of each scratch message
  std::vector<size_t> scratch_at;
  std::vector<bool> scratch_is_read;
  for (size_t i = 0; i < n; i++) {
    const pav_scalar_insn *insn = insns[i];
    if (bary && insn->opcode == PAV_OPCODE_LINTERP && insn->src[0].hw.file == PAV_VGRF &&
        v->alloc.sizes[insn->src[0].hw.nr] == (width == 8 ? 2u : 4u) && a.hw[insn->src[0].hw.nr] % 2)
      error(&out, "ip %zu: the barycentric source vgrf%u at odd g%u", i, insn->src[0].hw.nr,
            a.hw[insn->src[0].hw.nr]);
    if (insn->eot) {
      const unsigned p = send_like(insn) ? 1 : 0;
      if (insn->src[p].hw.file == PAV_VGRF) {
        const uint32_t r = insn->src[p].hw.nr, size = v->alloc.sizes[r];
        const uint32_t want = a.mrf_proxies ? 127 - size - unit : devinfo->ver >= 8 ? 127 - size : 128 - size;
        if (a.hw[r] != want)
          error(&out, "ip %zu: the end-of-thread payload vgrf%u at g%u, not g%u", i, r, a.hw[r], want);
      }
    }
    if (devinfo->ver >= 8 && insn->dst.hw.file == PAV_VGRF) {
      const bool narrow = insn->exec_size < 16 || pav_reg_type_byte_size(insn->dst.hw.type) < 4;
      const bool scratch = insn->opcode == PAV_OPCODE_GFX4_SCRATCH_READ ||
                           insn->opcode == PAV_OPCODE_GFX7_SCRATCH_READ;
      const uint32_t r = insn->dst.hw.nr;
      const unsigned last = a.hw[r] + insn->dst.offset / 32 + pav_scalar_insn_dst_regs_written(insn) - 1;
      if (((pav_scalar_insn_payload_from_grf(insn) && narrow) || scratch) && last >= 127)
        error(&out, "ip %zu: the message destination vgrf%u covers g127", i, r);
    }
    const bool scratch_read = insn->opcode == PAV_OPCODE_GFX4_SCRATCH_READ ||
                              insn->opcode == PAV_OPCODE_GFX7_SCRATCH_READ;
    if (!scratch_read && insn->opcode != PAV_OPCODE_GFX4_SCRATCH_WRITE)
      continue;
    const uint32_t from = insn->offset, to = insn->offset + insn->exec_size * 4u;
    if (to > v->scratch_size || from % 32)
      error(&out, "ip %zu: scratch block [%u, %u) outside the scratch size %u or unaligned", i,
            from, to, v->scratch_size);
    if (!original)
      continue;
    // The register the block belongs to: the operand of the instruction served (the next
    // instruction after a fill, the previous one before a spill write) that the temporary is.
    const uint32_t temp = scratch_read ? insn->dst.hw.nr : insn->src[0].hw.nr;
    size_t served = i;
    while (served < n && (insns[served]->opcode == PAV_OPCODE_GFX4_SCRATCH_READ ||
                          insns[served]->opcode == PAV_OPCODE_GFX7_SCRATCH_READ ||
                          insns[served]->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE)) {
      if (scratch_read)
        served++;
      else if (served-- == 0)
        break;
    }
    const auto it = served < n ? original->find(insns[served]) : original->end();
    if (it == original->end()) {
      error(&out, "ip %zu: scratch message serving no instruction of the program", i);
      continue;
    }
    int owner_vgrf = -1;
    const pav_scalar_insn *s = insns[served];
    if (s->dst.hw.file == PAV_VGRF && s->dst.hw.nr == temp)
      owner_vgrf = it->second[0];
    for (unsigned k = 0; k < s->sources && owner_vgrf < 0; k++)
      if (s->src[k].hw.file == PAV_VGRF && s->src[k].hw.nr == temp)
        owner_vgrf = it->second[1 + k];
    if (owner_vgrf < 0) {
      error(&out, "ip %zu: scratch message for a temporary ip %zu does not use", i, served);
      continue;
    }
    scratch_blocks.push_back(from);
    scratch_blocks.push_back(to);
    scratch_blocks.push_back(uint32_t(owner_vgrf));
    scratch_at.push_back(i);
    scratch_is_read.push_back(scratch_read);
  }
  // Registers whose live ranges never meet may share scratch; a fill must read what its own
  // register's spill writes left: along every path back from a fill, the first write of scratch
  // its bytes overlap is its own register's (or there is none: a read of what nothing wrote).
  std::vector<int> write_at(n, -1); // the scratch message at each ip that is a spill write
  for (size_t m = 0; m < scratch_at.size(); m++)
    if (!scratch_is_read[m])
      write_at[scratch_at[m]] = int(m);
  for (size_t m = 0; m < scratch_at.size(); m++) {
    if (!scratch_is_read[m])
      continue;
    const uint32_t from = scratch_blocks[3 * m], to = scratch_blocks[3 * m + 1], owner = scratch_blocks[3 * m + 2];
    std::vector<char> seen(n, 0);
    std::vector<int> todo(preds[scratch_at[m]].begin(), preds[scratch_at[m]].end());
    while (!todo.empty()) {
      const int at = todo.back();
      todo.pop_back();
      if (seen[size_t(at)]++)
        continue;
      const int w = write_at[size_t(at)];
      if (w >= 0 && from < scratch_blocks[3 * size_t(w) + 1] && scratch_blocks[3 * size_t(w)] < to) {
        if (scratch_blocks[3 * size_t(w) + 2] != owner)
          error(&out, "ip %zu: the fill of vgrf%u [%u, %u) reads what the spill of vgrf%u at ip %d wrote",
                scratch_at[m], owner, from, to, scratch_blocks[3 * size_t(w) + 2], at);
        continue;
      }
      todo.insert(todo.end(), preds[size_t(at)].begin(), preds[size_t(at)].end());
    }
  }
  return out;
}

// Installs the checker as the allocator's observer for as long as it lives.
struct ra_checker {
  ra_check_report report;
  ra_operand_map original;
  ra_checker() { pav_fs_ra_set_observer(observe, this); }
  // The operands before allocation, for the scratch-block check of the next assignment.
  void snapshot(pav_fs_visitor *v) { original = ra_operands_of(v); }
  ~ra_checker() { pav_fs_ra_set_observer(nullptr, nullptr); }
  ra_checker(const ra_checker &) = delete;
  ra_checker &operator=(const ra_checker &) = delete;
  static void observe(pav_fs_visitor *v, const pav_fs_ra_assignment *a, void *data) {
    auto *self = static_cast<ra_checker *>(data);
    self->report.checked++;
    self->report.errors += ra_overlap_check(v, *a, self->original.empty() ? nullptr : &self->original);
  }
};

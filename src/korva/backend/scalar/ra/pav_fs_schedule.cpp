// The scalar instruction scheduler. Each block gets a dependency graph from the registers, flag
// bytes, accumulator and message registers its instructions read and write, with barriers that
// pin flow control, side effects and architecture-register reads in place; then a list scheduler
// rebuilds the block in one of several orders: before allocation to lower register pressure or
// to shorten the critical path, after allocation to hide latency.
#include "korva/backend/scalar/ra/pav_fs_schedule.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ra/pav_fs_bank_conflicts.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

// ---- Latency and issue model ----------------------------------------------------------------

namespace {

// The latency of a send by its shared function and the message type of its descriptor. A
// message type the table does not list takes the largest latency the table gives its shared
// function; a shared function it does not list, 200.
int32_t send_latency(const pav_ir_insn *insn, const korva_device_info *devinfo) {
  const uint32_t desc = insn->desc;
  auto field = [&](unsigned lo, unsigned hi) { return (desc >> lo) & ((1u << (hi - lo + 1)) - 1); };
  switch (insn->sfid) {
  case 2: { // sampler
    const uint32_t type = field(12, 16);
    return type == 10 || type == 11 ? 100 : 200;
  }
  case 5: { // render cache
    const uint32_t type = devinfo->ver <= 6 ? field(13, 16) : field(14, 17);
    return type == 6 ? 14000 : 600;
  }
  case 6:
  case 9:
  case 13:
  case 14:
    return 200;
  case 10: // data cache
    switch (field(14, 18)) {
    case 0:
    case 1:
    case 8:
      return 200;
    case 3:
    case 4:
    case 11:
    case 12:
      return 300;
    case 5:
    case 13:
      return 600;
    default: // 6, and the types the table does not list
      return 14000;
    }
  case 11: // pixel interpolator
    return 50;
  case 12: { // data cache 1
    const uint32_t type = devinfo->ver >= 8 ? field(14, 18) : devinfo->ver == 7 ? field(14, 17) : field(13, 16);
    switch (type) {
    case 1:
    case 5:
    case 9:
    case 13:
    case 16:
    case 17:
    case 20:
    case 21:
    case 25:
    case 26:
      return 300;
    default:
      return 14000;
    }
  }
  default:
    return 200;
  }
}

} // namespace

int32_t pav_sched_insn_latency(const pav_ir_insn *insn, const korva_device_info *devinfo) {
  const unsigned op = insn->opcode;
  if (devinfo->ver < 6) {
    switch (op) {
    case PAV_OPCODE_RCP:
      return 176;
    case PAV_OPCODE_RSQ:
      return 352;
    case PAV_OPCODE_SQRT:
    case PAV_OPCODE_LOG2:
    case PAV_OPCODE_INT_QUOT:
      return 528;
    case PAV_OPCODE_EXP2:
    case PAV_OPCODE_INT_REM:
      return 704;
    case PAV_OPCODE_POW:
      return 1408;
    case PAV_OPCODE_SIN:
    case PAV_OPCODE_COS:
      return 880;
    default:
      return 2;
    }
  }
  const bool hsw = devinfo->verx10 == 75;
  switch (op) {
  case PAV_OPCODE_MAD:
    return hsw ? 16 : 18;
  case PAV_OPCODE_RCP:
  case PAV_OPCODE_RSQ:
  case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2:
  case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS:
    return hsw ? 14 : 16;
  case PAV_OPCODE_POW:
    return hsw ? 22 : 24;
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM:
    return 14;
  case PAV_OPCODE_TEX:
  case PAV_OPCODE_TXD:
  case PAV_OPCODE_TXF:
  case PAV_OPCODE_TXL:
    return 200;
  case PAV_OPCODE_TXS:
    return 100;
  case PAV_OPCODE_UNTYPED_ATOMIC:
    return 14000;
  case PAV_OPCODE_UNTYPED_SURFACE_READ:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
    return hsw ? 300 : 600;
  case PAV_OPCODE_GFX7_SCRATCH_READ:
    return 50;
  case PAV_OPCODE_UNIFORM_PULL_CONST:
  case PAV_OPCODE_VARYING_PULL_CONST_GFX4:
  case PAV_OPCODE_PULL_CONSTANT_LOAD:
    return 200;
  case PAV_OPCODE_SEND:
  case PAV_OPCODE_VIRTUAL_SEND:
    return send_latency(insn, devinfo);
  default:
    return 14;
  }
}

void pav_sched_latency(pav_sched_node *node, const korva_device_info *devinfo) {
  node->latency = pav_sched_insn_latency(node->insn, devinfo);
}

int32_t pav_fs_sched_issue_cycles(const pav_fs_visitor *v, const pav_scalar_insn *insn) {
  int32_t cycles = insn->exec_size == 16 ? 4 : 2;
  if (v->grf_count != 0 && pav_insn_has_bank_conflict(&v->compiler->isa, insn))
    cycles += int32_t((pav_reg_region_span_bytes(insn->dst, insn->exec_size) + 31) / 32);
  return cycles;
}

const char *pav_schedule_mode_name(pav_schedule_mode mode) {
  static const char *const names[] = {"top-down", "non-lifo", "lifo", "post", "none", "pressure"};
  return unsigned(mode) < sizeof(names) / sizeof(names[0]) ? names[mode] : nullptr;
}

// ---- The scheduler --------------------------------------------------------------------------

namespace {

constexpr unsigned MRF_COUNT = 24;
constexpr unsigned FLAG_BYTES = 8;
constexpr uint32_t COMPR4 = 128;

// One bit per register for every block, in one array.
struct block_bits {
  std::vector<uint32_t> words;
  uint32_t per_block = 0;

  void reset(size_t blocks, uint32_t bits) {
    per_block = (bits + 31) / 32;
    words.assign(blocks * per_block, 0);
  }
  bool test(size_t b, uint32_t i) const { return (words[b * per_block + i / 32] >> (i % 32)) & 1; }
  void set(size_t b, uint32_t i) { words[b * per_block + i / 32] |= 1u << (i % 32); }
};

} // namespace

struct pav_fs_scheduler : pav_list_scheduler {
  pav_fs_visitor *v;
  // The register-write table: before allocation the registers of each virtual register (at its
  // running offset), after it one slot per hardware register.
  pav_sched_node **grf_write;
  uint32_t grf_slots;
  uint32_t payload_count;
  pav_schedule_mode mode;
  // Per block: the virtual registers live in and out, and the payload registers live out.
  block_bits live_in, live_out, payload_live_out;
  std::vector<bool> written;
  std::vector<int32_t> reads_remaining;
  std::vector<int32_t> payload_reads_remaining;
  // Per node (by number), what the forward dependency walk found of its flags and accumulator
  // use, for the backward walk.
  struct node_facts {
    uint8_t flags_read, flags_written;
    bool reads_acc, writes_acc;
  } *facts;
  // Trackers of one dependency pass.
  pav_sched_node *mrf_write[MRF_COUNT];
  pav_sched_node *flag_write[FLAG_BYTES];
  pav_sched_node *fixed_grf_write;
  pav_sched_node *accumulator_write;
  // Memory order only (the pressure mode's graph): a write to memory pins no instruction but the
  // other messages, which keep their order through the last message seen.
  bool memory_order_only;
  pav_sched_node *last_message;
};

namespace {

pav_scalar_insn *scalar_of(const pav_sched_node *n) { return static_cast<pav_scalar_insn *>(n->insn); }

bool reads_across_channels(const pav_scalar_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_CLUSTER_BROADCAST:
  case PAV_OPCODE_READ_SR_REG:
  case PAV_OPCODE_FIND_LIVE_CHANNEL:
  case PAV_OPCODE_FIND_LAST_LIVE_CHANNEL:
  case PAV_OPCODE_LOAD_LIVE_CHANNELS:
  case PAV_OPCODE_BROADCAST:
  case PAV_OPCODE_SHUFFLE:
    return true;
  default:
    for (unsigned i = 0; i < insn->sources; i++)
      if (insn->src[i].hw.file == PAV_VGRF && insn->src[i].stride == 0)
        return true;
    return false;
  }
}

bool other_arf(const pav_scalar_reg &r) {
  return r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && !pav_reg_is_null_arf(r.hw) &&
         !pav_reg_is_accumulator(r.hw);
}

// The table slots of the first regs registers of a VGRF (or, after allocation, GRF) operand:
// registers 0 .. (the count returned) - 1 of it have slots first, first + 1, ...; the others
// (past the virtual register or the table) none.
uint32_t slot_span(const pav_fs_scheduler *s, const pav_scalar_reg &r, unsigned regs, int64_t *first) {
  int64_t slot, end = int64_t(s->grf_slots);
  if (r.hw.file == PAV_GENERAL_REGISTER_FILE) {
    if (!s->post_reg_alloc)
      return 0;
    slot = int64_t(r.hw.nr * 32 + r.hw.subnr + r.offset) / 32;
  } else if (s->post_reg_alloc) {
    slot = int64_t(r.hw.nr) + r.offset / 32;
  } else {
    if (r.hw.nr >= s->v->alloc.count)
      return 0;
    const int64_t in_vgrf = r.offset / 32;
    slot = int64_t(s->v->alloc.offsets[r.hw.nr]) + in_vgrf;
    end = std::min(end, slot - in_vgrf + int64_t(s->v->alloc.sizes[r.hw.nr]));
  }
  *first = slot;
  return slot < end ? uint32_t(std::min<int64_t>(regs, end - slot)) : 0;
}

bool uses_table(const pav_fs_scheduler *s, const pav_scalar_reg &r) {
  return r.hw.file == PAV_VGRF || (s->post_reg_alloc && r.hw.file == PAV_GENERAL_REGISTER_FILE);
}

// Before allocation only the registers the block writes hold entries: clears them.
void clear_block_writes(pav_fs_scheduler *s) {
  for (pav_sched_node *n = s->block_first; n < s->block_end; n++) {
    const pav_scalar_reg &d = scalar_of(n)->dst;
    if (d.hw.file != PAV_VGRF || d.hw.nr >= s->v->alloc.count)
      continue;
    const uint32_t base = s->v->alloc.offsets[d.hw.nr];
    for (uint32_t k = 0; k < s->v->alloc.sizes[d.hw.nr] && base + k < s->grf_slots; k++)
      s->grf_write[base + k] = nullptr;
  }
}

// Before allocation the register table is clear when a block's walks begin (it starts out
// clear, and each block clears what it wrote when its backward walk ends), so that a program
// of many blocks and registers is not cleared whole per block.
void clear_trackers(pav_fs_scheduler *s, bool forward_done) {
  memset(s->mrf_write, 0, sizeof(s->mrf_write));
  memset(s->flag_write, 0, sizeof(s->flag_write));
  s->fixed_grf_write = nullptr;
  s->accumulator_write = nullptr;
  s->last_message = nullptr;
  if (s->post_reg_alloc)
    std::fill(s->grf_write, s->grf_write + s->grf_slots, nullptr);
  else if (forward_done)
    clear_block_writes(s);
}

// Anything but a native non-send instruction: messages and the virtual instructions that become
// them or read state (kept in their order in the pressure mode's graph).
bool is_message(const pav_scalar_insn *insn) {
  return insn->opcode >= PAV_NUM_NATIVE_OPCODES || insn->opcode == PAV_OPCODE_SEND ||
         insn->opcode == PAV_OPCODE_SENDC || insn->mlen != 0;
}

// A barrier whose only visible effect is on memory: a message that writes memory (or orders it)
// and does not end the thread. Instructions that change how later ones compute (rounding and
// float modes), fences of the scheduler, thread barriers and the end of the thread stay barriers.
bool writes_memory_only(const pav_scalar_insn *insn) {
  if (insn->eot)
    return false;
  switch (insn->opcode) {
  case PAV_OPCODE_SEND:
  case PAV_OPCODE_SENDC:
  case PAV_OPCODE_VIRTUAL_SEND:
  case PAV_OPCODE_UNTYPED_ATOMIC:
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
  case PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
    return true;
  default:
    return false;
  }
}

// Message registers m .. of an MRF destination.
template <typename F> void for_each_mrf_written(const pav_scalar_insn *insn, F &&fn) {
  const uint32_t nr = insn->dst.hw.nr;
  const uint32_t m = nr & ~COMPR4;
  fn(m);
  if (insn->exec_size == 16)
    fn((nr & COMPR4) ? m + 4 : m + 1);
}

// The flag bytes of a mask, lowest first.
template <typename F> void for_each_flag_byte(uint32_t mask, F &&fn) {
  for (uint32_t m = mask & ((1u << FLAG_BYTES) - 1); m; m &= m - 1)
    fn(unsigned(__builtin_ctz(m)));
}

void calculate_deps(pav_fs_scheduler *s) {
  const korva_device_info *devinfo = s->devinfo;
  clear_trackers(s, false);
  for (pav_sched_node *n = s->block_first; n < s->block_end; n++) {
    const pav_scalar_insn *insn = scalar_of(n);
    if (n->barrier)
      pav_sched_add_barrier_deps(s, n);
    if (s->memory_order_only && is_message(insn)) {
      pav_sched_add_dep(s, s->last_message, n, 0);
      s->last_message = n;
    }
    if (insn->opcode == PAV_OPCODE_HALT || insn->opcode == PAV_OPCODE_HALT_TARGET)
      for (pav_sched_node *p = s->block_first; p < n; p++)
        if (reads_across_channels(scalar_of(p)))
          pav_sched_add_dep(s, p, n, 0);
    for (unsigned i = 0; i < insn->sources; i++) {
      const pav_scalar_reg &src = insn->src[i];
      if (uses_table(s, src)) {
        int64_t first = 0;
        const uint32_t regs = slot_span(s, src, pav_scalar_insn_src_regs_read(insn, i), &first);
        for (uint32_t k = 0; k < regs; k++)
          pav_sched_add_dep(s, s->grf_write[first + k], n);
      } else if (src.hw.file == PAV_GENERAL_REGISTER_FILE) {
        pav_sched_add_dep(s, s->fixed_grf_write, n);
      } else if (src.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(src.hw)) {
        pav_sched_add_dep(s, s->accumulator_write, n);
      } else if (other_arf(src)) {
        pav_sched_add_barrier_deps(s, n);
      }
    }
    if (insn->base_mrf >= 0)
      for (unsigned m = unsigned(insn->base_mrf); m < unsigned(insn->base_mrf) + insn->mlen && m < MRF_COUNT; m++)
        pav_sched_add_dep(s, s->mrf_write[m], n);
    pav_fs_scheduler::node_facts &facts = s->facts[n - s->nodes];
    facts.flags_read = uint8_t(pav_scalar_insn_flags_read_mask(insn, devinfo));
    for_each_flag_byte(facts.flags_read, [&](unsigned b) { pav_sched_add_dep(s, s->flag_write[b], n); });
    facts.reads_acc = pav_insn_reads_acc_implicitly(insn);
    if (facts.reads_acc)
      pav_sched_add_dep(s, s->accumulator_write, n);

    const pav_scalar_reg &dst = insn->dst;
    if (uses_table(s, dst)) {
      int64_t first = 0;
      const uint32_t regs = slot_span(s, dst, pav_scalar_insn_dst_regs_written(insn), &first);
      for (uint32_t k = 0; k < regs; k++) {
        pav_sched_add_dep(s, s->grf_write[first + k], n);
        s->grf_write[first + k] = n;
      }
    } else if (dst.hw.file == PAV_GENERAL_REGISTER_FILE) {
      pav_sched_add_dep(s, s->fixed_grf_write, n);
      s->fixed_grf_write = n;
    } else if (dst.hw.file == PAV_MESSAGE_REGISTER_FILE) {
      for_each_mrf_written(insn, [&](uint32_t m) {
        if (m < MRF_COUNT) {
          pav_sched_add_dep(s, s->mrf_write[m], n);
          s->mrf_write[m] = n;
        }
      });
    } else if (dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(dst.hw)) {
      pav_sched_add_dep(s, s->accumulator_write, n);
      s->accumulator_write = n;
    } else if (other_arf(dst)) {
      pav_sched_add_barrier_deps(s, n);
    }
    if (insn->mlen && insn->base_mrf >= 0)
      for (unsigned i = 0; i < pav_scalar_insn_implied_mrf_count(insn); i++) {
        const unsigned m = unsigned(insn->base_mrf) + i;
        if (m < MRF_COUNT) {
          pav_sched_add_dep(s, s->mrf_write[m], n);
          s->mrf_write[m] = n;
        }
      }
    facts.flags_written = uint8_t(pav_scalar_insn_flags_written_mask(insn, devinfo));
    for_each_flag_byte(facts.flags_written, [&](unsigned b) {
      pav_sched_add_dep(s, s->flag_write[b], n, 0);
      s->flag_write[b] = n;
    });
    facts.writes_acc = pav_insn_writes_acc(insn, devinfo) && !pav_reg_is_accumulator(dst.hw);
    if (facts.writes_acc) {
      pav_sched_add_dep(s, s->accumulator_write, n);
      s->accumulator_write = n;
    }
  }

  // Backward: each read before the next write of what it reads.
  clear_trackers(s, true);
  for (pav_sched_node *n = s->block_end; n != s->block_first;) {
    n--;
    const pav_scalar_insn *insn = scalar_of(n);
    for (unsigned i = 0; i < insn->sources; i++) {
      const pav_scalar_reg &src = insn->src[i];
      if (uses_table(s, src)) {
        int64_t first = 0;
        const uint32_t regs = slot_span(s, src, pav_scalar_insn_src_regs_read(insn, i), &first);
        for (uint32_t k = 0; k < regs; k++)
          pav_sched_add_dep(s, n, s->grf_write[first + k], 0);
      } else if (src.hw.file == PAV_GENERAL_REGISTER_FILE) {
        if (s->fixed_grf_write)
          pav_sched_add_dep(s, n, s->fixed_grf_write, 0);
      } else if (src.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(src.hw)) {
        if (s->accumulator_write)
          pav_sched_add_dep(s, n, s->accumulator_write, 0);
      } else if (other_arf(src)) {
        pav_sched_add_barrier_deps(s, n);
      }
    }
    if (insn->base_mrf >= 0)
      for (unsigned m = unsigned(insn->base_mrf); m < unsigned(insn->base_mrf) + insn->mlen && m < MRF_COUNT; m++)
        if (s->mrf_write[m])
          pav_sched_add_dep(s, n, s->mrf_write[m], 2);
    const pav_fs_scheduler::node_facts &facts = s->facts[n - s->nodes];
    for_each_flag_byte(facts.flags_read, [&](unsigned b) { pav_sched_add_dep(s, n, s->flag_write[b], n->latency); });
    if (facts.reads_acc && s->accumulator_write)
      pav_sched_add_dep(s, n, s->accumulator_write, n->latency);

    const pav_scalar_reg &dst = insn->dst;
    if (uses_table(s, dst)) {
      int64_t first = 0;
      const uint32_t regs = slot_span(s, dst, pav_scalar_insn_dst_regs_written(insn), &first);
      for (uint32_t k = 0; k < regs; k++)
        s->grf_write[first + k] = n;
    } else if (dst.hw.file == PAV_GENERAL_REGISTER_FILE) {
      s->fixed_grf_write = n;
    } else if (dst.hw.file == PAV_MESSAGE_REGISTER_FILE) {
      for_each_mrf_written(insn, [&](uint32_t m) {
        if (m < MRF_COUNT)
          s->mrf_write[m] = n;
      });
    } else if (dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(dst.hw)) {
      s->accumulator_write = n;
    } else if (other_arf(dst)) {
      pav_sched_add_barrier_deps(s, n);
    }
    if (insn->mlen && insn->base_mrf >= 0)
      for (unsigned i = 0; i < pav_scalar_insn_implied_mrf_count(insn); i++)
        if (unsigned(insn->base_mrf) + i < MRF_COUNT)
          s->mrf_write[unsigned(insn->base_mrf) + i] = n;
    for_each_flag_byte(facts.flags_written, [&](unsigned b) { s->flag_write[b] = n; });
    if (facts.writes_acc)
      s->accumulator_write = n;
  }
  if (!s->post_reg_alloc)
    clear_block_writes(s);
}

pav_fs_scheduler *create(pav_fs_visitor *v, void *mem_ctx, bool post, bool memory_order_only = false) {
  pav_backend_shader_ensure_cfg(v);
  auto *s = static_cast<pav_fs_scheduler *>(memctx_zalloc(mem_ctx, sizeof(pav_fs_scheduler)));
  if (!s)
    util_alloc_abort("scheduler");
  new (s) pav_fs_scheduler();
  memctx_set_destructor(s, [](void *p) { static_cast<pav_fs_scheduler *>(p)->~pav_fs_scheduler(); });
  s->mem_ctx = memctx_create(s);
  s->v = v;
  s->devinfo = v->devinfo;
  s->post_reg_alloc = post;
  s->memory_order_only = memory_order_only;
  s->mode = PAV_SCHEDULE_NONE;
  s->payload_count = v->first_free_grf;
  nir_seq_list_init(&s->ready);
  uint32_t count = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *) { count++; });
  s->node_count = count;
  s->nodes = static_cast<pav_sched_node *>(
      memctx_zalloc_array(s->mem_ctx, sizeof(pav_sched_node), count ? count : 1));
  // Before allocation every register of every virtual register has a slot of its own; after
  // it, every hardware register (and what an operand of the last ones reaches past them).
  s->grf_slots = post ? std::max<uint32_t>(v->alloc.count, 128) + 32 : v->alloc.total_size + 1;
  s->grf_write = static_cast<pav_sched_node **>(
      memctx_zalloc_array(s->mem_ctx, sizeof(pav_sched_node *), s->grf_slots));
  s->facts = static_cast<pav_fs_scheduler::node_facts *>(
      memctx_alloc_array(s->mem_ctx, sizeof(pav_fs_scheduler::node_facts), count ? count : 1));
  if (!s->nodes || !s->grf_write || !s->facts)
    util_alloc_abort("scheduler");
  uint32_t k = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    pav_sched_node *n = &s->nodes[k++];
    pav_sched_node_init(n, insn);
    if (memory_order_only && n->barrier && writes_memory_only(insn))
      n->barrier = false;
    if (post)
      pav_sched_latency(n, s->devinfo);
    else
      n->latency = 1;
  });
  return s;
}

void build_blocks(pav_fs_scheduler *s) {
  pav_fs_visitor *v = s->v;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_sched_set_block(s, v->cfg->blocks[b]);
    for (pav_sched_node *n = s->block_first; n < s->block_end; n++)
      n->issue_cycles = pav_fs_sched_issue_cycles(v, scalar_of(n));
    calculate_deps(s);
    pav_sched_compute_paths(s);
  }
}

void setup_pressure_sets(pav_fs_scheduler *s) {
  pav_fs_visitor *v = s->v;
  const pav_scalar_liveness *live = pav_fs_liveness(v);
  pav_cfg_settle_ips(v->cfg);
  const int32_t blocks = v->cfg->num_blocks;
  const uint32_t vgrfs = v->alloc.count;
  s->live_in.reset(size_t(blocks), vgrfs);
  s->live_out.reset(size_t(blocks), vgrfs);
  s->payload_live_out.reset(size_t(blocks), s->payload_count);
  // The virtual registers of the variables set in a block's bitset (only the set bits visited).
  auto mark_vgrfs = [&](const uint32_t *set, block_bits &vgrf_sets, size_t b) {
    for (int32_t w = 0; w < live->words_per_set; w++)
      for (uint32_t bits = set[w]; bits; bits &= bits - 1) {
        const int32_t var = w * 32 + __builtin_ctz(bits);
        if (var >= live->var_count)
          break;
        const uint32_t r = uint32_t(live->var_vgrf[var]);
        if (r < vgrfs)
          vgrf_sets.set(b, r);
      }
  };
  for (int32_t b = 0; b < blocks && live->blocks; b++) {
    mark_vgrfs(live->blocks[b].live_in, s->live_in, size_t(b));
    mark_vgrfs(live->blocks[b].live_out, s->live_out, size_t(b));
  }
  // A register whose range reaches from block b (ending at or after its first ip) into block
  // b + 1 (starting at or before its last ip) is live out of b and into b + 1. The blocks' ips
  // ascend, so these b are one run: from the first block ending at or after the range's start,
  // while the next block starts within it.
  pav_bblock *const *cfg_blocks = v->cfg->blocks;
  for (uint32_t r = 0; r < vgrfs && int32_t(r) < live->vgrf_count; r++) {
    const int32_t first = live->vgrf_first_ip[r], last = live->vgrf_last_ip[r];
    if (first > last)
      continue;
    int32_t b = int32_t(std::partition_point(cfg_blocks, cfg_blocks + blocks,
                                             [&](const pav_bblock *a) { return a->end_ip < first; }) -
                        cfg_blocks);
    for (; b + 1 < blocks && cfg_blocks[b + 1]->start_ip <= last; b++) {
      s->live_in.set(size_t(b + 1), r);
      s->live_out.set(size_t(b), r);
    }
  }
  std::vector<int> last_use(s->payload_count, -1);
  if (s->payload_count)
    pav_fs_payload_last_uses(v, s->payload_count, last_use.data());
  for (uint32_t p = 0; p < s->payload_count; p++) {
    if (last_use[p] < 0)
      continue;
    for (int32_t b = 0; b < blocks; b++)
      if (v->cfg->blocks[b]->end_ip <= last_use[p])
        s->payload_live_out.set(size_t(b), p);
  }
  s->written.assign(vgrfs, false);
  s->reads_remaining.assign(vgrfs, 0);
  s->payload_reads_remaining.assign(s->payload_count, 0);
}

// The distinct sources of an instruction, by register equality.
template <typename F> void for_each_distinct_src(const pav_scalar_insn *insn, F &&fn) {
  for (unsigned i = 0; i < insn->sources; i++) {
    bool seen = false;
    for (unsigned j = 0; j < i && !seen; j++)
      seen = pav_scalar_reg_equal(insn->src[i], insn->src[j]);
    if (!seen)
      fn(i, insn->src[i]);
  }
}

template <typename F> void for_each_payload_reg(const pav_fs_scheduler *s, const pav_scalar_insn *insn,
                                                unsigned i, F &&fn) {
  const pav_scalar_reg &src = insn->src[i];
  if (src.hw.file != PAV_GENERAL_REGISTER_FILE || src.hw.nr >= s->payload_count)
    return;
  const unsigned regs = pav_scalar_insn_src_regs_read(insn, i);
  for (unsigned k = 0; k < regs; k++)
    if (src.hw.nr + k < s->payload_count)
      fn(src.hw.nr + k);
}

void count_reads(pav_fs_scheduler *s) {
  for (pav_sched_node *n = s->block_first; n < s->block_end; n++)
    for_each_distinct_src(scalar_of(n), [&](unsigned i, const pav_scalar_reg &src) {
      if (src.hw.file == PAV_VGRF && src.hw.nr < s->reads_remaining.size())
        s->reads_remaining[src.hw.nr]++;
      for_each_payload_reg(s, scalar_of(n), i, [&](uint32_t p) { s->payload_reads_remaining[p]++; });
    });
}

int32_t pressure_benefit(const pav_fs_scheduler *s, const pav_sched_node *n) {
  const pav_scalar_insn *insn = scalar_of(n);
  const size_t b = size_t(s->block->num);
  int32_t benefit = 0;
  const pav_scalar_reg &dst = insn->dst;
  if (dst.hw.file == PAV_VGRF && dst.hw.nr < s->written.size() && !s->live_in.test(b, dst.hw.nr) &&
      !s->written[dst.hw.nr])
    benefit -= int32_t(s->v->alloc.sizes[dst.hw.nr]);
  for_each_distinct_src(insn, [&](unsigned i, const pav_scalar_reg &src) {
    if (src.hw.file == PAV_VGRF && src.hw.nr < s->written.size() && !s->live_out.test(b, src.hw.nr) &&
        s->reads_remaining[src.hw.nr] == 1)
      benefit += int32_t(s->v->alloc.sizes[src.hw.nr]);
    for_each_payload_reg(s, insn, i, [&](uint32_t p) {
      if (!s->payload_live_out.test(b, p) && s->payload_reads_remaining[p] == 1)
        benefit++;
    });
  });
  return benefit;
}

void consume_reads(pav_fs_scheduler *s, const pav_scalar_insn *insn) {
  if (insn->dst.hw.file == PAV_VGRF && insn->dst.hw.nr < s->written.size())
    s->written[insn->dst.hw.nr] = true;
  for_each_distinct_src(insn, [&](unsigned i, const pav_scalar_reg &src) {
    if (src.hw.file == PAV_VGRF && src.hw.nr < s->reads_remaining.size())
      s->reads_remaining[src.hw.nr]--;
    for_each_payload_reg(s, insn, i, [&](uint32_t p) { s->payload_reads_remaining[p]--; });
  });
}

int32_t exit_time(const pav_sched_node *n) {
  return n->nearest_exit ? n->nearest_exit->ready_time : INT32_MAX;
}

pav_sched_node *choose(pav_fs_scheduler *s) {
  pav_sched_node *chosen = nullptr;
  const bool pressure = s->mode == PAV_SCHEDULE_NON_LIFO || s->mode == PAV_SCHEDULE_LIFO;
  int32_t chosen_benefit = 0;
  for (nir_seq_link *l = nir_seq_list_first(&s->ready); l; l = nir_seq_link_next(l)) {
    pav_sched_node *n = pav_sched_node_of_link(l);
    if (!chosen) {
      chosen = n;
      chosen_benefit = pressure ? pressure_benefit(s, n) : 0;
      continue;
    }
    if (!pressure) {
      const int32_t ne = exit_time(n), ce = exit_time(chosen);
      if (ne < ce || (ne == ce && n->ready_time < chosen->ready_time))
        chosen = n;
      continue;
    }
    const int32_t b = pressure_benefit(s, n), c = chosen_benefit;
    bool take = false, decided = false;
    if (b > 0 && b > c) {
      take = decided = true;
    } else if (c > 0 && b < c) {
      decided = true;
    }
    if (!decided && s->mode == PAV_SCHEDULE_LIFO && n->release_round != chosen->release_round) {
      take = n->release_round > chosen->release_round;
      decided = true;
    }
    if (!decided && s->devinfo->ver < 7) {
      const bool n_narrow = n->insn->size_written <= 4u * n->insn->exec_size;
      const bool c_narrow = chosen->insn->size_written <= 4u * chosen->insn->exec_size;
      if (n_narrow && !c_narrow) {
        take = decided = true;
      } else if (n->insn->size_written > chosen->insn->size_written) {
        decided = true;
      }
    }
    if (!decided && n->path_length != chosen->path_length) {
      take = n->path_length > chosen->path_length;
      decided = true;
    }
    if (!decided && n->nearest_exit && exit_time(n) < exit_time(chosen))
      take = true;
    if (take) {
      chosen = n;
      chosen_benefit = b;
    }
  }
  return chosen;
}

pav_sched_node *choose_fs(pav_list_scheduler *s) { return choose(static_cast<pav_fs_scheduler *>(s)); }

void picked_fs(pav_list_scheduler *s, pav_sched_node *n) {
  if (!s->post_reg_alloc)
    consume_reads(static_cast<pav_fs_scheduler *>(s), scalar_of(n));
}

// The pressure mode schedules a block from its end: a node is ready when every node that
// depends on it is placed, and the ready node that leaves the fewest registers live above it is
// placed next (the last writer of a register ends its range, a read of a register not yet live
// starts one); a tie goes to the node released last (finishing one chain of values before the
// next), then to the later one in the block's order.
struct bottom_up_block {
  std::vector<uint32_t> parent_first, parents; // the block's edges reversed, by node
  std::vector<int32_t> children_left;
  std::vector<uint32_t> ready;                 // node indices in the block
  std::vector<int32_t> released;               // the round in which each node became ready
  std::vector<uint32_t> writers_left;          // per virtual register: unplaced writers in the block
  std::vector<bool> live;                      // per virtual register: live below the placed point
};

int32_t bottom_up_benefit(const pav_fs_scheduler *s, const bottom_up_block &u, const pav_scalar_insn *insn) {
  const size_t b = size_t(s->block->num);
  const uint32_t vgrfs = s->v->alloc.count;
  int32_t benefit = 0;
  const pav_scalar_reg &dst = insn->dst;
  const bool dst_vgrf = dst.hw.file == PAV_VGRF && dst.hw.nr < vgrfs;
  if (dst_vgrf && u.live[dst.hw.nr] && u.writers_left[dst.hw.nr] == 1 && !s->live_in.test(b, dst.hw.nr))
    benefit += int32_t(s->v->alloc.sizes[dst.hw.nr]);
  for_each_distinct_src(insn, [&](unsigned, const pav_scalar_reg &src) {
    if (src.hw.file != PAV_VGRF || src.hw.nr >= vgrfs || u.live[src.hw.nr])
      return;
    if (dst_vgrf && src.hw.nr == dst.hw.nr && benefit > 0)
      benefit -= int32_t(s->v->alloc.sizes[src.hw.nr]); // stays live: no gain
    else if (!(dst_vgrf && src.hw.nr == dst.hw.nr))
      benefit -= int32_t(s->v->alloc.sizes[src.hw.nr]);
  });
  return benefit;
}

void bottom_up_place(const pav_fs_scheduler *s, bottom_up_block &u, const pav_scalar_insn *insn) {
  const size_t b = size_t(s->block->num);
  const uint32_t vgrfs = s->v->alloc.count;
  const pav_scalar_reg &dst = insn->dst;
  if (dst.hw.file == PAV_VGRF && dst.hw.nr < vgrfs && --u.writers_left[dst.hw.nr] == 0 &&
      !s->live_in.test(b, dst.hw.nr))
    u.live[dst.hw.nr] = false;
  for (unsigned i = 0; i < insn->sources; i++)
    if (insn->src[i].hw.file == PAV_VGRF && insn->src[i].hw.nr < vgrfs)
      u.live[insn->src[i].hw.nr] = true;
}

void schedule_block_bottom_up(pav_fs_scheduler *s, bottom_up_block &u) {
  const uint32_t count = s->block_node_count;
  pav_sched_node *const first = s->block_first;
  const size_t b = size_t(s->block->num);
  const uint32_t vgrfs = s->v->alloc.count;
  u.parent_first.assign(size_t(count) + 1, 0);
  u.children_left.assign(count, 0);
  for (uint32_t i = 0; i < count; i++)
    for (uint32_t k = 0; k < first[i].child_count; k++) {
      const pav_sched_node *c = first[i].children[k].child;
      if (c >= first && c < s->block_end) {
        u.parent_first[size_t(c - first) + 1]++;
        u.children_left[i]++;
      }
    }
  for (uint32_t i = 0; i < count; i++)
    u.parent_first[i + 1] += u.parent_first[i];
  u.parents.assign(u.parent_first[count], 0);
  std::vector<uint32_t> fill(u.parent_first.begin(), u.parent_first.end() - 1);
  for (uint32_t i = 0; i < count; i++)
    for (uint32_t k = 0; k < first[i].child_count; k++) {
      const pav_sched_node *c = first[i].children[k].child;
      if (c >= first && c < s->block_end)
        u.parents[fill[size_t(c - first)]++] = i;
    }
  u.writers_left.assign(vgrfs, 0);
  u.live.assign(vgrfs, false);
  for (uint32_t r = 0; r < vgrfs; r++)
    u.live[r] = s->live_out.test(b, r);
  for (uint32_t i = 0; i < count; i++) {
    const pav_scalar_reg &dst = scalar_of(&first[i])->dst;
    if (dst.hw.file == PAV_VGRF && dst.hw.nr < vgrfs)
      u.writers_left[dst.hw.nr]++;
  }
  u.ready.clear();
  u.released.assign(count, 0);
  for (uint32_t i = 0; i < count; i++)
    if (u.children_left[i] == 0)
      u.ready.push_back(i);
  std::vector<uint32_t> order;
  order.reserve(count);
  int32_t round = 1;
  while (!u.ready.empty()) {
    size_t best = 0;
    int32_t best_benefit = INT32_MIN;
    for (size_t k = 0; k < u.ready.size(); k++) {
      const uint32_t i = u.ready[k];
      const int32_t benefit = bottom_up_benefit(s, u, scalar_of(&first[i]));
      const uint32_t bi = u.ready[best];
      if (benefit > best_benefit ||
          (benefit == best_benefit && (u.released[i] > u.released[bi] ||
                                       (u.released[i] == u.released[bi] && i > bi)))) {
        best = k;
        best_benefit = benefit;
      }
    }
    const uint32_t i = u.ready[best];
    u.ready[best] = u.ready.back();
    u.ready.pop_back();
    order.push_back(i);
    bottom_up_place(s, u, scalar_of(&first[i]));
    for (uint32_t k = u.parent_first[i]; k < u.parent_first[i + 1]; k++) {
      const uint32_t p = u.parents[k];
      if (--u.children_left[p] == 0) {
        u.released[p] = round;
        u.ready.push_back(p);
      }
    }
    round++;
  }
  if (order.size() != count) {
    fprintf(stderr, "internal compiler error: the scheduler left %u of %u instructions of block %d\n",
            unsigned(count - order.size()), unsigned(count), int(s->block->num));
    abort();
  }
  nir_seq_list_init(&s->block->instructions);
  for (size_t k = order.size(); k-- > 0;) {
    nir_seq_list_push_tail(&s->block->instructions, first[order[k]].insn);
    s->reordered |= order[k] != uint32_t(order.size() - 1 - k);
  }
}

void run_blocks(pav_fs_scheduler *s) {
  pav_fs_visitor *v = s->v;
  if (!s->post_reg_alloc) {
    std::fill(s->written.begin(), s->written.end(), false);
    std::fill(s->reads_remaining.begin(), s->reads_remaining.end(), 0);
    std::fill(s->payload_reads_remaining.begin(), s->payload_reads_remaining.end(), 0);
  }
  bottom_up_block bottom_up;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_sched_set_block(s, v->cfg->blocks[b]);
    s->time = 0;
    s->release_round = 1;
    if (s->mode == PAV_SCHEDULE_PRESSURE) {
      schedule_block_bottom_up(s, bottom_up);
      continue;
    }
    if (!s->post_reg_alloc)
      count_reads(s);
    pav_sched_schedule_block(s, choose_fs, picked_fs);
  }
}

} // namespace

pav_fs_scheduler *pav_fs_schedule_pre_ra(pav_fs_visitor *v, void *mem_ctx) {
  pav_fs_scheduler *s = create(v, mem_ctx, false);
  setup_pressure_sets(s);
  build_blocks(s);
  return s;
}

namespace {

// A write of one immediate channel (NoMask, no predicate or modifiers) into a virtual register.
bool writes_one_constant(const pav_scalar_insn *insn) {
  return insn->opcode == PAV_OPCODE_MOV && insn->sources == 1 && insn->exec_size == 1 &&
         insn->src[0].hw.file == PAV_IMMEDIATE_VALUE && insn->dst.hw.file == PAV_VGRF &&
         insn->no_mask && !insn->predicate && !insn->cond_mod && !insn->saturate;
}

// Moves the writes of registers that hold only constants, each byte written once in the whole
// program by such a write (the constants one register gathers), to the start of their blocks
// (after the flow control that opens a block). The register-granular graph would otherwise order
// every read of one of its constants before the write of the next, which holds the products of
// a constant live until every product of the constant before it is made. Each byte keeps its one
// value, which nothing reads before it is written but the same write's in an earlier pass of a
// loop. Returns whether an instruction moved.
bool hoist_constant_writes(pav_fs_visitor *v) {
  const uint32_t vgrfs = v->alloc.count;
  std::vector<bool> constant(vgrfs, true);
  std::vector<std::vector<bool>> bytes(vgrfs);
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    const pav_scalar_reg &d = insn->dst;
    if (d.hw.file != PAV_VGRF || d.hw.nr >= vgrfs || !constant[d.hw.nr])
      return;
    if (!writes_one_constant(insn)) {
      constant[d.hw.nr] = false;
      return;
    }
    std::vector<bool> &b = bytes[d.hw.nr];
    b.resize(size_t(v->alloc.sizes[d.hw.nr]) * 32, false);
    const unsigned size = pav_reg_type_byte_size(d.hw.type);
    for (unsigned k = 0; k < size; k++) {
      const size_t at = size_t(d.offset) + k;
      if (at >= b.size() || b[at]) {
        constant[d.hw.nr] = false;
        return;
      }
      b[at] = true;
    }
  });
  bool moved = false;
  for (int32_t bi = 0; bi < v->cfg->num_blocks; bi++) {
    nir_seq_list *list = &v->cfg->blocks[bi]->instructions;
    nir_seq_link *anchor = nullptr; // the constant writes go after it (the list's start: null)
    nir_seq_link *l = nir_seq_list_first(list);
    while (l && pav_sched_is_barrier(static_cast<pav_ir_insn *>(l))) {
      anchor = l;
      l = nir_seq_link_next(l);
    }
    while (l) {
      nir_seq_link *next = nir_seq_link_next(l);
      auto *insn = static_cast<pav_scalar_insn *>(static_cast<pav_ir_insn *>(l));
      if (writes_one_constant(insn) && insn->dst.hw.nr < vgrfs && constant[insn->dst.hw.nr]) {
        const bool in_place = anchor ? nir_seq_link_next(anchor) == l : nir_seq_list_first(list) == l;
        if (!in_place) {
          nir_seq_link_remove(l);
          if (anchor)
            nir_seq_link_insert_after(anchor, l);
          else
            nir_seq_list_push_head(list, l);
          moved = true;
        }
        anchor = l;
      }
      l = next;
    }
  }
  if (moved)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return moved;
}

} // namespace

pav_fs_scheduler *pav_fs_schedule_pre_ra_memory_order(pav_fs_visitor *v, void *mem_ctx) {
  hoist_constant_writes(v);
  pav_fs_scheduler *s = create(v, mem_ctx, false, true);
  setup_pressure_sets(s);
  build_blocks(s);
  return s;
}

void pav_fs_schedule_run_mode(pav_fs_visitor *v, pav_fs_scheduler *scheduler, pav_schedule_mode mode) {
  if (mode == PAV_SCHEDULE_NONE)
    return;
  scheduler->mode = mode;
  scheduler->reordered = false;
  run_blocks(scheduler);
  // A program left in its order keeps its analyses (the allocation after reads its live
  // variables).
  if (scheduler->reordered)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
}

void pav_fs_schedule_post_ra(pav_fs_visitor *v) {
  void *ctx = memctx_create(nullptr);
  pav_fs_scheduler *s = create(v, ctx, true);
  build_blocks(s);
  s->mode = PAV_SCHEDULE_POST;
  run_blocks(s);
  memctx_free(ctx);
  v->drop_analyses(PAV_ANALYSIS_INSNS);
}

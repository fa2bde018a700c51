// The vec4 scheduler: dependency graphs per block from the hardware registers (VGRF numbers are
// hardware numbers by now), fixed registers, message registers read and implicitly filled, the
// flag register and the accumulator, with the barrier rules of the list scheduler; then each
// block is rebuilt taking the earliest-ready instruction first.
#include "korva/backend/vec4/ra/pav_vec4_schedule.h"

#include <algorithm>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ra/pav_fs_schedule.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Bounds mrf_write. The helpers and both walks below test a message register number against it
// before they index, so a number of 24 or more takes part in no dependency.
constexpr unsigned MRF_COUNT = 24;

// State for scheduling one program, block by block. Each *_write field holds the writer met last
// in the current walk over the block: the nearest earlier one when walking forward, the nearest
// later one when walking backward, null when there is none. calculate_deps fills these fields and
// the list scheduler then works from the edges alone.
struct vec4_scheduler : pav_list_scheduler {
  pav::vec4_visitor *v;
  pav_sched_node **grf_write; // by hardware register
  uint32_t grf_slots;
  pav_sched_node *mrf_write[MRF_COUNT];
  pav_sched_node *flag_write;
  // One tracker stands for all fixed general registers, so a write of one fixed register is
  // ordered against accesses of any other.
  pav_sched_node *fixed_grf_write;
  pav_sched_node *accumulator_write;
};

// The downcast holds because pav_vec4_schedule builds the nodes only from the blocks of a vec4
// visitor.
const pav_vec4_insn *vec4_of(const pav_sched_node *n) { return static_cast<const pav_vec4_insn *>(n->insn); }

// Opcodes that read g0 (the thread's header) without naming it.
bool reads_g0(unsigned opcode) {
  switch (opcode) {
  case PAV_OPCODE_TEX:
  case PAV_OPCODE_TXD:
  case PAV_OPCODE_TXF:
  case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXS:
  case PAV_OPCODE_TXF_CMS:
  case PAV_OPCODE_TXF_CMS_W:
  case PAV_OPCODE_TXF_MCS:
  case PAV_OPCODE_TG4:
  case PAV_OPCODE_TG4_OFFSET:
  case PAV_OPCODE_SAMPLEINFO:
  case PAV_OPCODE_GFX4_SCRATCH_READ:
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
  case PAV_OPCODE_PULL_CONSTANT_LOAD:
  case PAV_OPCODE_GET_INSTANCE_ID:
  case PAV_OPCODE_SET_PRIMITIVE_ID:
    return true;
  default:
    return false;
  }
}

bool is_acc(const pav_vec4_operand &r) {
  return r.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(r);
}

// Architecture registers that have no tracker here. An instruction that touches one becomes a full
// barrier; the null register is left out because it carries no value.
bool other_arf(const pav_vec4_operand &r) {
  return r.file == PAV_ARCHITECTURE_REGISTER_FILE && !pav_reg_is_null_arf(r) && !pav_reg_is_accumulator(r);
}

// Byte position and unit of an operand: 16-byte units for uniforms and immediates.
unsigned byte_offset(const pav_vec4_operand &r) {
  switch (r.file) {
  case PAV_IMMEDIATE_VALUE:
  case PAV_VGRF:
  case PAV_ATTR:
    return r.offset;
  case PAV_UNIFORM:
    return r.nr * 16 + r.offset;
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    // A fixed register also has a sub-register position: nr 1 with subnr 16 is byte 48.
    return r.nr * 32 + r.offset + r.subnr;
  default:
    return r.nr * 32 + r.offset;
  }
}

// Counts the registers touched, not just the bytes divided by the unit, because a read may start
// in the middle of one. 32 bytes from offset 16 give (16 + 32 + 31) / 32 = 2, while the same bytes
// from offset 0 give 1.
unsigned regs_read(const pav_vec4_insn *insn, unsigned i) {
  const pav_vec4_src &s = insn->src[i];
  const unsigned unit = s.file == PAV_UNIFORM || s.file == PAV_IMMEDIATE_VALUE ? 16 : 32;
  return (byte_offset(s) % unit + pav_vec4_insn_bytes_read(insn, i) + unit - 1) / unit;
}

unsigned regs_written(const pav_vec4_insn *insn) {
  return (byte_offset(insn->dst) % 32 + insn->size_written + 31) / 32;
}

// Message registers are read and filled implicitly by messages whose payload is not in
// general registers.
bool implicit_mrf_user(const pav_vec4_insn *insn) { return !pav_vec4_insn_is_grf_send(insn); }

// A predicated instruction consumes the flag register as its condition, while the unpack opcode
// reads it as data and needs no predicate for that.
bool reads_flag(const pav_vec4_insn *insn) {
  return insn->predicate != PAV_PREDICATE_NONE || insn->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2;
}

// Null for a register past the table. Callers test the result before using it, and such a register
// gets no edge.
pav_sched_node **grf_slot(vec4_scheduler *s, uint32_t reg) {
  return reg < s->grf_slots ? &s->grf_write[reg] : nullptr;
}

// Has to run before each walk: a node left over from the previous block or the opposite walk would
// produce edges that do not exist.
void clear_trackers(vec4_scheduler *s) {
  std::fill(s->grf_write, s->grf_write + s->grf_slots, nullptr);
  memset(s->mrf_write, 0, sizeof(s->mrf_write));
  s->flag_write = nullptr;
  s->fixed_grf_write = nullptr;
  s->accumulator_write = nullptr;
}

template <typename F> void for_each_mrf_read(const pav_vec4_insn *insn, F &&fn) {
  // The sign test comes before the casts, since a negative base_mrf would turn into a huge
  // unsigned number. With base_mrf 1 and mlen 3, the callback sees 1, 2 and 3.
  if (insn->mlen == 0 || insn->base_mrf < 0 || !implicit_mrf_user(insn))
    return;
  for (unsigned m = unsigned(insn->base_mrf); m < unsigned(insn->base_mrf) + insn->mlen && m < MRF_COUNT; m++)
    fn(m);
}

template <typename F> void for_each_mrf_implied(const pav_vec4_insn *insn, F &&fn) {
  if (insn->mlen == 0 || insn->base_mrf < 0 || !implicit_mrf_user(insn))
    return;
  // The number of registers filled is separate from mlen, which only counts the registers that the
  // message sends.
  for (unsigned i = 0; i < pav_vec4_message_register_writes(insn); i++)
    if (unsigned(insn->base_mrf) + i < MRF_COUNT)
      fn(unsigned(insn->base_mrf) + i);
}

// Builds the edges of the current block in two walks. The forward one orders each access behind
// the previous write of the same thing; the backward one orders each read ahead of the next write.
// Both look at the sources before recording the destination, so an instruction that reads and
// writes one register is tied to its neighbours and not to itself.
void calculate_deps(vec4_scheduler *s) {
  const korva_device_info *devinfo = s->devinfo;
  clear_trackers(s);
  for (pav_sched_node *n = s->block_first; n < s->block_end; n++) {
    const pav_vec4_insn *insn = vec4_of(n);
    if (n->barrier)
      pav_sched_add_barrier_deps(s, n);
    for (unsigned i = 0; i < 3; i++) {
      const pav_vec4_src &src = insn->src[i];
      if (src.file == PAV_VGRF) {
        for (unsigned k = 0; k < regs_read(insn, i); k++)
          if (pav_sched_node **w = grf_slot(s, src.nr + k))
            pav_sched_add_dep(s, *w, n);
      } else if (src.file == PAV_GENERAL_REGISTER_FILE) {
        pav_sched_add_dep(s, s->fixed_grf_write, n);
      } else if (is_acc(src)) {
        pav_sched_add_dep(s, s->accumulator_write, n);
      } else if (other_arf(src)) {
        pav_sched_add_barrier_deps(s, n);
      }
    }
    // Treated as a read of a fixed register, which keeps the message behind the latest fixed
    // write.
    if (reads_g0(insn->opcode))
      pav_sched_add_dep(s, s->fixed_grf_write, n);
    for_each_mrf_read(insn, [&](unsigned m) { pav_sched_add_dep(s, s->mrf_write[m], n); });
    if (reads_flag(insn))
      pav_sched_add_dep(s, s->flag_write, n);
    if (pav_insn_reads_acc_implicitly(insn))
      pav_sched_add_dep(s, s->accumulator_write, n);

    const pav_vec4_dst &dst = insn->dst;
    if (dst.file == PAV_VGRF) {
      for (unsigned k = 0; k < regs_written(insn); k++)
        if (pav_sched_node **w = grf_slot(s, dst.nr + k)) {
          // Write after write: without this edge two writes could swap and leave the older value
          // in the register.
          pav_sched_add_dep(s, *w, n);
          *w = n;
        }
    } else if (dst.file == PAV_MESSAGE_REGISTER_FILE) {
      if (dst.nr < MRF_COUNT) {
        pav_sched_add_dep(s, s->mrf_write[dst.nr], n);
        s->mrf_write[dst.nr] = n;
      }
    } else if (dst.file == PAV_GENERAL_REGISTER_FILE) {
      pav_sched_add_dep(s, s->fixed_grf_write, n);
      s->fixed_grf_write = n;
    } else if (is_acc(dst)) {
      pav_sched_add_dep(s, s->accumulator_write, n);
      s->accumulator_write = n;
    } else if (other_arf(dst)) {
      pav_sched_add_barrier_deps(s, n);
    }
    for_each_mrf_implied(insn, [&](unsigned m) {
      pav_sched_add_dep(s, s->mrf_write[m], n);
      s->mrf_write[m] = n;
    });
    if (pav_vec4_insn_writes_flag(insn, devinfo)) {
      // The explicit latency of 0 keeps the two flag writes in order without asking for a delay
      // between them.
      pav_sched_add_dep(s, s->flag_write, n, 0);
      s->flag_write = n;
    }
    // An explicit accumulator destination was recorded above. Handling it again here would find
    // this node in the tracker and make it depend on itself.
    if (pav_insn_writes_acc(insn, devinfo) && !is_acc(dst)) {
      pav_sched_add_dep(s, s->accumulator_write, n);
      s->accumulator_write = n;
    }
  }

  // Backward: each read before the next write of what it reads, with the reader's latency.
  clear_trackers(s);
  for (pav_sched_node *n = s->block_end; n != s->block_first;) {
    n--;
    const pav_vec4_insn *insn = vec4_of(n);
    for (unsigned i = 0; i < 3; i++) {
      const pav_vec4_src &src = insn->src[i];
      if (src.file == PAV_VGRF) {
        for (unsigned k = 0; k < regs_read(insn, i); k++)
          if (pav_sched_node **w = grf_slot(s, src.nr + k); w && *w)
            pav_sched_add_dep(s, n, *w, n->latency);
      } else if (src.file == PAV_GENERAL_REGISTER_FILE) {
        if (s->fixed_grf_write)
          pav_sched_add_dep(s, n, s->fixed_grf_write, n->latency);
      } else if (is_acc(src)) {
        if (s->accumulator_write)
          pav_sched_add_dep(s, n, s->accumulator_write, n->latency);
      } else if (other_arf(src)) {
        pav_sched_add_barrier_deps(s, n);
      }
    }
    // These edges carry a fixed 2, equal to the issue_cycles set for each node, and not the
    // latency of the message.
    for_each_mrf_read(insn, [&](unsigned m) {
      if (s->mrf_write[m])
        pav_sched_add_dep(s, n, s->mrf_write[m], 2);
    });
    if (reads_flag(insn) && s->flag_write)
      pav_sched_add_dep(s, n, s->flag_write, n->latency);
    if (pav_insn_reads_acc_implicitly(insn) && s->accumulator_write)
      pav_sched_add_dep(s, n, s->accumulator_write, n->latency);

    const pav_vec4_dst &dst = insn->dst;
    // Writes are only recorded in this walk, as the forward walk has already linked them to each
    // other.
    if (dst.file == PAV_VGRF) {
      for (unsigned k = 0; k < regs_written(insn); k++)
        if (pav_sched_node **w = grf_slot(s, dst.nr + k))
          *w = n;
    } else if (dst.file == PAV_MESSAGE_REGISTER_FILE) {
      if (dst.nr < MRF_COUNT)
        s->mrf_write[dst.nr] = n;
    } else if (dst.file == PAV_GENERAL_REGISTER_FILE) {
      s->fixed_grf_write = n;
    } else if (is_acc(dst)) {
      s->accumulator_write = n;
    } else if (other_arf(dst)) {
      pav_sched_add_barrier_deps(s, n);
    }
    for_each_mrf_implied(insn, [&](unsigned m) { s->mrf_write[m] = n; });
    if (pav_vec4_insn_writes_flag(insn, devinfo))
      s->flag_write = n;
    if (pav_insn_writes_acc(insn, devinfo) && !is_acc(dst))
      s->accumulator_write = n;
  }
}

// The earliest-ready node, the front-most among equals.
pav_sched_node *choose(pav_list_scheduler *s) {
  pav_sched_node *chosen = nullptr;
  for (nir_seq_link *l = nir_seq_list_first(&s->ready); l; l = nir_seq_link_next(l)) {
    pav_sched_node *n = pav_sched_node_of_link(l);
    // The strict comparison is what lets the front-most node win a tie; with <= the last one
    // would.
    if (!chosen || n->ready_time < chosen->ready_time)
      chosen = n;
  }
  return chosen;
}

} // namespace

// Needs finished register allocation, because VGRF numbers index the hardware register table
// directly. Nodes and trackers belong to one temporary context, while the instructions stay with
// the visitor.
void pav_vec4_schedule(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  void *ctx = memctx_create(nullptr);
  if (!ctx)
    util_alloc_abort("vec4 scheduler");
  vec4_scheduler *s = static_cast<vec4_scheduler *>(memctx_zalloc(ctx, sizeof(vec4_scheduler)));
  if (!s)
    util_alloc_abort("vec4 scheduler");
  s->mem_ctx = ctx;
  s->devinfo = v->devinfo;
  s->v = v;
  s->post_reg_alloc = true;
  nir_seq_list_init(&s->ready);
  uint32_t count = 0;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++)
    for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l))
      count++;
  s->node_count = count;
  // One slot per register the program uses, and what an operand of the last ones reaches past.
  s->grf_slots = std::max<uint32_t>(v->grf_count, 128) + 32;
  // An empty program still asks for one node, so the null test below never has to deal with a
  // zero-sized request.
  s->nodes = static_cast<pav_sched_node *>(memctx_zalloc_array(ctx, sizeof(pav_sched_node), count ? count : 1));
  s->grf_write = static_cast<pav_sched_node **>(memctx_zalloc_array(ctx, sizeof(pav_sched_node *), s->grf_slots));
  if (!s->nodes || !s->grf_write)
    util_alloc_abort("vec4 scheduler");
  uint32_t k = 0;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++)
    for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
      // Nodes are filled in the same traversal that counted them, so k stays within the array and
      // the nodes of a block lie next to each other in program order. The walks in calculate_deps
      // rely on that when they step by pointer.
      pav_sched_node *n = &s->nodes[k++];
      pav_sched_node_init(n, static_cast<pav_ir_insn *>(l));
      pav_sched_latency(n, s->devinfo);
    }
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_sched_set_block(s, v->cfg->blocks[b]);
    s->time = 0;
    s->release_round = 1;
    for (pav_sched_node *n = s->block_first; n < s->block_end; n++)
      n->issue_cycles = 2;
    // The order is fixed: path lengths are computed over the edges, and the block can be rebuilt
    // only when both exist.
    calculate_deps(s);
    pav_sched_compute_paths(s);
    pav_sched_schedule_block(s, choose, nullptr);
  }
  memctx_free(ctx);
  // Instructions have moved within their blocks, so analyses that depend on instruction order no
  // longer match.
  v->drop_analyses(PAV_ANALYSIS_INSNS);
}

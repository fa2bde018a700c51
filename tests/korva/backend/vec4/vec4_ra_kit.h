// The test kit of the vec4 allocation, payload and scheduling tests:
// - a generator of random vec4 programs reading a thread payload (straight code, ifs and elses,
//   counted loops, partial and predicated writes, flags, sel, 64-bit values), whose results
//   leave through message registers;
// - a path-walking liveness oracle: per channel variable, the points from which some path of
//   the control-flow graph reaches a read before an unconditional write (written apart from the
//   dataflow analysis);
// - the register overlap checker, run on every assignment the allocator reports: no two
//   virtual registers live at once share a hardware channel slot, no write clobbers a live
//   value, ranges lie inside the register set where their class allows, and the payload is
//   never handed out;
// - the hazard checker of the vec4 scheduler: every pair of instructions of a block whose order
//   matters keeps its order.
#pragma once

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "korva/backend/vec4/ra/pav_vec4_reg_allocate.h"
#include "scalar/ra/hazard_check.h"
#include "vec4_fixture.h"
#include "vec4_interp.h"

// ---- Instructions of a built program -------------------------------------------------------

inline std::vector<pav_vec4_insn *> vec4_block_insns(const pav_bblock *b) {
  std::vector<pav_vec4_insn *> out;
  for (nir_seq_link *l = nir_seq_list_first(&b->instructions); l; l = nir_seq_link_next(l))
    out.push_back(static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l)));
  return out;
}

inline pav_vec4_src grf_src(unsigned nr, unsigned swizzle = PAV_SWIZZLE_XYZW, unsigned type = PAV_TYPE_F) {
  pav_vec4_src s = pav_vec4_src_from_hw_reg(pav_reg(PAV_GENERAL_REGISTER_FILE, nr, 0, type, PAV_VSTRIDE_4,
                                                    PAV_WIDTH_4, PAV_HSTRIDE_1, swizzle, PAV_WRITEMASK_XYZW));
  return s;
}
inline pav_vec4_dst null_dst(unsigned type = PAV_TYPE_F) {
  return pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), type));
}
inline pav_vec4_dst mrf_dst(unsigned nr, unsigned type = PAV_TYPE_F) {
  return pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, nr, type, PAV_WRITEMASK_XYZW);
}

// ---- Random programs -----------------------------------------------------------------------

struct vec4_random_options {
  unsigned payload = 3;       // general registers of the thread payload (g0 never read)
  unsigned values = 12;       // values live across the whole program
  unsigned ops = 40;
  bool flow = true;           // ifs and loops
  bool wide = false;          // 64-bit values too
  unsigned outputs = 8;       // message registers m1.. the results leave through
};

struct vec4_random_program {
  std::vector<uint8_t> payload; // bytes of g0 .. g(payload - 1)
  unsigned outputs = 0;
};

// Builds into the fixture's visitor. Every value is written whole before anything reads it, so
// that no channel is read unwritten whatever the flow.
inline vec4_random_program vec4_build_random(vec4_fixture &f, uint64_t seed, const vec4_random_options &o) {
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  auto swz = [&]() { return unsigned(rng() & 0xff); };
  vec4_random_program out;
  out.payload.assign(o.payload * 32, 0);
  for (unsigned i = 0; i < o.payload * 8; i++) {
    const float x = float(int(rng() % 9) - 4) * 0.5f;
    memcpy(&out.payload[4 * i], &x, 4);
  }
  pav::vec4_visitor *v = f.v;
  v->first_free_grf = int32_t(o.payload);
  struct value {
    pav_vec4_dst reg;
    bool wide;
  };
  std::vector<value> vals, wides;
  auto src_of = [&](const value &x, bool whole = false) {
    pav_vec4_src s = vsrc(x.reg, whole ? PAV_SWIZZLE_XYZW : swz());
    return s;
  };
  auto payload_src = [&]() { return grf_src(1 + unsigned(pick(o.payload - 1)), swz()); };
  auto any_src = [&]() { return vals.empty() || pick(4) == 0 ? payload_src() : src_of(vals[pick(vals.size())]); };
  auto emit = [&](unsigned op, const pav_vec4_dst &d, const pav_vec4_src &a, const pav_vec4_src &b) {
    return pav_vec4_visitor_emit_op2(v, op, d, a, b);
  };
  auto new_value = [&]() {
    value x{f.vgrf(1), false};
    emit(pick(2) ? PAV_OPCODE_ADD : PAV_OPCODE_MUL, x.reg, any_src(), payload_src());
    vals.push_back(x);
  };
  auto new_wide = [&]() {
    value x{f.vgrf(2, PAV_TYPE_DF), true};
    pav_vec4_insn *m = pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, x.reg,
                                                 imm_src(pav_imm_df(double(int(pick(7))) - 3.0)));
    m->size_written = 64;
    if (!wides.empty() && pick(2)) {
      pav_vec4_insn *a = emit(PAV_OPCODE_ADD, x.reg, vsrc(wides[pick(wides.size())].reg, PAV_SWIZZLE_XYZW),
                              vsrc(x.reg, PAV_SWIZZLE_XYZW));
      a->size_written = 64;
    }
    wides.push_back(x);
  };
  auto overwrite = [&](bool predicated) {
    value &x = vals[pick(vals.size())];
    pav_vec4_dst d = x.reg;
    d.writemask = unsigned(1 + pick(15));
    pav_vec4_insn *i;
    if (pick(3) == 0) {
      i = emit(PAV_OPCODE_SEL, d, any_src(), any_src());
      i->cond_mod = PAV_CONDITIONAL_GE;
    } else {
      i = emit(pick(2) ? PAV_OPCODE_ADD : PAV_OPCODE_MOV, d, any_src(), any_src());
      if (i->opcode == PAV_OPCODE_MOV)
        i->src[1] = bad_vsrc();
    }
    if (predicated) {
      i->cond_mod = 0;
      i->predicate = uint8_t(pick(2) ? 1 : 2 + pick(4)); // normal or a replicate
      i->predicate_inverse = pick(2);
    }
  };
  auto compare = [&]() {
    pav_vec4_insn *c = emit(PAV_OPCODE_CMP, null_dst(), any_src(), any_src());
    c->cond_mod = uint8_t(pick(2) ? PAV_CONDITIONAL_L : PAV_CONDITIONAL_GE);
  };
  auto body_op = [&]() {
    switch (pick(4)) {
    case 0: compare(); break;
    case 1: overwrite(true); break;
    default: overwrite(false); break;
    }
  };

  for (unsigned i = 0; i < o.values; i++)
    new_value();
  compare();
  for (unsigned n = 0; n < o.ops; n++) {
    const size_t kind = pick(o.flow ? 10 : 7);
    if (kind <= 2) {
      new_value();
    } else if (kind <= 5) {
      body_op();
    } else if (kind == 6) {
      if (o.wide)
        new_wide();
      else
        overwrite(false);
    } else if (kind <= 8) {
      compare();
      // Flow is per vertex, as on the hardware: any4h or all4h of the half.
      pav_vec4_visitor_emit(v, pav_vec4_make_if(v, unsigned(6 + pick(2))));
      for (size_t k = 1 + pick(3); k-- > 0;)
        body_op();
      if (pick(2)) {
        pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ELSE);
        for (size_t k = 1 + pick(3); k-- > 0;)
          body_op();
      }
      pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ENDIF);
    } else {
      const pav_vec4_dst count = f.vgrf(1);
      pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, count, imm_src(pav_imm_f(0)));
      pav_vec4_visitor_emit_op0(v, PAV_OPCODE_DO);
      for (size_t k = 1 + pick(3); k-- > 0;)
        body_op();
      emit(PAV_OPCODE_ADD, count, vsrc(count), imm_src(pav_imm_f(1)));
      pav_vec4_insn *t = emit(PAV_OPCODE_CMP, null_dst(), vsrc(count, PAV_SWIZZLE_XXXX),
                              imm_src(pav_imm_f(float(1 + pick(3)))));
      t->cond_mod = PAV_CONDITIONAL_GE;
      pav_vec4_visitor_emit_op0(v, PAV_OPCODE_BREAK)->predicate = 6;
      pav_vec4_visitor_emit_op0(v, PAV_OPCODE_WHILE);
    }
  }
  // Every value reaches an output, so that all of them stay live to the end.
  out.outputs = o.outputs;
  std::vector<pav_vec4_dst> acc;
  for (unsigned k = 0; k < o.outputs && k < vals.size(); k++)
    acc.push_back(vals[k].reg);
  for (size_t k = acc.size(); k < vals.size(); k++) {
    const pav_vec4_dst &a = acc[k % acc.size()];
    emit(PAV_OPCODE_ADD, a, vsrc(a), vsrc(vals[k].reg));
  }
  for (size_t k = 0; k < acc.size(); k++)
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, mrf_dst(1 + unsigned(k)), vsrc(acc[k]));
  out.outputs = unsigned(acc.size());
  // 64-bit values leave whole, two message registers each.
  for (size_t k = 0; k < wides.size() && out.outputs + 2 <= 12; k++) {
    pav_vec4_dst m = mrf_dst(1 + out.outputs, PAV_TYPE_DF);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, m, vsrc(wides[k].reg, PAV_SWIZZLE_XYZW))->size_written = 64;
    out.outputs += 2;
  }
  pav_backend_shader_ensure_cfg(v);
  return out;
}

// The message registers m1 .. m(outputs) after a run: the message file before allocation, the
// general registers from 112 on after it (generation 7).
inline std::vector<uint8_t> vec4_outputs(const vec4_interp_state &s, unsigned outputs, bool allocated) {
  const std::vector<uint8_t> &file = allocated ? s.grf : s.mrf;
  const size_t base = (allocated ? 112u : 0u) * 32 + 32;
  return std::vector<uint8_t>(file.begin() + long(base), file.begin() + long(base + 32 * outputs));
}

inline vec4_interp_result vec4_run_program(const pav::vec4_visitor *v, const vec4_random_program &p,
                                           bool allocated) {
  vec4_interp_config cfg;
  cfg.verx10 = v->devinfo->verx10;
  cfg.grf_init = p.payload;
  cfg.scratch_bytes = (v->scratch_regs_used + 2) * 32;
  return vec4_interp_run(vec4_program_of(v, allocated), cfg);
}

// ---- The path-walking liveness oracle ------------------------------------------------------

namespace vec4_kit_detail {

inline unsigned type_bytes(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }

// The variables of an operand, by the numbering the allocator's analysis documents: element
// (half, channel) of the value, csize words each.
template <typename F>
void operand_vars(const pav::vec4_visitor *v, const pav_vec4_operand &r, bool is_src, unsigned bytes, F &&fn) {
  if (r.file != PAV_VGRF || r.nr >= v->alloc.count)
    return;
  const unsigned csize = type_bytes(r.type) == 8 ? 2 : 1;
  for (unsigned k = 0; k < (bytes + 15) / 16; k++)
    for (unsigned c = 0; c < 4; c++) {
      if (!is_src && !((r.writemask >> c) & 1))
        continue;
      const unsigned element = (k / csize) * 4 + (is_src ? pav_swz(r.swizzle, c) : c);
      const int64_t var = int64_t(v->alloc.offsets[r.nr]) * 8 + r.offset / 4 + element * csize + k % csize;
      if (var < int64_t(v->alloc.total_size) * 8)
        fn(int32_t(var));
    }
}

inline bool defines(const pav_vec4_insn *insn) {
  return insn->predicate == PAV_PREDICATE_NONE || insn->opcode == PAV_OPCODE_SEL;
}

} // namespace vec4_kit_detail

// Per variable (a virtual register's channel slot) the program points at which it is live,
// before and after each instruction, found by walking back from every read along every path.
struct vec4_path_liveness {
  size_t words = 0;
  std::vector<uint64_t> before_bits, after_bits; // by ip, words each
  std::vector<int32_t> first_access, last_access; // by variable; -1 none
  bool before(size_t ip, int32_t var) const { return before_bits[ip * words + size_t(var) / 64] >> (var % 64) & 1; }
  bool after(size_t ip, int32_t var) const { return after_bits[ip * words + size_t(var) / 64] >> (var % 64) & 1; }
  // Calls fn for every variable live at the point.
  template <typename F> void for_each(const std::vector<uint64_t> &bits, size_t ip, F &&fn) const {
    for (size_t w = 0; w < words; w++)
      for (uint64_t m = bits[ip * words + w]; m; m &= m - 1)
        fn(int32_t(w * 64 + size_t(__builtin_ctzll(m))));
  }
};

inline vec4_path_liveness vec4_path_liveness_of(const pav::vec4_visitor *v) {
  using namespace vec4_kit_detail;
  vec4_path_liveness out;
  const pav_cfg *cfg = v->cfg;
  std::vector<const pav_vec4_insn *> insns;
  std::vector<int> block_of;
  for (int b = 0; b < cfg->num_blocks; b++)
    for (const pav_vec4_insn *i : vec4_block_insns(cfg->blocks[b])) {
      insns.push_back(i);
      block_of.push_back(b);
    }
  const size_t n = insns.size();
  const size_t vars = size_t(v->alloc.total_size) * 8;
  out.words = (vars + 63) / 64;
  out.before_bits.assign(n * out.words, 0);
  out.after_bits.assign(n * out.words, 0);
  out.first_access.assign(vars, -1);
  out.last_access.assign(vars, -1);
  std::vector<std::vector<int32_t>> reads(n);
  std::vector<uint64_t> defs(n * out.words, 0);
  auto test_set = [&](std::vector<uint64_t> &bits, size_t ip, int32_t var) {
    uint64_t &w = bits[ip * out.words + size_t(var) / 64];
    const uint64_t m = uint64_t(1) << (var % 64);
    const bool was = w & m;
    w |= m;
    return !was;
  };
  for (size_t ip = 0; ip < n; ip++) {
    const pav_vec4_insn *insn = insns[ip];
    auto touch = [&](int32_t var) {
      if (out.first_access[size_t(var)] < 0)
        out.first_access[size_t(var)] = int32_t(ip);
      out.last_access[size_t(var)] = int32_t(ip);
    };
    for (unsigned i = 0; i < 3; i++)
      operand_vars(v, insn->src[i], true, pav_vec4_insn_bytes_read(insn, i), [&](int32_t var) {
        reads[ip].push_back(var);
        touch(var);
      });
    operand_vars(v, insn->dst, false, insn->size_written, [&](int32_t var) {
      touch(var);
      if (defines(insn))
        test_set(defs, ip, var);
    });
  }
  // Walk back from each read.
  std::vector<size_t> work; // instructions whose "before" point is live
  std::vector<const pav_bblock *> preds;
  for (size_t ip = 0; ip < n; ip++)
    for (int32_t var : reads[ip]) {
      work.assign(1, ip);
      while (!work.empty()) {
        const size_t at = work.back();
        work.pop_back();
        if (!test_set(out.before_bits, at, var))
          continue;
        auto reach = [&](size_t j) { // the point after j is live
          if (!test_set(out.after_bits, j, var))
            return;
          if (!(defs[j * out.words + size_t(var) / 64] >> (var % 64) & 1))
            work.push_back(j);
        };
        const pav_bblock *block = cfg->blocks[block_of[at]];
        if (int32_t(at) > block->start_ip) {
          reach(at - 1);
          continue;
        }
        preds.clear();
        for (pav_bblock_link *l = pav_bblock_first_link(&block->parents); l; l = pav_bblock_next_link(l))
          preds.push_back(l->block);
        while (!preds.empty()) {
          const pav_bblock *p = preds.back();
          preds.pop_back();
          if (p->end_ip >= p->start_ip) {
            reach(size_t(p->end_ip));
          } else {
            for (pav_bblock_link *l = pav_bblock_first_link(&p->parents); l; l = pav_bblock_next_link(l))
              preds.push_back(l->block);
          }
        }
      }
    }
  return out;
}

// ---- The register overlap checker ----------------------------------------------------------

// Problems of one assignment, or "" when it is sound. The program is the one the allocator saw.
inline std::string vec4_overlap_check(const pav::vec4_visitor *v, const pav_vec4_ra_assignment &a) {
  std::string out;
  auto report = [&](const std::string &s) {
    if (out.size() < 2000)
      out += s + "\n";
  };
  const pav_vgrf_alloc &alloc = v->alloc;
  for (uint32_t r = 0; r < a.vgrf_count; r++) {
    const uint32_t h = a.hw_reg[r], size = alloc.sizes[r];
    if (h + size > a.reg_count)
      report("vgrf" + std::to_string(r) + " at g" + std::to_string(h) + " passes the " +
             std::to_string(a.reg_count) + " registers");
    if (h < a.payload_regs)
      report("vgrf" + std::to_string(r) + " takes payload register g" + std::to_string(h));
  }
  // The owner of each variable and its hardware channel slot.
  const size_t vars = size_t(alloc.total_size) * 8;
  std::vector<uint32_t> owner(vars), slot(vars);
  for (uint32_t r = 0; r < alloc.count; r++)
    for (uint32_t k = 0; k < alloc.sizes[r] * 8; k++) {
      owner[alloc.offsets[r] * 8 + k] = r;
      slot[alloc.offsets[r] * 8 + k] = (r < a.vgrf_count ? a.hw_reg[r] : 0) * 8 + k;
    }
  const vec4_path_liveness live = vec4_path_liveness_of(v);
  std::vector<const pav_vec4_insn *> insns;
  for (int b = 0; b < v->cfg->num_blocks; b++)
    for (const pav_vec4_insn *i : vec4_block_insns(v->cfg->blocks[b]))
      insns.push_back(i);
  std::vector<int64_t> taken(size_t(a.reg_count + PAV_VEC4_REG_CLASS_COUNT) * 8, -1);
  for (size_t ip = 0; ip < insns.size(); ip++) {
    for (const std::vector<uint64_t> *point : {&live.before_bits, &live.after_bits}) {
      std::vector<int32_t> seen;
      live.for_each(*point, ip, [&](int32_t var) {
        const uint32_t sl = slot[size_t(var)];
        if (sl >= taken.size())
          return;
        if (taken[sl] >= 0 && uint32_t(taken[sl]) != owner[size_t(var)])
          report("at ip " + std::to_string(ip) + " vgrf" + std::to_string(taken[sl]) + " and vgrf" +
                 std::to_string(owner[size_t(var)]) + " share slot " + std::to_string(sl));
        taken[sl] = owner[size_t(var)];
        seen.push_back(int32_t(sl));
      });
      for (int32_t sl : seen)
        taken[size_t(sl)] = -1;
    }
    // A write clobbers the slots of its channels: nothing else may be live there after it.
    const pav_vec4_insn *insn = insns[ip];
    std::set<uint32_t> written;
    vec4_kit_detail::operand_vars(v, insn->dst, false, insn->size_written,
                                  [&](int32_t var) { written.insert(slot[size_t(var)]); });
    const uint32_t d = insn->dst.file == PAV_VGRF ? insn->dst.nr : ~0u;
    if (!written.empty())
      live.for_each(live.after_bits, ip, [&](int32_t var) {
        if (owner[size_t(var)] != d && written.count(slot[size_t(var)]))
          report("ip " + std::to_string(ip) + " writes vgrf" + std::to_string(d) + " over live vgrf" +
                 std::to_string(owner[size_t(var)]));
      });
    if (d != ~0u && pav_vec4_insn_has_src_dst_hazard(insn))
      for (const pav_vec4_src &s : insn->src)
        if (s.file == PAV_VGRF && s.nr != d && s.nr < a.vgrf_count &&
            a.hw_reg[s.nr] < a.hw_reg[d] + alloc.sizes[d] && a.hw_reg[d] < a.hw_reg[s.nr] + alloc.sizes[s.nr])
          report("ip " + std::to_string(ip) + " writes over its own source vgrf" + std::to_string(s.nr));
  }
  return out;
}

// Runs the overlap checker on every assignment while it lives.
struct vec4_overlap_watch {
  std::string problems;
  unsigned assignments = 0;
  vec4_overlap_watch() {
    pav_vec4_ra_set_observer(
        [](void *data, const pav::vec4_visitor *v, const pav_vec4_ra_assignment &a) {
          auto *w = static_cast<vec4_overlap_watch *>(data);
          w->assignments++;
          w->problems += vec4_overlap_check(v, a);
        },
        this);
  }
  ~vec4_overlap_watch() { pav_vec4_ra_set_observer(nullptr, nullptr); }
  vec4_overlap_watch(const vec4_overlap_watch &) = delete;
  vec4_overlap_watch &operator=(const vec4_overlap_watch &) = delete;
};

// Allocates until done or failed; false when the compile failed.
inline bool vec4_allocate(pav::vec4_visitor *v, bool spill_all) {
  if (spill_all)
    pav_vec4_spill_all(v);
  for (int attempt = 0; attempt < 1000; attempt++) {
    if (pav_vec4_assign_registers(v))
      return true;
    if (v->failed)
      return false;
  }
  return false;
}

// ---- The hazard checker --------------------------------------------------------------------

using vec4_block_orders = std::vector<std::vector<pav_vec4_insn *>>;

inline vec4_block_orders vec4_block_orders_of(const pav::vec4_visitor *v) {
  vec4_block_orders out;
  for (int b = 0; b < v->cfg->num_blocks; b++)
    out.push_back(vec4_block_insns(v->cfg->blocks[b]));
  return out;
}

namespace vec4_kit_detail {

enum space : uint64_t { HW = 2, MRF = 3, FLAG = 4, ACC = 5 };
inline uint64_t key(space s, uint64_t i) { return (uint64_t(s) << 40) | i; }

struct insn_access {
  std::set<uint64_t> reads, writes;
  bool barrier = false;
};

inline bool g0_reader(unsigned op) {
  switch (op) {
  case PAV_OPCODE_TEX: case PAV_OPCODE_TXD: case PAV_OPCODE_TXF: case PAV_OPCODE_TXL: case PAV_OPCODE_TXS:
  case PAV_OPCODE_TXF_CMS: case PAV_OPCODE_TXF_CMS_W: case PAV_OPCODE_TXF_MCS: case PAV_OPCODE_TG4:
  case PAV_OPCODE_TG4_OFFSET: case PAV_OPCODE_SAMPLEINFO: case PAV_OPCODE_GFX4_SCRATCH_READ:
  case PAV_OPCODE_GFX4_SCRATCH_WRITE: case PAV_OPCODE_PULL_CONSTANT_LOAD: case PAV_OPCODE_GET_INSTANCE_ID:
  case PAV_OPCODE_SET_PRIMITIVE_ID:
    return true;
  default:
    return false;
  }
}

// What an allocated vec4 instruction reads and writes: hardware registers (virtual numbers are
// hardware ones now), message registers, flag channels, the accumulator.
inline insn_access access_of(const pav::vec4_visitor *v, const pav_vec4_insn *insn) {
  insn_access a;
  auto regs = [&](const pav_vec4_operand &r, unsigned bytes, std::set<uint64_t> &into) {
    if (r.file == PAV_VGRF) {
      for (unsigned k = 0; k < (r.offset % 32 + bytes + 31) / 32; k++)
        into.insert(key(HW, r.nr + r.offset / 32 + k));
    } else if (r.file == PAV_GENERAL_REGISTER_FILE) {
      const unsigned at = r.nr * 32 + r.subnr + r.offset;
      for (unsigned k = 0; k < (at % 32 + bytes + 31) / 32; k++)
        into.insert(key(HW, at / 32 + k));
    } else if (r.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(r)) {
      into.insert(key(ACC, 0));
    } else if (r.file == PAV_ARCHITECTURE_REGISTER_FILE && !pav_reg_is_null_arf(r)) {
      a.barrier = true;
    }
  };
  for (unsigned i = 0; i < 3; i++)
    regs(insn->src[i], pav_vec4_insn_bytes_read(insn, i), a.reads);
  regs(insn->dst, insn->size_written, a.writes);
  if (insn->dst.file == PAV_MESSAGE_REGISTER_FILE)
    a.writes.insert(key(MRF, insn->dst.nr));
  if (g0_reader(insn->opcode))
    a.reads.insert(key(HW, 0));
  if (insn->mlen && insn->base_mrf >= 0 && !pav_vec4_insn_is_grf_send(insn)) {
    for (unsigned m = 0; m < insn->mlen; m++)
      a.reads.insert(key(MRF, unsigned(insn->base_mrf) + m));
    for (unsigned m = 0; m < pav_vec4_message_register_writes(insn); m++)
      a.writes.insert(key(MRF, unsigned(insn->base_mrf) + m));
  }
  // Flag channels: predicates read, conditional modifiers write (sel only before generation 6).
  unsigned fr = 0;
  if (insn->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2)
    fr = 15;
  else if (insn->predicate >= 2 && insn->predicate <= 5)
    fr = 1u << (insn->predicate - 2);
  else if (insn->predicate)
    fr = 15;
  const bool fw = insn->cond_mod && insn->opcode != PAV_OPCODE_CSEL && insn->opcode != PAV_OPCODE_IF &&
                  insn->opcode != PAV_OPCODE_WHILE && (insn->opcode != PAV_OPCODE_SEL || v->devinfo->ver < 6);
  for (unsigned c = 0; c < 4; c++) {
    if (fr & (1u << c))
      a.reads.insert(key(FLAG, c));
    if (fw && (insn->dst.writemask & (1u << c)))
      a.writes.insert(key(FLAG, c));
  }
  if (pav_insn_reads_acc_implicitly(insn))
    a.reads.insert(key(ACC, 0));
  if (pav_insn_writes_acc(insn, v->devinfo))
    a.writes.insert(key(ACC, 0));
  if (insn->opcode == PAV_OPCODE_HALT_TARGET || pav_insn_is_flow_control(insn) || pav_insn_has_visible_effects(insn))
    a.barrier = true;
  return a;
}

using hazard_detail::meet;

} // namespace vec4_kit_detail

// The first ordering a schedule broke, block by block, or "" when it kept them all.
inline std::string vec4_hazard_check(const pav::vec4_visitor *v, const vec4_block_orders &before) {
  using namespace vec4_kit_detail;
  return hazard_check_orders(
      before, vec4_block_orders_of(v), [&](const pav_vec4_insn *insn) { return access_of(v, insn); },
      [](const insn_access &x, const insn_access &y) {
        return x.barrier || y.barrier || meet(x.writes, y.reads) || meet(x.writes, y.writes) || meet(x.reads, y.writes);
      });
}

// Register allocation of the scalar IR: every virtual register gets a place in the 128 general
// registers by graph colouring (one node per virtual register, pinned nodes for the thread
// payload and for the registers message rules reserve, edges from the live ranges and from
// per-instruction rules). When colouring fails and spilling is allowed, registers go to scratch
// memory one at a time, each use through a short-lived temporary filled before and written back
// after the instruction it serves, and colouring is tried again.
#include "korva/backend/scalar/ra/pav_fs_reg_allocate.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/pav_scratch_chunks.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"
#include "util/regalloc/register_allocate.h"

namespace {

constexpr unsigned NREGS = 128;
constexpr uint32_t COMPR4 = 128; // the paired-halves bit of a message-register number
constexpr uint32_t SCRATCH_OWORD_LIMIT = 0x20000; // fills from here on take the header form

bool is_compute(const pav_fs_visitor *v) {
  return v->stage == ZORN_SHADER_COMPUTE || v->stage == ZORN_SHADER_KERNEL;
}

pav_fs_ra_observer_fn observer;
void *observer_data;

pav_fs_ra_reg_set *build_set(void *ctx, const korva_device_info *devinfo, unsigned index) {
  auto *rs = static_cast<pav_fs_ra_reg_set *>(memctx_zalloc(ctx, sizeof(pav_fs_ra_reg_set)));
  if (!rs)
    util_alloc_abort("scalar register set");
  regalloc_set *set = regalloc_set_create(rs, NREGS, false);
  if (!set)
    util_alloc_abort("scalar register set");
  if (devinfo->ver >= 6)
    regalloc_set_enable_round_robin(set);
  // Wider dispatches before generation 6 take even base registers only.
  const unsigned step = index > 0 && devinfo->ver <= 5 ? 2 : 1;
  for (unsigned n = 1; n <= PAV_FS_RA_MAX_REGS; n++) {
    regalloc_class *c = regalloc_class_create(set, n);
    if (!c)
      util_alloc_abort("scalar register class");
    for (unsigned base = 0; base + n <= NREGS; base += step)
      regalloc_class_add_reg(c, base);
    rs->classes[n - 1] = c;
  }
  const bool pln = pav_devinfo_has_pln(devinfo);
  const unsigned bary_regs = index == 0 ? 2 : 4;
  if (pln && (index == 0 ? devinfo->ver <= 6 : devinfo->ver == 6)) {
    regalloc_class *c = regalloc_class_create(set, bary_regs);
    if (!c)
      util_alloc_abort("scalar register class");
    for (unsigned base = 0; base + bary_regs <= NREGS; base += 2)
      regalloc_class_add_reg(c, base);
    rs->aligned_bary_class = c;
  }
  rs->set = set;
  regalloc_set_finalize(set, nullptr);
  return rs;
}

} // namespace

void pav_fs_ra_build_reg_sets(pav_compiler *compiler) {
  for (void *&set : compiler->scalar_reg_sets)
    set = nullptr;
  const korva_device_info *devinfo = compiler->devinfo;
  for (unsigned i = 0; i < PAV_NUM_SCALAR_REG_SETS; i++)
    compiler->scalar_reg_sets[i] = i > 0 && devinfo->ver >= 7 ? compiler->scalar_reg_sets[0]
                                                               : build_set(compiler, devinfo, i);
}

const pav_fs_ra_reg_set *pav_fs_ra_reg_set_of(const pav_compiler *compiler, unsigned index) {
  return index < PAV_NUM_SCALAR_REG_SETS
             ? static_cast<const pav_fs_ra_reg_set *>(compiler->scalar_reg_sets[index])
             : nullptr;
}

void pav_fs_ra_set_observer(pav_fs_ra_observer_fn fn, void *data) {
  observer = fn;
  observer_data = data;
}

int pav_fs_spill_base_mrf(const korva_device_info *devinfo, unsigned dispatch_width) {
  return (devinfo->ver == 6 ? 24 : 16) - 1 - int(dispatch_width / 8);
}

// ---- Payload last uses ----------------------------------------------------------------------

void pav_fs_payload_last_uses(pav_fs_visitor *v, unsigned n, int *last_use) {
  for (unsigned i = 0; i < n; i++)
    last_use[i] = -1;
  // Within an outermost loop a read lasts to the loop's end: such reads are marked pending and
  // given the number of the while that closes the loop when the walk meets it (the last
  // instruction's for a loop left open).
  constexpr int PENDING = -2;
  bool pending = false;
  auto settle = [&](int end) {
    if (!pending)
      return;
    for (unsigned i = 0; i < n; i++)
      if (last_use[i] == PENDING)
        last_use[i] = end;
    pending = false;
  };
  auto mark = [&](const pav_scalar_reg &r, unsigned regs, int use_ip) {
    if (r.hw.file != PAV_GENERAL_REGISTER_FILE || r.hw.nr >= n)
      return;
    for (unsigned k = 0; k < regs && r.hw.nr + k < n; k++)
      last_use[r.hw.nr + k] = use_ip;
  };
  int depth = 0, ip = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    bool closes = false;
    if (insn->opcode == PAV_OPCODE_DO) {
      depth++;
    } else if (insn->opcode == PAV_OPCODE_WHILE && depth > 0) {
      closes = --depth == 0;
    }
    const int use_ip = depth > 0 ? PENDING : ip;
    pending |= depth > 0;
    for (unsigned i = 0; i < insn->sources; i++)
      mark(insn->src[i], pav_scalar_insn_src_regs_read(insn, i), use_ip);
    mark(insn->dst, pav_scalar_insn_dst_regs_written(insn), use_ip);
    if (insn->opcode == PAV_OPCODE_CS_TERMINATE) {
      if (n > 0)
        last_use[0] = use_ip;
    } else if (insn->eot) {
      for (unsigned k = 0; k < 2 && k < n; k++)
        last_use[k] = use_ip;
    }
    if (closes)
      settle(ip);
    ip++;
  });
  settle(ip - 1);
}

// ---- The allocator --------------------------------------------------------------------------

namespace {

bool is_send(const pav_scalar_insn *insn) {
  return insn->opcode == PAV_OPCODE_SEND || insn->opcode == PAV_OPCODE_VIRTUAL_SEND;
}

// A block of scratch space and the live ranges of the spilled registers it holds.
struct spill_slot {
  uint32_t offset;
  unsigned regs;
  std::vector<std::pair<int, int>> ranges;
};

struct ra_state {
  void *mem_ctx;
  pav_fs_visitor *v;
  const korva_device_info *devinfo;
  const pav_compiler *compiler;
  const pav_scalar_liveness *live;
  std::unordered_set<const pav_scalar_insn *> spill_code;
  unsigned set_index;
  regalloc_graph *graph;
  bool spill_costs_valid;
  unsigned payload_nodes;
  std::vector<int> payload_last_use;
  unsigned node_count;
  int mrf_node_base;
  int send_r127_node;
  unsigned vgrf_node_base;
  unsigned vgrf_count; // virtual registers with nodes of their own when the graph was built
  unsigned spill_node_base;
  uint32_t first_temp_vgrf; // the virtual register of the first spill temporary
  std::vector<int> spill_node_ips;
  std::vector<int> spill_node_last_ips; // the last ip a spill temporary serves (a reused fill's)
  bool failed; // the compile failed while spilling: stop at once
  std::vector<spill_slot> slots;
  bool spill_all; // spilling everything (a debugging aid) gives each register a block of its own

  const pav_fs_ra_reg_set *regs() const {
    return pav_fs_ra_reg_set_of(compiler, set_index);
  }
  unsigned class_for(unsigned size) const {
    return regs()->classes[std::min(std::max(size, 1u), PAV_FS_RA_MAX_REGS) - 1]->index;
  }
  int spill_base() const { return pav_fs_spill_base_mrf(devinfo, v->dispatch_width); }
  int last_mrf() const { return devinfo->ver == 6 ? 23 : 15; }
  // The graph node of a virtual register; -1 for one made after the graph that is no spill
  // temporary of it.
  int node_of(uint32_t vgrf) const {
    if (vgrf < vgrf_count)
      return int(vgrf_node_base + vgrf);
    if (vgrf >= first_temp_vgrf && vgrf - first_temp_vgrf < spill_node_ips.size())
      return int(spill_node_base + (vgrf - first_temp_vgrf));
    return -1;
  }
  int first_ip(uint32_t r) const {
    return int32_t(r) < live->vgrf_count ? live->vgrf_first_ip[r] : PAV_LIVENESS_NO_IP;
  }
  int last_ip(uint32_t r) const { return int32_t(r) < live->vgrf_count ? live->vgrf_last_ip[r] : -1; }
};

void add_edge(ra_state &s, int a, int b) {
  if (a >= 0 && b >= 0)
    regalloc_graph_add_interference(s.graph, uint32_t(a), uint32_t(b));
}

// The edges of a node live over [first, last] to the payload and the message-register proxies.
void fixed_range_interference(ra_state &s, unsigned node, int first) {
  for (unsigned i = 0; i < s.payload_nodes; i++)
    if (s.payload_last_use[i] != -1 && s.payload_last_use[i] >= first)
      add_edge(s, int(i), int(node));
  if (s.mrf_node_base >= 0)
    for (int m = s.spill_base(); m <= 15; m++)
      add_edge(s, s.mrf_node_base + m, int(node));
}

void range_interference(ra_state &s, unsigned node, int first, int last) {
  fixed_range_interference(s, node, first);
  for (unsigned r = 0; r < s.vgrf_count && s.vgrf_node_base + r < node; r++)
    if (s.first_ip(r) < last && first < s.last_ip(r))
      add_edge(s, int(s.vgrf_node_base + r), int(node));
}

// Per virtual register, the lower-numbered ones whose live ranges overlap its own, in ascending
// order: lower[first[r]] .. lower[first[r + 1] - 1]. One sweep over the ranges by their starts,
// keeping those not yet ended, finds the pairs rather than a test of every pair.
struct overlaps {
  std::vector<uint32_t> first, lower;
};

overlaps overlapping_ranges(const ra_state &s) {
  const uint32_t n = s.vgrf_count;
  std::vector<uint32_t> by_start(n);
  for (uint32_t r = 0; r < n; r++)
    by_start[r] = r;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](uint32_t a, uint32_t b) { return s.first_ip(a) < s.first_ip(b); });
  std::vector<std::pair<uint32_t, uint32_t>> pairs; // (higher, lower)
  std::vector<uint32_t> open; // ranges started so far that may still overlap a later one
  for (const uint32_t b : by_start) {
    const int first = s.first_ip(b), last = s.last_ip(b);
    size_t kept = 0;
    for (const uint32_t a : open) {
      // A range ending by this start ends before every later start too.
      if (s.last_ip(a) <= first)
        continue;
      open[kept++] = a;
      if (s.first_ip(a) < last)
        pairs.push_back(a > b ? std::make_pair(a, b) : std::make_pair(b, a));
    }
    open.resize(kept);
    open.push_back(b);
  }
  overlaps o;
  o.first.assign(size_t(n) + 1, 0);
  for (const auto &p : pairs)
    o.first[p.first + 1]++;
  for (uint32_t r = 0; r < n; r++)
    o.first[r + 1] += o.first[r];
  o.lower.resize(pairs.size());
  std::vector<uint32_t> fill(o.first.begin(), o.first.end() - 1);
  for (const auto &p : pairs)
    o.lower[fill[p.first]++] = p.second;
  for (uint32_t r = 0; r < n; r++)
    std::sort(o.lower.begin() + o.first[r], o.lower.begin() + o.first[r + 1]);
  return o;
}

void insn_interference(ra_state &s, const pav_scalar_insn *insn) {
  const bool dst_vgrf = insn->dst.hw.file == PAV_VGRF;
  const int dst_node = dst_vgrf ? s.node_of(insn->dst.hw.nr) : -1;
  if (dst_vgrf && (pav_scalar_insn_dst_src_hazard(insn) ||
                   pav_reg_region_span_bytes(insn->dst, insn->exec_size) > 32)) {
    for (unsigned i = 0; i < insn->sources; i++)
      if (insn->src[i].hw.file == PAV_VGRF)
        add_edge(s, dst_node, s.node_of(insn->src[i].hw.nr));
  }
  if (s.send_r127_node >= 0 && dst_vgrf) {
    const bool narrow = insn->exec_size < 16 || pav_reg_type_byte_size(insn->dst.hw.type) < 4;
    if ((pav_scalar_insn_payload_from_grf(insn) && narrow) ||
        insn->opcode == PAV_OPCODE_GFX4_SCRATCH_READ || insn->opcode == PAV_OPCODE_GFX7_SCRATCH_READ)
      add_edge(s, dst_node, s.send_r127_node);
  }
  if (insn->eot) {
    const unsigned p = is_send(insn) ? 1 : 0;
    if (p < insn->sources && insn->src[p].hw.file == PAV_VGRF) {
      const uint32_t r = insn->src[p].hw.nr;
      const int node = s.node_of(r);
      const unsigned size = s.v->alloc.sizes[r];
      const unsigned reg = s.mrf_node_base >= 0    ? 127 - size - s.v->dispatch_width / 8
                           : s.send_r127_node >= 0 ? 127 - size
                                                   : 128 - size;
      if (node >= 0)
        regalloc_graph_force_node_reg(s.graph, uint32_t(node), reg);
    }
  }
}

void build_graph(ra_state &s, bool with_proxies) {
  pav_fs_visitor *v = s.v;
  const bool proxies = s.devinfo->ver >= 7 && with_proxies;
  unsigned n = s.payload_nodes;
  s.mrf_node_base = proxies ? int(n) : -1;
  n += proxies ? 16 : 0;
  s.send_r127_node = s.devinfo->ver >= 8 ? int(n++) : -1;
  s.vgrf_node_base = n;
  s.vgrf_count = v->alloc.count;
  n += s.vgrf_count;
  s.node_count = n;
  s.spill_node_base = n;
  s.first_temp_vgrf = v->alloc.count;
  s.spill_node_ips.clear();
  s.spill_node_last_ips.clear();
  pav_fs_payload_last_uses(v, s.payload_nodes, s.payload_last_use.data());

  s.graph = regalloc_graph_create(s.regs()->set, n);
  if (!s.graph)
    util_alloc_abort("register interference graph");
  memctx_reparent(s.mem_ctx, s.graph);
  for (unsigned i = 0; i < s.payload_nodes; i++)
    regalloc_graph_force_node_reg(s.graph, i, i);
  if (proxies)
    for (unsigned i = 0; i < 16; i++)
      regalloc_graph_force_node_reg(s.graph, unsigned(s.mrf_node_base) + i, 112 + i);
  if (s.send_r127_node >= 0)
    regalloc_graph_force_node_reg(s.graph, unsigned(s.send_r127_node), 127);
  for (unsigned r = 0; r < s.vgrf_count; r++)
    regalloc_graph_set_node_class(s.graph, s.vgrf_node_base + r, s.class_for(v->alloc.sizes[r]));
  if (const regalloc_class *bary = s.regs()->aligned_bary_class) {
    const unsigned want = v->dispatch_width == 8 ? 2 : 4;
    pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
      if (insn->opcode == PAV_OPCODE_LINTERP && insn->sources > 0 &&
          insn->src[0].hw.file == PAV_VGRF && insn->src[0].hw.nr < s.vgrf_count &&
          v->alloc.sizes[insn->src[0].hw.nr] == want)
        regalloc_graph_set_node_class(s.graph, s.vgrf_node_base + insn->src[0].hw.nr, bary->index);
    });
  }
  // The edges in the order of a test of every lower register of each register in turn.
  const overlaps o = overlapping_ranges(s);
  for (unsigned r = 0; r < s.vgrf_count; r++) {
    fixed_range_interference(s, s.vgrf_node_base + r, s.first_ip(r));
    for (uint32_t k = o.first[r]; k < o.first[r + 1]; k++)
      add_edge(s, int(s.vgrf_node_base + o.lower[k]), int(s.vgrf_node_base + r));
  }
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) { insn_interference(s, insn); });
}

void discard_graph(ra_state &s) {
  if (s.graph)
    memctx_free(s.graph);
  s.graph = nullptr;
  s.spill_costs_valid = false;
}

void set_spill_costs(ra_state &s) {
  pav_fs_visitor *v = s.v;
  std::vector<float> cost(v->alloc.count, 0.0f);
  float scale = 1.0f;
  const float inf = INFINITY;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    const bool spill = s.spill_code.count(insn) != 0;
    for (unsigned i = 0; i < insn->sources; i++)
      if (insn->src[i].hw.file == PAV_VGRF && insn->src[i].hw.nr < cost.size())
        cost[insn->src[i].hw.nr] =
            spill ? inf : cost[insn->src[i].hw.nr] + float(pav_scalar_insn_src_regs_read(insn, i)) * scale;
    if (insn->dst.hw.file == PAV_VGRF && insn->dst.hw.nr < cost.size())
      cost[insn->dst.hw.nr] =
          spill ? inf : cost[insn->dst.hw.nr] + float(pav_scalar_insn_dst_regs_written(insn)) * scale;
    switch (insn->opcode) {
    case PAV_OPCODE_IF:
    case PAV_OPCODE_IFF:
      scale *= 0.5f;
      break;
    case PAV_OPCODE_ENDIF:
      scale *= 2.0f;
      break;
    case PAV_OPCODE_DO:
      scale *= 10.0f;
      break;
    case PAV_OPCODE_WHILE:
      scale /= 10.0f;
      break;
    default:
      break;
    }
  });
  for (unsigned r = 0; r < s.vgrf_count; r++) {
    const int length = s.last_ip(r) - s.first_ip(r);
    if (std::isfinite(cost[r]) && length > 0)
      regalloc_graph_set_spill_cost(s.graph, s.vgrf_node_base + r,
                                    cost[r] / std::log(float(length)));
  }
  s.spill_costs_valid = true;
}

int choose_spill_reg(ra_state &s) {
  const int node = regalloc_graph_best_spill_node(s.graph);
  if (node < int(s.vgrf_node_base) || node >= int(s.vgrf_node_base + s.vgrf_count))
    return -1;
  return node - int(s.vgrf_node_base);
}

// A new temporary of count registers for the spill code of the instruction at ip.
pav_scalar_reg new_temporary(ra_state &s, unsigned count, int ip) {
  const uint32_t vgrf = pav_vgrf_alloc_new(&s.v->alloc, count);
  const unsigned node = regalloc_graph_add_node(s.graph, s.class_for(count));
  range_interference(s, node, ip - 1, ip + 1);
  for (size_t k = 0; k < s.spill_node_ips.size(); k++)
    if (s.spill_node_ips[k] <= ip && ip <= s.spill_node_last_ips[k])
      add_edge(s, int(s.spill_node_base + k), int(node));
  s.spill_node_ips.push_back(ip);
  s.spill_node_last_ips.push_back(ip);
  pav_scalar_reg r;
  pav_scalar_reg_init_float(&r, PAV_VGRF, vgrf);
  return r;
}

// Lets the filled temporary of virtual register temp_vgrf also serve the instruction at ip: its
// range reaches there, with the edges of every ip on the way.
void extend_temporary(ra_state &s, uint32_t temp_vgrf, int ip) {
  const size_t k = temp_vgrf - s.first_temp_vgrf;
  if (ip <= s.spill_node_last_ips[k])
    return;
  const unsigned node = unsigned(s.spill_node_base + k);
  range_interference(s, node, s.spill_node_ips[k] - 1, ip + 1);
  for (size_t j = 0; j < s.spill_node_ips.size(); j++)
    if (j != k && s.spill_node_ips[j] <= ip && s.spill_node_last_ips[j] > s.spill_node_last_ips[k])
      add_edge(s, int(s.spill_node_base + j), int(node));
  s.spill_node_last_ips[k] = ip;
}

struct message_form {
  unsigned width;
  unsigned group;
  bool no_mask;
};

// Fill (or spill) messages of count registers between the temporary and the scratch bytes from
// sub_slot, k = width / 8 registers each; a remainder k does not divide goes in narrower
// messages, so that every register is covered.
void emit_messages(ra_state &s, const pav_scalar_builder &at, const pav_scalar_insn *served,
                   pav_scalar_reg temp, uint32_t sub_slot, unsigned count, message_form form,
                   bool fill) {
  pav_fs_visitor *v = s.v;
  unsigned done = 0;
  while (done < count) {
    unsigned k = form.width / 8;
    while (k > count - done)
      k /= 2;
    const unsigned width = 8 * k;
    pav_scalar_builder b = at;
    b.dispatch_width = width;
    b.group = width == form.width ? form.group : width <= served->exec_size ? served->group : 0u;
    b.force_writemask_all = form.no_mask;
    b.annotation = served->annotation;
    b.annotation_ir = served->annotation_ir;
    pav_scalar_reg reg = temp;
    reg.offset = uint16_t(temp.offset + 32 * done);
    pav_scalar_insn tmp;
    pav_scalar_insn *insn;
    const uint64_t at_offset = pav_scratch_physical_offset(s.devinfo, is_compute(v), sub_slot);
    const uint32_t message_offset = uint32_t(std::min<uint64_t>(at_offset, UINT32_MAX));
    if (fill) {
      v->stats.fills++;
      const bool header = s.devinfo->ver < 7 || message_offset >= SCRATCH_OWORD_LIMIT;
      pav_scalar_insn_init_no_src(&tmp, header ? PAV_OPCODE_GFX4_SCRATCH_READ
                                               : PAV_OPCODE_GFX7_SCRATCH_READ,
                                  width, reg);
      tmp.offset = message_offset;
      if (header) {
        tmp.mlen = 1;
        tmp.base_mrf = int8_t(s.spill_base());
      }
      tmp.size_written = 32 * k;
      insn = pav_scalar_builder_emit(&b, &tmp);
    } else {
      v->stats.spills++;
      pav_scalar_reg null;
      pav_scalar_reg_from_hw(&null, pav_retype(pav_null_reg(), PAV_TYPE_F));
      pav_scalar_insn_init_1src(&tmp, PAV_OPCODE_GFX4_SCRATCH_WRITE, width, null, reg);
      tmp.offset = message_offset;
      tmp.mlen = uint8_t(1 + k);
      tmp.base_mrf = int8_t(s.spill_base());
      insn = pav_scalar_builder_emit(&b, &tmp);
    }
    pav_scalar_insn_free_srcs(&tmp);
    s.spill_code.insert(insn);
    done += k;
    sub_slot += 32 * k;
  }
}

// The message registers the program writes, from the spill base up: the first one, or -1.
int mrf_conflict(ra_state &s) {
  bool used[24] = {};
  auto mark = [&](int m) {
    if (m >= 0 && m < 24)
      used[m] = true;
  };
  pav_fs_for_each_insn(s.v, [&](pav_scalar_insn *insn) {
    if (insn->dst.hw.file == PAV_MESSAGE_REGISTER_FILE) {
      const uint32_t nr = insn->dst.hw.nr;
      const int m = int(nr & ~COMPR4);
      mark(m);
      if (insn->exec_size == 16)
        mark((nr & COMPR4) ? m + 4 : m + 1);
    }
    if (insn->mlen && insn->base_mrf >= 0)
      for (unsigned i = 0; i < pav_scalar_insn_implied_mrf_count(insn); i++)
        mark(insn->base_mrf + int(i));
  });
  for (int m = s.spill_base(); m <= s.last_mrf(); m++)
    if (used[m])
      return m;
  return -1;
}

// Within a block, a fill's temporary serves the reads of the registers it holds that follow
// within REUSE_WINDOW instructions of its last reader (while nothing writes the spilled register),
// instead of a fill of their own each.
constexpr int REUSE_WINDOW = 4;

struct filled_copy {
  bool valid;
  uint32_t temp;      // the temporary's virtual register
  unsigned first_reg; // the spilled register's first register that it holds
  unsigned count;
  int last_ip;        // of the last instruction it serves
  // Whether it holds every channel (a fill, or a write of all of them); otherwise only those of
  // the writer's channel group that were enabled, which the same block's instructions of that
  // group see alike when they read their own channels under the execution mask.
  bool every_channel;
  unsigned group, exec_size;
  bool serves(unsigned reg, unsigned regs, int ip) const {
    return valid && reg >= first_reg && reg + regs <= first_reg + count && ip - last_ip <= REUSE_WINDOW;
  }
  // Each of the reader's channels reads its own dword: the one the writer's same channel wrote.
  bool channels_serve(const pav_scalar_insn *reader, const pav_scalar_reg &src) const {
    const unsigned reg = src.offset / 32u;
    return !reader->no_mask && reader->group >= group &&
           reader->group + reader->exec_size <= group + exec_size && src.stride == 1 &&
           src.offset % 32u == 0 && pav_reg_type_byte_size(src.hw.type) == 4 &&
           (reg - first_reg) * 8u == unsigned(reader->group - group) &&
           !pav_insn_reads_indexed_channel(reader) && reader->opcode < PAV_NUM_NATIVE_OPCODES &&
           reader->opcode != PAV_OPCODE_SEND && reader->opcode != PAV_OPCODE_SENDC;
  }
};

// Whether one of the next REUSE_WINDOW instructions of the block after link l reads registers of
// virtual register r outside reg .. reg + count - 1 before anything writes r.
bool reads_more_soon(const ra_state &s, nir_seq_link *l, uint32_t r, unsigned reg, unsigned count) {
  int seen = 0;
  for (nir_seq_link *k = l->next; k && !nir_seq_link_is_tail_sentinel(k) && seen < REUSE_WINDOW; k = k->next) {
    auto *insn = static_cast<pav_scalar_insn *>(static_cast<pav_ir_insn *>(k));
    if (s.spill_code.count(insn))
      continue;
    seen++;
    for (unsigned i = 0; i < insn->sources; i++) {
      const pav_scalar_reg &src = insn->src[i];
      if (src.hw.file != PAV_VGRF || src.hw.nr != r)
        continue;
      const unsigned first = src.offset / 32u, regs = pav_scalar_insn_src_regs_read(insn, i);
      if (first < reg || first + regs > reg + count)
        return true;
    }
    if (insn->dst.hw.file == PAV_VGRF && insn->dst.hw.nr == r)
      return false;
  }
  return false;
}

// The scratch block of spilled register r (of size registers): one that registers spilled before
// it hold, of its size, when none of their live ranges overlaps r's (so no two of them hold a
// value at once), else a new one at the end of the scratch space.
uint32_t scratch_slot(ra_state &s, uint32_t r, unsigned size) {
  pav_fs_visitor *v = s.v;
  const int first = s.first_ip(r), last = s.last_ip(r);
  for (spill_slot &slot : s.slots) {
    if (slot.regs != size || s.spill_all)
      continue;
    bool free = true;
    for (const auto &[a, b] : slot.ranges)
      free &= !(a < last && first < b);
    if (free) {
      slot.ranges.emplace_back(first, last);
      return slot.offset;
    }
  }
  // Saturates: the scratch check after allocation refuses a size past 32 bits.
  const uint32_t offset = uint32_t(std::min<uint64_t>(
      pav_scratch_place_block(s.devinfo, is_compute(v), v->scratch_size, size * 32u), UINT32_MAX));
  v->scratch_size = uint32_t(std::min<uint64_t>(uint64_t(offset) + size * 32u, UINT32_MAX));
  s.slots.push_back({offset, size, {{first, last}}});
  return offset;
}

// Spills virtual register r; false when the compile failed instead.
bool spill_vgrf(ra_state &s, uint32_t r) {
  pav_fs_visitor *v = s.v;
  if (!v->spilled) {
    const int m = mrf_conflict(s);
    if (m >= 0) {
      pav_fs_fail(v, "Register spilling not supported with m%d used", m);
      s.failed = true;
      return false;
    }
    v->spilled = true;
  }
  const unsigned size = v->alloc.sizes[r];
  const uint32_t slot = scratch_slot(s, r, size);
  const unsigned node = s.vgrf_node_base + r;
  regalloc_graph_set_spill_cost(s.graph, node, 0.0f);
  regalloc_graph_reset_interference(s.graph, node);

  int ip = 0;
  for (int32_t bi = 0; bi < v->cfg->num_blocks; bi++) {
    pav_bblock *block = v->cfg->blocks[bi];
    filled_copy copy = {};
    nir_seq_link *next;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = next) {
      next = nir_seq_link_next(l);
      nir_seq_link *const stop = l->next; // the tail sentinel after the last instruction
      auto *insn = static_cast<pav_scalar_insn *>(static_cast<pav_ir_insn *>(l));
      if (s.spill_code.count(insn))
        continue;
      nir_seq_link *const prev = l->prev; // the head sentinel before the first instruction
      const pav_scalar_builder before = {v, block, l, insn->exec_size, insn->group, false,
                                         insn->annotation, insn->annotation_ir};
      for (unsigned i = 0; i < insn->sources; i++) {
        pav_scalar_reg &src = insn->src[i];
        if (src.hw.file != PAV_VGRF || src.hw.nr != r)
          continue;
        const unsigned count = pav_scalar_insn_src_regs_read(insn, i);
        const unsigned reg = src.offset / 32u;
        if (copy.serves(reg, count, ip) && (copy.every_channel || copy.channels_serve(insn, src))) {
          extend_temporary(s, copy.temp, ip);
          src.hw.nr = copy.temp;
          src.offset = uint16_t((reg - copy.first_reg) * 32u + src.offset % 32u);
          copy.last_ip = ip;
          continue;
        }
        // A register of one message that the next instructions read more of is filled whole.
        const bool whole = size <= 4 && count < size && reads_more_soon(s, l, r, reg, count);
        const unsigned first_reg = whole ? 0u : reg, fill_count = whole ? size : count;
        const uint32_t sub_slot = slot + 32u * first_reg;
        const pav_scalar_reg t = new_temporary(s, fill_count, ip);
        copy = {true, t.hw.nr, first_reg, fill_count, ip, true, 0, 0};
        src.hw.nr = t.hw.nr;
        src.offset = uint16_t((reg - first_reg) * 32u + src.offset % 32u);
        // The widest message (up to 32 channels, four registers) whose registers divide count.
        unsigned width = 8;
        while (width < 32 && (std::max(1u, fill_count) * 8) % (width * 2) == 0)
          width *= 2;
        const message_form form = {width, width <= insn->exec_size && !whole ? unsigned(insn->group) : 0u,
                                   true};
        emit_messages(s, before, insn, t, sub_slot, fill_count, form, true);
      }
      pav_scalar_reg &dst = insn->dst;
      // The scratch copy changes; or channels may wake (a copy of some channels holds no others).
      if ((dst.hw.file == PAV_VGRF && dst.hw.nr == r) || pav_insn_is_flow_control(insn) ||
          insn->opcode == PAV_OPCODE_HALT_TARGET)
        copy.valid = false;
      if (dst.hw.file == PAV_VGRF && dst.hw.nr == r && insn->opcode != PAV_OPCODE_UNDEF) {
        const unsigned count = pav_scalar_insn_dst_regs_written(insn);
        const unsigned dst_reg = dst.offset / 32u;
        const uint32_t sub_slot = slot + dst_reg * 32u;
        const pav_scalar_reg t = new_temporary(s, count, ip);
        dst.hw.nr = t.hw.nr;
        dst.offset = uint16_t(dst.offset % 32u);
        insn->no_dep_clear = 0;
        insn->no_dep_check = 0;
        const unsigned span = pav_reg_region_span_bytes(dst, insn->exec_size);
        const unsigned width = 8 * ((std::min(span, v->dispatch_width * 4) + 31) / 32);
        const bool per_channel = pav_scalar_reg_is_contiguous(dst) &&
                                 pav_reg_type_byte_size(dst.hw.type) == 4 &&
                                 width == insn->exec_size;
        const bool masked = !insn->no_mask;
        const message_form form = {width, width <= insn->exec_size ? unsigned(insn->group) : 0u,
                                   !(per_channel && masked)};
        const bool prefilled = pav_scalar_insn_writes_partially(insn) || (masked && !per_channel);
        if (prefilled)
          emit_messages(s, before, insn, t, sub_slot, count, form, true);
        pav_scalar_builder after = before;
        after.cursor = l->next;
        emit_messages(s, after, insn, t, sub_slot, count, form, false);
        // The temporary holds what the scratch copy now holds, in every channel when it was
        // filled first or written whole, else in the channels the instruction wrote.
        copy = {true, t.hw.nr, dst_reg, count, ip, form.no_mask && (!masked || prefilled), insn->group,
                insn->exec_size};
      }
      // Every instruction from the first fill through the last spill write, this one included.
      for (nir_seq_link *k = prev->next; k != stop; k = k->next)
        insn_interference(s, static_cast<pav_scalar_insn *>(static_cast<pav_ir_insn *>(k)));
      ip++;
    }
  }
  return true;
}

bool run(ra_state &s, bool allow_spilling, bool spill_all) {
  pav_fs_visitor *v = s.v;
  build_graph(s, spill_all || v->spilled);
  unsigned spilled = 0;
  bool any_spill = false;
  for (;;) {
    if (spill_all) {
      for (;;) {
        if (!s.spill_costs_valid)
          set_spill_costs(s);
        const int r = choose_spill_reg(s);
        if (r < 0)
          break;
        if (!spill_vgrf(s, uint32_t(r)))
          return false;
        any_spill = true;
      }
    }
    if (regalloc_graph_color(s.graph))
      break;
    if (!allow_spilling)
      return false;
    const uint32_t rate = s.compiler->spilling_rate;
    const unsigned target = spilled + (rate && spilled >= rate ? spilled / rate : 1);
    bool spilled_this_round = false;
    for (;;) {
      if (!s.spill_costs_valid)
        set_spill_costs(s);
      const int r = choose_spill_reg(s);
      if (r < 0) {
        if (!spilled_this_round)
          return false;
        break;
      }
      if (!v->spilled) {
        discard_graph(s);
        build_graph(s, true);
      }
      // The message-register check failed: the compile has failed, and choosing again would
      // find the same register, so the allocation ends here.
      if (!spill_vgrf(s, uint32_t(r)))
        return false;
      spilled_this_round = any_spill = true;
      if (++spilled >= target)
        break;
    }
  }

  std::vector<uint32_t> hw(v->alloc.count, 0);
  for (uint32_t r = 0; r < v->alloc.count; r++) {
    const int node = s.node_of(r);
    hw[r] = node >= 0 ? uint32_t(regalloc_graph_node_reg(s.graph, uint32_t(node))) : 0;
  }
  if (observer) {
    const pav_fs_ra_assignment a = {hw.data(), v->alloc.count, s.mrf_node_base >= 0,
                                    s.spill_base()};
    observer(v, &a, observer_data);
  }
  uint32_t used = v->first_free_grf;
  for (uint32_t r = 0; r < v->alloc.count; r++)
    used = std::max(used, hw[r] + v->alloc.sizes[r]);
  auto rewrite = [&](pav_scalar_reg &reg) {
    if (reg.hw.file != PAV_VGRF || reg.hw.nr >= hw.size())
      return;
    reg.hw.nr = hw[reg.hw.nr] + reg.offset / 32u;
    reg.offset = uint16_t(reg.offset % 32u);
  };
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    rewrite(insn->dst);
    for (unsigned i = 0; i < insn->sources; i++)
      rewrite(insn->src[i]);
  });
  v->grf_count = used;
  // From here on virtual register n is hardware register n, one register long.
  v->alloc.count = 0;
  v->alloc.total_size = 0;
  for (uint32_t r = 0; r < used; r++)
    pav_vgrf_alloc_new(&v->alloc, 1);
  if (any_spill)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return true;
}

} // namespace

bool pav_fs_assign_registers(pav_fs_visitor *v, bool allow_spilling, bool spill_all) {
  pav_backend_shader_ensure_cfg(v);
  ra_state s;
  s.v = v;
  s.devinfo = v->devinfo;
  s.compiler = v->compiler;
  s.live = pav_fs_liveness(v);
  s.mem_ctx = memctx_create(nullptr);
  s.set_index = v->dispatch_width >= 32 ? 2 : v->dispatch_width >= 16 ? 1 : 0;
  const unsigned unit = v->dispatch_width / 8;
  s.payload_nodes = (v->first_free_grf + unit - 1) / unit * unit;
  s.payload_last_use.assign(s.payload_nodes, -1);
  s.graph = nullptr;
  s.spill_costs_valid = false;
  s.failed = false;
  s.spill_all = spill_all;
  const bool ok = run(s, allow_spilling, spill_all);
  if (!ok && allow_spilling) {
    pav_fs_fail(v, "no register to spill:\n");
    pav_backend_shader_dump_to_path(v, nullptr);
  }
  memctx_free(s.mem_ctx);
  return ok;
}

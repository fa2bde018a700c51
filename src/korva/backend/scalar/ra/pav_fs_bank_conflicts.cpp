// The bank-conflict pass of allocated scalar programs. A three-source instruction whose second
// and third sources sit in one register bank costs issue cycles, so after allocation whole
// groups of registers (atoms: every register range one operand uses) are moved between banks,
// greedily, where that lowers the weighted count of such pairs. Weights and bank masks are
// vectors of 16-bit lanes summed eight at a time with saturating SSE2 arithmetic.
#include "korva/backend/scalar/ra/pav_fs_bank_conflicts.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned NREGS = 128;

bool takes_part(const pav_scalar_reg &r) {
  return r.hw.file == PAV_VGRF || r.hw.file == PAV_GENERAL_REGISTER_FILE;
}

// The hardware register an operand starts in.
unsigned operand_reg(const pav_scalar_reg &r) {
  switch (r.hw.file) {
  case PAV_VGRF:
    return r.hw.nr + r.offset / 32u;
  case PAV_GENERAL_REGISTER_FILE:
    return (r.hw.nr * 32u + r.offset + r.hw.subnr) / 32u;
  case PAV_UNIFORM:
    return (r.hw.nr * 4u + r.offset) / 32u;
  default:
    return (r.hw.nr * 32u + r.offset) / 32u;
  }
}

int16_t sat16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

int16_t horizontal_sum(__m128i acc) {
  alignas(16) int16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
  int16_t s = 0;
  for (int16_t l : lanes)
    s = sat16(int32_t(s) + l);
  return s;
}

} // namespace

int16_t pav_bank_masked_sum(const int16_t *weights, const int16_t *mask, unsigned n) {
  __m128i acc = _mm_setzero_si128();
  for (unsigned i = 0; i < n; i += 8) {
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i *>(weights + i));
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(mask + i));
    acc = _mm_adds_epi16(acc, _mm_and_si128(w, m));
  }
  return horizontal_sum(acc);
}

int16_t pav_bank_lane_sum(const int16_t *weights, unsigned n) {
  __m128i acc = _mm_setzero_si128();
  for (unsigned i = 0; i < n; i += 8)
    acc = _mm_adds_epi16(acc, _mm_load_si128(reinterpret_cast<const __m128i *>(weights + i)));
  return horizontal_sum(acc);
}

bool pav_insn_has_bank_conflict(const pav_isa_info *isa, const pav_scalar_insn *insn) {
  if (insn->opcode >= PAV_NUM_NATIVE_OPCODES || insn->sources < 3)
    return false;
  const pav_opcode_row *row = pav_opcode_desc(isa, int(insn->opcode));
  if (!row || row->nsrc != 3)
    return false;
  if (!takes_part(insn->src[1]) || !takes_part(insn->src[2]))
    return false;
  return pav_grf_bank(operand_reg(insn->src[1])) == pav_grf_bank(operand_reg(insn->src[2]));
}

namespace {

// The state of one run, in one block of the pass's private context.
struct bank_state {
  unsigned atom_of[NREGS + 1]; // entry 128: the number of atoms
  unsigned first[NREGS + 1];   // first register per atom; the entry after the last atom is 128
  unsigned new_first[NREGS];
  bool constrained[NREGS];
  bool has_conflicts[NREGS];
  unsigned conflicted[NREGS]; // the atoms with conflicts, ascending
  unsigned conflicted_count;
  unsigned lanes; // entries per vector: 2 x atoms rounded up to 8
  int16_t *weights; // atoms x lanes; null until a pair of atoms has a weight
  int16_t *masks[4];
  void *mem_ctx;
  // cost(atom, bank) as last computed, valid while its stamp is the current epoch; the masks
  // change only when two atoms swap banks, which starts a new epoch.
  int16_t cost_memo[NREGS][4];
  uint32_t cost_stamp[NREGS][4];
  uint32_t epoch;
};

int16_t *vec(int16_t *base, unsigned lanes, unsigned atom) { return base + size_t(atom) * lanes; }

// The weight vectors and the four masks, in one block, 16-byte aligned and zero-padded, made
// when the first pair of atoms gets a weight: most programs have none, and then no atom moves.
void make_vectors(bank_state &s) {
  const unsigned atoms = s.atom_of[NREGS];
  const size_t lanes_total = size_t(atoms + 4) * s.lanes;
  void *raw = memctx_zalloc(s.mem_ctx, uint32_t(lanes_total * sizeof(int16_t) + 16));
  if (!raw)
    util_alloc_abort("bank-conflict pass");
  auto *aligned = reinterpret_cast<int16_t *>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
  s.weights = aligned;
  for (unsigned b = 0; b < 4; b++)
    s.masks[b] = aligned + size_t(atoms + b) * s.lanes;
}

// Merges the atoms an operand of count registers from r touches.
void merge_operand(bool *starts, unsigned r, unsigned count) {
  if (r >= NREGS)
    return;
  const unsigned e = std::min(NREGS, r + std::max(1u, count));
  for (unsigned x = r + 1; x < e; x++)
    starts[x] = false;
}

void build_atoms(pav_fs_visitor *v, bank_state &s) {
  bool starts[NREGS];
  std::fill(std::begin(starts), std::end(starts), true);
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    if (takes_part(insn->dst))
      merge_operand(starts, operand_reg(insn->dst), pav_scalar_insn_dst_regs_written(insn));
    for (unsigned i = 0; i < insn->sources; i++)
      if (takes_part(insn->src[i]))
        merge_operand(starts, operand_reg(insn->src[i]), pav_scalar_insn_src_regs_read(insn, i));
  });
  unsigned n = 0;
  for (unsigned x = 0; x < NREGS; x++) {
    if (starts[x])
      s.first[n++] = x;
    s.atom_of[x] = n - 1;
  }
  s.atom_of[NREGS] = n;
  s.first[n] = NREGS;
}

void constrain(bank_state &s, unsigned reg) {
  if (reg < NREGS)
    s.constrained[s.atom_of[reg]] = true;
}

// The atoms that must stay where they are: the thread's first registers, and the last one on
// generation 8 ...
void constrain_fixed(const korva_device_info *devinfo, bank_state &s) {
  constrain(s, 0);
  constrain(s, 1);
  if (devinfo->ver >= 8)
    constrain(s, 127);
}

// ... and those an instruction names as fixed registers, the payload of the end of thread, the
// message registers' stand-ins and the barycentric source of PLN.
void constrain_insn(const korva_device_info *devinfo, bool pln, bank_state &s,
                    const pav_scalar_insn *insn) {
  if (insn->dst.hw.file == PAV_GENERAL_REGISTER_FILE)
    constrain(s, operand_reg(insn->dst));
  for (unsigned i = 0; i < insn->sources; i++) {
    const pav_scalar_reg &src = insn->src[i];
    if (src.hw.file == PAV_GENERAL_REGISTER_FILE || (src.hw.file == PAV_VGRF && insn->eot))
      constrain(s, operand_reg(src));
  }
  if (devinfo->ver >= 7 && insn->base_mrf >= 0)
    for (unsigned i = 0; i < pav_scalar_insn_implied_mrf_count(insn); i++)
      constrain(s, 112u + unsigned(insn->base_mrf) + i);
  if (pln && insn->opcode == PAV_OPCODE_LINTERP && takes_part(insn->src[0]))
    constrain(s, operand_reg(insn->src[0]));
}

// The constraints and the weights of the pairs of atoms three-source instructions read, in one
// walk: both need only the atoms.
void build_constraints_and_weights(pav_fs_visitor *v, bank_state &s) {
  const korva_device_info *devinfo = v->devinfo;
  constrain_fixed(devinfo, s);
  const bool pln = devinfo->ver <= 6 && pav_devinfo_has_pln(devinfo);
  int32_t scale = 1;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    constrain_insn(devinfo, pln, s, insn);
    if (insn->opcode == PAV_OPCODE_DO) {
      scale *= 10;
      return;
    }
    if (insn->opcode == PAV_OPCODE_WHILE) {
      scale /= 10;
      return;
    }
    if (!pav_insn_is_three_source(insn, v->compiler) || insn->sources < 3 ||
        !takes_part(insn->src[1]) || !takes_part(insn->src[2]))
      return;
    const unsigned r1 = operand_reg(insn->src[1]), r2 = operand_reg(insn->src[2]);
    if (r1 >= NREGS || r2 >= NREGS)
      return;
    const unsigned a1 = s.atom_of[r1], a2 = s.atom_of[r2];
    if (a1 == a2)
      return;
    const int64_t regs = (pav_reg_region_span_bytes(insn->dst, insn->exec_size) + 31) / 32;
    const int64_t w = int64_t(scale) * regs;
    const unsigned p = ((r1 - s.first[a1]) ^ (r2 - s.first[a2])) & 1u;
    if (!s.weights)
      make_vectors(s);
    int16_t *w1 = vec(s.weights, s.lanes, a1), *w2 = vec(s.weights, s.lanes, a2);
    const int16_t value = int16_t(std::min<int64_t>(32767, w1[2 * a2 + p] + w));
    w1[2 * a2 + p] = value;
    w2[2 * a1 + p] = value;
  });
}

void build_masks(bank_state &s, unsigned atoms) {
  for (unsigned b = 0; b < 4; b++)
    for (unsigned m = 0; m < atoms; m++) {
      const unsigned bank = pav_grf_bank(s.new_first[m]);
      s.masks[b][2 * m] = bank == b ? int16_t(-1) : int16_t(0);
      s.masks[b][2 * m + 1] = bank == (b ^ 1u) ? int16_t(-1) : int16_t(0);
    }
}

int16_t cost(bank_state &s, unsigned atom, unsigned bank) {
  if (s.cost_stamp[atom][bank] != s.epoch) {
    s.cost_memo[atom][bank] = pav_bank_masked_sum(vec(s.weights, s.lanes, atom), s.masks[bank], s.lanes);
    s.cost_stamp[atom][bank] = s.epoch;
  }
  return s.cost_memo[atom][bank];
}

// Whether any atom moved.
bool swap_greedily(bank_state &s, unsigned atoms) {
  bool moved = false;
  auto size = [&](unsigned a) { return s.first[a + 1] - s.first[a]; };
  for (unsigned j = 0; j < atoms; j++) {
    if (s.constrained[j])
      continue;
    const unsigned bank_j = pav_grf_bank(s.new_first[j]);
    unsigned best = j;
    int16_t best_score = 0;
    // A pair without conflicts on either side is never a candidate, so an atom without them
    // looks only at the atoms with them (in the same ascending order).
    const bool all = s.has_conflicts[j];
    const unsigned candidates = all ? atoms : s.conflicted_count;
    for (unsigned c = 0; c < candidates; c++) {
      const unsigned k = all ? c : s.conflicted[c];
      const unsigned bank_k = pav_grf_bank(s.new_first[k]);
      if (bank_k == bank_j || s.constrained[k] || size(k) != size(j) ||
          !(s.has_conflicts[j] || s.has_conflicts[k]))
        continue;
      int16_t score = sat16(int32_t(cost(s, j, bank_j)) - cost(s, j, bank_k));
      score = sat16(int32_t(score) + cost(s, k, bank_k));
      score = sat16(int32_t(score) - cost(s, k, bank_j));
      if (score > best_score) {
        best = k;
        best_score = score;
      }
    }
    if (best == j)
      continue;
    for (int16_t *mask : s.masks) {
      std::swap(mask[2 * j], mask[2 * best]);
      std::swap(mask[2 * j + 1], mask[2 * best + 1]);
    }
    std::swap(s.new_first[j], s.new_first[best]);
    s.epoch++;
    moved = true;
  }
  return moved;
}

void rewrite(const bank_state &s, pav_scalar_reg &r) {
  if (r.hw.file != PAV_VGRF)
    return;
  const unsigned reg = r.hw.nr + r.offset / 32u;
  if (reg >= NREGS)
    return;
  const unsigned atom = s.atom_of[reg];
  r.hw.nr = reg + s.new_first[atom] - s.first[atom];
  r.offset = uint16_t(r.offset % 32u);
}

} // namespace

bool pav_fs_avoid_bank_conflicts(pav_fs_visitor *v) {
  if (v->devinfo->ver < 6)
    return false;
  void *ctx = memctx_create(nullptr);
  auto *state = static_cast<bank_state *>(memctx_zalloc(ctx, sizeof(bank_state)));
  if (!state)
    util_alloc_abort("bank-conflict pass");
  bank_state &s = *state;
  s.mem_ctx = ctx;
  build_atoms(v, s);
  const unsigned atoms = s.atom_of[NREGS];
  s.lanes = (2 * atoms + 15) / 16 * 16;
  for (unsigned a = 0; a < atoms; a++)
    s.new_first[a] = s.first[a];
  build_constraints_and_weights(v, s);
  // Without a weighted pair no atom has conflicts, and none is a candidate for a swap.
  if (!s.weights) {
    memctx_free(ctx);
    return true;
  }
  for (unsigned a = 0; a < atoms; a++) {
    s.has_conflicts[a] = pav_bank_lane_sum(vec(s.weights, s.lanes, a), s.lanes) != 0;
    if (s.has_conflicts[a])
      s.conflicted[s.conflicted_count++] = a;
  }
  s.epoch = 1;
  build_masks(s, atoms);
  // Where every atom stays, rewriting would only fold each operand's offset into its number,
  // which the allocation has already done.
  if (swap_greedily(s, atoms))
    pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
      rewrite(s, insn->dst);
      for (unsigned i = 0; i < insn->sources; i++)
        rewrite(s, insn->src[i]);
    });
  memctx_free(ctx);
  return true;
}

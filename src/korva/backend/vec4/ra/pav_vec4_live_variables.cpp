// The live variables of the vec4 IR: a def/use walk per block over 32-bit channel slots and the
// four flag channels, a backward fixed-point iteration over the control-flow graph, and the
// per-variable ranges widened to the blocks a variable is live across. Every set is an array
// of 32-bit words worked word by word; nothing is allocated after construction.
#include <climits>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Computes where each 32-bit channel slot of the virtual registers is live, so that callers can
// ask whether two registers overlap. Initialisation first records each block's upward-exposed uses
// and full definitions, along with the first and last instruction touching each slot. It then
// propagates liveness backwards until nothing changes, and finally stretches the ranges to the
// edges of the blocks a slot is live into or out of. The four flag channels go through the same
// data flow but get no ranges. The range queries at the end read only the start and end arrays.
inline bool test_bit(const uint32_t *set, int32_t v) { return (set[v >> 5] >> (v & 31)) & 1; }
inline void set_bit(uint32_t *set, int32_t v) { set[v >> 5] |= 1u << (v & 31); }

// Asks for at least one word, so a program without virtual registers still gets a valid pointer
// and a null result can only mean a failed allocation.
uint32_t *zeroed_words(void *ctx, int32_t words) {
  auto *p = static_cast<uint32_t *>(memctx_zalloc_array(ctx, sizeof(uint32_t), uint32_t(words ? words : 1)));
  if (!p)
    util_alloc_abort("vec4 live variables");
  return p;
}

// A predicated SEL still writes every enabled channel, because its predicate only picks the
// source; other predicated instructions may leave old values in place.
bool unconditional(const pav_vec4_insn *insn) {
  return insn->predicate == PAV_PREDICATE_NONE || insn->opcode == PAV_OPCODE_SEL;
}

unsigned chunks(unsigned bytes) { return (bytes + 15) / 16; }

// Calls fn(variable) for every channel slot an operand covers; sources read every channel of
// their swizzle whatever the write mask, destinations the channels of their write mask.
template <typename F>
void for_each_var(const pav_vec4_liveness *l, const pav_vec4_operand &r, bool is_src, unsigned bytes,
                  F &&fn) {
  // Registers numbered past the allocator's count have no offset to look up, so they are skipped
  // before pav_vec4_live_var indexes the table.
  if (r.file != PAV_VGRF || r.nr >= l->alloc->count)
    return;
  for (unsigned k = 0; k < chunks(bytes); k++)
    for (unsigned c = 0; c < 4; c++) {
      if (!is_src && !(r.writemask & (1u << c)))
        continue;
      const int32_t var = pav_vec4_live_var(l->alloc, r, is_src, c, k);
      if (var >= 0 && var < l->num_vars)
        fn(var);
    }
}

void setup_def_use(pav_vec4_liveness *l) {
  int32_t ip = 0;
  for (int32_t b = 0; b < l->cfg->num_blocks; b++) {
    pav_vec4_block_liveness &bd = l->block_sets[b];
    for (nir_seq_link *n = nir_seq_list_first(&l->cfg->blocks[b]->instructions); n;
         n = nir_seq_link_next(n), ip++) {
      const auto *insn = static_cast<const pav_vec4_insn *>(static_cast<pav_ir_insn *>(n));
      auto touch = [&](int32_t var) {
        if (ip < l->start[var])
          l->start[var] = ip;
        // No comparison is needed, as ip only grows during this walk and the latest touch is the
        // last one.
        l->end[var] = ip;
      };
      // Sources go before the destination, so an instruction that reads and writes the same slot
      // records a use and not a definition, which keeps the incoming value live.
      for (unsigned i = 0; i < 3; i++)
        for_each_var(l, insn->src[i], true, pav_vec4_insn_bytes_read(insn, i), [&](int32_t var) {
          touch(var);
          if (!test_bit(bd.def, var))
            set_bit(bd.use, var);
        });
      bd.flag_use |= pav_vec4_insn_flag_reads(insn) & ~bd.flag_def;
      const bool defines = unconditional(insn);
      for_each_var(l, insn->dst, false, insn->size_written, [&](int32_t var) {
        touch(var);
        // A partial or predicated write must not count as a definition, or the value it lets
        // through would look dead above this block.
        if (defines && !test_bit(bd.use, var))
          set_bit(bd.def, var);
      });
      if (pav_vec4_insn_writes_flag(insn, l->devinfo))
        bd.flag_def |= insn->dst.writemask & ~bd.flag_use & 15u;
    }
  }
}

void compute_live(pav_vec4_liveness *l) {
  const int32_t words = l->bitset_words;
  bool changed = true;
  // Bits are only ever added to the live sets, so the loop must end. Walking the blocks from last
  // to first lets most liveness reach predecessors within one pass; loop back edges are what need
  // further ones.
  while (changed) {
    changed = false;
    for (int32_t b = l->cfg->num_blocks - 1; b >= 0; b--) {
      pav_vec4_block_liveness &bd = l->block_sets[b];
      for (pav_bblock_link *link = pav_bblock_first_link(&l->cfg->blocks[b]->children); link;
           link = pav_bblock_next_link(link)) {
        const pav_vec4_block_liveness &sd = l->block_sets[link->block->num];
        for (int32_t w = 0; w < words; w++) {
          const uint32_t add = sd.live_in[w] & ~bd.live_out[w];
          if (add) {
            bd.live_out[w] |= add;
            changed = true;
          }
        }
        if (sd.flag_live_in & ~bd.flag_live_out) {
          bd.flag_live_out |= sd.flag_live_in;
          changed = true;
        }
      }
      for (int32_t w = 0; w < words; w++) {
        // Live on entry means read before any definition here, or live on exit and not defined
        // here; masking with the current set leaves only new bits, which is what drives the
        // changed flag.
        const uint32_t add = (bd.use[w] | (bd.live_out[w] & ~bd.def[w])) & ~bd.live_in[w];
        if (add) {
          bd.live_in[w] |= add;
          changed = true;
        }
      }
      const uint32_t flags = (bd.flag_use | (bd.flag_live_out & ~bd.flag_def)) & ~bd.flag_live_in;
      if (flags) {
        bd.flag_live_in |= flags;
        changed = true;
      }
    }
  }
}

void widen(pav_vec4_liveness *l, int32_t var, int32_t ip) {
  if (ip < l->start[var])
    l->start[var] = ip;
  if (ip > l->end[var])
    l->end[var] = ip;
}

void compute_ranges(pav_vec4_liveness *l) {
  for (int32_t b = 0; b < l->cfg->num_blocks; b++) {
    const pav_bblock *block = l->cfg->blocks[b];
    const pav_vec4_block_liveness &bd = l->block_sets[b];
    for (int32_t w = 0; w < l->bitset_words; w++) {
      // Clearing the lowest set bit each round visits only live slots; bit 5 of word 2 is slot 69.
      for (uint32_t in = bd.live_in[w]; in; in &= in - 1)
        widen(l, w * 32 + __builtin_ctz(in), block->start_ip);
      for (uint32_t out = bd.live_out[w]; out; out &= out - 1)
        widen(l, w * 32 + __builtin_ctz(out), block->end_ip);
    }
  }
}

} // namespace

int32_t pav_vec4_live_var(const pav_vgrf_alloc *alloc, const pav_vec4_operand &reg, bool is_src,
                          unsigned c, unsigned k) {
  // A 64-bit channel covers two neighbouring slots, and k then steps through its halves before
  // moving on to the next four channels. For a double read of Y, k of 0 and 1 give slots 2 and 3,
  // and k of 2 gives (1 + 4) * 2 = 10, in the next register.
  const unsigned csize = pav_reg_type_byte_size(reg.type) > 4 ? 2 : 1;
  const unsigned sw = is_src ? pav_swz(reg.swizzle, c) : c;
  return int32_t(8 * alloc->offsets[reg.nr] + reg.offset / 4 + (sw + (k / csize) * 4) * csize +
                 k % csize);
}

bool pav_vec4_insn_writes_flag(const pav_vec4_insn *insn, const korva_device_info *devinfo) {
  if (insn->cond_mod == 0)
    return false;
  // These opcodes carry a condition that they evaluate for themselves without updating the flag
  // register; SEL joins them from generation 6 on.
  switch (insn->opcode) {
  case PAV_OPCODE_CSEL:
  case PAV_OPCODE_IF:
  case PAV_OPCODE_WHILE:
    return false;
  case PAV_OPCODE_SEL:
    return devinfo->ver < 6;
  default:
    return true;
  }
}

unsigned pav_vec4_insn_flag_reads(const pav_vec4_insn *insn) {
  if (insn->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2)
    return 15;
  switch (insn->predicate) {
  case PAV_PREDICATE_NONE:
    return 0;
  case 2: // the replicate predicates .x to .w
  case 3:
  case 4:
  case 5:
    // One bit per flag channel: predicate 3 reads .y and gives 2. Predicates not listed here are
    // taken to read all four channels.
    return 1u << (insn->predicate - 2);
  default:
    return 15;
  }
}

void pav_vec4_liveness_init(pav_vec4_liveness *l, pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  *l = {};
  l->devinfo = v->devinfo;
  // This points at the visitor's own allocator while the arrays below are sized once, so registers
  // added later have no ranges until the liveness is built again.
  l->alloc = &v->alloc;
  l->cfg = v->cfg;
  l->mem_ctx = memctx_create(nullptr);
  if (!l->mem_ctx)
    util_alloc_abort("vec4 live variables");
  l->num_vars = int32_t(8 * v->alloc.total_size);
  l->bitset_words = (l->num_vars + 31) / 32;
  const uint32_t vars = uint32_t(l->num_vars ? l->num_vars : 1);
  l->start = static_cast<int32_t *>(memctx_alloc_array(l->mem_ctx, sizeof(int32_t), vars));
  l->end = static_cast<int32_t *>(memctx_alloc_array(l->mem_ctx, sizeof(int32_t), vars));
  l->block_sets = static_cast<pav_vec4_block_liveness *>(memctx_zalloc_array(
      l->mem_ctx, sizeof(pav_vec4_block_liveness), uint32_t(l->cfg->num_blocks ? l->cfg->num_blocks : 1)));
  if (!l->start || !l->end || !l->block_sets)
    util_alloc_abort("vec4 live variables");
  for (int32_t i = 0; i < l->num_vars; i++) {
    // An untouched slot has an empty range, and these starting values let the first touch or
    // widening replace both ends.
    l->start[i] = PAV_LIVE_NEVER;
    l->end[i] = -1;
  }
  // The four sets of every block in one array.
  uint32_t *sets = zeroed_words(l->mem_ctx, 4 * l->bitset_words * l->cfg->num_blocks);
  for (int32_t b = 0; b < l->cfg->num_blocks; b++, sets += 4 * l->bitset_words) {
    pav_vec4_block_liveness &bd = l->block_sets[b];
    bd.def = sets;
    bd.use = sets + l->bitset_words;
    bd.live_in = sets + 2 * l->bitset_words;
    bd.live_out = sets + 3 * l->bitset_words;
  }
  setup_def_use(l);
  compute_live(l);
  // The block boundaries must be brought up to date before compute_ranges reads start_ip and
  // end_ip, as the earlier walk counted instructions for itself.
  pav_cfg_settle_ips(l->cfg);
  compute_ranges(l);
}

void pav_vec4_liveness_destroy(pav_vec4_liveness *l) {
  memctx_free(l->mem_ctx);
  *l = {};
}

int32_t pav_vec4_liveness_range_start(const pav_vec4_liveness *l, int32_t first, int32_t n) {
  // An empty span returns INT_MAX here and INT_MIN from the matching end query.
  int32_t start = INT_MAX;
  for (int32_t i = first; i < first + n; i++)
    if (l->start[i] < start)
      start = l->start[i];
  return start;
}

int32_t pav_vec4_liveness_range_end(const pav_vec4_liveness *l, int32_t first, int32_t n) {
  int32_t end = INT_MIN;
  for (int32_t i = first; i < first + n; i++)
    if (l->end[i] > end)
      end = l->end[i];
  return end;
}

bool pav_vec4_liveness_regs_interfere(const pav_vec4_liveness *l, uint32_t a, uint32_t b) {
  const int32_t fa = int32_t(8 * l->alloc->offsets[a]), na = int32_t(8 * l->alloc->sizes[a]);
  const int32_t fb = int32_t(8 * l->alloc->offsets[b]), nb = int32_t(8 * l->alloc->sizes[b]);
  if (na == 0 || nb == 0)
    return false;
  // The comparison is strict, so a register last read at instruction 7 and another first written
  // at 7 do not interfere and may share hardware. Instructions that cannot tolerate this need an
  // extra edge from the allocator.
  return pav_vec4_liveness_range_start(l, fb, nb) < pav_vec4_liveness_range_end(l, fa, na) &&
         pav_vec4_liveness_range_start(l, fa, na) < pav_vec4_liveness_range_end(l, fb, nb);
}

// The live variables of the scalar IR: per block the variables and flag bytes defined and used
// and what is live at its entry and exit, found by a word-wide dataflow sweep over the
// control-flow graph; then, per 32-byte variable and per virtual register, the closed range of
// instruction numbers over which the value is live. A value is live only where some write of it
// reaches: rather than sets of the writes reaching each block (as wide as the variables, in
// every block), the analysis keeps the blocks writing each variable and, per block, the blocks
// it leads to, and asks those for the few variables the sweep finds live.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/linalloc.h"
#include "util/mem/memctx.h"

namespace {

// Fills count ints from a with value.
int32_t *fill(int32_t *a, int32_t count, int32_t value) {
  for (int32_t i = 0; i < count; i++)
    a[i] = value;
  return a;
}

// Which words of a block's use, live_in and live_out sets (and of the variables it writes, which
// hold its def set) may be non-zero, a bit per word: most are zero (a block reads few variables,
// and few are live across it), so the liveness sweep and the ranges visit only the words these
// summaries name, and the next build clears only those.
enum summary_kind { SUMMARY_USE, SUMMARY_LIVE_IN, SUMMARY_LIVE_OUT, SUMMARY_WRITTEN, SUMMARY_KINDS };

// The sets of a block, one after another, set_stride words apart: def, use, live_in, live_out
// and the variables it writes. The sets of all blocks, then their summaries, start the storage.
constexpr int32_t SETS_PER_BLOCK = 5;

struct builder {
  pav_scalar_liveness *l;
  linalloc_context *lin; // renumbering only: a build takes its arrays from the record's storage
  const uint32_t *vgrf_sizes;
  uint8_t *pending;   // per block, for the two sweeps
  uint32_t *seen;     // words_per_set words, for the ranges
  uint32_t *summary;  // per block, SUMMARY_KINDS summaries of summary_words words
  int32_t summary_words;
  uint32_t *written;  // block 0's set of the variables it writes, whole or in part

  uint32_t *written_by(int32_t block) const {
    return written + size_t(block) * SETS_PER_BLOCK * size_t(l->set_stride);
  }

  uint32_t *summary_of(int32_t block, summary_kind kind) const {
    return summary + (size_t(block) * SUMMARY_KINDS + kind) * size_t(summary_words);
  }

  int32_t *ints(int32_t count, int32_t value) {
    auto *a = (int32_t *)linalloc_alloc_array(lin, sizeof(int32_t), uint32_t(count ? count : 1));
    if (!a)
      util_alloc_abort("live variables");
    return fill(a, count, value);
  }
  // The four sets of every block, cleared, from one allocation.
  uint32_t *all_sets(int32_t num_blocks) {
    const uint32_t n = uint32_t(l->words_per_set) * 4u * uint32_t(num_blocks);
    auto *s = (uint32_t *)linalloc_zalloc_array(lin, sizeof(uint32_t), n ? n : 1);
    if (!s)
      util_alloc_abort("live variables");
    return s;
  }

  void note_ip(int32_t v, int32_t ip) {
    if (ip < l->var_first_ip[v])
      l->var_first_ip[v] = ip;
    if (ip > l->var_last_ip[v])
      l->var_last_ip[v] = ip;
  }
  // note_ip for the walk over the instructions in order, whose numbers only grow: the first
  // mention of a variable starts its range and every mention moves its end.
  void note_ip_in_order(int32_t v, int32_t ip) {
    if (l->var_first_ip[v] == PAV_LIVENESS_NO_IP)
      l->var_first_ip[v] = ip;
    l->var_last_ip[v] = ip;
  }

  // Calls fn(variable) for the regs variables of a VGRF operand from its offset on; variables
  // past the end of the register (a malformed operand) are left out.
  template <typename F> void each_var(const pav_scalar_reg &r, unsigned regs, F &&fn) {
    if (r.hw.file != PAV_VGRF || int32_t(r.hw.nr) >= l->vgrf_count)
      return;
    const uint32_t size = vgrf_sizes[r.hw.nr];
    for (unsigned k = 0; k < regs; k++) {
      const uint32_t within = r.offset / 32u + k;
      if (within >= size)
        break;
      fn(l->var_base[r.hw.nr] + int32_t(within));
    }
  }

  // Records that block b writes variable v (the walk visits the blocks in order).
  void note_write(int32_t v, int32_t b) {
    int32_t &last = l->var_last_write[v];
    if (last >= 0 && l->writes[last].block == b)
      return;
    if (l->write_count == l->write_capacity)
      grow_writes();
    l->writes[l->write_count] = {b, last};
    last = l->write_count++;
  }
  void grow_writes();

  void defs_and_uses(const pav_cfg *cfg);
  void block_reach(const pav_cfg *cfg);
  void live(const pav_cfg *cfg);
  void block_ranges(const pav_cfg *cfg);
};

inline bool test_bit(const uint32_t *set, int32_t v) { return (set[v >> 5] >> (v & 31)) & 1; }
inline void set_bit(uint32_t *set, int32_t v) { set[v >> 5] |= 1u << (v & 31); }

const uint32_t *reach_row(const pav_scalar_liveness *l, int32_t b) {
  return l->reach + size_t(b) * size_t(l->block_words);
}

// Whether a write of v reaches the start (or the end) of block b: a block writing v leads to b,
// or (at the end) is b.
bool write_reaches(const pav_scalar_liveness *l, int32_t b, int32_t v, bool at_end) {
  for (int32_t i = l->var_last_write[v]; i >= 0; i = l->writes[i].prev) {
    const int32_t x = l->writes[i].block;
    if ((at_end && x == b) || test_bit(reach_row(l, x), b))
      return true;
  }
  return false;
}

// The bits of a word of variables (variables w * 32 on) that some write reaches at the start or
// the end of block b.
uint32_t reached_bits(const pav_scalar_liveness *l, int32_t b, int32_t w, uint32_t bits,
                      bool at_end) {
  for (uint32_t rest = bits; rest; rest &= rest - 1) {
    const int32_t k = __builtin_ctz(rest);
    if (!write_reaches(l, b, w * 32 + k, at_end))
      bits &= ~(1u << k);
  }
  return bits;
}

void builder::grow_writes() {
  const int32_t cap = l->write_capacity ? l->write_capacity * 2 : 256;
  void *p = realloc(l->writes, sizeof(pav_scalar_liveness_write) * size_t(cap));
  if (!p)
    util_alloc_abort("live variables");
  l->writes = static_cast<pav_scalar_liveness_write *>(p);
  l->write_capacity = cap;
}

void builder::defs_and_uses(const pav_cfg *cfg) {
  const korva_device_info *devinfo = l->devinfo;
  int32_t ip = 0;
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    pav_scalar_liveness_block &bd = l->blocks[b];
    uint32_t *use_words = summary_of(b, SUMMARY_USE);
    uint32_t *written_words = summary_of(b, SUMMARY_WRITTEN);
    for (nir_seq_link *n = nir_seq_list_first(&cfg->blocks[b]->instructions); n;
         n = nir_seq_link_next(n), ip++) {
      const auto *insn = static_cast<const pav_scalar_insn *>(n);
      bool reads_arf = false;
      for (unsigned i = 0; i < insn->sources; i++) {
        // Only virtual registers hold variables: the others need no count of registers read.
        if (insn->src[i].hw.file != PAV_VGRF) {
          reads_arf |= insn->src[i].hw.file == PAV_ARCHITECTURE_REGISTER_FILE;
          continue;
        }
        each_var(insn->src[i], pav_scalar_insn_src_regs_read(insn, i), [&](int32_t v) {
          note_ip_in_order(v, ip);
          if (!test_bit(bd.def, v)) {
            set_bit(bd.use, v);
            set_bit(use_words, v >> 5);
          }
        });
      }
      // Without a predicate only a source in the flag registers reads flags.
      if (insn->predicate || reads_arf)
        bd.flag_use |= pav_scalar_insn_flags_read_mask(insn, devinfo) & ~bd.flag_def;
      if (insn->dst.hw.file == PAV_VGRF) {
        const bool partial = pav_scalar_insn_writes_partially(insn);
        each_var(insn->dst, pav_scalar_insn_dst_regs_written(insn), [&](int32_t v) {
          note_ip_in_order(v, ip);
          if (!partial && !test_bit(bd.use, v))
            set_bit(bd.def, v);
          note_write(v, b);
          set_bit(written_by(b), v);
          set_bit(written_words, v >> 5);
        });
      }
      // A predicated or narrower flag write leaves other channels' flag bits as they were.
      if (!insn->predicate && insn->exec_size >= 8)
        bd.flag_def |= pav_scalar_insn_flags_written_mask(insn, devinfo) & ~bd.flag_use;
    }
  }
}

// The sweeps revisit only the blocks whose inputs changed since they were last visited: the sets
// only grow, so a block whose inputs are as they were adds nothing, and the sets reached are the
// same as those of sweeping every block until none changes.
uint8_t *all_pending(uint8_t *p, int32_t n) {
  memset(p, 1, size_t(n));
  return p;
}

// Each block's row of the blocks it leads to: its children and what they lead to. A write in a
// block reaches the start of exactly the blocks of its row (rows are as wide as the blocks, not
// the variables).
void builder::block_reach(const pav_cfg *cfg) {
  const int32_t bw = l->block_words;
  // A block is pending while a child's row may hold blocks its own does not.
  uint8_t *pending = all_pending(this->pending, cfg->num_blocks);
  for (bool any = true; any;) {
    any = false;
    for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
      if (!pending[b])
        continue;
      pending[b] = 0;
      uint32_t *row = l->reach + size_t(b) * size_t(bw);
      bool grew = false;
      for (pav_bblock_link *link = pav_bblock_first_link(&cfg->blocks[b]->children); link;
           link = pav_bblock_next_link(link)) {
        const int32_t c = link->block->num;
        if (!test_bit(row, c)) {
          set_bit(row, c);
          grew = true;
        }
        if (c == b)
          continue;
        const uint32_t *child = reach_row(l, c);
        for (int32_t w = 0; w < bw; w++)
          if (const uint32_t fresh = child[w] & ~row[w]) {
            row[w] |= fresh;
            grew = true;
          }
      }
      if (grew)
        for (pav_bblock_link *link = pav_bblock_first_link(&cfg->blocks[b]->parents); link;
             link = pav_bblock_next_link(link)) {
          pending[link->block->num] = 1;
          any = true;
        }
    }
  }
}

// Calls fn(w) for every word w a summary names.
template <typename F> void each_word(const uint32_t *summary, int32_t summary_words, F &&fn) {
  for (int32_t sw = 0; sw < summary_words; sw++)
    for (uint32_t bits = summary[sw]; bits; bits &= bits - 1)
      fn(sw * 32 + __builtin_ctz(bits));
}

void builder::live(const pav_cfg *cfg) {
  const int32_t sws = summary_words;
  // A block is pending while what is live into one of its children may not be in its sets yet.
  uint8_t *pending = all_pending(this->pending, cfg->num_blocks);
  for (bool any = true; any;) {
    any = false;
    for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
      if (!pending[b])
        continue;
      pending[b] = 0;
      pav_scalar_liveness_block &p = l->blocks[b];
      const uint32_t *wrote = written_by(b);
      uint32_t *out_words = summary_of(b, SUMMARY_LIVE_OUT);
      for (pav_bblock_link *link = pav_bblock_first_link(&cfg->blocks[b]->children); link;
           link = pav_bblock_next_link(link)) {
        const pav_scalar_liveness_block &s = l->blocks[link->block->num];
        // Live out only where some write of the variable reaches the block's end. What is live
        // into a child was reached by a write at its start: from this block's end when it is
        // the child's only parent or when this block writes the variable, else it is asked.
        const bool only_parent = !pav_bblock_next_link(pav_bblock_first_link(&link->block->parents));
        each_word(summary_of(link->block->num, SUMMARY_LIVE_IN), sws, [&](int32_t w) {
          uint32_t add = s.live_in[w] & ~p.live_out[w];
          if (add && !only_parent) {
            const uint32_t proven = add & wrote[w];
            add = proven | reached_bits(l, b, w, add & ~proven, true);
          }
          if (add) {
            p.live_out[w] |= add;
            set_bit(out_words, w);
          }
        });
        p.flag_live_out |= s.flag_live_in;
      }
      bool grew = false;
      uint32_t *in_words = summary_of(b, SUMMARY_LIVE_IN);
      const uint32_t *use_words = summary_of(b, SUMMARY_USE);
      for (int32_t sw = 0; sw < sws; sw++)
        for (uint32_t bits = use_words[sw] | out_words[sw]; bits; bits &= bits - 1) {
          const int32_t w = sw * 32 + __builtin_ctz(bits);
          // A read with no write reaching it (an undefined value) never becomes live in. What is
          // live out and not written here was reached by a write at the block's start; the
          // others are asked.
          const uint32_t fresh = (p.use[w] | (p.live_out[w] & ~p.def[w])) & ~p.live_in[w];
          const uint32_t proven = fresh & p.live_out[w] & ~wrote[w];
          const uint32_t in = fresh == proven ? fresh
                                              : proven | reached_bits(l, b, w, fresh & ~proven, false);
          if (in) {
            p.live_in[w] |= in;
            set_bit(in_words, w);
            grew = true;
          }
        }
      const uint32_t flags_in = p.flag_use | (p.flag_live_out & ~p.flag_def);
      if (flags_in & ~p.flag_live_in) {
        p.flag_live_in |= flags_in;
        grew = true;
      }
      if (grew)
        for (pav_bblock_link *link = pav_bblock_first_link(&cfg->blocks[b]->parents); link;
             link = pav_bblock_next_link(link)) {
          pending[link->block->num] = 1;
          any = true;
        }
    }
  }
}

// Block numbers follow the instruction numbers (a block starts where the one before it ended),
// so a variable's range reaches back to the start of the first block it is live into and on to
// the end of the last block it is live out of: each variable is noted once from each end, the
// blocks after its first (before its last) passed over a word at a time.
void builder::block_ranges(const pav_cfg *cfg) {
  const int32_t words = l->words_per_set;
  memset(seen, 0, size_t(words) * sizeof(uint32_t));
  // Notes ip for the variables of set (its non-zero words among those words names) not seen
  // before.
  auto note_unseen = [&](const uint32_t *set, const uint32_t *words_named, int32_t ip) {
    each_word(words_named, summary_words, [&](int32_t w) {
      const uint32_t fresh = set[w] & ~seen[w];
      seen[w] |= fresh;
      for (uint32_t bits = fresh; bits; bits &= bits - 1)
        note_ip(w * 32 + __builtin_ctz(bits), ip);
    });
  };
  for (int32_t b = 0; b < cfg->num_blocks; b++)
    note_unseen(l->blocks[b].live_in, summary_of(b, SUMMARY_LIVE_IN), cfg->blocks[b]->start_ip);
  for (int32_t w = 0; w < words; w++)
    seen[w] = 0;
  for (int32_t b = cfg->num_blocks - 1; b >= 0; b--)
    note_unseen(l->blocks[b].live_out, summary_of(b, SUMMARY_LIVE_OUT), cfg->blocks[b]->end_ip);
}

// Moves the variables of one set into the new numbering: var_map gives each old variable's new
// number (or -1 when its register is left out), and word_to each old word's new first bit when
// all its variables keep their order together (or -1). Only the set's non-zero words are read:
// a whole word moves in one step, the others bit by bit; a block's sets are mostly zero, so
// the cost follows the variables set, not the registers kept.
void move_set(uint32_t *dst, const uint32_t *src, int32_t words, const int32_t *var_map,
              const int32_t *word_to) {
  for (int32_t w = 0; w < words; w++) {
    const uint32_t bits = src[w];
    if (!bits)
      continue;
    if (const int32_t to = word_to[w]; to >= 0) {
      // The bits past the word's first 32 - to % 32 go to the next word (which exists when
      // there are such bits).
      dst[to >> 5] |= bits << (to & 31);
      if (const uint32_t high = to & 31 ? bits >> (32 - (to & 31)) : 0)
        dst[(to >> 5) + 1] |= high;
      continue;
    }
    for (uint32_t rest = bits; rest; rest &= rest - 1) {
      const int32_t to = var_map[w * 32 + __builtin_ctz(rest)];
      if (to >= 0)
        set_bit(dst, to);
    }
  }
}

} // namespace

namespace {

// Hands out the arrays of one build from the record's storage, in the order they are asked for:
// a first pass with no storage only adds up the bytes.
struct carver {
  uint8_t *base;
  size_t used;

  void *take(size_t bytes) {
    void *p = base ? base + used : nullptr;
    used += (bytes + 7) & ~size_t(7);
    return p;
  }
};

struct build_arrays {
  pav_scalar_liveness_block *blocks;
  int32_t *var_base, *var_vgrf, *var_first_ip, *var_last_ip, *vgrf_first_ip, *vgrf_last_ip;
  int32_t *var_last_write;
  uint32_t *reach, *seen;
  uint8_t *pending;
};

// Words of each summary of a block.
int32_t summary_words_for(int32_t words) { return (words + 31) >> 5; }

// Words of a row of blocks.
int32_t block_words_for(int32_t blocks) { return (blocks + 31) >> 5; }

// Words of the sets and summaries of blocks blocks of stride words, rounded up to 8 bytes for the
// arrays carved after them.
size_t set_region_words(int32_t stride, int32_t blocks) {
  const size_t words =
      (size_t(stride) * SETS_PER_BLOCK + size_t(summary_words_for(stride)) * SUMMARY_KINDS) *
      size_t(blocks);
  return (words + 1) & ~size_t(1);
}

build_arrays carve(carver *c, int32_t vgrfs, int32_t vars, int32_t words, int32_t blocks) {
  const size_t nv = size_t(vars), ng = size_t(vgrfs), nb = size_t(blocks);
  build_arrays a;
  a.blocks = (pav_scalar_liveness_block *)c->take(sizeof(pav_scalar_liveness_block) * nb);
  a.reach = (uint32_t *)c->take(sizeof(uint32_t) * size_t(block_words_for(blocks)) * nb);
  a.var_base = (int32_t *)c->take(sizeof(int32_t) * ng);
  a.vgrf_first_ip = (int32_t *)c->take(sizeof(int32_t) * ng);
  a.vgrf_last_ip = (int32_t *)c->take(sizeof(int32_t) * ng);
  a.var_vgrf = (int32_t *)c->take(sizeof(int32_t) * nv);
  a.var_first_ip = (int32_t *)c->take(sizeof(int32_t) * nv);
  a.var_last_ip = (int32_t *)c->take(sizeof(int32_t) * nv);
  a.var_last_write = (int32_t *)c->take(sizeof(int32_t) * nv);
  a.seen = (uint32_t *)c->take(sizeof(uint32_t) * size_t(words));
  a.pending = (uint8_t *)c->take(nb);
  return a;
}

// Clears what the last build set in the sets and summaries of its blocks: the words its
// summaries name, then the summaries.
void clear_dirty_sets(pav_scalar_liveness *l) {
  const size_t stride = size_t(l->set_stride);
  const int32_t sws = summary_words_for(l->set_stride);
  uint32_t *sets = l->set_region;
  uint32_t *summaries = sets + stride * SETS_PER_BLOCK * size_t(l->set_blocks);
  for (int32_t b = 0; b < l->dirty_blocks; b++) {
    uint32_t *block_sets = sets + stride * SETS_PER_BLOCK * size_t(b);
    uint32_t *summary = summaries + size_t(b) * SUMMARY_KINDS * size_t(sws);
    // The sets each summary covers, by their place among the block's sets.
    static constexpr uint8_t covered[SUMMARY_KINDS] = {1u << 1, 1u << 2, 1u << 3,
                                                       1u << 0 | 1u << 4};
    for (int kind = 0; kind < SUMMARY_KINDS; kind++) {
      uint32_t *words = summary + size_t(kind) * size_t(sws);
      each_word(words, sws, [&](int32_t w) {
        for (int k = 0; k < SETS_PER_BLOCK; k++)
          if (covered[kind] >> k & 1)
            block_sets[stride * size_t(k) + size_t(w)] = 0;
      });
    }
    memset(summary, 0, sizeof(uint32_t) * SUMMARY_KINDS * size_t(sws));
  }
  l->dirty_blocks = 0;
}

} // namespace

void pav_scalar_liveness_init(pav_scalar_liveness *l, pav_fs_visitor *v) {
  *l = {};
  pav_scalar_liveness_rebuild(l, v);
}

void pav_scalar_liveness_rebuild(pav_scalar_liveness *l, pav_fs_visitor *v) {
  // What a renumbering allocated belongs to the build before.
  if (l->mem_ctx)
    memctx_free(l->mem_ctx);
  l->mem_ctx = nullptr;
  l->devinfo = v->devinfo;
  l->cfg = v->cfg;
  pav_cfg_settle_ips(v->cfg);

  // Layout: each virtual register's variables follow those of the registers before it.
  const int32_t vgrfs = int32_t(v->alloc.count);
  int32_t vars = 0;
  for (int32_t r = 0; r < vgrfs; r++)
    vars += int32_t(v->alloc.sizes[r]);
  const int32_t words = (vars + 31) >> 5;
  // Before the graph exists there are no blocks, and every range stays empty.
  const pav_cfg *cfg = v->cfg;
  const int32_t num_blocks = cfg ? cfg->num_blocks : 0;

  // One block of storage holds every array, kept from build to build: the passes rebuild the
  // analysis after each change, mostly for a program of about the same size. The sets and their
  // summaries come first, as wide and for as many blocks as a build before made them while the
  // program fits, so that only the words the last build set are cleared.
  carver sizing{nullptr, 0};
  carve(&sizing, vgrfs, vars, words, num_blocks);
  const bool fits = l->storage && words <= l->set_stride && num_blocks <= l->set_blocks &&
                    set_region_words(l->set_stride, l->set_blocks) * sizeof(uint32_t) +
                            sizing.used <= l->storage_bytes;
  if (!fits) {
    free(l->storage);
    l->set_stride = words + words / 4 + 2;
    l->set_blocks = num_blocks + num_blocks / 4 + 1;
    const size_t region = set_region_words(l->set_stride, l->set_blocks) * sizeof(uint32_t);
    const size_t bytes = region + sizing.used + sizing.used / 4 + 64;
    // Cleared as it is allocated: a large block comes as fresh pages the system clears when
    // first touched, and the sets are mostly never touched (a program of hundreds of blocks has
    // megabytes of them).
    l->storage = calloc(1, bytes);
    if (!l->storage)
      util_alloc_abort("live variables");
    l->storage_bytes = bytes;
    l->set_region = static_cast<uint32_t *>(l->storage);
    l->dirty_blocks = 0;
  } else {
    clear_dirty_sets(l);
  }
  const size_t region_words = set_region_words(l->set_stride, l->set_blocks);
  carver c{reinterpret_cast<uint8_t *>(l->set_region + region_words), 0};
  const build_arrays a = carve(&c, vgrfs, vars, words, num_blocks);

  l->vgrf_count = vgrfs;
  l->var_count = vars;
  l->words_per_set = words;
  l->var_base = a.var_base;
  l->var_vgrf = a.var_vgrf;
  for (int32_t r = 0, base = 0; r < vgrfs; r++) {
    l->var_base[r] = base;
    for (uint32_t k = 0; k < v->alloc.sizes[r]; k++)
      l->var_vgrf[base++] = r;
  }
  l->var_first_ip = fill(a.var_first_ip, vars, PAV_LIVENESS_NO_IP);
  l->var_last_write = fill(a.var_last_write, vars, -1);
  l->write_count = 0;
  l->var_last_ip = fill(a.var_last_ip, vars, -1);
  l->vgrf_first_ip = fill(a.vgrf_first_ip, vgrfs, PAV_LIVENESS_NO_IP);
  l->vgrf_last_ip = fill(a.vgrf_last_ip, vgrfs, -1);

  l->blocks = a.blocks;
  // The rows of the build before lie where this build carves them (the same storage, the same
  // number of blocks before them) and hold while the graph keeps its shape.
  const bool reach_kept = fits && cfg && l->reach == a.reach && l->reach_shape == cfg->shape &&
                          l->block_words == block_words_for(num_blocks);
  l->reach = a.reach;
  l->block_words = block_words_for(num_blocks);
  l->reach_shape = cfg ? cfg->shape : 0;
  if (!reach_kept)
    memset(l->reach, 0, sizeof(uint32_t) * size_t(l->block_words) * size_t(num_blocks));
  const size_t stride = size_t(l->set_stride);
  for (int32_t i = 0; i < num_blocks; i++) {
    pav_scalar_liveness_block &bd = l->blocks[i];
    bd = {};
    uint32_t *sets = l->set_region + stride * SETS_PER_BLOCK * size_t(i);
    uint32_t **fields[] = {&bd.def, &bd.use, &bd.live_in, &bd.live_out};
    for (uint32_t **field : fields) {
      *field = sets;
      sets += stride;
    }
  }
  l->dirty_blocks = num_blocks;
  if (num_blocks) {
    uint32_t *summaries = l->set_region + stride * SETS_PER_BLOCK * size_t(l->set_blocks);
    uint32_t *written = l->set_region + stride * 4u;
    builder b{l,      nullptr,    v->alloc.sizes,                    a.pending,
              a.seen, summaries,  summary_words_for(l->set_stride), written};
    b.defs_and_uses(cfg);
    if (!reach_kept)
      b.block_reach(cfg);
    b.live(cfg);
    b.block_ranges(cfg);
  }
  for (int32_t var = 0; var < l->var_count; var++) {
    const int32_t r = l->var_vgrf[var];
    if (l->var_first_ip[var] < l->vgrf_first_ip[r])
      l->vgrf_first_ip[r] = l->var_first_ip[var];
    if (l->var_last_ip[var] > l->vgrf_last_ip[r])
      l->vgrf_last_ip[r] = l->var_last_ip[var];
  }
}

bool pav_scalar_liveness_renumber(pav_scalar_liveness *l, const int32_t *remap,
                                  uint32_t count_before, const uint32_t *sizes, uint32_t count) {
  if (l->vgrf_count != int32_t(count_before))
    return false;
  // The renumbered arrays live until the next build or the end of the analysis.
  if (!l->mem_ctx) {
    l->mem_ctx = memctx_create(nullptr);
    if (!l->mem_ctx)
      util_alloc_abort("live variables");
  }
  builder b{l, linalloc_create(l->mem_ctx), sizes, nullptr, nullptr, nullptr, 0, nullptr};
  if (!b.lin)
    util_alloc_abort("live variables");
  const int32_t old_vars = l->var_count;
  int32_t *var_base = b.ints(int32_t(count), 0);
  int32_t vars = 0;
  for (uint32_t r = 0; r < count; r++) {
    var_base[r] = vars;
    vars += int32_t(sizes[r]);
  }
  int32_t *var_vgrf = b.ints(vars, 0);
  int32_t *var_first = b.ints(vars, PAV_LIVENESS_NO_IP), *var_last = b.ints(vars, -1);
  int32_t *vgrf_first = b.ints(int32_t(count), PAV_LIVENESS_NO_IP);
  int32_t *vgrf_last = b.ints(int32_t(count), -1);
  int32_t *var_last_write = b.ints(vars, -1);
  int32_t *var_map = b.ints(old_vars, -1);
  for (int32_t r = 0; r < l->vgrf_count; r++) {
    const int32_t to = remap[r];
    if (to < 0)
      continue;
    vgrf_first[to] = l->vgrf_first_ip[r];
    vgrf_last[to] = l->vgrf_last_ip[r];
    const int32_t end = r + 1 < l->vgrf_count ? l->var_base[r + 1] : old_vars;
    for (int32_t old = l->var_base[r], k = 0; old < end; old++, k++) {
      const int32_t var = var_base[to] + k;
      var_map[old] = var;
      var_vgrf[var] = to;
      var_first[var] = l->var_first_ip[old];
      var_last[var] = l->var_last_ip[old];
      var_last_write[var] = l->var_last_write[old];
    }
  }
  const int32_t old_words = l->words_per_set;
  int32_t *word_to = b.ints(old_words, -1);
  for (int32_t w = 0; w < old_words; w++) {
    const int32_t first = var_map[w * 32];
    const int32_t n = std::min(32, old_vars - w * 32);
    bool together = first >= 0;
    for (int32_t k = 1; k < n && together; k++)
      together = var_map[w * 32 + k] == first + k;
    if (together)
      word_to[w] = first;
  }
  l->words_per_set = (vars + 31) >> 5;
  const int32_t num_blocks = l->cfg ? l->cfg->num_blocks : 0;
  uint32_t *sets = num_blocks ? b.all_sets(num_blocks) : nullptr;
  for (int32_t i = 0; i < num_blocks; i++) {
    pav_scalar_liveness_block &bd = l->blocks[i];
    uint32_t **fields[] = {&bd.def, &bd.use, &bd.live_in, &bd.live_out};
    for (uint32_t **field : fields) {
      move_set(sets, *field, old_words, var_map, word_to);
      *field = sets;
      sets += l->words_per_set;
    }
  }
  l->var_base = var_base;
  l->var_vgrf = var_vgrf;
  l->var_count = vars;
  l->vgrf_count = int32_t(count);
  l->var_first_ip = var_first;
  l->var_last_ip = var_last;
  l->vgrf_first_ip = vgrf_first;
  l->vgrf_last_ip = vgrf_last;
  l->var_last_write = var_last_write;
  return true;
}

void pav_scalar_liveness_destroy(pav_scalar_liveness *l) {
  if (l->mem_ctx)
    memctx_free(l->mem_ctx);
  l->mem_ctx = nullptr;
  free(l->storage);
  l->storage = nullptr;
  l->storage_bytes = 0;
  free(l->writes);
  l->writes = nullptr;
  l->write_count = l->write_capacity = 0;
}

bool pav_scalar_liveness_vars_interfere(const pav_scalar_liveness *l, int32_t a, int32_t b) {
  return l->var_first_ip[a] < l->var_last_ip[b] && l->var_first_ip[b] < l->var_last_ip[a];
}

bool pav_scalar_liveness_write_reaches(const pav_scalar_liveness *l, int32_t block, int32_t var,
                                       bool at_end) {
  return write_reaches(l, block, var, at_end);
}

void pav_scalar_liveness_blocks_reached(const pav_scalar_liveness *l, int32_t var,
                                        uint32_t *blocks) {
  for (int32_t i = l->var_last_write[var]; i >= 0; i = l->writes[i].prev) {
    const int32_t x = l->writes[i].block;
    set_bit(blocks, x);
    const uint32_t *row = reach_row(l, x);
    for (int32_t w = 0; w < l->block_words; w++)
      blocks[w] |= row[w];
  }
}

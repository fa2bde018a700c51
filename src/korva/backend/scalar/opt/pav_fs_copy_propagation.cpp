// Global copy propagation of the scalar IR. Reads of a register written by a plain copy become
// reads of the copy's source, and reads of a register holding an immediate become the immediate;
// the copies are then dead for dead-code elimination. Each block is walked twice: the first walk
// finds the copies the block leaves available, a forward dataflow over the graph (a word of 32
// copies at a time) decides which of them reach each block's start, and the second walk starts
// each block with those. The first walk finds a block's copies by register number through two
// hash tables of chains; the dataflow and the second walk find every copy of the program through
// lists by register number, the second walk taking those of its block's start by their bits.
// Everything the pass allocates comes from one linear allocator, freed in one step.
#include "korva/backend/scalar/opt/pav_fs_copy_propagation.h"

#include <algorithm>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/opt/pav_fs_cse.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

uint32_t slot_of(int32_t key, uint32_t capacity) {
  return (uint32_t(key) * 0x9E3779B1u) & (capacity - 1);
}

// The chain of the key, or null when the key was never added.
pav_acp_chain *find_chain(const pav_acp_index *index, int32_t key) {
  if (!index->capacity)
    return nullptr;
  for (uint32_t s = slot_of(key, index->capacity);; s = (s + 1) & (index->capacity - 1)) {
    pav_acp_chain *c = &index->slots[s];
    if (c->epoch != index->epoch)
      return nullptr;
    if (c->key == key)
      return c;
  }
}

pav_acp_chain *new_slots(linalloc_context *lin, uint32_t capacity) {
  auto *slots = static_cast<pav_acp_chain *>(
      linalloc_zalloc_array(lin, sizeof(pav_acp_chain), capacity));
  if (!slots)
    util_alloc_abort("copy propagation");
  return slots;
}

// The chain of the key, made empty when the key is new; the table doubles at three quarters
// full, its chains moving with their keys.
pav_acp_chain *chain_for(pav_acp_index *index, linalloc_context *lin, int32_t key) {
  if (pav_acp_chain *c = find_chain(index, key))
    return c;
  if ((index->keys + 1) * 4 > index->capacity * 3) {
    const uint32_t capacity = index->capacity ? index->capacity * 2 : 16;
    const uint32_t epoch = index->epoch ? index->epoch : 1;
    pav_acp_chain *slots = new_slots(lin, capacity);
    for (uint32_t i = 0; i < index->capacity; i++) {
      const pav_acp_chain &old = index->slots[i];
      if (old.epoch != index->epoch)
        continue;
      uint32_t s = slot_of(old.key, capacity);
      while (slots[s].epoch == epoch)
        s = (s + 1) & (capacity - 1);
      slots[s] = old;
    }
    index->slots = slots;
    index->capacity = capacity;
    index->epoch = epoch;
  }
  uint32_t s = slot_of(key, index->capacity);
  while (index->slots[s].epoch == index->epoch)
    s = (s + 1) & (index->capacity - 1);
  pav_acp_chain *c = &index->slots[s];
  *c = {key, index->epoch, nullptr, nullptr};
  index->keys++;
  return c;
}

// The two chains an entry is on, each with its own pair of links.
pav_acp_entry *&prev_by_dst(pav_acp_entry *e) { return e->dst_prev; }
pav_acp_entry *&next_by_dst(pav_acp_entry *e) { return e->dst_next; }
pav_acp_entry *&prev_by_src(pav_acp_entry *e) { return e->src_prev; }
pav_acp_entry *&next_by_src(pav_acp_entry *e) { return e->src_next; }

template <typename Prev, typename Next>
void append(pav_acp_chain *c, pav_acp_entry *e, Prev prev, Next next) {
  prev(e) = c->tail;
  next(e) = nullptr;
  if (c->tail)
    next(c->tail) = e;
  else
    c->head = e;
  c->tail = e;
}

template <typename Prev, typename Next>
void unlink(pav_acp_chain *c, pav_acp_entry *e, Prev prev, Next next) {
  if (prev(e))
    next(prev(e)) = next(e);
  else
    c->head = next(e);
  if (next(e))
    prev(next(e)) = prev(e);
  else
    c->tail = prev(e);
}

int32_t dst_key(const pav_acp_entry *e) { return int32_t(e->dst.hw.nr); }
int32_t src_key(const pav_acp_entry *e) { return int32_t(e->src.hw.nr); }

void note_seen(uint32_t *filter, int32_t key) {
  const uint32_t bit = uint32_t(key) % 256u;
  filter[bit / 32] |= 1u << (bit % 32);
}
bool maybe_seen(const uint32_t *filter, int32_t key) {
  const uint32_t bit = uint32_t(key) % 256u;
  return (filter[bit / 32] >> (bit % 32)) & 1;
}

void clear_index(pav_acp_index *index) {
  index->keys = 0;
  if (!index->capacity)
    return;
  // After four billion epochs the old ones come round again: the slots are then cleared.
  if (++index->epoch == 0) {
    memset(static_cast<void *>(index->slots), 0, sizeof(pav_acp_chain) * index->capacity);
    index->epoch = 1;
  }
}

// Calls fn(e) for every entry of the set, in no particular order; fn may remove e.
template <typename F> void each_entry(const pav_acp *set, F &&fn) {
  const pav_acp_index &index = set->src_index;
  for (uint32_t i = 0; i < index.capacity; i++) {
    if (index.slots[i].epoch != index.epoch)
      continue;
    for (pav_acp_entry *e = index.slots[i].head, *next; e; e = next) {
      next = e->src_next;
      fn(e);
    }
  }
}

} // namespace

void pav_acp_add(pav_acp *set, linalloc_context *lin, pav_acp_entry *e) {
  append(chain_for(&set->dst_index, lin, dst_key(e)), e, prev_by_dst, next_by_dst);
  append(chain_for(&set->src_index, lin, src_key(e)), e, prev_by_src, next_by_src);
  e->seq = set->next_seq++;
  note_seen(set->dst_seen, dst_key(e));
  note_seen(set->src_seen, src_key(e));
  set->count++;
}

void pav_acp_clear(pav_acp *set) {
  clear_index(&set->dst_index);
  clear_index(&set->src_index);
  set->count = 0;
  set->next_seq = 0;
  memset(set->dst_seen, 0, sizeof(set->dst_seen));
  memset(set->src_seen, 0, sizeof(set->src_seen));
}

void pav_acp_remove(pav_acp *set, pav_acp_entry *e) {
  unlink(find_chain(&set->dst_index, dst_key(e)), e, prev_by_dst, next_by_dst);
  unlink(find_chain(&set->src_index, src_key(e)), e, prev_by_src, next_by_src);
  set->count--;
}

pav_acp_entry *pav_acp_first_by_dst(const pav_acp *set, int32_t n) {
  if (!maybe_seen(set->dst_seen, n))
    return nullptr;
  const pav_acp_chain *c = find_chain(&set->dst_index, n);
  return c ? c->head : nullptr;
}
pav_acp_entry *pav_acp_next_by_dst(const pav_acp_entry *e) { return e->dst_next; }
pav_acp_entry *pav_acp_first_by_src(const pav_acp *set, int32_t n) {
  if (!maybe_seen(set->src_seen, n))
    return nullptr;
  const pav_acp_chain *c = find_chain(&set->src_index, n);
  return c ? c->head : nullptr;
}
pav_acp_entry *pav_acp_next_by_src(const pav_acp_entry *e) { return e->src_next; }

void pav_acp_entries_by_src(const pav_acp *set, pav_acp_entry **out) {
  uint32_t k = 0;
  each_entry(set, [&](pav_acp_entry *e) { out[k++] = e; });
  std::sort(out, out + k, [](const pav_acp_entry *a, const pav_acp_entry *b) {
    return src_key(a) != src_key(b) ? src_key(a) < src_key(b) : a->seq < b->seq;
  });
}

namespace {

// The register space and GRF byte offset of this pass: VGRF and ATTR by number, other files by
// file alone with the number in the offset.
bool grf_regions_overlap(const pav_scalar_reg &r, unsigned m, const pav_scalar_reg &s,
                         unsigned n) {
  if (r.hw.file != s.hw.file)
    return false;
  const bool numbered = r.hw.file == PAV_VGRF || r.hw.file == PAV_ATTR;
  if (numbered && r.hw.nr != s.hw.nr)
    return false;
  auto offset = [&](const pav_scalar_reg &x) -> uint64_t {
    if (x.hw.file == PAV_VGRF)
      return x.offset;
    uint64_t o = uint64_t(x.hw.nr) * 32 + x.offset;
    if (x.hw.file == PAV_GENERAL_REGISTER_FILE)
      o += x.hw.subnr;
    return o;
  };
  const uint64_t a = offset(r), b = offset(s);
  return a < b + n && b < a + m;
}

unsigned bytes_read_total(const pav_scalar_insn *insn) {
  unsigned total = 0;
  for (unsigned i = 0; i < insn->sources; i++)
    total += pav_scalar_insn_src_bytes_read(insn, i);
  return total;
}

// A load_payload that only gathers fixed registers in order, one after the other.
bool is_identity_payload(const pav_scalar_insn *insn) {
  return insn->opcode == PAV_OPCODE_LOAD_PAYLOAD && !pav_scalar_insn_writes_partially(insn) &&
         !insn->saturate && insn->dst.hw.file == PAV_VGRF &&
         pav_fs_payload_sources_in_order(insn, PAV_GENERAL_REGISTER_FILE);
}

bool is_copy(const pav_scalar_insn *insn) {
  if (insn->opcode != PAV_OPCODE_MOV || insn->dst.hw.file != PAV_VGRF)
    return false;
  const pav_scalar_reg &s = insn->src[0];
  bool source_ok;
  switch (s.hw.file) {
  case PAV_VGRF:
    source_ok = !grf_regions_overlap(insn->dst, insn->size_written, s,
                                     pav_scalar_insn_src_bytes_read(insn, 0));
    break;
  case PAV_ATTR:
  case PAV_UNIFORM:
  case PAV_IMMEDIATE_VALUE:
    source_ok = true;
    break;
  case PAV_GENERAL_REGISTER_FILE:
    source_ok = pav_scalar_reg_is_contiguous(s);
    break;
  default:
    source_ok = false;
    break;
  }
  return source_ok && s.hw.type == insn->dst.hw.type && !insn->saturate && !insn->predicate &&
         pav_scalar_reg_is_contiguous(insn->dst);
}

pav_acp_entry *new_entry(linalloc_context *lin, const pav_scalar_insn *insn,
                         const pav_scalar_reg &dst, const pav_scalar_reg &src, uint32_t written,
                         uint32_t read) {
  // Every field written at once: a block per copy, the commonest allocation of the pass.
  auto *e = static_cast<pav_acp_entry *>(linalloc_alloc(lin, sizeof(pav_acp_entry)));
  if (!e)
    util_alloc_abort("copy propagation");
  *e = {nullptr, nullptr, nullptr, nullptr, 0,     dst,   src, 0, written, read,
        insn->opcode, false, bool(insn->no_mask)};
  return e;
}

pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

void record_copies(linalloc_context *lin, const pav_scalar_insn *insn, pav_acp *set) {
  if (is_copy(insn) || is_identity_payload(insn)) {
    pav_acp_entry *e =
        new_entry(lin, insn, insn->dst, insn->src[0], insn->size_written, bytes_read_total(insn));
    e->is_partial_write = pav_scalar_insn_writes_partially(insn);
    pav_acp_add(set, lin, e);
    return;
  }
  if (insn->opcode != PAV_OPCODE_LOAD_PAYLOAD || insn->dst.hw.file != PAV_VGRF)
    return;
  unsigned o = 0;
  for (unsigned i = 0; i < insn->sources; i++) {
    const pav_scalar_reg &s = insn->src[i];
    const bool header = i < insn->header_size;
    const unsigned width = header ? 8 : insn->exec_size;
    const unsigned n = width * unsigned(pav_reg_type_byte_size(s.hw.type));
    if (s.hw.file == PAV_VGRF ||
        (s.hw.file == PAV_GENERAL_REGISTER_FILE && pav_scalar_reg_is_contiguous(s))) {
      const unsigned t = header ? unsigned(PAV_TYPE_UD) : s.hw.type;
      const pav_scalar_reg d = pav_scalar_reg_byte_offset(retyped(insn->dst, t), o);
      if (!pav_scalar_reg_equal(d, s))
        pav_acp_add(set, lin, new_entry(lin, insn, d, retyped(s, t), n,
                                   pav_scalar_insn_src_bytes_read(insn, i)));
    }
    o += n;
  }
}

// Removes every copy whose destination or source the instruction overwrites.
void kill_copies(const pav_scalar_insn *insn, pav_acp *set) {
  const pav_scalar_reg &d = insn->dst;
  if (d.hw.file != PAV_VGRF && d.hw.file != PAV_GENERAL_REGISTER_FILE)
    return;
  const int32_t n = int32_t(d.hw.nr);
  for (pav_acp_entry *e = pav_acp_first_by_dst(set, n), *next; e; e = next) {
    next = pav_acp_next_by_dst(e);
    if (grf_regions_overlap(e->dst, e->size_written, d, insn->size_written))
      pav_acp_remove(set, e);
  }
  for (pav_acp_entry *e = pav_acp_first_by_src(set, n), *next; e; e = next) {
    next = pav_acp_next_by_src(e);
    if (grf_regions_overlap(e->src, e->size_read, d, insn->size_written))
      pav_acp_remove(set, e);
  }
}

} // namespace

namespace {

// One walk of one block over the copies of `copies`: each VGRF source tries the copies of its
// register oldest first (copies.propagate stops at the first that rewrites it), then the
// instruction kills what it overwrites and records the copies it makes.
template <typename Copies>
bool walk_block(const pav_fs_visitor *v, linalloc_context *lin, pav_bblock *block, Copies &copies,
                const uint32_t *vgrf_sizes) {
  bool progress = false;
  for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = nir_seq_link_next(l)) {
    pav_scalar_insn *insn = static_cast<pav_scalar_insn *>(l);
    bool changed = false;
    for (int i = int(insn->sources) - 1; i >= 0; i--) {
      if (insn->src[i].hw.file != PAV_VGRF)
        continue;
      changed |= copies.propagate(insn->src[i].hw.nr, [&](const pav_acp_entry *e) {
        return e->src.hw.file == PAV_IMMEDIATE_VALUE
                   ? pav_fs_try_constant_propagate(v->compiler, insn, unsigned(i), e)
                   : pav_fs_try_copy_propagate(v, insn, unsigned(i), e, vgrf_sizes);
      });
    }
    if (changed) {
      if (insn->sources == 2 && pav_insn_operands_commute(insn) &&
          insn->src[0].hw.file == PAV_IMMEDIATE_VALUE &&
          insn->src[1].hw.file != PAV_IMMEDIATE_VALUE) {
        const pav_scalar_reg t = insn->src[0];
        insn->src[0] = insn->src[1];
        insn->src[1] = t;
      }
      progress = true;
    }
    copies.kill(insn);
    copies.record(lin, insn);
  }
  return progress;
}

// Whether insn's write overwrites some of the copy's destination or source.
bool overwrites(const pav_scalar_insn *insn, const pav_acp_entry *e) {
  return grf_regions_overlap(e->dst, e->size_written, insn->dst, insn->size_written) ||
         grf_regions_overlap(e->src, e->size_read, insn->dst, insn->size_written);
}

// The copies of one set, as the first walk and a walk of a lone block see them.
struct set_copies {
  pav_acp *set;

  template <typename F> bool propagate(uint32_t nr, F &&rewrites) {
    for (const pav_acp_entry *e = pav_acp_first_by_dst(set, int32_t(nr)); e;
         e = pav_acp_next_by_dst(e))
      if (rewrites(e))
        return true;
    return false;
  }
  void kill(const pav_scalar_insn *insn) { kill_copies(insn, set); }
  void record(linalloc_context *lin, const pav_scalar_insn *insn) { record_copies(lin, insn, set); }
};

} // namespace

bool pav_fs_copy_prop_block(const pav_fs_visitor *v, linalloc_context *lin, pav_bblock *block,
                            pav_acp *set, const uint32_t *vgrf_sizes) {
  set_copies copies{set};
  return walk_block(v, lin, block, copies, vgrf_sizes);
}

namespace {

// The copies of the dataflow, numbered, listed by register number in number order: by
// destination (a VGRF), and by source where a write can overwrite the source (a VGRF or a fixed
// register; a write overwrites nothing of another file).
struct number_lists {
  uint32_t keys;         // numbers 0 .. keys - 1 have lists
  const uint32_t *start; // the list of number r is copies[start[r] .. start[r + 1])
  const uint32_t *copies;

  template <typename F> void each(uint32_t nr, F &&fn) const {
    if (nr < keys)
      for (uint32_t i = start[nr]; i < start[nr + 1]; i++)
        if (fn(copies[i]))
          return;
  }
};

struct copy_lists {
  number_lists by_dst, by_vgrf_src, by_grf_src;

  // Calls fn(k) for every copy k that a write of insn's destination may overwrite (the
  // destination's or source's register number is the destination's; the caller tests overlap).
  template <typename F> void each_overwritable(const pav_scalar_reg &d, F &&fn) const {
    auto all = [&](uint32_t k) {
      fn(k);
      return false;
    };
    if (d.hw.file == PAV_VGRF) {
      by_vgrf_src.each(d.hw.nr, all);
      by_dst.each(d.hw.nr, all);
    } else if (d.hw.file == PAV_GENERAL_REGISTER_FILE) {
      by_grf_src.each(d.hw.nr, all);
    }
  }
};

// The lists of the copies whose key (keyed says which have one) is their number, in number order.
template <typename Key, typename Keyed>
number_lists make_lists(linalloc_context *lin, pav_acp_entry *const *entries, uint32_t n, Key key,
                        Keyed keyed) {
  uint32_t keys = 0;
  for (uint32_t k = 0; k < n; k++)
    if (keyed(entries[k]))
      keys = std::max(keys, key(entries[k]) + 1);
  auto *start = static_cast<uint32_t *>(linalloc_zalloc_array(lin, sizeof(uint32_t), keys + 1));
  auto *copies = static_cast<uint32_t *>(linalloc_alloc_array(lin, sizeof(uint32_t), n ? n : 1));
  if (!start || !copies)
    util_alloc_abort("copy propagation");
  // start[r] counts number r's copies, then holds the end of its list; the copies are placed
  // last first, each step moving start[r] back to where its list now begins.
  for (uint32_t k = 0; k < n; k++)
    if (keyed(entries[k]))
      start[key(entries[k])]++;
  for (uint32_t r = 1; r <= keys; r++)
    start[r] += start[r - 1];
  for (uint32_t k = n; k-- > 0;)
    if (keyed(entries[k]))
      copies[--start[key(entries[k])]] = k;
  return {keys, start, copies};
}

copy_lists make_copy_lists(linalloc_context *lin, pav_acp_entry *const *entries, uint32_t n) {
  auto dst = [](const pav_acp_entry *e) { return e->dst.hw.nr; };
  auto src = [](const pav_acp_entry *e) { return e->src.hw.nr; };
  auto any = [](const pav_acp_entry *) { return true; };
  auto vgrf = [](const pav_acp_entry *e) { return e->src.hw.file == PAV_VGRF; };
  auto grf = [](const pav_acp_entry *e) { return e->src.hw.file == PAV_GENERAL_REGISTER_FILE; };
  return {make_lists(lin, entries, n, dst, any), make_lists(lin, entries, n, src, vgrf),
          make_lists(lin, entries, n, src, grf)};
}

} // namespace

namespace {

// The seven sets of every block, W words each, bit k for the copy numbered k.
struct dataflow {
  uint32_t count; // copies
  uint32_t words;
  uint32_t *live_in, *live_out, *copy, *kill, *undef, *reach_in, *exec_mismatch;
  pav_acp_entry **entries;
  copy_lists lists;

  uint32_t *at(uint32_t *set, int32_t block) const { return set + size_t(block) * words; }
};

void set_bit(uint32_t *set, uint32_t k) { set[k / 32] |= 1u << (k % 32); }

// Turns a square of 32 x 32 bits about its diagonal: bit c of word r goes to bit r of word c,
// by swapping ever smaller off-diagonal quarters.
void transpose32(uint32_t *a) {
  uint32_t m = 0x0000ffffu;
  for (int j = 16; j; j >>= 1, m ^= m << j)
    for (int k = 0; k < 32; k = (k + j + 1) & ~j) {
      const uint32_t t = ((a[k] >> j) ^ a[k + j]) & m;
      a[k] ^= t << j;
      a[k + j] ^= t;
    }
}

bool has_parents(const pav_bblock *b) { return nir_seq_list_first(&b->parents) != nullptr; }

void run_dataflow(const pav_fs_visitor *v, const pav_scalar_liveness *l, linalloc_context *lin,
                  pav_acp *out, dataflow *df) {
  const pav_cfg *cfg = v->cfg;
  const int32_t nb = cfg->num_blocks;
  uint32_t n = 0;
  for (int32_t b = 0; b < nb; b++)
    n += out[b].count;
  df->count = n;
  df->words = (n + 31) / 32;
  const uint32_t total = df->words * uint32_t(nb);
  uint32_t **sets[] = {&df->live_in, &df->live_out, &df->copy, &df->kill,
                       &df->undef, &df->reach_in, &df->exec_mismatch};
  for (uint32_t **s : sets)
    *s = static_cast<uint32_t *>(linalloc_zalloc_array(lin, sizeof(uint32_t), total ? total : 1));
  df->entries =
      static_cast<pav_acp_entry **>(linalloc_zalloc_array(lin, sizeof(void *), n ? n : 1));
  uint32_t next = 0;
  for (int32_t b = 0; b < nb; b++) {
    pav_acp_entries_by_src(&out[b], df->entries + next);
    for (uint32_t end = next + out[b].count; next < end; next++) {
      df->entries[next]->global_idx = next;
      set_bit(df->at(df->copy, b), next);
    }
  }
  if (n == 0)
    return;

  // Kill sets, from the lists of every copy by register number.
  df->lists = make_copy_lists(lin, df->entries, n);
  for (int32_t b = 0; b < nb; b++) {
    for (nir_seq_link *it = nir_seq_list_first(&cfg->blocks[b]->instructions); it;
         it = nir_seq_link_next(it)) {
      const pav_scalar_insn *insn = static_cast<const pav_scalar_insn *>(it);
      const pav_scalar_reg &d = insn->dst;
      df->lists.each_overwritable(d, [&](uint32_t k) {
        const pav_acp_entry *e = df->entries[k];
        if (!overwrites(insn, e))
          return;
        set_bit(df->at(df->kill, b), k);
        if (insn->no_mask && !e->no_mask)
          set_bit(df->at(df->exec_mismatch, b), k);
      });
    }
  }

  for (int32_t b = 0; b < nb; b++) {
    if (!has_parents(cfg->blocks[b])) {
      std::memcpy(df->at(df->live_out, b), df->at(df->copy, b), df->words * 4);
    } else {
      std::memset(df->at(df->live_in, b), 0xff, df->words * 4);
      std::memset(df->at(df->live_out, b), 0xff, df->words * 4);
    }
  }
  // A copy's destination is undefined at a block's end when no path defines any of it: the
  // blocks some write of its live variables (a register per 32 bytes written, none past the
  // last variable) reaches are found once per copy, for every block at once, 32 copies at a
  // time; each 32 blocks' words of those 32 rows, turned about, are the blocks' undefined
  // words of the 32 copies.
  const int32_t bw = l->block_words;
  auto *reached = static_cast<uint32_t *>(
      linalloc_alloc_array(lin, sizeof(uint32_t), 32u * uint32_t(bw ? bw : 1)));
  if (!reached)
    util_alloc_abort("copy propagation");
  for (uint32_t w = 0; w < df->words; w++) {
    std::memset(reached, 0, sizeof(uint32_t) * 32 * size_t(bw));
    for (uint32_t j = 0; j < 32; j++) {
      uint32_t *row = reached + size_t(j) * size_t(bw);
      const uint32_t k = w * 32 + j;
      if (k >= n) { // no copy: reached everywhere, so never undefined
        std::memset(row, 0xff, sizeof(uint32_t) * size_t(bw));
        continue;
      }
      const pav_acp_entry *e = df->entries[k];
      if (e->dst.hw.nr < uint32_t(l->vgrf_count)) {
        const int32_t first = l->var_base[e->dst.hw.nr] + int32_t(e->dst.offset / 32);
        const int32_t span = int32_t((e->size_written + 31) / 32);
        for (int32_t var = first; var < first + span && var < l->var_count; var++)
          pav_scalar_liveness_blocks_reached(l, var, row);
      }
    }
    for (int32_t x = 0; x < bw; x++) {
      uint32_t square[32];
      for (int j = 0; j < 32; j++)
        square[j] = reached[size_t(j) * size_t(bw) + size_t(x)];
      transpose32(square);
      for (int32_t i = 0, b = x * 32; i < 32 && b < nb; i++, b++)
        df->at(df->undef, b)[w] = ~square[i];
    }
  }

  // Which copies reach each block's start, and from which blocks each copy can be reached.
  // Both sweeps visit every block once and then only the blocks a parent of which changed since
  // (a change to a later block is met later in the same sweep): the sets reached are those of
  // sweeping every block until none changes.
  const size_t blocks = size_t(std::max(nb, 0));
  auto *pending = static_cast<uint8_t *>(linalloc_alloc_array(lin, 1, uint32_t(blocks)));
  if (!pending)
    util_alloc_abort("copy propagation");
  // Marks b's children pending; whether one of them comes before b and needs another sweep.
  auto pend_children = [&](int32_t b) {
    bool again = false;
    for (pav_bblock_link *c = pav_bblock_first_link(&cfg->blocks[b]->children); c;
         c = pav_bblock_next_link(c)) {
      pending[c->block->num] = 1;
      again |= c->block->num <= b;
    }
    return again;
  };
  std::memset(pending, 1, blocks);
  for (bool again = true; again;) {
    again = false;
    for (int32_t b = 0; b < nb; b++) {
      const pav_bblock *block = cfg->blocks[b];
      if (!pending[b])
        continue;
      pending[b] = 0;
      if (!has_parents(block))
        continue;
      bool changed = false;
      for (uint32_t w = 0; w < df->words; w++) {
        const uint32_t old_out = df->at(df->live_out, b)[w];
        const uint32_t old_reach = df->at(df->reach_in, b)[w];
        uint32_t in = ~0u, any = 0, reach = old_reach;
        for (pav_bblock_link *p = pav_bblock_first_link(&block->parents); p;
             p = pav_bblock_next_link(p)) {
          const int32_t pb = p->block->num;
          in &= df->at(df->live_out, pb)[w] | df->at(df->undef, pb)[w];
          any |= df->at(df->live_out, pb)[w];
          reach |= df->at(df->reach_in, pb)[w] | df->at(df->copy, pb)[w];
        }
        in &= any;
        const uint32_t out_w = df->at(df->copy, b)[w] | (in & ~df->at(df->kill, b)[w]);
        df->at(df->live_in, b)[w] = in;
        df->at(df->live_out, b)[w] = out_w;
        df->at(df->reach_in, b)[w] = reach;
        changed |= out_w != old_out || reach != old_reach;
      }
      if (changed)
        again |= pend_children(b);
    }
  }
  // A copy overwritten without the channel mask somewhere it reaches is not trusted there or
  // anywhere after.
  std::memset(pending, 1, blocks);
  for (bool again = true; again;) {
    again = false;
    for (int32_t b = 0; b < nb; b++) {
      const pav_bblock *block = cfg->blocks[b];
      if (!pending[b])
        continue;
      pending[b] = 0;
      bool changed = false;
      for (uint32_t w = 0; w < df->words; w++) {
        uint32_t m = df->at(df->exec_mismatch, b)[w];
        const uint32_t old = m;
        for (pav_bblock_link *p = pav_bblock_first_link(&block->parents); p;
             p = pav_bblock_next_link(p)) {
          const int32_t pb = p->block->num;
          m |= df->at(df->exec_mismatch, pb)[w] & df->at(df->reach_in, pb)[w];
        }
        m &= df->at(df->reach_in, b)[w];
        df->at(df->exec_mismatch, b)[w] = m;
        changed |= m != old;
      }
      if (changed)
        again |= pend_children(b);
    }
  }
}

// The copies of a block's second walk: those reaching its start, from the lists of every copy
// while their bits are set, then those the block has made since, in its own set.
struct graph_copies {
  const copy_lists *lists;
  pav_acp_entry *const *entries;
  uint32_t *available;
  pav_acp made;

  bool has(uint32_t k) const { return (available[k / 32] >> (k % 32)) & 1; }

  template <typename F> bool propagate(uint32_t nr, F &&rewrites) {
    bool done = false;
    lists->by_dst.each(nr, [&](uint32_t k) { return done = has(k) && rewrites(entries[k]); });
    return done || set_copies{&made}.propagate(nr, rewrites);
  }
  void kill(const pav_scalar_insn *insn) {
    lists->each_overwritable(insn->dst, [&](uint32_t k) {
      if (has(k) && overwrites(insn, entries[k]))
        available[k / 32] &= ~(1u << (k % 32));
    });
    kill_copies(insn, &made);
  }
  void record(linalloc_context *lin, const pav_scalar_insn *insn) {
    record_copies(lin, insn, &made);
  }
};

} // namespace

bool pav_fs_opt_copy_propagation(pav_fs_visitor *v) {
  return pav_fs_opt_copy_propagation_observed(v, nullptr, nullptr);
}

namespace {

// Both walks of every block with the dataflow between them.
bool propagate_over_graph(pav_fs_visitor *v, linalloc_context *lin, pav_acp *out,
                          pav_copy_prop_observer observer, void *user) {
  pav_cfg *cfg = v->cfg;
  const int32_t nb = cfg->num_blocks;
  const uint32_t *sizes = v->alloc.sizes;
  bool progress = false;
  const pav_scalar_liveness *l = pav_fs_liveness(v);
  // Which blocks the first walk changed: the second walk of a block it left alone, with no copy
  // reaching the block's start, would make the same attempts over the same code and find nothing.
  auto *changed = static_cast<uint8_t *>(linalloc_zalloc_array(lin, 1, uint32_t(nb ? nb : 1)));
  if (!changed)
    util_alloc_abort("copy propagation");

  for (int32_t b = 0; b < nb; b++) {
    pav_bblock *block = cfg->blocks[b];
    changed[b] = pav_fs_copy_prop_block(v, lin, block, &out[b], sizes);
    progress |= changed[b] != 0;
    pav_cfg_settle_ips(cfg);
    // Copies whose destination lives only inside the block can matter nowhere else.
    each_entry(&out[b], [&](pav_acp_entry *e) {
      const uint32_t r = e->dst.hw.nr;
      if (r < uint32_t(l->vgrf_count) && l->vgrf_first_ip[r] >= block->start_ip &&
          l->vgrf_last_ip[r] <= block->end_ip)
        pav_acp_remove(&out[b], e);
    });
  }

  dataflow df{};
  run_dataflow(v, l, lin, out, &df);
  if (observer) {
    int32_t *origin = static_cast<int32_t *>(
        linalloc_zalloc_array(lin, sizeof(int32_t), df.count ? df.count : 1));
    for (int32_t b = 0, k = 0; b < nb; b++)
      for (uint32_t c = 0; c < out[b].count; c++)
        origin[k++] = b;
    const uint32_t words = df.words * uint32_t(nb);
    uint32_t *offered = static_cast<uint32_t *>(
        linalloc_zalloc_array(lin, sizeof(uint32_t), words != 0 ? words : 1));
    for (int32_t b = 0; b < nb; b++)
      for (uint32_t w = 0; w < df.words; w++) {
        const uint32_t spare = df.count % 32 && w + 1 == df.words ? ~0u << (df.count % 32) : 0;
        offered[size_t(b) * df.words + w] =
            df.at(df.live_in, b)[w] & ~df.at(df.exec_mismatch, b)[w] & ~spare;
      }
    const pav_copy_prop_observation o{df.count, df.entries, origin, df.words, offered};
    observer(&o, user);
  }

  // The second walk of each block takes the copies reaching its start from the lists of every
  // copy, each available while its bit is set (cleared when the block overwrites it), and keeps
  // the copies the block makes in one set, emptied between blocks (its tables, grown once to the
  // most copies a block makes, are not allocated again per block).
  auto *available = static_cast<uint32_t *>(
      linalloc_alloc_array(lin, sizeof(uint32_t), df.words ? df.words : 1));
  if (!available)
    util_alloc_abort("copy propagation");
  graph_copies copies{&df.lists, df.entries, available, {}};
  for (int32_t b = 0; b < nb; b++) {
    const uint32_t *live = df.at(df.live_in, b);
    const uint32_t *mismatch = df.at(df.exec_mismatch, b);
    for (uint32_t w = 0; w < df.words; w++)
      available[w] = live[w] & ~mismatch[w];
    if (df.count % 32) // the last word's spare bits start out set
      available[df.words - 1] &= ~(~0u << (df.count % 32));
    if (!changed[b] && std::all_of(available, available + df.words, [](uint32_t w) { return w == 0; }))
      continue;
    pav_acp_clear(&copies.made);
    progress |= walk_block(v, lin, cfg->blocks[b], copies, sizes);
  }

  return progress;
}

} // namespace

bool pav_fs_opt_copy_propagation_observed(pav_fs_visitor *v, pav_copy_prop_observer observer,
                                          void *user) {
  void *ctx = memctx_create(nullptr);
  linalloc_context *lin = linalloc_create(ctx);
  pav_cfg *cfg = v->cfg;
  const int32_t nb = cfg->num_blocks;
  pav_acp *out = static_cast<pav_acp *>(linalloc_zalloc_array(lin, sizeof(pav_acp), uint32_t(nb)));
  const uint32_t *sizes = v->alloc.sizes;
  bool progress = false;

  // A block without parents starts the second walk with no copies: in a program of one such
  // block the dataflow (and the live variables it reads) can decide nothing.
  // The second walk starts as the first did, so it finds something only after the first changed
  // the block.
  if (!observer && nb == 1 && !has_parents(cfg->blocks[0])) {
    progress = pav_fs_copy_prop_block(v, lin, cfg->blocks[0], &out[0], sizes);
    pav_acp in{};
    if (progress)
      pav_fs_copy_prop_block(v, lin, cfg->blocks[0], &in, sizes);
  } else {
    progress = propagate_over_graph(v, lin, out, observer, user);
  }

  memctx_free(ctx);
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_INSN_DATA_FLOW));
  return progress;
}

// Copy propagation of the scalar IR: the available-copy set with its two indexes by register
// number, the walk over one block, and the two rules that rewrite one source from one available
// copy. The pass itself is pav_fs_opt_copy_propagation (pav_scalar_passes.h).
#pragma once

#include <cstdint>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "util/mem/linalloc.h"

// One available copy: dst (always a VGRF) holds what src (VGRF, GRF, ATTR, UNIFORM or IMM)
// held when the copy ran. Entries come zero-filled from the pass's linear allocator and are
// never freed one by one; leaving a set only unlinks them. An entry is in one set at a time.
struct pav_acp_entry {
  // The entries of the set with the same destination (or source) register number, oldest first.
  pav_acp_entry *dst_prev, *dst_next;
  pav_acp_entry *src_prev, *src_next;
  uint32_t seq; // when it joined its set
  pav_scalar_reg dst;
  pav_scalar_reg src;
  uint32_t global_idx; // the copy's bit in the dataflow sets
  uint32_t size_written;
  uint32_t size_read;
  uint32_t opcode; // mov or load_payload
  bool is_partial_write;
  bool no_mask; // the copy ran without the channel mask
};

// The entries of one register number, oldest first. A slot holds a key while its epoch is its
// table's; any other slot (a zero-filled one among them) is free.
struct pav_acp_chain {
  int32_t key;
  uint32_t epoch;
  pav_acp_entry *head, *tail;
};
// An open-addressed table (linear probing, power-of-two capacity) from register number to its
// chain. A number keeps its slot once added, its chain possibly empty, until the table is
// emptied: a new epoch frees every slot at once, the slots kept for the next keys.
struct pav_acp_index {
  pav_acp_chain *slots;
  uint32_t capacity;
  uint32_t keys;
  uint32_t epoch; // 0 until the first slots, then never 0
};

// A set of available copies, indexed by destination and by source register number; entries of
// one number keep their insertion order. Beside each index a filter of the register numbers
// ever added (bit nr % 256, cleared only with the set) answers most look-ups of a number with
// no entry without a probe of the table; a zero-filled set is empty. The tables grow from the
// linear allocator given to pav_acp_add.
struct pav_acp {
  pav_acp_index dst_index;
  pav_acp_index src_index;
  uint32_t count;
  uint32_t next_seq;
  uint32_t dst_seen[8];
  uint32_t src_seen[8];
};

void pav_acp_add(pav_acp *set, linalloc_context *lin, pav_acp_entry *e);
// Empties the set and keeps its tables, so that refilling it allocates nothing until it holds
// more numbers than before; its entries are left as they are (their links mean nothing).
void pav_acp_clear(pav_acp *set);
void pav_acp_remove(pav_acp *set, pav_acp_entry *e);
// The oldest entry whose destination (or source) register number is n, or null; then the next
// of the same number after e, or null.
pav_acp_entry *pav_acp_first_by_dst(const pav_acp *set, int32_t n);
pav_acp_entry *pav_acp_next_by_dst(const pav_acp_entry *e);
pav_acp_entry *pav_acp_first_by_src(const pav_acp *set, int32_t n);
pav_acp_entry *pav_acp_next_by_src(const pav_acp_entry *e);
// Writes the set's count entries to out ordered by source register number (as signed numbers),
// those of one number oldest first.
void pav_acp_entries_by_src(const pav_acp *set, pav_acp_entry **out);

// The constant rule: source i of insn read from an immediate copy e. The copy rule: from a copy
// of a register. Each returns whether it rewrote the source (and, for some opcodes, moved it to
// the other operand); a rule that fails changes nothing.
bool pav_fs_try_constant_propagate(const pav_compiler *compiler, pav_scalar_insn *insn,
                                   unsigned i, const pav_acp_entry *e);
bool pav_fs_try_copy_propagate(const pav_fs_visitor *v, pav_scalar_insn *insn, unsigned i,
                               const pav_acp_entry *e, const uint32_t *vgrf_sizes);

// What the dataflow decided, shown to an observer before the second walk (the program then
// holds the first walk's rewrites): the copies the blocks export, numbered, with the block each
// comes from, and per block the copies offered to its start (bit k of words words per block).
struct pav_copy_prop_observation {
  uint32_t count;
  const pav_acp_entry *const *entries;
  const int32_t *origin;
  uint32_t words;
  const uint32_t *offered;
};
typedef void (*pav_copy_prop_observer)(const pav_copy_prop_observation *o, void *user);
bool pav_fs_opt_copy_propagation_observed(pav_fs_visitor *v, pav_copy_prop_observer observer,
                                          void *user);

// One walk of one block: propagates the copies of the set into the block's instructions, kills
// the copies they overwrite and records the copies they make; the set then holds the copies
// available at the block's end. Returns whether any source changed.
bool pav_fs_copy_prop_block(const pav_fs_visitor *v, linalloc_context *lin, pav_bblock *block,
                            pav_acp *set, const uint32_t *vgrf_sizes);

// Memory-access vectorisation: loads and stores of neighbouring or overlapping bytes of one
// address expression become fewer, wider accesses, each combination offered to the back end's
// acceptance callback first. Work is per block, one mode slot at a time; loads may also combine
// with a load carried in from a predecessor block.
//
// The records below are the pass's working state; they are declared here so that the address
// keys and the pairing rules can be tested on their own.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "util/log/growarray.h"
#include "util/containers/hash_table.h"
#include "util/mem/linalloc.h"

// ---- Options -------------------------------------------------------------------------------

// Asked before every combination: the lower access's align_mul and align_offset, the candidate
// bit size, the candidate component count before rounding, the hole (bytes between the end of
// the lower access and the start of the higher one, negative when they overlap), the lower and
// the higher access, and the callback data. True allows the combination.
typedef bool (*nir_memvec_accept_fn)(uint32_t align_mul, uint32_t align_offset, uint32_t bit_size,
                                     uint32_t num_components, int64_t hole, nir_intrinsic_insn *low,
                                     nir_intrinsic_insn *high, void *data);
typedef uint32_t (*nir_memvec_round_fn)(uint32_t num_components);

struct nir_vectorize_memory_options {
   nir_memvec_accept_fn accept_combination; // never absent
   nir_memvec_round_fn round_components;    // absent: nir_memvec_round_components_default
   uint32_t modes;                          // nir_var_mode_bits whose accesses are gathered
   uint32_t wrap_guard_modes;  // combinations in these modes must provably not wrap the offset
   uint32_t speculation_modes; // loads of these modes may execute earlier than written
   void *callback_data;
   uint8_t pair_shared_accesses;   // also build load_shared2_amd / store_shared2_amd pairs
   uint8_t round_store_components; // round stores with a write mask, and store_urb_vec4_korva
};

// Counts up to 5 unchanged; larger counts to the next power of two.
uint32_t nir_memvec_round_components_default(uint32_t num_components);

// True when any access was combined or had its alignment information improved; *combined (when
// given) tells whether any was combined, false when the progress was alignment alone. Running
// out of memory marks the shader (out_of_memory) and stops the pass.
bool nir_pass_vectorize_memory_access(nir_shader_ir *shader, const nir_vectorize_memory_options *options,
                                      bool *combined = nullptr);

// ---- Access descriptors, entries and keys --------------------------------------------------

inline constexpr unsigned NIR_MEMVEC_SLOTS = 26;

struct nir_memvec_access_info {
   uint32_t mode; // 0: from the memory_modes index or the deref
   uint32_t intrinsic;
   uint32_t never_combined;
   int32_t resource_operand;
   int32_t offset_operand;
   int32_t deref_operand;
   int32_t value_operand;
   uint32_t offset_scale; // bytes per unit of the offset and of the base index
};

// The descriptor of a handled intrinsic, or null.
const nir_memvec_access_info *nir_memvec_access_info_for(uint32_t intrinsic);

struct nir_memvec_term_ref {
   nir_value *value;
   uint32_t component;
};

// The address of an access: resource/variable base + sum(multipliers[i] x terms[i]) + the
// entry's offset + offset_adjust.
struct nir_memvec_key {
   nir_value *resource;
   nir_variable *variable;
   uint32_t term_count;
   nir_memvec_term_ref *terms;
   int64_t *multipliers;
   uint8_t *known_zero_bits; // per term; 64 marks a term that is always zero
   // The binding the resource traces to and the variable of that binding, traced when the
   // aliasing test first asks (the resource stays while the key lives; the alias scans ask for
   // every access in between of every pair).
   uint8_t binding_traced;
   nir_resource_trace binding;
   nir_variable *binding_variable;
};

struct nir_memvec_entry {
   nir_memvec_entry *older, *newer; // the slot list (circular through its head)
   int32_t index;                   // in its block; -1 for a load carried in
   nir_memvec_key *key;
   int64_t offset;
   int64_t offset_adjust;
   uint32_t align_mul, align_offset;
   nir_insn *insn;
   nir_intrinsic_insn *intrinsic;
   uint32_t num_components;
   const nir_memvec_access_info *info;
   uint32_t mode; // nir_memvec_access_mode of the access, made again when a merge rewrites it
   uint32_t access;
   uint8_t is_store;
   nir_deref_insn *deref;
   // Place in the slot list: grows from older to newer (the list is in program order).
   uint32_t seq;
   // How far the alias scan of this entry has gone since the last merge or flush (epoch): the
   // last entry it looked at, and whether that entry may alias this one. The scan runs from a
   // load towards older stores, and from a store towards newer accesses.
   uint32_t scan_epoch;
   uint8_t scan_hit;
   const nir_memvec_entry *scan_at;
};

// Scratch record of a term while a key is built.
struct nir_memvec_term {
   nir_value *value;
   uint32_t component;
   int64_t multiplier;
   int64_t inner_constant;
};

struct nir_memvec_state {
   linalloc_context *alloc;
   nir_shader_ir *shader;
   const nir_vectorize_memory_options *options;
   nir_memvec_round_fn round_components;
   util_hashmap *trailing_zero_memo;
   nir_memvec_entry slot_lists[NIR_MEMVEC_SLOTS]; // heads: older = newest, newer = oldest
   util_hashmap *load_tables[NIR_MEMVEC_SLOTS];
   util_hashmap *store_tables[NIR_MEMVEC_SLOTS];
   int32_t last_barrier_index[NIR_MEMVEC_SLOTS];
   nir_memvec_entry **block_tail_entries; // NIR_MEMVEC_SLOTS per block
   uint32_t scan_epoch; // bumped by every flush and merge: the entries' alias scans start again
   bool combined;       // some accesses were combined (not only given better alignments)
   bool out_of_memory;
};

// A zero-filled state under mem_ctx (null when out of memory); freed with memctx_free.
nir_memvec_state *nir_memvec_state_create(void *mem_ctx, nir_shader_ir *shader,
                                          const nir_vectorize_memory_options *options);

// The mode of an access: its memory_modes index, else its descriptor's mode, else the modes of
// the deref it reads.
uint32_t nir_memvec_access_mode(const nir_memvec_access_info *info, const nir_intrinsic_insn *in);
// The slot of a mode: its lowest set bit, with global sharing the slot of ssbo.
unsigned nir_memvec_mode_slot(uint32_t mode);

// A new entry for the access (not linked); null when out of memory.
nir_memvec_entry *nir_memvec_entry_create(nir_memvec_state *state, const nir_memvec_access_info *info,
                                          nir_intrinsic_insn *in);

struct nir_memvec_parsed {
   nir_value *value; // null: no term
   uint32_t component;
   int64_t multiplier;
   int64_t inner_constant;
   int64_t constant;
};
// One scalar of an offset walked down moves, zero-extensions, additions, multiplications and
// shifts by constants.
nir_memvec_parsed nir_memvec_offset_parse(nir_value *value, uint32_t component);

bool nir_memvec_key_equal(const nir_memvec_key *a, const nir_memvec_key *b);
uint32_t nir_memvec_key_hash(const nir_memvec_key *key);
// Lower total offset first, then lower index.
int nir_memvec_entry_order(nir_memvec_entry *const *a, nir_memvec_entry *const *b);
uint32_t nir_memvec_write_mask(const nir_memvec_entry *entry);
// The byte offsets within the access (two for a shared pair access, else one 0).
unsigned nir_memvec_pair_offsets(const nir_memvec_entry *entry, uint32_t out[2]);

// ---- Pairing and rewriting -----------------------------------------------------------------

// Combines what it can among the entries of one table, writes improved alignments and empties
// the table. True with progress.
bool nir_memvec_flush_table(nir_memvec_state *state, nir_func_body *impl, util_hashmap *table);
bool nir_memvec_can_combine(nir_memvec_state *state, nir_memvec_entry *first, nir_memvec_entry *second);
bool nir_memvec_may_alias(nir_shader_ir *shader, const nir_memvec_entry *a, const nir_memvec_entry *b);

// Bit sizes of the entries' values (1 counts as 32) and their byte sizes.
unsigned nir_memvec_value_bits(const nir_memvec_entry *entry);
uint32_t nir_memvec_bytes(const nir_memvec_entry *entry);
static inline int64_t nir_memvec_total(const nir_memvec_entry *e)
{
   return e->offset + e->offset_adjust;
}

// Rewrites the pair: the survivor takes the combined access; the other is removed.
void nir_memvec_merge_loads(nir_memvec_state *state, nir_func_body *impl, nir_memvec_entry *low,
                            nir_memvec_entry *high, unsigned bit_size, unsigned num_components);
void nir_memvec_merge_stores(nir_memvec_state *state, nir_func_body *impl, nir_memvec_entry *low,
                             nir_memvec_entry *high, unsigned bit_size, unsigned num_components);
// Replaces two shared accesses by one load_shared2_amd / store_shared2_amd.
void nir_memvec_build_shared_pair(nir_memvec_state *state, nir_func_body *impl, nir_memvec_entry *low,
                                  nir_memvec_entry *high, uint32_t unit, int64_t delta);
void nir_memvec_entry_unlink(nir_memvec_entry *entry);
// Links the entry right after AT, its place between AT's and that of the entry after AT (an
// entry appended to a list takes a place two past the newest's).
void nir_memvec_entry_link_after(nir_memvec_entry *at, nir_memvec_entry *entry);

// Moves I (and the ALU operands it needs) right before P.
void nir_memvec_hoist_alu_chain(nir_insn *position, nir_insn *insn);
// True when the hoist above can move I before P without moving anything that must stay:
// memory reads, phis or instructions of other blocks that do not dominate P.
bool nir_memvec_can_hoist(nir_insn *position, nir_insn *insn);
bool nir_memvec_insn_precedes(const nir_insn *insn, const nir_insn *position);

// ---- Bit ranges ----------------------------------------------------------------------------

// n components of b bits from the bit string of the values (piece size from the first value).
nir_value *nir_memvec_extract_bits(nir_build_ctx *b, nir_value *const *values, unsigned num_values,
                                   unsigned start_bit, unsigned n, unsigned bit_size);
// The same with the piece size taken over the first two values.
nir_value *nir_memvec_extract_bits_pair(nir_build_ctx *b, nir_value *const *values, unsigned start_bit,
                                        unsigned n, unsigned bit_size);
// Every component of the value as one component of 32 or 64 bits.
nir_value *nir_memvec_pack_components(nir_build_ctx *b, nir_value *value, unsigned bit_size);

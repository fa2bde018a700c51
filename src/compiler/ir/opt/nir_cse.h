// The instruction set of common-subexpression elimination: a hash set in which two
// instructions are one key when they compute the same value from the same inputs, with the
// insertion rule that merges an equal instruction into the one already present. Also the ALU
// operand comparisons that other passes share (same operand, negated operand).
#pragma once

#include "compiler/ir/nir.h"

// An instruction of the set, its hash and the run of the set that entered it.
struct nir_cse_slot {
   nir_insn *insn;
   uint32_t hash;
   uint32_t stamp; // a slot whose stamp is not the set's is free
};

// Open addressing over a power-of-two slot array, probed one slot after the other from the slot
// a hash's top bits name, and at most half full. Entries are only ever added or replaced (never
// removed), so a free slot ends every probe; the array doubles when the next entry would fill
// more than half. Emptying the set starts a new run (a new stamp): the slots of earlier runs
// are free without being cleared.
struct nir_cse_set {
   void *mem_ctx;
   nir_cse_slot *slots; // null until the first entry or reservation
   uint32_t mask;       // slot count - 1
   uint32_t entries;
   uint32_t stamp; // the current run, never 0 (the stamp of a zeroed slot)
   uint32_t shift; // 32 - log2 of the slot count: a hash's first slot is hash >> shift
};

void nir_cse_set_create(nir_cse_set *set, void *mem_ctx);
// Room for `count` entries before the slot array has to grow.
void nir_cse_set_reserve(nir_cse_set *set, uint32_t count);
void nir_cse_set_destroy(nir_cse_set *set);
// The shader's own set, kept between runs under the shader's context (so that a run neither
// allocates nor clears its slots): empty, with room for `count` entries. One run at a time.
nir_cse_set *nir_cse_set_begin(nir_shader_ir *shader, uint32_t count);
// Decides whether the instruction found may stand for the new one.
typedef bool (*nir_cse_filter_fn)(const nir_insn *found, const nir_insn *insn);
// The instruction already in the set that now stands for insn (whose uses have been moved to
// it; the caller removes insn), or null when insn was inserted, replaced an entry, or is not
// eligible.
nir_insn *nir_cse_set_find_or_insert(nir_cse_set *set, nir_insn *insn, nir_cse_filter_fn filter);
// The same for an instruction the caller knows to be eligible.
nir_insn *nir_cse_set_find_or_insert_eligible(nir_cse_set *set, nir_insn *insn,
                                              nir_cse_filter_fn filter);

uint32_t nir_cse_hash_instr(const nir_insn *insn);
bool nir_cse_instrs_equal(const nir_insn *a, const nir_insn *b);
// An intrinsic may enter the set when it may be reordered; the derivatives and the discards
// may too.
bool nir_cse_intrinsic_eligible(const nir_intrinsic_insn *in);
// Inline: a pass offering every instruction of a body tests each; most are told by their kind.
inline bool nir_cse_instr_eligible(const nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_alu:
   case nir_insn_deref:
   case nir_insn_tex:
   case nir_insn_load_const:
   case nir_insn_phi: return true;
   case nir_insn_intrinsic: return nir_cse_intrinsic_eligible(nir_insn_as_intrinsic(insn));
   default: return false;
   }
}

// The scalar fields of a texture instruction in one word.
uint32_t nir_tex_pack_scalars(const nir_tex_insn *tex);
// The constant indices compared and hashed: fp_math_ctrl zeroed, no_signed_zero cleared.
void nir_intrinsic_cse_indices(const nir_intrinsic_insn *in,
                               int32_t out[NIR_INTRINSIC_INDEX_WORDS]);

bool nir_srcs_refer_same_def(const nir_operand *a, const nir_operand *b);
// Operand j of b reads what operand i of a reads, over the components a's operand reads.
bool nir_alu_compare_srcs(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i,
                          unsigned j);
// Operand i of a is the arithmetic negation of operand j of b (at a's input type for i, or
// the given type code).
bool nir_alu_src_matches(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i, unsigned j);
bool nir_alu_srcs_negated_typed(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i,
                                unsigned j, nir_alu_type_code type);
bool nir_const_slot_is_negation(nir_const_slot a, nir_const_slot b, nir_alu_type_code type,
                                unsigned bit_size);

// The bit of the io_semantics index (counted over its 64 bits) that allows ignoring the sign
// of zero.
inline constexpr uint64_t NIR_IO_NO_SIGNED_ZERO = 1ull << 32;

// Equality and insertion of the common-subexpression set, and the ALU operand comparisons.
#include <cassert>
#include <cstring>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/opt/nir_cse_hash.h"
#include "compiler/ir/nir_info.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

bool same_shape(const nir_value *a, const nir_value *b)
{
   return a->num_components == b->num_components && a->bit_size == b->bit_size;
}

// nir_alu_compare_srcs(a, b, i, j) for the n components a's operand i reads, inline: the set
// compares every instruction whose hash it meets again.
bool same_operand(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i, unsigned j,
                  unsigned n)
{
   // Swizzle entries past the n read are ignored, as the hash masks them too; comparing them would
   // keep apart instructions that do the same.
   if (a->src[i].src.value != b->src[j].src.value)
      return false;
   const uint8_t *x = a->src[i].swizzle, *y = b->src[j].swizzle;
   for (unsigned k = 0; k < n; k++)
      if (x[k] != y[k])
         return false;
   return true;
}

bool alu_equal(const nir_alu_insn *a, const nir_alu_insn *b)
{
   // Only the low two flag bits must agree. The others may differ and are united by merge_flags
   // when the instructions merge.
   if (a->op != b->op || (a->flags & 3) != (b->flags & 3) || !same_shape(&a->def, &b->def))
      return false;
   const nir_alu_op_info *info = &nir_alu_op_table[a->op];
   const unsigned width = a->def.num_components;
   auto reads = [&](unsigned i) { return info->input_sizes[i] ? info->input_sizes[i] : width; };
   unsigned first = 0;
   if (info->algebraic_properties & NIR_OP_IS_2SRC_COMMUTATIVE) {
      // Commuting operands match straight or crossed, so add(x, y) equals add(y, x). The hash
      // multiplies the two operand hashes, which brings both orders to the same slot.
      const unsigned n0 = reads(0), n1 = reads(1);
      const bool straight = same_operand(a, b, 0, 0, n0) && same_operand(a, b, 1, 1, n1);
      if (!straight && !(same_operand(a, b, 0, 1, n0) && same_operand(a, b, 1, 0, n1)))
         return false;
      // Operands after the commuting pair, if there are any, must still match position by
      // position.
      first = 2;
   }
   for (unsigned i = first; i < info->num_inputs; i++)
      if (!same_operand(a, b, i, i, reads(i)))
         return false;
   return true;
}

bool deref_equal(const nir_deref_insn *a, const nir_deref_insn *b)
{
   if (a->deref_type != b->deref_type || a->modes != b->modes || a->type != b->type)
      return false;
   // A variable deref is the root of its chain: it is told by its variable, and the parent is not
   // looked at.
   if (a->deref_type == nir_deref_type_var)
      return a->var == b->var;
   // Comparing parents by identity is enough for whole chains: the pass meets a parent before its
   // children, and merging it moves their uses to the survivor, so equal chains come to share a
   // parent.
   if (a->parent.value != b->parent.value)
      return false;
   switch (a->deref_type) {
   case nir_deref_type_cast:
      return a->cast.ptr_stride == b->cast.ptr_stride && a->cast.align_mul == b->cast.align_mul &&
             a->cast.align_offset == b->cast.align_offset;
   case nir_deref_type_struct: return a->strct_index == b->strct_index;
   case nir_deref_type_array:
   case nir_deref_type_ptr_as_array:
      return a->arr.index.value == b->arr.index.value && a->arr.in_bounds == b->arr.in_bounds;
   default: return true;
   }
}

bool tex_equal(const nir_tex_insn *a, const nir_tex_insn *b)
{
   if (nir_tex_pack_scalars(a) != nir_tex_pack_scalars(b) || a->num_srcs != b->num_srcs ||
       memcmp(a->tg4_offsets, b->tg4_offsets, sizeof(a->tg4_offsets)) != 0 ||
       a->texture_index != b->texture_index || a->sampler_index != b->sampler_index ||
       a->backend_flags != b->backend_flags)
      return false;
   // Sources are compared position by position although the hash ignores their order: the same
   // sources in another order meet in the set but stay separate.
   for (unsigned i = 0; i < a->num_srcs; i++)
      if (a->src[i].src_type != b->src[i].src_type || a->src[i].src.value != b->src[i].src.value)
         return false;
   return true;
}

bool intrinsic_equal(const nir_intrinsic_insn *a, const nir_intrinsic_insn *b)
{
   if (a->intrinsic != b->intrinsic || a->num_components != b->num_components)
      return false;
   const nir_intrinsic_info *info = &nir_intrinsic_table[a->intrinsic];
   if (info->has_dest && !same_shape(&a->def, &b->def))
      return false;
   for (unsigned i = 0; i < info->num_srcs; i++)
      if (a->src[i].value != b->src[i].value)
         return false;
   // The comparison runs on adjusted copies, so two intrinsics that differ only in fp_math_ctrl or
   // in the signed zero permission are equal; merge_flags settles those differences afterwards.
   int32_t ia[NIR_INTRINSIC_INDEX_WORDS], ib[NIR_INTRINSIC_INDEX_WORDS];
   nir_intrinsic_cse_indices(a, ia);
   nir_intrinsic_cse_indices(b, ib);
   return memcmp(ia, ib, info->num_index_words * sizeof(int32_t)) == 0;
}

bool const_equal(const nir_load_const_insn *a, const nir_load_const_insn *b)
{
   if (!same_shape(&a->def, &b->def))
      return false;
   // Values are compared as bits, not as numbers: 0.0 and -0.0 stay distinct, while identical NaN
   // patterns are equal. Above one bit the whole 64-bit slot counts, whatever the width of the
   // constant.
   for (unsigned k = 0; k < a->def.num_components; k++) {
      if (a->def.bit_size == 1 ? a->value[k].u8 != b->value[k].u8
                               : a->value[k].u64 != b->value[k].u64)
         return false;
   }
   return true;
}

// Null means that the phi has no source for that predecessor, which phi_equal takes as a
// difference because it matches no real value.
nir_value *phi_src_from(const nir_phi_insn *phi, const nir_bblock *pred)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      const nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      if (s->pred == pred)
         return s->src.value;
   }
   return nullptr;
}

bool phi_equal(const nir_phi_insn *a, const nir_phi_insn *b)
{
   // A phi chooses by the edge through which its block was entered, so equal sources mean equal
   // results only within one block. The sources are matched by predecessor, and their list order
   // does not matter.
   if (a->insn.block != b->insn.block || !same_shape(&a->def, &b->def))
      return false;
   for (nir_seq_link *l = nir_seq_list_first(&a->srcs); l; l = nir_seq_link_next(l)) {
      const nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      if (phi_src_from(b, s->pred) != s->src.value)
         return false;
   }
   return true;
}

// Slot arrays of 2^MIN_SLOTS_LOG2 slots at least.
constexpr uint32_t MIN_SLOTS_LOG2 = 4;

// Enters a hash known to be new to the slots (a zeroed array, so every slot is free).
void place(nir_cse_slot *slots, uint32_t mask, uint32_t shift, const nir_cse_slot &entry)
{
   // Entries are not compared here, so a hash may share its slot run with others. The loop ends
   // because the array is larger than the number of entries moved into it.
   uint32_t i = entry.hash >> shift;
   while (slots[i].stamp)
      i = (i + 1) & mask;
   slots[i] = entry;
}

// Moves the entries of the current run into a zeroed array of `size` slots (a power of two).
void resize(nir_cse_set *set, uint32_t size)
{
   auto *slots = (nir_cse_slot *)memctx_zalloc_array(set->mem_ctx, sizeof(nir_cse_slot), size);
   if (!slots)
      util_alloc_abort("nir_cse_set");
   // The shift leaves just enough top bits to name a slot: 16 slots give 28, so hash 0x9e3779b1
   // starts at slot 9. The minimum size keeps the shift below 32, where it would be undefined.
   const uint32_t shift = 32 - (uint32_t)__builtin_ctz(size);
   if (set->slots) {
      // Only entries of the current run move. Slots of earlier runs may name instructions that are
      // gone, and they are dropped with the old array. The entry count does not change.
      for (uint32_t i = 0; i <= set->mask; i++)
         if (set->slots[i].stamp == set->stamp)
            place(slots, size - 1, shift, set->slots[i]);
      memctx_free(set->slots);
   }
   set->slots = slots;
   set->mask = size - 1;
   set->shift = shift;
}

// The smallest power of two that holds the entries at most half full: 8 entries give 16 slots, 9
// give 32, 20 give 64. The comparison is made in 64 bits so that doubling the count cannot wrap.
uint32_t slots_for(uint32_t entries)
{
   uint32_t log2 = MIN_SLOTS_LOG2;
   while ((1ull << log2) < 2ull * entries)
      log2++;
   return 1u << log2;
}

// The survivor must be valid for the readers of both instructions. Only fields that the hash and
// the equality test ignore are changed here, so the survivor's slot and stored hash remain right.
void merge_flags(nir_insn *found, const nir_insn *insn)
{
   if (found->kind == nir_insn_alu) {
      nir_alu_insn *f = nir_insn_as_alu(found);
      // The low two bits are already equal; the rest become the union, so 0b0101 and 0b1001 give
      // 0b1101.
      f->flags = (uint8_t)((f->flags & 3) | ((f->flags | nir_insn_as_alu(insn)->flags) & ~3u));
      return;
   }
   if (found->kind != nir_insn_intrinsic)
      return;
   nir_intrinsic_insn *f = nir_insn_as_intrinsic(found);
   const nir_intrinsic_insn *n = nir_insn_as_intrinsic(insn);
   // The permission to ignore the sign of zero survives only if both instructions have it: it is
   // cleared when the new one lacks it, and is already clear when the found one does.
   if (nir_intrinsic_has_io_semantics(f) &&
       !(nir_intrinsic_io_semantics(n) & NIR_IO_NO_SIGNED_ZERO))
      nir_intrinsic_set_io_semantics(f, nir_intrinsic_io_semantics(f) & ~NIR_IO_NO_SIGNED_ZERO);
   // The fp_math_ctrl bits go the other way: a bit set on either instruction is set on the
   // survivor.
   if (nir_intrinsic_has_fp_math_ctrl(f))
      nir_intrinsic_set_fp_math_ctrl(f, nir_intrinsic_fp_math_ctrl(f) |
                                           nir_intrinsic_fp_math_ctrl(n));
}

} // namespace

void nir_intrinsic_cse_indices(const nir_intrinsic_insn *in,
                               int32_t out[NIR_INTRINSIC_INDEX_WORDS])
{
   memcpy(out, in->const_index, sizeof(in->const_index));
   const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
   // The index map counts words from 1, with 0 for an index the intrinsic does not have. A map
   // entry of 3 therefore means out[2], and for the two-word io_semantics below, out[3] is the
   // second word.
   if (const unsigned w = info->index_map[NIR_INTRINSIC_FP_MATH_CTRL])
      out[w - 1] = 0;
   if (const unsigned w = info->index_map[NIR_INTRINSIC_IO_SEMANTICS])
      out[w] &= ~(int32_t)1; // bit 32 of the 64-bit index: its second word's bit 0
}

bool nir_cse_instrs_equal(const nir_insn *a, const nir_insn *b)
{
   if (a->kind != b->kind)
      return false;
   switch (a->kind) {
   case nir_insn_alu: return alu_equal(nir_insn_as_alu(a), nir_insn_as_alu(b));
   case nir_insn_deref: return deref_equal(nir_insn_as_deref(a), nir_insn_as_deref(b));
   case nir_insn_tex: return tex_equal(nir_insn_as_tex(a), nir_insn_as_tex(b));
   case nir_insn_intrinsic:
      return intrinsic_equal(nir_insn_as_intrinsic(a), nir_insn_as_intrinsic(b));
   case nir_insn_load_const:
      return const_equal(nir_insn_as_load_const(a), nir_insn_as_load_const(b));
   case nir_insn_phi: return phi_equal(nir_insn_as_phi(a), nir_insn_as_phi(b));
   default: return false;
   }
}

bool nir_cse_intrinsic_eligible(const nir_intrinsic_insn *in)
{
   // These are accepted without asking nir_intrinsic_may_reorder. Merging keeps the earlier
   // instruction where it stands, and under the pass's dominance filter it has already run
   // whenever the later one is reached, so a repeated discard on the same condition adds nothing.
   switch (in->intrinsic) {
   case nir_intrinsic_ddx:
   case nir_intrinsic_ddx_coarse:
   case nir_intrinsic_ddx_fine:
   case nir_intrinsic_ddy:
   case nir_intrinsic_ddy_coarse:
   case nir_intrinsic_ddy_fine:
   case nir_intrinsic_demote:
   case nir_intrinsic_demote_if:
   case nir_intrinsic_terminate:
   case nir_intrinsic_terminate_if: return true;
   default: return nir_intrinsic_may_reorder(in);
   }
}

// Nothing is allocated yet. The stamp starts at 1 so that zeroed slots read as free, and the shift
// of 32 is not usable until the first resize replaces it.
void nir_cse_set_create(nir_cse_set *set, void *mem_ctx)
{
   *set = {mem_ctx, nullptr, 0, 0, 1, 32};
}

void nir_cse_set_reserve(nir_cse_set *set, uint32_t count)
{
   const uint32_t size = slots_for(count);
   // The array never shrinks. The null test is needed because a mask of 0 would otherwise pass for
   // an array of one slot.
   if (!set->slots || size > set->mask + 1)
      resize(set, size);
}

// The set must be created again before further use: its stamp is now 0, under which the slots of a
// zeroed array would count as taken.
void nir_cse_set_destroy(nir_cse_set *set)
{
   memctx_free(set->slots);
   *set = {};
}

nir_cse_set *nir_cse_set_begin(nir_shader_ir *shader, uint32_t count)
{
   nir_cse_set *set = shader->cse_set;
   if (!set) {
      set = (nir_cse_set *)memctx_alloc(shader, sizeof(nir_cse_set));
      if (!set)
         util_alloc_abort("nir_cse_set");
      // The set is its own memory context, so the slot arrays hang under it, and it hangs under
      // the shader.
      nir_cse_set_create(set, set);
      shader->cse_set = set;
   } else if (++set->stamp == 0) {
      // Every stamp has been used: the slots are cleared once and the runs count again.
      if (set->slots)
         memset(set->slots, 0, (set->mask + 1ull) * sizeof(nir_cse_slot));
      // Without the clearing, slots stamped 1 by a run long past would seem current and lead the
      // probe to stale instructions.
      set->stamp = 1;
   }
   // The new stamp is in place before the reservation, so a resize there carries over no entry of
   // the previous run.
   set->entries = 0;
   nir_cse_set_reserve(set, count);
   return set;
}

nir_insn *nir_cse_set_find_or_insert(nir_cse_set *set, nir_insn *insn, nir_cse_filter_fn filter)
{
   return nir_cse_instr_eligible(insn) ? nir_cse_set_find_or_insert_eligible(set, insn, filter)
                                       : nullptr;
}

nir_insn *nir_cse_set_find_or_insert_eligible(nir_cse_set *set, nir_insn *insn,
                                              nir_cse_filter_fn filter)
{
   assert(nir_cse_instr_eligible(insn));
   // The array grows before the probe, because a resize would invalidate the slot pointer. With 16
   // slots the ninth entry makes 18 > 16 and doubles them to 32. This happens even if the
   // instruction then turns out to be a duplicate.
   if (!set->slots || 2ull * (set->entries + 1) > set->mask + 1ull)
      resize(set, set->slots ? 2 * (set->mask + 1) : slots_for(1));
   // ALU instructions, most of those offered, are hashed in place.
   const uint32_t hash = insn->kind == nir_insn_alu
                            ? nir_cse_hashing::hash_alu_instr(nir_insn_as_alu(insn))
                            : nir_cse_hash_instr(insn);
   nir_cse_slot *slot = &set->slots[hash >> set->shift];
   // The stored hash is compared first, so the full equality test runs only on instructions whose
   // whole hashes agree.
   while (slot->stamp == set->stamp &&
          (slot->hash != hash || !nir_cse_instrs_equal(slot->insn, insn)))
      slot = &set->slots[(slot - set->slots + 1) & set->mask];
   if (slot->stamp != set->stamp) {
      *slot = {insn, hash, set->stamp};
      set->entries++;
      return nullptr;
   }
   nir_insn *found = slot->insn;
   // An instruction offered twice finds itself. Returning it would make the caller remove it as
   // its own duplicate.
   if (found == insn)
      return nullptr;
   // The newer instruction takes over the slot, whose hash is equal and stays valid, and the entry
   // count is unchanged. For example, the instruction of an else branch replaces its equal from
   // the then branch, so later ones in the else branch can merge with it.
   if (filter && !filter(found, insn)) {
      slot->insn = insn;
      return nullptr;
   }
   merge_flags(found, insn);
   // Instructions without a result, such as the discards, have no uses to move; removing the
   // duplicate is all that is left to the caller.
   if (nir_value *v = nir_instr_result(insn))
      nir_value_move_all_uses(v, nir_instr_result(found));
   return found;
}

// ---- Operand comparisons ---------------------------------------------------------------------

bool nir_srcs_refer_same_def(const nir_operand *a, const nir_operand *b)
{
   return a->value == b->value;
}

bool nir_alu_compare_srcs(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i, unsigned j)
{
   if (!nir_srcs_refer_same_def(&a->src[i].src, &b->src[j].src))
      return false;
   // The count comes from a's operand alone, so swapping a and b can matter where the two operands
   // read different numbers of components.
   const unsigned n = nir_alu_src_component_count(a, i);
   return memcmp(a->src[i].swizzle, b->src[j].swizzle, n) == 0;
}

bool nir_const_slot_is_negation(nir_const_slot a, nir_const_slot b, nir_alu_type_code type,
                                unsigned bit_size)
{
   const unsigned base = nir_alu_type_base(type);
   if (base == nir_type_int || base == nir_type_uint) {
      switch (bit_size) {
      // Negation wraps within the width: at 8 bits 5 matches 251, and 0x80 is its own negation.
      // The cast is needed because the subtraction is done in a wider type.
      case 8: return (uint8_t)(0u - a.u8) == b.u8;
      case 16: return (uint16_t)(0u - a.u16) == b.u16;
      case 32: return 0u - a.u32 == b.u32;
      case 64: return 0ull - a.u64 == b.u64;
      default: return false;
      }
   }
   // Floats are compared as numbers: a zero of either sign is the negation of either zero, and a
   // NaN matches nothing.
   if (base == nir_type_float && (bit_size == 16 || bit_size == 32 || bit_size == 64))
      return -nir_const_value_to_double(a, bit_size) == nir_const_value_to_double(b, bit_size);
   return false;
}

namespace {

// What an operand stands for seen through one negation: the value and the swizzle over the
// components it reads.
struct negation_view {
   nir_value *value;
   uint8_t swizzle[16];
   bool negated;
};

// Only one negation is looked through. If the operand reads .yx of a negation of v.zw, the view is
// v.wz, negated. Swizzle entries past the first n are not composed and must not be compared.
negation_view look_through_negation(const nir_alu_insn *alu, unsigned i, unsigned n,
                                    uint32_t neg_op)
{
   negation_view v = {alu->src[i].src.value, {}, false};
   memcpy(v.swizzle, alu->src[i].swizzle, 16);
   nir_insn *p = nir_value_producer(v.value);
   if (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == neg_op) {
      const nir_alu_insn *neg = nir_insn_as_alu(p);
      for (unsigned k = 0; k < n; k++)
         v.swizzle[k] = neg->src[0].swizzle[alu->src[i].swizzle[k]];
      v.value = neg->src[0].src.value;
      v.negated = true;
   }
   return v;
}

} // namespace

bool nir_alu_srcs_negated_typed(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i,
                                unsigned j, nir_alu_type_code type)
{
   const unsigned n = nir_alu_src_component_count(a, i);
   const nir_value *va = a->src[i].src.value, *vb = b->src[j].src.value;
   const nir_const_slot *ca = nir_value_constant_slots(const_cast<nir_value *>(va));
   const nir_const_slot *cb = nir_value_constant_slots(const_cast<nir_value *>(vb));
   // Two constants of the same width are settled by their values alone, and a mismatch in one
   // component read is final. Otherwise the operands are compared by what produces them.
   if (ca && cb && va->bit_size == vb->bit_size) {
      for (unsigned k = 0; k < n; k++)
         if (!nir_const_slot_is_negation(ca[a->src[i].swizzle[k]], cb[b->src[j].swizzle[k]], type,
                                         va->bit_size))
            return false;
      return true;
   }
   const uint32_t neg_op = type == nir_type_float ? nir_op_fneg : nir_op_ineg;
   const negation_view x = look_through_negation(a, i, n, neg_op);
   const negation_view y = look_through_negation(b, j, n, neg_op);
   // Exactly one side may be negated: v against its negation matches, while two negations of v, or
   // v twice, are equal and not opposite.
   return x.value == y.value && x.negated != y.negated && memcmp(x.swizzle, y.swizzle, n) == 0;
}

bool nir_alu_src_matches(const nir_alu_insn *a, const nir_alu_insn *b, unsigned i, unsigned j)
{
   return nir_alu_srcs_negated_typed(a, b, i, j, nir_alu_op_table[a->op].input_types[i]);
}

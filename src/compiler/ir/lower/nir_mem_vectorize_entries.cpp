// Memory-access vectorisation: what one access touches. Each handled intrinsic has a
// descriptor (its mode and which operands hold the resource, the offset, the deref and the
// value); an access becomes an entry whose address is split into a key (resource or variable
// plus a sum of terms, each a scalar times a multiplier) and a constant byte offset, so that two
// accesses with equal keys differ only by the difference of their offsets.
#include <algorithm>
#include <array>
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_mem_vectorize.h"
#include "compiler/ir/analysis/nir_range.h"
#include "util/mem/memctx.h"

namespace {

// Turns one memory intrinsic into an entry that the pairing code can hash, sort and compare. The
// caller looks up the descriptor row, and entry creation then walks either the deref chain or the
// offset expression, peeling constants into the entry's offset and collecting sorted terms for its
// key. Access flags, mode and alignment are filled in last, since they read the finished key.
// Entries, keys and term arrays come from the state's linear allocator and are not freed singly.
// Address arithmetic runs on unsigned 64-bit values so that wrap-around stays defined, and is
// sign-extended to the width of the offset afterwards.
constexpr int32_t NONE = -1;

// The arguments follow the row order used below, while the initialiser puts the mode first and the
// intrinsic second to match the struct. Operand columns are source indices, with NONE for an
// operand the intrinsic lacks.
#define ROW(name, mode, never, res, off, deref, val, scale)                                      \
   {mode, nir_intrinsic_##name, never, res, off, deref, val, scale}

// A mode of 0 means that the mode must come from the instruction or its deref. The atomics and the
// shared2 forms set the never column, which nir_memvec_can_combine tests to refuse them. The last
// column converts the offset operand to bytes, so an offset of 3 in a row with scale 16 means byte
// 48.
const nir_memvec_access_info access_infos[] = {
   ROW(deref_atomic, 0, 1, NONE, NONE, 0, 1, 1),
   ROW(deref_atomic_swap, 0, 1, NONE, NONE, 0, 1, 1),
   ROW(global_atomic, nir_var_mem_global, 1, NONE, 0, NONE, 1, 1),
   ROW(global_atomic_swap, nir_var_mem_global, 1, NONE, 0, NONE, 1, 1),
   ROW(load_deref, 0, 0, NONE, NONE, 0, NONE, 1),
   ROW(load_global, nir_var_mem_global, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_global_constant, nir_var_mem_global, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_global_constant_uniform_block_korva, nir_var_mem_global, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_push_constant, nir_var_mem_push_const, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_scratch, nir_var_shader_temp, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_shader_indirect_data_korva, nir_var_mem_ubo, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_shared, nir_var_mem_shared, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_shared2_amd, nir_var_mem_shared, 1, NONE, 0, NONE, NONE, 1),
   ROW(load_shared_uniform_block_korva, nir_var_mem_shared, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_ssbo, nir_var_mem_ssbo, 0, 0, 1, NONE, NONE, 1),
   ROW(load_ssbo_korva, nir_var_mem_ssbo, 0, 0, 1, NONE, NONE, 1),
   ROW(load_ssbo_uniform_block_korva, nir_var_mem_ssbo, 0, 0, 1, NONE, NONE, 1),
   ROW(load_stack, nir_var_shader_temp, 0, NONE, NONE, NONE, NONE, 1),
   ROW(load_task_payload, nir_var_mem_task_payload, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_ubo, nir_var_mem_ubo, 0, 0, 1, NONE, NONE, 1),
   ROW(load_ubo_uniform_block_korva, nir_var_mem_ubo, 0, 0, 1, NONE, NONE, 1),
   ROW(load_urb_lsc_korva, 0, 0, NONE, 0, NONE, NONE, 1),
   ROW(load_urb_vec4_korva, 0, 0, 0, 1, NONE, NONE, 16),
   ROW(shared_atomic, nir_var_mem_shared, 1, NONE, 0, NONE, 1, 1),
   ROW(shared_atomic_swap, nir_var_mem_shared, 1, NONE, 0, NONE, 1, 1),
   ROW(ssbo_atomic, nir_var_mem_ssbo, 1, 0, 1, NONE, 2, 1),
   ROW(ssbo_atomic_swap, nir_var_mem_ssbo, 1, 0, 1, NONE, 2, 1),
   ROW(store_deref, 0, 0, NONE, NONE, 0, 1, 1),
   ROW(store_global, nir_var_mem_global, 0, NONE, 1, NONE, 0, 1),
   ROW(store_scratch, nir_var_shader_temp, 0, NONE, 1, NONE, 0, 1),
   ROW(store_shared, nir_var_mem_shared, 0, NONE, 1, NONE, 0, 1),
   ROW(store_shared2_amd, nir_var_mem_shared, 1, NONE, 1, NONE, 0, 1),
   ROW(store_ssbo, nir_var_mem_ssbo, 0, 1, 2, NONE, 0, 1),
   ROW(store_ssbo_korva, nir_var_mem_ssbo, 0, 1, 2, NONE, 0, 1),
   ROW(store_stack, nir_var_shader_temp, 0, NONE, NONE, NONE, 0, 1),
   ROW(store_task_payload, nir_var_mem_task_payload, 0, NONE, 1, NONE, 0, 1),
   ROW(store_urb_lsc_korva, nir_var_shader_out, 0, NONE, 1, NONE, 0, 1),
   ROW(store_urb_vec4_korva, nir_var_shader_out, 0, 1, 2, NONE, 0, 16),
   ROW(task_payload_atomic, nir_var_mem_task_payload, 1, NONE, 0, NONE, 1, 1),
   ROW(task_payload_atomic_swap, nir_var_mem_task_payload, 1, NONE, 0, NONE, 1, 1),
};
#undef ROW

// Modes whose accesses never alias another binding's: they count as restrict.
constexpr uint32_t RESTRICT_MODES = 0x1C0090F;

uint64_t low_mask(unsigned bits)
{
   // Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
   return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Reads the low bits of v as a signed number: 0xfc at 8 bits is shifted up by 56 and
// arithmetically back down, giving -4.
int64_t sign_extend(uint64_t v, unsigned bits)
{
   if (bits >= 64)
      return (int64_t)v;
   const unsigned s = 64 - bits;
   return (int64_t)(v << s) >> s;
}

// Component c of a constant value, zero-extended; false when the value is no constant.
bool constant_component(nir_value *v, uint32_t c, uint64_t *out)
{
   // On failure *out is left untouched, so callers may read it only after a true result.
   nir_const_slot *slots = nir_value_constant_slots(v);
   if (!slots)
      return false;
   *out = nir_const_slot_zext(slots[c], v->bit_size);
   return true;
}

// Passing NIR_OP_NONE accepts any ALU opcode; otherwise the producer must be exactly op. Null
// covers both a producer that is no ALU instruction and a different opcode.
nir_alu_insn *alu_of(nir_value *v, uint32_t op)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_alu)
      return nullptr;
   nir_alu_insn *alu = nir_insn_as_alu(p);
   return op == NIR_OP_NONE || alu->op == op ? alu : nullptr;
}

// The constant operand of a two-input ALU instruction at the component (the first operand is
// tried first); *other gets the other operand's index.
bool constant_operand(nir_alu_insn *alu, uint32_t c, uint64_t *k, unsigned *other)
{
   // For x * 4 with the constant in the second source, k becomes 4 and other becomes 0. If both
   // are constant, the first is taken and the second stays as the operand to follow.
   for (unsigned i = 0; i < 2; i++) {
      if (constant_component(alu->src[i].src.value, alu->src[i].swizzle[c], k)) {
         *other = 1 - i;
         return true;
      }
   }
   return false;
}

// The zeroed memory matters: it gives a key with no resource, no variable, no terms and a binding
// that still has to be traced.
nir_memvec_key *key_alloc(nir_memvec_state *st)
{
   return static_cast<nir_memvec_key *>(linalloc_zalloc(st->alloc, sizeof(nir_memvec_key)));
}

// Inserts the term into the array sorted by value index, component and inner constant (all
// descending); a term equal in value and component to one with no inner constant merges into
// it. 1 when added, 0 when merged.
unsigned term_insert(nir_memvec_term *terms, unsigned count, const nir_memvec_term &t)
{
   // The fixed order lets two sums that list the same terms in a different order compare equal
   // index by index. The caller must provide room for one more term than count.
   unsigned at = 0;
   for (; at < count; at++) {
      const nir_memvec_term &e = terms[at];
      if (e.value == t.value && e.component == t.component && e.inner_constant == 0 && t.inner_constant == 0) {
         // x * 4 + x * 8 becomes the single term x * 12. The addition is unsigned because signed
         // overflow would be undefined.
         terms[at].multiplier = (int64_t)((uint64_t)e.multiplier + (uint64_t)t.multiplier);
         return 0;
      }
      const bool after = e.value->index < t.value->index ||
                         (e.value->index == t.value->index &&
                          (e.component < t.component ||
                           (e.component == t.component && e.inner_constant < t.inner_constant)));
      if (after)
         break;
   }
   memmove(terms + at + 1, terms + at, (count - at) * sizeof(*terms));
   terms[at] = t;
   return 1;
}

// Splits a sum into terms, at most `budget` of them; constants go to the accumulator.
unsigned split_sum(nir_memvec_term *terms, unsigned count, unsigned budget, nir_value *value,
                   uint32_t component, int64_t multiplier, int64_t *acc)
{
   // The multiplier is what the enclosing expression applies to this whole operand, so the
   // constant found here is scaled by it before it joins the accumulator.
   const nir_memvec_parsed p = nir_memvec_offset_parse(value, component);
   *acc = (int64_t)((uint64_t)*acc + (uint64_t)multiplier * (uint64_t)p.constant);
   if (!p.value)
      return 0;
   const int64_t m = (int64_t)((uint64_t)multiplier * (uint64_t)p.multiplier);
   nir_alu_insn *add = alu_of(p.value, nir_op_iadd);
   // A nested sum is opened only at the same bit size. A narrower one sits below a zero extension
   // and may wrap at its own width, so its operands cannot be added separately at the wider one.
   // When the budget is down to one, the whole sum stays as one opaque term, which is still
   // correct but matches fewer keys.
   if (budget < 2 || p.value->bit_size != value->bit_size || !add) {
      // Sign extension gives equal multipliers one representation: 0xfffffffc at 32 bits is stored
      // as -4. Key comparison relies on this, as it compares the raw 64-bit values.
      const nir_memvec_term t = {p.value, p.component, sign_extend((uint64_t)m, value->bit_size), p.inner_constant};
      return term_insert(terms, count, t);
   }
   // One slot is held back here so that the second operand can store at least one term; it then
   // gets whatever the first did not use.
   const unsigned n1 = split_sum(terms, count, budget - 1, add->src[0].src.value, add->src[0].swizzle[p.component], m, acc);
   const unsigned n2 =
      split_sum(terms, count + n1, budget - n1, add->src[1].src.value, add->src[1].swizzle[p.component], m, acc);
   return n1 + n2;
}

// Moves the sorted terms from the caller's scratch array into arena arrays owned by the key. Inner
// constants are not stored in the key but summed into offset_adjust, so accesses that differ only
// in them still share a key. For example, an inner constant of 16 with multiplier 4 adds 64.
bool key_fill(nir_memvec_state *st, nir_memvec_entry *e, unsigned n, const nir_memvec_term *terms)
{
   nir_memvec_key *k = e->key;
   k->term_count = n;
   // The arrays stay null for an empty key, so readers must check term_count first.
   if (!n)
      return true;
   k->terms = static_cast<nir_memvec_term_ref *>(linalloc_alloc_array(st->alloc, sizeof(nir_memvec_term_ref), n));
   k->multipliers = static_cast<int64_t *>(linalloc_alloc_array(st->alloc, sizeof(int64_t), n));
   k->known_zero_bits = static_cast<uint8_t *>(linalloc_alloc(st->alloc, n));
   if (!k->terms || !k->multipliers || !k->known_zero_bits)
      return false;
   for (unsigned i = 0; i < n; i++) {
      k->terms[i] = {terms[i].value, terms[i].component};
      k->multipliers[i] = terms[i].multiplier;
      bool failed = false;
      uint32_t z = nir_ssa_known_trailing_zeros(st->trailing_zero_memo, terms[i].value, terms[i].component, &failed);
      // A failed analysis does not fail the key; it is reported through the state's out_of_memory
      // flag.
      if (failed)
         st->out_of_memory = true;
      // When every bit is known to be zero the value itself is zero; 64 marks this whatever the
      // bit size, and the alignment loop skips such terms.
      z = z >= terms[i].value->bit_size ? 64 : z;
      // The count has to hold for the value plus its inner constant: a multiple of 16 plus 8 is
      // only known to be a multiple of 8, so 4 drops to 3. This also makes offset_adjust a
      // multiple of the computed alignment, which is why align_offset can be taken from the offset
      // alone.
      if (terms[i].inner_constant)
         z = std::min<uint32_t>(z, (uint32_t)__builtin_ctzll((uint64_t)terms[i].inner_constant));
      k->known_zero_bits[i] = (uint8_t)z;
      e->offset_adjust = (int64_t)((uint64_t)e->offset_adjust +
                                   (uint64_t)terms[i].inner_constant * (uint64_t)terms[i].multiplier);
   }
   return true;
}

// Builds the key of an access addressed by an offset value. With scale 1, a * 4 + (b + 3) * 8
// yields the terms a times 4 and b times 8 and adds 24 to the entry's offset. A null offset gives
// a key without terms.
bool key_from_offset(nir_memvec_state *st, nir_memvec_entry *e, nir_value *offset, int64_t scale)
{
   e->key = key_alloc(st);
   if (!e->key)
      return false;
   if (!offset)
      return true;
   const nir_memvec_parsed p = nir_memvec_offset_parse(offset, 0);
   e->offset = (int64_t)((uint64_t)e->offset + (uint64_t)p.constant * (uint64_t)scale);
   if (!p.value)
      return true;
   const int64_t m = (int64_t)((uint64_t)p.multiplier * (uint64_t)scale);
   nir_alu_insn *add = alu_of(p.value, nir_op_iadd);
   nir_memvec_term terms[32];
   if (p.value->bit_size == offset->bit_size && add) {
      int64_t acc = 0;
      // The limits of 31 and then 32 - n1 keep both halves within the 32 slots and always leave
      // one for the second operand.
      const unsigned n1 = split_sum(terms, 0, 31, add->src[0].src.value, add->src[0].swizzle[p.component], m, &acc);
      const unsigned n2 =
         split_sum(terms, n1, 32 - n1, add->src[1].src.value, add->src[1].swizzle[p.component], m, &acc);
      e->offset = (int64_t)((uint64_t)e->offset + (uint64_t)acc);
      return key_fill(st, e, n1 + n2, terms);
   }
   terms[0] = {p.value, p.component, sign_extend((uint64_t)m, offset->bit_size), p.inner_constant};
   return key_fill(st, e, 1, terms);
}

// The byte offset of a struct member within its struct type.
int32_t member_offset(const glsl_type *st, uint32_t index)
{
   const glsl_member_desc *m = glsl_type_member_desc(st, index);
   return m ? m->offset : 0;
}

// Walks the null-terminated path from its root to the accessed element, adding constant steps to
// the offset and variable indices to the terms. The root supplies the identity: a variable, or the
// parent value of a cast.
bool key_from_deref(nir_memvec_state *st, nir_memvec_entry *e, nir_deref_insn *const *path)
{
   e->key = key_alloc(st);
   if (!e->key)
      return false;
   unsigned len = 0;
   while (path[len])
      len++;
   nir_memvec_term inline_terms[32];
   nir_memvec_term *terms = inline_terms;
   // Each path step adds at most one term, so an array as long as the path cannot overflow.
   if (len > 32) {
      terms = static_cast<nir_memvec_term *>(linalloc_alloc_array(st->alloc, sizeof(nir_memvec_term), len));
      if (!terms)
         return false;
   }
   unsigned n = 0;
   for (unsigned i = 0; i < len; i++) {
      nir_deref_insn *d = path[i];
      switch (d->deref_type) {
      case nir_deref_type_var: e->key->variable = d->var; break;
      case nir_deref_type_array_wildcard:
      case nir_deref_type_cast:
         if (i == 0)
            e->key->resource = d->parent.value;
         break;
      case nir_deref_type_struct:
         // The member offset is looked up in the type of the step before, because this step's own
         // type is already that of the member.
         if (i > 0)
            e->offset += member_offset(path[i - 1]->type, d->strct_index);
         break;
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array: {
         const int64_t stride = nir_deref_array_stride(d);
         nir_value *index = d->arr.index.value;
         const nir_memvec_parsed p = nir_memvec_offset_parse(index, 0);
         // A constant index of 0 is let through even without a stride, as it adds nothing to the
         // address.
         if (!stride && (p.value || p.constant)) {
            // No known element stride (storage without an explicit layout): the address
            // cannot be expressed, so the access gets a key of its own and only ever meets
            // others as a possible alias.
            e->key->resource = &path[len - 1]->def;
            e->key->variable = nullptr;
            return key_fill(st, e, 0, terms);
         }
         // Parsing zero-extends constants, so a 32-bit index of -1 arrives as 0xffffffff. It is
         // sign-extended before scaling, and with a stride of 16 it contributes -16.
         e->offset = (int64_t)((uint64_t)e->offset +
                               (uint64_t)stride * (uint64_t)sign_extend((uint64_t)p.constant, index->bit_size));
         if (p.value) {
            const uint64_t m = (uint64_t)stride * (uint64_t)p.multiplier;
            const nir_memvec_term t = {p.value, p.component, sign_extend(m, index->bit_size), p.inner_constant};
            n += term_insert(terms, n, t);
         }
         break;
      }
      default: break;
      }
   }
   return key_fill(st, e, n, terms);
}

} // namespace

const nir_memvec_access_info *nir_memvec_access_info_for(uint32_t intrinsic)
{
   // Each intrinsic's row, 0 for none (the pass asks it of every intrinsic it walks).
   static const auto rows = [] {
      std::array<uint8_t, NIR_INTRINSIC_COUNT> r{};
      for (size_t i = std::size(access_infos); i-- > 0;)
         r[access_infos[i].intrinsic] = (uint8_t)(i + 1); // the first row of an intrinsic wins
      return r;
   }();
   // Rows are stored as index plus one in a byte, so the table has to stay below 256 rows.
   static_assert(std::size(access_infos) < 256);
   return intrinsic < rows.size() && rows[intrinsic] ? &access_infos[rows[intrinsic] - 1] : nullptr;
}

// The instruction's own memory modes take precedence over the descriptor's mode, and the deref's
// modes are the last resort. The result is 0 if none of them applies.
uint32_t nir_memvec_access_mode(const nir_memvec_access_info *info, const nir_intrinsic_insn *in)
{
   if (nir_intrinsic_has_memory_modes(in))
      return nir_intrinsic_memory_modes(in);
   if (info->mode)
      return info->mode;
   if (info->deref_operand >= 0)
      if (nir_deref_insn *d = nir_value_deref(in->src[info->deref_operand].value))
         return d->modes;
   return 0;
}

// Picks the lowest set bit, so mode 8 gives slot 3, while bit 25 is folded into slot 9. The
// pairing code uses the slot to find the list it scans for aliasing accesses.
unsigned nir_memvec_mode_slot(uint32_t mode)
{
   const unsigned slot = mode ? (unsigned)__builtin_ctz(mode) : 0;
   return slot == 25 ? 9 : slot;
}

// Follows one component down through multiplications, shifts, additions of constants, moves and
// zero extensions, so that it equals value * multiplier + constant. For (x + 3) * 4 the
// multiplication sets mul to 4, then the addition contributes 4 * 3, giving x, 4 and 12. A fully
// constant input returns a null value with multiplier 0.
nir_memvec_parsed nir_memvec_offset_parse(nir_value *value, uint32_t component)
{
   nir_memvec_parsed r = {value, component, 1, 0, 0};
   uint64_t k;
   if (constant_component(value, component, &k)) {
      r.value = nullptr;
      r.multiplier = 0;
      r.constant = (int64_t)k;
      return r;
   }
   // The bound is the largest value the current operand can have, given that the operations
   // already passed below a zero extension do not wrap. It is only used for the inner constant
   // test at the end.
   uint64_t mul = 1, konst = 0, bound = low_mask(value->bit_size);
   bool zext = false;
   for (;;) {
      nir_alu_insn *alu = alu_of(r.value, NIR_OP_NONE);
      if (!alu)
         break;
      // Below a zero extension, arithmetic happens at the narrower width, so it can be moved
      // outside only if it is flagged as never wrapping unsigned.
      const bool allowed = !zext || (alu->flags & NIR_ALU_NO_UNSIGNED_WRAP);
      unsigned other;
      uint64_t c;
      if ((alu->op == nir_op_imul || alu->op == nir_op_amul) && allowed &&
          constant_operand(alu, r.component, &c, &other)) {
         bound = c ? bound / c : 0;
         mul *= c;
      } else if (alu->op == nir_op_ishl && allowed &&
                 constant_component(alu->src[1].src.value, alu->src[1].swizzle[r.component], &c)) {
         // Only the low bits of the shift count take effect, so a count of 33 on a 32-bit value
         // shifts by 1.
         const unsigned s = (unsigned)(c & (alu->src[0].src.value->bit_size - 1));
         mul <<= s;
         bound >>= s;
         other = 0;
      } else if (alu->op == nir_op_iadd && allowed && constant_operand(alu, r.component, &c, &other)) {
         konst += mul * c;
         bound = low_mask(alu->src[other].src.value->bit_size);
      } else if (alu->op == nir_op_mov) {
         other = 0;
      } else if (alu->op == nir_op_u2u64) {
         other = 0;
         zext = true;
         // Restarts the bound at the narrow type's maximum, for instance 0xffffffff for a 32-bit
         // source.
         bound = low_mask(alu->src[0].src.value->bit_size);
      } else {
         break;
      }
      // The component must be mapped through the swizzle of the operand being followed before the
      // value moves on to it.
      r.component = alu->src[other].swizzle[r.component];
      r.value = alu->src[other].src.value;
   }
   // A zero-extended sum whose constant provably did not wrap: the constant moves out of the
   // term as its inner constant.
   unsigned other;
   uint64_t q;
   if (nir_alu_insn *add = zext ? alu_of(r.value, nir_op_iadd) : nullptr;
       add && constant_operand(add, r.component, &q, &other)) {
      const unsigned v = add->src[other].src.value->bit_size;
      const uint32_t w = v >= 32 ? 0xffffffffu : (uint32_t)((1ull << v) - 1);
      const uint32_t h = (uint32_t)(((uint64_t)w + 1) / 2);
      const uint32_t below = (uint32_t)(bound < q ? 0 : bound - q);
      // The two tests keep the other operand, read as signed, within the signed range of its
      // width. Take a 32-bit x + 16 that is shifted left by 4 without wrapping: bound is
      // 0x0fffffff, below is 0x0fffffef, and 16 is split off. Without the shift, bound is
      // 0xffffffff, below is 0xffffffef, and the sum stays whole.
      if (w - (uint32_t)q >= h - 1 && below < h) {
         r.inner_constant = (int64_t)q;
         r.component = add->src[other].swizzle[r.component];
         r.value = add->src[other].src.value;
      }
   }
   nir_insn *p = nir_value_producer(r.value);
   // A null value tells the callers to add no term, so a descriptor load leaves only the constant
   // part of the address.
   if (p->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(p)->intrinsic == nir_intrinsic_load_vulkan_descriptor)
      r.value = nullptr;
   r.multiplier = (int64_t)mul;
   r.constant = (int64_t)konst;
   return r;
}

// Builds the entry for one instruction, or returns null when an allocation fails. The key must
// exist before the resource, access flags and alignment are set, because all three use it.
nir_memvec_entry *nir_memvec_entry_create(nir_memvec_state *st, const nir_memvec_access_info *info,
                                          nir_intrinsic_insn *in)
{
   nir_memvec_entry *e = static_cast<nir_memvec_entry *>(linalloc_zalloc(st->alloc, sizeof(nir_memvec_entry)));
   if (!e)
      return nullptr;
   e->insn = &in->insn;
   e->intrinsic = in;
   e->info = info;
   // Atomics have a value operand as well, so they count as stores and act as writes in alias
   // checks.
   e->is_store = info->value_operand >= 0;
   if (in->intrinsic == nir_intrinsic_load_shared2_amd || in->intrinsic == nir_intrinsic_store_shared2_amd) {
      // A shared2 access touches two addresses with one element each, so the entry describes the
      // size at one address; nir_memvec_pair_offsets supplies both positions.
      e->num_components = 1;
   } else if (e->is_store) {
      e->num_components = in->num_components ? in->num_components : 1;
   } else {
      // A load counts up to the highest component read, so trailing unused ones do not enlarge it.
      // A read mask of 0b0101 gives 3, and an unread result still counts as 1.
      const uint32_t read = nir_value_read_mask(&in->def);
      e->num_components = read ? 32 - (unsigned)__builtin_clz(read) : 1;
   }

   bool ok;
   if (info->deref_operand >= 0) {
      e->deref = nir_value_deref(in->src[info->deref_operand].value);
      if (e->deref) {
         nir_deref_chain chain;
         nir_deref_chain_build(&chain, e->deref, st);
         ok = key_from_deref(st, e, chain.path);
         nir_deref_chain_free(&chain);
      } else {
         ok = key_from_offset(st, e, nullptr, 1);
      }
   } else {
      // An offset shift on the instruction replaces the table's scale; a shift of 2 means units of
      // 4 bytes. The base is counted in the same units.
      const int64_t scale = nir_intrinsic_has_offset_shift(in) ? (int64_t)1 << nir_intrinsic_offset_shift(in)
                                                               : (int64_t)info->offset_scale;
      if (nir_intrinsic_has_base(in))
         e->offset = (int64_t)(uint32_t)(nir_intrinsic_base(in) * (uint32_t)scale);
      nir_value *offset = info->offset_operand >= 0 ? in->src[info->offset_operand].value : nullptr;
      ok = key_from_offset(st, e, offset, scale);
      // Brings the sum back to the offset's own width, so that a 32-bit 0xfffffffc becomes -4 and
      // sorts just below 0.
      if (offset)
         e->offset = sign_extend((uint64_t)e->offset, offset->bit_size);
   }
   if (!ok)
      return nullptr;
   if (info->resource_operand >= 0)
      e->key->resource = in->src[info->resource_operand].value;

   if (nir_intrinsic_has_access(in))
      e->access = nir_intrinsic_access(in);
   else if (e->key->variable)
      e->access = e->key->variable->data.access & 0x1ff;
   // This flag makes nir_memvec_may_alias answer false at once, so such accesses do not block
   // others.
   if (nir_intrinsic_may_reorder(in))
      e->access |= ACCESS_CAN_REORDER;
   e->mode = nir_memvec_access_mode(info, in);
   if (e->mode & RESTRICT_MODES)
      e->access |= ACCESS_RESTRICT;

   // The alignment is the largest power of two dividing every term, capped at 1 << 30, which is
   // also the result without terms. Terms x * 4 and y * 16 with nothing known about x and y give
   // an align_mul of 4, and an offset of 22 then gives an align_offset of 2.
   unsigned exp = 31;
   for (unsigned i = 0; i < e->key->term_count; i++) {
      if (e->key->known_zero_bits[i] == 64)
         continue;
      const uint64_t v = e->key->known_zero_bits[i] >= 64 ? 0 : (uint64_t)e->key->multipliers[i] << e->key->known_zero_bits[i];
      if (v)
         exp = std::min(exp, (unsigned)__builtin_ctzll(v) + 1);
   }
   e->align_mul = 1u << (exp - 1);
   // The instruction's stated alignment is used only when it is stronger than the derived one, and
   // its multiplier and offset are taken together.
   if (nir_intrinsic_has_align_mul(in) && nir_intrinsic_align_mul(in) > e->align_mul) {
      e->align_mul = nir_intrinsic_align_mul(in);
      e->align_offset = nir_intrinsic_align_offset(in);
   } else {
      e->align_offset = (e->align_mul - 1) & (uint32_t)e->offset;
   }
   return e;
}

// Known zero bits and the cached binding are left out, as they do not identify the address. Terms
// are compared by position, which works because they were inserted in sorted order.
bool nir_memvec_key_equal(const nir_memvec_key *a, const nir_memvec_key *b)
{
   if (a->resource != b->resource || a->variable != b->variable || a->term_count != b->term_count)
      return false;
   for (unsigned i = 0; i < a->term_count; i++)
      if (a->terms[i].value != b->terms[i].value || a->terms[i].component != b->terms[i].component)
         return false;
   return !a->term_count || memcmp(a->multipliers, b->multipliers, a->term_count * sizeof(int64_t)) == 0;
}

// Hashes only what nir_memvec_key_equal compares, or follows from it, so equal keys hash alike.
// Fields added to the comparison can be left out here, but not the other way round.
uint32_t nir_memvec_key_hash(const nir_memvec_key *key)
{
   uint32_t words[4] = {key->resource ? key->resource->index : 0xffffffffu,
                        key->variable ? key->variable->index : 0xffffffffu,
                        key->variable ? nir_var_mode(&key->variable->data) : 0, key->term_count};
   uint32_t h = util_xxh32_bytes(words, sizeof(words));
   for (unsigned i = 0; i < key->term_count; i++) {
      const uint32_t t[2] = {key->terms[i].value->index, key->terms[i].component};
      h = h * 31 + util_xxh32_bytes(t, sizeof(t));
   }
   if (key->term_count)
      h = h * 31 + util_xxh32_bytes(key->multipliers, key->term_count * sizeof(int64_t));
   return h;
}

// Orders by address, then by index to break ties. It compares instead of subtracting, since a
// 64-bit difference may not fit the int result.
int nir_memvec_entry_order(nir_memvec_entry *const *a, nir_memvec_entry *const *b)
{
   const int64_t ta = nir_memvec_total(*a), tb = nir_memvec_total(*b);
   if (ta != tb)
      return ta < tb ? -1 : 1;
   if ((*a)->index != (*b)->index)
      return (*a)->index < (*b)->index ? -1 : 1;
   return 0;
}

// Without a mask on the instruction or a constant mask operand, every component counts as written:
// three components give 7. The entry must have a value operand.
uint32_t nir_memvec_write_mask(const nir_memvec_entry *e)
{
   const nir_intrinsic_insn *in = e->intrinsic;
   if (nir_intrinsic_has_write_mask(in))
      return nir_intrinsic_write_mask(in);
   uint64_t mask;
   if (in->intrinsic == nir_intrinsic_store_urb_vec4_korva && constant_component(in->src[3].value, 0, &mask))
      return (uint32_t)mask;
   return (1u << in->src[e->info->value_operand].value->num_components) - 1;
}

// Returns how many addresses the access touches and their byte positions relative to the entry's
// offset; out[1] is set only for shared2 forms. With 32-bit data, offsets 1 and 3 and the st64
// flag, an element step is 4 * 64, so the result is 256 and 768.
unsigned nir_memvec_pair_offsets(const nir_memvec_entry *e, uint32_t out[2])
{
   const nir_intrinsic_insn *in = e->intrinsic;
   if (in->intrinsic != nir_intrinsic_load_shared2_amd && in->intrinsic != nir_intrinsic_store_shared2_amd) {
      out[0] = 0;
      return 1;
   }
   const nir_value *v = e->is_store ? in->src[0].value : &in->def;
   uint32_t element = v->bit_size == 1 ? 4 : v->bit_size / 8u;
   if (nir_intrinsic_st64(in))
      element *= 64;
   out[0] = nir_intrinsic_offset0(in) * element;
   out[1] = nir_intrinsic_offset1(in) * element;
   return 2;
}

unsigned nir_memvec_value_bits(const nir_memvec_entry *e)
{
   const nir_intrinsic_insn *in = e->intrinsic;
   const unsigned bits = e->info->value_operand >= 0 ? in->src[e->info->value_operand].value->bit_size : in->def.bit_size;
   // A 1-bit boolean occupies 32 bits in memory, in line with the 4 bytes used for pairs above.
   return bits == 1 ? 32 : bits;
}

// For a shared2 entry this is the size at each of its two addresses, not their sum.
uint32_t nir_memvec_bytes(const nir_memvec_entry *e)
{
   return nir_memvec_value_bits(e) / 8 * e->num_components;
}

// Memory-access vectorisation: rewriting a chosen pair. Two loads become the earlier load
// widened, its result cut back into the two values the old users expect; two stores become the
// later store of a value assembled from both (the later data winning where they overlap); two
// shared accesses become one load_shared2_amd / store_shared2_amd. The surviving entry takes
// the lower access's address so that it can combine further. The bit-range helpers that cut and
// assemble the values are here too.
#include <algorithm>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_mem_access_split.h"
#include "compiler/ir/lower/nir_mem_vectorize.h"

namespace {

// The use is unlinked while the operand still names the old value and linked again once it names
// the new one, so the use lists of both values stay in step with the operand.
void set_operand(nir_operand *op, nir_value *v)
{
   nir_operand_unlink_use(op);
   op->value = v;
   nir_operand_link_use(op);
}

// Width of the value as the instruction itself holds it: the data operand for a store, the result
// for a load. A width of 1 marks a boolean, which the load merge has to turn back from an integer.
unsigned raw_bits(const nir_memvec_entry *e)
{
   const nir_intrinsic_insn *in = e->intrinsic;
   return e->info->value_operand >= 0 ? in->src[e->info->value_operand].value->bit_size : in->def.bit_size;
}

// The instruction the builder placed last.
nir_insn *last_built(const nir_build_ctx *b)
{
   // Only a cursor standing after an instruction names one that was just placed; with another kind
   // of cursor the result is null.
   return b->cursor.kind == nir_insert_after_instr ? static_cast<nir_insn *>(b->cursor.target) : nullptr;
}

// An instruction is emitted in both cases, so the result is a value distinct from the widened load
// even when the cut was trivial. Uses can then be moved onto it without confusing the two. For a
// boolean, a non-zero integer becomes true.
nir_value *finish_value(nir_build_ctx *b, nir_value *v, bool boolean)
{
   if (boolean)
      return nir_builder_alu_2src(b, nir_op_ine, v, nir_builder_imm_int(b, 0, v->bit_size));
   return nir_builder_alu_1src(b, nir_op_mov, v);
}

// Bytes per step of the offset operand. An offset shift on the instruction overrides the table's
// scale: a shift of 2 gives 4 bytes.
unsigned unit_of(const nir_intrinsic_insn *in, const nir_memvec_access_info *info)
{
   return nir_intrinsic_has_offset_shift(in) ? 1u << nir_intrinsic_offset_shift(in) : info->offset_scale;
}

int64_t signed_constant(nir_value *v)
{
   uint64_t u = 0;
   nir_value_const_u64(v, &u);
   if (v->bit_size == 1)
      return u ? -1 : 0;
   // The value's top bit is shifted up to bit 63 and back down arithmetically, which copies the
   // sign. For an 8-bit 0xff, s is 56 and the result is -1.
   const unsigned s = 64 - std::min(64u, (unsigned)v->bit_size);
   return (int64_t)(u << s) >> s;
}

// The deref d bytes below D's.
nir_deref_insn *deref_lowered(nir_build_ctx *b, nir_deref_insn *d, int64_t k)
{
   const int64_t s = nir_deref_array_stride(d);
   uint64_t ignored;
   const bool const_index = (d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) &&
                            nir_value_const_u64(d->arr.index.value, &ignored);
   // With a constant index and a stride that divides k, the step stays inside the same array:
   // index 5, stride 4 and k 8 give index 3 on the same parent. The stride is tested for zero
   // before it is used as a divisor. The index may go below zero, hence the signed read.
   if (const_index && s && k % s == 0) {
      nir_deref_insn *parent = nir_deref_parent(d);
      const int64_t index = signed_constant(d->arr.index.value) - k / s;
      if (d->deref_type == nir_deref_type_ptr_as_array)
         return nir_build_deref_ptr_as_array(b, parent, nir_builder_imm_int(b, (uint64_t)index, d->def.bit_size));
      return nir_build_deref_array(b, parent, nir_builder_imm_int(b, (uint64_t)index, parent->def.bit_size));
   }
   // In the remaining cases the pointer is recast as an array of bytes with stride 1, so that a
   // negative index steps back by exactly k bytes whatever the original type was.
   nir_deref_insn *bytes = nir_build_deref_cast(b, &d->def, d->modes, glsl_uint8_type(), 1, 0, 0);
   const unsigned bits = bytes->def.bit_size;
   return nir_build_deref_ptr_as_array(b, bytes, nir_builder_imm_int(b, bits == 1 ? (k != 0) : (uint64_t)-k, bits));
}

} // namespace

// ---- Bit ranges ----------------------------------------------------------------------------

nir_value *nir_memvec_extract_bits(nir_build_ctx *b, nir_value *const *values, unsigned num_values,
                                   unsigned start_bit, unsigned n, unsigned bit_size)
{
   return nir_builder_bit_range_extract(b, values, num_values, start_bit, n, bit_size, true);
}

// Callers here pass a loaded value followed by an undef, so a range that runs past the loaded bits
// picks up undefined bits instead of leaving the source array.
nir_value *nir_memvec_extract_bits_pair(nir_build_ctx *b, nir_value *const *values, unsigned start_bit,
                                        unsigned n, unsigned bit_size)
{
   return nir_builder_bit_range_extract(b, values, 2, start_bit, n, bit_size, false);
}

nir_value *nir_memvec_pack_components(nir_build_ctx *b, nir_value *value, unsigned bit_size)
{
   return nir_builder_vector_join_bits(b, value, bit_size);
}

// ---- Moving offsets ------------------------------------------------------------------------

bool nir_memvec_insn_precedes(const nir_insn *insn, const nir_insn *position)
{
   // Order is by block number, then by instruction number within the block, so both numberings
   // must be current. An instruction does not precede itself. This is program order, not
   // dominance.
   if (insn->block->block_num != position->block->block_num)
      return insn->block->block_num < position->block->block_num;
   return insn->instr_num < position->instr_num;
}

// Asks whether insn and whatever it depends on could be placed ahead of position, without moving
// anything. nir_memvec_hoist_alu_chain makes no such check of its own, so this answer is needed
// before it is called. Producers already ahead of position end the recursion at once.
bool nir_memvec_can_hoist(nir_insn *position, nir_insn *insn)
{
   if (nir_memvec_insn_precedes(insn, position))
      return true;
   switch (insn->kind) {
   case nir_insn_load_const:
   case nir_insn_undef: return true;
   case nir_insn_alu: break;
   case nir_insn_intrinsic: {
      // Only intrinsics that read no memory and depend on nothing but their operands.
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (!nir_intrinsic_may_reorder(in) || nir_memvec_access_info_for(in->intrinsic))
         return false;
      break;
   }
   // Other kinds, such as phis and texture lookups, stay where they are, and one refusal anywhere
   // in the operand chain refuses the whole chain.
   default: return false;
   }
   bool ok = true;
   // The walk has no early exit, so ok is tested on each operand to stop further recursion after
   // the first refusal.
   nir_foreach_operand(insn, [&](nir_operand *op) {
      if (ok && op->value)
         ok = nir_memvec_can_hoist(position, nir_value_producer(op->value));
   });
   return ok;
}

// Depth first: the producers of the operands are moved before insn itself, because each move lands
// directly in front of position and a value must be defined ahead of its user. Anything already
// ahead of position is left alone.
void nir_memvec_hoist_alu_chain(nir_insn *position, nir_insn *insn)
{
   if (nir_memvec_insn_precedes(insn, position))
      return;
   if (insn->kind == nir_insn_alu || insn->kind == nir_insn_intrinsic) {
      nir_foreach_operand(insn, [&](nir_operand *op) {
         if (op->value)
            nir_memvec_hoist_alu_chain(position, nir_value_producer(op->value));
      });
   }
   nir_instr_move_to_cursor(nir_insert_before_instr, position, insn);
   insn->instr_num = position->instr_num;
}

// ---- Derefs --------------------------------------------------------------------------------

nir_deref_insn *nir_memvec_deref_as_vector(nir_build_ctx *b, unsigned n, unsigned bit_size, nir_deref_insn *d)
{
   // Gives a deref whose type is n components of bit_size bits, reusing d where it already has
   // that shape. Components are counted across matrix columns, so a 2x2 matrix of 32-bit values
   // matches n = 4. Base kinds that are not 8, 16 or 64 bits wide count as 32.
   const glsl_type *t = d->type;
   const unsigned kind_bits = glsl_base_kind_bit_size(t->base_kind);
   const unsigned bits = kind_bits == 16 || kind_bits == 8 || kind_bits == 64 ? kind_bits : 32;
   if ((unsigned)t->vector_elements * std::max<unsigned>(t->matrix_columns, 1) == n && bits == bit_size)
      return d;
   // An unsigned integer kind is enough, since the merged access only carries bits and the old
   // types are restored when the value is cut up.
   const unsigned kind = bit_size == 8 ? GLSL_TYPE_UINT8 : bit_size == 16 ? GLSL_TYPE_UINT16
                         : bit_size == 64 ? GLSL_TYPE_UINT64 : GLSL_TYPE_UINT;
   const glsl_type *vec = glsl_numeric_type_with_layout(kind, n, 1, 0, false, 0);
   if (vec == t)
      return d;
   return nir_build_deref_cast(b, &d->def, d->modes, vec, 0, 0, 0);
}

// ---- Lists ---------------------------------------------------------------------------------

void nir_memvec_entry_unlink(nir_memvec_entry *e)
{
   // Both neighbours are written without a null test, so e must be on a list. Its links are
   // cleared, which means it cannot be unlinked twice.
   e->older->newer = e->newer;
   e->newer->older = e->older;
   e->older = e->newer = nullptr;
}

// The new entry's own links are set before those of its neighbours, because at->newer is still
// needed to reach the old neighbour. Entries further on keep their seq.
void nir_memvec_entry_link_after(nir_memvec_entry *at, nir_memvec_entry *e)
{
   e->older = at;
   e->newer = at->newer;
   at->newer->older = e;
   at->newer = e;
   e->seq = at->seq + 1;
}

// ---- Merges --------------------------------------------------------------------------------

namespace {

// Key, offset and alignment describe one address and have to change together. The survivor's index
// is not touched, since its place in the program stays the same.
void take_address(nir_memvec_entry *survivor, const nir_memvec_entry *low)
{
   survivor->key = low->key;
   survivor->offset = low->offset;
   survivor->offset_adjust = low->offset_adjust;
   survivor->align_mul = low->align_mul;
   survivor->align_offset = low->align_offset;
}

// The shift must travel with the operand, because it scales that value: 5 with a shift of 2 means
// 20 bytes, but with a shift of 0 only 5.
void take_offset_operand(nir_intrinsic_insn *to, const nir_intrinsic_insn *from, const nir_memvec_access_info *info)
{
   if (info->offset_operand >= 0)
      set_operand(&to->src[info->offset_operand], from->src[info->offset_operand].value);
   if (nir_intrinsic_has_offset_shift(to))
      nir_intrinsic_set_offset_shift(to, nir_intrinsic_offset_shift(from));
}

} // namespace

// low and high are ordered by address, first and second by program position; the two orders are
// independent, and much of the code below depends on which way they combine. The earlier load is
// widened in place because its result then reaches the users of both. Two 32-bit scalars at bytes
// 16 and 20 become one two-component load, cut at bits 0 and 32.
void nir_memvec_merge_loads(nir_memvec_state *st, nir_func_body *impl, nir_memvec_entry *low, nir_memvec_entry *high,
                            unsigned bit_size, unsigned num_components)
{
   (void)st;
   nir_memvec_entry *first = low->index < high->index ? low : high;
   nir_memvec_entry *second = first == low ? high : low;
   nir_intrinsic_insn *fi = first->intrinsic, *si = second->intrinsic;
   const unsigned ln = low->intrinsic->def.num_components, hn = high->intrinsic->def.num_components;
   const unsigned lraw = raw_bits(low), hraw = raw_bits(high);
   const unsigned lb = nir_memvec_value_bits(low), hb = nir_memvec_value_bits(high);
   // Byte distance between the two accesses. It is held unsigned, so low must have the smaller
   // total.
   const uint64_t d = (uint64_t)(nir_memvec_total(high) - nir_memvec_total(low));
   nir_intrinsic_insn *li = low->intrinsic, *hi = high->intrinsic;

   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, &fi->insn);
   // The result is resized in place, which overwrites the old sizes; that is why the component
   // counts and widths were read beforehand. Until the uses are moved below, old users of this
   // load refer to the widened value.
   fi->def.num_components = (uint8_t)num_components;
   fi->def.bit_size = (uint8_t)bit_size;
   fi->num_components = (uint8_t)num_components;
   // A cut may reach past the end of the widened load, so each one is backed by an undef of the
   // size it needs.
   nir_value *pad_low[2] = {&fi->def, nir_builder_undef_at_top(&b, ln, lb)};
   nir_value *pad_high[2] = {&fi->def, nir_builder_undef_at_top(&b, hn, hb)};
   nir_value *vl = nir_memvec_extract_bits_pair(&b, pad_low, 0, ln, lb);
   nir_value *vh = nir_memvec_extract_bits_pair(&b, pad_high, (unsigned)(d * 8), hn, hb);
   vl = finish_value(&b, vl, lraw == 1);
   vh = finish_value(&b, vh, hraw == 1);
   // Taken after both values are finished, so that the cutting code lies at or before this point
   // and keeps reading the widened result, while the original users after it are redirected.
   nir_insn *last = last_built(&b);
   if (first == low) {
      nir_value_move_uses_following(&fi->def, vl, last);
      nir_value_move_all_uses(&si->def, vh);
   } else {
      nir_value_move_all_uses(&si->def, vl);
      nir_value_move_uses_following(&fi->def, vh, last);
   }
   // The entry counts components only up to the highest one still read: a read mask of 0101 gives
   // 3. With nothing read it is 1, which also avoids the undefined count of leading zeros in 0.
   const uint32_t read = nir_value_read_mask(&fi->def);
   first->num_components = read ? 32 - (unsigned)__builtin_clz(read) : 1;

   // Here the surviving load sits at the higher address and must take over low's offset. That
   // offset may be computed after the surviving load, in which case its chain is hoisted first.
   if (first == high && first->info->offset_operand >= 0) {
      nir_value *v = li->src[first->info->offset_operand].value;
      if (!nir_memvec_insn_precedes(nir_value_producer(v), &fi->insn))
         nir_memvec_hoist_alu_chain(&fi->insn, nir_value_producer(v));
      take_offset_operand(fi, li, first->info);
   }
   // When the earlier load is the higher one, low's deref may not be available yet at this point,
   // so the address is derived from the survivor's own deref instead.
   if (first->info->deref_operand >= 0 && first->deref) {
      nir_deref_insn *dr = first->deref;
      nir_build_ctx db = nir_builder_at(impl, nir_insert_before_instr, &fi->insn);
      if (first == high && d != 0) {
         const int64_t k = (int64_t)(d & 0x1fffffff) / unit_of(fi, first->info);
         dr = deref_lowered(&db, dr, k);
      }
      dr = nir_memvec_deref_as_vector(&db, num_components, bit_size, dr);
      first->deref = dr;
      set_operand(&fi->src[first->info->deref_operand], &dr->def);
   }
   // The range starts at low's base and covers both old ranges, plus any bytes the widened load
   // reads past them. With bases 16 and 20, ranges of 4 and 32-bit scalars, end is 24: a load of 8
   // bytes gives 8 + 8 - 8 = 8, and one of 16 bytes gives 16.
   if (nir_intrinsic_has_range_base(fi)) {
      const uint32_t lrb = nir_intrinsic_range_base(li), hrb = nir_intrinsic_range_base(hi);
      const int64_t end = std::max<int64_t>((int64_t)lrb + nir_intrinsic_range(li), (int64_t)hrb + nir_intrinsic_range(hi));
      const int64_t range = end - lrb + bit_size * num_components / 8 -
                            std::max<int64_t>(ln * lb / 8, (int64_t)(hn * hb / 8 + d));
      nir_intrinsic_set_range_base(fi, lrb);
      nir_intrinsic_set_range(fi, (uint32_t)range);
   } else if (nir_intrinsic_has_base(fi) && first->info->deref_operand < 0) {
      nir_intrinsic_set_base(fi, nir_intrinsic_base(li));
   }
   take_address(first, low);
   nir_memvec_entry_unlink(second);
   nir_instr_detach(&si->insn);
}

// The later store is the one rewritten, since the data of both is available there. Its value is
// built component by component in units of bit_size, so the distance between the stores must be a
// whole number of such units. The earlier store is detached at the end.
void nir_memvec_merge_stores(nir_memvec_state *st, nir_func_body *impl, nir_memvec_entry *low, nir_memvec_entry *high,
                             unsigned bit_size, unsigned num_components)
{
   (void)st;
   nir_memvec_entry *first = low->index < high->index ? low : high;
   nir_memvec_entry *second = first == low ? high : low;
   nir_intrinsic_insn *li = low->intrinsic, *hi = high->intrinsic, *si = second->intrinsic;
   const unsigned lb = nir_memvec_value_bits(low), hb = nir_memvec_value_bits(high);
   const uint64_t d = (uint64_t)(nir_memvec_total(high) - nir_memvec_total(low));
   // Distance in new components: 8 bytes at 32 bits is 2.
   const unsigned shift = (unsigned)(d * 8 / bit_size);
   // Each mask is restated in new components before they are combined, so one written 64-bit
   // component becomes two bits when bit_size is 32.
   const uint32_t mask_low = nir_comp_mask_reinterpret(nir_memvec_write_mask(low), lb, bit_size);
   const uint32_t mask_high = nir_comp_mask_reinterpret(nir_memvec_write_mask(high), hb, bit_size) << shift;
   const uint32_t mask = (mask_low | mask_high) & 0xffff;

   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &si->insn);
   const int vo = low->info->value_operand;
   nir_value *vl = li->src[vo].value, *vh = hi->src[vo].value;
   // A boolean is widened to a 32-bit integer so that there are whole bits to cut from.
   if (vl->bit_size == 1)
      vl = nir_builder_type_conversion(&b, vl, nir_type_bool, nir_type_int32, 0);
   if (vh->bit_size == 1)
      vh = nir_builder_type_conversion(&b, vh, nir_type_bool, nir_type_int32, 0);
   nir_value *both[2] = {vl, vh};
   nir_value *comps[16];
   // Take 32-bit stores with low writing bytes 0 to 15 and high bytes 8 to 15: the masks are 1111
   // and 1100. Components 0 and 1 come from low; 2 and 3 come from high at bits 0 and 32 if high
   // is later, otherwise from low. A component that neither writes is undef.
   for (unsigned k = 0; k < num_components && k < 16; k++) {
      const unsigned p = k * bit_size;
      const bool in_low = mask_low >> k & 1, in_high = mask_high >> k & 1;
      if (in_high && (!in_low || second == high))
         comps[k] = nir_memvec_extract_bits(&b, &vh, 1, (unsigned)(p - d * 8), 1, bit_size);
      else if (in_low && in_high)
         comps[k] = nir_memvec_extract_bits(&b, &vl, 1, p, 1, bit_size);
      else if (in_low)
         comps[k] = nir_memvec_extract_bits(&b, both, 2, p, 1, bit_size);
      else
         comps[k] = nir_builder_undef_at_top(&b, 1, bit_size);
   }
   nir_value *value = nir_builder_vec_of_scalars(&b, comps, std::min(num_components, 16u));

   // Undef components have their bits clear here, so a gap between the two stores is not written.
   if (nir_intrinsic_has_write_mask(si))
      nir_intrinsic_set_write_mask(si, mask);
   // This intrinsic takes its mask as an operand, so the combined mask is supplied as a constant
   // in src[3].
   if (si->intrinsic == nir_intrinsic_store_urb_vec4_korva)
      set_operand(&si->src[3], nir_builder_imm_int(&b, mask, 32));
   si->num_components = value->num_components;
   second->num_components = value->num_components;
   set_operand(&si->src[vo], value);
   // The surviving store still has high's address and needs low's. No hoisting is required, as
   // low's store comes earlier and its offset is already computed.
   if (second == high) {
      if (second->info->offset_operand >= 0)
         set_operand(&si->src[second->info->offset_operand], li->src[second->info->offset_operand].value);
      if (nir_intrinsic_has_base(si))
         nir_intrinsic_set_base(si, nir_intrinsic_base(li));
      if (nir_intrinsic_has_offset_shift(si))
         nir_intrinsic_set_offset_shift(si, nir_intrinsic_offset_shift(li));
   }
   // low's deref serves in either order, because low is either this store or one before it.
   if (second->info->deref_operand >= 0 && low->deref) {
      nir_deref_insn *dr = nir_memvec_deref_as_vector(&b, num_components, bit_size, low->deref);
      second->deref = dr;
      set_operand(&si->src[second->info->deref_operand], &dr->def);
   }
   take_address(second, low);
   nir_memvec_entry_unlink(first);
   nir_instr_detach(&first->intrinsic->insn);
}

// w supplies the base address and r lies delta bytes above it, while l and m are the earlier and
// later of the two in the program. delta must be a multiple of unit, and the quotient must fit in
// 8 bits. Both accesses must carry the same number of bits, as the half size is taken from w
// alone.
void nir_memvec_build_shared_pair(nir_memvec_state *st, nir_func_body *impl, nir_memvec_entry *w, nir_memvec_entry *r,
                                  uint32_t unit, int64_t delta)
{
   nir_memvec_entry *l = w->index < r->index ? w : r;
   nir_memvec_entry *m = l == w ? r : w;
   nir_intrinsic_insn *wi = w->intrinsic, *ri = r->intrinsic;
   const int oo = w->info->offset_operand;
   nir_value *g = wi->src[oo].value;
   // When r comes first, w's offset may be computed too late for the new position and is brought
   // forward.
   if (l != w && !nir_memvec_insn_precedes(nir_value_producer(g), l->insn))
      nir_memvec_hoist_alu_chain(l->insn, nir_value_producer(g));
   // Loads are joined at the earlier access, so that the result precedes the users of both; stores
   // at the later one, where both data values exist.
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, w->is_store ? m->insn : l->insn);
   if (nir_intrinsic_has_base(wi)) {
      // The constant base is folded into the address. It is first cut to the address width, so
      // that no addition is emitted when nothing of it remains.
      const uint64_t base = nir_intrinsic_base(wi);
      const uint64_t kept = g->bit_size >= 64 ? base : base & ((1ull << g->bit_size) - 1);
      if (kept)
         g = nir_builder_alu_2src(&b, nir_op_iadd, g, nir_builder_imm_int(&b, base, g->bit_size));
   }
   const unsigned wbits = nir_memvec_value_bits(w);
   // Each access becomes one half of the pair: two 32-bit components make a single 64-bit half.
   const unsigned big = (wbits * w->num_components) & ~7u;
   const uint32_t x = nir_memvec_bytes(w);
   nir_intrinsic_insn *pair;
   if (w->is_store) {
      pair = nir_intrinsic_alloc(st->shader, nir_intrinsic_store_shared2_amd);
      nir_value *vw = wi->src[0].value, *vr = ri->src[0].value;
      nir_value *halves[2] = {
         nir_memvec_extract_bits(&b, &vw, 1, 0, wbits * w->num_components / big, big),
         nir_memvec_extract_bits(&b, &vr, 1, 0, nir_memvec_value_bits(r) * r->num_components / big, big),
      };
      pair->src[0].value = nir_builder_vec_of_scalars(&b, halves, 2);
      pair->src[1].value = g;
      pair->num_components = 2;
   } else {
      pair = nir_intrinsic_alloc(st->shader, nir_intrinsic_load_shared2_amd);
      pair->src[0].value = g;
      pair->num_components = 2;
      nir_value_setup(&pair->insn, &pair->def, 2, big);
   }
   nir_intrinsic_set_access(pair, nir_intrinsic_has_access(l->intrinsic) ? nir_intrinsic_access(l->intrinsic) : 0);
   nir_intrinsic_set_offset0(pair, 0);
   // The second offset counts units, not bytes. With 4-byte elements, a delta of 16 and unit 4
   // gives 4; at unit 256, which is 64 elements, st64 is set and a delta of 512 gives 2.
   nir_intrinsic_set_offset1(pair, (uint32_t)(delta / unit) & 0xff);
   nir_intrinsic_set_st64(pair, unit == 64 * x ? 1 : 0);
   nir_builder_emit_instr(&b, &pair->insn);
   // Channel 0 belongs to w and channel 1 to r, whichever came first in the program. Each half is
   // cut back to the old component count and width before the uses move.
   if (!w->is_store) {
      for (nir_memvec_entry *e : {w, r}) {
         nir_value *old = &e->intrinsic->def;
         nir_value *half[2] = {nir_builder_channel_of(&b, &pair->def, e == w ? 0 : 1),
                               nir_builder_undef_at_top(&b, old->num_components, old->bit_size)};
         nir_value *v = nir_memvec_extract_bits_pair(&b, half, 0, old->num_components, old->bit_size);
         nir_value_move_all_uses(old, v);
      }
   }
   // The new entry is linked while the old ones are still on the list, because its neighbour's
   // links are needed. If no entry can be made, the rewrite is still completed and only the state
   // flag reports it.
   nir_memvec_entry *entry = nir_memvec_entry_create(st, nir_memvec_access_info_for(pair->intrinsic), pair);
   if (entry)
      nir_memvec_entry_link_after(w->is_store ? m : l, entry);
   else
      st->out_of_memory = true;
   nir_memvec_entry_unlink(w);
   nir_memvec_entry_unlink(r);
   nir_instr_detach(&wi->insn);
   nir_instr_detach(&ri->insn);
}

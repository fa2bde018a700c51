// Vector shrinking: values lose the components nobody reads. Loads and undefined values drop
// unused trailing (and, when asked, leading) components, per-component ALU results and
// constants are compacted and deduplicated, sparse loads lose an unread residency component,
// and vector constructors whose users read disjoint parts are split into smaller ones.
// Users are visited before their producers, so one walk shrinks whole chains.
#include <cstring>
#include <iterator>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/vars/nir_registers.h"

namespace {

// The mask must not be zero, because __builtin_clz(0) is undefined; both callers deal with an
// empty read mask first. For mask 0b0101 the result is 31 - 29 = 2.
unsigned highest_bit(uint32_t mask)
{
   return 31u - (unsigned)__builtin_clz(mask);
}

// A snapshot of the use ring. Giving an operand another value takes it out of the ring, so a loop
// that rewrites uses walks this vector and not the ring itself.
std::vector<nir_operand *> uses_of(nir_value *v)
{
   std::vector<nir_operand *> uses;
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
      uses.push_back(nir_operand_from_use(u));
   return uses;
}

// The if test comes first because the condition of an if belongs to a control-flow node, so the
// parent instruction is asked for only when there is one.
bool is_alu_use(const nir_operand *op)
{
   return !nir_operand_is_if_condition(op) && nir_operand_parent_insn(op)->kind == nir_insn_alu;
}

bool is_intrinsic_use(const nir_operand *op)
{
   return !nir_operand_is_if_condition(op) && nir_operand_parent_insn(op)->kind == nir_insn_intrinsic;
}

// True when every use reads the value as an ALU operand or an if condition.
bool only_alu_or_if_uses(nir_value *v)
{
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (!nir_operand_is_if_condition(op) && !is_alu_use(op))
         return false;
   }
   return true;
}

// Rewrites the swizzle of an ALU-operand use through the map of old to new components.
void remap_use(nir_operand *op, const uint8_t map[16])
{
   if (!is_alu_use(op))
      return; // an if condition reads component 0, which every map keeps in place
   // Valid because a nir_alu_operand begins with its plain nir_operand, so the address of the use
   // is also the address of the operand with its swizzle.
   nir_alu_operand *src = reinterpret_cast<nir_alu_operand *>(op);
   // The whole swizzle goes through the map, entries the instruction does not read included. Maps
   // are 16 entries long and zero where a component is dropped, so stale entries land on component
   // 0 and stay in range.
   for (uint8_t &s : src->swizzle)
      s = map[s];
}

// Walking the live ring is fine here: swizzles change, but no operand gets a different value, so
// the links stay as they are.
void remap_uses(nir_value *v, const uint8_t map[16])
{
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
      remap_use(nir_operand_from_use(u), map);
}

// ---- Per-component ALU results and constants ----------------------------------------------------

// Compacts the read components of a value: same(c, k) says that component c equals the
// already kept component k; move(c, to) copies component c to position to. Returns progress.
template <class Same, class Move>
bool compact_components(nir_value *v, Same same, Move move)
{
   const uint32_t read = nir_value_read_mask(v);
   // A value nobody reads is left as it is; a width of zero is never produced.
   if (read == 0)
      return false;
   uint8_t map[16] = {};
   uint8_t kept_from[16] = {};
   unsigned kept = 0;
   bool moved = false;
   for (unsigned c = 0; c < v->num_components; c++) {
      if (!(read & (1u << c)))
         continue;
      unsigned k = 0;
      while (k < kept && !same(c, kept_from[k]))
         k++;
      if (k < kept) {
         map[c] = (uint8_t)k;
         moved = true;
         continue;
      }
      // Components are visited in rising order and kept never passes c, so a move cannot overwrite
      // a component still to be visited. With components 0 and 2 read, component 2 moves to slot 1
      // and map[2] becomes 1.
      if (kept != c) {
         move(c, kept);
         moved = true;
      }
      kept_from[kept] = (uint8_t)c;
      map[c] = (uint8_t)kept++;
   }
   // The kept count is rounded up to a legal width, so six kept components need a vec8. With
   // nothing moved and no smaller width to go to, the value is already compact.
   const unsigned n = nir_vector_size_for(kept);
   if (!moved && n >= v->num_components)
      return false;
   remap_uses(v, map);
   // Rounding up must not widen the value, hence the clamp. The width can stay the same while
   // components have moved, and that still counts as progress.
   v->num_components = (uint8_t)(n < v->num_components ? n : v->num_components);
   return true;
}

// Narrows an ALU result by rearranging the swizzles of its own inputs. An opcode with a fixed
// output size is refused, as its result width is part of the operation. So is a value with a
// reader other than an ALU operand or an if, since such a reader has no swizzle to correct.
bool shrink_alu(nir_alu_insn *alu)
{
   nir_value *v = &alu->def;
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   if (v->num_components == 1 || info.output_size != 0 || !only_alu_or_if_uses(v))
      return false;
   bool all_per_component = true;
   for (unsigned i = 0; i < info.num_inputs; i++)
      all_per_component &= info.input_sizes[i] == 0;
   auto same = [&](unsigned c, unsigned k) {
      if (!all_per_component)
         return false;
      // Two components with equal swizzle entries on every input compute the same value. For a
      // multiply of a.xxyy by b.zzww, components 0 and 1 are both a.x * b.z.
      for (unsigned i = 0; i < info.num_inputs; i++)
         if (alu->src[i].swizzle[c] != alu->src[i].swizzle[k])
            return false;
      return true;
   };
   auto move = [&](unsigned c, unsigned to) {
      for (unsigned i = 0; i < info.num_inputs; i++)
         alu->src[i].swizzle[to] = alu->src[i].swizzle[c];
   };
   return compact_components(v, same, move);
}

// The constant's slots are rearranged in place and the users' swizzles follow. Slots are compared
// byte by byte, so 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool shrink_constant(nir_load_const_insn *lc)
{
   nir_value *v = &lc->def;
   if (v->num_components == 1 || !only_alu_or_if_uses(v))
      return false;
   auto same = [&](unsigned c, unsigned k) { return std::memcmp(&lc->value[c], &lc->value[k], sizeof(nir_const_slot)) == 0; };
   auto move = [&](unsigned c, unsigned to) { lc->value[to] = lc->value[c]; };
   return compact_components(v, same, move);
}

// ---- Sparse loads --------------------------------------------------------------------------------

bool residency_unread(nir_value *v)
{
   // The residency code is the last component of a sparse result. In a five-component result read
   // as 0b01111 the highest read bit is 3, and 3 + 1 < 5 shows that component 4 is unread. An
   // empty mask is tested before highest_bit, which cannot take zero.
   const uint32_t read = nir_value_read_mask(v);
   return v->num_components > 1 && (read == 0 || highest_bit(read) + 1u < v->num_components);
}

bool shrink_sparse_tex(nir_tex_insn *tex)
{
   if (!tex->sparse_residency || !residency_unread(&tex->def))
      return false;
   // The width and the sparse flag change together, since the flag is what accounts for the extra
   // component. Just that one component goes; unread texel components before it stay.
   tex->def.num_components--;
   tex->sparse_residency = 0;
   return true;
}

// Pairs a sparse image load with the plain load that takes the same operands. Zero stands for
// every other intrinsic, which lets shrink_insn use the result directly as its test.
uint32_t non_sparse_image_load(uint32_t intrinsic)
{
   switch (intrinsic) {
   case nir_intrinsic_bindless_image_sparse_load: return nir_intrinsic_bindless_image_load;
   case nir_intrinsic_image_deref_sparse_load: return nir_intrinsic_image_deref_load;
   case nir_intrinsic_image_heap_sparse_load: return nir_intrinsic_image_heap_load;
   case nir_intrinsic_image_sparse_load: return nir_intrinsic_image_load;
   default: return 0;
   }
}

// The intrinsic changes to one of the same operands; its indices move to the new layout.
void retarget_intrinsic(nir_intrinsic_insn *in, uint32_t intrinsic)
{
   // Where an index is stored depends on the intrinsic, so every value is read through the old
   // layout before the opcode changes. Reading afterwards would look them up in the wrong slots.
   int32_t values[std::size(nir_intrinsic_table[0].index_map)];
   bool present[std::size(values)];
   for (unsigned k = 0; k < std::size(values); k++) {
      present[k] = nir_intrinsic_has_index(in, k);
      values[k] = present[k] ? nir_intrinsic_index_get(in, k) : 0;
   }
   in->intrinsic = intrinsic;
   // Clearing first keeps values of the old layout out of slots that the new one does not fill. An
   // index the new intrinsic lacks is dropped by the second presence test.
   std::memset(in->const_index, 0, sizeof(in->const_index));
   for (unsigned k = 0; k < std::size(values); k++)
      if (present[k] && nir_intrinsic_has_index(in, k))
         nir_intrinsic_index_set(in, k, values[k]);
}

bool shrink_sparse_image_load(nir_intrinsic_insn *in, uint32_t plain)
{
   if (!residency_unread(&in->def))
      return false;
   in->def.num_components--;
   // The intrinsic carries its own component count, which has to agree with the width of its
   // result.
   in->num_components = in->def.num_components;
   retarget_intrinsic(in, plain);
   return true;
}

bool is_shrinkable_load(uint32_t intrinsic)
{
   switch (intrinsic) {
   case nir_intrinsic_load_constant:
   case nir_intrinsic_load_global:
   case nir_intrinsic_load_global_constant:
   case nir_intrinsic_load_ubo:
   case nir_intrinsic_load_ubo_vec4:
   case nir_intrinsic_load_uniform:
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_input_vertex:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_kernel_input:
   case nir_intrinsic_load_per_primitive_input:
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_push_constant:
   case nir_intrinsic_load_push_data_korva:
   case nir_intrinsic_load_scratch:
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_load_ssbo_korva:
      return true;
   default:
      return false;
   }
}

// ---- Splitting vector constructors ---------------------------------------------------------------

// The read masks of the uses, grouped so that overlapping masks share a group.
unsigned group_masks(const std::vector<nir_operand *> &uses, uint32_t groups[16])
{
   // Invariant: the groups found so far share no bits with each other. Masks 0b0011 and 0b1100
   // open two groups; a third use reading 0b0110 joins the first, which grows to 0b0111, then
   // meets 0b1100 and absorbs it, leaving one group 0b1111.
   unsigned count = 0;
   for (const nir_operand *op : uses) {
      const uint32_t r = nir_operand_read_mask(op);
      unsigned g = 0;
      while (g < count && !(groups[g] & r))
         g++;
      if (g == count) {
         if (count == 16)
            return 0; // more disjoint parts than components: cannot happen, leave V alone
         groups[count++] = r;
         continue;
      }
      groups[g] |= r;
      // Looking beyond g is enough: the groups before it were passed because they share nothing
      // with r, and they were already disjoint from the groups merged here.
      for (unsigned h = g + 1; h < count;) {
         if (groups[h] & groups[g]) {
            groups[g] |= groups[h];
            groups[h] = groups[--count];
            h = g + 1; // the grown mask may reach groups already passed
         } else {
            h++;
         }
      }
   }
   return count;
}

// The widths a vector may have. nir_vector_size_for rounds up to one of these, whereas the
// constructor split gives up on a group whose size is not among them.
bool is_vector_size(unsigned k)
{
   return (k >= 1 && k <= 5) || k == 8 || k == 16;
}

// Gives each group of users a constructor holding just the components that group reads. Every use
// has to be an ALU operand, because each one needs its swizzle rewritten. The old constructor is
// not removed here, even when its last user has moved to a part.
bool split_vector_ctor(nir_build_ctx *b, nir_alu_insn *vec)
{
   nir_value *v = &vec->def;
   const std::vector<nir_operand *> uses = uses_of(v);
   for (const nir_operand *op : uses)
      if (!is_alu_use(op))
         return false;
   uint32_t groups[16];
   const unsigned count = group_masks(uses, groups);
   bool progress = false;
   for (unsigned g = 0; g < count; g++) {
      if (__builtin_popcount(groups[g]) < 2)
         continue;
      nir_scalar_pick picks[16];
      uint8_t map[16] = {};
      unsigned k = 0;
      for (unsigned c = 0; c < v->num_components; c++) {
         if (!(groups[g] & (1u << c)))
            continue;
         // Components are compared by the scalar they finally come from, so repeats share one
         // slot. For vec4(a, b, a, c) and a group reading the first three components, the picks
         // are a and b, and the map is 0, 1, 0.
         const nir_scalar_ref s = nir_scalar_follow_copies(v, c);
         unsigned j = 0;
         while (j < k && !(picks[j].value == s.value && picks[j].component == s.component))
            j++;
         if (j == k)
            picks[k++] = {s.value, s.component};
         map[c] = (uint8_t)j;
      }
      // With as many picks as the vector has components, the part would be no smaller than the
      // original, and building it on each run would report progress for ever.
      if (!is_vector_size(k) || k == v->num_components)
         continue;
      // Placed just before the original, the part comes after the scalars it collects and reaches
      // every place the original did.
      nir_builder_set_cursor(b, nir_insert_before_instr, &vec->insn);
      nir_value *part = nir_builder_vec_from_scalars(b, picks, k);
      for (nir_operand *op : uses) {
         // The value is tested first: a use moved by an earlier group now has a swizzle counted in
         // its part's components, so its read mask can no longer be compared with this group.
         if (op->value != v || !(nir_operand_read_mask(op) & groups[g]))
            continue;
         nir_operand_set_value(op, part);
         remap_use(op, map);
      }
      progress = true;
   }
   return progress;
}

// ---- Phis ---------------------------------------------------------------------------------------

// True when the components the user reads of the phi through operand i are needed by more than
// the phi itself: the user's result goes elsewhere, or it moves the components around.
bool phi_read_is_live(nir_phi_insn *phi, nir_alu_insn *user, unsigned i)
{
   // This matters for loops, where a component may be read merely to compute the phi's own next
   // value. In p = phi(init, vec2(t, p.y)), with the vec2 used by nothing but p, the read of p.y
   // keeps nothing else alive.
   for (nir_use_ring *u = user->def.uses.next; u != &user->def.uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (!nir_operand_is_if_condition(op) && nir_operand_parent_insn(op) != &phi->insn)
         return true;
   }
   // Operand i of a constructor fills result component i. Reading component i leaves it in place,
   // while reading another one carries it into a different component of the phi, which may itself
   // be live.
   if (nir_op_is_vector_ctor(user->op))
      return user->src[i].swizzle[0] != i;
   return !nir_alu_operand_is_identity_of_width(&user->src[i], phi->def.num_components);
}

// Where a narrowed copy of a phi source goes: after its producer, and after every phi of the
// producer's block when the producer is a phi itself.
nir_insn *copy_point(nir_value *v)
{
   // Phis have to stay together at the top of their block, so the copy cannot go between two of
   // them.
   nir_insn *at = nir_value_producer(v);
   if (at->kind == nir_insn_phi)
      for (nir_insn *n = nir_insn_next(at); n && n->kind == nir_insn_phi; n = nir_insn_next(n))
         at = n;
   return at;
}

bool shrink_phi(nir_build_ctx *b, nir_phi_insn *phi)
{
   nir_value *v = &phi->def;
   if (v->num_components < 2 || v->num_components > 4)
      return false;
   uint32_t live = 0;
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      // A reader that is not an ALU instruction has no swizzle to rewrite, so one such use keeps
      // the phi at full width.
      if (!is_alu_use(op))
         return false;
      nir_alu_insn *user = nir_insn_as_alu(nir_operand_parent_insn(op));
      // The operand's index is its distance from the start of the user's source array.
      const unsigned i = (unsigned)(reinterpret_cast<nir_alu_operand *>(op) - user->src);
      if (phi_read_is_live(phi, user, i))
         live |= nir_alu_src_read_mask(user, i);
   }
   const uint32_t all = (1u << v->num_components) - 1;
   live &= all;
   // With no live component there is nothing to build a narrower phi from, and with all of them
   // live there is nothing to drop.
   if (live == 0 || live == all)
      return false;
   uint8_t map[16] = {};
   nir_alu_operand keep = {};
   unsigned n = 0;
   for (unsigned c = 0; c < v->num_components; c++)
      if (live & (1u << c)) {
         // keep picks the live components out of a source, and map sends old positions to new
         // ones. For live = 0b1010, keep reads components 1 and 3, map[1] is 0 and map[3] is 1.
         keep.swizzle[n] = (uint8_t)c;
         map[c] = (uint8_t)n++;
      }
   // When the live components are the lowest n, a source that is already n wide has them in the
   // right places and needs no copy.
   const bool leading = live == (1u << n) - 1;
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_operand *src = &nir_link_owner<nir_phi_source>(l)->src;
      if (leading && src->value->num_components == n)
         continue;
      nir_builder_set_cursor(b, nir_insert_after_instr, copy_point(src->value));
      keep.src.value = src->value;
      nir_operand_set_value(src, nir_builder_operand_value(b, &keep, n));
   }
   // Done after the copies are built: where the phi is its own source, the copy reads the phi in
   // old positions and is corrected here too. Reads judged dead now take component 0, which is
   // harmless because their results land in components the copies leave out.
   remap_uses(v, map);
   v->num_components = (uint8_t)n;
   return true;
}

// ---- Walk ----------------------------------------------------------------------------------------

bool shrink_insn(nir_build_ctx *b, nir_insn *i, bool shrink_start)
{
   switch (i->kind) {
   case nir_insn_alu: {
      nir_alu_insn *alu = nir_insn_as_alu(i);
      if (alu->def.num_components == 1)
         return false;
      if (nir_op_is_vector_ctor(alu->op))
         return split_vector_ctor(b, alu);
      return shrink_alu(alu);
   }
   case nir_insn_load_const:
      return shrink_constant(nir_insn_as_load_const(i));
   case nir_insn_undef:
      // An undefined value has no address or component index to advance, so it can lose trailing
      // components but not leading ones.
      return nir_shrink_load_dest(&nir_insn_as_undef(i)->def, false);
   case nir_insn_phi:
      return shrink_phi(b, nir_insn_as_phi(i));
   case nir_insn_tex:
      return shrink_sparse_tex(nir_insn_as_tex(i));
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
      if (const uint32_t plain = non_sparse_image_load(in->intrinsic))
         return shrink_sparse_image_load(in, plain);
      // nir_shrink_load_dest changes the width of the result alone, so the intrinsic's own count
      // is brought into line afterwards.
      if (!is_shrinkable_load(in->intrinsic) || !nir_shrink_load_dest(&in->def, shrink_start))
         return false;
      in->num_components = in->def.num_components;
      return true;
   }
   default:
      return false;
   }
}

} // namespace

// Rounds a component count up to a legal vector width: 3 stays 3, 6 becomes 8, 9 becomes 16. Store
// shrinking uses it too, so both passes agree on the widths they leave behind.
unsigned nir_vector_size_for(unsigned n)
{
   return n <= 5 ? n : n <= 8 ? 8 : 16;
}

// Narrows a load or undefined value to the span its users read, gaps inside the span included. The
// caller must copy the new width into the intrinsic, if there is one. A value used by an
// intrinsic, or by nobody, is left alone.
bool nir_shrink_load_dest(nir_value *d, bool shrink_start)
{
   const unsigned c = d->num_components;
   if (c == 1)
      return false;
   bool all_alu = true;
   for (nir_use_ring *u = d->uses.next; u != &d->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (is_intrinsic_use(op))
         return false;
      all_alu &= is_alu_use(op);
   }
   const uint32_t read = nir_value_read_mask(d);
   if (read == 0)
      return false;
   nir_insn *producer = nir_value_producer(d);
   nir_intrinsic_insn *in = producer->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(producer) : nullptr;
   // Dropping leading components means loading from further on, which takes either a component
   // index or a memory offset to advance.
   const bool can_move_start = in && (nir_intrinsic_has_component(in) || nir_mem_offset_operand(in));
   if (!can_move_start || !all_alu || !shrink_start) {
      // Trailing components go without touching the users, as the remaining ones keep their
      // positions. A vec4 read as 0b0101 becomes a vec3: component 1 is unread but lies below the
      // highest read one.
      const unsigned n = nir_vector_size_for(highest_bit(read) + 1u);
      if (n >= c)
         return false;
      d->num_components = (uint8_t)n;
      return true;
   }
   // For a vec4 read as 0b1100, f is 2 and n is 2: the load starts two components later and yields
   // a vec2.
   const unsigned f = (unsigned)__builtin_ctz(read);
   const unsigned n = nir_vector_size_for(highest_bit(read) + 1u - f);
   if (n >= c && f == 0)
      return false;
   d->num_components = (uint8_t)(n < c ? n : c);
   if (f > 0) {
      if (nir_intrinsic_has_component(in)) {
         nir_intrinsic_set_component(in, nir_intrinsic_component(in) + f);
      } else {
         // The offset counts bytes: skipping two 32-bit components adds 2 * 4 = 8. The builder
         // stands right before the load, so the new offset is computed ahead of it.
         const uint32_t bytes = f * (d->bit_size / 8u);
         nir_build_ctx b = nir_builder_at(nir_cf_node_owner_impl(&producer->block->cf), nir_insert_before_instr, producer);
         b.fold_constants = false;
         nir_mem_add_const_offset(&b, in, bytes);
         // The known alignment moves with the address and wraps at the multiple: offset 12 with
         // multiple 16 and 8 bytes skipped gives 20 % 16 = 4. A multiple of zero is excluded,
         // since it would divide by zero.
         if (nir_intrinsic_has_align_offset(in) && nir_intrinsic_align_mul(in) != 0)
            nir_intrinsic_set_align_offset(in, (nir_intrinsic_align_offset(in) + bytes) % nir_intrinsic_align_mul(in));
      }
      // Old component k is now component k - f. Entries below f stay zero, and no user reads those
      // components.
      uint8_t map[16] = {};
      for (unsigned k = f; k < 16; k++)
         map[k] = (uint8_t)(k - f);
      remap_uses(d, map);
   }
   return true;
}

bool nir_pass_shrink_vectors(nir_shader_ir *shader, bool shrink_start)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      b.fold_constants = false;
      bool impl_progress = false;
      // Blocks and instructions are taken last to first. A user that drops components thereby
      // shrinks the read mask of its sources before their producers are visited.
      for (nir_bblock *block = nir_cf_node_trailing_block(&impl->cf); block; block = nir_block_walk_prev(block)) {
         for (nir_insn *i = nir_block_last_insn(block); i;) {
            // Fetched before the instruction is handled, so a constructor part inserted right
            // before it is not visited in this walk.
            nir_insn *prev = nir_insn_prev(i);
            impl_progress |= shrink_insn(&b, i, shrink_start);
            i = prev;
         }
      }
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}

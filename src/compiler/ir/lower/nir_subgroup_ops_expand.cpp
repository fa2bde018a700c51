// Subgroup-operation expansion: the rules that pick, per subgroup intrinsic and by the options'
// flags, the rewrite into other IR operations (the building blocks live with the masks, data
// moves and reductions). Intrinsics a rule builds pass through the same rules in the same walk.
#include <cstring>
#include <vector>

#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace fa = nir_subgroup_flags_a;
namespace fb = nir_subgroup_flags_b;
namespace fc = nir_subgroup_flags_c;
namespace fd = nir_subgroup_flags_d;

namespace {

bool has_ballot_shape(const nir_value *v, const nir_subgroup_expand_options *o)
{
   return v->num_components == o->ballot_components && v->bit_size == o->ballot_bit_size;
}

nir_value *to_ballot_shape(nir_build_ctx *b, nir_value *v, const nir_subgroup_expand_options *o)
{
   return has_ballot_shape(v, o) ? v : nir_reshape_bit_vector(b, v, o->ballot_components, o->ballot_bit_size);
}

// The exponent of the smallest power of two not below v: 32 gives 5, while 0 and 1 give 0. Used on
// ballot bit sizes, where it is exact.
unsigned log2u(unsigned v)
{
   unsigned l = 0;
   while (v > 1u << l)
      l++;
   return l;
}

// What a rule needs to know about one intrinsic, filled in by nir_subgroup_expand_instr for each
// instruction and only read by the rules.
struct rule_ctx {
   nir_build_ctx *b;
   nir_intrinsic_insn *in;
   const nir_subgroup_expand_options *o;
   nir_value *x;      // source 0, when there is one
   unsigned n;        // result components
   bool bool_move;    // a 1-bit data move that goes through a ballot instead
};

// Looks at the result's width, so it does not catch a vector vote, whose result differs in width
// from its source; vote_eq tests the source instead.
bool scalarize(const rule_ctx &r)
{
   return (r.o->flags_a & fa::scalarize_vectors) && r.n > 1;
}

// Shuffles and rotations that no earlier rule rewrote.
nir_value *data_move_tail(const rule_ctx &r)
{
   // Splitting vectors comes first because the two rewrites below work on single components. The
   // copies it makes are seen by the walk again and can then take one of those rewrites.
   if (scalarize(r))
      return nir_subgroup_scalarize_op(r.b, r.in, true);
   if ((r.o->flags_d & fd::bool_data_moves_via_ballot) && r.x->bit_size == 1)
      return nir_subgroup_bool_move_via_ballot(r.b, r.in, r.o);
   if ((r.o->flags_b & fb::split_64bit_data_moves) && r.x->bit_size == 64)
      return nir_subgroup_split_64bit_op(r.b, r.in);
   return NIR_INSTR_UNCHANGED;
}

nir_value *ballot_bit_count_prefix(const rule_ctx &r)
{
   nir_build_ctx *b = r.b;
   const bool inclusive = r.in->intrinsic == nir_intrinsic_ballot_bit_count_inclusive;
   // The lane count takes a one-component mask: wider ballot shapes count through the masks.
   if ((r.o->flags_c & fc::ballot_bit_count_via_mbcnt) && r.o->ballot_components == 1) {
      nir_value *v = to_ballot_shape(b, r.x, r.o);
      if (!inclusive)
         return nir_subgroup_build_value(b, nir_intrinsic_mbcnt_amd, v, nir_build_imm32(b, 0), 1, 32);
      // mbcnt counts the mask bits below the invocation and adds its second operand. To include
      // the invocation's own bit, the mask moves down by one and the bit 0 that falls out is added
      // back: for 1011 and invocation 1, one bit counted in 101 plus 1 gives 2.
      nir_value *low = nir_build_iand_imm(b, v, 1);
      // The addend is 32 bits wide whatever the ballot's bit size, so other widths are converted.
      if (low->bit_size != 32)
         low = nir_builder_alu_1src(b, nir_op_u2u32, low);
      return nir_subgroup_build_value(b, nir_intrinsic_mbcnt_amd, nir_subgroup_alu2(b, nir_op_ushr, v, nir_build_imm32(b, 1)), low, 1, 32);
   }
   // The operand is widened to the mask's four 32-bit components first, so that no bit of the
   // mask meets a copy of the operand's first component.
   nir_value *v = nir_ballot_resize(b, r.x, 4, 32);
   // The prefix count becomes a full count of the masked operand: with 1111, invocation 2 counts
   // 0011 as 2 for the exclusive form and 0111 as 3 for the inclusive one. Both new intrinsics
   // have rules of their own here.
   nir_value *mask = nir_subgroup_build_value(b, inclusive ? nir_intrinsic_load_subgroup_le_mask : nir_intrinsic_load_subgroup_lt_mask,
                               nullptr, nullptr, 4, 32);
   return nir_subgroup_build_value(b, nir_intrinsic_ballot_bit_count_reduce, nir_subgroup_alu2(b, nir_op_iand, v, mask), nullptr, 4, 32);
}

nir_value *ballot_query(const rule_ctx &r)
{
   nir_build_ctx *b = r.b;
   const nir_subgroup_expand_options *o = r.o;
   nir_value *v = to_ballot_shape(b, r.x, o);
   const unsigned bits = o->ballot_bit_size, comps = o->ballot_components;
   switch (r.in->intrinsic) {
   case nir_intrinsic_ballot_bit_count_reduce:
      // Bits at or above the subgroup size belong to no invocation and have to be cleared, or they
      // would be counted.
      return nir_ballot_bit_count_total(b, nir_subgroup_alu2(b, nir_op_iand, v, nir_subgroup_build_active_mask(b, o)));
   case nir_intrinsic_ballot_find_msb:
   case nir_intrinsic_ballot_find_lsb: {
      const bool msb = r.in->intrinsic == nir_intrinsic_ballot_find_msb;
      // Only the search from the top masks first, since a stray bit above the subgroup size would
      // win there. In the search from the bottom, any set bit below it wins over such a bit.
      nir_value *found = msb ? nir_builder_alu_1src(b, nir_op_ufind_msb,
                                                    nir_subgroup_alu2(b, nir_op_iand, v, nir_subgroup_build_active_mask(b, o)))
                             : nir_builder_alu_1src(b, nir_op_find_lsb, v);
      // The answer for a ballot with no bit set is -1, which is also what the per-component
      // searches give for an empty component.
      nir_value *result = nir_build_imm32(b, ~0u);
      // The highest component with a set bit decides the most significant one, the lowest the
      // least significant one.
      for (unsigned k = 0; k < comps; k++) {
         // A later round overrides an earlier one, so the walk goes up for the highest bit and
         // down for the lowest. With 32-bit components and bits 5 and 40 set, found is 5, 8, -1,
         // -1: the upward walk takes 5 and then 40, the downward one 40 and then 5.
         const unsigned i = msb ? k : comps - 1 - k;
         nir_value *m = nir_builder_channel_of(b, found, i);
         nir_value *at = i * bits != 0 ? nir_subgroup_alu2(b, nir_op_iadd, m, nir_build_imm32(b, i * bits)) : m;
         // The comparison is signed, so that an empty component's -1 fails it and the result so
         // far is kept.
         result = nir_subgroup_bcsel(b, nir_subgroup_alu2(b, nir_op_ige, m, nir_build_imm32(b, 0)), at, result);
      }
      return result;
   }
   default: { // ballot_bitfield_extract
      nir_value *index = nir_subgroup_u32(b, r.in->src[1].value);
      nir_value *comp = v;
      if (comps > 1) {
         uint64_t k = 0;
         // A constant index picks its component while the shader is compiled: with 32-bit
         // components index 37 gives 37 >> 5 = 1. An index past the last component has no bit to
         // read and yields an undefined value.
         if (nir_subgroup_const_value(r.in->src[1].value, &k)) {
            k >>= log2u(bits);
            comp = k < comps ? nir_builder_channel_of(b, v, (unsigned)k)
                             : nir_builder_undef_at_top(b, 1, bits);
         } else {
            nir_value *which = nir_subgroup_alu2(b, nir_op_ushr, index, nir_build_imm32(b, log2u(bits)));
            std::vector<nir_value *> each;
            for (unsigned i = 0; i < comps; i++)
               each.push_back(nir_builder_channel_of(b, v, i));
            // For a dynamic index all components are extracted and a tree of selects picks one.
            comp = nir_subgroup_select_by_index(b, each.data(), which, 0, comps);
         }
      }
      // The index is not reduced to a position inside the component, because the shift uses it
      // modulo the component's width: 37 becomes 5 for 32 bits.
      nir_value *bit = nir_build_iand_imm(b, nir_subgroup_alu2(b, nir_op_ushr, comp, index), 1);
      return nir_subgroup_alu2(b, nir_op_ine, bit, nir_builder_imm_int(b, 0, bits));
   }
   }
}

nir_value *vote_eq(const rule_ctx &r)
{
   const uint32_t id = r.in->intrinsic;
   // The constant is a true vote, given without looking at the source or at other invocations.
   if (r.o->flags_a & fa::votes_trivial)
      return nir_builder_imm_int(r.b, 1, r.in->def.bit_size);
   // Booleans answer to a flag of their own: the read-first flags for vote_feq and vote_ieq have
   // no effect on a 1-bit source.
   if (r.x->bit_size == 1) {
      if (r.o->flags_a & fa::vote_bool_eq_via_read_first)
         return nir_subgroup_vote_eq_via_read_first(r.b, r.in);
   } else if ((id == nir_intrinsic_vote_feq && (r.o->flags_a & fa::vote_feq_via_read_first)) ||
              (id == nir_intrinsic_vote_ieq && (r.o->flags_a & fa::vote_ieq_via_read_first))) {
      return nir_subgroup_vote_eq_via_read_first(r.b, r.in);
   }
   // A vector is equal across the subgroup when each component is, so a three-component source
   // becomes three votes joined by two iands. The single votes pass through these rules again.
   if ((r.o->flags_a & fa::scalarize_vectors) && r.x->num_components > 1) {
      nir_value *all = nullptr;
      for (unsigned c = 0; c < r.x->num_components; c++) {
         nir_value *part =
            nir_builder_alu_1src(r.b, nir_op_mov, nir_builder_channel_of(r.b, r.x, c));
         nir_value *same = nir_subgroup_build_value(r.b, id, part, nullptr, 1, r.in->def.bit_size);
         all = all ? nir_subgroup_alu2(r.b, nir_op_iand, all, same) : same;
      }
      return all;
   }
   return NIR_INSTR_UNCHANGED;
}

nir_value *quad_op(const rule_ctx &r)
{
   nir_build_ctx *b = r.b;
   const uint32_t id = r.in->intrinsic;
   uint64_t k = 0;
   // Swaps have no index, so only a broadcast can count as dynamic.
   const bool dynamic = id == nir_intrinsic_quad_broadcast && !nir_subgroup_const_value(r.in->src[1].value, &k);
   if ((r.o->flags_b & fb::quad_ops_to_shuffle) || ((r.o->flags_b & fb::dynamic_quad_broadcast) && dynamic)) {
      if (id != nir_intrinsic_quad_broadcast || !(r.o->flags_b & fb::dynamic_quad_broadcast_to_const))
         return nir_subgroup_to_plain_shuffle(b, r.in, r.o);
      // Broadcasts from all four quad positions are built and the wanted one is selected. Their
      // index is constant, so they no longer meet the dynamic condition when the walk reaches
      // them.
      nir_value *index = r.in->src[1].value;
      nir_value *result = nullptr;
      for (unsigned i = 0; i < 4; i++) {
         nir_value *at = nir_subgroup_build_value(b, nir_intrinsic_quad_broadcast, r.x, nir_builder_imm_int(b, i, index->bit_size),
                                   r.n, r.x->bit_size);
         // Position 0 is the fallback and later ones replace it on a match: index 2 takes the
         // value from round 2, and round 3 keeps it. An index above 3 therefore ends with position
         // 0.
         result = i == 0 ? at
                         : nir_subgroup_bcsel(b, nir_subgroup_alu2(b, nir_op_ieq, index, nir_builder_imm_int(b, i, index->bit_size)), at, result);
      }
      return result;
   }
   if (scalarize(r))
      return nir_subgroup_scalarize_op(b, r.in, true);
   return NIR_INSTR_UNCHANGED;
}

// Treats source 0 and source 1 as one run of 2 x size values, source 0 first, and reads position j
// of it. In a subgroup of 8, invocation 6 with delta 3 gets j = 9 going down, which is source 1 at
// invocation 1.
nir_value *korva_shuffle(const rule_ctx &r)
{
   nir_build_ctx *b = r.b;
   nir_value *s = nir_subgroup_build_size(b);
   nir_value *i = nir_subgroup_build_invocation(b);
   nir_value *delta = nir_subgroup_u32(b, r.in->src[2].value);
   // Going up by delta is going down by size - delta in the joined run: with size 8 and delta 3,
   // invocation 1 reads source 0 at 6 and invocation 6 reads source 1 at 11 - 8 = 3.
   if (r.in->intrinsic == nir_intrinsic_shuffle_up_korva)
      delta = nir_subgroup_alu2(b, nir_op_isub, s, delta);
   nir_value *j = nir_subgroup_alu2(b, nir_op_iadd, i, delta);
   nir_value *a = nir_subgroup_build_value(b, nir_intrinsic_shuffle, r.x, j, r.n, r.x->bit_size);
   nir_value *c = nir_subgroup_build_value(b, nir_intrinsic_shuffle, r.in->src[1].value, nir_subgroup_alu2(b, nir_op_isub, j, s), r.n, r.x->bit_size);
   // Both shuffles run in every invocation, and the one whose index falls outside the subgroup is
   // thrown away here.
   return nir_subgroup_bcsel(b, nir_subgroup_alu2(b, nir_op_ilt, j, s), a, c);
}

// reduce, inclusive_scan and exclusive_scan after the cluster-size step.
nir_value *reduce_scan(const rule_ctx &r, nir_value *so_far)
{
   // so_far is what to return when no rule replaces the instruction; it keeps the caller's report
   // that the cluster size was changed in place.
   const uint32_t op = (uint32_t)nir_intrinsic_reduction_op(r.in);
   // Components may share a 32-bit word only for bitwise operations. An addition would carry into
   // the neighbour: 200 + 100 in 8 bits overflows into the next component.
   if (scalarize(r))
      return nir_subgroup_scalarize_op(r.b, r.in, op == nir_op_iand || op == nir_op_ior || op == nir_op_ixor);
   // Ballot arithmetic needs a scalar and a ballot of one component, and either flag selects it.
   // Other 1-bit cases go on to the shuffle rule below.
   if (r.in->def.bit_size == 1 && r.n == 1 && r.o->ballot_components == 1) {
      if (r.o->flags_d & fd::bool_reduce_scan_via_ballot || r.o->flags_c & fc::reduce_scan_via_shuffles)
         return nir_subgroup_bool_reduce_scan_via_ballot(r.b, r.in, r.o);
      return so_far;
   }
   if (r.o->flags_c & fc::reduce_scan_via_shuffles)
      return nir_subgroup_reduce_scan_via_shuffles(r.b, r.in, r.o);
   return so_far;
}

nir_value *subgroup_mask(const rule_ctx &r)
{
   nir_build_ctx *b = r.b;
   const nir_subgroup_expand_options *o = r.o;
   nir_value *i = nir_subgroup_build_invocation(b);
   nir_value *m = nullptr;
   switch (r.in->intrinsic) {
   // The masks come from shifting 1, -1 or -2 by the invocation index. For invocation 2 in a
   // subgroup of 4: eq 0100, ge 1100, gt 1000, le 0111, lt 0011.
   case nir_intrinsic_load_subgroup_eq_mask: m = nir_subgroup_build_shifted_mask(b, 1, i, o); break;
   case nir_intrinsic_load_subgroup_ge_mask:
      // Shifting a negative constant also sets the bits past the end of the subgroup, so ge and gt
      // need the active mask.
      m = nir_subgroup_alu2(b, nir_op_iand, nir_subgroup_build_shifted_mask(b, -1, i, o), nir_subgroup_build_active_mask(b, o));
      break;
   case nir_intrinsic_load_subgroup_gt_mask:
      m = nir_subgroup_alu2(b, nir_op_iand, nir_subgroup_build_shifted_mask(b, -2, i, o), nir_subgroup_build_active_mask(b, o));
      break;
   case nir_intrinsic_load_subgroup_le_mask:
      // The inverse has bits only at or below the invocation, all of them inside the subgroup, so
      // le and lt need no active mask.
      m = nir_builder_alu_1src(b, nir_op_inot, nir_subgroup_build_shifted_mask(b, -2, i, o));
      break;
   default: m = nir_builder_alu_1src(b, nir_op_inot, nir_subgroup_build_shifted_mask(b, -1, i, o)); break;
   }
   return nir_ballot_resize(b, m, r.n, r.in->def.bit_size);
}

nir_value *expand(const rule_ctx &r)
{
   nir_build_ctx *b = r.b;
   nir_intrinsic_insn *in = r.in;
   const nir_subgroup_expand_options *o = r.o;
   switch (in->intrinsic) {
   case nir_intrinsic_load_subgroup_size:
      return o->subgroup_size ? nir_build_imm32(b, o->subgroup_size) : NIR_INSTR_UNCHANGED;
   case nir_intrinsic_ballot:
      // This test also ends the rewriting: the ballot built below has the options' shape, so when
      // the walk meets it, it is left alone.
      if (has_ballot_shape(&in->def, o))
         return NIR_INSTR_UNCHANGED;
      return nir_ballot_resize(b, nir_subgroup_build_ballot(b, r.x, o), r.n, in->def.bit_size);
   case nir_intrinsic_inverse_ballot:
      // Tested before the shape, because the extract rule brings the operand into the ballot shape
      // itself.
      if (o->flags_c & fc::inverse_ballot_via_bitfield_extract)
         return nir_subgroup_build_value(b, nir_intrinsic_ballot_bitfield_extract, r.x, nir_subgroup_build_invocation(b),
                          r.x->num_components, in->def.bit_size);
      if (!has_ballot_shape(r.x, o))
         return nir_subgroup_build_value(b, nir_intrinsic_inverse_ballot, to_ballot_shape(b, r.x, o), nullptr,
                          o->ballot_components, in->def.bit_size);
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_ballot_bit_count_exclusive:
   case nir_intrinsic_ballot_bit_count_inclusive: return ballot_bit_count_prefix(r);
   case nir_intrinsic_ballot_bit_count_reduce:
   case nir_intrinsic_ballot_bitfield_extract:
   case nir_intrinsic_ballot_find_lsb:
   case nir_intrinsic_ballot_find_msb: return ballot_query(r);
   case nir_intrinsic_elect:
      if (!(o->flags_c & fc::elect_via_first_invocation))
         return NIR_INSTR_UNCHANGED;
      // The elected invocation is the active one with the lowest index, which is what
      // first_invocation returns.
      return nir_subgroup_alu2(b, nir_op_ieq, nir_subgroup_build_value(b, nir_intrinsic_first_invocation, nullptr, nullptr, 1, 32),
                  nir_subgroup_build_invocation(b));
   case nir_intrinsic_first_invocation:
      // The only invocation of a subgroup of one has index 0.
      if (o->subgroup_size == 1)
         return nir_build_imm32(b, 0);
      if (o->flags_a & fa::first_invocation_via_ballot) {
         // A ballot of true has a bit for every active invocation, so its lowest set bit is the
         // first of them. The 4 x 32 shape is converted to the options' shape by the rules for the
         // two new intrinsics.
         nir_value *all = nir_subgroup_build_value(b, nir_intrinsic_ballot, nir_builder_imm_int(b, 1, 1), nullptr, 4, 32);
         return nir_subgroup_build_value(b, nir_intrinsic_ballot_find_lsb, all, nullptr, 4, 32);
      }
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_vote_all:
   case nir_intrinsic_vote_any:
      // Each invocation's own value is taken as the outcome of the vote.
      if (o->flags_a & fa::votes_trivial)
         return r.x;
      if (o->flags_a & fa::votes_via_ballot)
         return nir_subgroup_vote_via_ballot(b, r.x, o, false, in->intrinsic == nir_intrinsic_vote_all);
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_vote_feq:
   case nir_intrinsic_vote_ieq: return vote_eq(r);
   case nir_intrinsic_quad_vote_all:
   case nir_intrinsic_quad_vote_any:
      if (!(o->flags_c & fc::quad_votes_via_ballot))
         return NIR_INSTR_UNCHANGED;
      return nir_subgroup_vote_via_ballot(b, r.x, o, true, in->intrinsic == nir_intrinsic_quad_vote_all);
   case nir_intrinsic_quad_broadcast:
   case nir_intrinsic_quad_swap_horizontal:
   case nir_intrinsic_quad_swap_vertical:
   case nir_intrinsic_quad_swap_diagonal: return quad_op(r);
   case nir_intrinsic_shuffle:
      // A 1-bit move skips the loop even when the flag asks for it, since testing a bit of a
      // ballot needs no loop. The same test guards the relative shuffles and rotations below.
      if ((o->flags_b & fb::shuffle_to_read_invocation_loop) && !r.bool_move)
         return nir_subgroup_read_invocation_loop(b, in);
      return data_move_tail(r);
   case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_down:
   case nir_intrinsic_shuffle_xor:
      if ((o->flags_b & fb::relative_shuffles_to_shuffle) && !r.bool_move)
         return nir_subgroup_to_plain_shuffle(b, in, o);
      return data_move_tail(r);
   case nir_intrinsic_shuffle_down_korva:
   case nir_intrinsic_shuffle_up_korva: return korva_shuffle(r);
   case nir_intrinsic_rotate:
      // The second flag covers only rotations with a cluster size; those over the whole subgroup,
      // with cluster size 0, need the first.
      if (!r.bool_move && ((o->flags_c & fc::rotate_to_shuffle) ||
                           ((o->flags_c & fc::clustered_rotate_to_shuffle) && nir_intrinsic_cluster_size(in))))
         return nir_subgroup_to_plain_shuffle(b, in, o);
      return data_move_tail(r);
   case nir_intrinsic_masked_swizzle_amd:
      if (scalarize(r))
         return nir_subgroup_scalarize_op(b, in, true);
      if ((o->flags_b & fb::split_64bit_data_moves) && r.x->bit_size == 64)
         return nir_subgroup_split_64bit_op(b, in);
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_read_first_invocation:
      if (scalarize(r))
         return nir_subgroup_scalarize_op(b, in, true);
      // Done after the split into components, so with both flags set each component gets a read of
      // its own. The new read_invocation then goes through its own rule.
      if (o->flags_a & fa::read_first_via_read_invocation)
         return nir_subgroup_build_value(b, nir_intrinsic_read_invocation, r.x,
                          nir_subgroup_build_value(b, nir_intrinsic_first_invocation, nullptr, nullptr, 1, 32), r.n, r.x->bit_size);
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_read_invocation:
      if (scalarize(r))
         return nir_subgroup_scalarize_op(b, in, true);
      if ((o->flags_d & fd::bool_data_moves_via_ballot) && r.x->bit_size == 1)
         return nir_subgroup_bool_move_via_ballot(b, in, o);
      if (o->flags_c & fc::read_invocation_to_cond) {
         // The condition is true in the one invocation whose value is wanted, in place of an index
         // that names it.
         nir_value *cond = nir_subgroup_alu2(b, nir_op_ieq, nir_subgroup_u32(b, in->src[1].value), nir_subgroup_build_invocation(b));
         return nir_subgroup_build_value(b, nir_intrinsic_read_invocation_cond, r.x, cond, r.n, in->def.bit_size);
      }
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_reduce: {
      nir_value *so_far = NIR_INSTR_UNCHANGED;
      const unsigned cluster = (unsigned)nir_intrinsic_cluster_size(in);
      // With a subgroup size of 16, a cluster size of 32 becomes 0. The instruction itself is
      // edited, so the change has to be reported even if nothing replaces it. Once it is 0 the
      // test fails, and a second visit changes nothing.
      if (o->subgroup_size && cluster >= o->subgroup_size) {
         // A cluster as large as the subgroup is the whole subgroup.
         nir_intrinsic_set_cluster_size(in, 0);
         so_far = NIR_INSTR_CHANGED;
      } else if (cluster == 1) {
         // A reduction over a single invocation is that invocation's own value, whatever the
         // operation.
         return r.x;
      }
      return reduce_scan(r, so_far);
   }
   case nir_intrinsic_inclusive_scan:
   case nir_intrinsic_exclusive_scan: return reduce_scan(r, NIR_INSTR_UNCHANGED);
   case nir_intrinsic_load_subgroup_eq_mask:
   case nir_intrinsic_load_subgroup_ge_mask:
   case nir_intrinsic_load_subgroup_gt_mask:
   case nir_intrinsic_load_subgroup_le_mask:
   case nir_intrinsic_load_subgroup_lt_mask:
      return (o->flags_b & fb::expand_subgroup_masks) ? subgroup_mask(r) : NIR_INSTR_UNCHANGED;
   default: return NIR_INSTR_UNCHANGED;
   }
}

// The intrinsics expand() has a rule for, each a case of its switch: it leaves every other
// intrinsic as it is, so the walk need not hand those to it.
constexpr uint16_t expanded_intrinsics[] = {
   nir_intrinsic_load_subgroup_size, nir_intrinsic_ballot, nir_intrinsic_inverse_ballot,
   nir_intrinsic_ballot_bit_count_exclusive, nir_intrinsic_ballot_bit_count_inclusive,
   nir_intrinsic_ballot_bit_count_reduce, nir_intrinsic_ballot_bitfield_extract,
   nir_intrinsic_ballot_find_lsb, nir_intrinsic_ballot_find_msb, nir_intrinsic_elect,
   nir_intrinsic_first_invocation, nir_intrinsic_vote_all, nir_intrinsic_vote_any,
   nir_intrinsic_vote_feq, nir_intrinsic_vote_ieq, nir_intrinsic_quad_vote_all,
   nir_intrinsic_quad_vote_any, nir_intrinsic_quad_broadcast, nir_intrinsic_quad_swap_horizontal,
   nir_intrinsic_quad_swap_vertical, nir_intrinsic_quad_swap_diagonal, nir_intrinsic_shuffle,
   nir_intrinsic_shuffle_up, nir_intrinsic_shuffle_down, nir_intrinsic_shuffle_xor,
   nir_intrinsic_shuffle_down_korva, nir_intrinsic_shuffle_up_korva, nir_intrinsic_rotate,
   nir_intrinsic_masked_swizzle_amd, nir_intrinsic_read_first_invocation,
   nir_intrinsic_read_invocation, nir_intrinsic_reduce, nir_intrinsic_inclusive_scan,
   nir_intrinsic_exclusive_scan, nir_intrinsic_load_subgroup_eq_mask,
   nir_intrinsic_load_subgroup_ge_mask, nir_intrinsic_load_subgroup_gt_mask,
   nir_intrinsic_load_subgroup_le_mask, nir_intrinsic_load_subgroup_lt_mask,
};

// A lookup by intrinsic id, filled at compile time, so that the filter needs one array read per
// intrinsic. A new case in expand() has to be added to the list above too, or the filter keeps its
// intrinsic from ever reaching it.
struct expanded_table {
   bool has[NIR_INTRINSIC_COUNT] = {};
   constexpr expanded_table()
   {
      for (uint16_t id : expanded_intrinsics)
         has[id] = true;
   }
};
constexpr expanded_table expanded;

} // namespace

bool nir_subgroup_expand_filter(const nir_insn *insn, const void *options)
{
   const nir_subgroup_expand_options *o = (const nir_subgroup_expand_options *)options;
   // The kind is tested first because only an intrinsic may be read as one. The caller's own
   // filter runs last and so sees only intrinsics that have a rule.
   if (insn->kind != nir_insn_intrinsic ||
       !expanded.has[nir_insn_as_intrinsic(insn)->intrinsic])
      return false;
   return o->filter ? o->filter(insn, o->filter_data) : true;
}

nir_value *nir_subgroup_expand_instr(nir_build_ctx *b, nir_insn *insn, void *options)
{
   rule_ctx r;
   r.b = b;
   r.in = nir_insn_as_intrinsic(insn);
   r.o = (const nir_subgroup_expand_options *)options;
   // Intrinsics without sources, such as the mask loads, leave x null, so their rules may not
   // touch it. In the same way n is 0 without a result.
   r.x = nir_intrinsic_table[r.in->intrinsic].num_srcs ? r.in->src[0].value : nullptr;
   r.n = nir_intrinsic_table[r.in->intrinsic].has_dest ? r.in->def.num_components : 0;
   // Worked out once here, as the shuffle and rotate cases test it to keep 1-bit moves away from
   // the rewrites that come before data_move_tail.
   r.bool_move = (r.o->flags_d & fd::bool_data_moves_via_ballot) && r.x && r.x->bit_size == 1;
   return expand(r);
}

bool nir_pass_subgroup_ops_expand(nir_shader_ir *shader, const nir_subgroup_expand_options *options)
{
   // The cast only fits the callback's untyped parameter: both callbacks read the options through
   // a pointer to const and do not write them.
   return nir_shader_run_instr_callback(shader, nir_subgroup_expand_filter, nir_subgroup_expand_instr,
                                        const_cast<nir_subgroup_expand_options *>(options));
}

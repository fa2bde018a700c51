// Building blocks of the subgroup expansion for votes, reductions and scans: equality votes
// against the first invocation's value, votes through a ballot, reductions and scans as rounds
// of shuffles, and 1-bit reductions and scans as ballot arithmetic.
#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

// One constant is repeated across all n components. The slot array has room for 16, so n must not
// exceed that.
nir_value *splat(nir_build_ctx *b, nir_const_slot v, unsigned n, unsigned bits)
{
   nir_const_slot slots[16];
   for (unsigned i = 0; i < n; i++)
      slots[i] = v;
   return nir_builder_const(b, n, bits, slots);
}

// Two values of the ballot shape compared for equality as wholes.
nir_value *ballots_equal(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   return nir_ballot_compare(b, x, y, false);
}

// One round of a rewrite that runs `count` times at distances 1, 2, 4, ... below `limit`;
// with an unknown subgroup size each round is skipped (its values kept) at distances past the
// real size. The round maps the values it carries (at most two) to new ones.
template <typename Round>
void shuffle_rounds(nir_build_ctx *b, const nir_subgroup_expand_options *o, unsigned limit,
                    nir_value **vals, unsigned num_vals, Round round)
{
   // A limit of 8 gives distances 1, 2 and 4, and a limit of 1 gives no round at all, so the
   // values come back unchanged.
   for (unsigned i = 1; i < limit; i *= 2) {
      if (o->subgroup_size) {
         round(i, vals);
         continue;
      }
      // The round overwrites vals in place, so the old values are saved first; the phis below need
      // them for the path where the round is skipped.
      nir_value *before[2] = {vals[0], num_vals > 1 ? vals[1] : nullptr};
      // With a limit of 128 and a real size of 32, the rounds at 1 to 16 run, while those at 32
      // and 64 pass their input through.
      nir_if_node *nif = nir_builder_open_if(b, nir_subgroup_alu2(b, nir_op_ult, nir_build_imm32(b, i),
                                                     nir_subgroup_build_size(b)));
      round(i, vals);
      nir_builder_close_if(b, nif);
      // The merged value, not the one built inside the branch, is what the next round must start
      // from.
      for (unsigned v = 0; v < num_vals; v++)
         vals[v] = nir_builder_if_merge_phi(b, vals[v], before[v]);
   }
}

} // namespace

// Each invocation compares its own components with the first invocation's and ANDs the results;
// the vote then passes if no active invocation saw a difference. With the float compare, a NaN
// component fails the vote even when all invocations hold it.
nir_value *nir_subgroup_vote_eq_via_read_first(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_value *x = in->src[0].value;
   // 1-bit values compare as integers whatever the vote.
   const uint32_t cmp = in->intrinsic == nir_intrinsic_vote_feq && x->bit_size != 1 ? nir_op_feq : nir_op_ieq;
   nir_value *all = nullptr;
   for (unsigned c = 0; c < x->num_components; c++) {
      nir_value *a = x->num_components == 1
                        ? x
                        : nir_builder_alu_1src(b, nir_op_mov, nir_builder_channel_of(b, x, c));
      nir_value *f = nir_subgroup_build_value(b, nir_intrinsic_read_first_invocation, a, nullptr, 1, a->bit_size);
      nir_value *same = nir_subgroup_alu2(b, cmp, f, a);
      all = all ? nir_subgroup_alu2(b, nir_op_iand, all, same) : same;
   }
   return nir_subgroup_build_value(b, nir_intrinsic_vote_all, all, nullptr, 1, in->def.bit_size);
}

// "Any" asks whether the ballot of x has a bit set; "all" asks whether the ballot of the negated x
// is empty. Inactive invocations leave their ballot bits at zero, so negating before the ballot
// keeps them from failing an "all" vote.
nir_value *nir_subgroup_vote_via_ballot(nir_build_ctx *b, nir_value *x,
                                        const nir_subgroup_expand_options *o, bool quad,
                                        bool invert)
{
   if (invert)
      x = nir_builder_alu_1src(b, nir_op_inot, x);
   nir_value *ballot = nir_subgroup_build_ballot(b, x, o);
   // Drops the votes cast outside the caller's own group of four.
   if (quad)
      ballot = nir_subgroup_alu2(b, nir_op_iand, ballot, nir_subgroup_build_cluster_mask(b, 4, o));
   // Inverted, every invocation voted true when no invocation voted false.
   return nir_ballot_is_zero(b, ballot, !invert);
}

// Both strategies are emitted, one in each arm of a run-time branch, and a phi picks the result.
// The ballot-based condition is the same across the subgroup, so invocations that shuffle with
// each other take the same arm.
nir_value *nir_subgroup_reduce_scan_via_shuffles(nir_build_ctx *b, nir_intrinsic_insn *in,
                                                 const nir_subgroup_expand_options *o)
{
   const uint32_t id = in->intrinsic, op = (uint32_t)nir_intrinsic_reduction_op(in);
   nir_value *x = in->src[0].value;
   const unsigned n = x->num_components, bits = x->bit_size;
   const unsigned max = o->subgroup_size ? o->subgroup_size : o->ballot_bit_size * o->ballot_components;
   unsigned c = max;
   // Scans keep the full width. For reductions, a cluster size of 0 means the whole subgroup, and
   // one above the maximum is clamped to it.
   if (id == nir_intrinsic_reduce) {
      const unsigned k = (unsigned)nir_intrinsic_cluster_size(in);
      c = k == 0 || k > max ? max : k;
   }
   nir_value *identity = splat(b, nir_binop_identity_const(op, bits), n, bits);
   auto combine = [&](nir_value *p, nir_value *q) { return nir_subgroup_alu2(b, op, p, q); };

   nir_value *active = nir_subgroup_build_ballot(b, nir_builder_imm_int(b, 1, 1), o);
   nir_value *all = ballots_equal(b, active, nir_subgroup_build_active_mask(b, o));
   nir_if_node *nif = nir_builder_open_if(b, all);

   // Every invocation active: butterflies for reductions, distance doubling for scans.
   nir_value *full[1] = {x};
   if (id == nir_intrinsic_reduce) {
      shuffle_rounds(b, o, c, full, 1, [&](unsigned i, nir_value **v) {
         // After the round at distance i, a value covers an aligned group of 2i invocations.
         // Stopping below c therefore keeps clusters apart: with c = 4, invocation 0 combines with
         // 1, then with 2, which already holds 2 and 3.
         v[0] = combine(v[0], nir_subgroup_build_value(b, nir_intrinsic_shuffle_xor, v[0], nir_build_imm32(b, i), n, bits));
      });
   } else {
      nir_value *inv = nir_subgroup_build_invocation(b);
      shuffle_rounds(b, o, c, full, 1, [&](unsigned i, nir_value **v) {
         nir_value *up = nir_subgroup_build_value(b, nir_intrinsic_shuffle_up, v[0], nir_build_imm32(b, i), n, bits);
         // Invocations below i have no source that far down, so they keep their value. Adding 1,
         // 2, 3, 4 gives 1, 3, 5, 7 after distance 1 and 1, 3, 6, 10 after distance 2.
         v[0] = nir_subgroup_bcsel(b, nir_subgroup_alu2(b, nir_op_ige, inv, nir_build_imm32(b, i)), combine(v[0], up), v[0]);
      });
      if (id == nir_intrinsic_exclusive_scan) {
         // The exclusive scan is the inclusive one moved up by one invocation, with the identity
         // at invocation 0: 1, 3, 6, 10 becomes 0, 1, 3, 6.
         nir_value *up = nir_subgroup_build_value(b, nir_intrinsic_shuffle_up, full[0], nir_build_imm32(b, 1), n, bits);
         full[0] = nir_subgroup_bcsel(b, nir_subgroup_alu2(b, nir_op_ige, inv, nir_build_imm32(b, 1)), up, identity);
      }
   }
   nir_builder_open_else(b, nif);

   // Some invocations inactive: each round adds the value of the nearest active invocation
   // below that is not yet counted, and takes over that invocation's remaining ones.
   nir_value *cluster = active;
   if (c < max)
      cluster = nir_subgroup_alu2(b, nir_op_iand, active, nir_subgroup_build_cluster_mask(b, c, o));
   nir_value *lt = nir_subgroup_build_value(b, nir_intrinsic_load_subgroup_lt_mask, nullptr, nullptr,
                             o->ballot_components, o->ballot_bit_size);
   // The pair is the running value and the mask of active lower invocations in the cluster that it
   // does not include yet.
   nir_value *part[2] = {x, nir_subgroup_alu2(b, nir_op_iand, lt, cluster)};
   // With 0, 2, 3 and 5 active, 5 first takes the value of 3 and is left with 3's mask {0, 2}. It
   // then reads 2, which has already absorbed 0, and is finished after two rounds.
   shuffle_rounds(b, o, c, part, 2, [&](unsigned, nir_value **v) {
      nir_value *rest = v[1];
      nir_value *has = nir_ballot_is_zero(b, rest, true);
      // For an empty mask this index is meaningless; the selects on "has" discard whatever was
      // shuffled with it.
      nir_value *src = nir_subgroup_build_value(b, nir_intrinsic_ballot_find_msb, rest, nullptr, 1, 32);
      nir_value *other = nir_subgroup_build_value(b, nir_intrinsic_shuffle, v[0], src, n, bits);
      v[0] = nir_subgroup_bcsel(b, has, combine(other, v[0]), v[0]);
      nir_value *zero = nir_builder_imm_int(b, 0, rest->bit_size);
      // Value and mask must come from the same source in the same round, so this shuffles the old
      // mask, not an updated one.
      v[1] = nir_subgroup_bcsel(b, has, nir_subgroup_build_value(b, nir_intrinsic_shuffle, rest, src, rest->num_components, rest->bit_size), zero);
   });
   nir_value *partial = part[0];
   if (id == nir_intrinsic_reduce) {
      // The rounds leave an inclusive scan, so the highest active invocation of the cluster holds
      // the whole reduction and hands it to the others.
      nir_value *last = nir_subgroup_build_value(b, nir_intrinsic_ballot_find_msb, cluster, nullptr, 1, 32);
      partial = nir_subgroup_build_value(b, nir_intrinsic_shuffle, part[0], last, n, bits);
   } else if (id == nir_intrinsic_exclusive_scan) {
      // The mask is rebuilt because the rounds have used up the one in part[1]. The nearest active
      // invocation below supplies its inclusive result; with none below, the identity is taken.
      nir_value *prev = nir_subgroup_alu2(b, nir_op_iand, lt, cluster);
      nir_value *from = nir_subgroup_build_value(b, nir_intrinsic_ballot_find_msb, prev, nullptr, 1, 32);
      partial = nir_subgroup_bcsel(b, nir_ballot_is_zero(b, prev, true),
                      nir_subgroup_build_value(b, nir_intrinsic_shuffle, part[0], from, n, bits), identity);
   }
   nir_builder_close_if(b, nif);
   return nir_builder_if_merge_phi(b, full[0], partial);
}

nir_value *nir_subgroup_bool_reduce_scan_via_ballot(nir_build_ctx *b, nir_intrinsic_insn *in,
                                                    const nir_subgroup_expand_options *o)
{
   const uint32_t id = in->intrinsic;
   uint32_t op = (uint32_t)nir_intrinsic_reduction_op(in);
   nir_value *x = in->src[0].value;
   const unsigned cluster = id == nir_intrinsic_reduce ? (unsigned)nir_intrinsic_cluster_size(in) : 0;
   if (id == nir_intrinsic_reduce && (cluster == 0 || cluster >= o->ballot_components * o->ballot_bit_size)) {
      if (op == nir_op_iand)
         return nir_subgroup_build_value(b, nir_intrinsic_vote_all, x, nullptr, 1, 1);
      if (op == nir_op_ior)
         return nir_subgroup_build_value(b, nir_intrinsic_vote_any, x, nullptr, 1, 1);
      // What remains is exclusive or, which is true for an odd number of true votes: a count of 3
      // gives 3 & 1 = 1.
      nir_value *count = nir_ballot_bit_count_total(b, nir_subgroup_build_ballot(b, x, o));
      return nir_subgroup_alu2(b, nir_op_ine, nir_build_iand_imm(b, count, 1), nir_build_imm32(b, 0));
   }
   if (id == nir_intrinsic_reduce && cluster == 4 && op != nir_op_ixor)
      return nir_subgroup_build_value(b, op == nir_op_iand ? nir_intrinsic_quad_vote_all : nir_intrinsic_quad_vote_any,
                       x, nullptr, 1, 1);

   // A conjunction is the negated disjunction of the negations.
   const bool inverted = op == nir_op_iand;
   // Inactive invocations appear as zero bits, which leave OR and XOR unchanged but would force an
   // AND to false.
   if (inverted) {
      x = nir_builder_alu_1src(b, nir_op_inot, x);
      op = nir_op_ior;
   }
   nir_value *q = nir_subgroup_build_ballot(b, x, o);
   const unsigned bits = q->bit_size;
   if (id == nir_intrinsic_inclusive_scan) {
      q = nir_ballot_prefix_fill(b, q, op, o);
   } else if (id == nir_intrinsic_exclusive_scan) {
      // Shifting by one gives each bit the result of the bits below it. Bit 0 becomes zero, the
      // identity of OR and XOR, which the final negation turns into true for AND.
      q = nir_subgroup_alu2(b, nir_op_ishl, nir_ballot_prefix_fill(b, q, op, o), nir_build_imm32(b, 1));
   } else {
      // Each round folds neighbouring groups of s bits and copies the result to both halves. For
      // XOR over a cluster of 4, 0111 becomes 1100 at s = 1 and 1111 at s = 2, so all four read
      // true.
      for (unsigned s = 1; s < cluster; s *= 2) {
         // The low s bits of every group of 2s bits.
         uint64_t m = 0;
         // For s = 2 the lowest byte of the mask is 0x33. It removes the bits where the shift
         // mixed in a neighbouring group.
         for (unsigned bit = 0; bit < bits; bit++)
            if (bit % (2 * s) < s)
               m |= 1ull << bit;
         nir_value *p = nir_subgroup_alu2(b, op, nir_subgroup_alu2(b, nir_op_ushr, q, nir_build_imm32(b, s)), q);
         p = nir_build_iand_imm(b, p, m);
         q = nir_subgroup_alu2(b, nir_op_ior, p, nir_subgroup_alu2(b, nir_op_ishl, p, nir_build_imm32(b, s)));
      }
   }
   // Each invocation reads back the bit at its own position.
   nir_value *r = nir_subgroup_build_value(b, nir_intrinsic_inverse_ballot, q, nullptr, 1, 1);
   return inverted ? nir_builder_alu_1src(b, nir_op_inot, r) : r;
}

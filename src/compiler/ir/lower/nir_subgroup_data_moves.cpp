// Building blocks of the subgroup expansion that move data between invocations: 64-bit moves
// as two 32-bit ones, relative shuffles, quad operations and rotations as plain shuffles, the
// read-invocation loop, per-component copies of vector operations and 1-bit moves through a
// ballot.
#include <cstring>
#include <vector>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

// A copy of the intrinsic with one component of bit_size bits whose sources with the
// instruction's component count are replaced by the given value; other sources and every
// constant index are kept.
nir_value *one_component_copy(nir_build_ctx *b, const nir_intrinsic_insn *in, nir_value *part,
                              unsigned bit_size)
{
   // A component count of 0 in the table marks a source as wide as the instruction itself, so that
   // source is the vector being taken apart. A source with a count of its own goes to every copy
   // unchanged.
   const nir_intrinsic_info &info = nir_intrinsic_table[in->intrinsic];
   nir_intrinsic_insn *c = nir_intrinsic_alloc(b->shader, in->intrinsic);
   c->num_components = 1;
   // The constant indices hold part of the operation's meaning, such as a rotate's cluster size or
   // a scan's reduction op, so a copy without them would compute something else.
   memcpy(c->const_index, in->const_index, sizeof(c->const_index));
   for (unsigned i = 0; i < info.num_srcs; i++)
      c->src[i].value = info.src_components[i] == 0 ? part : in->src[i].value;
   nir_value_setup(&c->insn, &c->def, 1, bit_size);
   nir_builder_emit_instr(b, &c->insn);
   return &c->def;
}

// Joins values in list order, taking component 0 of each, so every entry has to be a one-component
// value. A list of one needs no vector and gives back its entry.
nir_value *vec_of(nir_build_ctx *b, const std::vector<nir_value *> &comps)
{
   if (comps.size() == 1)
      return comps[0];
   std::vector<nir_scalar_pick> picks;
   for (nir_value *v : comps)
      picks.push_back({v, 0});
   return nir_builder_vec_from_scalars(b, picks.data(), (unsigned)picks.size());
}

} // namespace

// Works for pure data moves only: both halves come from the same invocation, so they can travel
// separately and be joined again without any carry between them. The source has to be scalar,
// because each copy is given one component.
nir_value *nir_subgroup_split_64bit_op(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_value *x = in->src[0].value;
   nir_value *halves[2] = {nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_x, x),
                           nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_y, x)};
   nir_value *r[2];
   for (unsigned h = 0; h < 2; h++) {
      nir_intrinsic_insn *c = nir_intrinsic_alloc(b->shader, in->intrinsic);
      c->num_components = 1;
      c->const_index[0] = in->const_index[0];
      c->const_index[1] = in->const_index[1];
      c->src[0].value = halves[h];
      // The second source, an index or an amount, is not split: both halves have to use the same
      // one to arrive from the same invocation.
      if (nir_intrinsic_table[in->intrinsic].num_srcs == 2)
         c->src[1].value = in->src[1].value;
      nir_value_setup(&c->insn, &c->def, 1, 32);
      nir_builder_emit_instr(b, &c->insn);
      r[h] = &c->def;
   }
   return nir_subgroup_alu2(b, nir_op_pack_64_2x32_split, r[0], r[1]);
}

nir_value *nir_subgroup_to_plain_shuffle(nir_build_ctx *b, nir_intrinsic_insn *in,
                                         const nir_subgroup_expand_options *o)
{
   const uint32_t id = in->intrinsic;
   nir_value *x = in->src[0].value;
   uint64_t k = 0;
   // With a constant k below 32 the exclusive-or fits the swizzle mask: k sits from bit 10 upward
   // and the low five bits are all ones, so k = 3 gives 3 * 1024 + 31 = 3103. Larger or dynamic
   // values take the general path below.
   if (id == nir_intrinsic_shuffle_xor &&
       (o->flags_b & nir_subgroup_flags_b::shuffle_xor_to_masked_swizzle) &&
       nir_subgroup_const_value(in->src[1].value, &k) && (in->src[1].value->bit_size == 1 || k < 32)) {
      nir_intrinsic_insn *s = nir_subgroup_build_intrinsic(b, nir_intrinsic_masked_swizzle_amd, x,
                                                           nullptr, x->num_components, x->bit_size);
      nir_intrinsic_set_swizzle_mask(s, (int32_t)(k * 1024 + 31));
      nir_intrinsic_set_fetch_inactive(s, 1);
      return &s->def;
   }
   // From here on each case only computes j, the invocation to read from. For invocation 6, a
   // shuffle_up by 2 reads 4 and a shuffle_down by 2 reads 8.
   nir_value *inv = nir_subgroup_build_invocation(b);
   nir_value *j = nullptr;
   switch (id) {
   case nir_intrinsic_shuffle_xor: j = nir_subgroup_alu2(b, nir_op_ixor, inv, nir_subgroup_u32(b, in->src[1].value)); break;
   case nir_intrinsic_shuffle_up: j = nir_subgroup_alu2(b, nir_op_isub, inv, nir_subgroup_u32(b, in->src[1].value)); break;
   case nir_intrinsic_shuffle_down: j = nir_subgroup_alu2(b, nir_op_iadd, inv, nir_subgroup_u32(b, in->src[1].value)); break;
   // Clearing the low two bits gives the first invocation of the quad, and the index fills them
   // in: invocation 6 with index 1 reads 4 | 1 = 5. The index has to be 0 to 3, or it would change
   // bits that select the quad.
   case nir_intrinsic_quad_broadcast:
      j = nir_subgroup_alu2(b, nir_op_ior, nir_build_iand_imm(b, inv, ~3u), nir_subgroup_u32(b, in->src[1].value));
      break;
   // The swaps flip bits of the position inside the quad: invocation 6 reads 7 horizontally, 4
   // vertically and 5 diagonally.
   case nir_intrinsic_quad_swap_horizontal: j = nir_subgroup_alu2(b, nir_op_ixor, inv, nir_build_imm32(b, 1)); break;
   case nir_intrinsic_quad_swap_vertical: j = nir_subgroup_alu2(b, nir_op_ixor, inv, nir_build_imm32(b, 2)); break;
   case nir_intrinsic_quad_swap_diagonal: j = nir_subgroup_alu2(b, nir_op_ixor, inv, nir_build_imm32(b, 3)); break;
   default: { // rotate
      const uint32_t k_size = (uint32_t)nir_intrinsic_cluster_size(in);
      nir_value *moved = nir_subgroup_alu2(b, nir_op_iadd, inv, nir_subgroup_u32(b, in->src[1].value));
      // The sum wraps inside the cluster while the bits that select the cluster come from the
      // invocation itself, which needs a power-of-two size. Cluster 4, invocation 6, amount 3: 9 &
      // 3 = 1, plus 6 & ~3 = 4, reads 5.
      if (k_size) {
         j = nir_subgroup_alu2(b, nir_op_iadd, nir_build_iand_imm(b, moved, k_size - 1),
                  nir_subgroup_alu2(b, nir_op_iand, inv,
                       nir_builder_alu_1src(b, nir_op_inot, nir_build_imm32(b, k_size - 1))));
      } else {
         // Without a cluster size the whole subgroup rotates. Adding ~0 subtracts 1, so the mask
         // is size - 1: in a subgroup of 8, invocation 6 with amount 3 reads 9 & 7 = 1.
         j = nir_subgroup_alu2(b, nir_op_iand, moved,
                  nir_subgroup_alu2(b, nir_op_iadd, nir_subgroup_build_size(b), nir_build_imm32(b, ~0u)));
      }
      break;
   }
   }
   return &nir_subgroup_build_intrinsic(b, nir_intrinsic_shuffle, x, j, x->num_components, x->bit_size)->def;
}

nir_value *nir_subgroup_scalarize_op(nir_build_ctx *b, nir_intrinsic_insn *in, bool packing_allowed)
{
   nir_value *x = in->src[0].value;
   const unsigned n = in->num_components, bits = x->bit_size;
   std::vector<nir_value *> parts;
   // Packing is right only if the operation treats each bit on its own, as moves and bitwise
   // reductions do; the caller decides that through packing_allowed. It saves operations: three
   // 8-bit components need one 32-bit copy instead of three.
   if (packing_allowed && (bits == 8 || bits == 16)) {
      // Whole 32-bit words of the components, padded with undefined ones.
      const unsigned per = 32 / bits, words = (n + per - 1) / per;
      nir_value *srcs[2] = {x, nullptr};
      unsigned num = 1;
      // The repacking has to find enough bits for whole words. Three 16-bit components make two
      // words and need one padding component.
      if (n % per)
         srcs[num++] = nir_builder_undef_at_top(b, per - n % per, bits);
      nir_value *w = nir_builder_repack_bits(b, srcs, num, words, 32);
      for (unsigned c = 0; c < words; c++)
         parts.push_back(one_component_copy(b, in, nir_builder_channel_of(b, w, c), 32));
      nir_value *joined = vec_of(b, parts);
      // Taking n components back drops the padding, so its undefined bits never reach the result.
      return nir_reshape_bit_vector(b, joined, n, bits);
   }
   for (unsigned c = 0; c < n; c++)
      parts.push_back(one_component_copy(
         b, in, nir_builder_alu_1src(b, nir_op_mov, nir_builder_channel_of(b, x, c)),
         in->def.bit_size));
   return vec_of(b, parts);
}

// Invocations leave the loop one at a time, lowest index first. Whoever wants the value of the
// current first invocation gets it before that one leaves, and the leaving one fetches from a
// higher index, which is still in the loop. With wanted indices 2, 0, 3, 3, round one serves
// invocations 1 and 0, round two only lets 1 leave, round three serves 2 and 3, and round four
// lets 3 leave.
nir_value *nir_subgroup_read_invocation_loop(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_value *v = in->src[0].value;
   nir_value *x = nir_subgroup_u32(b, in->src[1].value);
   const unsigned n = v->num_components;
   // Only the width matters for storage, so values of any base type are kept as unsigned integers;
   // 32 bits is the default.
   unsigned kind = GLSL_TYPE_UINT;
   switch (v->bit_size) {
   case 1: kind = GLSL_TYPE_BOOL; break;
   case 8: kind = GLSL_TYPE_UINT8; break;
   case 16: kind = GLSL_TYPE_UINT16; break;
   case 64: kind = GLSL_TYPE_UINT64; break;
   default: break;
   }
   nir_variable *result = nir_impl_make_local_var(b->impl, glsl_builtin_numeric_lookup(kind, n, 1), "result");
   nir_value *inv = nir_subgroup_build_invocation(b);

   nir_loop_node *loop = nir_builder_open_loop(b);
   // All four reads stand before the ifs. Inside a branch fewer invocations are active, so the
   // first one could differ and the invocation to be read might not take part.
   nir_value *first = &nir_subgroup_build_intrinsic(b, nir_intrinsic_read_first_invocation, inv, nullptr, 1, 32)->def;
   nir_value *vfirst = &nir_subgroup_build_intrinsic(b, nir_intrinsic_read_first_invocation, v, nullptr, n, v->bit_size)->def;
   nir_value *xfirst = &nir_subgroup_build_intrinsic(b, nir_intrinsic_read_first_invocation, x, nullptr, 1, 32)->def;
   nir_value *vat = &nir_subgroup_build_intrinsic(b, nir_intrinsic_read_invocation, v, xfirst, n, v->bit_size)->def;

   nir_if_node *wants_first = nir_builder_open_if(b, nir_subgroup_alu2(b, nir_op_ieq, x, first));
   nir_build_store_deref(b, nir_build_deref_var(b, result), vfirst, nir_full_write_mask(n), 0);
   nir_builder_close_if(b, wants_first);

   nir_value *elected = &nir_subgroup_build_intrinsic(b, nir_intrinsic_elect, nullptr, nullptr, 1, 1)->def;
   nir_if_node *leaves = nir_builder_open_if(b, elected);
   // A wanted index below its own was served in an earlier round and an equal one just above.
   // Storing vat in those cases would overwrite the result with a read from an invocation that may
   // have left.
   nir_if_node *wants_higher = nir_builder_open_if(b, nir_subgroup_alu2(b, nir_op_ult, inv, x));
   nir_build_store_deref(b, nir_build_deref_var(b, result), vat, nir_full_write_mask(n), 0);
   nir_builder_close_if(b, wants_higher);
   nir_builder_emit_instr(b, &nir_jump_alloc(b->shader, nir_jump_break)->insn);
   nir_builder_close_if(b, leaves);
   nir_builder_close_loop(b, loop);

   return nir_build_load_deref(b, nir_build_deref_var(b, result), 0);
}

// Collects the 1-bit values of all invocations in one mask and lets each invocation test bit j of
// it. The ballot has a single component whatever ballot_components says, so invocation indices
// have to be below ballot_bit_size.
nir_value *nir_subgroup_bool_move_via_ballot(nir_build_ctx *b, nir_intrinsic_insn *in,
                                             const nir_subgroup_expand_options *o)
{
   const uint32_t id = in->intrinsic;
   nir_value *x = in->src[0].value;
   const unsigned bits = o->ballot_bit_size;
   nir_value *ballot = &nir_subgroup_build_intrinsic(b, nir_intrinsic_ballot_relaxed, x, nullptr, 1, bits)->def;
   nir_value *inv = nir_subgroup_build_invocation(b);
   nir_value *j = nullptr;
   uint64_t delta = 0;
   switch (id) {
   case nir_intrinsic_shuffle:
   case nir_intrinsic_read_invocation: j = nir_subgroup_u32(b, in->src[1].value); break;
   case nir_intrinsic_shuffle_xor: j = nir_subgroup_alu2(b, nir_op_ixor, inv, nir_subgroup_u32(b, in->src[1].value)); break;
   case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_down:
      if (nir_subgroup_const_value(in->src[1].value, &delta)) {
         // A constant distance moves the whole ballot; each invocation takes its own bit.
         nir_value *d = nir_subgroup_u32(b, in->src[1].value);
         // Shifting left by d puts the bit of invocation i - d at position i: with d = 1 the
         // ballot 0101 becomes 1010, and invocation 1 sees the value of invocation 0. A
         // shuffle_down shifts the other way.
         nir_value *moved = nir_subgroup_alu2(b, id == nir_intrinsic_shuffle_up ? nir_op_ishl : nir_op_ushr, ballot, d);
         return &nir_subgroup_build_intrinsic(b, nir_intrinsic_inverse_ballot, moved, nullptr, 1, 1)->def;
      }
      j = nir_subgroup_alu2(b, id == nir_intrinsic_shuffle_up ? nir_op_isub : nir_op_iadd, inv, nir_subgroup_u32(b, in->src[1].value));
      break;
   default: { // rotate: each invocation reads the bit of the invocation the amount ahead of
              // it within its cluster.
      nir_value *amount = &nir_subgroup_build_intrinsic(b, nir_intrinsic_as_uniform, nir_subgroup_u32(b, in->src[1].value),
                                                        nullptr, 1, 32)->def;
      unsigned cluster = (unsigned)nir_intrinsic_cluster_size(in);
      // A missing or too large cluster becomes the whole subgroup: 16 with a subgroup size of 8 is
      // taken as 8. If the size is not known either, cluster stays 0 and the size is loaded below.
      if (!cluster || (o->subgroup_size && cluster > o->subgroup_size))
         cluster = o->subgroup_size;
      // Rotating inside a cluster of one gives each invocation its own value back.
      if (cluster == 1)
         return x;
      nir_value *moved = nir_subgroup_alu2(b, nir_op_iadd, inv, amount);
      if (cluster) {
         // Cluster 8, invocation 13, amount 5: 18 & 7 = 2, joined with 13 & ~7 = 8, reads bit 10.
         j = nir_subgroup_alu2(b, nir_op_ior, nir_build_iand_imm(b, moved, cluster - 1),
                  nir_build_iand_imm(b, inv, ~(uint64_t)(cluster - 1)));
      } else {
         // The cluster is the whole subgroup, of a size known only when the shader runs.
         j = nir_subgroup_alu2(b, nir_op_iand, moved,
                  nir_subgroup_alu2(b, nir_op_iadd, nir_subgroup_build_size(b), nir_build_imm32(b, ~0u)));
      }
      break;
   }
   }
   // With ballot 0110 and j = 2 the tested bit is 4, and 6 & 4 is not 0, so the result is true.
   nir_value *bit = nir_subgroup_alu2(b, nir_op_ishl, nir_builder_imm_int(b, 1, bits), j);
   return nir_subgroup_alu2(b, nir_op_ine, nir_subgroup_alu2(b, nir_op_iand, ballot, bit), nir_builder_imm_int(b, 0, bits));
}

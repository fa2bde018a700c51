// Building blocks of the subgroup expansion that compute with invocation masks: the active,
// shifted and cluster masks of the ballot shape, prefix fills, bit counts, selection by index
// and the conversions of bit vectors between shapes.
#include <vector>

#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

// The 64-bit case stands apart because shifting a 64-bit value by 64 is undefined in C++. For 8
// bits the result is 0xff.
uint64_t all_ones(unsigned bits)
{
   return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// A constant vector of n 32-bit components, component i = f(i).
template <typename F>
nir_value *const_vec32(nir_build_ctx *b, unsigned n, F f)
{
   // The array limits n to 16 components. Clearing it first leaves no stray bits in the part of a
   // slot above the 32-bit value.
   nir_const_slot slots[16] = {};
   for (unsigned i = 0; i < n; i++)
      slots[i].u32 = f(i);
   return nir_builder_const(b, n, 32, slots);
}

// The value is cut to the component width before it is stored as 64 bits, so the unused upper part
// of each slot is 0 even for an argument like ~0.
nir_value *splat_const(nir_build_ctx *b, unsigned n, unsigned bits, uint64_t v)
{
   nir_const_slot slots[16] = {};
   for (unsigned i = 0; i < n; i++)
      slots[i].u64 = v & all_ones(bits);
   return nir_builder_const(b, n, bits, slots);
}

} // namespace

nir_intrinsic_insn *nir_subgroup_build_intrinsic(nir_build_ctx *b, uint32_t id, nir_value *s0,
                                                 nir_value *s1, unsigned n, unsigned bit_size)
{
   const nir_intrinsic_info &info = nir_intrinsic_table[id];
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, id);
   nir_value *srcs[2] = {s0, s1};
   in->num_components = (uint8_t)n;
   // A table count of 0 means the source's width is the instruction's width, and it then overrides
   // n. Such a source must not be null, since its component count is read here. At most two
   // sources are filled in.
   for (unsigned i = 0; i < info.num_srcs && i < 2; i++) {
      in->src[i].value = srcs[i];
      if (info.src_components[i] == 0)
         in->num_components = srcs[i]->num_components;
   }
   // A result count fixed by the table wins over n, so for those intrinsics the n argument does
   // not shape the result.
   if (info.has_dest)
      nir_value_setup(&in->insn, &in->def, info.dest_components ? info.dest_components : n, bit_size);
   nir_builder_emit_instr(b, &in->insn);
   return in;
}

nir_value *nir_subgroup_build_invocation(nir_build_ctx *b)
{
   return nir_builder_intrinsic_with_index(b, nir_intrinsic_load_subgroup_invocation, 0, 1, 32);
}

// If the options give a fixed subgroup size, the load_subgroup_size rule can turn this load into a
// constant, so callers need not test for that case themselves.
nir_value *nir_subgroup_build_size(nir_build_ctx *b)
{
   return nir_builder_intrinsic_with_index(b, nir_intrinsic_load_subgroup_size, 0, 1, 32);
}

nir_value *nir_subgroup_build_ballot(nir_build_ctx *b, nir_value *x,
                                     const nir_subgroup_expand_options *o)
{
   return &nir_subgroup_build_intrinsic(b, nir_intrinsic_ballot, x, nullptr, o->ballot_components,
                                        o->ballot_bit_size)
              ->def;
}

nir_value *nir_ballot_compare(nir_build_ctx *b, nir_value *x, nir_value *y, bool not_equal)
{
   const unsigned n = x->num_components;
   // A scalar needs no reduction across components. This also keeps the placeholder entries 0 and
   // 1 of the tables below from being used.
   if (n == 1)
      return nir_subgroup_alu2(b, not_equal ? nir_op_ine : nir_op_ieq, x, y);
   // Ballot shapes have 1 to 5, 8 or 16 components.
   static const uint32_t all_equal[17] = {
      0, 0, nir_op_ball_iequal2, nir_op_ball_iequal3, nir_op_ball_iequal4, nir_op_ball_iequal5,
      nir_op_ball_iequal8, nir_op_ball_iequal8, nir_op_ball_iequal8, nir_op_ball_iequal16,
      nir_op_ball_iequal16, nir_op_ball_iequal16, nir_op_ball_iequal16, nir_op_ball_iequal16,
      nir_op_ball_iequal16, nir_op_ball_iequal16, nir_op_ball_iequal16};
   static const uint32_t any_unequal[17] = {
      0, 0, nir_op_bany_inequal2, nir_op_bany_inequal3, nir_op_bany_inequal4,
      nir_op_bany_inequal5, nir_op_bany_inequal8, nir_op_bany_inequal8, nir_op_bany_inequal8,
      nir_op_bany_inequal16, nir_op_bany_inequal16, nir_op_bany_inequal16,
      nir_op_bany_inequal16, nir_op_bany_inequal16, nir_op_bany_inequal16,
      nir_op_bany_inequal16, nir_op_bany_inequal16};
   // The tables are indexed by x's component count, so y has to have the same shape and the count
   // may not exceed 16.
   return nir_subgroup_alu2(b, not_equal ? any_unequal[n] : all_equal[n], x, y);
}

nir_value *nir_ballot_is_zero(nir_build_ctx *b, nir_value *v, bool not_equal)
{
   return nir_ballot_compare(b, v, splat_const(b, v->num_components, v->bit_size, 0), not_equal);
}

// For ior, x | -x does it in one step, as negation keeps the lowest set bit and inverts all above
// it: 0110 in 8 bits negates to 11111010, and the two join to 11111110. Zero stays zero.
nir_value *nir_ballot_prefix_fill(nir_build_ctx *b, nir_value *x, uint32_t op,
                                  const nir_subgroup_expand_options *o)
{
   if (op == nir_op_ior)
      return nir_subgroup_alu2(b, nir_op_ior, x, nir_builder_alu_1src(b, nir_op_ineg, x));
   // Each round doubles the span a bit covers, so 8 bits need the shifts 1, 2 and 4. Starting from
   // 00000101 the value becomes 00001111, then 00110011, then 00000011.
   for (unsigned s = 1; s < o->ballot_bit_size; s *= 2)
      x = nir_subgroup_alu2(b, nir_op_ixor, x, nir_subgroup_alu2(b, nir_op_ishl, x, nir_build_imm32(b, s)));
   return x;
}

nir_value *nir_subgroup_build_active_mask(nir_build_ctx *b, const nir_subgroup_expand_options *o)
{
   const unsigned bits = o->ballot_bit_size, n = o->ballot_components;
   nir_value *size = nir_subgroup_build_size(b);
   // Computes component 0: with 32 bits and a size of 8, all ones shifted right by 24 leave 0xff.
   // For a size of 64 the count is -32, which the shift takes modulo 32 as 0, so the component
   // stays full. This relies on subgroup sizes being powers of two.
   nir_value *m = nir_subgroup_alu2(b, nir_op_ushr, nir_builder_imm_int(b, all_ones(bits), bits),
                       nir_subgroup_alu2(b, nir_op_isub, nir_build_imm32(b, bits), size));
   if (n > 1) {
      nir_value *ones = nir_builder_imm_int(b, all_ones(bits), bits);
      nir_scalar_pick picks[16];
      for (unsigned i = 0; i < n; i++)
         picks[i] = {i == 0 ? m : ones, 0};
      m = nir_builder_vec_from_scalars(b, picks, n);
   }
   // Components that start at or past the subgroup size are cleared: a size of 64 in four 32-bit
   // components keeps those starting at 0 and 32 and zeroes those at 64 and 96.
   nir_value *starts = const_vec32(b, n, [&](unsigned i) { return i * bits; });
   return nir_builder_alu_3src(b, nir_op_bcsel, nir_subgroup_alu2(b, nir_op_ult, starts, size), m,
                               nir_builder_imm_int(b, 0, bits));
}

nir_value *nir_subgroup_build_shifted_mask(nir_build_ctx *b, int64_t k, nir_value *index,
                                           const nir_subgroup_expand_options *o)
{
   const unsigned bits = o->ballot_bit_size, n = o->ballot_components;
   // The shift takes the index modulo the component width, so t is what the component holding the
   // index must contain. With 32 bits and k = 1, index 37 gives 1 << 5.
   nir_value *t = nir_subgroup_alu2(b, nir_op_ishl, nir_builder_imm_int(b, (uint64_t)k, bits), index);
   if (n == 1)
      return t;
   nir_value *starts = const_vec32(b, n, [&](unsigned j) { return j * bits; });
   nir_value *ends = const_vec32(b, n, [&](unsigned j) { return (j + 1) * bits; });
   nir_value *fill = nir_builder_imm_int(b, k < 0 ? ~0ull : 0, bits);
   nir_value *zero = nir_builder_imm_int(b, 0, bits);
   // Picks per component: past the index the sign fill, at the index t, before it 0. For k = -1
   // and index 37 the components are 0, 0xffffffe0, ~0, ~0. Bits of a positive k pushed over a
   // component's end are lost, so callers may not pass a k that crosses one.
   nir_value *inner = nir_builder_alu_3src(b, nir_op_bcsel, nir_subgroup_alu2(b, nir_op_ult, index, starts), fill, t);
   return nir_builder_alu_3src(b, nir_op_bcsel, nir_subgroup_alu2(b, nir_op_ult, index, ends), inner, zero);
}

nir_value *nir_subgroup_build_cluster_mask(nir_build_ctx *b, unsigned n,
                                           const nir_subgroup_expand_options *o)
{
   const unsigned bits = o->ballot_bit_size;
   // Clears the bits that count inside a cluster, which leaves the index of the cluster's first
   // invocation: with n = 4, invocation 6 starts at 4.
   const uint32_t keep = ~(uint32_t)(n - 1);
   nir_value *inv = nir_subgroup_build_invocation(b);
   nir_value *start = keep == ~0u ? inv
                      : keep == 0 ? nir_build_imm32(b, 0)
                                  : nir_subgroup_alu2(b, nir_op_iand, inv, nir_build_imm32(b, keep));
   // A cluster no wider than a component lies within one, since its start is a multiple of its
   // size. For n = 4 and invocation 6 that is 15 << 4 = 0xf0.
   if (bits >= n) {
      // 2^n - 1 (every bit for a cluster as wide as 64 bits).
      const int64_t k = n >= 64 ? -1 : (int64_t)((1ull << n) - 1);
      return nir_subgroup_build_shifted_mask(b, k, start, o);
   }
   // A wider cluster covers whole components, which belong to it when their first bit rounds down
   // to the same start. With 32 bits, n = 64 and invocation 70, the components round to 0, 0, 64,
   // 64 and the last two are set.
   nir_value *c = const_vec32(b, o->ballot_components, [&](unsigned i) { return i * bits & keep; });
   return nir_builder_alu_3src(b, nir_op_bcsel, nir_subgroup_alu2(b, nir_op_ieq, c, start),
                               nir_builder_imm_int(b, all_ones(bits), bits),
                               nir_builder_imm_int(b, 0, bits));
}

nir_value *nir_ballot_bit_count_total(nir_build_ctx *b, nir_value *v)
{
   // The count is 32 bits wide per component whatever the width of v, so the sums below need no
   // conversion.
   nir_value *n = nir_builder_alu_1src(b, nir_op_bit_count, v);
   if (n->num_components == 1)
      return n;
   nir_value *sum = nir_builder_channel_of(b, n, 0);
   for (unsigned c = 1; c < n->num_components; c++)
      sum = nir_subgroup_alu2(b, nir_op_iadd, sum, nir_builder_channel_of(b, n, c));
   return sum;
}

nir_value *nir_subgroup_select_by_index(nir_build_ctx *b, nir_value *const *values,
                                        nir_value *index, unsigned first, unsigned end)
{
   return nir_build_select_by_index(b, values, index, first, end);
}

nir_value *nir_reshape_bit_vector(nir_build_ctx *b, nir_value *v, unsigned n, unsigned bit_size)
{
   if (v->num_components == n && v->bit_size == bit_size)
      return v;
   // Pad with zero constants of v's bit size up to n x bit_size bits, then take the bits.
   const unsigned s = v->bit_size, want = n * bit_size;
   std::vector<nir_value *> srcs = {v};
   for (unsigned have = v->num_components * s; have < want;) {
      unsigned k = (want - have + s - 1) / s;
      // Rounds the padding up to a vector width the IR has (1 to 5, 8 or 16). Going too far does
      // no harm, because only the first n components are taken out: from one 8-bit component to
      // 128 bits, 15 are needed and 16 are added.
      k = k > 8 ? 16 : k > 5 ? 8 : k;
      srcs.push_back(splat_const(b, k, s, 0));
      have += k * s;
   }
   return nir_builder_repack_bits(b, srcs.data(), (unsigned)srcs.size(), n, bit_size);
}

nir_value *nir_ballot_resize(nir_build_ctx *b, nir_value *v, unsigned n, unsigned bit_size)
{
   return nir_reshape_bit_vector(b, v, n, bit_size);
}

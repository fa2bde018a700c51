// Subgroup-operation expansion: the options record that chooses which subgroup intrinsics are
// rewritten (and into what), the pass, and the building blocks its rules share (masks, prefix
// fills, shuffle rounds, the read-invocation loop, ballot reshaping and scalarisation).
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_op_info.h"

// Bits of nir_subgroup_expand_options::flags_a.
namespace nir_subgroup_flags_a {
inline constexpr uint8_t scalarize_vectors = 0x01;
inline constexpr uint8_t votes_via_ballot = 0x02;
inline constexpr uint8_t votes_trivial = 0x04;
inline constexpr uint8_t vote_feq_via_read_first = 0x08;
inline constexpr uint8_t vote_ieq_via_read_first = 0x10;
inline constexpr uint8_t vote_bool_eq_via_read_first = 0x20;
inline constexpr uint8_t first_invocation_via_ballot = 0x40;
inline constexpr uint8_t read_first_via_read_invocation = 0x80;
} // namespace nir_subgroup_flags_a

// Bits of nir_subgroup_expand_options::flags_b.
namespace nir_subgroup_flags_b {
inline constexpr uint8_t expand_subgroup_masks = 0x01;
inline constexpr uint8_t relative_shuffles_to_shuffle = 0x02;
inline constexpr uint8_t split_64bit_data_moves = 0x04;
inline constexpr uint8_t shuffle_xor_to_masked_swizzle = 0x08;
inline constexpr uint8_t shuffle_to_read_invocation_loop = 0x10;
inline constexpr uint8_t quad_ops_to_shuffle = 0x20;
inline constexpr uint8_t dynamic_quad_broadcast = 0x40;
inline constexpr uint8_t dynamic_quad_broadcast_to_const = 0x80;
} // namespace nir_subgroup_flags_b

// Bits of nir_subgroup_expand_options::flags_c.
namespace nir_subgroup_flags_c {
inline constexpr uint8_t quad_votes_via_ballot = 0x01;
inline constexpr uint8_t elect_via_first_invocation = 0x02;
inline constexpr uint8_t read_invocation_to_cond = 0x04;
inline constexpr uint8_t rotate_to_shuffle = 0x08;
inline constexpr uint8_t clustered_rotate_to_shuffle = 0x10;
inline constexpr uint8_t ballot_bit_count_via_mbcnt = 0x20;
inline constexpr uint8_t inverse_ballot_via_bitfield_extract = 0x40;
inline constexpr uint8_t reduce_scan_via_shuffles = 0x80;
} // namespace nir_subgroup_flags_c

// Bits of nir_subgroup_expand_options::flags_d.
namespace nir_subgroup_flags_d {
inline constexpr uint8_t bool_reduce_scan_via_ballot = 0x01;
inline constexpr uint8_t bool_data_moves_via_ballot = 0x02;
} // namespace nir_subgroup_flags_d

struct nir_subgroup_expand_options {
   // Decides per instruction whether the pass looks at it; null: every intrinsic.
   nir_instr_filter_fn filter;
   const void *filter_data;
   // The fixed subgroup size, 0 when it is not known.
   uint8_t subgroup_size;
   // The ballot shape: components of ballot_bit_size bits, invocation i in bit
   // i % ballot_bit_size of component i / ballot_bit_size. The bit size is 8, 16, 32 or 64.
   uint8_t ballot_bit_size;
   uint8_t ballot_components;
   uint8_t flags_a;
   uint8_t flags_b;
   uint8_t flags_c;
   uint8_t flags_d;
};

// Rewrites the subgroup intrinsics the options select into forms the back end translates.
bool nir_pass_subgroup_ops_expand(nir_shader_ir *shader, const nir_subgroup_expand_options *options);
bool nir_subgroup_expand_filter(const nir_insn *insn, const void *options);
nir_value *nir_subgroup_expand_instr(nir_build_ctx *b, nir_insn *insn, void *options);

// ---- Building blocks ------------------------------------------------------------------------

// Small builders the expansion's sources share.
inline nir_value *nir_subgroup_alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}
inline nir_value *nir_subgroup_bcsel(nir_build_ctx *b, nir_value *c, nir_value *x, nir_value *y)
{
   return nir_builder_alu_3src(b, nir_op_bcsel, c, x, y);
}
// An invocation index or shift count as 32 bits.
inline nir_value *nir_subgroup_u32(nir_build_ctx *b, nir_value *v)
{
   return nir_builder_type_conversion(b, v, nir_type_uint, nir_type_uint32, 0);
}
// The first component of a constant, zero-extended; false for a value that is not one.
inline bool nir_subgroup_const_value(const nir_value *v, uint64_t *out)
{
   const nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_load_const)
      return false;
   *out = nir_const_slot_zext(nir_insn_as_load_const(p)->value[0], v->bit_size);
   return true;
}

// A new subgroup intrinsic of n components of bit_size bits (its instruction component count
// taken from the source that follows it, else from the result), emitted at the cursor.
nir_intrinsic_insn *nir_subgroup_build_intrinsic(nir_build_ctx *b, uint32_t id, nir_value *s0,
                                                 nir_value *s1, unsigned n, unsigned bit_size);
// A new 32-bit load_subgroup_invocation and load_subgroup_size.
// The result of such an intrinsic.
inline nir_value *nir_subgroup_build_value(nir_build_ctx *b, uint32_t id, nir_value *s0, nir_value *s1,
                                           unsigned n, unsigned bit_size)
{
   return &nir_subgroup_build_intrinsic(b, id, s0, s1, n, bit_size)->def;
}
nir_value *nir_subgroup_build_invocation(nir_build_ctx *b);
nir_value *nir_subgroup_build_size(nir_build_ctx *b);
// A ballot of a 1-bit value in the options' ballot shape.
nir_value *nir_subgroup_build_ballot(nir_build_ctx *b, nir_value *x,
                                     const nir_subgroup_expand_options *o);
// Two values of the ballot shape compared as wholes (ieq, or ball_iequal of the component
// count; with not_equal ine or bany_inequal).
nir_value *nir_ballot_compare(nir_build_ctx *b, nir_value *x, nir_value *y, bool not_equal);
// A value of the ballot shape compared with zero: true when every component is 0 (or, with
// not_equal, when any is not).
nir_value *nir_ballot_is_zero(nir_build_ctx *b, nir_value *v, bool not_equal);

// A scalar 64-bit subgroup intrinsic done as two 32-bit ones on the halves.
nir_value *nir_subgroup_split_64bit_op(nir_build_ctx *b, nir_intrinsic_insn *in);
// ior: every bit from the lowest set bit upward; any other opcode: the running exclusive-or of
// the bits at and below each position (within each ballot component).
nir_value *nir_ballot_prefix_fill(nir_build_ctx *b, nir_value *x, uint32_t op,
                                  const nir_subgroup_expand_options *o);
// Bits 0 to size - 1 of the ballot shape.
nir_value *nir_subgroup_build_active_mask(nir_build_ctx *b, const nir_subgroup_expand_options *o);
// The 64-bit constant k shifted left by the 32-bit index across the whole ballot shape (bits
// shifted in below are 0, the components above the index take k's sign).
nir_value *nir_subgroup_build_shifted_mask(nir_build_ctx *b, int64_t k, nir_value *index,
                                           const nir_subgroup_expand_options *o);
// The bits of the invocation's cluster of n (a power of two).
nir_value *nir_subgroup_build_cluster_mask(nir_build_ctx *b, unsigned n,
                                           const nir_subgroup_expand_options *o);
// The set bits of a ballot value, as one 32-bit count.
nir_value *nir_ballot_bit_count_total(nir_build_ctx *b, nir_value *v);
// values[index] among positions first to end - 1, as a tree of signed-compare selects.
nir_value *nir_subgroup_select_by_index(nir_build_ctx *b, nir_value *const *values,
                                        nir_value *index, unsigned first, unsigned end);
// The bits of v (as a bit vector) as n components of bit_size bits: bits past v's end are 0,
// bits past n x bit_size dropped.
nir_value *nir_reshape_bit_vector(nir_build_ctx *b, nir_value *v, unsigned n, unsigned bit_size);
// A ballot value converted to n components of bit_size bits (widened with zeros first).
nir_value *nir_ballot_resize(nir_build_ctx *b, nir_value *v, unsigned n, unsigned bit_size);

// A shuffle (value source 0, index source 1) as a loop of uniform reads.
nir_value *nir_subgroup_read_invocation_loop(nir_build_ctx *b, nir_intrinsic_insn *in);
// vote_feq / vote_ieq as comparisons with the first invocation's value.
nir_value *nir_subgroup_vote_eq_via_read_first(nir_build_ctx *b, nir_intrinsic_insn *in);
// vote_any of x (with invert, vote_all), over the subgroup or only the quad, via a ballot.
nir_value *nir_subgroup_vote_via_ballot(nir_build_ctx *b, nir_value *x,
                                        const nir_subgroup_expand_options *o, bool quad,
                                        bool invert);
// reduce, inclusive_scan and exclusive_scan as rounds of shuffles.
nir_value *nir_subgroup_reduce_scan_via_shuffles(nir_build_ctx *b, nir_intrinsic_insn *in,
                                                 const nir_subgroup_expand_options *o);
// The same of 1-bit values with iand, ior or ixor as ballot arithmetic.
nir_value *nir_subgroup_bool_reduce_scan_via_ballot(nir_build_ctx *b, nir_intrinsic_insn *in,
                                                    const nir_subgroup_expand_options *o);
// A relative shuffle, a quad operation or a rotate as a shuffle at the computed invocation
// (or a shuffle_xor as a masked swizzle, when the options say so).
nir_value *nir_subgroup_to_plain_shuffle(nir_build_ctx *b, nir_intrinsic_insn *in,
                                         const nir_subgroup_expand_options *o);
// The intrinsic done per component (or per 32-bit word of packed 8- and 16-bit components,
// when packing is allowed).
nir_value *nir_subgroup_scalarize_op(nir_build_ctx *b, nir_intrinsic_insn *in, bool packing_allowed);
// A data move of a 1-bit value through a ballot.
nir_value *nir_subgroup_bool_move_via_ballot(nir_build_ctx *b, nir_intrinsic_insn *in,
                                             const nir_subgroup_expand_options *o);

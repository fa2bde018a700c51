// 64-bit integer lowering: the filters that pick the instructions the option word selects, and
// the per-instruction expansion into operations on the two 32-bit words. 64-bit operations an
// expansion builds are lowered in turn by the walker when the filter accepts them.
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_lower_64bit.h"

using namespace nir_lower_64bit_ops;

namespace {


// The walker hands its data pointer through untyped, and it must point to the compiler options.
// With null options the word is 0, so no lowering is selected.
uint32_t lowering_of(const void *data)
{
   return data ? static_cast<const nir_compiler_options *>(data)->lower_int64_options : 0;
}

// The value whose bit size decides whether an ALU instruction is a 64-bit one.
const nir_value *deciding_value(const nir_alu_insn *alu)
{
   // The cases that look at a source are those whose result size says nothing about the operation:
   // a comparison yields a boolean, a bit count or bit search a 32-bit number, and a narrowing or
   // int-to-float conversion the destination size. For bcsel, source 0 is only the condition, so a
   // data source is read. Widening operations such as i2i64 or umul_2x32_64 fall to the default,
   // where the 64-bit result decides.
   switch (alu->op) {
   case nir_op_bcsel: return alu->src[1].src.value;
   case nir_op_ieq: case nir_op_ine: case nir_op_ilt: case nir_op_ige: case nir_op_ult:
   case nir_op_uge: case nir_op_bit_count: case nir_op_find_lsb: case nir_op_ufind_msb:
   case nir_op_i2f16: case nir_op_i2f32: case nir_op_i2f64: case nir_op_u2f16: case nir_op_u2f32:
   case nir_op_u2f64: case nir_op_i2i8: case nir_op_i2i16: case nir_op_i2i32: case nir_op_u2u8:
   case nir_op_u2u16: case nir_op_u2u32:
      return alu->src[0].src.value;
   default: return &alu->def;
   }
}

// These intrinsics carry a value between invocations without computing on it, so each 32-bit word
// can travel separately.
bool is_data_movement(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_horizontal:
   case nir_intrinsic_quad_swap_vertical: case nir_intrinsic_quad_swap_diagonal:
   case nir_intrinsic_read_invocation: case nir_intrinsic_read_first_invocation:
   case nir_intrinsic_rotate: case nir_intrinsic_shuffle: case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_down: case nir_intrinsic_shuffle_xor:
   case nir_intrinsic_shuffle_korva: case nir_intrinsic_shuffle_up_korva:
   case nir_intrinsic_shuffle_down_korva:
      return true;
   default: return false;
   }
}

bool is_scan(uint32_t id)
{
   return id == nir_intrinsic_reduce || id == nir_intrinsic_inclusive_scan ||
          id == nir_intrinsic_exclusive_scan;
}

// Sorts the subgroup intrinsics by the option bit that governs them. Lowering_intrinsic relies on
// this choice: the reductions that reach it are bitwise ones or iadd. Other 64-bit reductions,
// such as a minimum, are left alone because their words cannot be reduced independently.
bool intrinsic_selected(const nir_intrinsic_insn *in, uint32_t lowering)
{
   const uint32_t id = in->intrinsic;
   if (is_data_movement(id))
      return in->def.bit_size == 64 && (lowering & nir_int64_lower_subgroup_shuffle);
   if (is_scan(id)) {
      if (in->def.bit_size != 64)
         return false;
      switch (nir_intrinsic_reduction_op(in)) {
      case nir_op_iand: case nir_op_ior: case nir_op_ixor:
         return (lowering & nir_int64_lower_scan_logic) != 0;
      case nir_op_iadd: return (lowering & nir_int64_lower_scan_iadd) != 0;
      default: return false;
      }
   }
   if (id == nir_intrinsic_vote_ieq)
      return in->src[0].value->bit_size == 64 && (lowering & nir_int64_lower_vote_ieq);
   return false;
}

// The piece of x selected by the constant c of an 8- or 16-bit extract, as the 64-bit result.
nir_value *lower_extract_component(nir_build_ctx *b, uint32_t op, nir_value *x, uint64_t c)
{
   // A 32-bit word holds four bytes or two 16-bit halves. For extract_u8 with c = 5, 5 >= 4 picks
   // the high word and 5 % 4 = 1 picks its second byte.
   const unsigned per_word = op == nir_op_extract_u8 || op == nir_op_extract_i8 ? 4 : 2;
   nir_value *word = c < per_word ? nir_lo32(b, x) : nir_hi32(b, x);
   nir_value *piece = alu2(b, op, word, imm32(b, (int64_t)(c % per_word)));
   // The unsigned piece is already zero-extended to 32 bits, so the high word is 0. The signed
   // piece has to spread its sign through the high word as well.
   if (op == nir_op_extract_u8 || op == nir_op_extract_u16)
      return nir_pack64(b, piece, imm32(b, 0));
   return nir_int64_build_i2i64(b, piece);
}

// Extracts read a constant piece index per component; a non-constant one is left alone.
nir_value *lower_extract(nir_build_ctx *b, nir_alu_insn *alu, nir_value *x)
{
   const nir_alu_operand &c = alu->src[1];
   nir_insn *producer = nir_value_producer(c.src.value);
   // The choice of word is made while building the code, so it needs the index now. The null
   // return becomes NIR_INSTR_UNCHANGED in nir_int64_lower_instr.
   if (producer->kind != nir_insn_load_const)
      return nullptr;
   const nir_load_const_insn *k = nir_insn_as_load_const(producer);
   const unsigned n = alu->def.num_components;
   nir_scalar_pick picks[16];
   for (unsigned i = 0; i < n; i++) {
      // The constant is read through the operand's own swizzle, while x has had its swizzle
      // applied already and is read at channel i directly.
      const uint64_t index = k->value[c.swizzle[i]].u64;
      picks[i] = {lower_extract_component(b, alu->op, nir_builder_channel_of(b, x, i), index), 0};
   }
   return n == 1 ? picks[0].value : nir_builder_vec_from_scalars(b, picks, n);
}

// Signed division and remainders from the unsigned division of the magnitudes.
nir_value *lower_signed_divmod(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   nir_value *q, *r;
   // The magnitudes are treated as unsigned, so the most negative value works too: its iabs wraps
   // to the same bits, which read unsigned are 2^63.
   nir_int64_build_udivmod(b, alu1(b, nir_op_iabs, x), alu1(b, nir_op_iabs, y), &q, &r);
   // The sign of a 64-bit value is the sign of its high word, so 32-bit comparisons are enough.
   nir_value *x_neg = alu2(b, nir_op_ilt, nir_hi32(b, x), imm32(b, 0));
   nir_value *y_neg = alu2(b, nir_op_ilt, nir_hi32(b, y), imm32(b, 0));
   if (op == nir_op_idiv)
      return alu3(b, nir_op_bcsel, alu2(b, nir_op_ine, x_neg, y_neg), alu1(b, nir_op_ineg, q), q);
   // irem takes the sign of the dividend; imod that of the divisor.
   nir_value *rs = alu3(b, nir_op_bcsel, x_neg, alu1(b, nir_op_ineg, r), r);
   if (op == nir_op_irem)
      return rs;
   // imod moves a remainder of the wrong sign by one divisor. For -7 and 3, r is 1 and rs is -1;
   // the signs differ, so the result is -1 + 3 = 2. A zero remainder must bypass this, or -6 and 3
   // would give 3 instead of 0.
   nir_value *zero = nir_builder_imm_int(b, 0, 64);
   nir_value *m = alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, x_neg, y_neg), rs,
                       alu2(b, nir_op_iadd, rs, y));
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, rs, zero), zero, m);
}

nir_value *lower_minmax(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y,
                        uint32_t lowering)
{
   // One less-than serves all four operations: min takes x when x < y, and max takes y. When
   // comparisons are lowered too, the word-wise form is built here directly; otherwise a plain
   // 64-bit comparison is emitted.
   const uint32_t cmp = op == nir_op_imin || op == nir_op_imax ? nir_op_ilt : nir_op_ult;
   nir_value *c = (lowering & nir_int64_lower_icmp) ? nir_int64_build_compare(b, cmp, x, y)
                                                    : alu2(b, cmp, x, y);
   const bool is_min = op == nir_op_imin || op == nir_op_umin;
   return is_min ? alu3(b, nir_op_bcsel, c, x, y) : alu3(b, nir_op_bcsel, c, y, x);
}

nir_value *lower_bitfield_extract(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *offset,
                                  nir_value *bits)
{
   // The field is pushed up against bit 63 to drop the bits above it, then shifted down to bit 0,
   // arithmetically for the signed form so its top bit is extended. With offset 8 and 16 bits, the
   // shifts are left by 40 and right by 48.
   nir_value *left = alu2(b, nir_op_isub, alu2(b, nir_op_isub, imm32(b, 64), bits), offset);
   nir_value *t = alu2(b, nir_op_ishl, x, left);
   nir_value *e = alu2(b, op == nir_op_ibitfield_extract ? nir_op_ishr : nir_op_ushr, t,
                       alu2(b, nir_op_isub, imm32(b, 64), bits));
   // A width of 0 would need a right shift by 64, which a 64-bit shift cannot express as its count
   // is taken modulo 64, so the zero result is selected explicitly.
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, bits, imm32(b, 0)),
               nir_builder_imm_int(b, 0, 64), e);
}

// Returns the replacement value, or null when the instruction is to stay as it is. Some cases work
// on the words at once; others build simpler 64-bit operations and depend on the walker to lower
// those further.
nir_value *lower_alu(nir_build_ctx *b, nir_alu_insn *alu, uint32_t lowering)
{
   // Inputs the operation does not have stay null, so y and s[2] may be used only in cases whose
   // operation has that many sources.
   nir_value *s[NIR_MAX_ALU_INPUTS] = {};
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      s[i] = nir_builder_swizzle_to(b, alu, i);
   nir_value *x = s[0], *y = s[1];
   switch (alu->op) {
   case nir_op_iand: case nir_op_ior: case nir_op_ixor:
      return nir_int64_build_iand(b, alu->op, x, y);
   case nir_op_inot:
      return nir_pack64(b, alu1(b, nir_op_inot, nir_lo32(b, x)), alu1(b, nir_op_inot, nir_hi32(b, x)));
   case nir_op_bitfield_select:
      return nir_pack64(b, alu3(b, nir_op_bitfield_select, nir_lo32(b, x), nir_lo32(b, y), nir_lo32(b, s[2])),
                        alu3(b, nir_op_bitfield_select, nir_hi32(b, x), nir_hi32(b, y), nir_hi32(b, s[2])));
   case nir_op_bcsel: return nir_int64_build_select(b, x, y, s[2]);
   case nir_op_iadd: return nir_int64_build_iadd(b, x, y);
   case nir_op_isub: return nir_int64_build_isub(b, x, y);
   case nir_op_ineg: return nir_int64_build_isub(b, nir_builder_imm_int(b, 0, 64), x);
   case nir_op_iabs:
      return alu3(b, nir_op_bcsel, alu2(b, nir_op_ilt, nir_hi32(b, x), imm32(b, 0)),
                  alu1(b, nir_op_ineg, x), x);
   case nir_op_isign: {
      nir_value *hi = nir_hi32(b, x);
      // The arithmetic shift gives -1 for a negative value and 0 otherwise, which is already the
      // right high word. Or-ing the nonzero flag into the low word gives 1 for positive values, 0
      // for zero, and leaves -1 unchanged.
      nir_value *sign = alu2(b, nir_op_ishr, hi, imm32(b, 31));
      nir_value *nonzero = alu2(b, nir_op_ine, alu2(b, nir_op_ior, nir_lo32(b, x), hi), imm32(b, 0));
      return nir_pack64(b, alu2(b, nir_op_ior, sign, alu1(b, nir_op_b2i32, nonzero)), sign);
   }
   case nir_op_ieq: case nir_op_ine: case nir_op_ilt: case nir_op_ige: case nir_op_ult:
   case nir_op_uge:
      return nir_int64_build_compare(b, alu->op, x, y);
   case nir_op_imin: case nir_op_imax: case nir_op_umin: case nir_op_umax:
      return lower_minmax(b, alu->op, x, y, lowering);
   case nir_op_imul: case nir_op_amul: {
      nir_value *xl = nir_lo32(b, x), *yl = nir_lo32(b, y);
      nir_value *p = alu2(b, nir_op_umul_2x32_64, xl, yl);
      // Modulo 2^64 the cross products affect only the high word, and the product of the two high
      // words falls out entirely. Only the low-by-low product needs its full 64 bits.
      nir_value *cross = alu2(b, nir_op_iadd, alu2(b, nir_op_imul, xl, nir_hi32(b, y)),
                              alu2(b, nir_op_imul, nir_hi32(b, x), yl));
      return nir_pack64(b, nir_lo32(b, p), alu2(b, nir_op_iadd, nir_hi32(b, p), cross));
   }
   case nir_op_imul_2x32_64:
      // The low 32 bits of a product are the same for signed and unsigned factors, so only the
      // high half needs the signed or unsigned multiply.
      return nir_pack64(b, alu2(b, nir_op_imul, x, y), alu2(b, nir_op_imul_high, x, y));
   case nir_op_umul_2x32_64:
      return nir_pack64(b, alu2(b, nir_op_imul, x, y), alu2(b, nir_op_umul_high, x, y));
   case nir_op_imul_high: case nir_op_umul_high:
      return nir_int64_build_mul_high(b, x, y, alu->op == nir_op_imul_high);
   case nir_op_udiv: case nir_op_umod: {
      nir_value *q, *r;
      // One expansion produces both quotient and remainder; the one not returned is left without
      // uses.
      nir_int64_build_udivmod(b, x, y, &q, &r);
      return alu->op == nir_op_udiv ? q : r;
   }
   case nir_op_idiv: case nir_op_irem: case nir_op_imod:
      return lower_signed_divmod(b, alu->op, x, y);
   case nir_op_ishl: return nir_int64_build_ishl(b, x, y);
   case nir_op_ishr: return nir_int64_build_ishr(b, x, y);
   case nir_op_ushr: return nir_int64_build_ushr(b, x, y);
   case nir_op_ufind_msb: return nir_int64_build_ufind_msb(b, x);
   case nir_op_find_lsb:
      // find_lsb gives -1 for a zero word, which as unsigned loses to any real position in the
      // umin. Or-ing 32 adds 32 to a position in 0..31 but leaves -1 intact, so a zero input still
      // gives -1. With low word 0 and high word 4, the result is 2 | 32 = 34.
      return alu2(b, nir_op_umin, alu1(b, nir_op_find_lsb, nir_lo32(b, x)),
                  alu2(b, nir_op_ior, alu1(b, nir_op_find_lsb, nir_hi32(b, x)), imm32(b, 32)));
   case nir_op_bit_count:
      return alu2(b, nir_op_iadd, alu1(b, nir_op_bit_count, nir_lo32(b, x)),
                  alu1(b, nir_op_bit_count, nir_hi32(b, x)));
   case nir_op_bitfield_reverse:
      // Reversing 64 bits also swaps the words, so the reversed high word becomes the low one.
      return nir_pack64(b, alu1(b, nir_op_bitfield_reverse, nir_hi32(b, x)),
                        alu1(b, nir_op_bitfield_reverse, nir_lo32(b, x)));
   case nir_op_ibitfield_extract: case nir_op_ubitfield_extract:
      return lower_bitfield_extract(b, alu->op, x, y, s[2]);
   case nir_op_extract_u8: case nir_op_extract_i8: case nir_op_extract_u16: case nir_op_extract_i16:
      return lower_extract(b, alu, x);
   case nir_op_i2i8: case nir_op_i2i16: case nir_op_u2u8: case nir_op_u2u16:
      return alu1(b, alu->op, nir_lo32(b, x));
   case nir_op_i2i32: case nir_op_u2u32: return nir_lo32(b, x);
   case nir_op_i2i64: return nir_int64_build_i2i64(b, x);
   case nir_op_u2u64: {
      if (x->bit_size == 64)
         return x;
      // The packed words must be 32 bits wide, so a narrower source is widened first.
      nir_value *v = x->bit_size < 32 ? alu1(b, nir_op_u2u32, x) : x;
      return nir_pack64(b, v, imm32(b, 0));
   }
   case nir_op_b2i64: return nir_int64_build_b2i64(b, x);
   case nir_op_i2f16: case nir_op_i2f32: case nir_op_i2f64:
      return nir_int64_build_to_float(b, x, alu->def.bit_size, true, lowering);
   case nir_op_u2f16: case nir_op_u2f32: case nir_op_u2f64:
      return nir_int64_build_to_float(b, x, alu->def.bit_size, false, lowering);
   case nir_op_f2i64: case nir_op_f2u64:
      return nir_int64_build_float_to_int(b, x, alu->op == nir_op_f2i64);
   default: return nullptr;
   }
}

// Expects an intrinsic that intrinsic_selected accepted, as the kinds are told apart here by
// elimination.
nir_value *lower_intrinsic(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_value *x = in->src[0].value;
   if (in->intrinsic == nir_intrinsic_vote_ieq) {
      // All invocations agree on a 64-bit value exactly when they agree on both of its words, so
      // two 32-bit votes are combined with an and.
      nir_value *words[2] = {nir_lo32(b, x), nir_hi32(b, x)};
      nir_value *votes[2];
      for (unsigned w = 0; w < 2; w++) {
         nir_intrinsic_insn *v = nir_intrinsic_alloc(b->shader, nir_intrinsic_vote_ieq);
         v->num_components = words[w]->num_components;
         v->src[0].value = words[w];
         nir_value_setup(&v->insn, &v->def, 1, 1);
         nir_builder_emit_instr(b, &v->insn);
         votes[w] = &v->def;
      }
      return alu2(b, nir_op_iand, votes[0], votes[1]);
   }
   // The data-movement test comes first so that the reduction op is read only from intrinsics that
   // carry one. Bitwise reductions have no carry between the words and can be split like data
   // movement.
   if (is_data_movement(in->intrinsic) || nir_intrinsic_reduction_op(in) != nir_op_iadd)
      return nir_int64_split_subgroup_op(b, in, x);

   // An iadd scan of three pieces of 24, 24 and 16 bits, whose sums over a subgroup cannot
   // overflow 32 bits, put together again in 64 bits.
   const unsigned num_srcs = nir_intrinsic_table[in->intrinsic].num_srcs;
   // In a subgroup of 128, a 24-bit piece sums to less than 2^31. Splitting into two 32-bit words
   // instead would lose the carries out of the low word. The top piece needs no mask, as the shift
   // by 48 leaves only 16 bits.
   nir_value *mask = nir_builder_imm_int(b, 0xffffff, 64);
   nir_value *pieces[3] = {
      alu1(b, nir_op_u2u32, alu2(b, nir_op_iand, x, mask)),
      alu1(b, nir_op_u2u32, alu2(b, nir_op_iand, alu2(b, nir_op_ushr, x, imm32(b, 24)), mask)),
      alu1(b, nir_op_u2u32, alu2(b, nir_op_ushr, x, imm32(b, 48))),
   };
   nir_value *sums[3];
   for (unsigned p = 0; p < 3; p++) {
      nir_intrinsic_insn *scan = nir_intrinsic_alloc(b->shader, in->intrinsic);
      scan->num_components = in->num_components;
      nir_intrinsic_set_reduction_op(scan, nir_op_iadd);
      // The cluster size is copied for reduce alone; the two scans are built without one.
      if (in->intrinsic == nir_intrinsic_reduce)
         nir_intrinsic_set_cluster_size(scan, nir_intrinsic_cluster_size(in));
      scan->src[0].value = pieces[p];
      for (unsigned s = 1; s < num_srcs; s++)
         scan->src[s].value = in->src[s].value;
      nir_value_setup(&scan->insn, &scan->def, in->def.num_components, 32);
      nir_builder_emit_instr(b, &scan->insn);
      sums[p] = &scan->def;
   }
   // Each sum is widened before its shift so that bits above its piece carry into the next one.
   // Overflow past bit 63 drops out, as in a 64-bit addition: two invocations holding -1 give sums
   // 0x1fffffe, 0x1fffffe and 0x1fffe, which recombine to -2.
   nir_value *r = alu1(b, nir_op_u2u64, sums[0]);
   r = alu2(b, nir_op_iadd, r, alu2(b, nir_op_ishl, alu1(b, nir_op_u2u64, sums[1]), imm32(b, 24)));
   return alu2(b, nir_op_iadd, r, alu2(b, nir_op_ishl, alu1(b, nir_op_u2u64, sums[2]), imm32(b, 48)));
}

} // namespace

bool nir_int64_lower_filter(const nir_insn *insn, const void *data)
{
   const uint32_t lowering = lowering_of(data);
   if (insn->kind == nir_insn_intrinsic)
      return intrinsic_selected(nir_insn_as_intrinsic(insn), lowering);
   if (insn->kind != nir_insn_alu)
      return false;
   const nir_alu_insn *alu = nir_insn_as_alu(insn);
   // With keep_amul set, an amul stays whole even when 64-bit multiplication is otherwise lowered.
   if (alu->op == nir_op_amul && data && static_cast<const nir_compiler_options *>(data)->algebraic.keep_amul)
      return false;
   // Both conditions are needed: the option word selects the operation, and the deciding value
   // confirms that this instance is a 64-bit one.
   return deciding_value(alu)->bit_size == 64 && (nir_int64_option_of_op(alu->op) & lowering);
}

// A narrower filter that accepts only conversions between floats and 64-bit integers, and only
// under their own option bit. The 64-bit side is the result for float-to-int and the source for
// int-to-float.
bool nir_int64_conversion_filter(const nir_insn *insn, const void *data)
{
   if (insn->kind != nir_insn_alu || !(lowering_of(data) & nir_int64_lower_conversions))
      return false;
   const nir_alu_insn *alu = nir_insn_as_alu(insn);
   switch (alu->op) {
   case nir_op_f2i64: case nir_op_f2u64: return alu->def.bit_size == 64;
   case nir_op_i2f16: case nir_op_i2f32: case nir_op_i2f64: case nir_op_u2f16: case nir_op_u2f32:
   case nir_op_u2f64:
      return alu->src[0].src.value->bit_size == 64;
   default: return false;
   }
}

// Shared by both passes; data must be the same options pointer the filter received, since
// lower_alu consults the option word again for min, max and float conversions.
nir_value *nir_int64_lower_instr(nir_build_ctx *b, nir_insn *insn, void *data)
{
   if (insn->kind == nir_insn_intrinsic)
      return lower_intrinsic(b, nir_insn_as_intrinsic(insn));
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   // Float operations built for a conversion take over the controls of the instruction being
   // replaced.
   b->fp_math_ctrl = nir_alu_fp_math_ctrl(alu);
   nir_value *r = lower_alu(b, alu, lowering_of(data));
   return r ? r : NIR_INSTR_UNCHANGED;
}

bool nir_pass_lower_int64(nir_shader_ir *shader)
{
   // The const is cast away only to fit the callback's untyped pointer; the filter and lowering_of
   // turn it back into a pointer to const options.
   return nir_shader_run_instr_callback(shader, nir_int64_lower_filter, nir_int64_lower_instr,
                                        const_cast<nir_compiler_options *>(shader->options));
}

// Integer arithmetic that the conversion expansions build in 64 bits is not accepted by this
// filter, so it remains 64-bit after this pass.
bool nir_pass_lower_int64_conversions(nir_shader_ir *shader)
{
   return nir_shader_run_instr_callback(shader, nir_int64_conversion_filter, nir_int64_lower_instr,
                                        const_cast<nir_compiler_options *>(shader->options));
}

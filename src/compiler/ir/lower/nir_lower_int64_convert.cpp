// Conversions between 64-bit integers and floats on 32-bit words, and 64-bit subgroup
// operations done word by word.
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_lower_64bit.h"

using namespace nir_lower_64bit_ops;

namespace {


// 64-bit operations built lowered when the lowering word selects their family, so that the
// conversion-only entry leaves no 64-bit integer operation behind that the word selects.
struct ops64 {
   nir_build_ctx *b;
   uint32_t lowering;

   bool has(uint32_t bit) const { return (lowering & bit) != 0; }
   nir_value *cmp(uint32_t op, nir_value *x, nir_value *y) const
   {
      return has(nir_int64_lower_icmp) ? nir_int64_build_compare(b, op, x, y) : alu2(b, op, x, y);
   }
   nir_value *logic(uint32_t op, nir_value *x, nir_value *y) const
   {
      return has(nir_int64_lower_logic) ? nir_int64_build_iand(b, op, x, y) : alu2(b, op, x, y);
   }
   nir_value *add(nir_value *x, nir_value *y) const
   {
      return has(nir_int64_lower_iadd) ? nir_int64_build_iadd(b, x, y) : alu2(b, nir_op_iadd, x, y);
   }
   nir_value *sub(nir_value *x, nir_value *y) const
   {
      return has(nir_int64_lower_iadd) ? nir_int64_build_isub(b, x, y) : alu2(b, nir_op_isub, x, y);
   }
   nir_value *shift(uint32_t op, nir_value *x, nir_value *s) const
   {
      if (!has(nir_int64_lower_shift))
         return alu2(b, op, x, s);
      return op == nir_op_ishl   ? nir_int64_build_ishl(b, x, s)
             : op == nir_op_ushr ? nir_int64_build_ushr(b, x, s)
                                 : nir_int64_build_ishr(b, x, s);
   }
   nir_value *iabs(nir_value *x) const
   {
      return has(nir_int64_lower_iabs) ? nir_int64_build_iabs(b, x, lowering)
                                       : alu1(b, nir_op_iabs, x);
   }
   nir_value *ufind_msb(nir_value *x) const
   {
      return has(nir_int64_lower_ufind_msb) ? nir_int64_build_ufind_msb(b, x)
                                            : alu1(b, nir_op_ufind_msb, x);
   }
   nir_value *low_word(nir_value *x) const
   {
      return has(nir_int64_lower_conversions) ? nir_lo32(b, x) : alu1(b, nir_op_u2u32, x);
   }
   nir_value *b2i64(nir_value *x) const
   {
      return has(nir_int64_lower_conversions) ? nir_int64_build_b2i64(b, x)
                                              : alu1(b, nir_op_b2i64, x);
   }
   nir_value *imm64(uint64_t v) const { return nir_builder_imm_int(b, v, 64); }
};

// The float-controls bit that asks round toward zero for floats of a bit size.
uint32_t rtz_bit(unsigned bit_size)
{
   return bit_size == 16 ? 0x200 : bit_size == 32 ? 0x400 : 0x800;
}

} // namespace

nir_value *nir_int64_build_to_float(nir_build_ctx *b, nir_value *x, unsigned bit_size,
                                    bool is_signed, uint32_t lowering)
{
   const ops64 o = {b, lowering};
   nir_value *sign = nullptr;
   if (is_signed) {
      sign = alu3(b, nir_op_bcsel, o.cmp(nir_op_ilt, x, o.imm64(0)),
                  nir_builder_imm_float(b, -1.0, bit_size), nir_builder_imm_float(b, 1.0, bit_size));
      x = o.iabs(x);
   }
   nir_value *e = o.ufind_msb(x);
   const int mant = bit_size == 32 ? 23 : bit_size == 64 ? 52 : 10;

   // Keep the mant + 1 leading bits; the bits below them decide the rounding.
   nir_value *discard = alu2(b, nir_op_imax, alu2(b, nir_op_isub, e, imm32(b, mant)), imm32(b, 0));
   nir_value *sig = o.shift(nir_op_ushr, x, discard);
   if (mant < 32)
      sig = o.low_word(sig);

   const uint32_t fp_mode = b->shader ? b->shader->info.float_controls_execution_mode : 0;
   if (!(fp_mode & rtz_bit(bit_size))) {
      // Round to nearest, ties to even.
      nir_value *lsb = o.shift(nir_op_ishl, o.imm64(1), discard);
      nir_value *half = o.shift(nir_op_ishr, lsb, imm32(b, 1));
      nir_value *rem = o.logic(nir_op_iand, x, o.sub(lsb, o.imm64(1)));
      nir_value *halfway = alu2(b, nir_op_iand, o.cmp(nir_op_ieq, rem, half),
                                alu2(b, nir_op_ine, discard, imm32(b, 0)));
      nir_value *odd = o.cmp(nir_op_ine, o.logic(nir_op_iand, x, lsb), o.imm64(0));
      nir_value *up = alu2(b, nir_op_ior, o.cmp(nir_op_ilt, half, rem),
                           alu2(b, nir_op_iand, halfway, odd));
      sig = bit_size == 64 ? o.add(sig, o.b2i64(up)) : alu2(b, nir_op_iadd, sig, alu1(b, nir_op_b2i32, up));
   }

   nir_value *result;
   if (bit_size != 64) {
      const uint32_t conv = bit_size == 16 ? nir_op_u2f16 : nir_op_u2f32;
      result = alu2(b, nir_op_fmul, alu1(b, conv, sig), alu1(b, nir_op_fexp2, alu1(b, conv, discard)));
   } else {
      // Place the leading one at bit 52; a rounding that carried into bit 53 shifts back once.
      nir_value *shift = alu2(b, nir_op_imax, alu2(b, nir_op_isub, imm32(b, 52), e), imm32(b, 0));
      nir_value *v = o.shift(nir_op_ishl, sig, shift);
      nir_value *carry = alu1(b, nir_op_b2i32, alu2(b, nir_op_uge, nir_hi32(b, v), imm32(b, 0x200000)));
      v = o.shift(nir_op_ishr, v, carry);
      e = alu2(b, nir_op_iadd, e, carry);
      nir_value *biased = alu3(b, nir_op_bcsel, alu2(b, nir_op_ilt, e, imm32(b, 0)), imm32(b, 0),
                               alu2(b, nir_op_iadd, e, imm32(b, 1023)));
      // The exponent overwrites the implicit leading one.
      result = nir_pack64(b, nir_lo32(b, v),
                          nir_builder_alu_4src(b, nir_op_bitfield_insert, nir_hi32(b, v), biased,
                                               imm32(b, 20), imm32(b, 11)));
   }
   if (is_signed)
      result = alu2(b, nir_op_fmul, result, sign);
   return result;
}

nir_value *nir_int64_build_float_to_int(nir_build_ctx *b, nir_value *x, bool is_signed)
{
   nir_value *sign = is_signed ? alu1(b, nir_op_fsign, x) : nullptr;
   nir_value *t = alu1(b, nir_op_ftrunc, x);
   if (is_signed)
      t = alu1(b, nir_op_fabs, t);
   nir_value *r;
   if (t->bit_size < 32) {
      r = nir_pack64(b, alu1(b, nir_op_f2u32, t), imm32(b, 0));
   } else {
      // The high word is the integral part of t / 2^32, the low word what remains. Scaling by
      // a power of two, truncating and subtracting are exact, where a remainder operation
      // whose quotient is rounded to single precision loses the low word of large values.
      nir_value *word = nir_builder_imm_float(b, 4294967296.0, t->bit_size);
      nir_value *high = alu1(b, nir_op_ftrunc,
                             alu2(b, nir_op_fmul, t, nir_builder_imm_float(b, 1.0 / 4294967296.0, t->bit_size)));
      nir_value *low = alu2(b, nir_op_fsub, t, alu2(b, nir_op_fmul, high, word));
      r = nir_pack64(b, alu1(b, nir_op_f2u32, low), alu1(b, nir_op_f2u32, high));
   }
   if (is_signed)
      r = alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, sign, nir_builder_imm_float(b, 0.0, x->bit_size)),
               alu1(b, nir_op_ineg, r), r);
   return r;
}

nir_value *nir_int64_split_subgroup_op(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *x)
{
   const unsigned num_srcs = nir_intrinsic_table[in->intrinsic].num_srcs;
   nir_value *words[2] = {nir_lo32(b, x), nir_hi32(b, x)};
   nir_value *out[2];
   for (unsigned w = 0; w < 2; w++) {
      nir_intrinsic_insn *copy = nir_intrinsic_alloc(b->shader, in->intrinsic);
      copy->num_components = in->num_components;
      for (unsigned k = 0; k < NIR_INTRINSIC_INDEX_WORDS; k++)
         copy->const_index[k] = in->const_index[k];
      copy->src[0].value = words[w];
      for (unsigned s = 1; s < num_srcs; s++)
         copy->src[s].value = in->src[s].value;
      nir_value_setup(&copy->insn, &copy->def, in->def.num_components, 32);
      nir_builder_emit_instr(b, &copy->insn);
      out[w] = &copy->def;
   }
   return nir_pack64(b, out[0], out[1]);
}

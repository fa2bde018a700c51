// frexp lowering: the exponent and significand of frexp read straight from the IEEE bits.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

nir_value *imm(nir_build_ctx *b, int64_t v, unsigned bits)
{
   return nir_builder_imm_int(b, (uint64_t)v, bits);
}
nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}
nir_value *alu3(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y, nir_value *z)
{
   return nir_builder_alu_3src(b, op, x, y, z);
}

// The unbiased exponent plus one (0 for a zero); denormals read as exponent field 0.
nir_value *build_frexp_exp(nir_build_ctx *b, nir_value *x)
{
   const unsigned bits = x->bit_size;
   nir_value *t = nir_builder_alu_1src(b, nir_op_fabs, x);
   // The bias term depends on this test so that a zero gives exponent 0 instead of the lowest
   // exponent. The comparison is unordered, so a NaN also takes the bias.
   nir_value *nz = alu2(b, nir_op_fneu, t, nir_builder_imm_float(b, 0.0, bits));
   if (bits == 64) {
      // With the sign cleared by fabs, shifting the high word right by 20 leaves just the 11-bit
      // exponent field. For 1.0 the field is 1023, and 1023 - 1022 = 1 because 1.0 is 0.5 * 2^1.
      nir_value *hi = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_y, t);
      return alu2(b, nir_op_iadd, alu2(b, nir_op_ushr, hi, imm(b, 20, 32)),
                  alu3(b, nir_op_bcsel, nz, imm(b, -1022, 32), imm(b, 0, 32)));
   }
   if (bits == 16) {
      // The sum is formed in 16 bits to match t, then sign-extended, since the exponent result is
      // 32 bits wide whatever the float size.
      nir_value *r = alu2(b, nir_op_iadd, alu2(b, nir_op_ushr, t, imm(b, 10, 32)),
                          alu3(b, nir_op_bcsel, nz, imm(b, -14, 16), imm(b, 0, 16)));
      return nir_builder_alu_1src(b, nir_op_i2i32, r);
   }
   // For 6.0 (0x40c00000) the field is 129, so the result is 129 - 126 = 3.
   return alu2(b, nir_op_iadd, alu2(b, nir_op_ushr, t, imm(b, 23, 32)),
               alu3(b, nir_op_bcsel, nz, imm(b, -126, 32), imm(b, 0, 32)));
}

// The significand in [0.5, 1) with x's sign; zeros, infinities and NaNs pass unchanged.
nir_value *build_frexp_sig(nir_build_ctx *b, nir_value *x)
{
   const unsigned bits = x->bit_size;
   nir_value *t = nir_builder_alu_1src(b, nir_op_fabs, x);
   // The ordered comparison is false for zeros and NaNs, and the finite test rules out infinities.
   nir_value *ok = alu2(b, nir_op_iand, alu2(b, nir_op_flt, nir_builder_imm_float(b, 0.0, bits), t),
                        nir_builder_alu_1src(b, nir_op_fisfinite, x));
   if (bits == 64) {
      nir_value *hi = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_y, x);
      // Keeps the sign and the upper mantissa bits and sets the exponent field to 1022, which
      // scales the value into [0.5, 1). The low word holds mantissa bits only, so it is packed
      // back unchanged.
      nir_value *sig = alu2(b, nir_op_ior, alu2(b, nir_op_iand, hi, imm(b, 0x800fffff, 32)),
                            imm(b, 0x3fe00000, 32));
      nir_value *h = alu3(b, nir_op_bcsel, ok, sig, hi);
      return alu2(b, nir_op_pack_64_2x32_split,
                  nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_x, x), h);
   }
   const int64_t mask = bits == 16 ? 0x83ff : 0x807fffff;
   const int64_t half = bits == 16 ? 0x3800 : 0x3f000000;
   // For 6.0, 0x40c00000 & 0x807fffff is 0x00400000, and or-ing in 0x3f000000 gives 0x3f400000,
   // which is 0.75. With the exponent 3 from build_frexp_exp, 0.75 * 2^3 is 6.0 again.
   nir_value *sig = alu2(b, nir_op_ior, alu2(b, nir_op_iand, x, imm(b, mask, bits)),
                         imm(b, half, bits));
   return alu3(b, nir_op_bcsel, ok, sig, x);
}

} // namespace

namespace {

bool lower_frexp_instr(nir_func_body *impl, nir_insn *insn, void *)
{
   if (insn->kind != nir_insn_alu)
      return false;
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   if (alu->op != nir_op_frexp_exp && alu->op != nir_op_frexp_sig)
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   // The expansion is built under the float controls of the instruction it replaces.
   b.fp_math_ctrl = nir_alu_fp_math_ctrl(alu);
   nir_value *x = nir_builder_swizzle_to(&b, alu, 0);
   nir_value *r = alu->op == nir_op_frexp_exp ? build_frexp_exp(&b, x) : build_frexp_sig(&b, x);
   // The uses must move to the new value before the old instruction is taken out of its block.
   nir_value_move_all_uses(&alu->def, r);
   nir_instr_detach(insn);
   return true;
}

} // namespace

bool nir_pass_lower_frexp(nir_shader_ir *shader)
{
   return nir_shader_lower_each_instr(shader, lower_frexp_instr, nullptr, nir_md_cfg_kept);
}

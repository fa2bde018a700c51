// The next representable float, worked out on the bit patterns.
#include "compiler/ir/lower/nir_math_builders.h"

// Floats of one sign are ordered like their bit patterns, so adding or subtracting 1 as an integer
// moves to the neighbouring value: 1.0 (0x3F800000) steps to 0x3F800001 towards 2 and to
// 0x3F7FFFFF towards 0.
nir_value *nir_emit_next_after(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   const unsigned bits = x->bit_size;
   nir_value *zero = nir_builder_imm_int(b, 0, bits);
   nir_value *one = nir_builder_imm_int(b, 1, bits);
   nir_value *eq = nir_builder_alu_2src(b, nir_op_feq, x, y);
   nir_value *dir = nir_builder_alu_2src(b, nir_op_flt, x, y);
   // The all-zero integer is also the pattern of 0.0, and -0.0 compares equal to it, so both zeros
   // take the special steps below.
   nir_value *iszero = nir_builder_alu_2src(b, nir_op_feq, x, zero);
   const uint64_t sign_bit = 1ull << (bits - 1);
   uint64_t min = 1;
   const uint32_t ftz_bit = bits == 16 ? 0x8 : bits == 32 ? 0x10 : 0x20;
   nir_value *xs = x;
   if (b->shader->info.float_controls_execution_mode & ftz_bit) {
      min = bits == 16 ? 0x400 : bits == 32 ? 0x800000 : 0x10000000000000ull;
      // Multiplying by one flushes a denormal x under the shader's mode.
      xs = nir_builder_alu_2src(b, nir_op_fmul, x, nir_builder_imm_float(b, 1.0, bits));
   }
   nir_value *down = nir_builder_alu_3src(b, nir_op_bcsel, iszero,
                                          nir_builder_imm_int(b, sign_bit | min, bits),
                                          nir_builder_alu_2src(b, nir_op_isub, xs, one));
   nir_value *up = nir_builder_alu_3src(b, nir_op_bcsel, iszero, nir_builder_imm_int(b, min, bits),
                                        nir_builder_alu_2src(b, nir_op_iadd, xs, one));
   // Adding 1 to the pattern raises the magnitude, so it is right when the direction and the sign
   // agree: upwards from a non-negative value or downwards from a negative one. Going from -1.0
   // towards 0 therefore subtracts, 0xBF800000 to 0xBF7FFFFF.
   nir_value *away = nir_builder_alu_2src(b, nir_op_ixor, dir,
                                          nir_builder_alu_2src(b, nir_op_flt, xs, zero));
   nir_value *r = nir_builder_alu_3src(b, nir_op_bcsel, away, up, down);
   r = nir_builder_alu_3src(b, nir_op_bcsel, eq, xs, r);
   // The self-comparisons keep NaNs and infinities so that no later rule folds them away.
   const uint32_t saved = b->fp_math_ctrl;
   b->fp_math_ctrl = saved | FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN;
   nir_value *y_nan = nir_builder_alu_2src(b, nir_op_fneu, y, y);
   b->fp_math_ctrl = saved;
   r = nir_builder_alu_3src(b, nir_op_bcsel, y_nan, y, r);
   b->fp_math_ctrl = saved | FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN;
   nir_value *x_nan = nir_builder_alu_2src(b, nir_op_fneu, xs, xs);
   b->fp_math_ctrl = saved;
   // Selected last, so when both operands are NaN the result is x's.
   return nir_builder_alu_3src(b, nir_op_bcsel, x_nan, xs, r);
}

// The conditions that rule tables attach to pattern variables (value conditions) and to
// pattern expressions (expression conditions). Plain functions without state or side effect;
// the engine calls them while it matches.
//
// A value condition looks at source `src` of `alu`, at the `num_components` components named
// by `swizzle`; a test over those components is true when there are none, unless it says
// otherwise.
#pragma once

#include "compiler/ir/algebraic/nir_algebraic.h"

#define NIR_VALUE_CONDITION(name)                                                             \
   bool name(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu, unsigned src,          \
             unsigned num_components, const uint8_t *swizzle)

// Shapes of the source's producer.
NIR_VALUE_CONDITION(nir_cond_src_not_constant);
NIR_VALUE_CONDITION(nir_cond_src_is_undef);
NIR_VALUE_CONDITION(nir_cond_src_not_fmul);
NIR_VALUE_CONDITION(nir_cond_src_is_fmul);
NIR_VALUE_CONDITION(nir_cond_src_not_const_or_fsign);
NIR_VALUE_CONDITION(nir_cond_src_float_alu);
NIR_VALUE_CONDITION(nir_cond_src_not_single_use_float_alu);
NIR_VALUE_CONDITION(nir_cond_src_x_is_zero);
NIR_VALUE_CONDITION(nir_cond_src_y_is_zero);
NIR_VALUE_CONDITION(nir_cond_src_z_is_zero);
NIR_VALUE_CONDITION(nir_cond_src_w_is_zero);

// Constant sources.
NIR_VALUE_CONDITION(nir_cond_const_any_nan);
NIR_VALUE_CONDITION(nir_cond_const_all_nan);
NIR_VALUE_CONDITION(nir_cond_const_exact_in_half);
NIR_VALUE_CONDITION(nir_cond_const_pos_pow2);
NIR_VALUE_CONDITION(nir_cond_const_neg_pow2);
NIR_VALUE_CONDITION(nir_cond_const_not_all_ones);
NIR_VALUE_CONDITION(nir_cond_const_not_zero);
NIR_VALUE_CONDITION(nir_cond_const_low5_not_zero);
NIR_VALUE_CONDITION(nir_cond_const_low_mask);
NIR_VALUE_CONDITION(nir_cond_const_bit_run);
NIR_VALUE_CONDITION(nir_cond_const_high_half_ones);
NIR_VALUE_CONDITION(nir_cond_const_low_half_ones);
NIR_VALUE_CONDITION(nir_cond_const_high_half_zero);
NIR_VALUE_CONDITION(nir_cond_const_low_half_zero);
NIR_VALUE_CONDITION(nir_cond_const_below_fffc07fc);
NIR_VALUE_CONDITION(nir_cond_const_below_32);
NIR_VALUE_CONDITION(nir_cond_const_two_bits);
NIR_VALUE_CONDITION(nir_cond_const_odd);
NIR_VALUE_CONDITION(nir_cond_not_const_zero);
NIR_VALUE_CONDITION(nir_cond_const_fits_16);
NIR_VALUE_CONDITION(nir_cond_const_2x_fits_16);
NIR_VALUE_CONDITION(nir_cond_const_neg2x_fits_16);

// Float classes of the source's value.
NIR_VALUE_CONDITION(nir_cond_fclass_lt_zero_num);
NIR_VALUE_CONDITION(nir_cond_fclass_lt_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_gt_zero_num);
NIR_VALUE_CONDITION(nir_cond_fclass_gt_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_ge_zero_num);
NIR_VALUE_CONDITION(nir_cond_fclass_ge_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_ge_pos_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_le_zero_num);
NIR_VALUE_CONDITION(nir_cond_fclass_le_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_zero_to_one_num);
NIR_VALUE_CONDITION(nir_cond_fclass_zero_to_one);
NIR_VALUE_CONDITION(nir_cond_fclass_open_zero_one);
NIR_VALUE_CONDITION(nir_cond_fclass_ge_one_num);
NIR_VALUE_CONDITION(nir_cond_fclass_ge_one);
NIR_VALUE_CONDITION(nir_cond_fclass_le_one);
NIR_VALUE_CONDITION(nir_cond_fclass_nonneg_integral);
NIR_VALUE_CONDITION(nir_cond_fclass_not_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_not_zero_num);
NIR_VALUE_CONDITION(nir_cond_fclass_finite_not_zero);
NIR_VALUE_CONDITION(nir_cond_fclass_finite);
NIR_VALUE_CONDITION(nir_cond_fclass_not_nan);
NIR_VALUE_CONDITION(nir_cond_fclass_integral);

// Known trailing zero bits of every selected component.
NIR_VALUE_CONDITION(nir_cond_known_multiple_of_2);
NIR_VALUE_CONDITION(nir_cond_known_multiple_of_4);
NIR_VALUE_CONDITION(nir_cond_known_multiple_of_8);
NIR_VALUE_CONDITION(nir_cond_known_multiple_of_16);
NIR_VALUE_CONDITION(nir_cond_known_multiple_of_32);
NIR_VALUE_CONDITION(nir_cond_known_multiple_of_64);

#undef NIR_VALUE_CONDITION

// Expression conditions: the uses of the matched instruction's value.
bool nir_cond_expr_single_use(const nir_alu_insn *alu);
bool nir_cond_expr_not_used_by_if(const nir_alu_insn *alu);
bool nir_cond_expr_has_non_fsat_use(const nir_alu_insn *alu);
bool nir_cond_expr_only_used_by_iadd(const nir_alu_insn *alu);
bool nir_cond_expr_only_used_by_fadd(const nir_alu_insn *alu);
bool nir_cond_expr_has_non_fadd_use(const nir_alu_insn *alu);
bool nir_cond_expr_only_float_uses(const nir_alu_insn *alu);
bool nir_cond_expr_only_float_uses_no_sz(const nir_alu_insn *alu);
bool nir_cond_expr_no_signed_wrap(const nir_alu_insn *alu);
bool nir_cond_expr_low8_bits_read(const nir_alu_insn *alu);
bool nir_cond_expr_low16_bits_read(const nir_alu_insn *alu);
bool nir_cond_expr_xz_unread(const nir_alu_insn *alu);

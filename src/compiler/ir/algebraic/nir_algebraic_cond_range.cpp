// Conditions on what the range queries know of a source: its float classes and its known
// trailing zero bits.
#include "compiler/ir/algebraic/nir_algebraic_analysis.h"
#include "compiler/ir/algebraic/nir_algebraic_predicates.h"

namespace {

// Each name is a bit of the class set, so rules are built by or-ing them. The trailing underscore
// keeps NAN_ apart from the NAN macro of the C math header.
constexpr uint16_t LT1 = nir_fclass_lt_neg_one, M1 = nir_fclass_neg_one,
                   NF = nir_fclass_neg_frac, NZ = nir_fclass_neg_zero,
                   PZ = nir_fclass_pos_zero, PF = nir_fclass_pos_frac,
                   P1 = nir_fclass_pos_one, GT1 = nir_fclass_gt_pos_one,
                   NINF = nir_fclass_neg_inf, PINF = nir_fclass_pos_inf,
                   NAN_ = nir_fclass_nan, NONINT = nir_fclass_non_integral;

// The classes a predicate forbids: always, the infinities added when the instruction preserves
// them (or reads the source as a non-float), and whether NaN is added likewise.
struct fclass_rule {
   // These classes break the claim whatever the instruction's float flags are.
   uint16_t always;
   // Kept apart from always because an instruction that does not preserve infinities may be
   // rewritten as if they never occurred.
   uint16_t inf;
   bool nan;
};

// The query returns a superset of the classes that can occur, so an empty intersection with the
// forbidden set proves the claim, while a hit only means that it could not be proved. False
// therefore never proves the opposite.
bool fclass_test(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu, unsigned src,
                 unsigned count, const uint8_t *swizzle, fclass_rule r)
{
   // The float flags only excuse infinities and NaN for a source read as a float. An integer
   // reading sees their bit patterns like any others, so there the full rule applies.
   const bool float_src =
      nir_alu_type_base(nir_alu_op_table[alu->op].input_types[src]) == nir_type_float;
   const uint8_t fp = nir_alu_fp_math_ctrl(alu);
   uint16_t forbidden = r.always;
   if (!float_src || (fp & FP_MATH_PRESERVE_INF))
      forbidden |= r.inf;
   if (r.nan && (!float_src || (fp & FP_MATH_PRESERVE_NAN)))
      forbidden |= NAN_;
   // A rule can become empty, for example the one for finite values on a float instruction that
   // preserves neither infinities nor NaN. It then holds for any source and the range analysis is
   // not started.
   if (!forbidden)
      return true;
   for (unsigned i = 0; i < count; i++)
      if (nir_algebraic_fclass_query(ctx, alu->src[src].src.value,
                                     swizzle[i]) &
          forbidden)
         return false;
   return true;
}

// A value is a multiple of 2^n exactly when its low n bits are zero. The known count is a lower
// bound, so too small a count means unknown, not indivisible. The constant 24 is 0b11000 with
// three zero bits: it passes for n = 3 and fails for n = 4.
bool trailing_zeros_at_least(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu,
                             unsigned src, unsigned count, const uint8_t *swizzle, unsigned n)
{
   for (unsigned i = 0; i < count; i++)
      if (nir_algebraic_known_trailing_zeros(ctx, alu->src[src].src.value,
                                             swizzle[i]) < n)
         return false;
   return true;
}

} // namespace

// The arguments after the name are the classes forbidden in any case, the infinities forbidden
// conditionally and whether NaN is treated like them. A rule lists what must not occur, so a new
// one has to name the complement of the range it stands for.
#define FCLASS_CONDITION(name, always, inf, nan)                                              \
   bool name(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu, unsigned src,          \
             unsigned count, const uint8_t *swizzle)                                          \
   {                                                                                          \
      return fclass_test(ctx, alu, src, count, swizzle, {(always), (inf), (nan)});            \
   }

// The _num variants differ from their plain partners only in the NaN column. A plain one can hold
// for a value that may be NaN, so a transform that is wrong for NaN needs the _num form. Zero has
// two classes: the ge_zero rules admit -0.0, ge_pos_zero does not, and the strict comparisons
// exclude both. An infinity on the permitted side, such as +inf for ge_one, is never forbidden.
FCLASS_CONDITION(nir_cond_fclass_lt_zero_num, NZ | PZ | PF | P1 | GT1, PINF, true)
FCLASS_CONDITION(nir_cond_fclass_lt_zero, NZ | PZ | PF | P1 | GT1, PINF, false)
FCLASS_CONDITION(nir_cond_fclass_gt_zero_num, LT1 | M1 | NF | NZ | PZ, NINF, true)
FCLASS_CONDITION(nir_cond_fclass_gt_zero, LT1 | M1 | NF | NZ | PZ, NINF, false)
FCLASS_CONDITION(nir_cond_fclass_ge_zero_num, LT1 | M1 | NF, NINF, true)
FCLASS_CONDITION(nir_cond_fclass_ge_zero, LT1 | M1 | NF, NINF, false)
FCLASS_CONDITION(nir_cond_fclass_ge_pos_zero, LT1 | M1 | NF | NZ, NINF, false)
FCLASS_CONDITION(nir_cond_fclass_le_zero_num, PF | P1 | GT1, PINF, true)
FCLASS_CONDITION(nir_cond_fclass_le_zero, PF | P1 | GT1, PINF, false)
FCLASS_CONDITION(nir_cond_fclass_zero_to_one_num, LT1 | M1 | NF | GT1, NINF | PINF, true)
FCLASS_CONDITION(nir_cond_fclass_zero_to_one, LT1 | M1 | NF | GT1, NINF | PINF, false)
FCLASS_CONDITION(nir_cond_fclass_open_zero_one, LT1 | M1 | NF | NZ | PZ | P1 | GT1, NINF | PINF,
                 true)
FCLASS_CONDITION(nir_cond_fclass_ge_one_num, LT1 | M1 | NF | NZ | PZ | PF, NINF, true)
FCLASS_CONDITION(nir_cond_fclass_ge_one, LT1 | M1 | NF | NZ | PZ | PF, NINF, false)
FCLASS_CONDITION(nir_cond_fclass_le_one, GT1, PINF, false)
FCLASS_CONDITION(nir_cond_fclass_nonneg_integral, LT1 | M1 | NF | NONINT, NINF, false)
FCLASS_CONDITION(nir_cond_fclass_not_zero, NZ | PZ, 0, false)
FCLASS_CONDITION(nir_cond_fclass_not_zero_num, NZ | PZ, 0, true)
FCLASS_CONDITION(nir_cond_fclass_finite_not_zero, NZ | PZ, NINF | PINF, true)
FCLASS_CONDITION(nir_cond_fclass_finite, 0, NINF | PINF, true)
FCLASS_CONDITION(nir_cond_fclass_not_nan, 0, 0, true)
FCLASS_CONDITION(nir_cond_fclass_integral, NONINT, 0, false)

#undef FCLASS_CONDITION

#define TRAILING_ZEROS_CONDITION(name, n)                                                     \
   bool name(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu, unsigned src,          \
             unsigned count, const uint8_t *swizzle)                                          \
   {                                                                                          \
      return trailing_zeros_at_least(ctx, alu, src, count, swizzle, (n));                     \
   }

TRAILING_ZEROS_CONDITION(nir_cond_known_multiple_of_2, 1)
TRAILING_ZEROS_CONDITION(nir_cond_known_multiple_of_4, 2)
TRAILING_ZEROS_CONDITION(nir_cond_known_multiple_of_8, 3)
TRAILING_ZEROS_CONDITION(nir_cond_known_multiple_of_16, 4)
TRAILING_ZEROS_CONDITION(nir_cond_known_multiple_of_32, 5)
TRAILING_ZEROS_CONDITION(nir_cond_known_multiple_of_64, 6)

#undef TRAILING_ZEROS_CONDITION

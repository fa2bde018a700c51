// The conditions of the rule tables, as tables of cases: constant tests at each bit size,
// float classes under the instruction's float-control bits, trailing zeros, source shapes and
// the uses of an expression.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compiler/ir/algebraic/nir_algebraic_predicates.h"
#include "compiler/ir/nir_builder.h"
#include "nir_test_util.h"

namespace {

// The shape shared by the source conditions: an analysis context, the reading instruction, the
// index of the source, how many components to look at, and the swizzle they are looked up through.
// The tests here pass a null context and source 0. The nir_cond_expr_ conditions judge an
// instruction by its uses and take only the instruction, so they do not fit this type.
typedef bool (*value_cond)(nir_algebraic_analysis_ctx *, const nir_alu_insn *, unsigned,
                           unsigned, const uint8_t *);

// Component i reads component i. With this swizzle the component count alone decides which parts
// of the source a condition looks at.
const uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// One builder, b, serves the whole test. Values made by input(), ints() and floats() are emitted
// at its cursor, as are the instructions of user(), while alu_of() goes through the base fixture's
// alu() and then moves the cursor. Conditions are called directly on the finished instructions, so
// no rule table or pass runs here.
class AlgebraicPredicates : public NirTest {
 protected:
   // The base set-up has to come first: the cursor is placed with impl and entry(), which belong
   // to the base fixture.
   void SetUp() override
   {
      NirTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }
   // A value about which nothing is known at compile time. Each call emits a new intrinsic, so two
   // calls give two separate values even though both read input 0.
   nir_value *input(unsigned comps = 1, unsigned bits = 32)
   {
      return nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 0,
                                              comps, bits);
   }
   // Builds a constant with one component per element, each given as a raw bit pattern.
   nir_value *ints(std::vector<uint64_t> v, unsigned bits)
   {
      std::vector<nir_const_slot> slots(v.size());
      // Bits above the width are cleared: at 8 bits the mask is (1 << 8) - 1 = 0xff. A width of 64
      // takes the other branch because shifting a 64-bit one by 64 is undefined in C++.
      for (size_t i = 0; i < v.size(); i++)
         slots[i].u64 = bits >= 64 ? v[i] : v[i] & ((1ull << bits) - 1);
      return nir_builder_const(&b, (unsigned)v.size(), bits, slots.data());
   }
   // Takes doubles whatever the width, and encodes each for the requested size, so one table can
   // mix 16, 32 and 64-bit rows.
   nir_value *floats(std::vector<double> v, unsigned bits)
   {
      std::vector<nir_const_slot> slots(v.size());
      for (size_t i = 0; i < v.size(); i++)
         slots[i] = nir_const_value_make_float(v[i], bits);
      return nir_builder_const(&b, (unsigned)v.size(), bits, slots.data());
   }
   // An instruction of the opcode reading v as source 0 (and fresh inputs elsewhere), with the
   // given float-control bits.
   nir_alu_insn *user(uint32_t opcode, nir_value *v, uint8_t fp = 0)
   {
      const nir_alu_op_info *info = &nir_alu_op_table[opcode];
      nir_alu_insn *a = nir_alu_alloc(shader, opcode);
      for (unsigned i = 0; i < info->num_inputs; i++) {
         // The remaining sources copy the width and component count of v, which keeps the
         // instruction consistent for opcodes whose sources share one size. They are separate
         // inputs, so v gains exactly one use per call; the use-count checks in SourceShapes
         // depend on that.
         nir_value *s = i == 0 ? v : input(v->num_components, v->bit_size);
         a->src[i].src.value = s;
         // All sixteen entries are filled. Those past the end of the value fall back to component
         // 0, so a two-component source gets 0, 1, 0, 0 and so on, and no entry names a component
         // that does not exist.
         for (unsigned c = 0; c < 16; c++)
            a->src[i].swizzle[c] = (uint8_t)(c < s->num_components ? c : 0);
      }
      // The whole flags byte is assigned: the float-control bits move up to their field, and the
      // bits below it, whatever they mean, are zero.
      a->flags = (uint8_t)(fp << NIR_ALU_FP_MATH_SHIFT);
      // An opcode whose output type has a fixed size uses that size; any other takes the width of
      // v. So b2f32 on a one-bit input yields a 32-bit result rather than a one-bit one.
      nir_value_setup(&a->insn, &a->def, v->num_components,
                      nir_alu_type_bit_size(info->output_type) ? nir_alu_type_bit_size(info->output_type)
                                                               : v->bit_size);
      nir_builder_emit_instr(&b, &a->insn);
      return a;
   }
   // Unlike user(), the caller supplies every source, which lets a test build chains and decide
   // exactly which values are read and how often. Sources written inline in the list are emitted
   // before the instruction, since arguments are evaluated before the call.
   nir_alu_insn *alu_of(uint32_t opcode, std::initializer_list<nir_value *> srcs)
   {
      nir_alu_insn *a = alu(entry(), opcode, srcs);
      // Later builder calls continue right after the new instruction, so an input or constant made
      // next follows it in the block.
      b.cursor = {nir_insert_after_instr, &a->insn};
      return a;
   }
   // Only valid directly after an ALU instruction was appended to the entry block: anything
   // emitted in between would be returned instead, or would not be an ALU instruction at all.
   nir_alu_insn *producer_alu_of_last() { return nir_insn_as_alu(nir_block_last_insn(entry())); }

   nir_build_ctx b;
};

// One constant and the answer expected for it. The answer for a source that is not constant is not
// stored, as the test derives it from the condition itself.
struct const_case {
   const char *what;
   value_cond cond;
   // The same bits can give different answers: 0x80000000 is -2^31 to imul, hence no positive
   // power of two, but 2^31 to udiv, hence one. On fadd the integer tests for a power of two and
   // for an odd value fail.
   uint32_t op; // decides how the source is read
   unsigned bits;
   std::vector<uint64_t> values;
   bool expected;
};

// Runs each case twice, on the listed constant and on an unknown input of the same shape. Rows sit
// on both sides of a limit where there is one, and those with several components show that one
// failing component fails the whole source, as 6 does in (64, 6).
TEST_F(AlgebraicPredicates, IntegerConstantTests)
{
   // All 64 bits set, which is -1 when read as a signed 64-bit value.
   const uint64_t m = ~0ull;
   // Some limits worked out. Doubling 0x7fff gives 0xfffe, which fits 16 bits, while 0x8000 gives
   // 0x10000. Times -2, 0x4000 gives -0x8000, the lowest signed 16-bit value, and 0x4001 gives
   // -0x8002. In (-1, 0x8000) the first fits only a signed and the second only an unsigned 16-bit
   // range, so the pair fails. Half of a one-bit value has no bits, so the ones test holds even
   // for 0. For 1 << 32 the low word is 0, yet the value is not below the bound.
   const const_case cases[] = {
      {"pos_pow2 signed 0x80000000", nir_cond_const_pos_pow2, nir_op_imul, 32, {0x80000000}, false},
      {"pos_pow2 unsigned 0x80000000", nir_cond_const_pos_pow2, nir_op_udiv, 32, {0x80000000}, true},
      {"pos_pow2 signed 64", nir_cond_const_pos_pow2, nir_op_imul, 32, {64, 2}, true},
      {"pos_pow2 signed 6", nir_cond_const_pos_pow2, nir_op_imul, 32, {64, 6}, false},
      {"pos_pow2 on a float source", nir_cond_const_pos_pow2, nir_op_fadd, 32, {0x40000000}, false},
      {"neg_pow2 -128 at 8", nir_cond_const_neg_pow2, nir_op_imul, 8, {0x80}, false},
      {"neg_pow2 -64 at 8", nir_cond_const_neg_pow2, nir_op_imul, 8, {0xc0}, true},
      {"neg_pow2 unsigned", nir_cond_const_neg_pow2, nir_op_udiv, 8, {0xc0}, false},
      {"low_mask 0 at 8", nir_cond_const_low_mask, nir_op_iand, 8, {0}, true},
      {"low_mask 0x7f at 8", nir_cond_const_low_mask, nir_op_iand, 8, {0x7f}, true},
      {"low_mask 0xff at 8", nir_cond_const_low_mask, nir_op_iand, 8, {0xff}, false},
      {"low_mask 0x7e", nir_cond_const_low_mask, nir_op_iand, 8, {0x7e}, false},
      {"high_half_zero 0xffff", nir_cond_const_high_half_zero, nir_op_iand, 32, {0xffff}, true},
      {"high_half_zero 0x10000", nir_cond_const_high_half_zero, nir_op_iand, 32, {0x10000}, false},
      {"low_half_zero 0xffff0000", nir_cond_const_low_half_zero, nir_op_iand, 32, {0xffff0000}, true},
      {"high_half_ones 0xffff0000", nir_cond_const_high_half_ones, nir_op_iand, 32, {0xffff0000}, true},
      {"low_half_ones 0xff at 16", nir_cond_const_low_half_ones, nir_op_iand, 16, {0x00ff}, true},
      {"low_half_ones 0xfe at 16", nir_cond_const_low_half_ones, nir_op_iand, 16, {0x00fe}, false},
      {"high_half_ones at 1 bit", nir_cond_const_high_half_ones, nir_op_iand, 1, {0}, true},
      {"fits_16 0xffffffff", nir_cond_const_fits_16, nir_op_imul, 32, {0xffffffff}, false},
      {"fits_16 0xffff", nir_cond_const_fits_16, nir_op_imul, 32, {0xffff}, true},
      {"fits_16 -1 at 64", nir_cond_const_fits_16, nir_op_imul, 64, {m}, true},
      {"fits_16 (-1, 0x8000) at 64", nir_cond_const_fits_16, nir_op_imul, 64, {m, 0x8000}, false},
      {"2x_fits_16 0x7fff", nir_cond_const_2x_fits_16, nir_op_imul, 32, {0x7fff}, true},
      {"2x_fits_16 0x8000", nir_cond_const_2x_fits_16, nir_op_imul, 32, {0x8000}, false},
      {"neg2x_fits_16 0x4000", nir_cond_const_neg2x_fits_16, nir_op_imul, 32, {0x4000}, true},
      {"neg2x_fits_16 0x4001", nir_cond_const_neg2x_fits_16, nir_op_imul, 32, {0x4001}, false},
      {"fits_16 at 8 bits", nir_cond_const_fits_16, nir_op_imul, 8, {0xff}, true},
      {"not_all_ones 0xff at 8", nir_cond_const_not_all_ones, nir_op_iand, 8, {0xff}, false},
      {"not_all_ones 0xfe", nir_cond_const_not_all_ones, nir_op_iand, 8, {0xfe}, true},
      {"not_all_ones 1-bit 0", nir_cond_const_not_all_ones, nir_op_iand, 1, {0}, true},
      {"not_zero", nir_cond_const_not_zero, nir_op_iand, 32, {1, 0}, false},
      {"low5_not_zero 0x20", nir_cond_const_low5_not_zero, nir_op_ishl, 32, {0x20}, false},
      {"low5_not_zero 0x21", nir_cond_const_low5_not_zero, nir_op_ishl, 32, {0x21}, true},
      {"bit_run 0x0ff0", nir_cond_const_bit_run, nir_op_iand, 32, {0x0ff0}, true},
      {"bit_run 0x0f0f", nir_cond_const_bit_run, nir_op_iand, 32, {0x0f0f}, false},
      {"bit_run all ones", nir_cond_const_bit_run, nir_op_iand, 32, {0xffffffff}, false},
      {"bit_run 0", nir_cond_const_bit_run, nir_op_iand, 32, {0}, false},
      {"below_fffc07fc at 32", nir_cond_const_below_fffc07fc, nir_op_iand, 32, {0xfffc07fb}, true},
      {"below_fffc07fc fails", nir_cond_const_below_fffc07fc, nir_op_iand, 32, {0xfffc07fc}, false},
      {"below_fffc07fc high word", nir_cond_const_below_fffc07fc, nir_op_iand, 64, {1ull << 32}, false},
      {"below_fffc07fc at 16", nir_cond_const_below_fffc07fc, nir_op_iand, 16, {0xffff}, true},
      {"below_32 31", nir_cond_const_below_32, nir_op_ishl, 32, {31}, true},
      {"below_32 32", nir_cond_const_below_32, nir_op_ishl, 32, {32}, false},
      {"two_bits 0x11", nir_cond_const_two_bits, nir_op_imul, 32, {0x11}, true},
      {"two_bits 0x1", nir_cond_const_two_bits, nir_op_imul, 32, {0x1}, false},
      {"odd 3", nir_cond_const_odd, nir_op_imul, 32, {3}, true},
      {"odd 2", nir_cond_const_odd, nir_op_imul, 32, {2}, false},
      {"odd on a float source", nir_cond_const_odd, nir_op_fadd, 32, {3}, false},
      {"not_const_zero int 0", nir_cond_not_const_zero, nir_op_iand, 32, {0}, false},
      {"not_const_zero int 5", nir_cond_not_const_zero, nir_op_iand, 32, {5}, true},
   };
   for (const const_case &c : cases) {
      SCOPED_TRACE(c.what);
      nir_alu_insn *a = user(c.op, ints(c.values, c.bits));
      EXPECT_EQ(c.cond(nullptr, a, 0, (unsigned)c.values.size(), kIdentity), c.expected);
      // Non-constant sources pass only not_const_zero.
      nir_alu_insn *n = user(c.op, input((unsigned)c.values.size(), c.bits));
      // The expected answer is a comparison of function pointers. A new row for another condition
      // that accepts unknown values would need this expression extended as well.
      EXPECT_EQ(c.cond(nullptr, n, 0, (unsigned)c.values.size(), kIdentity),
                c.cond == nir_cond_not_const_zero);
   }
}

// Exactness in half precision is stricter than being representable: 2^-24 is a half denormal, yet
// the row expects a refusal, as for NaN. 65504, the largest finite half, passes, and 0.1 fails
// because rounding changes it.
TEST_F(AlgebraicPredicates, FloatConstantTests)
{
   struct row {
      const char *what;
      value_cond cond;
      unsigned bits;
      std::vector<double> values;
      bool expected;
   } rows[] = {
      {"any_nan", nir_cond_const_any_nan, 32, {1.0, NAN}, true},
      {"any_nan none", nir_cond_const_any_nan, 32, {1.0, 2.0}, false},
      {"all_nan", nir_cond_const_all_nan, 32, {NAN, NAN}, true},
      {"all_nan one", nir_cond_const_all_nan, 64, {NAN, 0.0}, false},
      {"exact_in_half 1.0", nir_cond_const_exact_in_half, 32, {1.0}, true},
      {"exact_in_half 65504", nir_cond_const_exact_in_half, 32, {65504.0}, true},
      {"exact_in_half 0.1", nir_cond_const_exact_in_half, 32, {0.1}, false},
      {"exact_in_half a half denormal", nir_cond_const_exact_in_half, 32, {std::ldexp(1.0, -24)}, false},
      {"exact_in_half -0.0", nir_cond_const_exact_in_half, 32, {-0.0}, true},
      {"exact_in_half NaN", nir_cond_const_exact_in_half, 32, {NAN}, false},
      {"not_const_zero 0.0", nir_cond_not_const_zero, 32, {0.0}, false},
      {"not_const_zero -0.0", nir_cond_not_const_zero, 16, {-0.0}, false},
      {"not_const_zero 0.5", nir_cond_not_const_zero, 64, {0.5}, true},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      // The fadd makes the source a float. That matters for -0.0, whose 16-bit pattern 0x8000 is
      // not zero as an integer but must still count as zero here.
      nir_alu_insn *a = user(nir_op_fadd, floats(r.values, r.bits));
      EXPECT_EQ(r.cond(nullptr, a, 0, (unsigned)r.values.size(), kIdentity), r.expected);
   }
}

// A test over all components holds when there are none, while a test for some component needs one
// to point at. A condition that looked at component 0 regardless of the count would break this.
TEST_F(AlgebraicPredicates, NoComponentsPassEveryAllTestButAnyNaN)
{
   // The constant is a NaN on purpose: any_nan would return true if it looked at even one
   // component, so its false answer shows that the count of 0 is respected.
   nir_alu_insn *a = user(nir_op_fadd, floats({NAN}, 32));
   for (value_cond c : {nir_cond_const_all_nan, nir_cond_const_not_zero, nir_cond_const_bit_run,
                        nir_cond_fclass_finite, nir_cond_fclass_ge_zero})
      EXPECT_TRUE(c(nullptr, a, 0, 0, kIdentity));
   EXPECT_FALSE(nir_cond_const_any_nan(nullptr, a, 0, 0, kIdentity));
}

// A value the instruction need not keep is treated as if it could not occur: with no bits set,
// +inf passes lt_zero and an unknown input passes finite. Setting the matching preserve bit takes
// that away. The _num conditions differ from their plain forms in refusing a NaN that is kept, so
// a kept NaN passes lt_zero and not_zero but fails lt_zero_num and not_zero_num.
TEST_F(AlgebraicPredicates, FloatClassesFollowTheFloatControlBits)
{
   struct row {
      const char *what;
      value_cond cond;
      double value;       // the constant source, or NAN for an unknown input
      // When this is set, value is not read at all; those rows simply hold 0 there.
      bool unknown;       // read an input instead
      // With iadd, +inf is just an integer pattern, so the leniency towards infinities does not
      // apply and lt_zero fails.
      uint32_t op;        // how the source is read
      uint8_t fp;         // the instruction's float-control bits
      bool expected;
   } rows[] = {
      {"lt_zero +inf, infinities not kept", nir_cond_fclass_lt_zero, INFINITY, false, nir_op_fadd, 0, true},
      {"lt_zero +inf, infinities kept", nir_cond_fclass_lt_zero, INFINITY, false, nir_op_fadd, FP_MATH_PRESERVE_INF, false},
      {"lt_zero +inf read as an integer", nir_cond_fclass_lt_zero, INFINITY, false, nir_op_iadd, 0, false},
      {"lt_zero -2", nir_cond_fclass_lt_zero, -2.0, false, nir_op_fadd, 0, true},
      {"lt_zero -0", nir_cond_fclass_lt_zero, -0.0, false, nir_op_fadd, 0, false},
      {"lt_zero_num NaN kept", nir_cond_fclass_lt_zero_num, NAN, false, nir_op_fadd, FP_MATH_PRESERVE_NAN, false},
      {"lt_zero NaN", nir_cond_fclass_lt_zero, NAN, false, nir_op_fadd, FP_MATH_PRESERVE_NAN, true},
      {"not_nan unknown, NaN not kept", nir_cond_fclass_not_nan, 0, true, nir_op_fadd, 0, true},
      {"not_nan unknown, NaN kept", nir_cond_fclass_not_nan, 0, true, nir_op_fadd, FP_MATH_PRESERVE_NAN, false},
      {"finite unknown, nothing kept", nir_cond_fclass_finite, 0, true, nir_op_fadd, 0, true},
      {"finite unknown, infinities kept", nir_cond_fclass_finite, 0, true, nir_op_fadd, FP_MATH_PRESERVE_INF, false},
      {"finite 3.0 kept", nir_cond_fclass_finite, 3.0, false, nir_op_fadd, FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN, true},
      {"gt_zero 0.5", nir_cond_fclass_gt_zero, 0.5, false, nir_op_fadd, 0, true},
      {"gt_zero +0", nir_cond_fclass_gt_zero, 0.0, false, nir_op_fadd, 0, false},
      {"ge_zero -0", nir_cond_fclass_ge_zero, -0.0, false, nir_op_fadd, 0, true},
      {"ge_pos_zero -0", nir_cond_fclass_ge_pos_zero, -0.0, false, nir_op_fadd, 0, false},
      {"le_zero -5", nir_cond_fclass_le_zero, -5.0, false, nir_op_fadd, 0, true},
      {"le_zero_num 0.25", nir_cond_fclass_le_zero_num, 0.25, false, nir_op_fadd, 0, false},
      {"zero_to_one 1.0", nir_cond_fclass_zero_to_one, 1.0, false, nir_op_fadd, 0, true},
      {"zero_to_one_num 1.5", nir_cond_fclass_zero_to_one_num, 1.5, false, nir_op_fadd, 0, false},
      {"open_zero_one 0.5", nir_cond_fclass_open_zero_one, 0.5, false, nir_op_fadd, 0, true},
      {"open_zero_one 1.0", nir_cond_fclass_open_zero_one, 1.0, false, nir_op_fadd, 0, false},
      {"ge_one 1.0", nir_cond_fclass_ge_one, 1.0, false, nir_op_fadd, 0, true},
      {"ge_one_num 0.5", nir_cond_fclass_ge_one_num, 0.5, false, nir_op_fadd, 0, false},
      {"le_one -3", nir_cond_fclass_le_one, -3.0, false, nir_op_fadd, 0, true},
      {"le_one +inf kept", nir_cond_fclass_le_one, INFINITY, false, nir_op_fadd, FP_MATH_PRESERVE_INF, false},
      {"nonneg_integral 4", nir_cond_fclass_nonneg_integral, 4.0, false, nir_op_fadd, 0, true},
      {"nonneg_integral 4.5", nir_cond_fclass_nonneg_integral, 4.5, false, nir_op_fadd, 0, false},
      {"integral -7", nir_cond_fclass_integral, -7.0, false, nir_op_fadd, 0, true},
      {"integral unknown", nir_cond_fclass_integral, 0, true, nir_op_fadd, 0, false},
      {"not_zero -0", nir_cond_fclass_not_zero, -0.0, false, nir_op_fadd, 0, false},
      {"not_zero NaN kept", nir_cond_fclass_not_zero, NAN, false, nir_op_fadd, FP_MATH_PRESERVE_NAN, true},
      {"not_zero_num NaN kept", nir_cond_fclass_not_zero_num, NAN, false, nir_op_fadd, FP_MATH_PRESERVE_NAN, false},
      {"finite_not_zero 2", nir_cond_fclass_finite_not_zero, 2.0, false, nir_op_fadd, FP_MATH_PRESERVE_INF, true},
      {"gt_zero_num 2", nir_cond_fclass_gt_zero_num, 2.0, false, nir_op_fadd, FP_MATH_PRESERVE_NAN, true},
      {"lt_zero_num -inf", nir_cond_fclass_lt_zero_num, -INFINITY, false, nir_op_fadd, FP_MATH_PRESERVE_INF, true},
      {"ge_zero_num +inf", nir_cond_fclass_ge_zero_num, INFINITY, false, nir_op_fadd, FP_MATH_PRESERVE_INF, true},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      nir_value *v = r.unknown ? input() : floats({r.value}, 32);
      nir_alu_insn *a = user(r.op, v, r.fp);
      EXPECT_EQ(r.cond(nullptr, a, 0, 1, kIdentity), r.expected);
   }
   // The classes look through negations and absolute values.
   nir_alu_insn *neg = user(nir_op_fadd, &user(nir_op_fneg, floats({-3.0}, 32))->def);
   // The constant is -3.0, so its negation is 3.0: the sign has to be flipped on the way through
   // the fneg.
   EXPECT_TRUE(nir_cond_fclass_gt_zero(nullptr, neg, 0, 1, kIdentity));
   nir_alu_insn *abs = user(nir_op_fadd, &user(nir_op_fabs, input())->def);
   // Nothing is known about the input, so the answer can come only from the fabs.
   EXPECT_TRUE(nir_cond_fclass_ge_zero(nullptr, abs, 0, 1, kIdentity));
   nir_alu_insn *b2f = user(nir_op_fadd, &user(nir_op_b2f32, input(1, 1))->def);
   // A boolean converts to 0.0 or 1.0, so the range is known although the boolean is not.
   EXPECT_TRUE(nir_cond_fclass_zero_to_one(nullptr, b2f, 0, 1, kIdentity));
}

// 48 is 16 * 3, which has four trailing zero bits: it is a multiple of 2, 4, 8 and 16 but not of
// 32. An unknown value shifted left by 3 is sure of three zero bits, so it stops at 8. A bare
// input guarantees none, not even evenness.
TEST_F(AlgebraicPredicates, KnownTrailingZeros)
{
   struct row {
      value_cond cond;
      bool constant_48, shifted_by_3;
   } rows[] = {
      {nir_cond_known_multiple_of_2, true, true},   {nir_cond_known_multiple_of_4, true, true},
      {nir_cond_known_multiple_of_8, true, true},   {nir_cond_known_multiple_of_16, true, false},
      {nir_cond_known_multiple_of_32, false, false}, {nir_cond_known_multiple_of_64, false, false},
   };
   nir_alu_insn *c = user(nir_op_iadd, ints({48}, 32));
   nir_value *sh = &alu_of(nir_op_ishl, {input(), ints({3}, 32)})->def;
   nir_alu_insn *s = user(nir_op_iadd, sh);
   nir_alu_insn *plain = user(nir_op_iadd, input());
   // The three instructions are built once and shared by all rows, which works because a condition
   // only inspects them.
   for (const row &r : rows) {
      EXPECT_EQ(r.cond(nullptr, c, 0, 1, kIdentity), r.constant_48);
      EXPECT_EQ(r.cond(nullptr, s, 0, 1, kIdentity), r.shifted_by_3);
      EXPECT_FALSE(r.cond(nullptr, plain, 0, 1, kIdentity));
   }
}

// These conditions look at what produces the source rather than at its value, so the table reuses
// a handful of values, each read by a fresh fadd.
TEST_F(AlgebraicPredicates, SourceShapes)
{
   nir_value *x = input();
   nir_value *mul = &alu_of(nir_op_fmul, {x, x})->def;
   // The inner fneg is the argument of the outer one, giving fneg(fneg(x * x)); one level of
   // looking through would not reach the fmul.
   nir_value *neg_mul = &alu_of(nir_op_fneg, {&alu_of(nir_op_fneg, {mul})->def})->def;
   nir_value *sign = &alu_of(nir_op_fsign, {x})->def;
   nir_value *neg_sign = &alu_of(nir_op_fneg, {sign})->def;
   nir_value *undef = nir_builder_undef(&b, 1, 32);
   nir_value *k = floats({1.0}, 32);
   nir_value *iadd = &alu_of(nir_op_iadd, {x, x})->def;
   // Kept out of the table below: each row adds a use of its source, and this value must start
   // with none for the use counts after the loop to hold.
   nir_value *single = &alu_of(nir_op_fadd, {x, x})->def;
   struct row {
      const char *what;
      value_cond cond;
      nir_value *src;
      bool expected;
   } rows[] = {
      {"is_fmul through two fnegs", nir_cond_src_is_fmul, neg_mul, true},
      {"not_fmul through two fnegs", nir_cond_src_not_fmul, neg_mul, false},
      {"not_fmul of an input", nir_cond_src_not_fmul, x, true},
      {"is_fmul of an input", nir_cond_src_is_fmul, x, false},
      {"not_const_or_fsign fneg(fsign)", nir_cond_src_not_const_or_fsign, neg_sign, false},
      {"not_const_or_fsign fsign", nir_cond_src_not_const_or_fsign, sign, false},
      {"not_const_or_fsign constant", nir_cond_src_not_const_or_fsign, k, false},
      {"not_const_or_fsign fmul", nir_cond_src_not_const_or_fsign, mul, true},
      {"is_undef", nir_cond_src_is_undef, undef, true},
      {"is_undef of a constant", nir_cond_src_is_undef, k, false},
      {"not_constant", nir_cond_src_not_constant, k, false},
      {"float_alu fmul", nir_cond_src_float_alu, mul, true},
      {"float_alu iadd", nir_cond_src_float_alu, iadd, false},
      {"not_single_use_float_alu input", nir_cond_src_not_single_use_float_alu, x, true},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      // The reader is a float operation in every row, so the iadd row fails float_alu because of
      // its producer, not because of how it is read.
      nir_alu_insn *a = user(nir_op_fadd, r.src);
      EXPECT_EQ(r.cond(nullptr, a, 0, 1, kIdentity), r.expected);
   }
   // A float ALU result with exactly one use fails, a second use makes it pass.
   nir_alu_insn *only = user(nir_op_fadd, single);
   // The fadd that reads the value takes a fresh input as its other source, so the value has been
   // read once.
   EXPECT_FALSE(nir_cond_src_not_single_use_float_alu(nullptr, only, 0, 1, kIdentity));
   // Added only for the use it creates. The instruction being asked about stays the same and its
   // answer still flips, so the result reflects the uses at the moment of the call and must not be
   // kept across changes.
   user(nir_op_fadd, single);
   EXPECT_TRUE(nir_cond_src_not_single_use_float_alu(nullptr, only, 0, 1, kIdentity));
   // The zero-component tests follow movs and vectors to a constant of either sign.
   nir_value *vec = &alu_of(nir_op_vec4, {floats({0.0}, 32), floats({-0.0}, 32), x,
                                          floats({2.0}, 32)})->def;
   // The vector is (0.0, -0.0, x, 2.0): x and y are zeros of either sign, z is unknown, and w is
   // constant but not zero.
   nir_alu_insn *dot = user(nir_op_fdot4, vec);
   EXPECT_TRUE(nir_cond_src_x_is_zero(nullptr, dot, 0, 4, kIdentity));
   EXPECT_TRUE(nir_cond_src_y_is_zero(nullptr, dot, 0, 4, kIdentity));
   EXPECT_FALSE(nir_cond_src_z_is_zero(nullptr, dot, 0, 4, kIdentity));
   EXPECT_FALSE(nir_cond_src_w_is_zero(nullptr, dot, 0, 4, kIdentity));
}

// The statements are order-dependent: uses are added between the checks, and each check sees those
// present so far. Moving an alu_of() call changes what the checks after it mean.
TEST_F(AlgebraicPredicates, ExpressionUses)
{
   nir_value *x = input();
   nir_alu_insn *v = alu_of(nir_op_ieq, {x, x});
   // No use at all is not a single use.
   EXPECT_FALSE(nir_cond_expr_single_use(v));
   EXPECT_TRUE(nir_cond_expr_only_used_by_iadd(v)); // no uses at all
   nir_if_node *nif = add_if(entry(), &v->def);
   EXPECT_TRUE(nir_cond_expr_single_use(v)); // the if counts
   EXPECT_FALSE(nir_cond_expr_not_used_by_if(v));
   EXPECT_TRUE(nir_cond_expr_only_used_by_iadd(v)); // the if does not
   (void)nif;

   nir_alu_insn *w = alu_of(nir_op_fadd, {x, x});
   nir_alu_insn *neg = alu_of(nir_op_fneg, {&w->def});
   // This is the only real consumer of the sum, reached through the fneg, which is looked through
   // and does not count as a use of another kind.
   alu_of(nir_op_fadd, {&neg->def, x});
   EXPECT_TRUE(nir_cond_expr_only_used_by_fadd(w));
   EXPECT_FALSE(nir_cond_expr_has_non_fadd_use(w));
   alu_of(nir_op_fsat, {&w->def});
   EXPECT_FALSE(nir_cond_expr_only_used_by_fadd(w));
   EXPECT_TRUE(nir_cond_expr_has_non_fadd_use(w));
   // The fneg still reads the sum beside the fsat, so a use that is not an fsat remains.
   EXPECT_TRUE(nir_cond_expr_has_non_fsat_use(w));
   nir_alu_insn *s = alu_of(nir_op_fadd, {x, x});
   alu_of(nir_op_fsat, {&s->def});
   EXPECT_FALSE(nir_cond_expr_has_non_fsat_use(s));

   // Components read: .y and .w leave x and z unread.
   nir_alu_insn *vec = alu_of(nir_op_vec4, {x, x, x, x});
   nir_alu_insn *yw = alu_of(nir_op_mov, {&vec->def});
   // The mov is narrowed after it is built: with one component in its result, only swizzle entry 0
   // matters, and that now selects y.
   yw->src[0].swizzle[0] = 1;
   yw->def.num_components = 1;
   EXPECT_TRUE(nir_cond_expr_xz_unread(vec));
   nir_alu_insn *z = alu_of(nir_op_mov, {&vec->def});
   // Component 2 is z, one of the two that must stay unread, so this single reader is enough to
   // fail the condition.
   z->src[0].swizzle[0] = 2;
   z->def.num_components = 1;
   EXPECT_FALSE(nir_cond_expr_xz_unread(vec));
   // Bits read: a value only narrowed to 8 bits (whose narrow result is read whole) has its low
   // 8 bits read; a narrowing to 16 bits, then a use of the whole value, widen that.
   nir_alu_insn *low = alu_of(nir_op_iadd, {x, x});
   nir_alu_insn *n8 = alu_of(nir_op_u2u8, {&low->def});
   alu_of(nir_op_ineg, {&n8->def});
   EXPECT_TRUE(nir_cond_expr_low8_bits_read(low));
   // Eight low bits lie within sixteen, so the wider condition holds too. From here the widest
   // reader decides: 8 bits, then 16, then all 32.
   EXPECT_TRUE(nir_cond_expr_low16_bits_read(low));
   nir_alu_insn *n16 = alu_of(nir_op_u2u16, {&low->def});
   alu_of(nir_op_ineg, {&n16->def});
   EXPECT_FALSE(nir_cond_expr_low8_bits_read(low));
   EXPECT_TRUE(nir_cond_expr_low16_bits_read(low));
   alu_of(nir_op_ineg, {&low->def});
   EXPECT_FALSE(nir_cond_expr_low16_bits_read(low));

   nir_alu_insn *wrap = alu_of(nir_op_iadd, {x, x});
   EXPECT_FALSE(nir_cond_expr_no_signed_wrap(wrap));
   // The sources are unchanged, so the answer follows the flag and not the values being added.
   // Setting it with an or leaves the other flag bits alone.
   wrap->flags |= NIR_ALU_NO_SIGNED_WRAP;
   EXPECT_TRUE(nir_cond_expr_no_signed_wrap(wrap));
}

TEST_F(AlgebraicPredicates, FloatUsesFollowEightPassThroughsAndNoMore)
{
   // Eight movs are followed to the fadd behind them, and the value passes. With nine the search
   // stops before the fadd, and not knowing the final use counts as failure, though that use is a
   // float one.
   for (unsigned movs : {8u, 9u}) {
      SCOPED_TRACE(movs);
      nir_alu_insn *v = alu_of(nir_op_fadd, {input(), input()});
      nir_value *cur = &v->def;
      for (unsigned i = 0; i < movs; i++)
         cur = &alu_of(nir_op_mov, {cur})->def;
      alu_of(nir_op_fadd, {cur, cur});
      EXPECT_EQ(nir_cond_expr_only_float_uses(v), movs == 8);
   }
   nir_alu_insn *v = alu_of(nir_op_fadd, {input(), input()});
   alu_of(nir_op_bcsel, {input(1, 1), &v->def, &v->def});
   // A pass-through user is judged by its own uses: none here, so it passes; an integer use
   // of the bcsel fails.
   EXPECT_TRUE(nir_cond_expr_only_float_uses(v));
   // The bcsel was created without keeping its pointer, so it is fetched here before anything else
   // is appended.
   nir_alu_insn *sel = producer_alu_of_last();
   // The integer use is not on the sum itself but one step behind the bcsel, so the search has to
   // go through the selection to find it.
   alu_of(nir_op_iadd, {&sel->def, &sel->def});
   EXPECT_FALSE(nir_cond_expr_only_float_uses(v));
   nir_alu_insn *sz = alu_of(nir_op_fadd, {input(), input()});
   nir_alu_insn *keeper = alu_of(nir_op_fmul, {&sz->def, &sz->def});
   EXPECT_TRUE(nir_cond_expr_only_float_uses(sz));
   EXPECT_TRUE(nir_cond_expr_only_float_uses_no_sz(sz));
   // The fmul now keeps the sign of zero. It is still a float use, so only the _no_sz condition
   // changes its answer.
   keeper->flags = (uint8_t)(FP_MATH_PRESERVE_SZ << NIR_ALU_FP_MATH_SHIFT);
   EXPECT_TRUE(nir_cond_expr_only_float_uses(sz));
   EXPECT_FALSE(nir_cond_expr_only_float_uses_no_sz(sz));
   nir_alu_insn *i = alu_of(nir_op_fadd, {input(), input()});
   alu_of(nir_op_iadd, {&i->def, &i->def});
   EXPECT_FALSE(nir_cond_expr_only_float_uses(i));
}

} // namespace

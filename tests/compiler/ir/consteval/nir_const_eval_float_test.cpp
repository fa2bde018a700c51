// The float evaluators against host oracles, family by family: every half for the unary
// operations and conversions (F16C for the half roundings, the host FPU for the binary32 step),
// the special-value cross-product for comparisons and minimum/maximum, exact references for the
// integer conversions, and the cases the definitions single out. Every test runs in each of the
// floating-point environments an application thread may leave in force.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>

#include "nir_const_eval_test_util.h"

namespace {

using namespace ce_test;

// All three flush bits at once. The tests that loop over the widths pass this one mode for each
// width, and read_ref looks just at the bit of the width it is reading, so 16-bit references
// depend on fp_ftz16 alone.
constexpr uint32_t kFtzAll = fp_ftz16 | fp_ftz32 | fp_ftz64;

// The parameter is the floating-point environment, and run hands it to eval with each call. The
// helpers outside the tests, such as every_half, take the fixture by reference, which is why run
// has to stay public.
class ConstEvalFloat : public ::testing::TestWithParam<host_env> {
 public:
   // Skipping here keeps the test body from running at all. The check covers the whole suite, the
   // 32- and 64-bit cases included, because half_of and read_ref both go through the host's half
   // conversions.
   void SetUp() override
   {
      if (!host_has_f16c())
         GTEST_SKIP() << "the half-precision oracle needs F16C";
   }
   // src holds one inner vector per operand with one bit pattern per component, and n is the
   // number of result components. A horizontal operation therefore has n = 1 with several values
   // in its operand: fsum3 takes {{a, b, c}}.
   result run(uint32_t op, unsigned bit_size, uint32_t mode, unsigned n,
              const std::vector<std::vector<uint64_t>> &src)
   {
      return eval(op, bit_size, mode, n, src, GetParam());
   }
};

// A zero exponent field covers both the zeros and the denormals, so one test handles both and
// keeps the sign: 0x8001 becomes 0x8000, 0x03ff becomes 0, and 0x0400, the smallest normal half,
// passes unchanged.
uint16_t flush16(uint16_t h)
{
   return (h & 0x7c00) == 0 ? h & 0x8000 : h;
}
// The test is made on the integer pattern, so the decision needs no arithmetic on a denormal and
// does not depend on how the host treats one. 0x80000001 becomes 0x80000000, which is -0.0.
float flush32(float f)
{
   const uint32_t u = f32(f);
   return (u & 0x7f800000u) == 0 ? as_f32(u & 0x80000000u) : f;
}
// The same rule with the 11-bit exponent field of a double. The sign bit survives, so a negative
// denormal turns into -0.0 and not +0.0, a difference the bit comparisons can see.
double flush64(double d)
{
   const uint64_t u = f64(d);
   return (u & 0x7ff0000000000000ull) == 0 ? as_f64(u & 0x8000000000000000ull) : d;
}

// The expected half from a binary32 result under the mode: F16C's rounding, then the flush.
uint16_t half_of(float r, uint32_t mode)
{
   // The second argument is the F16C rounding control: 0 rounds to nearest even, 3 toward zero.
   // 65520 gives 0x7c00 under the first and 0x7bff under the second.
   uint16_t h = host_f32_to_f16(r, (mode & fp_rtz16) ? 3 : 0);
   // The flush has to follow the rounding. 2^-14 - 2^-26 rounds to nearest as 0x0400, a normal
   // half that stays, while toward zero it becomes 0x03ff and is flushed to 0. Flushing first
   // would lose the first result.
   return (mode & fp_ftz16) ? flush16(h) : h;
}

// A NaN is expected as a class, so the payload and sign of the result do not matter then. In the
// other case the patterns must agree exactly, which makes -0.0 and +0.0 different. w is the width
// of the result, not of the operands.
bool same_bits(uint64_t got, uint64_t want, unsigned w)
{
   return is_nan(want, w) ? is_nan(got, w) : got == want;
}

// This is an EXPECT and not an ASSERT, so one bad component does not hide the others of the same
// case.
void expect_bits(uint64_t got, uint64_t want, unsigned w, const std::string &what)
{
   EXPECT_TRUE(same_bits(got, want, w)) << what << std::hex << ": got 0x" << got << ", want 0x" << want;
}

// Every mode combination of 16-bit floats in the default environment; in the hostile ones the
// environment is what is under test, so one combination suffices.
std::vector<uint32_t> half_modes(host_env env)
{
   // The last entry also sets the 32-bit bits, though every_half builds its expectation from the
   // 16-bit ones. That fits because the smallest half denormal, 2^-24, is a normal single:
   // widening a half is exact and gives fp_ftz32 nothing to flush.
   if (env == host_env::plain)
      return {0, fp_ftz16, fp_rtz16, fp_ftz16 | fp_rtz16 | fp_ftz32 | fp_rtz32};
   return {fp_ftz16 | fp_rtz16};
}

// Runs op on every half, 16 per call, and compares with expect(h_read, mode) giving the
// expected result bits.
void every_half(ConstEvalFloat &t, uint32_t op, const std::function<uint64_t(float, uint32_t)> &expect)
{
   // Some operations widen or leave the float types: f2f64 on a half returns 64 bits. The
   // comparison below must look for a NaN in the result's format and not in the operand's.
   const unsigned rw = result_width(op, 16);
   for (uint32_t mode : half_modes(t.GetParam())) {
      // 0x10000 patterns in batches of 16 make 4096 calls per mode. base is 32 bits wide so that
      // it can reach the end value; a 16-bit counter would wrap to 0 and the loop would not end.
      for (uint32_t base = 0; base < 0x10000; base += 16) {
         std::vector<uint64_t> a;
         for (uint32_t k = 0; k < 16; k++)
            a.push_back(base + k);
         const result r = t.run(op, 16, mode, 16, {a});
         for (uint32_t k = 0; k < 16; k++) {
            uint16_t h = (uint16_t)(base + k);
            // The reference operand is flushed here, before it is widened. Once a half denormal
            // has become a normal single, its width can no longer be told and a later flush would
            // miss it.
            if (mode & fp_ftz16)
               h = flush16(h);
            const uint64_t want = expect(host_f16_to_f32(h), mode);
            if (!same_bits(r.v[k], want, rw)) {
               // The first mismatch is reported and ends the sweep for this operation, remaining
               // modes included. An operation that is wrong throughout thus yields one message and
               // not tens of thousands.
               ADD_FAILURE() << nir_alu_op_table[op].name << std::hex << " of half 0x" << base + k
                             << " mode 0x" << mode << ": got 0x" << r.v[k] << ", want 0x" << want;
               return;
            }
         }
      }
   }
}

// A binary32 operation on every half operand, rounded back to half.
void every_half_unary(ConstEvalFloat &t, uint32_t op, float (*ref)(float))
{
   // ref computes in binary32 on the widened operand and half_of rounds its result once to half.
   // The flush of the operand has been done by every_half, so ref has no need of the mode except
   // to pass it on to half_of.
   every_half(t, op, [ref](float x, uint32_t mode) -> uint64_t { return half_of(ref(x), mode); });
}

// NaN is tested first because it fails both later comparisons and would otherwise end up as -1. A
// zero is returned as it came, so -0.0 keeps its sign.
float ref_fsign(float x)
{
   return x != x ? 0.0f : x == 0 ? x : x > 0 ? 1.0f : -1.0f;
}
// The negated comparison catches NaN, the negatives and -0.0 together and gives +0.0 for each.
// Written as x <= 0, it would let a NaN fall through to the last arm and come out unchanged.
float ref_fsat(float x)
{
   return !(x > 0) ? 0.0f : x > 1 ? 1.0f : x;
}
// Here a NaN goes to the lower bound, -1, whereas ref_fsat sends it to 0. -0.0 is neither below -1
// nor above 1, so it passes with its sign.
float ref_fsat_signed(float x)
{
   return x != x ? -1.0f : x < -1 ? -1.0f : x > 1 ? 1.0f : x;
}
// The significand has a magnitude in [0.5, 1) for nonzero finite input, with the sign kept: -8 is
// -0.5 * 2^4 and gives -0.5. The exponent is dropped here and is checked with frexp_exp in the
// conversions test.
float ref_frexp_sig(float x)
{
   int e;
   return std::frexp(x, &e);
}

// One table pairs each opcode with a binary32 reference. A new row needs a lambda without
// captures, since the field is a plain function pointer.
TEST_P(ConstEvalFloat, UnaryOperationsOfEveryHalf)
{
   struct unary {
      uint32_t op;
      float (*ref)(float);
   };
   // Two kinds of row need care. nearbyint follows the host's current rounding mode, so it serves
   // as round-half-even just while that mode is to nearest. The scaled sines and cosines multiply
   // in double, round that product once to float and then call the float function; a product taken
   // in float could round differently and change the result bits.
   const unary ops[] = {
      {nir_op_fneg, [](float x) { return -x; }},
      {nir_op_fabs, [](float x) { return std::fabs(x); }},
      {nir_op_fcanonicalize, [](float x) { return x; }},
      {nir_op_frcp, [](float x) { return 1.0f / x; }},
      {nir_op_fsqrt, [](float x) { return std::sqrt(x); }},
      {nir_op_frsq, [](float x) { return 1.0f / std::sqrt(x); }},
      {nir_op_ftrunc, [](float x) { return std::trunc(x); }},
      {nir_op_ffloor, [](float x) { return std::floor(x); }},
      {nir_op_fceil, [](float x) { return std::ceil(x); }},
      {nir_op_fround_even, [](float x) { return std::nearbyint(x); }},
      {nir_op_ffract, [](float x) { return x - std::floor(x); }},
      {nir_op_fsign, ref_fsign},
      {nir_op_fsat, ref_fsat},
      {nir_op_fsat_signed, ref_fsat_signed},
      {nir_op_fsin, [](float x) { return std::sin(x); }},
      {nir_op_fcos, [](float x) { return std::cos(x); }},
      {nir_op_flog2, [](float x) { return std::log2(x); }},
      {nir_op_fexp2, [](float x) { return std::exp2(x); }},
      {nir_op_frexp_sig, ref_frexp_sig},
      {nir_op_fsin_pirn, [](float x) { return std::sin((float)((double)x * 3.141592653589793)); }},
      {nir_op_fcos_normalized_2_pi, [](float x) { return std::cos((float)((double)x * 6.2831853)); }},
      {nir_op_fsin_tosk, [](float x) { return std::sin((float)((double)x * 1.570796325)); }},
   };
   for (const unary &u : ops) {
      SCOPED_TRACE(nir_alu_op_table[u.op].name);
      every_half_unary(*this, u.op, u.ref);
   }
   // fclamp_pos: the zero of -0 is the one the library's fmax(-0, +0) gives.
   every_half(*this, nir_op_fclamp_pos, [](float x, uint32_t mode) -> uint64_t {
      // Zeros of either sign take the fmax path. A NaN fails both x == 0 and x > 0 and so becomes
      // +0.0, as do the negatives.
      return half_of(x == 0 ? (float)std::fmax((double)x, 0.0) : x > 0 ? x : 0.0f, mode);
   });
}

// The exact value of a truncated half or single as the conversion step gives it: its low bits.
uint64_t truncated_bits(double v, unsigned rw)
{
   // Going through int64_t makes the low bits of a negative value well defined: -2.5 truncates to
   // -2 and gives 0xfe at 8 bits, while 300.5 gives 300 & 0xff = 44. v must be finite and fit
   // int64_t; finite halves reach 65504 at most. The 64-bit mask is a separate case because a
   // shift by 64 is undefined.
   const double t = std::trunc(v);
   const uint64_t m = rw == 64 ? ~0ull : (1ull << rw) - 1;
   return (uint64_t)(int64_t)t & m;
}

// Widening a half is exact, so the f2f32 and f2f64 references ignore the mode. For the
// half-to-half conversions the operand is already representable, hence the nearest, zero, up and
// down variants share one expectation and just the flush can alter a value.
TEST_P(ConstEvalFloat, ConversionsOfEveryHalf)
{
   every_half(*this, nir_op_f2f32, [](float x, uint32_t) -> uint64_t { return f32(x); });
   every_half(*this, nir_op_f2f64, [](float x, uint32_t) -> uint64_t { return f64(x); });
   for (uint32_t op : {nir_op_f2f16, nir_op_f2f16_rtne, nir_op_f2f16_rtz, nir_op_f2f16_ru, nir_op_f2f16_rd})
      every_half(*this, op, [](float x, uint32_t mode) -> uint64_t { return half_of(x, mode); });
   // rw is the width of the integer result. It sets both the accepted range and the mask applied
   // to the truncated value.
   struct integer {
      uint32_t op;
      unsigned rw;
      bool is_signed;
   };
   const integer ints[] = {{nir_op_f2i1, 1, true},  {nir_op_f2i8, 8, true},   {nir_op_f2i16, 16, true},
                           {nir_op_f2i32, 32, true}, {nir_op_f2i64, 64, true}, {nir_op_f2u1, 1, false},
                           {nir_op_f2u8, 8, false},  {nir_op_f2u16, 16, false}, {nir_op_f2u32, 32, false},
                           {nir_op_f2u64, 64, false}};
   for (const integer &c : ints) {
      SCOPED_TRACE(nir_alu_op_table[c.op].name);
      // The range is that of the integer type: [-128, 127] for 8 bits signed, [0, 255] unsigned.
      // The one-bit types follow the same formula, so f2i1 accepts -1 to 0 and f2u1 accepts 0 to
      // 1.
      const double lo = c.is_signed ? -std::ldexp(1.0, c.rw - 1) : 0;
      // For 64 bits the subtraction of 1 is lost in a double and hi becomes 2^63 or 2^64. Finite
      // halves stay far below either, so among them the limit decides nothing, and infinity still
      // exceeds it.
      const double hi = c.is_signed ? std::ldexp(1.0, c.rw - 1) - 1 : std::ldexp(1.0, c.rw) - 1;
      for (uint32_t mode : {0u, (uint32_t)fp_ftz16}) {
         for (uint32_t h = 0; h < 0x10000; h += 16) {
            std::vector<uint64_t> a;
            for (uint32_t k = 0; k < 16; k++)
               a.push_back(h + k);
            const result r = run(c.op, 16, mode, 16, {a});
            // Bit k stands for component k. The limits are compared with the value before
            // truncation, so 127.5 to i8 and -0.5 to an unsigned type are both marked, although
            // they truncate to 127 and 0. A NaN fails both comparisons and leaves its bit clear;
            // an infinity sets it.
            nir_const_undef_mask want_mask = 0;
            for (uint32_t k = 0; k < 16; k++) {
               // The flush can change the mask and not just the value. 0x8001 is a tiny negative
               // number and out of range for an unsigned type, but flushed it is -0.0, which is
               // not below 0, so its bit stays clear.
               const uint16_t in = (mode & fp_ftz16) ? flush16((uint16_t)(h + k)) : (uint16_t)(h + k);
               const double v = host_f16_to_f32(in);
               if (v < lo || v > hi)
                  want_mask |= 1u << k;
               // Finite halves all fit the conversion step; NaN and infinity are the
               // implementer's.
               if (std::isfinite(v)) {
                  // The value is checked for out-of-range components too: a finite half outside
                  // the type must still give the low bits of its truncated value, marked or not.
                  ASSERT_EQ(r.v[k], truncated_bits(v, c.rw)) << std::hex << (h + k);
               }
            }
            // Comparing the mask as a whole also catches a bit set for the wrong component.
            ASSERT_EQ(r.mask, want_mask) << std::hex << h;
         }
      }
   }
   // Classification and the exponent.
   every_half(*this, nir_op_fisfinite, [](float x, uint32_t) -> uint64_t { return std::isfinite(x); });
   // Normal as a half: a half denormal is a normal single but not a normal half.
   every_half(*this, nir_op_fisnormal, [](float x, uint32_t) -> uint64_t {
      return std::isfinite(x) && std::fabs(x) >= 0x1p-14f;
   });
   // frexp leaves the exponent unspecified for NaN and infinity, so those are pinned to 0 by the
   // finite test. For the smallest half, 2^-24 = 0.5 * 2^-23, the exponent is -23, compared as a
   // 32-bit pattern.
   every_half(*this, nir_op_frexp_exp, [](float x, uint32_t) -> uint64_t {
      int e = 0;
      std::frexp(x, &e);
      return std::isfinite(x) ? (uint32_t)e : 0;
   });
}

// Operand values whose pairs cover signed zeros, NaN, infinities, denormals and ordinary values.
std::vector<double> specials(unsigned w)
{
   // These are the smallest denormals of the three formats: 2^-24, 2^-149 and 2^-1074. With 3 *
   // denorm in the list as well, the flush becomes visible between two denormals: denorm < 3 *
   // denorm holds unflushed, while flushed both are +0.0 and compare equal.
   const double denorm = w == 16 ? std::ldexp(1.0, -24) : w == 32 ? (double)FLT_TRUE_MIN : DBL_TRUE_MIN;
   const double big = w == 16 ? 65504.0 : w == 32 ? (double)FLT_MAX : DBL_MAX;
   // The values are kept as doubles, which hold each of the narrower formats exactly, and are
   // turned into bit patterns of the wanted width by fbits. The 14 entries give 196 ordered pairs.
   return {0.0, -0.0, NAN, -NAN, INFINITY, -INFINITY, denorm, -denorm, 3 * denorm, 1.0, -1.0, 1.5, big, -big};
}

// Operands come back as doubles whatever their width. Widening is exact, so comparing the doubles
// gives the same answer as comparing at the original width, and one set of double references
// serves all three. Each width obeys its own flush bit.
double read_ref(uint64_t bits, unsigned w, uint32_t mode)
{
   if (w == 16) {
      const uint16_t h = (mode & fp_ftz16) ? flush16((uint16_t)bits) : (uint16_t)bits;
      return host_f16_to_f32(h);
   }
   if (w == 32)
      return (mode & fp_ftz32) ? flush32(as_f32(bits)) : as_f32(bits);
   return (mode & fp_ftz64) ? flush64(as_f64(bits)) : as_f64(bits);
}

// Each relation is tried with its result encodings at all three operand widths. Both operands pass
// through read_ref, so flushing happens before the reference relation sees them.
TEST_P(ConstEvalFloat, ComparisonsOverSpecialValues)
{
   struct relation {
      const char *name;
      bool (*ref)(double, double);
   };
   // The order of the rows matters: the set-on table further down picks feq, fneu, flt and fge as
   // rels[2] to rels[5]. A row inserted ahead of them shifts those indices.
   const relation rels[] = {
      {"funord", [](double a, double b) { return std::isunordered(a, b); }},
      {"ford", [](double a, double b) { return !std::isunordered(a, b); }},
      {"feq", [](double a, double b) { return a == b; }},
      {"fneu", [](double a, double b) { return a != b; }},
      {"flt", [](double a, double b) { return std::isless(a, b); }},
      {"fge", [](double a, double b) { return std::isgreaterequal(a, b); }},
      {"fneo", [](double a, double b) { return std::islessgreater(a, b); }},
      {"fequ", [](double a, double b) { return std::isunordered(a, b) || a == b; }},
      {"fltu", [](double a, double b) { return std::isunordered(a, b) || a < b; }},
      {"fgeu", [](double a, double b) { return std::isunordered(a, b) || a >= b; }},
   };
   // Opcodes are looked up by the names in the opcode table, so the relation names here must match
   // its spelling: "feq" with "16" asks for feq16. An unmatched name yields NIR_OP_NONE, which is
   // then used as an opcode without a further check.
   auto op_named = [](const std::string &name) {
      for (uint32_t i = 0; i < NIR_ALU_OP_COUNT; i++)
         if (name == nir_alu_op_table[i].name)
            return i;
      return NIR_OP_NONE;
   };
   for (unsigned w : {16u, 32u, 64u}) {
      const std::vector<double> vals = specials(w);
      std::vector<uint64_t> a, b;
      // The first operand changes slowest, so a pair number in a failure message can be decoded
      // with 14 values: pair 20 is vals[20 / 14] and vals[20 % 14], that is vals[1] = -0.0 against
      // vals[6], the smallest denormal.
      for (double x : vals)
         for (double y : vals) {
            a.push_back(fbits(x, w));
            b.push_back(fbits(y, w));
         }
      for (uint32_t mode : {0u, (uint32_t)kFtzAll}) {
         for (const relation &rel : rels) {
            for (const char *suffix : {"", "8", "16", "32"}) {
               const uint32_t op = op_named(std::string(rel.name) + suffix);
               const unsigned rw = result_width(op, w);
               for (size_t base = 0; base < a.size(); base += 16) {
                  // 196 pairs do not divide by 16. Twelve full batches are followed by one of 4,
                  // and n keeps the slices inside the vectors.
                  const size_t n = std::min<size_t>(16, a.size() - base);
                  const result r = run(op, w, mode, (unsigned)n,
                                       {std::vector<uint64_t>(a.begin() + base, a.begin() + base + n),
                                        std::vector<uint64_t>(b.begin() + base, b.begin() + base + n)});
                  for (size_t k = 0; k < n; k++) {
                     const bool want = rel.ref(read_ref(a[base + k], w, mode), read_ref(b[base + k], w, mode));
                     // True is all ones over the result width: 1 for a one-bit result, 0xff for 8
                     // bits, 0xffff for 16. The 64-bit arm avoids a shift by the full width.
                     ASSERT_EQ(r.v[k], want ? (rw == 1 ? 1 : (rw == 64 ? ~0ull : (1ull << rw) - 1)) : 0)
                        << nir_alu_op_table[op].name << " w" << w << " mode " << mode << " pair " << base + k;
                  }
               }
            }
         }
         // The set-on opcodes give 1.0 or +0.0 at the bit size.
         const struct {
            uint32_t op;
            bool (*ref)(double, double);
         } set_on[] = {{nir_op_seq, rels[2].ref}, {nir_op_sne, rels[3].ref}, {nir_op_slt, rels[4].ref},
                       {nir_op_sge, rels[5].ref}};
         // These run one pair per call, in contrast to the batches above, so each result is
         // component 0.
         for (const auto &s : set_on) {
            for (size_t k = 0; k < a.size(); k++) {
               // Round toward zero is added for every width here. 1.0 is exact in each format, so
               // the flag must not change the result.
               const result r = run(s.op, w, mode | fp_rtz16, 1, {{a[k]}, {b[k]}});
               const bool want = s.ref(read_ref(a[k], w, mode), read_ref(b[k], w, mode));
               // False is the pattern 0, which is +0.0. The comparison is on bits, so a -0.0 would
               // fail.
               ASSERT_EQ(r.v[0], want ? fbits(1.0, w) : 0) << nir_alu_op_table[s.op].name << " w" << w;
            }
         }
      }
   }
}

// Each pair is judged by one of four rules, tested in this order: both NaN, one NaN, both zero,
// ordinary. The NaN branches must come first because the comparisons after them are false for a
// NaN.
TEST_P(ConstEvalFloat, MinimumAndMaximumOverSpecialValues)
{
   for (unsigned w : {16u, 32u, 64u}) {
      const std::vector<double> vals = specials(w);
      for (uint32_t mode : {0u, (uint32_t)kFtzAll}) {
         for (double x : vals) {
            for (double y : vals) {
               const uint64_t xb = fbits(x, w), yb = fbits(y, w);
               // The branch is chosen from the flushed operands. Under kFtzAll the pair (denorm,
               // -0.0) becomes (+0.0, -0.0) and is judged by the signed-zero rule, whereas with
               // mode 0 it is an ordinary pair.
               const double a = read_ref(xb, w, mode), b = read_ref(yb, w, mode);
               for (bool is_max : {false, true}) {
                  const result r = run(is_max ? nir_op_fmax : nir_op_fmin, w, mode, 1, {{xb}, {yb}});
                  // The result is read with mode 0 on purpose. Flushing it here would turn a
                  // denormal that the evaluator let through into zero and hide it.
                  const double got = read_ref(r.v[0], w, 0);
                  if (a != a && b != b) {
                     // With two NaN operands just the class of the result is fixed; neither
                     // payload is asked for.
                     EXPECT_TRUE(got != got);
                  } else if (a != a || b != b) {
                     // Comparing the bits keeps the sign of a zero: the minimum of NaN and -0.0
                     // has to be -0.0, which an ordinary comparison could not tell from +0.0.
                     EXPECT_EQ(f64(got), f64(a != a ? b : a)) << "one NaN gives the other operand";
                  } else if (a == 0 && b == 0) {
                     // -0 is below +0.
                     const bool neg = is_max ? std::signbit(a) && std::signbit(b) : std::signbit(a) || std::signbit(b);
                     // The minimum is -0.0 if either zero is negative, the maximum if both are:
                     // (+0.0, -0.0) gives -0.0 for fmin and +0.0 for fmax. Bits are compared again
                     // because -0.0 == 0.0 holds.
                     EXPECT_EQ(f64(got), f64(neg ? -0.0 : 0.0)) << x << " " << y << " max " << is_max;
                  } else {
                     EXPECT_EQ(got, is_max ? std::max(a, b) : std::min(a, b)) << x << " " << y;
                  }
               }
            }
         }
      }
   }
}

// Cases the definitions single out, with exact result bits (NaN results compared as NaN).
struct fcase {
   uint32_t op;
   // The bit size handed to the evaluator, which need not be the width of each operand or of the
   // result. f2fmp is run at 16 and at 64 and takes a single both times; the result width comes
   // from result_width.
   unsigned bits;
   uint32_t mode;
   // The outer list is the operands, the inner one the components: {{a, b}} is one operand with
   // two components, {{a}, {b}} two operands with one each.
   std::vector<std::vector<uint64_t>> src;
   // Its length is the component count passed to run, so a case asks for as many results as it
   // lists. cube_kiro lists four for one operand of three components.
   std::vector<uint64_t> want;
   // Bit i marks component i as undefined. Left out, it is 0, and the case then requires that no
   // component is marked. 0x2 on the f2i64 row marks 2^63 but not -2^63, which still fits.
   nir_const_undef_mask mask = 0;
};


// Many rows tell one rounding step from two. 1 + 2^-11 + 2^-40 as a double gives 1 + 2^-10 under
// f2f16_rtne, so it is rounded once; through a single the last term would vanish and the tie would
// go to 1.0. f2f16_ru of 1 + 2^-40 is 1.0, since there the single drops the excess first. Likewise
// f2f16_rtz of 1e300 is infinity, as the single already overflowed, while 1e30 ends at 0x7bff.
TEST_P(ConstEvalFloat, DocumentedCases)
{
   // As an expected float result this stands for any NaN, because same_bits does not compare
   // payloads. It also serves as a NaN operand.
   const uint64_t qnan32 = 0x7fc00000u;
   // Fused and unfused products: (1 + 2^-12)^2 is 1 + 2^-11 + 2^-24. ffma keeps the last term and
   // returns 2^-24 after the subtraction; fmad rounds the product first, the tie goes to even, and
   // 0 remains. Order of sums: fsum3 of (1, 2^60, -2^60) is 0 because the 1 is absorbed first, yet
   // fdot3 on the same values is 1, so its last two products cancel before the first is added. The
   // 64-bit frem of 2^40 + 3 by 2 is 3, as its quotient is rounded to single.
   const fcase cases[] = {
      // Conversions to float.
      {nir_op_u2f32, 32, 0, {{0xffffffffu}}, {s(p2(32))}},
      {nir_op_u2f32, 64, 0, {{~0ull}}, {s(p2(64))}},
      {nir_op_u2f64, 64, 0, {{~0ull}}, {d(p2(64))}},
      {nir_op_i2f32, 32, 0, {{16777217}}, {s(16777216.0)}},
      {nir_op_i2f64, 64, 0, {{(1ull << 53) + 1}}, {d(p2(53))}},
      {nir_op_i2f32, 1, 0, {{1}}, {0xbf800000u}},
      {nir_op_i2f16, 1, 0, {{1}}, {0xbc00}},
      {nir_op_i2f64, 1, 0, {{1}}, {d(-1.0)}},
      {nir_op_u2f32, 1, 0, {{1}}, {s(1.0)}},
      {nir_op_i2f16, 32, 0, {{2049}}, {0x6800}},
      {nir_op_i2f16, 32, fp_rtz16, {{2049}}, {0x6800}},
      {nir_op_i2f16, 32, 0, {{2051}}, {h(2052)}},
      {nir_op_i2f16, 32, fp_rtz16, {{2051}}, {h(2050)}},
      {nir_op_i2f16, 32, 0, {{65520}}, {0x7c00}},
      {nir_op_i2f16, 32, fp_rtz16, {{65520}}, {0x7bff}},
      {nir_op_i2f16, 32, 0, {{(uint32_t)-70000}}, {0xfc00}},
      {nir_op_i2f16, 32, fp_rtz16, {{(uint32_t)-70000}}, {0xfbff}},
      {nir_op_i2f64, 32, fp_ftz64, {{0}}, {0}},
      {nir_op_b2f32, 32, 0, {{2}}, {s(1.0)}},
      {nir_op_b2f16, 8, 0, {{0x80}}, {0x3c00}},
      {nir_op_b2f16, 8, fp_rtz16, {{0x80}}, {0x3c00}},
      {nir_op_b2f64, 1, 0, {{0}}, {0}},
      {nir_op_b2b1, 16, 0, {{0x100}}, {1}},
      {nir_op_b2i1, 16, 0, {{0x100}}, {1}},
      {nir_op_b2b1, 1, 0, {{1}}, {1}},
      // Float to float.
      {nir_op_f2f16_rtne, 64, 0, {{d(1 + p2(-11) + p2(-40))}}, {h(1 + p2(-10))}},
      {nir_op_f2f16_rtne, 32, 0, {{s(1 + p2(-11))}}, {0x3c00}},
      {nir_op_f2f16_rtz, 32, 0, {{s(1 + p2(-11))}}, {0x3c00}},
      {nir_op_f2f16_rd, 32, 0, {{s(1 + p2(-11))}}, {0x3c00}},
      {nir_op_f2f16_ru, 32, 0, {{s(1 + p2(-11))}}, {h(1 + p2(-10))}},
      {nir_op_f2f16, 32, fp_rtz16, {{s(1 + p2(-11))}}, {0x3c00}},
      {nir_op_f2f16_ru, 64, 0, {{d(1 + p2(-40))}}, {0x3c00}},
      {nir_op_f2f16_rtz, 64, 0, {{d(1.0e30)}}, {0x7bff}},
      {nir_op_f2f16_rtz, 64, 0, {{d(1.0e300)}}, {0x7c00}},
      {nir_op_f2f16, 32, 0, {{s(65520.0)}}, {0x7c00}},
      {nir_op_f2f16, 32, fp_rtz16, {{s(65520.0)}}, {0x7bff}},
      {nir_op_f2f32, 64, 0, {{d(1.0e300)}}, {0x7f800000u}},
      {nir_op_f2f32, 64, fp_rtz32, {{d(1.0e300)}}, {0x7f7fffffu}},
      {nir_op_f2f32, 64, 0, {{d(p2(-140))}}, {0x200}},
      {nir_op_f2f32, 64, fp_ftz32, {{d(p2(-140))}}, {0}},
      {nir_op_f2f32, 64, fp_rtz32, {{d(NAN)}}, {0x7fc00001u}},
      {nir_op_f2f64, 32, 0, {{1}}, {d(p2(-149))}},
      {nir_op_f2f64, 32, fp_ftz32, {{1}}, {0}},
      {nir_op_f2f64, 32, fp_ftz64, {{1}}, {d(p2(-149))}},
      {nir_op_f2f16, 16, 0, {{1}}, {1}},
      {nir_op_f2f16, 16, fp_ftz16, {{1}}, {0}},
      {nir_op_f2f16, 16, fp_ftz32 | fp_ftz64, {{1}}, {1}},
      {nir_op_f2f16_rd, 32, 0, {{s(-p2(-140))}}, {0x8001}},
      {nir_op_f2f16_ru, 32, 0, {{s(p2(-140))}}, {0x0001}},
      {nir_op_f2f16, 32, 0, {{s(-p2(-140))}}, {0x8000}},
      {nir_op_f2fmp, 16, 0, {{s(65520.0)}}, {0x7c00}},
      {nir_op_f2fmp, 64, fp_rtz16, {{s(65520.0)}}, {0x7bff}},
      // Float to integer (mask in the last field).
      {nir_op_f2i32, 32, 0, {{s(-2.9), s(2.9)}}, {(uint32_t)-2, 2}},
      {nir_op_f2i8, 32, 0, {{s(127.5), s(-128.9)}}, {127, 0x80}, 0x3},
      {nir_op_f2u8, 32, 0, {{s(-0.5), s(300.5)}}, {0, 44}, 0x3},
      {nir_op_f2u1, 32, 0, {{s(0.75)}}, {0}},
      {nir_op_f2i1, 32, 0, {{s(0.5), s(-1.0)}}, {0, 1}, 0x1},
      {nir_op_f2u32, 32, 0, {{s(-1.5)}}, {0xffffffffu}, 0x1},
      {nir_op_f2i32, 32, 0, {{s(2147483648.0), s(2147483520.0)}}, {0x80000000u, 2147483520u}, 0x1},
      {nir_op_f2u32, 32, 0, {{s(4294967296.0), s(4294967040.0)}}, {0x80000000u, 4294967040u}, 0x1},
      {nir_op_f2i64, 64, 0, {{d(-p2(63)), d(p2(63))}}, {1ull << 63, 1ull << 63}, 0x2},
      {nir_op_f2u64, 64, 0, {{d(p2(64) - p2(11)), d(p2(63))}}, {~0ull - 2047, 1ull << 63}},
      {nir_op_f2u64, 64, 0, {{d(p2(64)), d(-1.0)}}, {0, ~0ull}, 0x3},
      {nir_op_f2u8, 16, 0, {{0x8001}}, {0}, 0x1},
      {nir_op_f2u8, 16, fp_ftz16, {{0x8001}}, {0}},
      {nir_op_f2i32, 32, 0, {{s(NAN), s(INFINITY), s(-INFINITY), s(3.0e9)}}, {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u}, 0xe},
      {nir_op_f2u32, 64, 0, {{d(NAN), d(INFINITY), d(1e300)}}, {0x80000000u, 0x80000000u, 0x80000000u}, 0x6},
      {nir_op_f2i8_sat, 32, 0, {{s(NAN), s(-1000), s(1000)}}, {0, 0x80, 0x7f}},
      {nir_op_f2u16_sat, 32, 0, {{s(-7.0), s(NAN), s(70000)}}, {0, 0, 0xffff}},
      {nir_op_f2i16_sat, 32, 0, {{s(40000.0)}}, {32767}},
      {nir_op_f2u32_sat, 32, 0, {{s(INFINITY), s(4294967296.0), s(3.0e9)}}, {0xffffffffu, 0xffffffffu, 3000000000u}},
      {nir_op_f2i32_sat, 32, 0, {{s(3.0e9), s(-INFINITY)}}, {0x7fffffffu, 0x80000000u}},
      {nir_op_f2u8, 32, 0, {{s(1), s(500), s(2), s(3)}}, {1, 500 & 0xff, 2, 3}, 0x2},
      // Sign, rounding and clamping.
      {nir_op_fneg, 16, 0, {{0}}, {0x8000}},
      {nir_op_fneg, 64, 0, {{0}}, {1ull << 63}},
      {nir_op_fneg, 32, 0, {{0x7f800001u}}, {0xffc00001u}},
      {nir_op_fabs, 32, 0, {{0xffc00001u}}, {0x7fc00001u}},
      {nir_op_fcanonicalize, 32, 0, {{0x7f800001u}}, {0x7fc00001u}},
      {nir_op_fcanonicalize, 16, 0, {{0x7c01}}, {0x7e01}},
      {nir_op_fcanonicalize, 32, 0, {{1}}, {1}},
      {nir_op_fcanonicalize, 32, fp_ftz32, {{1, 0x80000001u}}, {0, 0x80000000u}},
      {nir_op_fcanonicalize, 32, fp_ftz16 | fp_ftz64, {{1}}, {1}},
      {nir_op_frcp, 32, 0, {{s(p2(127))}}, {0x00400000u}},
      {nir_op_frcp, 32, fp_ftz32, {{s(p2(127))}}, {0}},
      {nir_op_fsqrt, 16, 0, {{0x4200}}, {h(1.732421875)}},
      {nir_op_fsqrt, 16, fp_rtz16, {{0x4200}}, {h(1.7314453125)}},
      {nir_op_frsq, 32, 0, {{s(0.0), s(-0.0), s(INFINITY), s(4.0)}}, {0x7f800000u, 0xff800000u, 0, s(0.5)}},
      {nir_op_fsqrt, 32, 0, {{s(-0.0), s(-1.0)}}, {0x80000000u, qnan32}},
      {nir_op_ftrunc, 32, 0, {{s(-0.5), s(2.7), s(-2.7), s(8388607.5), s(1e30)}}, {s(-0.0), s(2), s(-2), s(8388607), s(1e30)}},
      {nir_op_ffloor, 32, 0, {{s(-0.5), s(-0.0), s(2.5)}}, {s(-1), s(-0.0), s(2)}},
      {nir_op_fceil, 32, 0, {{s(-0.5), s(0.5), s(-1.5)}}, {s(-0.0), s(1), s(-1)}},
      {nir_op_fround_even, 32, 0, {{s(0.5), s(1.5), s(2.5), s(-2.5), s(-0.4)}}, {s(0), s(2), s(2), s(-2), s(-0.0)}},
      {nir_op_fround_even, 64, 0, {{d(4503599627370495.5)}}, {d(4503599627370496.0)}},
      {nir_op_ffract, 32, 0, {{s(-0.25), s(-0.0), s(3.0), s(INFINITY)}}, {s(0.75), 0, 0, qnan32}},
      {nir_op_ffract, 32, 0, {{0x80000001u}}, {s(1.0)}},
      {nir_op_ffract, 32, fp_ftz32, {{0x80000001u}}, {0}},
      {nir_op_ffract, 16, 0, {{0x8001}}, {0x3c00}},
      {nir_op_ffract, 16, fp_rtz16, {{0x8001}}, {0x3bff}},
      {nir_op_fsign, 32, 0, {{s(NAN), s(-0.0), s(-INFINITY), 1}}, {0, s(-0.0), s(-1), s(1)}},
      {nir_op_fsign, 32, fp_ftz32, {{1}}, {0}},
      {nir_op_fsign, 16, 0, {{h(2), h(-2)}}, {0x3c00, 0xbc00}},
      {nir_op_fclamp_pos, 32, 0, {{s(NAN), s(-3), s(5)}}, {0, 0, s(5)}},
      {nir_op_fsat, 32, 0, {{s(-0.0), s(NAN), s(1.5), s(0.25), s(INFINITY), 0x80000001u, 1}}, {0, 0, s(1), s(0.25), s(1), 0, 1}},
      {nir_op_fsat_signed, 32, 0, {{s(NAN), s(-0.0), s(-2), s(INFINITY)}}, {s(-1), s(-0.0), s(-1), s(1)}},
      // Transcendental, exponent and classification.
      {nir_op_flog2, 64, 0, {{d(1.0e-300)}}, {d(-INFINITY)}},
      {nir_op_fexp2, 64, 0, {{d(0.5)}}, {d(std::exp2(0.5f))}},
      {nir_op_fsin_normalized_2_pi, 64, 0, {{d(0.25)}}, {d(std::sin((float)(0.25 * 6.2831853)))}},
      {nir_op_ldexp, 32, 0, {{s(1), s(1), s(-1), s(INFINITY), 0xffc00000u, s(1), s(1)}, {128, (uint32_t)-127, (uint32_t)-127, 0, 5, 0x7fffffff, 3}},
       {0, 0, 0x80000000u, 0, 0x80000000u, 0, s(8)}},
      {nir_op_ldexp, 16, 0, {{h(1), h(1)}, {20, (uint32_t)-20}}, {0x7c00, h(p2(-20))}},
      {nir_op_ldexp, 16, fp_rtz16 | fp_ftz16, {{h(1), h(1)}, {20, (uint32_t)-20}}, {0x7bff, 0}},
      {nir_op_frexp_exp, 32, 0, {{s(1.0), s(0.75), s(0.0), s(-0.0), 1}}, {1, 0, 0, 0, (uint32_t)-148}},
      {nir_op_frexp_exp, 16, 0, {{1}}, {(uint32_t)-23}},
      {nir_op_frexp_exp, 16, fp_ftz16, {{1}}, {0}},
      {nir_op_frexp_sig, 32, 0, {{s(-8.0)}}, {s(-0.5)}},
      {nir_op_fisnormal, 16, 0, {{1, 0x03ff, 0x0400, 0x7bff, 0x7c00, 0x8400}}, {0, 0, 1, 1, 0, 1}},
      {nir_op_fisnormal, 16, fp_ftz16, {{1}}, {0}},
      {nir_op_fisnormal, 32, 0, {{1}}, {0}},
      {nir_op_fisfinite32, 32, 0, {{s(1), s(NAN)}}, {0xffffffffu, 0}},
      {nir_op_fisfinite, 64, 0, {{d(NAN), d(DBL_MAX)}}, {0, 1}},
      {nir_op_cube_kiro, 32, 0, {{s(1), s(1), s(1)}}, {s(-1), s(1), s(2), s(4)}},
      {nir_op_cube_kiro, 32, 0, {{0, 0, 0}}, {s(-0.0), 0, 0, s(4)}},
      {nir_op_cube_kiro, 32, 0, {{s(-3), s(1), s(2)}}, {s(-1), s(2), s(-6), s(1)}},
      {nir_op_cube_kiro, 32, 0, {{s(0), s(-2), s(1)}}, {s(-1), s(0), s(-4), s(3)}},
      {nir_op_cube_kiro, 32, 0, {{qnan32, s(0), s(0)}}, {0, 0, 0, 0}},
      // Arithmetic.
      {nir_op_fadd, 32, 0, {{s(1.0), s(1.0)}, {s(3 * p2(-25)), s(-p2(-149))}}, {s(1 + p2(-23)), s(1.0)}},
      {nir_op_fadd, 32, fp_rtz32, {{s(1.0), s(1.0)}, {s(3 * p2(-25)), s(-p2(-149))}}, {s(1.0), s(1.0)}},
      {nir_op_fadd, 16, 0, {{h(1.0)}, {h(3 * p2(-12))}}, {h(1.0009765625)}},
      {nir_op_fadd, 16, fp_rtz16, {{h(1.0)}, {h(3 * p2(-12))}}, {h(1.0)}},
      {nir_op_fadd, 16, 0, {{h(1.0)}, {h((1 + 341.0 / 1024) * p2(-11))}}, {h(1 + p2(-10))}},
      {nir_op_fadd, 16, fp_rtz16, {{h(1.0)}, {h((1 + 341.0 / 1024) * p2(-11))}}, {h(1.0)}},
      {nir_op_fsub, 32, fp_ftz32, {{s(1.5 * p2(-126))}, {s(p2(-126))}}, {0}},
      {nir_op_fadd, 32, fp_ftz32, {{1}, {0}}, {0}},
      {nir_op_fadd, 64, fp_rtz64, {{d(1.0)}, {d(-p2(-60))}}, {d(1.0 - p2(-53))}},
      {nir_op_fadd, 64, fp_rtz64, {{d(0.0)}, {d(-0.0)}}, {d(-0.0)}},
      {nir_op_fmul, 64, fp_rtz64, {{d(1.0 + p2(-52))}, {d(1.0 + p2(-52))}}, {d(1.0 + p2(-51))}},
      {nir_op_fdiv, 32, 0, {{s(1.0), s(0.0)}, {s(-0.0), s(0.0)}}, {0xff800000u, qnan32}},
      {nir_op_fdiv, 32, fp_rtz32, {{s(1.0)}, {s(3.0)}}, {s(1.0f / 3.0f)}},
      {nir_op_ffma, 32, 0, {{s(1 + p2(-12))}, {s(1 + p2(-12))}, {s(-(1 + p2(-11)))}}, {s(p2(-24))}},
      {nir_op_ffma_weak, 32, 0, {{s(1 + p2(-12))}, {s(1 + p2(-12))}, {s(-(1 + p2(-11)))}}, {s(p2(-24))}},
      {nir_op_fmad, 32, 0, {{s(1 + p2(-12))}, {s(1 + p2(-12))}, {s(-(1 + p2(-11)))}}, {0}},
      {nir_op_ffma, 32, 0, {{s(0.0)}, {s(INFINITY)}, {s(5.0)}}, {qnan32}},
      {nir_op_fmad, 32, 0, {{s(0.0)}, {s(INFINITY)}, {s(5.0)}}, {qnan32}},
      {nir_op_fmadz, 32, 0, {{s(0.0), qnan32, s(2.0), s(-0.0)}, {s(INFINITY), s(-0.0), s(3.0), s(3.0)}, {s(5.0), s(5.0), s(-0.0), s(-0.0)}},
       {s(5.0), s(5.0), s(6.0), 0}},
      {nir_op_fmadz, 32, fp_ftz32, {{1}, {s(INFINITY)}, {s(5.0)}}, {s(5.0)}},
      {nir_op_ffma, 32, fp_rtz32, {{s(1.0)}, {s(1.0)}, {s(-p2(-30))}}, {s(1.0 - p2(-24))}},
      {nir_op_ffma, 16, fp_rtz16, {{h(1.0)}, {h(1.0)}, {h(-p2(-20))}}, {h(1.0 - p2(-11))}},
      {nir_op_fmin, 32, 0, {{s(0.0), s(-0.0), qnan32}, {s(-0.0), s(0.0), s(2.0)}}, {s(-0.0), s(-0.0), s(2.0)}},
      {nir_op_fmax, 32, 0, {{s(0.0), s(-0.0)}, {s(-0.0), s(0.0)}}, {0, 0}},
      {nir_op_fmin, 32, fp_ftz32, {{1}, {s(-0.0)}}, {s(-0.0)}},
      {nir_op_frem, 32, 0, {{s(-5.5), s(1.0)}, {s(2.0), s(0.0)}}, {s(-1.5), qnan32}},
      {nir_op_fmod, 32, 0, {{s(-5.5), s(1.0)}, {s(2.0), s(0.0)}}, {s(0.5), qnan32}},
      {nir_op_frem, 64, 0, {{d(1099511627779.0)}, {d(2.0)}}, {d(3.0)}},
      {nir_op_fmod, 64, 0, {{d(1.0e100)}, {d(1.0)}}, {d(-INFINITY)}},
      {nir_op_flrp, 32, 0, {{s(2.0), s(INFINITY)}, {s(4.0), s(1.0)}, {s(0.5), s(1.0)}}, {s(3.0), qnan32}},
      {nir_op_fcopysign_wemb, 32, 0, {{s(-3.0), s(2.0)}, {s(0.0), 0xffc00000u}}, {s(3.0), s(-2.0)}},
      {nir_op_fcopysign_wemb, 32, fp_ftz32, {{1}, {s(-1.0)}}, {0x80000000u}},
      // Sums and dot products: order and no fusion.
      {nir_op_fsum3, 32, 0, {{s(p2(60)), s(-p2(60)), s(1)}}, {s(1.0)}},
      {nir_op_fsum3, 32, 0, {{s(1), s(p2(60)), s(-p2(60))}}, {0}},
      {nir_op_fdot3, 32, 0, {{s(1), s(p2(60)), s(-p2(60))}, {s(1), s(1), s(1)}}, {s(1.0)}},
      {nir_op_fdot3, 64, 0, {{d(1), d(p2(60)), d(-p2(60))}, {d(1), d(1), d(1)}}, {d(1.0)}},
      {nir_op_fdot2, 32, 0, {{s(1 + p2(-12)), s(-(1 + p2(-11)))}, {s(1 + p2(-12)), s(1)}}, {0}},
      {nir_op_fsum2, 16, 0, {{h(1.0), h(p2(-11) * (1 + p2(-10)))}}, {h(1 + p2(-10))}},
      {nir_op_fsum2, 16, fp_rtz16, {{h(1.0), h(p2(-11) * (1 + p2(-10)))}}, {h(1.0)}},
      {nir_op_fsum2, 16, 0, {{h(65504), h(32)}}, {0x7c00}},
      {nir_op_fsum2, 16, fp_rtz16, {{h(65504), h(32)}}, {0x7bff}},
      {nir_op_fsum2, 32, 0, {{s(INFINITY), s(-INFINITY)}}, {qnan32}},
      {nir_op_fsum2, 32, 0, {{s(p2(-125)), s(-1.5 * p2(-126))}}, {s(p2(-127))}},
      {nir_op_fsum2, 32, fp_ftz32, {{s(p2(-125)), s(-1.5 * p2(-126))}}, {0}},
      {nir_op_fsum2, 32, fp_ftz64, {{s(p2(-125)), s(-1.5 * p2(-126))}}, {s(p2(-127))}},
      {nir_op_fsum2, 16, fp_ftz32, {{1, 0}}, {1}},
      {nir_op_fdot3_replicated, 32, 0, {{s(1), s(2), s(3)}, {s(1), s(1), s(1)}}, {s(6), s(6), s(6), s(6)}},
      {nir_op_f16dot2_fadd, 64, 0, {{0, 0}, {0, 0}, {d(1 + p2(-40))}}, {d(1.0)}},
      {nir_op_f16dot2_fadd, 32, fp_ftz16, {{1, 0}, {0x3c00, 0}, {0}}, {0}},
      {nir_op_f16dot2_fadd, 32, fp_ftz32, {{1, 0}, {0x3c00, 0}, {0}}, {s(p2(-24))}},
      {nir_op_e4m3fn_dot4_fadd, 32, 0, {{0x3838}, {0x3838}, {s(16777216.0)}}, {s(16777216.0)}},
      {nir_op_e4m3fn_dot4_fadd, 32, 0, {{0x7f}, {0x38}, {0}}, {qnan32}},
      {nir_op_e5m2_dot4_fadd, 32, 0, {{0x7c}, {0x00}, {0}}, {qnan32}},
      {nir_op_e5m2_dot4_fadd, 32, 0, {{0x7c}, {0x3c}, {0}}, {0x7f800000u}},
      {nir_op_e5m2_dot4_fadd, 32, 0, {{0xfc7c}, {0x3c3c}, {0}}, {qnan32}},
      {nir_op_bfdot8, 32, 0, {{0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80}, {0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80}}, {0x4100}},
      {nir_op_bfdot5, 32, 0, {{0x4380, 0x3f80, 0x3f80, 0x3f80, 0}, {0x3f80, 0x3f80, 0x3f80, 0x3f80, 0x3f80}}, {0x4381}},
      {nir_op_bfdot5, 32, 0, {{0x7f7f, 0x7b00, 0, 0, 0}, {0x3f80, 0x3f80, 0, 0, 0}}, {0x7f80}},
      {nir_op_bfdot16, 32, 0, {{0x7fc1}, {0x3f80}}, {0x7fc1}},
      // Packing.
      {nir_op_pack_unorm_4x8, 32, 0, {{s(0.5), s(1.0), s(0.0), s(-1.0)}}, {0x0000ff80u}},
      {nir_op_pack_unorm_4x8, 32, 0, {{qnan32, s(2), s(0), s(0)}}, {0x0000ff00u}},
      {nir_op_pack_snorm_4x8, 32, 0, {{s(-1.0), s(0.5), qnan32, s(2.0)}}, {0x7f814081u}},
      {nir_op_pack_unorm_2x16, 32, 0, {{s(0.5), s(1.0)}}, {0xffff8000u}},
      {nir_op_pack_snorm_2x16, 32, 0, {{s(-1.0), s(0.5)}}, {0x40008001u}},
      {nir_op_pack_snorm_2x16, 32, 0, {{s(-3.0), s(-0.0)}}, {0x00008001u}},
      {nir_op_pack_unorm_2x16, 64, 0, {{d(1.0 + p2(-40)), d(0.0)}}, {0x0000ffffu}},
      {nir_op_pack_unorm_2x16, 16, 0, {{h(0.5), h(0.25)}}, {0x40008000u}},
      {nir_op_pack_2x16_to_unorm_2x10_drul, 32, 0, {{h(0.5) | h(1.0) << 16, 0xfc00u | h(-1.0) << 16, 0x7e00, 0x7bff}}, {512 | 1023u << 16, 0, 0, 0x3ff}},
      {nir_op_pack_2x16_to_unorm_10_2_drul, 32, 0, {{h(0.5) << 16, h(0.25) << 16}}, {2u << 16, 1u << 16}},
      {nir_op_pack_32_to_r11g11b10_drul, 32, 0, {{h(1.0) | h(1.0) << 16, h(0.5), h(65504.0), h(1.0078125), h(1.0234375), h(p2(-15)), h(-1.0) | h(-0.0) << 16},
                                                 {h(1.0) | 0xffffu << 16, 0, 0, 0, 0, h(p2(-15)), 0x8000}},
       {0x3c0u | 0x3c0u << 11 | 0x1e0u << 22, 0x380u, 0x7bfu, 0x3c0u, 0x3c2u, 0x20u | 0x10u << 22, 0}},
      {nir_op_pack_32_to_r11g11b10_drul, 32, 0, {{0x7e00 | 0x7c00u << 16}, {0x7e00}}, {0x7c1u | 0x7c0u << 11 | 0x3e1u << 22}},
   };
   // Each case is a single call through run, so the whole table is repeated in each environment.
   // The loop goes on after a failure, and the message names the opcode, bit size, mode and
   // component that identify the row.
   for (const fcase &c : cases) {
      const unsigned n = (unsigned)c.want.size();
      const result r = run(c.op, c.bits, c.mode, n, c.src);
      const unsigned rw = result_width(c.op, c.bits);
      for (unsigned i = 0; i < n && i < r.v.size(); i++)
         expect_bits(r.v[i], c.want[i], rw, std::string(nir_alu_op_table[c.op].name) + " bits " +
                                            std::to_string(c.bits) + " mode " + std::to_string(c.mode) +
                                            " component " + std::to_string(i));
      // The mask is compared even where the case gives none, so an evaluator that marks a defined
      // result as undefined fails here although its value is right.
      EXPECT_EQ(r.mask, c.mask) << nir_alu_op_table[c.op].name;
   }
   // The reader is called directly here, so the environment parameter plays no part in these three
   // checks. -0.0 equals 0.0, so this line shows just that the value was flushed.
   EXPECT_EQ(nir_const_read_f32_flushed(nir_const_slot{.u32 = 0x80000001u}, fp_ftz32), 0.0);
   // The sign needs its own check: the flushed negative denormal must come back as -0.0.
   EXPECT_TRUE(std::signbit(nir_const_read_f32_flushed(nir_const_slot{.u32 = 0x80000001u}, fp_ftz32)));
   // Without the flush bit the same pattern is -2^-149, which a double holds exactly, so equality
   // is the right test.
   EXPECT_EQ(nir_const_read_f32_flushed(nir_const_slot{.u32 = 0x80000001u}, 0), -(double)FLT_TRUE_MIN);
}

// Each test above is run once per environment. The name function supplies the suffix of the test
// name, and GoogleTest requires these to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, ConstEvalFloat, ::testing::ValuesIn(all_host_envs),
                         [](const auto &info) { return std::string(host_env_name(info.param)); });

} // namespace

// The evaluator frame: slot widths and canaries, boolean encodings, the undefined-result mask,
// the float operand reader; vector construction, the equality reductions and the float select,
// which the per-component model does not cover; and the documented cases of every family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "compiler/ir/consteval/nir_const_eval.h"

namespace {

// The same byte repeated eight times, so a slot shows which of its bytes were written at any
// width. Expected results are compared in the low bytes and this pattern in the rest.
constexpr uint64_t kCanary = 0xa5a5a5a5a5a5a5a5ull;

// The full width is a separate case because shifting a 64-bit value by 64 is undefined. w = 1
// gives the mask 1, so callers that want the whole byte holding a boolean pass 8 instead.
uint64_t width_mask(unsigned w)
{
   return w >= 64 ? ~0ull : (1ull << w) - 1;
}

// One evaluation on up to four operands given as 64-bit patterns per component.
struct call {
   // Room for four operands of 16 components each. run does not check the operand count, so a
   // caller must not pass more than four.
   nir_const_slot src[4][16];
   // One slot more than the widest vector, so that a write past component 15 lands in a slot the
   // test can inspect.
   nir_const_slot dst[17];
   nir_const_undef_mask mask = 0;

   // Components that the caller leaves out are set to 0, and the pointer array is filled just for
   // the operands given.
   nir_const_undef_mask run(nir_const_evaluator fn, unsigned n, unsigned w,
                            std::initializer_list<std::vector<uint64_t>> ops, uint32_t mode = 0)
   {
      const nir_const_slot *ptrs[4];
      unsigned j = 0;
      for (const std::vector<uint64_t> &op : ops) {
         for (unsigned i = 0; i < 16; i++)
            src[j][i].u64 = i < op.size() ? op[i] : 0;
         ptrs[j] = src[j];
         j++;
      }
      // The canary is restored before each evaluation, so one call object can be used several
      // times in a test without an earlier result passing for a new one.
      for (nir_const_slot &d : dst)
         d.u64 = kCanary;
      mask = fn(dst, n, w, ptrs, mode);
      return mask;
   }
};

// The vector constructors take one operand per component and read slot 0 of each. The checks cover
// three places a wrong copy would show: the low bytes, the bytes above the width, and the slot
// after the last component.
TEST(ConstEvalFrame, VectorConstructionCopiesTheBitsOfTheWidthOnly)
{
   for (unsigned w : {1u, 8u, 16u, 32u, 64u}) {
      for (unsigned count : {8u, 16u}) {
         // Each operand gets a second slot holding a different value. An evaluator that indexed an
         // operand by component, as per-component operations do, would pick it up.
         nir_const_slot ops[16][2];
         const nir_const_slot *ptrs[16];
         for (unsigned j = 0; j < 16; j++) {
            // Operand slot 0 holds the value (with junk above the width); slot 1 must be ignored.
            const uint64_t value = w == 1 ? (j & 1) : (0x0123456789abcdefull * (j + 1)) & width_mask(w);
            // The junk sits in the top 16 bits, which lie above each width except 64, where no
            // room is left. Booleans are masked as 8 bits because a one-bit value occupies a byte.
            ops[j][0].u64 = value | (w == 64 ? 0 : 0xdead000000000000ull & ~width_mask(w == 1 ? 8 : w));
            ops[j][1].u64 = 0x7777777777777777ull;
            ptrs[j] = ops[j];
         }
         nir_const_slot dst[17];
         for (nir_const_slot &d : dst)
            d.u64 = kCanary;
         const nir_const_evaluator fn = count == 8 ? nir_const_eval_vec8 : nir_const_eval_vec16;
         // The count of 0 and the mode with many bits set are deliberate: the number of components
         // is fixed by the opcode, and a plain copy has no use for the mode. Nothing may be
         // reported as undefined either.
         EXPECT_EQ(fn(dst, 0, w, ptrs, 0xfff), 0);
         const uint64_t m = width_mask(w == 1 ? 8 : w);
         for (unsigned j = 0; j < count; j++) {
            EXPECT_EQ(dst[j].u64 & m, ops[j][0].u64 & m) << w << " " << j;
            // A copy of the whole slot would bring the junk along and overwrite the canary here.
            EXPECT_EQ(dst[j].u64 & ~m, kCanary & ~m) << w << " " << j;
         }
         EXPECT_EQ(dst[count].u64, kCanary);
      }
   }
}

TEST(ConstEvalFrame, VectorConstructionKeepsNanPayloadsAndDenormals)
{
   // The NaN has its quiet bit clear and a payload. Floating-point arithmetic would quiet it to
   // 0x7ff8000000000123, so an unchanged pattern shows that the bits were copied.
   const uint64_t snan = 0x7ff0000000000123ull, denorm = 0x0000000000000001ull;
   nir_const_slot ops[8];
   const nir_const_slot *ptrs[8];
   for (unsigned j = 0; j < 8; j++) {
      ops[j].u64 = j & 1 ? snan : denorm;
      ptrs[j] = &ops[j];
   }
   nir_const_slot dst[8];
   // The 64-bit flush is switched on so that the denormals are at stake too; construction must
   // leave them alone.
   nir_const_eval_vec8(dst, 0, 64, ptrs, fp_ftz64);
   for (unsigned j = 0; j < 8; j++)
      EXPECT_EQ(dst[j].u64, j & 1 ? snan : denorm);
}

TEST(ConstEvalFrame, FloatReaderFlushesBySize)
{
   // The rows pair a denormal with its own flush bit, with no bit and with the bits of other
   // widths. 0x0001 at 16 bits is 0 under fp_ftz16 but stays 2^-24 under fp_ftz32 | fp_ftz64.
   struct row {
      uint64_t bits;
      unsigned w;
      uint32_t mode;
      double expect;
   } rows[] = {
      {0x0001, 16, fp_ftz16, 0.0},
      {0x0001, 16, 0, std::ldexp(1.0, -24)},
      {0x0001, 16, fp_ftz32 | fp_ftz64, std::ldexp(1.0, -24)},
      {0x8001, 16, fp_ftz16, -0.0},
      {0x00000001, 32, fp_ftz32, 0.0},
      {0x80000001, 32, fp_ftz32, -0.0},
      {0x00000001, 32, fp_ftz16, std::ldexp(1.0, -149)},
      {0x0000000000000001ull, 64, fp_ftz64, 0.0},
      {0x0000000000000001ull, 64, 0, std::ldexp(1.0, -1074)},
      {0x3c00, 16, fp_ftz16, 1.0},
   };
   for (const row &r : rows) {
      nir_const_slot s;
      s.u64 = r.bits;
      const double got = nir_const_eval_read_float(s, r.w, r.mode);
      EXPECT_EQ(got, r.expect) << std::hex << r.bits;
      // The comparison above accepts -0.0 for 0.0, so the sign is checked on its own: 0x8001
      // flushed must stay negative.
      EXPECT_EQ(std::signbit(got), std::signbit(r.expect)) << std::hex << r.bits;
   }
}

// --- equality reductions ---------------------------------------------------------------------

struct reduction {
   nir_const_evaluator fn;
   // The number of components the opcode reduces. The evaluator is not told it, as the test passes
   // a count of 0.
   unsigned n;
   // True for the "any unequal" form and false for "all equal". One is the negation of the other,
   // so the test computes equality once and inverts it where this is set.
   bool any;
   // Width of the boolean result. A width of 1 is still stored in a whole byte.
   unsigned rw;
};

// Eight rows per vector size: the two reductions at four result widths. Each row ends in a comma,
// so the uses can follow one another without separators.
#define CE_RED(N)                                                                              \
   {nir_const_eval_bany_inequal##N, N, true, 1}, {nir_const_eval_ball_iequal##N, N, false, 1},  \
      {nir_const_eval_b8any_inequal##N, N, true, 8},                                           \
      {nir_const_eval_b8all_iequal##N, N, false, 8},                                           \
      {nir_const_eval_b16any_inequal##N, N, true, 16},                                         \
      {nir_const_eval_b16all_iequal##N, N, false, 16},                                         \
      {nir_const_eval_b32any_inequal##N, N, true, 32},                                         \
      {nir_const_eval_b32all_iequal##N, N, false, 32},
const reduction reductions[] = {CE_RED(2) CE_RED(3) CE_RED(4) CE_RED(5) CE_RED(8) CE_RED(16)};
#undef CE_RED

TEST(ConstEvalReductions, AllFortyEightAgainstComponentwiseEquality)
{
   // Six sizes with eight rows each. The count makes a size dropped from the list fail instead of
   // passing quietly.
   EXPECT_EQ(sizeof(reductions) / sizeof(reductions[0]), 48u);
   // The fixed seed gives the same operands on each run, so a failure can be repeated.
   std::mt19937_64 rng(99);
   for (const reduction &red : reductions) {
      for (unsigned w : {1u, 8u, 16u, 32u, 64u}) {
         for (unsigned trial = 0; trial < 400; trial++) {
            std::vector<uint64_t> a(16), b(16);
            const uint64_t m = width_mask(w);
            for (unsigned i = 0; i < 16; i++) {
               a[i] = rng() & m;
               b[i] = a[i];
            }
            // Differ in no component, one chosen one, or several; and beyond N always.
            const unsigned kind = trial % 4;
            // Flipping a single bit inside the width changes exactly one component, the hardest
            // difference to notice.
            if (kind == 1)
               b[rng() % red.n] ^= 1ull << (rng() % w);
            else if (kind == 2)
               for (unsigned i = 0; i < red.n; i++)
                  b[i] = rng() & m;
            // Components from N on differ in bit 0 in every trial. An evaluator reading past its
            // size would then report inequality in trials where the first N agree.
            for (unsigned i = red.n; i < 16; i++)
               b[i] ^= 1;
            // Equality is computed from the data, not taken from the trial kind. With one-bit
            // components the random refill of kind 2 often happens to match.
            bool equal = true;
            for (unsigned i = 0; i < red.n; i++)
               equal &= a[i] == b[i];
            // Junk above the width must not count.
            for (unsigned i = 0; i < 16; i++)
               if (w < 64)
                  b[i] |= (rng() << (w == 1 ? 8 : w));
            call c;
            EXPECT_EQ(c.run(red.fn, 0, w, {a, b}), 0);
            const uint64_t rm = width_mask(red.rw == 1 ? 8 : red.rw);
            const bool result = red.any ? !equal : equal;
            // True is all ones at the result width, 0xff or 0xffff for instance, and the value 1
            // for a one-bit result, whose byte must have no other bit set.
            EXPECT_EQ(c.dst[0].u64 & rm, result ? width_mask(red.rw) : 0);
            EXPECT_EQ(c.dst[0].u64 & ~rm, kCanary & ~rm);
            EXPECT_EQ(c.dst[1].u64, kCanary);
         }
      }
   }
}

// --- the float select ------------------------------------------------------------------------

TEST(ConstEvalSelect, FloatSelectConvertsTheChosenValueToUnsigned)
{
   // The chosen operand is truncated and its low bits are kept: 2.75 gives 2, -1.5 gives
   // 0xffffffff and 2^32 gives 0 at 32 bits. NaN and infinity have fixed results that differ by
   // width; a NaN gives 0x80000000 at 32 bits but 0 at 16.
   struct row {
      unsigned w;
      // Tested as a 32-bit value whatever w is. The row with 0x100 would choose the other operand
      // if just the low byte were read.
      uint32_t cond;
      uint64_t op1, op2;
      uint32_t mode;
      uint64_t expect;
   } rows[] = {
      {32, 1, 0x40300000 /* 2.75 */, 0, 0, 2},
      {32, 0, 0, 0x40a00000 /* 5.0 */, 0, 5},
      {32, 0x100, 0x4f6e6b28 /* 4.0e9 */, 0, 0, 4000000000u},
      {32, 1, 0xbfc00000 /* -1.5 */, 0, 0, 0xffffffffu},
      {32, 1, 0x4f800000 /* 2^32 */, 0, 0, 0},
      {32, 1, 0x7fc00000 /* NaN */, 0, 0, 0x80000000u},
      {32, 1, 0xff800000 /* -inf */, 0, 0, 0x80000000u},
      {32, 1, 0x7f800000 /* +inf */, 0, 0, 0},
      {32, 1, 0xdf000000 /* -2^63 */, 0, 0, 0x80000000u},
      {32, 1, 0x00000001, 0, fp_ftz32, 0},
      {32, 1, 0x00000001, 0, 0, 0},
      {16, 1, 0x4300 /* 3.5 */, 0, 0, 3},
      {16, 1, 0xbc00 /* -1.0 */, 0, 0, 0xffff},
      {16, 1, 0x7bff /* 65504 */, 0, 0, 0xffe0},
      {16, 1, 0x7c00 /* inf */, 0, 0, 0},
      {16, 1, 0x7e00 /* NaN */, 0, 0, 0},
      {16, 1, 0x0001, 0, fp_ftz16, 0},
      {64, 1, 0x43e0000000000001ull /* 2^63 + 2048 */, 0, 0, 0x8000000000000800ull},
      {64, 1, 0x43f0000000000000ull /* 2^64 */, 0, 0, 0},
      {64, 1, 0xc000000000000000ull /* -2 */, 0, 0, 0xfffffffffffffffeull},
      {64, 1, 0x7ff8000000000000ull /* NaN */, 0, 0, 0x8000000000000000ull},
      {64, 1, 0xfff0000000000000ull /* -inf */, 0, 0, 0x8000000000000000ull},
      {64, 1, 0x0000000000000001ull, 0, fp_ftz64, 0},
      {64, 0, 0, 0x4045000000000000ull /* 42 */, 0, 42},
   };
   for (const row &r : rows) {
      call c;
      c.run(nir_const_eval_b32fcsel_pirn, 1, r.w, {{r.cond}, {r.op1}, {r.op2}}, r.mode);
      const uint64_t m = width_mask(r.w);
      EXPECT_EQ(c.dst[0].u64 & m, r.expect) << std::hex << r.w << " " << r.op1 << " " << r.op2;
      EXPECT_EQ(c.dst[0].u64 & ~m, kCanary & ~m);
   }
}

TEST(ConstEvalSelect, ConditionWidthsAndWholeSlotCopies)
{
   call c;
   // bcsel copies all eight bytes of a 64-bit operand, a -0.0 and a NaN payload included.
   c.run(nir_const_eval_bcsel, 2, 64, {{1, 0}, {0x8000000000000000ull, 1}, {5, 0x7ff0000000000abcull}});
   EXPECT_EQ(c.dst[0].u64, 0x8000000000000000ull);
   // This payload belongs to a signalling NaN, so passing the operand through arithmetic would set
   // its quiet bit and fail here.
   EXPECT_EQ(c.dst[1].u64, 0x7ff0000000000abcull);
   // The condition is read at the opcode's width, whatever the bit size.
   c.run(nir_const_eval_b16csel, 1, 32, {{0x0100}, {7}, {9}});
   // 0x0100 has an empty low byte but is nonzero at 16 bits, so 7 shows that both bytes were read.
   EXPECT_EQ(c.dst[0].u32, 7u);
   // The condition has just bit 16 set, and the selected values are 8 bits wide. Reading the
   // condition at the bit size would see 0.
   c.run(nir_const_eval_b32csel, 1, 8, {{0x00010000}, {7}, {9}});
   EXPECT_EQ(c.dst[0].u8, 7u);
   // The seven bytes above the 8-bit result must still hold the canary.
   EXPECT_EQ(c.dst[0].u64 >> 8, kCanary >> 8);
   c.run(nir_const_eval_b8csel, 1, 32, {{0x100}, {7}, {9}});
   // The opposite case: bit 8 lies outside an 8-bit condition, so it counts as false and the
   // second value is taken.
   EXPECT_EQ(c.dst[0].u32, 9u);
   c.run(nir_const_eval_icsel_eqz, 1, 64, {{0x100000000ull}, {7}, {9}});
   // icsel_eqz tests at the bit size. 2^32 is nonzero as 64 bits and selects 9; its low half alone
   // is zero and would select 7.
   EXPECT_EQ(c.dst[0].u64, 9u);
}

// --- the undefined-result mask and the documented cases --------------------------------------

TEST(ConstEvalFrame, UndefinedMaskMarksExactlyTheOutOfRangeComponents)
{
   call c;
   // Bytes 4 and 0x20000000 do not exist in a 32-bit value, so components 0 and 2 are marked, 0x5,
   // and give 0. The large index is chosen because its bit offset, times 8, is 2^32 and wraps to 0
   // in 32 bits; the range check must not be fooled by that.
   EXPECT_EQ(c.run(nir_const_eval_extract_u8, 4, 32, {{0x11223344, 0x11223344, 0x11223344, 0x11223344}, {4, 1, 0x20000000, 3}}),
             0x5);
   EXPECT_EQ(c.dst[0].u32, 0u);
   EXPECT_EQ(c.dst[1].u32, 0x33u);
   EXPECT_EQ(c.dst[2].u32, 0u);
   EXPECT_EQ(c.dst[3].u32, 0x11u);
   EXPECT_EQ(c.dst[4].u64, kCanary);
   // 9 is not a multiple of 4, so component 1 is marked, but the quotient 2 is still written: a
   // mark does not imply a zero result.
   EXPECT_EQ(c.run(nir_const_eval_udiv_aligned_4, 2, 32, {{8, 9}}), 0x2);
   EXPECT_EQ(c.dst[0].u32, 2u);
   EXPECT_EQ(c.dst[1].u32, 2u);
   // A count of 0 writes nothing and reports nothing.
   EXPECT_EQ(c.run(nir_const_eval_bitfield_insert, 0, 32, {{1}, {1}, {-1ull}, {5}}), 0);
   EXPECT_EQ(c.dst[0].u64, kCanary);
}

struct documented {
   nir_const_evaluator fn;
   // The bit size passed to the evaluator. The result may have another width, as with ilt32 on
   // 8-bit operands.
   unsigned w;
   std::vector<uint64_t> ops; // one component per operand
   uint64_t expect;
   bool undef;
};

// Some rows need their arithmetic spelled out. A 32-bit shift by 33 acts as a shift by 1. ihadd of
// -128 and 127 floors -0.5 to -1, 0xff, while irhadd adds 1 first and gives 0. imod takes the sign
// of the divisor, irem that of the dividend. bitfield_insert at 8 bits places 0xf at bit 6, 0x3c0,
// and keeps the low byte 0xc0; at 64 bits the field operations keep to the low 32 bits.
TEST(ConstEvalFamilies, DocumentedCases)
{
   // Serves both as the largest unsigned value and as -1: umul_high of it with itself is 2^64 - 2,
   // imul_high is 0, the high half of 1.
   const uint64_t m64 = ~0ull;
   const documented rows[] = {
      // shifts and rotates
      {nir_const_eval_ushr, 32, {0x80000000, 33}, 0x40000000, false},
      {nir_const_eval_ushr, 64, {0x8000000000000000ull, 63}, 1, false},
      {nir_const_eval_ushr, 64, {0x1234, 64}, 0x1234, false},
      {nir_const_eval_ishl, 16, {0x8001, 17}, 0x0002, false},
      {nir_const_eval_uror, 8, {0x01, 9}, 0x80, false},
      {nir_const_eval_urol, 1, {1, 3}, 0, false},
      {nir_const_eval_ushr, 1, {1, 8}, 1, false},
      {nir_const_eval_ushr, 32, {0x80000000, 0xffffffff00000001ull}, 0x40000000, false},
      {nir_const_eval_shrg_brel, 32, {0xf0, 4, 0x100}, 0x10f, false},
      {nir_const_eval_shlm_brel, 16, {0x00ff, 8, 0x0f00}, 0x0f00, false},
      // addition
      {nir_const_eval_iadd_sat, 8, {100, 100}, 127, false},
      {nir_const_eval_iadd_sat, 64, {0x7fffffffffffffffull, 1}, 0x7fffffffffffffffull, false},
      {nir_const_eval_isub_sat, 8, {0xff, 0x80}, 127, false},
      {nir_const_eval_uadd_sat, 32, {0x80000000, 0x80000000}, 0xffffffff, false},
      {nir_const_eval_ihadd, 8, {0x80, 127}, 0xff, false},
      {nir_const_eval_irhadd, 8, {0x80, 127}, 0, false},
      {nir_const_eval_uabs_isub, 32, {0x80000000, 0x7fffffff}, 0xffffffff, false},
      {nir_const_eval_iadd3, 16, {0x7fff, 1, 1}, 0x8001, false},
      {nir_const_eval_isign, 64, {0x8000000000000000ull}, m64, false},
      // multiplication and division
      {nir_const_eval_umul_high, 64, {m64, m64}, m64 - 1, false},
      {nir_const_eval_umul_high, 64, {1ull << 32, 1ull << 32}, 1, false},
      {nir_const_eval_umul_high, 32, {0xffffffff, 0xffffffff}, 0xfffffffe, false},
      {nir_const_eval_imul_high, 64, {m64, m64}, 0, false},
      {nir_const_eval_imul_high, 64, {m64, 1}, m64, false},
      {nir_const_eval_imul_high, 64, {1ull << 63, 1ull << 63}, 1ull << 62, false},
      {nir_const_eval_imul_high, 64, {1ull << 63, m64}, 0, false},
      {nir_const_eval_imul_high, 64, {0x7fffffffffffffffull, 2}, 0, false},
      {nir_const_eval_imul_high, 16, {0x8000, 0x8000}, 0x4000, false},
      {nir_const_eval_idiv, 32, {0x80000000, 0xffffffff}, 0, false},
      {nir_const_eval_idiv, 64, {1ull << 63, m64}, 0, false},
      {nir_const_eval_idiv, 32, {7, (uint32_t)-2}, (uint32_t)-3, false},
      {nir_const_eval_irem, 32, {(uint32_t)-7, 2}, (uint32_t)-1, false},
      {nir_const_eval_imod, 32, {(uint32_t)-7, 2}, 1, false},
      {nir_const_eval_imod, 32, {7, (uint32_t)-2}, (uint32_t)-1, false},
      {nir_const_eval_imadshl_tosk, 16, {2, 3, 1, 4}, 22, false},
      {nir_const_eval_imsubshl_tosk, 16, {2, 3, 1, 4}, 0xfff6, false},
      {nir_const_eval_imadshl_tosk, 8, {0, 0, 1, 8}, 0, false},
      {nir_const_eval_lea_zult, 32, {16, 1, 33}, 18, false},
      {nir_const_eval_udiv_aligned_4, 1, {1}, 0, true},
      {nir_const_eval_bounds_tosk, 32, {7, 0, (uint32_t)-1}, 0, false},
      // bit fields
      {nir_const_eval_find_lsb, 64, {1ull << 63}, 63, false},
      {nir_const_eval_ufind_msb_rev, 64, {0x100000000ull}, 0xffffffff, false},
      {nir_const_eval_ufind_msb_rev, 64, {0x100000001ull}, 31, false},
      {nir_const_eval_ufind_msb_rev, 16, {0xff}, 0xffffffff, false},
      {nir_const_eval_bit_count, 64, {m64}, 64, false},
      {nir_const_eval_ubitfield_extract, 32, {0xdeadbeef, 0, 32}, 0xdeadbeef, false},
      {nir_const_eval_ubitfield_extract, 32, {0xdeadbeef, 1, 32}, 0, true},
      {nir_const_eval_ubitfield_extract, 32, {0xdeadbeef, 0x7fffffff, 0x7fffffff}, 0, true},
      {nir_const_eval_ubitfield_extract, 32, {0xdeadbeef, (uint32_t)-5, 0}, 0, false},
      {nir_const_eval_ubitfield_extract, 64, {0xffffffffffffffffull, 0, 64}, 0xffffffff, false},
      {nir_const_eval_ubitfield_extract, 64, {0xffffffffffffffffull, 40, 8}, 0, false},
      {nir_const_eval_ibitfield_extract, 8, {0x80, 4, 4}, 0xf8, false},
      {nir_const_eval_ibitfield_extract, 64, {0x80000000, 0, 32}, 0xffffffff80000000ull, false},
      {nir_const_eval_bitfield_insert, 32, {0xff, 1, (uint32_t)-3, 0}, 0xff, false},
      {nir_const_eval_bitfield_insert, 16, {0, 7, 30, 3}, 0, true},
      {nir_const_eval_bitfield_insert, 32, {0, 1, 0x7fffffff, 1}, 0, true},
      {nir_const_eval_bitfield_insert, 8, {0, 0xff, 6, 4}, 0xc0, false},
      {nir_const_eval_bitfield_insert, 64, {m64, 0, 4, 4}, 0xffffff0f, false},
      {nir_const_eval_bitfield_insert, 64, {m64, 0, 0, 0}, 0xffffffff, false},
      {nir_const_eval_extract_i8, 32, {0x80, 0}, 0xffffff80, false},
      {nir_const_eval_extract_i8, 32, {0x80, 0xffffffff}, 0, true},
      {nir_const_eval_extract_u8, 64, {0x8000000000000000ull, 0x2000000000000000ull}, 0, true},
      {nir_const_eval_insert_u16, 32, {0x12345, 1}, 0x23450000, false},
      {nir_const_eval_insert_u16, 16, {0x1234, 1}, 0, true},
      {nir_const_eval_bitz32, 32, {0x10, 36}, 0, false},
      {nir_const_eval_bitnz8, 8, {1, 8}, 0xff, false},
      {nir_const_eval_bitz, 1, {0, 5}, 1, false},
      // comparisons
      {nir_const_eval_ilt32, 8, {0x80, 0x7f}, 0xffffffff, false},
      {nir_const_eval_ult32, 8, {0x80, 0x7f}, 0, false},
      {nir_const_eval_ilt8, 64, {m64, 0}, 0xff, false},
      {nir_const_eval_uge8, 64, {0x100000000ull, 0xffffffffull}, 0xff, false},
      {nir_const_eval_ine32, 64, {0x100000000ull, 0}, 0xffffffff, false},
      {nir_const_eval_ilt16, 1, {1, 0}, 0xffff, false},
      {nir_const_eval_uge32, 1, {1, 0}, 0xffffffff, false},
   };
   for (const documented &r : rows) {
      std::vector<std::vector<uint64_t>> ops;
      call c;
      // The operands are laid out by hand because their number varies by row, and call::run takes
      // an initializer list. One component is evaluated, so filling slot 0 of each operand is
      // enough.
      const nir_const_slot *ptrs[4];
      for (unsigned j = 0; j < r.ops.size(); j++) {
         c.src[j][0].u64 = r.ops[j];
         ptrs[j] = c.src[j];
      }
      for (nir_const_slot &d : c.dst)
         d.u64 = kCanary;
      const nir_const_undef_mask mask = r.fn(c.dst, 1, r.w, ptrs, 0);
      // The row number is found from the element's address, so r has to stay a reference into
      // rows. It counts from 0.
      const unsigned idx = (unsigned)(&r - rows);
      // The result width is the opcode's; compare the low bytes that differ from the canary.
      uint64_t got = c.dst[0].u64;
      // Finds the narrowest of 1, 2, 4 and 8 bytes above which the canary is intact. A 32-bit
      // 0x40000000 leaves a5a5a5a540000000, which matches first at 4 bytes. A result whose own
      // upper bytes are a5 would be cut too short, so new rows must not expect one.
      for (unsigned bytes = 1; bytes <= 8; bytes *= 2) {
         const uint64_t m = width_mask(8 * bytes);
         if ((got & ~m) == (kCanary & ~m)) {
            got &= m;
            break;
         }
      }
      EXPECT_EQ(got, r.expect) << "row " << idx;
      EXPECT_EQ(mask, r.undef ? 1 : 0) << "row " << idx;
   }
}

} // namespace

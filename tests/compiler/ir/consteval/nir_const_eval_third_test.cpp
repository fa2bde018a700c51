// The third group of evaluators and the entry point as a whole: one sweep over every opcode,
// bit size and component count (canaries, the undefined mask, the mode bits and floating-point
// environments that must not change a result), the cases each family's definition singles
// out, the complete decode tables of both 8-bit float formats, bfloat16 narrowing against an
// exact reference, and the processor's dot-product and bit-deposit instructions as a
// cross-check where it has them.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <random>

#include "nir_const_eval_shapes.h"
#include "nir_const_eval_test_util.h"

namespace {

using namespace ce_test;

// Operand bits for the sweep: specials of every width and random patterns.
uint64_t sweep_value(std::mt19937_64 &rng)
{
   // Each pattern is handed to operands of every width, and eval cuts it to fit: 0x7fc00000 is a
   // NaN for a 32-bit operand but zero for a 16-bit one, while 0x7e00 is a NaN at 16 bits and a
   // denormal at 32.
   static const uint64_t specials[] = {0, 1, 2, 0x80, 0xff, 0x8000, 0x7c00, 0x7e00, 0x3c00, 0x0001,
                                       0x7f800000, 0x7fc00000, 0x80000000, 0x3f800000, 0x00800000,
                                       0xffffffff, 0x7ff8000000000000, 0x3ff0000000000000,
                                       0x8000000000000000, 0xffffffffffffffff, 0x000fffffffffffff};
   // About one draw in three comes from the table, so special operands also meet each other and
   // not just random bits.
   return rng() % 3 == 0 ? specials[rng() % (sizeof(specials) / sizeof(specials[0]))] : rng();
}

// Checks invariance, not correctness: the expected values come from the evaluator itself. For each
// opcode, bit size and count, one set of operands is drawn and evaluated under three modes. Each
// of those baselines is compared with a run whose mode differs in bits that must not matter, and
// with four runs in other floating-point environments. Whether the baseline is right is left to
// the case tables and reference comparisons further down.
TEST(ConstEvalSweep, EveryOpcodeBitSizeAndCount)
{
   // The fixed seed makes a failure repeatable, but the operands depend on the order of draws: an
   // added opcode or an extra draw changes all that follow.
   std::mt19937_64 rng(1234);
   // Mode bits that no evaluator honours, and the ones that integer opcodes ignore too.
   const uint32_t ignored = 0x1 | 0x2 | 0x4 | 0x40 | 0x80 | 0x100 | 0xfffff000u;
   const uint32_t honoured = fp_ftz16 | fp_ftz32 | fp_ftz64 | fp_rtz16 | fp_rtz32 | fp_rtz64;
   for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++) {
      SCOPED_TRACE(nir_alu_op_table[op].name);
      const nir_alu_op_info &info = nir_alu_op_table[op];
      for (unsigned bit_size : ce_shapes::allowed_bit_sizes(op)) {
         // Zero components must leave the slots of a per-component opcode untouched, while an
         // opcode with a fixed result size still writes its whole result. Sixteen fills all result
         // slots but the guard.
         for (unsigned count : {0u, 1u, 3u, 16u}) {
            std::vector<std::vector<uint64_t>> src(info.num_inputs);
            for (unsigned j = 0; j < info.num_inputs; j++) {
               const nir_alu_type_code t = info.input_types[j];
               const unsigned w = nir_alu_type_bit_size(t) ? nir_alu_type_bit_size(t) : bit_size;
               // Sixteen values are drawn whatever the shape, and eval uses as many as the input
               // has. A 1-bit operand must be exactly 0 or 1 here, because eval passes its whole
               // byte on to the evaluator.
               for (unsigned i = 0; i < 16; i++)
                  src[j].push_back(w == 1 ? rng() & 1 : sweep_value(rng));
            }
            // No honoured bit, a random mix of them, and all at once; the last asks for flushing
            // and for rounding toward zero at the three float widths together.
            for (uint32_t mode : {0u, (uint32_t)(rng() & honoured), honoured}) {
               const result plain = eval(op, bit_size, mode, count, src);
               ASSERT_EQ(plain.v.size(), ce_shapes::result_count(op, count)) << bit_size;
               if (!ce_shapes::reports_undef(op)) {
                  ASSERT_EQ(plain.mask, 0) << bit_size;
               }
               // Component i owns mask bit i, so a three-component result with a mask of 0x8 fails
               // here.
               ASSERT_EQ(plain.mask >> plain.v.size(), 0) << "mask bits beyond the result";
               // Results of width 1 come back as a full byte, so a true stored as 0xff is caught
               // although its low bit is right.
               if (ce_shapes::result_width(op, bit_size) == 1) {
                  for (uint64_t v : plain.v)
                     ASSERT_LE(v, 1u);
               }
               // Ignored bits, and for integer opcodes every bit, change nothing; nor does the
               // caller's floating-point environment.
               const uint32_t other = ce_shapes::uses_floats(op) ? mode | ignored : ~mode;
               // With mode 0, an integer opcode is rerun with 0xffffffff and a float opcode with
               // just the ignored bits, so a float opcode never has its honoured bits changed
               // between the two runs.
               const result r = eval(op, bit_size, other, count, src);
               ASSERT_EQ(r.v, plain.v) << "mode 0x" << std::hex << other << " bit size " << std::dec << bit_size;
               for (host_env env : {host_env::ftz_daz, host_env::toward_zero, host_env::upward, host_env::x87_single_up}) {
                  const result e = eval(op, bit_size, mode, count, src, env);
                  ASSERT_EQ(e.v, plain.v) << host_env_name(env) << " bit size " << bit_size << " mode " << mode;
                  ASSERT_EQ(e.mask, plain.mask);
               }
               // The ASSERT macros return by themselves, but the canary checks inside eval are
               // EXPECTs that just record a failure. Without this test one bad evaluator would
               // repeat its message for the remaining combinations.
               if (::testing::Test::HasFailure())
                  return;
            }
         }
      }
   }
}

// One row of a case table. Rows are written positionally, as opcode, bit size, mode, operands,
// expected bits, undefined mask and count, so the order of the fields must not change. Operands
// and expected values are raw bits, one inner vector per input.
struct icase {
   uint32_t op;
   unsigned bits;
   uint32_t mode;
   std::vector<std::vector<uint64_t>> src;
   std::vector<uint64_t> want;
   nir_const_undef_mask mask = 0;
   // Needed where the opcode fixes its result size, so that the length of want is not a sensible
   // count: a row with four expected values can still ask for a count of 1.
   unsigned count = 0; // 0: the size of want
};

uint64_t neg(int64_t v, unsigned w)
{
   // Two's-complement bits of v cut to w bits: neg(-5, 8) is 0xfb. Width 64 is apart because a
   // shift by 64 is undefined.
   return (uint64_t)v & (w == 64 ? ~0ull : (1ull << w) - 1);
}

void run_cases(const std::vector<icase> &cases)
{
   for (const icase &c : cases) {
      // An empty want with no count asks for zero components; such a row then checks the mask and,
      // inside eval, that the slots kept their canaries.
      const unsigned n = c.count ? c.count : (unsigned)c.want.size();
      const result r = eval(c.op, c.bits, c.mode, n, c.src);
      const unsigned rw = result_width(c.op, c.bits);
      for (size_t i = 0; i < c.want.size() && i < r.v.size(); i++) {
         // From 16 bits up, an expected pattern that is a NaN accepts any NaN of that width, so
         // sign and payload are not compared. Narrower results are compared bit for bit.
         const bool nan = rw >= 16 && is_nan(c.want[i], rw);
         EXPECT_TRUE(nan ? is_nan(r.v[i], rw) : r.v[i] == c.want[i])
            << nir_alu_op_table[c.op].name << " bits " << c.bits << " component " << i << std::hex
            << ": got 0x" << r.v[i] << ", want 0x" << c.want[i];
      }
      EXPECT_EQ(r.mask, c.mask) << nir_alu_op_table[c.op].name;
   }
}

// The comparison rows pin down three rules. A NaN differs from itself, so all-equal gives 0 and
// any-unequal gives true on identical operands, while +0 and -0 are equal. True is all ones at the
// result width: 1, 0xff, 0xffff or 0xffffffff. Denormals are flushed just by the bit of the
// operand width: patterns 1 and 0 at 32 bits become equal under fp_ftz32 but not under fp_ftz16 |
// fp_ftz64.
TEST(ConstEvalThird, FloatReductionsAndDotProducts)
{
   const uint64_t nan32 = 0x7fc00000u;
   // These vectors differ in component 15 alone, so a 16-wide comparison that stops early gives
   // the wrong answer.
   std::vector<uint64_t> eq16a(16, s(1.0)), eq16b(16, s(1.0));
   eq16b[15] = s(2.0);
   std::vector<uint64_t> d64a(16, d(1.0)), d64b(16, d(1.0));
   // The two smallest double denormals are unequal as they stand and both zero under fp_ftz64,
   // which turns the expected result from 0 to 1.
   d64a[15] = d(p2(-1074));
   d64b[15] = d(p2(-1073));
   // The dot rows depend on the order of addition. For fdot4 the sum runs from the last component:
   // -2^24 + 1 + 2^24 + 1 is 2, while going forward both ones would be lost to rounding and give
   // 0. fdph goes forward: 2^24 + 1 + 1 stays 2^24, and adding -2^24 leaves 0. Half sums are held
   // wider, so 131008 - 131008 is 0 and not a NaN. The flushed result -0 shows that the final sum
   // is flushed: a product flushed to -0 earlier would become +0 when added to +0.
   run_cases({
      {nir_op_b32all_fequal4, 32, 0, {{nan32, s(1), s(2), s(3)}, {nan32, s(1), s(2), s(3)}}, {0}},
      {nir_op_b32any_fnequal4, 32, 0, {{nan32, s(1), s(2), s(3)}, {nan32, s(1), s(2), s(3)}}, {0xffffffffu}},
      {nir_op_ball_fequal5, 32, 0, {{s(0), s(1), s(1), s(1), s(1)}, {s(-0.0), s(1), s(1), s(1), s(1)}}, {1}},
      {nir_op_bany_fnequal5, 32, 0, {{s(0), s(1), s(1), s(1), s(1)}, {s(-0.0), s(1), s(1), s(1), s(1)}}, {0}},
      {nir_op_b8all_fequal4, 64, 0, {{d(INFINITY), d(-INFINITY), d(0), d(1)}, {d(INFINITY), d(-INFINITY), d(0), d(1)}}, {0xff}},
      {nir_op_b8all_fequal4, 64, 0, {{d(INFINITY), d(-INFINITY), d(0), d(1)}, {d(INFINITY), d(INFINITY), d(0), d(1)}}, {0}},
      {nir_op_b8all_fequal8, 32, 0, {{1}, {0}}, {0}},
      {nir_op_b8all_fequal8, 32, fp_ftz32, {{1}, {0}}, {0xff}},
      {nir_op_b8all_fequal8, 32, fp_ftz16 | fp_ftz64, {{1}, {0}}, {0}},
      {nir_op_b32all_fequal4, 32, fp_ftz32, {{s(-p2(-140))}, {s(p2(-130))}}, {0xffffffffu}},
      {nir_op_b32all_fequal4, 32, fp_ftz32, {{s(p2(-126))}, {0}}, {0}},
      {nir_op_b16all_fequal4, 16, fp_ftz16, {{h(1), h(2), h(3), 1}, {h(1), h(2), h(3), 0}}, {0xffff}},
      {nir_op_b16all_fequal4, 16, fp_ftz32, {{h(1), h(2), h(3), 1}, {h(1), h(2), h(3), 0}}, {0}},
      {nir_op_ball_fequal16, 64, 0, {d64a, d64b}, {0}},
      {nir_op_ball_fequal16, 64, fp_ftz64, {d64a, d64b}, {1}},
      {nir_op_b32all_fequal16, 32, 0, {eq16a, eq16b}, {0}},
      {nir_op_b32any_fnequal16, 32, 0, {eq16a, eq16b}, {0xffffffffu}},
      // Components beyond N and the count do not matter.
      {nir_op_b8all_fequal5, 32, 0, {{s(1), s(1), s(1), s(1), s(1), s(2), 0, 0}, {s(1), s(1), s(1), s(1), s(1), s(3), 0, nan32}}, {0xff}, 0, 1},
      {nir_op_bany_fnequal8, 32, 0, {{0, 0, 0, 0, 0, 0, 0, s(1)}, {0, 0, 0, 0, 0, 0, 0, 0}}, {1}, 0, 1},
      // Dot products: order, half intermediates, flushes, replication.
      {nir_op_fdot4, 32, 0, {{s(1), s(p2(24)), s(1), s(-p2(24))}, {s(1), s(1), s(1), s(1)}}, {s(2.0)}},
      {nir_op_fdph, 32, 0, {{s(p2(24)), s(1), s(1)}, {s(1), s(1), s(1), s(-p2(24))}}, {0}},
      {nir_op_fdot4, 16, 0, {{h(65504), h(65504), 0, 0}, {h(2), h(-2), 0, 0}}, {0}},
      {nir_op_fdot4, 16, 0, {{h(1), h(p2(-11)), h(p2(-12)), 0}, {h(1), h(1), h(1), 0}}, {h(1 + p2(-10))}},
      {nir_op_fdot4, 16, fp_rtz16, {{h(1), h(p2(-11)), h(p2(-12)), 0}, {h(1), h(1), h(1), 0}}, {h(1.0)}},
      {nir_op_fdot4, 32, 0, {{s(p2(-140)), 0, 0, 0}, {s(p2(100)), 0, 0, 0}}, {s(p2(-40))}},
      {nir_op_fdot4, 32, fp_ftz32, {{s(p2(-140)), 0, 0, 0}, {s(p2(100)), 0, 0, 0}}, {0}},
      {nir_op_fdot4, 32, 0, {{s(-p2(-70)), 0, 0, 0}, {s(p2(-70)), 0, 0, 0}}, {s(-p2(-140))}},
      {nir_op_fdot4, 32, fp_ftz32, {{s(-p2(-70)), 0, 0, 0}, {s(p2(-70)), 0, 0, 0}}, {0x80000000u}},
      {nir_op_fdph_replicated, 32, 0, {{s(1), s(2), s(3)}, {s(1), s(1), s(1), s(4)}}, {s(10), s(10), s(10)}},
      {nir_op_fdph_replicated, 32, 0, {{s(1), s(2), s(3)}, {s(1), s(1), s(1), s(4)}}, {}},
      {nir_op_fdot16, 64, 0, {{d(1), d(p2(60)), d(-p2(60))}, {d(1), d(1), d(1)}}, {d(1.0)}},
      {nir_op_fdot8_replicated, 32, 0, {{s(1), s(1)}, {s(2), s(3)}}, {s(5), s(5)}},
   });
}


// Packing places component 0 in the lowest bits. The integer forms differ in what they do with
// values too large for their field: pack_uint_2x16 clamps 0x12345 to 0xffff, pack_sint_2x16 clamps
// 40000 to 0x7fff, pack_uvec2_to_uint keeps the low 16 bits, and pack_uvec4_to_uint lets 0x1ff
// spill into the next byte.
TEST(ConstEvalThird, VectorsPackingAndUnpacking)
{
   // 65520 lies midway between the largest half, 65504, and 65536: rounding to nearest gives
   // infinity (0x7c00), toward zero 0x7bff. The pack_half_2x16 row expects 0x7c00 even with
   // fp_rtz16 set, so that opcode must not follow the mode, whereas unpacking does honour fp_ftz16
   // and turns the half pattern 1, 2^-24, into 0. For signed normalized fields the lowest code
   // would fall below -1 (-32768 / 32767), so it is clamped and 0x8000 and 0x8001 both give -1.
   run_cases({
      {nir_op_vec3, 16, 0, {{0x1111}, {0x2222}, {0x3333}}, {0x1111, 0x2222, 0x3333}, 0, 0},
      {nir_op_vec5, 1, 0, {{1}, {0}, {1}, {1}, {0}}, {1, 0, 1, 1, 0}},
      {nir_op_mov, 64, 0, {{~0ull, 5}}, {~0ull, 5}},
      {nir_op_mov, 32, 0, {{7}}, {}},
      {nir_op_pack_32_2x16, 32, 0, {{0x1234, 0xabcd}}, {0xabcd1234u}},
      {nir_op_pack_32_4x8, 32, 0, {{0x11, 0x22, 0x33, 0x44}}, {0x44332211u}},
      {nir_op_pack_64_2x32, 32, 0, {{0x89abcdefu, 0x01234567u}}, {0x0123456789abcdefull}},
      {nir_op_pack_double_2x32_dxil, 32, 0, {{0x89abcdefu, 0x01234567u}}, {0x0123456789abcdefull}},
      {nir_op_pack_64_4x16, 32, 0, {{1, 2, 3, 4}}, {0x0004000300020001ull}},
      {nir_op_pack_uint_2x16, 32, 0, {{0x12345, 7}}, {0x0007ffffu}},
      {nir_op_pack_sint_2x16, 32, 0, {{40000, neg(-40000, 32)}}, {0x80007fffu}},
      {nir_op_pack_uvec4_to_uint, 32, 0, {{0x1ff, 0, 0, 0}}, {0x1ffu}},
      {nir_op_pack_uvec2_to_uint, 32, 0, {{0xabcd1234u, 0xffff5678u}}, {0x56781234u}},
      {nir_op_interleave, 32, 0, {{0xffff, 0}, {0, 0xffff}}, {0x55555555u, 0xaaaaaaaau}},
      {nir_op_pack_32_4x8_split, 32, 0, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}, {0x04030201u, 0x08070605u}},
      {nir_op_pack_64_2x32_split, 32, 0, {{1}, {2}}, {0x200000001ull}},
      {nir_op_unpack_32_4x8, 32, 0, {{0x44332211u}}, {0x11, 0x22, 0x33, 0x44}, 0, 1},
      {nir_op_unpack_64_2x32, 32, 0, {{0x0123456789abcdefull}}, {0x89abcdefu, 0x01234567u}},
      {nir_op_unpack_double_2x32_dxil, 32, 0, {{0x0123456789abcdefull}}, {0x89abcdefu, 0x01234567u}},
      {nir_op_unpack_64_4x16, 32, 0, {{0x0004000300020001ull}}, {1, 2, 3, 4}},
      {nir_op_unpack_32_2x16_split_y, 32, 0, {{0xabcd1234u}}, {0xabcd}},
      {nir_op_unpack_64_2x32_split_x, 32, 0, {{0x0123456789abcdefull}}, {0x89abcdefu}},
      {nir_op_pack_half_2x16_split, 32, 0, {{s(65520.0)}, {0}}, {0x7c00u}},
      {nir_op_pack_half_2x16_rtz_split, 32, 0, {{s(65520.0)}, {0}}, {0x7bffu}},
      {nir_op_pack_half_2x16, 32, fp_rtz16 | fp_ftz16, {{s(1.0), s(65520.0)}}, {0x7c003c00u}},
      {nir_op_unpack_half_2x16, 32, 0, {{0x00010000u}}, {0, s(p2(-24))}},
      {nir_op_unpack_half_2x16, 32, fp_ftz16, {{0x00010000u}}, {0, 0}},
      {nir_op_unpack_half_x_dxil, 32, 0, {{0xffff3c00u}}, {s(1.0)}},
      {nir_op_unpack_snorm_2x16, 32, 0, {{0x80018000u, 0x7fffu}}, {s(-1.0), s(-1.0)}},
      {nir_op_unpack_snorm_2x16, 32, 0, {{0x00007fffu}}, {s(1.0), 0}},
      {nir_op_unpack_unorm_4x8, 32, 0, {{0x000000ffu}}, {s(1.0), 0, 0, 0}},
      {nir_op_unpack_snorm_4x8, 32, 0, {{0x80817f00u}}, {0, s(1.0), s(-1.0), s(-1.0)}},
      {nir_op_unpack_unorm_2x16, 32, 0, {{0xffff0000u}}, {0, s(1.0)}},
   });
}

// A set 1-bit value is -1 to the signed opcodes and 1 to the unsigned ones. That is why ilt(1, 0)
// is true, imax(1, 0) is 0 and umax(1, 0) is 1, and why i2i32 widens it to 0xffffffff but u2u32 to
// 1. The 64-bit equality rows use operands with equal low halves, so a comparison cut to 32 bits
// would fail.
TEST(ConstEvalThird, IntegerComparisonsArithmeticAndConversions)
{
   // Shift counts and bit indices wrap at the operand width: ishr of -8 by 33 at 32 bits shifts by
   // 1 and gives -4, and bitnz at 64 bits with index 100 tests bit 36. Conversions from wide
   // booleans test the whole value, so b2b8 of 0x100 is true, but i2i1 and u2u1 keep just the low
   // bit, so 2 becomes 0 and 3 becomes 1. The selector of i32csel stays 32 bits wide at bit size
   // 64, which makes 0x80000000 negative there too.
   run_cases({
      {nir_op_ilt, 1, 0, {{1}, {0}}, {1}},
      {nir_op_ige, 1, 0, {{1, 0}, {0, 1}}, {0, 1}},
      {nir_op_ult, 1, 0, {{1, 0}, {0, 1}}, {0, 1}},
      {nir_op_uge, 1, 0, {{1}, {0}}, {1}},
      {nir_op_ige, 8, 0, {{0x80}, {0x7f}}, {0}},
      {nir_op_uge, 8, 0, {{0x80}, {0x7f}}, {1}},
      {nir_op_ilt, 64, 0, {{~0ull}, {0}}, {1}},
      {nir_op_ult, 64, 0, {{~0ull}, {0}}, {0}},
      {nir_op_ieq, 64, 0, {{0x100000001ull}, {0x200000001ull}}, {0}},
      {nir_op_ine, 64, 0, {{0x100000001ull}, {0x200000001ull}}, {1}},
      {nir_op_ieq16, 16, 0, {{5}, {5}}, {0xffff}},
      {nir_op_ieq32, 1, 0, {{0, 1}, {0, 0}}, {0xffffffffu, 0}},
      {nir_op_bitnz, 32, 0, {{2, 0x80}, {33, 15}}, {1, 0}},
      {nir_op_bitnz, 8, 0, {{0x80}, {15}}, {1}},
      {nir_op_bitnz, 16, 0, {{0x8000}, {0xffffffffu}}, {1}},
      {nir_op_bitnz, 64, 0, {{1ull << 36, 1ull << 63}, {100, 63}}, {1, 1}},
      {nir_op_bitnz, 1, 0, {{1}, {7}}, {1}},
      {nir_op_i32csel_ge, 32, 0, {{0, 0x80000000u, 1}, {10, 10, 10}, {20, 20, 20}}, {10, 20, 10}},
      {nir_op_i32csel_gt, 64, 0, {{0, 0x80000000u, 1}, {10, 10, 10}, {20, 20, 20}}, {20, 20, 10}},
      {nir_op_iadd, 8, 0, {{200}, {100}}, {44}},
      {nir_op_isub, 8, 0, {{1}, {2}}, {255}},
      {nir_op_imul, 64, 0, {{1ull << 32}, {1ull << 32}}, {0}},
      {nir_op_amul, 16, 0, {{0x7fff}, {2}}, {0xfffe}},
      {nir_op_iabs, 32, 0, {{0x80000000u, neg(-5, 32)}}, {0x80000000u, 5}},
      {nir_op_iabs, 8, 0, {{0x80}}, {0x80}},
      {nir_op_ishr, 32, 0, {{neg(-8, 32)}, {33}}, {neg(-4, 32)}},
      {nir_op_ishr, 8, 0, {{0x80}, {9}}, {neg(-64, 8)}},
      {nir_op_ishr, 64, 0, {{neg(-5, 64)}, {64}}, {neg(-5, 64)}},
      {nir_op_ishr, 1, 0, {{1}, {5}}, {1}},
      {nir_op_imax, 1, 0, {{1}, {0}}, {0}},
      {nir_op_imin, 1, 0, {{1}, {0}}, {1}},
      {nir_op_umax, 1, 0, {{1}, {0}}, {1}},
      {nir_op_umin, 1, 0, {{1}, {0}}, {0}},
      {nir_op_iadd, 1, 0, {{1}, {1}}, {0}},
      {nir_op_imul, 1, 0, {{1}, {1}}, {1}},
      {nir_op_inot, 1, 0, {{1, 0}}, {0, 1}},
      {nir_op_inot, 8, 0, {{0}}, {0xff}},
      {nir_op_uadd_carry, 32, 0, {{0xffffffffu, 0xfffffffeu}, {1, 1}}, {1, 0}},
      {nir_op_uadd_carry, 64, 0, {{1ull << 63}, {1ull << 63}}, {1}},
      {nir_op_uadd_carry, 1, 0, {{1}, {1}}, {1}},
      {nir_op_usub_borrow, 16, 0, {{0, 5, 1}, {1, 5, 0}}, {1, 0, 0}},
      {nir_op_b2b8, 32, 0, {{0x100}}, {0xff}},
      {nir_op_b2i16, 8, 0, {{0x80}}, {1}},
      {nir_op_b2b32, 1, 0, {{1}}, {0xffffffffu}},
      {nir_op_b2i64, 1, 0, {{1}}, {1}},
      {nir_op_i2i1, 32, 0, {{2, 3, 0xffffffffu}}, {0, 1, 1}},
      {nir_op_u2u1, 32, 0, {{2, 3, 0xffffffffu}}, {0, 1, 1}},
      {nir_op_i2i32, 1, 0, {{1}}, {0xffffffffu}},
      {nir_op_u2u32, 1, 0, {{1}}, {1}},
      {nir_op_i2i64, 16, 0, {{0x8000}}, {neg(-32768, 64)}},
      {nir_op_u2u64, 16, 0, {{0x8000}}, {32768}},
      {nir_op_i2i16, 32, 0, {{0x10001}}, {1}},
      {nir_op_u2u16, 64, 0, {{0x10001}}, {1}},
      {nir_op_i2imp, 8, 0, {{0x12345678u}}, {0x5678}},
   });
}

// Signedness and saturation are separated by extreme bytes. Four products of -128 by -128 add up
// to 0x10000; on top of 0x7fffffff the plain form wraps to 0x8000ffff and the saturating one stays
// at 0x7fffffff. sudot takes its first source as signed: 0xff by 0xff in four lanes is 4 * -1 *
// 255 = -1020, or 0xfffffc04. In udot_2x16_uadd_sat a component is undefined when the two products
// alone overflow 32 bits, hence mask 0x3; an overflow caused by the accumulator just saturates.
TEST(ConstEvalThird, PackedDotsVendorAndNarrowOperations)
{
   // The 24-bit opcodes come in two kinds. imul24 sign-extends the low 24 bits, so 2^23 counts as
   // -2^23 and doubles to -2^24, while the relaxed form multiplies the full value and reports 2^23
   // undefined because it does not fit. extr_agx takes its shift modulo 128: with 1 in the high
   // word, 24 and 152 both give 256, and 88 shifts everything out. bfi moves the insert value up
   // to the mask's lowest set bit: mask 0xa and value 3 give 6 & 0xa = 2, and an empty mask
   // returns the base.
   run_cases({
      {nir_op_sdot_4x8_iadd, 32, 0, {{0x80808080u}, {0x80808080u}, {0}}, {0x00010000u}},
      {nir_op_sdot_4x8_iadd, 32, 0, {{0x80808080u}, {0x80808080u}, {0x7fffffffu}}, {0x8000ffffu}},
      {nir_op_sdot_4x8_iadd_sat, 32, 0, {{0x80808080u}, {0x80808080u}, {0x7fffffffu}}, {0x7fffffffu}},
      {nir_op_sdot_4x8_iadd_sat, 32, 0, {{0x7f7f7f7fu}, {0x80808080u}, {0x80000000u}}, {0x80000000u}},
      {nir_op_sdot_4x8_iadd, 32, 0, {{0x7f7f7f7fu}, {0x80808080u}, {0x80000000u}}, {0x7fff0200u}},
      {nir_op_udot_4x8_uadd, 32, 0, {{0xffffffffu}, {0xffffffffu}, {0xffffffffu}}, {0x0003f803u}},
      {nir_op_udot_4x8_uadd_sat, 32, 0, {{0xffffffffu}, {0xffffffffu}, {0xffffffffu}}, {0xffffffffu}},
      {nir_op_sudot_4x8_iadd, 32, 0, {{0xffffffffu}, {0xffffffffu}, {0}}, {0xfffffc04u}},
      {nir_op_sudot_4x8_iadd_sat, 32, 0, {{0x80808080u}, {0xffffffffu}, {0x80000000u}}, {0x80000000u}},
      {nir_op_sudot_4x8_iadd, 32, 0, {{0x80808080u}, {0xffffffffu}, {0x80000000u}}, {0x7ffe0200u}},
      {nir_op_sdot_2x16_iadd, 32, 0, {{0x80008000u}, {0x80008000u}, {0}}, {0x80000000u}},
      {nir_op_sdot_2x16_iadd_sat, 32, 0, {{0x80008000u}, {0x80008000u}, {0}}, {0x7fffffffu}},
      {nir_op_udot_2x16_uadd_sat, 32, 0, {{0xffffffffu, 0xffffffffu, 0xffff}, {0xffffffffu, 0xffffffffu, 0xffff}, {0, 0x40000, 0xffffffffu}},
       {0xfffc0002u, 0xffffffffu, 0xffffffffu}, 0x3},
      {nir_op_msad_4x8, 32, 0, {{0, 0x01010101u, 0xff}, {0x12345678u, 0xffffffffu, 0}, {77, 0, 0xffffffffu}}, {77, 1016, 0xfe}},
      {nir_op_mqsad_4x8, 32, 0, {{0x04030201u}, {0x08070605u, 0x0c0b0a09u}, {0, 0, 0, 0}}, {16, 20, 24, 28}, 0, 1},
      {nir_op_umax_4x8_vc4, 32, 0, {{0xff80017fu}, {0x0102ff80u}}, {0xff80ff80u}},
      {nir_op_umin_4x8_vc4, 32, 0, {{0xff80017fu}, {0x0102ff80u}}, {0x0102017fu}},
      {nir_op_usadd_4x8_vc4, 32, 0, {{0xff80017fu}, {0x0102ff80u}}, {0xff82ffffu}},
      {nir_op_ussub_4x8_vc4, 32, 0, {{0xff80017fu}, {0x0102ff80u}}, {0xfe7e0000u}},
      {nir_op_umul_unorm_4x8_vc4, 32, 0, {{0xff80017fu, 0xfefefefeu}, {0x0102ff80u, 0xfefefefeu}}, {0x0101013fu, 0xfdfdfdfdu}},
      {nir_op_f2snorm_16_v3d, 32, 0, {{s(1), s(-1), s(-2), 0x7fc00000u, s(0.5), s(-0.5)}}, {0x7fff, 0x8001, 0x8001, 0x8001, 0x4000, 0xc000}},
      {nir_op_f2unorm_16_v3d, 32, 0, {{s(0.5), s(1e-5), 0x7fc00000u, s(-1)}}, {0x8000, 1, 0, 0}},
      {nir_op_snorm2f_16_v3d, 32, 0, {{32767, neg(-32767, 32), neg(-32768, 32), 16384, 0, 0xfffffffeu}}, {0x3f800000u, 0xbf800000u, 0xbf800000u, 0x3f000100u, 0, 0xb8800100u}},
      {nir_op_unorm2f_16_v3d, 32, 0, {{65535, 32768, 65536}}, {0x3f800000u, 0x3f000080u, 0x3f800080u}},
      {nir_op_pack_2x16_to_snorm_2x8_v3d, 32, 0, {{0x3800b800u, 0xb8003800u, 0x4000c000u, 0x34007e00u}}, {0x0040ffc0u, 0xffc00040u, 0x007fff81u, 0x00200000u}},
      {nir_op_pack_2x16_to_unorm_2x8_v3d, 32, 0, {{0x3800b800u, 0x4000c000u, 0x7e00}}, {0x00800000u, 0x00ff0000u, 0}},
      {nir_op_pack_2x32_to_2x16_v3d, 32, 0, {{0xaaaa1234u}, {0xbbbb5678u}}, {0x56781234u}, 0, 5},
      {nir_op_pack_4x16_to_4x8_v3d, 32, 0, {{0x44332211u}, {0x88776655u}}, {0x77553311u}},
      {nir_op_pack_uint_32_to_r10g10b10a2_v3d, 32, 0, {{0x02000001u, 0xffffffffu}, {0x00030004u, 0xffffffffu}}, {0xc0480001u, 0xffffffffu}},
      {nir_op_imul24, 32, 0, {{1u << 23, (1u << 24) + 3}, {2, 5}}, {neg(-(1 << 24), 32), 15}},
      {nir_op_umul24, 32, 0, {{1u << 23}, {2}}, {1u << 24}},
      {nir_op_imul24_relaxed, 32, 0, {{1u << 23, neg(-(1 << 23), 32)}, {2, 2}}, {1u << 24, neg(-(1 << 24), 32)}, 0x1},
      {nir_op_umul24_relaxed, 32, 0, {{1u << 24, (1u << 24) - 1}, {1, (1u << 24) - 1}}, {1u << 24, (uint32_t)(((1ull << 24) - 1) * ((1ull << 24) - 1))}, 0x1},
      {nir_op_umad24_relaxed, 32, 0, {{2}, {3}, {0xffffffffu}}, {5}},
      {nir_op_imul_32x16, 32, 0, {{3}, {(1u << 17) - 1}}, {neg(-3, 32)}},
      {nir_op_umul_32x16, 32, 0, {{3}, {(1u << 17) - 1}}, {3 * 65535}},
      {nir_op_umul_16x16, 32, 0, {{(1u << 16) + 2}, {(1u << 16) + 3}}, {6}},
      {nir_op_imul_2x32_64, 32, 0, {{0xffffffffu}, {1}}, {~0ull}},
      {nir_op_umul_2x32_64, 32, 0, {{0xffffffffu}, {0xffffffffu}}, {0xfffffffe00000001ull}},
      {nir_op_umad64_32, 32, 0, {{0xffffffffu}, {0xffffffffu}, {0xffffffffu}, {0xffffffffu}}, {0, 0xfffffffeu}, 0, 1},
      {nir_op_uadd64_32, 32, 0, {{0xffffffffu}, {5}, {1}}, {0, 6}, 0, 1},
      {nir_op_ilea_agx, 32, 0, {{1ull << 32, 1ull << 32}, {0xffffffffu, 0xffffffffu}, {4, 68}}, {(1ull << 32) - 16, (1ull << 32) - 16}},
      {nir_op_ulea_agx, 32, 0, {{1ull << 32}, {0xffffffffu}, {4}}, {(1ull << 32) + (1ull << 36) - 16}},
      {nir_op_shfr, 32, 0, {{1, 1, 1}, {0, 0, 0}, {1, 33, 0}}, {1u << 31, 1u << 31, 0}},
      {nir_op_alignbyte_amd, 32, 0, {{1, 1, 1}, {0, 0, 2}, {1, 5, 0}}, {1u << 24, 1u << 24, 2}},
      {nir_op_extr_agx, 32, 0, {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {24, 24, 24, 88, 152}, {0, 9, 8, 0, 0}}, {256, 256, 0, 0, 256}},
      {nir_op_byte_perm_amd, 32, 0, {{0x80}, {0x8000}, {0x0d0c0807u}}, {0xff00ff00u}},
      {nir_op_prmt_nv, 32, 0, {{0x3210, 0x7654, 8}, {0x11223344u, 0x11223344u, 0x80}, {0x55667788u, 0x55667788u, 0}}, {0x11223344u, 0x55667788u, 0x808080ffu}},
      {nir_op_bfm, 32, 0, {{5, 32, 0, 37}, {3, 0, 7, 3}}, {0xf8, 0, 0, 0xf8}},
      {nir_op_bfi, 32, 0, {{0xff00, 0xa, 0}, {0x12, 3, 5}, {0, 0, 0x77}}, {0x1200, 2, 0x77}},
      {nir_op_ubfe, 32, 0, {{0xf0f0f0f0u, 0xf0f0f0f0u, 0xf0f0f0f0u}, {4, 28, 0}, {8, 8, 32}}, {0x0f, 0x0f, 0}},
      {nir_op_ibfe, 32, 0, {{0xf0f0f0f0u, 0xf0f0f0f0u, 0xf0f0f0f0u, 0xf0f0f0f0u}, {4, 0, 28, 0}, {8, 8, 8, 32}}, {15, neg(-16, 32), neg(-1, 32), 0}},
      {nir_op_ifind_msb, 32, 0, {{1, 0x7fffffffu, neg(-2, 32), 0x80000000u, 0, 0xffffffffu}}, {0, 30, 0, 30, neg(-1, 32), neg(-1, 32)}},
      {nir_op_ifind_msb_rev, 32, 0, {{1, 0x7fffffffu, neg(-2, 32), 0x80000000u, 0, 0xffffffffu}}, {31, 1, 31, 1, neg(-1, 32), neg(-1, 32)}},
      {nir_op_uclz, 32, 0, {{1, 0x7fffffffu, 0xffffffffu, 0}}, {31, 1, 0, 32}},
      {nir_op_imadsh_mix16, 32, 0, {{1}, {2}, {3}}, {3}},
   });
}

// The two bfdot2 forms differ in when they round. The first product, 1.0625 * 1.0703125, is
// 17.5625 steps of 2^-7 above 1, and the second is half a step below zero. bfdot2 rounds the
// product to 18 steps, subtracts to 17.5 and ties to even at 18, giving 0x3f92. bfdot2_bfadd
// rounds once at the end: 17.0625 steps become 17, giving 0x3f91.
TEST(ConstEvalThird, SpecialFloatFormats)
{
   const uint64_t nan32 = 0x7fc00000u;
   // Ties go to the even code, also at the top of a format. For E4M3FN 464 is midway between 448
   // and the 480 that the NaN code would stand for, so it stays 0x7e and 465 becomes NaN. For E5M2
   // 61440 is midway between 57344 and 65536 and goes to infinity, as 0x7b is odd. f2imp reports
   // 32767.5 undefined although it truncates to 0x7fff. In ffmaz and fmulz a zero factor makes the
   // product zero even against infinity or NaN.
   run_cases({
      {nir_op_f2bf, 32, 0, {{0x3f808000u, 0x3f818000u, 0x3f808001u, 0x7f7fffffu, 0x7f800001u, 0xffc00000u}}, {0x3f80, 0x3f82, 0x3f81, 0x7f80, 0x7fc0, 0xffc0}},
      {nir_op_bf2f, 32, 0, {{1, 0x8001}}, {0x00010000u, 0x80010000u}},
      {nir_op_bf2f, 32, fp_ftz32, {{1, 0x8001}}, {0, 0x80000000u}},
      {nir_op_bfmul, 32, 0, {{0x3fc0}, {0x3fc0}}, {0x4010}},
      {nir_op_bffma, 32, 0, {{0x3fc0}, {0x3fc0}, {0x3f80}}, {0x4050}},
      {nir_op_bfdot2, 32, 0, {{0x3f88, 0x3f80}, {0x3f89, 0xbb80}}, {0x3f92}},
      {nir_op_bfdot2_bfadd, 32, 0, {{0x3f88, 0x3f80}, {0x3f89, 0xbb80}, {0}}, {0x3f91}},
      {nir_op_bfdot2, 32, 0, {{0x3f80, 0x3f80}, {0x3f80, 0x3f80}}, {0x4000}},
      {nir_op_bfdot2_bfadd, 32, 0, {{0x3f80, 0x3f80}, {0x3f80, 0x3f80}, {0x3f80}}, {0x4040}},
      {nir_op_bfdot4, 32, 0, {{0x3f80, 0x3f80, 0x3f80, 0x3f80}, {0x3f80, 0x3f80, 0x3f80, 0x3f80}}, {0x4080}},
      {nir_op_bfdot2_fadd, 32, 0, {{0x3f80, 0x3f80}, {0x3f80, 0x3f80}, {s(0.5)}}, {s(2.5)}},
      {nir_op_bfdot2_fadd, 32, fp_ftz32, {{0, 0}, {0, 0}, {1}}, {0}},
      {nir_op_f2e4m3fn, 32, 0, {{s(448), s(464), s(465), s(INFINITY), s(-500), nan32, s(p2(-10)), s(p2(-10) * 1.01), s(1.875 * p2(-7)), s(0.015)}},
       {0x7e, 0x7e, 0xff, 0xff, 0xff, 0xff, 0, 1, 0x08, 0x08}},
      {nir_op_f2e4m3fn_sat, 32, 0, {{s(INFINITY), s(-INFINITY), nan32}}, {0x7e, 0xfe, 0xff}},
      {nir_op_f2e4m3fn_satfn, 32, 0, {{s(INFINITY), s(-INFINITY), s(1000), nan32}}, {0x7f, 0x7f, 0x7e, 0xff}},
      {nir_op_f2e5m2, 32, 0, {{s(57344), s(61439), s(61440), s(-70000), nan32, s(1.875 * p2(-15))}}, {0x7b, 0x7b, 0x7c, 0xfc, 0xfe, 0x04}},
      {nir_op_f2e5m2_sat, 32, 0, {{s(-INFINITY)}}, {0xfb}},
      {nir_op_f2i32_rtne, 32, 0, {{s(2.5), s(3.5), s(-2.5), s(2147483648.0), nan32, s(-0.5)}}, {2, 4, neg(-2, 32), 0x80000000u, 0x80000000u, 0}},
      {nir_op_f2u32_rtne, 32, 0, {{s(4294967040.0), s(4294967296.0), s(-1.0), s(-3.0e9), nan32}}, {0xffffff00u, 0, 0xffffffffu, 0x80000000u, 0x80000000u}},
      {nir_op_f2imp, 32, 0, {{s(32767), s(32767.5), s(40000), s(-32768), nan32}}, {0x7fff, 0x7fff, 0x9c40, 0x8000, 0}, 0x6},
      {nir_op_f2ump, 32, 0, {{s(-1.0), s(65536.0), s(-0.0)}}, {0xffff, 0, 0}, 0x3},
      {nir_op_i2fmp, 32, 0, {{65520, 2049, 2051}}, {0x7c00, 0x6800, 0x6802}},
      {nir_op_i2fmp, 32, fp_rtz16, {{65520, 2051}}, {0x7bff, 0x6801}},
      {nir_op_u2fmp, 32, 0, {{0xffffffffu}}, {0x7c00}},
      {nir_op_u2fmp, 32, fp_rtz16, {{0xffffffffu}}, {0x7bff}},
      {nir_op_fcsel, 32, 0, {{nan32, s(-0.0), 1}, {1, 1, 1}, {2, 2, 2}}, {1, 2, 1}},
      {nir_op_fcsel, 32, fp_ftz32, {{1}, {s(1)}, {s(2)}}, {s(2)}},
      {nir_op_fcsel_ge, 32, 0, {{s(-0.0), nan32}, {1, 1}, {2, 2}}, {1, 2}},
      {nir_op_fcsel_gt, 32, 0, {{s(-0.0), nan32, s(1)}, {1, 1, 1}, {2, 2, 2}}, {2, 2, 1}},
      {nir_op_ffmaz, 32, 0, {{s(0), nan32, s(-0.0), s(2)}, {s(INFINITY), s(0), s(5), s(3)}, {s(1), s(2), s(-0.0), s(1)}}, {s(1), s(2), 0, s(7)}},
      {nir_op_ffmaz, 32, fp_rtz32, {{s(1)}, {s(1)}, {s(-p2(-30))}}, {s(1 - p2(-24))}},
      {nir_op_fmulz, 32, 0, {{s(0), s(-0.0), nan32}, {s(INFINITY), s(5), s(0)}}, {0, 0, 0}},
      {nir_op_fmulz, 32, fp_rtz32, {{0x3f800001u}, {s(3.0)}}, {0x40400001u}},
      {nir_op_fmul_rtz, 32, 0, {{0x3f800001u, s(p2(127))}, {s(3.0), s(4.0)}}, {0x40400001u, 0x7f7fffffu}},
      {nir_op_fmax_agx, 32, 0, {{s(0), s(-0.0), nan32, s(1), 0x7fc00001u}, {s(-0.0), s(0), s(1), nan32, 0x7fc00002u}}, {0x80000000u, 0, s(1), s(1), 0x7fc00001u}},
      {nir_op_fmax_agx, 32, fp_ftz32, {{1, 0}, {0, 1}}, {0, 1}},
      {nir_op_fmin_agx, 32, 0, {{s(1), s(2)}, {s(2), s(1)}}, {s(1), s(1)}},
      {nir_op_fquantize2f16, 32, 0, {{s(1e-5), s(-1e-5), s(p2(-14)), s(65519), s(65520), s(1 + p2(-11)), s(1 + 3 * p2(-11))}},
       {0, 0x80000000u, s(p2(-14)), s(65504), 0x7f800000u, s(1), s(1 + p2(-9))}},
      {nir_op_ldexp16_tov, 32, 0, {{0x3c00, 0x3c00, 0x3c00, 0xbc00, 0x7c00, 0xfe00}, {3, 16, neg(-20, 16), neg(-130, 16), 0, 0}}, {0x4800, 0x7c00, 0x0010, 0x8000, 0, 0x8000}},
      {nir_op_ldexp16_tov, 32, fp_rtz16 | fp_ftz16, {{0x3c00, 0x3c00}, {16, neg(-20, 16)}}, {0x7bff, 0}},
   });
}

// An 8-bit float code decoded by its definition.
float e4m3fn_value(unsigned c)
{
   // Four exponent bits with bias 7, three mantissa bits and no infinities. Code 0x7e is 1.75 *
   // 2^8 = 448, the largest finite value. Code 0x7f would come out as 480, so callers must treat
   // it as NaN before asking for a value.
   const unsigned e = (c >> 3) & 15, m = c & 7;
   const float v = e == 0 ? std::ldexp((float)m, -9) : std::ldexp(1.0f + m / 8.0f, (int)e - 7);
   return c & 0x80 ? -v : v;
}
float e5m2_value(unsigned c)
{
   // Five exponent bits with bias 15 and two mantissa bits. Code 0x7b is 1.75 * 2^15 = 57344.
   // Exponent 31 gives infinity whatever the mantissa, so callers must single out the codes that
   // are NaN.
   const unsigned e = (c >> 2) & 31, m = c & 3;
   const float v = e == 0 ? std::ldexp((float)m, -16) : e == 31 ? INFINITY : std::ldexp(1.0f + m / 4.0f, (int)e - 15);
   return c & 0x80 ? -v : v;
}

TEST(ConstEvalThird, EightBitFloatDecodeTables)
{
   // All 256 codes go through in batches of sixteen, one code per component. fp_ftz32 is set to
   // show that it changes nothing here: the smallest nonzero values, 2^-9 and 2^-16, are normal
   // singles.
   for (unsigned c = 0; c < 256; c += 16) {
      std::vector<uint64_t> codes;
      for (unsigned k = 0; k < 16; k++)
         codes.push_back(c + k);
      const result e4 = eval(nir_op_e4m3fn2f, 32, fp_ftz32, 16, {codes});
      const result e5 = eval(nir_op_e5m22f, 32, fp_ftz32, 16, {codes});
      for (unsigned k = 0; k < 16; k++) {
         const unsigned code = c + k;
         // The compare is exact, so the NaN codes of either sign must decode to the one pattern
         // 0xffc00000. E4M3FN has one such code per sign, E5M2 has three.
         const uint32_t want4 = (code & 0x7f) == 0x7f ? 0xffc00000u : f32(e4m3fn_value(code));
         EXPECT_EQ(e4.v[k], want4) << "E4M3FN 0x" << std::hex << code;
         const bool nan5 = ((code >> 2) & 31) == 31 && (code & 3);
         EXPECT_EQ(e5.v[k], nan5 ? 0xffc00000u : f32(e5m2_value(code))) << "E5M2 0x" << std::hex << code;
      }
   }
}

// The nearest code of a format to x by exact comparison with the midpoints of neighbours, ties
// to the even code; NaN for NaN.
template <float (*value)(unsigned)>
uint8_t nearest_code(float x, unsigned max_code)
{
   // Codes from 0 to max_code rise with their values, so the last one not above |x| is its lower
   // neighbour.
   unsigned best = 0;
   for (unsigned c = 1; c <= max_code; c++)
      if (value(c) <= std::fabs(x))
         best = c;
   // At max_code there is no finite upper neighbour to compare with, so the result stays there.
   if (best < max_code) {
      // Comparing 2|x| with lo + hi avoids a division, and both sides are exact in double. For
      // E4M3FN, 2^-10 ties between codes 0 and 1 and stays at the even 0, while 1.5 * 2^-9 ties
      // between 1 and 2 and moves up to 2.
      const double lo = value(best), hi = value(best + 1);
      const double twice = 2.0 * std::fabs((double)x);
      if (twice > lo + hi || (twice == lo + hi && (best & 1)))
         best++;
   }
   return (uint8_t)(best | (std::signbit(x) ? 0x80 : 0));
}

TEST(ConstEvalThird, EightBitFloatEncodingAgainstExactNearest)
{
   std::mt19937 rng(99);
   std::vector<float> xs;
   // Every code value, its neighbours, and the midpoints between codes with theirs.
   auto around = [&](float (*value)(unsigned), unsigned max_code) {
      // Stopping before max_code keeps c + 1 on a finite code. Each step adds twelve inputs: the
      // value and the midpoint above it, each with its two adjacent singles, in both signs. The
      // neighbours of a midpoint must round in opposite directions, which catches an encoder that
      // drops low bits before deciding.
      for (unsigned c = 0; c < max_code; c++) {
         const float f = value(c), mid = (value(c) + value(c + 1)) / 2;
         for (float v : {f, mid})
            for (float x : {v, std::nextafter(v, 0.0f), std::nextafter(v, INFINITY)})
               for (float sign : {1.0f, -1.0f})
                  xs.push_back(sign * x);
      }
   };
   around(e4m3fn_value, 0x7e);
   around(e5m2_value, 0x7b);
   // Random magnitudes run from 0 to about 1.6 million, so they reach the denormals of both
   // formats as well as the saturated range.
   for (unsigned k = 0; k < 4000; k++)
      xs.push_back(std::ldexp((float)(rng() % 100000) / 1000.0f, (int)(rng() % 40) - 25) * (rng() & 1 ? -1 : 1));
   for (float x : xs) {
      const result e4 = eval(nir_op_f2e4m3fn_sat, 32, 0, 1, {{f32(x)}});
      const result e5 = eval(nir_op_f2e5m2_sat, 32, 0, 1, {{f32(x)}});
      // Saturating forms: every finite value has a finite nearest code (448 is 0x7e, 57344 0x7b).
      const float ax = std::fabs(x);
      // From the largest finite value up the answer is that value's code, so the search is left
      // for inputs strictly inside the range, where an upper neighbour exists.
      const uint8_t want4 = ax >= 448 ? (std::signbit(x) ? 0xfe : 0x7e) : nearest_code<e4m3fn_value>(x, 0x7e);
      const uint8_t want5 = ax >= 57344 ? (std::signbit(x) ? 0xfb : 0x7b) : nearest_code<e5m2_value>(x, 0x7b);
      ASSERT_EQ(e4.v[0], want4) << x;
      ASSERT_EQ(e5.v[0], want5) << x;
   }
}

TEST(ConstEvalThird, BFloat16NarrowingAgainstExactNearest)
{
   std::mt19937 rng(5);
   for (unsigned k = 0; k < 20000; k++) {
      // Random bits cover the exponents evenly. A tie needs the low half to be exactly 0x8000,
      // which chance would seldom give, so every third input is forced to be one.
      uint32_t u = rng();
      if (k % 3 == 0)
         u = (u & 0xffff0000u) | 0x8000u; // ties
      // Infinities and NaNs have no neighbouring values to measure against; the f2bf row of the
      // case table covers NaN inputs.
      if ((u & 0x7f800000u) == 0x7f800000u)
         continue;
      const float x = as_f32(u);
      const result r = eval(nir_op_f2bf, 32, 0, 1, {{u}});
      // lo and hi are the two bfloat16 codes around u, still in single layout. Adding 0x10000
      // carries from mantissa to exponent where needed, as in 0x3fff0000 to 0x40000000, and can't
      // reach the sign bit because all-ones exponents were skipped. It moves away from zero for
      // either sign, so the magnitudes below satisfy dlo <= ax < dhi.
      const uint32_t lo = u & 0xffff0000u, hi = lo + 0x10000u;
      const double dlo = std::fabs((double)as_f32(lo)), dhi = std::fabs((double)as_f32(hi));
      const double ax = std::fabs((double)x);
      // hi may be the infinity: the midpoint rule still holds at 2^128 - 2^119 ... as a value.
      const double upper = (hi & 0x7f800000u) == 0x7f800000u ? std::ldexp(1.0, 128) : dhi;
      const double mid2 = dlo + upper;
      // A tie goes to the neighbour whose code is even. For 0x7f7f8000 the lower code 0x7f7f is
      // 2^128 - 2^120 and the input is exactly the midpoint 2^128 - 2^119; the lower code is odd,
      // so the result is 0x7f80, infinity.
      const bool up = 2 * ax > mid2 || (2 * ax == mid2 && ((lo >> 16) & 1));
      ASSERT_EQ(r.v[0], (up ? hi : lo) >> 16) << std::hex << u;
   }
}

// The processor's instructions for the same operations, where it has them.
__attribute__((target("avx512vnni,avx512vl"))) uint32_t host_dpbusd(uint32_t acc, uint32_t u8s, uint32_t s8s, bool sat)
{
   // Only lane 0 carries data and is read back. The target attribute lets this compile without
   // enabling the extension for the whole file, so it must be called only after the processor was
   // found to support it.
   const __m128i a = _mm_cvtsi32_si128((int)acc), b = _mm_cvtsi32_si128((int)u8s), c = _mm_cvtsi32_si128((int)s8s);
   return (uint32_t)_mm_cvtsi128_si32(sat ? _mm_dpbusds_epi32(a, b, c) : _mm_dpbusd_epi32(a, b, c));
}
__attribute__((target("avx512vnni,avx512vl"))) uint32_t host_dpwssd(uint32_t acc, uint32_t a16, uint32_t b16, bool sat)
{
   // Both 16-bit sources are signed here, so unlike in the byte version their order does not
   // matter.
   const __m128i a = _mm_cvtsi32_si128((int)acc), b = _mm_cvtsi32_si128((int)a16), c = _mm_cvtsi32_si128((int)b16);
   return (uint32_t)_mm_cvtsi128_si32(sat ? _mm_dpwssds_epi32(a, b, c) : _mm_dpwssd_epi32(a, b, c));
}
__attribute__((target("bmi2"))) uint32_t host_interleave(uint32_t a, uint32_t b)
{
   // The deposit puts the low sixteen bits of a on the even positions and those of b on the odd
   // ones: a = 3 and b = 1 give 0x5 | 0x2 = 0x7.
   return _pdep_u32(a, 0x55555555u) | _pdep_u32(b, 0xaaaaaaaau);
}

TEST(ConstEvalThird, CrossCheckWithTheProcessorsInstructions)
{
   std::mt19937 rng(17);
   // Both features are needed: the 128-bit forms used by the host helpers belong to AVX512VL.
   const bool vnni = __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vl");
   const bool bmi2 = __builtin_cpu_supports("bmi2");
   // The test is skipped just when neither extension is present; with one of them, its half below
   // still runs.
   if (!vnni && !bmi2)
      GTEST_SKIP() << "no VNNI or BMI2 on this processor";
   for (unsigned k = 0; k < 2000; k++) {
      std::vector<uint64_t> a, b, c;
      for (unsigned i = 0; i < 16; i++) {
         a.push_back(rng());
         b.push_back(rng());
         // In every fourth round the accumulators lie between 0x7fffff00 and 0x800000ff,
         // straddling the signed limit. Sums then cross it often, which is where the wrapping and
         // saturating forms differ.
         c.push_back(k % 4 == 0 ? 0x7fffff00u + (rng() & 0x1ff) : rng());
      }
      if (vnni) {
         const result su = eval(nir_op_sudot_4x8_iadd, 32, 0, 16, {a, b, c});
         const result sus = eval(nir_op_sudot_4x8_iadd_sat, 32, 0, 16, {a, b, c});
         const result sd = eval(nir_op_sdot_2x16_iadd, 32, 0, 16, {a, b, c});
         const result sds = eval(nir_op_sdot_2x16_iadd_sat, 32, 0, 16, {a, b, c});
         for (unsigned i = 0; i < 16; i++) {
            // dpbusd multiplies unsigned bytes of its first source by signed bytes of its second.
            ASSERT_EQ(su.v[i], host_dpbusd((uint32_t)c[i], (uint32_t)b[i], (uint32_t)a[i], false));
            ASSERT_EQ(sus.v[i], host_dpbusd((uint32_t)c[i], (uint32_t)b[i], (uint32_t)a[i], true));
            ASSERT_EQ(sd.v[i], host_dpwssd((uint32_t)c[i], (uint32_t)a[i], (uint32_t)b[i], false));
            ASSERT_EQ(sds.v[i], host_dpwssd((uint32_t)c[i], (uint32_t)a[i], (uint32_t)b[i], true));
         }
      }
      if (bmi2) {
         const result r = eval(nir_op_interleave, 32, 0, 16, {a, b});
         for (unsigned i = 0; i < 16; i++)
            ASSERT_EQ(r.v[i], host_interleave((uint16_t)a[i], (uint16_t)b[i]));
      }
   }
}

} // namespace

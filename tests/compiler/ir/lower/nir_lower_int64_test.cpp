// 64-bit integer lowering: every selected operation against the host's int64 arithmetic on
// special and random values, the lowered shader against the unlowered one in the interpreter,
// and the filters, the conversion-only entry and the subgroup splits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>

#include "alu_lowering_test_util.h"
#include "compiler/ir/lower/nir_lower_64bit.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"
#include "lower_64bit_test_util.h"

namespace {

using u64 = uint64_t;
using i64 = int64_t;

// The position of zero matters: AgreesWithTheUnloweredShaderOnVectors drops the first element to
// get nonzero divisors, and it looks up ~0ull by value to drop -1, so both must stay in the list
// and zero must stay first. The other values sit around bits 24, 31, 32, 48, 53 and 63, where a
// split into 32-bit words or a rounding to float changes behaviour.
const std::vector<u64> kSpecials = {
   0, 1, 2, 3, 7, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, 0x100000001ull,
   0xffffffff00000000ull, 0x7fffffffffffffffull, 0x8000000000000000ull, 0x8000000000000001ull,
   ~0ull, ~0ull - 1, 0xfffffffffffffff9ull /* -7 */, 0x123456789abcdef0ull, 1ull << 48,
   (1ull << 48) + 12345, 0x00ffffffffffffffull, 1ull << 24, (1ull << 24) + 1, (1ull << 24) + 3,
   (1ull << 53) + 1, 1ull << 63 | 1ull << 40,
};

// The high 64 bits of the 128-bit product, by the split into 32-bit halves.
u64 umul_high64(u64 x, u64 y)
{
   // Each half fits 32 bits, so the four partial products below fit 64 bits without overflow.
   const u64 xl = (uint32_t)x, xh = x >> 32, yl = (uint32_t)y, yh = y >> 32;
   const u64 ll = xl * yl, lh = xl * yh, hl = xh * yl, hh = xh * yh;
   // Sums what lands in bits 32 to 63 of the product. Three terms below 2^32 cannot overflow 64
   // bits, and the part above bit 31 is the carry into the high word. For x = y = ~0, mid is
   // 0xfffffffe + 1 + 1 = 0x100000000, a carry of 1, and the result is 0xfffffffffffffffe.
   const u64 mid = (ll >> 32) + (uint32_t)lh + (uint32_t)hl;
   return hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}
// Corrects the unsigned result: a negative x reads as x + 2^64 when unsigned, which adds y to the
// high word, and likewise for y. For -1 times 1 the unsigned high word is 0, and subtracting y = 1
// gives ~0, the high word of -1.
u64 imul_high64(u64 x, u64 y)
{
   u64 h = umul_high64(x, y);
   if ((i64)x < 0)
      h -= y;
   if ((i64)y < 0)
      h -= x;
   return h;
}
// Negation in unsigned arithmetic, so that INT64_MIN maps to itself instead of overflowing a
// signed type.
u64 neg(u64 x) { return ~x + 1; }
// The result is to be read as unsigned: for INT64_MIN it is 2^63, the right magnitude although no
// int64 can hold it.
u64 mag(u64 x) { return (i64)x < 0 ? neg(x) : x; }
// Divides the magnitudes and then applies the sign, truncating toward zero. INT64_MIN / -1 comes
// out as 2^63, the wrapped value the lowered shader is held to, where a native signed division
// would be undefined. y must not be zero.
u64 idiv64(u64 x, u64 y)
{
   const u64 q = mag(x) / mag(y);
   return ((i64)x < 0) != ((i64)y < 0) ? neg(q) : q;
}
// The remainder takes the sign of the dividend: -7 by 2 gives 7 % 2 = 1, negated to -1. y must not
// be zero.
u64 irem64(u64 x, u64 y)
{
   const u64 r = mag(x) % mag(y);
   return (i64)x < 0 ? neg(r) : r;
}
// The remainder takes the sign of the divisor: irem64(-7, 2) is -1, its sign differs from that of
// 2, so 2 is added and the result is 1. A zero remainder is left alone, or -8 by 2 would give 2.
u64 imod64(u64 x, u64 y)
{
   const u64 r = irem64(x, y);
   return r != 0 && (((i64)r < 0) != ((i64)y < 0)) ? r + y : r;
}
// Zero has no set bit and gives -1. The case table casts that to uint32_t, so the value compared
// is 0xffffffff in a 32-bit result, not a 64-bit ~0.
int msb(u64 x) { return x ? 63 - std::countl_zero(x) : -1; }
int lsb(u64 x) { return x ? std::countr_zero(x) : -1; }
u64 reverse64(u64 x)
{
   u64 r = 0;
   for (int i = 0; i < 64; i++)
      r |= ((x >> i) & 1) << (63 - i);
   return r;
}

// One operation under test. The case table fills the fields by position, the two flags last, so a
// new field in between would shift the meaning of the existing rows.
struct op_case {
   const char *name;
   uint32_t op;
   // Has to match the opcode's num_inputs in nir_alu_op_table: op_of copies that many sources, and
   // a smaller number here would leave a null one.
   unsigned num_srcs;
   std::vector<unsigned> src_bits;
   // Gets the raw 64-bit words of a row, even for narrower sources, and 0 for operands the
   // operation lacks. A lambda for a 32-bit source therefore narrows the word itself, as
   // (int32_t)x does. Result bits above the shader's result width are masked off by the caller.
   std::function<u64(u64, u64, u64)> host;
   // Rows with a zero divisor are skipped.
   bool nonzero_divisor = false;
   // Fields reaching beyond bit 31: the evaluator leaves them undefined, so only the lowered
   // shader is held to the host there.
   bool wide_fields = false;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const op_case &c, std::ostream *os)
{
   *os << c.name;
}

// The reference table of the parameterised tests. Shift counts are masked with 63 in the lambdas,
// since a C++ shift by 64 or more is undefined.
std::vector<op_case> cases()
{
   // Turns a comparison into the word 0 or 1. The comparison lambdas capture it by copy because
   // they outlive this function.
   auto b = [](bool v) { return (u64)v; };
   return {
      {"iadd", nir_op_iadd, 2, {64, 64}, [](u64 x, u64 y, u64) { return x + y; }},
      {"isub", nir_op_isub, 2, {64, 64}, [](u64 x, u64 y, u64) { return x - y; }},
      {"ineg", nir_op_ineg, 1, {64}, [](u64 x, u64, u64) { return neg(x); }},
      {"iabs", nir_op_iabs, 1, {64}, [](u64 x, u64, u64) { return mag(x); }},
      {"isign", nir_op_isign, 1, {64},
       [](u64 x, u64, u64) { return (i64)x < 0 ? ~0ull : x ? 1ull : 0ull; }},
      {"iand", nir_op_iand, 2, {64, 64}, [](u64 x, u64 y, u64) { return x & y; }},
      {"ior", nir_op_ior, 2, {64, 64}, [](u64 x, u64 y, u64) { return x | y; }},
      {"ixor", nir_op_ixor, 2, {64, 64}, [](u64 x, u64 y, u64) { return x ^ y; }},
      {"inot", nir_op_inot, 1, {64}, [](u64 x, u64, u64) { return ~x; }},
      {"bitfield_select", nir_op_bitfield_select, 3, {64, 64, 64},
       [](u64 m, u64 x, u64 y) { return (m & x) | (~m & y); }},
      {"bcsel", nir_op_bcsel, 3, {1, 64, 64}, [](u64 c, u64 x, u64 y) { return c & 1 ? x : y; }},
      {"ieq", nir_op_ieq, 2, {64, 64}, [=](u64 x, u64 y, u64) { return b(x == y); }},
      {"ine", nir_op_ine, 2, {64, 64}, [=](u64 x, u64 y, u64) { return b(x != y); }},
      {"ilt", nir_op_ilt, 2, {64, 64}, [=](u64 x, u64 y, u64) { return b((i64)x < (i64)y); }},
      {"ige", nir_op_ige, 2, {64, 64}, [=](u64 x, u64 y, u64) { return b((i64)x >= (i64)y); }},
      {"ult", nir_op_ult, 2, {64, 64}, [=](u64 x, u64 y, u64) { return b(x < y); }},
      {"uge", nir_op_uge, 2, {64, 64}, [=](u64 x, u64 y, u64) { return b(x >= y); }},
      {"imin", nir_op_imin, 2, {64, 64}, [](u64 x, u64 y, u64) { return (i64)x < (i64)y ? x : y; }},
      {"imax", nir_op_imax, 2, {64, 64}, [](u64 x, u64 y, u64) { return (i64)x < (i64)y ? y : x; }},
      {"umin", nir_op_umin, 2, {64, 64}, [](u64 x, u64 y, u64) { return x < y ? x : y; }},
      {"umax", nir_op_umax, 2, {64, 64}, [](u64 x, u64 y, u64) { return x < y ? y : x; }},
      {"imul", nir_op_imul, 2, {64, 64}, [](u64 x, u64 y, u64) { return x * y; }},
      {"amul", nir_op_amul, 2, {64, 64}, [](u64 x, u64 y, u64) { return x * y; }},
      {"imul_2x32_64", nir_op_imul_2x32_64, 2, {32, 32},
       [](u64 x, u64 y, u64) { return (u64)((i64)(int32_t)x * (i64)(int32_t)y); }},
      {"umul_2x32_64", nir_op_umul_2x32_64, 2, {32, 32},
       [](u64 x, u64 y, u64) { return (u64)(uint32_t)x * (uint32_t)y; }},
      {"umul_high", nir_op_umul_high, 2, {64, 64}, [](u64 x, u64 y, u64) { return umul_high64(x, y); }},
      {"imul_high", nir_op_imul_high, 2, {64, 64}, [](u64 x, u64 y, u64) { return imul_high64(x, y); }},
      // Division by zero is pinned on its own below: the evaluator answers it otherwise.
      {"udiv", nir_op_udiv, 2, {64, 64}, [](u64 x, u64 y, u64) { return x / y; }, true},
      {"umod", nir_op_umod, 2, {64, 64}, [](u64 x, u64 y, u64) { return x % y; }, true},
      {"idiv", nir_op_idiv, 2, {64, 64}, [](u64 x, u64 y, u64) { return idiv64(x, y); }, true},
      {"irem", nir_op_irem, 2, {64, 64}, [](u64 x, u64 y, u64) { return irem64(x, y); }, true},
      {"imod", nir_op_imod, 2, {64, 64}, [](u64 x, u64 y, u64) { return imod64(x, y); }, true},
      {"ishl", nir_op_ishl, 2, {64, 32}, [](u64 x, u64 s, u64) { return x << (s & 63); }},
      {"ushr", nir_op_ushr, 2, {64, 32}, [](u64 x, u64 s, u64) { return x >> (s & 63); }},
      {"ishr", nir_op_ishr, 2, {64, 32}, [](u64 x, u64 s, u64) { return (u64)((i64)x >> (s & 63)); }},
      {"ufind_msb", nir_op_ufind_msb, 1, {64}, [](u64 x, u64, u64) { return (u64)(uint32_t)msb(x); }},
      {"find_lsb", nir_op_find_lsb, 1, {64}, [](u64 x, u64, u64) { return (u64)(uint32_t)lsb(x); }},
      {"bit_count", nir_op_bit_count, 1, {64}, [](u64 x, u64, u64) { return (u64)std::popcount(x); }},
      {"bitfield_reverse", nir_op_bitfield_reverse, 1, {64}, [](u64 x, u64, u64) { return reverse64(x); }},
      {"ubitfield_extract", nir_op_ubitfield_extract, 3, {64, 32, 32},
       [](u64 x, u64 off, u64 bits) {
          // Offset and width are taken modulo 64, which keeps the shifts below within what C++
          // defines.
          off &= 63;
          bits &= 63;
          // Moves the field to the top of the word and back down, clearing the bits on both sides.
          // Offset 17 and width 8 shift left by 39, then right by 56. Width 0 is answered first,
          // as it would need a right shift by 64.
          return bits == 0 ? 0 : (x << (64 - bits - off) % 64) >> (64 - bits);
       }, false, true},
      {"ibitfield_extract", nir_op_ibitfield_extract, 3, {64, 32, 32},
       [](u64 x, u64 off, u64 bits) {
          off &= 63;
          bits &= 63;
          // The same two shifts with an arithmetic one on the way down, so the field's top bit
          // fills the rest. With offset 0 and width 8, 0x80 becomes 0x8000000000000000 and then
          // 0xffffffffffffff80.
          return bits == 0 ? 0 : (u64)((i64)(x << (64 - bits - off) % 64) >> (64 - bits));
       }, false, true},
      {"i2i8", nir_op_i2i8, 1, {64}, [](u64 x, u64, u64) { return x & 0xff; }},
      {"u2u16", nir_op_u2u16, 1, {64}, [](u64 x, u64, u64) { return x & 0xffff; }},
      {"i2i32", nir_op_i2i32, 1, {64}, [](u64 x, u64, u64) { return x & 0xffffffff; }},
      {"i2i64 of 32 bits", nir_op_i2i64, 1, {32}, [](u64 x, u64, u64) { return (u64)(i64)(int32_t)x; }},
      {"i2i64 of 16 bits", nir_op_i2i64, 1, {16}, [](u64 x, u64, u64) { return (u64)(i64)(int16_t)x; }},
      {"u2u64 of 8 bits", nir_op_u2u64, 1, {8}, [](u64 x, u64, u64) { return x & 0xff; }},
      {"u2u64 of 32 bits", nir_op_u2u64, 1, {32}, [](u64 x, u64, u64) { return x & 0xffffffff; }},
      {"b2i64", nir_op_b2i64, 1, {1}, [](u64 x, u64, u64) { return x & 1; }},
      {"i2f32", nir_op_i2f32, 1, {64},
       [](u64 x, u64, u64) { return (u64)std::bit_cast<uint32_t>((float)(i64)x); }},
      {"u2f32", nir_op_u2f32, 1, {64}, [](u64 x, u64, u64) { return (u64)std::bit_cast<uint32_t>((float)x); }},
      {"i2f64", nir_op_i2f64, 1, {64}, [](u64 x, u64, u64) { return std::bit_cast<u64>((double)(i64)x); }},
      {"u2f64", nir_op_u2f64, 1, {64}, [](u64 x, u64, u64) { return std::bit_cast<u64>((double)x); }},
   };
}

// The input rows of a case: specials and random values crossed, shift counts and extract
// fields drawn from their own edge values.
std::vector<std::vector<u64>> rows_for(const op_case &c)
{
   // The loop over pairs of specials at the end takes the first kSpecials.size() entries of xs as
   // its left operands, so mixed_values has to put the specials first.
   const std::vector<u64> xs = mixed_values(kSpecials, 200, 7);
   // Both sides of the word boundary at 32, and counts past 63 that must wrap: 65 acts as 1, 96 as
   // 32 and 0xffffffff as 63.
   const std::vector<u64> counts = {0, 1, 2, 31, 32, 33, 40, 63, 64, 65, 95, 96, 0xffffffff};
   // Stored by operand, not by row: rows[i] holds the values of source i, and row r is made of
   // rows[0][r], rows[1][r] and so on.
   std::vector<std::vector<u64>> rows(c.num_srcs);
   // Appends one row, skipping columns the operation lacks, so that the columns in use keep equal
   // lengths.
   auto push = [&](u64 a, u64 b2, u64 c2) {
      rows[0].push_back(a);
      if (c.num_srcs > 1)
         rows[1].push_back(b2);
      if (c.num_srcs > 2)
         rows[2].push_back(c2);
   };
   const bool shift = c.op == nir_op_ishl || c.op == nir_op_ushr || c.op == nir_op_ishr;
   const bool extract = c.op == nir_op_ubitfield_extract || c.op == nir_op_ibitfield_extract;
   for (size_t i = 0; i < xs.size(); i++) {
      if (extract) {
         // Fields reaching past bit 63 are dropped, such as offset 40 with width 32. Those ending
         // exactly at bit 63 (31 + 33, 32 + 32, 40 + 24) and empty ones run on all values; the
         // rest run on one value in seven to bound the row count.
         for (u64 off : {0u, 1u, 17u, 31u, 32u, 40u})
            for (u64 bits : {0u, 1u, 8u, 24u, 32u, 33u})
               if (off + bits <= 64 && (i % 7 == 0 || off + bits == 64 || bits == 0))
                  push(xs[i], off, bits);
         continue;
      }
      if (shift) {
         for (u64 s : counts)
            push(xs[i], s, 0);
         continue;
      }
      // Takes about one in nine of the possible partners, starting at a different place for
      // successive i, so that neighbouring values do not meet the same third operands.
      for (size_t j = i % 9; j < xs.size(); j += 9) {
         const u64 y = xs[(i * 31 + j) % xs.size()];
         if (c.nonzero_divisor && y == 0)
            continue;
         push(xs[i], c.num_srcs == 3 && c.src_bits[0] == 1 ? (y & 1) : y, xs[j]);
      }
      // Every special against every special.
      if (i < kSpecials.size())
         for (u64 y : kSpecials)
            if (!(c.nonzero_divisor && y == 0))
               push(xs[i], c.src_bits[0] == 1 ? (y & 1) : y, y ^ xs[i]);
   }
   return rows;
}

// Runs each row of cases() as one operation in a small shader, once on scalars against the host
// and once on vectors against the unlowered shader.
class LowerInt64 : public InterpTest, public ::testing::WithParamInterface<op_case> {
 protected:
   // out0 = op(in0, in1, in2).
   void build(const op_case &c)
   {
      nir_value *s[3] = {};
      for (unsigned i = 0; i < c.num_srcs; i++)
         s[i] = divergent_input(entry(), i, 1, c.src_bits[i]);
      output(entry(), 0, op_of(c.op, s));
   }
   // Appends the operation to the entry block. The source count comes from the opcode table, so s
   // must have that many non-null entries.
   nir_value *op_of(uint32_t opcode, nir_value *const *s)
   {
      nir_alu_insn *a = nir_alu_alloc(shader, opcode);
      for (unsigned i = 0; i < nir_alu_op_table[opcode].num_inputs; i++)
         a->src[i].src.value = s[i];
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      return nir_builder_alu_finish(&b, a);
   }
};

// Checks the host function against the unlowered shader first and then the lowered shader against
// the same host function, so a mistake in the table shows apart from one in the lowering.
TEST_P(LowerInt64, MatchesTheHostAndLeavesNothingSelected)
{
   const op_case &c = GetParam();
   build(c);
   // Turns on all the option bits, so each case must be selected and the operations the lowering
   // itself emits must be lowered too.
   options.lower_int64_options = ~0u;
   // The unlowered shader, run by the constant evaluator, agrees with the host first.
   const std::vector<std::vector<u64>> rows = rows_for(c);
   // The last instruction is the output store made by build, and its source is the result. The
   // width is read before the pass, which may rewrite the block.
   const unsigned result_bits = nir_insn_as_intrinsic(nir_block_last_insn(entry()))->src[0].value->bit_size;
   // A 64-bit result needs its own case because shifting 1ull by 64 is undefined. A comparison has
   // a 1-bit result and is compared under mask 1.
   const u64 mask = result_bits == 64 ? ~0ull : (1ull << result_bits) - 1;
   // An ASSERT in here leaves just the lambda: after a mismatch in the unlowered shader the test
   // still lowers it and checks the result.
   auto expect_host = [&](const char *which) {
      const auto out = run_rows(shader, c.src_bits, rows);
      ASSERT_EQ(out.count(0), 1u);
      for (size_t r = 0; r < rows[0].size(); r++) {
         const u64 in[3] = {rows[0][r], c.num_srcs > 1 ? rows[1][r] : 0, c.num_srcs > 2 ? rows[2][r] : 0};
         // INT64_MIN / -1 overflows: the evaluator leaves it undefined, the lowering wraps.
         if (which[0] == 'u' && c.op == nir_op_idiv && in[0] == 1ull << 63 && in[1] == ~0ull)
            continue;
         const u64 want = c.host(in[0], in[1], in[2]) & mask;
         ASSERT_EQ(out.at(0)[r] & mask, want)
            << which << " " << c.name << std::hex << " of 0x" << in[0] << ", 0x" << in[1] << ", 0x" << in[2];
      }
   };
   if (!c.wide_fields)
      expect_host("unlowered");
   // Progress is required: a case the filter does not select would otherwise pass by comparing the
   // unlowered shader twice.
   ASSERT_TRUE(nir_pass_lower_int64(shader));
   ASSERT_EQ(validate(), "");
   EXPECT_EQ(count_accepted(shader, nir_int64_lower_filter, &options), 0u);
   expect_host("lowered");
}

// Three components per source, so a lowering that handles one channel or mixes channels up is
// caught. The reference here is the unlowered shader, so operands the evaluator leaves undefined
// have to be kept out.
TEST_P(LowerInt64, AgreesWithTheUnloweredShaderOnVectors)
{
   const op_case &c = GetParam();
   nir_value *s[3] = {};
   for (unsigned i = 0; i < c.num_srcs; i++)
      s[i] = divergent_input(entry(), i, 3, c.src_bits[i]);
   output(entry(), 0, op_of(c.op, s));
   options.lower_int64_options = ~0u;
   std::vector<lowering_input> in;
   for (unsigned i = 0; i < c.num_srcs; i++) {
      lowering_input li;
      li.base = i;
      li.components = 3;
      li.bit_size = c.src_bits[i];
      li.specials = kSpecials;
      if (c.nonzero_divisor && i == 1)
         li.specials.erase(li.specials.begin()); // the zero (random words are never 0)
      // Removes -1 as a divisor because INT64_MIN / -1 is undefined in the evaluator, which serves
      // as the reference here. The scalar test covers that pair against the host.
      if (c.op == nir_op_idiv && i == 1)
         li.specials.erase(std::find(li.specials.begin(), li.specials.end(), ~0ull));
      if (c.wide_fields && i > 0) {
         // Offsets and widths whose sum stays within 32 bits.
         li.specials = i == 1 ? std::vector<u64>{0, 3, 16} : std::vector<u64>{0, 1, 8, 16};
         // Random offsets and widths would break the bound on their sum.
         li.specials_only = true;
      }
      in.push_back(li);
   }
   EXPECT_EQ(check_lowering(shader, mem_ctx, [](nir_shader_ir *sh) { EXPECT_TRUE(nir_pass_lower_int64(sh)); },
                            in, 4, 3),
             "");
}

// Test names may hold just letters, digits and underscores, so "i2i64 of 32 bits" becomes
// i2i64_of_32_bits. Case names must stay distinct after that replacement.
INSTANTIATE_TEST_SUITE_P(Ops, LowerInt64, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<op_case> &i) {
                            std::string n = i.param.name;
                            for (char &ch : n)
                               if (!isalnum((unsigned char)ch))
                                  ch = '_';
                            return n;
                         });

// Tests that need a shader of their own: several operations together, selected option bits, or
// checks on metadata and on the filters.
class LowerInt64Misc : public InterpTest {
 protected:
   // An instruction built by the IR's builder at the end of the entry block.
   nir_value *build_op(uint32_t opcode, std::initializer_list<nir_value *> srcs)
   {
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      // Room for four sources, so the list must not be longer; unused entries stay null.
      nir_value *s[4] = {};
      unsigned i = 0;
      for (nir_value *v : srcs)
         s[i++] = v;
      return nir_builder_alu_src_array(&b, opcode, s);
   }
};

TEST_F(LowerInt64Misc, TheEdgeCasesOfTheDivisionAndConversions)
{
   // out0 = imod(in0, in1), out1 = irem, out2 = udiv, out3 = umod.
   nir_value *x = divergent_input(entry(), 0, 1, 64), *y = divergent_input(entry(), 1, 1, 64);
   output(entry(), 0, build_op(nir_op_imod, {x, y}));
   output(entry(), 1, build_op(nir_op_irem, {x, y}));
   output(entry(), 2, build_op(nir_op_udiv, {x, y}));
   output(entry(), 3, build_op(nir_op_umod, {x, y}));
   options.lower_int64_options = ~0u;
   ASSERT_TRUE(nir_pass_lower_int64(shader));
   // The first list is the column of in0 and the second that of in1, giving the rows -7 by 2, -8
   // by 2, 7 by 0 and 12345 by 0. The checks index by output first, then by row.
   const auto out = run_rows(shader, {64, 64}, {{neg(7), neg(8), 7, 12345}, {2, 2, 0, 0}});
   EXPECT_EQ(out.at(0)[0], 1u);
   EXPECT_EQ(out.at(1)[0], neg(1));
   EXPECT_EQ(out.at(0)[1], 0u);  // a zero remainder gives 0 whatever the signs
   EXPECT_EQ(out.at(2)[2], ~0ull); // udiv by 0 gives all ones
   EXPECT_EQ(out.at(3)[3], 12345u); // umod by 0 gives the dividend
}

TEST_F(LowerInt64Misc, RoundTowardZeroTruncatesIntToFloat)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   output(entry(), 0, build_op(nir_op_i2f32, {x}));
   output(entry(), 1, build_op(nir_op_u2f64, {x}));
   // Set before the pass runs, since the expected values below depend on the rounding mode it
   // finds in the shader.
   shader->info.float_controls_execution_mode = 0x400;
   options.lower_int64_options = ~0u;
   ASSERT_TRUE(nir_pass_lower_int64(shader));
   // 2^24 + 1 and 2^24 + 3 lie halfway between two floats. Nearest even would also take the first
   // down to 16777216 but the second up to 16777220, so the second is what proves truncation. The
   // negative value tells rounding toward zero from rounding down, which would give -16777220.
   const auto out = run_rows(shader, {64}, {{(1ull << 24) + 1, (1ull << 24) + 3, 0, neg((1ull << 24) + 3)}});
   EXPECT_EQ(out.at(0)[0], std::bit_cast<uint32_t>(16777216.0f));
   EXPECT_EQ(out.at(0)[1], std::bit_cast<uint32_t>(16777218.0f));
   EXPECT_EQ(out.at(0)[3], std::bit_cast<uint32_t>(-16777218.0f));
   EXPECT_EQ(out.at(1)[2], 0u); // u2f64(0) is +0.0
}

TEST_F(LowerInt64Misc, FloatToInt64MatchesTheHost)
{
   // out0 = f2i64(in0 as double), out1 = f2u64(in0 as double), out2 = f2u64(in1 as half).
   nir_value *d = divergent_input(entry(), 0, 1, 64), *h = divergent_input(entry(), 1, 1, 16);
   output(entry(), 0, build_op(nir_op_f2i64, {d}));
   output(entry(), 1, build_op(nir_op_f2u64, {d}));
   output(entry(), 2, build_op(nir_op_f2u64, {h}));
   options.lower_int64_options = ~0u;
   ASSERT_TRUE(nir_pass_lower_int64(shader));
   // The half conversion takes the one-word form: no remainder by 2^32 at 16 bits.
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_frem) {
         // The largest finite half is 65504, below 2^32, so the high word of its conversion is
         // zero.
         EXPECT_NE(nir_insn_as_alu(i)->def.bit_size, 16u);
      }
   // 4294967296.0 and 4294967295.75 lie on either side of the word boundary: the first has a low
   // word of zero, the second truncates to 0xffffffff with a high word of zero.
   std::vector<double> ds = {-1.5, 1.5, 0.0, -0.0, 4294967296.0, 4294967295.75, 1e18, -1e18,
                             9.2e18, 1.8e19, 123456789012.5, -2.5, 0.999};
   std::vector<u64> dbits, hbits;
   for (double v : ds) {
      dbits.push_back(std::bit_cast<u64>(v));
      // A filler that keeps both columns the same length; rows 1 and 2 are replaced below.
      hbits.push_back(0x3c00); // 1.0
   }
   hbits[1] = 0x7bff;          // 65504
   hbits[2] = 0x3e00;          // 1.5
   const auto out = run_rows(shader, {64, 16}, {dbits, hbits});
   for (size_t i = 0; i < ds.size(); i++) {
      SCOPED_TRACE(ds[i]);
      // The host cast is undefined outside the int64 range, so 9.2e18 and 1.8e19 are left to the
      // unsigned check.
      if (std::fabs(ds[i]) < 9.2e18) {
         EXPECT_EQ(out.at(0)[i], (u64)(i64)ds[i]);
      }
      // Casting -1.0 or less to an unsigned type is undefined in C++. Values between -1 and 0
      // truncate to 0 and may stay, as -0.0 does.
      if (ds[i] > -1.0) {
         EXPECT_EQ(out.at(1)[i], (u64)ds[i]);
      }
   }
   EXPECT_EQ(out.at(2)[0], 1u);
   EXPECT_EQ(out.at(2)[1], 65504u);
   EXPECT_EQ(out.at(2)[2], 1u);
}

// Asks the filters directly about hand-built instructions; nothing is lowered or run. The
// selecting width may be that of the result or of an operand, depending on the operation.
TEST_F(LowerInt64Misc, TheFiltersFollowTheWordAndTheDecidingOperand)
{
   nir_value *x64 = divergent_input(entry(), 0, 1, 64), *x32 = divergent_input(entry(), 1, 1, 32);
   nir_alu_insn *add32 = alu(entry(), nir_op_iadd, {x32, x32});
   nir_alu_insn *cmp64 = alu(entry(), nir_op_ilt, {x64, x64});
   nir_alu_insn *sel = alu(entry(), nir_op_bcsel, {&cmp64->def, x64, x64});
   nir_alu_insn *msb64 = alu(entry(), nir_op_ufind_msb, {x64});
   nir_alu_insn *amul = alu(entry(), nir_op_amul, {x64, x64});
   nir_alu_insn *i2f = alu(entry(), nir_op_i2f32, {x64});
   nir_alu_insn *i2f_32 = alu(entry(), nir_op_i2f64, {x32});
   nir_alu_insn *f2i = alu(entry(), nir_op_f2i64, {&i2f->def});
   // All of them write the same output slot, which does no harm as the shader is never executed.
   for (nir_alu_insn *a : {add32, cmp64, sel, msb64, amul, i2f, i2f_32, f2i})
      output(entry(), 0, &a->def);
   options.lower_int64_options = nir_int64_lower_icmp | nir_int64_lower_bcsel |
                                 nir_int64_lower_ufind_msb | nir_int64_lower_imul |
                                 nir_int64_lower_conversions;
   EXPECT_FALSE(nir_int64_lower_filter(&add32->insn, &options));
   EXPECT_TRUE(nir_int64_lower_filter(&cmp64->insn, &options));  // by its operand
   EXPECT_TRUE(nir_int64_lower_filter(&sel->insn, &options));    // by its second operand
   EXPECT_TRUE(nir_int64_lower_filter(&msb64->insn, &options));  // 32-bit result, 64-bit operand
   EXPECT_TRUE(nir_int64_lower_filter(&amul->insn, &options));
   // With keep_amul set the filter refuses amul even though the imul bit is still on.
   options.algebraic.keep_amul = 1;
   EXPECT_FALSE(nir_int64_lower_filter(&amul->insn, &options));
   EXPECT_FALSE(nir_int64_lower_filter(&cmp64->insn, nullptr));
   // The conversion-only filter: conversions between 64-bit integers and floats only.
   EXPECT_TRUE(nir_int64_conversion_filter(&i2f->insn, &options));
   // The result is a 64-bit float, but the integer source has 32 bits, so there is no 64-bit
   // integer to convert.
   EXPECT_FALSE(nir_int64_conversion_filter(&i2f_32->insn, &options));
   EXPECT_TRUE(nir_int64_conversion_filter(&f2i->insn, &options));
   // The comparison's own option bit is set, yet this filter takes conversions alone.
   EXPECT_FALSE(nir_int64_conversion_filter(&cmp64->insn, &options));
   options.lower_int64_options = nir_int64_lower_icmp;
   EXPECT_FALSE(nir_int64_conversion_filter(&i2f->insn, &options));
}

TEST_F(LowerInt64Misc, TheConversionEntryLeavesNoSelectedOperationBehind)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   nir_alu_insn *add = alu(entry(), nir_op_iadd, {x, x});
   output(entry(), 0, &add->def);
   output(entry(), 1, build_op(nir_op_i2f64, {x}));
   output(entry(), 2, build_op(nir_op_u2f32, {x}));
   output(entry(), 3, build_op(nir_op_i2f16, {x}));
   impl->valid_md = nir_md_all;
   // Includes the bits for integer operations a conversion may be built from, so that any such
   // 64-bit operation left behind would be counted below.
   options.lower_int64_options = 0x40c00f | nir_int64_lower_conversions | nir_int64_lower_icmp | nir_int64_lower_iadd |
                                 nir_int64_lower_shift | nir_int64_lower_logic |
                                 nir_int64_lower_iabs | nir_int64_lower_ineg |
                                 nir_int64_lower_ufind_msb;
   lowering_input in;
   in.bit_size = 64;
   in.specials = kSpecials;
   const std::string d = check_lowering(shader, mem_ctx, [&](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_lower_int64_conversions(s));
      // Only the iadd of the shader itself is left for the full lowering.
      EXPECT_EQ(count_accepted(s, nir_int64_lower_filter, &options), 1u);
   }, {in}, 6, 9);
   EXPECT_EQ(d, "");
   // Progress here means the conversions are still in this shader: check_lowering did not lower it
   // in place.
   ASSERT_TRUE(nir_pass_lower_int64_conversions(shader));
   // Lowering the conversions adds no blocks, so metadata that depends on the control flow graph
   // alone stays valid, unlike after a division.
   EXPECT_EQ(impl->valid_md, nir_md_cfg_kept);
}

TEST_F(LowerInt64Misc, DivisionBuildsControlFlowAndKeepsNoMetadata)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   output(entry(), 0, build_op(nir_op_udiv, {x, x}));
   impl->valid_md = nir_md_all;
   // Besides the division itself, these select the 64-bit operations its expansion uses, which the
   // count at the end would otherwise not see.
   options.lower_int64_options = nir_int64_lower_divmod | nir_int64_lower_icmp |
                                 nir_int64_lower_iadd | nir_int64_lower_shift |
                                 nir_int64_lower_bcsel | nir_int64_lower_logic;
   ASSERT_TRUE(nir_pass_lower_int64(shader));
   EXPECT_EQ(impl->valid_md, nir_md_none);
   // The 64-bit operations built after the division's if are walked and lowered too.
   EXPECT_EQ(count_accepted(shader, nir_int64_lower_filter, &options), 0u);
}

// The iadd has 64 bits but just the imul bit is set, so the pass reports no progress and keeps the
// metadata, clearing only the flag nir_metadata_not_properly_reset.
TEST_F(LowerInt64Misc, AShaderWithoutSelectedOperationsIsSettledWithoutProgress)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   output(entry(), 0, build_op(nir_op_iadd, {x, x}));
   impl->valid_md = nir_md_all;
   options.lower_int64_options = nir_int64_lower_imul;
   EXPECT_FALSE(nir_pass_lower_int64(shader));
   EXPECT_EQ(impl->valid_md, nir_md_all & ~nir_metadata_not_properly_reset);
}

// ---- Subgroup operations ------------------------------------------------------------------------

struct subgroup_case {
   const char *name;
   uint32_t intrinsic;
   uint32_t reduction_op; // 0: none
   bool with_lane_operand;
   // The lower_int64_options mask for the case. It may combine several bits, as
   // inclusive_scan_iadd does.
   uint32_t bit;
};

class LowerInt64Subgroup : public InterpTest, public ::testing::WithParamInterface<subgroup_case> {};

// Builds one two-component 64-bit subgroup operation by hand and compares it before and after the
// split.
TEST_P(LowerInt64Subgroup, AgreesWithTheUnloweredShader)
{
   const subgroup_case &c = GetParam();
   nir_value *x = divergent_input(entry(), 0, 2, 64);
   nir_value *lane = nullptr;
   // Masking with 63 keeps the random lane operand in the range 0 to 63.
   if (c.with_lane_operand)
      lane = op(entry(), nir_op_iand, {divergent_input(entry(), 1, 1, 32), imm(entry(), 63)});
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, c.intrinsic);
   in->src[0].value = x;
   if (lane)
      in->src[1].value = lane;
   in->num_components = 2;
   // Set just for the cases that name a reduction; the shuffles and reads have none. Clusters, in
   // turn, belong to reduce and not to the scans.
   if (c.reduction_op)
      nir_intrinsic_set_reduction_op(in, c.reduction_op);
   if (c.intrinsic == nir_intrinsic_reduce)
      nir_intrinsic_set_cluster_size(in, 8);
   nir_value_setup(&in->insn, &in->def, 2, 64);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &in->insn);
   output(entry(), 0, &in->def);
   options.lower_int64_options = c.bit;
   lowering_input li;
   li.components = 2;
   li.bit_size = 64;
   // These expose a lost half or carry: 0x8000000000000000 has an empty low word, and adding ~0 to
   // itself carries across bit 32.
   li.specials = {~0ull, 1ull << 48, (1ull << 48) + 7, 0xffffff, 0x1000000, 0x8000000000000000ull};
   lowering_input lanes;
   lanes.base = 1;
   std::vector<lowering_input> inputs = {li};
   if (lane)
      inputs.push_back(lanes);
   // The callback captures nothing, so it takes the options from the shader it is handed.
   EXPECT_EQ(check_lowering(shader, mem_ctx, [](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_lower_int64(s));
      EXPECT_EQ(count_accepted(s, nir_int64_lower_filter, s->options), 0u);
   }, inputs, 8, 21), "");
}

// The inclusive_scan_iadd case adds the bits for iadd, shifts, logic and conversions, so the
// 64-bit operations that rebuild the sum must be lowered in the same run as well.
INSTANTIATE_TEST_SUITE_P(
   Intrinsics, LowerInt64Subgroup,
   ::testing::Values(
      subgroup_case{"shuffle", nir_intrinsic_shuffle, 0, true, nir_int64_lower_subgroup_shuffle},
      subgroup_case{"read_invocation", nir_intrinsic_read_invocation, 0, true, nir_int64_lower_subgroup_shuffle},
      subgroup_case{"shuffle_xor", nir_intrinsic_shuffle_xor, 0, true, nir_int64_lower_subgroup_shuffle},
      subgroup_case{"quad_swap_diagonal", nir_intrinsic_quad_swap_diagonal, 0, false, nir_int64_lower_subgroup_shuffle},
      subgroup_case{"read_first_invocation", nir_intrinsic_read_first_invocation, 0, false, nir_int64_lower_subgroup_shuffle},
      subgroup_case{"reduce_iand", nir_intrinsic_reduce, nir_op_iand, false, nir_int64_lower_scan_logic},
      subgroup_case{"inclusive_scan_ixor", nir_intrinsic_inclusive_scan, nir_op_ixor, false, nir_int64_lower_scan_logic},
      subgroup_case{"exclusive_scan_ior", nir_intrinsic_exclusive_scan, nir_op_ior, false, nir_int64_lower_scan_logic},
      subgroup_case{"reduce_iadd", nir_intrinsic_reduce, nir_op_iadd, false, nir_int64_lower_scan_iadd},
      subgroup_case{"inclusive_scan_iadd", nir_intrinsic_inclusive_scan, nir_op_iadd, false,
                    nir_int64_lower_scan_iadd | nir_int64_lower_iadd | nir_int64_lower_shift |
                       nir_int64_lower_logic | nir_int64_lower_conversions},
      subgroup_case{"exclusive_scan_iadd", nir_intrinsic_exclusive_scan, nir_op_iadd, false, nir_int64_lower_scan_iadd}),
   [](const ::testing::TestParamInfo<subgroup_case> &i) { return std::string(i.param.name); });

TEST_F(LowerInt64Misc, VoteIeqIsTheAndOfTwoWordVotesAndAnIminReduceStays)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   // Gives 0 for lanes 0 to 31 and 1 for lanes 32 to 63.
   nir_value *lanes = build_op(nir_op_u2u64, {build_op(nir_op_ushr, {lane_index(entry()), imm(entry(), 5)})});
   // A vote over a value that differs only in its high word between the halves of the lanes.
   nir_value *varied = build_op(nir_op_ishl, {lanes, imm(entry(), 40)});
   output(entry(), 0, val(entry(), nir_intrinsic_vote_ieq, {x}, 1, 1));
   output(entry(), 1, val(entry(), nir_intrinsic_vote_ieq, {varied}, 1, 1));
   nir_intrinsic_insn *red = intr(entry(), nir_intrinsic_reduce, {x}, 1, 64);
   nir_intrinsic_set_reduction_op(red, nir_op_imin);
   output(entry(), 2, &red->def);
   options.lower_int64_options = nir_int64_lower_vote_ieq | nir_int64_lower_scan_iadd |
                                 nir_int64_lower_scan_logic;
   lowering_input li;
   li.bit_size = 64;
   // With 5 as the sole input value the first vote is true, while the second is false once both
   // lane halves take part.
   li.specials = {5};
   li.specials_only = true;
   EXPECT_EQ(check_lowering(shader, mem_ctx, [](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_lower_int64(s));
      unsigned votes = 0, reduces = 0;
      for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(
              nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl));
           i; i = nir_insn_next(i)) {
         if (i->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         votes += in->intrinsic == nir_intrinsic_vote_ieq;
         reduces += in->intrinsic == nir_intrinsic_reduce && in->def.bit_size == 64;
      }
      // Two votes, each split into one for the low word and one for the high word.
      EXPECT_EQ(votes, 4u);
      // The options select scans and reductions by iadd or logic, and imin is neither, so its
      // reduce must remain whole at 64 bits.
      EXPECT_EQ(reduces, 1u);
   }, {li}, 2, 4), "");
}

} // namespace

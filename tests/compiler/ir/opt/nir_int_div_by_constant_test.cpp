// Division by constants: every opcode and divisor of 8 bits on every dividend, divisor classes
// of 16 bits on every dividend, random 32- and 64-bit values per divisor class, all against the
// host; the emitted sequences and their magic numbers against the utility library; the
// rewritten vector shader against the original in the interpreter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alu_lowering_test_util.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "interp_test_build.h"
#include "util/numeric/fast_divide.h"
#include "util/mem/memctx.h"

namespace {

using u64 = uint64_t;
using i64 = int64_t;

// The five opcodes the tests loop over. count_divisions() sums over the same list, so a rewrite
// that trades one kind of division for another is caught too.
const uint32_t kOps[] = {nir_op_udiv, nir_op_umod, nir_op_idiv, nir_op_irem, nir_op_imod};

u64 mask_of(unsigned bits)
{
   return bits == 64 ? ~0ull : (1ull << bits) - 1;
}
// Moves the sign bit up to bit 63 and lets the arithmetic right shift copy it down: for 8 bits,
// 0xf9 becomes -7.
i64 sext(u64 v, unsigned bits)
{
   return bits == 64 ? (i64)v : (i64)(v << (64 - bits)) >> (64 - bits);
}

// The host's answer, with zero for a zero divisor and INT_MIN / -1 wrapping.
u64 reference(uint32_t op, unsigned bits, u64 x, u64 d)
{
   const u64 m = mask_of(bits);
   x &= m;
   d &= m;
   if (d == 0)
      return 0;
   if (op == nir_op_udiv)
      return x / d;
   if (op == nir_op_umod)
      return x % d;
   const i64 sx = sext(x, bits), sd = sext(d, bits);
   // At 64 bits this pair overflows, which is undefined in C++, so neither / nor % may see it. At
   // 8 bits the pair is -128 and -1: the quotient becomes -128 & 0xff = 0x80 and the remainder 0.
   const bool wraps = sd == -1 && sx == sext(1ull << (bits - 1), bits);
   if (op == nir_op_idiv)
      return (wraps ? (u64)sx : (u64)(sx / sd)) & m;
   const i64 r = wraps ? 0 : sx % sd;
   if (op == nir_op_irem)
      return (u64)r & m;
   // imod takes the sign of the divisor, C++ % that of the dividend, so a nonzero remainder of the
   // other sign moves by one divisor: -7 by 4 gives -3 + 4 = 1, and 7 by -4 gives 3 - 4 = -1.
   return (u64)(r != 0 && ((r < 0) != (sd < 0)) ? r + sd : r) & m;
}

// A case usually calls build() for a shader with one division and then either check(), which runs
// the pass itself, or the pass directly, followed by sequence() or the interpreter. The pass
// consumes the division, so the next case needs a new build().
class IntDivByConstant : public InterpTest {
 protected:
   // A fresh shader computing op(input 0, d) into output 0.
   void build(uint32_t op, unsigned bits, u64 d)
   {
      // Lets one test go through many shaders without keeping them all. Values of the shader
      // before must not be used after this.
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *x = divergent_input(entry(), 0, 1, bits);
      output(entry(), 0, op_value(op, x, imm(entry(), d, bits)));
   }
   nir_value *op_value(uint32_t op, nir_value *x, nir_value *y) { return &alu(entry(), op, {x, y})->def; }

   unsigned count_ops(uint32_t op)
   {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op;
      return n;
   }
   unsigned count_divisions()
   {
      unsigned n = 0;
      for (uint32_t op : kOps)
         n += count_ops(op);
      return n;
   }

   // Rewrites the shader and compares it with the host on every dividend.
   void check(uint32_t op, unsigned bits, u64 d, const std::vector<u64> &dividends)
   {
      // The pass has to report progress for the divisors 0 and 1 too. A failed ASSERT leaves
      // check() but not the test that called it, which is why the callers look at
      // HasFatalFailure() afterwards.
      ASSERT_TRUE(nir_pass_int_div_by_constant(shader, bits));
      ASSERT_EQ(count_divisions(), 0u);
      ASSERT_EQ(validate(), "");
      batch_evaluator eval;
      ASSERT_EQ(eval.prepare(shader), "");
      const unsigned w = batch_evaluator::kWidth;
      for (size_t i = 0; i < dividends.size(); i += w) {
         u64 in[w], out[w];
         // A last batch that is not full wraps around, so each slot has a defined input: index
         // 2050 of 2048 reads dividend 2.
         for (unsigned k = 0; k < w; k++)
            in[k] = dividends[(i + k) % dividends.size()];
         eval.run(in, out);
         for (unsigned k = 0; k < w; k++)
            ASSERT_EQ(out[k] & mask_of(bits), reference(op, bits, in[k], d))
               << nir_alu_op_table[op].name << bits << " " << std::hex << in[k] << " by " << d;
      }
   }

   // The instruction sequence of the entry block between the input and the output, as
   // "op(operands)" with constants written out and values as "n" (the dividend) or "%".
   std::string sequence()
   {
      std::string out;
      const nir_value *dividend = nullptr;
      for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i)) {
         // The first intrinsic is the input load that build() emits. Later ones, such as the
         // output store, fall to the kind test below.
         if (i->kind == nir_insn_intrinsic && !dividend) {
            dividend = &nir_insn_as_intrinsic(i)->def;
            continue;
         }
         // Moves are left out, so a result that is just the dividend or a constant gives an empty
         // string.
         if (i->kind != nir_insn_alu || nir_insn_as_alu(i)->op == nir_op_mov)
            continue;
         const nir_alu_insn *alu = nir_insn_as_alu(i);
         if (!out.empty())
            out += " ";
         out += nir_alu_op_table[alu->op].name;
         out += "(";
         for (unsigned s = 0; s < nir_alu_op_table[alu->op].num_inputs; s++) {
            const nir_value *v = alu->src[s].src.value;
            const nir_insn *p = nir_value_producer(v);
            if (s)
               out += ",";
            if (v == dividend) {
               out += "n";
            } else if (p->kind == nir_insn_load_const) {
               char buf[32];
               // Component 0, zero-extended from the width of the value, so a 32-bit -4 prints as
               // 0xfffffffc.
               snprintf(buf, sizeof buf, "0x%llx",
                        (unsigned long long)nir_const_slot_zext(nir_insn_as_load_const(p)->value[0],
                                                                v->bit_size));
               out += buf;
            } else {
               out += "%";
            }
         }
         out += ")";
      }
      return out;
   }
};

std::string hex(u64 v)
{
   char buf[32];
   snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
   return buf;
}

TEST_F(IntDivByConstant, EveryEightBitDivisorOnEveryDividend)
{
   // 5 opcodes, 256 divisors and 256 dividends make 327680 cases. The signed opcodes read the same
   // bytes as negative numbers, 249 as -7.
   std::vector<u64> all(256);
   for (u64 x = 0; x < 256; x++)
      all[x] = x;
   for (uint32_t op : kOps) {
      for (u64 d = 0; d < 256; d++) {
         build(op, 8, d);
         check(op, 8, d, all);
         if (HasFatalFailure())
            return;
      }
   }
}

// Every 16-bit dividend for divisors of each class: zero, one, minus one, small values, powers
// of two and their negations, their neighbours, INT_MIN, INT_MAX and random ones.
TEST_F(IntDivByConstant, SixteenBitDivisorClassesOnEveryDividend)
{
   // Read as signed, these are 0, -1, INT_MIN, INT_MAX, INT_MIN + 1 and -2. The unsigned opcodes
   // take the nonzero ones as divisors near the middle or the top of the range.
   std::vector<u64> divisors = {0, 0xffff, 0x8000, 0x7fff, 0x8001, 0xfffe};
   for (u64 d = 2; d < 13; d++)
      divisors.insert(divisors.end(), {d, (0 - d) & 0xffff});
   for (unsigned k = 5; k < 15; k += 3)
      divisors.insert(divisors.end(), {1ull << k, (1ull << k) + 1, (1ull << k) - 1, (0 - (1ull << k)) & 0xffff});
   std::mt19937_64 rng(16);
   for (int i = 0; i < 6; i++)
      divisors.push_back(rng() & 0xffff);
   std::vector<u64> all(65536);
   for (u64 x = 0; x < 65536; x++)
      all[x] = x;
   for (uint32_t op : kOps) {
      for (u64 d : divisors) {
         build(op, 16, d);
         check(op, 16, d, all);
         if (HasFatalFailure())
            return;
      }
   }
}

TEST_F(IntDivByConstant, RandomWideValuesPerDivisorClass)
{
   std::mt19937_64 rng(3264);
   for (unsigned bits : {32u, 64u}) {
      const u64 m = mask_of(bits), top = 1ull << (bits - 1);
      std::vector<u64> dividends = {0, 1, 2, 7, m, m - 6, top, top - 1, top + 1, (0 - 7ull) & m};
      while (dividends.size() < 2048)
         dividends.push_back(rng() & (rng() % 3 ? m : 0xffff));
      // pick() runs anew for each shader: the random classes share rng by reference and draw
      // another divisor each time, while the fixed ones repeat theirs. The powers of two shift by
      // at most bits - 2, which keeps INT_MIN out, but 1 and -1 can come up.
      struct divisor_class {
         const char *name;
         std::function<u64()> pick;
      } classes[] = {
         {"zero", [] { return 0ull; }},
         {"one", [] { return 1ull; }},
         {"minus one", [m] { return m; }},
         {"INT_MIN", [top] { return top; }},
         {"INT_MAX", [top] { return top - 1; }},
         {"power of two", [&] { return 1ull << (rng() % (bits - 1)); }},
         {"negative power of two", [&] { return (0 - (1ull << (rng() % (bits - 1)))) & m; }},
         {"small odd", [&] { return (rng() % 500) * 2 + 3; }},
         {"small even", [&] { return (rng() % 500) * 2 + 6; }},
         {"small negative", [&] { return (0 - (rng() % 1000 + 3)) & m; }},
         {"large", [&] { return rng() & m; }},
         {"high bit set", [&] { return (rng() | top) & m; }},
      };
      for (uint32_t op : kOps) {
         for (const divisor_class &c : classes) {
            for (int i = 0; i < 3; i++) {
               const u64 d = c.pick();
               SCOPED_TRACE(c.name);
               build(op, bits, d);
               check(op, bits, d, dividends);
               if (HasFatalFailure())
                  return;
            }
         }
      }
   }
}

// The sequences the rewrite builds, with the magic numbers the utility library gives.
TEST_F(IntDivByConstant, SequencesAndMagicNumbers)
{
   const util_sdiv_magic s7 = util_sdiv_magic_compute(7, 32);
   const util_sdiv_magic s3 = util_sdiv_magic_compute(3, 32);
   const util_sdiv_magic sm7 = util_sdiv_magic_compute(-7, 32);
   // The multiplier for 7 is 2^34 / 7 rounded up, 0x92492493. With bit 31 set it reads as a signed
   // number 2^32 too small, so the sequence adds n after imul_high. For 3, 0x55555556 is positive
   // and needs no such step; the negated multiplier of -7 is 2^32 too large, so there n is
   // subtracted.
   ASSERT_EQ((u64)s7.multiplier & 0xffffffff, ((1ull << 34) + 6) / 7);
   ASSERT_LT(s7.multiplier, 0);
   ASSERT_EQ((u64)s3.multiplier & 0xffffffff, ((1ull << 32) + 2) / 3);
   ASSERT_EQ(sm7.multiplier, -s7.multiplier);
   const util_udiv_magic u7 = util_udiv_magic_compute(7, 32, 32);
   const util_udiv_magic u10 = util_udiv_magic_compute(10, 32, 32);
   const util_udiv_magic u6 = util_udiv_magic_compute(6, 32, 32);
   // Rounded down to 0x49249249, which the sequence makes up for by adding 1 to the dividend. For
   // n = 7, 8 * 0x49249249 has the high word 2, and 2 >> 1 = 1; without the 1, the product is 2^33
   // - 1, the high word 1 and the quotient 0. The add saturates so that 0xffffffff does not wrap
   // to 0. 10 and 6 round up and do without it.
   ASSERT_EQ(u7.multiplier, (1ull << 33) / 7);
   ASSERT_EQ(u10.multiplier, ((1ull << 35) + 9) / 10);
   ASSERT_EQ(u6.multiplier, ((1ull << 34) + 5) / 6);
   // want has to equal sequence() letter by letter, so the order of instructions and operands
   // counts. For irem by 4 and n = -7, the bias gives -7 + 3 = -4, the mask keeps -4, and -7 -
   // (-4) = -3. For imod by -4 and n = 7, 7 | 0xfffffffc is -1, the result; a multiple of 4 gives
   // 0xfffffffc itself and is replaced by 0. After a signed high multiplication, ushr(%,0x1f)
   // extracts the sign bit, and adding it rounds a negative quotient toward zero.
   struct row {
      uint32_t op;
      u64 d;
      std::string want;
   } rows[] = {
      {nir_op_udiv, 7, "uadd_sat(n,0x1) umul_high(%," + hex(u7.multiplier) + ") ushr(%,0x1)"},
      {nir_op_udiv, 10, "umul_high(n," + hex(u10.multiplier) + ") ushr(%,0x3)"},
      {nir_op_udiv, 6, "umul_high(n," + hex(u6.multiplier) + ") ushr(%,0x2)"},
      {nir_op_udiv, 8, "ushr(n,0x3)"},
      {nir_op_idiv, 7, "imul_high(n," + hex((u64)s7.multiplier & 0xffffffff) +
                          ") iadd(%,n) ishr(%,0x2) ushr(%,0x1f) iadd(%,%)"},
      {nir_op_idiv, 3, "imul_high(n," + hex((u64)s3.multiplier & 0xffffffff) + ") ushr(%,0x1f) iadd(%,%)"},
      {nir_op_idiv, (u64)-7, "imul_high(n," + hex((u64)sm7.multiplier & 0xffffffff) +
                                ") isub(%,n) ishr(%,0x2) ushr(%,0x1f) iadd(%,%)"},
      {nir_op_idiv, 0xffffffff, "ineg(n)"},
      {nir_op_idiv, 0x80000000, "ieq(n,0x80000000) b2i32(%)"},
      {nir_op_idiv, 1, ""},
      {nir_op_idiv, 0, ""},
      {nir_op_idiv, (u64)-8, "iabs(n) ushr(%,0x3) ilt(n,0x0) inot(%) ineg(%) bcsel(%,%,%)"},
      {nir_op_irem, 4, "ilt(n,0x0) iadd(n,0x3) bcsel(%,%,n) iand(%,0xfffffffc) isub(n,%)"},
      {nir_op_irem, 0x80000000, "ieq(n,0x80000000) bcsel(%,0x0,n)"},
      {nir_op_umod, 8, "iand(n,0x7)"},
      {nir_op_umod, 1, ""},
      {nir_op_imod, (u64)-4, "ior(n,0xfffffffc) ieq(%,0xfffffffc) bcsel(%,0x0,%)"},
      {nir_op_imod, 0x80000000, "ult(0x80000000,n) ieq(n,0x0) ior(%,%) iadd(0x80000000,n) bcsel(%,n,%)"},
   };
   for (const row &r : rows) {
      build(r.op, 32, r.d);
      ASSERT_TRUE(nir_pass_int_div_by_constant(shader, 32));
      EXPECT_EQ(sequence(), r.want) << nir_alu_op_table[r.op].name << " by " << std::hex << r.d;
   }
}

TEST_F(IntDivByConstant, WhatIsLeftAlone)
{
   // A 16-bit division at the optimisation loop's minimum of 32, then at 16.
   build(nir_op_udiv, 16, 7);
   // The second argument is the least bit size the pass rewrites. 16 is below 32, so the division
   // stays and the same shader can be tried again at 16.
   EXPECT_FALSE(nir_pass_int_div_by_constant(shader, 32));
   EXPECT_EQ(count_ops(nir_op_udiv), 1u);
   EXPECT_TRUE(nir_pass_int_div_by_constant(shader, 16));
   EXPECT_EQ(count_ops(nir_op_udiv), 0u);

   // Variable divisors: a uniform, a phi, and a constant dividend by a variable.
   memctx_free(mem_ctx);
   NirTest::SetUp();
   nir_value *x = divergent_input(entry(), 0);
   nir_value *u = uniform_input(entry(), 1);
   output(entry(), 0, op_value(nir_op_idiv, x, u));
   output(entry(), 1, op_value(nir_op_umod, imm(entry(), 7), u));
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, u}));
   imm(then_block(nif), 3);
   nir_bblock *join = block_after(&nif->cf);
   // Both sources of the phi are constants, 3 and 5, but which of them divides is known at run
   // time only, so the irem stays.
   nir_phi_insn *p = phi();
   phi_src(p, then_block(nif), imm(then_block(nif), 3));
   phi_src(p, else_block(nif), imm(else_block(nif), 5));
   place_phi(join, p);
   nir_alu_insn *by_phi = alu(join, nir_op_irem, {x, &p->def});
   output(join, 2, &by_phi->def);
   EXPECT_FALSE(nir_pass_int_div_by_constant(shader, 32));
   EXPECT_EQ(count_divisions(), 3u);
}

// A vec3 division by (1, 4, 7): the first component passes unchanged, the second is a shift,
// the third the magic sequence, gathered by vec3; the interpreter agrees with the original.
TEST_F(IntDivByConstant, VectorComponentsTakeTheirOwnPaths)
{
   nir_value *x = divergent_input(entry(), 0, 3);
   nir_const_slot slots[3] = {};
   slots[0].u32 = 1;
   slots[1].u32 = 4;
   slots[2].u32 = 7;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   nir_value *d = nir_builder_const(&b, 3, 32, slots);
   nir_alu_insn *div = alu(entry(), nir_op_udiv, {x, d});
   output(entry(), 0, &div->def);
   interp_config config;
   config.workgroup_size[0] = 32;
   config.divergent_inputs[0] = std::vector<std::vector<u64>>(32, std::vector<u64>(3, 0));
   // The comparison must leave shader itself unrewritten, because the direct call of the pass
   // below still has to find the division.
   const interp_differential diff = interp_check_transform(
      shader, mem_ctx, [](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_int_div_by_constant(s, 32)); },
      config, 8, 82);
   EXPECT_EQ(diff.difference, "");
   EXPECT_EQ(diff.validation, "");
   // Comparing nothing would also give an empty difference.
   EXPECT_GT(diff.compared_runs, 0u);

   ASSERT_TRUE(nir_pass_int_div_by_constant(shader, 32));
   EXPECT_EQ(count_divisions(), 0u);
   // The last instruction is the output store, so the vec3 is the one before it.
   nir_insn *last = nir_insn_prev(nir_block_last_insn(entry()));
   ASSERT_EQ(last->kind, nir_insn_alu);
   const nir_alu_insn *vec = nir_insn_as_alu(last);
   ASSERT_EQ(vec->op, nir_op_vec3);
   // Divisor 1 leaves a move, 4 a single shift, and 7 ends in the shift after its high
   // multiplication. The count of one umul_high shows that the other components do without it.
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(vec->src[0].src.value))->op, nir_op_mov);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(vec->src[1].src.value))->op, nir_op_ushr);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(vec->src[2].src.value))->op, nir_op_ushr);
   EXPECT_EQ(count_ops(nir_op_umul_high), 1u);
   EXPECT_FALSE(nir_pass_int_div_by_constant(shader, 32));
}

// A few values the definitions turn on, through the interpreter.
TEST_F(IntDivByConstant, SignsOfRemaindersAndQuotientsAtTheEdges)
{
   // The two remainders differ when the operands have different signs: -7 by 4 leaves 1 for imod
   // and -3 for irem. -7 / 2 is -3, where a bare arithmetic shift would give -4.
   struct row {
      uint32_t op;
      i64 x, d, want;
   } rows[] = {
      {nir_op_imod, -7, 4, 1},   {nir_op_irem, -7, 4, -3}, {nir_op_imod, 7, -4, -1},
      {nir_op_irem, 7, -4, 3},   {nir_op_imod, -7, 5, 3},  {nir_op_irem, -7, -5, -2},
      {nir_op_idiv, INT32_MIN, -1, INT32_MIN}, {nir_op_idiv, INT32_MIN, INT32_MIN, 1},
      {nir_op_idiv, INT32_MIN + 1, INT32_MIN, 0}, {nir_op_idiv, -7, 2, -3},
      {nir_op_udiv, 5, 0, 0},    {nir_op_idiv, 5, 0, 0},   {nir_op_umod, 5, 0, 0},
      {nir_op_imod, 5, 0, 0},    {nir_op_irem, 5, 0, 0},
   };
   for (const row &r : rows) {
      build(r.op, 32, (u64)r.d);
      ASSERT_TRUE(nir_pass_int_div_by_constant(shader, 32));
      interp_config config;
      // x is cut to 32 bits before it is widened, so -7 enters as 0xfffffff9 with a clear upper
      // half.
      config.divergent_inputs[0] = {{(u64)(uint32_t)r.x}};
      const interp_result res = interp_run(shader, config);
      ASSERT_EQ(res.status, interp_ok) << res.message;
      EXPECT_EQ((int32_t)res.unit_outputs.at(0)[0][0], r.want)
         << nir_alu_op_table[r.op].name << "(" << r.x << ", " << r.d << ")";
   }
}

} // namespace

// The entry point: every opcode reaches the evaluator of its own name (or the one it shares),
// the undefined-result mask is stored only where asked for, and an opcode without an evaluator
// stops with its name instead of producing a value.
#include <gtest/gtest.h>

#include <immintrin.h>

#include <cfenv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"

namespace {

uint32_t alu_op(const char *name)
{
   for (uint32_t i = 0; i < NIR_ALU_OP_COUNT; i++)
      if (strcmp(nir_alu_op_table[i].name, name) == 0)
         return i;
   return NIR_OP_NONE;
}

// The evaluator of each opcode by name (shared evaluators under both names).
struct named {
   const char *name;
   nir_const_evaluator fn;
};
#define CE_NAMED(op) {#op, nir_const_eval_##op},
const named evaluators[] = {NIR_CONST_EVAL_INTEGER_OPS(CE_NAMED) NIR_CONST_EVAL_FLOAT_OPS(CE_NAMED)
                               NIR_CONST_EVAL_THIRD_OPS(CE_NAMED){"ffma_weak", nir_const_eval_ffma},
                            {"b2i1", nir_const_eval_b2b1},
                            {"pack_double_2x32_dxil", nir_const_eval_pack_64_2x32},
                            {"unpack_double_2x32_dxil", nir_const_eval_unpack_64_2x32}};
#undef CE_NAMED

nir_const_evaluator evaluator_named(const std::string &name)
{
   for (const named &e : evaluators)
      if (name == e.name)
         return e.fn;
   return nullptr;
}

// Every opcode of every evaluator group reaches the evaluator of its name, and the groups have
// the sizes the routing gives them.
TEST(ConstEvalDispatch, EveryOpcodeOfEveryGroupHasItsEvaluator)
{
   std::ifstream in(ALU_EVALUATOR_GROUPS);
   ASSERT_TRUE(in) << ALU_EVALUATOR_GROUPS;
   const unsigned want_counts[] = {15, 15, 10, 36, 11, 16, 18, 12, 32, 14, 29, 161, 132};
   std::set<std::string> seen;
   unsigned group = 0;
   std::string line;
   while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#')
         continue;
      std::istringstream words(line);
      std::string label, count;
      words >> label >> count;
      unsigned n = 0;
      for (std::string name; words >> name; n++) {
         const uint32_t op = alu_op(name.c_str());
         ASSERT_NE(op, NIR_OP_NONE) << name;
         EXPECT_NE(nir_const_eval_table[op], nir_const_eval_unimplemented) << name;
         EXPECT_EQ(nir_const_eval_table[op], evaluator_named(name)) << name;
         seen.insert(name);
      }
      ASSERT_LT(group, 13u);
      EXPECT_EQ(n, want_counts[group]) << label;
      group++;
   }
   EXPECT_EQ(group, 13u);
   EXPECT_EQ(seen.size(), (size_t)NIR_ALU_OP_COUNT);
   for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++)
      EXPECT_NE(nir_const_eval_table[op], nir_const_eval_unimplemented) << nir_alu_op_table[op].name;
}

TEST(ConstEvalDispatch, RoutesOpcodesToTheirEvaluators)
{
   EXPECT_EQ(nir_const_eval_table[nir_op_uhadd], nir_const_eval_uhadd);
   EXPECT_EQ(nir_const_eval_table[nir_op_vec8], nir_const_eval_vec8);
   EXPECT_EQ(nir_const_eval_table[nir_op_b32any_inequal16], nir_const_eval_b32any_inequal16);
   EXPECT_EQ(nir_const_eval_table[alu_op("udiv_aligned_4")], nir_const_eval_udiv_aligned_4);
}

TEST(ConstEvalDispatch, StoresTheMaskOnlyWhenAsked)
{
   nir_const_slot a[2], dst[2];
   a[0].u64 = 8;
   a[1].u64 = 9;
   const nir_const_slot *src[] = {a};
   nir_const_undef_mask mask = 0xffff;
   nir_const_eval_alu_opcode(nir_op_udiv_aligned_4, dst, &mask, 2, 32, src, 0);
   EXPECT_EQ(dst[0].u32, 2u);
   EXPECT_EQ(dst[1].u32, 2u);
   EXPECT_EQ(mask, 0x2);
   // An opcode that never reports stores 0, also when it writes nothing.
   mask = 0xffff;
   nir_const_eval_alu_opcode(nir_op_uhadd, dst, &mask, 0, 32, src, 0);
   EXPECT_EQ(mask, 0);
   nir_const_eval_alu_opcode(nir_op_udiv_aligned_4, dst, nullptr, 2, 32, src, 0);
   EXPECT_EQ(dst[1].u32, 2u);
}

// The caller's floating-point environment comes back as it was: its control settings and its
// exception flags, which the evaluation's inexact, invalid and overflowing steps must not raise.
TEST(ConstEvalDispatch, LeavesTheCallersFloatingPointEnvironmentAsItWas)
{
   nir_const_slot a[2], b[2], dst[2];
   a[0].f32 = 1.0f;
   a[1].f32 = 3.0e38f;
   b[0].f32 = 3.0f;
   b[1].f32 = 0.0f;
   const nir_const_slot *src[] = {a, b};
   for (int round : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
      fesetround(round);
      // Flags raised earlier in the process are cleared before the settings are taken.
      feclearexcept(FE_ALL_EXCEPT);
      const unsigned csr = _mm_getcsr() | 0x8040;
      _mm_setcsr(csr);
      for (uint32_t op : {nir_op_fdiv, nir_op_fmul, nir_op_fsqrt, nir_op_fsin, nir_op_f2i32})
         nir_const_eval_alu_opcode(op, dst, nullptr, 2, 32, src, 0);
      EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0) << round;
      EXPECT_EQ(_mm_getcsr(), csr);
      EXPECT_EQ(fegetround(), round);
      _mm_setcsr(csr & ~0x8040u);
      fesetround(FE_TONEAREST);
   }
   // The results are those of the default environment.
   nir_const_eval_alu_opcode(nir_op_fdiv, dst, nullptr, 1, 32, src, 0);
   EXPECT_EQ(dst[0].f32, 1.0f / 3.0f);
}

TEST(ConstEvalDispatchDeathTest, UnwrittenEvaluatorStopsWithTheOpcodeName)
{
   for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++) {
      if (nir_const_eval_table[op] != nir_const_eval_unimplemented)
         continue;
      nir_const_slot a[16] = {}, dst[16];
      const nir_const_slot *src[16];
      for (auto &s : src)
         s = a;
      EXPECT_DEATH(nir_const_eval_alu_opcode(op, dst, nullptr, 1, 32, src, 0),
                   std::string("'") + nir_alu_op_table[op].name + "' is not implemented");
      return;
   }
   GTEST_SKIP() << "every opcode has its evaluator";
}

} // namespace

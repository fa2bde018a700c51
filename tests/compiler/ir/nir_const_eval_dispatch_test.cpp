// The entry point: every opcode reaches the evaluator of its own name (or the one it shares),
// the undefined-result mask is stored only where asked for, and an opcode without an evaluator
// stops with its name instead of producing a value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/ir/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"

namespace {

uint32_t alu_op(const char *name)
{
   for (uint32_t i = 0; i < NIR_ALU_OP_COUNT; i++)
      if (strcmp(nir_alu_op_table[i].name, name) == 0)
         return i;
   return NIR_OP_NONE;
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

// Every rule of the generated tables fires on an instance of its search pattern at each bit
// size it applies to, computes what the instance computed (checked by the interpreter on
// special and random inputs), and does not fire on the near misses of its pattern.
#include <gtest/gtest.h>

#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "nir_algebraic_rule_info.h"
#include "nir_algebraic_test_util.h"
#include "util/mem/memctx.h"

namespace {

struct table_case {
   const nir_algebraic_table *table;
   const nir_algebraic_table_info *info;
   // The rules checked are those whose index is `part` modulo `parts`, so that a large table
   // is checked in several tests that can run side by side.
   uint32_t part = 0, parts = 1;
};

void check_rules(const table_case &tc)
{
   nir_compiler_options options = {};
   for (uint32_t r = tc.part; r < tc.info->num_rules; r += tc.parts) {
      const nir_algebraic_rule_desc &rule = tc.info->rules[r];
      SCOPED_TRACE(testing::Message() << tc.info->name << " line " << rule.line << ": "
                                      << rule.text);
      const rule_compare how = rule_compare_of(rule.check);
      for (unsigned bits : rule_bit_sizes(rule)) {
         SCOPED_TRACE(testing::Message() << "at " << bits << " bits");
         void *mem = memctx_create(nullptr);
         rule_instance inst;
         ASSERT_TRUE(build_rule_instance(mem, &options, tc.table, rule.search, bits, {}, r, &inst));
         unsigned fired = 0;
         EXPECT_EQ(check_rule_instance(mem, inst, tc.table, rule.condition, rule.search,
                                       rule.replace, how, 3, r * 7 + bits, &fired),
                   "");
         EXPECT_GE(fired, 1u);
         memctx_free(mem);
      }
      const unsigned bits = rule_bit_sizes(rule).back() == 64 && rule_bit_sizes(rule).size() > 1
                               ? 32
                               : rule_bit_sizes(rule).back();
      for (const rule_miss &miss : rule_near_misses(tc.table, rule.search)) {
         SCOPED_TRACE(testing::Message() << "near miss " << miss.kind << " at node "
                                         << miss.occurrence);
         void *mem = memctx_create(nullptr);
         rule_instance inst;
         ASSERT_TRUE(build_rule_instance(mem, &options, tc.table, rule.search, bits, miss, r, &inst));
         unsigned fired = 0;
         EXPECT_EQ(check_rule_instance(mem, inst, tc.table, rule.condition, rule.search,
                                       rule.replace, how, 1, r, &fired),
                   "");
         EXPECT_EQ(fired, 0u);
         memctx_free(mem);
      }
   }
}

TEST(AlgebraicRules, PreTableRulesFireExactlyOnTheirInstances)
{
   check_rules({&nir_algebraic_table_pre, &nir_algebraic_info_pre});
}

TEST(AlgebraicRules, FinalTableRulesFireExactlyOnTheirInstances)
{
   check_rules({&nir_algebraic_table_final, &nir_algebraic_info_final});
}

class MainTableRules : public testing::TestWithParam<uint32_t> {};

TEST_P(MainTableRules, FireExactlyOnTheirInstances)
{
   check_rules({&nir_algebraic_table_main, &nir_algebraic_info_main, GetParam(), 4});
}

INSTANTIATE_TEST_SUITE_P(AlgebraicRules, MainTableRules, testing::Range(0u, 4u));

TEST(AlgebraicRules, LateTableRulesFireExactlyOnTheirInstances)
{
   check_rules({&nir_algebraic_table_late, &nir_algebraic_info_late});
}

// The entries of each table, those that always apply and those gated by an option condition,
// so that no table loses rules unnoticed. A rule file line that the generator expands per
// opcode or per bit size counts once per entry it makes.
TEST(AlgebraicRules, EntriesPerTable)
{
   struct row {
      const nir_algebraic_table_info *info;
      uint32_t ungated, gated;
   };
   for (const row &r : {row{&nir_algebraic_info_main, 1987, 837},
                        row{&nir_algebraic_info_late, 190, 283},
                        row{&nir_algebraic_info_pre, 15, 0}, row{&nir_algebraic_info_final, 21, 0}}) {
      SCOPED_TRACE(r.info->name);
      uint32_t ungated = 0;
      for (uint32_t i = 0; i < r.info->num_rules; i++)
         ungated += r.info->rules[i].condition == 0;
      EXPECT_EQ(ungated, r.ungated);
      EXPECT_EQ(r.info->num_rules - ungated, r.gated);
   }
}

// The sizes of the generated tables.
TEST(AlgebraicRules, PreAndFinalTableSizes)
{
   struct row {
      const nir_algebraic_table_info *info;
      uint32_t transforms, states, rows;
   };
   for (const row &r : {row{&nir_algebraic_info_pre, 15, 43, 7},
                        row{&nir_algebraic_info_final, 21, 36, 14}}) {
      SCOPED_TRACE(r.info->name);
      EXPECT_EQ(r.info->num_transforms, r.transforms);
      EXPECT_EQ(r.info->num_states, r.states);
      EXPECT_EQ(r.info->num_rows, r.rows);
   }
   EXPECT_EQ(nir_algebraic_info_pre.num_expr_conds, 1u);
   EXPECT_EQ(nir_algebraic_info_pre.num_var_conds, 1u);
   EXPECT_EQ(nir_algebraic_info_final.num_expr_conds, 2u);
   EXPECT_EQ(nir_algebraic_info_final.num_var_conds, 0u);
   EXPECT_EQ(nir_algebraic_info_main.num_expr_conds, 10u);
   EXPECT_EQ(nir_algebraic_info_main.num_var_conds, 56u);
   EXPECT_EQ(nir_algebraic_info_late.num_expr_conds, 4u);
   EXPECT_EQ(nir_algebraic_info_late.num_var_conds, 12u);
}

} // namespace

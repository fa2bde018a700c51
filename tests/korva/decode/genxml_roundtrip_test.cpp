// Every command, structure and register of the three descriptions: random field values packed
// by the generated packers read back, field by field, through the loader's field iteration.
#include <gtest/gtest.h>

#include <map>

#include "genxml_roundtrip.h"
#include "korva/decode/korva_field_iter.h"
#include "spec_test_util.h"

namespace {

// Walks one instance and checks that iteration yields exactly the expected fields of `scope`,
// with their raw values, and descends into the struct fields the case recorded.
void check_instance(korva_group *g, const rt_case &c, int scope, int dword, const std::string &where)
{
   std::map<std::string, uint64_t> want;
   for (const rt_expect &e : c.expects) {
      if (e.scope == scope) {
         // Names are the lookup key within a scope, so a case that records one name twice there
         // could not be matched and fails here.
         EXPECT_TRUE(want.emplace(e.name, e.raw).second) << where << ": " << e.name << " twice";
      }
   }
   korva_field_iter it;
   korva_field_iter_init(&it, g, c.dw.data() + dword, 0, false);
   // The bound is the end of the whole case, not of this instance, since a nested walk starts
   // partway into the same dwords.
   korva_field_iter_limit(&it, c.dw.data() + c.dw.size());
   std::map<std::string, int> seen;
   while (korva_field_iter_next(&it)) {
      const std::string name = it.name;
      seen[name]++;
      if (it.field->type.kind == KORVA_FIELD_STRUCT) {
         bool found = false;
         for (const rt_nested &n : c.nesteds) {
            if (n.scope == scope && n.name == name) {
               found = true;
               // A failed ASSERT returns from this call only; outer calls carry on, and the
               // HasFailure checks in the test body end the run.
               ASSERT_NE(it.struct_desc, nullptr) << where << ": " << name;
               EXPECT_EQ(n.struct_name, korva_group_name(it.struct_desc));
               // The iterator's bits count from this instance while recorded dwords count from the
               // start of the case. A struct field at bit 64 of an instance at dword 2 must be
               // recorded at 2 + 64 / 32 = 4.
               EXPECT_EQ(n.dword, dword + it.start_bit / 32) << where << ": " << name;
               // A nested instance's first dword doubles as its scope. The outermost group uses
               // -1, so a struct at dword 0 still has its own scope.
               check_instance(it.struct_desc, c, n.dword, n.dword, where + " / " + name);
            }
         }
         EXPECT_TRUE(found) << where << ": struct field " << name << " not filled";
         continue;
      }
      auto w = want.find(name);
      if (w == want.end()) {
         ADD_FAILURE() << where << ": unexpected field " << name;
         continue;
      }
      EXPECT_EQ(w->second, it.raw_value) << where << ": " << name << " (" << it.value << ")";
   }
   // Looking up a name that iteration never yielded inserts a zero, so a missing field is reported
   // as read 0 times.
   for (const auto &[name, raw] : want)
      EXPECT_EQ(seen[name], 1) << where << ": " << name << " read " << seen[name] << " times";
}

struct gen_cases {
   int verx10;
   const rt_group_case *cases;
   // Kept as a pointer so the count is read when the test runs, not while the suite is being
   // registered.
   const unsigned *count;
};

class Roundtrip : public ::testing::TestWithParam<gen_cases> {};

TEST_P(Roundtrip, EveryGroupReadsBackWhatWasPacked)
{
   const gen_cases &gc = GetParam();
   korva_spec *spec = spec_test::load_embedded(gc.verx10);
   ASSERT_NE(spec, nullptr);
   // With an empty table the loop below would pass without checking anything.
   ASSERT_GT(*gc.count, 40u);
   for (unsigned i = 0; i < *gc.count; i++) {
      const rt_group_case &k = gc.cases[i];
      korva_group *g = std::string(k.kind) == "instruction" ? korva_spec_find_command(spec, k.name)
                       : std::string(k.kind) == "struct"    ? korva_spec_find_struct(spec, k.name)
                                                            : korva_spec_find_register_by_name(spec, k.name);
      ASSERT_NE(g, nullptr) << k.name;
      // Seeds start at 1 because a zero state would stay zero through the xorshift steps. They are
      // fixed, so a seed named in a failure message reproduces the same values.
      for (uint64_t seed = 1; seed <= 24; seed++) {
         rt_rng rng{seed * 0x9e3779b97f4a7c15ull};
         rt_case c;
         k.fill(rng, c);
         check_instance(g, c, -1, 0, std::string(k.name) + " seed " + std::to_string(seed));
         if (std::string(k.kind) == "instruction") {
            // The packed header is recognised as the command itself, on an engine it exists on.
            uint32_t engine = 0;
            // Picks the lowest engine in the mask: 0b100 gives engine 2.
            while (!(g->engine_mask & (1u << engine)))
               engine++;
            EXPECT_EQ(korva_spec_find_instruction(spec, engine, c.dw.data()), g) << k.name;
            EXPECT_EQ(korva_group_length(g, c.dw.data()), (int)g->dw_length) << k.name;
         }
         // Leaves both loops by break rather than return, so the spec is still destroyed after a
         // failed check.
         if (HasFailure())
            break;
      }
      if (HasFailure())
         break;
   }
   korva_spec_destroy(spec);
}

INSTANTIATE_TEST_SUITE_P(Generations, Roundtrip,
                         ::testing::Values(gen_cases{70, gfx7_roundtrip_cases, &gfx7_roundtrip_case_count},
                                           gen_cases{75, gfx75_roundtrip_cases, &gfx75_roundtrip_case_count},
                                           gen_cases{80, gfx8_roundtrip_cases, &gfx8_roundtrip_case_count}),
                         [](const auto &info) { return "gen" + std::to_string(info.param.verx10); });

} // namespace

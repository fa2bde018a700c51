// Every core pass against the interpreter: random programs run before and after the pass on
// the same random inputs and must give the same outputs; the validator is clean after it, and
// the pass reports progress exactly when it changed the shader, so that a second run reports
// none.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/nir_print.h"
#include "interp.h"
#include "nir_random_program.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned PROGRAMS = 1000;
constexpr unsigned RUNS = 3;

struct pass_row {
   const char *name;
   std::function<bool(nir_shader_ir *)> run;
};

void PrintTo(const pass_row &row, std::ostream *os)
{
   *os << row.name;
}

bool resolve_undefs_as_zero(nir_shader_ir *s)
{
   // The interpreter reads undefined values as zero; the shader asks for zeros so that every
   // constant the pass chooses agrees with it.
   s->info.undef_as_zero = 1;
   return nir_pass_resolve_undefs(s);
}

const pass_row passes[] = {
   {"fold_constants", nir_pass_fold_constants},
   {"propagate_copies", nir_pass_propagate_copies},
   {"remove_dead_code", nir_pass_remove_dead_code},
   {"eliminate_common_subexpressions", nir_pass_eliminate_common_subexpressions},
   {"remove_redundant_phis", nir_pass_remove_redundant_phis},
   {"prune_nonuniform_flags", nir_pass_prune_nonuniform_flags},
   {"resolve_undefs", resolve_undefs_as_zero},
   {"propagate_invariance", [](nir_shader_ir *s) { return nir_pass_propagate_invariance(s, true); }},
};

// The printed form of a shader: equal forms mean the pass changed nothing.
std::string image_of(nir_shader_ir *s)
{
   char *text = nir_shader_print_to_string(s, nullptr);
   std::string out = text ? text : "";
   memctx_free(text);
   return out;
}

class NirOptDiffTest : public ::testing::TestWithParam<pass_row> {};

TEST_P(NirOptDiffTest, AgreesWithTheInterpreterOnRandomPrograms)
{
   const pass_row &pass = GetParam();
   const nir_compiler_options options = {};
   const interp_config config = nir_random_program_config();
   unsigned changed = 0, compared = 0;
   for (unsigned seed = 0; seed < PROGRAMS; seed++) {
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *shader = nir_random_program_build(ctx, &options, seed, {});
      bool first = false, second = true;
      std::string before, after_first, after_second;
      const interp_differential d = interp_check_transform(
         shader, ctx,
         [&](nir_shader_ir *s) {
            // Divergence is printed; pruning computes it without changing the shader.
            nir_shader_compute_divergence(s);
            before = image_of(s);
            first = pass.run(s);
            after_first = image_of(s);
            second = pass.run(s);
            after_second = image_of(s);
         },
         config, RUNS, seed * 7919);
      EXPECT_EQ(d.difference, "") << pass.name << " program " << seed;
      EXPECT_EQ(d.validation, "") << pass.name << " program " << seed;
      EXPECT_EQ(first, before != after_first) << pass.name << " program " << seed;
      EXPECT_FALSE(second) << pass.name << " program " << seed << " reports progress again";
      EXPECT_EQ(after_first, after_second) << pass.name << " program " << seed;
      changed += first;
      compared += d.compared_runs;
      memctx_free(ctx);
      if (HasFailure())
         break;
   }
   // The programs exercise the pass at all, and run to the end on most inputs.
   if (std::string(pass.name) != "propagate_invariance" &&
       std::string(pass.name) != "prune_nonuniform_flags") {
      EXPECT_GT(changed, PROGRAMS / 10) << pass.name;
   }
   EXPECT_GT(compared, PROGRAMS * RUNS / 2) << pass.name;
}

INSTANTIATE_TEST_SUITE_P(Passes, NirOptDiffTest, ::testing::ValuesIn(passes),
                         [](const ::testing::TestParamInfo<pass_row> &info) {
                            return std::string(info.param.name);
                         });

// The passes together, in an optimisation loop until none makes progress.
TEST(NirOptLoopTest, OptimisationLoopAgreesWithTheInterpreter)
{
   const nir_compiler_options options = {};
   const interp_config config = nir_random_program_config();
   for (unsigned seed = 0; seed < PROGRAMS / 4; seed++) {
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *shader = nir_random_program_build(ctx, &options, 100000 + seed, {});
      unsigned rounds = 0;
      const interp_differential d = interp_check_transform(
         shader, ctx,
         [&](nir_shader_ir *s) {
            bool progress = true;
            while (progress && rounds++ < 50) {
               progress = false;
               for (const pass_row &p : passes)
                  progress |= p.run(s);
            }
         },
         config, RUNS, seed);
      EXPECT_EQ(d.difference, "") << "program " << seed;
      EXPECT_EQ(d.validation, "") << "program " << seed;
      EXPECT_LT(rounds, 50u) << "program " << seed;
      memctx_free(ctx);
      if (HasFailure())
         break;
   }
}

} // namespace

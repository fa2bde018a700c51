// Each core pass over a shader of about 50,000 instructions (a random program of the
// differential tests, grown until it is that long), against one plain walk over every
// instruction of the same shader measured in the same run (BM_Walk): the ratio of the two
// medians (tools/bench_report.py prints it) stays at a small constant for linear passes.
// Every pass runs on a fresh clone of the shader, made outside the timed region; a clone costs
// far more than a quick pass, so the passes run a fixed number of iterations, which bounds the
// untimed work.
#include <benchmark/benchmark.h>

#include <functional>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/opt/nir_opt.h"
#include "nir_random_program.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned TARGET_INSTRUCTIONS = 50000;
// Iterations of each pass benchmark: each clones the shader first, untimed.
constexpr int pass_iterations = 20;

uint64_t walk(nir_shader_ir *shader)
{
   uint64_t n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind;
   }
   return n;
}

uint64_t count(nir_shader_ir *shader)
{
   uint64_t n = 0;
   nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      n += nir_seq_list_length(&b->instrs);
   return n;
}

struct big_shader {
   void *ctx = memctx_create(nullptr);
   nir_compiler_options options = {};
   nir_shader_ir *shader = nullptr;

   big_shader()
   {
      nir_random_program_options opts;
      opts.max_depth = 3;
      for (opts.size = 2000;; opts.size += opts.size / 2) {
         shader = nir_random_program_build(ctx, &options, 50000, opts);
         if (count(shader) >= TARGET_INSTRUCTIONS)
            break;
      }
   }
   ~big_shader() { memctx_free(ctx); }
};

big_shader &shared_shader()
{
   static big_shader s;
   return s;
}

void BM_Walk(benchmark::State &state)
{
   big_shader &s = shared_shader();
   for (auto _ : state)
      benchmark::DoNotOptimize(walk(s.shader));
   state.counters["instructions"] = (double)count(s.shader);
}

void run_pass(benchmark::State &state, const std::function<bool(nir_shader_ir *)> &pass)
{
   big_shader &s = shared_shader();
   for (auto _ : state) {
      state.PauseTiming();
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *copy = nir_shader_clone(ctx, s.shader);
      state.ResumeTiming();
      benchmark::DoNotOptimize(pass(copy));
      state.PauseTiming();
      memctx_free(ctx);
      state.ResumeTiming();
   }
}

void BM_FoldConstants(benchmark::State &state) { run_pass(state, nir_pass_fold_constants); }
void BM_PropagateCopies(benchmark::State &state) { run_pass(state, nir_pass_propagate_copies); }
void BM_RemoveDeadCode(benchmark::State &state) { run_pass(state, nir_pass_remove_dead_code); }
void BM_EliminateCommonSubexpressions(benchmark::State &state)
{
   run_pass(state, nir_pass_eliminate_common_subexpressions);
}
void BM_RemoveRedundantPhis(benchmark::State &state)
{
   run_pass(state, nir_pass_remove_redundant_phis);
}
void BM_PruneNonuniformFlags(benchmark::State &state)
{
   run_pass(state, nir_pass_prune_nonuniform_flags);
}
void BM_ResolveUndefs(benchmark::State &state) { run_pass(state, nir_pass_resolve_undefs); }
void BM_PropagateInvariance(benchmark::State &state)
{
   run_pass(state, [](nir_shader_ir *s) { return nir_pass_propagate_invariance(s, true); });
}

BENCHMARK(BM_Walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FoldConstants)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_PropagateCopies)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_RemoveDeadCode)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_EliminateCommonSubexpressions)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_RemoveRedundantPhis)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_PruneNonuniformFlags)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_ResolveUndefs)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);
BENCHMARK(BM_PropagateInvariance)->Unit(benchmark::kMicrosecond)->Iterations(pass_iterations);

} // namespace

BENCHMARK_MAIN();

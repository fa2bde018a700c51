// Rules applied per second by the final and pre tables on one body of 50,000 instructions,
// against a plain baseline in the same run: a walk that puts every instruction of the same
// body into a std::unordered_map keyed by its value index (the cost of touching each
// instruction once with a standard container).
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>

#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned kInstructions = 50000;

// Groups of ten instructions, four of which a table rewrites: -(a*b), -(c+d) (final),
// (x*2)*y and -a + (a + b) (pre).
nir_shader_ir *build(void *mem, const nir_compiler_options *o)
{
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, o, "bench");
   memctx_reparent(mem, b.shader);
   nir_value *x = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 0, 1, 32);
   nir_value *y = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 1, 1, 32);
   nir_value *two = nir_builder_imm_float(&b, 2.0, 32);
   nir_value *acc = x;
   for (unsigned i = 0; i < kInstructions / 10; i++) {
      nir_value *m = nir_builder_alu_2src(&b, nir_op_fmul, acc, y);
      nir_value *n1 = nir_builder_alu_1src(&b, nir_op_fneg, m);
      nir_value *s = nir_builder_alu_2src(&b, nir_op_fadd, n1, x);
      nir_value *n2 = nir_builder_alu_1src(&b, nir_op_fneg, s);
      nir_value *k = nir_builder_alu_2src(&b, nir_op_fmul, n2, two);
      nir_value *k2 = nir_builder_alu_2src(&b, nir_op_fmul, k, y);
      nir_value *na = nir_builder_alu_1src(&b, nir_op_fneg, k2);
      nir_value *ab = nir_builder_alu_2src(&b, nir_op_fadd, k2, x);
      nir_value *z = nir_builder_alu_2src(&b, nir_op_fadd, na, ab);
      acc = nir_builder_alu_2src(&b, nir_op_fmax, z, acc);
   }
   nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
   out->src[0].value = acc;
   out->num_components = 1;
   nir_builder_emit_instr(&b, &out->insn);
   return b.shader;
}

nir_func_body *body_of(nir_shader_ir *s)
{
   return nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
}

unsigned rewrites;
void count(const nir_algebraic_table *, const nir_algebraic_transform *, void *)
{
   rewrites++;
}

void BM_AlgebraicRules(benchmark::State &state)
{
   const nir_algebraic_table *table =
      state.range(0) ? &nir_algebraic_table_pre : &nir_algebraic_table_final;
   nir_compiler_options o = {};
   void *mem = memctx_create(nullptr);
   nir_shader_ir *original = build(mem, &o);
   // How many rewrites one run makes.
   {
      nir_shader_ir *s = nir_shader_clone(mem, original);
      rewrites = 0;
      nir_algebraic_set_trace(count, nullptr);
      nir_algebraic_run_table(s, table);
      nir_algebraic_set_trace(nullptr, nullptr);
      memctx_free(s);
   }
   double pass_seconds = 0, walk_seconds = 0;
   for (auto _ : state) {
      nir_shader_ir *s = nir_shader_clone(mem, original);
      auto t0 = std::chrono::steady_clock::now();
      std::unordered_map<uint32_t, nir_insn *> seen;
      nir_func_body *impl = body_of(s);
      for (nir_bblock *blk = nir_impl_entry_block(impl); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
            if (nir_value *v = nir_instr_result(i))
               seen.emplace(v->index, i);
      benchmark::DoNotOptimize(seen.size());
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(nir_algebraic_run_table(s, table));
      auto t2 = std::chrono::steady_clock::now();
      walk_seconds += std::chrono::duration<double>(t1 - t0).count();
      pass_seconds += std::chrono::duration<double>(t2 - t1).count();
      memctx_free(s);
   }
   const double iterations = (double)state.iterations();
   state.counters["rewrites"] = rewrites;
   state.counters["rules_per_second"] = rewrites * iterations / pass_seconds;
   state.counters["pass_to_walk_ratio"] = pass_seconds / walk_seconds;
   memctx_free(mem);
}
BENCHMARK(BM_AlgebraicRules)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The range engine: float-class and unsigned-bound queries over a chain of dependent values,
// per value, against a plain baseline in the same run that walks the same chain with a
// std::vector stack and a std::unordered_map cache; shallow queries, which must not touch the
// heap (counted through the engine's allocator); and the reset, which touches only the cache
// words up to the highest index stored.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "compiler/ir/analysis/nir_range.h"
#include "util/mem/memctx.h"

namespace {

struct chain_body {
   void *ctx;
   nir_shader_ir *shader;
   nir_func_body *impl;
   nir_compiler_options options = {};
   nir_value *last = nullptr;
   std::vector<nir_value *> values;

   nir_value *konst(nir_bblock *b, uint64_t bits)
   {
      nir_load_const_insn *c = nir_load_const_alloc(shader, 1, 32);
      c->value[0].u64 = bits;
      nir_instr_place_at_cursor(nir_insert_after_block, b, &c->insn);
      return &c->def;
   }
   nir_value *alu2(nir_bblock *b, uint32_t op, nir_value *x, nir_value *y)
   {
      nir_alu_insn *a = nir_alu_alloc(shader, op);
      a->src[0].src.value = x;
      a->src[1].src.value = y;
      nir_value_setup(&a->insn, &a->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &a->insn);
      return &a->def;
   }

   // n values, each reading the previous one and a constant: fmin, fadd, fmul in turn for a
   // float chain, umin, iadd, iand for an integer one.
   chain_body(unsigned n, bool integer)
   {
      ctx = memctx_create(nullptr);
      shader = nir_shader_ir_create(ctx, ZORN_SHADER_COMPUTE, &options);
      nir_func_record *fn = nir_shader_add_function(shader, "main");
      fn->is_entrypoint = 1;
      impl = nir_function_make_impl(fn);
      nir_bblock *b = nir_impl_entry_block(impl);
      nir_value *one = konst(b, 0x3f800000);
      nir_value *v = konst(b, 0x3f000000);
      static const uint32_t float_ops[] = {nir_op_fmin, nir_op_fadd, nir_op_fmul};
      static const uint32_t int_ops[] = {nir_op_umin, nir_op_iadd, nir_op_iand};
      for (unsigned i = 0; i < n; i++) {
         v = alu2(b, (integer ? int_ops : float_ops)[i % 3], v, one);
         values.push_back(v);
      }
      last = v;
   }
   ~chain_body() { memctx_free(ctx); }
};

unsigned heap_grows = 0;
void *counting_realloc(void *block, size_t size)
{
   if (size == 0) {
      free(block);
      return nullptr;
   }
   heap_grows++;
   return realloc(block, size);
}

void per_value(benchmark::State &state, double n)
{
   state.counters["time_per_value"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FloatClassChain(benchmark::State &state)
{
   chain_body body((unsigned)state.range(0), false);
   nir_range_state st = nir_range_state_create(body.impl);
   for (auto _ : state) {
      nir_range_state_reset(&st);
      benchmark::DoNotOptimize(nir_float_class_query(&st, body.last));
   }
   nir_range_state_destroy(&st);
   per_value(state, (double)state.range(0));
}

void BM_UnsignedBoundChain(benchmark::State &state)
{
   chain_body body((unsigned)state.range(0), true);
   util_hashmap *cache = util_hashmap_create_pointer_keyed(nullptr);
   for (auto _ : state) {
      util_hashmap_clear(cache, nullptr);
      benchmark::DoNotOptimize(nir_ssa_unsigned_bound_query(body.shader, cache, body.last, 0));
   }
   util_hashmap_destroy(cache, nullptr);
   per_value(state, (double)state.range(0));
}

// The baseline: the same post-order walk of the chain with std containers, combining with a
// trivial rule.
void BM_BaselineStdWalk(benchmark::State &state)
{
   chain_body body((unsigned)state.range(0), false);
   for (auto _ : state) {
      std::unordered_map<uint32_t, uint32_t> cache;
      std::vector<std::pair<nir_value *, bool>> stack;
      std::vector<uint32_t> results;
      stack.push_back({body.last, false});
      while (!stack.empty()) {
         auto [v, visited] = stack.back();
         nir_insn *p = nir_value_producer(v);
         if (p->kind != nir_insn_alu) {
            stack.pop_back();
            results.push_back(1);
            continue;
         }
         if (!visited) {
            auto hit = cache.find(v->index);
            if (hit != cache.end()) {
               stack.pop_back();
               results.push_back(hit->second);
               continue;
            }
            stack.back().second = true;
            nir_alu_insn *a = nir_insn_as_alu(p);
            stack.push_back({a->src[0].src.value, false});
            stack.push_back({a->src[1].src.value, false});
            continue;
         }
         const uint32_t r = results[results.size() - 1] | results[results.size() - 2];
         results.resize(results.size() - 2);
         results.push_back(r);
         cache[v->index] = r;
         stack.pop_back();
      }
      benchmark::DoNotOptimize(results.back());
   }
   per_value(state, (double)state.range(0));
}

// Queries of a 20-value expression (about 40 pending queries at most): no heap allocation in
// the engine.
void BM_FloatClassShallow(benchmark::State &state)
{
   chain_body body(20, false);
   nir_range_state st = nir_range_state_create(body.impl);
   nir_range_set_realloc_for_testing(counting_realloc);
   heap_grows = 0;
   for (auto _ : state) {
      nir_range_state_reset(&st);
      benchmark::DoNotOptimize(nir_float_class_query(&st, body.last));
   }
   nir_range_set_realloc_for_testing(nullptr);
   state.counters["heap_grows"] = heap_grows;
   nir_range_state_destroy(&st);
}

// A reset after a query near the start of a large body touches a single word.
void BM_ResetAfterSmallQuery(benchmark::State &state)
{
   chain_body body((unsigned)state.range(0), false);
   nir_range_state st = nir_range_state_create(body.impl);
   for (auto _ : state) {
      benchmark::DoNotOptimize(nir_float_class_query(&st, body.values[4]));
      nir_range_state_reset(&st);
   }
   nir_range_state_destroy(&st);
}

} // namespace

BENCHMARK(BM_BaselineStdWalk)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FloatClassChain)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnsignedBoundChain)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FloatClassShallow);
BENCHMARK(BM_ResetAfterSmallQuery)->Arg(1000)->Arg(100000);
BENCHMARK_MAIN();

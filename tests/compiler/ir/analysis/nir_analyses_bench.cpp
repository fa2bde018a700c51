// Dominance and live values of one long function body: the cost per block at 1,000 and
// 10,000 blocks (linear means the same), against a plain baseline in the same run, a walk
// that copies every block's predecessors into a std::vector.
#include <benchmark/benchmark.h>

#include <vector>

#include "compiler/ir/analysis/nir_liveness.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"

namespace {

// b0; then `n` ifs in a row, each arm adding to a running value that a phi merges.
struct long_body {
   // Parent of the shader's memory; the destructor frees this one context.
   void *ctx;
   nir_shader_ir *shader;
   nir_func_body *impl;
   // Kept as a member because the shader is created with its address, which must stay valid for as
   // long as the shader is used.
   nir_compiler_options options = {};

   explicit long_body(unsigned ifs)
   {
      ctx = memctx_create(nullptr);
      shader = nir_shader_ir_create(ctx, ZORN_SHADER_COMPUTE, &options);
      nir_func_record *fn = nir_shader_add_function(shader, "main");
      fn->is_entrypoint = 1;
      impl = nir_function_make_impl(fn);
      nir_bblock *b = nir_impl_entry_block(impl);
      nir_load_const_insn *c = nir_load_const_alloc(shader, 1, 32);
      c->value[0].u32 = 1;
      nir_instr_place_at_cursor(nir_insert_after_block, b, &c->insn);
      // One condition serves all the ifs: the analyses measured here depend on the shape of the
      // graph and the uses, not on its value.
      nir_load_const_insn *cond = nir_load_const_alloc(shader, 1, 1);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &cond->insn);
      nir_value *running = &c->def;
      // Each if adds three blocks: two arms and the block after it. With the entry block, n ifs
      // make 1 + 3n blocks, which is why the benchmarks divide by 3: 1000 / 3 = 333 ifs give
      // exactly 1000 blocks.
      for (unsigned k = 0; k < ifs; k++) {
         nir_if_node *nif = nir_if_node_create(shader);
         nif->condition.value = &cond->def;
         nir_cf_node_insert_at(nir_insert_after_block, b, &nif->cf);
         nir_bblock *t = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&nif->then_list)));
         nir_bblock *e = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&nif->else_list)));
         nir_alu_insn *add = nir_alu_alloc(shader, nir_op_iadd);
         add->src[0].src.value = running;
         add->src[1].src.value = &c->def;
         nir_value_setup(&add->insn, &add->def, 1, 32);
         nir_instr_place_at_cursor(nir_insert_after_block, t, &add->insn);
         // Moving on to the block behind the if chains the ifs in a row instead of nesting them.
         b = nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&nif->cf.link)));
         nir_phi_insn *phi = nir_phi_alloc(shader);
         nir_value_setup(&phi->insn, &phi->def, 1, 32);
         nir_phi_push_src(phi, t, &add->def);
         // The else arm passes the old value through unchanged, so that value is live across this
         // arm as well.
         nir_phi_push_src(phi, e, running);
         // Phis must stand ahead of the other instructions of their block.
         nir_instr_place_at_cursor(nir_insert_before_block, b, &phi->insn);
         running = &phi->def;
      }
   }
   ~long_body() { memctx_free(ctx); }
};

void BM_Dominance(benchmark::State &state)
{
   long_body body((unsigned)state.range(0) / 3);
   for (auto _ : state) {
      // Marks all metadata stale; otherwise the second iteration would find the dominators valid
      // and time almost nothing.
      body.impl->valid_md = 0;
      nir_impl_ensure_metadata(body.impl, nir_md_dominators | nir_md_dom_lca);
   }
   // The two flags together yield time / (iterations * blocks): an iteration of 50 us over 1000
   // blocks shows as 50 ns.
   state.counters["time_per_block"] = benchmark::Counter(
      (double)state.range(0), benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
}

void BM_Liveness(benchmark::State &state)
{
   long_body body((unsigned)state.range(0) / 3);
   // Numbered once ahead of the timed loop, so the cost of numbering is not charged to liveness.
   nir_impl_ensure_metadata(body.impl, nir_md_block_numbers);
   for (auto _ : state) {
      // Keeps the block numbers and drops the live values, which forces them to be computed anew.
      body.impl->valid_md = nir_md_block_numbers;
      nir_impl_ensure_metadata(body.impl, nir_md_live_values);
      nir_impl_settle_metadata(true, body.impl, nir_md_block_numbers);
   }
   state.counters["time_per_block"] = benchmark::Counter(
      (double)state.range(0), benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
}

void BM_BaselineWalk(benchmark::State &state)
{
   long_body body((unsigned)state.range(0) / 3);
   for (auto _ : state) {
      // Built afresh in each iteration, so the baseline includes the vector's growth.
      std::vector<nir_bblock *> preds;
      for (nir_bblock *b = nir_impl_entry_block(body.impl); b; b = nir_block_walk_next(b))
         for (uint32_t i = 0; i < nir_block_pred_count(b); i++)
            preds.push_back(nir_block_pred(b, i));
      // Keeps the compiler from discarding the walk as unused.
      benchmark::DoNotOptimize(preds.data());
   }
   state.counters["time_per_block"] = benchmark::Counter(
      (double)state.range(0), benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
}

BENCHMARK(BM_BaselineWalk)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Dominance)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Liveness)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();

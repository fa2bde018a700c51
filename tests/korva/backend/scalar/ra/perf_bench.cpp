// The performance estimate of a program of tens of thousands of instructions in thousands of
// blocks, against one walk over the same instructions reading what the model reads first, in
// the same run; generation 8, SIMD16. The estimate allocates its block array and nothing else.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_allocations.h"
#include "korva/backend/scalar/ra/pav_perf.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "visitor_fixture.h"

namespace {

// repeats x (mov, mad, cmp, if, sqrt, sampler message, endif, do, add, mul, while): eleven
// instructions and five blocks per repeat, over general registers as after allocation.
std::unique_ptr<visitor_fixture> build(int repeats) {
  auto f = std::make_unique<visitor_fixture>("gen80", ZORN_SHADER_COMPUTE);
  f->make(16);
  pav_scalar_reg null_f;
  pav_scalar_reg_from_hw(&null_f, pav_null_reg());
  for (int i = 0; i < repeats; i++) {
    const unsigned a = 2 + unsigned(i) % 40 * 2, b = 4 + unsigned(i + 7) % 40 * 2;
    f->emit(PAV_OPCODE_MOV, grf(a), {grf(b)});
    f->emit(PAV_OPCODE_MAD, grf(b), {grf(a), grf(a + 1), grf(b + 1)});
    f->emit(PAV_OPCODE_CMP, null_f, {grf(a), grf(b)})->cond_mod = PAV_CONDITIONAL_L;
    f->emit(PAV_OPCODE_IF, pav_bad_reg, {})->predicate = PAV_PREDICATE_NORMAL;
    f->emit(PAV_OPCODE_SQRT, grf(a), {grf(b)});
    pav_scalar_insn *tex = f->emit(PAV_OPCODE_TEX, grf(90), {grf(a)});
    tex->size_written = 8 * 32;
    f->emit(PAV_OPCODE_ENDIF, pav_bad_reg, {});
    f->emit(PAV_OPCODE_DO, pav_bad_reg, {});
    f->emit(PAV_OPCODE_ADD, grf(a), {grf(a), grf(90)});
    f->emit(PAV_OPCODE_MUL, grf(b), {grf(a), grf(b)});
    f->emit(PAV_OPCODE_WHILE, pav_bad_reg, {})->predicate = PAV_PREDICATE_NORMAL;
  }
  pav_backend_shader_ensure_cfg(f->v);
  return f;
}

int64_t insn_count(const pav_fs_visitor *v) {
  return v->cfg->blocks[v->cfg->num_blocks - 1]->end_ip + 1;
}

void BM_perf_estimate(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    pav_perf_estimate e;
    pav_scalar_perf_analysis_init(&e, f->v);
    benchmark::DoNotOptimize(e.latency);
    pav_perf_analysis_destroy(&e);
  }
  const uint64_t allocations = g_allocations.load() - before;
  state.counters["allocs_per_estimate"] =
      double(allocations) / double(state.iterations() ? state.iterations() : 1);
#ifdef BENCH_COUNTS_MALLOC
  if (allocations != uint64_t(state.iterations()))
    state.SkipWithError("an estimate allocated more than its block array");
#endif
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// One walk over every instruction of every block, reading the opcode and the operands' files,
// numbers and types, as the model's first look at an instruction does.
void BM_one_walk(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  const pav_cfg *cfg = f->v->cfg;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int b = 0; b < cfg->num_blocks; b++)
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l;
           l = nir_seq_link_next(l)) {
        const auto *insn = static_cast<const pav_scalar_insn *>(l);
        sum += insn->opcode + insn->dst.hw.nr + insn->dst.hw.type + insn->size_written;
        for (unsigned n = 0; n < insn->sources; n++)
          sum += insn->src[n].hw.nr + insn->src[n].hw.file;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// 2500 and 5000 repeats: about 27 000 and 55 000 instructions in 12 500 and 25 000 blocks.
BENCHMARK(BM_perf_estimate)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_one_walk)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

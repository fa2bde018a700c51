// Emulated lanes per second on korva-sim's execution units against a plain C++ loop doing the
// same arithmetic, in one run: a SIMD16 loop of float multiply-adds and integer adds with its
// compare and WHILE, emulated, and the same loop over sixteen lanes on the host.
#include <benchmark/benchmark.h>

#include "eu_fixture.h"

namespace {

constexpr uint32_t ITERATIONS = 256;
// Instructions the loop body executes per iteration (mad, add, add, cmp, while).
constexpr uint32_t BODY = 5;

pav_hw_reg f16(unsigned nr) { return pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, nr, 0); }
pav_hw_reg ud16(unsigned nr) { return pav_retype(f16(nr), PAV_TYPE_UD); }

// g2:g3 take x * 1.0001 + 0.5 each iteration, g6:g7 count the iterations.
void assemble(eu_bench &b)
{
   pav_eu_default_exec_size(&b.p, 4);
   pav_eu_emit_mov(&b.p, ud16(6), pav_imm_ud(0));
   pav_eu_emit_do(&b.p, 4);
   pav_eu_emit_mul(&b.p, f16(2), f16(2), pav_imm_f(1.0001f));
   pav_eu_emit_add(&b.p, f16(2), f16(2), pav_imm_f(0.5f));
   pav_eu_emit_add(&b.p, ud16(6), ud16(6), pav_imm_ud(1));
   pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_L, ud16(6), pav_imm_ud(ITERATIONS));
   pav_eu_default_predicate(&b.p, 1);
   pav_eu_emit_while(&b.p);
   pav_eu_default_predicate(&b.p, 0);
   b.end_thread();
   pav_eu_patch_jump_targets(&b.p, 0);
   pav_eu_compact_program(&b.p, 0, nullptr);
}

void BM_emulated_lanes(benchmark::State &state)
{
   const int verx10 = (int)state.range(0);
   uint64_t lanes = 0;
   for (auto _ : state) {
      state.PauseTiming();
      eu_bench b(verx10, 16, 0xffff);
      assemble(b);
      state.ResumeTiming();
      const std::string error = b.run(1u << 30, false);
      if (!error.empty()) {
         state.SkipWithError(error.c_str());
         return;
      }
      benchmark::DoNotOptimize(b.t.grf);
      lanes += 16ull * BODY * ITERATIONS;
   }
   state.counters["lanes"] = benchmark::Counter((double)lanes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_emulated_lanes)->Arg(70)->Arg(80);

// The same arithmetic over sixteen lanes in plain C++: the baseline.
void BM_host_lanes(benchmark::State &state)
{
   uint64_t lanes = 0;
   for (auto _ : state) {
      float x[16] = {};
      uint32_t n[16] = {};
      bool go[16];
      for (uint32_t i = 0; i < ITERATIONS; i++) {
         for (int l = 0; l < 16; l++) {
            x[l] = x[l] * 1.0001f;
            x[l] = x[l] + 0.5f;
            n[l] = n[l] + 1;
            go[l] = n[l] < ITERATIONS;
         }
         benchmark::DoNotOptimize(go);
         benchmark::ClobberMemory();
      }
      benchmark::DoNotOptimize(x);
      lanes += 16ull * BODY * ITERATIONS;
   }
   state.counters["lanes"] = benchmark::Counter((double)lanes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_host_lanes);

} // namespace

BENCHMARK_MAIN();

// The compute entry's preparations of a 64-invocation kernel that reads no value of its width, for
// SIMD8 and SIMD16 as the entry makes them (SIMD8's made on the request's shader itself, SIMD16
// given SIMD8's) against preparing each width on a copy of the request's shader, in the same run;
// generation 8. Each round starts from a copy of the shader of its own, as a compile has.
#include <benchmark/benchmark.h>

#include "backend_devices.h"
#include "compiler/ir/nir_clone.h"
#include "corpus_driver_prep.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "util/mem/memctx.h"
#include "widthless_comp.spv.h"

namespace {

void prepare_widths(benchmark::State &state, bool shared) {
  korva_device_info devinfo = backend_devinfo(80, 0, true, true);
  void *ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(ctx, &devinfo);
  nir_shader_ir *nir =
      corpus_driver_prepared(widthless_comp, sizeof(widthless_comp), ZORN_SHADER_COMPUTE, compiler, 0);
  if (!nir) {
    state.SkipWithError("the kernel does not translate");
    memctx_free(ctx);
    return;
  }
  memctx_reparent(ctx, nir);
  nir->info.api_subgroup_size = 16; // as the driver fixes it for SPIR-V before 1.6
  pav_cs_program_key key = {};
  for (auto _ : state) {
    void *work = memctx_create(nullptr);
    nir_shader_ir *own = nir_shader_clone(work, nir);
    if (shared) {
      pav_cs_preparations p = {compiler, &key, own, work, false};
      benchmark::DoNotOptimize(pav_cs_prepared_for_width(&p, 8, 2));
      benchmark::DoNotOptimize(pav_cs_prepared_for_width(&p, 16, 0));
    } else {
      for (unsigned width : {8u, 16u})
        benchmark::DoNotOptimize(pav_cs_prepare_for_width(compiler, &key, own, work, width, false));
    }
    memctx_free(work);
  }
  memctx_free(ctx);
}

void BM_CsPreparationsShared(benchmark::State &state) { prepare_widths(state, true); }
void BM_CsPreparedPerWidth(benchmark::State &state) { prepare_widths(state, false); }

BENCHMARK(BM_CsPreparationsShared);
BENCHMARK(BM_CsPreparedPerWidth);

} // namespace

BENCHMARK_MAIN();

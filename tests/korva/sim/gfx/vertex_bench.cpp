// Vertices per second of a draw on korva-sim whose vertex shader does real work: 65,536 vertices
// of a triangle list through a SIMD8 kernel of 16 or 64 rounds of a multiply and an add on each
// component (about 140 or 520 instructions a thread), with korva-sim's hardware threads on 1 and
// on 8 host threads (the ratio of the two in one run is what running the threads ahead in batches
// gains; the triangles after the vertex stage are set up in order on one host thread).
#include <benchmark/benchmark.h>

#include "korva/sim/eu/eu_host_threads.h"
#include "vertex_fixture.h"

using namespace vertex_test;

namespace {

constexpr uint32_t VERTICES = 65536;

void BM_vertex_shader_draw(benchmark::State &state)
{
   setup s;
   s.topology = 4;
   s.vertex_count = VERTICES;
   s.buffers[0].bytes = 16 * 1024;
   s.buffers[0].pitch = 0; // every vertex reads the same element: the draw is the shader's work
   s.vertex_data = bytes_of<float>({0.5f, 1.5f, 2.5f, 3.5f});
   s.vs = simd8_arithmetic((uint32_t)state.range(1));
   ksim_set_host_threads((uint32_t)state.range(0));
   uint64_t vertices = 0;
   for (auto _ : state) {
      vertex_run r;
      run_vertices(r, s, 1ull << 32);
      if (!r.ok) {
         state.SkipWithError(r.w.error.c_str());
         break;
      }
      vertices += VERTICES;
   }
   ksim_set_host_threads(0);
   state.counters["vertices"] = benchmark::Counter((double)vertices, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_vertex_shader_draw)
   ->ArgNames({"threads", "rounds"})
   ->Args({1, 16})
   ->Args({8, 16})
   ->Args({1, 64})
   ->Args({8, 64})
   ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();

// Vertices per second of a draw on korva-sim whose vertex shader does real work: 65,536 vertices
// of a triangle list through a SIMD8 kernel of 16 or 64 rounds of a multiply and an add on each
// component (about 140 or 520 instructions a thread), with korva-sim's hardware threads on 1 and
// on 8 host threads (the ratio of the two in one run is what running the threads ahead in batches
// gains, the triangles after the vertex stage set up beside them). The geometry-shader draw runs
// the same vertices through a SIMD8 geometry shader of 64 rounds a triangle (about 270
// instructions a thread of eight triangles) after a vertex shader of none, on 1 and 8 host
// threads: the ratio is what running the geometry threads ahead gains. The tessellated draw is
// of 2,048 instances of one patch of four control points, each through a vertex shader of 160
// rounds (about 1,300 instructions a thread), a hull shader of 16 rounds and a domain shader
// that makes the patch's isolines, on 1 and 8 host threads: the ratio is what running the
// draw's instances at the same time gains.
#include <benchmark/benchmark.h>

#include "korva/sim/eu/eu_host_threads.h"
#include "vertex_fixture.h"

using namespace vertex_test;

namespace {

constexpr uint32_t VERTICES = 65536;

// The draw's VERTICES vertices of a triangle list, every one reading the same element: the draw
// is the shaders' work.
setup triangle_list()
{
   setup s;
   s.topology = 4;
   s.vertex_count = VERTICES;
   s.buffers[0].bytes = 16 * 1024;
   s.buffers[0].pitch = 0;
   s.vertex_data = bytes_of<float>({0.5f, 1.5f, 2.5f, 3.5f});
   return s;
}

// Draws s again and again at `threads` host threads, counting `per_draw` of `what` a draw. The
// batch and its kernels are packed once, as a program's recorded commands are: each draw is the
// simulated machine's run of them from its first state, and reads its memory without writing it.
void run_draws(benchmark::State &state, const setup &s, uint32_t threads, const char *what, uint64_t per_draw)
{
   ksim_set_host_threads(threads);
   uint64_t done = 0;
   vertex_run r;
   pack_vertices(r, s);
   const auto packed = r.mem.buffers;
   for (auto _ : state) {
      r.m = korva_sim_cs_machine{};
      r.w = korva_sim_cs_walk{};
      run_packed(r, 1ull << 32);
      if (!r.ok) {
         state.SkipWithError(r.w.error.c_str());
         break;
      }
      done += per_draw;
   }
   if (r.mem.buffers != packed)
      state.SkipWithError("a draw wrote its memory: the draws after it read other inputs");
   ksim_set_host_threads(0);
   state.counters[what] = benchmark::Counter((double)done, benchmark::Counter::kIsRate);
}

void BM_vertex_shader_draw(benchmark::State &state)
{
   setup s = triangle_list();
   s.vs = simd8_arithmetic((uint32_t)state.range(1));
   run_draws(state, s, (uint32_t)state.range(0), "vertices", VERTICES);
}
BENCHMARK(BM_vertex_shader_draw)
   ->ArgNames({"threads", "rounds"})
   ->Args({1, 16})
   ->Args({8, 16})
   ->Args({1, 64})
   ->Args({8, 64})
   ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_geometry_shader_draw(benchmark::State &state)
{
   setup s = triangle_list();
   s.vs = simd8_arithmetic(0);
   geometry_points(s, 64);
   run_draws(state, s, (uint32_t)state.range(0), "triangles", VERTICES / 3);
}
BENCHMARK(BM_geometry_shader_draw)
   ->ArgNames({"threads"})
   ->Arg(1)
   ->Arg(8)
   ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_tessellated_instanced_draw(benchmark::State &state)
{
   constexpr uint32_t INSTANCES = 2048;
   setup s = triangle_list();
   s.vertex_count = 4;
   s.instance_count = INSTANCES;
   s.vs = simd8_arithmetic(160);
   tessellated_isolines(s, 4, 1, 16);
   run_draws(state, s, (uint32_t)state.range(0), "patches", INSTANCES);
}
BENCHMARK(BM_tessellated_instanced_draw)
   ->ArgNames({"threads"})
   ->Arg(1)
   ->Arg(8)
   ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();

// Filled pixels per second of korva-sim's pixel pipeline against memset of the same bytes, in
// one run: a 256x256 rectangle of a linear R32G32B32A32 target cleared by a SIMD16 pixel shader
// that sends one replicated-data render-target write (as the driver's clears do), a triangle
// covering the whole 256x256 target through a 20-instruction SIMD16 pixel shader (its edges
// tested at every pixel of its bounding box, half of which it covers), and the same 1 MiB set by
// memset.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "../eu/eu_fixture.h"
#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/gfx/raster.h"

namespace {

constexpr uint32_t SIZE = 256, BYTES = SIZE * SIZE * 16;
constexpr uint64_t KERNEL = 0x10000, SURFACES = 0x20000, TARGET = 0x100000;

struct gpu {
   std::vector<uint8_t> kernel, target = std::vector<uint8_t>(BYTES);
   uint32_t table[1] = {0x40};
};

bool read(void *user, uint64_t a, uint32_t *out, uint32_t n)
{
   gpu &g = *(gpu *)user;
   if (a >= KERNEL && a + 4ull * n <= KERNEL + g.kernel.size()) {
      memcpy(out, g.kernel.data() + (a - KERNEL), 4ull * n);
      return true;
   }
   if (a == SURFACES && n == 1) {
      out[0] = g.table[0];
      return true;
   }
   if (a >= TARGET && a + 4ull * n <= TARGET + BYTES) {
      memcpy(out, g.target.data() + (a - TARGET), 4ull * n);
      return true;
   }
   return false;
}

bool write(void *user, uint64_t a, const uint32_t *in, uint32_t n)
{
   gpu &g = *(gpu *)user;
   if (a < TARGET || a + 4ull * n > TARGET + BYTES)
      return false;
   memcpy(g.target.data() + (a - TARGET), in, 4ull * n);
   return true;
}

bool surface(void *, uint64_t, ksim_eu_surface *out, std::string *)
{
   *out = ksim_eu_surface{};
   out->type = 1;
   out->format = QSF_FORMAT_R32G32B32A32_FLOAT;
   out->base = TARGET;
   out->width = out->height = SIZE - 1;
   out->pitch = SIZE * 16 - 1;
   return true;
}

// The clear kernel: red, green, blue and alpha in g20.0-3, one replicated write, the end;
// `work` arithmetic instructions on g22-g23 before the write.
std::vector<uint8_t> clear_kernel(const ksim_eu_device &dev, uint32_t work = 0)
{
   eu_bench b(dev.info.verx10, 16);
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 2);
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_mov(&b.p, pav_retype(pav_vec1_grf(20, 0), PAV_TYPE_UD), pav_imm_ud(0x3f800000));
   pav_eu_pop_state(&b.p);
   for (uint32_t i = 0; i < work; i++)
      pav_eu_emit_add(&b.p, pav_retype(pav_vec8_grf(22, 0), PAV_TYPE_F), pav_retype(pav_vec8_grf(22, 0), PAV_TYPE_F),
                      pav_imm_f(1.0f));
   pav_eu_default_exec_size(&b.p, 4);
   pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_null_reg(), 1, 0, 1, 0, true, true,
                        false);
   pav_eu_compact_program(&b.p, 0, nullptr);
   return std::vector<uint8_t>((const uint8_t *)b.p.store, (const uint8_t *)b.p.store + b.p.next_insn_offset);
}

// Draws the rectangle or triangle set up by `place` with the kernel, once per iteration.
void fill(benchmark::State &state, uint32_t work, void (*place)(ksim_raster_rect *))
{
   static ksim_eu_device dev;
   static bool ready = false;
   if (!ready) {
      ksim_eu_device_init(&dev, (int)state.range(0));
      ready = true;
   }
   gpu g;
   g.kernel = clear_kernel(dev, work);
   ksim_raster_rect r;
   r.eu.device = &dev;
   r.eu.read = read;
   r.eu.write = write;
   r.eu.user = &g;
   r.eu.surface_base = r.eu.binding_table = SURFACES;
   r.eu.surface = surface;
   // The same memory as a memory map, as an execbuffer's run reaches it.
   const korva_sim_cs_span spans[3] = {
      {KERNEL, KERNEL + g.kernel.size(), g.kernel.data()},
      {SURFACES, SURFACES + 4, (uint8_t *)g.table},
      {TARGET, TARGET + BYTES, g.target.data()},
   };
   const korva_sim_cs_memory_map map{spans, 3};
   r.eu.map = &map;
   r.ps.simd16 = true;
   r.ps.kernel[0] = KERNEL;
   r.ps.grf_start[0] = 2;
   place(&r);
   uint64_t pixels = 0;
   for (auto _ : state) {
      uint64_t budget = UINT64_MAX;
      ksim_raster_stats stats;
      std::string error;
      if (!ksim_raster_rect_draw(r, &budget, &stats, &error)) {
         state.SkipWithError(error.c_str());
         return;
      }
      benchmark::DoNotOptimize(g.target.data());
      pixels += stats.pixels;
   }
   state.counters["pixels"] = benchmark::Counter((double)pixels, benchmark::Counter::kIsRate);
   state.SetBytesProcessed((int64_t)(pixels * 16));
}
void BM_rectangle_fill(benchmark::State &state)
{
   fill(state, 0, [](ksim_raster_rect *r) {
      const float corners[3][2] = {{SIZE, SIZE}, {0, SIZE}, {0, 0}};
      for (int v = 0; v < 3; v++)
         r->corner[v].x = corners[v][0], r->corner[v].y = corners[v][1];
   });
}
BENCHMARK(BM_rectangle_fill)->Arg(80);

// A triangle whose right angle is the target's upper-left corner and whose legs are twice the
// target's size: it covers every pixel, through a shader of 20 instructions (the colour, 18
// additions, the write).
void BM_full_screen_triangle(benchmark::State &state)
{
   fill(state, 18, [](ksim_raster_rect *r) {
      const float corners[3][2] = {{0, 0}, {2 * SIZE, 0}, {0, 2 * SIZE}};
      for (int v = 0; v < 3; v++)
         r->corner[v].x = corners[v][0], r->corner[v].y = corners[v][1];
      r->clip_x1 = r->clip_y1 = SIZE;
      ksim_raster_triangle_setup(r);
   });
}
BENCHMARK(BM_full_screen_triangle)->Arg(80);

// The same bytes set by memset: the baseline.
void BM_memset_fill(benchmark::State &state)
{
   std::vector<uint8_t> target(BYTES);
   uint64_t pixels = 0;
   for (auto _ : state) {
      memset(target.data(), 0x3f, BYTES);
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
      pixels += SIZE * SIZE;
   }
   state.counters["pixels"] = benchmark::Counter((double)pixels, benchmark::Counter::kIsRate);
   state.SetBytesProcessed((int64_t)(pixels * 16));
}
BENCHMARK(BM_memset_fill);

} // namespace

BENCHMARK_MAIN();

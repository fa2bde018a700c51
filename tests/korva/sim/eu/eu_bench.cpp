// Emulated lanes per second on korva-sim's execution units against a plain C++ loop doing the
// same arithmetic, in one run: a SIMD16 loop of float multiply-adds and integer adds with its
// compare and WHILE, emulated, and the same loop over sixteen lanes on the host; and a dispatch
// of many SIMD16 threads whose kernel loads a float per lane from a buffer, works on it, adds a
// texel the sampler fetches and stores the sum, against a host loop computing the same values
// (checked equal before timing), its thread groups on 1 to 8 host threads, the memory reached
// through a memory map as an execbuffer's run reaches it, and the same threads' work written out
// in plain C++ over a register file (what a perfect translation could reach); and the pool of host threads handing
// out runs of short jobs, against the same jobs on one host thread.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "eu_dispatch_fixture.h"
#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_host_threads.h"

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

// The dispatch: GROUPS groups of one SIMD16 thread; lane i of the run (group * 16 + lane) reads
// in[i], takes it through STEPS multiplies and adds, samples the 16x1 RGBA8 texture at the
// lane's texel centre (nearest) and stores the sum of the value and the texel's red at out[i].
constexpr uint32_t GROUPS = 1024, LANES = GROUPS * 16, STEPS = 4, TEXELS = 16;
constexpr uint32_t IN_OFFSET = 0, OUT_OFFSET = 0x10000;

float lane_input(uint32_t i) { return (float)(i % 977) * 0.25f; }
uint8_t texel_red(uint32_t x) { return (uint8_t)(x * 17); }

struct kernel_dispatch {
   dispatch_bench b{80, 16};
   korva_sim_cs_span span{BASE, BASE + MEM, nullptr};
   korva_sim_cs_memory_map map{&span, 1};

   kernel_dispatch()
   {
      b.buffer(1, IN_OFFSET, LANES * 4);
      b.buffer(3, OUT_OFFSET, LANES * 4);
      for (uint32_t i = 0; i < LANES; i++) {
         const float f = lane_input(i);
         memcpy(&b.dw(IN_OFFSET + 4 * i), &f, 4);
      }
      // Binding-table entry 2: the texture, linear at IMAGES.
      ksim_eu_surface tex;
      tex.type = 1;
      tex.format = QSF_FORMAT_R8G8B8A8_UNORM;
      tex.base = IMAGES;
      tex.width = TEXELS - 1;
      tex.height = 0;
      tex.pitch = TEXELS * 4 - 1;
      const uint32_t state = 0x1000 + 0x40 * 2;
      memcpy(b.at(SURFACES) + 4 * 2, &state, 4);
      b.states[SURFACES + state] = tex;
      for (uint32_t x = 0; x < TEXELS; x++) {
         const uint8_t px[4] = {texel_red(x), 0, 0, 255};
         memcpy(b.at(IMAGES) + 4 * x, px, 4);
      }
      b.d.sampler = [](void *, uint64_t, ksim_eu_sampler *out, std::string *) {
         *out = ksim_eu_sampler{};
         out->address[0] = out->address[1] = out->address[2] = 2; // clamp
         return true;
      };
      b.d.groups[0] = GROUPS;
      b.d.cycle_limit = UINT64_MAX;
      span.host = b.mem.data();
      b.d.map = &map;

      pav_hw_reg f10 = pav_retype(ud(10, 16), PAV_TYPE_F);
      b.lane_ids(10);
      // The lane's byte offset in g12.
      pav_eu_emit_mul(&b.p, ud(20, 16), g0_dw(1), pav_imm_ud(16));
      pav_eu_emit_add(&b.p, ud(12, 16), ud(20, 16), ud(10, 16));
      pav_eu_emit_shl(&b.p, ud(12, 16), ud(12, 16), pav_imm_ud(2));
      pav_eu_emit_untyped_surface_read(&b.p, ud(30, 16), ud(12, 16), pav_imm_ud(1), 2, 1);
      const pav_hw_reg x = pav_retype(ud(30, 16), PAV_TYPE_F);
      for (uint32_t k = 0; k < STEPS; k++) {
         pav_eu_emit_mul(&b.p, x, x, pav_imm_f(1.0001f));
         pav_eu_emit_add(&b.p, x, x, pav_imm_f(0.5f));
      }
      // u = (lane + 0.5) / 16 in g40, v = 0.5 in g42.
      const pav_hw_reg u = pav_retype(ud(40, 16), PAV_TYPE_F), v = pav_retype(ud(42, 16), PAV_TYPE_F);
      pav_eu_emit_mov(&b.p, f10, ud(10, 16));
      pav_eu_emit_add(&b.p, u, f10, pav_imm_f(0.5f));
      pav_eu_emit_mul(&b.p, u, u, pav_imm_f(1.0f / TEXELS));
      pav_eu_emit_mov(&b.p, v, pav_imm_f(0.5f));
      pav_eu_emit_sampler_message(&b.p, ud(50, 16), -1, ud(40, 16), 2, 0, 0, 8, 4, false, 2, 0);
      // out = x + red: address g12 (kept), data g14.
      pav_eu_emit_add(&b.p, pav_retype(ud(14, 16), PAV_TYPE_F), x, pav_retype(ud(50, 16), PAV_TYPE_F));
      untyped_write(&b.p, &b.dev.info, ud(12, 16), 3, 16);
      b.end_thread();
      pav_eu_patch_jump_targets(&b.p, 0);
      pav_eu_compact_program(&b.p, 0, nullptr);
      memcpy(b.mem.data(), b.p.store, b.p.next_insn_offset);
   }

   std::string run(uint64_t *cycles)
   {
      std::string error;
      return ksim_eu_dispatch_run(b.d, cycles, &error) ? "" : error;
   }
};

// The same values on the host.
void host_kernel(const float *in, float *out)
{
   for (uint32_t g = 0; g < GROUPS; g++)
      for (uint32_t l = 0; l < 16; l++) {
         const uint32_t i = g * 16 + l;
         float x = in[i];
         for (uint32_t k = 0; k < STEPS; k++) {
            x = x * 1.0001f;
            x = x + 0.5f;
         }
         const float u = ((float)l + 0.5f) * (1.0f / TEXELS);
         const uint32_t texel = (uint32_t)(u * TEXELS);
         out[i] = x + (float)texel_red(texel) / 255.0f;
      }
}

void BM_eu_kernel_dispatch(benchmark::State &state)
{
   ksim_set_host_threads((uint32_t)state.range(0));
   kernel_dispatch k;
   uint64_t cycles = 0;
   std::string error = k.run(&cycles);
   std::vector<float> in(LANES), want(LANES);
   memcpy(in.data(), &k.b.dw(IN_OFFSET), LANES * 4);
   host_kernel(in.data(), want.data());
   if (error.empty() && memcmp(want.data(), &k.b.dw(OUT_OFFSET), LANES * 4) != 0)
      error = "the dispatch's values differ from the host loop's";
   if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
   }
   for (auto _ : state) {
      if (!(error = k.run(&cycles)).empty()) {
         state.SkipWithError(error.c_str());
         return;
      }
      benchmark::DoNotOptimize(k.b.mem.data());
   }
   state.counters["lanes"] = benchmark::Counter((double)state.iterations() * LANES, benchmark::Counter::kIsRate);
   state.counters["instructions"] = (double)cycles;
   ksim_set_host_threads(0);
}
BENCHMARK(BM_eu_kernel_dispatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The host loop: the baseline.
void BM_eu_kernel_host(benchmark::State &state)
{
   std::vector<float> in(LANES), out(LANES);
   for (uint32_t i = 0; i < LANES; i++)
      in[i] = lane_input(i);
   for (auto _ : state) {
      host_kernel(in.data(), out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
   }
   state.counters["lanes"] = benchmark::Counter((double)state.iterations() * LANES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_eu_kernel_host);

// The floor a translation could reach: the dispatch's threads' work as plain C++ over a register
// file of sixteen-lane registers in memory, instruction by instruction as the kernel does it (the
// lane ids and the read of g0, the address arithmetic, the load through the buffer's bounds, the
// multiplies and adds, the texture coordinates, the nearest sampler's texel of each coordinate,
// clamped, its four 8-bit channels converted to floats, the add and the store through the
// buffer's bounds), without decoding, dispatching or reaching a message's handler.
// The register file's dwords read as floats and words as well as dwords.
typedef float alias_float [[gnu::may_alias]];
typedef uint16_t alias_word [[gnu::may_alias]];
struct floor_thread {
   // Registers of sixteen lanes (a SIMD16 operand's two hardware registers), by the kernel's first
   // register number of each.
   alignas(64) uint32_t grf[128][8];
   uint32_t *r(unsigned nr) { return grf[nr]; }
   alias_float *f(unsigned nr) { return (alias_float *)grf[nr]; }
};

// One buffer of the floor's binding table: its bytes and their count.
struct floor_buffer {
   uint8_t *bytes;
   uint32_t size;
};

void floor_kernel(floor_thread &t, const floor_buffer in, const floor_buffer out, const uint8_t *texels)
{
   for (uint32_t g = 0; g < GROUPS; g++) {
      // The payload: the group's X id in g0.1.
      memset(t.grf[0], 0, 32);
      t.grf[0][1] = g;
      alias_word *w = (alias_word *)t.r(12);
      for (uint32_t l = 0; l < 8; l++)
         w[l] = (uint16_t)l;
      for (uint32_t l = 0; l < 8; l++)
         t.r(10)[l] = w[l];
      for (uint32_t l = 0; l < 8; l++)
         t.r(11)[l] = t.r(10)[l] + 8;
      for (uint32_t l = 0; l < 16; l++)
         t.r(20)[l] = t.grf[0][1] * 16;
      for (uint32_t l = 0; l < 16; l++)
         t.r(12)[l] = t.r(20)[l] + t.r(10)[l];
      for (uint32_t l = 0; l < 16; l++)
         t.r(12)[l] <<= 2;
      // The untyped read: a lane past the buffer reads 0.
      for (uint32_t l = 0; l < 16; l++) {
         const uint32_t a = t.r(12)[l];
         uint32_t v = 0;
         if (a <= in.size - 4)
            memcpy(&v, in.bytes + a, 4);
         t.r(30)[l] = v;
      }
      for (uint32_t k = 0; k < STEPS; k++) {
         for (uint32_t l = 0; l < 16; l++)
            t.f(30)[l] *= 1.0001f;
         for (uint32_t l = 0; l < 16; l++)
            t.f(30)[l] += 0.5f;
      }
      for (uint32_t l = 0; l < 16; l++)
         t.f(10)[l] = (float)t.r(10)[l];
      for (uint32_t l = 0; l < 16; l++)
         t.f(40)[l] = t.f(10)[l] + 0.5f;
      for (uint32_t l = 0; l < 16; l++)
         t.f(40)[l] *= 1.0f / TEXELS;
      for (uint32_t l = 0; l < 16; l++)
         t.f(42)[l] = 0.5f;
      // The sampler, nearest with clamped coordinates on the 16x1 level: each lane's texel (its
      // coordinates times the level's extent, rounded toward zero, which clamping to the level
      // makes the floor) read as a dword, then its four 8-bit channels converted to floats in
      // g50, g52, g54 and g56.
      uint32_t texel[16];
      for (uint32_t l = 0; l < 16; l++) {
         const int32_t x = (int32_t)(t.f(40)[l] * (float)TEXELS), y = (int32_t)(t.f(42)[l] * 1.0f);
         const uint32_t cx = x < 0 ? 0 : x > (int32_t)TEXELS - 1 ? TEXELS - 1 : (uint32_t)x;
         const uint32_t cy = y < 0 ? 0 : y > 0 ? 0 : (uint32_t)y;
         memcpy(&texel[l], texels + cy * TEXELS * 4 + 4 * cx, 4);
      }
      for (uint32_t c = 0; c < 4; c++)
         for (uint32_t l = 0; l < 16; l++)
            t.f(50 + 2 * c)[l] = (float)(int32_t)(texel[l] >> 8 * c & 0xff) / 255.0f;
      for (uint32_t l = 0; l < 16; l++)
         t.f(14)[l] = t.f(30)[l] + t.f(50)[l];
      // The untyped write: a lane past the buffer writes nothing.
      for (uint32_t l = 0; l < 16; l++) {
         const uint32_t a = t.r(12)[l];
         if (a <= out.size - 4)
            memcpy(out.bytes + a, &t.r(14)[l], 4);
      }
      memcpy(t.grf[127], t.grf[0], 32);
      benchmark::ClobberMemory();
   }
}

void BM_eu_kernel_floor(benchmark::State &state)
{
   std::vector<uint8_t> in(LANES * 4), out(LANES * 4), texels(TEXELS * 4);
   for (uint32_t i = 0; i < LANES; i++) {
      const float f = lane_input(i);
      memcpy(&in[4 * i], &f, 4);
   }
   for (uint32_t x = 0; x < TEXELS; x++) {
      const uint8_t px[4] = {texel_red(x), 0, 0, 255};
      memcpy(&texels[4 * x], px, 4);
   }
   const floor_buffer from{in.data(), (uint32_t)in.size()}, to{out.data(), (uint32_t)out.size()};
   auto t = std::make_unique<floor_thread>();
   floor_kernel(*t, from, to, texels.data());
   std::vector<float> want(LANES);
   host_kernel((const float *)in.data(), want.data());
   if (memcmp(want.data(), out.data(), LANES * 4) != 0) {
      state.SkipWithError("the floor's values differ from the host loop's");
      return;
   }
   for (auto _ : state) {
      floor_kernel(*t, from, to, texels.data());
      benchmark::DoNotOptimize(out.data());
   }
   state.counters["lanes"] = benchmark::Counter((double)state.iterations() * LANES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_eu_kernel_floor);

// The pool's hand-off on its own: runs of 64 short jobs (a chain of dependent multiplies each,
// a few microseconds), the caller first working alone for about as long as eight of them (as a
// draw sets up its next work between its runs, or a batch between its dispatches), on 8 host
// threads against the same on one; and the runs back to back, without the caller's work.
uint64_t chain(uint64_t n)
{
   uint64_t x = n;
   for (uint64_t i = 0; i < n; i++)
      x = x * 6364136223846793005ull + 1442695040888963407ull;
   return x;
}

bool chain_job(void *out, uint64_t job)
{
   *(volatile uint64_t *)out = chain(2000 + job);
   return true;
}

void BM_host_runs(benchmark::State &state)
{
   ksim_set_host_threads((uint32_t)state.range(0));
   alignas(64) uint64_t out[8];
   for (auto _ : state) {
      benchmark::DoNotOptimize(chain((uint64_t)state.range(1)));
      ksim_host_run(64, chain_job, out);
   }
   ksim_set_host_threads(0);
}
BENCHMARK(BM_host_runs)->Args({1, 16000})->Args({8, 16000})->Args({1, 0})->Args({8, 0})->UseRealTime();

} // namespace

BENCHMARK_MAIN();

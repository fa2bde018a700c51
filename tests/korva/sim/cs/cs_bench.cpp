// Packets per second of korva-sim's command streamer over a batch of many small draws, each
// after the state a driver sends between draws (push constants, binding-table, scissor, blend
// and viewport pointers, the topology), against a copy of the same dwords, in one run. The
// machine records the draws with the state in force and does not run them (`execute` off), so
// that what is measured is the walk, the packets' state and the draws' records.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "korva/genxml/gfx8_pack.h"
#include "korva/sim/korva_sim.h"

namespace {

constexpr uint64_t BATCH = 0x10000;
constexpr uint32_t DRAWS = 1000;

template <typename T, typename F> void emit(std::vector<uint32_t> &b, const T &v, F pack, uint32_t n)
{
   const size_t at = b.size();
   b.resize(at + n);
   pack(nullptr, &b[at], &v);
}

// The batch: DRAWS draws of one triangle, each after seven state packets.
std::vector<uint32_t> small_draws(uint32_t *packets)
{
   std::vector<uint32_t> b;
   for (uint32_t i = 0; i < DRAWS; i++) {
      gfx8_3DSTATE_CONSTANT_VS c{};
      c.constant_body.read_length[0] = 1;
      c.constant_body.buffer[0] = {nullptr, 0x1000 + 64ull * i};
      emit(b, c, gfx8_3DSTATE_CONSTANT_VS_pack, gfx8_3DSTATE_CONSTANT_VS_length);
      gfx8_3DSTATE_BINDING_TABLE_POINTERS_PS bt{};
      bt.pointer_to_ps_binding_table = 0x40 * (i % 16);
      emit(b, bt, gfx8_3DSTATE_BINDING_TABLE_POINTERS_PS_pack, gfx8_3DSTATE_BINDING_TABLE_POINTERS_PS_length);
      emit(b, gfx8_3DSTATE_SCISSOR_STATE_POINTERS{}, gfx8_3DSTATE_SCISSOR_STATE_POINTERS_pack,
           gfx8_3DSTATE_SCISSOR_STATE_POINTERS_length);
      emit(b, gfx8_3DSTATE_BLEND_STATE_POINTERS{}, gfx8_3DSTATE_BLEND_STATE_POINTERS_pack,
           gfx8_3DSTATE_BLEND_STATE_POINTERS_length);
      emit(b, gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_CC{}, gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_CC_pack,
           gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_CC_length);
      emit(b, gfx8_3DSTATE_PS{}, gfx8_3DSTATE_PS_pack, gfx8_3DSTATE_PS_length);
      gfx8_3DSTATE_VF_TOPOLOGY t{};
      t.primitive_topology_type = 4; // a triangle list
      emit(b, t, gfx8_3DSTATE_VF_TOPOLOGY_pack, gfx8_3DSTATE_VF_TOPOLOGY_length);
      gfx8_3DPRIMITIVE p{};
      p.vertex_count_per_instance = 3;
      p.instance_count = 1;
      emit(b, p, gfx8_3DPRIMITIVE_pack, gfx8_3DPRIMITIVE_length);
   }
   emit(b, gfx8_MI_BATCH_BUFFER_END{}, gfx8_MI_BATCH_BUFFER_END_pack, gfx8_MI_BATCH_BUFFER_END_length);
   *packets = 8 * DRAWS + 1;
   return b;
}

struct memory {
   std::vector<uint32_t> batch;
   static bool read(void *user, uint64_t address, uint32_t *out, uint32_t count)
   {
      const std::vector<uint32_t> &b = static_cast<memory *>(user)->batch;
      if (address < BATCH || address % 4 || (address - BATCH) / 4 + count > b.size())
         return false;
      memcpy(out, b.data() + (address - BATCH) / 4, 4ull * count);
      return true;
   }
   static bool write(void *, uint64_t, const uint32_t *, uint32_t) { return false; }
};

void BM_small_draws_batch(benchmark::State &state)
{
   memory mem;
   uint32_t packets = 0;
   mem.batch = small_draws(&packets);
   for (auto _ : state) {
      korva_sim_cs_machine m;
      m.execute = false;
      korva_sim_cs_walk w;
      if (!korva_sim_cs_run_batch(80, 0, memory::read, memory::write, &mem, &m, BATCH, &w)) {
         state.SkipWithError(w.error.c_str());
         return;
      }
      benchmark::DoNotOptimize(m.draws.data());
   }
   state.counters["packets"] = benchmark::Counter((double)packets * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_small_draws_batch)->Unit(benchmark::kMillisecond);

// The baseline: the batch's dwords copied once, as a walk reads each packet.
void BM_small_draws_copy(benchmark::State &state)
{
   memory mem;
   uint32_t packets = 0;
   mem.batch = small_draws(&packets);
   std::vector<uint32_t> copy(mem.batch.size());
   for (auto _ : state) {
      memcpy(copy.data(), mem.batch.data(), 4 * mem.batch.size());
      benchmark::DoNotOptimize(copy.data());
   }
   state.counters["packets"] = benchmark::Counter((double)packets * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_small_draws_copy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Fuzz entry point: the command streamer runs a batch the input gives against GPU memory the
// input fills, so that RECTLIST draws read their 3D state, vertices, binding tables, surface,
// blend and scissor states and pixel-shader kernels from outside input. Input:
//   byte 0      generation (0-2);
//   bytes 1-2   the batch's length in dwords (little-endian, at most 1024);
//   then the batch (an MI_BATCH_BUFFER_END is appended), at BATCH;
//   then chunks of the 512 KiB of memory at STATE (the rest of it zero): an offset from STATE
//   (4 bytes, little-endian, taken modulo the size), a length (2 bytes), the bytes.
// Every error is a result, never a crash; the draw's cycle limit keeps each run short.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/korva_sim.h"

namespace {

constexpr uint64_t BATCH = 0x10000, STATE = 0x100000;
constexpr uint32_t STATE_BYTES = 0x80000, MAX_BATCH = 1024;

struct memory {
   std::vector<uint32_t> batch, state;
};

uint32_t *at(memory &m, uint64_t a, uint32_t n)
{
   if (a % 4)
      return nullptr;
   if (a >= BATCH && a + 4ull * n <= BATCH + 4ull * m.batch.size())
      return m.batch.data() + (a - BATCH) / 4;
   if (a >= STATE && a + 4ull * n <= STATE + 4ull * m.state.size())
      return m.state.data() + (a - STATE) / 4;
   return nullptr;
}

bool read(void *user, uint64_t a, uint32_t *out, uint32_t n)
{
   const uint32_t *p = at(*(memory *)user, a, n);
   if (p)
      memcpy(out, p, 4ull * n);
   return p != nullptr;
}

bool write(void *user, uint64_t a, const uint32_t *data, uint32_t n)
{
   uint32_t *p = at(*(memory *)user, a, n);
   if (p)
      memcpy(p, data, 4ull * n);
   return p != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 3)
      return 0;
   static const int gens[3] = {70, 75, 80};
   const int verx10 = gens[data[0] % 3];
   uint32_t dwords = (uint32_t)(data[1] | data[2] << 8);
   dwords = dwords > MAX_BATCH ? MAX_BATCH : dwords;
   if (size - 3 < 4ull * dwords)
      dwords = (uint32_t)((size - 3) / 4);
   memory m;
   m.batch.resize(dwords + 1);
   memcpy(m.batch.data(), data + 3, 4ull * dwords);
   m.batch[dwords] = 0x05000000; // MI_BATCH_BUFFER_END
   m.state.assign(STATE_BYTES / 4, 0);
   uint8_t *state = (uint8_t *)m.state.data();
   for (size_t at = 3 + 4ull * dwords; at + 6 <= size;) {
      const uint32_t offset = (uint32_t)(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | (uint32_t)data[at + 3] << 24) %
                              STATE_BYTES;
      size_t len = (size_t)(data[at + 4] | data[at + 5] << 8);
      at += 6;
      len = len < size - at ? len : size - at;
      len = len < STATE_BYTES - offset ? len : STATE_BYTES - offset;
      memcpy(state + offset, data + at, len);
      at += len;
   }

   // One host thread: the tiles' threads would all update the fuzzer's shared coverage
   // counters, and the run's order (so what an input reaches) would vary from run to run.
   ksim_set_host_threads(1);
   korva_sim_cs_machine machine;
   machine.cycle_limit = 4096;
   korva_sim_cs_walk walk;
   korva_sim_cs_run_batch(verx10, 0, read, write, &m, &machine, BATCH, &walk);
   return 0;
}

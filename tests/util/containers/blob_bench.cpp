// Blob writes against plain baselines of the same kind: a fixed blob against memcpy into a
// buffer allocated (and faulted in) beforehand, a growable blob against a std::vector growing
// from empty, which pays the same fresh allocations and page faults.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "util/containers/blob.h"

namespace {

// The u32 benchmarks write 2^20 values of 4 bytes, which is 4 MiB per iteration. The chunk
// benchmarks write 2^20 / 16 = 65536 chunks of 64 bytes, also 4 MiB. Changing CHUNK alone would
// break that equality.
constexpr uint32_t VALUES = 1 << 20;
constexpr uint32_t CHUNK = 64;

void BM_MemcpyU32(benchmark::State &state)
{
   // The vector zeroes its elements here, so the pages are already touched when the timed loop
   // starts.
   std::vector<uint8_t> buf(VALUES * 4);
   for (auto _ : state) {
      uint8_t *at = buf.data();
      for (uint32_t i = 0; i < VALUES; i++) {
         memcpy(at, &i, 4);
         at += 4;
      }
      // Handing out the pointer makes the buffer reachable from outside, and the clobber then
      // counts as a read of its bytes. Together they keep the compiler from dropping the copies as
      // dead stores.
      benchmark::DoNotOptimize(buf.data());
      benchmark::ClobberMemory();
   }
   // The iteration count comes first so that the product is computed in 64 bits: at 4 MiB per
   // iteration, 1024 iterations already reach 2^32.
   state.SetBytesProcessed(state.iterations() * VALUES * 4);
}

void BM_BlobGrowableU32(benchmark::State &state)
{
   for (auto _ : state) {
      // Each iteration starts from a blob without storage, so the whole growth is repeated and
      // timed.
      blob_buffer b;
      blob_buffer_init(&b);
      for (uint32_t i = 0; i < VALUES; i++)
         blob_buffer_append_u32(&b, i);
      benchmark::DoNotOptimize(b.data);
      // The caller releases the storage with free. This happens inside the timed loop, just as the
      // vector's destructor does in BM_VectorGrowU32.
      free(b.data);
   }
   state.SetBytesProcessed(state.iterations() * VALUES * 4);
}

void BM_VectorGrowU32(benchmark::State &state)
{
   for (auto _ : state) {
      // No reserve() here: it would remove the reallocations that this baseline exists to pay for.
      std::vector<uint8_t> v;
      for (uint32_t i = 0; i < VALUES; i++) {
         const uint8_t *p = (const uint8_t *)&i;
         v.insert(v.end(), p, p + 4);
      }
      benchmark::DoNotOptimize(v.data());
   }
   state.SetBytesProcessed(state.iterations() * VALUES * 4);
}

void BM_BlobFixedU32(benchmark::State &state)
{
   std::vector<uint8_t> buf(VALUES * 4);
   for (auto _ : state) {
      blob_buffer b;
      // Initialising again empties the blob. The values need no padding and fill the buffer
      // exactly, so a second pass without this would only time failing appends.
      blob_buffer_init_fixed(&b, buf.data(), (uint32_t)buf.size());
      for (uint32_t i = 0; i < VALUES; i++)
         blob_buffer_append_u32(&b, i);
      benchmark::DoNotOptimize(b.data);
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(state.iterations() * VALUES * 4);
}

void BM_MemcpyChunks(benchmark::State &state)
{
   std::vector<uint8_t> src(CHUNK, 0x5A), buf(VALUES * CHUNK / 16);
   const uint32_t chunks = (uint32_t)buf.size() / CHUNK;
   for (auto _ : state) {
      uint8_t *at = buf.data();
      for (uint32_t i = 0; i < chunks; i++) {
         memcpy(at, src.data(), CHUNK);
         at += CHUNK;
      }
      benchmark::DoNotOptimize(buf.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_BlobGrowableChunks(benchmark::State &state)
{
   std::vector<uint8_t> src(CHUNK, 0x5A);
   // This gives 65536, the same count that the fixed benchmarks derive from their buffer size.
   const uint32_t chunks = VALUES / 16;
   for (auto _ : state) {
      blob_buffer b;
      blob_buffer_init(&b);
      for (uint32_t i = 0; i < chunks; i++)
         blob_buffer_append_bytes(&b, src.data(), CHUNK);
      benchmark::DoNotOptimize(b.data);
      free(b.data);
   }
   state.SetBytesProcessed(state.iterations() * chunks * CHUNK);
}

void BM_VectorGrowChunks(benchmark::State &state)
{
   std::vector<uint8_t> src(CHUNK, 0x5A);
   const uint32_t chunks = VALUES / 16;
   for (auto _ : state) {
      std::vector<uint8_t> v;
      for (uint32_t i = 0; i < chunks; i++)
         v.insert(v.end(), src.begin(), src.end());
      benchmark::DoNotOptimize(v.data());
   }
   state.SetBytesProcessed(state.iterations() * chunks * CHUNK);
}

void BM_BlobFixedChunks(benchmark::State &state)
{
   std::vector<uint8_t> src(CHUNK, 0x5A), buf(VALUES * CHUNK / 16);
   const uint32_t chunks = (uint32_t)buf.size() / CHUNK;
   for (auto _ : state) {
      blob_buffer b;
      blob_buffer_init_fixed(&b, buf.data(), (uint32_t)buf.size());
      for (uint32_t i = 0; i < chunks; i++)
         blob_buffer_append_bytes(&b, src.data(), CHUNK);
      benchmark::DoNotOptimize(b.data);
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(state.iterations() * buf.size());
}

} // namespace

BENCHMARK(BM_MemcpyU32);
BENCHMARK(BM_BlobGrowableU32);
BENCHMARK(BM_VectorGrowU32);
BENCHMARK(BM_BlobFixedU32);
BENCHMARK(BM_MemcpyChunks);
BENCHMARK(BM_BlobGrowableChunks);
BENCHMARK(BM_VectorGrowChunks);
BENCHMARK(BM_BlobFixedChunks);

BENCHMARK_MAIN();

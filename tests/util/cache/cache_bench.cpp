// Shader disk cache: what a store costs the caller's thread and what a hit costs, per back end,
// next to a plain write() and read() of the same bytes, and (for compressed entries) a read and
// a decompression of the same stored bytes done by hand.
//
// A hit benchmark fetches kItems items in turn, and each read baseline reads as many blocks of
// the same size in turn, so that both find as much of their data in the processor's caches: at
// 64 KiB, 4 MiB of either, past a core's second-level cache here. A baseline that read one block
// again and again read it from that cache (1.05-1.3 us a read of 64 KiB against 1.45 us over 64
// blocks, load average 7 to 13), while the hit it was compared with fetched 64 items.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cache_test_util.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"

using namespace cache_test;

namespace {

const char *const kDriverId = "be11be11be11be11be11be11be11be11be11be11be11be11be11be11be11be11";
// The fourth is the single-file back end of a cache whose entries are stored uncompressed (the
// driver id that turns compression off).
const char *const kBackEndNames[] = {"multi-file", "single-file", "database", "single-file, uncompressed"};
const uint32_t kBackEndTypes[] = {DISK_CACHE_MULTI_FILE, DISK_CACHE_SINGLE_FILE, DISK_CACHE_DATABASE,
                                  DISK_CACHE_SINGLE_FILE};
constexpr int kBackEnds = 4;
constexpr uint64_t kItems = 64;

TempDir *g_home;

disk_cache_instance *cache_for(int back_end)
{
   static disk_cache_instance *caches[kBackEnds];
   if (!caches[back_end]) {
      EnvGuard env;
      if (kBackEndTypes[back_end] == DISK_CACHE_SINGLE_FILE)
         env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
      caches[back_end] = disk_cache_open_typed("bench-gpu", back_end == 3 ? "make_check_uncompressed" : kDriverId,
                                               nullptr, 0, kBackEndTypes[back_end], 1ull << 30);
   }
   return caches[back_end];
}

void key_for(disk_cache_instance *cache, uint64_t id, uint8_t key[32])
{
   disk_cache_make_key(cache, &id, sizeof(id), key);
}

// The caller's part of a store: the job is queued, the write happens on the workers.
void BM_StoreOnCallerThread(benchmark::State &state)
{
   const int back_end = (int)state.range(0);
   disk_cache_instance *cache = cache_for(back_end);
   if (!cache || cache->path_init_failed) {
      state.SkipWithError("no cache");
      return;
   }
   const std::vector<uint8_t> value = payload_for(1, (size_t)state.range(1), 0);
   static uint64_t next_id[kBackEnds] = {1ull << 40, 2ull << 40, 3ull << 40, 4ull << 40};
   uint64_t n = 0;
   uint8_t key[32];
   key_for(cache, next_id[back_end], key);
   for (auto _ : state) {
      const uint64_t id = next_id[back_end]++;
      memcpy(key, &id, sizeof(id)); // distinct keys without hashing inside the measurement
      disk_cache_store(cache, key, value.data(), value.size(), nullptr);
      if (++n % 256 == 0) {
         state.PauseTiming(); // let the workers catch up, outside the measurement
         util_jobqueue_finish(&cache->writer_queue);
         state.ResumeTiming();
      }
   }
   util_jobqueue_finish(&cache->writer_queue);
   state.SetLabel(kBackEndNames[back_end]);
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(1));
}

// A fetch of a present item: lookup, read, checksum and decompression on the caller's thread.
void BM_Hit(benchmark::State &state)
{
   const int back_end = (int)state.range(0);
   disk_cache_instance *cache = cache_for(back_end);
   if (!cache || cache->path_init_failed) {
      state.SkipWithError("no cache");
      return;
   }
   const std::vector<uint8_t> value = payload_for(2, (size_t)state.range(1), 0);
   const uint64_t base = (uint64_t)state.range(1) << 8;
   for (uint64_t i = 0; i < kItems; i++) {
      uint8_t key[32];
      key_for(cache, base + i, key);
      disk_cache_store(cache, key, value.data(), value.size(), nullptr);
   }
   util_jobqueue_finish(&cache->writer_queue);
   uint8_t keys[kItems][32];
   for (uint64_t k = 0; k < kItems; k++)
      key_for(cache, base + k, keys[k]);
   uint64_t i = 0;
   for (auto _ : state) {
      const uint8_t *key = keys[i++ % kItems];
      uint32_t size = 0;
      void *p = disk_cache_fetch(cache, key, &size);
      if (!p || size != value.size()) {
         state.SkipWithError("miss");
         break;
      }
      benchmark::DoNotOptimize(p);
      free(p);
   }
   state.SetLabel(kBackEndNames[back_end]);
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(1));
}

// Baselines: the same bytes written with one write() and read back with one read().
void BM_PlainWrite(benchmark::State &state)
{
   const std::vector<uint8_t> value = payload_for(1, (size_t)state.range(0), 0);
   const std::string path = *g_home / "plain";
   const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
   for (auto _ : state) {
      if (pwrite(fd, value.data(), value.size(), 0) != (ssize_t)value.size()) {
         state.SkipWithError("write");
         break;
      }
   }
   close(fd);
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// What the Performance constraints allow a store: one allocation and copy of the payload,
// freed elsewhere later (here: in batches, as the workers free jobs).
void BM_PlainAllocCopy(benchmark::State &state)
{
   const std::vector<uint8_t> value = payload_for(1, (size_t)state.range(0), 0);
   std::vector<void *> pending;
   for (auto _ : state) {
      void *p = malloc(value.size() + 64);
      memcpy((uint8_t *)p + 64, value.data(), value.size());
      pending.push_back(p);
      if (pending.size() == 256) {
         state.PauseTiming();
         for (void *q : pending)
            free(q);
         pending.clear();
         state.ResumeTiming();
      }
   }
   for (void *q : pending)
      free(q);
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// A file of kItems copies of bytes, one after the other, for a baseline reading them in turn.
std::string write_blocks(const char *name, const std::vector<uint8_t> &bytes)
{
   std::vector<uint8_t> blocks;
   for (uint64_t i = 0; i < kItems; i++)
      blocks.insert(blocks.end(), bytes.begin(), bytes.end());
   const std::string path = *g_home / name;
   write_file(path, blocks);
   return path;
}

// The offset of the next block of a file of write_blocks.
off_t next_block(uint64_t &i, size_t size)
{
   return (off_t)((i++ % kItems) * size);
}

// With range(1) set, every read opens and closes the file, as a fetch from the item
// directory does.
void BM_PlainRead(benchmark::State &state)
{
   const std::vector<uint8_t> value = payload_for(2, (size_t)state.range(0), 0);
   const std::string path = write_blocks("plain-read", value);
   const bool open_each = state.range(1) != 0;
   std::vector<uint8_t> buf(value.size());
   int fd = open_each ? -1 : open(path.c_str(), O_RDONLY);
   uint64_t i = 0;
   for (auto _ : state) {
      if (open_each)
         fd = open(path.c_str(), O_RDONLY);
      const ssize_t n = pread(fd, buf.data(), buf.size(), next_block(i, buf.size()));
      if (open_each)
         close(fd);
      if (n != (ssize_t)buf.size()) {
         state.SkipWithError("read");
         break;
      }
      benchmark::DoNotOptimize(buf.data());
   }
   if (!open_each)
      close(fd);
   state.SetLabel(open_each ? "open, read, close" : "read");
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// The floor of a checked hit on an entry stored uncompressed: the raw read of BM_PlainRead
// followed by one CRC-32 pass (libdeflate's, the cache's own) over the bytes read.
void BM_PlainReadCrc(benchmark::State &state)
{
   const std::vector<uint8_t> value = payload_for(2, (size_t)state.range(0), 0);
   const std::string path = write_blocks("plain-read", value);
   std::vector<uint8_t> buf(value.size());
   const int fd = open(path.c_str(), O_RDONLY);
   uint64_t i = 0;
   for (auto _ : state) {
      if (pread(fd, buf.data(), buf.size(), next_block(i, buf.size())) != (ssize_t)buf.size()) {
         state.SkipWithError("read");
         break;
      }
      benchmark::DoNotOptimize(util_crc32(buf.data(), buf.size()));
   }
   close(fd);
   state.SetLabel("read, CRC-32");
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// The baseline of a hit on compressed entries: the same value compressed as the cache stores
// it, read back with one read() into a buffer and decompressed by hand into a new allocation,
// as a fetch returns it.
void BM_PlainReadDecompress(benchmark::State &state)
{
   const std::vector<uint8_t> value = payload_for(2, (size_t)state.range(0), 0);
   std::vector<uint8_t> packed(value.size() + 1024);
   packed.resize(util_zstd_compress(value.data(), value.size(), packed.data(), packed.size()));
   if (packed.empty()) {
      state.SkipWithError("compress");
      return;
   }
   const std::string path = write_blocks("plain-compressed", packed);
   std::vector<uint8_t> buf(packed.size());
   const int fd = open(path.c_str(), O_RDONLY);
   uint64_t i = 0;
   for (auto _ : state) {
      if (pread(fd, buf.data(), buf.size(), next_block(i, buf.size())) != (ssize_t)buf.size()) {
         state.SkipWithError("read");
         break;
      }
      void *out = malloc(value.size());
      if (!util_zstd_decompress(buf.data(), buf.size(), out, value.size())) {
         free(out);
         state.SkipWithError("decompress");
         break;
      }
      benchmark::DoNotOptimize(out);
      free(out);
   }
   close(fd);
   state.SetLabel("read, decompress");
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// A fixed count: the writes that each measured store leaves to the workers run outside the
// measurement, so an open-ended count would write without end.
BENCHMARK(BM_StoreOnCallerThread)->ArgsProduct({{0, 1, 2, 3}, {1024, 65536}})->Iterations(1024);
BENCHMARK(BM_Hit)->ArgsProduct({{0, 1, 2, 3}, {1024, 65536}});
BENCHMARK(BM_PlainReadDecompress)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PlainAllocCopy)->Arg(1024)->Arg(65536)->Iterations(1024);
BENCHMARK(BM_PlainWrite)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PlainRead)->ArgsProduct({{1024, 65536}, {0, 1}});
BENCHMARK(BM_PlainReadCrc)->Arg(65536);

} // namespace

int main(int argc, char **argv)
{
   TempDir home;
   g_home = &home;
   EnvGuard env;
   env.set("XDG_CACHE_HOME", home.path());
   env.unset("ZORN_SHADER_CACHE_DIR");
   env.unset("ZORN_SHADER_CACHE_DISABLE");
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   for (int b = 0; b < kBackEnds; b++)
      disk_cache_close(cache_for(b));
   return 0;
}

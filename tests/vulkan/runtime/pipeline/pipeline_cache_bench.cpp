// Pipeline-cache lookups and adds from several threads, beside a std::unordered_map behind a
// std::mutex doing the same work; writing the data of a 10,000-entry cache (one call into a
// buffer of its size; counting then writing, alone and while three other threads look up; and
// both calls after a change to the set), beside copying the same bytes with memcpy; and a
// lookup alone and
// while another thread writes the data, each measured on its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pipeline_cache_test_kind.h"
#include "runtime_fixture.h"

using namespace pc_test;

namespace {

constexpr int KEYS = 10000;

struct bench_env {
   device_identity ident;
   test_runtime rt;
   vk_pipeline_cache_obj *cache;
   std::vector<std::string> keys;

   bench_env()
   {
      install_identity(rt.pdev.get(), &ident);
      vk_cache_create_params p = {};
      p.force_object_table = true;
      p.skip_disk_cache = true;
      cache = vk_pipeline_cache_new(rt.device.get(), &p, nullptr);
      for (int i = 0; i < KEYS; i++) {
         keys.push_back("pipeline-key-" + std::to_string(i * 7919));
         vk_cache_object_release(rt.device.get(), vk_pipeline_cache_add_entry(cache, &counted_new(keys.back(), i)->base));
      }
   }
   ~bench_env() { vk_pipeline_cache_dispose(cache, nullptr); }
};

bench_env &env()
{
   static bench_env *e = new bench_env();
   return *e;
}

void BM_CacheFindAdd(benchmark::State &state)
{
   bench_env &e = env();
   size_t i = (size_t)state.thread_index() * 977;
   for (auto _ : state) {
      const std::string &k = e.keys[i++ % KEYS];
      vk_cache_entry *o = vk_pipeline_cache_find_entry(e.cache, k.data(), k.size(), &counted_ops, nullptr);
      benchmark::DoNotOptimize(o);
      vk_cache_object_release(e.rt.device.get(), o);
      if ((i & 15) == 0) {
         counted_obj *n = counted_new(k, 1);
         vk_cache_object_release(e.rt.device.get(), vk_pipeline_cache_add_entry(e.cache, &n->base));
      }
   }
}
BENCHMARK(BM_CacheFindAdd)->ThreadRange(1, 8)->UseRealTime();

struct baseline_env {
   std::mutex lock;
   std::unordered_map<std::string, std::shared_ptr<uint32_t>> map;
   baseline_env()
   {
      for (const std::string &k : env().keys)
         map.emplace(k, std::make_shared<uint32_t>(1));
   }
};

void BM_BaselineMapFindAdd(benchmark::State &state)
{
   static baseline_env *b = new baseline_env();
   const std::vector<std::string> &keys = env().keys;
   size_t i = (size_t)state.thread_index() * 977;
   for (auto _ : state) {
      const std::string &k = keys[i++ % KEYS];
      std::shared_ptr<uint32_t> v;
      {
         std::lock_guard<std::mutex> g(b->lock);
         v = b->map.find(k)->second;
      }
      benchmark::DoNotOptimize(v);
      if ((i & 15) == 0) {
         auto n = std::make_shared<uint32_t>(1);
         std::lock_guard<std::mutex> g(b->lock);
         b->map.emplace(k, n);
      }
   }
}
BENCHMARK(BM_BaselineMapFindAdd)->ThreadRange(1, 8)->UseRealTime();

// Runs `work` over and over on `count` threads of its own until destroyed: the load that a
// measured thread works beside.
struct background {
   std::atomic<bool> stop{false};
   std::vector<std::thread> threads;
   template <typename Work> background(int count, Work work)
   {
      for (int t = 0; t < count; t++)
         threads.emplace_back([this, t, work] {
            while (!stop.load(std::memory_order_relaxed))
               work(t);
         });
   }
   ~background()
   {
      stop = true;
      for (std::thread &t : threads)
         t.join();
   }
};

void get_data(bench_env &e, std::vector<uint8_t> &out)
{
   size_t size = 0;
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &size, nullptr);
   out.resize(size);
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &size, out.data());
}

void look_up(bench_env &e, size_t i)
{
   const std::string &k = e.keys[i % KEYS];
   vk_cache_object_release(e.rt.device.get(),
                           vk_pipeline_cache_find_entry(e.cache, k.data(), k.size(), &counted_ops, nullptr));
}

// Writing the cache data while state.range(0) other threads look up meanwhile: the time is
// that of one write.
void BM_GetDataWhileLookingUp(benchmark::State &state)
{
   bench_env &e = env();
   std::vector<uint8_t> out;
   background lookups((int)state.range(0), [&e](int t) {
      for (size_t i = (size_t)t * 31, n = 0; n < 1000; n++)
         look_up(e, i + n);
   });
   for (auto _ : state)
      get_data(e, out);
}
BENCHMARK(BM_GetDataWhileLookingUp)->Arg(0)->Arg(3)->UseRealTime();

// One lookup while another thread keeps writing the cache data (state.range(0) = 1) or while
// none does (0): the time is that of one lookup.
void BM_LookUpWhileGettingData(benchmark::State &state)
{
   bench_env &e = env();
   background writer((int)state.range(0), [&e](int) {
      std::vector<uint8_t> out;
      get_data(e, out);
   });
   size_t i = 0;
   for (auto _ : state)
      look_up(e, i++);
}
BENCHMARK(BM_LookUpWhileGettingData)->Arg(0)->Arg(1)->UseRealTime();

// Writing the data of the unchanged 10,000-entry cache into a buffer of its size, as an
// application's second call does: the path measured against copying the same bytes.
void BM_GetCacheData(benchmark::State &state)
{
   bench_env &e = env();
   size_t size = 0;
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &size, nullptr);
   std::vector<uint8_t> out(size);
   for (auto _ : state) {
      size_t got = size;
      vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &got, out.data());
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * size));
}
BENCHMARK(BM_GetCacheData);

// The application's two calls (the size, then the bytes) after the set has changed (a key taken
// out and put back with a new object): the data written before is patched (the old record taken
// out, the new one written at the end), then copied.
void BM_GetCacheDataAfterAChange(benchmark::State &state)
{
   bench_env &e = env();
   size_t size = 0;
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &size, nullptr);
   std::vector<uint8_t> out(size);
   size_t i = 0;
   for (auto _ : state) {
      state.PauseTiming();
      const std::string &k = e.keys[i++ % KEYS];
      vk_pipeline_cache_remove_entry(e.cache, k.data(), k.size());
      vk_cache_object_release(e.rt.device.get(), vk_pipeline_cache_add_entry(e.cache, &counted_new(k, 1)->base));
      state.ResumeTiming();
      size_t got = 0;
      vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &got, nullptr);
      vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &got, out.data());
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * size));
}
BENCHMARK(BM_GetCacheDataAfterAChange);

void BM_BaselineMemcpyOfTheData(benchmark::State &state)
{
   bench_env &e = env();
   size_t size = 0;
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(e.cache), &size, nullptr);
   std::vector<uint8_t> src(size, 1), dst(size);
   for (auto _ : state) {
      memcpy(dst.data(), src.data(), size);
      benchmark::DoNotOptimize(dst.data());
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * size));
}
BENCHMARK(BM_BaselineMemcpyOfTheData);

} // namespace

BENCHMARK_MAIN();

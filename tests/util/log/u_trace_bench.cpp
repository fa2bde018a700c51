// Trace events recorded per second: u_trace_append_event into a command buffer's log (events
// bump-allocated, timestamps packed 4096 to a buffer), against a plain log that allocates every
// event with malloc and keeps pointers and timestamps in std::vectors. Each iteration records a
// command buffer's worth of events and releases the log, as a command buffer's reset does.
//
// Outside sanitizer builds, malloc, calloc and realloc are counted, and the counter
// allocs_per_event gives the heap allocations per recorded event.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "util/log/u_trace.h"

#if !defined(__SANITIZE_ADDRESS__)
#define COUNT_ALLOCATIONS 1
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);
static unsigned long allocations;
extern "C" void *malloc(size_t size)
{
  allocations++;
  return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size)
{
  allocations++;
  return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, size_t size)
{
  allocations++;
  return __libc_realloc(p, size);
}
#else
static unsigned long allocations;
#endif

namespace {

struct draw_payload {
  uint32_t count;
  uint64_t vs_hash;
  uint64_t fs_hash;
};

const u_tracepoint tp_draw = {"end_draw", sizeof(draw_payload), 0, 1, 0, U_TRACE_NEST_NONE, nullptr, nullptr};

// The driver's side at its cheapest: CPU buffers, and a record callback that only says it wrote.
void *create_buffer(u_trace_collector *, uint64_t size)
{
  return malloc((size_t)size);
}
void delete_buffer(u_trace_collector *, void *buffer)
{
  free(buffer);
}
bool record_timestamp(u_trace_log *, void *, void *, uint64_t, uint32_t)
{
  return true;
}
uint64_t read_timestamp(u_trace_collector *, void *, uint64_t, uint32_t, void *)
{
  return 0;
}
void capture_data(u_trace_log *, void *, void *, uint64_t, void *, uint64_t, uint32_t)
{
}
const void *get_data(u_trace_collector *, void *, uint64_t, uint32_t)
{
  return nullptr;
}

void set_counters(benchmark::State &state, unsigned long allocs)
{
  const double events = (double)state.iterations() * (double)state.range(0);
  state.SetItemsProcessed((int64_t)events);
#if COUNT_ALLOCATIONS
  state.counters["allocs_per_event"] = (double)allocs / events;
#else
  (void)allocs;
#endif
}

void BM_u_trace_append_event(benchmark::State &state)
{
  static u_trace_collector collector;
  static bool ready;
  if (!ready) {
    u_trace_context_setup(&collector, nullptr, 8, 0, create_buffer, delete_buffer, record_timestamp,
                          read_timestamp, capture_data, get_data, nullptr);
    ready = true;
  }
  u_trace_log log;
  u_trace_setup(&log, &collector);
  const int n = (int)state.range(0);
  const unsigned long before = allocations;
  for (auto _ : state) {
    for (int i = 0; i < n; i++) {
      auto *p = (draw_payload *)u_trace_append_event(&log, nullptr, &tp_draw, 0, 0, nullptr, nullptr);
      *p = {(uint32_t)i, 0x1234, 0x5678};
    }
    benchmark::DoNotOptimize(log.events.data);
    u_trace_teardown(&log);
  }
  set_counters(state, allocations - before);
}

// The plain form: one malloc per event, std::vector for the event list and the timestamps.
void BM_malloc_per_event_baseline(benchmark::State &state)
{
  struct event {
    const u_tracepoint *tp;
    uint32_t ts_index;
    draw_payload payload;
  };
  const int n = (int)state.range(0);
  const unsigned long before = allocations;
  for (auto _ : state) {
    std::vector<event *> events;
    std::vector<uint64_t> timestamps;
    for (int i = 0; i < n; i++) {
      auto *e = (event *)malloc(sizeof(event));
      e->tp = &tp_draw;
      e->ts_index = (uint32_t)timestamps.size();
      timestamps.push_back(0);
      e->payload = {(uint32_t)i, 0x1234, 0x5678};
      events.push_back(e);
    }
    benchmark::DoNotOptimize(events.data());
    for (event *e : events)
      free(e);
  }
  set_counters(state, allocations - before);
}

} // namespace

BENCHMARK(BM_u_trace_append_event)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_malloc_per_event_baseline)->Arg(64)->Arg(1024)->Arg(16384);

BENCHMARK_MAIN();

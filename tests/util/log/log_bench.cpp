// A log call below the level costs the once-check and one comparison: compared with formatting the
// same message with snprintf, and with a call that does nothing.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include "util/log/log.h"

namespace {

void BM_LogBelowLevel(benchmark::State &state)
{
  int i = 0;
  for (auto _ : state) {
    util_log_emit(UTIL_LOG_DEBUG, "ZORN", "value %d of %s at %f", i++, "the benchmark", 1.5);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LogBelowLevel);

void BM_SnprintfSameMessage(benchmark::State &state)
{
  char buf[1024];
  int i = 0;
  for (auto _ : state) {
    snprintf(buf, sizeof(buf), "ZORN: debug: value %d of %s at %f\n", i++, "the benchmark", 1.5);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_SnprintfSameMessage);

__attribute__((noinline)) int empty_call(int level, const char *, const char *, ...)
{
  benchmark::ClobberMemory();
  return level;
}

void BM_EmptyVariadicCall(benchmark::State &state)
{
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(empty_call(3, "ZORN", "value %d of %s at %f", i++, "the benchmark", 1.5));
}
BENCHMARK(BM_EmptyVariadicCall);

} // namespace

int main(int argc, char **argv)
{
  // The default level (info) drops debug messages.
  unsetenv("ZORN_LOG_LEVEL");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

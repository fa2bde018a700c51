// Accumulating one generation 8 snapshot pair, against a plain loop over the same report words;
// and a full metric load on the simulated kernel (24 synthetic sets uploaded and removed), with
// its kernel requests and simulated sysfs opens per load as counters.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_equations.h"
#include "korva/sim/korva_sim.h"
#include "perf_test_kit.h"

using namespace perf_kit;

namespace {

// Owns a loaded configuration and two snapshots to subtract. Keep it as a local or pass it by
// reference: the destructor releases perf, so a copy would release the same configuration twice.
struct gen8_pair {
   korva_perf_config *perf = korva_perf_config_create();
   korva_device_info dev = device(80, 9);
   korva_perf_query_info *q;
   std::vector<uint8_t> begin, end;
   gen8_pair()
   {
      // The descriptor -2 is not one that open can return, and the null last argument stands where
      // BM_full_load_on_sim passes the function that adds its sets.
      korva_perf_load_metrics_with(perf, &dev, -2, false, true, nullptr);
      q = korva_perf_query_create(perf, 0);
      oa_values b, e;
      // Counter i advances by i * 1000 between the snapshots: a[3] goes from 2931 to 5931, a delta
      // of 3000, while a[0] stays at 0.
      for (int i = 0; i < 64; i++) {
         b.a[i] = uint64_t(i) * 977;
         e.a[i] = uint64_t(i) * 1977;
      }
      // The extra entries begin at 256, just past the 64 four-byte words that the baseline reads.
      begin = snapshot(320, report(80, b), {{256, 8, 1}, {264, 8, 2}, {272, 4, 6u << 7}});
      end = snapshot(320, report(80, e), {{256, 8, 5}, {264, 8, 9}, {272, 4, 8u << 7}});
   }
   ~gen8_pair() { korva_perf_release(perf); }
};

void BM_accumulate_gen8_pair(benchmark::State &state)
{
   gen8_pair p;
   korva_perf_query_result r;
   for (auto _ : state) {
      // The reset is timed too, as the memset in the baseline is, so each iteration accumulates
      // into a cleared result.
      korva_perf_result_reset(&r);
      korva_perf_result_accumulate_fields(&r, p.q, p.begin.data(), p.end.data(), false);
      benchmark::DoNotOptimize(r);
   }
}
BENCHMARK(BM_accumulate_gen8_pair);

// Baseline: 64 32-bit differences of the report words into 64-bit slots, and a reset.
void BM_baseline_report_deltas(benchmark::State &state)
{
   gen8_pair p;
   uint64_t slots[69];
   for (auto _ : state) {
      memset(slots, 0, sizeof(slots));
      for (int i = 0; i < 64; i++) {
         uint32_t b, e;
         memcpy(&b, p.begin.data() + 4 * i, 4);
         memcpy(&e, p.end.data() + 4 * i, 4);
         // The subtraction is modulo 2^32, so a counter that wraps once still gives its true
         // advance: 0xfffffff0 to 0x10 gives 0x20. With i below 64 the remainder is i itself, and
         // slots 64 to 68 stay zero.
         slots[i % 69] += uint32_t(e - b);
      }
      benchmark::DoNotOptimize(slots);
   }
}
BENCHMARK(BM_baseline_report_deltas);

void twenty_four_sets(korva_perf_config *perf)
{
   // Both arrays are static because the sets are handed bare pointers into texts, which must stay
   // valid after this function returns. The strings are built on the first call only, so later
   // loads don't pay for them.
   static const char *names[24] = {};
   static std::string texts[24];
   perf->counter_infos = &info_table();
   for (int i = 0; i < 24; i++) {
      if (!names[i]) {
         texts[i] = "Set " + std::to_string(100 + i);
         names[i] = texts[i].c_str();
      }
      add_set(perf, names[i], names[i], 100 + i, {0, 1, 2, 3, 4, 5, 6, 7});
   }
}

void BM_full_load_on_sim(benchmark::State &state)
{
   std::string error;
   if (!korva_sim_load_scenario("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n", &error)) {
      state.SkipWithError(error.c_str());
      return;
   }
   int fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
   korva_device_info dev;
   korva_device_info_from_fd(fd, &dev, 7, 8);
   uint64_t requests = 0, opens = 0, loads = 0;
   for (auto _ : state) {
      // The simulator's totals keep running, so each load is measured as a difference. The release
      // falls inside it, which makes the removal requests part of the count.
      const uint64_t r0 = korva_sim_request_total(), o0 = korva_sim_perf_path_opens();
      korva_perf_config *perf = korva_perf_config_create();
      korva_perf_load_metrics_with(perf, &dev, fd, false, true, twenty_four_sets);
      korva_perf_release(perf); // removes the 24 uploaded configurations again
      requests += korva_sim_request_total() - r0;
      opens += korva_sim_perf_path_opens() - o0;
      loads++;
   }
   close(fd);
   // The mean over all loads; the fallback divisor of 1 gives 0 instead of a division by zero if
   // no iteration ran.
   state.counters["kernel_requests_per_load"] = double(requests) / double(loads ? loads : 1);
   state.counters["sysfs_opens_per_load"] = double(opens) / double(loads ? loads : 1);
}
BENCHMARK(BM_full_load_on_sim)->Unit(benchmark::kMicrosecond);

// Every equation once per iteration on an accumulated generation 8 result (items: equations).
void BM_all_equations(benchmark::State &state)
{
   gen8_pair p;
   // Set after the constructor's load so that these values stand: 24 EUs in 3 subslices make 8
   // each, and 7 threads per EU make 168 threads.
   p.perf->sys_vars.eu_count = 24;
   p.perf->sys_vars.subslice_count = 3;
   p.perf->sys_vars.slice_count = 1;
   p.dev.num_thread_per_eu = 7;
   korva_perf_query_result r;
   korva_perf_result_reset(&r);
   korva_perf_result_accumulate_fields(&r, p.q, p.begin.data(), p.end.data(), false);
   for (auto _ : state) {
      // Equations are numbered from 1, so the bound is inclusive and entry 0 is not called. The
      // data type decides which function pointer of the entry may be called.
      for (int n = 1; n <= KORVA_PERF_EQUATION_COUNT; n++) {
         const korva_perf_equation_entry &e = korva_perf_equation_table[n];
         if (e.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64)
            benchmark::DoNotOptimize(e.fn.u64(p.perf, p.q, r.slots));
         else
            benchmark::DoNotOptimize(e.fn.f32(p.perf, p.q, r.slots));
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations()) * KORVA_PERF_EQUATION_COUNT);
}
BENCHMARK(BM_all_equations);

// Baseline: one guarded 64-bit division through a function pointer per equation.
uint64_t guarded_division(const korva_perf_config *, const korva_perf_query_info *q, const uint64_t *s)
{
   const uint64_t d = s[q->a_counter_slot + 3];
   return d ? s[q->gpu_time_slot] * 1000000000u / d : 0;
}

void BM_baseline_division_calls(benchmark::State &state)
{
   gen8_pair p;
   // The volatile pointer is read again for each call, which keeps the compiler from inlining
   // guarded_division.
   korva_perf_u64_fn volatile fn = guarded_division;
   uint64_t slots[KORVA_PERF_MAX_SLOTS];
   // No slot is zero, so the guard always lets the division run: slot 3 holds 37042.
   for (int i = 0; i < KORVA_PERF_MAX_SLOTS; i++)
      slots[i] = uint64_t(i) * 12345 + 7;
   for (auto _ : state) {
      for (int n = 1; n <= KORVA_PERF_EQUATION_COUNT; n++)
         benchmark::DoNotOptimize(fn(p.perf, p.q, slots));
   }
   // The same item count as BM_all_equations, so the two rates compare directly.
   state.SetItemsProcessed(int64_t(state.iterations()) * KORVA_PERF_EQUATION_COUNT);
}
BENCHMARK(BM_baseline_division_calls);

} // namespace

BENCHMARK_MAIN();

// A generated catalogue loaded on the simulated kernel and queried there as the driver queries
// it: the requested counters planned into passes through the configuration's counter index, each
// pass's set made the configuration in force of an OA stream the kernel opened (the kernel must
// hold that set's register lists), and a begin and end report accumulated with the pass's set.
// Each counter is read through the record its pass assigned it. The simulated kernel's own
// report writer advances every counter alike, so the reports are written here in the layout of
// the report family, with the A-counter advances a test chooses. The simulated devices are of
// generation 8 and their kernel takes only that generation's report format, so the stream is
// opened with the format of the generation the kernel found.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "korva/devinfo/korva_device_probe.h"

#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "korva/sim/korva_sim.h"

namespace catalogue_kit {

// The simulated device a platform pair's catalogues are loaded on: the generation-8 description
// with its own topology (up to 64 EUs), or with two slices of eight subslices of eight EUs (128).
inline std::string sim_device(bool large)
{
   return std::string("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n") +
          (large ? "max_slices = 2\nmax_subslices = 8\nmax_eus_per_subslice = 8\n" : "");
}

// A begin and an end report of `size` bytes in the report family's layout: the end report's A
// counter n ahead of the begin report's by advances[n], the clocks by `clocks`, the timestamp
// by 1000 ticks; every other counter equal in both.
struct report_pair {
   std::vector<uint8_t> begin, end;
   report_pair(korva_perf_report_family family, uint32_t size, const std::map<int, uint64_t> &advances,
               uint32_t clocks)
      : begin(size, 0), end(size, 0)
   {
      put(end, 1, 1000);
      put(end, 3, clocks);
      for (const auto &[n, v] : advances) {
         switch (family) {
         case KORVA_PERF_REPORT_A40_SPLIT:
            // A0 to A35 at dwords 4 on, A36 and A37 at dwords 40 and 46; the wide counters keep
            // their fifth byte from byte 160 on.
            put(end, n < 36 ? 4 + n : n == 36 ? 40 : 46, uint32_t(v));
            if (n < 36 && ((n >= 4 && n < 24) || (n >= 28 && n < 32)))
               end[160 + n] = uint8_t(v >> 32);
            break;
         case KORVA_PERF_REPORT_A40:
            put(end, 4 + n, uint32_t(v));
            if (n < 32)
               end[160 + n] = uint8_t(v >> 32);
            break;
         default:
            ADD_FAILURE() << "no A-counter layout written for report family " << int(family);
         }
      }
   }
   static void put(std::vector<uint8_t> &r, int dword, uint32_t v) { memcpy(r.data() + 4 * dword, &v, 4); }
};

class sim_catalogue {
 public:
   // Loads the catalogue that the selection returns for the simulated device behind `fd`, taken
   // as a version-12.5 device of `platform`, with every extended set offered.
   sim_catalogue(int drm_fd, int platform, korva_perf_register_all_fn expected) : fd(drm_fd)
   {
      setenv("KORVA_EXTENDED_METRICS", "true", 1);
      EXPECT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      kernel_verx10 = dev.verx10;
      dev.platform = platform;
      dev.verx10 = 125;
      EXPECT_EQ(korva_perf_select_catalogue(&dev), expected);
      perf = korva_perf_config_create();
      korva_perf_load_metrics(perf, &dev, fd, false, true);
      unsetenv("KORVA_EXTENDED_METRICS");
   }
   ~sim_catalogue()
   {
      if (stream >= 0)
         close(stream);
      korva_perf_release(perf);
   }
   sim_catalogue(const sim_catalogue &) = delete;
   sim_catalogue &operator=(const sim_catalogue &) = delete;

   // The counter's position in the configuration's counter index (the counters a query names),
   // or UINT32_MAX.
   uint32_t position(const char *symbol) const
   {
      for (int i = 0; i < perf->counter_index_count; i++)
         if (!strcmp(perf->counter_index[i].counter->symbol, symbol))
            return uint32_t(i);
      return UINT32_MAX;
   }

   // The set that holds the counter index's record of the counter (the first of the sets that
   // have it in their order), or null when no loaded set has it.
   const char *first_set(const char *symbol) const
   {
      const uint32_t at = position(symbol);
      return at == UINT32_MAX ? nullptr : perf->queries[perf->counter_index[at].first_set_index].symbol;
   }

   // The value one counter of a query read, and the set of its pass.
   struct reading {
      const korva_perf_query_info *pass;
      double value;
   };

   // Runs a query of the counters `symbols` pass by pass: on the first pass the stream opens
   // with that pass's configuration, on each later pass the stream switches to it; the kernel
   // must then have that set's configuration in force. Each pass accumulates the report pair
   // of `advances` and `clocks` with its own set. Gives one reading per requested counter.
   std::vector<reading> query(const std::vector<const char *> &symbols, const std::map<int, uint64_t> &advances,
                              uint32_t clocks = 1000)
   {
      std::vector<uint32_t> positions;
      for (const char *s : symbols) {
         positions.push_back(position(s));
         EXPECT_NE(positions.back(), UINT32_MAX) << s << " is in no loaded set";
      }
      std::vector<korva_perf_counter_pass> assigned(symbols.size());
      std::vector<reading> out(symbols.size(), reading{nullptr, 0});
      if (!korva_perf_assign_counter_passes(perf, positions.data(), uint32_t(positions.size()), assigned.data())) {
         ADD_FAILURE() << "the request was refused";
         return out;
      }
      std::vector<korva_perf_query_info *> passes(size_t(perf->query_count));
      const int pass_count = korva_perf_count_passes(perf, positions.data(), uint32_t(positions.size()), passes.data());
      const report_pair reports(korva_perf_report_family_of(dev.verx10), perf->oa_report_size, advances, clocks);
      for (int p = 0; p < pass_count; p++) {
         const korva_perf_query_info *q = passes[size_t(p)];
         if (!run_pass(q))
            continue;
         korva_perf_query_result result;
         korva_perf_result_reset(&result);
         korva_perf_result_accumulate_oa_report(&result, q, reports.begin.data(), reports.end.data());
         for (size_t k = 0; k < symbols.size(); k++) {
            if (assigned[k].query != q)
               continue;
            const korva_perf_query_counter *c = assigned[k].counter;
            out[k].pass = q;
            out[k].value = c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64
                              ? double(c->read_fn.u64(perf, q, result.slots))
                              : double(c->read_fn.f32(perf, q, result.slots));
         }
      }
      return out;
   }

   korva_device_info dev;
   korva_perf_config *perf;
   int fd;
   int stream = -1;
   int kernel_verx10 = 0; // the generation the simulated kernel reported

 private:
   // The stream measures the whole device: no context (vexa) or execution queue (zq).
   uint32_t no_context() const { return dev.kmd_type == KORVA_KMD_TYPE_VEXA ? UINT32_MAX : 0; }
   // Makes the pass's set the stream's configuration in force, as the kernel reports it.
   bool run_pass(const korva_perf_query_info *q)
   {
      korva_sim_perf_config held;
      EXPECT_TRUE(korva_sim_perf_config_get(0, q->guid, &held)) << q->symbol << " is not in the kernel";
      EXPECT_EQ(held.id, q->kernel_config_id) << q->symbol;
      if (stream < 0) {
         const int verx10 = dev.verx10;
         dev.verx10 = kernel_verx10;
         stream = korva_perf_open_oa_stream(perf, fd, no_context(), q->kernel_config_id, 16, false, true, nullptr);
         dev.verx10 = verx10;
      } else {
         EXPECT_GE(korva_perf_stream_switch_metric_set(perf, fd, stream, no_context(), q->kernel_config_id, nullptr), 0)
            << q->symbol;
      }
      korva_sim_perf_stream_info info;
      if (stream < 0 || !korva_sim_perf_stream(stream, &info)) {
         ADD_FAILURE() << "no stream for " << q->symbol;
         return false;
      }
      EXPECT_EQ(info.config_id, q->kernel_config_id) << q->symbol;
      return info.config_id == q->kernel_config_id;
   }
};

} // namespace catalogue_kit

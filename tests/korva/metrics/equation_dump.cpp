// Evaluates every counter equation on input vectors read from standard input and prints each
// result as hex (u64 values in 16 digits, floats as their 32-bit patterns), for the independent
// evaluator to compare, then the core's constant maxima and an end line. A vector is one line
// of hex fields: 69 slots, the 14 system variables, the timestamp frequency, threads per EU,
// 8 subslice-mask bytes, their slice stride, and the slot indexes of GPU time, GPU clock, A, B,
// C, PC and PEC.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "korva/metrics/korva_perf_equations.h"

int main()
{
   std::string line;
   char buf[1 << 16];
   while (fgets(buf, sizeof(buf), stdin)) {
      std::istringstream in(buf);
      std::vector<uint64_t> f;
      std::string word;
      while (in >> word)
         f.push_back(strtoull(word.c_str(), nullptr, 16));
      if (f.empty())
         continue;
      if (f.size() != size_t(KORVA_PERF_MAX_SLOTS + 14 + 2 + 8 + 1 + 7)) {
         fprintf(stderr, "a vector has %zu fields\n", f.size());
         return 2;
      }
      korva_device_info dev;
      memset(&dev, 0, sizeof(dev));
      korva_perf_config perf;
      memset(&perf, 0, sizeof(perf));
      korva_perf_query_info q;
      memset(&q, 0, sizeof(q));
      size_t at = 0;
      uint64_t slots[KORVA_PERF_MAX_SLOTS];
      for (uint64_t &s : slots)
         s = f[at++];
      uint64_t *vars = &perf.sys_vars.eu_count;
      for (int i = 0; i < 14; i++)
         vars[i] = f[at++];
      dev.timestamp_frequency = f[at++];
      dev.num_thread_per_eu = int32_t(uint32_t(f[at++]));
      for (uint8_t &b : dev.subslice_masks)
         b = uint8_t(f[at++]);
      dev.subslice_slice_stride = uint16_t(f[at++]);
      q.gpu_time_slot = int32_t(f[at++]);
      q.gpu_clock_slot = int32_t(f[at++]);
      q.a_counter_slot = int32_t(f[at++]);
      q.b_counter_slot = int32_t(f[at++]);
      q.c_counter_slot = int32_t(f[at++]);
      q.perf_counter_slot = int32_t(f[at++]);
      q.pec_slot = int32_t(f[at++]);
      perf.device_info = &dev;
      q.perf = &perf;
      for (int n = 1; n <= KORVA_PERF_EQUATION_COUNT; n++) {
         const korva_perf_equation_entry &e = korva_perf_equation_table[n];
         if (e.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64) {
            printf("E%d %016" PRIx64 "\n", n, e.fn.u64(&perf, &q, slots));
         } else {
            const float v = e.fn.f32(&perf, &q, slots);
            uint32_t bits;
            memcpy(&bits, &v, sizeof(bits));
            printf("E%d %08" PRIx32 "\n", n, bits);
         }
      }
      // The core's own constant maxima, which the later catalogues name beside the equations.
      const float percent = korva_perf_max_percent(&perf, &q, slots);
      uint32_t percent_bits;
      memcpy(&percent_bits, &percent, sizeof(percent_bits));
      printf("korva_perf_max_percent %08" PRIx32 "\n", percent_bits);
      printf("korva_perf_max_hundred %016" PRIx64 "\n", korva_perf_max_hundred(&perf, &q, slots));
      printf("end 0\n");
   }
   return 0;
}

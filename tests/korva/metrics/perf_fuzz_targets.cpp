// The fuzz entry points: each hands the bytes to the reader in a buffer of exactly their size,
// so the sanitizers see any read past them.
#include "perf_fuzz_targets.h"

#include <string.h>

#include <vector>

#include "korva/metrics/korva_perf.h"

int perf_fuzz_oa_units(const uint8_t *data, size_t size)
{
   std::vector<uint8_t> copy(data, data + size);
   korva_perf_config perf = {};
   korva_perf_zq_scan_oa_units(&perf, copy.empty() ? nullptr : copy.data(), copy.size());
   return 0;
}

int perf_fuzz_number_text(const uint8_t *data, size_t size)
{
   // The file reader reads at most 31 bytes and terminates them.
   char text[32];
   const size_t n = size < 31 ? size : 31;
   memcpy(text, data, n);
   text[n] = '\0';
   uint64_t v;
   korva_perf_parse_u64_text(text, &v);
   return 0;
}

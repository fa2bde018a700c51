// libFuzzer program: the OA-unit reply and sysfs number text, split by the first byte.
#include "perf_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0)
      return 0;
   return data[0] & 1 ? perf_fuzz_oa_units(data + 1, size - 1) : perf_fuzz_number_text(data + 1, size - 1);
}

// libFuzzer program: the db reader of the shader disk cache.
#include "cache_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return cache_fuzz_db(cache_fuzz_scratch_dir(), data, size);
}

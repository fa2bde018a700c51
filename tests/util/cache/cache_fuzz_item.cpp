// libFuzzer program: the item reader of the shader disk cache.
#include <stdlib.h>

#include <string>

#include "cache_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return cache_fuzz_item(data, size);
}

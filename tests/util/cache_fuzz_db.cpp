// libFuzzer program: the db reader of the shader disk cache.
#include <stdlib.h>

#include <string>

#include "cache_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const std::string dir = [] {
      char tmpl[] = "/tmp/zorn_cache_fuzz_XXXXXX";
      if (!mkdtemp(tmpl))
         abort();
      return std::string(tmpl);
   }();
   return cache_fuzz_db(dir, data, size);
}

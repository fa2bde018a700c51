// libFuzzer program: the driver-configuration reader.
#include <stdlib.h>

#include <string>

#include "driconf_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const std::string dir = [] {
      char tmpl[] = "/tmp/zorn_driconf_fuzz_XXXXXX";
      if (!mkdtemp(tmpl))
         abort();
      return std::string(tmpl);
   }();
   return driconf_fuzz_xml(dir, data, size);
}

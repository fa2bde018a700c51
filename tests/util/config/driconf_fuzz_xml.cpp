// libFuzzer program: the driver-configuration reader.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "driconf_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const std::string dir = [] {
      // The path outlives the string, so that the directory goes with the process.
      static char tmpl[] = "/tmp/zorn_driconf_fuzz_XXXXXX";
      if (!mkdtemp(tmpl))
         abort();
      atexit([] {
         std::error_code ignored;
         std::filesystem::remove_all(tmpl, ignored);
      });
      return std::string(tmpl);
   }();
   return driconf_fuzz_xml(dir, data, size);
}

// libFuzzer program: the hardware description loader.
#include "spec_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return spec_fuzz_document(data, size);
}

// libFuzzer program: the batch decoder.
#include "decode_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return decode_fuzz_batch(data, size);
}

// libFuzzer program: the GLSL type decoder.
#include "glsl_type_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return glsl_type_fuzz_decode(data, size);
}

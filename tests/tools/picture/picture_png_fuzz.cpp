// libFuzzer program: any bytes read as a PNG file (bounded to a small picture) and, when they
// are one, checked as a vkcube picture.
#include <cstddef>
#include <cstdint>

#include "picture_cube.h"
#include "picture_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   picture p;
   std::string error;
   if (picture_read_png_bytes(data, size, &p, &error, 512 * 512))
      picture_check_cube(p);
   return 0;
}

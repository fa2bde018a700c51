// libFuzzer program: a plane's "IN_FORMATS" blob as the kernel hands it over. The input is the
// fourcc asked for (4 bytes) followed by the blob's bytes.
#include <cstring>
#include <vector>

#include "vulkan/wsi/wsi_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 4)
      return 0;
   uint32_t fourcc;
   memcpy(&fourcc, data, 4);
   // The blob in a buffer of its own size, so that a read past it is caught.
   std::vector<uint8_t> blob(data + 4, data + size);
   const uint32_t total =
      wsi_display_in_formats_modifiers(blob.data(), blob.size(), fourcc, nullptr, 0);
   std::vector<uint64_t> out(total ? total : 1);
   const uint32_t written = wsi_display_in_formats_modifiers(blob.data(), blob.size(), fourcc,
                                                             out.data(), total);
   return written == total ? 0 : (__builtin_trap(), 0);
}

// libFuzzer program: a compositor's dmabuf format table and the tranche indices into it. The
// input is the size the compositor claims (4 bytes), the number of index bytes (2 bytes), the
// indices, then the bytes of the file it sends.
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "util/os/anon_file.h"
#include "vulkan/wsi/wsi_wayland.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 6)
      return 0;
   uint32_t claimed;
   uint16_t index_bytes;
   memcpy(&claimed, data, 4);
   memcpy(&index_bytes, data + 4, 2);
   data += 6;
   size -= 6;
   if (index_bytes > size)
      index_bytes = (uint16_t)size;
   const uint8_t *indices = data;
   const uint8_t *file = data + index_bytes;
   const size_t file_size = size - index_bytes;
   const int fd = util_anon_file_create(file_size, "fuzz-format-table");
   if (fd < 0)
      return 0;
   if (file_size && pwrite(fd, file, file_size, 0) != (ssize_t)file_size) {
      close(fd);
      return 0;
   }
   const uint8_t *table = wsi_wl_map_format_table(fd, claimed);
   uint64_t sum = 0;
   for (size_t i = 0; i + 1 < index_bytes; i += 2) {
      uint16_t index;
      memcpy(&index, indices + i, 2);
      uint32_t code;
      uint64_t modifier;
      if (wsi_wl_table_entry(table, claimed, index, &code, &modifier))
         sum += code + modifier;
   }
   if (table)
      munmap((void *)table, claimed);
   return sum == 1 ? 0 : 0;
}

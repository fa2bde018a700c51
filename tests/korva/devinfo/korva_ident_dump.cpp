// Writes identifier blocks and UUIDs to files for the independent reader (ident_reader.py).
//   korva_ident_dump <directory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korva/devinfo/korva_debug_identifier.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_uuid.h"

namespace {

bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  // With an element size of 1 the result is a byte count, so a short write is detected.
  const bool ok = fwrite(data, 1, size, f) == size;
  // fclose stands first so that it also runs after a failed write. It flushes buffered data, so
  // its result can reveal a late write error.
  return fclose(f) == 0 && ok;
}

bool write_block(const std::string &path, size_t buffer_size, const char *caller) {
  std::vector<uint8_t> buffer(buffer_size, 0xEE);
  const size_t used = korva_debug_write_identifier_block(buffer.data(), buffer.size(), caller);
  // A size of 0 means that the buffer was too small, and no file is written. Otherwise only the
  // used bytes are saved, without the 0xEE filler.
  return used > 0 && write_file(path, buffer.data(), used);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Far longer than the 131-byte buffer below, so the text has to be cut.
  const std::string long_caller(300, 'k');
  // The && chain stops at the first failure, so later files may be absent when the exit code is 1.
  bool ok = write_block(dir + "/block.bin", 4096, "korva-ident-check") &&
            write_block(dir + "/block_empty.bin", 4096, "") &&
            write_block(dir + "/block_cut.bin", 131, long_caller.c_str());

  korva_device_info d;
  memset(&d, 0, sizeof(d));
  ok = ok && korva_device_info_from_pci_id(0x7530, true, &d);
  // Set after the lookup, which fills the whole record and would overwrite them.
  d.pci_domain = 0x1234;
  d.pci_bus = 0x56;
  d.pci_dev = 0x1f;
  d.pci_func = 7;
  d.pci_revision_id = 0x9a;
  uint8_t uuid[KORVA_DRIVER_UUID_MAX_SIZE];
  korva_device_uuid(uuid, &d, KORVA_DEVICE_UUID_SIZE);
  ok = ok && write_file(dir + "/device_uuid.bin", uuid, KORVA_DEVICE_UUID_SIZE);
  for (uint8_t swizzle = 0; swizzle < 2; swizzle++) {
    d.bit6_swizzle = swizzle;
    korva_driver_uuid(uuid, &d, sizeof(uuid));
    ok = ok && write_file(dir + "/driver_uuid" + std::to_string(swizzle) + ".bin", uuid, sizeof(uuid));
  }
  return ok ? 0 : 1;
}

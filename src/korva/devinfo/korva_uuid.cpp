// Device and driver UUIDs.
#include "korva/devinfo/korva_uuid.h"

#include <algorithm>
#include <cstring>

#include "blake3.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

// Builds the two UUIDs in full-size local buffers and copies out a prefix when the caller asks for
// fewer bytes. The device UUID packs PCI identity fields, with 16-bit values stored low byte first
// whatever the host's byte order (0x1234 becomes 34 12), and the driver UUID is a hash over the
// build and one device property.
void put_u16(uint8_t *at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

constexpr char kBuildText[] = KORVA_VERSION_TEXT " (" KORVA_SOURCE_REVISION ")";

} // namespace

void korva_device_uuid(uint8_t *out, const korva_device_info *devinfo, size_t size) {
  uint8_t uuid[KORVA_DEVICE_UUID_SIZE] = {};
  put_u16(uuid + 0, KORVA_PCI_VENDOR_ID);
  put_u16(uuid + 2, devinfo->pci_device_id);
  put_u16(uuid + 4, devinfo->pci_revision_id);
  put_u16(uuid + 6, devinfo->pci_domain);
  uuid[8] = devinfo->pci_bus;
  uuid[9] = devinfo->pci_dev;
  uuid[10] = devinfo->pci_func;
  memcpy(out, uuid, std::min(size, sizeof(uuid)));
}

void korva_driver_uuid(uint8_t *out, const korva_device_info *devinfo, size_t size) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // The terminating zero is left out of the hash.
  blake3_hasher_update(&hasher, kBuildText, sizeof(kBuildText) - 1);
  blake3_hasher_update(&hasher, &devinfo->bit6_swizzle, 1);
  uint8_t digest[KORVA_DRIVER_UUID_MAX_SIZE];
  blake3_hasher_finalize(&hasher, digest, sizeof(digest));
  memcpy(out, digest, std::min(size, sizeof(digest)));
}

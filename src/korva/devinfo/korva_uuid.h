// The device and driver UUIDs that the physical-device properties report.
#pragma once

#include <cstddef>
#include <cstdint>

struct korva_device_info;

inline constexpr size_t KORVA_DEVICE_UUID_SIZE = 16;
inline constexpr size_t KORVA_DRIVER_UUID_MAX_SIZE = 32;

// The PCI identity of the device: u16 vendor id, u16 device id, u16 revision id, u16 domain,
// u8 bus, u8 device, u8 function, then zeros. Writes the first min(size, 16) bytes.
void korva_device_uuid(uint8_t *out, const korva_device_info *devinfo, size_t size);

// BLAKE3 of the build text (the product version, a blank and the parenthesised source
// revision) followed by the bit6_swizzle byte. Writes the first min(size, 32) bytes.
void korva_driver_uuid(uint8_t *out, const korva_device_info *devinfo, size_t size);

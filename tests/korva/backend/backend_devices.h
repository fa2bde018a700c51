// Device descriptions of every generation the back end encodes for. Generations 4 to 6 are not
// in the PCI-id data; the back end reads only the generation, the platform and the two 64-bit
// arithmetic flags, so a blank record carrying those stands for each.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "korva/devinfo/korva_device_info.h"

struct backend_device {
  const char *name;
  korva_device_info info;
};

inline korva_device_info backend_devinfo(int verx10, int platform = 0, bool fp64 = false, bool int64 = false) {
  korva_device_info d;
  memset(&d, 0, sizeof(d));
  d.ver = verx10 / 10;
  d.verx10 = verx10;
  d.platform = platform;
  d.has_64bit_float = fp64;
  d.has_64bit_int = int64;
  return d;
}

// 4, 4.5, 5, 6, 7, 7.5, 8 and the generation-8 low-power platform.
inline const std::vector<backend_device> &backend_devices() {
  static const std::vector<backend_device> all = {
    {"gen40", backend_devinfo(40, KORVA_PLATFORM_GFX4)},
    {"gen45", backend_devinfo(45, KORVA_PLATFORM_GFX45)},
    {"gen50", backend_devinfo(50, KORVA_PLATFORM_GFX5)},
    {"gen60", backend_devinfo(60, KORVA_PLATFORM_GFX6)},
    {"gen70", backend_devinfo(70, KORVA_PLATFORM_MGT, true, false)},
    {"gen75", backend_devinfo(75, KORVA_PLATFORM_TFL, true, false)},
    {"gen80", backend_devinfo(80, KORVA_PLATFORM_VMR, true, true)},
    {"gen80lp", backend_devinfo(80, KORVA_PLATFORM_SMR, true, true)},
  };
  return all;
}

inline const korva_device_info &backend_device_named(const std::string &name) {
  for (const backend_device &d : backend_devices())
    if (name == d.name)
      return d.info;
  abort();
}

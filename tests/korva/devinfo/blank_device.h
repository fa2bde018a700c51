// A device description with every field zero but the generation, for tests of the routines that
// read only a few fields of it.
#pragma once

#include <cstring>

#include "korva/devinfo/korva_device_info.h"

inline korva_device_info device(int ver, int verx10) {
  korva_device_info d;
  memset(&d, 0, sizeof(d));
  d.ver = ver;
  d.verx10 = verx10;
  return d;
}

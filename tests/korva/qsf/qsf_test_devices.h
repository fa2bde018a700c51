// Device descriptions and device contexts for the layout tests: every field zero but the
// generation, its tenfold and the platform.
#pragma once

#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"

inline korva_device_info qsf_test_info(int ver, int verx10, int platform = 0) {
  korva_device_info d;
  std::memset(&d, 0, sizeof(d));
  d.ver = ver;
  d.verx10 = verx10;
  d.platform = platform;
  return d;
}

// The three generations the driver runs, on their main platforms.
inline korva_device_info qsf_gfx7_info() {
  return qsf_test_info(7, 70, KORVA_PLATFORM_MGT);
}
inline korva_device_info qsf_gfx75_info() {
  return qsf_test_info(7, 75, KORVA_PLATFORM_TFL);
}
inline korva_device_info qsf_gfx8_info() {
  return qsf_test_info(8, 80, KORVA_PLATFORM_VMR);
}

// A device context over a description that outlives it.
struct qsf_test_device {
  korva_device_info info;
  qsf_device dev;
  explicit qsf_test_device(const korva_device_info &i) : info(i) {
    std::memset(&dev, 0, sizeof(dev));
    qsf_device_setup_for_gpu(&dev, &info);
  }
  qsf_test_device(const qsf_test_device &) = delete;
  qsf_test_device &operator=(const qsf_test_device &) = delete;
};

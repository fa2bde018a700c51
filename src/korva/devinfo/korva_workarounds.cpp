// Hardware stepping and the per-platform workaround set.
#include <cstring>

#include "korva/devinfo/korva_device_info.h"

namespace {

struct platform_workarounds {
  int32_t platform;
  uint32_t words[6];
};

// Workaround masks by platform. Platforms 0 to 15 (every description this driver accepts among
// them) have none; the masks of the later platforms that are known are listed.
constexpr platform_workarounds kWorkarounds[] = {
    {16, {0x109f81ffu, 0x0541e018u, 0x00000080u, 0, 0x80000000u, 0x00000400u}},
    {36, {0, 0, 0, 0x007e4000u, 0x00080000u, 0x114002acu}},
};

} // namespace

int korva_device_stepping(const korva_device_info *devinfo) {
  const int32_t rev = devinfo->revision;
  switch (devinfo->platform) {
  case 34:
    return rev == 0 ? 0 : rev == 4 ? 2 : 4;
  case 32:
  case 33: {
    static constexpr int kByRevision[] = {0, 1, 4, 4, 2};
    return rev >= 0 && rev <= 4 ? kByRevision[rev] : 4;
  }
  case 18:
    return rev == 1 ? 2 : rev == 3 ? 3 : 4;
  default:
    return 4;
  }
}

void korva_device_init_workarounds(korva_device_info *devinfo) {
  for (const platform_workarounds &w : kWorkarounds) {
    if (w.platform != devinfo->platform)
      continue;
    for (int i = 0; i < 6; i++)
      devinfo->workarounds[i] |= w.words[i];
  }
}

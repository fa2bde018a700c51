// libFuzzer program: korva-sim's scenario reader. The input is a scenario text; one the reader
// accepts is loaded, and the simulated devices it describes are enumerated and opened through
// libdrm as the driver finds them, so that every value the reader lets through reaches the
// devices built from it.
#include <fcntl.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cstdint>
#include <string>

#include "korva/sim/korva_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string error;
   if (!korva_sim_load_scenario(std::string((const char *)data, size), &error))
      return 0;
   drmDevicePtr devices[16];
   const int n = drmGetDevices2(0, devices, 16);
   for (int i = 0; i < n; i++) {
      for (int node = 0; node < DRM_NODE_MAX; node++) {
         if (!(devices[i]->available_nodes & (1 << node)))
            continue;
         const int fd = open(devices[i]->nodes[node], O_RDWR | O_CLOEXEC);
         if (fd < 0)
            continue;
         if (drmVersionPtr v = drmGetVersion(fd))
            drmFreeVersion(v);
         uint64_t value = 0;
         drmGetCap(fd, DRM_CAP_SYNCOBJ, &value);
         close(fd);
      }
   }
   if (n > 0)
      drmFreeDevices(devices, n);
   return 0;
}

// Whether the output merger works pixel by pixel only (raster.h).
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "korva/sim/gfx/raster.h"

namespace {

// -1 until the environment has been read, then 0 or 1.
std::atomic<int> per_pixel{-1};

} // namespace

bool ksim_raster_per_pixel()
{
   int on = per_pixel.load(std::memory_order_relaxed);
   if (on < 0) {
      const char *v = getenv("KORVA_SIM_PER_PIXEL");
      on = v && *v && strcmp(v, "0") != 0 ? 1 : 0;
      int unread = -1;
      if (!per_pixel.compare_exchange_strong(unread, on, std::memory_order_relaxed))
         on = unread; // a test set it meanwhile
   }
   return on != 0;
}

void ksim_raster_set_per_pixel(bool on)
{
   per_pixel.store(on ? 1 : 0, std::memory_order_relaxed);
}

// The host memory behind a run's GPU memory: the buffer that holds a range, found from the one
// the thread reached last or by a binary search of the buffers by address.
#include "korva/sim/korva_sim.h"

#include "korva/sim/eu/eu_dataport.h"

namespace ksim::eu {

thread_local uint32_t map_last_span __attribute__((tls_model("initial-exec"))) = 0;

} // namespace ksim::eu

using ksim::eu::map_holds;
using ksim::eu::map_last_span;

uint8_t *korva_sim_cs_map(const korva_sim_cs_memory_map *map, uint64_t address, uint64_t bytes)
{
   if (!map)
      return nullptr;
   const korva_sim_cs_span *spans = map->spans;
   uint32_t at = map_last_span;
   if (at >= map->count || !map_holds(spans[at], address, bytes)) {
      // The last buffer that starts at or below the address.
      uint32_t lo = 0, hi = map->count;
      while (lo < hi) {
         const uint32_t mid = lo + (hi - lo) / 2;
         if (spans[mid].address <= address)
            lo = mid + 1;
         else
            hi = mid;
      }
      if (lo == 0 || !map_holds(spans[lo - 1], address, bytes))
         return nullptr;
      at = map_last_span = lo - 1;
   }
   return spans[at].host ? spans[at].host + (address - spans[at].address) : nullptr;
}

// The host memory behind a run's GPU memory: the buffer that holds a range, found from the one
// the thread reached last or by a binary search of the buffers by address.
#include "korva/sim/korva_sim.h"

namespace {

// The buffer this host thread found last: only a guess, checked against the map at hand, so
// that it needs no owner and holds for any map.
thread_local uint32_t last_span __attribute__((tls_model("initial-exec"))) = 0;

bool holds(const korva_sim_cs_span &s, uint64_t address, uint64_t bytes)
{
   return address >= s.address && address <= s.end && bytes <= s.end - address;
}

} // namespace

uint8_t *korva_sim_cs_map(const korva_sim_cs_memory_map *map, uint64_t address, uint64_t bytes)
{
   if (!map)
      return nullptr;
   const korva_sim_cs_span *spans = map->spans;
   uint32_t at = last_span;
   if (at >= map->count || !holds(spans[at], address, bytes)) {
      // The last buffer that starts at or below the address.
      uint32_t lo = 0, hi = map->count;
      while (lo < hi) {
         const uint32_t mid = lo + (hi - lo) / 2;
         if (spans[mid].address <= address)
            lo = mid + 1;
         else
            hi = mid;
      }
      if (lo == 0 || !holds(spans[lo - 1], address, bytes))
         return nullptr;
      at = last_span = lo - 1;
   }
   return spans[at].host ? spans[at].host + (address - spans[at].address) : nullptr;
}

// Texels written straight into the host memory of a run's memory map (raster_internal.h): when
// one mapped buffer holds every byte from the first texel's to the last one's, each is copied
// there in its order, which is what writing them one by one does, and none can fail.
#include <string.h>

#include "korva/sim/gfx/raster_internal.h"

namespace ksim::raster {

namespace {

template <uint32_t BYTES>
void copy_texels(uint8_t *host, uint64_t first, const uint64_t *offset, const uint32_t *words, uint32_t stride,
                 uint32_t n)
{
   for (uint32_t i = 0; i < n; i++)
      memcpy(host + (uint32_t)(offset[i] - first), words + stride * i, BYTES);
}

} // namespace

bool write_mapped_texels(const ksim_eu_dispatch &d, uint64_t base, uint32_t bytes, const uint64_t *offset,
                         const uint32_t *words, uint32_t stride, uint32_t n)
{
   if (!n)
      return true;
   if (!d.write || !d.map || bytes == 0 || bytes > 16)
      return false;
   uint64_t first = offset[0], last = offset[0];
   for (uint32_t i = 1; i < n; i++) {
      first = offset[i] < first ? offset[i] : first;
      last = offset[i] > last ? offset[i] : last;
   }
   if (last - first > UINT32_MAX - 16)
      return false;
   uint8_t *host = ksim::eu::gpu_mapped(d, base + first, (uint32_t)(last - first) + bytes);
   if (!host)
      return false;
   switch (bytes) {
   case 4: copy_texels<4>(host, first, offset, words, stride, n); break;
   case 8: copy_texels<8>(host, first, offset, words, stride, n); break;
   case 16: copy_texels<16>(host, first, offset, words, stride, n); break;
   default:
      for (uint32_t i = 0; i < n; i++)
         memcpy(host + (uint32_t)(offset[i] - first), words + stride * i, bytes);
   }
   return true;
}

} // namespace ksim::raster

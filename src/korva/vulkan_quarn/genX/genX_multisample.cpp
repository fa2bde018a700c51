// The number of samples per pixel and where each sample lies. Generations 7 and 7.5 carry the
// positions of the current count in 3DSTATE_MULTISAMPLE; generation 8 selects the count there
// and keeps the positions of every count at once in 3DSTATE_SAMPLE_PATTERN.
#include <bit>

#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "vulkan/runtime/resources/sample_locations.h"

namespace {

// log2 of a sample count of 1, 2, 4, 8 or 16 (Number of Multisamples).
uint32_t log2_samples(uint32_t samples)
{
   return samples ? (uint32_t)std::countr_zero(samples) & 7 : 0;
}

// The record whose positions a count uses: the given one when it is for that count, else the
// standard one (null for a count without standard positions).
const vk_sample_locs *positions_for(uint32_t samples, const vk_sample_locs *locations)
{
   if (locations && locations->per_pixel == samples)
      return locations;
   return vk_standard_sample_positions(samples);
}

// Samples first to first + count - 1 of the record as sample bytes, sample first in bits 0-7.
uint32_t sample_bytes(const vk_sample_locs *locs, uint32_t first, uint32_t count)
{
   uint32_t dw = 0;
   for (uint32_t i = 0; locs && i < count; i++) {
      const VkSampleLocationEXT &s = locs->locations[first + i];
      dw |= ozk_sample_byte(s.x, s.y) << (8 * i);
   }
   return dw;
}

} // namespace

#if KORVA_VERX10 < 80
void OZK_GENX(emit_multisample_state)(ozk_batch_cursor *batch, uint32_t samples,
                                      const vk_sample_locs *locations)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 4);
   if (!dw)
      return;
   const vk_sample_locs *locs = positions_for(samples, locations);
   const bool known = samples == 1 || samples == 2 || samples == 4 || samples == 8;
   dw[0] = 0x790d0002; // 3DSTATE_MULTISAMPLE
   dw[1] = log2_samples(samples) << 1; // Pixel Location: centre
   dw[2] = known ? sample_bytes(locs, 0, samples < 4 ? samples : 4) : 0;
   dw[3] = samples == 8 ? sample_bytes(locs, 4, 4) : 0;
}
#else
void OZK_GENX(emit_multisample_state)(ozk_batch_cursor *batch, uint32_t samples,
                                      const vk_sample_locs *)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 2);
   if (!dw)
      return;
   dw[0] = 0x780d0000; // 3DSTATE_MULTISAMPLE
   dw[1] = log2_samples(samples) << 1;
}

void OZK_GENX(emit_sample_position_table)(ozk_batch_cursor *batch, const vk_sample_locs *locations)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 9);
   if (!dw)
      return;
   const vk_sample_locs *x8 = positions_for(8, locations);
   const vk_sample_locs *x4 = positions_for(4, locations);
   const vk_sample_locs *x2 = positions_for(2, locations);
   // The single sample always sits in the centre of the pixel, whatever the record says.
   const vk_sample_locs *x1 = vk_standard_sample_positions(1);
   dw[0] = 0x791c0007; // 3DSTATE_SAMPLE_PATTERN
   dw[1] = dw[2] = dw[3] = dw[4] = 0; // the 16-sample fields of later generations
   dw[5] = sample_bytes(x8, 4, 4);
   dw[6] = sample_bytes(x8, 0, 4);
   dw[7] = sample_bytes(x4, 0, 4);
   dw[8] = sample_bytes(x2, 0, 2) | sample_bytes(x1, 0, 1) << 16;
}
#endif

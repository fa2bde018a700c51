// The split of the URB among the vertex, hull, domain and geometry stages.
#include <algorithm>
#include <cmath>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_l3_urb.h"

namespace {

// Divides the URB, counted in chunks of 8 KB, among the push constants and the four
// geometry-pipeline stages. Active stages first get the chunks for their minimum entry counts;
// what is left is shared in proportion to how much further each could grow towards its maximum.
// The chunk counts are then turned into entry counts and start offsets, in pipeline order behind
// the push constants. The caller supplies entry_size in the layout and gets the rest back in it,
// with constrained telling whether the maximum demand did not fit.
constexpr int64_t kChunkBytes = 8192;
constexpr int kStages = 4; // vertex, hull, domain, geometry

int64_t chunks_for(int64_t bytes) { return (bytes + kChunkBytes - 1) / kChunkBytes; }

int64_t round_up(int64_t x, int64_t granularity) { return (x + granularity - 1) / granularity * granularity; }

} // namespace

void korva_compute_urb_layout(const korva_device_info *devinfo, const korva_l3_config *cfg, bool tess_present,
                              bool gs_present, korva_urb_layout *layout, bool *constrained) {
  int64_t urb_kb = korva_l3_config_urb_size(devinfo, cfg);
  if (devinfo->verx10 == 120 && devinfo->urb_partition_flag)
    urb_kb -= 4 * int64_t(devinfo->l3_banks);
  const int64_t urb_chunks = urb_kb / 8;
  const int64_t push_chunks = devinfo->push_constant_urb_kb / 8;

  const bool active[kStages] = {true, tess_present, tess_present, gs_present};
  const int32_t *min_table = devinfo->urb.min_entries;
  const int32_t *max_table = devinfo->urb.max_entries;

  int64_t min_entries[kStages];
  min_entries[0] = tess_present && devinfo->ver == 8 ? 192 : min_table[KORVA_URB_STAGE_VS];
  // An active hull stage gets at least one entry, even where the table's minimum is 0.
  min_entries[1] = tess_present ? std::max(min_table[KORVA_URB_STAGE_TCS], 1) : 0;
  min_entries[2] = tess_present ? min_table[KORVA_URB_STAGE_TES] : 0;
  min_entries[3] = gs_present ? min_table[KORVA_URB_STAGE_GS] : 0;

  int64_t granularity[kStages];
  int64_t entry_bytes[kStages];
  int64_t chunks[kStages] = {};
  int64_t wants[kStages] = {};
  int64_t total_needs = push_chunks;
  int64_t total_wants = 0;
  for (int i = 0; i < kStages; i++) {
    // Entry sizes count units of 64 bytes, and 0 is taken as 1 to keep the later divisions valid.
    // Entries of up to 8 units (512 bytes) are allotted in multiples of 8.
    const int64_t size = std::max<int64_t>(layout->entry_size[i], 1);
    granularity[i] = size < 9 ? 8 : 1;
    min_entries[i] = round_up(min_entries[i], granularity[i]);
    entry_bytes[i] = 64 * size;
    // Inactive stages keep 0 chunks, but their granularity and entry size must be set above
    // because the entry loop below divides by both.
    if (!active[i])
      continue;
    chunks[i] = chunks_for(min_entries[i] * entry_bytes[i]);
    wants[i] = std::max<int64_t>(chunks_for(int64_t(max_table[i]) * entry_bytes[i]) - chunks[i], 0);
    total_needs += chunks[i];
    total_wants += wants[i];
  }

  *constrained = total_needs + total_wants > urb_chunks;

  // Negative when the minimums alone exceed the URB; then nothing is handed out beyond them.
  int64_t remaining = std::min(total_wants, urb_chunks - total_needs);
  if (remaining > 0) {
    for (int i = 0; i < 3 && total_wants > 0; i++) {
      // The share is recomputed from what is left after each stage, so rounding errors do not add
      // up, and the geometry stage takes the exact rest. With wants of 5, 0, 0, 5 and 5 chunks
      // remaining, the vertex stage gets round(2.5) = 3 and the geometry stage 2.
      const float share = static_cast<float>(remaining) / static_cast<float>(total_wants);
      const int64_t additional = static_cast<int64_t>(std::round(static_cast<float>(wants[i]) * share));
      chunks[i] += additional;
      remaining -= additional;
      total_wants -= wants[i];
    }
    chunks[3] += remaining;
  }

  for (int i = 0; i < kStages; i++) {
    // Rounded down to the granularity: 3 chunks of 320-byte entries fit 76, which becomes 72.
    const int64_t fit = chunks[i] * kChunkBytes / entry_bytes[i];
    const int64_t entries = std::min<int64_t>(max_table[i], fit);
    layout->entries[i] = static_cast<uint32_t>(std::max<int64_t>(entries, 0) / granularity[i] * granularity[i]);
  }
  for (int i = 6; i < 8; i++) {
    layout->entries[i] = 0;
    layout->start[i] = 0;
  }

  int64_t first = push_chunks;
  // On these single-slice devices the stages start no lower than chunk 4 (32 KB), so 2 push chunks
  // still give a start of 4.
  if ((devinfo->ver == 8 || (devinfo->ver >= 11 && push_chunks > 0)) && devinfo->num_slices == 1)
    first = std::max<int64_t>(4, push_chunks);

  int64_t next = first;
  for (int i = 0; i < kStages; i++) {
    if (layout->entries[i] > 0) {
      layout->start[i] = static_cast<uint32_t>(next);
      next += chunks[i];
    } else {
      // A stage without entries takes no space and points at the start of the stage area.
      layout->start[i] = static_cast<uint32_t>(first);
    }
  }

  // From version 12 on, the last active stage decides: a geometry shader sets the flag, otherwise
  // it is set when the domain or vertex stage has few entries.
  uint32_t per_poly = 0;
  if (devinfo->ver >= 12) {
    if (gs_present)
      per_poly = 1;
    else if (tess_present)
      per_poly = layout->entries[2] < 324;
    else
      per_poly = layout->entries[0] < 192;
  }
  layout->per_poly_deref = per_poly;
}

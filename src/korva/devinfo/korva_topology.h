// Slice, subslice and EU topology of a device description: resetting it, deriving the counts
// from the masks, and replacing it by a topology record of the older kernel driver.
#pragma once

#include <cstddef>
#include <cstdint>

struct korva_device_info;

// Zeroes num_slices, num_subslices, ppipe_subslices, the three masks and the three strides.
void korva_topology_reset(korva_device_info *devinfo);

// num_slices, num_subslices and subslice_total from the masks.
void korva_topology_update_counts(korva_device_info *devinfo);

// ppipe_subslices from the geometry-subslice mask bytes (8 bytes), generation 11 and later only.
void korva_topology_update_pixel_pipes(korva_device_info *devinfo, const uint8_t *geom_subslice_masks);

// l3_banks from subslice_total, generation 12 only.
void korva_topology_update_l3_banks(korva_device_info *devinfo);

// max_cs_workgroup_threads from max_cs_threads (capped at 64 below version 12.5).
void korva_update_max_cs_workgroup_threads(korva_device_info *devinfo);

// Replaces the description's topology by a topology record of the older kernel driver: a
// 16-byte header of eight u16 (flags, max slices, max subslices per slice, max EUs per subslice,
// subslice offset, subslice stride, EU offset, EU stride) followed by the mask bytes (the slice
// mask from byte 0, one subslice mask of subslice-stride bytes per slice at the subslice offset,
// one EU mask of EU-stride bytes per (slice, subslice) pair at the EU offset, slice-major; offsets
// count from the end of the header). The record is record_size bytes long, header included; anything it describes beyond its own length, or beyond what the fixed mask
// arrays of the description hold, is not read, and its counts are clamped to those arrays.
void korva_vexa_apply_topology(korva_device_info *devinfo, const void *record, size_t record_size);

// Builds a uniform topology from a slice mask, a per-slice subslice mask and an EU total and
// applies it: every present subslice gets the same EU mask of
// ceil(eu_total / (slices * subslices)) EUs. The masks are clamped to what the description holds
// (8 slices, 8 subslices per slice, 16 EUs per subslice). Returns false, leaving the description
// untouched, when a mask is empty.
bool korva_topology_from_masks(korva_device_info *devinfo, uint32_t slice_mask, uint32_t subslice_mask,
                               uint32_t eu_total);

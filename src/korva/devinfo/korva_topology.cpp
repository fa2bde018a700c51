// Slice, subslice and EU topology of a device description.
//
// The masks of the description are fixed arrays (one slice-mask byte, 8 subslice-mask bytes,
// 128 EU-mask bytes). Topologies that come from the kernel are clamped to them: no count is
// kept that would address a mask byte outside its array, and no byte is read outside the
// kernel's record.
#include "korva/devinfo/korva_topology.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_kernel_uapi.h"

namespace {

// The header of a topology record, read from the record's bytes.
using topology_header = korva_vexa_topology_info;
static_assert(sizeof(topology_header) == 16);

constexpr uint32_t kHeaderSize = sizeof(topology_header);

uint32_t div_round_up(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The low n bits set, for any n.
uint32_t low_bits(uint32_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// Index of the highest set bit plus one; 0 for 0.
uint32_t bit_count_bound(uint32_t mask) { return 32 - static_cast<uint32_t>(std::countl_zero(mask)); }

// Copies up to `count` bytes of the record's mask array from `offset`, stopping at the record's
// end; bytes beyond it stay zero in the destination.
void copy_from_record(uint8_t *dst, const uint8_t *data, size_t data_size, size_t offset, size_t count) {
  if (offset >= data_size)
    return;
  memcpy(dst, data + offset, std::min(count, data_size - offset));
}

} // namespace

void korva_topology_reset(korva_device_info *devinfo) {
  devinfo->num_slices = 0;
  memset(devinfo->num_subslices, 0, sizeof(devinfo->num_subslices));
  memset(devinfo->ppipe_subslices, 0, sizeof(devinfo->ppipe_subslices));
  devinfo->slice_masks = 0;
  memset(devinfo->subslice_masks, 0, sizeof(devinfo->subslice_masks));
  memset(devinfo->eu_masks, 0, sizeof(devinfo->eu_masks));
  devinfo->subslice_slice_stride = 0;
  devinfo->eu_slice_stride = 0;
  devinfo->eu_subslice_stride = 0;
}

void korva_topology_update_counts(korva_device_info *devinfo) {
  devinfo->num_slices = std::popcount(devinfo->slice_masks);
  devinfo->subslice_total = 0;
  const int max_slices = std::min<int32_t>(devinfo->max_slices, KORVA_MAX_SLICES);
  const size_t stride = std::min<size_t>(devinfo->subslice_slice_stride, KORVA_MAX_SUBSLICE_MASK_BYTES);
  for (int s = 0; s < max_slices; s++) {
    if (!(devinfo->slice_masks & (1u << s)))
      continue;
    for (size_t b = 0; b < stride; b++) {
      const size_t index = s * stride + b;
      if (index >= KORVA_MAX_SUBSLICE_MASK_BYTES)
        break;
      devinfo->num_subslices[s] += std::popcount(devinfo->subslice_masks[index]);
    }
    devinfo->subslice_total += devinfo->num_subslices[s];
  }
}

void korva_topology_update_pixel_pipes(korva_device_info *devinfo, const uint8_t *geom_subslice_masks) {
  if (devinfo->ver <= 10)
    return;
  const int32_t per_pipe = devinfo->ver == 11 ? 4 : 2;
  const int32_t per_slice = devinfo->max_subslices_per_slice;
  for (int p = 0; p < KORVA_MAX_PIXEL_PIPES; p++) {
    devinfo->ppipe_subslices[p] = 0;
    if (per_slice <= 0)
      continue;
    const int32_t first = p * per_pipe;
    const int32_t slice = first / per_slice;
    const int32_t bit = first % per_slice;
    uint32_t mask = 0;
    if (bit < 32)
      mask = bit + per_pipe >= 32 ? ~0u << bit : ((1u << per_pipe) - 1) << bit;
    const int64_t index =
        devinfo->subslice_slice_stride == 1 ? slice : int64_t(slice) * devinfo->subslice_slice_stride;
    if (index > 7)
      continue;
    devinfo->ppipe_subslices[p] = std::popcount(geom_subslice_masks[index] & mask);
  }
}

void korva_topology_update_l3_banks(korva_device_info *devinfo) {
  if (devinfo->ver != 12)
    return;
  const int32_t total = devinfo->subslice_total;
  if (devinfo->verx10 < 125)
    devinfo->l3_banks = total > 5 ? 8 : total < 3 ? 4 : 6;
  else
    devinfo->l3_banks = total > 16 ? 32 : total < 9 ? 8 : 16;
}

void korva_update_max_cs_workgroup_threads(korva_device_info *devinfo) {
  if (devinfo->verx10 < 125 && devinfo->max_cs_threads > 64)
    devinfo->max_cs_workgroup_threads = 64;
  else
    devinfo->max_cs_workgroup_threads = devinfo->max_cs_threads;
}

void korva_vexa_apply_topology(korva_device_info *devinfo, const void *record, size_t record_size) {
  if (!record || record_size < kHeaderSize)
    return;
  topology_header h;
  memcpy(&h, record, sizeof(h));
  const uint8_t *data = static_cast<const uint8_t *>(record) + kHeaderSize;
  const size_t data_size = record_size - kHeaderSize;

  // Counts that the description's mask arrays can hold: every slice's subslice bytes within the
  // 8 subslice-mask bytes, every (slice, subslice) EU mask within the 128 EU-mask bytes.
  const uint32_t ss_stride = std::min<uint32_t>(h.subslice_stride, KORVA_MAX_SUBSLICE_MASK_BYTES);
  uint32_t max_slices = std::min<uint32_t>(h.max_slices, KORVA_MAX_SLICES);
  if (ss_stride > 0)
    max_slices = std::min(max_slices, KORVA_MAX_SUBSLICE_MASK_BYTES / ss_stride);
  const uint32_t max_subslices = std::min<uint32_t>(h.max_subslices, 8 * ss_stride);
  uint32_t max_eus = h.max_eus_per_subslice;
  if (max_slices * max_subslices > 0)
    max_eus = std::min(max_eus, 8 * (KORVA_MAX_EU_MASK_BYTES / (max_slices * max_subslices)));
  const uint32_t eu_ss_stride = div_round_up(max_eus, 8);

  korva_topology_reset(devinfo);
  devinfo->subslice_slice_stride = static_cast<uint16_t>(ss_stride);
  devinfo->eu_subslice_stride = static_cast<uint16_t>(eu_ss_stride);
  devinfo->eu_slice_stride = static_cast<uint16_t>(eu_ss_stride * max_subslices);

  if (data_size > 0)
    devinfo->slice_masks = data[0] & low_bits(max_slices);
  devinfo->max_slices = static_cast<int32_t>(max_slices);
  devinfo->max_subslices_per_slice = static_cast<int32_t>(max_subslices);
  devinfo->max_eus_per_subslice = static_cast<int32_t>(max_eus);

  // The record's own layout may be wider than what is kept; copy slice by slice and subslice by
  // subslice so that the kept bytes land where the description's strides say.
  for (uint32_t s = 0; s < max_slices; s++) {
    copy_from_record(devinfo->subslice_masks + s * ss_stride, data, data_size,
                     size_t(h.subslice_offset) + size_t(s) * h.subslice_stride, ss_stride);
    for (uint32_t ss = 0; ss < max_subslices; ss++) {
      const size_t src = size_t(h.eu_offset) + (size_t(s) * h.max_subslices + ss) * h.eu_stride;
      copy_from_record(devinfo->eu_masks + s * devinfo->eu_slice_stride + ss * eu_ss_stride, data, data_size,
                       src, std::min<uint32_t>(eu_ss_stride, h.eu_stride));
    }
  }

  korva_topology_update_counts(devinfo);
  korva_topology_update_pixel_pipes(devinfo, devinfo->subslice_masks);
  korva_topology_update_l3_banks(devinfo);
}

bool korva_topology_from_masks(korva_device_info *devinfo, uint32_t slice_mask, uint32_t subslice_mask,
                               uint32_t eu_total) {
  // What the description can hold: 8 slices, 8 subslices per slice (one byte each), 16 EUs per
  // subslice (two bytes each, 8 x 8 x 2 = 128 EU-mask bytes).
  slice_mask &= low_bits(KORVA_MAX_SLICES);
  subslice_mask &= 0xffu;
  if (slice_mask == 0 || subslice_mask == 0)
    return false;

  const uint32_t max_slices = bit_count_bound(slice_mask);
  const uint32_t max_subslices = bit_count_bound(subslice_mask);
  const uint32_t subslice_offset = div_round_up(max_slices, 8);
  const uint32_t subslice_stride = div_round_up(max_subslices, 8);
  const uint32_t present = static_cast<uint32_t>(std::popcount(slice_mask) * std::popcount(subslice_mask));
  const uint32_t eus = std::min(div_round_up(eu_total, present), 16u);
  const uint32_t eu_offset = subslice_offset + max_slices * subslice_stride;
  const uint32_t eu_stride = div_round_up(eus, 8);
  const uint32_t eu_mask = low_bits(eus);

  uint8_t record[kHeaderSize + 1 + KORVA_MAX_SUBSLICE_MASK_BYTES + KORVA_MAX_EU_MASK_BYTES] = {};
  const topology_header h = {
      0,
      static_cast<uint16_t>(max_slices),
      static_cast<uint16_t>(max_subslices),
      static_cast<uint16_t>(eus),
      static_cast<uint16_t>(subslice_offset),
      static_cast<uint16_t>(subslice_stride),
      static_cast<uint16_t>(eu_offset),
      static_cast<uint16_t>(eu_stride),
  };
  memcpy(record, &h, sizeof(h));
  uint8_t *data = record + kHeaderSize;

  data[0] = static_cast<uint8_t>(slice_mask);
  for (uint32_t s = 0; s < max_slices; s++) {
    for (uint32_t b = 0; b < subslice_stride; b++)
      data[subslice_offset + s * subslice_stride + b] = static_cast<uint8_t>(subslice_mask >> (8 * b));
    for (uint32_t ss = 0; ss < max_subslices; ss++) {
      for (uint32_t b = 0; b < eu_stride; b++)
        data[eu_offset + (s * max_subslices + ss) * eu_stride + b] = static_cast<uint8_t>(eu_mask >> (8 * b));
    }
  }
  const size_t used = kHeaderSize + eu_offset + max_slices * max_subslices * eu_stride;
  korva_vexa_apply_topology(devinfo, record, used);
  return true;
}

// Topology routines: the uniform topology built from masks, kernel topology records (sound and
// malformed), the derived counts, pixel pipes, L3 banks and the compute workgroup limit.
#include "korva/devinfo/korva_topology.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "blank_device.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

int popcount_bytes(const uint8_t *bytes, size_t n) {
  int total = 0;
  for (size_t i = 0; i < n; i++)
    total += __builtin_popcount(bytes[i]);
  return total;
}

// A topology record in a heap block of exactly its size, so that the sanitizer sees any read
// past its end.
struct record {
  uint16_t header[8];
  std::vector<uint8_t> data;

  std::unique_ptr<uint8_t[]> bytes(size_t *size) const {
    *size = 16 + data.size();
    std::unique_ptr<uint8_t[]> out(new uint8_t[*size]);
    memcpy(out.get(), header, 16);
    if (!data.empty())
      memcpy(out.get() + 16, data.data(), data.size());
    return out;
  }
};

TEST(TopologyFromMasks, UniformTopology) {
  struct row {
    uint32_t slice_mask, subslice_mask, eu_total;
    int max_slices, max_subslices, eus_per_subslice, eu_stride;
  };
  const row rows[] = {
      {0x1, 0x1, 6, 1, 1, 6, 1},
      {0x1, 0x3, 20, 1, 2, 10, 2},
      {0x3, 0x7, 48, 2, 3, 8, 1},
      // EUs per subslice round up: 11 EUs over 2 subslices gives 6 each.
      {0x1, 0x3, 11, 1, 2, 6, 1},
      // A fused subslice: the mask bound is the highest bit, the EUs are spread over the present.
      {0x1, 0x5, 16, 1, 3, 8, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.slice_mask << " " << r.subslice_mask << " " << r.eu_total);
    korva_device_info d = device(7, 75);
    d.l3_banks = 4;
    ASSERT_TRUE(korva_topology_from_masks(&d, r.slice_mask, r.subslice_mask, r.eu_total));
    EXPECT_EQ(d.max_slices, r.max_slices);
    EXPECT_EQ(d.max_subslices_per_slice, r.max_subslices);
    EXPECT_EQ(d.max_eus_per_subslice, r.eus_per_subslice);
    EXPECT_EQ(d.slice_masks, r.slice_mask);
    EXPECT_EQ(d.subslice_slice_stride, 1);
    EXPECT_EQ(d.eu_subslice_stride, r.eu_stride);
    EXPECT_EQ(d.eu_slice_stride, r.eu_stride * r.max_subslices);
    const int slices = __builtin_popcount(r.slice_mask);
    const int subslices = __builtin_popcount(r.subslice_mask);
    EXPECT_EQ(d.num_slices, slices);
    EXPECT_EQ(d.subslice_total, slices * subslices);
    const uint32_t eu_mask = (1u << r.eus_per_subslice) - 1;
    for (int s = 0; s < r.max_slices; s++) {
      EXPECT_EQ(d.subslice_masks[s], r.subslice_mask);
      EXPECT_EQ(d.num_subslices[s], (r.slice_mask >> s) & 1 ? subslices : 0);
      for (int ss = 0; ss < r.max_subslices; ss++) {
        const uint8_t *eu = d.eu_masks + s * d.eu_slice_stride + ss * d.eu_subslice_stride;
        uint32_t got = 0;
        for (int b = 0; b < r.eu_stride; b++)
          got |= uint32_t(eu[b]) << (8 * b);
        EXPECT_EQ(got, eu_mask) << s << "/" << ss;
      }
    }
    EXPECT_EQ(d.l3_banks, 4); // only generation 12 derives it
  }
}

TEST(TopologyFromMasks, EmptyMaskIsRefusedAndLeavesTheDescription) {
  korva_device_info d = device(8, 80);
  korva_topology_from_masks(&d, 0x1, 0x3, 16);
  const korva_device_info before = d;
  EXPECT_FALSE(korva_topology_from_masks(&d, 0, 0x3, 16));
  EXPECT_FALSE(korva_topology_from_masks(&d, 0x1, 0, 16));
  EXPECT_FALSE(korva_topology_from_masks(&d, 0x100, 0x3, 16)); // no slice the description can hold
  EXPECT_EQ(memcmp(&d, &before, sizeof(d)), 0);
}

// Kernel values wider than the description's arrays are clamped, and shifts by 32 or more are
// not made (the sanitizers would report either).
TEST(TopologyFromMasks, ClampsOversizedKernelValues) {
  struct row {
    uint32_t slice_mask, subslice_mask, eu_total;
    int max_slices, max_subslices, eus;
  };
  const row rows[] = {
      {0xffffffffu, 0xffffffffu, 0xffffffffu, 8, 8, 16},
      {0x1, 0x1, 32, 1, 1, 16},
      {0x1, 0x1, 33, 1, 1, 16},
      {0x80, 0x80, 1000, 8, 8, 16},
      {0x1, 0x1ff, 9, 1, 8, 2},
      {0x1, 0x1, 0, 1, 1, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.slice_mask << " " << r.subslice_mask << " " << r.eu_total);
    korva_device_info d = device(8, 80);
    ASSERT_TRUE(korva_topology_from_masks(&d, r.slice_mask, r.subslice_mask, r.eu_total));
    EXPECT_EQ(d.max_slices, r.max_slices);
    EXPECT_EQ(d.max_subslices_per_slice, r.max_subslices);
    EXPECT_EQ(d.max_eus_per_subslice, r.eus);
    EXPECT_LE(d.max_slices * d.eu_slice_stride, KORVA_MAX_EU_MASK_BYTES);
    EXPECT_LE(d.max_slices * d.subslice_slice_stride, KORVA_MAX_SUBSLICE_MASK_BYTES);
  }
}

TEST(VexaApplyTopology, KernelRecordWithAFusedSubslice) {
  // Two slices of three subslices, 8 EUs each; slice 1 has subslice 1 fused off and one EU off
  // in subslice 0.
  record r = {{0, 2, 3, 8, /*ss offset*/ 1, /*ss stride*/ 1, /*eu offset*/ 3, /*eu stride*/ 1}, {}};
  r.data = {0x3, 0x7, 0x5, 0xff, 0xff, 0xff, 0x7f, 0x00, 0xff};
  size_t size;
  auto bytes = r.bytes(&size);
  korva_device_info d = device(8, 80);
  korva_vexa_apply_topology(&d, bytes.get(), size);
  EXPECT_EQ(d.max_slices, 2);
  EXPECT_EQ(d.max_subslices_per_slice, 3);
  EXPECT_EQ(d.max_eus_per_subslice, 8);
  EXPECT_EQ(d.num_slices, 2);
  EXPECT_EQ(d.num_subslices[0], 3);
  EXPECT_EQ(d.num_subslices[1], 2);
  EXPECT_EQ(d.subslice_total, 5);
  EXPECT_EQ(d.eu_subslice_stride, 1);
  EXPECT_EQ(d.eu_slice_stride, 3);
  EXPECT_EQ(popcount_bytes(d.eu_masks, sizeof(d.eu_masks)), 8 * 3 + 7 + 8);
  EXPECT_EQ(d.eu_masks[3], 0x7f);
  EXPECT_EQ(d.eu_masks[5], 0xff);
}

TEST(VexaApplyTopology, ClampsRecordsWiderThanTheDescription) {
  // 16 slices, a 4-byte subslice stride, 64 EUs per subslice: far more than 1 + 8 + 128 bytes.
  record r = {{0, 16, 32, 64, 2, 4, 66, 8}, {}};
  r.data.assign(2 + 16 * 4 + 16 * 32 * 8, 0xff);
  size_t size;
  auto bytes = r.bytes(&size);
  korva_device_info d = device(8, 80);
  korva_vexa_apply_topology(&d, bytes.get(), size);
  EXPECT_LE(d.max_slices, KORVA_MAX_SLICES);
  EXPECT_LE(d.max_slices * d.subslice_slice_stride, KORVA_MAX_SUBSLICE_MASK_BYTES);
  EXPECT_LE(d.max_subslices_per_slice, 8 * d.subslice_slice_stride);
  EXPECT_LE(d.max_slices * d.eu_slice_stride, KORVA_MAX_EU_MASK_BYTES);
  EXPECT_EQ(d.max_slices, 2);
  EXPECT_EQ(d.max_subslices_per_slice, 32);
  EXPECT_EQ(d.num_slices, 2);
  EXPECT_EQ(d.subslice_total, 64);
  EXPECT_EQ(d.max_eus_per_subslice, 16);
  EXPECT_EQ(popcount_bytes(d.eu_masks, sizeof(d.eu_masks)), 2 * 32 * 16);
}

TEST(VexaApplyTopology, ReadsNothingPastTheRecord) {
  // The header describes masks that the record does not carry: what is missing reads as zero.
  record r = {{0, 1, 3, 8, 1, 1, 2, 1}, {0x1, 0x7, 0xff}};
  size_t size;
  auto bytes = r.bytes(&size);
  korva_device_info d = device(8, 80);
  korva_vexa_apply_topology(&d, bytes.get(), size);
  EXPECT_EQ(d.subslice_total, 3);
  EXPECT_EQ(popcount_bytes(d.eu_masks, sizeof(d.eu_masks)), 8);

  // Offsets beyond the record.
  record far = {{0, 1, 3, 8, 0xfff0, 1, 0xfff8, 1}, {0x1}};
  bytes = far.bytes(&size);
  korva_vexa_apply_topology(&d, bytes.get(), size);
  EXPECT_EQ(d.num_slices, 1);
  EXPECT_EQ(d.subslice_total, 0);

  // Shorter than a header: the description is left as it was.
  const korva_device_info before = d;
  korva_vexa_apply_topology(&d, bytes.get(), 15);
  korva_vexa_apply_topology(&d, nullptr, 0);
  EXPECT_EQ(memcmp(&d, &before, sizeof(d)), 0);
}

TEST(TopologyUpdateCounts, StaysInsideTheSubsliceMaskBytes) {
  korva_device_info d = device(8, 80);
  d.slice_masks = 0xff;
  d.max_slices = 100;
  d.subslice_slice_stride = 3; // slice 2 would start at byte 6 and run past byte 7
  memset(d.subslice_masks, 0x1, sizeof(d.subslice_masks));
  korva_topology_update_counts(&d);
  EXPECT_EQ(d.num_slices, 8);
  EXPECT_EQ(d.num_subslices[0], 3);
  EXPECT_EQ(d.num_subslices[1], 3);
  EXPECT_EQ(d.num_subslices[2], 2);
  EXPECT_EQ(d.num_subslices[3], 0);
  EXPECT_EQ(d.subslice_total, 8);
}

TEST(TopologyReset, ClearsMasksCountsAndStrides) {
  korva_device_info d = device(8, 80);
  korva_topology_from_masks(&d, 0x3, 0x7, 48);
  korva_topology_reset(&d);
  EXPECT_EQ(d.num_slices, 0);
  EXPECT_EQ(d.slice_masks, 0);
  EXPECT_EQ(popcount_bytes(d.subslice_masks, 8), 0);
  EXPECT_EQ(popcount_bytes(d.eu_masks, 128), 0);
  EXPECT_EQ(d.num_subslices[0] | d.num_subslices[1], 0);
  EXPECT_EQ(d.subslice_slice_stride | d.eu_slice_stride | d.eu_subslice_stride, 0);
  // The bounds and the total are not part of the reset.
  EXPECT_EQ(d.max_slices, 2);
  EXPECT_EQ(d.subslice_total, 6);
}

TEST(TopologyPixelPipes, SubslicesPerPipe) {
  const uint8_t geom[8] = {0x3f, 0x0f, 0, 0, 0, 0, 0, 0};
  // Generation 12: two subslices per pipe, six subslices per slice.
  korva_device_info d = device(12, 120);
  d.max_subslices_per_slice = 6;
  d.subslice_slice_stride = 1;
  korva_topology_update_pixel_pipes(&d, geom);
  const int want12[16] = {2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int p = 0; p < 16; p++)
    EXPECT_EQ(d.ppipe_subslices[p], want12[p]) << p;

  // Generation 11: four per pipe, eight per slice.
  d = device(11, 110);
  d.max_subslices_per_slice = 8;
  d.subslice_slice_stride = 1;
  korva_topology_update_pixel_pipes(&d, geom);
  const int want11[16] = {4, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int p = 0; p < 16; p++)
    EXPECT_EQ(d.ppipe_subslices[p], want11[p]) << p;

  // A subslice bound of 0 gives no pipes instead of a division by zero; wide bounds shift by
  // 32 or more without undefined behaviour.
  d = device(12, 120);
  korva_topology_update_pixel_pipes(&d, geom);
  for (int p = 0; p < 16; p++)
    EXPECT_EQ(d.ppipe_subslices[p], 0);
  d.max_subslices_per_slice = 64;
  d.subslice_slice_stride = 1;
  korva_topology_update_pixel_pipes(&d, geom);
  EXPECT_EQ(d.ppipe_subslices[0], 2);

  // Up to generation 10 nothing changes.
  d = device(8, 80);
  d.max_subslices_per_slice = 3;
  d.ppipe_subslices[0] = 7;
  korva_topology_update_pixel_pipes(&d, geom);
  EXPECT_EQ(d.ppipe_subslices[0], 7);
}

TEST(TopologyL3Banks, Generation12Only) {
  struct row {
    int ver, verx10, subslices, banks;
  };
  const row rows[] = {
      {12, 120, 2, 4}, {12, 120, 3, 6}, {12, 120, 5, 6},  {12, 120, 6, 8},   {12, 125, 8, 8},
      {12, 125, 9, 16}, {12, 125, 16, 16}, {12, 125, 17, 32}, {8, 80, 17, 99}, {20, 200, 17, 99},
  };
  for (const row &r : rows) {
    korva_device_info d = device(r.ver, r.verx10);
    d.subslice_total = r.subslices;
    d.l3_banks = 99;
    korva_topology_update_l3_banks(&d);
    EXPECT_EQ(d.l3_banks, r.banks) << r.verx10 << " " << r.subslices;
  }
}

TEST(UpdateMaxCsWorkgroupThreads, CappedAt64BelowVersion12_5) {
  struct row {
    int verx10, cs, workgroup;
  };
  const row rows[] = {{80, 70, 64}, {80, 64, 64}, {80, 42, 42}, {120, 112, 64}, {125, 112, 112}, {200, 128, 128}};
  for (const row &r : rows) {
    korva_device_info d = device(r.verx10 / 10, r.verx10);
    d.max_cs_threads = r.cs;
    korva_update_max_cs_workgroup_threads(&d);
    EXPECT_EQ(d.max_cs_workgroup_threads, r.workgroup) << r.verx10 << " " << r.cs;
  }
}

} // namespace

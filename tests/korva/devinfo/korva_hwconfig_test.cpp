// The hardware-configuration reader.
#include "korva/devinfo/korva_hwconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blank_device.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

// A blob from {key, values...} items, as bytes, optionally cut to a length.
std::vector<uint8_t> blob(std::initializer_list<std::vector<uint32_t>> items) {
  std::vector<uint32_t> words;
  for (const std::vector<uint32_t> &item : items) {
    words.push_back(item[0]);
    words.push_back(static_cast<uint32_t>(item.size() - 1));
    words.insert(words.end(), item.begin() + 1, item.end());
  }
  std::vector<uint8_t> bytes(words.size() * 4);
  memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

TEST(Hwconfig, NotReadBelowVersion12_5) {
  korva_device_info d = device(12, 120);
  const std::vector<uint8_t> b = blob({{3, 16}, {16, 500}});
  EXPECT_TRUE(korva_hwconfig_apply(&d, b.data(), b.size()));
  EXPECT_EQ(d.max_eus_per_subslice, 0);
  EXPECT_EQ(d.max_vs_threads, 0);
}

TEST(Hwconfig, AppliesTheKeysByTheirRules) {
  korva_device_info d = device(12, 125);
  d.num_color_pipes = 2;                              // a table value kept below version 20
  d.urb.max_entries[KORVA_URB_STAGE_TCS] = 0;         // a zero field is set
  d.urb.max_entries[KORVA_URB_STAGE_VS] = 3832;       // a table value kept
  const std::vector<uint8_t> b = blob({
      {1, 4},            // max slices: only from version 30
      {3, 16},           // EUs per subslice
      {4, 8},            // colour pipes: kept (table value)
      {15, 8},           // threads per EU
      {16, 546}, {17, 336}, {18, 337}, {19, 338},
      {21, 128},         // threads per pixel dispatcher: halved on generation 12
      {30, 4000},        // VS entries: kept
      {34, 1548},        // TCS entries: set
      {38, 3576, 9, 9},  // further values are skipped
      {63, 2},           // geometry pipes: set (zero before)
      {68, 512},         // URB size
      {99, 7},           // unknown key
      {5},               // no value: ignored
  });
  EXPECT_TRUE(korva_hwconfig_apply(&d, b.data(), b.size()));
  EXPECT_EQ(d.max_slices, 0);
  EXPECT_EQ(d.max_eus_per_subslice, 16);
  EXPECT_EQ(d.num_color_pipes, 2);
  EXPECT_EQ(d.num_thread_per_eu, 8);
  EXPECT_EQ(d.max_vs_threads, 546);
  EXPECT_EQ(d.max_gs_threads, 336);
  EXPECT_EQ(d.max_tcs_threads, 337);
  EXPECT_EQ(d.max_tes_threads, 338);
  EXPECT_EQ(d.max_threads_per_psd, 64);
  EXPECT_EQ(d.urb.max_entries[KORVA_URB_STAGE_VS], 3832);
  EXPECT_EQ(d.urb.max_entries[KORVA_URB_STAGE_TCS], 1548);
  EXPECT_EQ(d.urb.max_entries[KORVA_URB_STAGE_TES], 3576);
  EXPECT_EQ(d.num_geom_pipes, 2);
  EXPECT_EQ(d.urb.size, 512);
}

TEST(Hwconfig, Version30ScalesBySlices) {
  korva_device_info d = device(30, 300);
  d.num_color_pipes = 3; // replaced from version 20
  const std::vector<uint8_t> b = blob({{1, 2}, {70, 8}, {4, 2}, {63, 3}, {21, 64}});
  korva_hwconfig_apply(&d, b.data(), b.size());
  EXPECT_EQ(d.max_slices, 2);
  EXPECT_EQ(d.max_subslices_per_slice, 4);
  EXPECT_EQ(d.num_color_pipes, 4);
  EXPECT_EQ(d.max_pixel_pipes, 4);
  EXPECT_EQ(d.num_geom_pipes, 6);
  EXPECT_EQ(d.max_threads_per_psd, 64);
}

TEST(Hwconfig, Version30WithoutSlicesDoesNotDivideByZero) {
  korva_device_info d = device(30, 300);
  const std::vector<uint8_t> b = blob({{2, 8}});
  korva_hwconfig_apply(&d, b.data(), b.size());
  EXPECT_EQ(d.max_subslices_per_slice, 8);
}

TEST(Hwconfig, WalksWholeWordsOnlyAndStopsAtATruncatedItem) {
  // A length that is not a multiple of 4 is walked up to the last whole word.
  {
    korva_device_info d = device(12, 125);
    std::vector<uint8_t> b = blob({{3, 16}, {16, 500}});
    b.push_back(0xff);
    b.push_back(0xff);
    korva_hwconfig_apply(&d, b.data(), b.size());
    EXPECT_EQ(d.max_eus_per_subslice, 16);
    EXPECT_EQ(d.max_vs_threads, 500);
  }
  // The last item claims more values than the blob holds: the walk ends before it, and nothing
  // beyond the blob is read (the buffer is exactly the blob's size).
  {
    korva_device_info d = device(12, 125);
    std::vector<uint8_t> b = blob({{3, 16}, {16, 500, 1, 2}});
    b.resize(b.size() - 8);
    std::vector<uint8_t> exact(b.begin(), b.end());
    korva_hwconfig_apply(&d, exact.data(), exact.size());
    EXPECT_EQ(d.max_eus_per_subslice, 16);
    EXPECT_EQ(d.max_vs_threads, 0);
  }
  // An item whose count would wrap the size arithmetic.
  {
    korva_device_info d = device(12, 125);
    std::vector<uint8_t> b = blob({{3, 16}});
    const uint32_t bad[3] = {16, 0xffffffffu, 7};
    b.insert(b.end(), reinterpret_cast<const uint8_t *>(bad), reinterpret_cast<const uint8_t *>(bad) + 12);
    korva_hwconfig_apply(&d, b.data(), b.size());
    EXPECT_EQ(d.max_eus_per_subslice, 16);
    EXPECT_EQ(d.max_vs_threads, 0);
  }
}

TEST(Hwconfig, KeyNames) {
  struct row {
    uint32_t key;
    const char *name;
  };
  const row rows[] = {
      {0, "UNKNOWN_KORVA_HWCONFIG"},
      {1, "KORVA_HWCONFIG_MAX_SLICES_SUPPORTED"},
      {3, "KORVA_HWCONFIG_MAX_NUM_EU_PER_DSS"},
      {21, "KORVA_HWCONFIG_TOTAL_PS_THREADS"},
      {30, "KORVA_HWCONFIG_MAX_VS_URB_ENTRIES"},
      {34, "KORVA_HWCONFIG_MAX_HS_URB_ENTRIES"},
      {36, "KORVA_HWCONFIG_MAX_GS_URB_ENTRIES"},
      {38, "KORVA_HWCONFIG_MAX_DS_URB_ENTRIES"},
      {63, "KORVA_HWCONFIG_GEOMETRY_PIPES_PER_SLICE"},
      {68, "KORVA_HWCONFIG_URB_SIZE_PER_SLICE_IN_KB"},
      {70, "KORVA_HWCONFIG_MAX_SUBSLICE"},
      {83, "KORVA_HWCONFIG_NUM_XECU"},
      {84, "UNKNOWN_KORVA_HWCONFIG"},
      {0xffffffffu, "UNKNOWN_KORVA_HWCONFIG"},
  };
  for (const row &r : rows)
    EXPECT_STREQ(korva_hwconfig_key_name(r.key), r.name) << r.key;
}

} // namespace

// The device descriptions after korva_device_info_from_pci_id, the KORVA_FORCE_PROBE rules, the
// host-memory fallback, stepping, workarounds and model numbers.
#include "korva/devinfo/korva_device_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "korva/devinfo/korva_pci_id_table.h"

namespace {

// One generation 7 to 8 description as the hardware documentation gives it.
struct golden_row {
  // Matched as text against the id of a table description. Descriptions without a row here are
  // left out of the record test.
  const char *id;
  int ver, verx10, platform, gt;
  int has_llc, has_64bit_int, has_integer_dword_mul, flag_since_gfx75;
  // num_subslices counts per slice, while eu_total covers the whole device: tfl_gt3 has 2 slices *
  // 2 subslices * 10 EUs = 40. eu_total is not copied into the expected record but compared with
  // the number of set mask bits.
  int num_slices, num_subslices, max_eus_per_subslice, num_thread_per_eu, eu_total, l3_banks;
  int vs, tcs, tes, gs, fs, psd, cs, cs_workgroup;
  // There is no minimum for TCS, so that entry stays 0 in the expected record and is checked as 0.
  int min_vs, min_tes, min_gs;
  int max_vs, max_tcs, max_tes, max_gs;
  int push_kb, platform_number;
  // The major version sits above bit 16 and the minor below it, so verx10 75 is written (7 << 16)
  // | 50.
  uint32_t gfx_ip_version;
  // How many PCI ids of the device table share this description.
  int id_count;
};

// The values are literals instead of being read from the description table, so a changed table
// entry shows up as a mismatch. A new row must also raise the total of 93 checked at the end of
// the record test.
constexpr golden_row kGolden[] = {
    // id        ver vx10 pl gt llc i64 mul 75  sl ss eus thr tot l3   vs   tcs  tes  gs   fs   psd cs  wg
    {"mgt_gt1", 7, 70, 6, 1, 1, 0, 0, 0, 1, 1, 6, 6, 6, 2, 36, 36, 36, 36, 48, 0, 36, 36,
     32, 10, 0, 512, 32, 288, 192, 16, 7, 7u << 16, 3},
    {"mgt_gt2", 7, 70, 6, 2, 1, 0, 0, 0, 1, 1, 12, 8, 12, 4, 128, 128, 128, 128, 172, 0, 64, 64,
     32, 10, 0, 704, 64, 448, 320, 16, 7, 7u << 16, 3},
    {"lwd", 7, 70, 7, 1, 0, 0, 0, 0, 1, 1, 4, 8, 4, 1, 36, 36, 36, 36, 48, 0, 32, 32,
     32, 10, 0, 512, 32, 288, 192, 16, 10, 7u << 16, 5},
    {"tfl_gt1", 7, 75, 8, 1, 1, 0, 0, 1, 1, 1, 10, 7, 10, 2, 70, 70, 70, 70, 102, 0, 70, 64,
     32, 10, 0, 640, 64, 384, 256, 16, 9, (7u << 16) | 50, 20},
    {"tfl_gt2", 7, 75, 8, 2, 1, 0, 0, 1, 1, 2, 10, 7, 20, 4, 280, 256, 280, 256, 204, 0, 70, 64,
     64, 10, 0, 1664, 128, 960, 640, 16, 9, (7u << 16) | 50, 20},
    {"tfl_gt3", 7, 75, 8, 3, 1, 0, 0, 1, 2, 2, 10, 7, 40, 8, 280, 256, 280, 256, 408, 0, 70, 64,
     64, 10, 0, 1664, 128, 960, 640, 32, 9, (7u << 16) | 50, 20},
    {"vmr_gt1", 8, 80, 9, 1, 1, 1, 1, 1, 1, 2, 6, 7, 12, 2, 504, 504, 504, 504, 384, 64, 42, 42,
     64, 34, 8, 2560, 504, 1536, 690, 32, 11, 8u << 16, 6},
    {"vmr_gt2", 8, 80, 9, 2, 1, 1, 1, 1, 1, 3, 8, 7, 24, 4, 504, 504, 504, 504, 384, 64, 56, 56,
     64, 34, 8, 2560, 504, 1536, 960, 32, 11, 8u << 16, 6},
    {"vmr_gt3", 8, 80, 9, 3, 1, 1, 1, 1, 2, 3, 8, 7, 48, 8, 504, 504, 504, 504, 384, 64, 56, 56,
     64, 34, 8, 2560, 504, 1536, 960, 32, 11, 8u << 16, 6},
    {"smr", 8, 80, 10, 1, 0, 1, 0, 1, 1, 2, 8, 7, 16, 2, 80, 80, 80, 80, 128, 64, 42, 42,
     34, 34, 0, 640, 80, 384, 256, 32, 13, 8u << 16, 4},
};

// Linear search by text. Null is an ordinary result that tells the caller to skip the description.
const golden_row *golden_for(const char *id) {
  for (const golden_row &row : kGolden) {
    if (strcmp(row.id, id) == 0)
      return &row;
  }
  return nullptr;
}

// The whole record a golden row stands for: every field not named stays 0.
korva_device_info expected_record(const golden_row &g, uint16_t pci_id, const char *name) {
  korva_device_info d;
  // Clears padding as well as fields, because the record is later compared with memcmp.
  memset(&d, 0, sizeof(d));
  d.ver = g.ver;
  d.verx10 = g.verx10;
  d.gfx_ip_version = g.gfx_ip_version;
  d.gt = g.gt;
  d.pci_device_id = pci_id;
  d.platform = g.platform;
  d.flag_since_gfx6 = 1;
  d.flag_gfx45_to_gfx9 = 1;
  d.has_64bit_float = 1;
  d.has_llc = static_cast<uint8_t>(g.has_llc);
  d.has_64bit_int = static_cast<uint8_t>(g.has_64bit_int);
  d.has_integer_dword_mul = static_cast<uint8_t>(g.has_integer_dword_mul);
  d.flag_since_gfx75 = static_cast<uint8_t>(g.flag_since_gfx75);

  // Nominal topology: all slices, subslices and EUs present.
  const int eu_bytes = (g.max_eus_per_subslice + 7) / 8;
  d.num_slices = g.num_slices;
  d.max_slices = g.num_slices;
  d.max_subslices_per_slice = g.num_subslices;
  d.max_eus_per_subslice = g.max_eus_per_subslice;
  // One bit per present slice from bit 0 up: 2 slices give 0x3.
  d.slice_masks = static_cast<uint8_t>((1u << g.num_slices) - 1);
  d.subslice_slice_stride = 1;
  // EU bits are rounded up to whole bytes per subslice: 10 EUs need (10 + 7) / 8 = 2 bytes, 8 EUs
  // need 1. The slice stride is that times the subslices per slice, so tfl_gt3 has 2 * 2 = 4.
  d.eu_subslice_stride = static_cast<uint16_t>(eu_bytes);
  d.eu_slice_stride = static_cast<uint16_t>(eu_bytes * g.num_subslices);
  // The shift needs fewer than 32 EUs per subslice; the largest row has 12, giving 0xfff.
  const uint32_t eu_mask = (1u << g.max_eus_per_subslice) - 1;
  for (int s = 0; s < g.num_slices; s++) {
    // Only present slices are filled, so the entries of absent ones keep the 0 from memset.
    d.num_subslices[s] = g.num_subslices;
    d.subslice_masks[s] = static_cast<uint8_t>((1u << g.num_subslices) - 1);
    for (int ss = 0; ss < g.num_subslices; ss++) {
      // Lowest EUs go into the first byte: 10 EUs make the mask 0x3ff, stored as 0xff then 0x03.
      // For tfl_gt3, slice 1 subslice 1 starts at byte 1 * 4 + 1 * 2 = 6.
      for (int b = 0; b < eu_bytes; b++)
        d.eu_masks[s * d.eu_slice_stride + ss * eu_bytes + b] = static_cast<uint8_t>(eu_mask >> (8 * b));
    }
  }
  d.subslice_total = g.num_slices * g.num_subslices;
  d.num_thread_per_eu = g.num_thread_per_eu;
  d.grf_size = 32;
  d.l3_banks = g.l3_banks;

  d.max_vs_threads = g.vs;
  d.max_tcs_threads = g.tcs;
  d.max_tes_threads = g.tes;
  d.max_gs_threads = g.gs;
  d.max_fs_threads = g.fs;
  d.max_threads_per_psd = g.psd;
  d.max_cs_threads = g.cs;
  d.max_cs_workgroup_threads = g.cs_workgroup;
  d.size_limit_bytes = 0x200000;

  d.urb.min_entries[KORVA_URB_STAGE_VS] = g.min_vs;
  d.urb.min_entries[KORVA_URB_STAGE_TES] = g.min_tes;
  d.urb.min_entries[KORVA_URB_STAGE_GS] = g.min_gs;
  d.urb.max_entries[KORVA_URB_STAGE_VS] = g.max_vs;
  d.urb.max_entries[KORVA_URB_STAGE_TCS] = g.max_tcs;
  d.urb.max_entries[KORVA_URB_STAGE_TES] = g.max_tes;
  d.urb.max_entries[KORVA_URB_STAGE_GS] = g.max_gs;

  d.push_constant_urb_kb = g.push_kb;
  d.timestamp_frequency = 12500000;
  d.platform_number = g.platform_number;
  // Writes just the text and its terminator. The rest of the array must already be 0 for the byte
  // compare to hold.
  snprintf(d.name, sizeof(d.name), "%s", name);
  return d;
}

// Keeps an environment variable at a value for the life of one test.
class scoped_env {
public:
  // Keeps the name pointer without copying the text, so the name must outlive this object; the
  // tests pass string literals.
  scoped_env(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    // Remembers set or unset separately from the text, because a variable set to an empty string
    // must come back as empty, not as unset.
    had_ = old != nullptr;
    // The text is copied before the variable changes, since setenv and unsetenv may invalidate
    // what getenv returned.
    if (had_)
      old_ = old;
    // A null value removes the variable, while "" sets it to an empty string. The force-probe
    // cases use both.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Runs on leaving the test body, also when a failed ASSERT returns early, so the next test sees
  // the former environment.
  ~scoped_env() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

TEST(DeviceInfoRecord, IsEightHundredBytesWithFixedOffsets) {
  EXPECT_EQ(sizeof(korva_device_info), 800u);
  // These offsets are spread over the record, so a field inserted or resized ahead of one of them
  // is noticed even if the total size stays 800.
  EXPECT_EQ(offsetof(korva_device_info, platform), 36u);
  EXPECT_EQ(offsetof(korva_device_info, table_flag_13), 76u);
  EXPECT_EQ(offsetof(korva_device_info, l3_banks), 348u);
  EXPECT_EQ(offsetof(korva_device_info, size_limit_bytes), 420u);
  EXPECT_EQ(offsetof(korva_device_info, gtt_size), 544u);
  EXPECT_EQ(offsetof(korva_device_info, probe_forced), 621u);
  EXPECT_EQ(offsetof(korva_device_info, memory_attr), 712u);
}

// Every generation 7-8 PCI id of the table yields its description's row, field for field, and
// nothing else in the record is written.
TEST(DeviceInfoFromPciId, EveryGen7To8IdGivesItsGoldenRecord) {
  // A value such as "*" would set probe_forced to 1 and break the comparison with the expected
  // record, which has 0 there.
  scoped_env env("KORVA_FORCE_PROBE", nullptr);
  std::map<std::string, int> ids_per_description;
  // Walks devices, not descriptions: several devices point to one description by index, and each
  // id must give the full record.
  for (const korva_pci_table::device &dev : korva_pci_table::devices) {
    const korva_pci_table::description &desc = korva_pci_table::descriptions[dev.description];
    const golden_row *g = golden_for(desc.id);
    if (!g)
      continue;
    SCOPED_TRACE(testing::Message() << desc.id << " 0x" << std::hex << dev.pci_id);
    ids_per_description[desc.id]++;

    korva_device_info got;
    // The non-zero fill exposes bytes that the call does not write. The final byte compare passes
    // only if the whole record, padding included, is overwritten.
    memset(&got, 0xA5, sizeof(got));
    // A refused id ends the whole test here, since comparing an unfilled record would only add
    // noise.
    ASSERT_TRUE(korva_device_info_from_pci_id(dev.pci_id, false, &got));
    // The name comes from the device entry, because devices that share a description can carry
    // different names.
    const korva_device_info want = expected_record(*g, dev.pci_id, dev.name);

    // The single-field checks repeat part of the byte compare below so that a failure names the
    // field and prints both values.
    EXPECT_EQ(got.ver, want.ver);
    EXPECT_EQ(got.verx10, want.verx10);
    EXPECT_EQ(got.gfx_ip_version, want.gfx_ip_version);
    EXPECT_EQ(got.platform, want.platform);
    EXPECT_EQ(got.gt, want.gt);
    EXPECT_EQ(got.pci_device_id, dev.pci_id);
    EXPECT_EQ(got.has_llc, want.has_llc);
    EXPECT_EQ(got.has_64bit_int, want.has_64bit_int);
    EXPECT_EQ(got.has_integer_dword_mul, want.has_integer_dword_mul);
    EXPECT_EQ(got.flag_since_gfx75, want.flag_since_gfx75);
    EXPECT_EQ(got.num_slices, want.num_slices);
    // Looks at slice 0 only; the counts of further slices are covered by the byte compare.
    EXPECT_EQ(got.num_subslices[0], want.num_subslices[0]);
    EXPECT_EQ(got.subslice_total, want.subslice_total);
    EXPECT_EQ(got.max_eus_per_subslice, want.max_eus_per_subslice);
    EXPECT_EQ(got.num_thread_per_eu, want.num_thread_per_eu);
    EXPECT_EQ(got.l3_banks, want.l3_banks);
    EXPECT_EQ(got.max_vs_threads, want.max_vs_threads);
    EXPECT_EQ(got.max_tcs_threads, want.max_tcs_threads);
    EXPECT_EQ(got.max_tes_threads, want.max_tes_threads);
    EXPECT_EQ(got.max_gs_threads, want.max_gs_threads);
    EXPECT_EQ(got.max_fs_threads, want.max_fs_threads);
    EXPECT_EQ(got.max_threads_per_psd, want.max_threads_per_psd);
    EXPECT_EQ(got.max_cs_threads, want.max_cs_threads);
    EXPECT_EQ(got.max_cs_workgroup_threads, want.max_cs_workgroup_threads);
    EXPECT_EQ(got.size_limit_bytes, want.size_limit_bytes);
    EXPECT_EQ(got.urb.size, 0);
    for (int stage = 0; stage < KORVA_URB_STAGE_COUNT; stage++) {
      EXPECT_EQ(got.urb.min_entries[stage], want.urb.min_entries[stage]) << "stage " << stage;
      EXPECT_EQ(got.urb.max_entries[stage], want.urb.max_entries[stage]) << "stage " << stage;
    }
    EXPECT_EQ(got.push_constant_urb_kb, want.push_constant_urb_kb);
    EXPECT_EQ(got.mesh_push_constant_urb_kb, 0);
    EXPECT_EQ(got.timestamp_frequency, 12500000u);
    EXPECT_EQ(got.platform_number, want.platform_number);
    EXPECT_EQ(got.grf_size, 32);
    EXPECT_EQ(got.probe_forced, 0);
    EXPECT_EQ(got.revision, 0);

    // The EU total of the nominal topology.
    int eus = 0;
    // Counts over the whole array, so a stray bit outside the nominal topology also breaks the
    // total. For mgt_gt2 the bytes 0xff and 0x0f give 8 + 4 = 12.
    for (uint8_t byte : got.eu_masks)
      eus += __builtin_popcount(byte);
    EXPECT_EQ(eus, g->eu_total);

    // Every byte, the topology masks and all unnamed fields included.
    EXPECT_EQ(memcmp(&got, &want, sizeof(got)), 0);
    // Reports only the first difference, as an offset that can be looked up in the record layout:
    // 348, for example, is l3_banks. With equal records the loop finds nothing.
    for (size_t i = 0; i < sizeof(got); i++) {
      const uint8_t a = reinterpret_cast<const uint8_t *>(&got)[i];
      const uint8_t b = reinterpret_cast<const uint8_t *>(&want)[i];
      if (a != b) {
        ADD_FAILURE() << "first differing byte at offset " << std::dec << i;
        break;
      }
    }
  }

  // Id counts: MGT 3 per tier, LWD 5, TFL 20 per tier, VMR 6 per tier, SMR 4.
  int total = 0;
  // A row whose id matches no device reads as 0 here, because operator[] inserts a zero count, and
  // so fails against its id_count. A misspelt row therefore cannot go unnoticed.
  for (const golden_row &row : kGolden) {
    EXPECT_EQ(ids_per_description[row.id], row.id_count) << row.id;
    total += ids_per_description[row.id];
  }
  // 3 + 3 + 5 + 3 * 20 + 3 * 6 + 4 = 93.
  EXPECT_EQ(total, 93);
}

TEST(DeviceInfoFromPciId, TableHasSortedUniqueIdsAndShortNames) {
  // The strict comparison of neighbours proves both the ascending order and the absence of
  // duplicates. It starts at 1 so that i - 1 is valid.
  for (size_t i = 1; i < std::size(korva_pci_table::devices); i++)
    EXPECT_LT(korva_pci_table::devices[i - 1].pci_id, korva_pci_table::devices[i].pci_id);
  for (const korva_pci_table::device &dev : korva_pci_table::devices)
    EXPECT_LE(strlen(dev.name), 61u) << dev.name;
}

// The table flags follow from the platform number alone (one platform-36 description aside).
TEST(DeviceInfoFromPciId, TableFlagsFollowThePlatformRanges) {
  // Reads the descriptions directly, without a lookup by PCI id, so descriptions that need a
  // forced probe are covered too.
  for (const korva_pci_table::description &desc : korva_pci_table::descriptions) {
    const korva_device_info &d = desc.info;
    const int p = d.platform;
    SCOPED_TRACE(desc.id);
    // Both ends are inclusive and the result is 0 or 1, so separate ranges can be joined with |. A
    // single platform is written in(11, 11).
    auto in = [p](int lo, int hi) { return p >= lo && p <= hi ? 1 : 0; };
    EXPECT_EQ(d.flag_since_gfx6, in(5, 37));
    EXPECT_EQ(d.table_flag_1, in(11, 15));
    // Platform 20 falls in the gap between 15 to 19 and 21 to 22, so it must have 0 here, while
    // has_local_mem below must be 1 for it.
    EXPECT_EQ(d.has_llc, in(5, 6) | in(8, 9) | in(11, 11) | in(13, 13) | in(15, 19) | in(21, 22));
    EXPECT_EQ(d.flag_gfx45_to_gfx9, in(3, 15));
    EXPECT_EQ(d.has_64bit_float, in(6, 15) | in(28, 37));
    EXPECT_EQ(d.table_flag_2, in(28, 31));
    EXPECT_EQ(d.has_64bit_int, in(9, 15) | in(32, 37));
    EXPECT_EQ(d.table_flag_3, in(23, 27) | in(31, 37));
    EXPECT_EQ(d.has_integer_dword_mul, in(9, 9) | in(11, 11) | in(13, 13) | in(15, 15));
    EXPECT_EQ(d.table_flag_4, in(23, 27) | in(31, 37));
    EXPECT_EQ(d.flag_since_gfx75, in(8, 37));
    EXPECT_EQ(d.table_flag_5, in(17, 17));
    EXPECT_EQ(d.table_flag_6, in(23, 27) | in(32, 37));
    EXPECT_EQ(d.table_flag_7, in(18, 22) | in(28, 31));
    // Skips this flag for all platform-36 descriptions, not just the one that differs.
    if (p != 36) {
      EXPECT_EQ(d.table_flag_8, in(23, 34) | in(37, 37));
    }
    EXPECT_EQ(d.has_local_mem, in(20, 20) | in(23, 27) | in(33, 33));
    EXPECT_EQ(d.table_flag_9, in(23, 37));
    EXPECT_EQ(d.table_flag_10, in(23, 37));
    EXPECT_EQ(d.table_flag_11, in(31, 37));
    EXPECT_EQ(d.table_flag_12, in(23, 37));
    EXPECT_EQ(d.table_flag_13, in(23, 31));
    // Back-end flags and the never-written ones are 0 after the table stage.
    EXPECT_EQ(d.bit6_swizzle | d.caching_uapi | d.tiling_uapi | d.mmap_offset | d.partial_mmap_offset |
                  d.userptr_probe | d.context_isolation | d.pat_uapi | d.config_bit1_flag | d.config_bit3_flag |
                  d.config_bit4_flag | d.config_bit5_flag | d.empty_userptr_rejected | d.reserved_flag_1 |
                  d.reserved_flag_2 | d.urb_partition_flag,
              0);
  }
}

// The derivations of later generations: fragment threads from the slice count, the compute
// workgroup and size limits from version 12.5 on, the mesh push-constant space.
TEST(DeviceInfoFromPciId, LaterGenerationDerivations) {
  // The token names only 0x3501, which is refused without a forced probe. 0x9021 is accepted
  // without being named.
  scoped_env env("KORVA_FORCE_PROBE", "3501");
  korva_device_info d;
  ASSERT_TRUE(korva_device_info_from_pci_id(0x9021, false, &d));
  EXPECT_EQ(d.ver, 9);
  EXPECT_EQ(d.max_fs_threads, 1 << 8);
  EXPECT_EQ(d.gfx_ip_version, 9u << 16);
  EXPECT_EQ(d.max_cs_workgroup_threads, 56);
  EXPECT_EQ(d.size_limit_bytes, 0x200000u);

  // Reuses the record of the previous lookup, so values left over from 0x9021 would show up in the
  // checks below.
  ASSERT_TRUE(korva_device_info_from_pci_id(0x3501, false, &d));
  EXPECT_EQ(d.max_fs_threads, 1 << 10);
  EXPECT_EQ(d.gfx_ip_version, 35u << 16);
  // Here the workgroup limit equals the full compute thread count, unlike the tfl rows above,
  // where 70 threads go with a limit of 64.
  EXPECT_EQ(d.max_cs_workgroup_threads, d.max_cs_threads);
  // 256 KiB, against 2 MiB for the version 9 device above.
  EXPECT_EQ(d.size_limit_bytes, 0x40000u);
  EXPECT_EQ(d.mesh_push_constant_urb_kb, d.push_constant_urb_kb / 2);
  EXPECT_EQ(d.grf_size, 64);
  EXPECT_EQ(d.gt, 0);
  EXPECT_EQ(d.probe_forced, 1);
}

TEST(DeviceInfoFromPciId, UnknownIdWarnsAndLeavesTheRecordUntouched) {
  korva_device_info d;
  // A non-zero pattern, so that a call which merely cleared the record before failing would be
  // caught as well.
  memset(&d, 0x5A, sizeof(d));
  korva_device_info before = d;
  // Capturing must start before the call and ends when the text is fetched, so the expectations
  // below print to the real standard error again.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(korva_device_info_from_pci_id(0x1234, false, &d));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Driver does not support the 0x1234 PCI ID."), std::string::npos) << err;
  EXPECT_EQ(memcmp(&d, &before, sizeof(d)), 0);
}

struct force_probe_case {
  const char *env;  // KORVA_FORCE_PROBE, or null for unset
  uint32_t pci_id;  // 0x7530 an ordinary description, 0x3501 one that needs a forced probe
  bool force_flag;  // the caller's force-probe argument
  bool accepted;
  // Checked for refused devices too, where 0 is expected.
  int probe_forced;
  const char *message; // expected on standard error, or "" for silence
};

// An id is hexadecimal with or without 0x. In "!7530,7530" the refusal is replaced by the later
// force, so the device is accepted with probe_forced 1. In "!7531" nothing names 0x7530, so it is
// accepted as usual with probe_forced 0.
const force_probe_case kForceProbeCases[] = {
    {nullptr, 0x7530, false, true, 0, ""},
    {"", 0x7530, false, true, 0, ""},
    {nullptr, 0x3501, false, false, 0, "Korva Gen35 (0x3501) requires KORVA_FORCE_PROBE"},
    {"", 0x3501, false, false, 0, "Korva Gen35 (0x3501) requires KORVA_FORCE_PROBE"},
    // "!*" refuses every device.
    {"!*", 0x7530, false, false, 0, "Korva Tarnfell GT2 Desktop (0x7530) disabled with KORVA_FORCE_PROBE"},
    {"!*", 0x3501, false, false, 0, "Korva Gen35 (0x3501) disabled with KORVA_FORCE_PROBE"},
    // "*" then the refused form of one id refuses only that id.
    {"*,!7530", 0x7530, false, false, 0, "Korva Tarnfell GT2 Desktop (0x7530) disabled with KORVA_FORCE_PROBE"},
    {"*,!7530", 0x7531, false, true, 1, ""},
    // The later token wins.
    {"7530,!7530", 0x7530, false, false, 0, "disabled with KORVA_FORCE_PROBE"},
    {"!7530,7530", 0x7530, false, true, 1, ""},
    // A forced probe of an ordinary description is silent; of one that needs it, a warning.
    {"0x7530", 0x7530, false, true, 1, ""},
    {"3501", 0x3501, false, true, 1, "Forcing probe of unsupported: Korva Gen35 (0x3501)"},
    {"*", 0x3501, false, true, 1, "Forcing probe of unsupported: Korva Gen35 (0x3501)"},
    // Unparsable and empty tokens are ignored.
    {"7530x", 0x7530, false, true, 0, ""},
    {"7530x", 0x3501, false, false, 0, "requires KORVA_FORCE_PROBE"},
    {",,!,7530,", 0x7530, false, true, 1, ""},
    {"zz,!", 0x3501, false, false, 0, "requires KORVA_FORCE_PROBE"},
    {"!7531", 0x7530, false, true, 0, ""},
    // The caller's force flag wins without reading the environment.
    {"!*", 0x7530, true, true, 1, ""},
    {nullptr, 0x3501, true, true, 1, ""},
};

class ForceProbe : public testing::TestWithParam<force_probe_case> {};

TEST_P(ForceProbe, TokenRules) {
  const force_probe_case &c = GetParam();
  scoped_env env("KORVA_FORCE_PROBE", c.env);
  korva_device_info d;
  // Starts from zero so that the checks for a non-zero version and name at the end prove that the
  // table data was copied in.
  memset(&d, 0, sizeof(d));
  testing::internal::CaptureStderr();
  const bool accepted = korva_device_info_from_pci_id(c.pci_id, c.force_flag, &d);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(d.probe_forced, c.probe_forced);
  // An expected message may be part of a longer output, but an empty one demands complete silence.
  if (*c.message) {
    EXPECT_NE(err.find(c.message), std::string::npos) << "stderr: " << err;
  } else {
    EXPECT_EQ(err, "");
  }
  // A refused record stays filled from the table.
  EXPECT_NE(d.ver, 0);
  EXPECT_NE(d.name[0], '\0');
}

// Makes one test per array element, named by its index, so inserting a case in the middle
// renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Cases, ForceProbe, testing::ValuesIn(kForceProbeCases));

TEST(DeviceModelNumber, ChosenByEuTotal) {
  EXPECT_STREQ(korva_device_model_number(0x22b1, 12), "S12");
  EXPECT_STREQ(korva_device_model_number(0x22b1, 16), "S16");
  // An EU total without a model gives three blanks, as wide as "S12", while an id without model
  // numbers gives null. Callers have to tell the two apart.
  EXPECT_STREQ(korva_device_model_number(0x22b1, 14), "   ");
  EXPECT_EQ(korva_device_model_number(0x8100, 16), nullptr);
  korva_device_info d;
  ASSERT_TRUE(korva_device_info_from_pci_id(0x22b1, false, &d));
  // The lookup by id leaves the three characters XXX in the name; they are as long as the model
  // strings above.
  EXPECT_NE(strstr(d.name, "XXX"), nullptr);
}

TEST(SysmemFromHost, FillsSizeUnlessRefreshing) {
  // Each factor is widened before the multiplication, so the product does not overflow where long
  // has 32 bits.
  const uint64_t total = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  korva_device_info d;
  memset(&d, 0, sizeof(d));
  ASSERT_TRUE(korva_sysmem_from_host(&d, false));
  EXPECT_EQ(d.mem.sysmem.mappable.size, total);
  // Free memory changes while the test runs, so it is only bounded, not compared with a second
  // reading.
  EXPECT_GT(d.mem.sysmem.mappable.free, 0u);
  EXPECT_LE(d.mem.sysmem.mappable.free, total);

  // Neither value can be a real reading: 1234 must survive the refresh, and the 0 must be
  // replaced.
  d.mem.sysmem.mappable.size = 1234;
  d.mem.sysmem.mappable.free = 0;
  ASSERT_TRUE(korva_sysmem_from_host(&d, true));
  EXPECT_EQ(d.mem.sysmem.mappable.size, 1234u);
  EXPECT_GT(d.mem.sysmem.mappable.free, 0u);
}

TEST(DeviceStepping, ByPlatformAndRevision) {
  struct row {
    int platform, revision, stepping;
  };
  // Revision alone does not decide the result: revision 1 gives 1 on platform 32, 2 on platform 18
  // and 4 on platform 34. The rows with -1 and with platforms 9 and 6 expect 4 as well.
  const row rows[] = {
      {34, 0, 0}, {34, 4, 2}, {34, 1, 4},  {32, 0, 0}, {32, 1, 1}, {32, 2, 4}, {33, 3, 4}, {33, 4, 2},
      {33, 5, 4}, {32, -1, 4}, {18, 1, 2}, {18, 3, 3}, {18, 0, 4}, {9, 0, 4},  {6, 7, 4},
  };
  for (const row &r : rows) {
    korva_device_info d;
    memset(&d, 0, sizeof(d));
    d.platform = r.platform;
    d.revision = r.revision;
    EXPECT_EQ(korva_device_stepping(&d), r.stepping) << "platform " << r.platform << " revision " << r.revision;
  }
}

TEST(DeviceWorkarounds, EmptyForGen7To8AndKnownRowsElsewhere) {
  for (const korva_pci_table::description &desc : korva_pci_table::descriptions) {
    // Works on a copy, because the call writes its bits into the record it is given.
    korva_device_info d = desc.info;
    korva_device_init_workarounds(&d);
    // Reaches further than the golden rows, whose platforms run from 6 to 10.
    if (d.platform <= 15) {
      for (uint32_t w : d.workarounds)
        EXPECT_EQ(w, 0u) << desc.id;
    }
  }
  korva_device_info d;
  memset(&d, 0, sizeof(d));
  d.platform = 16;
  korva_device_init_workarounds(&d);
  const uint32_t p16[6] = {0x109f81ff, 0x0541e018, 0x00000080, 0, 0x80000000, 0x00000400};
  EXPECT_EQ(memcmp(d.workarounds, p16, sizeof(p16)), 0);

  // The bits are ORed in, so without this clearing those of platform 16 would remain and spoil the
  // next comparison.
  memset(&d, 0, sizeof(d));
  d.platform = 36;
  d.workarounds[0] = 0x1; // ORed into what is there
  korva_device_init_workarounds(&d);
  const uint32_t p36[6] = {0x1, 0, 0, 0x007e4000, 0x00080000, 0x114002ac};
  EXPECT_EQ(memcmp(d.workarounds, p36, sizeof(p36)), 0);
}

} // namespace

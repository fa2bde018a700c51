// L3 partition choice, URB sizes and layouts of every generation 7-8 description against the
// golden file of the reference model, the worked examples, and the shared-local-memory encoding.
#include "korva/devinfo/korva_l3_urb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_pci_id_table.h"

namespace {

// Valid only for a description that has a list, and for an index below list_length(d); nothing
// here checks either.
const korva_l3_config *config_at(const korva_device_info &d, int index) {
  // The default configuration is the first of a contiguous list.
  return korva_l3_default_config(&d) + index;
}

// The inverse of config_at. It subtracts pointers, so cfg must point into the driver's own list
// for d; a copied configuration or null has no index.
int config_index(const korva_device_info &d, const korva_l3_config *cfg) {
  return static_cast<int>(cfg - korva_l3_default_config(&d));
}

// The driver's lists carry no length here, so these numbers must follow its tables: too large a
// value makes driver_lines read past the end, too small a one leaves rows unprinted. Callers ask
// only for versions 7 and 8.
int list_length(const korva_device_info &d) { return d.ver == 7 && d.platform != KORVA_PLATFORM_LWD ? 14 : 8; }

std::string join(const uint32_t *v) {
  std::ostringstream out;
  out << v[0] << ',' << v[1] << ',' << v[2] << ',' << v[3];
  return out.str();
}

// The same lines as the reference model prints, from the driver's functions.
std::string driver_lines() {
  std::ostringstream out;
  // Sizes count units of 64 bytes, one per stage in the order VS, TCS, TES, GS. The first set is
  // the smallest possible; the second gives each stage a different size, so that swapped stages
  // show up.
  const uint32_t entry_sizes[2][4] = {{1, 1, 1, 1}, {2, 1, 3, 10}};
  // Walking descriptions rather than devices prints each one once, in table order, however many
  // PCI ids share it. That order has to agree with the golden file.
  for (const korva_pci_table::description &desc : korva_pci_table::descriptions) {
    korva_device_info d;
    const korva_pci_table::device *dev = nullptr;
    for (const korva_pci_table::device &candidate : korva_pci_table::devices) {
      if (&korva_pci_table::descriptions[candidate.description] == &desc) {
        dev = &candidate;
        break;
      }
    }
    // A description that no device refers to is skipped. The lookup stands last because it needs
    // dev and fills d, which the lines below read.
    if (!dev || desc.info.ver < 7 || desc.info.ver > 8 || !korva_device_info_from_pci_id(dev->pci_id, true, &d))
      continue;
    const korva_l3_config *def = korva_l3_default_config(&d);
    out << desc.id << " default=" << config_index(d, def) << " urb_kb=" << korva_l3_config_urb_size(&d, def) << "\n";
    for (int dc = 0; dc < 2; dc++) {
      for (int slm = 0; slm < 2; slm++) {
        const korva_l3_weights w = korva_l3_default_weights(&d, dc, slm);
        const korva_l3_config *pick = korva_l3_choose_config(&d, &w);
        out << desc.id << " choose dc=" << dc << " slm=" << slm << " -> ";
        // No match is a legal result and must be caught before config_index subtracts the pointer.
        if (pick)
          out << config_index(d, pick);
        else
          out << "none";
        out << "\n";
      }
    }
    for (int i = 0; i < list_length(d); i++)
      out << desc.id << " config=" << i << " urb_kb=" << korva_l3_config_urb_size(&d, config_at(d, i)) << "\n";
    for (const uint32_t *sizes : entry_sizes) {
      for (int tess = 0; tess < 2; tess++) {
        for (int gs = 0; gs < 2; gs++) {
          korva_urb_layout layout;
          // The layout is both input and output: entry_size goes in, entries and start come out.
          // Clearing it first keeps stale stack bytes out of the result.
          memset(&layout, 0, sizeof(layout));
          // sizes is a pointer to a row, so sizeof(sizes) would give the size of a pointer; the
          // four elements are counted by hand.
          memcpy(layout.entry_size, sizes, 4 * sizeof(uint32_t));
          bool constrained = false;
          korva_compute_urb_layout(&d, def, tess, gs, &layout, &constrained);
          out << desc.id << " layout tess=" << tess << " gs=" << gs << " sizes=" << join(sizes)
              << " constrained=" << constrained << " entries=" << join(layout.entries)
              << " start=" << join(layout.start) << "\n";
          // Checked here because the printed lines do not carry this field.
          EXPECT_EQ(layout.per_poly_deref, 0u);
        }
      }
    }
  }
  return out.str();
}

TEST(L3UrbGolden, EveryGen7To8DescriptionMatchesTheReferenceModel) {
  std::ifstream file(KORVA_L3_URB_GOLDEN);
  ASSERT_TRUE(file) << KORVA_L3_URB_GOLDEN;
  std::stringstream golden;
  golden << file.rdbuf();
  std::istringstream want(golden.str());
  std::istringstream got(driver_lines());
  std::string a, b;
  int line = 0;
  while (std::getline(want, a)) {
    line++;
    // A missing line ends the test, since every later one would be missing too, while a differing
    // line below is only recorded and the comparison goes on.
    ASSERT_TRUE(std::getline(got, b)) << "missing line " << line << ": " << a;
    EXPECT_EQ(b, a) << "line " << line;
  }
  // The loop ends with the golden file, so surplus driver output has to be looked for separately.
  EXPECT_FALSE(std::getline(got, b)) << "extra line: " << b;
  // Guards against a cut or empty golden file. A description prints 1 default, 4 choose and 8
  // layout lines plus one per configuration: 27 with a list of 14, 21 with a list of 8. Five of
  // each make 240.
  EXPECT_EQ(line, 240);
}

// EXPECT is used because the ASSERT macros only work in functions that return void.
korva_device_info from_id(uint32_t pci_id) {
  korva_device_info d;
  EXPECT_TRUE(korva_device_info_from_pci_id(pci_id, true, &d));
  return d;
}

// Builds a description without the PCI id table. All else is zero, so a test that depends on banks
// or URB limits sets them itself; one slice makes the per-slice division of the URB size a no-op.
korva_device_info device(int ver, int verx10, int platform) {
  korva_device_info d;
  memset(&d, 0, sizeof(d));
  d.ver = ver;
  d.verx10 = verx10;
  d.platform = platform;
  d.num_slices = 1;
  return d;
}

TEST(L3Config, WorkedExamples) {
  // Generation 7 without DC or SLM: URB 1/2, RO 1/2, which is the first row of its list.
  const korva_device_info mgt = from_id(0x7020);
  const korva_l3_weights w = korva_l3_default_weights(&mgt, false, false);
  EXPECT_FLOAT_EQ(w.w[KORVA_L3P_URB], 0.5f);
  EXPECT_FLOAT_EQ(w.w[KORVA_L3P_RO], 0.5f);
  const korva_l3_config *cfg = korva_l3_choose_config(&mgt, &w);
  ASSERT_NE(cfg, nullptr);
  // Compares addresses: the choice is an entry of the driver's list, not a copy, which
  // config_index relies on.
  EXPECT_EQ(cfg, korva_l3_default_config(&mgt));
  EXPECT_EQ(cfg->n[KORVA_L3P_URB], 32u);
  EXPECT_EQ(cfg->n[KORVA_L3P_RO], 32u);

  // With SLM wanted, configurations without SLM ways are never chosen...
  const korva_l3_weights slm = korva_l3_default_weights(&mgt, true, true);
  const korva_l3_config *pick = korva_l3_choose_config(&mgt, &slm);
  ASSERT_NE(pick, nullptr);
  EXPECT_GT(pick->n[KORVA_L3P_SLM], 0u);
  // ...and on a list without any, there is no result.
  const korva_device_info gen11 = device(11, 110, 16);
  korva_l3_weights want_slm = {};
  want_slm.w[KORVA_L3P_SLM] = 0.5f;
  want_slm.w[KORVA_L3P_ALL] = 0.5f;
  EXPECT_EQ(korva_l3_choose_config(&gen11, &want_slm), nullptr);
  // The list exists, so the null above means that no entry fits, not that there was nothing to
  // search.
  EXPECT_NE(korva_l3_default_config(&gen11), nullptr);

  // Generation 10 has no list.
  const korva_device_info gen10 = device(10, 100, 16);
  EXPECT_EQ(korva_l3_default_config(&gen10), nullptr);
  // Without a configuration the size falls back to the one in the description.
  EXPECT_EQ(korva_l3_config_urb_size(&mgt, nullptr), mgt.urb.size);
}

TEST(L3Config, ListsOfLaterGenerations) {
  struct row {
    int ver, verx10, platform, banks;
    unsigned first_urb, first_all, first_ninth;
    bool empty;
  };
  const row rows[] = {
      {9, 90, 11, 1, 32, 48, 0, false},   // list E
      {9, 90, 11, 4, 48, 48, 0, false},   // list C
      {12, 120, 18, 4, 32, 88, 0, false}, // list H
      {12, 125, 23, 4, 0, 128, 0, false}, // list G
      {12, 120, 20, 4, 0, 0, 0, true},
      {12, 125, 32, 4, 0, 0, 0, true},
      {20, 200, 32, 4, 0, 0, 0, true},
  };
  for (const row &r : rows) {
    korva_device_info d = device(r.ver, r.verx10, r.platform);
    // The bank count can select the list: the first two rows differ only in it and expect 32 and
    // 48 URB ways.
    d.l3_banks = r.banks;
    const korva_l3_config *cfg = korva_l3_default_config(&d);
    if (r.empty) {
      EXPECT_EQ(cfg, nullptr) << r.verx10 << "/" << r.platform;
      continue;
    }
    ASSERT_NE(cfg, nullptr) << r.verx10 << "/" << r.platform;
    EXPECT_EQ(cfg->n[KORVA_L3P_URB], r.first_urb);
    EXPECT_EQ(cfg->n[KORVA_L3P_ALL], r.first_all);
  }
}

TEST(L3Config, UrbSizeWaySizes) {
  struct row {
    int ver, platform, banks, slices;
    int urb_ways;
    int kb;
  };
  // The size is ways x banks x KiB per way, then capped, then divided by slices. For version 9
  // with 12 banks, 48 x 12 x 2 = 1152 is capped to 1008 and a third of that is 336; dividing
  // before the cap would give 384.
  const row rows[] = {
      {7, 6, 4, 1, 32, 256},  // 2 KiB per way and bank, not divided by slices
      {7, 8, 8, 2, 32, 512},
      {8, 9, 8, 2, 48, 384},  // divided by the slices from generation 8
      {9, 11, 1, 1, 32, 128}, // 4 KiB with one bank
      {9, 11, 12, 3, 48, 336}, // 2 KiB with more, capped at 1008, then per slice
      {11, 16, 8, 1, 32, 1024},
      {12, 28, 4, 1, 32, 1024}, // 8 KiB on platform 28
      {8, 9, 4, 1, 0, 77},    // no URB ways: the table's size
  };
  for (const row &r : rows) {
    korva_device_info d = device(r.ver, r.ver * 10, r.platform);
    d.l3_banks = r.banks;
    d.num_slices = r.slices;
    // A value that no product in the table yields, so it can only come from the fallback.
    d.urb.size = 77;
    korva_l3_config cfg = {};
    cfg.n[KORVA_L3P_URB] = static_cast<unsigned>(r.urb_ways);
    EXPECT_EQ(korva_l3_config_urb_size(&d, &cfg), r.kb) << r.ver << "/" << r.platform;
  }
}

TEST(L3Config, DumpFormat) {
  // The ninth value, 5, has no place in the dump; the expected text shows the first eight in
  // order.
  const korva_l3_config cfg = {{16, 16, 0, 8, 0, 8, 8, 8, 5}};
  testing::internal::CaptureStderr();
  korva_l3_config_dump(&cfg);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SLM=16 URB=16 ALL=0 DC=8 RO=0 IS=8 C=8 T=8\n");
}

TEST(UrbLayout, VertexOnlyTakesEverythingBeyondTheMinimum) {
  korva_device_info d = from_id(0x8020); // generation 8 GT2
  korva_urb_layout layout;
  memset(&layout, 0, sizeof(layout));
  for (int i = 0; i < 4; i++)
    layout.entry_size[i] = 4;
  layout.entries[4] = 11; // slots 4 and 5 are left alone
  layout.start[5] = 12;
  layout.entries[6] = layout.start[7] = 13; // slots 6 and 7 are cleared
  bool constrained = true;
  // Half the ways of the default: the vertex stage cannot reach its maximum.
  korva_l3_config cfg = *korva_l3_default_config(&d);
  cfg.n[KORVA_L3P_URB] = 16;
  korva_compute_urb_layout(&d, &cfg, false, false, &layout, &constrained);
  EXPECT_TRUE(constrained);
  // 16 ways x 4 banks x 2 KiB = 128 KiB = 16 chunks, 4 for push constants: 12 for vertices.
  EXPECT_EQ(layout.entries[0], 12u * 8192 / 256);
  EXPECT_EQ(layout.entries[1] | layout.entries[2] | layout.entries[3], 0u);
  // Starts count chunks of 8 KiB, so vertices begin right after the push constants. Disabled
  // stages get the same start and no entries.
  const uint32_t first = 4;
  EXPECT_EQ(layout.start[0], first);
  EXPECT_EQ(layout.start[1], first);
  EXPECT_EQ(layout.start[2], first);
  EXPECT_EQ(layout.start[3], first);
  EXPECT_EQ(layout.entries[4], 11u);
  EXPECT_EQ(layout.start[5], 12u);
  EXPECT_EQ(layout.entries[6] | layout.start[7], 0u);
}

TEST(UrbLayout, SmallEntriesGiveMultiplesOfEight) {
  for (const korva_pci_table::device &dev : korva_pci_table::devices) {
    korva_device_info d;
    if (!korva_device_info_from_pci_id(dev.pci_id, true, &d) || d.ver < 7 || d.ver > 8)
      continue;
    // The range crosses 9 on purpose: below it entry counts must be multiples of 8, from 9 on only
    // the maximum is checked.
    for (uint32_t size = 1; size <= 12; size++) {
      korva_urb_layout layout;
      memset(&layout, 0, sizeof(layout));
      for (int i = 0; i < 4; i++)
        layout.entry_size[i] = size;
      bool constrained;
      korva_compute_urb_layout(&d, korva_l3_default_config(&d), true, true, &layout, &constrained);
      for (int i = 0; i < 4; i++) {
        if (size < 9) {
          EXPECT_EQ(layout.entries[i] % 8, 0u) << dev.pci_id << " size " << size << " stage " << i;
        }
        EXPECT_LE(layout.entries[i], static_cast<uint32_t>(d.urb.max_entries[i]));
      }
    }
  }
}

TEST(UrbLayout, PerPolygonDerefFromGeneration12) {
  korva_device_info d = device(12, 120, 18);
  d.l3_banks = 8;
  d.push_constant_urb_kb = 32;
  d.urb.min_entries[KORVA_URB_STAGE_VS] = 64;
  d.urb.max_entries[KORVA_URB_STAGE_VS] = 3576;
  d.urb.max_entries[KORVA_URB_STAGE_TCS] = 1548;
  d.urb.max_entries[KORVA_URB_STAGE_TES] = 3576;
  d.urb.max_entries[KORVA_URB_STAGE_GS] = 1548;
  korva_urb_layout layout;
  memset(&layout, 0, sizeof(layout));
  for (int i = 0; i < 4; i++)
    layout.entry_size[i] = 16;
  bool constrained;
  // With a geometry shader the flag is set whatever the entry count; without one, as in the next
  // call, it depends on whether the vertex stage got fewer than 192 entries.
  korva_compute_urb_layout(&d, korva_l3_default_config(&d), false, true, &layout, &constrained);
  EXPECT_EQ(layout.per_poly_deref, 1u);
  korva_compute_urb_layout(&d, korva_l3_default_config(&d), false, false, &layout, &constrained);
  EXPECT_EQ(layout.per_poly_deref, layout.entries[0] < 192 ? 1u : 0u);
  // The URB partition flag takes 4 KiB per bank on version 12.0.
  korva_urb_layout with_flag = layout;
  d.urb_partition_flag = 1;
  korva_compute_urb_layout(&d, korva_l3_default_config(&d), false, false, &with_flag, &constrained);
  EXPECT_LT(with_flag.entries[0], layout.entries[0]);
}

TEST(SlmSizeEncode, ByGeneration) {
  struct row {
    int gen;
    uint32_t size, encoding;
  };
  // Sizes round up to a power of two. Version 8 counts 4 KiB units: 5000 becomes 8192, so 2.
  // Version 9 numbers the powers from 1 KiB as 1: 5000 gives 4 and 64 KiB gives 7. Version 20 also
  // has steps in between, and its codes do not rise with size: 24 KiB is 8, but 25 KiB is 6.
  const row rows[] = {
      {8, 0, 0},        {8, 1, 1},          {8, 4096, 1},       {8, 5000, 2},        {8, 16384, 4},
      {8, 65536, 16},   {7, 3000, 1},       {9, 0, 0},          {9, 1, 1},           {9, 1024, 1},
      {9, 5000, 4},     {9, 65536, 7},      {12, 65536, 7},     {20, 5000, 4},       {20, 1, 1},
      {20, 1024, 1},    {20, 1025, 2},      {20, 20 * 1024, 8}, {20, 24 * 1024, 8},  {20, 25 * 1024, 6},
      {20, 100 * 1024, 11}, {20, 256 * 1024, 13}, {20, 257 * 1024, 14}, {20, 0x80000000u, 14},
      {8, 0x80000001u, 1u << 20}, // rounds up to 4 GiB without overflow
  };
  for (const row &r : rows)
    EXPECT_EQ(korva_slm_size_encode(r.gen, r.size), r.encoding) << r.gen << " " << r.size;
}

} // namespace

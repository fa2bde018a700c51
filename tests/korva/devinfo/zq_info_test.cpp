// The newer kernel driver's back-end against korva-sim with crafted replies.
#include <string.h>

#include <string>
#include <vector>

#include "kernel_sim_fixture.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/devinfo/korva_zq_info.h"

namespace {

// Fixture for this back-end, used like the one for the older driver: device() first, then probe(),
// then checks on info.
class zq_info : public kernel_sim {
 protected:
  korva_device_info info;

  bool probe(uint32_t pci_id = 0x8020)
  {
    // The table entry is laid down first and the kernel's replies go over it. Clearing the record
    // keeps one probe's values out of the next.
    memset(&info, 0, sizeof(info));
    EXPECT_TRUE(korva_device_info_from_pci_id(pci_id, true, &info));
    return korva_zq_get_device_info(fd, &info);
  }
};

// Appends a record's raw bytes, so T has to be a plain struct laid out just as the driver's
// interface defines it.
template <typename T> void put(std::vector<uint8_t> &v, const T &rec)
{
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&rec);
  v.insert(v.end(), p, p + sizeof(T));
}

// Writes one topology record: GT, type and byte count, then the mask bytes. The next record
// follows without padding, so a reader finds it only through the count.
void put_mask(std::vector<uint8_t> &v, uint16_t gt, uint16_t type, std::vector<uint8_t> bytes)
{
  put(v, korva_zq_topology_mask{gt, type, uint32_t(bytes.size())});
  v.insert(v.end(), bytes.begin(), bytes.end());
}

TEST_F(zq_info, probe_of_a_simulated_gpu)
{
  device("pci_id = 0x8020\nkmd = zq\nrevision = 2\nl3_banks = 4");
  ASSERT_TRUE(probe());
  EXPECT_EQ(12500000u, info.timestamp_frequency);
  EXPECT_EQ(2, info.revision);
  EXPECT_EQ(1ull << 48, info.gtt_size);
  EXPECT_EQ(3, info.subslice_total);
  EXPECT_EQ(8, info.max_eus_per_subslice);
  // The simulated bank count comes through to the description unchanged.
  EXPECT_EQ(4, info.l3_banks);
  EXPECT_EQ(1, info.mem.regions_valid);
  EXPECT_EQ(1, info.pat_uapi);
}

TEST_F(zq_info, timestamp_from_the_first_main_gt)
{
  std::vector<uint8_t> reply;
  // The list announces two GTs. The media one comes first, with a clock of 1000, so taking the
  // first entry without looking at its type would give the wrong frequency.
  put(reply, korva_zq_gt_list{2, 0});
  korva_zq_gt media = {};
  media.type = 1;
  media.reference_clock = 1000;
  korva_zq_gt main_gt = {};
  main_gt.reference_clock = 19200000;
  put(reply, media);
  put(reply, main_gt);
  device("pci_id = 0x8020\nkmd = zq\nzq_query.3 = " + hex(reply));
  ASSERT_TRUE(probe());
  EXPECT_EQ(19200000u, info.timestamp_frequency);

  // A count that runs past the reply.
  reply.resize(sizeof(korva_zq_gt_list) + sizeof(korva_zq_gt));
  device("pci_id = 0x8020\nkmd = zq\nzq_query.3 = " + hex(reply));
  EXPECT_FALSE(probe());
}

TEST_F(zq_info, topology_records)
{
  struct topo_case {
    const char *name;
    std::vector<uint8_t> reply;
    bool ok;
    // Looked at only when the probe is expected to succeed.
    int subslices, eus;
  };
  std::vector<topo_case> cases;
  {
    // 0x07 gives three subslices, and 0x0f | 0xf0 = 0xff gives eight EUs. Counting the record of
    // GT 1 as well would raise the subslices to eight.
    std::vector<uint8_t> r;
    put_mask(r, 0, KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES, {0x07});
    put_mask(r, 0, KORVA_ZQ_TOPO_EU_PER_SUBSLICE, {0x0f});
    put_mask(r, 0, KORVA_ZQ_TOPO_SIMD16_EU_PER_SUBSLICE, {0xf0});
    put_mask(r, 1, KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES, {0xff}); // another GT: not ours
    cases.push_back({"two EU records are ORed", r, true, 3, 8});
  }
  {
    std::vector<uint8_t> r;
    put_mask(r, 0, KORVA_ZQ_TOPO_EU_PER_SUBSLICE, {0xff});
    cases.push_back({"no geometry mask", r, false, 0, 0});
  }
  {
    std::vector<uint8_t> r;
    put_mask(r, 0, KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES, {0x03});
    // The subslice mask is valid here, but subslices without a single EU still fail the probe.
    put_mask(r, 0, KORVA_ZQ_TOPO_EU_PER_SUBSLICE, {0x00, 0x00});
    cases.push_back({"EU masks all zero", r, false, 0, 0});
  }
  {
    std::vector<uint8_t> r;
    put_mask(r, 0, KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES, {0x03});
    // Announces 4000 mask bytes and supplies one. The good record ahead of it does not rescue the
    // probe.
    put(r, korva_zq_topology_mask{0, KORVA_ZQ_TOPO_EU_PER_SUBSLICE, 4000}); // runs past the reply
    r.push_back(0xff);
    cases.push_back({"record overruns the reply", r, false, 0, 0});
  }
  {
    std::vector<uint8_t> r;
    // 64 bytes name 512 subslices and 16 bytes name 128 EUs; the result is held to the 6 and 64
    // that the description has room for.
    put_mask(r, 0, KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES, std::vector<uint8_t>(64, 0xff));
    put_mask(r, 0, KORVA_ZQ_TOPO_EU_PER_SUBSLICE, std::vector<uint8_t>(16, 0xff));
    cases.push_back({"masks wider than the description", r, true, 6, 64});
  }
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    device("pci_id = 0x8020\nkmd = zq\nzq_query.5 = " + hex(c.reply));
    EXPECT_EQ(c.ok, probe());
    if (c.ok) {
      EXPECT_EQ(c.subslices, info.subslice_total);
      EXPECT_EQ(c.eus, info.max_eus_per_subslice);
    }
  }
}

TEST_F(zq_info, memory_regions_and_refresh)
{
  device("pci_id = 0x8020\nkmd = zq\nsysmem_size = 4G\nsysmem_free = 1G\n"
         "vram_size = 2G\nvram_free = 1G\nvram_cpu_visible = 256M\nvram_cpu_visible_free = 128M");
  memset(&info, 0, sizeof(info));
  // The descriptor comes first here, whereas the older driver's function takes the description
  // first.
  ASSERT_TRUE(korva_zq_query_memory_regions(fd, &info, false));
  EXPECT_EQ(4ull << 30, info.mem.sysmem.mappable.size);
  EXPECT_EQ(1ull << 30, info.mem.sysmem.mappable.free);
  EXPECT_EQ(256ull << 20, info.mem.vram.mappable.size);
  EXPECT_EQ((2ull << 30) - (256ull << 20), info.mem.vram.unmappable.size);
  EXPECT_EQ(128ull << 20, info.mem.vram.mappable.free);
  // Free memory is split like the size: of 1 GiB free, 128 MiB is CPU-visible, which leaves 896
  // MiB for the unmappable part.
  EXPECT_EQ((1ull << 30) - (128ull << 20), info.mem.vram.unmappable.free);
  device("pci_id = 0x8020\nkmd = zq\nzq_query.1 = error EIO");
  // A failed refresh must leave the record byte for byte as it was. This back-end reports the
  // failure, where the older driver's falls back to the host's figures.
  korva_device_info before = info;
  EXPECT_FALSE(korva_zq_query_memory_regions(fd, &info, true));
  EXPECT_EQ(0, memcmp(&before, &info, sizeof(info)));
}

} // namespace

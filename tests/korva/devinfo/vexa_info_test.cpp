// The older kernel driver's back-end against korva-sim, with the kernel's answers bent by the
// scenario: missing queries, malformed replies and the probes of kernel features.
#include <string.h>

#include <string>
#include <vector>

#include "kernel_sim_fixture.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/devinfo/korva_vexa_info.h"
#include "util/os/os_memory.h"

namespace {

// Fixture for this back-end. A test first describes the kernel with device(), then calls probe()
// and checks the description left in info.
class vexa_info : public kernel_sim {
 protected:
  korva_device_info info;

  bool probe(uint32_t pci_id)
  {
    // Starts from zero and the table entry for the PCI id, then lets the back-end overwrite what
    // the kernel reports. A test may probe several times, and nothing from an earlier probe
    // carries over.
    memset(&info, 0, sizeof(info));
    EXPECT_TRUE(korva_device_info_from_pci_id(pci_id, true, &info));
    return korva_vexa_get_device_info(fd, &info);
  }
};

TEST_F(vexa_info, uniform_topology_from_parameters_without_the_topology_query)
{
  // MGT GT2: one slice of one subslice, 12 EUs; a kernel that only answers the mask parameters.
  device("pci_id = 0x7020\ntopology_query = off\nslice_mask = 1\nsubslice_mask = 1\neu_mask = 0x3ff");
  ASSERT_TRUE(probe(0x7020));
  EXPECT_EQ(10, info.max_eus_per_subslice); // ceil(10 EUs / (1 slice x 1 subslice))
  // Ten EUs fill the mask from the lowest bit, eight in the first byte and two in the second,
  // which gives 0xff and 0x03.
  EXPECT_EQ(0xff, info.eu_masks[0]);
  EXPECT_EQ(0x03, info.eu_masks[1]);
  EXPECT_EQ(1, info.subslice_total);
}

TEST_F(vexa_info, missing_mask_parameters_keep_the_table_topology)
{
  device("pci_id = 0x8020\ntopology_query = off\nparam.47 = error EINVAL");
  // The failing parameter does not fail the probe; the values taken from the table simply stand.
  ASSERT_TRUE(probe(0x8020));
  EXPECT_EQ(3, info.subslice_total); // VMR GT2 as the table has it
}

TEST_F(vexa_info, malformed_topology_replies_are_read_within_bounds)
{
  struct topo_case {
    const char *name;
    korva_vexa_topology_info header;
    // Bytes that follow the header in the reply. In the third case the offsets 200 and 300 lie far
    // beyond its 4 bytes; in the last, two 32-byte EU masks starting at offset 2 end exactly at
    // byte 66.
    size_t data_bytes;
  };
  const topo_case cases[] = {
    {"more slices than the description holds", {0, 20, 2, 8, 3, 1, 23, 1}, 80},
    {"subslice stride past the 8 mask bytes", {0, 2, 70, 8, 1, 9, 19, 1}, 200},
    {"offsets past the reply", {0, 1, 2, 8, 200, 1, 300, 1}, 4},
    {"wide EU stride", {0, 1, 2, 255, 1, 1, 2, 32}, 66},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The data is all ones, so any mask bit the back-end takes from it counts as present. That
    // pushes the totals as high as they can go, and only the back-end's own limits keep the slice
    // count at 8 or below.
    std::vector<uint8_t> reply(sizeof(c.header) + c.data_bytes, 0xff);
    memcpy(reply.data(), &c.header, sizeof(c.header));
    device("pci_id = 0x8020\nquery.1 = " + hex(reply));
    EXPECT_TRUE(probe(0x8020));
    EXPECT_LE(info.num_slices, 8);
  }
  // A reply cut short after the header was sent: the kernel shortens the fill.
  device("pci_id = 0x8020", "[fault]\nrequest = QUERY\nquery = 1\nskip = 1\nreply = short 4\n");
  EXPECT_TRUE(probe(0x8020));
}

TEST_F(vexa_info, memory_regions)
{
  // The reply is a list header followed directly by the region records. Class 0 ends up as system
  // memory and class 1 as video memory.
  korva_vexa_memory_region_list head = {};
  head.num_regions = 2;
  korva_vexa_memory_region regions[2] = {};
  regions[0].memory_class = 0;
  regions[0].probed_size = 1ull << 33;
  regions[0].unallocated_size = 1ull << 30;
  regions[1].memory_class = 1;
  regions[1].probed_size = 1ull << 32;
  regions[1].unallocated_size = ~0ull; // unknown: the free amounts stay
  // Only the CPU-visible part counts as mappable: of 4 GiB, 256 MiB is mappable and the remaining
  // 3840 MiB is unmappable.
  regions[1].probed_cpu_visible_size = 1ull << 28;
  std::vector<uint8_t> reply(sizeof(head) + sizeof(regions));
  memcpy(reply.data(), &head, sizeof(head));
  memcpy(reply.data() + sizeof(head), regions, sizeof(regions));
  device("pci_id = 0x8020\nquery.4 = " + hex(reply));
  memset(&info, 0, sizeof(info));
  // Marker values that have to survive the query, because the video memory region reports its free
  // amount as unknown.
  info.mem.vram.mappable.free = 11;
  info.mem.vram.unmappable.free = 22;
  // Called directly and not through probe(), so the table plays no part. The last argument tells a
  // first fill (false) from an update (true).
  ASSERT_TRUE(korva_vexa_query_memory_regions(&info, fd, false));
  EXPECT_EQ(1u, info.mem.regions_valid);
  EXPECT_EQ(1ull << 33, info.mem.sysmem.mappable.size);
  EXPECT_EQ(1ull << 30, info.mem.sysmem.mappable.free);
  EXPECT_EQ(1ull << 28, info.mem.vram.mappable.size);
  EXPECT_EQ((1ull << 32) - (1ull << 28), info.mem.vram.unmappable.size);
  EXPECT_EQ(11u, info.mem.vram.mappable.free);
  EXPECT_EQ(22u, info.mem.vram.unmappable.free);

  // The update changes only the free amounts.
  device("pci_id = 0x8020\nsysmem_size = 1G\nsysmem_free = 100M");
  // info keeps the earlier result on purpose. The simulated kernel now reports 1 GiB in total, yet
  // the size stays at 8 GiB and only the free amount moves to 100 MiB.
  ASSERT_TRUE(korva_vexa_query_memory_regions(&info, fd, true));
  EXPECT_EQ(1ull << 33, info.mem.sysmem.mappable.size);
  EXPECT_EQ(100ull << 20, info.mem.sysmem.mappable.free);

  // A failed query takes the host's figures, whatever the update flag; so does a region count
  // that runs past the reply.
  uint64_t total = 0;
  ASSERT_TRUE(util_sys_total_memory(&total));
  // The second line claims nine regions with no region record behind the header.
  for (const char *line : {"query.4 = error ENODEV", "query.4 = hex:09000000000000000000000000000000"}) {
    device(std::string("pci_id = 0x8020\n") + line);
    ASSERT_TRUE(korva_vexa_query_memory_regions(&info, fd, true));
    EXPECT_EQ(total, info.mem.sysmem.mappable.size);
  }
}

TEST_F(vexa_info, kernel_feature_probes)
{
  struct feature_case {
    const char *name;
    uint32_t pci_id;
    const char *lines;
    // Expected values of the matching fields in info, compared one by one below.
    uint8_t bit6, mmap_offset, partial, userptr_probe, empty_rejected, tiling;
  };
  // The map version moves two fields: with 4, offsets work but partial maps do not, and with 3
  // both are off. Swizzling is reported only for generation 7 with swizzle_x = 1; the same line on
  // generation 8 gives 0.
  const feature_case cases[] = {
    {"generation 7 swizzles", 0x7010, "swizzle_x = 1", 1, 1, 1, 1, 1, 1},
    {"generation 7 without swizzling", 0x7010, "swizzle_x = 0", 0, 1, 1, 1, 1, 1},
    {"generation 8 never reports swizzling", 0x8020, "swizzle_x = 1", 0, 1, 1, 1, 1, 1},
    {"maps by offset of whole objects only", 0x8020, "mmap_gtt_version = 4", 0, 1, 0, 1, 1, 1},
    {"old map interface, no probe", 0x8020, "mmap_gtt_version = 3\nuserptr_probe = 0", 0, 0, 0, 0, 1, 1},
    {"no tiling interface", 0x8020, "tiling = off", 0, 1, 1, 1, 1, 0},
    {"empty user pointer failing otherwise", 0x8020, "", 0, 1, 1, 1, 0, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string faults;
    // The fault is chosen by the case's name, so renaming that case would silently drop it. With
    // EFAULT the empty pointer does not count as rejected, though the user pointer probe itself is
    // still reported.
    if (strstr(c.name, "empty user pointer"))
      faults = "[fault]\nrequest = USERPTR\nerrno = EFAULT\n";
    // std::to_string writes the id in decimal, so 0x8020 appears as 32800, while the other
    // scenarios write it in hexadecimal.
    device(std::string("pci_id = ") + std::to_string(c.pci_id) + "\n" + c.lines, faults);
    ASSERT_TRUE(probe(c.pci_id));
    EXPECT_EQ(c.bit6, info.bit6_swizzle);
    EXPECT_EQ(c.mmap_offset, info.mmap_offset);
    EXPECT_EQ(c.partial, info.partial_mmap_offset);
    EXPECT_EQ(c.userptr_probe, info.userptr_probe);
    EXPECT_EQ(c.empty_rejected, info.empty_userptr_rejected);
    EXPECT_EQ(c.tiling, info.tiling_uapi);
    EXPECT_EQ(1, info.config_bit5_flag);
  }
}

TEST_F(vexa_info, timestamp_frequency_and_revision)
{
  device("pci_id = 0x8020\ntimestamp_frequency = 19200000\nrevision = 3");
  ASSERT_TRUE(probe(0x8020));
  EXPECT_EQ(19200000u, info.timestamp_frequency);
  EXPECT_EQ(3, info.revision);
  // Before generation 10 a kernel without the frequency keeps the table's.
  device("pci_id = 0x8020\nparam.51 = error EINVAL\nparam.32 = error EINVAL\nrevision = 3");
  // Neither failing parameter fails the probe. The scenario's revision 3 cannot be read, so the
  // revision is left at 0.
  ASSERT_TRUE(probe(0x8020));
  EXPECT_EQ(12500000u, info.timestamp_frequency);
  EXPECT_EQ(0, info.revision);
}

} // namespace

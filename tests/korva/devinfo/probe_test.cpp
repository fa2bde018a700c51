// Device probing in-process against korva-sim: what is asked of the kernel, what refuses a
// device, and the memory figures.
#include <string.h>

#include <algorithm>

#include "kernel_sim_fixture.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "util/os/os_memory.h"

namespace {

class probe : public kernel_sim {
 protected:
  korva_device_info info;
  bool run() { memset(&info, 0, sizeof(info)); return korva_device_info_from_fd(fd, &info, 7, 8); }
};

TEST_F(probe, kmd_type_from_the_driver_name)
{
  const struct { const char *kmd; korva_kmd_type type; } cases[] = {
    {"vexa", KORVA_KMD_TYPE_VEXA}, {"zq", KORVA_KMD_TYPE_ZQ}, {"zqx", KORVA_KMD_TYPE_UNKNOWN},
    {"vex", KORVA_KMD_TYPE_UNKNOWN},
  };
  for (auto &c : cases) {
    device(std::string("description = vmr_gt1\nkmd = ") + c.kmd);
    EXPECT_EQ(c.type, korva_get_kmd_type(fd)) << c.kmd;
  }
  device("description = vmr_gt1", "[fault]\nrequest = VERSION\nerrno = ENODEV\n");
  EXPECT_EQ(KORVA_KMD_TYPE_UNKNOWN, korva_get_kmd_type(fd));
}

TEST_F(probe, refusals)
{
  device("description = vmr_gt1", "[fault]\nrequest = drmGetDevice2\nerrno = ENODEV\n");
  EXPECT_FALSE(run());
  device("description = gfx9_gt2");
  EXPECT_FALSE(run());
  EXPECT_EQ(9, info.ver); // the description is filled all the same
  device("pci_id = 0x1234");
  EXPECT_FALSE(run());
  // A kernel whose topology has no subslice at all leaves nothing to schedule on.
  device("description = vmr_gt1\nsubslice_mask = 0");
  EXPECT_FALSE(run());
  // A back-end that fails.
  device("description = vmr_gt1\nkmd = zq\nzq_query.2 = error EINVAL");
  EXPECT_FALSE(run());
}

TEST_F(probe, no_hardware_asks_only_for_the_driver_name)
{
  setenv("KORVA_NO_HW", "1", 1);
  device("description = tfl_gt1");
  const bool ok = run();
  unsetenv("KORVA_NO_HW");
  ASSERT_TRUE(ok);
  EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_VERSION), korva_sim_request_total());
  EXPECT_EQ(0x80000000ull, info.gtt_size);
  EXPECT_EQ(1, info.no_hw);
}

TEST_F(probe, sysmem_free_is_clamped_by_the_host)
{
  uint64_t avail = 0;
  ASSERT_TRUE(util_sys_available_memory(&avail));
  device("description = vmr_gt2\nsysmem_size = 64T\nsysmem_free = 64T");
  ASSERT_TRUE(run());
  // The host's free memory moves while the probe runs (other processes allocate and free): the
  // probe's figure is bounded by the larger of the readings taken before and after it.
  uint64_t avail_after = 0;
  ASSERT_TRUE(util_sys_available_memory(&avail_after));
  EXPECT_LE(info.mem.sysmem.mappable.free, std::max(avail, avail_after) + (64ull << 20));
  device("description = vmr_gt2\nsysmem_free = 1M");
  ASSERT_TRUE(run());
  EXPECT_EQ(1ull << 20, info.mem.sysmem.mappable.free);
}

TEST_F(probe, refresh)
{
  device("description = vmr_gt2\nsysmem_free = 100M");
  ASSERT_TRUE(run());
  korva_vexa_gem_create c = {};
  c.size = 1 << 20;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &c));
  ASSERT_TRUE(korva_device_info_refresh_memory(&info, fd));
  EXPECT_EQ(99ull << 20, info.mem.sysmem.mappable.free);
  korva_device_info before = info;
  before.kmd_type = KORVA_KMD_TYPE_UNKNOWN;
  korva_device_info copy = before;
  EXPECT_FALSE(korva_device_info_refresh_memory(&copy, fd));
  EXPECT_EQ(0, memcmp(&before, &copy, sizeof(copy)));
}

TEST_F(probe, stub_gpu_request_failing_falls_through)
{
  setenv("KORVA_STUB_GPU_JSON", "/nonexistent/stub.json", 1);
  device("description = vmr_gt2");
  const bool ok = run();
  unsetenv("KORVA_STUB_GPU_JSON");
  EXPECT_TRUE(ok);
  EXPECT_EQ(1u, korva_sim_request_count(KORVA_IOCTL_STUB_GPU));
}

} // namespace

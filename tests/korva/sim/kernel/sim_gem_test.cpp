// Buffer objects, descriptors and injected faults of the simulator.
#include <errno.h>
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <xf86drm.h>

#include <mutex>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"
#include "sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the heap in use (its allocator's; GCC ships no header of it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// The heap's bytes in use, by every thread.
size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

class sim_gem : public sim_fixture {
 protected:
  uint32_t create(uint64_t size)
  {
    korva_vexa_gem_create c = {};
    c.size = size;
    EXPECT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &c));
    return c.handle;
  }
};

TEST_F(sim_gem, render_node_is_a_character_device_to_stat_and_fstat)
{
  struct stat by_path, by_fd;
  ASSERT_EQ(0, stat("/dev/dri/renderD128", &by_path));
  ASSERT_EQ(0, fstat(fd, &by_fd));
  EXPECT_TRUE(S_ISCHR(by_fd.st_mode));
  EXPECT_EQ(by_path.st_rdev, by_fd.st_rdev);
  EXPECT_EQ(226u, major(by_fd.st_rdev));
  EXPECT_EQ(128u, minor(by_fd.st_rdev));
  EXPECT_NE(0, stat("/dev/dri/renderD129", &by_path)); // only one device in the scenario

  drmDevicePtr dev = nullptr;
  ASSERT_EQ(0, drmGetDevice2(fd, DRM_DEVICE_GET_PCI_REVISION, &dev));
  EXPECT_STREQ("/dev/dri/renderD128", dev->nodes[DRM_NODE_RENDER]);
  EXPECT_EQ(DRM_BUS_PCI, dev->bustype);
  drmFreeDevice(&dev);

  // A duplicate is the same open file.
  int copy = dup(fd);
  drmVersionPtr v = drmGetVersion(copy);
  ASSERT_NE(nullptr, v);
  EXPECT_STREQ("vexa", v->name);
  drmFreeVersion(v);
  close(copy);
}

TEST_F(sim_gem, map_by_offset_prime_and_legacy_map_share_memory)
{
  uint32_t h = create(8192);
  korva_vexa_mmap_offset mo = {};
  mo.handle = h;
  mo.flags = KORVA_VEXA_MMAP_OFFSET_WB;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_MMAP_OFFSET, &mo));
  auto *p = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(mo.offset)));
  ASSERT_NE(MAP_FAILED, p);
  strcpy(p + 4096, "korva");
  // Partial mapping of the second page.
  auto *q = static_cast<char *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, off_t(mo.offset + 4096)));
  ASSERT_NE(MAP_FAILED, q);
  EXPECT_STREQ("korva", q);
  // Past the end of the object.
  EXPECT_EQ(MAP_FAILED, mmap(nullptr, 12288, PROT_READ, MAP_SHARED, fd, off_t(mo.offset)));

  korva_vexa_mmap legacy = {};
  legacy.handle = h;
  legacy.offset = 4096;
  legacy.size = 4096;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GEM_MMAP, &legacy));
  EXPECT_STREQ("korva", reinterpret_cast<char *>(uintptr_t(legacy.addr_ptr)));

  int buf = -1;
  ASSERT_EQ(0, drmPrimeHandleToFD(fd, h, DRM_CLOEXEC | DRM_RDWR, &buf));
  EXPECT_EQ(8192, lseek(buf, 0, SEEK_END));
  auto *r = static_cast<char *>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, buf, 0));
  ASSERT_NE(MAP_FAILED, r);
  EXPECT_STREQ("korva", r + 4096);

  // Import gives the same handle on the same file and a new one on another.
  uint32_t again = 0;
  ASSERT_EQ(0, drmPrimeFDToHandle(fd, buf, &again));
  EXPECT_EQ(h, again);
  int fd2 = open("/dev/dri/renderD128", O_RDWR);
  uint32_t other = 0;
  ASSERT_EQ(0, drmPrimeFDToHandle(fd2, buf, &other));
  drm_gem_close gc = {h, 0};
  ASSERT_EQ(0, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  EXPECT_EQ(-1, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  EXPECT_EQ(EINVAL, errno);
  korva_vexa_mmap_offset mo2 = {};
  mo2.handle = other;
  mo2.flags = KORVA_VEXA_MMAP_OFFSET_WC;
  ASSERT_EQ(0, ioctl(fd2, KORVA_VEXA_IOCTL_MMAP_OFFSET, &mo2));
  auto *s = static_cast<char *>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd2, off_t(mo2.offset)));
  ASSERT_NE(MAP_FAILED, s);
  EXPECT_STREQ("korva", s + 4096);
  for (void *m : {(void *)p, (void *)r, (void *)s})
    munmap(m, 8192);
  munmap(q, 4096);
  munmap(reinterpret_cast<void *>(uintptr_t(legacy.addr_ptr)), 4096);
  close(buf);
  close(fd2);
}

// An object that ends keeps nothing of itself in the simulator (a long-lived program makes
// objects without end), and one exported is still imported from its descriptor once it ends.
TEST_F(sim_gem, closed_objects_leave_nothing_behind)
{
  for (uint32_t i = 0; i < 64; i++) {  // the maps' first nodes
    drm_gem_close gc = {create(4096), 0};
    ASSERT_EQ(0, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  }
  constexpr uint32_t OBJECTS = 2000;
  const size_t heap = heap_in_use();
  for (uint32_t i = 0; i < OBJECTS; i++) {
    drm_gem_close gc = {create(4096), 0};
    ASSERT_EQ(0, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  }
  const size_t now = heap_in_use();
  EXPECT_LT(now > heap ? now - heap : 0, OBJECTS * 8) << "bytes left by " << OBJECTS << " closed objects";

  const uint32_t h = create(4096);
  int buf = -1;
  ASSERT_EQ(0, drmPrimeHandleToFD(fd, h, DRM_CLOEXEC | DRM_RDWR, &buf));
  drm_gem_close gc = {h, 0};
  ASSERT_EQ(0, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  uint32_t back = 0;
  EXPECT_EQ(0, drmPrimeFDToHandle(fd, buf, &back));
  EXPECT_NE(0u, back);
  close(buf);
}

TEST_F(sim_gem, userptr_tiling_caching_and_wait)
{
  korva_vexa_userptr empty = {};
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_USERPTR, &empty));
  EXPECT_EQ(EINVAL, errno);
  void *mem = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  korva_vexa_userptr up = {uint64_t(uintptr_t(mem)), 8192, KORVA_VEXA_USERPTR_PROBE, 0};
  EXPECT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_USERPTR, &up));
  munmap(mem, 8192);
  up.handle = 0;
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_USERPTR, &up)); // the probe sees the range gone
  EXPECT_EQ(EFAULT, errno);

  uint32_t h = create(4096);
  korva_vexa_set_tiling st = {h, KORVA_VEXA_TILING_X, 500, 0};
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_SET_TILING, &st));
  st.stride = 512;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_SET_TILING, &st));
  korva_vexa_get_tiling gt = {h, 0, 0, 0};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GET_TILING, &gt));
  EXPECT_EQ(KORVA_VEXA_TILING_X, gt.tiling_mode);
  korva_vexa_set_caching sc = {h, KORVA_VEXA_CACHING_CACHED};
  EXPECT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_SET_CACHING, &sc));

  korva_sim_fence *f = korva_sim_fence_create();
  ASSERT_EQ(0, korva_sim_bo_attach(fd, h, f));
  korva_vexa_wait w = {h, 0, 10000000};
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_GEM_WAIT, &w));
  EXPECT_EQ(ETIME, errno);
  EXPECT_EQ(0, w.timeout_ns);
  korva_sim_fence_signal(f);
  w.timeout_ns = 10000000;
  EXPECT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GEM_WAIT, &w));
  EXPECT_GT(w.timeout_ns, 0);
  korva_sim_fence_unref(f);

  load("[device]\ndescription = vmr_gt2\ntiling = off\n");
  h = create(4096);
  gt = {h, 0, 0, 0};
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_GET_TILING, &gt));
}

TEST_F(sim_gem, contexts_and_reset_statistics)
{
  load("[device]\ndescription = vmr_gt2\nreset_stats = 1, 2, 3\n");
  korva_vexa_context_create cc = {};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_CREATE, &cc));
  korva_vexa_reset_stats rs = {};
  rs.ctx_id = cc.ctx_id;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &rs));
  EXPECT_EQ(1u, rs.reset_count);
  EXPECT_EQ(2u, rs.batch_active);
  EXPECT_EQ(3u, rs.batch_pending);
  ASSERT_EQ(0, korva_sim_set_reset_stats(fd, cc.ctx_id, 4, 1, 0));
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &rs));
  EXPECT_EQ(4u, rs.reset_count);
  korva_vexa_context_destroy cd = {cc.ctx_id, 0};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_DESTROY, &cd));
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &rs));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(sim_gem, timestamp_register_advances)
{
  korva_vexa_reg_read a = {KORVA_VEXA_TIMESTAMP_REGISTER | 1, 0}, b = a;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_REG_READ, &a));
  usleep(1000);
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_REG_READ, &b));
  EXPECT_GT(b.val, a.val);
  korva_vexa_reg_read other = {0x1234, 0};
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_REG_READ, &other));
}

struct fault_case {
  const char *name;
  const char *fault;
  int expect_errno[4]; // results of four getparam calls in a row (0: success)
};

const fault_case fault_cases[] = {
  {"EINTR three times", "request = GETPARAM\nerrno = EINTR\ncount = 3\n", {EINTR, EINTR, EINTR, 0}},
  {"EAGAIN once after one call", "request = GETPARAM\nerrno = EAGAIN\nskip = 1\n", {0, EAGAIN, 0, 0}},
  {"a chosen errno for ever", "request = GETPARAM\nerrno = ENODEV\ncount = -1\n", {ENODEV, ENODEV, ENODEV, ENODEV}},
  {"only the named parameter", "request = GETPARAM\nparam = 99\nerrno = EIO\n", {0, 0, 0, 0}},
  {"only another device", "request = GETPARAM\ndevice = 1\nerrno = EIO\n", {0, 0, 0, 0}},
};

TEST_F(sim_gem, fault_injection_table)
{
  for (const fault_case &c : fault_cases) {
    SCOPED_TRACE(c.name);
    load(std::string("[device]\ndescription = vmr_gt2\n[fault]\n") + c.fault);
    for (int i = 0; i < 4; i++) {
      int32_t v = 0;
      korva_vexa_getparam gp = {KORVA_VEXA_PARAM_DEVICE_ID, &v};
      int ret = ioctl(fd, KORVA_VEXA_IOCTL_GETPARAM, &gp);
      EXPECT_EQ(c.expect_errno[i] ? -1 : 0, ret) << "call " << i;
      if (ret) {
        EXPECT_EQ(c.expect_errno[i], errno);
      }
    }
    EXPECT_EQ(4u, korva_sim_request_count(KORVA_VEXA_IOCTL_GETPARAM));
  }
}

// A generation 7 or 7.5 kernel has a command parser and reports its version unless the scenario
// says otherwise; later generations' kernels do not know the parameter.
TEST_F(sim_gem, command_parser_version_by_generation)
{
  const struct {
    const char *scenario;
    int expect; // -1: the parameter is unknown (EINVAL)
  } rows[] = {
    {"description = mgt_gt2\n", 9},
    {"description = lwd\n", 9},
    {"description = tfl_gt3\n", 9},
    {"description = vmr_gt2\n", -1},
    {"description = smr\n", -1},
    {"description = tfl_gt2\ncmd_parser_version = 3\n", 3},
    {"description = mgt_gt1\ncmd_parser_version = -1\n", -1},
    {"description = vmr_gt2\ncmd_parser_version = 5\n", 5},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.scenario);
    load(std::string("[device]\n") + row.scenario);
    int32_t v = 0;
    korva_vexa_getparam gp = {KORVA_VEXA_PARAM_CMD_PARSER_VERSION, &v};
    const int ret = ioctl(fd, KORVA_VEXA_IOCTL_GETPARAM, &gp);
    if (row.expect < 0) {
      EXPECT_EQ(-1, ret);
      EXPECT_EQ(EINVAL, errno);
    } else {
      ASSERT_EQ(0, ret);
      EXPECT_EQ(row.expect, v);
    }
  }
}

TEST_F(sim_gem, reply_faults_bound_what_is_written)
{
  load("[device]\ndescription = vmr_gt2\n[fault]\nrequest = QUERY\nquery = 4\nskip = 1\nreply = oversize 64\n");
  korva_vexa_query_item item = {KORVA_VEXA_QUERY_MEMORY_REGIONS, 0, 0, 0};
  korva_vexa_query q = {1, 0, uint64_t(uintptr_t(&item))};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_QUERY, &q));
  const int32_t size = item.length;
  ASSERT_GT(size, 0);
  std::vector<uint8_t> buf(size_t(size) + 16, 0xee);
  item.data_ptr = uint64_t(uintptr_t(buf.data()));
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_QUERY, &q));
  EXPECT_EQ(size + 64, item.length); // claims more than it was given...
  EXPECT_EQ(0xee, buf[size_t(size)]); // ...but writes no further than the buffer it was told of

  load("[device]\ndescription = vmr_gt2\n[fault]\nrequest = QUERY\nskip = 1\nreply = short 8\n");
  item = {KORVA_VEXA_QUERY_MEMORY_REGIONS, 0, 0, 0};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_QUERY, &q));
  item.data_ptr = uint64_t(uintptr_t(buf.data()));
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_QUERY, &q));
  EXPECT_EQ(size - 8, item.length);
}

TEST(sim_scenario, rejects_bad_scenarios)
{
  const char *bad[] = {
    "pci_id = 0x7010\n",                              // key outside a section
    "[device]\nkmd = vexa\n",                         // no PCI id
    "[device]\npci_id = 0x7010\nbogus = 1\n",         // unknown key
    "[device]\ndescription = nonesuch\n",             // unknown description
    "[device]\npci_id = 0x7010\nsysmem_size = 1X\n",  // bad size
    "[fault]\nerrno = EINTR\n",                       // fault without a request
    "[fault]\nrequest = NOT_A_REQUEST\n",
    "[device]\npci_id = 0x7010\nsubslice_masks = 1, 2\n", // one slice, two masks
    "[device]\npci_id = 0x7010\nregister.0x128a2 = 1\n",  // not a register's offset
    "[device]\npci_id = 0x7010\nregister.0x128a0 = 0x100000000\n", // wider than a register
    "[device]\npci_id = 0x7010\neu_exec = jit\n",      // no such execution mode
  };
  for (const char *text : bad) {
    std::string error;
    EXPECT_FALSE(korva_sim_load_scenario(text, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

// The execution units' mode is the process's: a scenario that names one sets it when it loads,
// one that does not leaves it as it was.
TEST(sim_scenario, eu_exec_sets_the_process_mode)
{
  const ksim_eu_exec_mode before = ksim_eu_get_exec_mode();
  std::string error;
  for (ksim_eu_exec_mode m : {ksim_eu_exec_mode::interpret, ksim_eu_exec_mode::compare, ksim_eu_exec_mode::translate}) {
    ASSERT_TRUE(korva_sim_load_scenario(std::string("[device]\npci_id = 0x7010\neu_exec = ") +
                                        ksim_eu_exec_mode_name(m) + "\n", &error)) << error;
    EXPECT_EQ(m, ksim_eu_get_exec_mode());
  }
  ksim_eu_set_exec_mode(ksim_eu_exec_mode::interpret);
  ASSERT_TRUE(korva_sim_load_scenario("[device]\npci_id = 0x7010\n", &error)) << error;
  EXPECT_EQ(ksim_eu_exec_mode::interpret, ksim_eu_get_exec_mode());
  ksim_eu_set_exec_mode(before);
}

} // namespace

// The simulator's own work (a simulated call holding the simulator's lock, say, when a sanitizer
// report symbolises from inside it) opens, reads and closes files straight through the system
// instead of waiting on the lock its thread holds; a render node is then no simulated node.
TEST_F(sim_gem, calls_from_inside_the_simulator_reach_the_system_with_its_lock_held)
{
  std::lock_guard<std::mutex> held(ksim::st().lock);
  ksim::inside_simulator inside;
  const int self = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(self, 0);
  struct stat sb;
  EXPECT_EQ(0, fstat(self, &sb));
  EXPECT_FALSE(S_ISCHR(sb.st_mode));
  char byte;
  EXPECT_EQ(1, read(self, &byte, 1));
  EXPECT_EQ(0, close(self));
  struct stat node;
  const int found = stat("/dev/dri/renderD128", &node);
  EXPECT_TRUE(found != 0 || node.st_ino != 1000 + 128) << "the simulated node was shown";
}

// The kernel GEM interface through korva-sim: every request, the retry on EINTR and EAGAIN, the
// legacy map, user pointers, tiling without the kernel interface, execbuffer's request choice
// and PRIME both ways.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "korva/devinfo/korva_device_probe.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"

namespace {

// Drives the GEM wrappers directly on a logical device that has only its descriptor and info
// filled in, with the simulator answering as the kernel. Each test starts from the scenario SetUp
// loads, and may call load again for a kernel with other features or injected faults. Besides
// results, the tests compare the simulator's request counters with values read just before a call,
// which shows which request a wrapper sent and how often. Handles belong to the open file, so
// those made before a load are of no use after it.
class Gem : public ::testing::Test {
 protected:
   korva_device_info info = {};
   ozk_logical_device device = {};

   // Replaces the current device file, if there is one, with a fresh one under the given scenario.
   // The scenario has to be in place before the open and the probe, because info must describe the
   // kernel it sets up. device.info points at the fixture's own info, which each load overwrites.
   void load(const std::string &scenario)
   {
      // A descriptor of 0 is the zero-initialised state, meaning nothing has been opened yet; a
      // failed open leaves -1, which is skipped as well.
      if (device.fd > 0)
         close(device.fd);
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(scenario, &error)) << error;
      device.fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
      ASSERT_GE(device.fd, 0);
      ASSERT_TRUE(korva_device_info_from_fd(device.fd, &info, 7, 8));
      device.info = &info;
   }

   void SetUp() override { load("[device]\ndescription = vmr_gt2\n"); }
   void TearDown() override
   {
      if (device.fd > 0)
         close(device.fd);
   }

   static uint64_t count(unsigned long request) { return korva_sim_request_count(request); }
};

TEST_F(Gem, CreateMapWriteAndClose)
{
   const uint32_t handle = ozk_gem_create(&device, 8192);
   ASSERT_NE(handle, 0u);
   ASSERT_TRUE(info.mmap_offset);
   const uint64_t before = count(KORVA_VEXA_IOCTL_MMAP_OFFSET);
   auto *p = (uint32_t *)ozk_gem_mmap(&device, handle, 0, 8192, 0);
   ASSERT_NE((void *)p, MAP_FAILED);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_MMAP_OFFSET), before + 1);
   // Word 2047 starts at byte 8188, the last word of the 8192-byte object, so the write also shows
   // that the second page is mapped.
   p[2047] = 0x12345678;
   // A second mapping of the same object sees the write.
   auto *q = (uint32_t *)ozk_gem_mmap(&device, handle, 0, 8192, OZK_GEM_MMAP_WC);
   ASSERT_NE((void *)q, MAP_FAILED);
   EXPECT_EQ(q[2047], 0x12345678u);
   ozk_gem_munmap(&device, p, 8192);
   ozk_gem_munmap(&device, q, 8192);
   const uint64_t closes = count(KORVA_DRM_IOCTL_GEM_CLOSE);
   ozk_gem_close(&device, handle);
   EXPECT_EQ(count(KORVA_DRM_IOCTL_GEM_CLOSE), closes + 1);
   // A closed handle maps no more.
   EXPECT_EQ(ozk_gem_mmap(&device, handle, 0, 4096, 0), MAP_FAILED);
}

TEST_F(Gem, FailuresAreZeroHandlesAndMapFailed)
{
   // The skipped call is the probe's own buffer object, so the fault meets the create below.
   load("[device]\ndescription = vmr_gt2\n[fault]\nrequest = GEM_CREATE\nerrno = ENOSPC\nskip = 1\n");
   EXPECT_EQ(ozk_gem_create(&device, 4096), 0u);
   // The wrappers that return a handle report failure as 0, which is never a valid GEM handle; the
   // export returns a descriptor, where 0 would be valid, and so reports -1.
   EXPECT_EQ(ozk_gem_fd_to_handle(&device, -1), 0u);
   EXPECT_EQ(ozk_gem_handle_to_fd(&device, 999), -1);
}

// Without map-by-offset the legacy map is used; its whole address is the pointer.
TEST_F(Gem, LegacyMapReturnsTheWholeAddress)
{
   // Version 3 is below the version 4 that brings map-by-offset, so the probe leaves mmap_offset
   // unset.
   load("[device]\ndescription = vmr_gt2\nmmap_gtt_version = 3\n");
   ASSERT_FALSE(info.mmap_offset);
   const uint32_t handle = ozk_gem_create(&device, 4096);
   ASSERT_NE(handle, 0u);
   const uint64_t before = count(KORVA_VEXA_IOCTL_GEM_MMAP);
   // Volatile forces a real store and load, so a pointer that had lost its upper half would fault
   // here instead of the compiler folding the check away.
   auto *p = (volatile uint32_t *)ozk_gem_mmap(&device, handle, 0, 4096, 0);
   ASSERT_NE((void *)p, MAP_FAILED);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_GEM_MMAP), before + 1);
   p[3] = 7;
   EXPECT_EQ(p[3], 7u);
   ozk_gem_munmap(&device, (void *)p, 4096);
   ozk_gem_close(&device, handle);
}

// The device probe (korva_device_info_from_fd) makes one buffer object and one empty
// user-pointer request of its own; faults skip them.
int probe_calls(const std::string &request)
{
   return request == "GEM_CREATE" || request == "USERPTR" ? 1 : 0;
}

// Every request is repeated while the kernel answers EINTR or EAGAIN, and gives up at once on
// any other error.
TEST_F(Gem, InterruptedRequestsAreRepeated)
{
   // Here times is how many calls in a row fail with err. With EINTR and 3, the wrapper sends
   // three failing requests and a fourth that succeeds, 4 in all; with EIO it sends one and
   // returns the failure.
   struct row {
      const char *request;
      const char *err;
      int times;
      bool succeeds;
   } rows[] = {
      {"GEM_CREATE", "EINTR", 3, true},  {"GEM_CREATE", "EAGAIN", 2, true},
      {"GEM_CREATE", "EIO", 1, false},   {"SET_CACHING", "EINTR", 4, true},
      {"GEM_WAIT", "EAGAIN", 2, true},   {"USERPTR", "EINTR", 2, true},
      {"MMAP_OFFSET", "EINTR", 2, true}, {"PRIME_HANDLE_TO_FD", "EAGAIN", 3, true},
      {"RESET_STATS", "EINTR", 2, true}, {"SET_TILING", "EINTR", 2, true},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.request) + " " + r.err);
      const std::string scenario = std::string("[device]\ndescription = vmr_gt2\n[fault]\n") +
                                   "request = " + r.request + "\nerrno = " + r.err +
                                   "\ncount = " + std::to_string(r.times) + "\nskip = " +
                                   std::to_string(probe_calls(r.request)) + "\n";
      load(scenario);
      // The GEM_CREATE rows make no object beforehand, since that call would use up the injected
      // fault before the measured one.
      const uint32_t handle = std::string(r.request) == "GEM_CREATE" ? 0 : ozk_gem_create(&device, 4096);
      // Read after the setup's create, so that only the requests of the wrapper under test are
      // counted.
      const uint64_t total = korva_sim_request_total();
      int ok = 0;
      void *ptr = nullptr;
      const std::string req = r.request;
      if (req == "GEM_CREATE") {
         ok = ozk_gem_create(&device, 4096) != 0;
      } else if (req == "SET_CACHING") {
         ok = ozk_gem_set_caching(&device, handle, 1) == 0;
      } else if (req == "GEM_WAIT") {
         int64_t timeout = 1000;
         ok = ozk_gem_wait(&device, handle, &timeout) == 0;
      } else if (req == "USERPTR") {
         ptr = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         ok = ozk_gem_userptr(&device, ptr, 4096) != 0;
      } else if (req == "MMAP_OFFSET") {
         ptr = ozk_gem_mmap(&device, handle, 0, 4096, 0);
         ok = ptr != MAP_FAILED;
         if (ok)
            munmap(ptr, 4096);
         // The mapping is already gone, or ptr is MAP_FAILED, which is not null; clearing it keeps
         // the munmap at the end of the loop for the user-pointer memory alone.
         ptr = nullptr;
      } else if (req == "PRIME_HANDLE_TO_FD") {
         const int fd = ozk_gem_handle_to_fd(&device, handle);
         ok = fd >= 0;
         if (ok)
            close(fd);
      } else if (req == "RESET_STATS") {
         uint32_t active = 9, pending = 9;
         ok = ozk_gem_get_reset_stats(device.fd, 0, &active, &pending) == 0;
      } else if (req == "SET_TILING") {
         ok = ozk_gem_set_tiling(&device, handle, 512, KORVA_VEXA_TILING_X) == 0;
      }
      EXPECT_EQ(ok != 0, r.succeeds);
      // The failed tries and the one that got through (an error that is not retried: one).
      EXPECT_EQ(korva_sim_request_total() - total, uint64_t(r.succeeds ? r.times + 1 : 1));
      if (ptr)
         munmap(ptr, 4096);
   }
}

TEST_F(Gem, WaitWritesTheRemainingTimeBack)
{
   const uint32_t handle = ozk_gem_create(&device, 4096);
   int64_t timeout = 5'000'000;
   // The object is idle, so the wait succeeds and what is left lies between 0 and the 5,000,000
   // given.
   EXPECT_EQ(ozk_gem_wait(&device, handle, &timeout), 0);
   EXPECT_GE(timeout, 0);
   EXPECT_LE(timeout, 5'000'000);
   // A busy object times out and the remaining time is written back.
   korva_sim_fence *fence = korva_sim_fence_create();
   // The unsignalled fence keeps the object busy, so the next wait can only run out of time.
   ASSERT_EQ(korva_sim_bo_attach(device.fd, handle, fence), 0);
   timeout = 1'000'000;
   EXPECT_EQ(ozk_gem_wait(&device, handle, &timeout), -1);
   EXPECT_EQ(errno, ETIME);
   EXPECT_LE(timeout, 0);
   korva_sim_fence_signal(fence);
   korva_sim_fence_unref(fence);
   // The wait that timed out used the value up, so it is set anew for the wait on the now idle
   // object.
   timeout = 1'000'000;
   EXPECT_EQ(ozk_gem_wait(&device, handle, &timeout), 0);
}

TEST_F(Gem, UserPointersProbeTheRangeWhenTheKernelCan)
{
   for (int probe : {1, 0}) {
      SCOPED_TRACE(probe);
      load("[device]\ndescription = vmr_gt2\nuserptr_probe = " + std::to_string(probe) + "\n");
      EXPECT_EQ(bool(info.userptr_probe), bool(probe));
      void *mem = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(mem, MAP_FAILED);
      // The object refers to the process's own pages, so the handle is closed before the memory is
      // unmapped.
      const uint32_t handle = ozk_gem_userptr(&device, mem, 8192);
      EXPECT_NE(handle, 0u);
      ozk_gem_close(&device, handle);
      munmap(mem, 8192);
   }
}

TEST_F(Gem, TilingWithoutTheKernelInterfaceAsksNothing)
{
   const uint32_t handle = ozk_gem_create(&device, 4096);
   ASSERT_TRUE(info.tiling_uapi);
   uint64_t before = count(KORVA_VEXA_IOCTL_SET_TILING);
   EXPECT_EQ(ozk_gem_set_tiling(&device, handle, 512, KORVA_VEXA_TILING_X), 0);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_SET_TILING), before + 1);

   load("[device]\ndescription = vmr_gt2\ntiling = off\n");
   ASSERT_FALSE(info.tiling_uapi);
   const uint32_t h2 = ozk_gem_create(&device, 4096);
   // Read again after load, so that requests made while opening and probing do not count.
   before = count(KORVA_VEXA_IOCTL_SET_TILING);
   // Still reports success, so callers need no special case for a kernel without the interface.
   EXPECT_EQ(ozk_gem_set_tiling(&device, h2, 512, KORVA_VEXA_TILING_Y), 0);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_SET_TILING), before);
}

TEST_F(Gem, CachingAndContextParameters)
{
   const uint32_t handle = ozk_gem_create(&device, 4096);
   EXPECT_EQ(ozk_gem_set_caching(&device, handle, KORVA_VEXA_CACHING_CACHED), 0);
   // This wrapper returns the negated error number itself, unlike the wait and execbuffer
   // wrappers, which return -1 and leave the number in errno.
   EXPECT_EQ(ozk_gem_set_context_param(device.fd, 0, KORVA_VEXA_CONTEXT_PARAM_PRIORITY, 512), 0);
   // The simulated kernel refuses priorities beyond 1023, with the error number negated.
   EXPECT_EQ(ozk_gem_set_context_param(device.fd, 0, KORVA_VEXA_CONTEXT_PARAM_PRIORITY, 5000),
             -EINVAL);
   // 1023 is the highest priority accepted; 4096 is beyond it, and the probe turns the refusal
   // into false.
   EXPECT_TRUE(ozk_gem_probe_context_priority(device.fd, 1023));
   EXPECT_FALSE(ozk_gem_probe_context_priority(device.fd, 4096));
}

TEST_F(Gem, ResetStatisticsAreWrittenOnlyOnSuccess)
{
   // Of the three numbers stored for context 0, the wrapper hands back the last two: 2 as active
   // and 3 as pending.
   ASSERT_EQ(korva_sim_set_reset_stats(device.fd, 0, 1, 2, 3), 0);
   uint32_t active = 0, pending = 0;
   EXPECT_EQ(ozk_gem_get_reset_stats(device.fd, 0, &active, &pending), 0);
   EXPECT_EQ(active, 2u);
   EXPECT_EQ(pending, 3u);
   // 77 matches none of the stored numbers, so a write on the failing path would show. No context
   // 4242 was created.
   active = pending = 77;
   EXPECT_EQ(ozk_gem_get_reset_stats(device.fd, 4242, &active, &pending), -1);
   EXPECT_EQ(active, 77u);
   EXPECT_EQ(pending, 77u);
}

// Execbuffer uses the write-only request unless the record asks for an out-fence. Nothing runs
// batches yet, so the simulated kernel refuses both, and the error number is kept.
TEST_F(Gem, ExecbufferChoosesItsRequestByTheFenceOutBit)
{
   korva_vexa_execbuffer eb = {};
   // Both counters are read, as each call must raise one and leave the other alone.
   uint64_t wo = count(KORVA_VEXA_IOCTL_EXECBUFFER), rw = count(KORVA_VEXA_IOCTL_EXECBUFFER_WR);
   // Cleared first, so a nonzero value afterwards must come from this call.
   errno = 0;
   EXPECT_EQ(ozk_gem_execbuffer(&device, &eb), -1);
   EXPECT_NE(errno, 0);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_EXECBUFFER), wo + 1);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_EXECBUFFER_WR), rw);
   eb.flags = KORVA_VEXA_EXEC_FENCE_OUT;
   EXPECT_EQ(ozk_gem_execbuffer(&device, &eb), -1);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_EXECBUFFER), wo + 1);
   EXPECT_EQ(count(KORVA_VEXA_IOCTL_EXECBUFFER_WR), rw + 1);
}

TEST_F(Gem, PrimeExportAndImport)
{
   const uint32_t handle = ozk_gem_create(&device, 4096);
   auto *p = (uint32_t *)ozk_gem_mmap(&device, handle, 0, 4096, 0);
   ASSERT_NE((void *)p, MAP_FAILED);
   p[0] = 0xfeedface;
   const int fd = ozk_gem_handle_to_fd(&device, handle);
   ASSERT_GE(fd, 0);
   // Close-on-exec and read-write.
   EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
   EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
   // Imported on the same file it is the same object.
   EXPECT_EQ(ozk_gem_fd_to_handle(&device, fd), handle);
   // On another file it is a new handle for the same memory.
   ozk_logical_device other = {};
   // Both files are opened under the same scenario, so the probed info holds for the second one
   // too.
   other.info = &info;
   other.fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
   const uint32_t imported = ozk_gem_fd_to_handle(&other, fd);
   ASSERT_NE(imported, 0u);
   auto *q = (uint32_t *)ozk_gem_mmap(&other, imported, 0, 4096, 0);
   ASSERT_NE((void *)q, MAP_FAILED);
   // The word was written through the first file's mapping before the export, so finding it here
   // proves shared memory and not a copy.
   EXPECT_EQ(q[0], 0xfeedfaceu);
   ozk_gem_munmap(&other, q, 4096);
   ozk_gem_munmap(&device, p, 4096);
   // The imported handle goes away with its file, so it is not closed separately.
   close(other.fd);
   close(fd);
}

} // namespace

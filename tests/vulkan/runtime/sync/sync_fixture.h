// A runtime device whose sync kinds are the DRM sync-object kind over a korva-sim render node
// linked into the test, with a counting allocator; and the helpers the sync tests share.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "korva/sim/korva_sim.h"
#include "util/os/os_time.h"
#include "runtime_fixture.h"
#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/sync/sync.h"

// Open descriptors of the process.
inline int test_open_fd_count()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   // Names starting with a dot are the "." and ".." entries. With descriptors 0, 1 and 2 open, the
   // directory itself adds a fourth name, so n is 4 and the result 3.
   while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
   closedir(d);
   return n - 1; // the directory's own descriptor
}

// SetUp loads a scenario and opens its node; a test may call load again with extra device lines to
// replace both. The device keeps pointers to the kinds array and the provider held here, so they
// must stay in place while it is used.
class drm_sync_test : public ::testing::Test {
 protected:
   test_runtime rt;
   int fd = -1;
   util_syncobj_provider *provider = nullptr;
   vk_sync_kind kind = {};
   const vk_sync_kind *kinds[3] = {};
   int fds_before = 0;

   vk_device_obj *dev() { return rt.device.get(); }

   void load(const std::string &device_lines = "")
   {
      // Releases the previous node and provider on a repeated load; on the first call both are
      // unset and nothing happens.
      unload();
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\n" + device_lines,
                                          &error))
         << error;
      fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      provider = util_syncobj_provider_create(fd);
      kind = vk_syncobj_kind_build(provider);
      kinds[0] = &kind;
      kinds[1] = nullptr;
      rt.pdev->supported_sync_kinds = kinds;
      dev()->syncobj_provider = provider;
      vk_list_init(&dev()->queues);
   }

   void unload()
   {
      // The provider was created over fd, so it is finalized before the descriptor is closed.
      if (provider)
         provider->finalize(provider);
      provider = nullptr;
      dev()->syncobj_provider = nullptr;
      if (fd >= 0)
         close(fd);
      fd = -1;
   }

   void SetUp() override
   {
      load();
      fds_before = test_open_fd_count();
   }

   void TearDown() override
   {
      // fds_before was taken with the node open, so this comparison must come before unload closes
      // it.
      EXPECT_EQ(test_open_fd_count(), fds_before) << "a descriptor leaked";
      unload();
      EXPECT_EQ(rt.alloc.live, 0) << "a block leaked";
   }

   vk_sync_obj *make(uint32_t flags = 0, uint64_t value = 0, const vk_sync_kind *k = nullptr)
   {
      vk_sync_obj *s = nullptr;
      EXPECT_EQ(vk_sync_new(dev(), k ? k : &kind, flags, value, &s), VK_SUCCESS);
      return s;
   }

   bool signalled(vk_sync_obj *s, uint64_t value = 0)
   {
      // A timeout of 0 makes this a poll that does not block.
      return vk_sync_wait_one(dev(), s, value, sync_wait_complete, 0) == VK_SUCCESS;
   }

   uint32_t handle(vk_sync_obj *s) { return vk_drm_syncobj_of(s)->handle; }
};

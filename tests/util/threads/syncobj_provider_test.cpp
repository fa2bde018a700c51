// The sync-object provider over korva-sim's render node.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <xf86drm.h>

#include "korva/sim/korva_sim.h"
#include "util/threads/syncobj_provider.h"

namespace {

// Loads the scenario first, because the render node that open finds is the simulated one it
// describes. A failed load is recorded but does not stop the function. The descriptor, or -1 when
// open fails, belongs to the caller.
int open_node(const char *scenario)
{
  std::string error;
  EXPECT_TRUE(korva_sim_load_scenario(scenario, &error)) << error;
  return open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
}

TEST(syncobj_provider, timeline_slots_follow_the_kernel)
{
  // A capability query that fails has to look like a missing capability: in the third row GET_CAP
  // fails with EINVAL, and the provider is still created, just without its two timeline slots.
  const struct { const char *scenario; bool timeline; } cases[] = {
    {"[device]\ndescription = vmr_gt2\n", true},
    {"[device]\ndescription = vmr_gt2\ntimeline_syncobj = off\n", false},
    {"[device]\ndescription = vmr_gt2\n[fault]\nrequest = GET_CAP\nerrno = EINVAL\ncount = -1\n", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.scenario);
    int fd = open_node(c.scenario);
    ASSERT_GE(fd, 0);
    util_syncobj_provider *p = util_syncobj_provider_create(fd);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(fd, p->fd);
    EXPECT_EQ(c.timeline, p->timeline_signal != nullptr);
    EXPECT_EQ(c.timeline, p->timeline_wait != nullptr);
    // These slots have to be filled in all three scenarios; the timeline pair checked above is the
    // part that varies.
    for (void *slot : {(void *)p->create, (void *)p->destroy, (void *)p->handle_to_fd,
                       (void *)p->fd_to_handle, (void *)p->import_sync_file,
                       (void *)p->export_sync_file, (void *)p->wait, (void *)p->reset,
                       (void *)p->signal, (void *)p->query, (void *)p->transfer,
                       (void *)p->finalize, (void *)p->clone})
      EXPECT_NE(nullptr, slot);
    p->finalize(p);
    close(fd);
  }
}

TEST(syncobj_provider, operations_reach_the_kernel_and_clone_asks_again)
{
  int fd = open_node("[device]\ndescription = vmr_gt2\n");
  util_syncobj_provider *p = util_syncobj_provider_create(fd);
  uint32_t h = 0;
  ASSERT_EQ(0, p->create(p, DRM_SYNCOBJ_CREATE_SIGNALED, &h));
  EXPECT_EQ(0, p->wait(p, &h, 1, 0, DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL, nullptr));
  ASSERT_EQ(0, p->reset(p, &h, 1));
  // The reset took the fence away. With WAIT_FOR_SUBMIT the wait looks for a fence still to come
  // instead of rejecting the empty object, and a timeout of 0 turns that into -ETIME at once.
  EXPECT_EQ(-ETIME, p->wait(p, &h, 1, 0, DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL | DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT, nullptr));
  uint64_t point = 3, value = 0;
  ASSERT_EQ(0, p->timeline_signal(p, &h, &point, 1));
  ASSERT_EQ(0, p->query(p, &h, &value, 1, 0));
  EXPECT_EQ(3u, value);
  uint32_t h2 = 0;
  ASSERT_EQ(0, p->create(p, 0, &h2));
  // Copies point 3 of h into the binary payload of h2, which was created unsignalled, so that the
  // export below finds a fence.
  ASSERT_EQ(0, p->transfer(p, h2, 0, h, 3, 0));
  int sf = -1;
  ASSERT_EQ(0, p->export_sync_file(p, h2, &sf));
  ASSERT_EQ(0, p->import_sync_file(p, h, sf));
  close(sf);
  EXPECT_EQ(-1, p->destroy(p, 4242)); // libdrm's result, untouched
  // Taken right before the clone, so the difference of one below is the clone's own capability
  // query.
  const uint64_t caps = korva_sim_request_count(DRM_IOCTL_GET_CAP);
  util_syncobj_provider *q = p->clone(p);
  ASSERT_NE(nullptr, q);
  EXPECT_NE(p, q);
  EXPECT_EQ(fd, q->fd);
  EXPECT_EQ(caps + 1, korva_sim_request_count(DRM_IOCTL_GET_CAP));
  q->finalize(q);
  p->finalize(p);
  // The descriptor stays open.
  EXPECT_EQ(0, drmSyncobjDestroy(fd, h));
  close(fd);
}

} // namespace

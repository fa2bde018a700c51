// Sync objects and sync files of the simulator, against the kernel's rules.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <linux/sync_file.h>
#include <xf86drm.h>

#include "korva/sim/kernel/sim_internal.h"
#include "sim_fixture.h"

namespace {

// The DRM sync-object waits take an absolute deadline on CLOCK_MONOTONIC, so times from this
// function can be passed to them directly or with an offset added. The seconds are widened before
// the multiplication so the product is computed in 64 bits.
int64_t now_ns()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Polls with a zero timeout, so it reports the state at this moment and never blocks. The revents
// test matters because poll also returns 1 for POLLERR or POLLNVAL, which must not count as a
// signalled sync file.
bool readable(int fd)
{
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// How a sync object of a case starts out.
enum class start { empty, signalled, pending, timeline_5, timeline_3_then_7_pending };

struct wait_case {
  const char *name;
  std::vector<start> objects;
  // When not empty, it needs one entry per object: wait_table passes the number of handles as the
  // count for both arrays. A single {0} is still a timeline wait, at point 0.
  std::vector<uint64_t> points; // empty: binary wait
  uint32_t flags;
  // Stored positive and negated for the comparison, since the wait wrappers return -errno.
  int expect;          // 0 or the errno
  // Compared only when the wait succeeds without ALL; other cases leave the default.
  uint32_t first = ~0u; // first signalled index for an any-wait
};

class sim_sync : public sim_fixture {
 protected:
  // Holds one reference to each fence made by pending(), so the raw pointers handed out stay valid
  // until TearDown.
  std::vector<korva_sim_fence *> fences;

  void TearDown() override
  {
    for (auto *f : fences)
      korva_sim_fence_unref(f);
    sim_fixture::TearDown();
  }

  // The caller borrows the fence and must not unref it, since TearDown does. The newest one is
  // also reachable as fences.back().
  korva_sim_fence *pending()
  {
    fences.push_back(korva_sim_fence_create());
    return fences.back();
  }

  // The handle belongs to the current fd, so a test that calls load() must do so before making
  // objects. Failures are reported with EXPECT because the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  uint32_t make(start s)
  {
    uint32_t h = 0;
    EXPECT_EQ(0, drmSyncobjCreate(fd, s == start::signalled ? DRM_SYNCOBJ_CREATE_SIGNALED : 0, &h));
    uint64_t p;
    switch (s) {
    // Point 0 attaches the fence as a binary payload instead of a timeline point.
    case start::pending: EXPECT_EQ(0, korva_sim_syncobj_attach(fd, h, 0, pending())); break;
    case start::timeline_5:
      p = 5;
      EXPECT_EQ(0, drmSyncobjTimelineSignal(fd, &h, &p, 1));
      break;
    case start::timeline_3_then_7_pending:
      p = 3;
      EXPECT_EQ(0, drmSyncobjTimelineSignal(fd, &h, &p, 1));
      // Point 7 goes in after point 3, as timeline points have to rise. Its fence is then
      // fences.back(), which signal_reset_query_transfer uses to complete the point.
      EXPECT_EQ(0, korva_sim_syncobj_attach(fd, h, 7, pending()));
      break;
    // Empty and signalled objects are already finished by the create flag above.
    default: break;
    }
    return h;
  }
};

const uint32_t ALL = DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL;
const uint32_t SUBMIT = DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT;
const uint32_t AVAIL = DRM_SYNCOBJ_WAIT_FLAGS_WAIT_AVAILABLE;

// A timeline wait looks for the first fence at or beyond its point. With 3 signalled and 7
// pending, point 5 is covered by the fence of 7 and times out, while point 8 has no fence at all
// and needs SUBMIT to time out instead of failing with EINVAL.
const wait_case wait_cases[] = {
  {"signalled binary", {start::signalled}, {}, ALL, 0},
  {"no fence without wait-for-submit", {start::empty}, {}, ALL, EINVAL},
  {"no fence with wait-for-submit times out", {start::empty}, {}, ALL | SUBMIT, ETIME},
  {"pending binary times out", {start::pending}, {}, ALL, ETIME},
  {"any of pending and signalled", {start::pending, start::signalled}, {}, 0, 0, 1},
  {"all of pending and signalled", {start::pending, start::signalled}, {}, ALL, ETIME},
  {"one missing fence fails an any-wait", {start::signalled, start::empty}, {}, 0, EINVAL},
  {"timeline point reached", {start::timeline_5}, {5}, ALL, 0},
  {"timeline point below the last", {start::timeline_5}, {2}, ALL, 0},
  {"timeline point not yet there", {start::timeline_5}, {6}, ALL, EINVAL},
  {"timeline point waited for submission", {start::timeline_5}, {6}, ALL | SUBMIT, ETIME},
  {"signalled point before a pending one", {start::timeline_3_then_7_pending}, {3}, ALL, 0},
  {"point between covered by the pending one", {start::timeline_3_then_7_pending}, {5}, ALL, ETIME},
  {"pending point is available", {start::timeline_3_then_7_pending}, {7}, ALL | AVAIL, 0},
  {"point past the last is not available", {start::timeline_3_then_7_pending}, {8}, ALL | AVAIL | SUBMIT, ETIME},
  {"point 0 waits for the whole timeline", {start::timeline_3_then_7_pending}, {0}, ALL, ETIME},
  {"binary object at a timeline point", {start::signalled}, {1}, ALL, EINVAL},
  {"any-wait over timeline points", {start::timeline_3_then_7_pending, start::timeline_5}, {7, 5}, 0, 0, 1},
  {"availability on a binary wait is refused", {start::signalled}, {}, ALL | AVAIL, EINVAL},
};

TEST_F(sim_sync, wait_table)
{
  // The cases share one descriptor, but each makes its own objects, so no state carries over from
  // one row to the next.
  for (const wait_case &c : wait_cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> handles;
    for (start s : c.objects)
      handles.push_back(make(s));
    uint32_t first = ~0u;
    int ret;
    if (c.points.empty()) {
      // The deadline has passed by the time the wait looks at it, so cases expecting ETIME return
      // without sleeping.
      ret = drmSyncobjWait(fd, handles.data(), unsigned(handles.size()), now_ns(), c.flags, &first);
    } else {
      // The library takes a non-const pointer, so the const table row is copied.
      std::vector<uint64_t> points = c.points;
      ret = drmSyncobjTimelineWait(fd, handles.data(), points.data(), unsigned(handles.size()),
                                   now_ns(), c.flags, &first);
    }
    EXPECT_EQ(-c.expect, ret);
    if (c.expect == 0 && !(c.flags & ALL)) {
      EXPECT_EQ(c.first, first);
    }
  }
}

TEST_F(sim_sync, wait_errors)
{
  uint32_t h = make(start::signalled), bogus = 999;
  EXPECT_EQ(-EINVAL, drmSyncobjWait(fd, &h, 0, 0, ALL, nullptr));         // no handles
  EXPECT_EQ(-ENOENT, drmSyncobjWait(fd, &bogus, 1, 0, ALL, nullptr));     // unknown handle
  EXPECT_EQ(-EINVAL, drmSyncobjWait(fd, &h, 1, 0, 0x80, nullptr));        // unknown flag
  // Unlike the waits, destroy returns -1 and leaves the reason in errno.
  EXPECT_EQ(-1, drmSyncobjDestroy(fd, bogus));
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(sim_sync, absolute_deadline_and_wakeup)
{
  korva_sim_fence *f = pending();
  uint32_t h = make(start::empty);
  ASSERT_EQ(0, korva_sim_syncobj_attach(fd, h, 0, f));

  // The deadline is absolute: a wait ends when the clock reaches it.
  int64_t start_ns = now_ns();
  EXPECT_EQ(-ETIME, drmSyncobjWait(fd, &h, 1, start_ns + 30000000, ALL, nullptr));
  // Only a lower bound is checked, so a slow machine cannot fail this.
  EXPECT_GE(now_ns() - start_ns, 30000000);
  // A deadline in the past is a poll.
  EXPECT_EQ(-ETIME, drmSyncobjWait(fd, &h, 1, start_ns - 1000, ALL, nullptr));

  // The delay lets the wait below block first. Should the signal come earlier, the wait still
  // returns 0, so the result does not depend on timing.
  std::thread signaller([f] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    korva_sim_fence_signal(f);
  });
  // This deadline is never reached in practice: a lost wakeup would hang the test here.
  EXPECT_EQ(0, drmSyncobjWait(fd, &h, 1, INT64_MAX, ALL, nullptr));
  signaller.join();
}

TEST_F(sim_sync, wait_for_submit_wakes_when_a_point_arrives)
{
  uint32_t h = make(start::empty);
  int fd2 = fd;
  std::thread submitter([fd2, h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t p = 4;
    // The result is not checked in this thread; a failed signal shows up as ETIME in the wait
    // below.
    drmSyncobjTimelineSignal(fd2, &h, &p, 1);
  });
  uint64_t point = 4;
  // SUBMIT is needed because point 4 has no fence yet, which would otherwise be EINVAL at once.
  // The five-second limit bounds the wait if the wakeup is lost.
  EXPECT_EQ(0, drmSyncobjTimelineWait(fd, &h, &point, 1, now_ns() + 5000000000, ALL | SUBMIT, nullptr));
  submitter.join();
}

TEST_F(sim_sync, signal_reset_query_transfer)
{
  uint32_t tl = make(start::timeline_3_then_7_pending);
  uint64_t value = 0;
  // A plain query gives the last signalled point, 3; with LAST_SUBMITTED it also counts the
  // pending point, 7.
  ASSERT_EQ(0, drmSyncobjQuery2(fd, &tl, &value, 1, 0));
  EXPECT_EQ(3u, value);
  ASSERT_EQ(0, drmSyncobjQuery2(fd, &tl, &value, 1, DRM_SYNCOBJ_QUERY_FLAGS_LAST_SUBMITTED));
  EXPECT_EQ(7u, value);
  korva_sim_fence_signal(fences.back());
  ASSERT_EQ(0, drmSyncobjQuery2(fd, &tl, &value, 1, 0));
  EXPECT_EQ(7u, value);

  // Transfer a timeline point into a binary object and a binary payload into a timeline point.
  uint32_t bin = make(start::empty);
  ASSERT_EQ(0, drmSyncobjTransfer(fd, bin, 0, tl, 7, 0));
  EXPECT_EQ(0, drmSyncobjWait(fd, &bin, 1, 0, ALL, nullptr));
  // The payload of bin is already signalled, so point 9 is reached as soon as it is added.
  ASSERT_EQ(0, drmSyncobjTransfer(fd, tl, 9, bin, 0, 0));
  ASSERT_EQ(0, drmSyncobjQuery2(fd, &tl, &value, 1, 0));
  EXPECT_EQ(9u, value);
  // A source point that does not exist.
  EXPECT_EQ(-1, drmSyncobjTransfer(fd, bin, 0, tl, 10, 0));
  EXPECT_EQ(EINVAL, errno);

  // Reset drops the payload, signal gives a signalled one; a timeline loses its points.
  ASSERT_EQ(0, drmSyncobjReset(fd, &bin, 1));
  EXPECT_EQ(-EINVAL, drmSyncobjWait(fd, &bin, 1, 0, ALL, nullptr));
  // Signalling replaces the whole timeline with a binary signalled fence, which is why the query
  // then gives 0 while a binary wait succeeds.
  ASSERT_EQ(0, drmSyncobjSignal(fd, &tl, 1));
  ASSERT_EQ(0, drmSyncobjQuery2(fd, &tl, &value, 1, 0));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(0, drmSyncobjWait(fd, &tl, 1, 0, ALL, nullptr));
}

TEST_F(sim_sync, sync_files_poll_and_merge)
{
  uint32_t empty = make(start::empty), sig = make(start::signalled);
  int sf = -1;
  EXPECT_EQ(-1, drmSyncobjExportSyncFile(fd, empty, &sf)); // nothing to export
  ASSERT_EQ(0, drmSyncobjExportSyncFile(fd, sig, &sf));
  EXPECT_TRUE(readable(sf));
  close(sf);

  korva_sim_fence *a = pending(), *b = pending();
  int fa = korva_sim_sync_file_for_fence(a), fb = korva_sim_sync_file_for_fence(b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  sync_merge_data m = {};
  m.fd2 = fb;
  ASSERT_EQ(0, ioctl(fa, SYNC_IOC_MERGE, &m));
  // The merge returns a new descriptor of its own, closed at the end with the others. It becomes
  // readable only after both a and b are signalled.
  const int merged = m.fence;
  EXPECT_FALSE(readable(merged));
  korva_sim_fence_signal(a);
  EXPECT_TRUE(readable(fa));
  EXPECT_FALSE(readable(merged));
  korva_sim_fence_signal(b);
  EXPECT_TRUE(readable(merged));

  // An imported sync file becomes the payload; its fences are waited for.
  korva_sim_fence *c = pending();
  int fc = korva_sim_sync_file_for_fence(c);
  ASSERT_EQ(0, drmSyncobjImportSyncFile(fd, empty, fc));
  EXPECT_EQ(-ETIME, drmSyncobjWait(fd, &empty, 1, 0, ALL, nullptr));
  korva_sim_fence_signal(c);
  EXPECT_EQ(0, drmSyncobjWait(fd, &empty, 1, 0, ALL, nullptr));
  for (int f : {fa, fb, merged, fc})
    close(f);
}

TEST_F(sim_sync, opaque_descriptors_share_the_object)
{
  uint32_t h = make(start::empty);
  int obj = -1;
  ASSERT_EQ(0, drmSyncobjHandleToFD(fd, h, &obj));
  int fd2 = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd2, 0);
  uint32_t h2 = 0;
  ASSERT_EQ(0, drmSyncobjFDToHandle(fd2, obj, &h2));
  // The imported handle h2 keeps the object reachable, so the descriptor can be closed before the
  // object is used.
  close(obj);
  ASSERT_EQ(0, drmSyncobjSignal(fd2, &h2, 1));
  EXPECT_EQ(0, drmSyncobjWait(fd, &h, 1, 0, ALL, nullptr));
  // A sync file is not a sync-object descriptor.
  int sf = -1;
  ASSERT_EQ(0, drmSyncobjExportSyncFile(fd, h, &sf));
  EXPECT_EQ(-1, drmSyncobjFDToHandle(fd2, sf, &h2));
  close(sf);
  close(fd2);
}

TEST_F(sim_sync, kernel_without_timelines)
{
  load("[device]\ndescription = vmr_gt2\ntimeline_syncobj = off\n");
  // Starts at 1 so that the 0 checked below must have been written by the call.
  uint64_t cap = 1;
  ASSERT_EQ(0, drmGetCap(fd, DRM_CAP_SYNCOBJ_TIMELINE, &cap));
  EXPECT_EQ(0u, cap);
  uint32_t h = make(start::signalled);
  uint64_t p = 1;
  EXPECT_EQ(-1, drmSyncobjTimelineSignal(fd, &h, &p, 1));
  EXPECT_EQ(EOPNOTSUPP, errno);
  EXPECT_EQ(-EOPNOTSUPP, drmSyncobjTimelineWait(fd, &h, &p, 1, 0, ALL, nullptr));
  EXPECT_EQ(0, drmSyncobjWait(fd, &h, 1, 0, ALL, nullptr));
}

// An object's implicit fence keeps every fence still pending and drops signalled ones as fences
// are added: with a window of batches pending on the object, the list stays within a small
// multiple of the window however many batches go through it.
TEST(sim_implicit_fence, keeps_the_pending_and_stays_within_twice_the_window)
{
  constexpr size_t window = 64, batches = 20000;
  ksim::bo obj;
  std::vector<ksim::fence_ref> all;
  size_t largest = 0;
  for (size_t i = 0; i < batches; i++) {
    all.push_back(std::make_shared<korva_sim_fence>());
    ksim::busy_add(obj, all.back());
    // At i = 64 fence 0 is signalled, leaving 1 to 64 pending; after the last step 19936 are
    // signalled and 64 pending.
    if (i >= window)
      all[i - window]->signalled = true; // batches end in order, `window` behind the last
    // Measured after each addition, since a peak in the middle would not show in the final size.
    largest = std::max(largest, obj.busy.fences.size());
  }
  EXPECT_LE(largest, 2 * window + 4);
  size_t pending = 0;
  for (const ksim::fence_ref &f : obj.busy.fences)
    pending += !f->signalled;
  EXPECT_EQ(pending, window) << "a pending fence left the object's implicit fence";
  obj.busy.fences.clear();
}

} // namespace

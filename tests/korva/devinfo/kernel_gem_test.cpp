// The kernel helpers against korva-sim: the retry rule of every request, context creation with
// engines, engine lists, timestamps, the dma-buf sync-file probe, the newer driver's submission
// and the bind timeline.
#include <errno.h>
#include <stdlib.h>

#include <functional>
#include <thread>
#include <vector>

#include <xf86drm.h>

#include "kernel_sim_fixture.h"
#include "korva/devinfo/korva_gem.h"
#include "korva/devinfo/korva_kernel_uapi.h"

namespace {

// One kernel helper under test, with the request it issues named twice: as the scenario's fault
// section spells it, and as the code by which the simulator counts it.
struct retry_case {
  const char *name;
  const char *kmd;
  const char *request; // the fault's request name
  unsigned long code;
  // Makes one call of the helper and returns whether it reported success.
  std::function<bool(int fd)> call;
  uint64_t extra = 0; // further requests of the same code after the faulting one succeeds
};

const retry_case retry_cases[] = {
  {"get parameter", "vexa", "GETPARAM", KORVA_VEXA_IOCTL_GETPARAM,
   [](int fd) { int32_t v; return korva_gem_get_param(fd, KORVA_VEXA_PARAM_DEVICE_ID, &v); }},
  {"context create", "vexa", "CONTEXT_CREATE", KORVA_VEXA_IOCTL_CONTEXT_CREATE,
   [](int fd) { uint32_t c; return korva_gem_create_context(fd, &c); }},
  {"context parameter", "vexa", "CONTEXT_SETPARAM", KORVA_VEXA_IOCTL_CONTEXT_SETPARAM,
   [](int fd) { return korva_gem_set_context_param(fd, 0, KORVA_VEXA_CONTEXT_PARAM_PRIORITY, 0); }},
  {"timestamp register", "vexa", "REG_READ", KORVA_VEXA_IOCTL_REG_READ,
   [](int fd) { uint64_t t; return korva_gpu_read_timestamp(fd, KORVA_KMD_TYPE_VEXA, &t); }},
  {"query", "vexa", "QUERY", KORVA_VEXA_IOCTL_QUERY,
   [](int fd) {
     // A query takes two requests, one for the length and one for the data. The fault lands on the
     // first, so a successful call issues one more afterwards, while a refused one stops there.
     int32_t len;
     void *p = korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_TOPOLOGY, 0, &len);
     free(p);
     return p != nullptr;
   }, 1},
  {"context with engines", "vexa", "CONTEXT_CREATE_EXT", KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT,
   [](int fd) {
     // Fetching the engine list is a different request, so it neither takes the fault nor adds to
     // the count. The create request also has its own code, apart from the plain context create,
     // because the record size is part of the code.
     korva_engine_info *info = korva_query_engine_info(fd, KORVA_KMD_TYPE_VEXA);
     uint32_t cls = KORVA_ENGINE_CLASS_RENDER, ctx;
     bool ok = korva_gem_create_context_with_engines(fd, 0, info, 1, &cls, 0, &ctx);
     free(info);
     return ok;
   }},
  {"device query", "zq", "ZQ_DEVICE_QUERY", KORVA_ZQ_IOCTL_DEVICE_QUERY,
   [](int fd) { return korva_kmd_responds(fd, KORVA_KMD_TYPE_ZQ); }},
  {"engine cycles", "zq", "ZQ_DEVICE_QUERY", KORVA_ZQ_IOCTL_DEVICE_QUERY,
   [](int fd) { uint64_t t; return korva_gpu_read_timestamp(fd, KORVA_KMD_TYPE_ZQ, &t); }},
};

// An error the simulated kernel returns a set number of times, and what the helper must make of
// it.
struct fault_kind {
  const char *errno_name;
  int count;
  bool succeeds;
  uint64_t requests; // issued by the one faulting call
};

// For the retried errors, requests is count plus one: three EINTR replies and then the success
// make 4. The other errors must end the call at its first request.
const fault_kind fault_kinds[] = {
  {"EINTR", 3, true, 4},
  {"EAGAIN", 2, true, 3},
  {"EINVAL", 1, false, 1},
  {"EIO", 1, false, 1},
};

class kernel_gem : public kernel_sim {};

TEST_F(kernel_gem, every_request_retries_only_eintr_and_eagain)
{
  for (const retry_case &c : retry_cases) {
    for (const fault_kind &k : fault_kinds) {
      SCOPED_TRACE(std::string(c.name) + " " + k.errno_name);
      // Loading a fresh scenario for each pair renews the fault and the request count, which the
      // exact comparison below relies on.
      device(std::string("description = vmr_gt2\nkmd = ") + c.kmd,
             std::string("[fault]\nrequest = ") + c.request + "\nerrno = " + k.errno_name +
               "\ncount = " + std::to_string(k.count) + "\n");
      EXPECT_EQ(k.succeeds, c.call(fd));
      // For the topology query under EINTR this expects 4 + 1 = 5 requests; under EINVAL it
      // expects 1, as the data request is never reached.
      EXPECT_EQ(k.requests + (k.succeeds ? c.extra : 0), korva_sim_request_count(c.code));
    }
  }
}

TEST_F(kernel_gem, protected_context_eio_is_not_retried_for_ever)
{
  // The fault applies only to context creation, so the engine query that has to come first still
  // works.
  device("description = vmr_gt2", "[fault]\nrequest = CONTEXT_CREATE_EXT\nerrno = EIO\ncount = -1\n");
  korva_engine_info *info = korva_query_engine_info(fd, KORVA_KMD_TYPE_VEXA);
  ASSERT_NE(nullptr, info);
  uint32_t cls = KORVA_ENGINE_CLASS_RENDER, ctx = 77;
  EXPECT_FALSE(korva_gem_create_context_with_engines(fd, KORVA_GEM_CREATE_CONTEXT_PROTECTED, info,
                                                     1, &cls, 0, &ctx));
  // A single request shows that EIO was taken as final, even for a protected context.
  EXPECT_EQ(1u, korva_sim_request_count(KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT));
  EXPECT_EQ(77u, ctx); // outputs untouched on failure
  free(info);
}

TEST_F(kernel_gem, engines_of_a_class_are_taken_in_turn)
{
  // The two video engines are deliberately not neighbours in the list, so picking by class has to
  // skip over the video-enh entry between them.
  device("description = vmr_gt2\nengines = render:0 video:0 video-enh:0 video:1 copy:0");
  korva_engine_info *info = korva_query_engine_info(fd, KORVA_KMD_TYPE_VEXA);
  ASSERT_NE(nullptr, info);
  ASSERT_EQ(5u, info->num_engines);
  EXPECT_EQ(2, korva_engines_count_class(info, KORVA_ENGINE_CLASS_VIDEO));

  // Three video slots are asked for with only two video engines present, so the third has to wrap
  // round to instance 0. The render slot at the end checks that each class is matched on its own.
  const uint32_t classes[] = {KORVA_ENGINE_CLASS_VIDEO, KORVA_ENGINE_CLASS_VIDEO,
                              KORVA_ENGINE_CLASS_VIDEO, KORVA_ENGINE_CLASS_RENDER};
  uint32_t ctx = 0;
  ASSERT_TRUE(korva_gem_create_context_with_engines(fd, KORVA_GEM_CREATE_CONTEXT_RECOVERABLE, info,
                                                    4, classes, 0, &ctx));
  uint16_t cls[8], inst[8];
  // The return value is the number of engine slots in the created context, and slots keep the
  // order of the request.
  ASSERT_EQ(4, korva_sim_context_engines(fd, ctx, cls, inst, 8));
  EXPECT_EQ(0, inst[0]);
  EXPECT_EQ(1, inst[1]);
  EXPECT_EQ(0, inst[2]);
  EXPECT_EQ(KORVA_ENGINE_CLASS_RENDER, cls[3]);

  // Video enhancement is never handed out, even when the kernel lists it.
  const uint32_t venh = KORVA_ENGINE_CLASS_VIDEO_ENHANCE, bogus = 9, compute = KORVA_ENGINE_CLASS_COMPUTE;
  // The other two refusals differ in kind: 9 is a bogus class number, while compute is a real
  // class that this device does not list.
  EXPECT_FALSE(korva_gem_create_context_with_engines(fd, 0, info, 1, &venh, 0, &ctx));
  EXPECT_FALSE(korva_gem_create_context_with_engines(fd, 0, info, 1, &bogus, 0, &ctx));
  EXPECT_FALSE(korva_gem_create_context_with_engines(fd, 0, info, 1, &compute, 0, &ctx));
  free(info);
}

TEST_F(kernel_gem, engine_lists_of_both_drivers)
{
  {
    std::string empty_reply = "hex:" + std::string(32, '0'); // 16 zero bytes: count 0
    device("description = vmr_gt2\nquery.2 = " + empty_reply);
    korva_engine_info *info = korva_query_engine_info(fd, KORVA_KMD_TYPE_VEXA);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0u, info->num_engines);
    // The loop includes the INVALID value itself, so counting must cope with a class that no
    // engine can have.
    for (uint32_t c = 0; c <= KORVA_ENGINE_CLASS_INVALID; c++)
      EXPECT_EQ(0, korva_engines_count_class(info, c));
    free(info);
  }
  // A count that runs past the reply is refused rather than read.
  device("description = vmr_gt2\nquery.2 = hex:05000000000000000000000000000000");
  // The reply is 16 bytes long, the same size as the empty list above, yet its count says 5, so no
  // engine records follow. The result is null, not an empty list.
  EXPECT_EQ(nullptr, korva_query_engine_info(fd, KORVA_KMD_TYPE_VEXA));

  device("description = vmr_gt2\nkmd = zq\nengines = render:0 copy:0 compute:0");
  korva_engine_info *info = korva_query_engine_info(fd, KORVA_KMD_TYPE_ZQ);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(3u, info->num_engines);
  EXPECT_EQ(1, korva_engines_count_class(info, KORVA_ENGINE_CLASS_COMPUTE));
  free(info);

  // An unlisted class number still gives a printable string, so callers can log it without a null
  // check.
  EXPECT_STREQ("unknown", korva_engine_class_name(7));
  EXPECT_STREQ("video-enh", korva_engine_class_name(KORVA_ENGINE_CLASS_VIDEO_ENHANCE));
}

TEST_F(kernel_gem, timestamp_is_read_in_full)
{
  device("description = vmr_gt2\ntimestamp_frequency = 2000000000");
  // The counter, 36 bits wide, set well above 32 bits and far from its wrap: a read of the low
  // half alone would give less than 2^32.
  ASSERT_TRUE(korva_sim_set_timestamp(0, uint64_t(1) << 35));
  uint64_t t = 0;
  ASSERT_TRUE(korva_gpu_read_timestamp(fd, KORVA_KMD_TYPE_VEXA, &t));
  EXPECT_GE(t, uint64_t(1) << 35);
  // At two billion ticks a second, 2^32 ticks last about 2.1 seconds. A slower read than that
  // fails here although the value is right.
  EXPECT_LT(t, (uint64_t(1) << 35) + (uint64_t(1) << 32)) << "two billion ticks a second, read within two seconds";
  EXPECT_TRUE(korva_kmd_responds(fd, KORVA_KMD_TYPE_VEXA));
}

TEST_F(kernel_gem, two_step_queries_bound_the_reply)
{
  struct query_case {
    const char *name;
    const char *fault;
    bool ok;
  };
  // The first request asks for the length and the second fills the buffer. With skip = 1 the first
  // passes untouched and the second is altered; the empty reply has no skip, so the length request
  // itself says 0. A second reply shorter than announced is acceptable, a longer or negative one
  // is not.
  const query_case cases[] = {
    {"plain", "", true},
    {"longer than the buffer", "reply = oversize 16\nskip = 1\n", false},
    {"shorter than first said", "reply = short 8\nskip = 1\n", true},
    {"negative length", "reply = length -22\nskip = 1\n", false},
    {"empty reply", "reply = length 0\n", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    device("description = vmr_gt2", *c.fault ? std::string("[fault]\nrequest = QUERY\n") + c.fault : "");
    // Starting from -1 makes the check below fail if the helper returns a buffer without setting
    // its length.
    int32_t len = -1;
    void *p = korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_MEMORY_REGIONS, 0, &len);
    EXPECT_EQ(c.ok, p != nullptr);
    if (p) {
      EXPECT_GT(len, 0);
    }
    free(p);
    // The same reply shapes go to the other driver's query, which must reach the same verdicts.
    // The first buffer has to be freed before this point, because p is reused.
    device("description = vmr_gt2\nkmd = zq",
           *c.fault ? std::string("[fault]\nrequest = ZQ_DEVICE_QUERY\n") + c.fault : "");
    uint32_t size = 0;
    p = korva_zq_device_query(fd, KORVA_ZQ_QUERY_CONFIG, &size);
    EXPECT_EQ(c.ok, p != nullptr);
    free(p);
  }
}

TEST_F(kernel_gem, dmabuf_sync_file_probe_and_zq_submission)
{
  device("description = vmr_gt2");
  EXPECT_TRUE(korva_vexa_probe_dmabuf_sync_file(fd));
  // The probe has to export a buffer to test it, so a failed export must read as "not supported".
  device("description = vmr_gt2", "[fault]\nrequest = PRIME_HANDLE_TO_FD\nerrno = ENOMEM\n");
  EXPECT_FALSE(korva_vexa_probe_dmabuf_sync_file(fd));

  device("description = vmr_gt2\nkmd = zq");
  uint32_t h = 0;
  ASSERT_EQ(0, korva_zq_submit_with_syncobj(fd, 1, &h));
  // A timeout of 0 only polls, so success means the syncobj is already signalled when the
  // submission returns.
  EXPECT_EQ(0, drmSyncobjWait(fd, &h, 1, 0, DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL, nullptr));

  device("description = vmr_gt2\nkmd = zq", "[fault]\nrequest = ZQ_EXEC\nerrno = ENOENT\n");
  h = 1234;
  // The error comes back as a negative errno, and the caller's handle keeps its old value.
  EXPECT_EQ(-ENOENT, korva_zq_submit_with_syncobj(fd, 1, &h));
  EXPECT_EQ(1234u, h);
  // The syncobj is created before the exec request, so a failed exec has to destroy it again or
  // the handle would leak.
  EXPECT_EQ(1u, korva_sim_request_count(KORVA_DRM_IOCTL_SYNCOBJ_DESTROY));
}

TEST(kernel_bind_timeline, points_increase_under_the_lock)
{
  korva_bind_timeline tl = {};
  tl.syncobj = 5;
  EXPECT_EQ(5u, korva_bind_timeline_get_syncobj(&tl));
  std::vector<std::thread> threads;
  // Each thread writes only its own vector, so the recording needs no lock; the vectors are read
  // after the joins.
  std::vector<uint64_t> seen[4];
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; i++) {
        seen[t].push_back(korva_bind_timeline_begin_point(&tl));
        korva_bind_timeline_end_point(&tl);
      }
    });
  }
  for (auto &th : threads)
    th.join();
  // Four threads times 1000 points: a lost update would leave the last point below 4000.
  EXPECT_EQ(4000u, korva_bind_timeline_last_point(&tl));
  // Points of other threads may fall between two of a thread's own, so only a strict increase is
  // expected, not steps of one.
  for (auto &s : seen) {
    for (size_t i = 1; i < s.size(); i++)
      EXPECT_LT(s[i - 1], s[i]);
  }
}

} // namespace

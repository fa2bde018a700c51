// The simulator's mode-setting device through the real libdrm: which node answers, the checks of
// atomic commits, DRM master, page-flip and sequence events as drmHandleEvent reads them, leases
// and the lifetime of property blobs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/korva_sim.h"
#include "korva/sim/korva_sim_kms.h"

namespace {

const char *kms_scenario = R"(
[device]
description = vmr_gt2
vblank_manual = on
[connector]
mode = 640 480 25175 800 525 preferred
)";

class SimKms : public ::testing::Test {
 protected:
   int card = -1;
   uint32_t connector = 0, crtc = 0, plane = 0;

   void SetUp() override
   {
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(kms_scenario, &error)) << error;
      card = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
      ASSERT_GE(card, 0);
      ASSERT_EQ(drmSetClientCap(card, DRM_CLIENT_CAP_ATOMIC, 1), 0);
      connector = korva_sim_kms_connectors(0)[0];
      crtc = korva_sim_kms_crtcs(0)[0];
      plane = korva_sim_kms_planes(0)[0];
   }

   void TearDown() override
   {
      if (card >= 0)
         close(card);
   }

   uint32_t prop(uint32_t object, uint32_t type, const char *name)
   {
      drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(card, object, type);
      uint32_t id = 0;
      for (uint32_t i = 0; props && i < props->count_props; i++) {
         drmModePropertyPtr p = drmModeGetProperty(card, props->props[i]);
         if (p && strcmp(p->name, name) == 0)
            id = p->prop_id;
         drmModeFreeProperty(p);
      }
      drmModeFreeObjectProperties(props);
      return id;
   }

   uint32_t framebuffer(uint32_t w = 640, uint32_t h = 480)
   {
      korva_vexa_gem_create c = {};
      c.size = (uint64_t)w * h * 4;
      EXPECT_EQ(ioctl(card, KORVA_VEXA_IOCTL_GEM_CREATE, &c), 0);
      uint32_t handles[4] = {c.handle}, pitches[4] = {w * 4}, offsets[4] = {};
      uint32_t fb = 0;
      EXPECT_EQ(drmModeAddFB2(card, w, h, 0x34325258, handles, pitches, offsets, &fb, 0), 0);
      return fb;
   }

   // A commit of the plane showing fb, with the mode set when asked; returns the commit's result.
   int commit(uint32_t fb, uint32_t flags, bool modeset, uint64_t user = 0, uint32_t w = 640)
   {
      drmModeAtomicReqPtr req = drmModeAtomicAlloc();
      uint32_t blob = 0;
      if (modeset) {
         drmModeConnectorPtr c = drmModeGetConnector(card, connector);
         drmModeCreatePropertyBlob(card, &c->modes[0], sizeof(c->modes[0]), &blob);
         drmModeFreeConnector(c);
         drmModeAtomicAddProperty(req, connector, prop(connector, DRM_MODE_OBJECT_CONNECTOR, "CRTC_ID"), crtc);
         drmModeAtomicAddProperty(req, crtc, prop(crtc, DRM_MODE_OBJECT_CRTC, "MODE_ID"), blob);
         drmModeAtomicAddProperty(req, crtc, prop(crtc, DRM_MODE_OBJECT_CRTC, "ACTIVE"), 1);
      }
      const std::pair<const char *, uint64_t> plane_props[] = {
         {"FB_ID", fb},         {"CRTC_ID", crtc},     {"SRC_X", 0},     {"SRC_Y", 0},
         {"SRC_W", 640u << 16}, {"SRC_H", 480u << 16}, {"CRTC_X", 0},    {"CRTC_Y", 0},
         {"CRTC_W", w},         {"CRTC_H", 480}};
      for (const auto &p : plane_props)
         drmModeAtomicAddProperty(req, plane, prop(plane, DRM_MODE_OBJECT_PLANE, p.first), p.second);
      const int r = drmModeAtomicCommit(card, req, flags, (void *)(uintptr_t)user);
      drmModeAtomicFree(req);
      if (blob)
         drmModeDestroyPropertyBlob(card, blob);
      return r;
   }
};

struct events {
   std::vector<std::pair<uint64_t, unsigned>> flips;     // user data, sequence
   std::vector<std::pair<uint64_t, uint64_t>> sequences; // user data, sequence
};

// Reads the events pending on the descriptor with libdrm's handler.
static events read_events(int fd)
{
   static events *out;
   events e;
   out = &e;
   drmEventContext ctx = {};
   ctx.version = 4;
   ctx.page_flip_handler2 = [](int, unsigned seq, unsigned, unsigned, unsigned, void *data) {
      out->flips.push_back({(uint64_t)(uintptr_t)data, seq});
   };
   ctx.sequence_handler = [](int, uint64_t seq, uint64_t, uint64_t data) {
      out->sequences.push_back({data, seq});
   };
   pollfd p = {fd, POLLIN, 0};
   while (poll(&p, 1, 0) == 1)
      drmHandleEvent(fd, &ctx);
   return e;
}

TEST_F(SimKms, OnlyThePrimaryNodeSetsModes)
{
   const int render = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
   ASSERT_GE(render, 0);
   EXPECT_EQ(drmModeGetResources(render), nullptr);
   EXPECT_EQ(errno, EACCES);
   close(render);
   drmModeResPtr res = drmModeGetResources(card);
   ASSERT_NE(res, nullptr);
   EXPECT_EQ(res->count_connectors, 1);
   EXPECT_EQ(res->count_crtcs, 1);
   drmModeFreeResources(res);
   drmDevicePtr devices[4];
   ASSERT_EQ(drmGetDevices2(0, devices, 4), 1);
   EXPECT_TRUE(devices[0]->available_nodes & (1 << DRM_NODE_PRIMARY));
   EXPECT_STREQ(devices[0]->nodes[DRM_NODE_PRIMARY], "/dev/dri/card0");
   drmFreeDevices(devices, 1);
}

TEST_F(SimKms, AtomicCommitChecks)
{
   const uint32_t fb = framebuffer();
   const struct {
      const char *what;
      uint32_t flags;
      bool modeset;
      uint32_t width;
      int result;
   } cases[] = {
      {"a mode set needs permission", DRM_MODE_ATOMIC_TEST_ONLY, true, 640, -EINVAL},
      {"a plane needs an active CRTC", DRM_MODE_ATOMIC_TEST_ONLY, false, 640, -EINVAL},
      {"a test asks for no event", DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_PAGE_FLIP_EVENT, true, 640,
       -EINVAL},
      {"the primary plane covers the mode", DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_ATOMIC_ALLOW_MODESET,
       true, 320, -EINVAL},
      {"a good test", DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_ATOMIC_ALLOW_MODESET, true, 640, 0},
   };
   for (const auto &c : cases)
      EXPECT_EQ(commit(fb, c.flags, c.modeset, 0, c.width), c.result) << c.what;
   EXPECT_EQ(korva_sim_kms_commits(0).size(), 5u);

   const uint32_t flip = DRM_MODE_PAGE_FLIP_EVENT | DRM_MODE_ATOMIC_NONBLOCK;
   ASSERT_EQ(commit(fb, flip | DRM_MODE_ATOMIC_ALLOW_MODESET, true, 7), 0);
   EXPECT_EQ(commit(fb, flip, false, 8), -EBUSY) << "a flip is pending";
   EXPECT_EQ(commit(fb, DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_ATOMIC_NONBLOCK, false), 0)
      << "a test is not held up by it";
   korva_sim_kms_vblank(0);
   events e = read_events(card);
   ASSERT_EQ(e.flips.size(), 1u);
   EXPECT_EQ(e.flips[0].first, 7u);
   EXPECT_EQ(e.flips[0].second, 1u);
   EXPECT_EQ(commit(fb, flip, false, 8), 0);

   // Without atomic, commits are refused.
   const int plain = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
   drmModeAtomicReqPtr req = drmModeAtomicAlloc();
   drmModeAtomicAddProperty(req, crtc, prop(crtc, DRM_MODE_OBJECT_CRTC, "ACTIVE"), 1);
   EXPECT_EQ(drmModeAtomicCommit(plain, req, DRM_MODE_ATOMIC_TEST_ONLY, nullptr), -EINVAL);
   drmModeAtomicFree(req);
   close(plain);
}

TEST_F(SimKms, MasterAndSequences)
{
   EXPECT_TRUE(drmIsMaster(card)) << "the first opener";
   const int second = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
   EXPECT_FALSE(drmIsMaster(second));
   EXPECT_EQ(drmSetMaster(second), -1);
   EXPECT_EQ(errno, EBUSY);
   close(second);
   const uint32_t fb = framebuffer();
   korva_sim_kms_take_master(0);
   EXPECT_EQ(commit(fb, DRM_MODE_ATOMIC_ALLOW_MODESET, true), -EACCES);
   korva_sim_kms_return_master(0);
   ASSERT_EQ(commit(fb, DRM_MODE_ATOMIC_ALLOW_MODESET, true), 0);

   uint64_t seq = 0, ns = 0, queued = 0;
   ASSERT_EQ(drmCrtcGetSequence(card, crtc, &seq, &ns), 0);
   ASSERT_EQ(drmCrtcQueueSequence(card, crtc, DRM_CRTC_SEQUENCE_RELATIVE, 2, &queued, 42), 0);
   EXPECT_EQ(queued, seq + 2);
   korva_sim_kms_vblank(0);
   EXPECT_TRUE(read_events(card).sequences.empty());
   korva_sim_kms_vblank(0);
   const events e = read_events(card);
   ASSERT_EQ(e.sequences.size(), 1u);
   EXPECT_EQ(e.sequences[0].first, 42u);
   EXPECT_EQ(e.sequences[0].second, seq + 2);
   // A target already passed is reported at once.
   ASSERT_EQ(drmCrtcQueueSequence(card, crtc, 0, 1, &queued, 43), 0);
   EXPECT_EQ(read_events(card).sequences.size(), 1u);
}

TEST_F(SimKms, LeasesAndBlobs)
{
   const uint32_t objects[] = {connector, crtc, plane};
   uint32_t lessee = 0;
   const int lease = drmModeCreateLease(card, objects, 2, O_CLOEXEC, &lessee);
   ASSERT_GE(lease, 0);
   ASSERT_EQ(drmSetClientCap(lease, DRM_CLIENT_CAP_ATOMIC, 1), 0);
   EXPECT_TRUE(drmIsMaster(lease));
   drmModePlaneResPtr planes = drmModeGetPlaneResources(lease);
   ASSERT_NE(planes, nullptr);
   EXPECT_EQ(planes->count_planes, 0u) << "the plane was not leased";
   drmModeFreePlaneResources(planes);
   close(lease);

   // A destroyed blob that a property names stays readable; ours is gone.
   const uint32_t fb = framebuffer();
   ASSERT_EQ(commit(fb, DRM_MODE_ATOMIC_ALLOW_MODESET, true), 0);
   EXPECT_EQ(korva_sim_kms_blob_count(0), 0);
   uint64_t mode = 0;
   ASSERT_TRUE(korva_sim_kms_prop(0, crtc, "MODE_ID", &mode));
   drmModePropertyBlobPtr blob = drmModeGetPropertyBlob(card, (uint32_t)mode);
   ASSERT_NE(blob, nullptr);
   EXPECT_EQ(blob->length, sizeof(drmModeModeInfo));
   drmModeFreePropertyBlob(blob);
   // Removing the framebuffer shown turns the CRTC off.
   ASSERT_EQ(drmModeRmFB(card, fb), 0);
   uint64_t active = 1;
   ASSERT_TRUE(korva_sim_kms_prop(0, crtc, "ACTIVE", &active));
   EXPECT_EQ(active, 0u);
}

} // namespace

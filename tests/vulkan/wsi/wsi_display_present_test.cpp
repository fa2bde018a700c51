// Display swapchains on korva-sim's mode-setting device: creation (formats, modifiers, the test
// commit, DRM master), the commits presents make (mode sets, plain flips, HDR properties and
// their metadata blob), FIFO flip scheduling with three images, acquire time-outs, present-time
// targets through vblank events, a refused DRM master, and destruction with a flip pending.
#include <gtest/gtest.h>

#include <cstring>

#include "display_fixture.h"

namespace {

// Drives display swapchains from creation to destruction and compares the image states the driver
// keeps with the commits the simulated kernel logged. Images are acquired and presented through
// the public calls, while timing and HDR metadata are set directly on the swapchain object. With
// automatic vblanks a test waits for an image to be displayed; with manual ones it steps the flips
// one at a time and can look at the states between them. Clearing the commit log beforehand limits
// what a test counts to the commits that follow.
class DisplayPresent : public display_fixture {
 protected:
   // Calls the base fixture's SetUp directly, so a SetUp defined by display_fixture would not run
   // for these tests.
   void SetUp() override { wsi_fixture::SetUp(); }

   // The driver does not offer the HDR-metadata extension: its swapchain slot is called as the
   // common entry point would call it.
   void set_hdr(const VkHdrMetadataEXT &md)
   {
      // Needs a live swapchain in chain. The metadata reaches the connector with the commit of a
      // later present, not with this call.
      wsi_swapchain_obj *base = wsi_swapchain_from_handle(chain);
      base->set_hdr_metadata(base, &md);
   }

   // The swapchain's present-timing state as the common code keeps it for a swapchain made with
   // present timing: the refresh duration the back-end reported.
   void enable_timing(uint64_t refresh)
   {
      // Call it once per swapchain, before the first timing request, since it initialises the
      // mutex. The duration is in nanoseconds, 16666667 for 60 Hz.
      wsi_display_swapchain *sc = display_chain();
      ASSERT_EQ(mtx_init(&sc->base.timing.mutex, mtx_plain), thrd_success);
      sc->base.timing.enabled = true;
      sc->base.timing.refresh_duration = refresh;
   }

   // A failure ends only this helper; the calling test goes on to its next line.
   void present_index(uint32_t index) { ASSERT_EQ(present(chain, index), VK_SUCCESS); }

   // By default this blocks until an image is free; 0 only polls. After a failure the index is
   // UINT32_MAX, which matches no image.
   uint32_t acquire_one(uint64_t timeout = UINT64_MAX)
   {
      uint32_t index = UINT32_MAX;
      EXPECT_EQ(acquire(chain, timeout, &index), VK_SUCCESS);
      return index;
   }
};

TEST_F(DisplayPresent, CreationChecksFormatAndColourSpace)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   VkSurfaceKHR s = first_surface();
   // A pair outside the display table is a creation failure, not a lost device.
   EXPECT_EQ(make_display_chain(s, 3, VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_ERROR_INITIALIZATION_FAILED);
   // A failed creation leaves the handle null. The next call on the same surface succeeds, so the
   // failure did not leave the surface taken either.
   EXPECT_EQ(chain, VK_NULL_HANDLE);
   ASSERT_EQ(make_display_chain(s, 3), VK_SUCCESS);
   wsi_display_swapchain *c = display_chain();
   EXPECT_EQ(c->base.image_count, 3u);
   EXPECT_EQ(c->base.present_mode, VK_PRESENT_MODE_FIFO_KHR);
   // The swapchain takes one hold on master as a whole, whereas framebuffers are made per image:
   // one hold and three framebuffers here.
   EXPECT_EQ(backend()->master_holds, 1);
   EXPECT_EQ(korva_sim_kms_fb_count(0), 3);
   // Each image was tried in a test-only commit carrying the mode set; none left a blob.
   const auto commits = korva_sim_kms_commits(0);
   // The log has not been cleared since the device was made, so exactly three commits also means
   // that the refused creation above committed nothing.
   ASSERT_EQ(commits.size(), 3u);
   for (const auto &k : commits) {
      EXPECT_EQ(k.flags, 0x700u);
      EXPECT_EQ(k.error, 0);
   }
   EXPECT_EQ(korva_sim_kms_blob_count(0), 0);
   // The plane offers modifiers: the images carry one of them.
   EXPECT_NE(c->images[0].base.drm_modifier, WSI_DRM_FORMAT_MOD_INVALID);
}

TEST_F(DisplayPresent, APlaneWithoutModifiersGetsFramebuffersWithoutThem)
{
   ASSERT_EQ(make_display_device("[device]\ndescription = vmr_gt2\nplane_in_formats = off\n"
                                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\n"),
             VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 2), VK_SUCCESS);
   // Without modifiers the plane takes linear framebuffers only: the test commits pass.
   for (const auto &k : korva_sim_kms_commits(0))
      EXPECT_EQ(k.error, 0);
   const wsi_display_swapchain *sc = display_chain();
   // Either value is right for a linear image. Any other modifier would describe a layout that a
   // framebuffer made without modifiers cannot tell the kernel about.
   for (uint32_t i = 0; i < 2; i++) {
      const uint64_t m = sc->images[i].base.drm_modifier;
      EXPECT_TRUE(m == WSI_DRM_FORMAT_MOD_INVALID || m == WSI_DRM_FORMAT_MOD_LINEAR) << m;
   }
}

TEST_F(DisplayPresent, FirstPresentSetsTheModeLaterOnesOnlyFlip)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 3), VK_SUCCESS);
   // Drops the test commits of the creation, so that the log holds only what the presents cause.
   korva_sim_kms_commits_clear(0);
   for (int frame = 0; frame < 3; frame++) {
      const uint32_t index = acquire_one();
      present_index(index);
      // Waiting for each frame before the next present keeps the queue empty, so every present
      // makes its own commit and three frames give three flips.
      ASSERT_TRUE(wait_state(index, WSI_IMAGE_DISPLAYING));
   }
   const auto f = flips();
   ASSERT_EQ(f.size(), 3u);
   // 0x601 here and 0x201 for the later flips differ only in the bit 0x400, which goes with the
   // mode set. A later flip carrying it would be setting the mode again.
   EXPECT_EQ(f[0].flags, 0x601u);
   EXPECT_TRUE(has_prop(f[0], "CRTC_ID"));
   EXPECT_TRUE(has_prop(f[0], "MODE_ID"));
   uint64_t active = 0;
   EXPECT_TRUE(has_prop(f[0], "ACTIVE", &active));
   EXPECT_EQ(active, 1u);
   for (size_t i = 1; i < f.size(); i++) {
      EXPECT_EQ(f[i].flags, 0x201u);
      // All ten properties must belong to the object type that carries CRTC_W and SRC_W, which are
      // plane properties. A CRTC or connector property slipping into a plain flip fails one of
      // these checks.
      ASSERT_EQ(f[i].props.size(), 10u);
      for (const auto &p : f[i].props)
         EXPECT_EQ(p.object_type, 0xeeeeeeeeu) << p.name;
      // The destination size is in whole pixels, the source size in 16.16 fixed point: 1920 pixels
      // are sent as 1920 and as 1920 << 16, which is 125829120.
      uint64_t w = 0, src_w = 0;
      EXPECT_TRUE(has_prop(f[i], "CRTC_W", &w));
      EXPECT_TRUE(has_prop(f[i], "SRC_W", &src_w));
      EXPECT_EQ(w, 1920u);
      EXPECT_EQ(src_w, 1920ull << 16);
   }
   for (const auto &k : f)
      EXPECT_EQ(k.error, 0);
   EXPECT_EQ(korva_sim_kms_blob_count(0), 0) << "mode blobs are destroyed after the commit";
}

TEST_F(DisplayPresent, FifoWithThreeImagesCommitsInPresentOrderAsFlipsComplete)
{
   ASSERT_EQ(make_display_device(manual_vblanks(display_scenario)), VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 3), VK_SUCCESS);
   korva_sim_kms_commits_clear(0);
   // Takes every image of the swapchain, so the two acquisitions below find none free.
   const uint32_t a = acquire_one(), b = acquire_one(), c = acquire_one();
   uint32_t none;
   // With nothing free, a zero timeout gives VK_NOT_READY, while a non-zero one that runs out
   // gives VK_TIMEOUT.
   EXPECT_EQ(acquire(chain, 0, &none), VK_NOT_READY);
   const auto t0 = std::chrono::steady_clock::now();
   EXPECT_EQ(acquire(chain, 10000000, &none), VK_TIMEOUT);
   EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(9));

   present_index(a);
   present_index(b);
   present_index(c);
   // No vblank has come, so these states cannot change between the presents and the checks, and
   // they can be read without waiting.
   EXPECT_EQ(state_of(a), WSI_IMAGE_FLIPPING);
   EXPECT_EQ(state_of(b), WSI_IMAGE_QUEUED);
   EXPECT_EQ(state_of(c), WSI_IMAGE_QUEUED);
   EXPECT_EQ(flips().size(), 1u) << "one commit outstanding";

   // Each vblank completes one flip; the event thread commits the next image.
   korva_sim_kms_vblank(0);
   // Wait for b first and read a afterwards. By the time b is flipping, the event that completed
   // a's flip has been handled; reading a first could race with the event thread.
   ASSERT_TRUE(wait_state(b, WSI_IMAGE_FLIPPING));
   EXPECT_EQ(state_of(a), WSI_IMAGE_DISPLAYING);
   korva_sim_kms_vblank(0);
   ASSERT_TRUE(wait_state(c, WSI_IMAGE_FLIPPING));
   // An image stays in use until its successor is on screen: a was displayed after the first
   // vblank and is free only now that b has replaced it.
   EXPECT_EQ(state_of(a), WSI_IMAGE_IDLE) << "the older image is acquirable again";
   EXPECT_EQ(state_of(b), WSI_IMAGE_DISPLAYING);
   // a is the only idle image, so a poll must return exactly this index. It is not presented
   // again, which leaves c as the last flip.
   EXPECT_EQ(acquire_one(0), a);
   korva_sim_kms_vblank(0);
   ASSERT_TRUE(wait_state(c, WSI_IMAGE_DISPLAYING));
   EXPECT_EQ(state_of(b), WSI_IMAGE_IDLE);

   const auto f = flips();
   ASSERT_EQ(f.size(), 3u);
   const wsi_display_swapchain *sc = display_chain();
   const uint32_t order[3] = {a, b, c};
   // Matches each flip's framebuffer to the image presented at that position, so a commit out of
   // order fails even if all three images reached the screen.
   for (int i = 0; i < 3; i++) {
      uint64_t fb = 0;
      ASSERT_TRUE(has_prop(f[(size_t)i], "FB_ID", &fb));
      EXPECT_EQ(fb, sc->images[order[i]].fb_id);
   }
}

TEST_F(DisplayPresent, HdrMetadataAndColourSpaceReachTheConnector)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   VkSurfaceKHR s = first_surface();
   ASSERT_EQ(make_display_chain(s, 2), VK_SUCCESS);
   korva_sim_kms_commits_clear(0);
   uint32_t i = acquire_one();
   present_index(i);
   ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
   VkHdrMetadataEXT md = {VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
   // Only the structure type is set; every other field is zero. On this sRGB swapchain the call
   // must still cause an update of the connector.
   set_hdr(md);
   i = acquire_one();
   present_index(i);
   ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
   auto f = flips();
   ASSERT_EQ(f.size(), 2u);
   // The metadata update turns the second flip into the kind of commit that the first present
   // makes, although the mode has not changed.
   EXPECT_EQ(f[1].flags, 0x601u);
   // Both start at 7 because 0 is the expected value; a property that was not written could not
   // pass.
   uint64_t hdr = 7, space = 7;
   EXPECT_TRUE(has_prop(f[1], "HDR_OUTPUT_METADATA", &hdr));
   EXPECT_TRUE(has_prop(f[1], "Colorspace", &space));
   EXPECT_EQ(hdr, 0u) << "an sRGB swapchain sends no metadata";
   EXPECT_EQ(space, 0u) << "the Default value";
   // The surface is used again below with another format, so its first swapchain has to be gone by
   // then.
   destroy_swapchain(chain);
   chain = VK_NULL_HANDLE;

   // An HDR10 swapchain: its metadata blob in the kernel's layout, and BT2020_RGB.
   korva_sim_kms_commits_clear(0);
   ASSERT_EQ(make_display_chain(s, 2, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
                                VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   md.displayPrimaryRed = {0.708f, 0.292f};
   md.displayPrimaryGreen = {0.170f, 0.797f};
   md.displayPrimaryBlue = {0.131f, 0.046f};
   md.whitePoint = {0.3127f, 0.3290f};
   md.maxLuminance = 1000.0f;
   md.minLuminance = 0.005f;
   md.maxContentLightLevel = 800.0f;
   md.maxFrameAverageLightLevel = 400.0f;
   set_hdr(md);
   i = acquire_one();
   present_index(i);
   ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
   f = flips();
   // The log was cleared before the creation, yet only the present is counted: flips() leaves out
   // the test commits made for the images.
   ASSERT_EQ(f.size(), 1u);
   ASSERT_TRUE(has_prop(f[0], "HDR_OUTPUT_METADATA", &hdr));
   ASSERT_TRUE(has_prop(f[0], "Colorspace", &space));
   EXPECT_EQ(space, 9u) << "BT2020_RGB";
   // Read by the id found in the commit. The blob is still there after the driver dropped its own
   // reference, since the committed state keeps it alive.
   const std::vector<uint8_t> blob = korva_sim_kms_blob(0, (uint32_t)hdr);
   ASSERT_EQ(blob.size(), 32u);
   // Joins two bytes, low byte first: 0x48 and 0x8a at offset 6 give 0x8a48, which is 35400.
   auto u16 = [&](size_t at) { return (uint32_t)blob[at] | (uint32_t)blob[at + 1] << 8; };
   EXPECT_EQ(blob[4], 2u) << "SMPTE ST 2084";
   // Chromaticities are in units of 0.00002: red x is 0.708 / 0.00002 = 35400, red y 0.292 gives
   // 14600 and white x 0.3127 gives 15635.
   EXPECT_EQ(u16(6), 35400u);
   EXPECT_EQ(u16(8), 14600u);
   EXPECT_EQ(u16(18), 15635u);
   // The maximum luminance and the two light levels are sent in whole cd/m², but the minimum in
   // units of 0.0001, so 0.005 becomes 50.
   EXPECT_EQ(u16(22), 1000u);
   EXPECT_EQ(u16(24), 50u);
   EXPECT_EQ(u16(26), 800u);
   EXPECT_EQ(u16(28), 400u);
   EXPECT_EQ(korva_sim_kms_blob_count(0), 0) << "our references to the blobs are gone";

   // Destruction returns the connector to no metadata and the Default colour space.
   destroy_swapchain(chain);
   chain = VK_NULL_HANDLE;
   f = flips();
   // The first entry is the present, the second the commit made by the destruction.
   ASSERT_EQ(f.size(), 2u);
   EXPECT_TRUE(has_prop(f[1], "HDR_OUTPUT_METADATA", &hdr));
   EXPECT_TRUE(has_prop(f[1], "Colorspace", &space));
   EXPECT_EQ(hdr, 0u);
   EXPECT_EQ(space, 0u);
}

TEST_F(DisplayPresent, DestroyingTheLastSwapchainChoosesTheCrtcAgain)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   VkSurfaceKHR s = first_surface();
   // The second round is the real check: it sets the mode again only if the first destruction
   // cleared the connector's choice of CRTC.
   for (int round = 0; round < 2; round++) {
      korva_sim_kms_commits_clear(0);
      ASSERT_EQ(make_display_chain(s, 2), VK_SUCCESS) << round;
      const uint32_t i = acquire_one();
      present_index(i);
      ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
      const auto f = flips();
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].flags, 0x601u) << "the mode is set again on round " << round;
      EXPECT_EQ(f[0].error, 0);
      // Fetched while the swapchain is alive, because it is reached through it; the connector
      // record outlives the swapchain and can be read afterwards.
      wsi_display_connector *c = wsi_display_mode_from_handle(display_chain()->surface->display_mode)->connector;
      destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
      // 0 means that no CRTC is chosen, so the next swapchain has to pick one and set the mode.
      EXPECT_EQ(c->crtc_id, 0u);
      EXPECT_EQ(backend()->master_holds, 0);
   }
   EXPECT_EQ(korva_sim_kms_fb_count(0), 0);
}

TEST_F(DisplayPresent, DestroyWithAFlipPendingDiscardsItsEvent)
{
   ASSERT_EQ(make_display_device(manual_vblanks(display_scenario)), VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 2), VK_SUCCESS);
   const uint32_t i = acquire_one();
   present_index(i);
   // Confirms that a flip really is outstanding, since otherwise the destruction below would have
   // nothing to leave behind.
   EXPECT_EQ(state_of(i), WSI_IMAGE_FLIPPING);
   // No vblank comes: destruction waits a while, then leaves the flip to be discarded; removing
   // the framebuffers turns the CRTC off, which sends the event late.
   destroy_swapchain(chain);
   chain = VK_NULL_HANDLE;
   // The entry belongs to the back-end and outlives the swapchain. It leaves the list only when
   // the event has been read, which happens on another thread, hence the polling under the lock.
   EXPECT_TRUE(eventually([&] {
      mtx_lock(&backend()->wait_mutex);
      const bool empty = vk_list_is_empty(&backend()->pending_flips);
      mtx_unlock(&backend()->wait_mutex);
      return empty;
   })) << "the late event is read and discarded";
}

TEST_F(DisplayPresent, ARefusedMasterFailsPresentationAfterBoundedRetries)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   VkSurfaceKHR s = first_surface();
   korva_sim_kms_take_master(0);
   // The failed creation must leave no hold behind; the same surface then works once master is
   // back.
   EXPECT_EQ(make_display_chain(s, 2), VK_ERROR_NATIVE_WINDOW_IN_USE_KHR);
   EXPECT_EQ(backend()->master_holds, 0);
   korva_sim_kms_return_master(0);

   ASSERT_EQ(make_display_chain(s, 2), VK_SUCCESS);
   // Fixed limits make the timing below predictable: five retries 50000000 ns apart are 250 ms in
   // total.
   backend()->master_retries = 5;
   backend()->master_retry_ns = 50000000;
   // Master comes back during the retries: the present goes through.
   korva_sim_kms_take_master(0);
   uint32_t i = acquire_one();
   // present blocks this thread while it retries, so master has to be given back from another one.
   // At 25 ms the first attempt has been refused, and the retry at about 50 ms succeeds.
   std::thread giver([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      korva_sim_kms_return_master(0);
   });
   present_index(i);
   // Reached even if the present fails, because the ASSERT in present_index leaves only that
   // helper. Destroying a thread that was not joined would end the whole test program.
   giver.join();
   EXPECT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));

   // Master stays away: after the retries the surface is lost, and stays lost.
   korva_sim_kms_take_master(0);
   i = acquire_one();
   const auto t0 = std::chrono::steady_clock::now();
   EXPECT_EQ(present(chain, i), VK_ERROR_SURFACE_LOST_KHR);
   const auto took = std::chrono::steady_clock::now() - t0;
   // The bound is 10 ms below the nominal 250 ms; the upper one shows that the retries do end.
   EXPECT_GE(took, std::chrono::milliseconds(240)) << "five retries 50 ms apart";
   EXPECT_LT(took, std::chrono::seconds(5));
   EXPECT_EQ(display_chain()->present_error, VK_ERROR_SURFACE_LOST_KHR);
   // At the largest value, no present id is left that compares as not yet reached.
   EXPECT_EQ(display_chain()->presented_id, UINT64_MAX);
   uint32_t none;
   // The stored error takes precedence: this poll reports the lost surface and not VK_NOT_READY.
   EXPECT_EQ(acquire(chain, 0, &none), VK_ERROR_SURFACE_LOST_KHR);
   wsi_swapchain_obj *base = wsi_swapchain_from_handle(chain);
   EXPECT_EQ(base->release_images(base, 1, &i), VK_ERROR_SURFACE_LOST_KHR);
   korva_sim_kms_return_master(0);
}

TEST_F(DisplayPresent, AFutureTargetWaitsForItsVblank)
{
   ASSERT_EQ(make_display_device(manual_vblanks(display_scenario)), VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 3), VK_SUCCESS);
   wsi_display_swapchain *sc = display_chain();
   uint64_t interval = 0;
   enable_timing(wsi_display_refresh_duration(&sc->base, &interval));
   // A refresh at 60 Hz lasts 1000000000 / 60 = 16666666.67 ns, rounded to the nearest nanosecond.
   EXPECT_EQ(sc->base.timing.refresh_duration, 16666667u);

   const uint32_t a = acquire_one();
   present_index(a);
   korva_sim_kms_vblank(0);
   ASSERT_TRUE(wait_state(a, WSI_IMAGE_DISPLAYING));
   const uint32_t b = acquire_one();
   // 50 ms after the last vblank: two refreshes of 16.67 ms fit before it.
   const wsi_timing_request req = {0, 50000000, 1};
   // The request applies to the present that follows, so it is set first. Three refreshes would
   // take 3 x 16666667 = 50000001 ns, one more than the target, which is why the image waits for
   // two vblanks and not three.
   sc->base.set_timing_request(&sc->base, &req);
   korva_sim_kms_commits_clear(0);
   present_index(b);
   EXPECT_EQ(state_of(b), WSI_IMAGE_WAITING);
   korva_sim_kms_vblank(0);
   // A state that should stay the same cannot be waited for, so the event thread gets 20 ms in
   // which it could wrongly commit the image.
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_EQ(state_of(b), WSI_IMAGE_WAITING) << "one vblank is not enough";
   EXPECT_TRUE(flips().empty());
   korva_sim_kms_vblank(0);
   // The second vblank only starts the flip. With manual vblanks the image stays in this state
   // until another one is requested.
   ASSERT_TRUE(wait_state(b, WSI_IMAGE_FLIPPING));
   EXPECT_EQ(flips().size(), 1u);
}

TEST_F(DisplayPresent, AFullVblankQueueInTheFlipPathCommitsAtOnce)
{
   ASSERT_EQ(make_display_device(manual_vblanks(display_scenario) +
                                 "[fault]\nrequest = CRTC_QUEUE_SEQUENCE\nerrno = ENOMEM\ncount = -1\n"),
             VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 3), VK_SUCCESS);
   wsi_display_swapchain *sc = display_chain();
   enable_timing(16666667);
   const uint32_t a = acquire_one();
   present_index(a);
   // Flip completion does not go through the refused request, so the first image is displayed as
   // usual.
   korva_sim_kms_vblank(0);
   ASSERT_TRUE(wait_state(a, WSI_IMAGE_DISPLAYING));
   const uint32_t b = acquire_one();
   const wsi_timing_request req = {0, 50000000, 1};
   // The same target as in the test above, where the image had to wait; only the refused vblank
   // request makes the outcome differ.
   sc->base.set_timing_request(&sc->base, &req);
   // Must neither deadlock on wait_mutex nor wait: the image is committed at once.
   present_index(b);
   EXPECT_EQ(state_of(b), WSI_IMAGE_FLIPPING);
}

TEST_F(DisplayPresent, RefreshDurations)
{
   // Being capable of a variable rate changes nothing; only an enabled one gives UINT64_MAX in
   // place of a fixed duration. The mode gives 148500000 / (2200 x 1125) = 60 Hz, so 16666667 ns.
   const struct {
      const char *vrr;
      uint64_t duration;
   } cases[] = {{"none", 16666667}, {"capable", 16666667}, {"enabled", UINT64_MAX}};
   for (const auto &c : cases) {
      // The setting is part of the simulated hardware's description, so each case needs a device
      // of its own.
      ASSERT_EQ(make_display_device(std::string("[device]\ndescription = vmr_gt2\n[connector]\n"
                                                "mode = 1920 1080 148500 2200 1125 preferred\n"
                                                "vrr = ") +
                                    c.vrr + "\n"),
                VK_SUCCESS);
      ASSERT_EQ(make_display_chain(first_surface(), 2), VK_SUCCESS);
      uint64_t interval;
      EXPECT_EQ(wsi_display_refresh_duration(wsi_swapchain_from_handle(chain), &interval),
                c.duration)
         << c.vrr;
      // The swapchain goes before its device, and both handles are cleared so that the next round,
      // or the end of the test, does not meet destroyed objects.
      destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, &dev_alloc.cb);
      vk_device = VK_NULL_HANDLE;
   }
}

} // namespace

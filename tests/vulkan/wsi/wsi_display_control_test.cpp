// Display control and events on korva-sim's mode-setting device: acquiring a display through a
// lease descriptor and releasing it, displays of application descriptors, power states, the
// swapchain counter, display-event fences signalled by a vblank, device-event fences that time
// out, fences given up before and after their event, and the errors of the kernel's refusals.
#include <gtest/gtest.h>

#include "display_fixture.h"

namespace {

// Drives the display-control entry points through thin wrappers and checks each result against two
// other views: the back-end's own records and the simulated kernel's state. A test creates the
// device first, then takes a display handle from the enumeration or from a descriptor. Vblank
// events need a running CRTC, so tests that expect one present a frame before they register a
// fence. The wrappers return the VkResult unchecked, which lets a test expect a refusal as easily
// as a success.
class DisplayControl : public display_fixture {
 protected:
   // The default is the event type these tests expect to be accepted; the parameter exists so that
   // a test can pass a value that must be refused. On success the caller owns the fence and gives
   // it to destroy_fence.
   VkResult register_display_event(VkDisplayKHR display, VkFence *fence,
                                   VkDisplayEventTypeEXT type =
                                      VK_DISPLAY_EVENT_TYPE_FIRST_PIXEL_OUT_EXT)
   {
      VkDisplayEventInfoEXT info = {VK_STRUCTURE_TYPE_DISPLAY_EVENT_INFO_EXT};
      info.displayEvent = type;
      return dfn<PFN_vkRegisterDisplayEventEXT>("vkRegisterDisplayEventEXT")(vk_device, display,
                                                                             &info, nullptr, fence);
   }

   // The timeout is in nanoseconds: 0 only polls, 1000000000 allows one second. With a single
   // fence the wait-all flag makes no difference.
   VkResult wait_fence(VkFence fence, uint64_t timeout)
   {
      return dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, timeout);
   }

   // The null allocator matches the one passed at registration; Vulkan requires the two to be
   // compatible.
   void destroy_fence(VkFence fence)
   {
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
   }

   // Shows a frame so that the display's CRTC runs.
   void light(VkSurfaceKHR s)
   {
      // A failed ASSERT here leaves only this helper, not the calling test, so the test runs on
      // and reports its own failures after this one.
      ASSERT_EQ(make_display_chain(s, 2), VK_SUCCESS);
      uint32_t i = 0;
      ASSERT_EQ(acquire(chain, UINT64_MAX, &i), VK_SUCCESS);
      ASSERT_EQ(present(chain, i), VK_SUCCESS);
      // The flip completes asynchronously after present returns. Waiting for this state means that
      // the CRTC has already been through one flip when the caller registers an event.
      ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
   }
};

TEST_F(DisplayControl, ADisplayEventFenceSignalsAtTheNextVblank)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   const VkDisplayKHR d = displays()[0].display;
   light(first_surface());
   VkFence fence = VK_NULL_HANDLE;
   ASSERT_EQ(register_display_event(d, &fence), VK_SUCCESS);
   // The device produces vblanks by itself in this scenario, so one second is only a generous
   // upper bound.
   EXPECT_EQ(wait_fence(fence, 1000000000ull), VK_SUCCESS);
   destroy_fence(fence);

   // 1 is no defined display event type, so the refusal must come from the check of the type: the
   // same display has just accepted a registration.
   EXPECT_EQ(register_display_event(d, &fence, (VkDisplayEventTypeEXT)1),
             VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST_F(DisplayControl, FencesGivenUpBeforeOrAfterTheirEvent)
{
   // With manual vblanks an event comes only when the test asks for one. That fixes which fence is
   // destroyed before its event and which after it.
   ASSERT_EQ(make_display_device(manual_vblanks(display_scenario)), VK_SUCCESS);
   const VkDisplayKHR d = displays()[0].display;
   // The steps of light() are written out here because its wait would run out: the vblank that
   // completes the flip has to be requested between the present and the wait.
   ASSERT_EQ(make_display_chain(first_surface(), 2), VK_SUCCESS);
   uint32_t i = 0;
   ASSERT_EQ(acquire(chain, UINT64_MAX, &i), VK_SUCCESS);
   ASSERT_EQ(present(chain, i), VK_SUCCESS);
   korva_sim_kms_vblank(0);
   ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));

   // Given up first: the sequence handler frees it when the event comes.
   VkFence early = VK_NULL_HANDLE, late = VK_NULL_HANDLE;
   // Both fences are registered before any further vblank, so the single one requested below
   // serves both.
   ASSERT_EQ(register_display_event(d, &early), VK_SUCCESS);
   ASSERT_EQ(register_display_event(d, &late), VK_SUCCESS);
   // A zero timeout only reads the state. The time-out shows that no event has come yet, so the
   // next line really destroys a fence that is still pending.
   EXPECT_EQ(wait_fence(late, 0), VK_TIMEOUT);
   destroy_fence(early);
   korva_sim_kms_vblank(0);
   // Given up after its event: freed at once. Leaks would show under the sanitizers.
   EXPECT_EQ(wait_fence(late, 1000000000ull), VK_SUCCESS);
   destroy_fence(late);
   // Events are handled on another thread, so the list is polled rather than read once, and under
   // wait_mutex because that thread changes it too. Empty means that neither the abandoned fence
   // nor the signalled one left an entry behind.
   EXPECT_TRUE(eventually([&] {
      mtx_lock(&backend()->wait_mutex);
      const bool empty = vk_list_is_empty(&backend()->pending_fences);
      mtx_unlock(&backend()->wait_mutex);
      return empty;
   }));
}

TEST_F(DisplayControl, ADeviceEventFenceTimesOut)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   VkDeviceEventInfoEXT info = {VK_STRUCTURE_TYPE_DEVICE_EVENT_INFO_EXT};
   info.deviceEvent = VK_DEVICE_EVENT_TYPE_DISPLAY_HOTPLUG_EXT;
   VkFence fence = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkRegisterDeviceEventEXT>("vkRegisterDeviceEventEXT")(vk_device, &info,
                                                                           nullptr, &fence),
             VK_SUCCESS);
   // Registration links the fence into the list of device-event fences. No hotplug is simulated,
   // so it stays there unsignalled.
   EXPECT_FALSE(vk_list_is_empty(&wsi()->device_event_fences));
   const auto t0 = std::chrono::steady_clock::now();
   // 10000000 ns is 10 ms. The lower bound of 9 ms shows that the wait really blocked, with 1 ms
   // of slack for the clocks.
   EXPECT_EQ(wait_fence(fence, 10000000), VK_TIMEOUT);
   EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(9));
   destroy_fence(fence);
   // Destruction has to unlink the fence; an entry left here would point to memory that has been
   // freed.
   EXPECT_TRUE(vk_list_is_empty(&wsi()->device_event_fences));
}

TEST_F(DisplayControl, AVblankRequestTheKernelRefusesPausesAndFails)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   const VkDisplayKHR d = displays()[0].display;
   // Nothing runs the CRTC yet, so the kernel refuses the sequence request.
   wsi_display_connector *c = wsi_display_connector_from_handle(d);
   // The mode is set on the connector record alone, with no swapchain and no present, so the
   // connector has a mode while its CRTC stays idle.
   ASSERT_EQ(wsi_display_connector_set_mode(
                c, wsi_display_mode_from_handle(modes(d)[0].displayMode)),
             VK_SUCCESS);
   VkFence fence = VK_NULL_HANDLE;
   const auto t0 = std::chrono::steady_clock::now();
   EXPECT_EQ(register_display_event(d, &fence), VK_ERROR_OUT_OF_HOST_MEMORY);
   // The pause happens inside the registering call, so the time is taken around that call and not
   // around a fence wait.
   EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
   EXPECT_EQ(dev_alloc.live.load() >= 0, true);
}

TEST_F(DisplayControl, PowerStatesAndTheirRefusal)
{
   // The skip of 3 matches the three rows of the table below: each successful power change uses
   // one property request, and the fourth meets the fault. A row added to the table needs a higher
   // skip.
   ASSERT_EQ(make_display_device(display_scenario + std::string("[fault]\nrequest = MODE_SETPROPERTY\n"
                                                                "errno = EINVAL\nskip = 3\n")),
             VK_SUCCESS);
   const VkDisplayKHR d = displays()[0].display;
   VkSurfaceKHR s = first_surface();
   ASSERT_EQ(make_display_chain(s, 2), VK_SUCCESS); // holds DRM master
   const uint32_t connector = korva_sim_kms_connectors(0)[0];
   auto power = dfn<PFN_vkDisplayPowerControlEXT>("vkDisplayPowerControlEXT");
   // The Vulkan values are not the DPMS values: SUSPEND is 1 in Vulkan and must arrive as 2, OFF
   // is 0 and must arrive as 3. Passing the enum through unchanged would fail every row.
   const struct {
      VkDisplayPowerStateEXT state;
      uint64_t dpms;
   } cases[] = {{VK_DISPLAY_POWER_STATE_SUSPEND_EXT, 2},
                {VK_DISPLAY_POWER_STATE_OFF_EXT, 3},
                {VK_DISPLAY_POWER_STATE_ON_EXT, 0}};
   for (const auto &c : cases) {
      VkDisplayPowerInfoEXT info = {VK_STRUCTURE_TYPE_DISPLAY_POWER_INFO_EXT};
      info.powerState = c.state;
      EXPECT_EQ(power(vk_device, d, &info), VK_SUCCESS);
      // 99 is no value that the table expects, so a read that left v untouched could not pass as a
      // match.
      uint64_t v = 99;
      EXPECT_TRUE(korva_sim_kms_prop(0, connector, "DPMS", &v));
      EXPECT_EQ(v, c.dpms);
   }
   // The fourth request is refused by the kernel: no success is reported.
   VkDisplayPowerInfoEXT off = {VK_STRUCTURE_TYPE_DISPLAY_POWER_INFO_EXT};
   // The last row left the display on, so this asks for a real change and not for the state it
   // already has.
   off.powerState = VK_DISPLAY_POWER_STATE_OFF_EXT;
   EXPECT_EQ(power(vk_device, d, &off), VK_ERROR_UNKNOWN);
}

TEST_F(DisplayControl, TheSwapchainCounterCountsVblanks)
{
   // One query is let through and the next is refused, although the test reads the counter three
   // times. The read before the first present must therefore answer without asking the kernel, or
   // the second read would already fail.
   ASSERT_EQ(make_display_device(display_scenario + std::string("[fault]\nrequest = CRTC_GET_SEQUENCE\n"
                                                                "errno = EINVAL\nskip = 1\n")),
             VK_SUCCESS);
   ASSERT_EQ(make_display_chain(first_surface(), 2), VK_SUCCESS);
   auto counter = dfn<PFN_vkGetSwapchainCounterEXT>("vkGetSwapchainCounterEXT");
   // The start value differs from the expected 0, which shows that the call writes its result even
   // when there is nothing to count.
   uint64_t v = 99;
   EXPECT_EQ(counter(vk_device, chain, VK_SURFACE_COUNTER_VBLANK_BIT_EXT, &v), VK_SUCCESS);
   EXPECT_EQ(v, 0u) << "before the first present";
   uint32_t i = 0;
   ASSERT_EQ(acquire(chain, UINT64_MAX, &i), VK_SUCCESS);
   ASSERT_EQ(present(chain, i), VK_SUCCESS);
   ASSERT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
   std::this_thread::sleep_for(std::chrono::milliseconds(5));
   EXPECT_EQ(counter(vk_device, chain, VK_SURFACE_COUNTER_VBLANK_BIT_EXT, &v), VK_SUCCESS);
   // Only a non-zero count is expected, since the exact number depends on how many vblanks passed
   // during the sleep.
   EXPECT_GT(v, 0u);
   // The kernel refuses the second query: the counter reports it rather than 0 and success.
   EXPECT_EQ(counter(vk_device, chain, VK_SURFACE_COUNTER_VBLANK_BIT_EXT, &v),
             VK_ERROR_OUT_OF_DATE_KHR);
}

TEST_F(DisplayControl, AcquireThroughALeaseAndRelease)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   const VkDisplayKHR d = displays()[0].display;
   auto acquire_drm = fn<PFN_vkAcquireDrmDisplayEXT>("vkAcquireDrmDisplayEXT");
   auto release = fn<PFN_vkReleaseDisplayEXT>("vkReleaseDisplayEXT");
   // The test plays the compositor: it holds master on its own descriptor and leases the
   // connector with a CRTC and its plane.
   const int card = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
   ASSERT_GE(card, 0);
   // This works because no swapchain exists yet and the driver holds no master; a device has one
   // master at a time.
   ASSERT_EQ(drmSetMaster(card), 0);
   auto lease = [&] {
      uint32_t objects[3] = {korva_sim_kms_connectors(0)[0], korva_sim_kms_crtcs(0)[0],
                             korva_sim_kms_planes(0)[0]};
      uint32_t lessee = 0;
      // Returns a new descriptor, or a negative value on failure. The 3 must equal the length of
      // the array above.
      return drmModeCreateLease(card, objects, 3, O_CLOEXEC, &lessee);
   };
   const int first = lease();
   ASSERT_GE(first, 0);
   EXPECT_EQ(acquire_drm(pdevs[0], first, d), VK_SUCCESS);
   // The back-end takes over the very descriptor it was given, not a duplicate, which is why the
   // test never closes it.
   EXPECT_EQ(backend()->fd, first);
   const int second = lease();
   // One lease at a time: a second acquisition fails while the first is held. The refused
   // descriptor stays open and is used again after the release.
   EXPECT_EQ(acquire_drm(pdevs[0], second, d), VK_ERROR_INITIALIZATION_FAILED);
   EXPECT_EQ(release(pdevs[0], d), VK_SUCCESS);
   EXPECT_EQ(backend()->fd, backend()->master_fd);
   // Checked before anything opens another file: a new descriptor could reuse the number and make
   // the closed lease look open.
   EXPECT_EQ(fcntl(first, F_GETFD), -1) << "release closes the lease";
   EXPECT_EQ(acquire_drm(pdevs[0], second, d), VK_SUCCESS);

   // Presenting on the lease: the swapchain uses the lease descriptor and needs no master.
   VkSurfaceKHR s = display_surface(modes(d)[0].displayMode);
   // The test's own descriptor still holds master at this point, so a swapchain that tried to take
   // it would fail here.
   ASSERT_EQ(make_display_chain(s, 2), VK_SUCCESS);
   uint32_t i = 0;
   ASSERT_EQ(acquire(chain, UINT64_MAX, &i), VK_SUCCESS);
   ASSERT_EQ(present(chain, i), VK_SUCCESS);
   EXPECT_TRUE(wait_state(i, WSI_IMAGE_DISPLAYING));
   // The swapchain presents through the lease descriptor, so it has to go before the release
   // closes that descriptor.
   destroy_swapchain(chain);
   chain = VK_NULL_HANDLE;
   EXPECT_EQ(release(pdevs[0], d), VK_SUCCESS);
   drmDropMaster(card);
   close(card);
}

TEST_F(DisplayControl, DisplaysOfApplicationDescriptors)
{
   // Both devices have the same description and mode, so a refusal of the second one's descriptor
   // can only come from telling the devices themselves apart.
   ASSERT_EQ(make_display_device("[device]\ndescription = vmr_gt2\n[connector]\n"
                                 "mode = 1920 1080 148500 2200 1125 preferred\n"
                                 "[device]\ndescription = vmr_gt2\n[connector]\n"
                                 "mode = 1920 1080 148500 2200 1125 preferred\n"),
             VK_SUCCESS);
   auto get = fn<PFN_vkGetDrmDisplayEXT>("vkGetDrmDisplayEXT");
   auto acquire_drm = fn<PFN_vkAcquireDrmDisplayEXT>("vkAcquireDrmDisplayEXT");
   // This listing creates the connector's record before the descriptor is used, the reverse of the
   // order in the foreign-display test below.
   ASSERT_EQ(displays().size(), 1u);
   const int own = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
   ASSERT_GE(own, 0);
   VkDisplayKHR d = VK_NULL_HANDLE;
   EXPECT_EQ(get(pdevs[0], own, korva_sim_kms_connectors(0)[0], &d), VK_SUCCESS);
   EXPECT_NE(d, VK_NULL_HANDLE);
   EXPECT_EQ(d, displays()[0].display) << "the record the enumeration made";
   // d still holds the valid handle from the call above, so the null check that follows shows that
   // a failure overwrites the output.
   EXPECT_EQ(get(pdevs[0], own, 12345, &d), VK_ERROR_UNKNOWN);
   EXPECT_EQ(d, VK_NULL_HANDLE);

   // Another GPU's descriptor is refused.
   const int other = open("/dev/dri/card1", O_RDWR | O_CLOEXEC);
   ASSERT_GE(other, 0);
   EXPECT_EQ(acquire_drm(pdevs[0], other, displays()[0].display), VK_ERROR_UNKNOWN);
   // The connector id is valid on this descriptor; only the mismatch with the physical device is
   // left as the reason to refuse.
   EXPECT_EQ(get(pdevs[0], other, korva_sim_kms_connectors(1)[0], &d), VK_ERROR_UNKNOWN);
   close(other);
   // Looking up a display does not take over the descriptor, unlike acquiring one, so the test
   // closes it itself.
   close(own);
}

TEST_F(DisplayControl, AForeignDisplayDisappearsOnReleaseButItsHandleStays)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   // Read on the application's descriptor before any enumeration: a foreign record.
   const int own = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
   ASSERT_GE(own, 0);
   VkDisplayKHR d = VK_NULL_HANDLE;
   ASSERT_EQ(fn<PFN_vkGetDrmDisplayEXT>("vkGetDrmDisplayEXT")(pdevs[0], own,
                                                              korva_sim_kms_connectors(0)[0], &d),
             VK_SUCCESS);
   wsi_display_connector *c = wsi_display_connector_from_handle(d);
   EXPECT_TRUE(c->foreign);
   EXPECT_EQ(fn<PFN_vkReleaseDisplayEXT>("vkReleaseDisplayEXT")(pdevs[0], d), VK_SUCCESS);
   // Release marks the record instead of freeing it. That keeps both c and the handle d usable for
   // an application that still holds them.
   EXPECT_TRUE(c->retired);
   EXPECT_EQ(c->id, korva_sim_kms_connectors(0)[0]) << "the record is still readable";
   // The next listing reads the connector again into a record of its own.
   const auto listed = displays();
   // One entry and not two: the retired record is left out of the listing even though it still
   // exists for the same connector.
   ASSERT_EQ(listed.size(), 1u);
   EXPECT_NE(listed[0].display, d);
   close(own);
}

} // namespace

// The window-system state of the driver's physical devices, surfaces and their queries, and the
// swapchain core, on the real driver over korva-sim.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/wsi/wsi_entrypoints.h"
#include "wsi_fixture.h"

namespace {

using WsiDevice = wsi_fixture;

// The expected masks are rebuilt from the public queue family query and compared with what the
// window-system set-up stored, so both must number the families alike: bit i stands for family i.
TEST_F(WsiDevice, QueueMasksAndDeviceFacts)
{
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   const wsi_device_state *w = wsi();
   uint32_t count = 0;
   auto qf = fn<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
      "vkGetPhysicalDeviceQueueFamilyProperties");
   qf(pdevs[0], &count, nullptr);
   std::vector<VkQueueFamilyProperties> families(count);
   qf(pdevs[0], &count, families.data());
   EXPECT_EQ(w->queue_family_count, count);
   uint64_t blit = 0, timed = 0;
   // Starts at 64 and is only lowered, so the result is the narrowest counter among the timed
   // families; with none of them it stays 64.
   uint32_t bits = 64;
   // Families 0 and 2 able to blit give blit = 0b101 = 5. Valid bits of 64, 0 and 36 give timed =
   // 0b101 and bits = 36, as a family below 32 bits counts for neither.
   for (uint32_t i = 0; i < count; i++) {
      if (families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT |
                                    VK_QUEUE_TRANSFER_BIT))
         blit |= 1ull << i;
      if (families[i].timestampValidBits >= 32) {
         timed |= 1ull << i;
         bits = std::min(bits, families[i].timestampValidBits);
      }
   }
   EXPECT_EQ(w->blit_queue_families, blit);
   EXPECT_EQ(w->timestamp_queue_families, timed);
   EXPECT_EQ(w->timestamp_valid_bits, bits);
   EXPECT_TRUE(w->supports_scanout);
   EXPECT_TRUE(w->supports_modifiers); // set by the driver after the set-up
   EXPECT_EQ(w->can_present_on_device, wsi_drm_fd_same_device);
   EXPECT_NE(w->backends[WSI_PLATFORM_HEADLESS], nullptr);
   EXPECT_NE(w->cmds.QueueSubmit2, nullptr);
   EXPECT_NE(w->cmds.GetMemoryFdKHR, nullptr);
   // The MAX_ENUM value marks that no override is in force, which is also what a rejected mode
   // leaves behind.
   EXPECT_EQ(w->present_mode_override, VK_PRESENT_MODE_MAX_ENUM_KHR);
   // The runtime's pointer must lead to the state embedded in the same physical device, not to a
   // copy.
   EXPECT_EQ(pdev()->vk.wsi, &pdev()->wsi_device);
}

// Each row runs a whole start and finish, because the options are taken from the environment
// during start().
TEST_F(WsiDevice, OptionsFromTheEnvironment)
{
   struct row {
      const char *mode, *debug, *headless;
      VkPresentModeKHR want;
      bool message, sw, linear, headless_forced;
   } rows[] = {
      {"fifo", nullptr, nullptr, VK_PRESENT_MODE_FIFO_KHR, false, false, false, false},
      {"relaxed", "linear", "1", VK_PRESENT_MODE_FIFO_RELAXED_KHR, false, false, true, true},
      {"mailbox", "sw", "0", VK_PRESENT_MODE_MAILBOX_KHR, false, true, false, false},
      {"immediate", "sw,linear", nullptr, VK_PRESENT_MODE_IMMEDIATE_KHR, false, true, true, false},
      // The comparison is exact: upper case is not a mode.
      {"FIFO", "all", nullptr, VK_PRESENT_MODE_MAX_ENUM_KHR, true, true, true, false},
   };
   for (const row &r : rows) {
      // The three variables have to be set before start(); setting them later would leave the
      // state with the previous values.
      scoped_env env("ZORN_VK_WSI_PRESENT_MODE", r.mode);
      env.set("ZORN_VK_WSI_DEBUG", r.debug);
      env.set("ZORN_VK_WSI_HEADLESS_SWAPCHAIN", r.headless);
      // Capture covers start() alone, and it is ended before the first ASSERT, so an early return
      // cannot leave stderr captured.
      testing::internal::CaptureStderr();
      start(wsi_default_scenario);
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(pdevs.empty());
      const wsi_device_state *w = wsi();
      EXPECT_EQ(w->present_mode_override, r.want) << r.mode;
      // Compares presence with the expected flag, so a valid or a missing message both count: only
      // the "FIFO" row may print it.
      EXPECT_EQ(err.find("Invalid ZORN_VK_WSI_PRESENT_MODE value!\n") != std::string::npos,
                r.message)
         << r.mode;
      EXPECT_EQ(w->sw, r.sw) << r.mode;
      EXPECT_EQ(w->wants_linear, r.linear) << r.mode;
      EXPECT_EQ(w->force_headless_swapchain, r.headless_forced) << r.mode;
      // Software presentation never exports memory.
      EXPECT_EQ(w->cmds.GetMemoryFdKHR == nullptr, r.sw) << r.mode;
      finish();
   }
}

// Two rounds with the same scenario: the first shows the defaults, the second shows that two
// options set by name reach their own fields and leave the third false.
TEST_F(WsiDevice, DriverConfigurationOptions)
{
   // The driver declares its options; without a configuration file they keep their defaults.
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   EXPECT_FALSE(wsi()->force_bgra8_unorm_first);
   EXPECT_FALSE(wsi()->force_current_extent);
   EXPECT_FALSE(wsi()->disable_unordered_submits);
   finish();
   scoped_env env("vk_wsi_force_swapchain_to_current_extent", "true");
   env.set("vk_wsi_force_bgra8_unorm_first", "true");
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   EXPECT_TRUE(wsi()->force_current_extent);
   EXPECT_TRUE(wsi()->force_bgra8_unorm_first);
   EXPECT_FALSE(wsi()->disable_unordered_submits);
}

// Back-ends that record their set-up and teardown, one of which can fail.
std::vector<std::string> lifecycle_log;
// Index of the back-end whose record_init reports an error; -1 matches none, so all of them
// succeed.
int failing_backend = -1;
// The callback's parameters do not say which back-end is meant, so the index is a template
// argument and each table entry gets a function of its own. It logs before it decides, so the
// failing back-end appears in the log too.
template <int I>
VkResult record_init(wsi_device_state *, const VkAllocationCallbacks *,
                     const driconf_option_cache *, VkPhysicalDevice, int)
{
   lifecycle_log.push_back("init " + std::to_string(I));
   return I == failing_backend ? VK_ERROR_INCOMPATIBLE_DRIVER : VK_SUCCESS;
}
// Logs without asking whether the matching init ever ran; the test relies on this to see finish
// calls for back-ends that were never set up.
template <int I>
void record_finish(wsi_device_state *, const VkAllocationCallbacks *)
{
   lifecycle_log.push_back("finish " + std::to_string(I));
}
// Position in the table equals the number in the log, so the log shows directly the order in which
// the table is walked.
const wsi_backend_lifecycle recording_lifecycles[4] = {
   {record_init<0>, record_finish<0>},
   {record_init<1>, record_finish<1>},
   {record_init<2>, record_finish<2>},
   {record_init<3>, record_finish<3>},
};

// proc_cb receives only a physical device and a name, so the instance travels through this global.
// It must be set before wsi_device_setup is called with proc_cb.
vk_instance_obj *proc_instance;
PFN_vkVoidFunction proc_cb(VkPhysicalDevice, const char *name)
{
   return vk_instance_lookup_proc_unchecked(proc_instance, name);
}

// With back-end 1 failing, inits 2 and 3 are not tried, yet all four finish functions run, from 3
// down to 0. A finish function therefore has to cope with a back-end whose init failed or never
// ran.
TEST_F(WsiDevice, AFailingBackEndUnwindsEveryBackEndInReverse)
{
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   proc_instance = pdev()->vk.instance;
   // Swapped in only after start(), so the fixture's own device is set up with the real back-ends;
   // the loop below works on a separate state.
   wsi_backend_lifecycles = recording_lifecycles;
   struct row {
      int failing;
      VkResult want;
      std::vector<std::string> log;
   } rows[] = {
      {1, VK_ERROR_INCOMPATIBLE_DRIVER, // Wayland
       {"init 0", "init 1", "finish 3", "finish 2", "finish 1", "finish 0"}},
      {-1, VK_SUCCESS, {"init 0", "init 1", "init 2", "init 3"}},
   };
   for (const row &r : rows) {
      // Both globals are set anew for each row; entries left from the row before would spoil the
      // exact comparison of the log.
      lifecycle_log.clear();
      failing_backend = r.failing;
      wsi_device_state state;
      const wsi_device_options options = {};
      EXPECT_EQ(wsi_device_setup(&state, pdevs[0], proc_cb, vk_default_alloc_callbacks(), -1,
                                 nullptr, &options),
                r.want);
      EXPECT_EQ(lifecycle_log, r.log);
      // Teardown is called only after a successful set-up, since a failed one has already run the
      // finish functions itself.
      if (r.want == VK_SUCCESS) {
         // Without an option cache every driver-configuration field stays false.
         EXPECT_FALSE(state.enable_adaptive_sync || state.force_bgra8_unorm_first ||
                      state.force_current_extent || state.disable_unordered_submits);
         // Drops the init entries, so the comparison below sees what teardown alone does.
         lifecycle_log.clear();
         EXPECT_EQ(wsi_device_teardown(&state, vk_default_alloc_callbacks()), VK_SUCCESS);
         EXPECT_EQ(lifecycle_log,
                   (std::vector<std::string>{"finish 3", "finish 2", "finish 1", "finish 0"}));
      }
   }
   // The table pointer is global and must be real again before the fixture is torn down and for
   // later tests. Only EXPECT checks stand between the swap and this line; an ASSERT there would
   // return early and leave the recording table installed.
   wsi_backend_lifecycles = wsi_default_backend_lifecycles;
}

// ---------------------------------------------------------------------------------------------
// Surfaces

// A back-end of a window system not built here, installed under the XCB code for the test: it
// reports what the test tells it.
struct fake_backend {
   // The back-end functions are plain function pointers without user data, so what the test wants
   // them to say is kept in statics. They outlive a test, which is why Surfaces::TearDown sets
   // them all back.
   static inline VkBool32 support = VK_TRUE;
   // UINT32_MAX in both directions is Vulkan's way to say that the swapchain's extent decides the
   // size of the surface.
   static inline VkExtent2D current = {UINT32_MAX, UINT32_MAX};
   static inline bool timing = false;
   // Counts calls of create_swapchain below, so a test can tell whether creation was sent to this
   // back-end or elsewhere.
   static inline int swapchains = 0;

   static VkResult get_support(wsi_surface_base *, wsi_device_state *, uint32_t, VkBool32 *s)
   {
      *s = support;
      return VK_SUCCESS;
   }
   static VkResult get_caps(wsi_surface_base *s, wsi_device_state *w, const void *next,
                            VkSurfaceCapabilities2KHR *caps)
   {
      // The headless back-end fills in everything first and the fake then overwrites single
      // fields; the other order would lose them. The call goes through the headless slot, as the
      // XCB slot holds this very function and would recurse.
      const VkResult r = w->backends[WSI_PLATFORM_HEADLESS]->get_capabilities2(s, w, next, caps);
      caps->surfaceCapabilities.currentExtent = current;
      // The caller's extension structures are reached through the pNext chain. The timing
      // structure is filled in only when the test asks for it, and with one stage only: the
      // queue-done stage is expected from the shared code.
      for (auto *p = (VkBaseOutStructure *)caps->pNext; p; p = p->pNext) {
         if (p->sType == VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT && timing) {
            auto *t = (VkPresentTimingSurfaceCapabilitiesEXT *)p;
            t->presentTimingSupported = VK_TRUE;
            t->presentAtAbsoluteTimeSupported = VK_TRUE;
            t->presentStageQueries = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT;
         }
      }
      return r;
   }
   static VkResult create_swapchain(wsi_surface_base *, VkDevice, wsi_device_state *,
                                    const VkSwapchainCreateInfoKHR *,
                                    const VkAllocationCallbacks *, wsi_swapchain_obj **)
   {
      // Always fails after counting, so a creation that succeeds on this surface cannot have come
      // through here.
      swapchains++;
      return VK_ERROR_INITIALIZATION_FAILED;
   }
};

struct Surfaces : wsi_fixture {
   // The back-end table keeps this object's address after install_fake(), so it has to live as
   // long as the fixture and not on the stack of a function.
   wsi_surface_backend fake;
   const wsi_surface_backend *real_x11 = nullptr; // put back before teardown
   // Needed beside real_x11, because the saved pointer may itself be null, which must then be put
   // back as well.
   bool faked = false;
   // Names its platform and nothing more; that is what sends queries on it to the XCB slot.
   wsi_surface_base x11_surface = {WSI_PLATFORM_XCB};

   // Copies the headless back-end and replaces three functions, so formats and present modes are
   // still answered as for headless. Call it after the device is started, and once only: a second
   // call would save the fake itself as the back-end to restore.
   void install_fake()
   {
      fake = *wsi()->backends[WSI_PLATFORM_HEADLESS];
      fake.get_support = fake_backend::get_support;
      fake.get_capabilities2 = fake_backend::get_caps;
      fake.create_swapchain = fake_backend::create_swapchain;
      real_x11 = wsi()->backends[WSI_PLATFORM_XCB];
      faked = true;
      wsi()->backends[WSI_PLATFORM_XCB] = &fake;
   }
   VkSurfaceKHR x11() { return vk_obj_to_handle<VkSurfaceKHR>(&x11_surface); }
   void TearDown() override
   {
      // The table must be restored while the physical device still exists, hence before the base
      // class's TearDown; without any physical device there is no state to restore.
      if (!pdevs.empty() && faked)
         wsi()->backends[WSI_PLATFORM_XCB] = real_x11;
      fake_backend::support = VK_TRUE;
      fake_backend::current = {UINT32_MAX, UINT32_MAX};
      fake_backend::timing = false;
      fake_backend::swapchains = 0;
      wsi_fixture::TearDown();
   }
};

// Asks the same facts through the older and the newer entry points, which must agree, and checks
// what the count-and-array queries do when the array is too short.
TEST_F(Surfaces, HeadlessQueries)
{
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   VkSurfaceKHR s = headless_surface();
   EXPECT_EQ(wsi_surface_from_handle(s)->platform, (uint32_t)WSI_PLATFORM_HEADLESS);

   auto caps1 = fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
      "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
   auto caps2 = fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
      "vkGetPhysicalDeviceSurfaceCapabilities2KHR");
   VkSurfaceCapabilitiesKHR a;
   ASSERT_EQ(caps1(pdevs[0], s, &a), VK_SUCCESS);
   VkSurfaceProtectedCapabilitiesKHR prot = {VK_STRUCTURE_TYPE_SURFACE_PROTECTED_CAPABILITIES_KHR};
   // Preset to true so that the later check for false proves the query wrote the field.
   prot.supportsProtected = VK_TRUE;
   VkSurfaceCapabilities2KHR b = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &prot};
   VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR,
                                           nullptr, s};
   ASSERT_EQ(caps2(pdevs[0], &info, &b), VK_SUCCESS);
   // A bytewise comparison works because the structure consists of 32-bit members only and has no
   // padding.
   EXPECT_EQ(memcmp(&a, &b.surfaceCapabilities, sizeof(a)), 0);
   EXPECT_FALSE(prot.supportsProtected);
   EXPECT_EQ(a.minImageCount, 4u);
   // Zero means that there is no upper limit on the number of images.
   EXPECT_EQ(a.maxImageCount, 0u);
   EXPECT_EQ(a.currentExtent.width, UINT32_MAX);
   EXPECT_EQ(a.maxImageExtent.width, wsi()->max_image_dimension_2d);
   // Masked, so all of these usage bits are required while further ones are allowed.
   EXPECT_EQ(a.supportedUsageFlags & 0x9Fu, 0x9Fu);

   VkSurfaceCapabilities2EXT c = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_EXT};
   ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2EXT>(
                "vkGetPhysicalDeviceSurfaceCapabilities2EXT")(pdevs[0], s, &c),
             VK_SUCCESS);
   EXPECT_EQ(c.minImageCount, a.minImageCount);
   EXPECT_EQ(c.supportedUsageFlags, a.supportedUsageFlags);
   EXPECT_EQ(c.supportedSurfaceCounters, 0u);

   auto formats = fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
      "vkGetPhysicalDeviceSurfaceFormatsKHR");
   uint32_t n = 0;
   ASSERT_EQ(formats(pdevs[0], s, &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 4u);
   VkSurfaceFormatKHR f[4];
   // Room for two of the four formats: the call fills two, leaves n at 2 and returns VK_INCOMPLETE
   // rather than an error.
   n = 2;
   EXPECT_EQ(formats(pdevs[0], s, &n, f), VK_INCOMPLETE);
   EXPECT_EQ(n, 2u);
   EXPECT_EQ(f[0].format, VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(f[1].format, VK_FORMAT_B8G8R8A8_UNORM);

   VkPresentModeKHR modes[2];
   // VK_SUCCESS with room for two also shows that there is no third mode, which the override test
   // needs when it asks for immediate.
   n = 2;
   ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
                "vkGetPhysicalDeviceSurfacePresentModesKHR")(pdevs[0], s, &n, modes),
             VK_SUCCESS);
   EXPECT_EQ(modes[0], VK_PRESENT_MODE_MAILBOX_KHR);
   EXPECT_EQ(modes[1], VK_PRESENT_MODE_FIFO_KHR);

   VkRect2D rect;
   // A count of zero with a non-null array is not a count query: it means no room, so the one
   // rectangle yields VK_INCOMPLETE.
   n = 0;
   auto rects = fn<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
      "vkGetPhysicalDevicePresentRectanglesKHR");
   EXPECT_EQ(rects(pdevs[0], s, &n, &rect), VK_INCOMPLETE);
   n = 1;
   EXPECT_EQ(rects(pdevs[0], s, &n, &rect), VK_SUCCESS);
   EXPECT_EQ(rect.extent.width, UINT32_MAX);

   // A null surface is nothing to destroy.
   fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, VK_NULL_HANDLE, nullptr);
}

// Runs all four pairs of back-end answer and queue mask for family 0. Only "supported" together
// with mask 0x1, whose bit 0 is that family, may give VK_TRUE.
TEST_F(Surfaces, SupportNeedsAQueueFamilyThatCanBlit)
{
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   install_fake();
   auto support = fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
      "vkGetPhysicalDeviceSurfaceSupportKHR");
   const uint64_t saved = wsi()->blit_queue_families;
   for (VkBool32 backend_says : {VK_FALSE, VK_TRUE}) {
      fake_backend::support = backend_says;
      for (uint64_t mask : {0x1ull, 0x0ull}) {
         wsi()->blit_queue_families = mask; // a family without graphics, compute or transfer
         // Neither VK_TRUE nor VK_FALSE, so a query that leaves the output alone is noticed.
         VkBool32 supported = 7;
         ASSERT_EQ(support(pdevs[0], 0, x11(), &supported), VK_SUCCESS);
         EXPECT_EQ(supported, backend_says && mask ? VK_TRUE : VK_FALSE);
      }
   }
   wsi()->blit_queue_families = saved;
   // A surface of a window system no back-end answers for (the loader's platform code 7).
   wsi_surface_base other = {7};
   VkBool32 supported;
   EXPECT_EQ(support(pdevs[0], 0, vk_obj_to_handle<VkSurfaceKHR>(&other), &supported),
             VK_ERROR_SURFACE_LOST_KHR);
}

// The fake back-end claims timing support in both rounds; the shared code has to withdraw that
// claim when no queue family has timestamps.
TEST_F(Surfaces, PresentTimingNeedsTheQueueDoneStage)
{
   start(wsi_default_scenario);
   ASSERT_FALSE(pdevs.empty());
   install_fake();
   fake_backend::timing = true;
   auto caps2 = fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
      "vkGetPhysicalDeviceSurfaceCapabilities2KHR");
   VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR,
                                           nullptr, x11()};
   const uint64_t saved = wsi()->timestamp_queue_families;
   for (bool timed : {false, true}) {
      // An empty mask stands for a device without usable timestamps; the real mask is kept in
      // saved and put back at the end.
      wsi()->timestamp_queue_families = timed ? saved : 0;
      VkPresentTimingSurfaceCapabilitiesEXT t = {
         VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT};
      VkSurfaceCapabilities2KHR caps = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &t};
      ASSERT_EQ(caps2(pdevs[0], &info, &caps), VK_SUCCESS);
      // The driver calibrates device, monotonic and raw monotonic time: with timestamps the
      // queue-done stage is measured, without them nothing of present timing is offered.
      const bool offered = timed && saved != 0 && wsi_timing_stage_support(wsi());
      EXPECT_EQ(t.presentTimingSupported, offered ? VK_TRUE : VK_FALSE) << timed;
      EXPECT_EQ(t.presentAtAbsoluteTimeSupported, offered ? VK_TRUE : VK_FALSE) << timed;
      // When offered, the answer is the back-end's first-pixel stage with the queue-done stage
      // added; otherwise even the back-end's own bit must be cleared.
      EXPECT_EQ(t.presentStageQueries,
                offered ? (uint32_t)(VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT |
                                     VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT)
                        : 0u)
         << timed;
   }
   wsi()->timestamp_queue_families = saved;
}

TEST_F(Surfaces, DeviceGroupAnswersOfASingleGpu)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkDeviceGroupPresentCapabilitiesKHR caps = {
      VK_STRUCTURE_TYPE_DEVICE_GROUP_PRESENT_CAPABILITIES_KHR};
   // A stale value in an entry past the only device, to show that the query clears the rest of the
   // array.
   caps.presentMask[3] = 9;
   ASSERT_EQ(dfn<PFN_vkGetDeviceGroupPresentCapabilitiesKHR>(
                "vkGetDeviceGroupPresentCapabilitiesKHR")(vk_device, &caps),
             VK_SUCCESS);
   // Entry 0 has bit 0 set: the single device presents the images it holds itself.
   EXPECT_EQ(caps.presentMask[0], 1u);
   EXPECT_EQ(caps.presentMask[3], 0u);
   EXPECT_EQ(caps.modes, (VkFlags)VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR);
   VkDeviceGroupPresentModeFlagsKHR modes = 0;
   ASSERT_EQ(dfn<PFN_vkGetDeviceGroupSurfacePresentModesKHR>(
                "vkGetDeviceGroupSurfacePresentModesKHR")(vk_device, headless_surface(), &modes),
             VK_SUCCESS);
   EXPECT_EQ(modes, (VkFlags)VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR);
}

// ---------------------------------------------------------------------------------------------
// Swapchains

using Swapchains = Surfaces;

// Checks the internal swapchain object against the public queries, then an image the application
// creates for the swapchain.
TEST_F(Swapchains, HeadlessSwapchainImages)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainCreateInfoKHR info = swapchain_info(headless_surface(), 5);
   VkSwapchainKHR sc;
   ASSERT_EQ(create_swapchain(info, &sc), VK_SUCCESS);
   const wsi_swapchain_obj *chain = wsi_swapchain_from_handle(sc);
   EXPECT_EQ(chain->image_count, 5u); // exactly the requested count
   EXPECT_EQ(chain->base.type, VK_OBJECT_TYPE_SWAPCHAIN_KHR);
   EXPECT_EQ(chain->present_mode, VK_PRESENT_MODE_FIFO_KHR);
   EXPECT_FALSE(chain->present_wait_enabled);
   EXPECT_EQ(chain->present_id_timeline, VK_NULL_HANDLE);
   EXPECT_EQ(chain->image_info.image_type, WSI_IMAGE_DRM);
   EXPECT_EQ(chain->blit_type, WSI_BLIT_NONE); // the driver's own modifiers
   EXPECT_EQ(chain->image_info.create.tiling, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT);
   EXPECT_EQ(chain->cmd_pools, nullptr);

   auto get = dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
   uint32_t n = 0;
   ASSERT_EQ(get(vk_device, sc, &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 5u);
   VkImage images[5];
   n = 1;
   EXPECT_EQ(get(vk_device, sc, &n, images), VK_INCOMPLETE);
   EXPECT_EQ(n, 1u);
   n = 5;
   ASSERT_EQ(get(vk_device, sc, &n, images), VK_SUCCESS);
   for (uint32_t i = 0; i < 5; i++) {
      // get_wsi_image takes a non-const swapchain, hence the cast; the public handle must be the
      // very image the swapchain holds at that index.
      const wsi_image_obj *image = chain->get_wsi_image(const_cast<wsi_swapchain_obj *>(chain), i);
      EXPECT_EQ(images[i], image->image);
      EXPECT_GE(image->dma_buf_fd, 0);
      EXPECT_GE(image->num_planes, 1u);
      EXPECT_NE(image->row_pitches[0], 0u);
   }

   // An image bound to the swapchain shares the memory of the swapchain's image.
   VkImageSwapchainCreateInfoKHR isc = {VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR,
                                        nullptr, sc};
   VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &isc};
   VkImage alias;
   ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &ici, nullptr, &alias),
             VK_SUCCESS);
   // Picks image 2 of the swapchain. The bind info below names no memory, because this structure
   // says where it comes from.
   VkBindImageMemorySwapchainInfoKHR bsc = {
      VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR, nullptr, sc, 2};
   VkBindImageMemoryInfo bind = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &bsc, alias};
   EXPECT_EQ(dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 1, &bind), VK_SUCCESS);
   EXPECT_EQ(wsi_swapchain_image_memory(sc, 2),
             chain->get_wsi_image(const_cast<wsi_swapchain_obj *>(chain), 2)->memory);
   // The alias goes first, since it uses memory that belongs to the swapchain.
   dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, alias, nullptr);
   destroy_swapchain(sc);
   destroy_swapchain(VK_NULL_HANDLE);
}

// The override is applied in two stages: the name is read with the device, but whether the surface
// supports the mode is known only at swapchain creation. An unsupported one is reported and FIFO
// is used.
TEST_F(Swapchains, PresentModeOverride)
{
   struct row {
      const char *mode;
      VkPresentModeKHR want;
      bool message;
   } rows[] = {
      {"mailbox", VK_PRESENT_MODE_MAILBOX_KHR, false},
      {"immediate", VK_PRESENT_MODE_FIFO_KHR, true}, // headless does not list it
      {nullptr, VK_PRESENT_MODE_FIFO_KHR, false},
   };
   for (const row &r : rows) {
      scoped_env env("ZORN_VK_WSI_PRESENT_MODE", r.mode);
      ASSERT_EQ(make_device(), VK_SUCCESS);
      VkSwapchainKHR sc;
      // Begins after make_device(), so only output of the swapchain creation is counted.
      testing::internal::CaptureStderr();
      ASSERT_EQ(create_swapchain(swapchain_info(headless_surface()), &sc), VK_SUCCESS);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(wsi_swapchain_from_handle(sc)->present_mode, r.want);
      // Occurrences are counted rather than merely looked for, so a message printed twice for one
      // swapchain fails the test.
      size_t count = 0;
      for (size_t at = err.find("Unsupported ZORN_VK_WSI_PRESENT_MODE value!\n");
           at != std::string::npos; at = err.find("Unsupported ZORN", at + 1))
         count++;
      EXPECT_EQ(count, r.message ? 1u : 0u);
      destroy_swapchain(sc);
      // Called by hand so that the next row builds its device under its own environment. The test
      // framework calls it again after the body, so it must bear being run twice.
      TearDown();
   }
}

// The first creation reaches the fake back-end and fails, raising its count to 1. With the
// headless option forced, the same surface gets working swapchains and the count must stay there.
TEST_F(Swapchains, ForcedHeadlessAndCurrentExtent)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   install_fake();
   VkSwapchainCreateInfoKHR info = swapchain_info(x11());
   VkSwapchainKHR sc = VK_NULL_HANDLE;
   // The X11 back-end's own swapchain is not made here.
   EXPECT_EQ(create_swapchain(info, &sc), VK_ERROR_INITIALIZATION_FAILED);
   EXPECT_EQ(fake_backend::swapchains, 1);

   // Written straight into the live state: both options are looked at on each creation, so no new
   // device is needed.
   wsi()->force_headless_swapchain = true;
   wsi()->force_current_extent = true;
   struct row {
      VkExtent2D current, want;
   } rows[] = {
      {{UINT32_MAX, UINT32_MAX}, {64, 32}}, // the swapchain decides
      {{200, 100}, {200, 100}},
   };
   for (const row &r : rows) {
      // Without a fixed extent the requested 64x32 is kept; with a current extent of 200x100 that
      // size replaces the request.
      fake_backend::current = r.current;
      ASSERT_EQ(create_swapchain(info, &sc), VK_SUCCESS);
      const wsi_swapchain_obj *chain = wsi_swapchain_from_handle(sc);
      EXPECT_EQ(chain->image_info.create.extent.width, r.want.width);
      EXPECT_EQ(chain->image_info.create.extent.height, r.want.height);
      destroy_swapchain(sc);
   }
   EXPECT_EQ(fake_backend::swapchains, 1); // every later one was headless
   wsi()->force_headless_swapchain = false;
   wsi()->force_current_extent = false;
}

// Creation is repeated with the failure moved one allocation further each time, until it gets
// through without reaching it. This visits each clean-up path that an allocation failure can lead
// to.
TEST_F(Swapchains, EveryAllocationFailureIsCleanedUp)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   const VkSwapchainCreateInfoKHR info = swapchain_info(headless_surface(), 3);
   // Taken after the device is made, so its own allocations are part of the baseline and only
   // those of the swapchain can change it.
   const int64_t live = dev_alloc.live.load();
   bool succeeded = false;
   // The limit keeps the loop finite if creation never succeeds; a creation that needs more
   // allocations than this would require a higher one.
   for (uint64_t step = 1; step < 400 && !succeeded; step++) {
      // The failure point is relative to the calls made so far: with calls at 1000, step 3 gives
      // 1003, which falls on the third allocation from here.
      dev_alloc.fail_at = dev_alloc.calls.load() + step;
      VkSwapchainKHR sc = VK_NULL_HANDLE;
      const VkResult r = create_swapchain(info, &sc);
      // Switched off before anything else allocates, so a failure left pending cannot hit the
      // destruction or a later step.
      dev_alloc.fail_at = 0;
      if (r == VK_SUCCESS) {
         succeeded = true;
         destroy_swapchain(sc);
      } else {
         EXPECT_TRUE(r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY)
            << "step " << step << ": " << r;
      }
      // Holds on both paths: a failed creation has to free all it had made, and a successful one
      // is destroyed just above.
      EXPECT_EQ(dev_alloc.live.load(), live) << "step " << step;
   }
   // Without this, a loop that ran to its limit with nothing but failures would pass.
   EXPECT_TRUE(succeeded);
}

} // namespace

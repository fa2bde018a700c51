// The runtime instance: the extension tables, setup from a create info, teardown, and the
// enumeration of physical devices over simulated DRM devices.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core_records.h"
#include "korva/sim/korva_sim.h"
#include "compiler/ir/glsl_types.h"

#include <xf86drm.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Extension tables

TEST(ExtensionTables, InstanceRowsAreTheRegistryOrderWithTheirSpecVersions)
{
   // KHR by name, then EXT by name, then the others by name.
   const std::vector<std::pair<const char *, uint32_t>> expected = {
      {"VK_KHR_android_surface", 6}, {"VK_KHR_device_group_creation", 1},
      {"VK_KHR_display", 23}, {"VK_KHR_external_fence_capabilities", 1},
      {"VK_KHR_external_memory_capabilities", 1}, {"VK_KHR_external_semaphore_capabilities", 1},
      {"VK_KHR_get_display_properties2", 1}, {"VK_KHR_get_physical_device_properties2", 2},
      {"VK_KHR_get_surface_capabilities2", 1}, {"VK_KHR_portability_enumeration", 1},
      {"VK_KHR_surface", 25}, {"VK_KHR_surface_maintenance1", 1},
      {"VK_KHR_surface_protected_capabilities", 1}, {"VK_KHR_wayland_surface", 6},
      {"VK_KHR_win32_surface", 6}, {"VK_KHR_xcb_surface", 6}, {"VK_KHR_xlib_surface", 6},
      {"VK_EXT_acquire_drm_display", 1}, {"VK_EXT_acquire_xlib_display", 1},
      {"VK_EXT_debug_report", 10}, {"VK_EXT_debug_utils", 2}, {"VK_EXT_direct_mode_display", 1},
      {"VK_EXT_directfb_surface", 1}, {"VK_EXT_display_surface_counter", 1},
      {"VK_EXT_headless_surface", 1}, {"VK_EXT_layer_settings", 2}, {"VK_EXT_metal_surface", 1},
      {"VK_EXT_surface_maintenance1", 1}, {"VK_EXT_swapchain_colorspace", 5},
      {"VK_EXT_validation_features", 6}, {"VK_EXT_validation_flags", 3},
      {"VK_FUCHSIA_imagepipe_surface", 1}, {"VK_GGP_stream_descriptor_surface", 1},
      {"VK_GOOGLE_surfaceless_query", 2}, {"VK_LUNARG_direct_driver_loading", 1},
      {"VK_MVK_ios_surface", 3}, {"VK_MVK_macos_surface", 3}, {"VK_NN_vi_surface", 1},
      {"VK_NV_display_stereo", 1}, {"VK_NV_external_memory_capabilities", 1},
      {"VK_OHOS_surface", 1}, {"VK_QNX_screen_surface", 1}, {"VK_SEC_ubm_surface", 1},
   };
   // An assertion rather than an expectation, because the loop below indexes the expected list up
   // to the table's count and would run past its end if the list were shorter.
   ASSERT_EQ(expected.size(), VK_INSTANCE_EXTENSION_COUNT);
   // Row numbers matter beyond listing: the supported and enabled flags are arrays indexed by row.
   // So the name, the spec version and the lookup by name all have to agree on the same position.
   for (uint32_t i = 0; i < VK_INSTANCE_EXTENSION_COUNT; i++) {
      EXPECT_STREQ(vk_instance_extension_table[i].extensionName, expected[i].first) << i;
      EXPECT_EQ(vk_instance_extension_table[i].specVersion, expected[i].second) << i;
      EXPECT_EQ(vk_instance_extension_row(expected[i].first), (int32_t)i);
   }
}

// Code that uses a fixed row number breaks silently when an extension is inserted ahead of it.
// These positions and the row constants catch such a shift.
TEST(ExtensionTables, DeviceRowsTheRuntimeReadsByPosition)
{
   EXPECT_EQ(VK_DEVICE_EXTENSION_COUNT, 423u);
   const std::pair<uint32_t, const char *> rows[] = {
      {5, "VK_KHR_calibrated_timestamps"},
      {137, "VK_EXT_calibrated_timestamps"},
      {216, "VK_EXT_present_timing"},
   };
   for (const auto &[row, name] : rows) {
      EXPECT_STREQ(vk_device_extension_table[row].extensionName, name);
      EXPECT_EQ(vk_device_extension_row(name), (int32_t)row);
   }
   EXPECT_EQ(VK_DEVICE_EXTENSION_ROW_KHR_calibrated_timestamps, 5u);
   EXPECT_EQ(VK_DEVICE_EXTENSION_ROW_EXT_present_timing, 216u);
   // Byte order: VK_AMDX_ comes before VK_AMD_ among the other vendors.
   EXPECT_LT(vk_device_extension_row("VK_AMDX_shader_enqueue"),
             vk_device_extension_row("VK_AMD_buffer_marker"));
   // Every row is found under its own name, and only there.
   for (uint32_t i = 0; i < VK_DEVICE_EXTENSION_COUNT; i++)
      ASSERT_EQ(vk_device_extension_row(vk_device_extension_table[i].extensionName), (int32_t)i);
}

// The lookup needs an exact match: a name cut short, a name with an extra character and a name in
// lower case all give -1. An instance extension is not found in the device table, nor a device
// extension in the instance table.
TEST(ExtensionTables, NamesOutsideTheTablesAreNotFound)
{
   for (const char *name : {"", "VK_KHR_surfac", "VK_KHR_surface2", "vk_khr_surface",
                            "VK_KHR_swapchain"}) {
      EXPECT_EQ(vk_instance_extension_row(name), -1) << name;
   }
   // A null name counts as not found and does not have to be filtered out by the caller.
   EXPECT_EQ(vk_instance_extension_row(nullptr), -1);
   EXPECT_GE(vk_device_extension_row("VK_KHR_swapchain"), 0);
   EXPECT_EQ(vk_device_extension_row("VK_KHR_surface"), -1);
}

TEST(ExtensionTables, ListingFollowsTheCountAndArrayRule)
{
   const auto supported = instance_ext_flags({"VK_KHR_surface", "VK_EXT_debug_utils",
                                              "VK_KHR_xcb_surface"});
   // Starts at a wrong value so that the call has to overwrite it; with a null array the incoming
   // count carries no meaning.
   uint32_t count = 99;
   EXPECT_EQ(vk_instance_list_extensions(supported.data(), &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(count, 3u);

   VkExtensionProperties props[3] = {};
   // An array with room for none is not the same as a null array: the call reports VK_INCOMPLETE
   // and a count of 0 instead of the total.
   count = 0;
   EXPECT_EQ(vk_instance_list_extensions(supported.data(), &count, props), VK_INCOMPLETE);
   EXPECT_EQ(count, 0u);

   // Room for two of the three: the call fills both, keeps the count at 2 and says VK_INCOMPLETE.
   // With room for three it succeeds.
   count = 2;
   EXPECT_EQ(vk_instance_list_extensions(supported.data(), &count, props), VK_INCOMPLETE);
   ASSERT_EQ(count, 2u);
   // Table order, not the order they were named in.
   EXPECT_STREQ(props[0].extensionName, "VK_KHR_surface");
   EXPECT_STREQ(props[1].extensionName, "VK_KHR_xcb_surface");

   count = 3;
   EXPECT_EQ(vk_instance_list_extensions(supported.data(), &count, props), VK_SUCCESS);
   ASSERT_EQ(count, 3u);
   // Named second in the request but listed last, since the table puts the KHR rows ahead of the
   // EXT rows.
   EXPECT_STREQ(props[2].extensionName, "VK_EXT_debug_utils");
   EXPECT_EQ(props[2].specVersion, 2u);
}

// ---------------------------------------------------------------------------------------------
// Setup and teardown

TEST(InstanceSetup, ApplicationInfoAndVersions)
{
   // A missing application info and an apiVersion of 0 both have to end up as 1.0. A version with
   // a patch number, such as 1.3.250, is kept whole and not rounded to 1.3.0.
   struct row {
      bool app_info;
      uint32_t api;
      uint32_t expected;
   } rows[] = {
      {false, 0, VK_API_VERSION_1_0},
      {true, 0, VK_API_VERSION_1_0},
      {true, VK_API_VERSION_1_2, VK_API_VERSION_1_2},
      {true, VK_MAKE_API_VERSION(0, 1, 3, 250), VK_MAKE_API_VERSION(0, 1, 3, 250)},
   };
   for (const row &r : rows) {
      // Built inside the loop so that each row starts from an instance with nothing left from the
      // row before.
      setup_instance inst;
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.pApplicationName = "named";
      app.applicationVersion = 7;
      app.engineVersion = 9;
      app.apiVersion = r.api;
      VkInstanceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      info.pApplicationInfo = r.app_info ? &app : nullptr;
      ASSERT_EQ(inst.create_from(&info), VK_SUCCESS);
      EXPECT_EQ(inst.get()->api_version, r.expected);
      if (r.app_info) {
         EXPECT_STREQ(inst.get()->app_name, "named");
         // pEngineName was left null above, and that must stay a null name rather than become an
         // empty string.
         EXPECT_EQ(inst.get()->engine_name, nullptr);
         EXPECT_EQ(inst.get()->app_version, 7u);
         EXPECT_EQ(inst.get()->engine_version, 9u);
      } else {
         EXPECT_EQ(inst.get()->app_name, nullptr);
      }
   }
}

// With no application info the instance counts as 1.0. vkGetPhysicalDeviceProperties2 became core
// in 1.1 and no extension is enabled, so its lookup gives null, while the 1.0 query is still
// found.
TEST(InstanceSetup, WithoutApplicationInfoTheVersionGatesLookups)
{
   setup_instance inst;
   VkInstanceCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
   ASSERT_EQ(inst.create_from(&info), VK_SUCCESS);
   vk_instance_entry_table globals = {};
   EXPECT_EQ(vk_instance_lookup_proc(inst.get(), &globals, "vkGetPhysicalDeviceProperties2"),
             nullptr);
   EXPECT_NE(vk_instance_lookup_proc(inst.get(), &globals, "vkGetPhysicalDeviceProperties"),
             nullptr);
   // The generic enumeration fills the driver's empty slot.
   EXPECT_EQ(inst.get()->dispatch.slots[VK_INSTANCE_SLOT_EnumeratePhysicalDevices],
             (PFN_vkVoidFunction)vk_generic_EnumeratePhysicalDevices);
}

TEST(InstanceSetup, AOneZeroDriverRefusesLaterVersionsWithoutAReport)
{
   // The patch number plays no part in the refusal: 1.0.61 is accepted by a 1.0 driver, and 1.1 is
   // the first version refused.
   struct row {
      uint32_t api;
      VkResult expected;
   } rows[] = {
      {VK_API_VERSION_1_0, VK_SUCCESS},
      {VK_MAKE_API_VERSION(0, 1, 0, 61), VK_SUCCESS},
      {VK_API_VERSION_1_1, VK_ERROR_INCOMPATIBLE_DRIVER},
      {VK_API_VERSION_1_3, VK_ERROR_INCOMPATIBLE_DRIVER},
   };
   for (const row &r : rows) {
      setup_instance inst;
      inst.dispatch = {}; // no vkEnumerateInstanceVersion: a 1.0 driver
      messenger_recorder rec;
      auto chained = rec.create_info(0x1111, 0x7);
      EXPECT_EQ(inst.create(r.api, {}, &chained), r.expected);
      // A messenger is chained and would have recorded a report, so an empty list shows that this
      // refusal is made through the result alone.
      EXPECT_TRUE(rec.messages.empty());
      if (r.expected != VK_SUCCESS) {
         EXPECT_EQ(inst.alloc.live, 0); // names and messenger released
      }
   }
}

TEST(InstanceSetup, UnsupportedOrUnknownExtensionsAreRefusedAndReported)
{
   // The first name has a row in the table but is not supported by this driver; the second has no
   // row at all. Both have to fail with the same error and the same wording.
   for (const char *name : {"VK_KHR_win32_surface", "VK_KHR_no_such_extension"}) {
      setup_instance inst;
      messenger_recorder rec;
      auto chained = rec.create_info(0x1111, 0x7);
      // The supported extension comes first, so the check has to get past it and report only the
      // second name. The chained messenger hears this even though setup fails.
      EXPECT_EQ(inst.create(VK_API_VERSION_1_3, {"VK_EXT_debug_utils", name}, &chained),
                VK_ERROR_EXTENSION_NOT_PRESENT);
      ASSERT_EQ(rec.messages.size(), 1u);
      EXPECT_EQ(rec.messages[0].text,
                std::string(name) + " not supported (VK_ERROR_EXTENSION_NOT_PRESENT)");
      // The pattern allows any subdirectory and any number after the colon, so moving the
      // reporting code within the runtime does not break the test.
      EXPECT_TRUE(std::regex_match(rec.messages[0].id_name,
                                   std::regex("src/vulkan/runtime/(.*/)?instance\\.cpp:[0-9]+")))
         << rec.messages[0].id_name;
      EXPECT_EQ(inst.alloc.live, 0);
   }
}

TEST(InstanceSetup, EnabledExtensionsSetTheirRows)
{
   setup_instance inst;
   ASSERT_EQ(inst.create(VK_API_VERSION_1_3, {"VK_EXT_debug_report", "VK_EXT_debug_utils"}),
             VK_SUCCESS);
   // Summing the flags gives the number of enabled rows as long as each is 0 or 1. A sum of 2
   // together with the two named rows being set means that no other row is.
   uint32_t enabled = 0;
   for (uint8_t f : inst.get()->enabled_extensions)
      enabled += f;
   EXPECT_EQ(enabled, 2u);
   EXPECT_TRUE(inst.get()->enabled_extensions[VK_INSTANCE_EXTENSION_ROW_EXT_debug_report]);
   EXPECT_TRUE(inst.get()->enabled_extensions[VK_INSTANCE_EXTENSION_ROW_EXT_debug_utils]);
   // Compares addresses, not contents: the instance keeps the caller's pointer, so the supported
   // table has to live as long as the instance does.
   EXPECT_EQ(inst.get()->supported_extensions, inst.supported.data());
}

TEST(InstanceSetup, ChainedMessengersAreMadeInOrderAndHearTheSetup)
{
   call_order order;
   messenger_recorder a{"a", &order}, b{"b", &order};
   auto ia = a.create_info(0x1111, 0x7);
   auto ib = b.create_info(0x1111, 0x7);
   VkDebugReportCallbackCreateInfoEXT unrelated = {};
   unrelated.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
   // A structure of another type sits between the two messenger infos. The walk has to skip it and
   // still reach the second one.
   ia.pNext = &unrelated;
   unrelated.pNext = &ib;
   {
      // Asks for an extension that is refused, only to cause one report during setup. Both
      // recorders write into the same order list, which shows that a hears it before b and that
      // each hears it once.
      setup_instance inst;
      EXPECT_EQ(inst.create(VK_API_VERSION_1_3, {"VK_KHR_surface"}, &ia),
                VK_ERROR_EXTENSION_NOT_PRESENT);
      EXPECT_EQ(order.names, (std::vector<std::string>{"a", "b"}));
   }
   {
      setup_instance inst;
      ASSERT_EQ(inst.create(VK_API_VERSION_1_3, {}, &ia), VK_SUCCESS);
      std::vector<const vk_debug_utils_messenger_obj *> made;
      // The list holds the messengers in chain order. The user data is the address of the
      // recorder, which tells the two apart.
      vk_list_foreach(&inst.get()->creation_messengers, vk_debug_utils_messenger_obj, link, m)
         made.push_back(m);
      ASSERT_EQ(made.size(), 2u);
      EXPECT_EQ(made[0]->user_data, &a);
      EXPECT_EQ(made[1]->user_data, &b);
      EXPECT_EQ(made[0]->base.type, VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT);
      EXPECT_EQ(made[0]->base.instance, inst.get());
   }
}

// The second messenger cannot be allocated. Setup has to release the first one again before it
// returns, or the live count would stay above 0.
TEST(InstanceSetup, OutOfMemoryForAChainedMessenger)
{
   messenger_recorder a, b;
   auto ia = a.create_info(0x1111, 0x7);
   auto ib = b.create_info(0x1111, 0x7);
   ia.pNext = &ib;
   setup_instance inst;
   inst.alloc.fail_after = 1; // the first messenger, then nothing
   EXPECT_EQ(inst.create(VK_API_VERSION_1_3, {}, &ia), VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(inst.alloc.live, 0);
}

// No allocation succeeds here, yet setup does. Code that reads app_name or engine_name must
// therefore cope with null even when the application gave names.
TEST(InstanceSetup, NameCopiesThatFailAreNoFailure)
{
   setup_instance inst;
   inst.alloc.fail_after = 0;
   ASSERT_EQ(inst.create(VK_API_VERSION_1_3), VK_SUCCESS);
   EXPECT_EQ(inst.get()->app_name, nullptr);
   EXPECT_EQ(inst.get()->engine_name, nullptr);
}

TEST(InstanceSetup, TeardownFreesMessengersLeftRegisteredAndTheTypeCacheReference)
{
   // Read before the instance exists and compared relative to that, because the count is shared by
   // the whole process and need not start at 0.
   const uint32_t users = glsl_type_cache_users();
   messenger_recorder chained_rec, persistent_rec;
   auto chained = chained_rec.create_info(0x1111, 0x7);
   {
      setup_instance inst;
      ASSERT_EQ(inst.create(VK_API_VERSION_1_3, {}, &chained), VK_SUCCESS);
      EXPECT_EQ(glsl_type_cache_users(), users + 1);
      const auto info = persistent_rec.create_info(0x1111, 0x7);
      VkDebugUtilsMessengerEXT m;
      // Deliberately never destroyed by the test. Teardown has to free it along with the chained
      // one for the live count to reach 0.
      ASSERT_EQ(vk_generic_CreateDebugUtilsMessengerEXT(inst.handle(), &info, nullptr, &m),
                VK_SUCCESS);
      vk_instance_teardown(inst.get());
      // Keeps the wrapper from tearing the instance down a second time when it goes out of scope.
      inst.result = VK_ERROR_UNKNOWN; // already torn down
      EXPECT_EQ(inst.alloc.live, 0);
   }
   EXPECT_EQ(glsl_type_cache_users(), users);
}

TEST(InstanceSetup, TraceSettingsFromTheEnvironment)
{
   // The last row shows two rules. A name in the trace list that is not known is ignored, so
   // "rmv,other" still gives the rmv mode. Per-submit tracing wins over the other triggers: the
   // frame stays at -1 and the trigger at null although both variables are set.
   struct row {
      const char *trace, *per_submit, *frame, *trigger;
      uint64_t modes;
      uint8_t per;
      int32_t frame_value;
      const char *trigger_value;
   } rows[] = {
      {nullptr, nullptr, nullptr, nullptr, 0, 0, -1, nullptr},
      {"rmv", nullptr, "12", "/tmp/trigger", VK_TRACE_MODE_RMV, 0, 12, "/tmp/trigger"},
      {"rmv,other", "true", "12", "/tmp/trigger", VK_TRACE_MODE_RMV, 1, -1, nullptr},
   };
   const char *names[] = {"ZORN_VK_TRACE", "ZORN_VK_TRACE_PER_SUBMIT", "ZORN_VK_TRACE_FRAME",
                          "ZORN_VK_TRACE_TRIGGER"};
   for (const row &r : rows) {
      const char *values[] = {r.trace, r.per_submit, r.frame, r.trigger};
      // The environment belongs to the process, so all four variables are either set or removed
      // for each row; a value from the previous row would otherwise carry over. This has to happen
      // before create(), which reads them.
      for (int i = 0; i < 4; i++) {
         if (values[i])
            setenv(names[i], values[i], 1);
         else
            unsetenv(names[i]);
      }
      setup_instance inst;
      ASSERT_EQ(inst.create(), VK_SUCCESS);
      EXPECT_EQ(inst.get()->trace_modes, r.modes);
      EXPECT_EQ(inst.get()->trace_per_submit, r.per);
      EXPECT_EQ(inst.get()->trace_frame, r.frame_value);
      if (r.trigger_value) {
         EXPECT_STREQ(inst.get()->trace_trigger, r.trigger_value);
      } else {
         EXPECT_EQ(inst.get()->trace_trigger, nullptr);
      }
   }
   // Later tests in the same process also create instances and would pick these values up.
   for (const char *n : names)
      unsetenv(n);
}

// ---------------------------------------------------------------------------------------------
// Physical-device enumeration over simulated DRM devices

// A driver's try-create hook that takes the devices of one PCI device id and refuses the
// rest; it can be told to fail on the nth device it sees.
struct fake_probe {
   // The hooks are plain function pointers without a user argument, so the probe keeps its state
   // in static members. That state outlives a test, which is why a test calls reset() before it
   // enumerates.
   static inline int calls = 0;
   static inline int fail_on = -1; // 0-based index of the call that fails
   static inline VkResult failure = VK_ERROR_OUT_OF_HOST_MEMORY;
   static inline uint16_t take_device_id = 0;
   static inline int destroyed = 0;

   // Tests load their scenario first, since the id they pass in is looked up among the simulated
   // devices of that moment.
   static void reset(uint16_t device_id)
   {
      calls = 0;
      fail_on = -1;
      failure = VK_ERROR_OUT_OF_HOST_MEMORY;
      take_device_id = device_id;
      destroyed = 0;
   }

   // Gives the walk the three answers it must tell apart: a real failure, which stops it;
   // VK_ERROR_INCOMPATIBLE_DRIVER, which means the device belongs to someone else and is skipped;
   // and success with a new object.
   static VkResult try_create(vk_instance_obj *instance, _drmDevice *drm,
                              vk_physical_device_obj **out)
   {
      // Taken before the increment, so the first call is 0 and fail_on = 2 hits the third device.
      // Refused devices count as well.
      const int call = calls++;
      if (call == fail_on)
         return failure;
      // The bus type is tested first because deviceinfo is a union in libdrm, and its pci member
      // is valid only for a PCI device.
      if (drm->bustype != DRM_BUS_PCI || drm->deviceinfo.pci->device_id != take_device_id)
         return VK_ERROR_INCOMPATIBLE_DRIVER;
      auto *pdev = (vk_physical_device_obj *)calloc(1, sizeof(vk_physical_device_obj));
      vk_physdev_dispatch_table dispatch = {};
      vk_physical_device_setup(pdev, instance, nullptr, nullptr, nullptr, &dispatch);
      // Lets the tests tell from a listed handle which simulated device it was made for.
      pdev->properties.deviceID = drm->deviceinfo.pci->device_id;
      *out = pdev;
      return VK_SUCCESS;
   }

   // The counterpart of try_create: teardown has to run while the memory is still there, and free
   // matches the calloc. The counter shows how many devices a failed walk gave back.
   static void destroy(vk_physical_device_obj *pdev)
   {
      destroyed++;
      vk_physical_device_teardown(pdev);
      free(pdev);
   }
};

class Enumeration : public ::testing::Test {
 protected:
   setup_instance inst;

   void scenario(const std::string &text)
   {
      std::string error;
      // A fatal assertion in a helper leaves only the helper. The calling test is marked as failed
      // but runs on.
      ASSERT_TRUE(korva_sim_load_scenario(text, &error)) << error;
   }

   void SetUp() override
   {
      ASSERT_EQ(inst.create(), VK_SUCCESS);
      // Installed before any enumeration, because a completed walk is remembered and hooks set
      // after it would not be asked.
      inst.get()->physical_devices.try_create_for_drm = fake_probe::try_create;
      inst.get()->physical_devices.destroy = fake_probe::destroy;
   }

   // Asks for the count alone. On a fresh instance this is also the call that walks the devices.
   uint32_t count()
   {
      uint32_t n = 0;
      EXPECT_EQ(vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, nullptr), VK_SUCCESS);
      return n;
   }
};

// Two simulated GPUs of different PCI ids, and one of them twice.
const char *const kThreeDevices = "[device]\ndescription = tfl_gt2\n"
                                  "[device]\ndescription = mgt_gt1\n"
                                  "[device]\ndescription = tfl_gt2\n";

// Looks the id up through libdrm, so the tests need no hard-coded PCI id for a simulated GPU.
// Returns 0 when the index is out of range or the device is not on the PCI bus.
uint16_t pci_id_of_render_node(int index)
{
   drmDevicePtr devices[8];
   // A negative result means an error. It then fails both the index test and the n > 0 test below,
   // so the array is neither read nor freed.
   const int n = drmGetDevices2(0, devices, 8);
   uint16_t id = 0;
   if (index < n && devices[index]->bustype == DRM_BUS_PCI)
      id = devices[index]->deviceinfo.pci->device_id;
   if (n > 0)
      drmFreeDevices(devices, n);
   return id;
}

TEST_F(Enumeration, NoDrmDeviceMeansNoDevicesAndNoSecondWalk)
{
   scenario("");
   fake_probe::reset(0);
   EXPECT_EQ(count(), 0u);
   EXPECT_EQ(count(), 0u);
   EXPECT_EQ(fake_probe::calls, 0);
   // An empty result is a result too. The flag has to be set even though the list is empty,
   // because an empty list alone cannot tell a finished walk from one that has not run.
   EXPECT_TRUE(inst.get()->physical_devices.enumerated);
}

// The wanted id belongs to the GPU that appears twice, so of the three probes two are taken and
// the one in the middle is refused, which gives a count of 2.
TEST_F(Enumeration, RefusedDevicesAreSkippedAndTheOthersListedInOrder)
{
   scenario(kThreeDevices);
   fake_probe::reset(pci_id_of_render_node(0));
   // An id of 0 would mean that the lookup found no PCI device, and the counts below would then
   // say nothing.
   ASSERT_NE(fake_probe::take_device_id, 0);
   EXPECT_EQ(count(), 2u);
   EXPECT_EQ(fake_probe::calls, 3);
   EXPECT_EQ(count(), 2u);
   EXPECT_EQ(fake_probe::calls, 3); // only the first call walks

   // The same count rule as for the extension lists: room for 0 or 1 gives VK_INCOMPLETE, and room
   // for 3 succeeds with the count lowered to 2.
   VkPhysicalDevice handles[3] = {};
   uint32_t n = 0;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, handles), VK_INCOMPLETE);
   EXPECT_EQ(n, 0u);
   n = 1;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, handles), VK_INCOMPLETE);
   EXPECT_EQ(n, 1u);
   n = 3;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, handles), VK_SUCCESS);
   ASSERT_EQ(n, 2u);
   for (uint32_t i = 0; i < n; i++) {
      const auto *pdev = vk_physical_device_from_handle(handles[i]);
      // A device the application holds a handle to has to be marked visible.
      EXPECT_TRUE(pdev->base.client_visible);
      EXPECT_EQ(pdev->properties.deviceID, fake_probe::take_device_id);
      EXPECT_EQ(pdev->instance, inst.get());
   }
}

TEST_F(Enumeration, AFailingProbeLeavesNothingAndTheNextCallProbesAgain)
{
   scenario(kThreeDevices);
   fake_probe::reset(pci_id_of_render_node(0));
   // The first device is taken, the second refused, and the third fails. The walk must then
   // destroy the one it had already made and leave the list empty and the enumerated flag clear.
   fake_probe::fail_on = 2; // the third device, after one was taken
   uint32_t n = 0;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, nullptr),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(fake_probe::destroyed, 1);
   EXPECT_TRUE(vk_list_is_empty(&inst.get()->physical_devices.list));
   EXPECT_FALSE(inst.get()->physical_devices.enumerated);

   fake_probe::fail_on = -1;
   EXPECT_EQ(count(), 2u);
   // Three probes from the failed walk and three from the repeat: after a failure the walk starts
   // over from the first device and does not resume where it stopped.
   EXPECT_EQ(fake_probe::calls, 6);
}

TEST_F(Enumeration, GroupsHoldOneDeviceEach)
{
   scenario(kThreeDevices);
   fake_probe::reset(pci_id_of_render_node(0));
   VkPhysicalDeviceGroupProperties groups[3];
   for (auto &g : groups) {
      // Filling the memory with a pattern shows which fields the call writes: a field it forgot
      // would still read 0xAB bytes instead of a plausible zero.
      memset(&g, 0xAB, sizeof(g));
      g.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
      g.pNext = &groups[2]; // any value: left as the application set it
   }
   uint32_t n = 0;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDeviceGroups(inst.handle(), &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 2u);
   n = 1;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDeviceGroups(inst.handle(), &n, groups), VK_INCOMPLETE);
   EXPECT_EQ(n, 1u);
   n = 3;
   EXPECT_EQ(vk_generic_EnumeratePhysicalDeviceGroups(inst.handle(), &n, groups), VK_SUCCESS);
   ASSERT_EQ(n, 2u);
   VkPhysicalDevice handles[2];
   n = 2;
   ASSERT_EQ(vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, handles), VK_SUCCESS);
   for (uint32_t i = 0; i < 2; i++) {
      EXPECT_EQ(groups[i].sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES);
      EXPECT_EQ(groups[i].pNext, &groups[2]);
      EXPECT_EQ(groups[i].physicalDeviceCount, 1u);
      EXPECT_EQ(groups[i].physicalDevices[0], handles[i]);
      // The unused slots have to be written as null; they held the fill pattern before the call.
      for (uint32_t j = 1; j < VK_MAX_DEVICE_GROUP_SIZE; j++)
         EXPECT_EQ(groups[i].physicalDevices[j], nullptr);
      EXPECT_EQ(groups[i].subsetAllocation, VK_FALSE);
   }
   EXPECT_EQ(groups[2].physicalDeviceCount, 0xABABABABu); // untouched
}

// The first call builds the list, so several first calls at once have to be serialized by the
// runtime. Three probes in total mean that one thread walked and the other seven waited for or
// reused its result.
TEST_F(Enumeration, ConcurrentFirstCallsMakeTheDevicesOnce)
{
   scenario(kThreeDevices);
   fake_probe::reset(pci_id_of_render_node(0));
   std::atomic<int> two{0};
   std::vector<std::thread> threads;
   // The threads only add to an atomic, and the expectations run after the join. The join also
   // keeps the captured locals alive for as long as any thread uses them.
   for (int i = 0; i < 8; i++)
      threads.emplace_back([&] {
         uint32_t n = 0;
         if (vk_generic_EnumeratePhysicalDevices(inst.handle(), &n, nullptr) == VK_SUCCESS &&
             n == 2)
            two++;
      });
   for (auto &t : threads)
      t.join();
   EXPECT_EQ(two.load(), 8);
   EXPECT_EQ(fake_probe::calls, 3);
}

TEST_F(Enumeration, AnEnumerateHookGoesFirstAndCanHandOverToTheWalk)
{
   scenario(kThreeDevices);
   fake_probe::reset(pci_id_of_render_node(0));
   static int hook_calls;
   // A static is initialized once per process, so it is cleared here for the case that the test is
   // run repeatedly.
   hook_calls = 0;
   // The hook is a plain function pointer, so the lambda cannot capture; that is why the counter
   // is static. Returning VK_ERROR_INCOMPATIBLE_DRIVER hands over to the walk over DRM devices,
   // which then finds the usual two.
   inst.get()->physical_devices.enumerate = [](vk_instance_obj *) {
      hook_calls++;
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   };
   EXPECT_EQ(count(), 2u);
   EXPECT_EQ(hook_calls, 1);
   EXPECT_EQ(fake_probe::calls, 3);
}

TEST_F(Enumeration, WithoutHooksThereIsNothingToEnumerate)
{
   scenario(kThreeDevices);
   // Without a probe the three simulated devices cannot be turned into physical devices. That is a
   // successful, finished enumeration with no devices and not an error.
   inst.get()->physical_devices.try_create_for_drm = nullptr;
   EXPECT_EQ(count(), 0u);
   EXPECT_TRUE(inst.get()->physical_devices.enumerated);
}

} // namespace

// The driver instance: version, extensions, layers, options from the configuration files and
// the environment, and QUARN_DEBUG.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "driver_fixture.h"
#include "korva/devinfo/korva_debug.h"

namespace {

// Checks what the driver reports before an instance exists and what it reads while creating one.
// The enumeration commands are called directly, while the other tests create an instance with the
// fixture's start() and look at the driver's own struct behind the handle. Configuration files and
// environment variables take effect at creation, so each test sets them before start(). The parsed
// options belong to one instance, whereas ozk_debug_flags is a global that a later creation sets
// again.
class Instance : public driver_fixture {};

TEST_F(Instance, VersionExtensionsAndNoLayers)
{
   uint32_t version = 0;
   EXPECT_EQ(ozk_EnumerateInstanceVersion(&version), VK_SUCCESS);
   // In Vulkan's packing the major version sits from bit 22 and the minor from bit 12: 0x00403160
   // is major 1, minor 3, patch 0x160 = 352.
   EXPECT_EQ(version, 0x00403160u);

   uint32_t n = 0;
   ASSERT_EQ(ozk_EnumerateInstanceExtensionProperties(nullptr, &n, nullptr), VK_SUCCESS);
   std::vector<VkExtensionProperties> props(n);
   ASSERT_EQ(ozk_EnumerateInstanceExtensionProperties(nullptr, &n, props.data()), VK_SUCCESS);
   // Collecting into a set makes the order of enumeration irrelevant, while a missing or an
   // additional name still fails the comparison.
   std::set<std::string> got;
   for (const auto &p : props)
      got.insert(p.extensionName);
   const std::set<std::string> want = {
      "VK_KHR_device_group_creation", "VK_KHR_display", "VK_KHR_external_fence_capabilities",
      "VK_KHR_external_memory_capabilities", "VK_KHR_external_semaphore_capabilities",
      "VK_KHR_get_display_properties2", "VK_KHR_get_physical_device_properties2",
      "VK_KHR_get_surface_capabilities2", "VK_KHR_surface", "VK_KHR_surface_maintenance1",
      "VK_KHR_surface_protected_capabilities", "VK_KHR_wayland_surface", "VK_KHR_xcb_surface",
      "VK_KHR_xlib_surface", "VK_EXT_acquire_drm_display", "VK_EXT_acquire_xlib_display",
      "VK_EXT_debug_report", "VK_EXT_debug_utils", "VK_EXT_direct_mode_display",
      "VK_EXT_display_surface_counter", "VK_EXT_headless_surface", "VK_EXT_surface_maintenance1"};
   EXPECT_EQ(got, want);

   // Any layer name is refused, even for a count.
   n = 0;
   EXPECT_EQ(ozk_EnumerateInstanceExtensionProperties("VK_LAYER_anything", &n, nullptr),
             VK_ERROR_LAYER_NOT_PRESENT);

   // No layers, whether the count or the array is asked for (the command may not fail with
   // VK_ERROR_LAYER_NOT_PRESENT).
   n = 5;
   // The count starts at 5 so that a command returning success without writing it would be
   // noticed.
   EXPECT_EQ(ozk_EnumerateInstanceLayerProperties(&n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 0u);
   VkLayerProperties layer;
   for (uint32_t capacity : {0u, 1u}) {
      n = capacity;
      EXPECT_EQ(ozk_EnumerateInstanceLayerProperties(&n, &layer), VK_SUCCESS);
      EXPECT_EQ(n, 0u);
   }
}

TEST_F(Instance, OptionDefaults)
{
   start("");
   auto *inst = ozk_driver_instance_from_handle(instance);
   EXPECT_EQ(inst->assume_full_subgroups, 0);
   EXPECT_FALSE(inst->limit_trig_input_range);
   EXPECT_FALSE(inst->sample_mask_out_opengl_behaviour);
   EXPECT_EQ(inst->lower_depth_range_rate, 1.0f);
   EXPECT_FALSE(inst->report_vk_1_3);
   EXPECT_FALSE(inst->no_16bit);
   // These options are looked up by name and type in the parsed option cache, not through a field
   // of the instance.
   EXPECT_TRUE(driconf_get_bool(&inst->dri_options, "adaptive_sync"));
   EXPECT_TRUE(driconf_get_bool(&inst->dri_options, "vk_xwayland_wait_ready"));
   EXPECT_FALSE(driconf_get_bool(&inst->dri_options, "always_flush_cache"));
   EXPECT_EQ(driconf_get_int(&inst->dri_options, "vk_x11_override_min_image_count"), 0);
   // The three section headings declare no option.
   EXPECT_FALSE(driconf_has_option(&inst->dri_options, "Performance", DRICONF_SECTION));
}

// A configuration file for the driver name "quarn" sets options per application and engine; an
// environment variable named like an option overrides its default first.
TEST_F(Instance, OptionsFromTheConfigurationFilesAndTheEnvironment)
{
   // mkdtemp writes the generated name over the X characters, so this has to be a writable array
   // and not a pointer to a literal.
   char dir[] = "/tmp/ozk-drirc-XXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   const std::string file = std::string(dir) + "/10-quarn.conf";
   // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
   // file before start() reads it.
   std::ofstream(file) << R"(<?xml version="1.0"?>
<driconf>
  <device driver="other">
    <application name="Not ours" application_name_match="driver-test">
      <option name="limit_trig_input_range" value="true"/>
    </application>
  </device>
  <device driver="quarn">
    <application name="The test" application_name_match="^driver-test$">
      <option name="ozk_assume_full_subgroups" value="16"/>
      <option name="lower_depth_range_rate" value="0.5"/>
      <option name="ozk_sample_mask_out_opengl_behaviour" value="true"/>
    </application>
    <engine engine_name_match="^idTech$">
      <option name="quarn_report_vk_1_3_version" value="true"/>
    </engine>
  </device>
</driconf>
)";
   scoped_env env;
   env.set("DRIRC_CONFIGDIR", dir);
   // HOME points at the same directory, so settings under the real home directory stay out of the
   // result.
   env.set("HOME", dir);
   env.set("no_16bit", "true");
   testing::internal::CaptureStderr();
   start("", "idTech");
   const std::string err = testing::internal::GetCapturedStderr();
   auto *inst = ozk_driver_instance_from_handle(instance);
   EXPECT_EQ(inst->assume_full_subgroups, 16);
   EXPECT_EQ(inst->lower_depth_range_rate, 0.5f);
   EXPECT_TRUE(inst->sample_mask_out_opengl_behaviour);
   EXPECT_TRUE(inst->report_vk_1_3);
   // The file does set this option for the same application, but under device "other", so the
   // default must survive.
   EXPECT_FALSE(inst->limit_trig_input_range);
   EXPECT_TRUE(inst->no_16bit);
   EXPECT_NE(err.find("ATTENTION: default value of option no_16bit overridden by environment."),
             std::string::npos)
      << err;
   finish();

   // Another application gets the defaults, the environment's override aside.
   start("", nullptr, "another");
   // The earlier pointer belongs to the instance that finish() ended, so it is looked up again.
   inst = ozk_driver_instance_from_handle(instance);
   EXPECT_EQ(inst->assume_full_subgroups, 0);
   EXPECT_FALSE(inst->report_vk_1_3);
   EXPECT_TRUE(inst->no_16bit);
   finish();
   // The file goes first because rmdir removes only an empty directory.
   unlink(file.c_str());
   rmdir(dir);
}

TEST_F(Instance, DebugFlagsAreReadAtEveryCreation)
{
   // The rows fix one bit per name: encode is 4, decode with encode is 5, so decode is 1, and
   // decode with debug is 3, so debug is 2. Comma and space both separate names, and an unknown
   // name adds no bit.
   const struct {
      const char *value;
      uint32_t flags;
   } rows[] = {{nullptr, 0},
               {"all", 7},
               {"video-encode", 4},
               {"video-decode,video-debug", 3},
               {"video-decode video-encode", 5},
               {"nonsense", 0}};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.value ? r.value : "(unset)");
      scoped_env env("QUARN_DEBUG", r.value);
      start("");
      // A value kept from the row before would show here: "nonsense" follows a row that gave 5 and
      // must give 0.
      EXPECT_EQ(ozk_debug_flags, r.flags);
      // The runtime echoes its messages to the log with KORVA_DEBUG's "perf" bit.
      EXPECT_EQ(bool(ozk_driver_instance_from_handle(instance)->vk.common_logger),
                korva_debug_flag_test(KORVA_DEBUG_PERF));
   }
}

TEST_F(Instance, ProcAddrServesTheGlobalCommandsAndTheInstanceTable)
{
   // Function pointers of different types cannot be compared directly, hence the casts. With a
   // null instance the global commands must resolve.
   EXPECT_EQ((void *)ozk_GetInstanceProcAddr(nullptr, "vkCreateInstance"),
             (void *)ozk_CreateInstance);
   EXPECT_EQ((void *)ozk_GetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"),
             (void *)ozk_EnumerateInstanceVersion);
   start("[device]\ndescription = vmr_gt2\n");
   EXPECT_EQ((void *)fn<PFN_vkDestroyInstance>("vkDestroyInstance"), (void *)ozk_DestroyInstance);
   EXPECT_EQ(ozk_GetInstanceProcAddr(instance, "vkNoSuchCommand"), nullptr);
}

} // namespace

// The test ICD through the real Vulkan loader, with korva-sim preloaded: the run script writes
// the ICD manifest (VK_DRIVER_FILES) and the scenario, and says what to expect through the
// environment:
//   TICD_LIBRARY           the ICD the loader opens (its test hooks are looked up there)
//   TICD_EXPECT_PCI_IDS    the PCI device ids of the physical devices, comma separated
//   TICD_EXPECT_NAMES      their product names, '|' separated, in the same order
//   TICD_EXPECT_TIMELINE   the device's timeline mode, TICD_EXPECT_SUBMIT its submit mode

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "test_icd.h"

namespace {

// Exercises the test ICD as an application would, with every Vulkan entry point looked up through
// the loader rather than linked. The Loader fixture opens the loader, then gives each test its own
// instance, debug messenger and list of physical devices; the messenger callback gathers driver
// messages into a vector that tests compare or require to be empty. Test-only functions of the ICD
// are looked up in the library the loader has already opened, so they act on the same driver
// state. LoaderSync builds on this with a ready device for fences, semaphores, submissions and
// render passes.
std::string env(const char *name)
{
   const char *v = getenv(name);
   return v ? v : "";
}

// Cuts s at each separator and keeps empty pieces, so "a,,b" gives three entries and "a," gives
// two. An empty string gives no entries at all, so an unset variable means an empty list, not a
// list with one empty name.
std::vector<std::string> split(const std::string &s, char sep)
{
   std::vector<std::string> out;
   size_t start = 0;
   while (!s.empty()) {
      const size_t end = s.find(sep, start);
      // For the last piece end is npos, so the length is a huge number; substr clamps it to the
      // end of the string.
      out.push_back(s.substr(start, end - start));
      if (end == std::string::npos)
         break;
      start = end + 1;
   }
   return out;
}

// A copy of one driver message. The callback data is valid only during the callback, so the text
// and the object handles are stored by value.
struct message {
   VkDebugUtilsMessageSeverityFlagBitsEXT severity;
   std::string text;
   std::vector<uint64_t> objects;
};

// The messenger's user pointer is the fixture's messages vector, and messages are appended in
// order of arrival, which tests rely on when they compare by index. VK_FALSE tells the driver to
// carry on with the call that raised the message.
VKAPI_ATTR VkBool32 VKAPI_CALL record(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                      VkDebugUtilsMessageTypeFlagsEXT,
                                      const VkDebugUtilsMessengerCallbackDataEXT *data, void *user)
{
   // The loader's own messages go to the same messengers; only the driver's are of interest.
   if (data->pMessageIdName && strcmp(data->pMessageIdName, "Loader Message") == 0)
      return VK_FALSE;
   // pMessage may be null, and building a std::string from a null pointer is undefined, hence the
   // empty fallback.
   message m{severity, data->pMessage ? data->pMessage : "", {}};
   for (uint32_t i = 0; i < data->objectCount; i++)
      m.objects.push_back(data->pObjects[i].objectHandle);
   ((std::vector<message> *)user)->push_back(m);
   return VK_FALSE;
}

// The loader, an instance with a messenger, and its physical devices.
class Loader : public ::testing::Test {
 protected:
   // Static, because SetUpTestSuite runs without a fixture object; the tests of a suite share the
   // one loader.
   static inline void *lib = nullptr;
   static inline PFN_vkGetInstanceProcAddr gipa = nullptr;
   VkInstance instance = VK_NULL_HANDLE;
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
   std::vector<message> messages;
   std::vector<VkPhysicalDevice> pdevs;

   // GoogleTest runs this once per suite, so it runs for Loader and again for LoaderSync, which
   // inherits it. A repeated dlopen of a library that is already open returns the same handle.
   static void SetUpTestSuite()
   {
      lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(lib, nullptr) << dlerror();
      gipa = (PFN_vkGetInstanceProcAddr)dlsym(lib, "vkGetInstanceProcAddr");
      ASSERT_NE(gipa, nullptr);
   }

   // Looks a command up through the fixture's instance, so it works only once SetUp has created
   // one. It uses EXPECT because ASSERT needs a function that returns void; a null result is
   // therefore recorded as a failure but still returned to the caller.
   template <typename PFN>
   PFN fn(const char *name)
   {
      auto f = (PFN)gipa(instance, name);
      EXPECT_NE(f, nullptr) << name;
      return f;
   }

   // Goes through vkGetDeviceProcAddr, which yields commands for this device only. A command of an
   // extension resolves only if the device was created with that extension enabled, so tests must
   // name it in create_device.
   template <typename PFN>
   PFN dfn(VkDevice device, const char *name)
   {
      auto gdpa = fn<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
      auto f = (PFN)gdpa(device, name);
      EXPECT_NE(f, nullptr) << name;
      return f;
   }

   // Finds a test-only export of the ICD. The result must be checked by the caller, since a
   // missing symbol comes back as null without a failure here.
   template <typename PFN>
   static PFN hook(const char *name)
   {
      // RTLD_NOLOAD gives a handle only if the library is already in the process. Loading a second
      // copy under another path would have its own globals and know nothing of the loader's
      // instance and devices.
      void *icd = dlopen(env("TICD_LIBRARY").c_str(), RTLD_NOW | RTLD_NOLOAD);
      EXPECT_NE(icd, nullptr) << "the loader has not opened the test ICD";
      PFN f = icd ? (PFN)dlsym(icd, name) : nullptr;
      // Drops just the reference taken above. The loader's own reference keeps the ICD mapped, so
      // f stays valid while the loader has it open.
      if (icd)
         dlclose(icd);
      return f;
   }

   // The order matters: the instance comes first because fn resolves through it, and the messenger
   // comes before any device so that messages from device creation are recorded.
   void SetUp() override
   {
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.pApplicationName = "loader-test";
      app.apiVersion = VK_API_VERSION_1_3;
      const char *exts[] = {"VK_EXT_debug_utils"};
      VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      info.pApplicationInfo = &app;
      info.enabledExtensionCount = 1;
      info.ppEnabledExtensionNames = exts;
      // vkCreateInstance is a global command, so it is looked up with a null instance; fn would
      // pass the member, which is meant for use after this call.
      auto create = (PFN_vkCreateInstance)gipa(nullptr, "vkCreateInstance");
      ASSERT_EQ(create(&info, nullptr, &instance), VK_SUCCESS);

      VkDebugUtilsMessengerCreateInfoEXT minfo = {
         VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      // The mask must let verbose messages through, because DeviceLossIsReportedOnce expects one
      // as its second message.
      minfo.messageSeverity = 0x1111;
      minfo.messageType = 0x7;
      minfo.pfnUserCallback = record;
      // The vector is a fixture member, so it outlives the messenger, which TearDown destroys.
      minfo.pUserData = &messages;
      ASSERT_EQ(fn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                   instance, &minfo, nullptr, &messenger),
                VK_SUCCESS);

      // First call for the count, second for the handles. The last resize trims the vector should
      // the second call return fewer than the first announced.
      auto enumerate = fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
      uint32_t n = 0;
      ASSERT_EQ(enumerate(instance, &n, nullptr), VK_SUCCESS);
      pdevs.resize(n);
      ASSERT_EQ(enumerate(instance, &n, pdevs.data()), VK_SUCCESS);
      pdevs.resize(n);
   }

   // GoogleTest calls this even when SetUp stopped at a failed ASSERT, so either handle may still
   // be null. The messenger belongs to the instance and has to go first.
   void TearDown() override
   {
      if (messenger)
         fn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
            instance, messenger, nullptr);
      if (instance)
         fn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
   }

   // A device with one queue, the extensions and the features given.
   VkResult create_device(VkPhysicalDevice pdev, const std::vector<const char *> &exts,
                          const void *next, const VkPhysicalDeviceFeatures *core,
                          VkDevice *device)
   {
      // The create info refers to this local by pointer, which is enough because vkCreateDevice
      // reads its input only during the call.
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue.queueFamilyIndex = 0;
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      // Features can be requested in two ways: as structures in the next chain or as core features
      // through pEnabledFeatures. Either may be null, and a test may use both in one call.
      VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, next};
      info.queueCreateInfoCount = 1;
      info.pQueueCreateInfos = &queue;
      info.enabledExtensionCount = (uint32_t)exts.size();
      info.ppEnabledExtensionNames = exts.data();
      info.pEnabledFeatures = core;
      return fn<PFN_vkCreateDevice>("vkCreateDevice")(pdev, &info, nullptr, device);
   }

   // Tests call this themselves, since the Loader fixture does not track the devices they create.
   // It must run before TearDown destroys the instance.
   void destroy_device(VkDevice device)
   {
      dfn<PFN_vkDestroyDevice>(device, "vkDestroyDevice")(device, nullptr);
   }
};

TEST_F(Loader, InstanceExtensionsOfTheIcdAreListed)
{
   // Listing instance extensions needs no instance, so the lookup passes null. The result may hold
   // extensions that the loader adds itself, so the test asks only that the ICD's names are among
   // them.
   auto list = (PFN_vkEnumerateInstanceExtensionProperties)gipa(
      nullptr, "vkEnumerateInstanceExtensionProperties");
   uint32_t n = 0;
   ASSERT_EQ(list(nullptr, &n, nullptr), VK_SUCCESS);
   std::vector<VkExtensionProperties> props(n);
   ASSERT_EQ(list(nullptr, &n, props.data()), VK_SUCCESS);
   for (const char *name : TICD_INSTANCE_EXTENSIONS) {
      EXPECT_TRUE(std::any_of(props.begin(), props.end(), [&](const VkExtensionProperties &p) {
         return strcmp(p.extensionName, name) == 0;
      })) << name;
   }
}

// The value is recorded inside the ICD during the loader's handshake, which no Vulkan command
// exposes, so it is read through a hook.
TEST_F(Loader, TheInterfaceVersionWasNegotiated)
{
   auto version = hook<PFN_ticd_test_negotiated_version>("ticd_test_negotiated_version");
   ASSERT_NE(version, nullptr);
   // This loader offers version 7, the highest the ICD supports; from 5 on it reaches
   // physical-device commands through vk_icdGetPhysicalDeviceProcAddr.
   EXPECT_EQ(version(), 7u);
}

TEST_F(Loader, PhysicalDevicesOfTheScenario)
{
   const auto ids = split(env("TICD_EXPECT_PCI_IDS"), ',');
   const auto names = split(env("TICD_EXPECT_NAMES"), '|');
   ASSERT_EQ(pdevs.size(), ids.size());
   // Keyed by device id, so the order in which different ids are enumerated does not matter, and
   // two devices with the same id both count. Entries with equal keys keep their insertion order,
   // so the names of identical ids must come in the scenario's order.
   std::multimap<uint32_t, std::string> want, got;
   // Base 0 lets strtoul accept both decimal and 0x-prefixed ids. names.at throws if the
   // environment lists fewer names than ids.
   for (size_t i = 0; i < ids.size(); i++)
      want.emplace((uint32_t)strtoul(ids[i].c_str(), nullptr, 0), names.at(i));
   auto props = fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
   for (VkPhysicalDevice pdev : pdevs) {
      VkPhysicalDeviceProperties p;
      props(pdev, &p);
      got.emplace(p.deviceID, p.deviceName);
      EXPECT_EQ(p.apiVersion, TICD_API_VERSION);
      EXPECT_EQ(p.deviceType, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
      EXPECT_EQ(p.limits.maxImageDimension2D, TICD_MAX_IMAGE_DIMENSION_2D);
   }
   EXPECT_EQ(got, want);

   auto exts = fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
   uint32_t n = 0;
   ASSERT_EQ(exts(pdevs[0], nullptr, &n, nullptr), VK_SUCCESS);
   // The count must match the table exactly, so an extension that is filtered out or added on the
   // way shows up.
   EXPECT_EQ(n, sizeof(TICD_DEVICE_EXTENSIONS) / sizeof(TICD_DEVICE_EXTENSIONS[0]));
}

// Queries a chain that mixes the per-version structures with the single-feature ones. A feature
// present in both, such as timelineSemaphore or privateData, must give the same answer in each.
TEST_F(Loader, Features2ChainAnswersFromTheTable)
{
   ASSERT_FALSE(pdevs.empty());
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};
   // The other structures start at zero, where a false answer looks the same as no answer.
   // Starting these two at true proves that the structure at the very end of the chain was reached
   // and written.
   xfb.transformFeedback = xfb.geometryStreams = VK_TRUE; // overwritten: the table says no
   VkPhysicalDevicePrivateDataFeatures pd = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIVATE_DATA_FEATURES,
                                             &xfb};
   VkPhysicalDeviceTimelineSemaphoreFeatures ts = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES, &pd};
   VkPhysicalDeviceShaderDrawParametersFeatures sdp = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES, &ts};
   VkPhysicalDeviceVulkan13Features v13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                           &sdp};
   VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                           &v13};
   VkPhysicalDeviceVulkan11Features v11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                                           &v12};
   // The walk goes from f2 through v11, v12, v13, sdp, ts and pd to xfb; the initializers are in
   // reverse because each needs the address of its successor.
   VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v11};
   fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdevs[0], &f2);

   EXPECT_TRUE(f2.features.robustBufferAccess);
   EXPECT_TRUE(f2.features.geometryShader);
   EXPECT_TRUE(f2.features.samplerAnisotropy);
   EXPECT_FALSE(f2.features.tessellationShader);
   EXPECT_FALSE(f2.features.sparseBinding);
   EXPECT_TRUE(v11.storageBuffer16BitAccess);
   EXPECT_TRUE(v11.shaderDrawParameters);
   EXPECT_TRUE(sdp.shaderDrawParameters); // the same entry as in VkPhysicalDeviceVulkan11Features
   EXPECT_FALSE(v11.multiview);
   EXPECT_TRUE(v12.timelineSemaphore);
   EXPECT_TRUE(ts.timelineSemaphore);
   EXPECT_TRUE(v12.hostQueryReset);
   EXPECT_FALSE(v12.bufferDeviceAddress);
   EXPECT_TRUE(v13.privateData);
   EXPECT_TRUE(pd.privateData);
   EXPECT_FALSE(v13.dynamicRendering);
   EXPECT_FALSE(xfb.transformFeedback);
   EXPECT_FALSE(xfb.geometryStreams);
}

// The same check for properties: values that two structures share, such as the subgroup size, the
// device UUID and the driver name, must agree wherever they are read.
TEST_F(Loader, Properties2ChainAnswersFromTheTable)
{
   ASSERT_FALSE(pdevs.empty());
   VkPhysicalDeviceSubgroupProperties sub = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
   VkPhysicalDeviceIDProperties id = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES, &sub};
   VkPhysicalDeviceDriverProperties drv = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES,
                                           &id};
   VkPhysicalDeviceVulkan13Properties v13 = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES, &drv};
   VkPhysicalDeviceVulkan12Properties v12 = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES, &v13};
   VkPhysicalDeviceVulkan11Properties v11 = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES, &v12};
   VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &v11};
   fn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdevs[0], &p2);

   EXPECT_EQ(p2.properties.apiVersion, TICD_API_VERSION);
   EXPECT_GT(p2.properties.limits.timestampPeriod, 0.0f);
   EXPECT_EQ(v11.subgroupSize, TICD_SUBGROUP_SIZE);
   EXPECT_EQ(sub.subgroupSize, TICD_SUBGROUP_SIZE);
   // Compares the two structures with each other, because the member names differ:
   // supportedOperations in one is subgroupSupportedOperations in the other.
   EXPECT_EQ(sub.supportedOperations, v11.subgroupSupportedOperations);
   EXPECT_EQ(memcmp(id.deviceUUID, v11.deviceUUID, VK_UUID_SIZE), 0);
   EXPECT_STREQ(v12.driverName, TICD_DRIVER_NAME);
   EXPECT_STREQ(drv.driverName, TICD_DRIVER_NAME);
   EXPECT_EQ(drv.driverID, VK_DRIVER_ID_KORVA_OPEN_SOURCE_ZORN);
   EXPECT_EQ(v12.maxTimelineSemaphoreValueDifference, UINT64_MAX);
   EXPECT_EQ(v13.maxSubgroupSize, 32u);
   // The query may fill v11 but must not touch its link, or the application's chain would be
   // broken.
   EXPECT_EQ(v11.pNext, &v12);
}

// Requests features by both routes at once, the next chain and pEnabledFeatures. Each one
// requested is reported as supported by Features2ChainAnswersFromTheTable, so creation has to
// succeed.
TEST_F(Loader, DeviceWithEnabledFeaturesIsCreatedAndDestroyed)
{
   ASSERT_FALSE(pdevs.empty());
   VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   v12.timelineSemaphore = VK_TRUE;
   v12.hostQueryReset = VK_TRUE;
   VkPhysicalDeviceFeatures core = {};
   core.geometryShader = VK_TRUE;
   VkDevice device = VK_NULL_HANDLE;
   ASSERT_EQ(create_device(pdevs[0], {"VK_KHR_deferred_host_operations"}, &v12, &core, &device),
             VK_SUCCESS);
   VkQueue queue = VK_NULL_HANDLE;
   dfn<PFN_vkGetDeviceQueue>(device, "vkGetDeviceQueue")(device, 0, 0, &queue);
   EXPECT_NE(queue, nullptr);
   EXPECT_EQ(dfn<PFN_vkDeviceWaitIdle>(device, "vkDeviceWaitIdle")(device), VK_SUCCESS);
   destroy_device(device);
   // Checked after destruction, so a message raised by any step of the device's life fails the
   // test.
   EXPECT_TRUE(messages.empty());
}

// One unsupported feature is requested through each route, and both must be refused. No device
// exists after a failed creation, so there is nothing to destroy.
TEST_F(Loader, UnsupportedFeatureRequestsAreRefused)
{
   ASSERT_FALSE(pdevs.empty());
   VkPhysicalDeviceFeatures core = {};
   core.sparseBinding = VK_TRUE;
   VkDevice device = VK_NULL_HANDLE;
   EXPECT_EQ(create_device(pdevs[0], {}, nullptr, &core, &device), VK_ERROR_FEATURE_NOT_PRESENT);
   VkPhysicalDeviceVulkan13Features v13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   v13.dynamicRendering = VK_TRUE;
   EXPECT_EQ(create_device(pdevs[0], {}, &v13, nullptr, &device), VK_ERROR_FEATURE_NOT_PRESENT);
   std::vector<std::string> texts;
   for (const auto &m : messages)
      texts.push_back(m.text);
   // Compares the whole list, so each refusal must produce exactly one message, in call order, and
   // the text must name the structure through which the feature was requested, not just the
   // feature.
   EXPECT_EQ(texts, (std::vector<std::string>{
                       "VkPhysicalDeviceFeatures.sparseBinding not supported "
                       "(VK_ERROR_FEATURE_NOT_PRESENT)",
                       "VkPhysicalDeviceVulkan13Features.dynamicRendering not supported "
                       "(VK_ERROR_FEATURE_NOT_PRESENT)"}));
}

// Needs a device per physical device, since the hook reports the modes of a created device.
TEST_F(Loader, TimelineAndSubmitModesOfTheScenario)
{
   ASSERT_FALSE(pdevs.empty());
   auto modes = hook<PFN_ticd_test_device_modes>("ticd_test_device_modes");
   ASSERT_NE(modes, nullptr);
   for (VkPhysicalDevice pdev : pdevs) {
      VkDevice device = VK_NULL_HANDLE;
      ASSERT_EQ(create_device(pdev, {}, nullptr, nullptr, &device), VK_SUCCESS);
      // 99 is a placeholder that shows whether the hook wrote its outputs; a start value of 0
      // could pass for a real mode.
      uint32_t timeline = 99, submit = 99;
      modes(device, &timeline, &submit);
      // atoi turns an empty string into 0, so an unset variable means that mode 0 is expected.
      EXPECT_EQ(timeline, (uint32_t)atoi(env("TICD_EXPECT_TIMELINE").c_str()));
      EXPECT_EQ(submit, (uint32_t)atoi(env("TICD_EXPECT_SUBMIT").c_str()));
      destroy_device(device);
   }
}

// Each declaration returns VK_ERROR_DEVICE_LOST, but only the first is reported. The two messages
// expected are the loss itself and a verbose line about the timeline mode; the text "second hang"
// must not appear.
TEST_F(Loader, DeviceLossIsReportedOnce)
{
   ASSERT_FALSE(pdevs.empty());
   auto lose = hook<PFN_ticd_test_declare_lost>("ticd_test_declare_lost");
   ASSERT_NE(lose, nullptr);
   VkDevice device = VK_NULL_HANDLE;
   ASSERT_EQ(create_device(pdevs[0], {}, nullptr, nullptr, &device), VK_SUCCESS);
   EXPECT_EQ(lose(device, "simulated GPU hang"), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(lose(device, "second hang"), VK_ERROR_DEVICE_LOST);
   ASSERT_EQ(messages.size(), 2u);
   EXPECT_EQ(messages[0].text, "simulated GPU hang (VK_ERROR_DEVICE_LOST)");
   EXPECT_EQ(messages[0].severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT);
   ASSERT_EQ(messages[0].objects.size(), 1u);
   // The object attached to the message is the very handle the application holds. VkDevice is a
   // pointer, hence the cast through uintptr_t.
   EXPECT_EQ(messages[0].objects[0], (uint64_t)(uintptr_t)device);
   // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
   // mode that follows open.
   EXPECT_EQ(messages[1].text.rfind("Timeline mode is ", 0), 0u);
   EXPECT_EQ(messages[1].severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT);
   destroy_device(device);
}

// Checks a calibrated timestamp without knowing its exact value, by reading the same host clock
// just before and just after the call.
TEST_F(Loader, CalibratedTimestamps)
{
   ASSERT_FALSE(pdevs.empty());
   auto domains_fn = fn<PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT>(
      "vkGetPhysicalDeviceCalibrateableTimeDomainsEXT");
   uint32_t n = 0;
   ASSERT_EQ(domains_fn(pdevs[0], &n, nullptr), VK_SUCCESS);
   // The array below has room for three domains, so this must stop the test before the second call
   // if the count differs.
   ASSERT_EQ(n, 3u);
   VkTimeDomainEXT domains[3];
   ASSERT_EQ(domains_fn(pdevs[0], &n, domains), VK_SUCCESS);
   EXPECT_EQ(domains[0], VK_TIME_DOMAIN_DEVICE_EXT);
   EXPECT_EQ(domains[1], VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT);
   EXPECT_EQ(domains[2], VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT);

   VkDevice device = VK_NULL_HANDLE;
   ASSERT_EQ(create_device(pdevs[0], {"VK_EXT_calibrated_timestamps"}, nullptr, nullptr, &device),
             VK_SUCCESS);
   auto get = dfn<PFN_vkGetCalibratedTimestampsEXT>(device, "vkGetCalibratedTimestampsEXT");
   // Results come back in the order of the infos, so ts[0] is the device clock and ts[1] the raw
   // monotonic clock. Only ts[1] can be compared with the host readings around the call.
   VkCalibratedTimestampInfoEXT infos[2] = {};
   infos[0].sType = infos[1].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT;
   infos[0].timeDomain = VK_TIME_DOMAIN_DEVICE_EXT;
   infos[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT;
   uint64_t ts[2] = {}, deviation = 0;
   struct timespec before, after;
   clock_gettime(CLOCK_MONOTONIC_RAW, &before);
   ASSERT_EQ(get(device, 2, infos, ts, &deviation), VK_SUCCESS);
   clock_gettime(CLOCK_MONOTONIC_RAW, &after);
   // Converts to nanoseconds, the unit of the host time domains; 2 s and 5 ns become 2000000005.
   const uint64_t b = (uint64_t)before.tv_sec * 1000000000ull + (uint64_t)before.tv_nsec;
   const uint64_t a = (uint64_t)after.tv_sec * 1000000000ull + (uint64_t)after.tv_nsec;
   EXPECT_GE(ts[1], b);
   EXPECT_LE(ts[1], a);
   EXPECT_GT(deviation, 1u);
   // The reported deviation cannot greatly exceed the time the call took. If the two readings are
   // 5000 ns apart, at most 6001 is accepted.
   EXPECT_LE(deviation, a - b + 1 + 1000);
   destroy_device(device);
}

// No deferred command is ever given this operation, so there is no work to wait for: joining
// succeeds at once, the result is available, and one thread is the most that could help.
TEST_F(Loader, DeferredOperationsCompleteAtOnce)
{
   ASSERT_FALSE(pdevs.empty());
   VkDevice device = VK_NULL_HANDLE;
   ASSERT_EQ(create_device(pdevs[0], {"VK_KHR_deferred_host_operations"}, nullptr, nullptr,
                           &device),
             VK_SUCCESS);
   VkDeferredOperationKHR op = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateDeferredOperationKHR>(device, "vkCreateDeferredOperationKHR")(
                device, nullptr, &op),
             VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkDeferredOperationJoinKHR>(device, "vkDeferredOperationJoinKHR")(device, op),
             VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkGetDeferredOperationResultKHR>(device, "vkGetDeferredOperationResultKHR")(
                device, op),
             VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkGetDeferredOperationMaxConcurrencyKHR>(
                device, "vkGetDeferredOperationMaxConcurrencyKHR")(device, op),
             1u);
   dfn<PFN_vkDestroyDeferredOperationKHR>(device, "vkDestroyDeferredOperationKHR")(device, op,
                                                                                  nullptr);
   destroy_device(device);
}

} // namespace

// Fences and semaphores through the loader, signalled by a stand-in of a queue submission.
class LoaderSync : public Loader {
 protected:
   VkDevice device = VK_NULL_HANDLE;
   PFN_ticd_test_submit_signal_fence signal_fence = nullptr;
   PFN_ticd_test_submit_signal_semaphore signal_semaphore = nullptr;

   // A failed ASSERT in Loader::SetUp returns only from that function, not from this one. If the
   // instance could not be created, pdevs is empty, and the next check stops the setup before it
   // touches a device.
   void SetUp() override
   {
      Loader::SetUp();
      ASSERT_FALSE(pdevs.empty());
      VkPhysicalDeviceVulkan12Features v12 = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      v12.timelineSemaphore = VK_TRUE;
      ASSERT_EQ(create_device(pdevs[0], {"VK_KHR_external_fence_fd", "VK_KHR_external_semaphore_fd"},
                              &v12, nullptr, &device),
                VK_SUCCESS);
      // The hooks can be found because creating the instance has already made the loader open the
      // ICD.
      signal_fence = hook<PFN_ticd_test_submit_signal_fence>("ticd_test_submit_signal_fence");
      signal_semaphore =
         hook<PFN_ticd_test_submit_signal_semaphore>("ticd_test_submit_signal_semaphore");
      ASSERT_NE(signal_fence, nullptr);
      ASSERT_NE(signal_semaphore, nullptr);
   }
   // The device is destroyed before the check, so messages from its destruction count too. The
   // base TearDown comes last, because it destroys the instance the device depends on.
   void TearDown() override
   {
      if (device)
         destroy_device(device);
      // GoogleTest evaluates the streamed part only when the check fails, so messages[0] is read
      // only if there is a message.
      EXPECT_TRUE(messages.empty()) << messages[0].text;
      Loader::TearDown();
   }
   // Shorthand for commands of the fixture's device. The lookup is repeated on each use, which is
   // why tests keep the result when they call a command often.
   template <typename PFN>
   PFN d(const char *name)
   {
      return dfn<PFN>(device, name);
   }
};

// Takes two fences, a unsignalled and b signalled, through every host operation, then moves b's
// state into a through a file descriptor.
TEST_F(LoaderSync, FencesCreateSignalWaitResetExportImport)
{
   VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateFence>("vkCreateFence")(device, &info, nullptr, &a), VK_SUCCESS);
   info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
   ASSERT_EQ(d<PFN_vkCreateFence>("vkCreateFence")(device, &info, nullptr, &b), VK_SUCCESS);
   auto status = d<PFN_vkGetFenceStatus>("vkGetFenceStatus");
   auto wait = d<PFN_vkWaitForFences>("vkWaitForFences");
   auto reset = d<PFN_vkResetFences>("vkResetFences");
   EXPECT_EQ(status(device, a), VK_NOT_READY);
   EXPECT_EQ(status(device, b), VK_SUCCESS);
   const VkFence both[] = {a, b};
   // a is still pending, so waiting for both runs into the timeout of 1000000 ns, which is 1 ms.
   // Waiting for either one succeeds with a timeout of 0, since b is already signalled.
   EXPECT_EQ(wait(device, 2, both, VK_TRUE, 1000000), VK_TIMEOUT);
   EXPECT_EQ(wait(device, 2, both, VK_FALSE, 0), VK_SUCCESS);
   ASSERT_EQ(signal_fence(device, a), VK_SUCCESS);
   // The endless timeout is acceptable only because a was signalled just above; without that this
   // wait would never return.
   EXPECT_EQ(wait(device, 2, both, VK_TRUE, UINT64_MAX), VK_SUCCESS);
   EXPECT_EQ(reset(device, 1, &a), VK_SUCCESS);
   EXPECT_EQ(status(device, a), VK_NOT_READY);

   // b's fence travels to a as a sync file; exporting resets b.
   VkFenceGetFdInfoKHR get = {VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR};
   get.fence = b;
   get.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
   int fd = -1;
   ASSERT_EQ(d<PFN_vkGetFenceFdKHR>("vkGetFenceFdKHR")(device, &get, &fd), VK_SUCCESS);
   EXPECT_EQ(status(device, b), VK_NOT_READY);
   VkImportFenceFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR};
   imp.fence = a;
   // A temporary import lays the new state over the fence's own, and the next reset removes it
   // again. a was reset before the import, so after the second reset it reads as not ready.
   imp.flags = VK_FENCE_IMPORT_TEMPORARY_BIT;
   imp.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
   // A successful import hands the descriptor over to the driver, so the test must not close it.
   imp.fd = fd;
   ASSERT_EQ(d<PFN_vkImportFenceFdKHR>("vkImportFenceFdKHR")(device, &imp), VK_SUCCESS);
   EXPECT_EQ(status(device, a), VK_SUCCESS);
   EXPECT_EQ(reset(device, 1, &a), VK_SUCCESS);
   EXPECT_EQ(status(device, a), VK_NOT_READY);

   VkPhysicalDeviceExternalFenceInfo q = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_FENCE_INFO};
   q.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
   VkExternalFenceProperties props = {VK_STRUCTURE_TYPE_EXTERNAL_FENCE_PROPERTIES};
   fn<PFN_vkGetPhysicalDeviceExternalFenceProperties>(
      "vkGetPhysicalDeviceExternalFenceProperties")(pdevs[0], &q, &props);
   // The query asks about opaque descriptors only, yet the answer must list sync files as
   // compatible too.
   EXPECT_EQ(props.compatibleHandleTypes,
             (VkExternalFenceHandleTypeFlags)(VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT |
                                              VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT));
   EXPECT_EQ(props.externalFenceFeatures, (VkExternalFenceFeatureFlags)0x3);
   for (VkFence f : both)
      d<PFN_vkDestroyFence>("vkDestroyFence")(device, f, nullptr);
}

// Shares one payload between two semaphores by an opaque descriptor, then passes its fence back as
// a sync file. The order matters: a sync file can be exported only from a semaphore that is
// signalled or has a signal pending, so a is signalled first.
TEST_F(LoaderSync, BinarySemaphoresExportAndImport)
{
   VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
   VkSemaphore a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
   auto create = d<PFN_vkCreateSemaphore>("vkCreateSemaphore");
   ASSERT_EQ(create(device, &info, nullptr, &a), VK_SUCCESS);
   ASSERT_EQ(create(device, &info, nullptr, &b), VK_SUCCESS);
   // The value is 0 because a binary semaphore has no counter.
   ASSERT_EQ(signal_semaphore(device, a, 0), VK_SUCCESS);
   VkSemaphoreGetFdInfoKHR get = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
   get.semaphore = a;
   get.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
   int fd = -1;
   ASSERT_EQ(d<PFN_vkGetSemaphoreFdKHR>("vkGetSemaphoreFdKHR")(device, &get, &fd), VK_SUCCESS);
   // flags stays 0 here, which makes the import permanent: from now on a and b refer to the same
   // payload.
   VkImportSemaphoreFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
   imp.semaphore = b;
   imp.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
   imp.fd = fd;
   ASSERT_EQ(d<PFN_vkImportSemaphoreFdKHR>("vkImportSemaphoreFdKHR")(device, &imp), VK_SUCCESS);
   get.semaphore = b;
   get.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   // fd can be overwritten because the import above took ownership of the earlier descriptor.
   ASSERT_EQ(d<PFN_vkGetSemaphoreFdKHR>("vkGetSemaphoreFdKHR")(device, &get, &fd), VK_SUCCESS);
   EXPECT_GE(fd, 0) << "the signalled payload is shared, so b exports its fence";
   imp.fd = fd;
   imp.semaphore = a;
   // Vulkan allows sync files to be imported only temporarily, so the flag is required for this
   // handle type.
   imp.flags = VK_SEMAPHORE_IMPORT_TEMPORARY_BIT;
   imp.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   ASSERT_EQ(d<PFN_vkImportSemaphoreFdKHR>("vkImportSemaphoreFdKHR")(device, &imp), VK_SUCCESS);

   // Which handle types work depends on the kind of semaphore, and sync files apply to binary
   // ones, so the query states the type.
   VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
   t.semaphoreType = VK_SEMAPHORE_TYPE_BINARY;
   VkPhysicalDeviceExternalSemaphoreInfo q = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO, &t};
   q.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   VkExternalSemaphoreProperties props = {VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
   fn<PFN_vkGetPhysicalDeviceExternalSemaphoreProperties>(
      "vkGetPhysicalDeviceExternalSemaphoreProperties")(pdevs[0], &q, &props);
   EXPECT_EQ(props.externalSemaphoreFeatures, (VkExternalSemaphoreFeatureFlags)0x3);
   for (VkSemaphore s : {a, b})
      d<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, s, nullptr);
}

// The counter only moves forward: it starts at 7, the host raises it to 9, and the submission hook
// raises it to 12. A wait for 12 must time out at 9 and succeed after the last step.
TEST_F(LoaderSync, TimelineSemaphoresSignalAndWait)
{
   VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
   t.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
   t.initialValue = 7;
   VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &t};
   VkSemaphore s = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &info, nullptr, &s),
             VK_SUCCESS);
   auto value = [&] {
      uint64_t v = 0;
      EXPECT_EQ(d<PFN_vkGetSemaphoreCounterValue>("vkGetSemaphoreCounterValue")(device, s, &v),
                VK_SUCCESS);
      return v;
   };
   // v is a parameter and is passed on by address, which works because the wait reads it before
   // the lambda returns.
   auto wait = [&](uint64_t v, uint64_t timeout) {
      VkSemaphoreWaitInfo w = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      w.semaphoreCount = 1;
      w.pSemaphores = &s;
      w.pValues = &v;
      return d<PFN_vkWaitSemaphores>("vkWaitSemaphores")(device, &w, timeout);
   };
   EXPECT_EQ(value(), 7u);
   VkSemaphoreSignalInfo sig = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
   sig.semaphore = s;
   sig.value = 9;
   EXPECT_EQ(d<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device, &sig), VK_SUCCESS);
   EXPECT_EQ(value(), 9u);
   EXPECT_EQ(wait(12, 1000000), VK_TIMEOUT);
   ASSERT_EQ(signal_semaphore(device, s, 12), VK_SUCCESS);
   EXPECT_EQ(wait(12, UINT64_MAX), VK_SUCCESS);
   EXPECT_EQ(value(), 12u);
   d<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, s, nullptr);
}

// Follows one submission from being held back to completion, then sends a second one the older way
// and takes the objects down.
TEST_F(LoaderSync, QueueSubmissionsAndCommandPools)
{
   VkQueue queue = VK_NULL_HANDLE;
   d<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
   ASSERT_NE(queue, nullptr);
   VkCommandPoolCreateInfo pinfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool pool = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pinfo, nullptr, &pool),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo ainfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ainfo.commandPool = pool;
   ainfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ainfo.commandBufferCount = 2;
   VkCommandBuffer cmds[2] = {};
   ASSERT_EQ(d<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ainfo, cmds),
             VK_SUCCESS);

   // One type structure serves both semaphores. Its initialValue is left at zero, so gate and done
   // both start at 0.
   VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
   t.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
   VkSemaphoreCreateInfo sinfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &t};
   VkSemaphore gate = VK_NULL_HANDLE, done = VK_NULL_HANDLE;
   auto create_sem = d<PFN_vkCreateSemaphore>("vkCreateSemaphore");
   ASSERT_EQ(create_sem(device, &sinfo, nullptr, &gate), VK_SUCCESS);
   ASSERT_EQ(create_sem(device, &sinfo, nullptr, &done), VK_SUCCESS);
   VkFenceCreateInfo finfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateFence>("vkCreateFence")(device, &finfo, nullptr, &fence), VK_SUCCESS);

   // The submission waits for a value the host signals later: it is held back (by the
   // submission thread, or as a deferred record on emulated timelines) until then.
   VkSemaphoreSubmitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
   wait.semaphore = gate;
   wait.value = 1;
   wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
   // Copying wait carries over sType and stageMask; only the semaphore and the value differ.
   VkSemaphoreSubmitInfo signal = wait;
   signal.semaphore = done;
   signal.value = 3;
   VkCommandBufferSubmitInfo ci[2] = {{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO},
                                      {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO}};
   ci[0].commandBuffer = cmds[0];
   ci[1].commandBuffer = cmds[1];
   VkSubmitInfo2 submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
   submit.waitSemaphoreInfoCount = 1;
   submit.pWaitSemaphoreInfos = &wait;
   submit.commandBufferInfoCount = 2;
   submit.pCommandBufferInfos = ci;
   submit.signalSemaphoreInfoCount = 1;
   submit.pSignalSemaphoreInfos = &signal;
   ASSERT_EQ(d<PFN_vkQueueSubmit2>("vkQueueSubmit2")(queue, 1, &submit, fence), VK_SUCCESS);
   auto status = d<PFN_vkGetFenceStatus>("vkGetFenceStatus");
   // The submit call has returned although gate is still 0, so the work must be pending and the
   // fence unsignalled. This has to be checked before the host signal below.
   EXPECT_EQ(status(device, fence), VK_NOT_READY);
   VkSemaphoreSignalInfo host = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
   host.semaphore = gate;
   host.value = 1;
   // Raising gate to 1 releases the submission. It must come before the endless fence wait, which
   // could not finish otherwise.
   ASSERT_EQ(d<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device, &host), VK_SUCCESS);
   EXPECT_EQ(d<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX),
             VK_SUCCESS);
   uint64_t v = 0;
   EXPECT_EQ(d<PFN_vkGetSemaphoreCounterValue>("vkGetSemaphoreCounterValue")(device, done, &v),
             VK_SUCCESS);
   // The submission signals done with 3, so the counter jumps straight from 0 to 3.
   EXPECT_EQ(v, 3u);
   // The legacy submission reaches the same queue.
   VkSubmitInfo legacy = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   legacy.commandBufferCount = 1;
   legacy.pCommandBuffers = cmds;
   EXPECT_EQ(d<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &legacy, VK_NULL_HANDLE),
             VK_SUCCESS);
   // The legacy submission has no fence, so waiting for the queue is the way to know that it has
   // finished. The pool may be reset only after that, since its command buffers must no longer be
   // in use.
   EXPECT_EQ(d<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
   EXPECT_EQ(d<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device), VK_SUCCESS);

   EXPECT_EQ(d<PFN_vkResetCommandPool>("vkResetCommandPool")(device, pool, 0), VK_SUCCESS);
   // The buffers go back to the pool before the pool is trimmed and destroyed; both handles are
   // invalid afterwards.
   d<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, pool, 2, cmds);
   d<PFN_vkTrimCommandPool>("vkTrimCommandPool")(device, pool, 0);
   d<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
   d<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
   for (VkSemaphore s : {gate, done})
      d<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, s, nullptr);
}

// Render passes in the older form reach the newer one through the device's table, and the
// dynamic-state setters record into the runtime's command buffers.
TEST_F(LoaderSync, RenderPassesFramebuffersAndDynamicState)
{
   VkAttachmentDescription att = {};
   att.format = VK_FORMAT_R8G8B8A8_UNORM;
   att.samples = VK_SAMPLE_COUNT_1_BIT;
   att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
   // Attachment 0 of the render pass, used as the single colour attachment of the only subpass.
   const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
   VkSubpassDescription sub = {};
   sub.colorAttachmentCount = 1;
   sub.pColorAttachments = &ref;
   VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
   rpi.attachmentCount = 1;
   rpi.pAttachments = &att;
   rpi.subpassCount = 1;
   rpi.pSubpasses = &sub;
   VkRenderPass pass = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &pass),
             VK_SUCCESS);
   VkExtent2D g = {};
   d<PFN_vkGetRenderAreaGranularity>("vkGetRenderAreaGranularity")(device, pass, &g);
   // A granularity of 1 by 1 means that a render area may start and end at any pixel.
   EXPECT_EQ(g.width, 1u);
   EXPECT_EQ(g.height, 1u);
   VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
   // An imageless framebuffer gives an attachment count but no image views, which is why
   // pAttachments can stay null with attachmentCount 1.
   fi.flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
   fi.renderPass = pass;
   fi.attachmentCount = 1;
   fi.width = fi.height = 16;
   fi.layers = 1;
   VkFramebuffer fb = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fi, nullptr, &fb),
             VK_SUCCESS);

   VkCommandPoolCreateInfo pinfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool pool = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pinfo, nullptr, &pool),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo ainfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ainfo.commandPool = pool;
   ainfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ainfo.commandBufferCount = 1;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   ASSERT_EQ(d<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ainfo, &cmd),
             VK_SUCCESS);
   // The setters return nothing, so these calls check only that each one is reachable through the
   // device and that the command buffer can be reset afterwards.
   const VkViewport vp = {0, 0, 16, 16, 0, 1};
   d<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cmd, 0, 1, &vp);
   d<PFN_vkCmdSetLineWidth>("vkCmdSetLineWidth")(cmd, 2.0f);
   d<PFN_vkCmdSetDepthBias>("vkCmdSetDepthBias")(cmd, 1.0f, 0.0f, 1.0f);
   d<PFN_vkCmdSetStencilReference>("vkCmdSetStencilReference")(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 7);
   EXPECT_EQ(d<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(cmd, 0), VK_SUCCESS);
   d<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, pool, 1, &cmd);
   d<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
   d<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, fb, nullptr);
   d<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
}

// Reads the header that Vulkan defines for pipeline cache data and compares it with the device's
// properties. An application uses these fields to decide whether a stored cache fits its device.
TEST_F(Loader, PipelineCacheDataCarriesTheDevicesCacheUuid)
{
   ASSERT_FALSE(pdevs.empty());
   VkPhysicalDeviceProperties props;
   fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdevs[0], &props);
   VkDevice device = VK_NULL_HANDLE;
   ASSERT_EQ(create_device(pdevs[0], {}, nullptr, nullptr, &device), VK_SUCCESS);
   // No initial data is given, so the cache starts empty and the size below is the least it
   // reports.
   VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   VkPipelineCache cache = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreatePipelineCache>(device, "vkCreatePipelineCache")(device, &info, nullptr, &cache),
             VK_SUCCESS);
   auto get = dfn<PFN_vkGetPipelineCacheData>(device, "vkGetPipelineCacheData");
   size_t size = 0;
   ASSERT_EQ(get(device, cache, &size, nullptr), VK_SUCCESS);
   // The standard header takes 32 of these 36 bytes: two 32-bit words, the vendor id at 8, the
   // device id at 12 and the 16-byte UUID from 16 to 31.
   ASSERT_EQ(size, 36u);
   std::vector<uint8_t> data(size);
   ASSERT_EQ(get(device, cache, &size, data.data()), VK_SUCCESS);
   EXPECT_EQ(memcmp(data.data() + 16, props.pipelineCacheUUID, VK_UUID_SIZE), 0);
   uint32_t ids[2];
   // Copies both ids in one go, 8 bytes from offset 8. memcpy avoids reading 32-bit values through
   // a byte pointer.
   memcpy(ids, data.data() + 8, 8);
   EXPECT_EQ(ids[0], props.vendorID);
   EXPECT_EQ(ids[1], props.deviceID);
   dfn<PFN_vkDestroyPipelineCache>(device, "vkDestroyPipelineCache")(device, cache, nullptr);
   destroy_device(device);
}

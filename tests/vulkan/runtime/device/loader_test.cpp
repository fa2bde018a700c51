// The real Vulkan loader (libvulkan.so.1) drives a test driver built on the runtime's loader
// interface: it negotiates, looks names up, and its physical-device calls reach the driver
// through the runtime's trampolines and dispatch tables.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "vulkan/vulkan.h"

#ifndef ZORN_TEST_ICD_PATH
#error "the build names the test driver"
#endif

namespace {

// Overlays memory that belongs to the driver library, so it must match the struct of the same name
// in loader_icd.cpp field for field. Swapping the two ints on one side would silently swap the
// counts.
struct test_icd_state {
   int features2_calls;
   int properties_calls;
};

struct loader_test : ::testing::Test {
   std::string manifest;
   void *loader = nullptr;
   PFN_vkGetInstanceProcAddr gipa = nullptr;

   void SetUp() override
   {
      // A writable array, not a pointer to a literal, because mkdtemp replaces the six X
      // characters in place. Each run gets a directory of its own.
      char dir[] = "/tmp/zorn_icd_XXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      manifest = std::string(dir) + "/zorn_test_icd.json";
      FILE *f = fopen(manifest.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fprintf(f,
              "{\n  \"file_format_version\": \"1.0.0\",\n  \"ICD\": {\n"
              "    \"library_path\": \"%s\",\n    \"api_version\": \"1.1.0\"\n  }\n}\n",
              ZORN_TEST_ICD_PATH);
      // Closing flushes the buffered text, so the loader finds a complete manifest when it opens
      // the file.
      fclose(f);
      // Only this driver, and no layers of the machine.
      setenv("VK_DRIVER_FILES", manifest.c_str(), 1);
      // The older name of the variable above. Setting both covers loaders that know just one of
      // them.
      setenv("VK_ICD_FILENAMES", manifest.c_str(), 1);
      setenv("VK_LOADER_LAYERS_DISABLE", "~all~", 1);
      // Comes after the environment is set, so the loader cannot look for drivers without it.
      // RTLD_LOCAL keeps its symbols out of the global scope, and the test gets its commands
      // through gipa.
      loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
      if (!loader)
         GTEST_SKIP() << "no Vulkan loader: " << dlerror();
      gipa = (PFN_vkGetInstanceProcAddr)dlsym(loader, "vkGetInstanceProcAddr");
      ASSERT_NE(gipa, nullptr);
   }

   void TearDown() override
   {
      // TearDown also runs after a skipped or failed SetUp, when loader may still be null.
      if (loader)
         dlclose(loader);
      unlink(manifest.c_str());
      // Cuts the path at its last slash to get the directory back. rmdir works on empty
      // directories only, so the manifest is unlinked first.
      rmdir(manifest.substr(0, manifest.rfind('/')).c_str());
      unsetenv("VK_DRIVER_FILES");
      unsetenv("VK_ICD_FILENAMES");
      unsetenv("VK_LOADER_LAYERS_DISABLE");
   }
};

TEST_F(loader_test, LoaderReachesTheDriverThroughTheRuntime)
{
   // Creation is a global command and is looked up with a null instance. The later lookups pass
   // the instance.
   auto create = (PFN_vkCreateInstance)gipa(VK_NULL_HANDLE, "vkCreateInstance");
   ASSERT_NE(create, nullptr);
   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.apiVersion = VK_API_VERSION_1_1;
   VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   info.pApplicationInfo = &app;
   VkInstance instance = VK_NULL_HANDLE;
   ASSERT_EQ(create(&info, nullptr, &instance), VK_SUCCESS);

   auto enumerate = (PFN_vkEnumeratePhysicalDevices)gipa(instance, "vkEnumeratePhysicalDevices");
   uint32_t count = 0;
   ASSERT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
   ASSERT_EQ(count, 1u);
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   // The count of 1 from the sizing call is reused here as the array's capacity.
   ASSERT_EQ(enumerate(instance, &count, &pdev), VK_SUCCESS);

   // The driver's state, shared with the copy the loader opened.
   void *icd = dlopen(ZORN_TEST_ICD_PATH, RTLD_NOW | RTLD_NOLOAD);
   // RTLD_NOLOAD gives a handle only if the library is already in the process, so a null here
   // means the loader did not open the driver. For that reason this comes after instance creation.
   ASSERT_NE(icd, nullptr);
   auto *state = (test_icd_state *)dlsym(icd, "test_icd_state_record");
   ASSERT_NE(state, nullptr);
   auto *negotiated = (uint32_t *)dlsym(icd, "vk_negotiated_icd_version");
   ASSERT_NE(negotiated, nullptr);
   EXPECT_GE(*negotiated, 5u); // the loader needs the physical-device lookup
   EXPECT_LE(*negotiated, 7u);

   auto props = (PFN_vkGetPhysicalDeviceProperties)gipa(instance, "vkGetPhysicalDeviceProperties");
   VkPhysicalDeviceProperties p = {};
   // Measured as a difference, so property queries the loader may have made on its own account do
   // not matter.
   const int before = state->properties_calls;
   props(pdev, &p);
   EXPECT_STREQ(p.deviceName, "zorn loader test device");
   EXPECT_EQ(p.vendorID, 0xF00Du);
   EXPECT_EQ(state->properties_calls, before + 1);

   auto features2 = (PFN_vkGetPhysicalDeviceFeatures2)gipa(instance, "vkGetPhysicalDeviceFeatures2");
   ASSERT_NE(features2, nullptr);
   VkPhysicalDeviceFeatures2 f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   features2(pdev, &f);
   EXPECT_EQ(f.features.geometryShader, VK_TRUE);
   // An absolute count, unlike the properties check: it also requires that nothing queried the
   // features before this call.
   EXPECT_EQ(state->features2_calls, 1);

   auto destroy = (PFN_vkDestroyInstance)gipa(instance, "vkDestroyInstance");
   destroy(instance, nullptr);
   // Drops the reference taken by the RTLD_NOLOAD open. Until then it keeps the library mapped,
   // and with it the memory behind state and negotiated, even if the loader lets go of its own.
   dlclose(icd);
}

} // namespace

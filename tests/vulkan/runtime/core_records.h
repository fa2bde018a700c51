// Runtime records made through their real setup functions, for the tests of the instance,
// physical device, device, features and properties: an instance from a create info, physical
// devices from extension, feature and property tables, and devices from a create info.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug_recorder.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"

// The flags of a device-extension table with the named rows set.
inline std::vector<uint8_t> device_ext_flags(const std::vector<const char *> &names)
{
   // One zeroed byte for each row of the extension table, so extensions that are not named stay
   // off.
   std::vector<uint8_t> flags(VK_DEVICE_EXTENSION_COUNT);
   for (const char *n : names) {
      const int32_t row = vk_device_extension_row(n);
      // A negative row means the table lacks the name. That fails the test, and the check below
      // keeps the row from being used as an index.
      EXPECT_GE(row, 0) << n;
      if (row >= 0)
         flags[row] = 1;
   }
   return flags;
}

// The same for the instance table, whose rows are numbered separately: flags made here must not be
// passed where device extensions are expected.
inline std::vector<uint8_t> instance_ext_flags(const std::vector<const char *> &names)
{
   std::vector<uint8_t> flags(VK_INSTANCE_EXTENSION_COUNT);
   for (const char *n : names) {
      const int32_t row = vk_instance_extension_row(n);
      EXPECT_GE(row, 0) << n;
      if (row >= 0)
         flags[row] = 1;
   }
   return flags;
}

inline VKAPI_ATTR VkResult VKAPI_CALL test_enumerate_instance_version_1_3(uint32_t *version)
{
   *version = VK_API_VERSION_1_3;
   return VK_SUCCESS;
}

// An instance set up by vk_instance_setup, made client-visible as the driver does, and torn
// down at the end.
struct setup_instance {
   // Declared first and therefore destroyed last, because the record is set up with this
   // allocator's callbacks and may need them until its teardown is done.
   test_allocator alloc;
   std::unique_ptr<vk_instance_obj, void (*)(vk_instance_obj *)> rec =
      test_zeroed<vk_instance_obj>();
   // The extensions the instance claims to support. A test may change them before create, which
   // passes the array to setup.
   std::vector<uint8_t> supported = instance_ext_flags({"VK_EXT_debug_utils",
                                                        "VK_EXT_debug_report",
                                                        "VK_KHR_get_physical_device_properties2"});
   vk_instance_dispatch_table dispatch = {};
   // Starts as a failure, so the destructor skips the teardown when create was never called or was
   // refused.
   VkResult result = VK_ERROR_UNKNOWN;

   // A driver that answers vkEnumerateInstanceVersion with 1.3.
   setup_instance()
   {
      dispatch.slots[VK_INSTANCE_SLOT_EnumerateInstanceVersion] =
         (PFN_vkVoidFunction)test_enumerate_instance_version_1_3;
   }

   // app and info are locals and stay valid for the setup call alone. next goes in as the head of
   // the create info's chain.
   VkResult create(uint32_t api_version = VK_API_VERSION_1_3,
                   const std::vector<const char *> &exts = {}, const void *next = nullptr)
   {
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.pApplicationName = "core-test";
      app.pEngineName = "core-engine";
      app.apiVersion = api_version;
      VkInstanceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      info.pNext = next;
      info.pApplicationInfo = &app;
      info.enabledExtensionCount = (uint32_t)exts.size();
      info.ppEnabledExtensionNames = exts.data();
      return create_from(&info);
   }

   // For tests that bring their own create info. Use it once for each object: the record is set up
   // in place, and a second call would do so again without a teardown in between.
   VkResult create_from(const VkInstanceCreateInfo *info)
   {
      result = vk_instance_setup(rec.get(), supported.data(), &dispatch, info, &alloc.cb);
      // The record is marked visible only after a successful setup; a refused one is left as setup
      // left it.
      if (result == VK_SUCCESS)
         rec->base.client_visible = 1;
      return result;
   }

   vk_instance_obj *get() { return rec.get(); }
   VkInstance handle() { return (VkInstance)rec.get(); }

   ~setup_instance()
   {
      if (result == VK_SUCCESS)
         vk_instance_teardown(rec.get());
   }
};

// A physical device made by vk_physical_device_setup, freed by the test.
struct setup_physical_device {
   std::unique_ptr<vk_physical_device_obj, void (*)(vk_physical_device_obj *)> rec =
      test_zeroed<vk_physical_device_obj>();
   // Fill features, props, exts and dispatch before calling setup, which is handed pointers to all
   // four.
   vk_feature_table features = {};
   vk_property_table props = {};
   std::vector<uint8_t> exts = std::vector<uint8_t>(VK_DEVICE_EXTENSION_COUNT);
   vk_physdev_dispatch_table dispatch = {};

   // Version 1.3 matches the default of setup_instance::create; the other properties stay zero
   // unless a test sets them.
   setup_physical_device() { props.apiVersion = VK_API_VERSION_1_3; }

   // Returns the record even when the expectation fails, so the caller goes on with it and the
   // failure shows in the test result.
   vk_physical_device_obj *setup(vk_instance_obj *instance)
   {
      EXPECT_EQ(vk_physical_device_setup(rec.get(), instance, exts.data(), &features, &props,
                                         &dispatch),
                VK_SUCCESS);
      rec->base.client_visible = 1;
      return rec.get();
   }

   VkPhysicalDevice handle() { return (VkPhysicalDevice)rec.get(); }

   // Needs the instance it was set up on, so declare this object after its setup_instance;
   // destruction then runs in the right order.
   ~setup_physical_device() { vk_physical_device_teardown(rec.get()); }
};

// A device made by vk_device_setup; torn down when setup succeeded.
struct setup_device {
   std::unique_ptr<vk_device_obj, void (*)(vk_device_obj *)> rec = test_zeroed<vk_device_obj>();
   // Slots that a test wants to replace have to be set before create, as setup receives this
   // table.
   vk_device_dispatch_table dispatch = {};
   VkResult result = VK_ERROR_UNKNOWN;

   // With a null alloc the device takes over the callbacks of its instance, so its allocations are
   // counted by the instance's test allocator.
   VkResult create(vk_physical_device_obj *pdev, const VkDeviceCreateInfo *info,
                   const VkAllocationCallbacks *alloc = nullptr)
   {
      result = vk_device_setup(rec.get(), pdev, &dispatch, info, alloc);
      if (result == VK_SUCCESS)
         rec->base.client_visible = 1;
      return result;
   }

   // Builds the create info on the stack and forwards it to the overload above. No queues are
   // requested; a null features pointer means no core features are asked for this way.
   VkResult create(vk_physical_device_obj *pdev, const std::vector<const char *> &exts = {},
                   const void *next = nullptr,
                   const VkPhysicalDeviceFeatures *features = nullptr)
   {
      VkDeviceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      info.pNext = next;
      info.enabledExtensionCount = (uint32_t)exts.size();
      info.ppEnabledExtensionNames = exts.data();
      info.pEnabledFeatures = features;
      return create(pdev, &info);
   }

   vk_device_obj *get() { return rec.get(); }
   VkDevice handle() { return (VkDevice)rec.get(); }

   // Runs before the members are destroyed, so the record is still valid during the teardown. The
   // physical device has to outlive this object.
   ~setup_device()
   {
      if (result == VK_SUCCESS)
         vk_device_teardown(rec.get());
   }
};

// Texts of the messages a recorder received.
inline std::vector<std::string> texts(const messenger_recorder &rec)
{
   std::vector<std::string> out;
   for (const auto &m : rec.messages)
      out.push_back(m.text);
   return out;
}

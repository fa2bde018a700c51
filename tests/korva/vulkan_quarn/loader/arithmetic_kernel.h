// Arithmetic kernels for loader tests: one workgroup of 16 invocations over one storage buffer
// holding 32 input words of 64 bits (invocation i reads words i and 16 + i) followed by the
// results, a fixed number of 64-bit words per invocation. The host computes the same results
// from the same inputs; every result that differs is named by invocation, result and operands.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "transfer_device.h"

constexpr uint32_t arithmetic_invocations = 16;

// A result the model leaves unchecked (the operation's result is undefined for the operands).
constexpr uint64_t arithmetic_undefined = 0xdefdefdefdefdef0ull;

// The host's results of invocation i for operands a and b.
using arithmetic_model = std::function<void(uint64_t a, uint64_t b, uint64_t *results)>;

// What the driver said on the debug messenger during the test.
inline std::vector<std::string> &arithmetic_messages()
{
   static std::vector<std::string> messages;
   return messages;
}

inline VKAPI_ATTR VkBool32 VKAPI_CALL arithmetic_on_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                            VkDebugUtilsMessageTypeFlagsEXT,
                                                            const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   if (data->pMessage)
      arithmetic_messages().push_back(data->pMessage);
   return VK_FALSE;
}

class arithmetic_device : public transfer_device {
 protected:
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

   std::vector<const char *> instance_extensions() override { return {"VK_EXT_debug_utils"}; }

   void SetUp() override
   {
      arithmetic_messages().clear();
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      VkDebugUtilsMessengerCreateInfoEXT ui = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      ui.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      ui.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
      ui.pfnUserCallback = arithmetic_on_message;
      ASSERT_EQ(VK_SUCCESS, ifn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                               instance, &ui, nullptr, &messenger));
   }

   void TearDown() override
   {
      if (messenger)
         ifn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(instance, messenger, nullptr);
      transfer_device::TearDown();
   }

   // The messages so far, one a line.
   static std::string messages()
   {
      std::string all;
      for (const std::string &m : arithmetic_messages())
         all += m + "\n";
      return all;
   }

   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceVulkan13Features features13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};

   // Every feature the device reports among those the kernels use.
   const void *device_features() override
   {
      features12.pNext = &features13;
      features.pNext = &features12;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      VkPhysicalDeviceVulkan12Features want12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      want12.pNext = &features13;
      want12.shaderFloat16 = features12.shaderFloat16;
      want12.shaderInt8 = features12.shaderInt8;
      want12.storageBuffer8BitAccess = features12.storageBuffer8BitAccess;
      want12.shaderBufferInt64Atomics = features12.shaderBufferInt64Atomics;
      features12 = want12;
      VkPhysicalDeviceVulkan13Features want13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
      want13.shaderIntegerDotProduct = features13.shaderIntegerDotProduct;
      features13 = want13;
      VkPhysicalDeviceFeatures reported = features.features;
      features.features = {};
      features.features.shaderInt64 = reported.shaderInt64;
      features.features.shaderFloat64 = reported.shaderFloat64;
      features.features.shaderInt16 = reported.shaderInt16;
      return &features;
   }

   // Runs the kernel over the operands (16 each) and returns `count` results per invocation of
   // `result_bytes` bytes each (8 or 4), zero-extended; empty after a failure.
   std::vector<uint64_t> run_kernel(const uint32_t *spirv, size_t bytes, const std::vector<uint64_t> &a,
                                    const std::vector<uint64_t> &b, uint32_t count, uint32_t result_bytes = 8)
   {
      EXPECT_EQ(a.size(), arithmetic_invocations);
      EXPECT_EQ(b.size(), arithmetic_invocations);
      const size_t inputs = 16 * arithmetic_invocations, results = size_t(count) * arithmetic_invocations;
      const VkBuffer data = buffer(inputs + result_bytes * results, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      // Only the failures of this kernel stop it (an earlier kernel's wrong values do not).
      const int parts = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      const auto failed = [parts] {
         const testing::TestResult *result = testing::UnitTest::GetInstance()->current_test_info()->result();
         for (int k = parts; k < result->total_part_count(); k++)
            if (result->GetTestPartResult(k).failed())
               return true;
         return false;
      };
      compute_kernel kernel;
      kernel.create(device, spirv, bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      if (failed()) {
         ADD_FAILURE() << "the driver said:\n" << messages();
         kernel.destroy();
         return {};
      }
      kernel.write(data);
      uint8_t *mem = host(data);
      memcpy(mem, a.data(), 8 * arithmetic_invocations);
      memcpy(mem + 8 * arithmetic_invocations, b.data(), 8 * arithmetic_invocations);
      memset(mem + inputs, 0xee, result_bytes * results);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
      kernel.destroy();
      if (failed())
         return {};
      std::vector<uint64_t> out(results);
      for (size_t k = 0; k < results; k++)
         memcpy(&out[k], mem + inputs + k * result_bytes, result_bytes);
      return out;
   }

   // Runs the kernel and compares each result with the model's; `names` names the results.
   void check_kernel(const uint32_t *spirv, size_t bytes, const std::vector<uint64_t> &a,
                     const std::vector<uint64_t> &b, const std::vector<const char *> &names,
                     const arithmetic_model &model, uint32_t result_bytes = 8)
   {
      const uint32_t count = uint32_t(names.size());
      const std::vector<uint64_t> got = run_kernel(spirv, bytes, a, b, count, result_bytes);
      if (got.empty())
         return;
      std::vector<uint64_t> want(count);
      for (uint32_t i = 0; i < arithmetic_invocations; i++) {
         model(a[i], b[i], want.data());
         for (uint32_t k = 0; k < count; k++) {
            if (want[k] == arithmetic_undefined)
               continue;
            EXPECT_EQ(got[i * count + k], want[k])
               << names[k] << " of 0x" << std::hex << a[i] << " and 0x" << b[i] << std::dec << " (invocation " << i
               << ")";
         }
      }
   }
};

inline uint64_t double_bits(double d)
{
   uint64_t u;
   memcpy(&u, &d, 8);
   return u;
}

inline double bits_double(uint64_t u)
{
   double d;
   memcpy(&d, &u, 8);
   return d;
}

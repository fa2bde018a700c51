// Pointers of compute kernels through the real Vulkan loader on one generation (the scenario
// ctest gives), their results checked against the host: variable pointers into storage buffers
// and workgroup memory (chosen by OpSelect and OpPhi, passed to and returned by a function,
// stepped with OpPtrAccessChain, pointing at whole arrays and variables, copied and kept in a
// Private variable, chosen against a null pointer), and buffer device addresses (arrays of addresses, arithmetic on them, a
// linked list, stores through a computed address) where the device reports them.
#include <cstring>
#include <vector>

#include "compute_kernel.h"
#include "device_addresses_comp.spv.h"
#include "pointer_returned_spvasm.spv.h"
#include "pointer_to_array_kept_spvasm.spv.h"
#include "pointer_walk_spvasm.spv.h"
#include "pointer_workgroup_choice_spvasm.spv.h"
#include "transfer_device.h"
#include "variable_pointers_spvasm.spv.h"

namespace {

constexpr VkDescriptorType storage = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;

class ComputePointers : public transfer_device {
 protected:
   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   bool addresses = false;
   compute_kernel kernel;
   VkDeviceMemory address_memory = VK_NULL_HANDLE;
   uint8_t *address_map = nullptr;
   VkDeviceSize address_used = 0;

   const void *device_features() override
   {
      VkPhysicalDeviceVulkan12Features have12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceFeatures2 have = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &have);
      addresses = have12.bufferDeviceAddress;
      features11.pNext = &features12;
      features11.variablePointers = VK_TRUE;
      features11.variablePointersStorageBuffer = VK_TRUE;
      features12.bufferDeviceAddress = addresses;
      return &features11;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
         for (VkBuffer b : address_buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, address_memory, nullptr);
      }
      transfer_device::TearDown();
   }

   uint32_t *words(VkBuffer b) { return reinterpret_cast<uint32_t *>(host(b)); }

   // A buffer of `size` bytes in memory allocated for device addresses, its address and where
   // the host sees it.
   std::vector<VkBuffer> address_buffers;
   VkDeviceAddress address_buffer(VkDeviceSize size, uint8_t **at)
   {
      if (!address_memory) {
         VkMemoryAllocateFlagsInfo flags = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
         flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
         VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &flags};
         mi.allocationSize = 1 << 20;
         mi.memoryTypeIndex = host_coherent_memory_type();
         EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &address_memory), VK_SUCCESS);
         void *map = nullptr;
         EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, address_memory, 0, VK_WHOLE_SIZE, 0, &map), VK_SUCCESS);
         address_map = static_cast<uint8_t *>(map);
      }
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      address_buffers.push_back(b);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      const VkDeviceSize align = std::max<VkDeviceSize>(req.alignment, 64);
      address_used = (address_used + align - 1) / align * align;
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, address_memory, address_used), VK_SUCCESS);
      *at = address_map + address_used;
      address_used += req.size;
      VkBufferDeviceAddressInfo ai = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
      ai.buffer = b;
      return dfn<PFN_vkGetBufferDeviceAddress>("vkGetBufferDeviceAddress")(device, &ai);
   }
};

// What each invocation reads and writes through the pointers variable_pointers.spvasm chooses,
// with the push constant choosing `a` and then `b`.
TEST_F(ComputePointers, VariablePointersReadAndWriteWhatTheyWereChosenFor)
{
   const VkBuffer a = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer b = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer out = buffer(4 * 64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, variable_pointers_spvasm, sizeof(variable_pointers_spvasm), {storage, storage, storage}, 4);
   if (HasFatalFailure())
      return;
   kernel.write_buffer(0, storage, a);
   kernel.write_buffer(1, storage, b);
   kernel.write_buffer(2, storage, out);
   for (const uint32_t pick : {1u, 0u}) {
      SCOPED_TRACE(pick ? "choosing a" : "choosing b");
      for (uint32_t i = 0; i < 16; i++) {
         words(a)[i] = 0xa00 + i;
         words(b)[i] = 0xb00 + i;
      }
      memset(words(out), 0xee, 4 * 64);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb, pick);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      if (HasFatalFailure())
         return;
      const uint32_t x = pick ? 0xa00 : 0xb00, y = pick ? 0xb00 : 0xa00;
      const uint32_t *x_words = words(pick ? a : b), *y_words = words(pick ? b : a);
      for (uint32_t i = 0; i < 8; i++) {
         SCOPED_TRACE(testing::Message() << "invocation " << i);
         const uint32_t *o = words(out);
         EXPECT_EQ(o[4 * i], x + i) << "through OpSelect";
         EXPECT_EQ(o[4 * i + 1], x + 7 - i) << "through OpPhi";
         EXPECT_EQ(o[4 * i + 2], y + 8 + i) << "returned by the function";
         EXPECT_EQ(y_words[8 + i], y + 8 + i + 1000) << "written by the function";
         EXPECT_EQ(x_words[8 + i], x + 8 + i) << "not given to the function";
         EXPECT_EQ(o[4 * i + 3], 3 * (i & 1 ? i : 7 - i)) << "through OpSelect into workgroup memory";
         EXPECT_EQ(o[32 + i], x + i) << "through OpPtrAccessChain";
         EXPECT_EQ(o[40 + i], 0xa00 + (i < 4 ? 7 - i : i)) << "through a pointer kept in a variable";
         EXPECT_EQ(o[56 + i], i < 4 ? 3 * i : 0u) << "through a workgroup pointer given to a function";
      }
   }
}

// The word each invocation writes to out[i] through the pointer the kernel makes: returned by a
// function, a pointer to a whole array kept in a Private variable (with the push constant
// choosing `a` and then `b`), and one chosen between two workgroup variables.
TEST_F(ComputePointers, PointersReturnedKeptAndToWholeVariablesReadWhatTheyPointAt)
{
   const struct {
      const char *name;
      const uint32_t *spirv;
      size_t bytes;
      std::vector<uint32_t> picks;
      uint32_t (*want)(uint32_t pick, uint32_t i);
   } kernels[] = {
      {"returned by a function", pointer_returned_spvasm, sizeof(pointer_returned_spvasm), {0},
       [](uint32_t, uint32_t i) { return 0xa00 + (i & 1 ? i : 7 - i); }},
      {"to a whole array, kept", pointer_to_array_kept_spvasm, sizeof(pointer_to_array_kept_spvasm), {1, 0},
       [](uint32_t pick, uint32_t i) { return (pick ? 0xa00 : 0xb00) + i; }},
      {"to one of two workgroup variables", pointer_workgroup_choice_spvasm,
       sizeof(pointer_workgroup_choice_spvasm), {0}, [](uint32_t, uint32_t i) { return i & 1 ? i : i + 100; }},
   };
   const VkBuffer a = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer b = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer out = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   for (uint32_t i = 0; i < 16; i++) {
      words(a)[i] = 0xa00 + i;
      words(b)[i] = 0xb00 + i;
   }
   for (const auto &k : kernels) {
      SCOPED_TRACE(k.name);
      kernel.destroy();
      kernel.create(device, k.spirv, k.bytes, {storage, storage, storage}, 4);
      if (HasFatalFailure())
         return;
      kernel.write_buffer(0, storage, a);
      kernel.write_buffer(1, storage, b);
      kernel.write_buffer(2, storage, out);
      for (const uint32_t pick : k.picks) {
         SCOPED_TRACE(testing::Message() << "push constant " << pick);
         memset(words(out), 0xee, 4 * 16);
         const VkCommandBuffer cb = begin();
         kernel.bind(cb, pick);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
         run(cb);
         for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(words(out)[i], k.want(pick, i)) << "invocation " << i;
      }
   }
}

// Each invocation sums the words before its own through a pointer stepped in a loop
// (pointer_walk.spvasm), with the push constant choosing `a` and then `b`.
TEST_F(ComputePointers, APointerSteppedInALoopReadsEachElement)
{
   const VkBuffer a = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer b = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, pointer_walk_spvasm, sizeof(pointer_walk_spvasm), {storage, storage}, 4);
   if (HasFatalFailure())
      return;
   kernel.write_buffer(0, storage, a);
   kernel.write_buffer(1, storage, b);
   for (const uint32_t pick : {1u, 0u}) {
      SCOPED_TRACE(pick ? "choosing a" : "choosing b");
      for (uint32_t i = 0; i < 16; i++) {
         words(a)[i] = 0xa00 + i;
         words(b)[i] = i < 8 ? 0xb00 + i : 0xeeeeeeeeu;
      }
      const VkCommandBuffer cb = begin();
      kernel.bind(cb, pick);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      const uint32_t x = pick ? 0xa00 : 0xb00;
      for (uint32_t i = 0; i < 8; i++)
         EXPECT_EQ(words(b)[8 + i], x * i + i * (i - 1) / 2) << "invocation " << i;
   }
}

// What each invocation reads and writes through the addresses device_addresses.comp computes.
TEST_F(ComputePointers, DeviceAddressesReadAndWriteThroughArithmeticAndLists)
{
   if (!addresses)
      GTEST_SKIP() << "the device reports no bufferDeviceAddress on this generation";
   uint8_t *host_words[3], *table_at, *out_at, *nodes_at;
   VkDeviceAddress sources[3];
   for (uint32_t s = 0; s < 3; s++) {
      sources[s] = address_buffer(4 * 16, &host_words[s]);
      for (uint32_t i = 0; i < 16; i++) {
         const uint32_t v = 0x1000 * (s + 1) + i;
         memcpy(host_words[s] + 4 * i, &v, 4);
      }
   }
   const VkDeviceAddress table = address_buffer(8 * 3, &table_at);
   memcpy(table_at, sources, sizeof(sources));
   const VkDeviceAddress out = address_buffer(4 * 40, &out_at);
   memset(out_at, 0xee, 4 * 40);
   // Nodes 32 bytes apart: the pair, the next node's address, the value.
   const VkDeviceAddress nodes = address_buffer(32 * 8, &nodes_at);
   for (uint32_t k = 0; k < 8; k++) {
      const uint32_t pair[2] = {k, 100 + k}, value = 1000 * k;
      const VkDeviceAddress next = nodes + 32 * (k + 1);
      memcpy(nodes_at + 32 * k, pair, 8);
      memcpy(nodes_at + 32 * k + 8, &next, 8);
      memcpy(nodes_at + 32 * k + 16, &value, 4);
   }
   kernel.create(device, device_addresses_comp, sizeof(device_addresses_comp), {storage}, 24);
   if (HasFatalFailure())
      return;
   const VkDeviceAddress push[3] = {table, out, nodes};
   const VkCommandBuffer cb = begin();
   kernel.bind_with(cb, push);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);
   uint32_t got[40];
   memcpy(got, out_at, sizeof(got));
   for (uint32_t i = 0; i < 8; i++) {
      SCOPED_TRACE(testing::Message() << "invocation " << i);
      const uint32_t s = i % 3;
      EXPECT_EQ(got[3 * i], 0x1000 * (s + 1) + i + 1) << "through a moved address";
      EXPECT_EQ(got[3 * i + 1], 1000 * i + 100 + i) << "node " << i << " of the list";
      EXPECT_EQ(got[3 * i + 2], 32 * i) << "the distance of node " << i;
      EXPECT_EQ(got[24 + i], 0x1000 * (s + 1) + i) << "stored through a computed address";
   }
}

} // namespace

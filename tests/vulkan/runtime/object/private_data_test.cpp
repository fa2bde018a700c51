// Private-data slots and values, on runtime objects and on swapchain and surface handles.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/object/private_data.h"

namespace {

// Creates private-data slots, stores values through them and reads them back, for runtime objects
// and for swapchain and surface handles. A slot is an allocated object carrying an index, and a
// value belongs to the pair of object and slot. The fixture's helpers wrap creation, index lookup
// and reading, so a test mostly creates slots, sets values, compares them and destroys the slots.
// All slots of a test come from one device, whose index counter they share.
struct private_data_test : ::testing::Test {
   test_runtime rt;
   // Initialized from rt, so it has to stay declared after it.
   VkDevice dev = (VkDevice)rt.device.get();

   VkPrivateDataSlot new_slot()
   {
      VkPrivateDataSlotCreateInfo info = {VK_STRUCTURE_TYPE_PRIVATE_DATA_SLOT_CREATE_INFO};
      VkPrivateDataSlot slot = VK_NULL_HANDLE;
      // An EXPECT rather than an ASSERT, since ASSERT macros cannot be used in a function that
      // returns a value. If creation fails without writing the handle, the caller gets a null one.
      EXPECT_EQ(vk_generic_CreatePrivateDataSlot(dev, &info, nullptr, &slot), VK_SUCCESS);
      return slot;
   }
   uint32_t index_of(VkPrivateDataSlot slot)
   {
      return vk_obj_from_handle<vk_private_data_slot_obj>(slot)->index;
   }
   uint64_t get(VkObjectType type, uint64_t handle, VkPrivateDataSlot slot)
   {
      // Preset to a nonzero value so that a call that writes nothing is not mistaken for a stored
      // 0.
      uint64_t v = 0xBAD;
      vk_generic_GetPrivateData(dev, type, handle, slot, &v);
      return v;
   }
};

TEST_F(private_data_test, SlotIndicesStartAtOneAndAreNeverReused)
{
   VkPrivateDataSlot a = new_slot();
   VkPrivateDataSlot b = new_slot();
   EXPECT_EQ(index_of(a), 1u);
   EXPECT_EQ(index_of(b), 2u);
   auto *slot = vk_obj_from_handle<vk_private_data_slot_obj>(a);
   EXPECT_EQ(slot->base.type, VK_OBJECT_TYPE_PRIVATE_DATA_SLOT);
   EXPECT_EQ(slot->base.client_visible, 1);
   EXPECT_EQ(rt.alloc.last_scope, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   vk_generic_DestroyPrivateDataSlot(dev, a, nullptr);
   // The slot with index 1 is gone, yet the new one gets 3. Reusing 1 would let the new slot read
   // values that objects still hold for the old one.
   VkPrivateDataSlot c = new_slot();
   EXPECT_EQ(index_of(c), 3u);
   vk_generic_DestroyPrivateDataSlot(dev, b, nullptr);
   vk_generic_DestroyPrivateDataSlot(dev, c, nullptr);
   // Destroying a null handle is accepted and does nothing to the live count checked next.
   vk_generic_DestroyPrivateDataSlot(dev, VK_NULL_HANDLE, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST_F(private_data_test, SlotsFromTheCallersAllocatorAndOutOfMemory)
{
   test_allocator app;
   VkPrivateDataSlotCreateInfo info = {VK_STRUCTURE_TYPE_PRIVATE_DATA_SLOT_CREATE_INFO};
   VkPrivateDataSlot slot = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreatePrivateDataSlot(dev, &info, &app.cb, &slot), VK_SUCCESS);
   EXPECT_EQ(app.live, 1);
   // With callbacks passed in, the device's own allocator is not touched, and destruction needs
   // the same callbacks again.
   EXPECT_EQ(rt.alloc.live, 0);
   vk_generic_DestroyPrivateDataSlot(dev, slot, &app.cb);
   EXPECT_EQ(app.live, 0);

   app.fail_after = 0;
   // Failed allocation surfaces as a result code; slot is not used after this point.
   EXPECT_EQ(vk_generic_CreatePrivateDataSlot(dev, &info, &app.cb, &slot),
             VK_ERROR_OUT_OF_HOST_MEMORY);
}

TEST_F(private_data_test, ValuesPerObjectAndSlot)
{
   test_command_buffer cmd_a(rt.device.get()), cmd_b(rt.device.get());
   const uint64_t a = vk_obj_to_u64(&cmd_a.cmd), b = vk_obj_to_u64(&cmd_b.cmd);
   VkPrivateDataSlot s1 = new_slot(), s2 = new_slot();

   EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, a, s1), 0u);
   EXPECT_EQ(vk_generic_SetPrivateData(dev, VK_OBJECT_TYPE_COMMAND_BUFFER, a, s1, 42), VK_SUCCESS);
   EXPECT_EQ(vk_generic_SetPrivateData(dev, VK_OBJECT_TYPE_COMMAND_BUFFER, b, s2, 7), VK_SUCCESS);
   EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, a, s1), 42u);
   // a has a value only in s1 and b only in s2, so the crossed reads must give 0.
   EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, a, s2), 0u);
   EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, b, s1), 0u);
   EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, b, s2), 7u);
   // Overwrites 42 with all 64 bits set, which shows that the value is stored at full width.
   EXPECT_EQ(vk_generic_SetPrivateData(dev, VK_OBJECT_TYPE_COMMAND_BUFFER, a, s1, ~0ull),
             VK_SUCCESS);
   EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, a, s1), ~0ull);
   // The device itself is an object too.
   EXPECT_EQ(vk_generic_SetPrivateData(dev, VK_OBJECT_TYPE_DEVICE, vk_obj_to_u64(rt.device.get()),
                                       s2, 99),
             VK_SUCCESS);
   EXPECT_EQ(get(VK_OBJECT_TYPE_DEVICE, vk_obj_to_u64(rt.device.get()), s2), 99u);

   vk_generic_DestroyPrivateDataSlot(dev, s1, nullptr);
   vk_generic_DestroyPrivateDataSlot(dev, s2, nullptr);
}

// Swapchain and surface handles may come from elsewhere: the values live in the device, keyed
// by the whole 64-bit handle, and the handle is never dereferenced.
TEST_F(private_data_test, SwapchainAndSurfaceHandlesAreKeyedByTheWholeHandle)
{
   VkPrivateDataSlot s = new_slot();
   struct handle_case {
      VkObjectType type;
      uint64_t handle;
      uint64_t value;
   };
   // Handles that differ only in their high halves, and values far from any mapped memory.
   const handle_case cases[] = {
      {VK_OBJECT_TYPE_SWAPCHAIN_KHR, 0x0000000100000010ull, 1},
      {VK_OBJECT_TYPE_SWAPCHAIN_KHR, 0x0000000200000010ull, 2},
      {VK_OBJECT_TYPE_SWAPCHAIN_KHR, 0x0000000000000010ull, 3},
      {VK_OBJECT_TYPE_SURFACE_KHR, 0xDEAD0000BEEF0001ull, 4},
      {VK_OBJECT_TYPE_SURFACE_KHR, 0x00000000BEEF0001ull, 5},
      {VK_OBJECT_TYPE_SURFACE_KHR, 0xFFFFFFFFFFFFFFFFull, 6},
   };
   // Nothing has been stored yet, so every handle reads 0, also those that point to no memory.
   for (const handle_case &c : cases)
      EXPECT_EQ(get(c.type, c.handle, s), 0u) << std::hex << c.handle;
   for (const handle_case &c : cases)
      ASSERT_EQ(vk_generic_SetPrivateData(dev, c.type, c.handle, s, c.value), VK_SUCCESS);
   // Reading starts only after all values are stored, so colliding keys would show. If keys were
   // cut to 32 bits, the three swapchain handles would all read 3, the last value written.
   for (const handle_case &c : cases)
      EXPECT_EQ(get(c.type, c.handle, s), c.value) << std::hex << c.handle;
   // A second slot on the same handles is independent.
   VkPrivateDataSlot t = new_slot();
   EXPECT_EQ(get(VK_OBJECT_TYPE_SWAPCHAIN_KHR, 0x0000000100000010ull, t), 0u);
   vk_generic_DestroyPrivateDataSlot(dev, s, nullptr);
   vk_generic_DestroyPrivateDataSlot(dev, t, nullptr);
}

TEST_F(private_data_test, SlotsCreatedFromManyThreadsGetDistinctIndices)
{
   constexpr int threads = 8, per_thread = 64;
   // Sized before the threads start, so each thread appends to its own inner vector and the outer
   // one never moves.
   std::vector<std::vector<VkPrivateDataSlot>> made(threads);
   std::vector<std::thread> pool;
   test_command_buffer cmd(rt.device.get());
   for (int t = 0; t < threads; t++) {
      // t is captured by value because the loop changes it while the thread runs. The rest is
      // captured by reference and outlives the threads, which are joined below.
      pool.emplace_back([&, t] {
         for (int i = 0; i < per_thread; i++) {
            VkPrivateDataSlotCreateInfo info = {VK_STRUCTURE_TYPE_PRIVATE_DATA_SLOT_CREATE_INFO};
            VkPrivateDataSlot slot;
            vk_generic_CreatePrivateDataSlot(dev, &info, nullptr, &slot);
            made[t].push_back(slot);
            // Values of different slots on one object grow the object's array concurrently.
            vk_generic_SetPrivateData(dev, VK_OBJECT_TYPE_COMMAND_BUFFER,
                                      vk_obj_to_u64(&cmd.cmd), slot, index_of(slot));
         }
      });
   }
   // The vectors are read without a lock, so every thread must have finished first.
   for (auto &th : pool)
      th.join();
   std::vector<uint32_t> indices;
   for (auto &v : made) {
      for (VkPrivateDataSlot s : v) {
         indices.push_back(index_of(s));
         // Each slot stored its own index as the value, so a write lost while the shared array
         // grew would show as a mismatch.
         EXPECT_EQ(get(VK_OBJECT_TYPE_COMMAND_BUFFER, vk_obj_to_u64(&cmd.cmd), s), index_of(s));
      }
   }
   std::sort(indices.begin(), indices.end());
   // 8 threads with 64 slots each must yield exactly 1 to 512. A duplicate or a gap would shift
   // the sorted list and fail here.
   for (int i = 0; i < threads * per_thread; i++)
      ASSERT_EQ(indices[i], (uint32_t)i + 1);
   for (auto &v : made)
      for (VkPrivateDataSlot s : v)
         vk_generic_DestroyPrivateDataSlot(dev, s, nullptr);
}

} // namespace

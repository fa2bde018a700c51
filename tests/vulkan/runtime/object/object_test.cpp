// The object header, object allocation and the default allocator.

#include <gtest/gtest.h>

#include <cstring>

#include "runtime_fixture.h"
#include "vulkan/runtime/object/object.h"

namespace {

// Exercises the object header, the allocation helpers built on it, the default allocation
// callbacks and the handle conversions. The object tests create a test_runtime and read its
// allocator's counters to see which callbacks served a request and whether everything was given
// back; setting fail_after to 0 makes allocation fail. The header comes first in test_buffer_obj,
// so a pointer to the object can be used as a pointer to its header, and the payload gives the
// zeroing test bytes to inspect.
struct test_buffer_obj {
   vk_obj_header base;
   uint8_t payload[200];
};

TEST(ObjectHeader, SetupFillsTheHeader)
{
   test_runtime rt;
   vk_obj_header h;
   // Filled with a pattern so that a field that setup fails to write shows up as garbage instead
   // of passing as zero.
   memset((void *)&h, 0xAB, sizeof(h));
   vk_obj_base_setup(rt.device.get(), &h, VK_OBJECT_TYPE_BUFFER);
   EXPECT_EQ(h.loader_word, (uintptr_t)0x01CDC0DE);
   EXPECT_EQ(h.type, VK_OBJECT_TYPE_BUFFER);
   EXPECT_EQ(h.client_visible, 0);
   EXPECT_EQ(h.device, rt.device.get());
   EXPECT_EQ(h.instance, nullptr);
   EXPECT_EQ(h.debug_name, nullptr);
   EXPECT_EQ(*(uint64_t *)util_sparsevec_get(&h.private_data, 3), 0u);
   // The same header is set up again below, so whatever its private data holds must be released
   // first.
   vk_obj_base_teardown(&h);

   // An instance-level object has no device, so its allocation callbacks come from the instance
   // instead.
   vk_obj_base_setup_instance(rt.instance.get(), &h, VK_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT);
   EXPECT_EQ(h.device, nullptr);
   EXPECT_EQ(h.instance, rt.instance.get());
   EXPECT_EQ(vk_obj_alloc_callbacks(&h), &rt.instance->alloc);
   vk_obj_base_teardown(&h);
}

TEST(ObjectHeader, TeardownAndResetReleasePrivateDataAndName)
{
   test_runtime rt;
   auto *obj = (test_buffer_obj *)vk_obj_new(rt.device.get(), nullptr, sizeof(test_buffer_obj),
                                             VK_OBJECT_TYPE_COMMAND_BUFFER);
   ASSERT_NE(obj, nullptr);
   const int live_with_object = rt.alloc.live;
   obj->base.debug_name = vk_strdup(&rt.device->alloc, "cmd", VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   *(uint64_t *)util_sparsevec_get(&obj->base.private_data, 5) = 77;
   obj->base.client_visible = 1;
   // Only the name adds to the count. The private-data write just before does not, so its storage
   // is not drawn from these callbacks.
   EXPECT_EQ(rt.alloc.live, live_with_object + 1);

   // Reset keeps the identity of the object, its type and device, and drops what a user attached:
   // visibility, name and private data. Index 5 reads 0 afterwards, not 77.
   vk_obj_base_reset(&obj->base);
   EXPECT_EQ(rt.alloc.live, live_with_object); // the name went back to the device's callbacks
   EXPECT_EQ(obj->base.type, VK_OBJECT_TYPE_COMMAND_BUFFER);
   EXPECT_EQ(obj->base.device, rt.device.get());
   EXPECT_EQ(obj->base.client_visible, 0);
   EXPECT_EQ(obj->base.debug_name, nullptr);
   EXPECT_EQ(*(uint64_t *)util_sparsevec_get(&obj->base.private_data, 5), 0u);

   vk_obj_delete(rt.device.get(), nullptr, obj);
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST(ObjectAlloc, NewUsesTheGivenCallbacksElseTheDevicesAndSetsUpTheHeader)
{
   test_runtime rt;
   test_allocator app;
   // Callbacks passed by the caller take precedence: app counts one live block and the device's
   // allocator none.
   void *a = vk_obj_new(rt.device.get(), &app.cb, sizeof(test_buffer_obj), VK_OBJECT_TYPE_BUFFER);
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(app.live, 1);
   EXPECT_EQ(rt.alloc.live, 0);
   EXPECT_EQ(app.last_align, 8u);
   EXPECT_EQ(app.last_scope, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   EXPECT_EQ(((vk_obj_header *)a)->device, rt.device.get());
   // Deletion gets the same callbacks as creation; otherwise the block would go back to an
   // allocator that never handed it out.
   vk_obj_delete(rt.device.get(), &app.cb, a);
   EXPECT_EQ(app.live, 0);

   void *b = vk_obj_new(rt.device.get(), nullptr, sizeof(test_buffer_obj), VK_OBJECT_TYPE_IMAGE);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(rt.alloc.live, 1);
   vk_obj_delete(rt.device.get(), nullptr, b);
   EXPECT_EQ(rt.alloc.live, 0);

   // Both variants return null when memory runs out, before any header could be written.
   rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_obj_new(rt.device.get(), nullptr, 64, VK_OBJECT_TYPE_IMAGE), nullptr);
   EXPECT_EQ(vk_obj_new_zeroed(rt.device.get(), nullptr, 64, VK_OBJECT_TYPE_IMAGE), nullptr);
}

TEST(ObjectAlloc, ZeroedVariantClearsTheWholeBlock)
{
   test_runtime rt;
   // Dirty the allocator's memory first so that zeroing is what clears it.
   void *dirty = vk_alloc(&rt.device->alloc, sizeof(test_buffer_obj), 8,
                          VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   memset(dirty, 0x5A, sizeof(test_buffer_obj));
   // Freed again so that the heap may hand the same dirty block to the next request of this size.
   vk_free(&rt.device->alloc, dirty);
   auto *obj = (test_buffer_obj *)vk_obj_new_zeroed(rt.device.get(), nullptr,
                                                    sizeof(test_buffer_obj), VK_OBJECT_TYPE_BUFFER);
   ASSERT_NE(obj, nullptr);
   for (uint8_t byte : obj->payload)
      ASSERT_EQ(byte, 0);
   // The magic word survives because the header is set up after the block is cleared; the other
   // order would wipe it.
   EXPECT_EQ(obj->base.loader_word, VK_LOADER_MAGIC);
   vk_obj_delete(rt.device.get(), nullptr, obj);
}

// Each added variable first holds an offset, and a successful allocation turns it into a pointer
// by adding the block's address. Offset 64 in words becomes block + 64.
TEST(ObjectAlloc, MultiRebasesEveryPointerVariable)
{
   test_runtime rt;
   struct first {
      vk_obj_header base;
   } *head;
   uint32_t *words;
   char *chars;
   vk_multialloc ma = {};
   // Size and alignment are filled in by hand here, so the offsets 0, 64 and 128 must fit within
   // 256 bytes.
   ma.size = 256;
   ma.align = 16;
   ASSERT_TRUE(vk_multialloc_add(&ma, &head, 0));
   ASSERT_TRUE(vk_multialloc_add(&ma, &words, 64));
   ASSERT_TRUE(vk_multialloc_add(&ma, &chars, 128));
   void *block = vk_obj_new_multi_zeroed(rt.device.get(), &ma, nullptr, VK_OBJECT_TYPE_PIPELINE);
   ASSERT_NE(block, nullptr);
   EXPECT_EQ(rt.alloc.last_align, 16u);
   EXPECT_EQ((void *)head, block);
   EXPECT_EQ((char *)words, (char *)block + 64);
   EXPECT_EQ(chars, (char *)block + 128);
   EXPECT_EQ(head->base.type, VK_OBJECT_TYPE_PIPELINE);
   EXPECT_EQ(words[0], 0u);
   vk_obj_delete(rt.device.get(), nullptr, block);

   // A failed allocation leaves the variables holding their offsets.
   vk_multialloc mb = {};
   mb.size = 128;
   mb.align = 8;
   // Adding overwrites the stale pointers into the deleted block with the offsets 0 and 64.
   vk_multialloc_add(&mb, &head, 0);
   vk_multialloc_add(&mb, &words, 64);
   rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_obj_new_multi(rt.device.get(), &mb, nullptr, VK_OBJECT_TYPE_PIPELINE), nullptr);
   EXPECT_EQ((uintptr_t)head, 0u);
   // After a failure words holds 64, which is not null, so a caller has to test the returned
   // pointer and not the variables.
   EXPECT_EQ((uintptr_t)words, 64u);
}

TEST(ObjectAlloc, MultiRefusesMoreThanSixteenPointerVariables)
{
   test_runtime rt;
   vk_multialloc ma = {};
   ma.size = 64;
   ma.align = 8;
   void *vars[17];
   for (uint32_t i = 0; i < 16; i++)
      EXPECT_TRUE(vk_multialloc_add(&ma, &vars[i], 0));
   // The sixteen slots are taken, so the add reports false and the caller can notice the refusal.
   EXPECT_FALSE(vk_multialloc_add(&ma, &vars[16], 0));
   ma.ptr_count = 17; // a descriptor filled by hand beyond its capacity
   EXPECT_EQ(vk_obj_new_multi(rt.device.get(), &ma, nullptr, VK_OBJECT_TYPE_PIPELINE), nullptr);
   // The oversized count is rejected before the callbacks are asked for memory.
   EXPECT_EQ(rt.alloc.allocations, 0);
}

TEST(DefaultAllocator, BehavesAsTheProcessHeap)
{
   const VkAllocationCallbacks *cb = vk_default_alloc_callbacks();
   ASSERT_EQ(cb, vk_default_alloc_callbacks());
   EXPECT_EQ(cb->pUserData, nullptr);
   EXPECT_EQ(cb->pfnInternalAllocation, nullptr);
   EXPECT_EQ(cb->pfnInternalFree, nullptr);
   // Reallocating a null pointer acts as a fresh allocation.
   void *p = cb->pfnReallocation(nullptr, nullptr, 32, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   ASSERT_NE(p, nullptr);
   memset(p, 7, 32);
   p = cb->pfnReallocation(nullptr, p, 4096, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   ASSERT_NE(p, nullptr);
   // Byte 31 is the last of the original 32, so the whole old content survived the growth to 4096.
   EXPECT_EQ(((uint8_t *)p)[31], 7);
   cb->pfnFree(nullptr, p);
   cb->pfnFree(nullptr, nullptr);
   void *q = cb->pfnAllocation(nullptr, 24, 8, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   EXPECT_NE(q, nullptr);
   cb->pfnFree(nullptr, q);
}

// An alignment beyond malloc's (a sparse array's 64-byte nodes) is kept, also across a resize.
TEST(DefaultAllocator, KeepsLargeAlignments)
{
   const VkAllocationCallbacks *cb = vk_default_alloc_callbacks();
   void *blocks[8];
   // Eight blocks are held at once, so one that happens to be aligned by luck is not enough to
   // pass.
   for (void *&p : blocks) {
      p = cb->pfnAllocation(nullptr, 100, 64, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % 64, 0u);
      memset(p, 5, 100);
   }
   for (void *&p : blocks) {
      // p refers to the array element, so a block that moves is tracked for the later calls.
      p = cb->pfnReallocation(nullptr, p, 5000, 64, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % 64, 0u);
      EXPECT_EQ(((uint8_t *)p)[99], 5);
   }
   // A size of zero frees the block and returns null, which is why the loop below starts at 1.
   EXPECT_EQ(cb->pfnReallocation(nullptr, blocks[0], 0, 64, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE),
             nullptr);
   for (int i = 1; i < 8; i++)
      cb->pfnFree(nullptr, blocks[i]);
}

TEST(Handles, NonDispatchableHandlesHoldTheAddressInTheLowHalf)
{
   int object = 0;
   const VkBuffer handle = vk_obj_to_handle<VkBuffer>(&object);
   EXPECT_EQ((uint64_t)handle, (uint64_t)(uintptr_t)&object);
   // Where pointers have 32 bits, widening must fill the upper half with zeros rather than copies
   // of the sign bit.
   if (sizeof(void *) == 4) {
      EXPECT_EQ((uint64_t)handle >> 32, 0u);
   }
   EXPECT_EQ((vk_obj_from_handle<int>(handle)), &object);
   EXPECT_EQ(vk_obj_from_handle<int>((VkBuffer)VK_NULL_HANDLE), nullptr);
}

} // namespace

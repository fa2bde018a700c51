/*
 * Pins how a growable byte array sizes its storage and who owns that storage. The tests set an
 * array up on the heap, under a memory context or on caller storage, push it to grow, then read
 * its fields directly. The mem_ctx field carries the ownership through growth and release.
 */
#include "util/log/growarray.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Growarray, GrowthRule)
{
   // Growth takes the largest of 64 bytes, double the old capacity and the bytes needed. With {10,
   // 300} the second append needs 310, more than 2 * 64, so the capacity is exactly 310; with
   // {100, 1} it needs 101 and doubling gives 200.
   struct Case {
      uint32_t first, second;
      uint32_t cap_after_first, cap_after_second;
   } cases[] = {
      {1, 1, 64, 64}, {64, 1, 64, 128}, {100, 1, 100, 200}, {10, 300, 64, 310}, {0, 0, 0, 0},
   };
   for (const Case &c : cases) {
      util_growarray heap;
      util_growarray_init(&heap, nullptr);
      std::vector<uint8_t> src(c.first + c.second, 7);
      ASSERT_TRUE(util_growarray_append_bytes(&heap, src.data(), c.first));
      EXPECT_EQ(heap.capacity, c.cap_after_first);
      ASSERT_TRUE(util_growarray_append_bytes(&heap, src.data(), c.second));
      EXPECT_EQ(heap.capacity, c.cap_after_second);
      EXPECT_EQ(heap.size, c.first + c.second);
      util_growarray_fini(&heap);
   }
}

TEST(Growarray, ContextArrayGrowsUnderItsContext)
{
   void *ctx = memctx_create(nullptr);
   util_growarray arr;
   util_growarray_init(&arr, ctx);
   for (uint32_t i = 0; i < 1000; i++)
      ASSERT_TRUE(util_growarray_append(&arr, i));
   EXPECT_EQ(util_growarray_count<uint32_t>(&arr), 1000u);
   EXPECT_EQ(*util_growarray_element<uint32_t>(&arr, 999), 999u);
   EXPECT_EQ(memctx_parent_of(arr.data), ctx);
   util_growarray_fini(&arr);
   EXPECT_EQ(arr.data, nullptr);
   // The context survives the release, so the array can be filled again without a new init.
   EXPECT_EQ(arr.mem_ctx, ctx);
   // Not released explicitly: freeing the context takes the storage.
   util_growarray_append(&arr, 5u);
   memctx_free(ctx);
}

TEST(Growarray, CallerStorageMovesToTheHeap)
{
   uint32_t storage[4];
   util_growarray arr;
   util_growarray_init_storage(&arr, storage, sizeof(storage));
   for (uint32_t i = 0; i < 4; i++)
      util_growarray_append(&arr, i);
   EXPECT_EQ(arr.data, (void *)storage);
   EXPECT_EQ(arr.mem_ctx, UTIL_GROWARRAY_CALLER_STORAGE);
   // The fifth element needs 20 bytes and the storage holds 16. A null mem_ctx then marks plain
   // heap storage, which the release below has to free.
   util_growarray_append(&arr, 4u);
   EXPECT_NE(arr.data, (void *)storage);
   EXPECT_EQ(arr.mem_ctx, nullptr);
   EXPECT_EQ(arr.capacity, 64u);
   for (uint32_t i = 0; i < 5; i++)
      EXPECT_EQ(*util_growarray_element<uint32_t>(&arr, i), i);
   util_growarray_fini(&arr);

   // Released while still on caller storage: left alone.
   util_growarray_init_storage(&arr, storage, sizeof(storage));
   util_growarray_append(&arr, 1u);
   util_growarray_fini(&arr);
   EXPECT_EQ(arr.mem_ctx, UTIL_GROWARRAY_CALLER_STORAGE);
   EXPECT_EQ(arr.size, 0u);
}

TEST(Growarray, SizesBeyond32BitsFail)
{
   uint8_t storage[16];
   util_growarray arr;
   util_growarray_init_storage(&arr, storage, sizeof(storage));
   arr.size = 0xFFFFFFF0u; // pretend nearly 4 GiB are in use
   arr.capacity = 0xFFFFFFF8u;
   // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to fit the capacity.
   EXPECT_EQ(util_growarray_grow_bytes(&arr, 0x20), nullptr);
   EXPECT_EQ(arr.size, 0xFFFFFFF0u);
   EXPECT_EQ(arr.data, (void *)storage);
   EXPECT_FALSE(util_growarray_ensure_capacity(&arr, 0x100000000ull));
}

} // namespace

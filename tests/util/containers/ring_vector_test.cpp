/*
 * Tests a growing ring queue whose push and pop hand out pointers to element slots. Two helpers
 * copy 32-bit values through those slots, and the tests check first-in first-out order across
 * doubling, position wrap-around and a long random run against a deque. The last test draws the
 * storage from a counting allocator that refuses growth once its budget is used up.
 */
#include "util/containers/ring_vector.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

void push_value(util_ringvec *r, uint32_t v)
{
   void *slot = util_ringvec_push(r);
   ASSERT_NE(slot, nullptr);
   // Push only reserves the slot; the element exists once the caller has written its bytes.
   memcpy(slot, &v, 4);
}

uint32_t pop_value(util_ringvec *r)
{
   void *slot = util_ringvec_pop(r);
   EXPECT_NE(slot, nullptr);
   uint32_t v = 0;
   // The value is copied out at once, as a later push may reuse or move the slot.
   if (slot)
      memcpy(&v, slot, 4);
   return v;
}

TEST(Ringvec, InitNeedsAPowerOfTwo)
{
   struct Case {
      uint32_t count, elem_size;
      // The count has to be a power of two and the element size non-zero. 0x10000 elements of
      // 0x10000 bytes make 2^32, one more than a 32-bit size can hold.
      bool ok;
   } cases[] = {{4, 4, true}, {1, 16, true}, {3, 4, false}, {0, 4, false}, {4, 0, false},
                {0x10000, 0x10000, false}, {6, 3, false}};
   for (const Case &c : cases) {
      util_ringvec r;
      EXPECT_EQ(util_ringvec_init(&r, c.count, c.elem_size), c.ok) << c.count << "x" << c.elem_size;
      free(r.data);
   }
}

// Whatever the position of the tail when the ring fills, doubling keeps first-in first-out.
TEST(Ringvec, DoublingKeepsOrder)
{
   // The ring is 16 bytes, so 0 to 6 popped elements put the tail at each of its four slots and
   // then past the first wrap.
   for (uint32_t popped_first = 0; popped_first <= 6; popped_first++) {
      util_ringvec r;
      ASSERT_TRUE(util_ringvec_init(&r, 4, 4));
      uint32_t next_in = 0, next_out = 0;
      for (uint32_t i = 0; i < popped_first; i++) {
         push_value(&r, next_in++);
         EXPECT_EQ(pop_value(&r), next_out++);
      }
      for (uint32_t i = 0; i < 4; i++)
         push_value(&r, next_in++);
      EXPECT_EQ(r.size, 16u);
      // Four elements fill all 16 bytes; the fifth push is the one that doubles.
      push_value(&r, next_in++);
      EXPECT_EQ(r.size, 32u) << popped_first;
      while (next_out < next_in)
         EXPECT_EQ(pop_value(&r), next_out++) << popped_first;
      EXPECT_EQ(util_ringvec_pop(&r), nullptr);
      free(r.data);
   }
}

TEST(Ringvec, AgreesWithADeque)
{
   util_ringvec r;
   ASSERT_TRUE(util_ringvec_init(&r, 2, 4));
   std::deque<uint32_t> model;
   std::mt19937 rng(3);
   for (uint32_t step = 0; step < 100000; step++) {
      if (rng() % 5 < 3) {
         push_value(&r, step);
         model.push_back(step);
      } else if (!model.empty()) {
         EXPECT_EQ(pop_value(&r), model.front());
         model.pop_front();
      } else {
         EXPECT_EQ(util_ringvec_pop(&r), nullptr);
      }
      // Head and tail are byte positions, so their difference is four times the number of queued
      // values.
      ASSERT_EQ(r.head - r.tail, model.size() * 4);
   }
   free(r.data);
}

TEST(Ringvec, PositionsWrapAround32Bits)
{
   util_ringvec r;
   ASSERT_TRUE(util_ringvec_init(&r, 4, 4));
   // Two pushes carry head from 0xFFFFFFF8 past zero. The unsigned difference stays right, also
   // while the ring doubles at the fifth and ninth push.
   r.head = r.tail = 0xFFFFFFF8u;
   for (uint32_t i = 0; i < 9; i++)
      push_value(&r, i);
   for (uint32_t i = 0; i < 9; i++)
      EXPECT_EQ(pop_value(&r), i);
   free(r.data);
}

// An owner's allocator that counts the blocks it holds and refuses once its budget is spent.
struct budget_allocator {
   // This stays the first member, because the callbacks cast the allocator pointer they receive
   // back to the whole struct.
   memctx_allocator base = {grow, release};
   int held = 0;
   int budget = 0; // allocations still granted

   static void *grow(const memctx_allocator *a, void *block, size_t size)
   {
      auto *self = (budget_allocator *)a;
      if (self->budget == 0)
         return nullptr;
      self->budget--;
      void *p = realloc(block, size);
      // Only a fresh block raises the count; resizing an existing one leaves it unchanged.
      self->held += p && !block;
      return p;
   }
   static void release(const memctx_allocator *a, void *block)
   {
      ((budget_allocator *)a)->held--;
      free(block);
   }
};

// The storage comes from the owner's allocator and goes back to it; a growth it refuses leaves
// the queue as it was.
TEST(Ringvec, StorageOfAnOwnersAllocator)
{
   budget_allocator a;
   // One grant goes to the initial 8 bytes and one to the doubling to 16.
   a.budget = 2;
   util_ringvec r;
   ASSERT_TRUE(util_ringvec_init_with(&r, 2, 4, &a.base));
   EXPECT_EQ(a.held, 1);
   for (uint32_t i = 0; i < 4; i++) { // the third doubles the ring, through the allocator
      void *slot = util_ringvec_push_with(&r, &a.base);
      ASSERT_NE(slot, nullptr) << i;
      memcpy(slot, &i, 4);
   }
   EXPECT_EQ(a.held, 1);
   EXPECT_EQ(r.size, 16u);
   EXPECT_EQ(util_ringvec_push_with(&r, &a.base), nullptr); // the budget is spent
   // After the refused push all 16 bytes are still queued, and the four values come out in order.
   EXPECT_EQ(r.head - r.tail, 16u);
   for (uint32_t i = 0; i < 4; i++)
      EXPECT_EQ(pop_value(&r), i);
   util_ringvec_release(&r, &a.base);
   EXPECT_EQ(a.held, 0);
   EXPECT_EQ(r.data, nullptr);
   EXPECT_FALSE(util_ringvec_init_with(&r, 2, 4, &a.base)); // refused
   EXPECT_EQ(a.held, 0);
}

} // namespace

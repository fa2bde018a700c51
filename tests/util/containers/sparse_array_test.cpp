#include "util/containers/sparse_array.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../mem/counting_memctx_allocator.h"

namespace {

uint32_t level_of_root(const util_sparsevec &a)
{
   return (uint32_t)(a.root.load() & 63);
}

TEST(Sparsevec, NodeSizeRounding)
{
   struct Case {
      uint32_t node_size, want_log2;
   } cases[] = {{64, 6}, {100, 6}, {127, 6}, {128, 7}, {2, 1}, {1, 0}, {0, 0}, {3, 1}};
   for (const Case &c : cases) {
      util_sparsevec a;
      util_sparsevec_init(&a, 4, c.node_size);
      EXPECT_EQ(a.node_size_log2, c.want_log2) << c.node_size;
      util_sparsevec_finish(&a);
   }
}

TEST(Sparsevec, GrowsUpwardKeepingElements)
{
   util_sparsevec a;
   util_sparsevec_init(&a, 8, 64);
   auto *e5 = (uint64_t *)util_sparsevec_get(&a, 5);
   ASSERT_NE(e5, nullptr);
   EXPECT_EQ(level_of_root(a), 0u);
   EXPECT_EQ(*e5, 0u);
   *e5 = 0x1234;
   auto *e64 = (uint64_t *)util_sparsevec_get(&a, 64);
   EXPECT_EQ(level_of_root(a), 1u);
   EXPECT_EQ(util_sparsevec_get(&a, 5), e5);
   EXPECT_EQ(*e5, 0x1234u);
   EXPECT_EQ(*e64, 0u);
   EXPECT_EQ((uint64_t *)util_sparsevec_get(&a, 4), e5 - 1);
   util_sparsevec_finish(&a);
   EXPECT_EQ(a.root.load(), 0u);
}

TEST(Sparsevec, DeepFirstLookupCreatesTheLevelsBelow)
{
   util_sparsevec a;
   util_sparsevec_init(&a, 4, 64);
   auto *e = (uint32_t *)util_sparsevec_get(&a, 4096);
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(level_of_root(a), 2u);
   EXPECT_EQ((uintptr_t)e % 4, 0u);
   EXPECT_EQ(util_sparsevec_get(&a, 4096), e);
   EXPECT_EQ((uint32_t *)util_sparsevec_get(&a, 4097), e + 1);
   util_sparsevec_finish(&a);
}

TEST(Sparsevec, WholeIndexRange)
{
   for (uint32_t node_size : {2u, 64u, 1024u}) {
      util_sparsevec a;
      util_sparsevec_init(&a, 2, node_size);
      const uint64_t indices[] = {0, 1, UINT64_MAX, 0x8000000000000000ull, 0xFFFFFFFFull};
      std::vector<uint16_t *> got;
      for (uint64_t i : indices) {
         auto *e = (uint16_t *)util_sparsevec_get(&a, i);
         ASSERT_NE(e, nullptr) << i;
         *e = (uint16_t)(i * 7 + 1);
         got.push_back(e);
      }
      for (size_t k = 0; k < got.size(); k++) {
         EXPECT_EQ(util_sparsevec_get(&a, indices[k]), got[k]);
         EXPECT_EQ(*got[k], (uint16_t)(indices[k] * 7 + 1));
      }
      util_sparsevec_finish(&a);
   }
}

// One-slot nodes can address index 0 only; anything else is refused rather than looping.
TEST(Sparsevec, SingleSlotNodesAddressOnlyIndexZero)
{
   util_sparsevec a;
   util_sparsevec_init(&a, 4, 0);
   EXPECT_NE(util_sparsevec_get(&a, 0), nullptr);
   EXPECT_EQ(util_sparsevec_get(&a, 1), nullptr);
   EXPECT_EQ(util_sparsevec_get(&a, 1000), nullptr);
   util_sparsevec_finish(&a);
}

TEST(Sparsevec, HugeNodesAreRefused)
{
   util_sparsevec a;
   util_sparsevec_init(&a, 0x10000, 0x80000000u);
   EXPECT_EQ(util_sparsevec_get(&a, 0), nullptr);
   util_sparsevec_finish(&a);
}

// Nodes from an owner's allocator, aligned as the tags need: a refused node is a null element
// with the array as it was, and the finish gives every node back.
TEST(Sparsevec, NodesFromAnOwnersAllocator)
{
   counting_memctx_allocator allocator;
   util_sparsevec a;
   util_sparsevec_init(&a, 8, 64);
   auto *e = (uint64_t *)util_sparsevec_get_with(&a, 4096, &allocator.base);
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(allocator.live, 3); // the root, the node below it and the leaf
   EXPECT_EQ((uintptr_t)e % 64, 0u); // the leaf's first element
   *e = 77;

   allocator.refuse = true;
   EXPECT_EQ(util_sparsevec_get_with(&a, 1 << 20, &allocator.base), nullptr); // a new root
   EXPECT_EQ(util_sparsevec_get_with(&a, 4096, &allocator.base), e); // takes nothing
   EXPECT_EQ(level_of_root(a), 2u);
   allocator.refuse = false;

   auto *far = (uint64_t *)util_sparsevec_get_with(&a, 1 << 20, &allocator.base);
   ASSERT_NE(far, nullptr);
   EXPECT_EQ(level_of_root(a), 3u);
   EXPECT_EQ(*(uint64_t *)util_sparsevec_get_with(&a, 4096, &allocator.base), 77u);
   util_sparsevec_finish_with(&a, &allocator.base);
   EXPECT_EQ(allocator.live, 0);
   EXPECT_EQ(a.root.load(), 0u);
}

TEST(IdxFreelist, PushChainAndPop)
{
   struct Elem {
      uint32_t value;
      uint32_t next;
   };
   util_sparsevec a;
   util_sparsevec_init(&a, sizeof(Elem), 16);
   util_idx_freelist list;
   util_idx_freelist_init(&list, &a, 0, offsetof(Elem, next));
   EXPECT_EQ(util_idx_freelist_pop(&list), nullptr);
   for (uint32_t i : {3u, 7u, 9u})
      ((Elem *)util_sparsevec_get(&a, i))->value = i * 10;
   const uint32_t chain[] = {3, 7};
   util_idx_freelist_push(&list, chain, 2);
   EXPECT_EQ(((Elem *)util_idx_freelist_pop(&list))->value, 30u);
   EXPECT_EQ(((Elem *)util_idx_freelist_pop(&list))->value, 70u);
   EXPECT_EQ(util_idx_freelist_pop(&list), nullptr);

   const uint32_t one[] = {9};
   util_idx_freelist_push(&list, one, 1);
   util_idx_freelist_push(&list, chain, 2);
   EXPECT_EQ(((Elem *)util_idx_freelist_pop(&list))->value, 30u);
   EXPECT_EQ(((Elem *)util_idx_freelist_pop(&list))->value, 70u);
   EXPECT_EQ(((Elem *)util_idx_freelist_pop(&list))->value, 90u);
   EXPECT_EQ(util_idx_freelist_pop(&list), nullptr);
   EXPECT_EQ(list.head.load() >> 32, 8u); // three pushes and five pops succeeded
   util_sparsevec_finish(&a);
}

unsigned stress_threads()
{
   unsigned n = std::thread::hardware_concurrency();
   return n < 2 ? 2 : n;
}

// Many threads look up overlapping indices while the tree grows both upward and downward:
// every thread sees one address per index, and no increment is lost.
TEST(SparsevecStress, ConcurrentLookupsAgree)
{
   util_sparsevec a;
   util_sparsevec_init(&a, sizeof(uint32_t), 4);
   const unsigned threads = stress_threads();
   const uint32_t per_thread = 20000;
   const uint64_t span = 1 << 16;
   std::vector<std::atomic<uintptr_t>> seen(span);
   std::atomic<bool> go{false};
   std::atomic<unsigned> mismatches{0};
   std::vector<std::thread> pool;
   for (unsigned t = 0; t < threads; t++) {
      pool.emplace_back([&, t] {
         std::mt19937_64 rng(t + 1);
         while (!go.load())
            ;
         for (uint32_t k = 0; k < per_thread; k++) {
            // Reach ever higher indices early on, so that the root is replaced concurrently.
            uint64_t limit = k < 64 ? (2ull << (k / 4)) : span;
            uint64_t i = rng() % (limit < span ? limit : span);
            auto *e = (uint32_t *)util_sparsevec_get(&a, i);
            uintptr_t expected = 0;
            if (!seen[i].compare_exchange_strong(expected, (uintptr_t)e) &&
                expected != (uintptr_t)e)
               mismatches++;
            std::atomic_ref<uint32_t>(*e).fetch_add(1, std::memory_order_relaxed);
         }
      });
   }
   go = true;
   for (std::thread &th : pool)
      th.join();
   EXPECT_EQ(mismatches.load(), 0u);
   uint64_t total = 0;
   for (uint64_t i = 0; i < span; i++) {
      if (seen[i].load())
         total += *(uint32_t *)util_sparsevec_get(&a, i);
   }
   EXPECT_EQ(total, (uint64_t)threads * per_thread);
   util_sparsevec_finish(&a);
}

// Threads pop and push elements of one free list: no element is ever held by two threads at
// once, and at the end every index is on the list exactly once.
TEST(IdxFreelistStress, NoIndexLostOrDuplicated)
{
   struct Elem {
      uint32_t index;
      uint32_t next;
      uint32_t owner; // accessed atomically
   };
   util_sparsevec a;
   util_sparsevec_init(&a, sizeof(Elem), 64);
   util_idx_freelist list;
   const uint32_t sentinel = 0;
   util_idx_freelist_init(&list, &a, sentinel, offsetof(Elem, next));
   const uint32_t count = 4096;
   std::vector<uint32_t> all;
   for (uint32_t i = 1; i <= count; i++) {
      ((Elem *)util_sparsevec_get(&a, i))->index = i;
      all.push_back(i);
   }
   util_idx_freelist_push(&list, all.data(), count);

   const unsigned threads = stress_threads();
   std::atomic<bool> go{false};
   std::atomic<unsigned> doubles{0};
   std::vector<std::thread> pool;
   for (unsigned t = 0; t < threads; t++) {
      pool.emplace_back([&, t] {
         std::mt19937 rng(t * 31 + 7);
         std::vector<Elem *> held;
         std::vector<uint32_t> chain;
         while (!go.load())
            ;
         for (int round = 0; round < 20000; round++) {
            uint32_t want = 1 + rng() % 4;
            for (uint32_t k = 0; k < want; k++) {
               auto *e = (Elem *)util_idx_freelist_pop(&list);
               if (!e)
                  break;
               if (std::atomic_ref<uint32_t>(e->owner).exchange(t + 1) != 0)
                  doubles++;
               held.push_back(e);
            }
            chain.clear();
            for (Elem *e : held) {
               std::atomic_ref<uint32_t>(e->owner).store(0);
               chain.push_back(e->index);
            }
            held.clear();
            if (!chain.empty()) {
               if (rng() % 2) {
                  util_idx_freelist_push(&list, chain.data(), (uint32_t)chain.size());
               } else {
                  for (uint32_t idx : chain)
                     util_idx_freelist_push(&list, &idx, 1);
               }
            }
         }
      });
   }
   go = true;
   for (std::thread &th : pool)
      th.join();
   EXPECT_EQ(doubles.load(), 0u);

   std::vector<uint32_t> left;
   while (auto *e = (Elem *)util_idx_freelist_pop(&list))
      left.push_back(e->index);
   std::sort(left.begin(), left.end());
   EXPECT_EQ(left, all);
   util_sparsevec_finish(&a);
}

} // namespace

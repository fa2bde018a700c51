/*
 * Tests a heap that hands out ranges of 64-bit addresses and keeps the free ones as a linked list
 * of holes. Most tests build a small heap, allocate and free ranges, and compare the complete hole
 * list with the expected one. That list comes from holes(), which also checks its order, links and
 * total size on the way, so each comparison doubles as a consistency check. The last test runs
 * random operations on the heap and on a simple interval map side by side and requires both to
 * agree.
 */
#include "util/containers/addr_heap.h"

#include <map>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"
#include "../mem/counting_memctx_allocator.h"

namespace {

constexpr uint64_t KiB = 1024;

using Range = std::pair<uint64_t, uint64_t>; // start, size

// The holes in forward order (highest first), after checking the list's invariants.
std::vector<Range> holes(const util_addr_heap &heap)
{
   std::vector<Range> out;
   uint64_t total = 0;
   const util_addr_heap_link *prev = &heap.holes;
   // The list is circular with heap.holes as its head, so an empty heap ends the loop at once.
   for (const util_addr_heap_link *l = heap.holes.next; l != &heap.holes; l = l->next) {
      EXPECT_EQ(l->prev, prev);
      // The cast relies on the link being at the very start of util_addr_hole.
      const auto *h = (const util_addr_hole *)l;
      EXPECT_GT(h->size, 0u);
      // Equality would mean two touching holes that should have been merged. The highest hole
      // skips this check, and its end may wrap to 0 when it reaches the top of the address space.
      if (!out.empty()) {
         // Descending and never touching.
         EXPECT_LT(h->start + h->size, out.back().first);
      }
      out.push_back({h->start, h->size});
      total += h->size;
      prev = l;
   }
   EXPECT_EQ(heap.holes.prev, prev);
   EXPECT_EQ(total, heap.free_size);
   return out;
}

TEST(AddrHeap, TopDownAllocateAndMergeBack)
{
   util_addr_heap heap;
   util_addr_heap_init(&heap, 64 * KiB, 64 * KiB);
   EXPECT_EQ(holes(heap), (std::vector<Range>{{64 * KiB, 64 * KiB}}));
   uint64_t a = util_addr_heap_alloc(&heap, 4 * KiB, 4 * KiB);
   uint64_t b = util_addr_heap_alloc(&heap, 4 * KiB, 4 * KiB);
   EXPECT_EQ(a, 124 * KiB);
   EXPECT_EQ(b, 120 * KiB);
   util_addr_heap_free(&heap, a, 4 * KiB);
   // The range at 120 KiB is still in use and keeps the two holes apart. Freeing it joins both
   // sides: 56 + 4 + 4 = 64 KiB.
   EXPECT_EQ(holes(heap), (std::vector<Range>{{124 * KiB, 4 * KiB}, {64 * KiB, 56 * KiB}}));
   util_addr_heap_free(&heap, b, 4 * KiB);
   EXPECT_EQ(holes(heap), (std::vector<Range>{{64 * KiB, 64 * KiB}}));
   util_addr_heap_finish(&heap);
}

// Hole records are blocks of the heap's memory context; one the context refuses comes from the
// process heap, so that neither an allocation's split nor a free fails on the owner's
// allocator, and the context holds none once the heap is finished.
TEST(AddrHeap, HoleRecordsLiveInTheMemoryContextOrElseTheProcessHeap)
{
   counting_memctx_allocator allocator;
   void *ctx = memctx_create_with(&allocator.base);
   ASSERT_NE(ctx, nullptr);
   util_addr_heap heap;
   util_addr_heap_init(&heap, 64 * KiB, 64 * KiB, ctx);
   EXPECT_EQ(allocator.live, 2); // the context and the first hole
   // The ranges run downwards from a[0] at 124 KiB to a[4] at 108 KiB, leaving 44 KiB free at the
   // bottom.
   uint64_t a[5];
   for (uint64_t &r : a)
      r = util_addr_heap_alloc(&heap, 4 * KiB, 4 * KiB);
   util_addr_heap_free(&heap, a[1], 4 * KiB); // a hole of its own between two ranges
   EXPECT_EQ(allocator.live, 3);
   allocator.refuse = true;
   util_addr_heap_free(&heap, a[3], 4 * KiB); // one more, from the process heap
   EXPECT_EQ(holes(heap), (std::vector<Range>{{a[1], 4 * KiB}, {a[3], 4 * KiB}, {64 * KiB, 44 * KiB}}));
   // The count is unchanged although there is one more hole, so its record did not come from the
   // context.
   EXPECT_EQ(allocator.live, 3);
   allocator.refuse = false;
   // Each of these ranges touches a hole that is already free, so the frees only merge.
   for (const uint64_t r : {a[0], a[2], a[4]})
      util_addr_heap_free(&heap, r, 4 * KiB);
   EXPECT_EQ(holes(heap), (std::vector<Range>{{64 * KiB, 64 * KiB}}));
   util_addr_heap_finish(&heap);
   EXPECT_EQ(allocator.live, 1);
   memctx_free(ctx);
   EXPECT_EQ(allocator.live, 0);
}

TEST(AddrHeap, TopDownAlignmentBeyondTheSlack)
{
   util_addr_heap heap;
   util_addr_heap_init(&heap, 4 * KiB, 8 * KiB);
   // The highest start that fits is 12 - 6 = 6 KiB, which rounds down to 4 KiB, the very start of
   // the hole. The 2 KiB above the range stay free.
   EXPECT_EQ(util_addr_heap_alloc(&heap, 6 * KiB, 4 * KiB), 4 * KiB);
   EXPECT_EQ(holes(heap), (std::vector<Range>{{10 * KiB, 2 * KiB}}));
   util_addr_heap_finish(&heap);
}

TEST(AddrHeap, BottomUp)
{
   util_addr_heap heap;
   util_addr_heap_init(&heap, 4 * KiB + 1, 64 * KiB);
   heap.alloc_high = 0;
   // The region starts at 4 KiB + 1, so the first aligned address is 8 KiB. The next request fills
   // the gap below it from 4 KiB + 1 to 4 KiB + 101, and the last rounds that end up to a multiple
   // of 8, 4 KiB + 104.
   EXPECT_EQ(util_addr_heap_alloc(&heap, 4 * KiB, 4 * KiB), 8 * KiB);
   EXPECT_EQ(util_addr_heap_alloc(&heap, 100, 1), 4 * KiB + 1);
   EXPECT_EQ(util_addr_heap_alloc(&heap, 8, 8), 4 * KiB + 104);
   util_addr_heap_finish(&heap);
}

TEST(AddrHeap, FreeingAdjacentRangesInAnyOrderLeavesOneHole)
{
   // All six orders together cover a freed range that touches a hole above it, below it, on both
   // sides or not at all.
   const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
   for (const auto &order : orders) {
      util_addr_heap heap;
      util_addr_heap_init(&heap, 0x10000, 0x3000);
      uint64_t r[3];
      for (uint64_t &x : r)
         x = util_addr_heap_alloc(&heap, 0x1000, 0x1000);
      EXPECT_TRUE(holes(heap).empty());
      for (int i : order)
         util_addr_heap_free(&heap, r[i], 0x1000);
      EXPECT_EQ(holes(heap), (std::vector<Range>{{0x10000, 0x3000}}));
      util_addr_heap_finish(&heap);
   }
}

TEST(AddrHeap, AllocAt)
{
   util_addr_heap heap;
   util_addr_heap_init(&heap, 0x1000, 0x1000);
   // Freeing a range that was never allocated adds it to the heap, which gives a second hole with
   // a gap before it.
   util_addr_heap_free(&heap, 0x4000, 0x1000);
   std::vector<Range> before = holes(heap);
   // Straddling the end of a hole, before any hole, or across the gap: nothing changes.
   EXPECT_FALSE(util_addr_heap_alloc_at(&heap, 0x1800, 0x1000));
   EXPECT_FALSE(util_addr_heap_alloc_at(&heap, 0x800, 0x100));
   EXPECT_FALSE(util_addr_heap_alloc_at(&heap, 0x1000, 0x4000));
   // Start plus size wraps around to 0x3FFF here, so comparing plain end addresses would wrongly
   // accept the request.
   EXPECT_FALSE(util_addr_heap_alloc_at(&heap, 0x4000, UINT64_MAX));
   EXPECT_EQ(holes(heap), before);
   // Taking a piece from the middle splits the hole and leaves 0x400 below and 0xB00 above.
   EXPECT_TRUE(util_addr_heap_alloc_at(&heap, 0x1400, 0x100));
   EXPECT_EQ(holes(heap),
             (std::vector<Range>{{0x4000, 0x1000}, {0x1500, 0xB00}, {0x1000, 0x400}}));
   EXPECT_TRUE(util_addr_heap_alloc_at(&heap, 0x4000, 0x1000));
   EXPECT_EQ(holes(heap), (std::vector<Range>{{0x1500, 0xB00}, {0x1000, 0x400}}));
   util_addr_heap_finish(&heap);
}

TEST(AddrHeap, BoundaryShift)
{
   util_addr_heap heap;
   util_addr_heap_init(&heap, 60 * KiB, 72 * KiB);
   // A shift of 16 puts a boundary at each multiple of 64 KiB. The highest start, 124 KiB, would
   // reach 132 KiB and cross the one at 128 KiB, so the range has to lie lower.
   heap.boundary_shift = 16;
   EXPECT_EQ(util_addr_heap_alloc(&heap, 8 * KiB, 4 * KiB), 116 * KiB);
   util_addr_heap_finish(&heap);

   util_addr_heap_init(&heap, 120 * KiB, 12 * KiB);
   heap.boundary_shift = 16;
   EXPECT_EQ(util_addr_heap_alloc(&heap, 8 * KiB, 4 * KiB), 0u);
   EXPECT_EQ(holes(heap), (std::vector<Range>{{120 * KiB, 12 * KiB}}));
   util_addr_heap_finish(&heap);
}

// A request larger than the boundary spacing can never avoid crossing one.
TEST(AddrHeap, NoPlacementCrossesABoundary)
{
   for (uint8_t high : {1, 0}) {
      util_addr_heap heap;
      util_addr_heap_init(&heap, 64 * KiB, 64 * KiB);
      heap.alloc_high = high;
      heap.boundary_shift = 12;
      EXPECT_EQ(util_addr_heap_alloc(&heap, 8 * KiB, 4 * KiB), 0u) << (int)high;
      EXPECT_EQ(util_addr_heap_alloc(&heap, 6 * KiB, 1 * KiB), 0u) << (int)high;
      EXPECT_EQ(heap.free_size, 64 * KiB);
      uint64_t a = util_addr_heap_alloc(&heap, 4 * KiB, 1 * KiB);
      // A request as large as the 4 KiB spacing can avoid a boundary only by starting on one,
      // though the alignment asked for is just 1 KiB.
      EXPECT_EQ(a % (4 * KiB), 0u);
      util_addr_heap_finish(&heap);
   }
}

TEST(AddrHeap, EmptyHeapAndZeroSizes)
{
   util_addr_heap heap;
   util_addr_heap_init(&heap, 0x1000, 0);
   EXPECT_TRUE(holes(heap).empty());
   // 0 is the result for failure, which is why the heaps in these tests start above address 0.
   EXPECT_EQ(util_addr_heap_alloc(&heap, 16, 1), 0u);
   EXPECT_FALSE(util_addr_heap_alloc_at(&heap, 0x1000, 16));
   util_addr_heap_free(&heap, 0x1000, 0);
   EXPECT_TRUE(holes(heap).empty());
   util_addr_heap_finish(&heap);

   util_addr_heap_init(&heap, 0x1000, 0x1000);
   EXPECT_EQ(util_addr_heap_alloc(&heap, 0, 1), 0u);
   EXPECT_FALSE(util_addr_heap_alloc_at(&heap, 0x1000, 0));
   EXPECT_EQ(holes(heap).size(), 1u);
   util_addr_heap_finish(&heap);
}

TEST(AddrHeap, TopOfTheAddressSpace)
{
   util_addr_heap heap;
   // The region ends exactly at 2^64, so its end address, and that of the range allocated below,
   // wraps to 0.
   util_addr_heap_init(&heap, 0xFFFFFFFFFFFF0000ull, 0x10000);
   uint64_t a = util_addr_heap_alloc(&heap, 0x1000, 0x1000);
   EXPECT_EQ(a, 0xFFFFFFFFFFFFF000ull);
   util_addr_heap_free(&heap, a, 0x1000);
   EXPECT_EQ(holes(heap), (std::vector<Range>{{0xFFFFFFFFFFFF0000ull, 0x10000}}));
   util_addr_heap_finish(&heap);
}

// A simple model: the free space as a map of disjoint, non-touching intervals. Every result
// of the heap is checked against it, and without a boundary rule a failure must mean that no
// hole can hold the request.
class IntervalModel {
public:
   // The range must not overlap a free one. Adding [4, 8) between [0, 4) and [8, 12) first absorbs
   // the lower neighbour and then the upper, leaving [0, 12). Absorbing the lower one does not
   // change a + n, so the second lookup still finds the right place.
   void add(uint64_t a, uint64_t n)
   {
      auto it = free_.lower_bound(a);
      if (it != free_.begin()) {
         auto prev = std::prev(it);
         if (prev->first + prev->second == a) {
            a = prev->first;
            n += prev->second;
            free_.erase(prev);
         }
      }
      it = free_.find(a + n);
      if (it != free_.end()) {
         n += it->second;
         free_.erase(it);
      }
      free_[a] = n;
   }
   bool contains(uint64_t a, uint64_t n) const
   {
      auto it = free_.upper_bound(a);
      if (it == free_.begin())
         return false;
      --it;
      // Comparing differences instead of end addresses avoids overflow. The first test must come
      // first, as it keeps the last subtraction from wrapping.
      return a - it->first <= it->second && n <= it->second - (a - it->first);
   }
   // Call this only when contains(a, n) holds; otherwise there may be no interval to step back to.
   void remove(uint64_t a, uint64_t n)
   {
      auto it = std::prev(free_.upper_bound(a));
      uint64_t s = it->first, m = it->second;
      free_.erase(it);
      if (a > s)
         free_[s] = a - s;
      if (a + n < s + m)
         free_[a + n] = s + m - (a + n);
   }
   bool fits_anywhere(uint64_t n, uint64_t align) const
   {
      for (auto [s, m] : free_) {
         // The distance to the next multiple of align: for s = 10 and align = 4 it is 2. The outer
         // remainder turns 4 into 0 when s is already aligned. Trying the lowest aligned start is
         // enough, since a higher one leaves less room.
         uint64_t pad = (align - s % align) % align;
         if (m >= n && pad <= m - n)
            return true;
      }
      return false;
   }
   std::vector<Range> descending() const
   {
      std::vector<Range> out(free_.rbegin(), free_.rend());
      return out;
   }

private:
   std::map<uint64_t, uint64_t> free_;
};

TEST(AddrHeap, AgreesWithAnIntervalModel)
{
   for (uint32_t config = 0; config < 4; config++) {
      util_addr_heap heap;
      const uint64_t base = 0x100000, span = 0x400000;
      util_addr_heap_init(&heap, base, span);
      // Bit 0 of config picks the direction and bit 1 turns on 64 KiB boundaries, so the four
      // rounds cover each combination.
      heap.alloc_high = config & 1;
      heap.boundary_shift = (config & 2) ? 16 : 0;
      IntervalModel model;
      model.add(base, span);
      std::vector<Range> allocated;
      // The fixed seed makes each round repeat the same steps, so a failure can be reproduced.
      std::mt19937_64 rng(config + 11);
      for (int step = 0; step < 20000; step++) {
         uint32_t op = rng() % 10;
         if (op < 5) {
            // Sizes stay at or below 24 KiB, less than the boundary spacing, so no request is
            // impossible by size alone.
            uint64_t n = 1 + rng() % 0x6000;
            uint64_t align = 1ull << (rng() % 14);
            if (rng() % 8 == 0)
               align = 3 + rng() % 1000; // not a power of two
            uint64_t a = util_addr_heap_alloc(&heap, n, align);
            if (a) {
               ASSERT_TRUE(model.contains(a, n)) << a << "+" << n;
               ASSERT_EQ(a % align, 0u);
               if (heap.boundary_shift) {
                  ASSERT_EQ((a + n - 1) >> 16, a >> 16);
               }
               model.remove(a, n);
               allocated.push_back({a, n});
            } else if (!heap.boundary_shift) {
               ASSERT_FALSE(model.fits_anywhere(n, align)) << n << " align " << align;
            }
         } else if (op < 6) {
            // The range may run past the end of the region, which the heap has to refuse just as
            // the model does.
            uint64_t a = base + rng() % span, n = 1 + rng() % 0x3000;
            bool ok = util_addr_heap_alloc_at(&heap, a, n);
            ASSERT_EQ(ok, model.contains(a, n));
            if (ok) {
               model.remove(a, n);
               allocated.push_back({a, n});
            }
         } else if (!allocated.empty()) {
            size_t i = rng() % allocated.size();
            util_addr_heap_free(&heap, allocated[i].first, allocated[i].second);
            model.add(allocated[i].first, allocated[i].second);
            // The last entry fills the gap, which is cheap and harmless because entries are picked
            // at random.
            allocated[i] = allocated.back();
            allocated.pop_back();
         }
         if (step % 256 == 0) {
            ASSERT_EQ(holes(heap), model.descending());
         }
      }
      for (auto [a, n] : allocated)
         util_addr_heap_free(&heap, a, n);
      // Once everything is returned, the holes must have merged back into the single original
      // range.
      EXPECT_EQ(holes(heap), (std::vector<Range>{{base, span}}));
      util_addr_heap_finish(&heap);
   }
}

} // namespace

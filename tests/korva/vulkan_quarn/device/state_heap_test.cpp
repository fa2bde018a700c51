// State heaps in both memory modes: bucket sizes, splitting and padding, back pieces around a
// moving centre, linear and reserved allocators, growth failures as error results, the bounds
// on the relocation window and on old mappings, and an 8-thread stress.

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"

namespace {

constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

const char gen8[] = "[device]\ndescription = vmr_gt2\n";
const char gen7[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

struct mode {
   const char *name;
   const char *scenario;
   bool relocation;
};
const mode modes[] = {{"softpin", gen8, false}, {"relocation", gen7, true}};

class StateHeap : public device_fixture, public ::testing::WithParamInterface<mode> {
 protected:
   ozk_state_heap heap = {};
   bool heap_live = false;

   void SetUp() override { ASSERT_EQ(make_device(GetParam().scenario), VK_SUCCESS); }

   void make_heap(uint32_t block_size, int32_t start_offset = 0)
   {
      ASSERT_EQ(ozk_state_heap_init(&heap, device, "test pool", 3ull << 30, start_offset,
                                    block_size),
                VK_SUCCESS);
      heap_live = true;
      ASSERT_EQ(heap.arena.relocation, GetParam().relocation);
   }

   ozk_state_slice take(uint32_t size, uint32_t alignment = 1)
   {
      ozk_state_slice s;
      EXPECT_EQ(ozk_state_heap_take(&heap, size, alignment, &s), VK_SUCCESS);
      return s;
   }

   uint32_t front_next() const { return (uint32_t)heap.arena.front; }

   void TearDown() override
   {
      if (heap_live)
         ozk_state_heap_finish(&heap);
      device_fixture::TearDown();
   }
};

void PrintTo(const mode &m, std::ostream *os) { *os << m.name; }

INSTANTIATE_TEST_SUITE_P(Modes, StateHeap, ::testing::ValuesIn(modes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(StateHeap, PiecesAreRoundedToTheirBucket)
{
   make_heap(16 * KiB, 2 * MiB);
   const struct {
      uint32_t size, alignment, expect;
   } rows[] = {{16, 16, 64}, {1, 1, 64}, {64, 1, 64}, {65, 1, 128}, {100, 512, 512},
               {16 * KiB, 1, 16 * KiB}, {20 * KiB, 4096, 32 * KiB}, {2 * MiB, 1, 2 * MiB}};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.size);
      const ozk_state_slice s = take(r.size, r.alignment);
      EXPECT_EQ(s.size, r.expect);
      EXPECT_GE(s.offset, 2 * (int32_t)MiB);
      EXPECT_EQ((s.offset - 2 * (int32_t)MiB) % (r.expect < 16 * KiB ? r.expect : 16 * KiB), 0);
      EXPECT_EQ(s.map, ozk_block_arena_cpu_ptr(&heap.arena, s.offset - 2 * (int32_t)MiB));
      memset(s.map, 0x5a, s.size); // the whole piece is mapped
   }
   ozk_state_slice s;
   EXPECT_EQ(ozk_state_heap_take(&heap, 0, 64, &s), VK_SUCCESS);
   EXPECT_EQ(s.size, 0u);
   // Beyond the largest bucket nothing could take a piece back: refused, and said so.
   EXPECT_EQ(ozk_state_heap_take(&heap, 2 * MiB + 1, 1, &s), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(s.size, 0u);
   EXPECT_TRUE(has_message("beyond 2 MiB"));
}

TEST_P(StateHeap, ReleasedPiecesComeBackFromTheirOwnList)
{
   make_heap(16 * KiB);
   const ozk_state_slice a = take(256);
   ozk_state_pool_release(&heap, a);
   const ozk_state_slice b = take(200);
   EXPECT_EQ(b.offset, a.offset);
   EXPECT_EQ(b.index, a.index);
   // A freed piece only returns to its own size's list.
   const ozk_state_slice c = take(128);
   EXPECT_NE(c.offset, a.offset);
}

// A 16 KiB free piece serves a 100-byte take as 128 bytes and goes back as 127 pieces of 128.
TEST_P(StateHeap, ALargerFreePieceIsSplit)
{
   make_heap(16 * KiB);
   const ozk_state_slice block = take(16 * KiB);
   ozk_state_pool_release(&heap, block);
   const uint32_t arena_used = front_next();
   const ozk_state_slice s = take(100);
   EXPECT_EQ(s.size, 128u);
   EXPECT_EQ(s.offset, block.offset);
   std::set<int32_t> offsets;
   for (int i = 0; i < 127; i++) {
      const ozk_state_slice p = take(128);
      EXPECT_EQ(p.size, 128u);
      EXPECT_GT(p.offset, block.offset);
      EXPECT_LT(p.offset, block.offset + (int32_t)(16 * KiB));
      offsets.insert(p.offset);
   }
   EXPECT_EQ(offsets.size(), 127u);
   EXPECT_EQ(front_next(), arena_used); // nothing new came from the arena
}

// Softpin pieces never straddle two BOs: the end of the first BO comes back as padding, in
// whole blocks first.
TEST_P(StateHeap, PaddingAtTheEndOfABoIsReturned)
{
   if (GetParam().relocation)
      GTEST_SKIP() << "one window has no BO ends";
   make_heap(4 * KiB); // the first BO holds 64 KiB
   take(32 * KiB);
   take(16 * KiB);
   take(4 * KiB);
   ASSERT_EQ(front_next(), 52 * KiB);
   const ozk_state_slice big = take(16 * KiB);
   EXPECT_EQ(big.offset, (int32_t)(64 * KiB));
   EXPECT_EQ(heap.arena.bo_count, 2u);
   std::set<int32_t> padding;
   for (int i = 0; i < 3; i++)
      padding.insert(take(4 * KiB).offset);
   EXPECT_EQ(padding, (std::set<int32_t>{52 * KiB, 56 * KiB, 60 * KiB}));
   EXPECT_EQ(ozk_block_arena_cpu_ptr(&heap.arena, 64 * KiB), big.map);
   EXPECT_EQ(big.map, heap.arena.bos[1]->map);
}

TEST_P(StateHeap, ChunksAreReturnedInWholeBlocksThenHalvingSizes)
{
   make_heap(16 * KiB);
   // 64 KiB freed and a 64-byte take: the rest goes back as three whole blocks at the end and,
   // the small size capping the divisor, 255 pieces of 64 bytes before them.
   const ozk_state_slice chunk = take(64 * KiB);
   ozk_state_pool_release(&heap, chunk);
   const uint32_t used = front_next();
   EXPECT_EQ(take(64).offset, chunk.offset);
   std::set<int32_t> blocks;
   for (int i = 0; i < 3; i++)
      blocks.insert(take(16 * KiB).offset);
   EXPECT_EQ(blocks, (std::set<int32_t>{chunk.offset + 16 * (int32_t)KiB,
                                        chunk.offset + 32 * (int32_t)KiB,
                                        chunk.offset + 48 * (int32_t)KiB}));
   for (int i = 0; i < 255; i++)
      EXPECT_LT(take(64).offset, chunk.offset + (int32_t)(16 * KiB));
   EXPECT_EQ(front_next(), used);
}

TEST_P(StateHeap, BackPiecesKeepTheirOffsetWhileTheCentreMoves)
{
   if (!GetParam().relocation)
      GTEST_SKIP() << "softpin pools grow forward only";
   make_heap(4 * KiB);
   const ozk_state_slice first = [&] {
      ozk_state_slice s;
      EXPECT_EQ(ozk_state_heap_take_back(&heap, &s), VK_SUCCESS);
      return s;
   }();
   EXPECT_EQ(first.offset, -(int32_t)(4 * KiB));
   memset(first.map, 0xab, first.size);
   const uint32_t centre = heap.arena.centre;
   std::vector<ozk_state_slice> backs;
   for (int i = 0; i < 100; i++) {
      ozk_state_slice s;
      ASSERT_EQ(ozk_state_heap_take_back(&heap, &s), VK_SUCCESS);
      EXPECT_EQ(s.offset, -(int32_t)((i + 2) * 4 * KiB));
      backs.push_back(s);
   }
   take(64 * KiB); // the front grows too
   EXPECT_GT(heap.arena.centre, centre);
   // The first piece is where it was, through its old pointer and the arena's current one.
   EXPECT_EQ(((uint8_t *)first.map)[4095], 0xab);
   EXPECT_EQ(((uint8_t *)ozk_block_arena_cpu_ptr(&heap.arena, first.offset))[0], 0xab);
   ozk_state_pool_release(&heap, backs[5]);
   ozk_state_slice again;
   ASSERT_EQ(ozk_state_heap_take_back(&heap, &again), VK_SUCCESS);
   EXPECT_EQ(again.offset, backs[5].offset);
   // The heap's current BO is the wrapper, which points at the newest window.
   EXPECT_EQ(heap.arena.current_bo, &heap.arena.wrapper);
   EXPECT_EQ(ozk_bo_unwrap(&heap.arena.wrapper), heap.arena.bos[heap.arena.bo_count - 1]);
   EXPECT_EQ(ozk_bo_unwrap(&heap.arena.wrapper)->size, heap.arena.size);
}

TEST_P(StateHeap, LinearAllocatorFetchesBlocksOnDemand)
{
   make_heap(16 * KiB);
   ozk_state_linear_alloc linear;
   ozk_state_linear_init(&linear, &heap, 4 * KiB);
   ozk_state_slice s;
   ASSERT_EQ(ozk_state_linear_take(&linear, 0, 16, &s), VK_SUCCESS);
   EXPECT_EQ(s.size, 0u);
   EXPECT_EQ(util_growarray_count<ozk_state_slice>(&linear.blocks), 0u);
   ASSERT_EQ(ozk_state_linear_take(&linear, 100, 16, &s), VK_SUCCESS);
   EXPECT_EQ(util_growarray_count<ozk_state_slice>(&linear.blocks), 1u);
   const ozk_state_slice first = s;
   ASSERT_EQ(ozk_state_linear_take(&linear, 8, 64, &s), VK_SUCCESS);
   EXPECT_EQ(s.offset, first.offset + 128);
   EXPECT_EQ(s.map, (char *)first.map + 128);
   EXPECT_EQ(s.index, first.index);
   // Larger than a block: a block of its own, of the next power of two.
   ASSERT_EQ(ozk_state_linear_take(&linear, 5000, 16, &s), VK_SUCCESS);
   EXPECT_EQ(util_growarray_count<ozk_state_slice>(&linear.blocks), 2u);
   EXPECT_EQ(linear.block.size, 8 * KiB);
   memset(s.map, 1, 5000);
   ASSERT_EQ(ozk_state_linear_take(&linear, 3000, 16, &s), VK_SUCCESS);
   EXPECT_EQ(util_growarray_count<ozk_state_slice>(&linear.blocks), 2u); // fits after 5000
   ASSERT_EQ(ozk_state_linear_take(&linear, 300, 16, &s), VK_SUCCESS);
   EXPECT_EQ(util_growarray_count<ozk_state_slice>(&linear.blocks), 3u);
   const ozk_state_slice last_block = linear.block;
   ozk_state_linear_finish(&linear);
   // Its blocks went back to the heap.
   EXPECT_EQ(take(4 * KiB).offset, last_block.offset);
}

TEST_P(StateHeap, ReservedPiecesAreHandedOutAndGivenBack)
{
   make_heap(16 * KiB);
   ozk_reserved_state_list list;
   ASSERT_EQ(ozk_reserved_state_list_init(&list, &heap, 8, 64, 64), VK_SUCCESS);
   EXPECT_EQ(list.count, 8u);
   std::set<int32_t> seen;
   std::vector<ozk_state_slice> out;
   for (int i = 0; i < 8; i++) {
      out.push_back(ozk_reserved_state_take(&list));
      EXPECT_EQ(out.back().size, 64u);
      seen.insert(out.back().offset);
   }
   EXPECT_EQ(seen.size(), 8u);
   for (const ozk_state_slice &s : out)
      ozk_reserved_state_give_back(&list, s);
   ozk_reserved_state_list_finish(&list);
   EXPECT_EQ(list.count, 0u);
   // Every piece is back on the heap's 64-byte list.
   for (int i = 0; i < 8; i++)
      EXPECT_TRUE(seen.count(take(64).offset));
}

// A growth that cannot be made is the take's error result; nothing is held, and the heap works
// again once growth is possible.
TEST_P(StateHeap, AGrowthFailureIsAnErrorResult)
{
   make_heap(16 * KiB);
   std::vector<ozk_state_slice> held;
   const uint64_t max_size = heap.arena.max_size;
   heap.arena.max_size = heap.arena.size;
   ozk_state_slice s;
   VkResult result = VK_SUCCESS;
   for (int i = 0; i < 32 && result == VK_SUCCESS; i++) {
      result = ozk_state_heap_take(&heap, 16 * KiB, 1, &s);
      if (result == VK_SUCCESS)
         held.push_back(s);
   }
   EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(s.size, 0u);
   EXPECT_EQ(held.size(), 16u); // the arena's first 16 blocks
   EXPECT_TRUE(has_message("cannot grow"));
   // Cut from a block: the bucket's block state is put back too.
   EXPECT_EQ(ozk_state_heap_take(&heap, 64, 1, &s), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   heap.arena.max_size = max_size;
   EXPECT_EQ(ozk_state_heap_take(&heap, 64, 1, &s), VK_SUCCESS);
   EXPECT_EQ(s.offset, (int32_t)(256 * KiB));
   EXPECT_EQ(take(16 * KiB).size, 16 * KiB);
   ozk_state_linear_alloc linear;
   ozk_state_linear_init(&linear, &heap, 4 * KiB);
   heap.arena.max_size = heap.arena.size;
   for (auto &b : heap.buckets)
      b.free_list = OZK_FREE_LIST_EMPTY;
   result = VK_SUCCESS;
   for (int i = 0; i < 200 && result == VK_SUCCESS; i++)
      result = ozk_state_linear_take(&linear, 4000, 16, &s);
   EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
   ozk_state_linear_finish(&linear);
   heap.arena.max_size = max_size;
}

// The relocation window lies at file offset 512 MiB minus the centre of a 1 GiB file: a centre
// or a front beyond 512 MiB is refused before anything is mapped.
TEST_P(StateHeap, TheRelocationWindowStaysInsideItsFile)
{
   if (!GetParam().relocation)
      GTEST_SKIP();
   make_heap(4 * KiB);
   const uint64_t back = heap.arena.back;
   // As if 600 MiB had been handed out below offset 0.
   heap.arena.back = (600ull * MiB) | (600ull * MiB) << 32;
   ozk_state_slice s;
   EXPECT_EQ(ozk_state_heap_take_back(&heap, &s), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_TRUE(has_message("no room for"));
   EXPECT_EQ(heap.arena.back, (600ull * MiB) | (600ull * MiB) << 32);
   heap.arena.back = back;
   EXPECT_EQ(ozk_state_heap_take_back(&heap, &s), VK_SUCCESS);
   const uint64_t front = heap.arena.front;
   heap.arena.front = (700ull * MiB) | (700ull * MiB) << 32;
   EXPECT_EQ(ozk_state_heap_take(&heap, 2 * MiB, 1, &s), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   heap.arena.front = front;
   EXPECT_EQ(take(2 * MiB).size, 2 * MiB);
}

// Where the window cannot grow in place, the old one is kept for readers; what is kept is
// bounded, and past the bound the growth fails instead.
TEST_P(StateHeap, OldWindowsAreBounded)
{
   if (!GetParam().relocation)
      GTEST_SKIP();
   make_heap(4 * KiB);
   ozk_state_slice first = take(4 * KiB);
   memset(first.map, 0x77, first.size);
   // Block the address space on both sides of the window.
   char *w = (char *)heap.arena.window;
   const uint64_t wsize = heap.arena.window_size;
   void *below = mmap(w - 4096, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                      -1, 0);
   void *above = mmap(w + wsize, 4096, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
   heap.arena.kept_limit = 0;
   ozk_state_slice s;
   VkResult result = VK_SUCCESS;
   const bool blocked = above == w + wsize;
   for (int i = 0; i < 64 && result == VK_SUCCESS; i++)
      result = ozk_state_heap_take(&heap, 4 * KiB, 1, &s);
   if (blocked) {
      EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
      EXPECT_TRUE(has_message("too much address space in old mappings"));
   }
   heap.arena.kept_limit = 1 * MiB;
   EXPECT_EQ(take(4 * KiB).size, 4 * KiB);
   if (blocked) {
      EXPECT_EQ(heap.arena.kept_bytes, wsize);
      EXPECT_NE(heap.arena.window, (void *)w);
   }
   EXPECT_LE(heap.arena.kept_bytes, heap.arena.kept_limit);
   EXPECT_EQ(((uint8_t *)first.map)[100], 0x77); // the old window still reads
   EXPECT_EQ(((uint8_t *)ozk_block_arena_cpu_ptr(&heap.arena, first.offset))[100], 0x77);
   if (below != MAP_FAILED)
      munmap(below, 4096);
   if (above != MAP_FAILED)
      munmap(above, 4096);
}

// A 32-bit process with little address space left: growth fails with an error result once no
// window fits, what was handed out stays readable, and growth works again when space returns.
TEST_P(StateHeap, GrowthNearTheEndOfA32BitAddressSpace)
{
   if (sizeof(void *) != 4 || !GetParam().relocation)
      GTEST_SKIP() << "a 32-bit relocation-mode build";
   make_heap(16 * KiB);
   std::vector<void *> reserved;
   for (;;) {
      void *p = mmap(nullptr, 16 * MiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED)
         break;
      reserved.push_back(p);
   }
   ASSERT_GT(reserved.size(), 100u);
   for (int i = 0; i < 4; i++) { // leave about 64 MiB
      munmap(reserved.back(), 16 * MiB);
      reserved.pop_back();
   }
   std::vector<ozk_state_slice> held;
   VkResult result = VK_SUCCESS;
   for (int i = 0; i < 200 && result == VK_SUCCESS; i++) {
      ozk_state_slice s;
      result = ozk_state_heap_take(&heap, 2 * MiB, 1, &s);
      if (result == VK_SUCCESS) {
         memset(s.map, i, 64);
         held.push_back(s);
      }
   }
   EXPECT_TRUE(result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY)
      << result;
   EXPECT_LE(heap.arena.kept_bytes, heap.arena.kept_limit);
   for (size_t i = 0; i < held.size(); i++)
      EXPECT_EQ(((uint8_t *)held[i].map)[63], (uint8_t)i);
   for (void *p : reserved)
      munmap(p, 16 * MiB);
   EXPECT_EQ(take(2 * MiB).size, 2 * MiB);
}

// Eight threads take and release pieces of many sizes, front and back; no two live pieces
// overlap (each piece carries its owner's mark while held).
TEST_P(StateHeap, EightThreadStress)
{
   make_heap(4 * KiB);
   std::atomic<int> errors{0};
   auto worker = [&](int id) {
      std::mt19937 rng(id);
      std::vector<ozk_state_slice> held;
      for (int i = 0; i < 4000; i++) {
         if (held.size() > 32 || (!held.empty() && rng() % 3 == 0)) {
            const size_t k = rng() % held.size();
            const ozk_state_slice s = held[k];
            const uint8_t *p = (const uint8_t *)s.map;
            if (p[0] != id || p[s.size - 1] != id)
               errors++;
            ozk_state_pool_release(&heap, s);
            held[k] = held.back();
            held.pop_back();
            continue;
         }
         ozk_state_slice s;
         const bool back = GetParam().relocation && rng() % 8 == 0;
         const VkResult r = back ? ozk_state_heap_take_back(&heap, &s)
                                 : ozk_state_heap_take(&heap, 16u << (rng() % 11), 1, &s);
         if (r != VK_SUCCESS) {
            errors++;
            continue;
         }
         memset(s.map, id, s.size);
         held.push_back(s);
      }
      for (const ozk_state_slice &s : held)
         ozk_state_pool_release(&heap, s);
   };
   std::vector<std::thread> threads;
   for (int t = 1; t <= 8; t++)
      threads.emplace_back(worker, t);
   for (std::thread &t : threads)
      t.join();
   EXPECT_EQ(errors.load(), 0);
}

// Small pieces a thread releases stay in its cache for its next takes; what a full cache or an
// ending thread holds goes back to the heap, where other threads find it without the arena
// growing; and a heap that ends leaves nothing in a cache that a later heap could be handed.
TEST_P(StateHeap, ThreadCachesGiveTheirPiecesBack)
{
   make_heap(16 * KiB);
   // An ending thread's pieces, and the older half of a full cache, reach the heap's lists.
   constexpr uint32_t released = 3 * OZK_STATE_CACHE_DEPTH;
   std::set<int32_t> given;
   std::thread([&] {
      std::vector<ozk_state_slice> held;
      for (uint32_t i = 0; i < released; i++)
         held.push_back(take(256));
      for (const ozk_state_slice &s : held) {
         given.insert(s.offset);
         ozk_state_pool_release(&heap, s);
      }
   }).join();
   const uint32_t used = front_next();
   const uint64_t block = heap.buckets[2].block;
   std::set<int32_t> taken;
   for (uint32_t i = 0; i < released; i++)
      taken.insert(take(256).offset);
   EXPECT_EQ(taken, given);
   EXPECT_EQ(front_next(), used);
   EXPECT_EQ(heap.buckets[2].block, block) << "cut from the block while freed pieces waited";

   // A piece cached for this heap is not handed out for the next heap made in the same place.
   const ozk_state_slice cached = take(64);
   ozk_state_pool_release(&heap, cached);
   ozk_state_heap_finish(&heap);
   heap_live = false;
   make_heap(16 * KiB);
   const ozk_state_slice fresh = take(64);
   EXPECT_EQ(fresh.offset, 0);
   EXPECT_EQ(heap.buckets[0].block & 0xffffffffu, 64u) << "the piece did not come from the new heap";
}

// The device's pools and the border-colour list exist in both modes; the binding-table pool in
// softpin mode only.
TEST_P(StateHeap, TheDevicePools)
{
   EXPECT_EQ(device->general_state_pool.start_offset, 2 * (int32_t)MiB);
   EXPECT_EQ(device->dynamic_state_pool.arena.start_address, 3ull << 30);
   EXPECT_EQ(device->surface_state_pool.block_size, 4 * KiB);
   EXPECT_EQ(device->custom_border_colors.count, 4096u);
   EXPECT_EQ(device->binding_table_pool.block_size, GetParam().relocation ? 0u : 64 * KiB);
   if (!GetParam().relocation) {
      EXPECT_EQ(device->binding_table_pool.arena.start_address, 4ull << 30);
      EXPECT_EQ(device->binding_table_pool.arena.bos[0]->offset & ((1ull << 48) - 1), 4ull << 30);
   }
}

} // namespace

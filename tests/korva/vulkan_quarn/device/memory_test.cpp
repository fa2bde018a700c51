// The device's GPU address space, buffer objects and their registry, the BO recycler, scratch
// BOs and device memory objects, on devices made through the driver in the test's process.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"

namespace {

constexpr uint64_t GiB = 1ull << 30;

class Memory : public device_fixture {
 protected:
   // 64 KiB of memory type 1 exported as a dma-buf, its descriptor in *fd.
   VkDeviceMemory exported_dmabuf(int *fd)
   {
      VkExportMemoryAllocateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
      exp.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
      VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &exp};
      info.allocationSize = 65536;
      info.memoryTypeIndex = 1;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &info, nullptr, &m),
                VK_SUCCESS);
      VkMemoryGetFdInfoKHR fd_info = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
      fd_info.memory = m;
      fd_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
      EXPECT_EQ(dfn<PFN_vkGetMemoryFdKHR>("vkGetMemoryFdKHR")(vk_device, &fd_info, fd), VK_SUCCESS);
      return m;
   }
};

const char gen8[] = "[device]\ndescription = vmr_gt2\n";
const char gen7[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

// ---------------------------------------------------------------------------------------------
// Address space

TEST_F(Memory, AddressHeapsOfTheSoftpinLayout)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ASSERT_TRUE(device->use_softpin);
   const struct {
      uint32_t flags;
      uint64_t client;
      uint64_t lo, hi; // the range the address must fall in
   } rows[] = {
      {0, 0, 11 * GiB, (1ull << 48) - 4 * GiB},
      {OZK_BO_ALLOC_32BIT, 0, 1 * GiB, 2 * GiB},
      {OZK_BO_ALLOC_CLIENT_ADDRESS, 0, 7 * GiB, 11 * GiB},
      {OZK_BO_ALLOC_CLIENT_ADDRESS, 8 * GiB, 8 * GiB, 8 * GiB + 1},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.flags);
      const uint64_t canonical = ozk_device_reserve_gpu_range(device, 65536, 4096, r.flags, r.client);
      ASSERT_NE(canonical, 0u);
      EXPECT_EQ(ozk_canonical_address(canonical), canonical);
      const uint64_t a = ozk_address_48(canonical);
      EXPECT_GE(a, r.lo);
      EXPECT_LT(a, r.hi);
      EXPECT_EQ(a % 4096, 0u);
   }
   // The caller's address is taken already.
   EXPECT_EQ(ozk_device_reserve_gpu_range(device, 4096, 4096, OZK_BO_ALLOC_CLIENT_ADDRESS, 8 * GiB),
             0u);
   // Released ranges go back to the heap their address belongs to: 2 GiB is the high heap's.
   ozk_device_release_gpu_range(device, 8 * GiB, 65536);
   EXPECT_EQ(ozk_device_reserve_gpu_range(device, 65536, 4096, OZK_BO_ALLOC_CLIENT_ADDRESS, 8 * GiB),
             8 * GiB);
}

TEST(CanonicalAddress, Bit47IsCopiedUpward)
{
   EXPECT_EQ(ozk_canonical_address(0x7fff'ffff'f000ull), 0x7fff'ffff'f000ull);
   EXPECT_EQ(ozk_canonical_address(0x8000'0000'0000ull), 0xffff'8000'0000'0000ull);
   EXPECT_EQ(ozk_canonical_address(0xffff'8000'0000'1000ull), 0xffff'8000'0000'1000ull);
   EXPECT_EQ(ozk_address_48(0xffff'8000'0000'1000ull), 0x8000'0000'1000ull);
}

// The fixed layout needs 11 GiB; up to 15 GiB the high heap is empty and BOs come from the low
// one; an address space too small for the layout refuses the device.
TEST_F(Memory, SmallAddressSpaces)
{
   ASSERT_EQ(make_device(std::string(gen8) + "gtt_size = 14G\n"), VK_SUCCESS);
   const uint64_t a = ozk_device_reserve_gpu_range(device, 4096, 4096, 0, 0);
   EXPECT_GE(a, 1 * GiB);
   EXPECT_LT(a, 2 * GiB);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
   vk_device = VK_NULL_HANDLE;

   EXPECT_EQ(make_device(std::string(gen8) + "gtt_size = 8G\n"), VK_ERROR_INITIALIZATION_FAILED);
   EXPECT_TRUE(has_message("too small for the pinned layout")) << testing::PrintToString(messages);

   // Relocation mode places nothing itself, whatever the address space.
   ASSERT_EQ(make_device(gen7), VK_SUCCESS);
   EXPECT_FALSE(device->use_softpin);
}

// ---------------------------------------------------------------------------------------------
// Buffer objects

TEST_F(Memory, NewBuffersAreRoundedMappedAndPlaced)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_kernel_bo *bo = nullptr;
   ASSERT_EQ(ozk_device_new_bo(device, "test", 1, OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_CAPTURE, 0, &bo),
             VK_SUCCESS);
   EXPECT_EQ(bo->size, 4096u);
   EXPECT_STREQ(bo->name, "test");
   EXPECT_NE(bo->map, nullptr);
   EXPECT_GE(ozk_address_48(bo->offset), 11 * GiB);
   EXPECT_EQ(bo->exec_flags, uint32_t(KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS |
                                      KORVA_VEXA_EXEC_OBJECT_CAPTURE | KORVA_VEXA_EXEC_OBJECT_ASYNC |
                                      KORVA_VEXA_EXEC_OBJECT_PINNED));
   memset(bo->map, 0x5a, 4096);
   const uint64_t at = bo->offset;
   ozk_bo_unref(device, bo);
   // The range went back and is handed out again.
   EXPECT_EQ(ozk_device_reserve_gpu_range(device, 4096, 4096, 0, 0), at);

   // A fixed address is taken as it is and never returned to a heap.
   ASSERT_EQ(ozk_device_new_bo(device, "fixed", 4096, OZK_BO_ALLOC_FIXED_ADDRESS, 3 * GiB, &bo),
             VK_SUCCESS);
   EXPECT_EQ(bo->offset, 3 * GiB);
   EXPECT_TRUE(bo->bits & OZK_BO_FIXED_ADDRESS);
   ozk_bo_unref(device, bo);

   // A taken client address fails the creation.
   ASSERT_NE(ozk_device_reserve_gpu_range(device, 4096, 4096, OZK_BO_ALLOC_CLIENT_ADDRESS, 9 * GiB), 0u);
   EXPECT_EQ(ozk_device_new_bo(device, "cva", 4096, OZK_BO_ALLOC_CLIENT_ADDRESS, 9 * GiB, &bo),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_TRUE(has_message("failed to allocate virtual address for BO"));
}

// Every mapped object takes a new fake mapping offset; a 32-bit process maps them past 2 GiB.
TEST_F(Memory, MappingsPastTwoGibOfFakeOffsets)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   for (int i = 0; i < 40; i++) {
      ozk_kernel_bo *bo = nullptr;
      ASSERT_EQ(ozk_device_new_bo(device, "big", 64ull << 20, OZK_BO_ALLOC_MAPPED, 0, &bo),
                VK_SUCCESS)
         << i;
      ((volatile char *)bo->map)[0] = 1;
      ozk_bo_unref(device, bo);
   }
}

TEST_F(Memory, RelocationModeBuffersHaveNoAddress)
{
   ASSERT_EQ(make_device(gen7), VK_SUCCESS);
   ozk_kernel_bo *bo = nullptr;
   ASSERT_EQ(ozk_device_new_bo(device, "test", 5000, 0, 0, &bo), VK_SUCCESS);
   EXPECT_EQ(bo->size, 8192u);
   EXPECT_EQ(bo->offset, ~0ull);
   EXPECT_EQ(bo->map, nullptr);
   EXPECT_FALSE(bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED);
   ozk_bo_unref(device, bo);
}

TEST_F(Memory, ImportingADmabufTwiceGivesOneRecord)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_kernel_bo *bo = nullptr;
   ASSERT_EQ(ozk_device_new_bo(device, "src", 12345, OZK_BO_ALLOC_EXTERNAL, 0, &bo), VK_SUCCESS);
   int fd = -1;
   ASSERT_EQ(ozk_bo_export_dmabuf(device, bo, &fd), VK_SUCCESS);
   ozk_kernel_bo *a = nullptr, *b = nullptr;
   ASSERT_EQ(ozk_bo_import_dmabuf(device, fd, 0, 0, &a), VK_SUCCESS);
   ASSERT_EQ(ozk_bo_import_dmabuf(device, fd, 0, 0, &b), VK_SUCCESS);
   EXPECT_EQ(a, bo);
   EXPECT_EQ(b, bo);
   EXPECT_EQ(bo->refcount, 3u);
   ozk_bo_unref(device, a);
   ozk_bo_unref(device, b);
   EXPECT_EQ(bo->refcount, 1u);
   const uint32_t handle = bo->handle;
   ozk_bo_unref(device, bo);
   EXPECT_EQ(ozk_bo_from_handle(&device->bo_cache, handle)->handle, 0u);

   // Imported fresh, the record has the descriptor's exact length.
   ASSERT_EQ(ozk_bo_import_dmabuf(device, fd, 0, 0, &a), VK_SUCCESS);
   EXPECT_STREQ(a->name, "imported");
   EXPECT_EQ(a->size, 16384u);
   EXPECT_TRUE(a->bits & OZK_BO_EXTERNAL);
   ozk_bo_unref(device, a);
   close(fd);
}

TEST_F(Memory, ImportMismatchesAreRefused)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   struct row {
      uint32_t first_flags;
      uint32_t second_flags;
      uint64_t second_address; // 0, or an offset from the BO's own address
      bool flip_softpin;       // the second import is made as by a device that relocates
      const char *message;
   } rows[] = {
      {0, 0, 0, true, "The same BO was imported two different ways"},
      {0, OZK_BO_ALLOC_32BIT, 0, false, "The same BO was imported on two different heaps"},
      {0, OZK_BO_ALLOC_CLIENT_ADDRESS, 0, false,
       "The same BO was imported with and without buffer device address"},
      {0, 0, 4096, false, "The same BO was imported at two different addresses"},
      {0, OZK_BO_ALLOC_IMPLICIT_WRITE, 0, false, nullptr},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.message ? r.message : "merged");
      messages.clear();
      ozk_kernel_bo *bo = nullptr, *again = nullptr;
      ASSERT_EQ(ozk_device_new_bo(device, "src", 4096, r.first_flags, 0, &bo), VK_SUCCESS);
      int fd = -1;
      ASSERT_EQ(ozk_bo_export_dmabuf(device, bo, &fd), VK_SUCCESS);
      device->use_softpin = !r.flip_softpin;
      const uint64_t address = r.second_address ? bo->offset + r.second_address : 0;
      const VkResult result = ozk_bo_import_dmabuf(device, fd, r.second_flags, address, &again);
      device->use_softpin = true;
      if (r.message) {
         EXPECT_EQ(result, VK_ERROR_INVALID_EXTERNAL_HANDLE);
         EXPECT_TRUE(has_message(r.message)) << testing::PrintToString(messages);
         EXPECT_EQ(bo->refcount, 1u);
      } else {
         ASSERT_EQ(result, VK_SUCCESS);
         // Write is kept when either side has it.
         EXPECT_TRUE(bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_WRITE);
         ozk_bo_unref(device, again);
      }
      ozk_bo_unref(device, bo);
      close(fd);
   }
}

TEST_F(Memory, HostPointersAreNeverUnmapped)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   void *mem = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(mem, MAP_FAILED);
   ozk_kernel_bo *bo = nullptr;
   ASSERT_EQ(ozk_bo_import_host_ptr(device, mem, 8192, 0, 0, &bo), VK_SUCCESS);
   EXPECT_STREQ(bo->name, "host-ptr");
   EXPECT_EQ(bo->map, mem);
   EXPECT_EQ(bo->bits & (OZK_BO_EXTERNAL | OZK_BO_HOST_PTR), OZK_BO_EXTERNAL | OZK_BO_HOST_PTR);
   ozk_bo_unref(device, bo);
   // Still the application's memory.
   static_cast<volatile char *>(mem)[100] = 1;
   munmap(mem, 8192);
}

// Many threads importing, referencing and releasing one kernel object lose and double-free
// nothing: the last release leaves the slot free and each import finds a live record or makes
// a new one.
TEST_F(Memory, ConcurrentImportAndReleaseOfOneObject)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_kernel_bo *bo = nullptr;
   ASSERT_EQ(ozk_device_new_bo(device, "src", 65536, OZK_BO_ALLOC_EXTERNAL, 0, &bo), VK_SUCCESS);
   int fd = -1;
   ASSERT_EQ(ozk_bo_export_dmabuf(device, bo, &fd), VK_SUCCESS);
   ozk_bo_unref(device, bo);
   std::atomic<int> failures{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 300; i++) {
            ozk_kernel_bo *mine = nullptr;
            if (ozk_bo_import_dmabuf(device, fd, 0, 0, &mine) != VK_SUCCESS) {
               failures++;
               continue;
            }
            if (mine->size != 65536)
               failures++;
            ozk_bo_unref(device, mine);
         }
      });
   }
   for (auto &t : threads)
      t.join();
   EXPECT_EQ(failures.load(), 0);
   // Nothing holds the object any more.
   ozk_kernel_bo *last = nullptr;
   ASSERT_EQ(ozk_bo_import_dmabuf(device, fd, 0, 0, &last), VK_SUCCESS);
   EXPECT_EQ(last->refcount, 1u);
   ozk_bo_unref(device, last);
   close(fd);
}

// ---------------------------------------------------------------------------------------------
// Recycler and scratch

TEST_F(Memory, RecyclerSizesAndReuse)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_bo_recycler *r = &device->batch_bo_pool;
   ozk_kernel_bo *a = nullptr, *b = nullptr;
   ASSERT_EQ(ozk_bo_recycler_take(r, 5000, &a), VK_SUCCESS);
   EXPECT_EQ(a->size, 8192u);
   EXPECT_NE(a->map, nullptr);
   EXPECT_STREQ(a->name, "batch");
   ozk_bo_recycler_give_back(r, a);
   ASSERT_EQ(ozk_bo_recycler_take(r, 6000, &b), VK_SUCCESS);
   EXPECT_EQ(a, b);
   ozk_bo_recycler_give_back(r, b);
   ASSERT_EQ(ozk_bo_recycler_take(r, 1, &a), VK_SUCCESS);
   EXPECT_EQ(a->size, 4096u);
   ozk_bo_recycler_give_back(r, a);
   // Beyond the largest list (128 MiB) the BO is made for the request and released when it comes
   // back.
   ASSERT_EQ(ozk_bo_recycler_take(r, (200u << 20) + 1, &a), VK_SUCCESS);
   EXPECT_EQ(a->size, (200u << 20) + 4096);
   const uint32_t handle = a->handle;
   ozk_bo_recycler_give_back(r, a);
   EXPECT_EQ(ozk_bo_from_handle(&device->bo_cache, handle)->handle, 0u);
}

// Threads push and pop shards of their own; a BO given back on one thread still serves a take on
// another before a new BO is made, and the recycler's end drops the BOs of every shard.
TEST_F(Memory, RecyclerBosMoveBetweenThreadsAndAllAreDropped)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_bo_recycler *r = &device->batch_bo_pool;
   constexpr int threads = 2 * OZK_BO_RECYCLER_SHARDS + 1; // more threads than shards
   std::vector<ozk_kernel_bo *> given(threads, nullptr);
   std::vector<std::thread> workers;
   for (int i = 0; i < threads; i++)
      workers.emplace_back([&, i] {
         ASSERT_EQ(ozk_bo_recycler_take(r, 16384, &given[i]), VK_SUCCESS);
         ozk_bo_recycler_give_back(r, given[i]);
      });
   for (std::thread &t : workers)
      t.join();
   std::set<ozk_kernel_bo *> idle(given.begin(), given.end());
   std::vector<ozk_kernel_bo *> taken;
   for (size_t i = 0; i < idle.size(); i++) {
      ozk_kernel_bo *bo = nullptr;
      ASSERT_EQ(ozk_bo_recycler_take(r, 16384, &bo), VK_SUCCESS);
      EXPECT_EQ(idle.count(bo), 1u) << "a new BO while idle ones were on other shards";
      taken.push_back(bo);
   }
   std::vector<uint32_t> handles;
   for (ozk_kernel_bo *bo : taken) {
      handles.push_back(bo->handle);
      ozk_bo_recycler_give_back(r, bo);
   }
   ozk_bo_recycler_finish(r);
   for (uint32_t handle : handles)
      EXPECT_EQ(ozk_bo_from_handle(&device->bo_cache, handle)->handle, 0u);
   ozk_bo_recycler_init(r, device, "batch"); // the device's own end finishes it again
}

// BOs given back sit in the caches of the threads that gave them back, or on the lists (those of
// threads that have ended); the recycler's end drops every one of them, of every size, whether
// the thread ended, still runs, or is the one ending the recycler, so that none is stranded with
// its mapping and handle. A thread that ends afterwards gives nothing back to the ended recycler.
TEST_F(Memory, RecyclerFinishDropsTheBosOfEveryThreadsCache)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_bo_recycler *r = &device->batch_bo_pool;
   constexpr int threads = 2 * OZK_BO_RECYCLER_SHARDS + 1;
   const uint64_t sizes[] = {4096, 16384, 16384, 1u << 20};
   std::mutex lock;
   std::vector<uint32_t> handles;
   auto take_and_give_back = [&] {
      std::vector<ozk_kernel_bo *> mine;
      for (uint64_t size : sizes) {
         ozk_kernel_bo *bo = nullptr;
         ASSERT_EQ(ozk_bo_recycler_take(r, size, &bo), VK_SUCCESS);
         mine.push_back(bo);
      }
      std::lock_guard<std::mutex> guard(lock);
      for (ozk_kernel_bo *bo : mine) {
         handles.push_back(bo->handle);
         ozk_bo_recycler_give_back(r, bo);
      }
   };
   std::vector<std::thread> ended;
   for (int i = 0; i < threads; i++)
      ended.emplace_back(take_and_give_back);
   for (std::thread &t : ended)
      t.join();
   std::atomic<bool> given{false}, finished{false};
   std::thread running([&] {
      take_and_give_back();
      given = true;
      while (!finished.load())
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
   });
   while (!given.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   take_and_give_back();
   ozk_bo_recycler_finish(r);
   finished = true;
   running.join();
   std::set<uint32_t> distinct(handles.begin(), handles.end());
   EXPECT_GE(distinct.size(), std::size(sizes));
   for (uint32_t handle : distinct)
      EXPECT_EQ(ozk_bo_from_handle(&device->bo_cache, handle)->handle, 0u) << "handle " << handle;
   ozk_bo_recycler_init(r, device, "batch"); // the device's own end finishes it again
}

TEST_F(Memory, ScratchRowsAndRaces)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_scratch_bos *t = &device->scratch_pool;
   EXPECT_EQ(ozk_scratch_pool_get_bo(device, t, 4, 0), nullptr);
   ozk_kernel_bo *r0 = ozk_scratch_pool_get_bo(device, t, 4, 1024);
   ozk_kernel_bo *r1 = ozk_scratch_pool_get_bo(device, t, 4, 2048);
   ozk_kernel_bo *r2 = ozk_scratch_pool_get_bo(device, t, 4, 4096);
   EXPECT_EQ(t->bos[0][4], r0);
   EXPECT_EQ(t->bos[1][4], r1);
   EXPECT_EQ(t->bos[2][4], r2);
   ASSERT_NE(r2, nullptr);
   EXPECT_EQ(r2->size, (4096ull * device->info->max_fs_threads + 4095) & ~4095ull);
   EXPECT_STREQ(r2->name, "scratch");
   EXPECT_EQ(r2->map, nullptr);
   EXPECT_LT(r2->offset, 2 * GiB); // 32-bit addresses
   EXPECT_EQ(ozk_scratch_pool_get_bo(device, t, 4, 4096), r2);
   // A size between two rows takes the larger row: its buffer holds at least the size for
   // every thread. Sizes past the largest row have none.
   EXPECT_EQ(ozk_scratch_pool_get_bo(device, t, 4, 3072), r2);
   EXPECT_EQ(ozk_scratch_pool_get_bo(device, t, 4, 1536), r1);
   EXPECT_EQ(ozk_scratch_pool_get_bo(device, t, 4, 100), r0);
   EXPECT_GE(r0->size, 1024ull * device->info->max_fs_threads);
   EXPECT_EQ(ozk_scratch_pool_get_bo(device, t, 4, 0x80000001), nullptr);

   std::vector<ozk_kernel_bo *> got(8);
   std::vector<std::thread> threads;
   for (int i = 0; i < 8; i++)
      threads.emplace_back([&, i] { got[i] = ozk_scratch_pool_get_bo(device, t, 5, 8192); });
   for (auto &th : threads)
      th.join();
   for (auto *bo : got)
      EXPECT_EQ(bo, got[0]);
   EXPECT_EQ(got[0]->refcount, 1u);
}

// A stage's scratch buffer holds every thread index the hardware can give one of its threads:
// compute threads take theirs over every subslice (all 128 a subslice has on 7.5), not one
// subslice's threads, and as many as the compute state lets run (every thread of the subslices:
// 96 on a 12-EU subslice whose description counts 64 compute threads); otherwise their spaces
// overlap another's or run past the buffer. Every other stage's buffer is the per-thread size
// times the description's slots of the stage.
TEST_F(Memory, ScratchBuffersHoldEveryThreadTheDeviceRuns)
{
   for (const char *description : {"mgt_gt2", "tfl_gt2", "vmr_gt2", "vmr_gt3"}) {
      SCOPED_TRACE(description);
      ASSERT_EQ(make_device(std::string("[device]\ndescription = ") + description + "\n"), VK_SUCCESS);
      const korva_device_info *info = device->info;
      const uint64_t resident = (uint64_t)(info->max_eus_per_subslice * info->num_thread_per_eu * info->subslice_total);
      const uint64_t cs_slots = std::max<uint64_t>(resident, (uint64_t)info->max_scratch_ids[KORVA_SCRATCH_CS]);
      EXPECT_GE(cs_slots, (uint64_t)info->max_cs_threads * (uint64_t)info->subslice_total);
      for (uint32_t stage = 0; stage < OZK_SCRATCH_STAGES; stage++) {
         ozk_kernel_bo *bo = ozk_scratch_pool_get_bo(device, &device->scratch_pool, stage, 2048);
         ASSERT_NE(bo, nullptr) << "stage " << stage;
         const uint64_t slots = stage == KORVA_SCRATCH_CS ? cs_slots : (uint64_t)info->max_scratch_ids[stage];
         EXPECT_GT(slots, 0u) << "stage " << stage;
         EXPECT_EQ(bo->size, (2048ull * slots + 4095) & ~4095ull) << "stage " << stage;
      }
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
      finish();
   }
}

// ---------------------------------------------------------------------------------------------
// Device memory

TEST_F(Memory, AllocateMapFlushAndFree)
{
   ASSERT_EQ(make_device("[device]\ndescription = smr\n"), VK_SUCCESS);
   ASSERT_TRUE(device->physical->memory.need_flush);
   auto allocate = dfn<PFN_vkAllocateMemory>("vkAllocateMemory");
   auto free_memory = dfn<PFN_vkFreeMemory>("vkFreeMemory");
   auto map = dfn<PFN_vkMapMemory>("vkMapMemory");
   auto unmap = dfn<PFN_vkUnmapMemory>("vkUnmapMemory");
   auto flush = dfn<PFN_vkFlushMappedMemoryRanges>("vkFlushMappedMemoryRanges");
   auto invalidate = dfn<PFN_vkInvalidateMappedMemoryRanges>("vkInvalidateMappedMemoryRanges");
   ozk_memory_heap *heap = &device->physical->memory.heaps[0];

   VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   info.allocationSize = OZK_MAX_MEMORY_ALLOCATION + 1;
   VkDeviceMemory mem = VK_NULL_HANDLE;
   const uint64_t requests = korva_sim_request_total();
   EXPECT_EQ(allocate(vk_device, &info, nullptr, &mem), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(korva_sim_request_total(), requests) << "refused before any kernel call";

   info.allocationSize = 10000;
   info.memoryTypeIndex = 0; // cached, not coherent
   ASSERT_EQ(allocate(vk_device, &info, nullptr, &mem), VK_SUCCESS);
   EXPECT_EQ(*heap->used, 12288u);
   void *p = nullptr;
   ASSERT_EQ(map(vk_device, mem, 100, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
   memset(p, 0x42, 10000 - 100);
   void *q = nullptr;
   EXPECT_EQ(map(vk_device, mem, 0, 16, 0, &q), VK_ERROR_MEMORY_MAP_FAILED);
   EXPECT_TRUE(has_message("Memory object already mapped."));
   VkMappedMemoryRange ranges[2] = {{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}, {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}};
   ranges[0].memory = mem;
   ranges[0].size = VK_WHOLE_SIZE;
   ranges[1].memory = mem;
   ranges[1].offset = 1 << 20; // past what is mapped: nothing
   ranges[1].size = 64;
   EXPECT_EQ(flush(vk_device, 2, ranges), VK_SUCCESS);
   EXPECT_EQ(invalidate(vk_device, 2, ranges), VK_SUCCESS);
   unmap(vk_device, mem);
   ASSERT_EQ(map(vk_device, mem, 0, VK_WHOLE_SIZE, 0, &q), VK_SUCCESS);
   EXPECT_EQ(static_cast<uint8_t *>(q)[100], 0x42);
   unmap(vk_device, mem);
   free_memory(vk_device, mem, nullptr);
   EXPECT_EQ(*heap->used, 0u);

   // Two allocations that do not fit the heap together: the second fails, the use is the first's.
   const uint64_t saved = heap->size;
   heap->size = 64ull << 20;
   info.allocationSize = 48ull << 20;
   ASSERT_EQ(allocate(vk_device, &info, nullptr, &mem), VK_SUCCESS);
   VkDeviceMemory second = VK_NULL_HANDLE;
   EXPECT_EQ(allocate(vk_device, &info, nullptr, &second), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(*heap->used, 48ull << 20);
   free_memory(vk_device, mem, nullptr);
   heap->size = saved;
}

// The size of the mapping of the process that holds the address (0 when none does), from
// /proc/self/maps: what a map took of the address space, whatever else the process maps meanwhile.
uint64_t mapping_size(const void *address)
{
   const uintptr_t a = reinterpret_cast<uintptr_t>(address);
   FILE *f = fopen("/proc/self/maps", "r");
   uint64_t size = 0;
   unsigned long long start, end;
   char line[512];
   while (f && fgets(line, sizeof(line), f)) {
      if (sscanf(line, "%llx-%llx", &start, &end) == 2 && start <= a && a < end) {
         size = end - start;
         break;
      }
   }
   if (f)
      fclose(f);
   return size;
}

// Four bytes mapped at the end of a 256 MiB allocation: on kernels that map part of an object
// (by offset from version 5 of the map interface, and always with the legacy map) the map costs
// its page of address space, not the whole object; on every kernel the bytes written through it
// are where a map of the whole allocation finds them.
TEST_F(Memory, ASmallMapOfALargeAllocationCostsOnlyItsPages)
{
   const struct {
      const char *name, *scenario;
      bool partial;
   } kernels[] = {
      {"map by offset of part of an object", "[device]\ndescription = vmr_gt2\nmmap_gtt_version = 5\n", true},
      {"map by offset of whole objects", "[device]\ndescription = vmr_gt2\nmmap_gtt_version = 4\n", false},
      {"legacy map", "[device]\ndescription = vmr_gt2\nmmap_gtt_version = 3\n", true},
   };
   constexpr VkDeviceSize size = 256ull << 20;
   for (const auto &k : kernels) {
      SCOPED_TRACE(k.name);
      ASSERT_EQ(make_device(k.scenario), VK_SUCCESS);
      auto map = dfn<PFN_vkMapMemory>("vkMapMemory");
      auto unmap = dfn<PFN_vkUnmapMemory>("vkUnmapMemory");
      VkPhysicalDeviceMemoryProperties mp;
      fn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdevs[0], &mp);
      VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      info.allocationSize = size;
      while (info.memoryTypeIndex < mp.memoryTypeCount &&
             !(mp.memoryTypes[info.memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
         info.memoryTypeIndex++;
      VkDeviceMemory mem = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &info, nullptr, &mem), VK_SUCCESS);
      void *p = nullptr;
      ASSERT_EQ(map(vk_device, mem, size - 4, 4, 0, &p), VK_SUCCESS);
      const uint64_t mapped = mapping_size(p);
      if (k.partial) {
         EXPECT_LE(mapped, 4096u) << "bytes of address space for a map of 4";
      } else {
         EXPECT_GE(mapped, size) << "the whole object mapped";
      }
      const uint32_t word = 0x5eed1234;
      memcpy(p, &word, 4);
      unmap(vk_device, mem);
      ASSERT_EQ(map(vk_device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      uint32_t read = 0;
      memcpy(&read, static_cast<uint8_t *>(p) + size - 4, 4);
      EXPECT_EQ(read, word);
      unmap(vk_device, mem);
      dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, mem, nullptr);
      TearDown(); // the next kernel's device and instance
   }
}

TEST_F(Memory, ExportAndImportSharesTheObject)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   auto allocate = dfn<PFN_vkAllocateMemory>("vkAllocateMemory");
   auto free_memory = dfn<PFN_vkFreeMemory>("vkFreeMemory");
   auto map = dfn<PFN_vkMapMemory>("vkMapMemory");
   int fd = -1;
   VkDeviceMemory a = exported_dmabuf(&fd), b = VK_NULL_HANDLE;
   void *pa = nullptr;
   ASSERT_EQ(map(vk_device, a, 0, VK_WHOLE_SIZE, 0, &pa), VK_SUCCESS);
   static_cast<uint32_t *>(pa)[7] = 0xabcd1234;

   // Too large an import is refused and keeps the descriptor.
   VkImportMemoryFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR};
   imp.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
   imp.fd = fd;
   VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &imp};
   info.memoryTypeIndex = 1;
   info.allocationSize = 65536 + 4096;
   EXPECT_EQ(allocate(vk_device, &info, nullptr, &b), VK_ERROR_INVALID_EXTERNAL_HANDLE);
   EXPECT_TRUE(has_message("aligned allocationSize too large"));
   info.allocationSize = 65536;
   ASSERT_EQ(allocate(vk_device, &info, nullptr, &b), VK_SUCCESS);
   auto *ma = (ozk_device_memory_obj *)(uintptr_t)a;
   auto *mb = (ozk_device_memory_obj *)(uintptr_t)b;
   EXPECT_EQ(ma->bo, mb->bo);
   EXPECT_EQ(ma->bo->refcount, 2u);
   void *pb = nullptr;
   ASSERT_EQ(map(vk_device, b, 0, VK_WHOLE_SIZE, 0, &pb), VK_SUCCESS);
   EXPECT_EQ(static_cast<uint32_t *>(pb)[7], 0xabcd1234u);
   EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the import took the descriptor";
   free_memory(vk_device, b, nullptr);
   free_memory(vk_device, a, nullptr);
}

// A dma-buf offered under a handle type that is not an fd's, and descriptors that are no
// dma-buf given to vkGetMemoryFdPropertiesKHR, are invalid handles; the query of a descriptor of
// memory the device already holds leaves that memory as it was.
TEST_F(Memory, WrongHandleTypesAndNonDmabufDescriptorsAreInvalidHandles)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   auto allocate = dfn<PFN_vkAllocateMemory>("vkAllocateMemory");
   auto free_memory = dfn<PFN_vkFreeMemory>("vkFreeMemory");
   auto map = dfn<PFN_vkMapMemory>("vkMapMemory");
   auto fd_properties = dfn<PFN_vkGetMemoryFdPropertiesKHR>("vkGetMemoryFdPropertiesKHR");
   int dmabuf = -1;
   VkDeviceMemory a = exported_dmabuf(&dmabuf);

   VkImportMemoryFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR};
   imp.fd = dmabuf;
   VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &imp};
   info.allocationSize = 65536;
   info.memoryTypeIndex = 1;
   for (const uint32_t type : {(uint32_t)VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_BIT,
                               (uint32_t)VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT,
                               (uint32_t)VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                               0x40000000u}) {
      SCOPED_TRACE(type);
      imp.handleType = (VkExternalMemoryHandleTypeFlagBits)type;
      VkDeviceMemory b = VK_NULL_HANDLE;
      EXPECT_EQ(allocate(vk_device, &info, nullptr, &b), VK_ERROR_INVALID_EXTERNAL_HANDLE);
      EXPECT_EQ(b, VK_NULL_HANDLE);
      EXPECT_NE(fcntl(dmabuf, F_GETFD), -1) << "the descriptor stays the caller's";
   }

   int pipe_fds[2];
   ASSERT_EQ(pipe(pipe_fds), 0);
   const int memfd = memfd_create("not-a-dmabuf", 0);
   ASSERT_EQ(ftruncate(memfd, 65536), 0);
   for (const int fd : {-1, 9999, pipe_fds[0], memfd}) {
      SCOPED_TRACE(fd);
      VkMemoryFdPropertiesKHR props = {VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR};
      EXPECT_EQ(fd_properties(vk_device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd, &props),
                VK_ERROR_INVALID_EXTERNAL_HANDLE);
   }
   // The device's own dma-buf: every memory type, and the exporter's object keeps its handle.
   VkMemoryFdPropertiesKHR props = {VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR};
   ASSERT_EQ(fd_properties(vk_device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, dmabuf,
                           &props),
             VK_SUCCESS);
   EXPECT_EQ(props.memoryTypeBits, (1u << device->physical->memory.type_count) - 1);
   auto *ma = (ozk_device_memory_obj *)(uintptr_t)a;
   void *p = nullptr;
   ASSERT_EQ(map(vk_device, a, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
   static_cast<uint32_t *>(p)[3] = 0x5eed;
   imp.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
   VkDeviceMemory b = VK_NULL_HANDLE;
   ASSERT_EQ(allocate(vk_device, &info, nullptr, &b), VK_SUCCESS);
   EXPECT_EQ(((ozk_device_memory_obj *)(uintptr_t)b)->bo, ma->bo);
   EXPECT_EQ(ma->bo->refcount, 2u);
   free_memory(vk_device, b, nullptr);
   free_memory(vk_device, a, nullptr);
   for (int fd : {pipe_fds[0], pipe_fds[1], memfd})
      close(fd);
}

// Allocations and frees from many threads keep the heap's use exact.
TEST_F(Memory, HeapUseUnderConcurrentAllocation)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   auto allocate = dfn<PFN_vkAllocateMemory>("vkAllocateMemory");
   auto free_memory = dfn<PFN_vkFreeMemory>("vkFreeMemory");
   std::atomic<int> failures{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&, t] {
         for (int i = 0; i < 50; i++) {
            VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            info.allocationSize = 4096u * (1 + (t + i) % 7);
            VkDeviceMemory mem;
            if (allocate(vk_device, &info, nullptr, &mem) != VK_SUCCESS) {
               failures++;
               continue;
            }
            free_memory(vk_device, mem, nullptr);
         }
      });
   }
   for (auto &th : threads)
      th.join();
   EXPECT_EQ(failures.load(), 0);
   EXPECT_EQ(*device->physical->memory.heaps[0].used, 0u);
   EXPECT_TRUE(vk_list_is_empty(&device->memory_objects));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Queues: until the driver records GPU work, a submission waits for its semaphores and signals
// its fence and semaphores on the CPU; wait-idle returns once that is done. Command pools hand
// out the runtime's command-buffer records.

namespace {

TEST_F(Memory, SubmissionsWithoutWorkSignalTheirFenceAndSemaphores)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   VkQueue queue = VK_NULL_HANDLE;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, 0, 0, &queue);
   ASSERT_NE(queue, nullptr);

   VkCommandPoolCreateInfo pool_info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool pool = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &pool_info, nullptr, &pool),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo alloc_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   alloc_info.commandPool = pool;
   alloc_info.commandBufferCount = 2;
   VkCommandBuffer cmds[2] = {};
   ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &alloc_info, cmds),
             VK_SUCCESS);
   EXPECT_NE(cmds[0], nullptr);
   EXPECT_NE(cmds[1], nullptr);
   dfn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(vk_device, pool, 1, &cmds[1]);

   VkFenceCreateInfo fence_info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(vk_device, &fence_info, nullptr, &fence), VK_SUCCESS);
   VkSemaphoreCreateInfo sem_info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
   VkSemaphore sem = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(vk_device, &sem_info, nullptr, &sem),
             VK_SUCCESS);

   // The first submission signals the semaphore, the second waits for it and signals the fence.
   VkSubmitInfo first = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   first.signalSemaphoreCount = 1;
   first.pSignalSemaphores = &sem;
   const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   VkSubmitInfo second = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   second.waitSemaphoreCount = 1;
   second.pWaitSemaphores = &sem;
   second.pWaitDstStageMask = &stage;
   auto submit = dfn<PFN_vkQueueSubmit>("vkQueueSubmit");
   ASSERT_EQ(submit(queue, 1, &first, VK_NULL_HANDLE), VK_SUCCESS);
   ASSERT_EQ(submit(queue, 1, &second, fence), VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, 5000000000ull),
             VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(vk_device, fence), VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(vk_device), VK_SUCCESS);

   dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(vk_device, sem, nullptr);
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, pool, nullptr);
}

} // namespace

// Execbuffer building: listing BOs once, relocation lists and dependencies, sync objects, and
// userspace relocation in both address widths.

#include <cstring>

#include "../../vulkan/runtime/runtime_fixture.h"
#include "driver_fixture.h"
#include "korva/vulkan_quarn/batch/ozk_execbuf.h"
#include "vulkan/runtime/sync/drm_syncobj.h"

namespace {

const char gen8[] = "[device]\ndescription = vmr_gt2\n";
const char gen7[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

// Builds execbuffer requests by hand and inspects the arrays that would go to the kernel, without
// submitting them. start() opens the device and sets up a builder whose storage comes from the
// counting allocator, tests add BOs, relocation tables or sync objects, and teardown checks that
// all of that storage went back. The fixture holds one reference to each BO from new_bo().
class Execbuf : public device_fixture {
 protected:
   test_allocator alloc;
   ozk_execbuf_builder builder;
   std::vector<ozk_kernel_bo *> bos;

   ozk_kernel_bo *new_bo()
   {
      ozk_kernel_bo *bo = nullptr;
      EXPECT_EQ(ozk_device_new_bo(device, "test", 4096, OZK_BO_ALLOC_MAPPED, 0, &bo), VK_SUCCESS);
      bos.push_back(bo);
      return bo;
   }
   void start(const char *scenario)
   {
      ASSERT_EQ(make_device(scenario), VK_SUCCESS);
      ozk_execbuf_builder_init(&builder, &alloc.cb, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, 0);
   }
   void TearDown() override
   {
      // The builder gives up its arrays first, then the BOs go while the device still exists. Only
      // after that must the allocator's count be zero.
      ozk_execbuf_builder_finish(&builder);
      for (ozk_kernel_bo *bo : bos)
         ozk_bo_unref(device, bo);
      EXPECT_EQ(alloc.live, 0);
      device_fixture::TearDown();
   }
};

TEST_F(Execbuf, EachBoIsListedOnce)
{
   start(gen8);
   ozk_kernel_bo *a = new_bo();
   // A wrapper stands for the BO its map field points to, so adding it after that BO finds it
   // already listed and the count stays 1.
   ozk_kernel_bo wrapper = {};
   wrapper.bits = OZK_BO_WRAPPER;
   wrapper.map = a;
   ASSERT_EQ(ozk_execbuf_add_bo(device, &builder, a), VK_SUCCESS);
   ASSERT_EQ(ozk_execbuf_add_bo(device, &builder, &wrapper), VK_SUCCESS);
   EXPECT_EQ(builder.count, 1u);
   EXPECT_EQ(builder.capacity, 64u);
   EXPECT_EQ(builder.objects[0].handle, a->handle);
   EXPECT_EQ(builder.objects[0].offset, a->offset);
   EXPECT_EQ(builder.objects[0].flags, a->exec_flags);
   // With the first BO this makes 71 entries, more than the initial 64, so the arrays double to
   // 128.
   for (int i = 0; i < 70; i++)
      ASSERT_EQ(ozk_execbuf_add_bo(device, &builder, new_bo()), VK_SUCCESS);
   EXPECT_EQ(builder.count, 71u);
   EXPECT_EQ(builder.capacity, 128u);
   // The index kept in the BO must still lead to its entry after the arrays have moved.
   EXPECT_EQ(builder.bos[a->exec_index], a);
   // A stale exec index from an earlier builder does not count as listed.
   ozk_execbuf_builder_finish(&builder);
   // The first BO still carries index 0 from before. Another BO now takes that slot, so the
   // builder has to compare the entry and not just the index; trusting the index would leave the
   // count at 1.
   ASSERT_EQ(ozk_execbuf_add_bo(device, &builder, bos[5]), VK_SUCCESS);
   ASSERT_EQ(ozk_execbuf_add_bo(device, &builder, a), VK_SUCCESS);
   EXPECT_EQ(builder.count, 2u);
   // Finishing only frees, so the refusal strikes the next add, which has to allocate its arrays
   // anew.
   alloc.fail_after = 0;
   ozk_execbuf_builder_finish(&builder);
   EXPECT_EQ(ozk_execbuf_add_bo(device, &builder, a), VK_ERROR_OUT_OF_HOST_MEMORY);
   alloc.fail_after = -1;
}

TEST_F(Execbuf, RelocationsListTheirTargetsAndDependencies)
{
   start(gen8);
   ozk_kernel_bo *batch = new_bo(), *pinned = new_bo(), *other = new_bo();
   // A copy by value on the stack: clearing its flag does not touch the real BO, and it holds no
   // reference to release.
   ozk_kernel_bo unpinned = *other;
   unpinned.exec_flags &= ~(uint32_t)KORVA_VEXA_EXEC_OBJECT_PINNED;
   unpinned.handle = other->handle; // stands for a relocated BO of the same handle
   ozk_reloc_table relocs;
   ozk_reloc_table_init(&relocs);
   ASSERT_EQ(ozk_reloc_table_add_address(&relocs, &alloc.cb, 8, pinned, 0, nullptr), VK_SUCCESS);
   ASSERT_EQ(ozk_reloc_table_add_address(&relocs, &alloc.cb, 16, &unpinned, 4, nullptr),
             VK_SUCCESS);
   // The batch takes slot 0, then the target of the relocation entry slot 1, then the dependency
   // slot 2. The pinned target needs no entry, which is why only one relocation is counted for two
   // added addresses.
   ASSERT_EQ(ozk_execbuf_add_bo_relocs(device, &builder, batch, &relocs), VK_SUCCESS);
   EXPECT_TRUE(builder.has_relocations);
   EXPECT_EQ(builder.count, 3u);
   EXPECT_EQ(builder.objects[0].relocation_count, 1u);
   // The object points straight into the table's array, so the table has to outlive the use of the
   // builder.
   EXPECT_EQ(builder.objects[0].relocs_ptr, (uint64_t)(uintptr_t)relocs.entries);
   EXPECT_EQ(builder.bos[1], &unpinned);
   EXPECT_EQ(builder.bos[2], pinned); // from its dependency bit, through the registry
   ozk_reloc_table_release(&relocs, &alloc.cb);
}

TEST_F(Execbuf, SyncObjects)
{
   start(gen8);
   vk_sync_kind kind = {};
   kind.finish = vk_drm_syncobj_finish;
   // Handles 11 and 12 are arbitrary numbers; no kernel object stands behind them here.
   vk_drm_syncobj binary = {{&kind, 0}, 11}, timeline = {{&kind, sync_flag_timeline}, 12};
   ASSERT_EQ(ozk_execbuf_add_sync(device, &builder, &binary.base, false, 0), VK_SUCCESS);
   ASSERT_EQ(ozk_execbuf_add_sync(device, &builder, &timeline.base, true, 0), VK_SUCCESS);
   EXPECT_EQ(builder.fence_count, 1u); // a timeline point 0 adds nothing
   // The array of points is made only when the first nonzero timeline point arrives.
   EXPECT_EQ(builder.values, nullptr);
   ASSERT_EQ(ozk_execbuf_add_sync(device, &builder, &timeline.base, true, 5), VK_SUCCESS);
   ASSERT_NE(builder.values, nullptr);
   // When the array appears, fences added before it get the value 0, so values and fences keep the
   // same indices.
   EXPECT_EQ(builder.values[0], 0u);
   EXPECT_EQ(builder.values[1], 5u);
   EXPECT_EQ(builder.fences[0].handle, 11u);
   // A sync added with false gets flag 1, a wait; one added with true gets flag 2, a signal.
   EXPECT_EQ(builder.fences[0].flags, 1u);
   EXPECT_EQ(builder.fences[1].flags, 2u);
   // Together with the two before, this makes 22 fences, which fit a capacity of 32. The last one
   // sits at index 21 with point 100 + 19 = 119, and the earlier points must survive the growth.
   for (int i = 0; i < 20; i++)
      ASSERT_EQ(ozk_execbuf_add_sync(device, &builder, &timeline.base, false, 100 + i),
                VK_SUCCESS);
   EXPECT_EQ(builder.fence_capacity, 32u);
   EXPECT_EQ(builder.values[1], 5u);
   EXPECT_EQ(builder.values[21], 119u);
}

// Userspace relocation writes the target's address where it moved (or always when forced): 32
// bits before generation 8, a canonical 48-bit address from it.
TEST_F(Execbuf, RelocationsAppliedInPlace)
{
   for (const char *scenario : {gen8, gen7}) {
      SCOPED_TRACE(scenario);
      start(scenario);
      ozk_kernel_bo *batch = new_bo();
      ozk_kernel_bo target = {};
      target.handle = 99;
      target.offset = 0x1000;
      ozk_reloc_table relocs;
      ozk_reloc_table_init(&relocs);
      ASSERT_EQ(ozk_reloc_table_add_address(&relocs, &alloc.cb, 64, &target, 0x10, nullptr),
                VK_SUCCESS);
      // The same byte offset 64 as the relocation, so words[0] and words[1] are the low and high
      // halves of the patched address.
      auto *words = (uint32_t *)((char *)batch->map + 64);
      words[0] = words[1] = 0xdeadbeef;
      ozk_reloc_table_apply_in_place(device, &relocs, batch, false);
      EXPECT_EQ(words[0], 0xdeadbeefu); // presumed right: left alone
      ozk_reloc_table_apply_in_place(device, &relocs, batch, true);
      // The target's 0x1000 plus the delta 0x10.
      EXPECT_EQ(words[0], 0x1010u);
      // Moving the target makes the presumed offset wrong, so the write happens unforced. The sum
      // 0x800012340010 has bit 47 set, and the canonical form copies that bit upward to
      // 0xffff800012340010: low half 0x12340010, high half 0xffff8000.
      target.offset = 0x8000'1234'0000ull;
      ozk_reloc_table_apply_in_place(device, &relocs, batch, false);
      EXPECT_EQ(words[0], 0x1234'0010u);
      EXPECT_EQ(words[1], device->info->ver >= 8 ? 0xffff8000u : 0xdeadbeefu); // 32 bits only
      // The entry now presumes the plain offset, with neither the delta nor the sign extension in
      // it.
      EXPECT_EQ(relocs.entries[0].presumed_offset, target.offset);
      ozk_reloc_table_release(&relocs, &alloc.cb);
      // The device is destroyed within the loop, so its BOs go first. The list is cleared so that
      // teardown does not drop the references again.
      for (ozk_kernel_bo *bo : bos)
         ozk_bo_unref(device, bo);
      bos.clear();
      ozk_execbuf_builder_finish(&builder);
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
   }
}

} // namespace

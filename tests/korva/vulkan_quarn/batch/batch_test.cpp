// Relocation tables, batch cursors and blocks, and the pending pipe-flush bits.

#include <cstring>
#include <string>
#include <vector>

#include "../../vulkan/runtime/runtime_fixture.h"
#include "driver_fixture.h"
#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

// Builds a BO description on the stack with no mapping behind it. The pinned flag decides which
// path the relocation table takes: a dependency bit for a pinned BO, a relocation entry for any
// other.
ozk_kernel_bo make_bo(uint32_t handle, uint64_t offset, bool pinned)
{
   ozk_kernel_bo bo = {};
   bo.handle = handle;
   bo.offset = offset;
   bo.size = 4096;
   bo.exec_flags = pinned ? (uint32_t)KORVA_VEXA_EXEC_OBJECT_PINNED : 0u;
   return bo;
}

// Every test ends by releasing the table and then counting live allocations, so the release must
// come first. A test that fills a second table from this allocator has to release it before its
// body ends, or the count is not zero.
struct RelocTable : ::testing::Test {
   test_allocator alloc;
   ozk_reloc_table table;
   void SetUp() override { ozk_reloc_table_init(&table); }
   void TearDown() override
   {
      ozk_reloc_table_release(&table, &alloc.cb);
      EXPECT_EQ(alloc.live, 0);
   }
};

TEST_F(RelocTable, PinnedBosCostOneBit)
{
   ozk_kernel_bo bo = make_bo(70, 0x10000, true);
   uint64_t address = 0;
   ASSERT_EQ(ozk_reloc_table_add_address(&table, &alloc.cb, 16, &bo, 0x40, &address), VK_SUCCESS);
   EXPECT_EQ(address, 0x10040u);
   EXPECT_EQ(table.count, 0u);
   // The first mark allocates 32 words of 32 bits, enough for handles 0 to 1023, although handle
   // 70 needs only word 2 (70 / 32) and bit 6 (70 % 32).
   EXPECT_EQ(table.dep_word_count, 32u);
   EXPECT_EQ(table.deps[2], 1u << 6);
   // A handle beyond the set doubles it until it holds the word.
   ozk_kernel_bo far = make_bo(32 * 100, 0, true);
   // Handle 3200 is bit 0 of word 100, so 32 words double to 64 and then to 128. The null pointer
   // shows that a caller may leave out the resulting address.
   ASSERT_EQ(ozk_reloc_table_add_address(&table, &alloc.cb, 0, &far, 0, nullptr), VK_SUCCESS);
   EXPECT_EQ(table.dep_word_count, 128u);
   // The bit set before the growth has to be carried into the larger array.
   EXPECT_EQ(table.deps[2], 1u << 6);
   EXPECT_EQ(table.deps[100], 1u);
}

// Marking remembers the BO it marked last, so runs of addresses into one BO cost a compare;
// emptying the table, or a mark that failed, must not leave that memory behind.
TEST_F(RelocTable, TheLastMarkedBoIsMarkedAgainAfterAClearOrAFailure)
{
   ozk_kernel_bo a = make_bo(7, 0x1000, true), b = make_bo(40, 0x2000, true);
   // The order covers a repeat of the remembered BO, a change to another one and a return to the
   // first. Handle 7 lands in word 0 as bit 7, handle 40 in word 1 as bit 8.
   for (ozk_kernel_bo *bo : {&a, &a, &b, &a})
      ASSERT_EQ(ozk_reloc_table_mark_bo(&table, &alloc.cb, bo), VK_SUCCESS);
   EXPECT_EQ(table.deps[0], 1u << 7);
   EXPECT_EQ(table.deps[1], 1u << 8);
   ozk_reloc_table_clear(&table);
   EXPECT_EQ(table.deps[0], 0u);
   // The last BO marked before the clear was this one. Were it still remembered, the mark would
   // return early and word 0 would stay zero.
   ASSERT_EQ(ozk_reloc_table_mark_bo(&table, &alloc.cb, &a), VK_SUCCESS);
   EXPECT_EQ(table.deps[0], 1u << 7);
   EXPECT_EQ(table.deps[1], 0u);

   // A handle past the set fails to grow it, then succeeds when asked again.
   ozk_kernel_bo far = make_bo(32 * 100, 0, true);
   alloc.fail_after = 0;
   EXPECT_EQ(ozk_reloc_table_mark_bo(&table, &alloc.cb, &far), VK_ERROR_OUT_OF_HOST_MEMORY);
   alloc.fail_after = -1;
   // Had the failed attempt been remembered, this call would report success without growing the
   // set or setting the bit.
   ASSERT_EQ(ozk_reloc_table_mark_bo(&table, &alloc.cb, &far), VK_SUCCESS);
   EXPECT_EQ(table.deps[100], 1u);
}

TEST_F(RelocTable, UnpinnedBosGetEntriesAgainstTheBoAsGiven)
{
   ozk_kernel_bo real = make_bo(5, 0x2000, false);
   ozk_kernel_bo wrapper = {};
   wrapper.bits = OZK_BO_WRAPPER;
   // A wrapper's map points at the BO it wraps, not at CPU memory. The address below therefore
   // comes from the wrapped BO, 0x2000 + 8, while the target list keeps the wrapper itself.
   wrapper.map = &real;
   uint64_t address = 0;
   ASSERT_EQ(ozk_reloc_table_add_address(&table, &alloc.cb, 64, &wrapper, 8, &address), VK_SUCCESS);
   EXPECT_EQ(address, 0x2008u);
   ASSERT_EQ(table.count, 1u);
   EXPECT_EQ(table.capacity, 16u);
   const korva_vexa_relocation_entry &e = table.entries[0];
   // The entry carries no usable handle at this stage; the BO is found through the targets array
   // at the same index.
   EXPECT_EQ(e.target_handle, UINT32_MAX);
   EXPECT_EQ(e.delta, 8u);
   EXPECT_EQ(e.offset, 64u);
   EXPECT_EQ(e.presumed_offset, 0x2000u);
   EXPECT_EQ(table.targets[0], &wrapper);
   // Sixteen more entries on top of the first make 17, one past the capacity of 16, which doubles
   // to 32.
   for (int i = 0; i < 16; i++)
      ASSERT_EQ(ozk_reloc_table_add_address(&table, &alloc.cb, 4 * i, &real, 0, nullptr),
                VK_SUCCESS);
   EXPECT_EQ(table.count, 17u);
   EXPECT_EQ(table.capacity, 32u);
   EXPECT_EQ(table.entries[0].offset, 64u); // kept across the growth
   // Clearing keeps the arrays for the next recording.
   korva_vexa_relocation_entry *entries = table.entries;
   ozk_reloc_table_clear(&table);
   EXPECT_EQ(table.count, 0u);
   EXPECT_EQ(table.entries, entries);
}

TEST_F(RelocTable, AFailedGrowthChangesNothing)
{
   ozk_kernel_bo real = make_bo(5, 0x2000, false);
   ASSERT_EQ(ozk_reloc_table_add_address(&table, &alloc.cb, 0, &real, 0, nullptr), VK_SUCCESS);
   // Entries and targets share one capacity, so it may only rise once both arrays have grown. With
   // fail at 1 the first allocation succeeds and the second does not, and the table must still
   // report 16.
   for (int fail = 0; fail < 2; fail++) { // the entries, then the targets
      alloc.fail_after = fail;
      EXPECT_EQ(ozk_reloc_table_grow(&table, &alloc.cb, 100), VK_ERROR_OUT_OF_HOST_MEMORY);
      EXPECT_EQ(table.capacity, 16u);
      EXPECT_EQ(table.count, 1u);
   }
   alloc.fail_after = 0;
   ozk_kernel_bo pinned = make_bo(3, 0, true);
   // Only an unpinned BO has been added so far, so there are no dependency words yet and this
   // first mark has to allocate.
   EXPECT_EQ(ozk_reloc_table_mark_bo(&table, &alloc.cb, &pinned), VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(table.dep_word_count, 0u);
   alloc.fail_after = -1;
}

TEST_F(RelocTable, AppendingMovesOffsetsAndMergesDependencies)
{
   ozk_kernel_bo real = make_bo(5, 0x2000, false), pinned = make_bo(40, 0x9000, true);
   ozk_reloc_table other;
   ozk_reloc_table_init(&other);
   ASSERT_EQ(ozk_reloc_table_add_address(&other, &alloc.cb, 12, &real, 4, nullptr), VK_SUCCESS);
   ASSERT_EQ(ozk_reloc_table_add_address(&other, &alloc.cb, 100, &real, 0, nullptr), VK_SUCCESS);
   ASSERT_EQ(ozk_reloc_table_add_address(&other, &alloc.cb, 0, &pinned, 0, nullptr), VK_SUCCESS);
   ASSERT_EQ(ozk_reloc_table_add_address(&table, &alloc.cb, 8, &real, 0, nullptr), VK_SUCCESS);
   ASSERT_EQ(ozk_reloc_table_grow(&table, &alloc.cb, other.count), VK_SUCCESS);
   // Offsets in the appended table count from the start of its own batch, so each is shifted by
   // where that batch lands: 12 becomes 4108. The delta and presumed offset describe the target
   // and stay as they were.
   ASSERT_EQ(ozk_reloc_table_append(&table, &alloc.cb, &other, 4096), VK_SUCCESS);
   ASSERT_EQ(table.count, 3u);
   EXPECT_EQ(table.entries[0].offset, 8u);
   EXPECT_EQ(table.entries[1].offset, 4096u + 12);
   EXPECT_EQ(table.entries[2].offset, 4096u + 100);
   EXPECT_EQ(table.entries[1].presumed_offset, 0x2000u);
   EXPECT_EQ(table.entries[1].delta, 4u);
   EXPECT_EQ(table.targets[2], &real);
   // The pinned BO added no entry to the other table, so its dependency bit is all that carries it
   // across: handle 40 is word 1, bit 8.
   EXPECT_EQ(table.deps[1], 1u << 8);
   ozk_reloc_table_release(&other, &alloc.cb);
}

// A cursor over a plain buffer whose extension moves it to a larger one (or fails).
struct Cursor : ::testing::Test {
   test_allocator alloc;
   ozk_reloc_table relocs;
   // Earlier buffers stay alive here, so pointers handed out before an extension remain valid.
   // Growing the outer vector moves the inner vectors but not their bytes.
   std::vector<std::vector<char>> buffers;
   ozk_batch_cursor cursor = {};
   int extensions = 0;
   VkResult extend_result = VK_SUCCESS;
   uint32_t extend_to = 8192; // bytes of the next buffer

   // Counts the call even when it is told to fail, and in that case leaves the cursor untouched.
   static VkResult extend(ozk_batch_cursor *c, void *user)
   {
      auto *self = (Cursor *)user;
      self->extensions++;
      if (self->extend_result != VK_SUCCESS)
         return self->extend_result;
      self->point_at(self->extend_to);
      (void)c;
      return VK_SUCCESS;
   }
   // The end is set short of the real end by the jump reserve, which leaves 52 usable bytes of 64.
   // Nothing is copied from the previous buffer.
   void point_at(uint32_t size)
   {
      buffers.emplace_back(size);
      cursor.start = cursor.next = buffers.back().data();
      cursor.end = cursor.start + size - OZK_BATCH_JUMP_RESERVE;
   }
   void SetUp() override
   {
      ozk_reloc_table_init(&relocs);
      cursor.alloc = &alloc.cb;
      cursor.relocations = &relocs;
      cursor.extend = extend;
      cursor.extend_user = this;
      point_at(64);
   }
   void TearDown() override { ozk_reloc_table_release(&relocs, &alloc.cb); }
};

TEST_F(Cursor, ReservationsExtendWhenTheyDoNotFit)
{
   uint32_t *a = ozk_batch_reserve_dwords(&cursor, 13); // 52 of the 52 bytes before the end
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(extensions, 0);
   uint32_t *b = ozk_batch_reserve_dwords(&cursor, 1);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(extensions, 1);
   EXPECT_EQ((char *)b, buffers.back().data());
   // Offsets count from the start of the current buffer, so three dwords in gives 12, whatever the
   // previous buffer held.
   EXPECT_EQ(ozk_batch_address_of(&cursor, b + 3).offset, 12u);
}

// An extension that fails: null, the first error kept, and a later failure does not replace it.
TEST_F(Cursor, TheFirstErrorIsKept)
{
   extend_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
   EXPECT_EQ(ozk_batch_reserve_dwords(&cursor, 100), nullptr);
   EXPECT_EQ(cursor.status, VK_ERROR_OUT_OF_DEVICE_MEMORY);
   extend_result = VK_ERROR_OUT_OF_HOST_MEMORY;
   EXPECT_EQ(ozk_batch_reserve_dwords(&cursor, 100), nullptr);
   EXPECT_EQ(cursor.status, VK_ERROR_OUT_OF_DEVICE_MEMORY);
   // What still fits is still handed out.
   EXPECT_NE(ozk_batch_reserve_dwords(&cursor, 2), nullptr);
}

// An extension that leaves less room than asked for is a failure, not an overflow past the end.
TEST_F(Cursor, AReservationIsCheckedAgainAfterTheExtension)
{
   extend_to = 4096 + OZK_BATCH_JUMP_RESERVE;
   EXPECT_NE(ozk_batch_reserve_dwords(&cursor, 1024), nullptr); // exactly 4096 bytes
   EXPECT_EQ(cursor.status, VK_SUCCESS);
   // This needs 4100 bytes. The callback succeeds but again leaves 4096, so the cursor itself must
   // raise the error, and the new buffer stays unused.
   EXPECT_EQ(ozk_batch_reserve_dwords(&cursor, 1025), nullptr);
   EXPECT_EQ(cursor.status, VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(cursor.next, cursor.start);
}

TEST_F(Cursor, AppendingABatchCopiesItsBytesAndRelocations)
{
   ozk_kernel_bo target = make_bo(9, 0x5000, false);
   ozk_reloc_table other_relocs;
   ozk_reloc_table_init(&other_relocs);
   ASSERT_EQ(ozk_reloc_table_add_address(&other_relocs, &alloc.cb, 4, &target, 0, nullptr),
             VK_SUCCESS);
   char other_bytes[16];
   for (int i = 0; i < 16; i++)
      other_bytes[i] = (char)i;
   // A source batch needs only its start, its next pointer and its relocations here; it has no end
   // or callback because nothing is reserved from it.
   ozk_batch_cursor other = {};
   other.start = other_bytes;
   other.next = other_bytes + 16;
   other.relocations = &other_relocs;
   // These 8 bytes put the append at a non-zero position, so the relocation at 4 must move to 12.
   ozk_batch_reserve_dwords(&cursor, 2);
   ozk_batch_append_batch(&cursor, &other);
   EXPECT_EQ(cursor.status, VK_SUCCESS);
   EXPECT_EQ(cursor.next - cursor.start, 24);
   EXPECT_EQ(memcmp(cursor.start + 8, other_bytes, 16), 0);
   ASSERT_EQ(relocs.count, 1u);
   EXPECT_EQ(relocs.entries[0].offset, 12u);
   // 40 of the 52 bytes, and then it does not fit: the cursor extends and appends in the new
   // buffer.
   ozk_batch_append_batch(&cursor, &other);
   EXPECT_EQ(relocs.entries[1].offset, 28u);
   // 40 + 16 is 56, over the 52 available. The relocation offset must be taken after the
   // extension: 4 in the new buffer, not 44.
   ozk_batch_append_batch(&cursor, &other);
   EXPECT_EQ(extensions, 1);
   EXPECT_EQ(cursor.next - cursor.start, 16);
   EXPECT_EQ(relocs.count, 3u);
   EXPECT_EQ(relocs.entries[2].offset, 4u);
   ozk_reloc_table_release(&other_relocs, &alloc.cb);
}

class BatchBlock : public device_fixture {};

TEST_F(BatchBlock, BlocksComeFromTheBatchRecycler)
{
   ASSERT_EQ(make_device("[device]\ndescription = vmr_gt2\n"), VK_SUCCESS);
   test_allocator alloc;
   ozk_batch_block *block = nullptr;
   ASSERT_EQ(ozk_batch_block_new(device, &alloc.cb, 5000, &block), VK_SUCCESS);
   EXPECT_EQ(block->bo->size, 8192u);
   EXPECT_NE(block->bo->map, nullptr);
   EXPECT_EQ(block->relocations.count, 0u);
   // Kept only to compare the address after the block is freed; the request for 5000 bytes was
   // rounded up to 8192, so the next request for 8192 can get the same BO.
   ozk_kernel_bo *bo = block->bo;
   ozk_batch_block_free(device, &alloc.cb, block);
   EXPECT_EQ(alloc.live, 0);
   ASSERT_EQ(ozk_batch_block_new(device, &alloc.cb, 8192, &block), VK_SUCCESS);
   EXPECT_EQ(block->bo, bo); // recycled
   ozk_batch_block_free(device, &alloc.cb, block);
   alloc.fail_after = 0;
   EXPECT_EQ(ozk_batch_block_new(device, &alloc.cb, 8192, &block), VK_ERROR_OUT_OF_HOST_MEMORY);
}

TEST(PipeFlushBits, NamesInTheirOrder)
{
   // The text is matched exactly, spaces included: the row ending in +utdp_flush has no trailing
   // space, while the other rows with names do. Bits that have no name print nothing.
   const struct {
      uint32_t bits;
      const char *text;
   } rows[] = {
      {0, ""},
      {0x1021, "+depth_flush +dc_flush +rt_flush "},
      {0x200000 | 0x400000 | 0x800000 | 0x1000000 | 0x2000000, ""},
      {0x10000 | 0x100000, "+cs_stall +utdp_flush"},
      {0x4000 | 0x40 | 0x4 | 0x8 | 0x10 | 0x400 | 0x800,
       "+hdc_flush +tile_flush +state_inval +const_inval +vf_inval +tex_inval +ic_inval "},
      {0x2 | 0x8000 | 0x2000, "+pb_stall +pss_stall +depth_stall "},
   };
   for (const auto &r : rows) {
      // Capturing afresh for each row keeps one call's output out of the next comparison.
      testing::internal::CaptureStderr();
      ozk_log_pipe_flush_bits(r.bits);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text) << std::hex << r.bits;
   }
}

} // namespace

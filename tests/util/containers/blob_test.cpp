/*
 * Checks the blob writer and the cursor that reads blobs back, mostly by comparing sizes, offsets
 * and flags after short sequences of calls. The writer is used in three forms: growing on the
 * heap, bounded by a caller's buffer, and with no buffer at all, where it only counts. Writer and
 * reader align values by the same rule, so reads have to follow the order and types of the writes.
 * Failures are recorded in a flag on the writer or the cursor, and many tests check what still
 * works once it is set. Growing blobs are released by the test with free.
 */
#include "util/containers/blob.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytes_of(const blob_buffer &b)
{
   return std::vector<uint8_t>(b.data, b.data + b.size);
}

// The new capacity is the largest of 4096, twice the old capacity and the size needed. From 5000,
// one more byte gives 10000; from 4096, another 10000 bytes need 14096, which is more than the
// doubled 8192. Empty appends succeed without allocating.
TEST(BlobBuffer, GrowthSteps)
{
   struct Case {
      uint32_t first, second;
      uint32_t cap_after_first, cap_after_second;
   } cases[] = {
      {10, 1, 4096, 4096},
      {5000, 1, 5000, 10000},
      {4096, 1, 4096, 8192},
      {4096, 10000, 4096, 14096},
      {0, 0, 0, 0},
   };
   std::vector<uint8_t> src(20000, 0x5A);
   for (const Case &c : cases) {
      blob_buffer b;
      blob_buffer_init(&b);
      ASSERT_TRUE(blob_buffer_append_bytes(&b, src.data(), c.first));
      EXPECT_EQ(b.capacity, c.cap_after_first) << c.first;
      ASSERT_TRUE(blob_buffer_append_bytes(&b, src.data(), c.second));
      EXPECT_EQ(b.capacity, c.cap_after_second) << c.first << "+" << c.second;
      EXPECT_EQ(b.size, c.first + c.second);
      free(b.data);
   }
}

// Padding goes in front of a value and is zero: the u32 after one byte starts at 4, and the u16
// after offset 17 starts at 18. Strings are not aligned and keep their terminator, so "hi" takes
// 20 to 22 and the next byte lands at 23. The expected bytes assume a little-endian machine.
TEST(BlobBuffer, ValuesAreAlignedToTheirSize)
{
   blob_buffer b;
   blob_buffer_init(&b);
   blob_buffer_append_u8(&b, 0xAA);
   blob_buffer_append_u32(&b, 0x04030201);
   EXPECT_EQ(b.size, 8u);
   blob_buffer_append_u64(&b, 0x0807060504030201ull);
   EXPECT_EQ(b.size, 16u);
   blob_buffer_append_u8(&b, 0xBB);
   blob_buffer_append_u16(&b, 0x0201);
   blob_buffer_append_string(&b, "hi");
   blob_buffer_append_u8(&b, 0xCC);
   EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xAA, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8,
                                                0xBB, 0, 1, 2, 'h', 'i', 0, 0xCC}));
   // The size is 24, already a multiple of 8, so nothing is added; padding to 16 then adds 8 zero
   // bytes.
   EXPECT_TRUE(blob_buffer_pad_to(&b, 8));
   EXPECT_EQ(b.size, 24u);
   EXPECT_TRUE(blob_buffer_pad_to(&b, 16));
   EXPECT_EQ(b.size, 32u);
   EXPECT_EQ(b.data[31], 0);
   EXPECT_FALSE(b.out_of_memory);
   free(b.data);
}

// Running the same writes through a counting blob first yields the size that a real one needs.
// Both have to pad alike: the sizes go 1, 16, 22, 28 (reserve aligned to 24), 9028 and 9030.
TEST(BlobBuffer, CountingWriterMeasures)
{
   auto write_all = [](blob_buffer *b) {
      blob_buffer_append_u8(b, 1);
      blob_buffer_append_u64(b, 2);
      blob_buffer_append_string(b, "three");
      blob_buffer_reserve_u32(b);
      std::vector<uint8_t> big(9000, 1);
      blob_buffer_append_bytes(b, big.data(), (uint32_t)big.size());
      blob_buffer_append_u16(b, 5);
   };
   blob_buffer counting, real;
   // Null data with the largest capacity selects counting: sizes advance but no bytes are stored.
   blob_buffer_init_fixed(&counting, nullptr, 0xFFFFFFFF);
   blob_buffer_init(&real);
   write_all(&counting);
   write_all(&real);
   EXPECT_FALSE(counting.out_of_memory);
   EXPECT_EQ(counting.size, real.size);
   // The patch is still checked against the size, but with no storage there is nothing to write,
   // and it reports success.
   EXPECT_TRUE(blob_buffer_patch_u32(&counting, 0, 7));
   free(real.data);
}

TEST(BlobBuffer, FixedWriterOverflowIsSticky)
{
   uint8_t storage[4];
   blob_buffer b;
   blob_buffer_init_fixed(&b, storage, sizeof(storage));
   uint8_t eight[8] = {};
   EXPECT_FALSE(blob_buffer_append_bytes(&b, eight, 8));
   EXPECT_TRUE(b.out_of_memory);
   // One byte would fit in the four free ones, but the earlier failure blocks later writes. This
   // lets a caller do many appends and check the flag once at the end.
   EXPECT_FALSE(blob_buffer_append_u8(&b, 1));
   EXPECT_EQ(blob_buffer_reserve(&b, 1), BLOB_RESERVE_FAILED);
   EXPECT_EQ(b.size, 0u);
   // Already aligned: nothing to write, so success even with the flag set.
   EXPECT_TRUE(blob_buffer_pad_to(&b, 4));
}

TEST(BlobBuffer, FixedWriterFillsExactly)
{
   uint8_t storage[8];
   blob_buffer b;
   blob_buffer_init_fixed(&b, storage, sizeof(storage));
   EXPECT_TRUE(blob_buffer_append_u32(&b, 1));
   EXPECT_TRUE(blob_buffer_append_u32(&b, 2));
   // The buffer is full at 8 of 8 bytes: reaching the capacity is allowed, passing it is not.
   EXPECT_FALSE(blob_buffer_append_u8(&b, 3));
   EXPECT_EQ(b.size, 8u);
   uint32_t second;
   memcpy(&second, storage + 4, 4);
   EXPECT_EQ(second, 2u);
}

// Sizes near the 32-bit limit fail the writer instead of wrapping around.
TEST(BlobBuffer, WritesBeyond32BitsFail)
{
   blob_buffer b;
   blob_buffer_init_fixed(&b, nullptr, 0xFFFFFFFF);
   // A reserve returns the offset of the reserved space, here 0, so failure needs the separate
   // value BLOB_RESERVE_FAILED.
   ASSERT_EQ(blob_buffer_reserve(&b, 0xFFFFFFF0u), 0u);
   ASSERT_TRUE(blob_buffer_append_u64(&b, 1));
   EXPECT_EQ(b.size, 0xFFFFFFF8u);
   const uint8_t sixteen[16] = {};
   // In 32 bits 0xFFFFFFF8 + 16 wraps to 8, which would look like a small size that fits.
   EXPECT_FALSE(blob_buffer_append_bytes(&b, sixteen, 16));
   EXPECT_TRUE(b.out_of_memory);
   EXPECT_EQ(b.size, 0xFFFFFFF8u);

   // Each size fails in its own step. Aligning 0xFFFFFFF9 to 8 or 0xFFFFFFFD to 4 would wrap to 0,
   // one byte at 0xFFFFFFFF passes the capacity, and 0xFFFFFFFC + 8 would wrap to 4.
   struct Case {
      uint32_t size;
      const char *what;
   } cases[] = {{0xFFFFFFF9u, "pad"}, {0xFFFFFFFDu, "u32"}, {0xFFFFFFFFu, "u8"},
                {0xFFFFFFFCu, "reserve"}};
   for (const Case &c : cases) {
      blob_buffer w;
      blob_buffer_init_fixed(&w, nullptr, 0xFFFFFFFF);
      // The size can be set directly because a counting blob has no storage that must match it.
      w.size = c.size;
      bool ok;
      if (!strcmp(c.what, "pad"))
         ok = blob_buffer_pad_to(&w, 8);
      else if (!strcmp(c.what, "u32"))
         ok = blob_buffer_append_u32(&w, 1);
      else if (!strcmp(c.what, "u8"))
         ok = blob_buffer_append_u8(&w, 1);
      else
         ok = blob_buffer_reserve(&w, 8) != BLOB_RESERVE_FAILED;
      EXPECT_FALSE(ok) << c.what;
      EXPECT_TRUE(w.out_of_memory) << c.what;
      EXPECT_EQ(w.size, c.size) << c.what;
   }
}

TEST(BlobBuffer, ReserveAndPatch)
{
   blob_buffer b;
   blob_buffer_init(&b);
   blob_buffer_append_u8(&b, 9);
   // The result is an offset, not a pointer, so it stays valid when a later append moves the
   // storage.
   uint32_t at = blob_buffer_reserve_u32(&b);
   EXPECT_EQ(at, 4u);
   blob_buffer_append_u32(&b, 0x11111111);
   EXPECT_EQ(b.size, 12u);
   EXPECT_TRUE(blob_buffer_patch_u32(&b, at, 0xDEADBEEF));
   uint32_t v;
   memcpy(&v, b.data + 4, 4);
   EXPECT_EQ(v, 0xDEADBEEFu);

   // With 12 bytes written, a u32 patch may start at 8 at the latest. Offset 0xFFFFFFFC + 4 wraps
   // to 0 in 32 bits and must be refused all the same.
   EXPECT_TRUE(blob_buffer_patch_u32(&b, b.size - 4, 1));
   EXPECT_FALSE(blob_buffer_patch_u32(&b, b.size - 3, 1));
   EXPECT_FALSE(blob_buffer_patch_u32(&b, 0xFFFFFFFCu, 1));
   EXPECT_FALSE(blob_buffer_patch_u32(&b, 0xFFFFFFFFu, 1));
   // Patches cannot extend the blob: 2 + 11 = 13 is past the 12 bytes written, while 2 + 10 ends
   // exactly there.
   EXPECT_FALSE(blob_buffer_patch_bytes(&b, 2, "abcdefghijk", 11));
   EXPECT_TRUE(blob_buffer_patch_bytes(&b, 2, "abcdefghij", 10));
   // Patching does not look at the out-of-memory flag.
   b.out_of_memory = 1;
   EXPECT_TRUE(blob_buffer_patch_u32(&b, 0, 2));
   free(b.data);
}

TEST(BlobCursor, ShortReadsOverrunAndStick)
{
   const uint8_t data[6] = {7, 1, 2, 3, 4, 5};
   blob_cursor c;
   blob_cursor_init(&c, data, sizeof(data));
   EXPECT_EQ(blob_cursor_u8(&c), 7);
   // The cursor aligns from 1 to 4, finds only two of the four bytes and returns 0. It stays at
   // the aligned position, and the byte still available there is no longer handed out because the
   // overrun sticks.
   EXPECT_EQ(blob_cursor_u32(&c), 0u);
   EXPECT_TRUE(c.overrun);
   EXPECT_EQ(c.current, data + 4);
   EXPECT_EQ(blob_cursor_u8(&c), 0);
   EXPECT_EQ(blob_cursor_take(&c, 0), nullptr);
}

// The reader repeats the writer's alignment steps, so it skips the same padding and ends exactly
// at the end of the blob.
TEST(BlobCursor, RoundTrip)
{
   blob_buffer b;
   blob_buffer_init(&b);
   blob_buffer_append_u8(&b, 1);
   blob_buffer_append_u16(&b, 0x2222);
   blob_buffer_append_u64(&b, 0x3333333333333333ull);
   blob_buffer_append_string(&b, "four");
   blob_buffer_append_u32(&b, 5);
   blob_buffer_append_bytes(&b, "six", 3);

   blob_cursor c;
   blob_cursor_init(&c, b.data, b.size);
   EXPECT_EQ(blob_cursor_u8(&c), 1);
   EXPECT_EQ(blob_cursor_u16(&c), 0x2222);
   EXPECT_EQ(blob_cursor_u64(&c), 0x3333333333333333ull);
   EXPECT_STREQ(blob_cursor_string(&c), "four");
   EXPECT_EQ(blob_cursor_u32(&c), 5u);
   char six[3] = {};
   blob_cursor_copy_out(&c, six, 3);
   EXPECT_EQ(memcmp(six, "six", 3), 0);
   EXPECT_FALSE(c.overrun);
   EXPECT_EQ(c.current, c.end);
   // Nothing left: the destination stays as it was.
   char untouched = 'x';
   blob_cursor_copy_out(&c, &untouched, 1);
   EXPECT_EQ(untouched, 'x');
   EXPECT_TRUE(c.overrun);
   free(b.data);
}

TEST(BlobCursor, AlignPastTheEnd)
{
   const uint8_t data[6] = {};
   blob_cursor c;
   blob_cursor_init(&c, data, sizeof(data));
   ASSERT_NE(blob_cursor_take(&c, 5), nullptr);
   // Aligning from 5 to 8 passes the 6-byte end without reporting it. The next read has to notice,
   // even one of zero bytes or a string search, which must not start beyond the end.
   blob_cursor_align(&c, 8);
   EXPECT_FALSE(c.overrun);
   EXPECT_EQ(blob_cursor_take(&c, 0), nullptr);
   EXPECT_TRUE(c.overrun);
   blob_cursor_init(&c, data, sizeof(data));
   ASSERT_NE(blob_cursor_take(&c, 5), nullptr);
   blob_cursor_align(&c, 8);
   EXPECT_EQ(blob_cursor_string(&c), nullptr);
   EXPECT_TRUE(c.overrun);
}

TEST(BlobCursor, StringNeedsATerminator)
{
   const char text[3] = {'a', 'b', 'c'};
   blob_cursor c;
   blob_cursor_init(&c, text, sizeof(text));
   // The search for the terminator stops at the end of the blob, and a failed string read leaves
   // the cursor where it was.
   EXPECT_EQ(blob_cursor_string(&c), nullptr);
   EXPECT_TRUE(c.overrun);
   EXPECT_EQ(c.current, c.start);

   // The string read ignores an earlier overrun.
   const char two[] = "x\0y";
   // The length 4 includes the literal's own terminator, so both "x" and "y" are complete strings
   // and the third read finds nothing left.
   blob_cursor_init(&c, two, 4);
   c.overrun = 1;
   EXPECT_STREQ(blob_cursor_string(&c), "x");
   EXPECT_STREQ(blob_cursor_string(&c), "y");
   EXPECT_EQ(blob_cursor_string(&c), nullptr);
}

TEST(BlobCursor, EmptyBlob)
{
   blob_cursor c;
   blob_cursor_init(&c, nullptr, 0);
   EXPECT_EQ(blob_cursor_u64(&c), 0u);
   EXPECT_TRUE(c.overrun);
}

} // namespace

/*
 * These tests pin down the printf helpers: finding the next conversion in a format, measuring
 * formatted output, serializing format infos, hashing them, and the reference-counted registry
 * that looks infos up by hash. InfoData owns the bytes, make() wraps them in a
 * util_printf_format_info, and expect_same() compares two infos by content. The registry is shared
 * by the whole process, so entries added in one test can still be there in the next. Registry
 * tests therefore use different format strings and, except for the one that drops the last
 * reference, leave the count as they found it.
 */
#include "util/log/printf_format.h"
#include "util/log/printf_registry.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

TEST(PrintfNextConversion, Cases)
{
   // The result is the index of the conversion letter, not of its percent sign: in "100%% sure
   // %5.2f" the sign is at 11 and the f at 15. A doubled percent is skipped, and an unfinished
   // conversion gives -1. In "%5%d" the second sign starts a new conversion, so the answer is 3.
   struct Case {
      const char *format;
      int start;
      int want;
   } cases[] = {
      {"100%% sure %5.2f", 0, 15},
      {"100%% sure", 0, -1},
      {"%d", 0, 1},
      {"%d %s", 2, 4},
      {"%lld", 0, 3},
      {"%-08.3lx!", 0, 7},
      {"%", 0, -1},
      {"%5", 0, -1},
      {"abc", 0, -1},
      {"%%%d", 0, 3},
      {"%5%d", 0, 3},
      {"%d", 5, -1},
   };
   for (const Case &c : cases)
      EXPECT_EQ(util_printf_next_conversion(c.format, c.start), c.want)
         << c.format << " from " << c.start;
   EXPECT_EQ(util_printf_next_conversion(nullptr, 0), -1);
}

// The format attribute makes the compiler check the arguments of each call against the format
// string. GCC rejects an attribute placed after the parameter list of a definition, so it needs
// this separate declaration.
int measure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int measure(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = util_vformat_length(fmt, args);
   va_end(args);
   return n;
}

TEST(PrintfFormatLength, MeasuresWithoutWriting)
{
   // The length leaves out the terminator: "42-ab" is 5 characters.
   EXPECT_EQ(measure("%d-%s", 42, "ab"), 5);
   EXPECT_EQ(measure("%s", ""), 0);
   EXPECT_EQ(measure("%0500d", 1), 500);
}

struct InfoData {
   std::vector<uint32_t> sizes;
   std::string strings; // with embedded terminators
};

// The result borrows the vector's and string's storage, so d must outlive it and must not be
// resized meanwhile. The non-const reference keeps temporaries from being passed.
util_printf_format_info make(InfoData &d)
{
   return {(uint32_t)d.sizes.size(), d.sizes.data(), (uint32_t)d.strings.size(),
           d.strings.data()};
}

// The counts are asserted first, so memcmp stays within both arrays. A failed ASSERT returns from
// this helper only, and the calling test goes on. Empty arrays skip memcmp because their pointers
// may be null.
void expect_same(const util_printf_format_info &a, const util_printf_format_info &b)
{
   ASSERT_EQ(a.arg_count, b.arg_count);
   ASSERT_EQ(a.strings_size, b.strings_size);
   if (a.arg_count) {
      EXPECT_EQ(memcmp(a.arg_sizes, b.arg_sizes, a.arg_count * 4), 0);
   }
   if (a.strings_size) {
      EXPECT_EQ(memcmp(a.strings, b.strings, a.strings_size), 0);
   }
}

TEST(PrintfInfos, SerializeRoundTrip)
{
   // The explicit length keeps the terminator inside the string; without it the constructor would
   // stop at the first zero byte. The three infos cover two arguments, none, and a strings block
   // holding two strings.
   InfoData one{{4, 8}, std::string("%d%l\0", 5)};
   InfoData two{{}, std::string("hi\0", 3)};
   InfoData three{{2}, std::string("%hd\0x\0", 6)};
   util_printf_format_info infos[] = {make(one), make(two), make(three)};

   blob_buffer b;
   blob_buffer_init(&b);
   util_printf_infos_serialize(&b, infos, 3);
   ASSERT_FALSE(b.out_of_memory);
   // count, then 8 bytes of counts, 8 of sizes and 5 of strings: the second info starts at 28.
   uint32_t second_count;
   memcpy(&second_count, b.data + 28, 4);
   EXPECT_EQ(second_count, 0u);
   uint32_t second_strings;
   memcpy(&second_strings, b.data + 32, 4);
   EXPECT_EQ(second_strings, 3u);
   // The first strings block fills bytes 20 to 24, so byte 25 is the first of three that bring the
   // next info to a multiple of four.
   EXPECT_EQ(b.data[25], 0); // padding after the first strings block

   void *ctx = memctx_create(nullptr);
   blob_cursor c;
   blob_cursor_init(&c, b.data, b.size);
   uint32_t count = 0;
   util_printf_format_info *out = util_printf_infos_deserialize(ctx, &c, &count);
   ASSERT_NE(out, nullptr);
   EXPECT_FALSE(c.overrun);
   ASSERT_EQ(count, 3u);
   for (int i = 0; i < 3; i++)
      expect_same(out[i], infos[i]);
   // The array belongs to ctx, and its sizes and strings belong to the array, so freeing ctx is
   // the only release the results need. The blob's own buffer is freed separately.
   EXPECT_EQ(memctx_parent_of(out), ctx);
   EXPECT_EQ(memctx_parent_of(out[0].arg_sizes), out);
   EXPECT_EQ(memctx_parent_of(out[2].strings), out);
   memctx_free(ctx);
   free(b.data);
}

TEST(PrintfInfos, MalformedInputIsRejected)
{
   InfoData one{{4, 8}, std::string("%d%l\0", 5)};
   util_printf_format_info info = make(one);
   blob_buffer b;
   blob_buffer_init(&b);
   util_printf_infos_serialize(&b, &info, 1);
   std::vector<uint8_t> good(b.data, b.data + b.size);
   free(b.data);

   // Overwrites four bytes in a copy of the good blob. With a single info, offset 0 holds the info
   // count, 4 the argument count and 8 the strings size.
   auto patch = [&](size_t at, uint32_t v) {
      std::vector<uint8_t> bad = good;
      memcpy(bad.data() + at, &v, 4);
      return bad;
   };
   // The last byte is the string's terminator only because no padding follows the final block: 4 +
   // 8 + 8 + 5 = 25 bytes.
   std::vector<uint8_t> unterminated = good;
   unterminated.back() = 'x';
   // The huge counts also catch 32-bit size arithmetic: 0x40000000 times 4 wraps to 0 and would
   // pass a naive bounds check.
   const std::vector<std::vector<uint8_t>> inputs = {
      std::vector<uint8_t>(good.begin(), good.begin() + 2), // short count
      std::vector<uint8_t>(good.begin(), good.end() - 1),   // short strings block
      patch(0, 0x40000000),                                 // huge info count
      patch(4, 0xFFFFFFFF),                                 // huge argument count
      patch(8, 0x7FFFFFFF),                                 // huge strings size
      unterminated,
   };
   for (size_t i = 0; i < inputs.size(); i++) {
      blob_cursor c;
      blob_cursor_init(&c, inputs[i].data(), inputs[i].size());
      // Starts at a nonzero value so that the check for 0 shows the failing call wrote it.
      uint32_t count = 99;
      util_printf_format_info *out = util_printf_infos_deserialize(nullptr, &c, &count);
      EXPECT_TRUE(c.overrun) << i;
      EXPECT_EQ(out, nullptr) << i;
      EXPECT_EQ(count, 0u) << i;
   }
}

TEST(PrintfInfos, HashOfEqualContentIsEqual)
{
   InfoData a{{4}, std::string("%d\0", 3)};
   InfoData b{{4}, std::string("%d\0", 3)};
   InfoData c{{8}, std::string("%d\0", 3)};
   util_printf_format_info ia = make(a), ib = make(b), ic = make(c);
   // The two infos have separate storage, so equal hashes show that contents are hashed and not
   // pointers. The third differs only in its argument size.
   EXPECT_EQ(util_printf_info_hash(&ia), util_printf_info_hash(&ib));
   EXPECT_NE(util_printf_info_hash(&ia), util_printf_info_hash(&ic));
   EXPECT_NE(util_printf_info_hash(&ia), 0u);
}

// The library holds a reference from load time on.
TEST(PrintfRegistry, LibraryHoldsAReference)
{
   InfoData a{{4}, std::string("loaded %d\0", 10)};
   util_printf_format_info info = make(a);
   util_printf_registry_add(&info, 1);
   ASSERT_NE(util_printf_registry_lookup(util_printf_info_hash(&info), 0), nullptr);
}

TEST(PrintfRegistry, DuplicatesAreStoredOnce)
{
   // With this extra reference, the unref at the end does not drop the last one, so the table
   // survives for later tests.
   util_printf_registry_ref();
   InfoData a{{4, 4}, std::string("%d %d\0", 6)};
   InfoData b = a;
   util_printf_format_info infos[] = {make(a), make(b)};
   util_printf_registry_add(infos, 2);
   util_printf_registry_add(infos, 1);
   uint32_t h = util_printf_info_hash(&infos[0]);
   const util_printf_format_info *stored = util_printf_registry_lookup(h, 0);
   ASSERT_NE(stored, nullptr);
   expect_same(*stored, infos[0]);
   // The registry keeps its own copy of the strings, so the caller's may go away after the add.
   EXPECT_NE(stored->strings, infos[0].strings);
   EXPECT_EQ(util_printf_registry_lookup(h, 1), nullptr);
   util_printf_registry_unref();
}

// Different formats whose hashes collide are both kept, each found with its own content.
TEST(PrintfRegistry, CollidingHashesKeepBothFormats)
{
   // Search a pair of distinct formats with equal hashes (a birthday search over 2^32 values).
   std::unordered_map<uint32_t, uint32_t> seen;
   std::string first, second;
   // For an evenly spread 32-bit hash, a first collision is expected after roughly 82,000 strings.
   // The limit of 2,000,000 ends the loop if the hash stops behaving that way. The map stores only
   // the number, from which the earlier string is rebuilt.
   for (uint32_t i = 0; first.empty(); i++) {
      std::string s = "fmt %d #" + std::to_string(i) + std::string(1, '\0');
      uint32_t size = 4;
      util_printf_format_info info = {1, &size, (uint32_t)s.size(), s.data()};
      uint32_t h = util_printf_info_hash(&info);
      auto [it, inserted] = seen.emplace(h, i);
      if (!inserted) {
         first = "fmt %d #" + std::to_string(it->second) + std::string(1, '\0');
         second = s;
      }
      ASSERT_LT(i, 2000000u);
   }
   uint32_t size = 4;
   util_printf_format_info a = {1, &size, (uint32_t)first.size(), first.data()};
   util_printf_format_info b = {1, &size, (uint32_t)second.size(), second.data()};
   uint32_t h = util_printf_info_hash(&a);
   ASSERT_EQ(h, util_printf_info_hash(&b));

   util_printf_registry_ref();
   util_printf_registry_add(&a, 1);
   util_printf_registry_add(&b, 1);
   // Adding the first format again must compare it with each entry under this hash, not just the
   // newest, or index 2 would be filled.
   util_printf_registry_add(&a, 1);
   const util_printf_format_info *s0 = util_printf_registry_lookup(h, 0);
   const util_printf_format_info *s1 = util_printf_registry_lookup(h, 1);
   ASSERT_NE(s0, nullptr);
   ASSERT_NE(s1, nullptr);
   EXPECT_EQ(util_printf_registry_lookup(h, 2), nullptr);
   EXPECT_STREQ(s0->strings, first.c_str());
   EXPECT_STREQ(s1->strings, second.c_str());
   util_printf_registry_unref();
}

TEST(PrintfRegistry, LastUnrefFreesAndFirstRefRecreates)
{
   // This test needs the count to be exactly one on entry, so an unmatched ref in another test
   // would keep the table alive and break it.
   InfoData a{{8}, std::string("%f\0", 3)};
   util_printf_format_info info = make(a);
   uint32_t h = util_printf_info_hash(&info);
   util_printf_registry_add(&info, 1);
   ASSERT_NE(util_printf_registry_lookup(h, 0), nullptr);

   // Drop the library's reference: the table goes with every stored info.
   util_printf_registry_unref();
   EXPECT_EQ(util_printf_registry_lookup(h, 0), nullptr);
   util_printf_registry_add(&info, 1); // without a reference: ignored
   EXPECT_EQ(util_printf_registry_lookup(h, 0), nullptr);

   util_printf_registry_ref();
   // The new table starts empty: neither the info stored before the drop nor the ignored add comes
   // back.
   EXPECT_EQ(util_printf_registry_lookup(h, 0), nullptr);
   util_printf_registry_add(&info, 1);
   EXPECT_NE(util_printf_registry_lookup(h, 0), nullptr);
   // The reference taken here stands in for the library's again.
}

TEST(PrintfRegistry, AddSerialized)
{
   InfoData a{{4}, std::string("ser %u\0", 7)};
   util_printf_format_info info = make(a);
   blob_buffer b;
   blob_buffer_init(&b);
   util_printf_infos_serialize(&b, &info, 1);
   util_printf_registry_ref();
   util_printf_registry_add_serialized(b.data, b.size);
   const util_printf_format_info *stored =
      util_printf_registry_lookup(util_printf_info_hash(&info), 0);
   ASSERT_NE(stored, nullptr);
   expect_same(*stored, info);
   // A truncated list adds nothing and reads nothing beyond its end.
   InfoData t{{4}, std::string("trunc\0", 6)};
   util_printf_format_info tinfo = make(t);
   blob_buffer tb;
   blob_buffer_init(&tb);
   util_printf_infos_serialize(&tb, &tinfo, 1);
   // The blob is 4 + 8 + 4 + 6 = 22 bytes. Cutting two leaves four string bytes where the header
   // announces six.
   util_printf_registry_add_serialized(tb.data, tb.size - 2);
   EXPECT_EQ(util_printf_registry_lookup(util_printf_info_hash(&tinfo), 0), nullptr);
   util_printf_registry_unref();
   free(b.data);
   free(tb.data);
}

} // namespace

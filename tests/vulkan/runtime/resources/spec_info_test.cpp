/*
 * Checks how vk_spec_info_to_spirv turns an application's specialization info into a list of
 * constants for the SPIR-V compiler. Each test builds map entries over a small data block,
 * converts them and compares the result by id, size and bytes. A null result stands for no
 * constants; any other list belongs to the caller, who must release it with
 * spirv_spec_list_destroy.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "compiler/spirv/spirv_spec_list.h"
#include "vulkan/runtime/resources/spec_info.h"

TEST(SpecInfo, NoConstantsGiveNoList)
{
  EXPECT_EQ(vk_spec_info_to_spirv(nullptr), nullptr);
  VkSpecializationInfo empty = {};
  EXPECT_EQ(vk_spec_info_to_spirv(&empty), nullptr);
}

TEST(SpecInfo, EveryEntryIsCopiedFromItsOffset)
{
  // The explicit padding puts c at offset 8, matching the offsets written out in the entries.
  struct {
    uint32_t a;
    uint8_t b;
    uint8_t pad[3];
    uint64_t c;
  } data = {0x11223344u, 0x5a, {}, 0x0102030405060708ull};
  // Fields are constantID, offset and size. The ids are deliberately unsorted, since the list must
  // keep the order of the entries.
  const VkSpecializationMapEntry entries[] = {
      {7, 0, 4},
      {3, 4, 1},
      {9, 8, 8},
      {1, 0, 0},
  };
  const VkSpecializationInfo info = {4, entries, sizeof(data), &data};

  spirv_spec_list *list = vk_spec_info_to_spirv(&info);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 4u);

  // The list owns copies: changing the application's block afterwards changes nothing.
  const auto original = data;
  memset(&data, 0xee, sizeof(data));

  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&original);
  for (uint32_t i = 0; i < 4; i++) {
    const spirv_spec_entry &e = list->entries[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.id, entries[i].constantID);
    EXPECT_EQ(e.size, entries[i].size);
    EXPECT_EQ(e.flag, 0);
    // An entry of size 0 still takes its place in the list, but with a null data pointer.
    if (e.size == 0) {
      EXPECT_EQ(e.data, nullptr);
    } else {
      ASSERT_NE(e.data, nullptr);
      EXPECT_EQ(memcmp(e.data, bytes + entries[i].offset, e.size), 0);
    }
  }
  spirv_spec_list_destroy(list);
}

// Entries whose bytes do not lie within dataSize (invalid usage) are listed without a value, so
// that their constants keep their defaults; nothing is read past the application's block.
TEST(SpecInfo, EntriesPastTheBlockHaveNoValue)
{
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct row {
    const char *what;
    uint32_t offset;
    size_t size;
    bool kept;
  };
  // The block is 16 bytes, so 12 + 4 just fits and 12 + 5 = 17 does not. In the wrapping row, 8 +
  // (SIZE_MAX - 3) overflows to 4, which a plain offset + size <= dataSize test would accept.
  const row rows[] = {
      {"the last four bytes", 12, 4, true},
      {"one byte past the end", 12, 5, false},
      {"eight bytes from offset 12", 12, 8, false},
      {"an offset at the end", 16, 1, false},
      {"an offset far past the end", 0x80000000u, 4, false},
      {"2^31 bytes", 0, size_t(1) << 31, false},
      {"a size that wraps the offset", 8, SIZE_MAX - 3, false},
      {"size 0 at the end", 16, 0, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const VkSpecializationMapEntry entry = {5, r.offset, r.size};
    const VkSpecializationInfo info = {1, &entry, sizeof(data), data};
    spirv_spec_list *list = vk_spec_info_to_spirv(&info);
    // A rejected range still yields a list with its one entry and id; only the value is dropped.
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1u);
    const spirv_spec_entry &e = list->entries[0];
    EXPECT_EQ(e.id, 5u);
    if (r.kept) {
      ASSERT_EQ(e.size, r.size);
      EXPECT_EQ(memcmp(e.data, data + r.offset, r.size), 0);
    } else {
      EXPECT_EQ(e.size, 0u);
      EXPECT_EQ(e.data, nullptr);
    }
    spirv_spec_list_destroy(list);
  }
  // No data block at all: no entry has a value, whatever dataSize says.
  const VkSpecializationMapEntry entry = {5, 0, 4};
  // Offset 0 and size 4 would fit in 16 bytes, so the null pointer alone decides here.
  const VkSpecializationInfo no_data = {1, &entry, 16, nullptr};
  spirv_spec_list *list = vk_spec_info_to_spirv(&no_data);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entries[0].size, 0u);
  spirv_spec_list_destroy(list);
}

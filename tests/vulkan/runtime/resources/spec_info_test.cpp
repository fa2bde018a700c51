#include <gtest/gtest.h>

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
  struct {
    uint32_t a;
    uint8_t b;
    uint8_t pad[3];
    uint64_t c;
  } data = {0x11223344u, 0x5a, {}, 0x0102030405060708ull};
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
    if (e.size == 0) {
      EXPECT_EQ(e.data, nullptr);
    } else {
      ASSERT_NE(e.data, nullptr);
      EXPECT_EQ(memcmp(e.data, bytes + entries[i].offset, e.size), 0);
    }
  }
  spirv_spec_list_destroy(list);
}

/*
 * Checks the life cycle of a specialization list: creation with zeroed entries, setting an entry
 * by index, and destruction. The list owns a copy of each non-empty value, so the tests destroy
 * every list they create; an empty list and a null pointer can be destroyed too.
 */
#include <gtest/gtest.h>

#include "compiler/spirv/spirv_spec_list.h"

TEST(SpirvSpecList, CreateGivesZeroedEntries)
{
  spirv_spec_list *list = spirv_spec_list_create(3);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3u);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(list->entries[i].id, 0u);
    EXPECT_EQ(list->entries[i].size, 0u);
    EXPECT_EQ(list->entries[i].data, nullptr);
    EXPECT_EQ(list->entries[i].flag, 0);
  }
  spirv_spec_list_destroy(list);

  spirv_spec_list *none = spirv_spec_list_create(0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0u);
  spirv_spec_list_destroy(none);
  spirv_spec_list_destroy(nullptr);
}

TEST(SpirvSpecList, SetCopiesTheValueAndReplacesAnEarlierOne)
{
  spirv_spec_list *list = spirv_spec_list_create(2);
  ASSERT_NE(list, nullptr);
  uint32_t value = 0xcafef00d;
  ASSERT_TRUE(spirv_spec_list_set(list, 1, 42, sizeof(value), &value, 5));
  // Clearing the source shows that the entry holds its own copy and not a pointer to value.
  value = 0;
  EXPECT_EQ(list->entries[1].id, 42u);
  EXPECT_EQ(list->entries[1].flag, 5);
  EXPECT_EQ(*static_cast<uint32_t *>(list->entries[1].data), 0xcafef00du);

  // Setting the same entry again frees the earlier copy (ASan reports a leak otherwise).
  const uint16_t small = 7;
  ASSERT_TRUE(spirv_spec_list_set(list, 1, 43, sizeof(small), &small, 0));
  EXPECT_EQ(*static_cast<uint16_t *>(list->entries[1].data), 7);

  // A size of 0 keeps no copy; an index past the end is refused.
  ASSERT_TRUE(spirv_spec_list_set(list, 0, 1, 0, nullptr, 0));
  EXPECT_EQ(list->entries[0].data, nullptr);
  // With a count of 2 the valid indices are 0 and 1, so 2 is the first one refused.
  EXPECT_FALSE(spirv_spec_list_set(list, 2, 1, sizeof(small), &small, 0));
  spirv_spec_list_destroy(list);
}

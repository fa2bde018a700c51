/*
 * Checks the hash set through its public calls and also through its fields: row index, slot count,
 * live and deleted counts, and where the table lives. A small set keeps its slots inside its own
 * struct and moves to an allocated table when it outgrows them, so many tests cross that border in
 * one direction or the other. Most use a set created by the fixture under a memory context, which
 * is released after each test. The last test compares a long random run of adds and removals with
 * std::set.
 */
#include "util/containers/hash_set.h"

#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

// Turns a number into a key. The fixture's hash and equality functions look only at the pointer
// value, so these addresses are never read.
const void *key(uintptr_t v)
{
   return (const void *)v;
}

// The multiplier is odd, so keys that differ in their low 32 bits get different 32-bit hashes;
// collisions come only from mapping hashes to slots.
uint32_t value_hash(const void *k)
{
   return (uint32_t)(uintptr_t)k * 2654435761u;
}

class HashSetTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ctx = memctx_create(nullptr);
      set = util_hashset_create(ctx, value_hash, util_pointer_key_equal);
   }
   // Freeing the context also frees the set created under it, so a test may leave its set as it
   // is.
   void TearDown() override { memctx_free(ctx); }

   void *ctx;
   util_hashset *set;
};

// The three arrays hold equal text at different addresses, which shows whose pointer is stored.
// Adding an equal key replaces the pointer in the same entry, while search-or-add keeps the old
// one and reports it through found, which may be null.
TEST_F(HashSetTest, AddReplacesSearchOrAddKeeps)
{
   util_hashset *strings = util_hashset_create(ctx, util_xxh32_string, util_string_key_equal);
   char first[] = "key", second[] = "key", third[] = "key";
   util_hashset_entry *a = util_hashset_add(strings, first);
   util_hashset_entry *b = util_hashset_add(strings, second);
   EXPECT_EQ(a, b);
   EXPECT_EQ(b->key, second);
   EXPECT_EQ(strings->entries, 1u);

   bool found = false;
   util_hashset_entry *c = util_hashset_search_or_add(strings, third, &found);
   EXPECT_TRUE(found);
   EXPECT_EQ(c, a);
   EXPECT_EQ(c->key, second);

   util_hashset_entry *d = util_hashset_search_or_add(strings, "other", &found);
   EXPECT_FALSE(found);
   EXPECT_STREQ((const char *)d->key, "other");
   EXPECT_EQ(strings->entries, 2u);
   EXPECT_NE(util_hashset_search_or_add(strings, "other", nullptr), nullptr);
   EXPECT_EQ(strings->entries, 2u);
}

// Row 0 holds up to 16 keys in the slots inside the struct. The 17th moves the set to row 1, with
// 43 slots in a table allocated as a child of the set.
TEST_F(HashSetTest, GrowthMatchesTheHashTable)
{
   for (uintptr_t i = 1; i <= 16; i++)
      util_hashset_add(set, key(i));
   EXPECT_EQ(set->table, set->inline_slots);
   util_hashset_add(set, key(17));
   EXPECT_EQ(set->size_index, 1u);
   EXPECT_EQ(set->size, 43u);
   EXPECT_EQ(memctx_parent_of(set->table), set);
   for (uintptr_t i = 1; i <= 17; i++)
      EXPECT_NE(util_hashset_search(set, key(i)), nullptr);
}

TEST_F(HashSetTest, RemovedSlotsAreSkippedAndReused)
{
   for (uintptr_t i = 1; i <= 12; i++)
      util_hashset_add(set, key(i));
   for (uintptr_t i = 2; i <= 12; i += 2)
      util_hashset_remove_key(set, key(i));
   // Removing an absent key or a null entry does nothing, so the counts below still come from the
   // six even keys alone.
   util_hashset_remove_key(set, key(999));
   util_hashset_remove_entry(set, nullptr);
   EXPECT_EQ(set->entries, 6u);
   EXPECT_EQ(set->deleted_entries, 6u);
   std::set<uintptr_t> seen;
   util_hashset_foreach(set, e) seen.insert((uintptr_t)e->key);
   EXPECT_EQ(seen, (std::set<uintptr_t>{1, 3, 5, 7, 9, 11}));
   for (uintptr_t i = 2; i <= 12; i += 2)
      EXPECT_EQ(util_hashset_search(set, key(i)), nullptr);

   // 6 live + 6 deleted + 4 new reach the maximum: the next add cleans up at the same row.
   for (uintptr_t i = 100; i < 105; i++)
      util_hashset_add(set, key(i));
   EXPECT_EQ(set->size_index, 0u);
   EXPECT_LE(set->entries + set->deleted_entries, 16u);
}

// The expected rows fit a maximum that starts at 16 and doubles per row: 17 needs row 1, 100 row 3
// (up to 128) and 1000 row 6 (up to 1024). The cases run on one set, so each starts from the row
// the previous one left and both growing and shrinking are covered.
TEST_F(HashSetTest, ReserveRebuildsAtTheFittingRow)
{
   struct Case {
      uint32_t count;
      uint32_t want_row;
   } cases[] = {{10, 0}, {16, 0}, {17, 1}, {0, 0}, {1000, 6}, {3, 0}};
   for (uintptr_t i = 1; i <= 5; i++)
      util_hashset_add(set, key(i));
   // Leaves the inline slots first, so that the first case has to shrink back into them.
   ASSERT_TRUE(util_hashset_reserve(set, 100));
   ASSERT_EQ(set->size_index, 3u);
   for (const Case &c : cases) {
      ASSERT_TRUE(util_hashset_reserve(set, c.count));
      EXPECT_EQ(set->size_index, c.want_row) << c.count;
      EXPECT_EQ(set->table == set->inline_slots, c.want_row == 0) << c.count;
      EXPECT_EQ(set->entries, 5u);
      for (uintptr_t i = 1; i <= 5; i++)
         EXPECT_NE(util_hashset_search(set, key(i)), nullptr) << c.count;
   }
   // The live entries bound the shrinking.
   for (uintptr_t i = 6; i <= 40; i++)
      util_hashset_add(set, key(i));
   // Reserving 1 with 40 live keys still needs room for all 40, hence row 2 and not row 0.
   ASSERT_TRUE(util_hashset_reserve(set, 1));
   EXPECT_EQ(set->size_index, 2u);
   EXPECT_FALSE(util_hashset_reserve(set, 0x80000001u));
}

TEST_F(HashSetTest, Intersects)
{
   util_hashset *a = util_hashset_create_pointer_keyed(ctx);
   util_hashset *b = util_hashset_create_pointer_keyed(ctx);
   // Only the addresses serve as keys; the values are never set or read.
   int objs[50];
   EXPECT_FALSE(util_hashset_intersects(a, b));
   EXPECT_FALSE(util_hashset_intersects(a, a));
   for (int i = 0; i < 30; i++)
      util_hashset_add(a, &objs[i]);
   for (int i = 30; i < 50; i++)
      util_hashset_add(b, &objs[i]);
   // The sets hold 30 and 20 keys, and both argument orders are checked because the answer must
   // not depend on which one is larger.
   EXPECT_FALSE(util_hashset_intersects(a, b));
   EXPECT_FALSE(util_hashset_intersects(b, a));
   util_hashset_add(b, &objs[7]);
   EXPECT_TRUE(util_hashset_intersects(a, b));
   EXPECT_TRUE(util_hashset_intersects(b, a));
   EXPECT_TRUE(util_hashset_intersects(a, a));
}

TEST_F(HashSetTest, ClonesAreIndependent)
{
   for (uintptr_t i = 1; i <= 5; i++)
      util_hashset_add(set, key(i));
   void *other = memctx_create(nullptr);
   util_hashset *small = util_hashset_clone(set, other);
   ASSERT_NE(small, nullptr);
   // The clone must point at its own inline slots; a copied table pointer would still refer to the
   // source.
   EXPECT_EQ(small->table, small->inline_slots);
   EXPECT_EQ(small->mem_ctx, other);

   for (uintptr_t i = 6; i <= 60; i++)
      util_hashset_add(set, key(i));
   util_hashset *big = util_hashset_clone(set, other);
   ASSERT_NE(big, nullptr);
   EXPECT_EQ(memctx_parent_of(big->table), other);

   // The source goes away before the lookups, so a clone that shared its storage would be caught.
   // The fixture frees only the context, so clearing the pointer is enough.
   util_hashset_destroy(set, nullptr);
   set = nullptr;
   for (uintptr_t i = 1; i <= 60; i++) {
      EXPECT_NE(util_hashset_search(big, key(i)), nullptr);
      EXPECT_EQ(util_hashset_search(small, key(i)) != nullptr, i <= 5);
   }
   // The clone grows under its own context.
   for (uintptr_t i = 61; i <= 200; i++)
      util_hashset_add(small, key(i));
   EXPECT_EQ(memctx_parent_of(small->table), other);
   memctx_free(other);
}

TEST_F(HashSetTest, ClearAndFini)
{
   for (uintptr_t i = 1; i <= 30; i++)
      util_hashset_add(set, key(i));
   util_hashset_remove_key(set, key(1));
   // The callback is a plain function pointer, so the lambda cannot capture; a static counter can
   // be used without a capture.
   static int calls;
   calls = 0;
   util_hashset_clear(set, [](util_hashset_entry *) { calls++; });
   // 30 keys minus the removed one: the callback runs for live entries and not for deleted slots.
   EXPECT_EQ(calls, 29);
   EXPECT_EQ(util_hashset_next_entry(set, nullptr), nullptr);
   EXPECT_EQ(set->deleted_entries, 0u);
   util_hashset_clear(nullptr, nullptr);

   // This set lives on the stack, outside the fixture's context, so fini has to release the table
   // that its 100 keys need.
   util_hashset local;
   util_hashset_init_pointer_keyed(&local, nullptr);
   for (uintptr_t i = 1; i <= 100; i++)
      util_hashset_add(&local, key(i * 8));
   calls = 0;
   util_hashset_fini(&local, [](util_hashset_entry *) { calls++; });
   EXPECT_EQ(calls, 100);
   EXPECT_EQ(local.table, nullptr);
}

TEST_F(HashSetTest, AgreesWithAReferenceSet)
{
   // The fixed seed makes a failure repeatable. Keys run from 1 to 3000, so null is never used,
   // and two of three steps add, which leaves roughly 2000 keys live and makes repeated adds and
   // removals of absent keys common.
   std::mt19937 rng(7);
   std::set<uintptr_t> model;
   for (int step = 0; step < 200000; step++) {
      uintptr_t k = 1 + rng() % 3000;
      if (rng() % 3) {
         ASSERT_NE(util_hashset_add(set, key(k)), nullptr);
         model.insert(k);
      } else {
         util_hashset_remove_key(set, key(k));
         model.erase(k);
      }
      ASSERT_EQ(set->entries, model.size());
      if (step % 50000 == 0) {
         // Forces a rebuild at the smallest fitting row every 50000 steps, in the middle of the
         // churn.
         ASSERT_TRUE(util_hashset_reserve(set, 0));
      }
   }
   std::set<uintptr_t> seen;
   util_hashset_foreach(set, e)
   {
      // The insert fails if the iteration visits a key twice, which comparing the two sets
      // afterwards would not show.
      EXPECT_TRUE(seen.insert((uintptr_t)e->key).second);
   }
   EXPECT_EQ(seen, model);
}

} // namespace

/*
 * Tests the hash map and hash set, the size rows and reciprocal modulo behind their probing, and
 * the key hash and equality functions. Small integers cast to pointers act as keys, so a test
 * picks a key's start slot and step through its value. Lookups are compared with a probe walk
 * written in plain remainders, which must agree on the slot found and on the equality calls made.
 * The fixture makes a context and an empty map before each of its tests and frees them through the
 * context. Further cases follow growth, rebuilding, clearing, cloning and key ownership, and a
 * long random run is held against a standard map.
 */
#include "util/containers/hash_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "util/containers/hash_modulo.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_sizes.h"
#include "util/mem/memctx.h"

namespace {

// Hashes keys (small integers cast to pointers) by value so that tests can choose collisions.
uint32_t value_hash(const void *key)
{
   // The cast keeps the low 32 bits, so key(7) hashes to 7 and, in a table of 19 slots, starts at
   // slot 7 with step 1 + 7 % 17 = 8.
   return (uint32_t)(uintptr_t)key;
}

bool value_equal(const void *a, const void *b)
{
   return a == b;
}

const void *key(uintptr_t v)
{
   // The pointer is never followed: the hash and equality functions paired with it look only at
   // its value. The tests pass 1 or more, because a set slot with a null key counts as empty.
   return (const void *)v;
}

// The rows as the table's definition lists them.
TEST(HashSizes, RowsMatchTheDefinition)
{
   const uint32_t sizes[28] = {
      19,        43,        73,        151,       283,        571,        1153,
      2269,      4519,      9013,      18043,     36109,      72091,      144409,
      288361,    576883,    1153459,   2307163,   4613893,    9227641,    18455029,
      36911011,  73819861,  147639589, 295279081, 590559793,  1181116273, 2362232233u,
   };
   // Asserted before the loop, which indexes 28 rows and would read past the end of a shorter
   // table.
   ASSERT_EQ(UTIL_HASH_SIZE_ROWS, 28u);
   for (uint32_t k = 0; k < 28; k++) {
      const util_hash_size_row &r = util_hash_sizes[k];
      // Row k takes 2^(k + 4) entries: 16 at row 0, 1024 at row 6 and 2^31 at row 27, which still
      // fits 32 bits.
      EXPECT_EQ(r.max_entries, 1u << (k + 4)) << k;
      EXPECT_EQ(r.size, sizes[k]) << k;
      // With rehash two below size, the step 1 + hash % rehash lies between 1 and size - 2, so a
      // probe never stays on its slot.
      EXPECT_EQ(r.rehash, sizes[k] - 2) << k;
      // The moduli are odd, so floor(2^64 / n) = floor((2^64 - 1) / n).
      EXPECT_EQ(r.size_reciprocal, UINT64_MAX / r.size + 1) << k;
      EXPECT_EQ(r.rehash_reciprocal, UINT64_MAX / r.rehash + 1) << k;
   }
}

TEST(HashSizes, ReciprocalModuloEqualsRemainder)
{
   std::mt19937 rng(1234);
   for (uint32_t k = 0; k < UTIL_HASH_SIZE_ROWS; k++) {
      const util_hash_size_row &r = util_hash_sizes[k];
      // A row has two moduli, one for the start slot and one for the step. Each comes with its own
      // reciprocal and goes through the same kinds of sample.
      const struct {
         uint32_t d;
         uint64_t m;
      } mods[] = {{r.size, r.size_reciprocal}, {r.rehash, r.rehash_reciprocal}};
      for (auto [d, m] : mods) {
         // These are the edges of the quotient and of the 32-bit range. For the largest modulus 2
         // * d wraps to 429497170, which is still a usable sample because the expected value is
         // computed from the wrapped number.
         std::vector<uint32_t> samples = {0, 1, d - 1, d, d + 1, 2 * d, UINT32_MAX, UINT32_MAX - 1,
                                          UINT32_MAX / d * d, UINT32_MAX / d * d - 1};
         for (int i = 0; i < 200000; i++)
            samples.push_back(rng());
         // Next to multiples of d, where an estimate of the quotient one too low shows.
         for (int i = 0; i < 20000; i++) {
            // The quotient is drawn from 0 to UINT32_MAX / d, and the product is formed in 64 bits
            // so that its neighbours can pass the 32-bit limit without wrapping back into range.
            const uint64_t multiple = (uint64_t)(rng() % (UINT32_MAX / d + 1)) * d;
            // A multiple of 0 makes multiple - 1 wrap to the largest 64-bit value, and multiple +
            // d - 1 can exceed 32 bits near the top. The range check drops both.
            for (uint64_t n : {multiple, multiple + 1, multiple + d - 1, multiple - 1})
               if (n <= UINT32_MAX)
                  samples.push_back((uint32_t)n);
         }
         for (uint32_t n : samples)
            ASSERT_EQ(util_hash_fastmod(n, m, d), n % d) << "n " << n << " d " << d;
      }
   }
}

TEST(HashSizes, ProbeStepWrapsWithoutOverflow)
{
   const uint32_t big = 2362232233u;
   // Here slot + step is 2 * big - 3, or 4724464463, which does not fit 32 bits. The small case
   // below shows the plain wrap: 17 + 3 = 20, less 19, gives slot 1.
   EXPECT_EQ(util_hash_probe_next(big - 1, big - 2, big), big - 3);
   EXPECT_EQ(util_hash_probe_next(0, big - 2, big), big - 2);
   EXPECT_EQ(util_hash_probe_next(5, 3, 19), 8u);
   EXPECT_EQ(util_hash_probe_next(17, 3, 19), 1u);
}

// Lookups against the probe sequence walked here with plain remainders: the same result, and the
// equality function called on the same stored keys in the same order (only on equal hashes, the
// key looked for first), with deleted slots passed over and an empty one ending the walk. Keys
// take one of 11 hashes, so that sequences are long, hashes repeat and other keys' slots cross
// them; some are removed, leaving deleted slots on the way. Both the table and the set, at the
// inline row and past it.
std::vector<std::pair<const void *, const void *>> equal_calls;

// Inserts and removals call this as well as lookups, so equal_calls has to be cleared right before
// a lookup whose calls are to be compared.
bool logged_equal(const void *a, const void *b)
{
   equal_calls.push_back({a, b});
   return a == b;
}

// Keys 1 and 12 share a hash, as do 2 and 13. The multiplier is odd, so multiplying modulo 2^32
// keeps the eleven remainders distinct while spreading them over the 32-bit range.
uint32_t eleven_hashes(const void *k)
{
   return (uint32_t)((uintptr_t)k % 11) * 0x9E3779B1u;
}

// Acts as the reference for a lookup. What counts as live or empty is passed in, because the map
// marks its slots with flags while the set does so through the key pointer. Each comparison the
// real lookup should make is appended to calls, including the one that matches.
template <typename Entry, typename Live>
const Entry *walk_written_out(const Entry *slots, uint32_t size, uint32_t rehash, uint32_t hash,
                              const void *k, Live live, bool (*empty)(const Entry *),
                              std::vector<std::pair<const void *, const void *>> &calls)
{
   // A key with remainder 0 has hash 0, so it starts at slot 0 and moves on by 1.
   const uint32_t start = hash % size, step = 1 + hash % rehash;
   uint32_t slot = start;
   do {
      const Entry *e = &slots[slot];
      if (empty(e))
         return nullptr;
      // The live test has to come first: a deleted slot must not reach the comparison, whatever
      // its hash field holds.
      if (live(e) && e->hash == hash) {
         calls.push_back({k, e->key});
         if (e->key == k)
            return e;
      }
      // The sum is widened before the remainder so that it cannot overflow, and coming back to
      // start ends the walk when no slot on it is empty.
      slot = (uint32_t)(((uint64_t)slot + step) % size);
   } while (slot != start);
   return nullptr;
}

// Bundles the functions of one container so that a single check serves both map and set. The live
// test receives the keys still present because the set's marker for a removed key is not visible
// here; the map ignores that argument.
template <typename Table, typename Entry> struct lookup_ops {
   Table *(*create)(void *, util_key_hash_fn, util_key_equal_fn);
   void (*insert)(Table *, const void *);
   void (*remove)(Table *, const void *);
   Entry *(*search)(const Table *, const void *);
   Entry *(*search_prehashed)(const Table *, uint32_t, const void *);
   bool (*live)(const Entry *, const std::set<uintptr_t> &);
   bool (*empty)(const Entry *);
};

template <typename Table, typename Entry>
void check_lookups_walk_the_sequence(const lookup_ops<Table, Entry> &ops)
{
   // The row follows from the number of keys: 14 and 16 fit the 16 entries of row 0, 60 needs row
   // 2 with 64, and 200 needs row 4 with 256. The case of 16 keys fills row 0 to its maximum
   // before every second one goes.
   struct Case {
      uintptr_t keys;   // keys 1..keys are inserted in random order
      uintptr_t remove; // then every remove-th is removed
      uint32_t row;
   } cases[] = {{14, 3, 0}, {16, 2, 0}, {60, 4, 2}, {60, 2, 2}, {200, 5, 4}};
   std::mt19937 rng(5);
   for (const Case &c : cases) {
      void *ctx = memctx_create(nullptr);
      Table *t = ops.create(ctx, eleven_hashes, logged_equal);
      std::vector<uintptr_t> order(c.keys);
      std::iota(order.begin(), order.end(), 1);
      std::shuffle(order.begin(), order.end(), rng);
      std::set<uintptr_t> live_keys(order.begin(), order.end());
      for (uintptr_t k : order)
         ops.insert(t, key(k));
      for (uintptr_t k = c.remove; k <= c.keys; k += c.remove) {
         ops.remove(t, key(k));
         live_keys.erase(k);
      }
      // Removal must leave the row alone and the deleted slots in place; without them the walks
      // below would never have one to pass over.
      ASSERT_EQ(t->size_index, c.row) << c.keys;
      ASSERT_GT(t->deleted_entries, 0u) << c.keys;
      auto live = [&](const Entry *e) { return ops.live(e, live_keys); };
      // Present, removed and never inserted keys are all looked up. With 14 keys, 15 to 34 were
      // never inserted, yet they share the eleven hashes and so run through occupied slots before
      // they miss.
      for (uintptr_t k = 1; k <= c.keys + 20; k++) {
         const uint32_t hash = eleven_hashes(key(k));
         std::vector<std::pair<const void *, const void *>> want_calls;
         const Entry *want = walk_written_out(t->table, t->size, t->rehash, hash, key(k), live,
                                              ops.empty, want_calls);
         EXPECT_EQ(want != nullptr, live_keys.count(k) == 1) << k;
         // Drops the calls logged by the inserts, removals and earlier lookups. The reference walk
         // writes to want_calls instead, so running it first does not disturb the log.
         equal_calls.clear();
         EXPECT_EQ(ops.search(t, key(k)), want) << "keys " << c.keys << " key " << k;
         EXPECT_EQ(equal_calls, want_calls) << "keys " << c.keys << " key " << k;
         equal_calls.clear();
         // The caller supplies the hash here, and it must be the value the table's own hash
         // function gives for the key. Slot and calls then match those of the plain search.
         EXPECT_EQ(ops.search_prehashed(t, hash, key(k)), want) << k;
         EXPECT_EQ(equal_calls, want_calls) << "keys " << c.keys << " key " << k;
      }
      memctx_free(ctx);
   }
}

TEST(HashLookups, WalkTheProbeSequence)
{
   check_lookups_walk_the_sequence(lookup_ops<util_hashmap, util_hashmap_entry>{
      util_hashmap_create,
      [](util_hashmap *t, const void *k) { util_hashmap_insert(t, k, nullptr); },
      util_hashmap_remove_key,
      util_hashmap_search,
      util_hashmap_search_prehashed,
      [](const util_hashmap_entry *e, const std::set<uintptr_t> &) { return e->present != 0; },
      [](const util_hashmap_entry *e) { return !e->present && !e->deleted; },
   });
   check_lookups_walk_the_sequence(lookup_ops<util_hashset, util_hashset_entry>{
      util_hashset_create,
      [](util_hashset *t, const void *k) { util_hashset_add(t, k); },
      util_hashset_remove_key,
      util_hashset_search,
      util_hashset_search_prehashed,
      // A removed key's slot holds the set's private marker.
      [](const util_hashset_entry *e, const std::set<uintptr_t> &keys) {
         return keys.count((uintptr_t)e->key) == 1;
      },
      [](const util_hashset_entry *e) { return e->key == nullptr; },
   });
}

class HashMapTest : public ::testing::Test {
protected:
   // The map is created under ctx, so freeing ctx in TearDown releases it too. A test that
   // destroys the map itself sets ht to null, and TearDown never touches ht.
   void SetUp() override
   {
      ctx = memctx_create(nullptr);
      ht = util_hashmap_create(ctx, value_hash, value_equal);
   }
   void TearDown() override { memctx_free(ctx); }

   void *ctx;
   util_hashmap *ht;
};

// Row 0 keeps its 19 slots inside the table struct, so 16 keys need no separate array. The insert
// that finds 16 entries present moves everything to an allocated one.
TEST_F(HashMapTest, SmallTableStaysInline)
{
   for (uintptr_t i = 1; i <= 16; i++)
      ASSERT_NE(util_hashmap_insert(ht, key(i), (void *)(i * 10)), nullptr);
   EXPECT_EQ(ht->table, ht->inline_slots);
   EXPECT_EQ(ht->size, 19u);
   EXPECT_EQ(ht->entries, 16u);
   for (uintptr_t i = 1; i <= 16; i++) {
      util_hashmap_entry *e = util_hashmap_search(ht, key(i));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->data, (void *)(i * 10));
   }
   EXPECT_EQ(util_hashmap_search(ht, key(17)), nullptr);

   // The 17th key moves the table to row 1.
   ASSERT_NE(util_hashmap_insert(ht, key(17), nullptr), nullptr);
   EXPECT_NE(ht->table, ht->inline_slots);
   EXPECT_EQ(ht->size_index, 1u);
   EXPECT_EQ(ht->size, 43u);
   EXPECT_EQ(ht->rehash, 41u);
   EXPECT_EQ(ht->max_entries, 32u);
   // The allocated array is a child of the table in the memory context, which is why freeing the
   // table's context takes the array along.
   EXPECT_EQ(memctx_parent_of(ht->table), ht);
   for (uintptr_t i = 1; i <= 17; i++)
      EXPECT_NE(util_hashmap_search(ht, key(i)), nullptr) << i;
}

TEST_F(HashMapTest, ReinsertAtTheMaximumAlsoGrows)
{
   for (uintptr_t i = 1; i <= 16; i++)
      util_hashmap_insert(ht, key(i), nullptr);
   // Room is made before the key is looked for, so even an insert that adds no entry grows a full
   // table. The entry count stays 16 while the row goes from 0 to 1.
   util_hashmap_entry *e = util_hashmap_insert(ht, key(5), (void *)5);
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(ht->size_index, 1u);
   EXPECT_EQ(ht->entries, 16u);
   // The returned entry lies in the new array, since the move happens before the slot is chosen.
   EXPECT_EQ(util_hashmap_search(ht, key(5)), e);
}

TEST_F(HashMapTest, ReinsertReplacesKeyAndData)
{
   util_hashmap *strings = util_hashmap_create(ctx, util_xxh32_string, util_string_key_equal);
   // Two arrays with equal text have different addresses, which shows that the keys are compared
   // by content.
   char first[] = "name";
   char second[] = "name";
   util_hashmap_entry *a = util_hashmap_insert(strings, first, (void *)1);
   util_hashmap_entry *b = util_hashmap_insert(strings, second, (void *)2);
   EXPECT_EQ(a, b);
   // The map stores the pointer it was given and swaps it on a repeated insert. The caller's
   // string therefore has to outlive its entry, and after the second insert that string is second,
   // not first.
   EXPECT_EQ(b->key, second);
   EXPECT_EQ(b->data, (void *)2);
   EXPECT_EQ(strings->entries, 1u);
   EXPECT_EQ(util_hashmap_search(strings, "name"), b);
   EXPECT_EQ(util_hashmap_search(strings, "nam"), nullptr);
}

TEST_F(HashMapTest, AllDeletedTableIsClearedInPlace)
{
   for (uintptr_t i = 1; i <= 16; i++)
      util_hashmap_insert(ht, key(i), nullptr);
   for (uintptr_t i = 1; i <= 16; i++)
      util_hashmap_remove_key(ht, key(i));
   EXPECT_EQ(ht->entries, 0u);
   // Removal turns live slots into deleted ones, and deleted slots still count towards the
   // maximum. With no live entry left, the next insert can wipe the slots instead of moving
   // anything.
   EXPECT_EQ(ht->deleted_entries, 16u);
   ASSERT_NE(util_hashmap_insert(ht, key(100), nullptr), nullptr);
   EXPECT_EQ(ht->table, ht->inline_slots);
   EXPECT_EQ(ht->size_index, 0u);
   EXPECT_EQ(ht->entries, 1u);
   EXPECT_EQ(ht->deleted_entries, 0u);

   // The same at an allocated row: the array is kept.
   util_hashmap *row1 = util_hashmap_create(ctx, value_hash, value_equal);
   for (uintptr_t i = 1; i <= 32; i++)
      util_hashmap_insert(row1, key(i), nullptr);
   ASSERT_EQ(row1->size_index, 1u);
   for (uintptr_t i = 1; i <= 32; i++)
      util_hashmap_remove_key(row1, key(i));
   ASSERT_EQ(row1->deleted_entries, row1->max_entries);
   // Kept to show that the insert of key 7 neither grows the table nor replaces its array.
   util_hashmap_entry *array = row1->table;
   ASSERT_NE(util_hashmap_insert(row1, key(7), nullptr), nullptr);
   EXPECT_EQ(row1->table, array);
   EXPECT_EQ(row1->size_index, 1u);
   EXPECT_EQ(row1->entries, 1u);
   EXPECT_EQ(row1->deleted_entries, 0u);
}

TEST_F(HashMapTest, DeletedSlotsReachingTheMaximumRebuildTheSameRow)
{
   // Row 0: 15 live and 1 deleted slot reach the maximum of 16.
   for (uintptr_t i = 1; i <= 16; i++)
      util_hashmap_insert(ht, key(i), nullptr);
   util_hashmap_remove_key(ht, key(3));
   // Fifteen live entries are below the maximum, so the row is kept and only the deleted slot
   // goes. Key 50 then brings the count back to 16.
   ASSERT_NE(util_hashmap_insert(ht, key(50), nullptr), nullptr);
   EXPECT_EQ(ht->size_index, 0u);
   EXPECT_EQ(ht->table, ht->inline_slots);
   EXPECT_EQ(ht->deleted_entries, 0u);
   EXPECT_EQ(ht->entries, 16u);

   // Row 1: a new array of the same size, deleted slots gone.
   util_hashmap_insert(ht, key(51), nullptr);
   ASSERT_EQ(ht->size_index, 1u);
   // Seventeen entries are present after key 51, so keys 100 to 114 fill row 1 to its maximum of
   // 32. Reaching the maximum does not grow the table; only a further insert would.
   for (uintptr_t i = 100; ht->entries < 32; i++)
      util_hashmap_insert(ht, key(i), nullptr);
   util_hashmap_remove_key(ht, key(51));
   util_hashmap_remove_key(ht, key(50));
   util_hashmap_entry *before = ht->table;
   // Two removals leave 30 live and 2 deleted slots, which together reach 32. The insert rebuilds
   // the row with the 30 live entries and adds key 999, giving 31.
   ASSERT_NE(util_hashmap_insert(ht, key(999), nullptr), nullptr);
   EXPECT_EQ(ht->size_index, 1u);
   EXPECT_NE(ht->table, before);
   EXPECT_EQ(ht->deleted_entries, 0u);
   EXPECT_EQ(ht->entries, 31u);
   EXPECT_EQ(util_hashmap_search(ht, key(51)), nullptr);
   EXPECT_NE(util_hashmap_search(ht, key(999)), nullptr);
   EXPECT_NE(util_hashmap_search(ht, key(1)), nullptr);
}

TEST_F(HashMapTest, CollidingKeysProbeByTheSecondHash)
{
   // Keys with equal hashes all land on the same probe sequence; removing one in the middle
   // must not hide those after it.
   util_hashmap *same = util_hashmap_create(ctx, [](const void *) { return 7u; }, value_equal);
   for (uintptr_t i = 1; i <= 10; i++)
      util_hashmap_insert(same, key(i), (void *)i);
   // hash 7 in 19 slots: start 7, step 1 + 7 mod 17 = 8; the fourth key sits at 7 + 3 * 8 - 19.
   util_hashmap_entry *fourth = util_hashmap_search(same, key(4));
   ASSERT_EQ(fourth - same->table, 12);
   util_hashmap_remove_key(same, key(4));
   // The sequence runs 7, 15, 4, 12, 1, 9 and so on. Slot 12 is now deleted rather than empty, so
   // searches for keys 5 to 10 go on past it.
   for (uintptr_t i = 1; i <= 10; i++) {
      util_hashmap_entry *e = util_hashmap_search(same, key(i));
      if (i == 4) {
         EXPECT_EQ(e, nullptr);
      } else {
         ASSERT_NE(e, nullptr) << i;
         EXPECT_EQ(e->data, (void *)i);
      }
   }
   // The deleted slot is the first free one on the sequence and is reused.
   util_hashmap_entry *reused = util_hashmap_insert(same, key(20), nullptr);
   EXPECT_EQ(same->deleted_entries, 0u);
   EXPECT_EQ(reused, fourth);
}

TEST_F(HashMapTest, NextEntryVisitsLiveSlotsInOrder)
{
   for (uintptr_t i = 1; i <= 40; i++)
      util_hashmap_insert(ht, key(i), nullptr);
   // Removes 1, 4, 7 up to 40, which leaves 26 keys with gaps between them for the iteration to
   // skip.
   for (uintptr_t i = 1; i <= 40; i += 3)
      util_hashmap_remove_key(ht, key(i));
   std::set<uintptr_t> seen;
   const util_hashmap_entry *last = nullptr;
   util_hashmap_foreach(ht, e)
   {
      EXPECT_TRUE(e->present);
      // Entries lie in one array, so strictly rising addresses mean that no slot comes twice or
      // out of order.
      if (last) {
         EXPECT_GT(e, last);
      }
      last = e;
      EXPECT_TRUE(seen.insert((uintptr_t)e->key).second);
   }
   std::set<uintptr_t> want;
   for (uintptr_t i = 1; i <= 40; i++)
      if ((i - 1) % 3 != 0)
         want.insert(i);
   EXPECT_EQ(seen, want);
}

TEST_F(HashMapTest, Reserve)
{
   EXPECT_TRUE(util_hashmap_reserve(ht, 15));
   EXPECT_EQ(ht->size_index, 0u);
   // The count must stay below the row's maximum: 15 fits row 0, while 16 already asks for row 1.
   // Likewise 1000 selects row 6, which takes 1024, and a smaller request afterwards does not
   // shrink the table.
   EXPECT_TRUE(util_hashmap_reserve(ht, 16));
   EXPECT_EQ(ht->size_index, 1u);
   EXPECT_TRUE(util_hashmap_reserve(ht, 1000));
   EXPECT_EQ(ht->size_index, 6u);
   EXPECT_EQ(ht->max_entries, 1024u);
   EXPECT_TRUE(util_hashmap_reserve(ht, 10));
   EXPECT_EQ(ht->size_index, 6u);
}

TEST_F(HashMapTest, ClearKeepsSizeAndCallsBack)
{
   for (uintptr_t i = 1; i <= 30; i++)
      util_hashmap_insert(ht, key(i), nullptr);
   util_hashmap_remove_key(ht, key(2));
   // The callback is a plain function pointer, so its lambda cannot capture a local counter. A
   // static keeps its value between runs of the test and is therefore reset by hand.
   static int calls;
   calls = 0;
   util_hashmap_clear(ht, [](util_hashmap_entry *) { calls++; });
   // Thirty inserts less one removal give 29 calls: the callback sees live entries only, not the
   // deleted slot.
   EXPECT_EQ(calls, 29);
   EXPECT_EQ(ht->entries, 0u);
   EXPECT_EQ(ht->deleted_entries, 0u);
   EXPECT_EQ(ht->size_index, 1u);
   EXPECT_EQ(util_hashmap_next_entry(ht, nullptr), nullptr);
   util_hashmap_insert(ht, key(1), nullptr);
   util_hashmap_clear(ht, nullptr);
   EXPECT_EQ(util_hashmap_search(ht, key(1)), nullptr);
   util_hashmap_clear(nullptr, nullptr);
}

TEST_F(HashMapTest, InPlaceTableFini)
{
   util_hashmap local;
   // The struct lives on the stack and is given no memory context, so the fini call below is what
   // releases the array it grows into.
   util_hashmap_init_pointer_keyed(&local, nullptr);
   int objs[100];
   // The loop variable has to be a reference: the addresses of the array elements are the keys,
   // and a copy would offer one address again and again. The uninitialised integers themselves are
   // not read.
   for (int &o : objs)
      util_hashmap_insert(&local, &o, nullptr);
   for (int &o : objs)
      EXPECT_NE(util_hashmap_search(&local, &o), nullptr);
   static int calls;
   calls = 0;
   util_hashmap_fini(&local, [](util_hashmap_entry *) { calls++; });
   EXPECT_EQ(calls, 100);
   EXPECT_EQ(local.table, nullptr);
}

TEST_F(HashMapTest, CloneInlineAndAllocated)
{
   for (uintptr_t i = 1; i <= 5; i++)
      util_hashmap_insert(ht, key(i), (void *)i);
   util_hashmap small;
   // Cloned while still inline, the copy has to point at its own inline slots. A pointer carried
   // over from ht would lead into the source table.
   ASSERT_TRUE(util_hashmap_clone_into(&small, ht, nullptr));
   EXPECT_EQ(small.table, small.inline_slots);

   for (uintptr_t i = 6; i <= 50; i++)
      util_hashmap_insert(ht, key(i), (void *)i);
   void *other = memctx_create(nullptr);
   util_hashmap big;
   ASSERT_TRUE(util_hashmap_clone_into(&big, ht, other));
   EXPECT_EQ(memctx_parent_of(big.table), other);
   EXPECT_EQ(big.mem_ctx, other);

   // The source is destroyed before the clones are searched, so an array shared with it would show
   // up as a use of freed memory.
   util_hashmap_destroy(ht, nullptr);
   ht = nullptr;
   for (uintptr_t i = 1; i <= 50; i++) {
      util_hashmap_entry *e = util_hashmap_search(&big, key(i));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->data, (void *)i);
      // The small clone was taken after five inserts and must not see the 45 keys added to the
      // source later.
      EXPECT_EQ(util_hashmap_search(&small, key(i)) != nullptr, i <= 5);
   }
   // Both clones are finished before other is freed, because the large one's array belongs to that
   // context and must still exist when fini releases it.
   util_hashmap_fini(&small, nullptr);
   util_hashmap_fini(&big, nullptr);
   memctx_free(other);

   // A table that owns its keys is not cloned.
   util_hashmap *keyed = util_hashmap64_create(ctx);
   util_hashmap copy;
   EXPECT_FALSE(util_hashmap_clone_into(&copy, keyed, nullptr));
}

TEST_F(HashMapTest, AgreesWithAReferenceMap)
{
   std::mt19937 rng(99);
   std::unordered_map<uintptr_t, uintptr_t> model;
   for (int step = 0; step < 200000; step++) {
      // Keys run from 1 to 5000 and two of three steps insert, so repeated inserts, removals of
      // absent keys and reuse of deleted slots mix with growth. The fixed seed repeats the same
      // run each time.
      uintptr_t k = 1 + rng() % 5000;
      switch (rng() % 3) {
      case 0:
      case 1:
         ASSERT_NE(util_hashmap_insert(ht, key(k), (void *)(uintptr_t)step), nullptr);
         model[k] = step;
         break;
      case 2:
         util_hashmap_remove_key(ht, key(k));
         model.erase(k);
         break;
      }
      // Only the counts are compared at each step; the contents are checked once at the end for
      // the whole key range, absent keys included.
      ASSERT_EQ(ht->entries, model.size());
   }
   for (uintptr_t k = 1; k <= 5000; k++) {
      util_hashmap_entry *e = util_hashmap_search(ht, key(k));
      auto it = model.find(k);
      // Presence is judged by the entry pointer, not by its data, because step 0 stores a null
      // data pointer.
      ASSERT_EQ(e != nullptr, it != model.end()) << k;
      if (e) {
         EXPECT_EQ((uintptr_t)e->data, it->second);
      }
   }
}

TEST(HashMap64, InsertSearchReplace)
{
   void *ctx = memctx_create(nullptr);
   util_hashmap *ht = util_hashmap64_create(ctx);
   ASSERT_NE(ht, nullptr);
   // Several keys differ only in their upper half, such as 0 and 0x100000000. The entry count of 6
   // further down shows that all 64 bits take part in the comparison.
   const uint64_t keys[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, UINT64_MAX, 0x8000000000000000ull};
   // Adding 1 keeps the data non-null even for key 0, as util_hashmap64_search returns the data
   // itself and null stands for a missing key.
   for (uint64_t k : keys)
      util_hashmap64_insert(ht, k, (void *)(uintptr_t)((k & 0xFFFF) + 1));
   for (uint64_t k : keys)
      EXPECT_EQ(util_hashmap64_search(ht, k), (void *)(uintptr_t)((k & 0xFFFF) + 1));
   EXPECT_EQ(util_hashmap64_search(ht, 2), nullptr);

   uint64_t probe = 0x100000000ull;
   // The general search works on this map as well, given a pointer to a 64-bit value. It compares
   // what is pointed at, so the address of a local variable finds the stored cell.
   util_hashmap_entry *e = util_hashmap_search(ht, &probe);
   const void *cell = e->key;
   util_hashmap64_insert(ht, probe, (void *)42);
   // A repeated insert keeps the key cell the map already owns and changes only the data, unlike
   // the plain insert, which takes over the new key pointer.
   EXPECT_EQ(util_hashmap_search(ht, &probe)->key, cell);
   EXPECT_EQ(util_hashmap64_search(ht, probe), (void *)42);
   EXPECT_EQ(ht->entries, 6u);

   util_hashmap64_clear(ht);
   EXPECT_EQ(ht->entries, 0u);
   EXPECT_EQ(util_hashmap64_search(ht, 1), nullptr);
   util_hashmap64_insert(ht, 9, (void *)9);
   util_hashmap64_destroy(ht);
   util_hashmap64_clear(nullptr);
   memctx_free(ctx);
}

TEST(HashMap64, FreeingTheParentFreesEveryKeyCell)
{
   // The leak checker of the sanitizer build sees any key cell left behind.
   for (uint64_t n : {3u, 16u, 17u, 5000u}) {
      // The counts cover a partly filled inline table, a full one, the first allocated row and
      // many growth steps.
      void *ctx = memctx_create(nullptr);
      util_hashmap *ht = util_hashmap64_create(ctx);
      for (uint64_t k = 0; k < n; k++)
         util_hashmap64_insert(ht, k * 0x9E3779B97F4A7C15ull, nullptr);
      EXPECT_EQ(ht->entries, n);
      memctx_free(ctx);
   }
}

TEST(HashKeys, EmptyInputs)
{
   EXPECT_EQ(util_xxh32_bytes(nullptr, 0), 0x02CC5D05u);
   // A null pointer counts as empty input whatever length comes with it, so the length of 10 is
   // ignored and no byte is read.
   EXPECT_EQ(util_xxh32_bytes(nullptr, 10), 0x02CC5D05u);
   EXPECT_EQ(util_xxh32_bytes("abc", 0), 0x02CC5D05u);
   EXPECT_EQ(util_xxh32_string(""), 0x02CC5D05u);
}

TEST(HashKeys, PointerHash)
{
   uintptr_t p = 0x12345678;
   // Four shifted copies are folded together: 0x048D159E, 0x0048D159, 0x00048D15 and 0x000048D1
   // give 0x04C10103. The lowest two bits of the address drop out.
   EXPECT_EQ(util_pointer_key_hash((const void *)p),
             (uint32_t)((p >> 2) ^ (p >> 6) ^ (p >> 10) ^ (p >> 14)));
   int a, b;
   EXPECT_TRUE(util_pointer_key_equal(&a, &a));
   EXPECT_FALSE(util_pointer_key_equal(&a, &b));
}

TEST(HashKeys, U64KeyHashesItsEightBytes)
{
   uint64_t k = 0x0102030405060708ull;
   EXPECT_EQ(util_u64_key_hash(&k), util_xxh32_bytes(&k, 8));
   // The copy has another address but the same value, so equality must follow the pointers, unlike
   // the pointer-keyed pair of functions.
   uint64_t same = k, other = k + 1;
   EXPECT_TRUE(util_u64_key_equal(&k, &same));
   EXPECT_FALSE(util_u64_key_equal(&k, &other));
}

// The hashes equal those of Debian's xxhsum tool on the same bytes.
TEST(HashKeys, Xxh32MatchesXxhsum)
{
   if (system("xxhsum --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xxhsum is not installed";
   // Lengths 15 and 16 sit on either side of the 16-byte block that XXH32 handles in four lanes,
   // and the 43-byte sentence mixes whole blocks with a tail.
   std::vector<std::string> inputs = {"", "a", "abc", "0123456789abcde", "0123456789abcdef",
                                      "The quick brown fox jumps over the lazy dog"};
   std::string bin;
   // The multiplier is odd, so the first 256 bytes take every byte value once, zero among them.
   for (int i = 0; i < 300; i++)
      bin.push_back((char)(i * 37 + 11));
   inputs.push_back(bin);
   inputs.push_back(std::string(1000, '\0'));

   // mkstemp writes the chosen name over the X characters, so the path has to be a writable array.
   // The descriptor is closed at once because each input reopens the file by name.
   char path[] = "/tmp/xxh32_inputXXXXXX";
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   close(fd);
   for (const std::string &in : inputs) {
      FILE *f = fopen(path, "wb");
      ASSERT_NE(f, nullptr);
      fwrite(in.data(), 1, in.size(), f);
      // Closing flushes the buffered bytes; the tool started next would otherwise read an
      // incomplete file.
      fclose(f);
      std::string cmd = std::string("xxhsum -H32 ") + path;
      FILE *p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      unsigned want = 0;
      // At most eight hex digits are read, which is the whole 32-bit hash; the rest of the output
      // line is ignored.
      ASSERT_EQ(fscanf(p, "%8x", &want), 1);
      pclose(p);
      EXPECT_EQ(util_xxh32_bytes(in.data(), in.size()), want) << "length " << in.size();
      // The string function stops at the first zero byte, so it can agree only on inputs without
      // one.
      if (in.find('\0') == std::string::npos) {
         EXPECT_EQ(util_xxh32_string(in.c_str()), want);
      }
   }
   unlink(path);
}

} // namespace

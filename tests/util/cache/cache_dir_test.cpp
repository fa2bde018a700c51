// Multi-file cache directory: item files, the temporary-file protocol, the index and marker
// files, removal of an old tree, and eviction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "cache_test_util.h"
#include "util/os/blake3_digest.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_dir.h"
#include "util/os/xorshift.h"

using namespace cache_test;

namespace {

const char *const kDriverId = "feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// Fixture for one open multi-file cache with a limit of 1 GiB unless a test passes a smaller one.
// The writer and reader helpers below work on its item files directly, without going through the
// store queue.
struct MultiFileCache {
   explicit MultiFileCache(uint64_t max_size = 1ull << 30)
   {
      cache = disk_cache_open_typed("gpu", kDriverId, nullptr, 0, DISK_CACHE_MULTI_FILE, max_size);
      EXPECT_NE(cache, nullptr);
      EXPECT_FALSE(cache->path_init_failed);
   }
   ~MultiFileCache() { disk_cache_close(cache); }
   std::string path() const { return cache->path; }

   // A write job as the store would queue it, for calling the writer directly.
   disk_cache_write_job job(const uint8_t key[32], std::vector<uint8_t> &value)
   {
      // Value-initialised, so the fields not set here are zero or null. The job only borrows the
      // bytes of value: the vector has to stay alive and unresized until the writer returns.
      disk_cache_write_job j{};
      j.cache = cache;
      memcpy(j.key, key, 32);
      j.data = value.data();
      j.size = (uint32_t)value.size();
      return j;
   }
   std::optional<std::vector<uint8_t>> read(const uint8_t key[32])
   {
      // Reads the item file itself, so a hit proves what is on disk. An empty optional stands for
      // a miss.
      uint32_t size = 0;
      void *p = disk_cache_file_read_item(cache, disk_cache_item_path(cache, key), &size);
      return take_bytes(p, size);
   }

   // Declared before cache so that the home exists when the constructor body opens the cache, and
   // is torn down only after the destructor has closed it.
   CacheHome home;
   disk_cache_instance *cache = nullptr;
};

std::string key_hex(const uint8_t key[32])
{
   return hex(key, 32);
}

// Sets both times to whole seconds. With AT_SYMLINK_NOFOLLOW a link would have its own times
// changed, not its target's. A failing ASSERT here returns from this helper only; the calling test
// goes on.
void set_times(const std::string &path, time_t atime, time_t mtime)
{
   struct timespec ts[2] = {{atime, 0}, {mtime, 0}};
   ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(CacheDir, ItemPathLayout)
{
   MultiFileCache c;
   uint8_t key[32];
   // The key bytes run from a0 to bf, all different, so a swapped or dropped byte shows. The
   // expected path ends in "a0/a1a2a3...bf": the first byte names the subdirectory and the other
   // 62 hex digits the file.
   for (int i = 0; i < 32; i++)
      key[i] = (uint8_t)(0xa0 + i);
   char *path = disk_cache_item_path(c.cache, key);
   const std::string h = key_hex(key);
   EXPECT_EQ(std::string(path), c.path() + "/" + h.substr(0, 2) + "/" + h.substr(2));
   free(path);
}

TEST(CacheDir, WriteReadAndCounter)
{
   MultiFileCache c;
   uint8_t key[32] = {0x12, 0x34};
   std::vector<uint8_t> value = payload_for(1, 20000, 0);
   disk_cache_write_job job = c.job(key, value);
   char *path = disk_cache_item_path(c.cache, key);
   // Only the difference is checked, so the test does not depend on what opening the cache may
   // have counted already.
   const uint64_t before = *c.cache->size_counter;
   disk_cache_file_write_item(&job, path);
   struct stat st;
   ASSERT_EQ(stat(path, &st), 0);
   // The counter is charged with allocated space, not with the file's length. st_blocks counts
   // units of 512 bytes: a file filling five 4096-byte blocks reports 40 and adds 20480.
   EXPECT_EQ(*c.cache->size_counter - before, (uint64_t)st.st_blocks * 512);
   EXPECT_FALSE(file_exists(std::string(path) + ".tmp"));
   free(path);
   EXPECT_EQ(c.read(key), value);
}

TEST(CacheDir, SecondStoreOfTheSameKeyLeavesTheFirstItem)
{
   MultiFileCache c;
   uint8_t key[32] = {0x55};
   std::vector<uint8_t> first = payload_for(1), second = payload_for(2);
   char *path = disk_cache_item_path(c.cache, key);
   disk_cache_write_job a = c.job(key, first), b = c.job(key, second);
   disk_cache_file_write_item(&a, path);
   // The raw file is kept for comparison because the two values differ: had the second store
   // replaced the item, its bytes would change even if the file still decoded well.
   const std::vector<uint8_t> bytes = read_file(path);
   disk_cache_file_write_item(&b, path);
   EXPECT_EQ(read_file(path), bytes);
   EXPECT_FALSE(file_exists(std::string(path) + ".tmp"));
   free(path);
   EXPECT_EQ(c.read(key), first);
}

// Another writer holds the temporary file locked and is still writing it: this writer must
// neither empty it nor put anything in place.
TEST(CacheDir, LockedTemporaryFileIsLeftToItsWriter)
{
   MultiFileCache c;
   uint8_t key[32] = {0x66, 1};
   std::vector<uint8_t> value = payload_for(3);
   char *path = disk_cache_item_path(c.cache, key);
   const std::string temp = std::string(path) + ".tmp";
   // The writer has not run yet, so the subdirectory is made by hand; without it the temporary
   // file below could not be created.
   ASSERT_EQ(disk_cache_mkdir_checked((c.path() + "/" + key_hex(key).substr(0, 2)).c_str(), true), 0);

   // A separate open file description conflicts with the writer's flock as another process's
   // would.
   const int other = open(temp.c_str(), O_WRONLY | O_CREAT, 0644);
   ASSERT_GE(other, 0);
   ASSERT_EQ(write(other, "half-written", 12), 12);
   ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

   disk_cache_write_job job = c.job(key, value);
   disk_cache_file_write_item(&job, path);
   // The 12 bytes survive only if the writer wins the lock before it empties the file. Opening
   // with O_TRUNC would destroy the other writer's data before the lock is even tried.
   const std::vector<uint8_t> left = read_file(temp);
   EXPECT_EQ(std::string(left.begin(), left.end()), "half-written");
   EXPECT_FALSE(file_exists(path));
   // The lock belongs to this open file description, so closing its only descriptor releases it.
   // The unfinished 12-byte file stays behind, as it would after a process died.
   close(other);

   // Once the other writer is gone without finishing, its leftover is taken over and emptied.
   disk_cache_file_write_item(&job, path);
   EXPECT_FALSE(file_exists(temp));
   free(path);
   EXPECT_EQ(c.read(key), value);
}

TEST(CacheDir, IndexFileIsSizedAndShared)
{
   // The sizes an index file may have when the cache is opened: -1 creates none, 0 an empty one,
   // 100 one that is too short but already holds a counter, and 0x300000 a large one. A short file
   // is grown to the fixed size, while a longer one keeps its length.
   for (int64_t initial : {(int64_t)-1, (int64_t)0, (int64_t)100, (int64_t)0x300000}) {
      CacheHome home;
      const std::string dir = home.path("zorn_shader_cache");
      ASSERT_EQ(disk_cache_mkdir_checked(dir.c_str(), true), 0);
      if (initial >= 0) {
         std::vector<uint8_t> bytes((size_t)initial, 0);
         // The counter takes the first eight bytes, so only a file at least that long can carry
         // one. Setting byte 0 makes it 42 on a little-endian machine.
         if (initial >= 8)
            bytes[0] = 42; // an existing counter survives
         ASSERT_TRUE(write_file(dir + "/index", bytes));
      }
      disk_cache_instance *cache =
         disk_cache_open_typed("gpu", kDriverId, nullptr, 0, DISK_CACHE_MULTI_FILE, 1 << 20);
      ASSERT_NE(cache, nullptr);
      // The mapping has the fixed size whatever the length of the file, so a longer file is mapped
      // only in part.
      EXPECT_EQ(cache->index_mmap_size, (size_t)DISK_CACHE_INDEX_FILE_SIZE);
      EXPECT_EQ(file_size(dir + "/index"),
                initial > (int64_t)DISK_CACHE_INDEX_FILE_SIZE ? initial
                                                              : (int64_t)DISK_CACHE_INDEX_FILE_SIZE);
      EXPECT_EQ(*cache->size_counter, initial >= 8 ? 42u : 0u);
      EXPECT_EQ(cache->index_keys, (uint8_t *)cache->index_mmap + 8);
      // Two instances see one counter.
      disk_cache_instance *other =
         disk_cache_open_typed("gpu", kDriverId, nullptr, 0, DISK_CACHE_MULTI_FILE, 1 << 20);
      // The addition goes through one instance and is read through the other, which works only if
      // both map the same index file.
      disk_cache_size_counter_add(cache, 1000);
      EXPECT_EQ(*other->size_counter, *cache->size_counter);
      disk_cache_close(other);
      disk_cache_close(cache);
   }
}

TEST(CacheDir, SizeCounterNeverWrapsBelowZero)
{
   MultiFileCache c;
   *c.cache->size_counter = 100;
   // A plain unsigned 100 - 4096 would wrap to a huge number and make a nearly empty cache look
   // far over its limit. The result stops at 0 and no debt is kept, so adding 10 and taking 4 then
   // gives 6.
   disk_cache_size_counter_sub(c.cache, 4096);
   EXPECT_EQ(*c.cache->size_counter, 0u);
   disk_cache_size_counter_add(c.cache, 10);
   disk_cache_size_counter_sub(c.cache, 4);
   EXPECT_EQ(*c.cache->size_counter, 6u);
}

TEST(CacheDir, MarkerIsCreatedAndRefreshedDaily)
{
   TempDir dir;
   const std::string marker = dir / "marker";
   disk_cache_touch_marker(dir.path().c_str());
   ASSERT_TRUE(file_exists(marker));
   EXPECT_EQ(file_size(marker), 0);
   const time_t now = time(nullptr);
   // Ages in seconds around the limit of one day. The 60 seconds of margin on either side of 86400
   // keep a slow run from changing the outcome.
   struct Case {
      time_t age;
      bool refreshed;
   } cases[] = {{3600, false}, {86400 - 60, false}, {86400 + 60, true}, {10 * 86400, true}};
   for (const Case &c : cases) {
      set_times(marker, now - c.age, now - c.age);
      disk_cache_touch_marker(dir.path().c_str());
      struct stat st;
      ASSERT_EQ(stat(marker.c_str(), &st), 0);
      // A marker left alone is at least 3600 seconds older than now, so a modification time of now
      // or later can only come from a refresh.
      EXPECT_EQ(st.st_mtime >= now, c.refreshed) << c.age;
   }
}

TEST(CacheDir, OldTreeIsRemovedAfterSevenDays)
{
   // Seven days are 604800 seconds: that age is removed and one second less is not. An age of 0 is
   // a fresh marker, and -1 writes no marker at all, in which case the tree also stays.
   for (time_t age : {(time_t)604799, (time_t)604800, (time_t)0, (time_t)-1}) {
      bool removed = false;
      // The age is measured against the clock at the check: redo when a second ticked.
      for (int attempt = 0; attempt < 5; attempt++) {
         // Each attempt builds a new home, because an earlier one may already have removed the
         // tree.
         CacheHome home;
         const std::string dir = home.path("zorn_shader_cache");
         ASSERT_EQ(disk_cache_mkdir_checked((dir + "/ab").c_str(), true), 0);
         ASSERT_TRUE(write_file(dir + "/ab/item", "x", 1));
         const time_t t0 = time(nullptr);
         if (age >= 0) {
            ASSERT_TRUE(write_file(dir + "/marker", "", 0));
            set_times(dir + "/marker", t0 - age, t0 - age);
         }
         disk_cache_remove_old_dir();
         removed = !file_exists(dir);
         if (time(nullptr) == t0)
            break;
      }
      EXPECT_EQ(removed, age >= 604800) << age;
   }
}

// The removal never follows a symbolic link: links are removed, their targets stay.
TEST(CacheDir, TreeRemovalNeverFollowsLinks)
{
   TempDir dir;
   const std::string outside = dir / "outside";
   ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
   ASSERT_TRUE(write_file(outside + "/precious", "keep me", 7));
   const std::string tree = dir / "tree";
   ASSERT_EQ(disk_cache_mkdir_checked((tree + "/ab/cd").c_str(), true), 0);
   ASSERT_TRUE(write_file(tree + "/ab/item", "x", 1));
   ASSERT_TRUE(write_file(tree + "/ab/cd/item", "x", 1));
   // The links cover a directory link at the top, another one level down, and a link to a file.
   // All three must be unlinked themselves, since a directory that still holds an entry cannot be
   // removed.
   ASSERT_EQ(symlink(outside.c_str(), (tree + "/linkdir").c_str()), 0);
   ASSERT_EQ(symlink(outside.c_str(), (tree + "/ab/linkdir").c_str()), 0);
   ASSERT_EQ(symlink((outside + "/precious").c_str(), (tree + "/linkfile").c_str()), 0);

   // A tree that is itself a link is left alone.
   const std::string link_to_outside = dir / "link";
   ASSERT_EQ(symlink(outside.c_str(), link_to_outside.c_str()), 0);
   disk_cache_remove_tree(link_to_outside.c_str());
   EXPECT_TRUE(file_exists(outside + "/precious"));

   disk_cache_remove_tree(tree.c_str());
   EXPECT_FALSE(file_exists(tree));
   EXPECT_TRUE(file_exists(outside + "/precious"));
   const std::vector<uint8_t> kept = read_file(outside + "/precious");
   EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// The subdirectory the next eviction picks at random.
std::string next_random_subdir(const disk_cache_instance *cache)
{
   // Works on a copy of the generator state, so looking ahead does not advance the cache's own
   // sequence. The low byte of the next number gives the name: 0x1a07 would yield "07". The answer
   // holds only until the cache draws again.
   uint64_t state[2] = {cache->random_state[0], cache->random_state[1]};
   char name[3];
   snprintf(name, sizeof(name), "%02llx", (unsigned long long)(util_xorshift_next(state) & 0xff));
   return name;
}

// Fills dir with count files of 5000 bytes whose 62-digit names have the length of real item
// names. Each file is 100 seconds newer than the one before, so the returned names run from least
// to most recently used.
std::vector<std::string> make_files(const std::string &dir, int count, time_t oldest)
{
   EXPECT_EQ(disk_cache_mkdir_checked(dir.c_str(), true), 0);
   std::vector<std::string> names;
   for (int i = 0; i < count; i++) {
      char name[64];
      snprintf(name, sizeof(name), "%062d", i);
      const std::string path = dir + "/" + name;
      EXPECT_TRUE(write_file(path, std::vector<uint8_t>(5000, (uint8_t)i)));
      set_times(path, oldest + i * 100, oldest + i * 100);
      names.push_back(name);
   }
   return names;
}

TEST(CacheDir, EvictionDeletesAtMostATenthOfOneSubdirectory)
{
   MultiFileCache c;
   const std::string dir = c.path() + "/" + next_random_subdir(c.cache);
   const time_t base = time(nullptr) - 100000;
   const std::vector<std::string> names = make_files(dir, 25, base);
   // A temporary file older than everything is never selected.
   ASSERT_TRUE(write_file(dir + "/zz.tmp", "t", 1));
   set_times(dir + "/zz.tmp", base - 1000, base - 1000);
   *c.cache->size_counter = 1 << 20;

   // The counter was raised to 1 MiB first, so that the space freed shows as a drop instead of
   // vanishing at the lower bound of zero.
   disk_cache_evict_lru(c.cache);
   int left = 0;
   for (const std::string &n : names)
      left += file_exists(dir + "/" + n);
   // A tenth of 25 files is 2.5, so at most two may go and 23 must remain; the next check demands
   // that at least one went.
   EXPECT_GE(left, 23);
   EXPECT_LT(left, 25);
   EXPECT_FALSE(file_exists(dir + "/" + names[0])); // the least recently used goes first
   EXPECT_TRUE(file_exists(dir + "/zz.tmp"));
   EXPECT_LT(*c.cache->size_counter, 1u << 20);
}

TEST(CacheDir, EvictionFallsBackToAnOccupiedSubdirectory)
{
   // The randomly picked subdirectory is either absent or holds only a temporary file. Both have
   // nothing to evict, so the choice must fall on another one.
   for (bool random_dir_has_only_temps : {false, true}) {
      MultiFileCache c;
      const std::string picked = next_random_subdir(c.cache);
      if (random_dir_has_only_temps) {
         ASSERT_EQ(disk_cache_mkdir_checked((c.path() + "/" + picked).c_str(), true), 0);
         ASSERT_TRUE(write_file(c.path() + "/" + picked + "/x.tmp", "t", 1));
      }
      const std::string other = picked == "7f" ? "80" : "7f";
      const std::vector<std::string> names = make_files(c.path() + "/" + other, 3, 1000);
      // Done after the files are made, because creating entries updates the directory's own
      // modification time. One file of three goes here although a tenth of three is less than one.
      set_times(c.path() + "/" + other, 1000, 1000); // the least recently used subdirectory
      disk_cache_evict_lru(c.cache);
      EXPECT_FALSE(file_exists(c.path() + "/" + other + "/" + names[0]));
      EXPECT_TRUE(file_exists(c.path() + "/" + other + "/" + names[1]));
      if (random_dir_has_only_temps) {
         EXPECT_TRUE(file_exists(c.path() + "/" + picked + "/x.tmp"));
      }
   }
}

TEST(CacheDir, EvictionStaysInsideTheCacheDirectory)
{
   MultiFileCache c;
   TempDir outside;
   // Times near 1970 make these files the best candidates for eviction, should a link be followed.
   make_files(outside.path(), 3, 1000);
   // Links named like item subdirectories, one where the random pick lands.
   const std::string picked = next_random_subdir(c.cache);
   ASSERT_EQ(symlink(outside.path().c_str(), (c.path() + "/" + picked).c_str()), 0);
   ASSERT_EQ(symlink(outside.path().c_str(), (c.path() + "/" + (picked == "00" ? "01" : "00")).c_str()), 0);
   // The first round meets the link at the predicted name. The later rounds draw other names and
   // may reach either link through the fallback.
   for (int i = 0; i < 4; i++)
      disk_cache_evict_lru(c.cache);
   int left = 0;
   for (int i = 0; i < 3; i++) {
      char name[64];
      snprintf(name, sizeof(name), "%062d", i);
      left += file_exists(outside / name);
   }
   EXPECT_EQ(left, 3);
}

TEST(CacheDir, StoresBeyondTheLimitEvict)
{
   // The 64 payloads of 30000 bytes come to 1920000 bytes, over seven times this limit of 262144.
   MultiFileCache c(256 * 1024);
   std::vector<uint8_t> value = payload_for(1, 30000, 0);
   std::set<std::string> dirs;
   for (uint32_t i = 0; i < 64; i++) {
      uint8_t key[32];
      disk_cache_make_key(c.cache, &i, sizeof(i), key);
      value[0] = (uint8_t)i;
      disk_cache_store(c.cache, key, value.data(), value.size(), nullptr);
      // Waits for the queued write after each store, so every item has been handled before the
      // next one is stored.
      util_jobqueue_finish(&c.cache->writer_queue);
   }
   int present = 0;
   for (uint32_t i = 0; i < 64; i++) {
      uint8_t key[32];
      disk_cache_make_key(c.cache, &i, sizeof(i), key);
      value[0] = (uint8_t)i;
      std::optional<std::vector<uint8_t>> got = c.read(key);
      if (got) {
         EXPECT_EQ(*got, value);
         present++;
      }
   }
   // Which items go depends on random picks, so no exact number is expected: only that eviction
   // took place and did not empty the cache.
   EXPECT_GT(present, 0);
   EXPECT_LT(present, 64);
}

} // namespace

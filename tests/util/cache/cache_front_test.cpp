// Shader disk cache front end: configuration, directories, keys, stores and fetches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../mem/counting_memctx_allocator.h"
#include "cache_test_util.h"
#include "cache_writer_values.h"
#include "subprocess.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_dir.h"
#include "util/cache/disk_cache_item.h"
#include "util/mem/memctx.h"

using namespace cache_test;

namespace {

// Most tests open with this 64-digit id, and the single-file cache uses it as a directory name as
// well. Tests that need a different identity pass their own text.
const char *const kDriverId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives an empty vector both for a miss and for a stored value of no bytes. A test that must tell
// the two apart calls disk_cache_fetch itself and looks at the pointer.
std::vector<uint8_t> fetch(disk_cache_instance *cache, const uint8_t key[32])
{
   uint32_t size = 0;
   void *p = disk_cache_fetch(cache, key, &size);
   std::vector<uint8_t> out;
   if (p)
      out.assign((uint8_t *)p, (uint8_t *)p + size);
   // The fetched block belongs to the caller and came from malloc's family; on a miss this is free
   // of a null pointer, which does nothing.
   free(p);
   return out;
}

// Stores payload_for(i) under the key of i for every i below count and waits until the writer
// queue has written them; the values stored.
std::vector<std::vector<uint8_t>> store_numbered(disk_cache_instance *cache, uint32_t count)
{
   std::vector<std::vector<uint8_t>> values;
   for (uint32_t i = 0; i < count; i++) {
      // Growing the outer vector moves the inner ones, so the bytes handed to the queue keep their
      // address and stay valid until the finish below.
      values.push_back(payload_for(i));
      uint8_t key[32];
      // The key comes from the four bytes of i together with the cache's driver keys.
      // fetch_numbered therefore finds the item only through a cache opened with the same gpu
      // name, driver id and flags.
      disk_cache_make_key(cache, &i, sizeof(i), key);
      disk_cache_store(cache, key, values.back().data(), values.back().size(), nullptr);
   }
   // Stores are written by the queue's threads, so a fetch straight after a store could still
   // miss. Disabled caches pass through here too, so finishing their queue has to work.
   util_jobqueue_finish(&cache->writer_queue);
   return values;
}

// What the cache holds under the key of i.
std::vector<uint8_t> fetch_numbered(disk_cache_instance *cache, uint32_t i)
{
   uint8_t key[32];
   disk_cache_make_key(cache, &i, sizeof(i), key);
   return fetch(cache, key);
}

// Stores and waits until the writer queue has written everything.
void store_and_flush(disk_cache_instance *cache, const uint8_t key[32],
                     const std::vector<uint8_t> &value)
{
   disk_cache_store(cache, key, value.data(), value.size(), nullptr);
   util_jobqueue_finish(&cache->writer_queue);
}

TEST(CacheFront, MaxSizeTexts)
{
   // A number with no suffix, or with an unknown one, counts in gigabytes: "2" is 2 << 30 and "7x"
   // is 7 << 30. Text without a number, and zero, fall back to 1 GiB. The number is capped at 32
   // bits before the suffix scales it, so "99999999999K" gives 4294967295 * 1024.
   struct Case {
      const char *text;
      uint64_t size;
   } cases[] = {
      {"500M", 500ull * 1048576},  {"500m", 500ull * 1048576}, {"2", 2ull << 30},
      {"2G", 2ull << 30},          {"10k", 10240},             {"10K", 10240},
      {"abc", 1ull << 30},         {"0", 1ull << 30},          {"0M", 1ull << 30},
      {"", 1ull << 30},            {"7x", 7ull << 30},         {"4294967295K", 4294967295ull * 1024},
      {"99999999999K", 4294967295ull * 1024},
   };
   for (const Case &c : cases)
      EXPECT_EQ(disk_cache_parse_max_size(c.text), c.size) << c.text;
   // Null is what getenv returns for a variable that is not set, and it takes the same 1 GiB
   // default as an empty text.
   EXPECT_EQ(disk_cache_parse_max_size(nullptr), 1ull << 30);
}

TEST(CacheFront, DeprecatedMaxSizeVariableIsReadWithAWarning)
{
   CacheHome home;
   home.env.set("ZORN_GLSL_CACHE_MAX_SIZE", "3M");
   // The warning is written during the open, so the capture has to start before it. The text is
   // collected before the first assertion, so a failure does not leave stderr captured.
   testing::internal::CaptureStderr();
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   const std::string err = testing::internal::GetCapturedStderr();
   ASSERT_NE(cache, nullptr);
   EXPECT_EQ(cache->max_size, 3ull * 1048576);
   EXPECT_NE(err.find("*** ZORN_GLSL_CACHE_MAX_SIZE is deprecated; use "
                      "ZORN_SHADER_CACHE_MAX_SIZE instead ***\n"),
             std::string::npos);
   disk_cache_close(cache);
}

TEST(CacheFront, DriverKeysBlobLayout)
{
   CacheHome home;
   disk_cache_instance *cache = disk_cache_open("gpu7", "drv", 0x0102030405060708ull);
   ASSERT_NE(cache, nullptr);
   // The blob is a byte 1, the driver id and the gpu name, each with its terminating zero, a byte
   // 4, and the driver flags in eight bytes, low byte first. Here that is 1 + 4 + 5 + 1 + 8 = 19
   // bytes. Keys are hashed over this blob and stored items carry it, so a change of layout turns
   // existing items into misses.
   const uint8_t expected[] = {1,   'd', 'r', 'v', 0, 'g', 'p', 'u', '7', 0,
                               4,   8,   7,   6,   5, 4,   3,   2,   1};
   ASSERT_EQ(cache->driver_keys_blob_size, sizeof(expected));
   EXPECT_EQ(0, memcmp(cache->driver_keys_blob, expected, sizeof(expected)));
   disk_cache_close(cache);
}

// Checks the key against an independent BLAKE3 implementation, the b3sum command, which has to be
// installed where the test runs.
TEST(CacheFront, KeyEqualsB3sumOfBlobAndData)
{
   CacheHome home;
   disk_cache_instance *cache = disk_cache_open("some gpu", kDriverId, 0xdeadbeefull);
   ASSERT_NE(cache, nullptr);
   for (uint32_t seed : {0u, 1u, 2u, 77u}) {
      std::vector<uint8_t> data = payload_for(seed, 0, seed == 0 ? 0 : 70000);
      uint8_t key[32];
      disk_cache_make_key(cache, data.data(), data.size(), key);

      // The hash runs over the driver keys first and the caller's data after them; the reverse
      // order would give another digest.
      std::vector<uint8_t> bytes(cache->driver_keys_blob,
                                 cache->driver_keys_blob + cache->driver_keys_blob_size);
      bytes.insert(bytes.end(), data.begin(), data.end());
      const std::string file = home.path("keyinput");
      ASSERT_TRUE(write_file(file, bytes));
      const std::string out = util_test::shell_output("b3sum --no-names '" + file + "'");
      // b3sum ends its line with a newline, so only the 64 hex digits of the 32-byte digest are
      // compared.
      EXPECT_EQ(out.substr(0, 64), hex(key, 32)) << "seed " << seed;
   }
   disk_cache_close(cache);
}

TEST(CacheFront, MultiFileSwitchedOffGivesNoCache)
{
   CacheHome home;
   home.env.set("ZORN_DISK_CACHE_MULTI_FILE", "false");
   // Multi-file is the default back end. With it switched off and no other one chosen, the open
   // gives null, not a disabled instance.
   EXPECT_EQ(disk_cache_open("gpu", kDriverId, 0), nullptr);
   // The multi-file variable is still "false" here, which shows that it does not stand in the way
   // of a back end chosen explicitly.
   home.env.set("ZORN_DISK_CACHE_DATABASE", "1");
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   EXPECT_EQ(cache->type, DISK_CACHE_DATABASE);
   disk_cache_close(cache);
}

TEST(CacheFront, BackEndChoiceAndDirectories)
{
   // A null var leaves the environment as it is and so tests the default. Only the single-file
   // back end puts the driver id and the gpu name into its directory.
   struct Case {
      const char *var;
      uint32_t type;
      std::string dir;
   } cases[] = {
      {nullptr, DISK_CACHE_MULTI_FILE, "zorn_shader_cache"},
      {"ZORN_DISK_CACHE_SINGLE_FILE", DISK_CACHE_SINGLE_FILE,
       std::string("zorn_shader_cache_sf/") + kDriverId + "/gpu"},
      {"ZORN_DISK_CACHE_DATABASE", DISK_CACHE_DATABASE, "zorn_shader_cache_db"},
   };
   for (const Case &c : cases) {
      // Each case gets a home of its own, so neither the variable nor the directories of one back
      // end reach the next.
      CacheHome home;
      if (c.var)
         home.env.set(c.var, "true");
      disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
      ASSERT_NE(cache, nullptr);
      EXPECT_FALSE(cache->path_init_failed);
      EXPECT_EQ(cache->type, c.type);
      EXPECT_EQ(std::string(cache->path), home.path(c.dir));
      // Every back end creates the index at its full fixed size during the open, before anything
      // is stored.
      EXPECT_EQ(file_size(home.path(c.dir) + "/index"), (int64_t)DISK_CACHE_INDEX_FILE_SIZE);
      EXPECT_TRUE(file_exists(home.path(c.dir) + "/marker"));
      disk_cache_close(cache);
   }
}

TEST(CacheFront, ExplicitDirectoryHasNoMarker)
{
   CacheHome home;
   home.env.set("ZORN_SHADER_CACHE_DIR", home.path("explicit"));
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   // The named directory is a parent: the cache still adds its own subdirectory below it. The
   // marker file goes only with the default location, as the next check and the test above show
   // together.
   EXPECT_EQ(std::string(cache->path), home.path("explicit/zorn_shader_cache"));
   EXPECT_FALSE(file_exists(home.path("explicit/zorn_shader_cache/marker")));
   disk_cache_close(cache);
}

TEST(CacheFront, HomeFallbackAndNotADirectory)
{
   CacheHome home;
   // XDG_CACHE_HOME wins over HOME when both are set, so it has to go before the fallback can be
   // seen.
   home.env.unset("XDG_CACHE_HOME");
   home.env.set("HOME", home.path("h"));
   // Only the home itself is made here; the open creates .cache and the cache directory below it.
   mkdir(home.path("h").c_str(), 0700);
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   EXPECT_EQ(std::string(cache->path), home.path("h/.cache/zorn_shader_cache"));
   disk_cache_close(cache);

   // A file where a directory should be disables the cache, with the message.
   home.env.set("XDG_CACHE_HOME", home.path("blocked"));
   ASSERT_TRUE(write_file(home.path("blocked"), "x", 1));
   testing::internal::CaptureStderr();
   cache = disk_cache_open("gpu", kDriverId, 0);
   const std::string err = testing::internal::GetCapturedStderr();
   // A directory that cannot be used still gives an instance, with path_init_failed set. Callers
   // can go on computing keys and need no special case.
   ASSERT_NE(cache, nullptr);
   EXPECT_TRUE(cache->path_init_failed);
   EXPECT_NE(err.find("Cannot use " + home.path("blocked") +
                      " for shader cache (not a directory)---disabling.\n"),
             std::string::npos)
      << err;
   disk_cache_close(cache);
}

TEST(CacheFront, MkdirChecked)
{
   TempDir dir;
   // An empty path fails even when parents may be created.
   EXPECT_EQ(disk_cache_mkdir_checked("", true), -1);
   // Without permission to create parents, the missing "a" makes the call fail, and the next check
   // shows that nothing was left behind.
   EXPECT_EQ(disk_cache_mkdir_checked((dir / "a/b/c").c_str(), false), -1);
   EXPECT_FALSE(file_exists(dir / "a"));
   EXPECT_EQ(disk_cache_mkdir_checked((dir / "a/b/c").c_str(), true), 0);
   struct stat st;
   ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0700u);
   // A directory that already exists counts as success, and a trailing slash does no harm, even
   // without the parents flag.
   EXPECT_EQ(disk_cache_mkdir_checked((dir / "a/b/c/").c_str(), false), 0);
}

TEST(CacheFront, SingleFileNamesCannotLeaveTheCacheDirectory)
{
   CacheHome home;
   // The single-file cache uses both names as path components, so each bad text is tried once as
   // the gpu name and once as the driver id. Anything that is empty, is a dot entry or holds a
   // slash is refused with null.
   for (const char *gpu : {"..", ".", "../../escape", "a/b", ""}) {
      void *ctx = memctx_create(nullptr);
      EXPECT_EQ(disk_cache_choose_dir(ctx, gpu, kDriverId, nullptr, DISK_CACHE_SINGLE_FILE, true),
                nullptr)
         << gpu;
      EXPECT_EQ(disk_cache_choose_dir(ctx, "gpu", gpu, nullptr, DISK_CACHE_SINGLE_FILE, true),
                nullptr)
         << gpu;
      memctx_free(ctx);
   }
   // Below zorn_shader_cache_sf/<driver id>, the gpu name "../../escape" would resolve to "escape"
   // in the home. The driver id "a/b" would create "a" under zorn_shader_cache_sf. Neither may
   // exist, since the names have to be refused before any directory is made.
   EXPECT_FALSE(file_exists(home.path("escape")));
   EXPECT_FALSE(file_exists(home.path("zorn_shader_cache_sf/a")));
}

TEST(CacheFront, StoreAndFetchEachBackEnd)
{
   for (uint32_t type : {DISK_CACHE_MULTI_FILE, DISK_CACHE_SINGLE_FILE, DISK_CACHE_DATABASE}) {
      CacheHome home;
      if (type == DISK_CACHE_SINGLE_FILE)
         home.env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
      disk_cache_instance *cache =
         disk_cache_open_typed("gpu", kDriverId, nullptr, 0, type, 1ull << 30);
      ASSERT_NE(cache, nullptr);
      ASSERT_FALSE(cache->path_init_failed) << type;
      const std::vector<std::vector<uint8_t>> values = store_numbered(cache, 20);
      for (uint32_t i = 0; i < 20; i++)
         EXPECT_EQ(fetch_numbered(cache, i), values[i]) << "type " << type << " item " << i;
      uint8_t missing[32] = {9};
      // Starts at a value other than zero, so the check below proves that a miss writes 0 to the
      // size and does not leave it alone.
      uint32_t size = 1234;
      EXPECT_EQ(disk_cache_fetch(cache, missing, &size), nullptr);
      EXPECT_EQ(size, 0u);
      disk_cache_close(cache);
   }
}

// Caches that cache_writer_tool wrote with an earlier version of the cache (tests/util/cache/stored:
// each back end, compressed and not, items 0 to 2) read as they were written; and a byte of any
// of their records damaged makes that record a miss, never a wrong value.
TEST(CacheFront, ReadsCachesAnEarlierVersionWrote)
{
   namespace fs = std::filesystem;
   // raw picks the driver id that switches compression off. A null data_file means that each item
   // is a file of its own; otherwise all records share the named file, and header gives the bytes
   // to skip at its start.
   const struct {
      const char *dir, *env;
      bool raw;
      const char *data_file; // the records' file, with the bytes of its file header
      size_t header;
   } stored[] = {
      {"multi-file", nullptr, false, nullptr, 0},
      {"multi-file-raw", nullptr, true, nullptr, 0},
      {"single-file", "ZORN_DISK_CACHE_SINGLE_FILE", false, "foz_cache.foz", 16},
      {"single-file-raw", "ZORN_DISK_CACHE_SINGLE_FILE", true, "foz_cache.foz", 16},
      {"database", "ZORN_DISK_CACHE_DATABASE", false, "part0/zorn_cache.db", 20},
      {"database-raw", "ZORN_DISK_CACHE_DATABASE", true, "part0/zorn_cache.db", 20},
   };
   constexpr uint32_t kItems = 3;
   for (const auto &st : stored) {
      SCOPED_TRACE(st.dir);
      const fs::path source = fs::path(CACHE_STORED_DIR) / st.dir;
      if (!fs::is_directory(source))
         FAIL() << "no stored cache at " << source;
      // Opens a copy of the stored cache, damaged at `at` bytes into `file` when named, and gives
      // how many items read right; fails on an item that reads wrong.
      const auto hits = [&](const fs::path *file, size_t at) {
         CacheHome home;
         // Works on a copy, so neither the damage nor anything the open writes reaches the stored
         // cache, and each call starts from the same bytes.
         fs::copy(source, home.dir.path(), fs::copy_options::recursive);
         if (file) {
            const std::string path = (fs::path(home.dir.path()) / *file).string();
            std::vector<uint8_t> bytes = read_file(path);
            // Flips a single bit. at() throws when the place lies beyond the end of the file, so a
            // wrong offset cannot pass unnoticed.
            bytes.at(at) ^= 0x10;
            EXPECT_TRUE(write_file(path, bytes));
         }
         if (st.env)
            home.env.set(st.env, "1");
         home.env.set("ZORN_DISK_CACHE_DATABASE_NUM_PARTS", "1"); // the stored one's only part
         // The gpu name, the driver id and the flags all enter the keys and the blob kept with
         // each item. They have to be the ones the stored caches were written with, or every fetch
         // would miss.
         disk_cache_instance *cache = disk_cache_open(
            "tool-gpu", st.raw ? "make_check_uncompressed" : "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00",
            0x1122334455667788ull);
         // ASSERT_NE would return without a value, which a lambda that returns a count cannot do;
         // hence the check here and the plain return below.
         EXPECT_NE(cache, nullptr);
         if (!cache)
            return 0u;
         uint32_t right = 0;
         for (uint32_t i = 0; i < kItems; i++) {
            // Spells the number out low byte first, so the key input does not depend on the byte
            // order of the machine.
            const uint8_t input[4] = {(uint8_t)i, 0, 0, 0};
            uint8_t key[32];
            disk_cache_make_key(cache, input, sizeof(input), key);
            const std::vector<uint8_t> value = fetch(cache, key);
            // An empty result is a miss and merely lowers the count. A result with bytes in it
            // must be the right value, which is how a wrong one is caught under damage.
            if (!value.empty()) {
               EXPECT_EQ(value, cache_writer_value(i)) << "item " << i;
               right++;
            }
         }
         disk_cache_close(cache);
         return right;
      };
      // The undamaged copy has to read in full first. Otherwise the "fewer than kItems" checks
      // below would pass on a cache that cannot be read at all.
      ASSERT_EQ(hits(nullptr, 0), kItems);

      // The files that hold records: the item files of the multi-file cache, else the data file.
      std::vector<std::pair<fs::path, size_t>> record_files;
      for (const auto &e : fs::recursive_directory_iterator(source)) {
         const fs::path rel = fs::relative(e.path(), source);
         if (!e.is_regular_file())
            continue;
         // Item files are told from the short-named ones, such as index and marker, by the length
         // of their names.
         if (!st.data_file && rel.filename().string().size() > 30)
            record_files.push_back({rel, 0});
         else if (st.data_file && rel.string().size() >= strlen(st.data_file) &&
                  rel.string().compare(rel.string().size() - strlen(st.data_file), std::string::npos, st.data_file) == 0)
            record_files.push_back({rel, st.header});
      }
      // One data file, or one file per item. This catches a search that matched too little or too
      // much before the damage loop relies on it.
      ASSERT_EQ(record_files.size(), st.data_file ? 1u : kItems);
      for (const auto &[rel, header] : record_files) {
         const size_t size = (size_t)fs::file_size(source / rel);
         // Every 5th of the first 160 bytes (the record's header, the item's head and the
         // start of its payload), then every 61st, and the last.
         std::vector<size_t> places;
         // Begins after the file's own header, since only records are under test. With a header of
         // 16 the places are 16, 21, 26 and so on up to 176, then 237, 298 and onward.
         for (size_t at = header; at < size; at += at < header + 160 ? 5 : 61)
            places.push_back(at);
         places.push_back(size - 1);
         // One record is hit, so at least one of the three items has to be lost. The others may
         // still read, and hits itself fails on a wrong value.
         for (const size_t at : places)
            EXPECT_LT(hits(&rel, at), kItems) << rel << " byte " << at;
      }
   }
}

TEST(CacheFront, EmptyValueAndKeyListMetadata)
{
   CacheHome home;
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   uint8_t key[32] = {1, 2, 3};
   store_and_flush(cache, key, {});
   uint32_t size = 99;
   void *p = disk_cache_fetch(cache, key, &size);
   // A pointer with size 0 is how a stored empty value differs from a miss, which gives null.
   EXPECT_NE(p, nullptr);
   EXPECT_EQ(size, 0u);
   free(p);

   uint8_t keys[3][32] = {{1}, {2}, {3}};
   // The list is passed as a pointer to the first key and a count, so the 32-byte keys have to lie
   // one after another, as they do in the array.
   disk_cache_item_metadata meta = {DISK_CACHE_ITEM_KEY_LIST, &keys[0][0], 3};
   uint8_t key2[32] = {4, 5, 6};
   std::vector<uint8_t> value = payload_for(5);
   disk_cache_store(cache, key2, value.data(), value.size(), &meta);
   util_jobqueue_finish(&cache->writer_queue);
   // The fetch gives the value alone, without the key list stored beside it.
   EXPECT_EQ(fetch(cache, key2), value);
   disk_cache_close(cache);
}

// An owner's allocator holds the cache: its tree, its writer queue and each queued store (freed
// on the writer's threads); the close gives every block back, and a cache it cannot hold is
// none, leaking nothing.
TEST(CacheFront, OwnersAllocatorHoldsTheCacheAndItsStores)
{
   for (bool enabled : {true, false}) {
      SCOPED_TRACE(enabled ? "enabled" : "disabled");
      CacheHome home;
      if (!enabled)
         home.env.set("ZORN_SHADER_CACHE_DISABLE", "true");
      counting_memctx_allocator allocator;
      disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0, &allocator.base);
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->path_init_failed, !enabled);
      // The baseline for the open cache: once the stores have been flushed, the count of live
      // blocks has to come back to this number.
      const int opened = allocator.live;
      EXPECT_GE(opened, 2); // the instance and its driver keys, and more when enabled
      const int calls_before = allocator.calls;
      const std::vector<std::vector<uint8_t>> values = store_numbered(cache, 8);
      // An enabled cache allocates for its queued stores, while a disabled one must drop a store
      // without allocating anything.
      EXPECT_EQ(allocator.calls > calls_before, enabled);
      EXPECT_EQ(allocator.live, opened);
      for (uint32_t i = 0; i < 8; i++)
         EXPECT_EQ(fetch_numbered(cache, i), enabled ? values[i] : std::vector<uint8_t>{}) << i;
      disk_cache_close(cache);
      EXPECT_EQ(allocator.live, 0);

      // With every allocation refused the open has nowhere to put even the instance, so it gives
      // null where a disabled cache would give an instance.
      allocator.refuse = true;
      EXPECT_EQ(disk_cache_open("gpu", kDriverId, 0, &allocator.base), nullptr);
      EXPECT_EQ(allocator.live, 0);
      allocator.refuse = false;

      // Each of the open's allocations refused in turn: no cache, or one that closes whole; the
      // writer's threads, once started, stop before what they read goes.
      const int before = allocator.calls;
      // A trial run that counts the allocator calls of one open and close; the loop below then
      // fails each of them once.
      disk_cache_close(disk_cache_open("gpu", kDriverId, 0, &allocator.base));
      const int total = allocator.calls - before;
      for (int n = 1; n <= total; n++) {
         SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
         // refuse_call is an absolute call number. With 50 calls made so far and n = 3, call 53 is
         // refused, which is the third one of the next open.
         allocator.refuse_call = allocator.calls + n;
         // The open may give null here, so this also relies on disk_cache_close accepting null.
         disk_cache_close(disk_cache_open("gpu", kDriverId, 0, &allocator.base));
         allocator.refuse_call = 0;
         EXPECT_EQ(allocator.live, 0);
      }
   }
}

TEST(CacheFront, DisabledCacheComputesKeysButStoresNothing)
{
   CacheHome home;
   home.env.set("ZORN_SHADER_CACHE_DISABLE", "true");
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   EXPECT_TRUE(cache->path_init_failed);
   uint8_t key[32];
   disk_cache_make_key(cache, "abc", 3, key);
   disk_cache_store(cache, key, "value", 5, nullptr);
   EXPECT_TRUE(fetch(cache, key).empty());
   // A disabled cache must not even create its directory.
   EXPECT_FALSE(file_exists(home.path("zorn_shader_cache")));
   disk_cache_close(cache);

   // The deprecated variable works too, with its warning.
   home.env.unset("ZORN_SHADER_CACHE_DISABLE");
   home.env.set("ZORN_GLSL_CACHE_DISABLE", "yes");
   testing::internal::CaptureStderr();
   EXPECT_FALSE(disk_cache_is_enabled());
   EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "*** ZORN_GLSL_CACHE_DISABLE is deprecated; use ZORN_SHADER_CACHE_DISABLE "
                "instead ***\n"),
             std::string::npos);
   home.env.set("ZORN_SHADER_CACHE_DISABLE", "false"); // set: the deprecated one is not read
   EXPECT_TRUE(disk_cache_is_enabled());
   // This variable disables the cache on its own, even though ZORN_SHADER_CACHE_DISABLE still says
   // "false".
   home.env.set("ZORN_GLSL_DISABLE_IO_OPT", "1");
   EXPECT_FALSE(disk_cache_is_enabled());
}

TEST(CacheFront, SetIdProcessGetsADisabledCache)
{
   if (getuid() != 0)
      GTEST_SKIP() << "needs root to give the child different real and effective ids";
   CacheHome home;
   // Runs in a child because the change of user id must not stay with the test process. Each
   // failure has its own exit code, 10 to 14, so the result tells which step went wrong.
   const int result = run_in_child([&] {
      // Real id 65534 with effective id 0 is what a set-uid root program started by an ordinary
      // user looks like.
      if (setresuid(65534, 0, 0) != 0)
         return 10;
      disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
      if (!cache)
         return 11;
      int rc = cache->path_init_failed ? 0 : 12;
      uint8_t key[32] = {};
      disk_cache_make_key(cache, "x", 1, key);
      // The key started out as zeros, so any other byte among the first four shows that a disabled
      // cache still computes keys. The input is fixed, so the outcome is the same on every run.
      if (key[0] == 0 && key[1] == 0 && key[2] == 0 && key[3] == 0)
         rc = 13;
      disk_cache_store(cache, key, "v", 1, nullptr);
      if (disk_cache_fetch(cache, key, nullptr))
         rc = 14;
      disk_cache_close(cache);
      return rc;
   });
   EXPECT_EQ(result, 0);
}

TEST(CacheFront, DifferentDriverIdsNeverShareItems)
{
   CacheHome home;
   disk_cache_instance *a = disk_cache_open("gpu", kDriverId, 0);
   disk_cache_instance *b = disk_cache_open("gpu", "another-driver", 0);
   // Same gpu and driver id as the first cache; only the flags differ, and they are part of the
   // driver keys too.
   disk_cache_instance *c = disk_cache_open("gpu", kDriverId, 1); // other driver flags
   ASSERT_TRUE(a && b && c);
   uint8_t ka[32], kb[32];
   disk_cache_make_key(a, "same input", 10, ka);
   disk_cache_make_key(b, "same input", 10, kb);
   EXPECT_NE(0, memcmp(ka, kb, 32));
   store_and_flush(a, ka, payload_for(1));
   // Even under the very key, the stored blob tells the items apart.
   EXPECT_TRUE(fetch(b, ka).empty());
   EXPECT_TRUE(fetch(c, ka).empty());
   // The owner still gets its value, so the refused lookups of the other two did not remove the
   // item.
   EXPECT_EQ(fetch(a, ka), payload_for(1));
   disk_cache_close(a);
   disk_cache_close(b);
   disk_cache_close(c);
}

TEST(CacheFront, MakeCheckUncompressedStoresRawPayloads)
{
   CacheHome home;
   // This particular driver id is what switches compression off.
   disk_cache_instance *cache = disk_cache_open("gpu", "make_check_uncompressed", 0);
   ASSERT_NE(cache, nullptr);
   EXPECT_TRUE(cache->compression_disabled);
   // 5000 equal bytes would shrink to almost nothing if compressed, so finding them whole at the
   // end of the file proves that they were stored raw.
   const std::string text(5000, 'z');
   std::vector<uint8_t> value(text.begin(), text.end());
   uint8_t key[32];
   disk_cache_make_key(cache, "k", 1, key);
   store_and_flush(cache, key, value);
   char *path = disk_cache_item_path(cache, key);
   ASSERT_NE(path, nullptr);
   const std::vector<uint8_t> file = read_file(path);
   free(path);
   // Blob, padding, type, CRC, raw size, then the value as it is.
   ASSERT_GE(file.size(), value.size());
   // Compares only the tail, so the check holds whatever the length of the blob and its padding.
   EXPECT_EQ(std::vector<uint8_t>(file.end() - (long)value.size(), file.end()), value);
   EXPECT_EQ(fetch(cache, key), value);
   disk_cache_close(cache);
}

// A single-file hit on a record this process wrote or read before checks every part of the
// record each time: damage anywhere (the record's name or CRC, the item's blob, padding, type,
// CRC or raw size, the payload) is a miss, also when the payload is rewritten with a matching
// item CRC so that only the record's CRC tells; undone, it is a hit again. Values below and
// above the size that a hit reads in one piece, compressed and raw, and an item with a key list.
TEST(CacheFront, SingleFileHitsCheckEveryPartOfTheRecord)
{
   for (const char *driver_id : {kDriverId, "make_check_uncompressed"}) {
      for (size_t value_size : {5000u, 20000u}) {
         SCOPED_TRACE(std::string(driver_id) + " " + std::to_string(value_size));
         CacheHome home;
         home.env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
         disk_cache_instance *cache = disk_cache_open("gpu", driver_id, 0);
         ASSERT_NE(cache, nullptr);
         ASSERT_EQ(cache->type, DISK_CACHE_SINGLE_FILE);
         const std::vector<uint8_t> value = payload_for(3, value_size, 0);
         uint8_t key[32];
         disk_cache_make_key(cache, "k", 1, key);
         store_and_flush(cache, key, value);
         // Stored after the first item has been flushed, so the record of "k" comes first in the
         // data file and the offsets below apply to it.
         uint8_t listed[32];
         disk_cache_make_key(cache, "l", 1, listed);
         uint8_t keys[2][32] = {{1}, {2}};
         disk_cache_item_metadata meta = {DISK_CACHE_ITEM_KEY_LIST, &keys[0][0], 2};
         disk_cache_store(cache, listed, value.data(), value.size(), &meta);
         util_jobqueue_finish(&cache->writer_queue);
         ASSERT_EQ(fetch(cache, key), value);
         ASSERT_EQ(fetch(cache, key), value);
         ASSERT_EQ(fetch(cache, listed), value);

         const std::string data = std::string(cache->path) + "/foz_cache.foz";
         const std::vector<uint8_t> before = read_file(data);
         // The first record follows the 16-byte file header, and its item starts 56 bytes later,
         // at 72. With kDriverId the blob has 79 bytes, padded to 80, and 12 bytes of type, CRC
         // and raw size follow, so the payload starts at 164. With the uncompressed id the blob
         // has 38 bytes, padded to 40, and the payload starts at 124.
         const size_t record = 16, item = record + 56, blob = cache->driver_keys_blob_size;
         const size_t padded = (blob + 3) & ~(size_t)3, payload = item + padded + 12;
         // The "padding" case damages the first byte after the blob, so there has to be at least
         // one byte of padding.
         ASSERT_GT(padded, blob);
         // Reads the item's size from the record's header, low byte first. The payload's end has
         // to come from it, because a second record follows in the file.
         const uint32_t item_size = (uint32_t)before[record + 40] | (uint32_t)before[record + 41] << 8 |
                                    (uint32_t)before[record + 42] << 16 | (uint32_t)before[record + 43] << 24;
         const size_t end = item + item_size;
         // An offset of 0 marks the last case, which is built by hand below; it cannot be a real
         // place, as the records start at 16.
         const struct {
            const char *what;
            size_t at;
         } damages[] = {
            {"record name", record + 2},     {"record CRC", record + 48},        {"blob", item + 5},
            {"padding", item + blob},        {"type", item + padded},           {"item CRC", item + padded + 4},
            {"raw size", item + padded + 8}, {"first payload byte", payload},    {"last payload byte", end - 1},
            {"payload with a matching item CRC", 0},
         };
         for (const auto &d : damages) {
            // Two hits first: a miss makes the next fetch read the record step by step.
            ASSERT_EQ(fetch(cache, key), value) << d.what;
            ASSERT_EQ(fetch(cache, key), value) << d.what;
            std::vector<uint8_t> damaged = before;
            // Flips the lowest bit of one byte and leaves every stored CRC as it was.
            if (d.at) {
               damaged[d.at] ^= 1;
            } else {
               damaged[payload + 1] ^= 1;
               // Recomputes the item's CRC over the changed payload and writes it low byte first
               // just after the type. The item then agrees with itself, and only the record's CRC
               // still shows the change.
               const uint32_t crc = util_crc32(&damaged[payload], end - payload);
               for (int b = 0; b < 4; b++)
                  damaged[item + padded + 4 + b] = (uint8_t)(crc >> (8 * b));
            }
            // The file changes under the open cache, so a hit that trusted an earlier check of
            // this record would wrongly succeed.
            ASSERT_TRUE(write_file(data, damaged));
            EXPECT_TRUE(fetch(cache, key).empty()) << d.what;
            ASSERT_TRUE(write_file(data, before));
            // A miss caused by damage must not make the cache forget the record.
            EXPECT_EQ(fetch(cache, key), value) << d.what << ", undone";
         }
         EXPECT_EQ(fetch(cache, listed), value);
         disk_cache_close(cache);
      }
   }
}

TEST(CacheFront, StatisticsLineCountsCompanionHits)
{
   CacheHome home;
   const std::string log = home.path("stderr.txt");
   // First fill a read-only Fossilize database that the companion will read.
   {
      // A guard of its own keeps the single-file setting to this filling step; the cache opened in
      // the child is meant to use the default back end with a companion.
      EnvGuard env;
      env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
      disk_cache_instance *sf = disk_cache_open("gpu", kDriverId, 0);
      ASSERT_NE(sf, nullptr);
      ASSERT_FALSE(sf->path_init_failed);
      for (uint32_t i = 0; i < 2; i++) {
         uint8_t key[32];
         disk_cache_make_key(sf, &i, sizeof(i), key);
         store_and_flush(sf, key, payload_for(i));
      }
      disk_cache_close(sf);
   }
   // Names the database filled above without its .foz ending. Gpu name, driver id and flags are
   // the same in both opens, so the keys match.
   home.env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS", "foz_cache");
   home.env.set("ZORN_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ", "1");
   home.env.set("ZORN_SHADER_CACHE_SHOW_STATS", "1");
   // The child points its stderr at the log file, which leaves the test process's own stderr
   // untouched.
   const int rc = run_in_child([&] {
      if (!freopen(log.c_str(), "w", stderr))
         return 20;
      disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
      if (!cache || !cache->ro_companion)
         return 21;
      uint8_t key[32];
      for (uint32_t i = 0; i < 2; i++) { // two companion hits
         disk_cache_make_key(cache, &i, sizeof(i), key);
         // Only the counting matters here, so no size is asked for; the size pointer may be null.
         free(disk_cache_fetch(cache, key, nullptr));
      }
      uint32_t own = 7;
      disk_cache_make_key(cache, &own, sizeof(own), key);
      disk_cache_store(cache, key, "abc", 3, nullptr);
      // Without this wait the next fetch could come before the write and count as a miss.
      util_jobqueue_finish(&cache->writer_queue);
      free(disk_cache_fetch(cache, key, nullptr)); // one hit of its own
      for (uint32_t i = 100; i < 102; i++) { // two misses
         disk_cache_make_key(cache, &i, sizeof(i), key);
         free(disk_cache_fetch(cache, key, nullptr));
      }
      disk_cache_close(cache);
      // Flushed after the close, so that all the cache printed is in the log before the parent
      // reads it.
      fflush(stderr);
      return 0;
   });
   ASSERT_EQ(rc, 0);
   const std::vector<uint8_t> bytes = read_file(log);
   const std::string text(bytes.begin(), bytes.end());
   // Two companion hits and one of the cache's own make 3; the keys of 100 and 101 were never
   // stored and make the 2 misses.
   EXPECT_NE(text.find("disk shader cache:  hits = 3, misses = 2"), std::string::npos) << text;
}

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor that opendir
// itself holds. These extras are the same in each call, so only the difference between two counts
// means anything. Without /proc the result is 0.
size_t open_descriptors()
{
   size_t n = 0;
   if (DIR *dir = opendir("/proc/self/fd")) {
      while (readdir(dir))
         n++;
      closedir(dir);
   }
   return n;
}

// A cache disabled after its back end was set up still releases that back end on close: its
// files, and the watcher thread of a dynamic list.
TEST(CacheFront, DisabledCacheReleasesItsBackEnd)
{
   CacheHome home;
   const std::string dir = home.path(std::string("zorn_shader_cache_sf/") + kDriverId + "/gpu");
   // A directory takes the place of the index file, so the open fails at that step, when the back
   // end is already set up.
   ASSERT_EQ(disk_cache_mkdir_checked((dir + "/index").c_str(), true), 0); // cannot be mapped
   ASSERT_TRUE(write_file(home.path("list"), "", 0));
   home.env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
   home.env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST", home.path("list"));
   // Counted after the files are prepared and just before the open, so any difference at the end
   // comes from the cache.
   const size_t before = open_descriptors();
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   EXPECT_TRUE(cache->path_init_failed);
   EXPECT_EQ(cache->type, DISK_CACHE_SINGLE_FILE);
   // The cache counts as disabled and yet its watcher thread runs, so the close below really has
   // something to stop.
   EXPECT_TRUE(cache->foz_db.watcher_running);
   disk_cache_close(cache);
   EXPECT_EQ(open_descriptors(), before);
}

TEST(CacheFront, CloseWaitsForQueuedStores)
{
   CacheHome home;
   disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
   ASSERT_NE(cache, nullptr);
   std::vector<uint8_t> big = payload_for(3, 1 << 20, 0);
   for (uint32_t i = 0; i < 40; i++) {
      uint8_t key[32];
      disk_cache_make_key(cache, &i, sizeof(i), key);
      disk_cache_store(cache, key, big.data(), big.size(), nullptr);
   }
   // No finish of the queue comes first: large stores may still be waiting, and the close has to
   // write them out and not drop them.
   disk_cache_close(cache);
   // A fresh instance, so the values checked below come from what the first one left on disk.
   cache = disk_cache_open("gpu", kDriverId, 0);
   for (uint32_t i = 0; i < 40; i++) {
      uint8_t key[32];
      disk_cache_make_key(cache, &i, sizeof(i), key);
      EXPECT_EQ(fetch(cache, key), big) << i;
   }
   disk_cache_close(cache);
}

} // namespace

// The fuzz targets of the cache readers run over a corpus of valid files and their damaged,
// truncated and random variants; the sanitizers of the build check every access.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cache_fuzz_targets.h"
#include "cache_test_util.h"
#include "util/cache/cache_db.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"
#include "util/cache/foz_db.h"

using namespace cache_test;

namespace {

// Variants of a valid input: truncations, single-byte damage, extreme 32-bit fields.
std::vector<std::vector<uint8_t>> variants(const std::vector<uint8_t> &seed, size_t budget)
{
   std::vector<std::vector<uint8_t>> out;
   const size_t n = seed.size();
   // The stride keeps the number of positions at or below budget, which must not be 0: 5032 bytes
   // with a budget of 300 give a stride of 5032 / 300 + 1 = 17 and so 296 positions.
   const size_t step = n > budget ? n / budget + 1 : 1;
   for (size_t len = 0; len < n; len += step)
      out.emplace_back(seed.begin(), seed.begin() + (long)len);
   for (size_t pos = 0; pos < n; pos += step) {
      for (uint8_t v : {(uint8_t)(seed[pos] ^ 0xff), (uint8_t)0, (uint8_t)0xff}) {
         std::vector<uint8_t> m = seed;
         m[pos] = v;
         out.push_back(std::move(m));
      }
   }
   // Fields are taken at multiples of 4 from the start, and the values sit at the edges of the
   // signed and unsigned 32-bit ranges, where sums of lengths and offsets wrap.
   for (size_t pos = 0; pos + 4 <= n; pos += 4 * step) {
      for (uint32_t v : {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
         std::vector<uint8_t> m = seed;
         memcpy(&m[pos], &v, 4);
         out.push_back(std::move(m));
      }
   }
   return out;
}

std::vector<std::vector<uint8_t>> random_inputs(uint32_t seed, size_t count, size_t max_size)
{
   // The fixed seed gives the same inputs on every run, so a failure repeats; sizes run from 0 to
   // max_size inclusive.
   std::mt19937 rng(seed);
   std::vector<std::vector<uint8_t>> out;
   for (size_t i = 0; i < count; i++) {
      std::vector<uint8_t> v(rng() % (max_size + 1));
      for (uint8_t &b : v)
         b = (uint8_t)rng();
      out.push_back(std::move(v));
   }
   return out;
}

std::vector<uint8_t> encode_item(bool raw, const std::vector<uint8_t> &value, uint32_t keys)
{
   // The item must carry the blob that cache_fuzz_item decodes with, or its variants would stop at
   // the blob comparison. The cache keeps a bare pointer, so blob has to outlive the encoding.
   std::vector<uint8_t> blob = cache_fuzz_item_keys_blob();
   disk_cache_instance cache;
   memset(&cache, 0, sizeof(cache));
   cache.driver_keys_blob = blob.data();
   cache.driver_keys_blob_size = (uint32_t)blob.size();
   cache.compression_disabled = raw;
   std::vector<uint8_t> key_bytes(keys * 32, 0x33);
   disk_cache_write_job job{};
   job.cache = &cache;
   job.data = const_cast<uint8_t *>(value.data());
   job.size = (uint32_t)value.size();
   job.metadata_type = keys ? DISK_CACHE_ITEM_KEY_LIST : DISK_CACHE_ITEM_NONE;
   job.metadata_keys = key_bytes.data();
   job.num_metadata_keys = keys;
   blob_buffer item;
   EXPECT_TRUE(disk_cache_item_encode(&cache, &job, &item));
   std::vector<uint8_t> out(item.data, item.data + item.size);
   free(item.data);
   return out;
}

TEST(CacheFuzzCorpus, Items)
{
   size_t runs = 0;
   for (bool raw : {false, true}) {
      for (size_t size : {0, 1, 300, 5000}) {
         // Only size 1 is odd, so just the one-byte value carries a key list, of two keys or 64
         // bytes.
         const std::vector<uint8_t> item = encode_item(raw, payload_for((uint32_t)size, size, 0), size % 2 ? 2 : 0);
         cache_fuzz_item(item.data(), item.size());
         for (const auto &v : variants(item, 300)) {
            cache_fuzz_item(v.data(), v.size());
            runs++;
         }
      }
   }
   for (const auto &v : random_inputs(1, 300, 200)) {
      cache_fuzz_item(v.data(), v.size());
      runs++;
   }
   // The target returns 0 whatever it reads, so a run fails only by crashing or by a sanitizer
   // report; the floor on runs shows that the corpus was really built.
   EXPECT_GT(runs, 1000u);
}

TEST(CacheFuzzCorpus, FossilizeFiles)
{
   TempDir work;
   EnvGuard env;
   // Needed for the seed database only: cache_fuzz_foz sets the variable itself and unsets it when
   // done.
   env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
   {
      disk_cache_foz_db db;
      ASSERT_TRUE(disk_cache_foz_prepare(&db, work.path().c_str()));
      for (uint32_t i = 0; i < 3; i++) {
         uint8_t key[32] = {(uint8_t)i, 1, 2, 3};
         const std::vector<uint8_t> v = payload_for(i, 10, 40);
         ASSERT_TRUE(disk_cache_foz_write(&db, key, v.data(), (uint32_t)v.size()));
      }
      disk_cache_foz_destroy(&db);
   }
   const std::vector<uint8_t> index = read_file(work / "foz_cache_idx.foz");
   const std::vector<uint8_t> data = read_file(work / "foz_cache.foz");
   TempDir dir;
   size_t runs = 0;
   // One file is damaged while the other stays valid, so that readers can get past the intact one
   // to the damage.
   for (const auto &v : variants(index, 120)) {
      const std::vector<uint8_t> in = cache_fuzz_join(v, data);
      cache_fuzz_foz(dir.path(), in.data(), in.size());
      runs++;
   }
   for (const auto &v : variants(data, 120)) {
      const std::vector<uint8_t> in = cache_fuzz_join(index, v);
      cache_fuzz_foz(dir.path(), in.data(), in.size());
      runs++;
   }
   // These are not joined, so their first 4 bytes act as the index length. That number nearly
   // always exceeds the bytes left, split cuts it down, and the whole rest becomes the index
   // beside an empty data file.
   for (const auto &v : random_inputs(2, 100, 600)) {
      cache_fuzz_foz(dir.path(), v.data(), v.size());
      runs++;
   }
   EXPECT_GT(runs, 500u);
}

TEST(CacheFuzzCorpus, DatabaseFiles)
{
   TempDir work;
   {
      disk_cache_db db;
      ASSERT_TRUE(disk_cache_db_open(&db, work.path().c_str()));
      // Far above what three small records need, unlike the 1024 + size / 2 that cache_fuzz_db
      // sets to provoke compaction.
      disk_cache_db_set_max_size(&db, 1 << 20);
      for (uint32_t i = 0; i < 3; i++) {
         uint8_t key[32] = {(uint8_t)(i + 1), 1, 2, 3};
         const std::vector<uint8_t> v = payload_for(i, 10, 40);
         ASSERT_TRUE(disk_cache_db_write_entry(&db, key, v.data(), (uint32_t)v.size()));
      }
      disk_cache_db_close(&db);
   }
   const std::vector<uint8_t> index = read_file(work / "zorn_cache.idx");
   const std::vector<uint8_t> data = read_file(work / "zorn_cache.db");
   // All inputs share this directory; split opens both files with "wb", so nothing an earlier
   // input left in them remains.
   TempDir dir;
   size_t runs = 0;
   for (const auto &v : variants(index, 120)) {
      const std::vector<uint8_t> in = cache_fuzz_join(v, data);
      cache_fuzz_db(dir.path(), in.data(), in.size());
      runs++;
   }
   for (const auto &v : variants(data, 120)) {
      const std::vector<uint8_t> in = cache_fuzz_join(index, v);
      cache_fuzz_db(dir.path(), in.data(), in.size());
      runs++;
   }
   for (const auto &v : random_inputs(3, 100, 600)) {
      cache_fuzz_db(dir.path(), v.data(), v.size());
      runs++;
   }
   EXPECT_GT(runs, 500u);
}

} // namespace

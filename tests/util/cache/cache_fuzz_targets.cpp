// Fuzz targets of the shader disk cache readers.
#include "cache_fuzz_targets.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "util/cache/cache_db.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"
#include "util/cache/foz_db.h"

namespace {

bool write_all(const std::string &path, const uint8_t *data, size_t size)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return false;
   const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
   return fclose(f) == 0 && ok;
}

// The first 4 bytes give the length of the index part; the rest after it is the data file.
bool split(const uint8_t *data, size_t size, const std::string &index_path,
           const std::string &data_path)
{
   uint32_t n = 0;
   if (size >= 4)
      memcpy(&n, data, 4);
   const uint8_t *rest = size >= 4 ? data + 4 : data;
   const size_t left = size >= 4 ? size - 4 : 0;
   if (n > left)
      n = (uint32_t)left;
   return write_all(index_path, rest, n) && write_all(data_path, rest + n, left - n);
}

// Keys worth looking up: ones built from every 8-byte and 40-character window of the input,
// so that the readers get past their table lookups.
std::vector<std::array<uint8_t, 32>> keys_from(const uint8_t *data, size_t size)
{
   std::vector<std::array<uint8_t, 32>> keys;
   for (size_t off = 0; off + 32 <= size && keys.size() < 24; off += 28) {
      std::array<uint8_t, 32> k;
      memcpy(k.data(), data + off, 32);
      keys.push_back(k);
   }
   std::array<uint8_t, 32> zero{};
   keys.push_back(zero);
   return keys;
}

int hexval(uint8_t c)
{
   if (c >= '0' && c <= '9')
      return c - '0';
   if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
   return -1;
}

// Keys named by the 40-character record names found in the input.
void add_named_keys(std::vector<std::array<uint8_t, 32>> &keys, const uint8_t *data, size_t size)
{
   for (size_t off = 0; off + 40 <= size && keys.size() < 48; off++) {
      std::array<uint8_t, 32> k{};
      bool ok = true;
      for (int i = 0; i < 40 && ok; i++) {
         const int v = hexval(data[off + i]);
         ok = v >= 0;
         if (ok)
            k[i / 2] |= (uint8_t)(v << (i % 2 ? 0 : 4));
      }
      if (ok) {
         keys.push_back(k);
         off += 39;
      }
   }
}

} // namespace

std::vector<uint8_t> cache_fuzz_item_keys_blob()
{
   const char raw[] = "\x01" "drv\0" "gpu\0" "\x04" "\x01\x02\x03\x04\x05\x06\x07\x08";
   return std::vector<uint8_t>(raw, raw + sizeof(raw) - 1);
}

int cache_fuzz_item(const uint8_t *data, size_t size)
{
   std::vector<uint8_t> blob = cache_fuzz_item_keys_blob();
   disk_cache_instance cache;
   memset(&cache, 0, sizeof(cache));
   cache.driver_keys_blob = blob.data();
   cache.driver_keys_blob_size = (uint32_t)blob.size();
   for (bool raw : {false, true}) {
      cache.compression_disabled = raw;
      uint32_t n = 0;
      free(disk_cache_item_decode(&cache, data, size, &n));
   }
   return 0;
}

const std::string &cache_fuzz_scratch_dir()
{
   static const std::string dir = [] {
      // The path outlives the string, so that the directory goes with the process whatever
      // the inputs left in it.
      static char tmpl[] = "/tmp/zorn_cache_fuzz_XXXXXX";
      if (!mkdtemp(tmpl))
         abort();
      atexit([] {
         std::error_code ignored;
         std::filesystem::remove_all(tmpl, ignored);
      });
      return std::string(tmpl);
   }();
   return dir;
}

std::vector<uint8_t> cache_fuzz_join(const std::vector<uint8_t> &index,
                                     const std::vector<uint8_t> &data)
{
   const uint32_t n = (uint32_t)index.size();
   std::vector<uint8_t> out(4 + index.size() + data.size());
   memcpy(out.data(), &n, 4);
   if (!index.empty())
      memcpy(out.data() + 4, index.data(), index.size());
   if (!data.empty())
      memcpy(out.data() + 4 + index.size(), data.data(), data.size());
   return out;
}

int cache_fuzz_foz(const std::string &dir, const uint8_t *data, size_t size)
{
   if (!split(data, size, dir + "/foz_cache_idx.foz", dir + "/foz_cache.foz"))
      return 0;
   setenv("ZORN_DISK_CACHE_SINGLE_FILE", "1", 1);
   disk_cache_foz_db db;
   if (disk_cache_foz_prepare(&db, dir.c_str())) {
      std::vector<std::array<uint8_t, 32>> keys = keys_from(data, size);
      add_named_keys(keys, data, size);
      // Twice: a record read once is read the second time in one go, its size known.
      for (int pass = 0; pass < 2; pass++)
         for (const auto &k : keys) {
            uint32_t n = 0;
            free(disk_cache_foz_read(&db, k.data(), &n));
         }
      uint8_t key[32] = {0x42, 0x17};
      disk_cache_foz_write(&db, key, "fuzz", 4);
      uint32_t n = 0;
      free(disk_cache_foz_read(&db, key, &n));
      disk_cache_foz_destroy(&db);
   }
   // The same records fetched as items of a cache, which decodes a record it read before as it
   // reads it.
   std::vector<uint8_t> blob = cache_fuzz_item_keys_blob();
   disk_cache_instance cache;
   memset(&cache, 0, sizeof(cache));
   cache.driver_keys_blob = blob.data();
   cache.driver_keys_blob_size = (uint32_t)blob.size();
   cache.compression_disabled = size > 0 && (data[size - 1] & 1);
   if (disk_cache_foz_prepare(&cache.foz_db, dir.c_str())) {
      std::vector<std::array<uint8_t, 32>> keys = keys_from(data, size);
      add_named_keys(keys, data, size);
      for (int pass = 0; pass < 2; pass++)
         for (const auto &k : keys) {
            uint32_t n = 0;
            free(disk_cache_foz_fetch(&cache, k.data(), &n));
         }
      disk_cache_foz_destroy(&cache.foz_db);
   }
   unsetenv("ZORN_DISK_CACHE_SINGLE_FILE");
   return 0;
}

int cache_fuzz_db(const std::string &dir, const uint8_t *data, size_t size)
{
   if (!split(data, size, dir + "/zorn_cache.idx", dir + "/zorn_cache.db"))
      return 0;
   disk_cache_db db;
   if (!disk_cache_db_open(&db, dir.c_str()))
      return 0;
   // A small limit, so that the write below often compacts what the input holds.
   disk_cache_db_set_max_size(&db, 1024 + size / 2);
   std::vector<std::array<uint8_t, 32>> keys = keys_from(data, size);
   for (const auto &k : keys) {
      uint32_t n = 0;
      free(disk_cache_db_read_entry(&db, k.data(), &n));
   }
   disk_cache_db_eviction_score(&db);
   uint8_t key[32] = {0x42, 0x17, 0x99};
   disk_cache_db_write_entry(&db, key, "fuzz", 4);
   for (const auto &k : keys) {
      uint32_t n = 0;
      free(disk_cache_db_read_entry(&db, k.data(), &n));
   }
   disk_cache_db_close(&db);
   return 0;
}

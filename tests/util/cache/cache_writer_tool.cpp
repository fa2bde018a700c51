// Writes items into a shader disk cache for readers written elsewhere to check.
//
//   cache_writer_tool <multi-file|single-file|database> <base directory> <count> [raw]
//
// Item i is stored under the key made from its index (4 bytes, little-endian) with a value
// that follows from i. The tool prints the cache directory, the driver-keys blob, and then one
// line per item: its index, its key and its value, in hexadecimal.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cache_writer_values.h"
#include "util/cache/disk_cache.h"

static std::string hex(const uint8_t *p, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   s.reserve(n * 2);
   for (size_t i = 0; i < n; i++) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
   }
   return s;
}

int main(int argc, char **argv)
{
   if (argc < 4) {
      fprintf(stderr, "usage: %s <multi-file|single-file|database> <base dir> <count> [raw]\n",
              argv[0]);
      return 2;
   }
   const std::string type = argv[1];
   setenv("XDG_CACHE_HOME", argv[2], 1);
   unsetenv("ZORN_SHADER_CACHE_DIR");
   unsetenv("ZORN_SHADER_CACHE_DISABLE");
   if (type == "single-file")
      setenv("ZORN_DISK_CACHE_SINGLE_FILE", "1", 1);
   else if (type == "database")
      setenv("ZORN_DISK_CACHE_DATABASE", "1", 1);
   else if (type != "multi-file")
      return 2;
   const bool raw = argc > 4 && strcmp(argv[4], "raw") == 0;
   const char *driver_id =
      raw ? "make_check_uncompressed"
          : "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

   disk_cache_instance *cache = disk_cache_open("tool-gpu", driver_id, 0x1122334455667788ull);
   if (!cache || cache->path_init_failed) {
      fprintf(stderr, "no cache\n");
      return 1;
   }
   printf("dir %s\n", cache->path);
   printf("blob %s\n", hex(cache->driver_keys_blob, cache->driver_keys_blob_size).c_str());
   const uint32_t count = (uint32_t)strtoul(argv[3], nullptr, 10);
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t input[4] = {(uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i >> 16),
                                (uint8_t)(i >> 24)};
      uint8_t key[32];
      disk_cache_make_key(cache, input, sizeof(input), key);
      const std::vector<uint8_t> value = cache_writer_value(i);
      disk_cache_store(cache, key, value.data(), value.size(), nullptr);
      printf("item %u %s %s\n", i, hex(key, 32).c_str(), hex(value.data(), value.size()).c_str());
   }
   disk_cache_close(cache);
   return 0;
}

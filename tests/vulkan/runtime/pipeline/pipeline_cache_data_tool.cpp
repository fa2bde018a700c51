// Writes the data of a pipeline cache holding counted objects and raw entries with keys of
// many lengths to a file, and what it stored as JSON beside it, for the independent reader.
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline_cache_test_kind.h"
#include "runtime_fixture.h"

using namespace pc_test;

// Fills a cache that has an object table and no disk cache behind it with twelve entries, writes
// its data to the first path and a JSON account of the entries to the second. The account is built
// from the inputs while they are stored, never from the cache's output, so the two files can be
// checked against each other. The return value is 2 for wrong arguments and 1 when the data or a
// file cannot be had.
int main(int argc, char **argv)
{
   if (argc != 3) {
      fprintf(stderr, "usage: %s DATA JSON\n", argv[0]);
      return 2;
   }
   device_identity ident;
   test_runtime rt;
   install_identity(rt.pdev.get(), &ident);
   vk_cache_create_params params = {};
   params.force_object_table = true;
   params.skip_disk_cache = true;
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_new(rt.device.get(), &params, nullptr);

   std::string json = "{\"vendor\": " + std::to_string(ident.vendor) + ", \"device\": " +
                      std::to_string(ident.device) + ", \"uuid\": \"";
   for (uint8_t b : ident.uuid) {
      char hex[3];
      snprintf(hex, sizeof(hex), "%02x", b);
      json += hex;
   }
   json += "\", \"records\": [";
   auto hex_of = [](const std::vector<uint8_t> &v) {
      std::string s;
      for (uint8_t b : v) {
         char hex[3];
         snprintf(hex, sizeof(hex), "%02x", b);
         s += hex;
      }
      return s;
   };
   bool first = true;
   for (uint32_t i = 0; i < 12; i++) {
      // The key is as long as its number, so entry 0 has an empty key and entry 11 has eleven
      // times the letter l.
      const std::string key(i, (char)('a' + i));
      std::vector<uint8_t> data;
      int32_t index;
      // Entries 2, 5, 8 and 11 are raw, with 7, 16, 25 and 34 bytes of data and index -1; the
      // other eight are counted objects under index 0.
      if (i % 3 == 2) {
         data.assign(i * 3 + 1, (uint8_t)(0x40 + i));
         index = -1;
         vk_cache_object_release(rt.device.get(),
                                 vk_pipeline_cache_import_entry(cache, key.data(), key.size(), data.data(),
                                                                data.size(), nullptr));
      } else {
         data = counted_payload(1000 + i);
         index = 0;
         vk_cache_object_release(rt.device.get(),
                                 vk_pipeline_cache_add_entry(cache, &counted_new(key, 1000 + i)->base));
      }
      json += std::string(first ? "" : ", ") + "{\"index\": " + std::to_string(index) + ", \"key\": \"" +
              hex_of(std::vector<uint8_t>(key.begin(), key.end())) + "\", \"data\": \"" + hex_of(data) + "\"}";
      first = false;
   }
   json += "]}\n";

   size_t size = 0;
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(cache), &size, nullptr);
   std::vector<uint8_t> out(size);
   if (vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(cache), &size, out.data()) != VK_SUCCESS)
      return 1;
   vk_pipeline_cache_dispose(cache, nullptr);
   FILE *f = fopen(argv[1], "wb");
   FILE *j = fopen(argv[2], "w");
   if (!f || !j)
      return 1;
   fwrite(out.data(), 1, size, f);
   fputs(json.c_str(), j);
   fclose(f);
   fclose(j);
   return 0;
}

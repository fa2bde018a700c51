// Fuzz entry point: pipeline-cache data handed to cache creation, as it comes, with this
// device's header in front, and with that header and every record's checksum made right (so
// that the kinds' readers see every mutation), then written out again and read back. Whatever
// the input, every record the cache writes out is one of the input's records whose checksum was
// right, byte for byte: nothing damaged is loaded, and nothing loaded is altered. Written again
// after some of the loaded keys are taken out, the data holds the records a fresh write of the
// rest gives.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline_cache_test_kind.h"
#include "runtime_fixture.h"

using namespace pc_test;

namespace {

vk_pipeline_cache_obj *create(vk_device_obj *device, const void *data, size_t size)
{
   VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   info.initialDataSize = size;
   info.pInitialData = data;
   vk_cache_create_params params = {};
   params.create_info = &info;
   params.force_object_table = true;
   params.skip_disk_cache = true;
   return vk_pipeline_cache_new(device, &params, nullptr);
}

std::vector<uint8_t> written(vk_pipeline_cache_obj *cache)
{
   size_t size = 0;
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(cache), &size, nullptr);
   std::vector<uint8_t> out(size);
   vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(cache), &size, out.data());
   out.resize(size);
   return out;
}

// Whether every record written out is a record of the input with the right checksum, with its
// key and data and its ops index (which only data loaded raw, under an index that names no
// kind, may have changed: a lookup read it as its kind).
bool only_sound_records(const std::vector<uint8_t> &in, const std::vector<uint8_t> &out)
{
   const auto names_a_kind = [](int32_t index) {
      return index >= 0 && index < (int32_t)(sizeof(import_ops) / sizeof(import_ops[0])) - 1;
   };
   std::vector<record> sound;
   for (const found_record &f : find_records(in))
      if (f.checksum == format_checksum(f.r))
         sound.push_back(f.r);
   for (const found_record &f : find_records(out)) {
      bool known = false;
      for (const record &r : sound)
         known = known || ((r.index == f.r.index || !names_a_kind(r.index)) && r.key == f.r.key &&
                           r.data == f.r.data);
      if (!known)
         return false;
   }
   return true;
}

// The records of written data, sorted; a record cut short (which nothing written may have)
// counts as a record of its own.
std::vector<std::string> record_list(const std::vector<uint8_t> &d)
{
   std::vector<std::string> out;
   if (d.size() < 36)
      return {"no header"};
   const std::vector<found_record> found = find_records(d);
   for (const found_record &f : found)
      out.push_back(std::to_string(f.r.index) + " " + f.r.key + " " +
                    std::string(f.r.data.begin(), f.r.data.end()));
   if (found.size() != read_le32(d, 32))
      out.push_back("cut short");
   std::sort(out.begin(), out.end());
   return out;
}

// Loads the data, looks every stored key up as the counted kind, and checks that what the
// cache writes loads into a cache of the same size; then patches the data of a second load.
void run(vk_device_obj *device, const uint8_t *data, size_t size)
{
   vk_pipeline_cache_obj *cache = create(device, data, size);
   std::vector<std::vector<uint8_t>> keys;
   util_hashset_foreach(cache->objects, e)
   {
      const vk_cache_entry *o = (const vk_cache_entry *)e->key;
      const uint8_t *k = (const uint8_t *)o->key;
      keys.emplace_back(k, k + o->key_size);
   }
   for (const std::vector<uint8_t> &k : keys) {
      vk_cache_entry *o = vk_pipeline_cache_find_entry(cache, k.data(), k.size(), &counted_ops, nullptr);
      if (o)
         vk_cache_object_release(device, o);
   }
   const std::vector<uint8_t> out = written(cache);
   vk_pipeline_cache_obj *again = create(device, out.data(), out.size());
   if (again->objects->entries != cache->objects->entries)
      __builtin_trap();
   if (!only_sound_records(std::vector<uint8_t>(data, data + size), out))
      __builtin_trap();
   vk_pipeline_cache_dispose(again, nullptr);
   vk_pipeline_cache_dispose(cache, nullptr);

   // The data as loaded (raw, of every size), written, then written again after every other key
   // is taken out: the second write (patched, not written whole) holds the records of a fresh
   // write of what is left.
   vk_pipeline_cache_obj *loaded = create(device, data, size);
   written(loaded);
   for (size_t i = 0; i < keys.size(); i += 2)
      vk_pipeline_cache_remove_entry(loaded, keys[i].data(), keys[i].size());
   const std::vector<uint8_t> patched = written(loaded);
   vk_pipeline_cache_obj *fresh = create(device, nullptr, 0);
   const VkPipelineCache src = vk_pipeline_cache_to_handle(loaded);
   vk_generic_MergePipelineCaches(nullptr, vk_pipeline_cache_to_handle(fresh), 1, &src);
   if (record_list(patched) != record_list(written(fresh)))
      __builtin_trap();
   vk_pipeline_cache_dispose(fresh, nullptr);
   vk_pipeline_cache_dispose(loaded, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static device_identity ident;
   static test_runtime *rt = [] {
      auto *r = new test_runtime();
      install_identity(r->pdev.get(), &ident);
      return r;
   }();
   run(rt->device.get(), data, size);
   if (size >= VK_PIPELINE_CACHE_HEADER_SIZE) {
      std::vector<uint8_t> fixed(data, data + size);
      const std::vector<uint8_t> header = ident.header();
      memcpy(fixed.data(), header.data(), header.size());
      run(rt->device.get(), fixed.data(), fixed.size());
      fix_checksums(fixed);
      run(rt->device.get(), fixed.data(), fixed.size());
   }
   return 0;
}

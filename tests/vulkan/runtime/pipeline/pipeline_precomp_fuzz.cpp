// Fuzz entry point: precompiled-shader data as caches and pipeline binaries hand it over; what
// is read is written out again and must give the bytes that were read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static test_runtime *rt = new test_runtime();
   static const uint8_t key[32] = {1};
   blob_cursor cursor;
   blob_cursor_init(&cursor, data, size);
   vk_precomp_shader *p = vk_precomp_shader_read(rt->device.get(), key, 32, &cursor);
   if (!p)
      return 0;
   blob_buffer out;
   blob_buffer_init(&out);
   if (!vk_precomp_shader_serialize(&p->cache, &out))
      __builtin_trap();
   const size_t consumed = (size_t)(cursor.current - cursor.start);
   // The padding before the IR size is written as zeros whatever was read there.
   if (out.size != consumed || memcmp(out.data, data, 32) != 0 ||
       memcmp(out.data + out.size - p->nir.size, data + consumed - p->nir.size, p->nir.size) != 0)
      __builtin_trap();
   free(out.data);
   vk_cache_object_release(rt->device.get(), &p->cache);
   return 0;
}

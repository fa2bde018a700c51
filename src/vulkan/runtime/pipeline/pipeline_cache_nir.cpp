// Shader IR in pipeline caches: stored as raw entries holding the serialized shader, so that
// they travel in the cache data and to the disk cache as those bytes, and read back with the
// IR's reader at each lookup.
#include <cstdlib>

#include "compiler/ir/nir_serialize.h"
#include "util/cache/disk_cache.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_cache_nir.h"

namespace {

// Lines of the messages in the cache's report file.
constexpr int LINE_NIR_SERIALIZE_OOM = 520;
constexpr int LINE_NIR_ENTRY_OOM = 531;

} // namespace

void vk_pipeline_cache_add_nir(vk_pipeline_cache_obj *cache, const void *key, size_t key_size,
                               const nir_shader_ir *shader)
{
   // A cache without an object set only passes entries on to its disk cache: when that keeps
   // nothing either (none, or disabled), the shader would be serialised for nobody.
   if (!cache->objects) {
      const disk_cache_instance *disk = vk_pipeline_cache_disk_cache(cache);
      if (!disk || !disk_cache_takes_stores(disk))
         return;
   }
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, shader, false);
   if (blob.out_of_memory) {
      vk_pipeline_cache_warn(cache, LINE_NIR_SERIALIZE_OOM, "Ran out of memory serializing NIR shader");
      free(blob.data);
      return;
   }
   vk_raw_entry *raw = vk_raw_entry_create(cache->base.device, key, key_size, blob.data, blob.size);
   free(blob.data);
   if (!raw) {
      vk_pipeline_cache_warn(cache, LINE_NIR_ENTRY_OOM, "Ran out of memory creating NIR shader");
      return;
   }
   vk_cache_entry *stored = vk_pipeline_cache_add_entry(cache, &raw->base);
   vk_cache_object_release(cache->base.device, stored);
}

nir_shader_ir *vk_pipeline_cache_find_nir(vk_pipeline_cache_obj *cache, const void *key,
                                          size_t key_size, const nir_compiler_options *options,
                                          bool *cache_hit, void *mem_ctx)
{
   vk_cache_entry *entry =
      vk_pipeline_cache_find_entry(cache, key, key_size, &vk_raw_entry_ops, cache_hit);
   if (!entry)
      return nullptr;
   const vk_raw_entry *raw = (const vk_raw_entry *)entry;
   blob_cursor cursor;
   blob_cursor_init(&cursor, raw->data, raw->data_size);
   nir_shader_ir *shader = nir_deserialize_shader(mem_ctx, options, &cursor);
   vk_cache_object_release(cache->base.device, entry);
   if (cursor.overrun) {
      if (shader)
         memctx_free(shader);
      return nullptr;
   }
   return shader;
}

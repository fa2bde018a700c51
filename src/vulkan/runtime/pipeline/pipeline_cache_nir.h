// Shader IR stored in and found in pipeline caches.
#pragma once

#include <cstddef>

#include "compiler/ir/nir.h"

struct vk_pipeline_cache_obj;

// Stores the serialized shader under the key (failures are logged; nothing is stored then).
void vk_pipeline_cache_add_nir(vk_pipeline_cache_obj *cache, const void *key, size_t key_size,
                               const nir_shader_ir *shader);
// The shader stored under the key, read into a new shader under the memory context, or null
// (also when the stored bytes do not read back). cache_hit may be null.
nir_shader_ir *vk_pipeline_cache_find_nir(vk_pipeline_cache_obj *cache, const void *key,
                                          size_t key_size, const nir_compiler_options *options,
                                          bool *cache_hit, void *mem_ctx);

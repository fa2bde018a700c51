// What the generic pipelines share: the per-stage record, precompiled shaders (a stage in the
// shader IR, kept in pipeline caches and pipeline binaries) with their serialized form, the
// cache kind of compiled shaders, and shader create flags from pipeline create flags.
//
// Serialized precompiled shader (little-endian): stage u32; robustness 20 bytes; tessellation
// info 4 bytes; sampler count N u32; N x 148 bytes of sampler states; zero padding to 8; IR size
// u64; the IR.
#pragma once

#include <cstdint>

#include "util/containers/blob.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"
#include "vulkan/runtime/pipeline/sampler.h"
#include "vulkan/vulkan.h"

struct vk_pipeline_layout_obj;
struct vk_shader_obj;

struct vk_precomp_shader {
   vk_cache_entry cache; // vk_precomp_shader_ops, key at the inline key
   uint8_t key[32];
   uint32_t stage; // IR stage
   vk_robustness_state robustness;
   // Byte 0 tcs_vertices_out; byte 1: bits 0-1 primitive mode, 2-3 spacing, 4 ccw, 5 point mode.
   uint8_t tess[4];
   uint32_t sampler_count;
   vk_sampler_state *samplers; // stored right after the record; null for none
   blob_buffer nir;            // the serialized IR; the object owns its storage
};

extern const vk_cache_entry_ops vk_precomp_shader_ops;

inline vk_precomp_shader *vk_precomp_shader_from_entry(vk_cache_entry *entry)
{
   return reinterpret_cast<vk_precomp_shader *>(entry);
}

bool vk_precomp_shader_serialize(vk_cache_entry *entry, blob_buffer *blob);
vk_cache_entry *vk_precomp_shader_deserialize(vk_pipeline_cache_obj *cache, const void *key,
                                              size_t key_size, blob_cursor *cursor);
void vk_precomp_shader_destroy(vk_device_obj *device, vk_cache_entry *entry);
// Reads a serialized precompiled shader (bounded, the sampler count against the bytes left);
// null on short or malformed data, a key of other than 32 bytes, or no memory.
vk_precomp_shader *vk_precomp_shader_read(vk_device_obj *device, const void *key,
                                          size_t key_size, blob_cursor *cursor);

// The cache kind of compiled shaders (vk_shader_obj through its embedded entry).
extern const vk_cache_entry_ops vk_shader_cache_ops;
// Sets a compiled shader's cache entry up with the 32-byte key.
void vk_shader_cache_entry_setup(vk_shader_obj *shader, const uint8_t key[32]);

// Bits of vk_pipeline_stage_rec::flags.
inline constexpr uint8_t VK_PIPELINE_STAGE_LINKED = 0x1;
inline constexpr uint8_t VK_PIPELINE_STAGE_IMPORTED = 0x2;

// One stage carried through pipeline creation; it owns one reference on each object.
struct vk_pipeline_stage_rec {
   int32_t stage; // IR stage, -1 for none
   uint8_t flags;
   uint8_t precomp_key[32];
   vk_precomp_shader *precomp;
   uint8_t shader_key[32];
   vk_shader_obj *shader;
};

// Copies a record, taking a further reference on each object.
void vk_pipeline_stage_rec_copy(vk_pipeline_stage_rec *dst, const vk_pipeline_stage_rec *src);
// Releases both objects and clears the pointers.
void vk_pipeline_stage_rec_release(vk_device_obj *device, vk_pipeline_stage_rec *rec);
// qsort comparator: vertex, tessellation, geometry, task, mesh, fragment.
int vk_pipeline_stage_rec_compare(const void *a, const void *b);

// The shader create flags a stage of a pipeline is compiled with.
uint32_t vk_shader_flags_from_pipeline(uint64_t pipeline_flags, int32_t stage,
                                       const vk_pipeline_layout_obj *layout);
// The last push-constant range of the layout whose stages hold the stage; null for none.
const VkPushConstantRange *vk_pipeline_stage_push_range(const vk_pipeline_layout_obj *layout,
                                                        int32_t stage);

// Finds the stage's precompiled shader in the cache under the record's precompile key, or
// translates and lowers the stage and stores it; the record takes a reference.
VkResult vk_pipeline_stage_precompile(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                                      uint64_t pipeline_flags, const void *pipeline_chain,
                                      const VkPipelineShaderStageCreateInfo *info,
                                      vk_pipeline_stage_rec *rec);

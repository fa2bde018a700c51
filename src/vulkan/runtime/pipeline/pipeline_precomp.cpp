// Precompiled shaders, the compiled-shader cache kind, stage records and shader flags (see the
// header).
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/nir_serialize.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/pipeline/heap_mapping_lower.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

constexpr uint32_t SAMPLER_STATE_SIZE = sizeof(vk_sampler_state);
static_assert(SAMPLER_STATE_SIZE == 148);

void take_ref(vk_cache_entry *entry)
{
   __atomic_fetch_add(&entry->ref_count, 1, __ATOMIC_RELAXED);
}

// One zero-filled block for the record and its sampler states; null when the count cannot be
// held or memory runs out. The count has been bounded by the bytes it came from.
vk_precomp_shader *precomp_alloc(vk_device_obj *device, uint32_t sampler_count)
{
   const uint64_t size = sizeof(vk_precomp_shader) + (uint64_t)sampler_count * SAMPLER_STATE_SIZE;
   if (size > SIZE_MAX)
      return nullptr;
   auto *p = (vk_precomp_shader *)vk_zalloc(&device->alloc, (size_t)size, 4,
                                            VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!p)
      return nullptr;
   p->sampler_count = sampler_count;
   p->samplers = sampler_count ? reinterpret_cast<vk_sampler_state *>(p + 1) : nullptr;
   return p;
}

void pack_tess(const nir_shader_ir *nir, uint8_t out[4])
{
   const nir_shader_info_tess &t = nir->info.tess;
   out[0] = (uint8_t)t.tcs_vertices_out;
   out[1] = (uint8_t)((t.primitive_mode & 3) | (t.spacing & 3) << 2 | (t.ccw & 1) << 4 |
                      (t.point_mode & 1) << 5);
   out[2] = out[3] = 0;
}

vk_device_obj *shader_device(const vk_shader_obj *shader)
{
   return shader->base.device;
}

} // namespace

// ---- Precompiled shaders -----------------------------------------------------------------------

bool vk_precomp_shader_serialize(vk_cache_entry *entry, blob_buffer *blob)
{
   const vk_precomp_shader *p = vk_precomp_shader_from_entry(entry);
   blob_buffer_append_u32(blob, p->stage);
   blob_buffer_append_bytes(blob, &p->robustness, sizeof(p->robustness));
   blob_buffer_append_bytes(blob, p->tess, sizeof(p->tess));
   blob_buffer_append_u32(blob, p->sampler_count);
   blob_buffer_append_bytes(blob, p->samplers, p->sampler_count * SAMPLER_STATE_SIZE);
   blob_buffer_append_u64(blob, p->nir.size);
   blob_buffer_append_bytes(blob, p->nir.data, p->nir.size);
   return !blob->out_of_memory;
}

vk_precomp_shader *vk_precomp_shader_read(vk_device_obj *device, const void *key, size_t key_size,
                                          blob_cursor *cursor)
{
   // Keys of precompiled shaders are 32 bytes; another size is not one of ours.
   if (key_size != 32)
      return nullptr;
   const uint32_t stage = blob_cursor_u32(cursor);
   vk_robustness_state robustness;
   uint8_t tess[4];
   blob_cursor_copy_out(cursor, &robustness, sizeof(robustness));
   blob_cursor_copy_out(cursor, tess, sizeof(tess));
   const uint32_t count = blob_cursor_u32(cursor);
   // The count is checked against the bytes left before anything is multiplied by it.
   const size_t left =
      !cursor->overrun && cursor->current < cursor->end ? (size_t)(cursor->end - cursor->current) : 0;
   if (cursor->overrun || count > left / SAMPLER_STATE_SIZE)
      return nullptr;
   const void *states = blob_cursor_take(cursor, (size_t)count * SAMPLER_STATE_SIZE);
   const uint64_t nir_size = blob_cursor_u64(cursor);
   if (cursor->overrun || nir_size >> 32)
      return nullptr;
   const void *nir = blob_cursor_take(cursor, (size_t)nir_size);
   if (!nir)
      return nullptr;
   vk_precomp_shader *p = precomp_alloc(device, count);
   if (!p)
      return nullptr;
   memcpy(p->key, key, 32);
   vk_cache_entry_setup(&p->cache, &vk_precomp_shader_ops, p->key, 32);
   p->stage = stage;
   p->robustness = robustness;
   memcpy(p->tess, tess, sizeof(tess));
   if (count)
      memcpy(p->samplers, states, (size_t)count * SAMPLER_STATE_SIZE);
   blob_buffer_init(&p->nir);
   blob_buffer_append_bytes(&p->nir, nir, (uint32_t)nir_size);
   if (p->nir.out_of_memory) {
      vk_precomp_shader_destroy(device, &p->cache);
      return nullptr;
   }
   return p;
}

vk_cache_entry *vk_precomp_shader_deserialize(vk_pipeline_cache_obj *cache, const void *key,
                                              size_t key_size, blob_cursor *cursor)
{
   vk_precomp_shader *p = vk_precomp_shader_read(cache->base.device, key, key_size, cursor);
   return p ? &p->cache : nullptr;
}

void vk_precomp_shader_destroy(vk_device_obj *device, vk_cache_entry *entry)
{
   vk_precomp_shader *p = vk_precomp_shader_from_entry(entry);
   if (!p->nir.fixed)
      free(p->nir.data);
   vk_free(&device->alloc, p);
}

const vk_cache_entry_ops vk_precomp_shader_ops = {
   vk_precomp_shader_serialize,
   vk_precomp_shader_deserialize,
   vk_precomp_shader_destroy,
};

// ---- Compiled shaders in caches ----------------------------------------------------------------

namespace {

bool shader_cache_serialize(vk_cache_entry *entry, blob_buffer *blob)
{
   const vk_shader_obj *shader = vk_shader_from_cache_entry(entry);
   return shader->ops->serialize(shader_device(shader), shader, blob);
}

vk_cache_entry *shader_cache_deserialize(vk_pipeline_cache_obj *cache, const void *key,
                                         size_t key_size, blob_cursor *cursor)
{
   vk_device_obj *device = cache->base.device;
   if (key_size != 32 || !device->shader_ops)
      return nullptr;
   vk_shader_obj *shader = nullptr;
   if (device->shader_ops->deserialize(device, cursor,
                                       device->physical->properties.shaderBinaryVersion,
                                       &device->alloc, &shader) != VK_SUCCESS ||
       !shader)
      return nullptr;
   vk_shader_cache_entry_setup(shader, static_cast<const uint8_t *>(key));
   return &shader->cache;
}

void shader_cache_destroy(vk_device_obj *device, vk_cache_entry *entry)
{
   vk_shader_obj *shader = vk_shader_from_cache_entry(entry);
   shader->ops->destroy(device, shader, &device->alloc);
}

} // namespace

const vk_cache_entry_ops vk_shader_cache_ops = {
   shader_cache_serialize,
   shader_cache_deserialize,
   shader_cache_destroy,
};

void vk_shader_cache_entry_setup(vk_shader_obj *shader, const uint8_t key[32])
{
   memcpy(shader->key, key, 32);
   vk_cache_entry_setup(&shader->cache, &vk_shader_cache_ops, shader->key, 32);
}

// ---- Stage records -----------------------------------------------------------------------------

void vk_pipeline_stage_rec_copy(vk_pipeline_stage_rec *dst, const vk_pipeline_stage_rec *src)
{
   *dst = *src;
   if (dst->precomp)
      take_ref(&dst->precomp->cache);
   if (dst->shader)
      take_ref(&dst->shader->cache);
}

void vk_pipeline_stage_rec_release(vk_device_obj *device, vk_pipeline_stage_rec *rec)
{
   if (rec->precomp)
      vk_cache_object_release(device, &rec->precomp->cache);
   if (rec->shader)
      vk_cache_object_release(device, &rec->shader->cache);
   rec->precomp = nullptr;
   rec->shader = nullptr;
}

int vk_pipeline_stage_rec_compare(const void *a, const void *b)
{
   return vk_stage_order_compare(static_cast<const vk_pipeline_stage_rec *>(a)->stage,
                                 static_cast<const vk_pipeline_stage_rec *>(b)->stage);
}

uint32_t vk_shader_flags_from_pipeline(uint64_t f, int32_t stage, const vk_pipeline_layout_obj *layout)
{
   uint32_t flags = 0;
   if (f & VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR)
      flags |= 0x1000;
   if (f & (1ull << 38))
      flags |= VK_SHADER_CREATE_INDIRECT_BINDABLE_BIT_EXT;
   if (f & (1ull << 36))
      flags |= 0x400;
   if (stage == ZORN_SHADER_FRAGMENT) {
      if (f & (1ull << 21))
         flags |= VK_SHADER_CREATE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_EXT;
      if (f & (1ull << 22))
         flags |= VK_SHADER_CREATE_FRAGMENT_DENSITY_MAP_ATTACHMENT_BIT_EXT;
   }
   if (stage == ZORN_SHADER_COMPUTE) {
      if (f & VK_PIPELINE_CREATE_DISPATCH_BASE_BIT)
         flags |= VK_SHADER_CREATE_DISPATCH_BASE_BIT_EXT;
      if (f & (1ull << 41))
         flags |= 0x2000;
   } else if (layout && (layout->flags & VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT)) {
      flags |= 0x40000;
   }
   return flags;
}

const VkPushConstantRange *vk_pipeline_stage_push_range(const vk_pipeline_layout_obj *layout,
                                                        int32_t stage)
{
   if (!layout || stage < 0)
      return nullptr;
   const VkPushConstantRange *found = nullptr;
   const uint32_t n = layout->push_range_count < VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES
                         ? layout->push_range_count
                         : VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES;
   for (uint32_t i = 0; i < n; i++)
      if (layout->push_ranges[i].stageFlags & (1u << stage))
         found = &layout->push_ranges[i];
   return found;
}

// ---- Precompiling a stage ----------------------------------------------------------------------

VkResult vk_pipeline_stage_precompile(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                                      uint64_t pipeline_flags, const void *pipeline_chain,
                                      const VkPipelineShaderStageCreateInfo *info,
                                      vk_pipeline_stage_rec *rec)
{
   if (cache) {
      if (vk_cache_entry *found = vk_pipeline_cache_find_entry(cache, rec->precomp_key, 32,
                                                               &vk_precomp_shader_ops, nullptr)) {
         rec->precomp = vk_precomp_shader_from_entry(found);
         return VK_SUCCESS;
      }
   }
   if (pipeline_flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT)
      return VK_PIPELINE_COMPILE_REQUIRED;
   const vk_device_shader_ops *ops = device->shader_ops;
   if (!ops)
      return vk_report_result_error(device, VK_ERROR_FEATURE_NOT_PRESENT, VK_PIPELINE_REPORT_FILE,
                                    980, "the device has no shader operations");

   vk_robustness_state defaults, robustness;
   vk_device_robustness_defaults(device, &defaults);
   vk_stage_robustness_resolve(&defaults, &robustness, pipeline_chain, info->pNext);
   const nir_compiler_options *nir_options = ops->nir_options(device->physical, rec->stage, &robustness);
   const spirv_to_nir_options spirv_options = ops->spirv_options(device->physical, rec->stage, &robustness);
   nir_shader_ir *nir = nullptr;
   VkResult r = vk_stage_to_nir(device, pipeline_flags, info, &spirv_options, nir_options, nullptr, &nir);
   if (r != VK_SUCCESS)
      return r;
   if (ops->preprocess)
      ops->preprocess(device->physical, nir, &robustness);
   const auto *mapping = vk_chain_find<VkShaderDescriptorSetAndBindingMappingInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_SHADER_DESCRIPTOR_SET_AND_BINDING_MAPPING_INFO_EXT);
   vk_embedded_sampler_list samplers = {};
   if (vk_lower_descriptor_heap_mappings(nir, mapping, nullptr, &samplers)) {
      nir_pass_remove_unused_variables(nir, nir_var_uniform | nir_var_image, nullptr);
      nir_pass_remove_dead_code(nir);
   }

   vk_precomp_shader *p = nullptr;
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, nir, false);
   if (!blob.out_of_memory)
      p = precomp_alloc(device, samplers.count);
   if (p) {
      memcpy(p->key, rec->precomp_key, 32);
      vk_cache_entry_setup(&p->cache, &vk_precomp_shader_ops, p->key, 32);
      p->stage = nir->info.stage;
      p->robustness = robustness;
      pack_tess(nir, p->tess);
      if (samplers.count)
         memcpy(p->samplers, samplers.samplers, (size_t)samplers.count * SAMPLER_STATE_SIZE);
      p->nir = blob;
   } else {
      free(blob.data);
   }
   free(samplers.samplers);
   memctx_free(nir);
   if (!p)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    984, nullptr);
   rec->precomp = cache ? vk_precomp_shader_from_entry(vk_pipeline_cache_add_entry(cache, &p->cache)) : p;
   return VK_SUCCESS;
}

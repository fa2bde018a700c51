// Generic compute pipelines (see the header).
#include "vulkan/runtime/pipeline/pipeline_compute.h"

#include <cstring>

#include "util/os/os_time.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"
#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

// Fixed numbers passed as the line of an error report, next to VK_PIPELINE_REPORT_FILE; they do
// not follow the lines of this file.
constexpr int LINE_ALLOC = 2572;
constexpr int LINE_READ_BACK = 2425;
// This is 0x20, the same bit as VK_SHADER_STAGE_COMPUTE_BIT. It serves both as the pipeline's
// stage mask and as the compute bit in a command buffer's bound_stages.
constexpr uint32_t COMPUTE_BIT = 1u << ZORN_SHADER_COMPUTE;

// The cast holds because base is the first member of vk_compute_pipeline_obj; the pipeline must be
// one made by vk_compute_pipeline_create.
vk_compute_pipeline_obj *compute_of(vk_pipeline_obj *pipeline)
{
   return reinterpret_cast<vk_compute_pipeline_obj *>(pipeline);
}

// Compiles the stage from its precompiled shader and stores the shader under its key.
VkResult compile_stage(vk_device_obj *device, vk_pipeline_cache_obj *cache, uint64_t flags,
                       const vk_pipeline_layout_obj *layout, vk_pipeline_stage_rec *rec)
{
   vk_shader_compile_info ci;
   // Without a layout the shader is compiled with 0 descriptor sets. A false return is reported as
   // running out of host memory.
   if (!vk_pipeline_compile_info_init(
          device, &ci, rec->precomp, vk_shader_flags_from_pipeline(flags, ZORN_SHADER_COMPUTE, layout),
          layout ? layout->set_count : 0, layout ? layout->set_layouts : nullptr,
          vk_pipeline_stage_push_range(layout, ZORN_SHADER_COMPUTE)))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    LINE_READ_BACK, nullptr);
   vk_shader_obj *shader = nullptr;
   const VkResult r = vk_shader_compile(device, 1, &ci, nullptr, &device->enabled_features,
                                        &device->alloc, &shader);
   if (r != VK_SUCCESS)
      return r;
   // The key has to be in the shader before it goes into the cache. With a cache the record takes
   // the entry that the add call returns, not the pointer just compiled; without one it takes the
   // compiled shader directly.
   vk_shader_cache_entry_setup(shader, rec->shader_key);
   rec->shader = cache ? vk_shader_from_cache_entry(vk_pipeline_cache_add_entry(cache, &shader->cache))
                       : shader;
   return VK_SUCCESS;
}

// The stage's shader: from the first binary, else the cache under its key, else compiled.
VkResult build_stage(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                     const VkComputePipelineCreateInfo *info, uint64_t flags,
                     const VkPipelineBinaryInfoKHR *binaries, vk_pipeline_stage_rec *rec, bool *hit)
{
   // One shader makes up the whole pipeline, so the first binary is enough. Nothing is looked up
   // or compiled on this path, and *hit stays as the caller set it.
   if (binaries)
      return vk_pipeline_stage_from_binary(
         device, rec, vk_pipeline_binary_from_handle(binaries->pPipelineBinaries[0]));
   VkResult r = vk_pipeline_stage_precompile(device, cache, flags, info->pNext, &info->stage, rec);
   if (r != VK_SUCCESS)
      return r;
   // shader_key was filled by vk_compute_stage_keys before this call. A miss leaves rec->shader
   // null, as does having no cache, and control goes on to the compile.
   if (cache)
      rec->shader = vk_shader_from_cache_entry(
         vk_pipeline_cache_find_entry(cache, rec->shader_key, 32, &vk_shader_cache_ops, hit));
   if (rec->shader)
      return VK_SUCCESS;
   // Tested after the lookup, so a pipeline whose shader is cached still succeeds with this flag.
   // The code returned is not VK_SUCCESS, so the caller undoes the creation as it does for an
   // error.
   if (flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT)
      return VK_PIPELINE_COMPILE_REQUIRED;
   return compile_stage(device, cache, flags, vk_pipeline_layout_of(info->layout), rec);
}

} // namespace

// Works in two steps: the precompile key hashes the flags, the stage's create info and the
// resolved robustness, and the shader key then hashes that key together with the shader flags, the
// device's state hash and the layout. A change that alters the first key therefore alters the
// second, while a different layout can change the shader key alone.
void vk_compute_stage_keys(vk_pipeline_stage_rec *rec, vk_device_obj *device,
                           const VkComputePipelineCreateInfo *info)
{
   *rec = {};
   rec->stage = ZORN_SHADER_COMPUTE;
   if (vk_pipeline_binary_info(info->pNext))
      return;
   const uint64_t flags = vk_pipeline_create_flags(info->pNext, info->flags);
   vk_robustness_state defaults, robustness;
   vk_device_robustness_defaults(device, &defaults);
   vk_stage_robustness_resolve(&defaults, &robustness, info->pNext, info->stage.pNext);
   vk_stage_hash(flags, &info->stage, &robustness, rec->precomp_key);

   const vk_pipeline_layout_obj *layout = vk_pipeline_layout_of(info->layout);
   const uint32_t stage = ZORN_SHADER_COMPUTE;
   const uint32_t shader_flags = vk_shader_flags_from_pipeline(flags, ZORN_SHADER_COMPUTE, layout);
   // Stays all zeros when the device has no shader_ops, so the hash below covers the same number
   // of bytes either way.
   uint8_t state[32] = {};
   if (device->shader_ops)
      device->shader_ops->hash_state(device->physical, nullptr, &device->enabled_features,
                                     COMPUTE_BIT, state);
   blake3_hasher h;
   // Ahead of the layout the hash takes 4 + 32 + 4 + 32 = 72 bytes. Order and widths are part of
   // the key: changing either makes shaders stored under earlier keys unreachable.
   blake3_hasher_init(&h);
   blake3_hasher_update(&h, &stage, 4);
   blake3_hasher_update(&h, rec->precomp_key, 32);
   blake3_hasher_update(&h, &shader_flags, 4);
   blake3_hasher_update(&h, state, 32);
   vk_pipeline_hash_layout(&h, layout, ZORN_SHADER_COMPUTE);
   blake3_hasher_finalize(&h, rec->shader_key, 32);
}

VkResult vk_compute_pipeline_create(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                                    const VkComputePipelineCreateInfo *info,
                                    const VkAllocationCallbacks *alloc, VkPipeline *out)
{
   // Read before the keys are computed, so the duration in the feedback covers them too.
   const uint64_t start = (uint64_t)util_time_now_ns();
   vk_pipeline_stage_rec rec;
   // The keys must be in place before build_stage, which looks the shader up by them.
   vk_compute_stage_keys(&rec, device, info);
   const uint64_t flags = vk_pipeline_create_flags(info->pNext, info->flags);
   const VkPipelineBinaryInfoKHR *binaries = vk_pipeline_binary_info(info->pNext);

   auto *p = (vk_compute_pipeline_obj *)vk_obj_new_zeroed(device, alloc, sizeof(vk_compute_pipeline_obj),
                                                          VK_OBJECT_TYPE_PIPELINE);
   if (!p)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    LINE_ALLOC, nullptr);
   p->base.ops = &vk_compute_pipeline_ops;
   p->base.bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
   vk_pipeline_set_flags(&p->base, flags);
   p->base.stages = COMPUTE_BIT;

   bool hit = false;
   const VkResult r = build_stage(device, cache, info, flags, binaries, &rec, &hit);
   // p->stage is still zeroed here, so the object holds no references and can simply be deleted;
   // whatever build_stage obtained sits in rec and is released separately.
   if (r != VK_SUCCESS) {
      vk_obj_delete(device, alloc, p);
      vk_pipeline_stage_rec_release(device, &rec);
      return r;
   }
   // The pipeline gets its own copy of the record, and the temporary one is released on success as
   // well as on failure.
   vk_pipeline_stage_rec_copy(&p->stage, &rec);
   vk_pipeline_stage_rec_release(device, &rec);

   vk_pipeline_feedback fb = {VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, vk_pipeline_elapsed_ns(start)};
   // A hit in the device's default cache is not reported, because the flag speaks of the cache the
   // application passed in.
   if (hit && cache != device->default_pipeline_cache)
      fb.flags |= VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
   // The pipeline has a single stage, so the same feedback serves for both. The lambda captures
   // nothing and gets fb through the user pointer.
   vk_pipeline_feedback_write(
      info->pNext, fb, [](const void *u, uint32_t) { return *(const vk_pipeline_feedback *)u; }, &fb, 1);
   p->base.base.client_visible = 1;
   *out = vk_pipeline_to_handle(&p->base);
   return VK_SUCCESS;
}

void vk_compute_pipeline_destroy(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                 const VkAllocationCallbacks *alloc)
{
   // The stage record lives inside the object, so its references are dropped before the memory
   // goes.
   vk_pipeline_stage_rec_release(device, &compute_of(pipeline)->stage);
   vk_obj_delete(device, alloc, pipeline);
}

VkResult vk_compute_pipeline_get_exec_properties(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                                 uint32_t *count,
                                                 VkPipelineExecutablePropertiesKHR *props)
{
   // A created pipeline is expected to hold a shader. Since it is the only one, its answers are
   // the pipeline's answers and executable indices pass through unchanged here and in the two
   // queries below.
   const vk_shader_obj *s = compute_of(pipeline)->stage.shader;
   return s->ops->get_executable_properties(device, s, count, props);
}

VkResult vk_compute_pipeline_get_exec_statistics(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                                 uint32_t executable, uint32_t *count,
                                                 VkPipelineExecutableStatisticKHR *stats)
{
   const vk_shader_obj *s = compute_of(pipeline)->stage.shader;
   return s->ops->get_executable_statistics(device, s, executable, count, stats);
}

VkResult vk_compute_pipeline_get_internal_reprs(
   vk_device_obj *device, vk_pipeline_obj *pipeline, uint32_t executable, uint32_t *count,
   VkPipelineExecutableInternalRepresentationKHR *reprs)
{
   const vk_shader_obj *s = compute_of(pipeline)->stage.shader;
   return s->ops->get_internal_representations(device, s, executable, count, reprs);
}

// A null pipeline unbinds compute: the bit is cleared and a null shader is bound for the stage, so
// the driver's callback runs in both cases.
void vk_compute_pipeline_bind(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline)
{
   if (pipeline)
      cmd->bound_stages |= COMPUTE_BIT;
   else
      cmd->bound_stages &= ~COMPUTE_BIT;
   const int32_t stage = ZORN_SHADER_COMPUTE;
   vk_shader_obj *shader = pipeline ? compute_of(pipeline)->stage.shader : nullptr;
   cmd->base.device->shader_ops->bind_shaders(cmd, 1, &stage, &shader);
}

// The stage argument is ignored, as there is one shader to return.
vk_shader_obj *vk_compute_pipeline_get_shader(vk_pipeline_obj *pipeline, int32_t)
{
   return compute_of(pipeline)->stage.shader;
}

// Initialised by position, so the order must match the members of vk_pipeline_ops. The extern
// declaration in the header gives this const object external linkage.
const vk_pipeline_ops vk_compute_pipeline_ops = {
   vk_compute_pipeline_destroy,
   vk_compute_pipeline_get_exec_properties,
   vk_compute_pipeline_get_exec_statistics,
   vk_compute_pipeline_get_internal_reprs,
   vk_compute_pipeline_bind,
   vk_compute_pipeline_get_shader,
};

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateComputePipelines(
   VkDevice _device, VkPipelineCache pipelineCache, uint32_t createInfoCount,
   const VkComputePipelineCreateInfo *pCreateInfos, const VkAllocationCallbacks *pAllocator,
   VkPipeline *pPipelines)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   // The default cache may itself be null; creation then compiles without looking up or storing
   // the shader.
   vk_pipeline_cache_obj *cache = pipelineCache ? vk_pipeline_cache_from_handle(pipelineCache)
                                                : device->default_pipeline_cache;
   return vk_pipeline_create_all(createInfoCount, pCreateInfos, pPipelines,
                                 [&](const VkComputePipelineCreateInfo *info, VkPipeline *out) {
                                    return vk_compute_pipeline_create(device, cache, info,
                                                                      pAllocator, out);
                                 });
}

// Generic ray-tracing pipelines (see the header).
#include "vulkan/runtime/pipeline/pipeline_rt.h"

#include <cstring>

#include "util/mem/memctx.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_exec.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"
#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

constexpr int LINE_COMPILE_INFO_ALLOC = 3053;
constexpr int LINE_PIPELINE_ALLOC = 3566;
constexpr int LINE_READ_BACK = 3235;
constexpr int LINE_LINKED_READ_BACK = 3380;
constexpr uint32_t RT_STAGE_BITS = 0x3f00;
constexpr uint32_t NO_INDEX = VK_SHADER_UNUSED_KHR;

vk_rt_pipeline_obj *rt_of(vk_pipeline_obj *pipeline)
{
   return reinterpret_cast<vk_rt_pipeline_obj *>(pipeline);
}

void take_ref(vk_shader_obj *shader)
{
   if (shader)
      __atomic_fetch_add(&shader->cache.ref_count, 1, __ATOMIC_RELAXED);
}

void release(vk_device_obj *device, vk_shader_obj *shader)
{
   if (shader)
      vk_cache_object_release(device, &shader->cache);
}

uint32_t library_count(const VkRayTracingPipelineCreateInfoKHR *info)
{
   return info->pLibraryInfo ? info->pLibraryInfo->libraryCount : 0;
}

vk_rt_pipeline_obj *library_at(const VkRayTracingPipelineCreateInfoKHR *info, uint32_t i)
{
   return rt_of(vk_pipeline_from_handle(info->pLibraryInfo->pLibraries[i]));
}

// The shader key over one or more precompile keys.
void shader_key(uint64_t flags, const vk_pipeline_layout_obj *layout, int32_t stage,
                const uint8_t *const *precomp_keys, uint32_t key_count, uint8_t out[32])
{
   const uint32_t shader_flags = vk_shader_flags_from_pipeline(flags, stage, layout);
   const uint64_t rt_flags = vk_rt_pipeline_shader_flags(flags);
   blake3_hasher h;
   blake3_hasher_init(&h);
   blake3_hasher_update(&h, &stage, 4);
   blake3_hasher_update(&h, &shader_flags, 4);
   blake3_hasher_update(&h, &rt_flags, 8);
   vk_pipeline_hash_layout(&h, layout, stage);
   for (uint32_t i = 0; i < key_count; i++)
      blake3_hasher_update(&h, precomp_keys[i], 32);
   blake3_hasher_finalize(&h, out, 32);
}

// A record of a library's entry: its shader (a further reference) keyed by its cache key.
void library_rec(vk_pipeline_stage_rec *rec, const vk_rt_stage_entry *e)
{
   *rec = {};
   rec->stage = e->shader ? e->shader->stage : -1;
   rec->flags = (uint8_t)((e->flags & VK_RT_ENTRY_LINKED) | VK_PIPELINE_STAGE_IMPORTED);
   rec->shader = e->shader;
   take_ref(rec->shader);
   if (e->shader)
      memcpy(rec->shader_key, e->shader->key, 32);
}

// The stage records a group lists, in the order the group type gives. Only indices of stages
// that exist count: VK_SHADER_UNUSED_KHR (or any index past the stages) names none.
uint32_t group_stage_indices(const VkRayTracingShaderGroupCreateInfoKHR *g, uint32_t stage_count,
                             uint32_t out[3])
{
   uint32_t candidates[3] = {NO_INDEX, NO_INDEX, NO_INDEX};
   switch (g->type) {
   case VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR:
      candidates[0] = g->anyHitShader;
      candidates[1] = g->closestHitShader;
      break;
   case VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR:
      candidates[0] = g->closestHitShader;
      candidates[1] = g->anyHitShader;
      candidates[2] = g->intersectionShader;
      break;
   case VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR:
      candidates[0] = g->generalShader;
      break;
   default:
      break;
   }
   uint32_t n = 0;
   for (uint32_t c : candidates)
      if (c < stage_count)
         out[n++] = c;
   return n;
}

VkResult report(vk_device_obj *device, VkResult result, int line, const char *message = nullptr)
{
   if (message)
      return vk_report_result_error(device, result, VK_PIPELINE_REPORT_FILE, line, "%s", message);
   return vk_report_result_error(device, result, VK_PIPELINE_REPORT_FILE, line, nullptr);
}

} // namespace

uint64_t vk_rt_pipeline_shader_flags(uint64_t f)
{
   return (f & 0x1bf000ull) | (f & (0x22ull << 32));
}

void vk_rt_stage_shader_key(uint64_t flags, const vk_pipeline_layout_obj *layout,
                            vk_pipeline_stage_rec *rec)
{
   const uint8_t *key = rec->precomp_key;
   shader_key(flags, layout, rec->stage, &key, 1, rec->shader_key);
}

void vk_rt_group_linked_keys(uint64_t flags, const VkPipelineBinaryInfoKHR *binaries,
                             const vk_pipeline_layout_obj *layout, vk_pipeline_stage_rec *recs,
                             uint32_t count, uint32_t link_mask)
{
   const uint8_t *keys[3];
   uint32_t n = 0;
   for (uint32_t i = 0; i < count && i < 3; i++) {
      if (recs[i].stage < 0 || !(link_mask & (1u << recs[i].stage)))
         continue;
      recs[i].flags |= VK_PIPELINE_STAGE_LINKED;
      keys[n++] = recs[i].precomp_key;
   }
   if (binaries)
      return;
   for (uint32_t i = 0; i < count && i < 3; i++)
      if (recs[i].flags & VK_PIPELINE_STAGE_LINKED)
         shader_key(flags, layout, recs[i].stage, keys, n, recs[i].shader_key);
}

VkResult vk_rt_compile_info_build(vk_rt_compile_info *ci, vk_device_obj *device,
                                  const VkRayTracingPipelineCreateInfoKHR *info,
                                  const VkAllocationCallbacks *alloc)
{
   *ci = {};
   uint64_t stages = info->stageCount, groups = info->groupCount;
   for (uint32_t l = 0; l < library_count(info); l++) {
      stages += library_at(info, l)->stage_count;
      groups += library_at(info, l)->group_count;
   }
   const uint64_t size = stages * sizeof(vk_pipeline_stage_rec) + groups * sizeof(vk_rt_group_rec);
   void *block = size > SIZE_MAX || stages > UINT32_MAX || groups > UINT32_MAX
                    ? nullptr
                    : vk_zalloc(alloc ? alloc : &device->alloc, size ? (size_t)size : 1,
                                alignof(vk_rt_group_rec), VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!block)
      return report(device, VK_ERROR_OUT_OF_HOST_MEMORY, LINE_COMPILE_INFO_ALLOC);
   ci->stages = static_cast<vk_pipeline_stage_rec *>(block);
   ci->groups = reinterpret_cast<vk_rt_group_rec *>(ci->stages + stages);
   ci->stage_count = (uint32_t)stages;
   ci->group_count = (uint32_t)groups;

   const uint64_t flags = vk_pipeline_create_flags(info->pNext, info->flags);
   const VkPipelineBinaryInfoKHR *binaries = vk_pipeline_binary_info(info->pNext);
   const vk_pipeline_layout_obj *layout = vk_pipeline_layout_of(info->layout);
   vk_robustness_state defaults;
   vk_device_robustness_defaults(device, &defaults);
   for (uint32_t i = 0; i < info->stageCount; i++) {
      vk_pipeline_stage_rec *rec = &ci->stages[i];
      const VkPipelineShaderStageCreateInfo *s = &info->pStages[i];
      rec->stage = vk_pipeline_ir_stage(s->stage);
      if (binaries)
         continue;
      vk_robustness_state robustness;
      vk_stage_robustness_resolve(&defaults, &robustness, info->pNext, s->pNext);
      vk_stage_hash(flags, s, &robustness, rec->precomp_key);
      vk_rt_stage_shader_key(flags, layout, rec);
   }

   const vk_device_shader_ops *ops = device->shader_ops;
   for (uint32_t g = 0; g < info->groupCount; g++) {
      vk_rt_group_rec *gr = &ci->groups[g];
      gr->type = info->pGroups[g].type;
      gr->rec_count = group_stage_indices(&info->pGroups[g], ci->stage_count, gr->stage_indices);
      uint32_t group_stages = 0;
      for (uint32_t k = 0; k < gr->rec_count; k++) {
         vk_pipeline_stage_rec_copy(&gr->recs[k], &ci->stages[gr->stage_indices[k]]);
         if (gr->recs[k].stage >= 0)
            group_stages |= 1u << gr->recs[k].stage;
      }
      const uint32_t link_mask = ops && ops->rt_link_mask ? ops->rt_link_mask(device->physical, group_stages) : 0;
      vk_rt_group_linked_keys(flags, binaries, layout, gr->recs, gr->rec_count, link_mask);
   }

   uint32_t next_stage = info->stageCount, next_group = info->groupCount;
   for (uint32_t l = 0; l < library_count(info); l++) {
      const vk_rt_pipeline_obj *lib = library_at(info, l);
      for (uint32_t i = 0; i < lib->stage_count; i++)
         library_rec(&ci->stages[next_stage++], &lib->stages[i]);
      for (uint32_t g = 0; g < lib->group_count; g++) {
         const vk_rt_group *src = &lib->groups[g];
         vk_rt_group_rec *gr = &ci->groups[next_group++];
         gr->type = src->type;
         gr->rec_count = src->shader_count < 3 ? src->shader_count : 3;
         for (uint32_t k = 0; k < gr->rec_count; k++)
            library_rec(&gr->recs[k], &src->stages[k]);
      }
   }
   return VK_SUCCESS;
}

void vk_rt_compile_info_finish(vk_rt_compile_info *ci, vk_device_obj *device,
                               const VkAllocationCallbacks *alloc)
{
   if (!ci->stages)
      return;
   for (uint32_t i = 0; i < ci->stage_count; i++)
      vk_pipeline_stage_rec_release(device, &ci->stages[i]);
   for (uint32_t g = 0; g < ci->group_count; g++)
      for (uint32_t k = 0; k < ci->groups[g].rec_count; k++)
         vk_pipeline_stage_rec_release(device, &ci->groups[g].recs[k]);
   vk_free(alloc ? alloc : &device->alloc, ci->stages);
   *ci = {};
}

uint32_t vk_rt_default_stack_size(const vk_rt_stage_stacks *s, uint32_t depth)
{
   const uint32_t miss_or_hit = s->miss > s->closest_hit ? s->miss : s->closest_hit;
   uint32_t size = s->raygen + 2 * s->callable;
   if (depth > 0) {
      const uint32_t any = s->any_hit + s->intersection;
      size += any > miss_or_hit ? any : miss_or_hit;
      size += (depth - 1) * miss_or_hit;
   }
   return size;
}

// ---- Creation ------------------------------------------------------------------------------------

namespace {

// One creation in progress.
struct rt_build {
   vk_device_obj *device;
   vk_pipeline_cache_obj *cache;
   const VkRayTracingPipelineCreateInfoKHR *info;
   uint64_t flags;
   const vk_pipeline_layout_obj *layout;
   const VkPipelineBinaryInfoKHR *binaries;
   uint32_t next_binary;
   bool all_hit;
   vk_rt_compile_info ci;
   vk_rt_pipeline_obj *p;
};

VkResult take_binary(rt_build *b, vk_pipeline_stage_rec *rec)
{
   // Binaries are taken by position; too few of them cannot be read past.
   if (b->next_binary >= b->binaries->binaryCount)
      return report(b->device, VK_ERROR_UNKNOWN, __LINE__, "too few pipeline binaries");
   return vk_pipeline_stage_from_binary(
      b->device, rec, vk_pipeline_binary_from_handle(b->binaries->pPipelineBinaries[b->next_binary++]));
}

void compile_info_for(rt_build *b, vk_shader_compile_info *ci, const vk_precomp_shader *precomp,
                      bool *ok)
{
   const int32_t stage = (int32_t)precomp->stage;
   *ok = vk_pipeline_compile_info_init(
      b->device, ci, precomp, vk_shader_flags_from_pipeline(b->flags, stage, b->layout),
      b->layout ? b->layout->set_count : 0, b->layout ? b->layout->set_layouts : nullptr,
      vk_pipeline_stage_push_range(b->layout, stage));
   ci->rt_flags = vk_rt_pipeline_shader_flags(b->flags);
}

// Compiles the shaders of the precompiled stages together and stores each under its key.
VkResult compile_and_store(rt_build *b, uint32_t n, const vk_precomp_shader *const *precomps,
                           vk_pipeline_stage_rec *const *recs, int read_back_line)
{
   vk_shader_compile_info infos[3];
   for (uint32_t i = 0; i < n; i++) {
      bool ok;
      compile_info_for(b, &infos[i], precomps[i], &ok);
      if (!ok) {
         for (uint32_t j = 0; j < i; j++)
            memctx_free(infos[j].nir);
         return report(b->device, VK_ERROR_OUT_OF_HOST_MEMORY, read_back_line);
      }
   }
   vk_shader_obj *shaders[3] = {};
   const VkResult r = vk_shader_compile(b->device, n, infos, nullptr, &b->device->enabled_features,
                                        &b->device->alloc, shaders);
   if (r != VK_SUCCESS)
      return r;
   for (uint32_t i = 0; i < n; i++) {
      vk_shader_cache_entry_setup(shaders[i], recs[i]->shader_key);
      recs[i]->shader = b->cache ? vk_shader_from_cache_entry(
                                      vk_pipeline_cache_add_entry(b->cache, &shaders[i]->cache))
                                 : shaders[i];
   }
   return VK_SUCCESS;
}

// An own stage: from the next binary, the cache, or compiled.
VkResult build_stage(rt_build *b, uint32_t i, vk_pipeline_feedback *fb)
{
   const uint64_t start = (uint64_t)util_time_now_ns();
   vk_pipeline_stage_rec *rec = &b->ci.stages[i];
   *fb = {};
   if (b->binaries) {
      b->all_hit = false;
      return take_binary(b, rec);
   }
   VkResult r = vk_pipeline_stage_precompile(b->device, b->cache, b->flags, b->info->pNext,
                                             &b->info->pStages[i], rec);
   if (r != VK_SUCCESS)
      return r;
   bool hit = false;
   if (b->cache)
      rec->shader = vk_shader_from_cache_entry(
         vk_pipeline_cache_find_entry(b->cache, rec->shader_key, 32, &vk_shader_cache_ops, &hit));
   const bool required = b->flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
   if (rec->shader && hit) {
      fb->flags = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT |
                  VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
      return VK_SUCCESS;
   }
   b->all_hit = false;
   if (required)
      return VK_PIPELINE_COMPILE_REQUIRED;
   fb->flags = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
   if (!rec->shader) {
      const vk_precomp_shader *precomp = rec->precomp;
      r = compile_and_store(b, 1, &precomp, &rec, LINE_READ_BACK);
      if (r != VK_SUCCESS)
         return r;
      fb->duration = vk_pipeline_elapsed_ns(start);
   }
   return VK_SUCCESS;
}

// An own group: records that are not linked take the compiled stage they name; linked ones
// come from binaries, the cache, or one compilation together.
VkResult build_group(rt_build *b, uint32_t g)
{
   vk_rt_group_rec *gr = &b->ci.groups[g];
   vk_pipeline_stage_rec *linked[3];
   const vk_precomp_shader *precomps[3];
   uint32_t n = 0;
   for (uint32_t k = 0; k < gr->rec_count; k++) {
      vk_pipeline_stage_rec *rec = &gr->recs[k];
      const vk_pipeline_stage_rec *named = &b->ci.stages[gr->stage_indices[k]];
      if (rec->flags & VK_PIPELINE_STAGE_LINKED) {
         precomps[n] = named->precomp;
         linked[n++] = rec;
         continue;
      }
      vk_pipeline_stage_rec_release(b->device, rec);
      vk_pipeline_stage_rec_copy(rec, named);
   }
   if (n && b->binaries) {
      for (uint32_t i = 0; i < n; i++)
         if (const VkResult r = take_binary(b, linked[i]); r != VK_SUCCESS)
            return r;
   } else if (n) {
      bool all = b->cache != nullptr;
      for (uint32_t i = 0; i < n && b->cache; i++) {
         bool hit = false;
         linked[i]->shader = vk_shader_from_cache_entry(vk_pipeline_cache_find_entry(
            b->cache, linked[i]->shader_key, 32, &vk_shader_cache_ops, &hit));
         all = all && linked[i]->shader && hit;
      }
      bool found = true;
      for (uint32_t i = 0; i < n; i++)
         found = found && linked[i]->shader;
      if (!all)
         b->all_hit = false;
      if (!found) {
         for (uint32_t i = 0; i < n; i++) {
            release(b->device, linked[i]->shader);
            linked[i]->shader = nullptr;
         }
         if (b->flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT)
            return VK_PIPELINE_COMPILE_REQUIRED;
         for (uint32_t i = 0; i < n; i++)
            if (!precomps[i])
               return report(b->device, VK_ERROR_OUT_OF_HOST_MEMORY, LINE_LINKED_READ_BACK);
         const VkResult r = compile_and_store(b, n, precomps, linked, LINE_LINKED_READ_BACK);
         if (r != VK_SUCCESS)
            return r;
      }
   }

   vk_rt_group *out = &b->p->groups[g];
   out->type = gr->type;
   out->shader_count = gr->rec_count;
   for (uint32_t k = 0; k < gr->rec_count; k++) {
      const vk_pipeline_stage_rec *rec = &gr->recs[k];
      out->stages[k].flags = (rec->flags & VK_PIPELINE_STAGE_LINKED)
                                ? VK_RT_ENTRY_LINKED
                                : (rec->flags & VK_PIPELINE_STAGE_IMPORTED ? VK_RT_ENTRY_IMPORTED : 0);
      out->stages[k].shader = rec->shader;
      take_ref(rec->shader);
   }
   if (b->flags & VK_PIPELINE_CREATE_RAY_TRACING_SHADER_GROUP_HANDLE_CAPTURE_REPLAY_BIT_KHR) {
      vk_shader_obj *shaders[3] = {out->stages[0].shader, out->stages[1].shader, out->stages[2].shader};
      b->device->shader_ops->set_capture_replay_group(
         b->device, out->type, out->shader_count, shaders,
         b->info->pGroups[g].pShaderGroupCaptureReplayHandle);
   }
   return VK_SUCCESS;
}

bool dynamic_stack_size(const VkRayTracingPipelineCreateInfoKHR *info)
{
   if (!info->pDynamicState)
      return false;
   for (uint32_t i = 0; i < info->pDynamicState->dynamicStateCount; i++)
      if (info->pDynamicState->pDynamicStates[i] == VK_DYNAMIC_STATE_RAY_TRACING_PIPELINE_STACK_SIZE_KHR)
         return true;
   return false;
}

// Stage mask, stack sizes, scratch size and ray queries over every entry of the pipeline.
void aggregate(vk_rt_pipeline_obj *p, const VkRayTracingPipelineCreateInfoKHR *info)
{
   uint64_t per_stage[ZORN_SHADER_STAGE_COUNT] = {};
   uint64_t largest = 0;
   auto visit = [&](const vk_rt_stage_entry &e) {
      const vk_shader_obj *s = e.shader;
      if (!s)
         return;
      if (s->stage >= 0 && s->stage < (int32_t)ZORN_SHADER_STAGE_COUNT) {
         p->base.stages |= 1u << s->stage;
         if (s->stack_size > per_stage[s->stage])
            per_stage[s->stage] = s->stack_size;
      }
      if (s->stack_size > largest)
         largest = s->stack_size;
      if (s->scratch_size > p->scratch_size)
         p->scratch_size = s->scratch_size;
      if (s->ray_queries > p->ray_queries)
         p->ray_queries = s->ray_queries;
   };
   for (uint32_t i = 0; i < p->stage_count; i++)
      visit(p->stages[i]);
   for (uint32_t g = 0; g < p->group_count; g++)
      for (uint32_t k = 0; k < p->groups[g].shader_count && k < 3; k++)
         visit(p->groups[g].stages[k]);
   if (dynamic_stack_size(info)) {
      p->stack_size = 0;
      return;
   }
   const vk_rt_stage_stacks stacks = {
      (uint32_t)per_stage[ZORN_SHADER_RAYGEN],       (uint32_t)per_stage[ZORN_SHADER_ANY_HIT],
      (uint32_t)per_stage[ZORN_SHADER_CLOSEST_HIT],  (uint32_t)per_stage[ZORN_SHADER_MISS],
      (uint32_t)per_stage[ZORN_SHADER_INTERSECTION], (uint32_t)per_stage[ZORN_SHADER_CALLABLE]};
   const uint64_t s = vk_rt_default_stack_size(&stacks, info->maxPipelineRayRecursionDepth);
   p->stack_size = s > largest ? s : largest;
   if (!p->stack_size)
      p->stack_size = 1;
}

void fill_dynamic_starts(vk_rt_pipeline_obj *p, const vk_pipeline_layout_obj *layout)
{
   if (!layout)
      return;
   const uint32_t sets =
      layout->set_count < VK_PIPELINE_LAYOUT_MAX_SETS ? layout->set_count : VK_PIPELINE_LAYOUT_MAX_SETS;
   uint8_t sum = 0;
   for (uint32_t s = 0; s < sets; s++) {
      if (!layout->set_layouts[s])
         continue;
      p->dynamic_descriptor_starts[s] = sum;
      sum = (uint8_t)(sum + layout->set_layouts[s]->dynamic_descriptor_count);
   }
}

void release_entries(vk_device_obj *device, vk_rt_pipeline_obj *p)
{
   for (uint32_t g = 0; g < p->group_count; g++)
      for (uint32_t k = 0; k < 3; k++) {
         release(device, p->groups[g].stages[k].shader);
         p->groups[g].stages[k].shader = nullptr;
      }
   for (uint32_t i = 0; i < p->stage_count; i++) {
      release(device, p->stages[i].shader);
      p->stages[i].shader = nullptr;
   }
}

VkResult build_pipeline(rt_build *b)
{
   const VkRayTracingPipelineCreateInfoKHR *info = b->info;
   const auto *fb = vk_chain_find<VkPipelineCreationFeedbackCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO);
   vk_rt_pipeline_obj *p = b->p;
   for (uint32_t i = 0; i < info->stageCount; i++) {
      vk_pipeline_feedback stage_fb;
      const VkResult r = build_stage(b, i, &stage_fb);
      if (r != VK_SUCCESS)
         return r;
      const vk_pipeline_stage_rec *rec = &b->ci.stages[i];
      p->stages[i] = {0, rec->shader};
      take_ref(rec->shader);
      if (fb && fb->pPipelineStageCreationFeedbacks && i < fb->pipelineStageCreationFeedbackCount)
         fb->pPipelineStageCreationFeedbacks[i] = {stage_fb.flags, stage_fb.duration};
   }
   for (uint32_t g = 0; g < info->groupCount; g++)
      if (const VkResult r = build_group(b, g); r != VK_SUCCESS)
         return r;
   // Library stages are marked imported, so that the pipeline's binaries (taken back by
   // position for its own stages only) leave them out.
   for (uint32_t i = info->stageCount; i < b->ci.stage_count; i++) {
      const vk_pipeline_stage_rec *rec = &b->ci.stages[i];
      p->stages[i] = {(rec->flags & VK_RT_ENTRY_LINKED) | VK_RT_ENTRY_IMPORTED, rec->shader};
      take_ref(rec->shader);
   }
   for (uint32_t g = info->groupCount; g < b->ci.group_count; g++) {
      const vk_rt_group_rec *gr = &b->ci.groups[g];
      p->groups[g].type = gr->type;
      p->groups[g].shader_count = gr->rec_count;
      for (uint32_t k = 0; k < gr->rec_count; k++) {
         p->groups[g].stages[k] = {(gr->recs[k].flags & VK_RT_ENTRY_LINKED) | VK_RT_ENTRY_IMPORTED,
                                   gr->recs[k].shader};
         take_ref(gr->recs[k].shader);
      }
   }
   aggregate(p, info);
   return VK_SUCCESS;
}

uint64_t align_up(uint64_t v, uint64_t a)
{
   return (v + a - 1) & ~(a - 1);
}

VkResult alloc_pipeline(rt_build *b, const VkAllocationCallbacks *alloc)
{
   // Record, stage list, group list; the offsets are bounded before they are narrowed.
   const uint64_t align = alignof(vk_rt_group) > alignof(vk_rt_stage_entry) ? alignof(vk_rt_group)
                                                                            : alignof(vk_rt_stage_entry);
   const uint64_t at_stages = align_up(sizeof(vk_rt_pipeline_obj), align);
   const uint64_t at_groups =
      align_up(at_stages + (uint64_t)b->ci.stage_count * sizeof(vk_rt_stage_entry), align);
   const uint64_t size = at_groups + (uint64_t)b->ci.group_count * sizeof(vk_rt_group);
   vk_rt_pipeline_obj *p = nullptr;
   if (size <= UINT32_MAX && size <= SIZE_MAX) {
      vk_multialloc ma = {};
      vk_rt_stage_entry *stages;
      vk_rt_group *groups;
      ma.size = (uint32_t)size;
      ma.align = 8;
      vk_multialloc_add(&ma, &stages, (uint32_t)at_stages);
      vk_multialloc_add(&ma, &groups, (uint32_t)at_groups);
      p = (vk_rt_pipeline_obj *)vk_obj_new_multi_zeroed(b->device, &ma, alloc, VK_OBJECT_TYPE_PIPELINE);
      if (p) {
         p->stages = stages;
         p->groups = groups;
      }
   }
   if (!p)
      return report(b->device, VK_ERROR_OUT_OF_HOST_MEMORY, LINE_PIPELINE_ALLOC);
   p->base.ops = &vk_rt_pipeline_ops;
   p->base.bind_point = VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;
   vk_pipeline_set_flags(&p->base, b->flags);
   p->stage_count = b->ci.stage_count;
   p->group_count = b->ci.group_count;
   fill_dynamic_starts(p, b->layout);
   b->p = p;
   return VK_SUCCESS;
}

} // namespace

VkResult vk_rt_pipeline_create(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                               const VkRayTracingPipelineCreateInfoKHR *info,
                               const VkAllocationCallbacks *alloc, VkPipeline *out)
{
   const uint64_t start = (uint64_t)util_time_now_ns();
   rt_build b = {};
   b.device = device;
   b.cache = cache;
   b.info = info;
   b.flags = vk_pipeline_create_flags(info->pNext, info->flags);
   b.layout = vk_pipeline_layout_of(info->layout);
   b.binaries = vk_pipeline_binary_info(info->pNext);
   b.all_hit = true;
   VkResult r = vk_rt_compile_info_build(&b.ci, device, info, alloc);
   if (r != VK_SUCCESS)
      return r;
   r = alloc_pipeline(&b, alloc);
   if (r == VK_SUCCESS)
      r = build_pipeline(&b);
   vk_rt_compile_info_finish(&b.ci, device, alloc);
   if (r != VK_SUCCESS) {
      if (b.p) {
         release_entries(device, b.p);
         vk_obj_delete(device, alloc, b.p);
      }
      return r;
   }
   vk_pipeline_feedback fb = {VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, vk_pipeline_elapsed_ns(start)};
   if (b.all_hit && cache && cache != device->default_pipeline_cache)
      fb.flags |= VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
   vk_pipeline_feedback_write(info->pNext, fb, nullptr, nullptr, 0);
   b.p->base.base.client_visible = 1;
   *out = vk_pipeline_to_handle(&b.p->base);
   return VK_SUCCESS;
}

void vk_rt_pipeline_destroy(vk_device_obj *device, vk_pipeline_obj *pipeline,
                            const VkAllocationCallbacks *alloc)
{
   release_entries(device, rt_of(pipeline));
   vk_obj_delete(device, alloc, pipeline);
}

// ---- Executables and binding ---------------------------------------------------------------------

VkResult vk_rt_pipeline_get_exec_properties(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t *count, VkPipelineExecutablePropertiesKHR *props)
{
   const vk_rt_pipeline_obj *p = rt_of(pipeline);
   return vk_pipeline_exec_properties(device, p->stages, p->stage_count, count, props);
}

namespace {

// Each ray-tracing shader is taken to have one executable: the index names a stage-list entry,
// and one past the list names none.
const vk_shader_obj *rt_executable_shader(vk_pipeline_obj *pipeline, uint32_t executable)
{
   const vk_rt_pipeline_obj *p = rt_of(pipeline);
   return executable < p->stage_count ? p->stages[executable].shader : nullptr;
}

} // namespace

VkResult vk_rt_pipeline_get_exec_statistics(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t executable, uint32_t *count,
                                            VkPipelineExecutableStatisticKHR *stats)
{
   return vk_shader_exec_statistics(device, rt_executable_shader(pipeline, executable), 0, count, stats);
}

VkResult vk_rt_pipeline_get_internal_reprs(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                           uint32_t executable, uint32_t *count,
                                           VkPipelineExecutableInternalRepresentationKHR *reprs)
{
   return vk_shader_exec_internal_reprs(device, rt_executable_shader(pipeline, executable), 0, count,
                                        reprs);
}

void vk_rt_pipeline_bind(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline)
{
   if (!pipeline) {
      cmd->bound_stages &= ~RT_STAGE_BITS;
      return;
   }
   const vk_device_shader_ops *ops = cmd->base.device->shader_ops;
   const vk_rt_pipeline_obj *p = rt_of(pipeline);
   ops->bind_rt_state(cmd, p->scratch_size, p->ray_queries, p->dynamic_descriptor_starts);
   if (p->stack_size)
      ops->set_stack_size(cmd, p->stack_size);
   cmd->bound_stages |= p->base.stages;
}

const vk_pipeline_ops vk_rt_pipeline_ops = {
   vk_rt_pipeline_destroy,
   vk_rt_pipeline_get_exec_properties,
   vk_rt_pipeline_get_exec_statistics,
   vk_rt_pipeline_get_internal_reprs,
   vk_rt_pipeline_bind,
   [](vk_pipeline_obj *, int32_t) -> vk_shader_obj * { return nullptr; },
};

// ---- Commands ------------------------------------------------------------------------------------

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateRayTracingPipelinesKHR(
   VkDevice _device, VkDeferredOperationKHR, VkPipelineCache pipelineCache, uint32_t createInfoCount,
   const VkRayTracingPipelineCreateInfoKHR *pCreateInfos, const VkAllocationCallbacks *pAllocator,
   VkPipeline *pPipelines)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_pipeline_cache_obj *cache = pipelineCache ? vk_pipeline_cache_from_handle(pipelineCache)
                                                : device->default_pipeline_cache;
   return vk_pipeline_create_all(createInfoCount, pCreateInfos, pPipelines,
                                 [&](const VkRayTracingPipelineCreateInfoKHR *info, VkPipeline *out) {
                                    return vk_rt_pipeline_create(device, cache, info, pAllocator, out);
                                 });
}

namespace {

// Writes one handle per group through the writer; a range of groups past the pipeline's, or
// more handles than the data holds, is refused before anything is written.
template <typename Write>
VkResult write_handles(vk_device_obj *device, VkPipeline pipeline, uint32_t first, uint32_t count,
                       size_t data_size, void *data, uint32_t handle_size, Write write)
{
   const vk_rt_pipeline_obj *p = rt_of(vk_pipeline_from_handle(pipeline));
   if (first > p->group_count || count > p->group_count - first)
      return report(device, VK_ERROR_UNKNOWN, __LINE__, "shader groups past the pipeline's");
   if ((uint64_t)count * handle_size > data_size)
      return report(device, VK_ERROR_UNKNOWN, __LINE__, "shader group handles past the data size");
   auto *out = static_cast<uint8_t *>(data);
   for (uint32_t i = 0; i < count; i++) {
      const vk_rt_group *g = &p->groups[first + i];
      vk_shader_obj *shaders[3] = {g->stages[0].shader, g->stages[1].shader, g->stages[2].shader};
      write(g, shaders, out + (size_t)i * handle_size);
   }
   return VK_SUCCESS;
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetRayTracingShaderGroupHandlesKHR(
   VkDevice _device, VkPipeline pipeline, uint32_t firstGroup, uint32_t groupCount, size_t dataSize,
   void *pData)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   return write_handles(device, pipeline, firstGroup, groupCount, dataSize, pData,
                        device->physical->properties.shaderGroupHandleSize,
                        [&](const vk_rt_group *g, vk_shader_obj *const *shaders, void *out) {
                           device->shader_ops->group_handle(device, g->type, shaders,
                                                            g->shader_count, out);
                        });
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetRayTracingCaptureReplayShaderGroupHandlesKHR(
   VkDevice _device, VkPipeline pipeline, uint32_t firstGroup, uint32_t groupCount, size_t dataSize,
   void *pData)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   return write_handles(device, pipeline, firstGroup, groupCount, dataSize, pData,
                        device->physical->properties.shaderGroupHandleCaptureReplaySize,
                        [&](const vk_rt_group *g, vk_shader_obj *const *shaders, void *out) {
                           device->shader_ops->capture_replay_handle(device, shaders,
                                                                     g->shader_count, out);
                        });
}

VKAPI_ATTR VkDeviceSize VKAPI_CALL vk_generic_GetRayTracingShaderGroupStackSizeKHR(
   VkDevice, VkPipeline pipeline, uint32_t group, VkShaderGroupShaderKHR groupShader)
{
   const vk_rt_pipeline_obj *p = rt_of(vk_pipeline_from_handle(pipeline));
   // A group past the pipeline's has no shader.
   if (group >= p->group_count)
      return 0;
   const vk_rt_group *g = &p->groups[group];
   for (uint32_t k = 0; k < g->shader_count && k < 3; k++) {
      const vk_shader_obj *s = g->stages[k].shader;
      if (!s)
         continue;
      bool match = false;
      switch (groupShader) {
      case VK_SHADER_GROUP_SHADER_GENERAL_KHR:
         match = s->stage == ZORN_SHADER_RAYGEN || s->stage == ZORN_SHADER_MISS ||
                 s->stage == ZORN_SHADER_CALLABLE;
         break;
      case VK_SHADER_GROUP_SHADER_CLOSEST_HIT_KHR:
         match = s->stage == ZORN_SHADER_CLOSEST_HIT;
         break;
      case VK_SHADER_GROUP_SHADER_ANY_HIT_KHR:
         match = s->stage == ZORN_SHADER_ANY_HIT;
         break;
      case VK_SHADER_GROUP_SHADER_INTERSECTION_KHR:
         match = s->stage == ZORN_SHADER_INTERSECTION;
         break;
      default:
         break;
      }
      if (match)
         return s->stack_size;
   }
   return 0;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRayTracingPipelineStackSizeKHR(
   VkCommandBuffer commandBuffer, uint32_t pipelineStackSize)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   cmd->base.device->shader_ops->set_stack_size(cmd, (uint64_t)pipelineStackSize);
}

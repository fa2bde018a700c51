// Creation and destruction of generic graphics pipelines and pipeline libraries.
#include "vulkan/runtime/pipeline/pipeline_gfx.h"

#include <cstring>

#include "compiler/ir/nir.h"
#include "util/mem/memctx.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

constexpr uint32_t FEEDBACK_VALID = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
constexpr uint32_t FEEDBACK_HIT = VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;

// What one creation works with.
struct gfx_create {
   vk_device_obj *device;
   // The application's cache or the device's default one. May be null: shaders are then compiled
   // without being looked up or stored.
   vk_pipeline_cache_obj *cache;
   const VkGraphicsPipelineCreateInfo *ci;
   uint64_t flags;
   const vk_pipeline_layout_obj *layout;
   // Holds the stage records and set layouts during creation; store copies what the pipeline
   // keeps, and vk_gfx_compile_info_release drops the rest.
   vk_gfx_compile_info info;
   // Indexed by IR stage, not by position in pStages; stage_feedback translates between the two. A
   // slot nobody touches stays zeroed and so lacks the valid flag.
   vk_pipeline_feedback feedback[VK_GFX_STAGE_SLOTS]; // per IR stage
};

VkResult report(vk_device_obj *device, VkResult result, int line)
{
   return vk_report_result_error(device, result, VK_PIPELINE_REPORT_FILE, line, nullptr);
}

// A library keeps its state beyond the libraries it was linked from, which the application
// may destroy first: records merged from them are copied into the library's own storage.
void own_library_state(vk_gfx_pipeline_obj *p)
{
   vk_gfx_pipeline_state &s = p->lib_state;
   vk_gfx_all_state &own = p->storage;
   // Copies a record that lives elsewhere and repoints the state at the copy. Null pointers stay
   // null, and a record already in the own storage is left alone.
   auto keep = [](auto &ptr, auto &slot) {
      if (ptr && ptr != &slot) {
         slot = *ptr;
         ptr = &slot;
      }
   };
   keep(s.vi, own.vi);
   keep(s.ia, own.ia);
   keep(s.ts, own.ts);
   keep(s.vp, own.vp);
   keep(s.dr, own.dr);
   keep(s.rs, own.rs);
   keep(s.fsr, own.fsr);
   // Multisample state cannot go through keep: it holds a pointer to sample locations, which a
   // plain copy would leave aimed at the source library's memory.
   if (s.ms && s.ms != &own.ms) {
      own.ms = *s.ms;
      // Standard locations are constant records; the merged library's own ones are copied.
      if (own.ms.sample_locations &&
          own.ms.sample_locations !=
             vk_standard_sample_positions(own.ms.sample_locations->per_pixel)) {
         own.ms_sample_locations = *own.ms.sample_locations;
         own.ms.sample_locations = &own.ms_sample_locations;
      }
      s.ms = &own.ms;
   }
   keep(s.ds, own.ds);
   keep(s.cb, own.cb);
   keep(s.ial, own.ial);
   keep(s.cal, own.cal);
   keep(s.view, own.view);
   keep(s.rp, own.rp);
}

// The create info's pipeline binaries, in record order: a precompiled shader first when
// link-time information is retained, then the compiled shader.
VkResult stages_from_binaries(gfx_create &c, const VkPipelineBinaryInfoKHR *binaries)
{
   vk_gfx_compile_info &info = c.info;
   // With link-time information, 3 own stages need 6 binaries, ordered precompiled 0, shader 0,
   // precompiled 1, shader 1 and so on; without it they need 3. Surplus binaries are ignored.
   const uint32_t per_stage = info.retain_link_time_info ? 2 : 1;
   if (binaries->binaryCount < c.ci->stageCount * per_stage)
      return report(c.device, VK_ERROR_UNKNOWN, 2058);
   // Every record that is not imported is one of the create info's stages, so at most
   // stageCount records take binaries.
   uint32_t next = 0;
   for (uint32_t i = 0; i < info.stage_count; i++) {
      vk_pipeline_stage_rec &rec = info.stages[i];
      // Imported records already come from a linked library. They take no binary, so next must not
      // advance for them.
      if (rec.flags & VK_PIPELINE_STAGE_IMPORTED)
         continue;
      const uint64_t start = (uint64_t)util_time_now_ns();
      if (info.retain_link_time_info) {
         const vk_pipeline_binary_obj *b =
            vk_pipeline_binary_from_handle(binaries->pPipelineBinaries[next++]);
         vk_precomp_shader *precomp = nullptr;
         // This path goes through the device's default cache, even when the application passed its
         // own, and falls back to reading the binary's bytes directly when there is no default
         // cache.
         if (vk_pipeline_cache_obj *cache = c.device->default_pipeline_cache) {
            vk_cache_entry *e = vk_pipeline_cache_import_entry(
               cache, b->key, 32, vk_pipeline_binary_data(b), b->data_size, &vk_precomp_shader_ops);
            precomp = e ? vk_precomp_shader_from_entry(e) : nullptr;
         } else {
            blob_cursor cursor;
            blob_cursor_init(&cursor, vk_pipeline_binary_data(b), b->data_size);
            precomp = vk_precomp_shader_read(c.device, b->key, 32, &cursor);
         }
         if (!precomp)
            return report(c.device, VK_ERROR_UNKNOWN, 1015);
         rec.precomp = precomp;
         // The key is copied along with the shader so that the record's key and its precompiled
         // shader stay in agreement.
         memcpy(rec.precomp_key, b->key, 32);
      }
      const VkResult r = vk_pipeline_stage_from_binary(
         c.device, &rec, vk_pipeline_binary_from_handle(binaries->pPipelineBinaries[next++]));
      if (r != VK_SUCCESS)
         return r;
      // The hit flag is left out, so a pipeline built from binaries is not reported as an
      // application cache hit.
      c.feedback[rec.stage] = {FEEDBACK_VALID, vk_pipeline_elapsed_ns(start)};
   }
   return VK_SUCCESS;
}

// Every own stage in create-info order: its precompiled shader from the cache, or translated.
VkResult precompile_stages(gfx_create &c)
{
   for (uint32_t k = 0; k < c.ci->stageCount; k++) {
      const VkPipelineShaderStageCreateInfo &stage = c.ci->pStages[k];
      // Stages outside the state's mask are skipped before stage_index is used to pick a record.
      if (!(stage.stage & c.info.state->shader_stages))
         continue;
      const int32_t s = vk_pipeline_ir_stage(stage.stage);
      vk_pipeline_stage_rec &rec = c.info.stages[c.info.stage_index[s]];
      if (rec.flags & VK_PIPELINE_STAGE_IMPORTED)
         continue;
      c.feedback[s].flags |= FEEDBACK_VALID;
      const uint64_t start = (uint64_t)util_time_now_ns();
      const VkResult r =
         vk_pipeline_stage_precompile(c.device, c.cache, c.flags, c.ci->pNext, &stage, &rec);
      // Added rather than assigned, because build_partition later adds its time to the same slot:
      // 2 ms here and 5 ms there are reported as 7 ms.
      c.feedback[s].duration += vk_pipeline_elapsed_ns(start);
      if (r != VK_SUCCESS)
         return r;
   }
   return VK_SUCCESS;
}

// The tessellation info both tessellation stages are compiled with: the two precompiled
// shaders' bytes ORed (zeros unless both stages exist).
void merged_tess_info(const vk_gfx_compile_info &info, uint8_t out[2])
{
   // SPIR-V lets either tessellation stage declare these modes, so each byte may be set in one
   // shader or in both. ORing works because an undeclared field is 0 and a repeated one is equal:
   // 3 | 0 and 3 | 3 both give 3.
   out[0] = out[1] = 0;
   const uint32_t tcs = info.stage_index[ZORN_SHADER_TESS_CTRL];
   const uint32_t tes = info.stage_index[ZORN_SHADER_TESS_EVAL];
   if (tcs == VK_GFX_NO_STAGE || tes == VK_GFX_NO_STAGE)
      return;
   for (uint32_t i : {tcs, tes}) {
      if (const vk_precomp_shader *p = info.stages[i].precomp) {
         out[0] |= p->tess[0];
         out[1] |= p->tess[1];
      }
   }
}

// Keeps held shaders whose key is the record's shader key and looks the others up; true when
// every record of the partition now has its shader.
bool find_partition_shaders(gfx_create &c, uint32_t begin, uint32_t end)
{
   bool all = true;
   for (uint32_t i = begin; i < end; i++) {
      vk_pipeline_stage_rec &rec = c.info.stages[i];
      // A held shader counts only if it was built under the record's current key. Otherwise its
      // reference is dropped before the lookup below overwrites the pointer.
      if (rec.shader && memcmp(rec.shader->cache.key, rec.shader_key, 32) == 0)
         continue;
      if (rec.shader) {
         vk_cache_object_release(c.device, &rec.shader->cache);
         rec.shader = nullptr;
      }
      vk_cache_entry *e =
         vk_pipeline_cache_find_entry(c.cache, rec.shader_key, 32, &vk_shader_cache_ops, nullptr);
      rec.shader = vk_shader_from_cache_entry(e);
      // The walk goes on after a miss, so records that were found keep their shaders.
      // build_partition then compiles the whole partition and discards the new duplicates.
      if (!rec.shader)
         all = false;
   }
   return all;
}

void free_nirs(vk_shader_compile_info *infos, uint32_t n)
{
   for (uint32_t i = 0; i < n; i++)
      memctx_free(infos[i].nir);
}

// One compile info per record of the partition, its IR read back from the precompiled shader.
VkResult prepare_compile(gfx_create &c, uint32_t p, const uint8_t tess[2],
                         vk_shader_compile_info *infos)
{
   const vk_gfx_compile_info &info = c.info;
   // Bounds are record indices with the end exclusive: {0, 2, 3} makes records 0 and 1 a linked
   // partition and leaves record 2 on its own.
   const uint32_t begin = info.partition_bounds[p], end = info.partition_bounds[p + 1];
   const bool linked = end - begin > 1;
   // A mesh shader has to be told when no task shader precedes it. The test looks at the whole
   // pipeline, as the task stage could be in another partition.
   const bool no_task = (info.partition_stages[p] & (1u << ZORN_SHADER_MESH)) &&
                        info.stage_index[ZORN_SHADER_TASK] == VK_GFX_NO_STAGE;
   for (uint32_t i = begin; i < end; i++) {
      const vk_pipeline_stage_rec &rec = info.stages[i];
      vk_shader_compile_info &ci = infos[i - begin];
      const uint32_t flags = vk_shader_flags_from_pipeline(c.flags, rec.stage, c.layout) |
                             (linked ? VK_SHADER_CREATE_LINK_STAGE_BIT_EXT : 0) |
                             (no_task ? VK_SHADER_CREATE_NO_TASK_SHADER_BIT_EXT : 0);
      // A record without a precompiled shader (from a library that kept no link-time
      // information) has no IR to compile from.
      if (!rec.precomp ||
          !vk_pipeline_compile_info_init(c.device, &ci, rec.precomp, flags, info.set_layout_count,
                                         info.set_layouts,
                                         vk_pipeline_stage_push_range(c.layout, rec.stage))) {
         // Frees the IR of the infos filled before this one: failing at record 4 of a partition
         // that begins at 2 frees infos[0] and infos[1].
         free_nirs(infos, i - begin);
         return report(c.device, VK_ERROR_OUT_OF_HOST_MEMORY, 1789);
      }
      // The next record counts even when it belongs to another partition, since the stages still
      // run one after the other. A last record that is not a fragment shader, as in a library
      // without one, is compiled for a fragment shader to follow.
      if (rec.stage != ZORN_SHADER_FRAGMENT)
         ci.next_stage_mask = i + 1 < info.stage_count ? 1u << info.stages[i + 1].stage
                                                       : (uint32_t)VK_SHADER_STAGE_FRAGMENT_BIT;
      // Both stages get the merged values, overriding what each declared alone. The second byte is
      // packed: 0x25 gives primitive mode 1, spacing 1, ccw 0 and point mode 1.
      if (rec.stage == ZORN_SHADER_TESS_CTRL || rec.stage == ZORN_SHADER_TESS_EVAL) {
         nir_shader_info_tess &t = ci.nir->info.tess;
         t.tcs_vertices_out = tess[0];
         t.primitive_mode = tess[1] & 3;
         t.spacing = (tess[1] >> 2) & 3;
         t.ccw = (tess[1] >> 4) & 1;
         t.point_mode = (tess[1] >> 5) & 1;
      }
   }
   return VK_SUCCESS;
}

// Finds or compiles the shaders of partition p.
VkResult build_partition(gfx_create &c, uint32_t p, const uint8_t tess[2])
{
   vk_gfx_compile_info &info = c.info;
   const uint32_t begin = info.partition_bounds[p], end = info.partition_bounds[p + 1];
   const uint64_t start = (uint64_t)util_time_now_ns();
   // Each stage of the partition is charged the full time, not a share: a 6 ms compile of two
   // linked stages adds 6 ms to both.
   auto add_time = [&] {
      const uint64_t t = vk_pipeline_elapsed_ns(start);
      for (uint32_t i = begin; i < end; i++)
         c.feedback[info.stages[i].stage].duration += t;
   };
   // Unless everything is relinked, a shader in the first record means the partition came
   // ready-made, for instance from a library; the first record stands for all of them.
   if (!info.link_all && info.stages[begin].shader) {
      add_time();
      return VK_SUCCESS;
   }
   if (c.cache && find_partition_shaders(c, begin, end)) {
      // Reached when every record of the partition has its shader. The default cache is not the
      // application's, so its hits go unflagged.
      if (c.cache != c.device->default_pipeline_cache)
         for (uint32_t i = begin; i < end; i++)
            c.feedback[info.stages[i].stage].flags |= FEEDBACK_HIT;
      add_time();
      return VK_SUCCESS;
   }
   // Comes after the lookup, so the flag refuses a compile but not a pipeline whose shaders are
   // already available.
   if (c.flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT)
      return VK_PIPELINE_COMPILE_REQUIRED;

   vk_shader_compile_info infos[VK_GFX_STAGE_SLOTS];
   VkResult r = prepare_compile(c, p, tess, infos);
   if (r != VK_SUCCESS)
      return r;
   vk_shader_obj *shaders[VK_GFX_STAGE_SLOTS] = {};
   // The partition is compiled in one call so that its stages can be linked; shaders[k] belongs to
   // record begin + k.
   r = vk_shader_compile(c.device, end - begin, infos, info.state, &c.device->enabled_features,
                         &c.device->alloc, shaders);
   if (r != VK_SUCCESS)
      return r;
   for (uint32_t i = begin; i < end; i++) {
      vk_pipeline_stage_rec &rec = info.stages[i];
      vk_shader_obj *shader = shaders[i - begin];
      // The key must be set before the shader is added to a cache.
      vk_shader_cache_entry_setup(shader, rec.shader_key);
      // The earlier lookup already found this record's shader, so the newly compiled one is
      // surplus and its reference is dropped.
      if (rec.shader)
         vk_cache_object_release(c.device, &shader->cache);
      else if (c.cache)
         rec.shader = vk_shader_from_cache_entry(vk_pipeline_cache_add_entry(c.cache, &shader->cache));
      else
         rec.shader = shader;
   }
   add_time();
   return VK_SUCCESS;
}

// Runs after precompile_stages, whose precompiled shaders supply the IR. On failure the records
// keep what they have so far, and the caller releases them with the compile info.
VkResult compile_stages(gfx_create &c)
{
   vk_gfx_compile_info &info = c.info;
   if (info.link_all) {
      // Everything is compiled together: shaders of libraries are not reused.
      for (uint32_t i = 0; i < info.stage_count; i++) {
         // Clearing the pointers also keeps build_partition from taking its early return for a
         // partition that already has a shader.
         if (info.stages[i].shader) {
            vk_cache_object_release(c.device, &info.stages[i].shader->cache);
            info.stages[i].shader = nullptr;
         }
      }
   }
   // When all shaders were imported, or there are no stages, nothing is left to build.
   bool complete = true;
   for (uint32_t i = 0; i < info.stage_count; i++)
      complete = complete && info.stages[i].shader;
   if (complete)
      return VK_SUCCESS;
   // Merged once for the pipeline rather than per partition, because the two tessellation stages
   // may fall into different partitions.
   uint8_t tess[2];
   merged_tess_info(info, tess);
   for (uint32_t p = 0; p < info.partition_count; p++) {
      const VkResult r = build_partition(c, p, tess);
      if (r != VK_SUCCESS)
         return r;
   }
   return VK_SUCCESS;
}

// The pipeline takes references on the set layouts and records.
void store(gfx_create &c, vk_gfx_pipeline_obj *p)
{
   const vk_gfx_compile_info &info = c.info;
   p->set_layout_count = info.set_layout_count;
   for (uint32_t s = 0; s < info.set_layout_count; s++) {
      // Sets without a layout leave a null slot in the zeroed object, which the destroy function
      // skips; set_layout_count still includes them.
      if (info.set_layouts[s]) {
         vk_set_layout_ref(info.set_layouts[s]);
         p->set_layouts[s] = info.set_layouts[s];
      }
   }
   p->stage_count = info.stage_count;
   for (uint32_t i = 0; i < info.stage_count; i++) {
      vk_pipeline_stage_rec &rec = p->stages[i];
      vk_pipeline_stage_rec_copy(&rec, &info.stages[i]);
      p->base.stages |= 1u << rec.stage;
      // Drops the reference the copy has just taken. The one in the compile info lasts until
      // creation ends, so the IR is not kept alive by a pipeline that will not be linked further.
      if (!info.retain_link_time_info && rec.precomp) {
         vk_cache_object_release(c.device, &rec.precomp->cache);
         rec.precomp = nullptr;
      }
   }
}

// Called back with a position in pStages, which is turned into the IR stage that indexes the
// feedback. A stage outside the table yields empty feedback without the valid flag.
vk_pipeline_feedback stage_feedback(const void *user, uint32_t k)
{
   const gfx_create &c = *static_cast<const gfx_create *>(user);
   const int32_t s = vk_pipeline_ir_stage(c.ci->pStages[k].stage);
   return s >= 0 && s < (int32_t)VK_GFX_STAGE_SLOTS ? c.feedback[s] : vk_pipeline_feedback{};
}

void write_feedback(const gfx_create &c, uint64_t start)
{
   // Starts false for a pipeline without stages, which therefore reports no hit. A single stage
   // that was compiled, imported or loaded from a binary also clears it.
   bool all_hit = c.info.stage_count > 0;
   for (uint32_t i = 0; i < c.info.stage_count; i++)
      all_hit = all_hit && (c.feedback[c.info.stages[i].stage].flags & FEEDBACK_HIT);
   const vk_pipeline_feedback pipeline = {FEEDBACK_VALID | (all_hit ? FEEDBACK_HIT : 0u),
                                          vk_pipeline_elapsed_ns(start)};
   vk_pipeline_feedback_write(c.ci->pNext, pipeline, stage_feedback, &c, c.ci->stageCount);
}

} // namespace

// Allocates the object first, since a library's state is built straight into it, then gathers the
// shaders in c.info and hands them to the object through store. Until store runs, the references
// belong to c.info, which is released on success and on failure alike.
VkResult vk_gfx_pipeline_create(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                                const VkGraphicsPipelineCreateInfo *ci,
                                const VkAllocationCallbacks *alloc, VkPipeline *out)
{
   const uint64_t start = (uint64_t)util_time_now_ns();
   gfx_create c = {};
   c.device = device;
   c.cache = cache;
   c.ci = ci;
   c.flags = vk_pipeline_create_flags(ci->pNext, ci->flags);
   c.layout = vk_pipeline_layout_of(ci->layout);
   const VkPipelineBinaryInfoKHR *binaries = vk_pipeline_binary_info(ci->pNext);

   auto *p = (vk_gfx_pipeline_obj *)vk_obj_new_zeroed(device, alloc, sizeof(vk_gfx_pipeline_obj),
                                                      VK_OBJECT_TYPE_PIPELINE);
   if (!p)
      return report(device, VK_ERROR_OUT_OF_HOST_MEMORY, 2026);
   p->base.bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
   p->base.ops = &vk_gfx_pipeline_ops;
   vk_pipeline_set_flags(&p->base, c.flags);

   const bool library = c.flags & VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
   // A complete pipeline needs its full state just while it is being created; what must last is
   // copied into p->dynamic, so these can live on the stack.
   vk_gfx_pipeline_state local_state;
   vk_gfx_all_state local_storage;
   vk_gfx_pipeline_state *state = library ? &p->lib_state : &local_state;
   vk_gfx_all_state *storage = library ? &p->storage : &local_storage;
   VkResult r = vk_gfx_compile_info_build(device, &c.info, state, storage, ci);
   if (r == VK_SUCCESS) {
      if (library) {
         own_library_state(p);
      } else {
         // The dynamic state reaches these two records by pointer, so they must be aimed at the
         // object's own storage before the fill.
         p->dynamic.vi = &p->storage.vi;
         p->dynamic.ms.sample_locations = &p->storage.ms_sample_locations;
         vk_dyn_gfx_state_fill_from_pipeline(&p->dynamic, state);
      }
      // Binaries replace both the precompile and the compile step.
      if (binaries)
         r = stages_from_binaries(c, binaries);
      else if ((r = precompile_stages(c)) == VK_SUCCESS)
         r = compile_stages(c);
   }
   // store has not run, so the object's stage and set layout counts are still 0 and destroying it
   // just frees its memory. The references gathered so far go with the compile info.
   if (r != VK_SUCCESS) {
      vk_gfx_pipeline_destroy(device, &p->base, alloc);
      vk_gfx_compile_info_release(device, &c.info);
      return r;
   }
   // Both calls read the records of c.info and must come before its release; store also has to
   // take its references while those of c.info still hold the objects.
   store(c, p);
   write_feedback(c, start);
   vk_gfx_compile_info_release(device, &c.info);
   p->base.base.client_visible = 1;
   *out = vk_pipeline_to_handle(&p->base);
   return VK_SUCCESS;
}

// Relies on the counts written by store, which makes it usable on a half-built pipeline as well.
// Stage records are released first, then the set layouts that are present, and the object last.
void vk_gfx_pipeline_destroy(vk_device_obj *device, vk_pipeline_obj *pipeline,
                             const VkAllocationCallbacks *alloc)
{
   auto *p = reinterpret_cast<vk_gfx_pipeline_obj *>(pipeline);
   for (uint32_t i = 0; i < p->stage_count; i++)
      vk_pipeline_stage_rec_release(device, &p->stages[i]);
   for (uint32_t s = 0; s < p->set_layout_count; s++)
      if (p->set_layouts[s])
         vk_set_layout_unref(device, p->set_layouts[s]);
   vk_obj_delete(device, alloc, p);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateGraphicsPipelines(
   VkDevice _device, VkPipelineCache pipelineCache, uint32_t createInfoCount,
   const VkGraphicsPipelineCreateInfo *pCreateInfos, const VkAllocationCallbacks *pAllocator,
   VkPipeline *pPipelines)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_pipeline_cache_obj *cache = vk_obj_from_handle<vk_pipeline_cache_obj>(pipelineCache);
   // An application that passes no cache gets the device's default one, if there is one.
   if (!cache)
      cache = device->default_pipeline_cache;
   return vk_pipeline_create_all(createInfoCount, pCreateInfos, pPipelines,
                                 [&](const VkGraphicsPipelineCreateInfo *info, VkPipeline *out) {
                                    return vk_gfx_pipeline_create(device, cache, info, pAllocator, out);
                                 });
}

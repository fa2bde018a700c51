// Pipeline objects: the create loops, the common part, graphics and compute creation,
// destruction and the L3 partition choice.
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

#include <bit>
#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"

#define OZK_PIPELINE_REPORT_FILE __FILE__
// Has to be a macro so that `__LINE__` is the line of the caller. It is also an expression whose
// value is the result code, which `pipeline_new` stores back.
#define ozk_report_pipeline(obj, result, ...)                                                  \
   vk_report_result_error((obj), (result), OZK_PIPELINE_REPORT_FILE, __LINE__, __VA_ARGS__)

uint64_t ozk_pipeline_create_flags(const void *chain, VkPipelineCreateFlags flags)
{
   // A chained flags structure replaces the 32-bit member entirely; the two are not ORed together,
   // so bits set only in `flags` are then ignored.
   const auto *flags2 = vk_chain_find<VkPipelineCreateFlags2CreateInfo>(
      chain, VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO);
   return flags2 ? flags2->flags : (uint64_t)flags;
}

const ozk_backend_ops *ozk_device_backend(const ozk_logical_device *device)
{
   // A device table replaces the built-in one as a whole, with no fallback for single entries. The
   // callers here call through an entry without testing it, so a device table has to fill in
   // `graphics_emit` and `compute_emit`.
   return device->backend ? device->backend : &ozk_builtin_backend;
}

VkResult ozk_pipeline_base_init(ozk_pipeline_obj *pipeline, ozk_logical_device *device,
                                uint32_t type, uint64_t flags, const VkAllocationCallbacks *alloc)
{
   // Clears the common part only; the fields that follow it in the graphics and compute records
   // rely on the zero-filled allocation in `pipeline_new`. It has to come first, since it would
   // wipe the object header set up next.
   memset((void *)pipeline, 0, sizeof(*pipeline));
   vk_obj_base_setup(&device->vk, &pipeline->base, VK_OBJECT_TYPE_PIPELINE);
   pipeline->device = device;
   // Kept for the life of the pipeline: the relocation table is released through it and the memory
   // context allocates from it.
   pipeline->batch.alloc = alloc ? alloc : &device->vk.alloc;
   // The emit entries return void, so the create functions read this status after emission to
   // learn whether packing failed.
   pipeline->batch.status = VK_SUCCESS;
   // Points into the same object, as do the batch pointers set later, so a pipeline record must
   // not be copied or moved once initialised.
   pipeline->batch.relocations = &pipeline->batch_relocs;
   ozk_reloc_table_init(&pipeline->batch_relocs);
   // The context created next draws on this embedded allocator, so it has to be set up first and
   // outlive the context.
   vk_memctx_allocator_init(&pipeline->mem_alloc, pipeline->batch.alloc,
                            VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   pipeline->mem_ctx = memctx_create_with(&pipeline->mem_alloc.base);
   // Only the header is undone here, as the relocation table has no entries yet. The record itself
   // stays allocated and `pipeline_new` frees it.
   if (!pipeline->mem_ctx) {
      vk_obj_base_teardown(&pipeline->base);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   pipeline->type = type;
   pipeline->flags = flags;
   // The array grows inside `mem_ctx`, which is why `pipeline_base_finish` frees the context and
   // has no separate step for the executables.
   util_growarray_init(&pipeline->executables, pipeline->mem_ctx);
   return VK_SUCCESS;
}

// Undoes the common part; the caller frees the object.
static void pipeline_base_finish(ozk_pipeline_obj *pipeline)
{
   // Needs `batch.alloc` and `mem_alloc` intact, so all of this runs before the record's memory is
   // freed.
   ozk_reloc_table_release(&pipeline->batch_relocs, pipeline->batch.alloc);
   memctx_free(pipeline->mem_ctx);
   vk_obj_base_teardown(&pipeline->base);
}

void ozk_pipeline_pick_l3_partition(ozk_pipeline_obj *pipeline, bool needs_slm)
{
   const korva_device_info *info = pipeline->device->info;
   // The weights depend on the device and on `needs_slm`; graphics creation passes false for the
   // latter.
   const korva_l3_weights weights = korva_l3_default_weights(info, true, needs_slm);
   pipeline->l3_config = korva_l3_choose_config(info, &weights);
}

static void release_shaders(ozk_logical_device *device, ozk_kernel_bin **shaders, uint32_t count)
{
   // Empty slots are normal: a graphics pipeline rarely has every stage, and a failed compile can
   // leave some unfilled. Releasing drops this pipeline's reference, and the slot is cleared so
   // that it cannot be dropped twice.
   for (uint32_t i = 0; i < count; i++)
      if (shaders[i]) {
         vk_cache_object_release(&device->vk, &shaders[i]->base);
         shaders[i] = nullptr;
      }
}

// Serves both the destroy entry point and the failure paths of creation, so it has to cope with a
// pipeline that is only partly built. It may be called only after `pipeline_new` has succeeded.
static void pipeline_destroy(ozk_logical_device *device, ozk_pipeline_obj *pipeline,
                             const VkAllocationCallbacks *alloc)
{
   // The casts hold because `base` is the first member of both pipeline structures, and `type`
   // tells which one was allocated.
   if (pipeline->type == OZK_PIPELINE_COMPUTE) {
      auto *cp = (ozk_compute_pipeline *)pipeline;
      release_shaders(device, &cp->cs, 1);
   } else {
      auto *gp = (ozk_graphics_pipeline *)pipeline;
      release_shaders(device, gp->shaders, OZK_PIPELINE_STAGE_SLOTS);
   }
   pipeline_base_finish(pipeline);
   // Comes last, since the steps above still read the record. `alloc` must be compatible with the
   // callbacks given at creation, as Vulkan requires.
   vk_free(alloc ? alloc : &device->vk.alloc, pipeline);
}

// The line mode the pipeline rasterises with: the default is rectangular lines when
// multisampled, Bresenham lines otherwise.
static uint32_t line_mode_for(const vk_gfx_pipeline_state *state, uint32_t samples)
{
   // Without rasterisation state the mode is 0, which is the default mode, so the sample count
   // decides: 4 samples give rectangular lines and 1 gives Bresenham lines.
   const uint32_t mode = state->rs ? state->rs->line.mode : 0;
   if (mode != VK_LINE_RASTERIZATION_MODE_DEFAULT)
      return mode;
   return samples > 1 ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR
                      : VK_LINE_RASTERIZATION_MODE_BRESENHAM;
}

static void take_fixed_state(ozk_graphics_pipeline *gp, const vk_gfx_pipeline_state *state)
{
   // Each group of state may be absent. Its fields then keep the zero from allocation or take the
   // fallback written below.
   if (const vk_rs_state *rs = state->rs) {
      gp->depth_clamp_enable = rs->depth_clamp_enable;
      // With "follows clamp", clipping is the opposite of clamping: clamp on gives 0, clamp off
      // gives 1. An explicit enable gives 1 whatever the clamp is.
      gp->depth_clip_enable = rs->depth_clip_enable == VK_DEPTH_CLIP_ENABLED ||
                              (rs->depth_clip_enable == VK_DEPTH_CLIP_FOLLOWS_CLAMP &&
                               !rs->depth_clamp_enable);
      gp->polygon_mode = rs->polygon_mode;
   }
   if (state->view)
      gp->view_mask = state->view->view_mask;
   // The count is of set bits, not the highest view: mask 0b1011 gives 3. A mask of 0 means no
   // multiview and counts as one view, so the multiplier below is never 0.
   gp->view_count = gp->view_mask ? (uint32_t)std::popcount(gp->view_mask) : 1;
   // Multiview runs each view as an instance; generation 7, which cannot multiply an indirect
   // instance count, draws each view apart instead.
   gp->instance_multiplier = gp->base.device->info->verx10 == 70 ? 1 : gp->view_count;
   gp->negative_one_to_one = state->vp ? state->vp->depth_clip_negative_one_to_one : 0;
   gp->rasterization_samples = state->ms ? state->ms->rasterization_samples : 1;
   // Reads the sample count stored just above, so the order of these two lines matters.
   gp->line_mode = line_mode_for(state, gp->rasterization_samples);
   gp->patch_control_points = state->ts ? state->ts->patch_control_points : 0;
   // `color_write_masks` has 8 entries, hence the second bound; entries past the attachment count
   // stay 0.
   if (const vk_cb_state *cb = state->cb)
      for (uint32_t i = 0; i < cb->attachment_count && i < 8; i++)
         gp->color_write_masks[i] = cb->attachments[i].write_mask;
}

// The bindings that feed attributes the vertex shader reads, and every valid binding's
// stride, rate and divisor.
static void take_vertex_bindings(ozk_graphics_pipeline *gp, const vk_gfx_pipeline_state *state)
{
   // Relies on the compile having filled the vertex shader slot, because the shader's program data
   // says which attributes are read.
   const vk_vi_state *vi = state->vi;
   const ozk_kernel_bin *vs = gp->shaders[OZK_STAGE_VS];
   if (!vi || !vs)
      return;
   const auto *prog = (const pav_vs_program_info *)vs->prog_data;
   // Attribute `a` is bit `a + 15` of `inputs_read`: attribute 2 fed by binding 1 tests bit 17 and
   // sets bit 1 of `vb_used`. The checks against 64 and 32 come before the shifts they guard,
   // since shifting by the full width or more is undefined.
   for (uint32_t a = 0; a < VK_MAX_VERTEX_ATTRIBUTES; a++)
      if ((vi->attributes_valid & (1u << a)) && a + 15 < 64 &&
          (prog->inputs_read & (1ull << (a + 15))) && vi->attributes[a].binding < 32)
         gp->vb_used |= 1u << vi->attributes[a].binding;
   // Covers valid bindings even when no attribute read by the shader uses them, so `vb_used` and
   // not a filled entry tells which ones matter.
   for (uint32_t b = 0; b < OZK_MAX_VERTEX_BINDINGS; b++)
      if (vi->bindings_valid & (1u << b))
         gp->vb[b] = {vi->bindings[b].stride,
                      uint8_t(vi->bindings[b].input_rate == VK_VERTEX_INPUT_RATE_INSTANCE),
                      vi->bindings[b].divisor};
}

static void emit_graphics(ozk_graphics_pipeline *gp, const vk_gfx_pipeline_state *state)
{
   ozk_device_backend(gp->base.device)->graphics_emit(gp, state);
}

// One zero-filled pipeline record of the given size with its common part set up, or null with
// the error reported.
static void *pipeline_new(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                          size_t size, uint32_t type, uint64_t flags, VkResult *result)
{
   const VkAllocationCallbacks *a = alloc ? alloc : &device->vk.alloc;
   // `size` is that of the whole graphics or compute record, of which the common part is only the
   // beginning.
   auto *pipeline = (ozk_pipeline_obj *)vk_zalloc(a, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   *result = pipeline ? ozk_pipeline_base_init(pipeline, device, type, flags, alloc)
                      : VK_ERROR_OUT_OF_HOST_MEMORY;
   if (*result == VK_SUCCESS)
      return pipeline;
   vk_free(a, pipeline);
   *result = ozk_report_pipeline(&device->vk, *result, nullptr);
   return nullptr;
}

static VkResult graphics_pipeline_init(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                       const VkGraphicsPipelineCreateInfo *info,
                                       const VkAllocationCallbacks *alloc, VkPipeline *out)
{
   // `state` and `all` are locals, so whatever the pipeline needs later has to be copied into it
   // before this function returns.
   vk_gfx_all_state all;
   vk_gfx_pipeline_state state = {};
   VkResult result = vk_gfx_pipeline_state_build(&device->vk, &state, info, nullptr, nullptr, 0,
                                                 &all, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT,
                                                 nullptr);
   if (result != VK_SUCCESS)
      return result;
   auto *gp = (ozk_graphics_pipeline *)pipeline_new(
      device, alloc, sizeof(ozk_graphics_pipeline), OZK_PIPELINE_GRAPHICS,
      ozk_pipeline_create_flags(info->pNext, info->flags), &result);
   if (!gp)
      return result;
   // The batch is packed into storage inside the pipeline itself, so the cursor has to be set
   // before `emit_graphics` writes through it.
   gp->base.batch.start = gp->base.batch.next = (char *)gp->batch_storage;
   gp->base.batch.end = gp->base.batch.start + OZK_GRAPHICS_BATCH_BYTES;

   for (uint32_t i = 0; i < info->stageCount; i++)
      gp->active_stages |= info->pStages[i].stage;
   // An evaluation stage always implies a control stage here, even if the application gave none:
   // vertex (0x1) with evaluation (0x4) makes 0x5, which becomes 0x7.
   if (gp->active_stages & VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT)
      gp->active_stages |= VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;

   // These two pointers are set before the fill so that the dynamic state refers to storage owned
   // by the pipeline.
   gp->dynamic_state.vi = &gp->vi_storage;
   gp->dynamic_state.ms.sample_locations = &gp->sample_locations_storage;
   vk_dyn_gfx_state_fill_from_pipeline(&gp->dynamic_state, &state);
   gp->dynamic_vertex_input = vk_dyn_test(state.dynamic, 0);
   take_fixed_state(gp, &state);

   // From here on a failure goes through `pipeline_destroy`, which also releases the shaders that
   // were already obtained.
   result = ozk_graphics_pipeline_compile(gp, cache, info, &state);
   if (result != VK_SUCCESS) {
      pipeline_destroy(device, &gp->base, alloc);
      return result;
   }
   ozk_pipeline_pick_l3_partition(&gp->base, false);
   take_vertex_bindings(gp, &state);
   emit_graphics(gp, &state);
   // Packing errors surface only here, after the whole batch has been emitted.
   result = gp->base.batch.status;
   if (result != VK_SUCCESS) {
      pipeline_destroy(device, &gp->base, alloc);
      return result;
   }
   // The object is marked visible and the handle written only once nothing more can fail.
   gp->base.base.client_visible = 1;
   *out = (VkPipeline)(uintptr_t)gp;
   return VK_SUCCESS;
}

static VkResult compute_pipeline_init(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                      const VkComputePipelineCreateInfo *info,
                                      const VkAllocationCallbacks *alloc, VkPipeline *out)
{
   VkResult result;
   auto *cp = (ozk_compute_pipeline *)pipeline_new(
      device, alloc, sizeof(ozk_compute_pipeline), OZK_PIPELINE_COMPUTE,
      ozk_pipeline_create_flags(info->pNext, info->flags), &result);
   if (!cp)
      return result;
   cp->base.batch.start = cp->base.batch.next = (char *)cp->batch_storage;
   // Nine dwords, so 36 bytes.
   cp->base.batch.end = cp->base.batch.start + sizeof(cp->batch_storage);
   result = ozk_compute_pipeline_compile(cp, cache, info);
   // Emission is skipped when the compile failed, and both kinds of failure share the cleanup
   // below.
   if (result == VK_SUCCESS) {
      ozk_device_backend(device)->compute_emit(cp);
      result = cp->base.batch.status;
   }
   if (result != VK_SUCCESS) {
      pipeline_destroy(device, &cp->base, alloc);
      return result;
   }
   cp->base.base.client_visible = 1;
   *out = (VkPipeline)(uintptr_t)cp;
   return VK_SUCCESS;
}

// Creates count pipelines in order. A pipeline that needs a compile the flags forbid gets a null
// handle and, with early return, ends the loop; any other error ends it. Handles the loop did not
// reach are null.
template <typename Info, typename Create>
static VkResult create_loop(ozk_logical_device *device, VkPipelineCache cache_handle, uint32_t count,
                            const Info *infos, const VkAllocationCallbacks *alloc, VkPipeline *out,
                            Create create)
{
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_from_handle(cache_handle);
   VkResult result = VK_SUCCESS;
   uint32_t i = 0;
   for (; i < count; i++) {
      out[i] = VK_NULL_HANDLE;
      const VkResult r = create(device, cache, &infos[i], alloc, &out[i]);
      if (r == VK_SUCCESS)
         continue;
      out[i] = VK_NULL_HANDLE;
      // The code is remembered while the loop goes on, and a later success does not clear it. If
      // the second of three pipelines needs a compile, the outputs are handle, null, handle, and
      // the call returns this code; with early return the third is null too. A later error of
      // another kind replaces it.
      if (r == VK_PIPELINE_COMPILE_REQUIRED) {
         result = r;
         if (ozk_pipeline_create_flags(infos[i].pNext, infos[i].flags) &
             VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT) {
            // Steps past the failed entry, already null, so that the final loop starts at the
            // first one not attempted.
            i++;
            break;
         }
         continue;
      }
      result = r;
      i++;
      break;
   }
   for (; i < count; i++)
      out[i] = VK_NULL_HANDLE;
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateGraphicsPipelines(VkDevice device,
                                                           VkPipelineCache pipelineCache,
                                                           uint32_t createInfoCount,
                                                           const VkGraphicsPipelineCreateInfo *pCreateInfos,
                                                           const VkAllocationCallbacks *pAllocator,
                                                           VkPipeline *pPipelines)
{
   return create_loop(ozk_logical_device_from_handle(device), pipelineCache, createInfoCount,
                      pCreateInfos, pAllocator, pPipelines, graphics_pipeline_init);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateComputePipelines(VkDevice device,
                                                          VkPipelineCache pipelineCache,
                                                          uint32_t createInfoCount,
                                                          const VkComputePipelineCreateInfo *pCreateInfos,
                                                          const VkAllocationCallbacks *pAllocator,
                                                          VkPipeline *pPipelines)
{
   return create_loop(ozk_logical_device_from_handle(device), pipelineCache, createInfoCount,
                      pCreateInfos, pAllocator, pPipelines, compute_pipeline_init);
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                               const VkAllocationCallbacks *pAllocator)
{
   // Destroying a null handle is allowed and does nothing.
   if (pipeline == VK_NULL_HANDLE)
      return;
   pipeline_destroy(ozk_logical_device_from_handle(device), ozk_pipeline_from_handle(pipeline),
                    pAllocator);
}

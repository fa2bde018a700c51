// One SPIR-V module through the driver's stage-to-IR step on a device, as pipeline creation
// takes it, outside any pipeline: a pipeline record of the stage's kind, the stage record with
// the module inline, and a pipeline cache of its own (so that nothing one call stores outlives
// it). The fuzz program and the benchmark of the step share it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline_ir.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"

// What to do with an accepted module's IR, under the memory context that holds it; not called
// for a refused one.
template <typename F>
void stage_ir_run(ozk_logical_device *device, uint32_t stage_index, const std::vector<uint32_t> &words,
                  F &&with_ir)
{
   VkShaderModuleCreateInfo module = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   module.codeSize = words.size() * 4;
   module.pCode = words.data();
   VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, &module};
   info.stage = (VkShaderStageFlagBits)(1u << stage_index);
   info.pName = "main";

   const bool compute = stage_index == OZK_STAGE_CS;
   std::unique_ptr<ozk_compute_pipeline> cp;
   std::unique_ptr<ozk_graphics_pipeline> gp;
   ozk_pipeline_obj *pipeline;
   if (compute) {
      cp = std::make_unique<ozk_compute_pipeline>();
      pipeline = &cp->base;
   } else {
      gp = std::make_unique<ozk_graphics_pipeline>();
      pipeline = &gp->base;
   }
   if (ozk_pipeline_base_init(pipeline, device, compute ? OZK_PIPELINE_COMPUTE : OZK_PIPELINE_GRAPHICS,
                              0, nullptr) != VK_SUCCESS)
      return;
   auto stage = std::make_unique<ozk_pipe_stage_state>();
   stage->stage = stage_index;
   stage->info = &info;
   vk_stage_hash_digest(0, &info, nullptr, stage->stage_hash);
   stage->bind_map.surface_entries = stage->surfaces;
   stage->bind_map.sampler_entries = stage->samplers;

   // A cache of its own, so that what one input stores is gone with it.
   vk_cache_create_params params = {};
   params.force_object_table = true;
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_new(&device->vk, &params, nullptr);
   void *ctx = memctx_create(nullptr);
   if (cache && ctx) {
      stage->ir = ozk_pipeline_stage_to_ir(pipeline, cache, ctx, stage.get());
      if (stage->ir)
         with_ir(pipeline, cache, ctx, stage.get());
   }
   memctx_free(ctx);
   if (cache)
      vk_pipeline_cache_dispose(cache, nullptr);
   memctx_free(pipeline->mem_ctx);
   vk_obj_base_teardown(&pipeline->base);
}


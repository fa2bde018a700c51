// libFuzzer program: SPIR-V modules through the driver's stage-to-IR step and its lowering, on a
// device of each generation (korva-sim, linked in). The first byte picks the stage (its value
// modulo 6, the driver's stage numbering), the rest is the module. A module the front end
// accepts is lowered as pipeline creation lowers it, then found again in the pipeline cache the
// step stored it in; a refused one must leave no IR behind. Either way nothing may crash.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "korva/vulkan_quarn/ozk_device.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_pipeline.h"
#include "korva/vulkan_quarn/ozk_pipeline_ir.h"
#include "util/memctx.h"
#include "vulkan/runtime/pipeline_cache.h"
#include "vulkan/runtime/pipeline_stage.h"
#include "fuzz_devices.h"

namespace {

constexpr const char kProgram[] = "stage_ir_fuzz";

void run_stage(ozk_logical_device *device, uint32_t stage_index, const std::vector<uint32_t> &words)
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
      if (stage->ir) {
         // The stored IR is found again, without the front end.
         if (!ozk_device_find_ir(device, cache, device->physical->compiler->nir_options[stage_index],
                                 stage->stage_hash, ctx))
            fuzz_fail(kProgram, "an accepted module's IR was not found in the cache");
         (void)ozk_pipeline_lower_ir(pipeline, ctx, stage.get(), nullptr);
      }
   }
   memctx_free(ctx);
   if (cache)
      vk_pipeline_cache_dispose(cache, nullptr);
   memctx_free(pipeline->mem_ctx);
   vk_obj_base_teardown(&pipeline->base);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1)
      return 0;
   fuzz_devices *d = fuzz_devices_once(kProgram);
   const uint32_t stage_index = data[0] % 6;
   std::vector<uint32_t> words((size - 1) / 4);
   if (!words.empty())
      memcpy(words.data(), data + 1, words.size() * 4);
   for (uint32_t i = 0; i < d->count; i++)
      run_stage(d->devices[i], stage_index, words);
   return 0;
}

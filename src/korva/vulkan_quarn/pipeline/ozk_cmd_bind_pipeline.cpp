// Binding a pipeline only records it: the dirty bits it sets tell the next draw or dispatch
// what to emit again. A stage's tables are rebuilt when the new pipeline's binding maps differ
// from the bound one's, which their digests tell.
#include <cstring>

#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

// Takes the stage's binding-map digests; the stage's bit in the dirty masks of those that
// changed.
void note_bind_map(ozk_cmd_state *s, uint32_t stage, const ozk_bind_map &map)
{
   const uint32_t bit = 1u << stage;
   if (memcmp(s->surface_digests[stage], map.surface_digest, 32) != 0 ||
       memcmp(s->sampler_digests[stage], map.sampler_digest, 32) != 0) {
      memcpy(s->surface_digests[stage], map.surface_digest, 32);
      memcpy(s->sampler_digests[stage], map.sampler_digest, 32);
      s->descriptors_dirty |= bit;
   }
   if (memcmp(s->push_digests[stage], map.push_digest, 32) != 0) {
      memcpy(s->push_digests[stage], map.push_digest, 32);
      s->push_constants_dirty |= bit;
   }
}

} // namespace

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindPipeline(VkCommandBuffer commandBuffer,
                                               VkPipelineBindPoint pipelineBindPoint,
                                               VkPipeline handle)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   ozk_cmd_state *s = &cmd->state;
   ozk_pipeline_obj *pipeline = ozk_pipeline_from_handle(handle);
   if (pipelineBindPoint == VK_PIPELINE_BIND_POINT_COMPUTE) {
      if (s->compute.pipeline == pipeline)
         return;
      s->compute.pipeline = pipeline;
      s->compute_pipeline_dirty = true;
      note_bind_map(s, OZK_STAGE_CS, ((ozk_compute_pipeline *)pipeline)->cs->bind_map);
      return;
   }
   if (pipelineBindPoint != VK_PIPELINE_BIND_POINT_GRAPHICS)
      return;
   auto *gp = (ozk_graphics_pipeline *)pipeline;
   vk_cmd_set_dyn_gfx_state(&cmd->vk, &gp->dynamic_state);
   if (s->gfx.pipeline == pipeline)
      return;
   s->gfx.pipeline = pipeline;
   s->vb_dirty |= gp->vb_used;
   s->gfx_dirty |= 0x1;
   s->view_count = gp->view_count;
   for (uint32_t stage = 0; stage < OZK_PIPELINE_STAGE_SLOTS; stage++) {
      if ((gp->active_stages >> stage & 1) && gp->shaders[stage])
         note_bind_map(s, stage, gp->shaders[stage]->bind_map);
   }
}

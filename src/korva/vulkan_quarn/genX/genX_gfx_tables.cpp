// The graphics stages' binding and sampler tables: rebuilt for the stages whose descriptors
// changed, from a new binding-table block (behind a new STATE_BASE_ADDRESS) when the current one
// is full, and pointed at by each stage's pointer commands.
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"

namespace {

// Both tables of one stage; the first failure's result.
VkResult build_stage_tables(ozk_cmdbuf *cmd, ozk_bind_point_state *state, const ozk_kernel_bin *bin)
{
   ozk_cmd_state &s = cmd->state;
   VkResult r = OZK_GENX(alloc_stage_sampler_table)(cmd, state, bin, &s.samplers[bin->stage]);
   if (r == VK_SUCCESS)
      r = OZK_GENX(fill_stage_binding_table)(cmd, state, bin, &s.binding_tables[bin->stage]);
   return r;
}

// Builds the tables of the graphics stages of mask; the stages built, or false at the first
// failure.
bool build_tables(ozk_cmdbuf *cmd, ozk_bind_point_state *state, uint32_t mask,
                  ozk_kernel_bin *const *shaders, uint32_t *built)
{
   *built = 0;
   for (uint32_t slot = 0; slot < OZK_PIPELINE_STAGE_SLOTS; slot++) {
      const ozk_kernel_bin *bin = shaders[slot];
      if (!bin || bin->stage > OZK_STAGE_FS || !(mask & (1u << bin->stage)))
         continue;
      if (build_stage_tables(cmd, state, bin) != VK_SUCCESS)
         return false;
      *built |= 1u << bin->stage;
   }
   return true;
}

void emit_pointer(ozk_cmdbuf *cmd, uint32_t sub_opcode, int32_t offset)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 2);
   if (dw) {
      dw[0] = 0x78000000 | sub_opcode << 16;
      dw[1] = (uint32_t)offset;
   }
}

} // namespace

uint32_t OZK_GENX(refresh_stage_descriptor_tables)(ozk_cmdbuf *cmd, ozk_bind_point_state *state,
                                                   uint32_t stages, ozk_kernel_bin *const *shaders)
{
   uint32_t built = 0;
   if (build_tables(cmd, state, stages, shaders, &built))
      return built;
   // The binding-table block is full: a new one, and every stage's tables again in it.
   if (ozk_cmdbuf_grow_binding_tables(cmd) != VK_SUCCESS)
      return 0;
   OZK_GENX(cmd_buffer_emit_state_base_address)(cmd);
   if (!build_tables(cmd, state, OZK_GFX_STAGE_MASK, shaders, &built)) {
      ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
      return 0;
   }
   return built;
}

void OZK_GENX(emit_stage_table_pointers)(ozk_cmdbuf *cmd, uint32_t stages)
{
   const ozk_cmd_state &s = cmd->state;
   for (uint32_t m = stages & OZK_GFX_STAGE_MASK; m; m &= m - 1) {
      const uint32_t stage = (uint32_t)__builtin_ctz(m);
      if (s.samplers[stage].size != 0)
         emit_pointer(cmd, 0x2b + stage, s.samplers[stage].offset); // 3DSTATE_SAMPLER_STATE_POINTERS_xS
      emit_pointer(cmd, 0x26 + stage, s.binding_tables[stage].offset); // 3DSTATE_BINDING_TABLE_POINTERS_xS
   }
}

// The graphics-state flush that precedes every draw: it turns what binding and state-setting
// commands recorded (the command buffer's dirty bits and the runtime's dynamic-state dirty set)
// into 3D state commands, in a fixed order, and clears them. A draw that changes nothing gets no
// state beyond what the L3 partition, pipeline selection, pending flushes and vertex buffers
// find to do.
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

// The render targets the dynamic-state emission reads, from the current rendering.
void take_render_targets(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   const ozk_rendering_state &r = s.rendering;
   ozk_render_target_info &rt = s.render_targets;
   rt.color_att_count = r.color_att_count;
   rt.depth_att_format = r.depth_att.format;
   rt.stencil_att_format = r.stencil_att.format;
   rt.render_samples = r.samples;
   rt.has_uint_rt = s.has_int_color_att;
   rt.hiz_enabled = s.hiz_enabled;
}

#if KORVA_VERX10 < 80
// Generations 7 and 7.5 must stall the depth pipe behind a post-sync write before the vertex
// stage's constants or tables change.
void emit_vs_constant_workaround(ozk_cmdbuf *cmd)
{
   ozk_pipe_control_fields pc = {};
   pc.depth_stall_enable = 1;
   pc.post_sync_operation = 1;
   pc.address = cmd->device->workaround_address;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &pc, OZK_GENX_NAME "cmd_buffer_flush_gfx_state");
}
#endif

uint32_t topology_of(const ozk_cmdbuf *cmd, const ozk_graphics_pipeline *pipeline)
{
   if (pipeline->active_stages & VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT)
      return ozk_hw_patch_topology(pipeline->patch_control_points);
   return ozk_hw_topology(cmd->vk.dynamic_state.ia.primitive_topology);
}

} // namespace

void OZK_GENX(cmd_buffer_flush_gfx_state)(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   auto *pipeline = (ozk_graphics_pipeline *)s.gfx.pipeline;
   vk_dyn_gfx_state &dyn = cmd->vk.dynamic_state;
   // The pipeline or its vertex input may have changed the slots a draw folds.
   s.vf_ranges_folded = 0;

   // Each of these has nothing to do on most draws; the tests in front of the calls (the
   // callees test the same) keep a draw that changes nothing free of the calls.
   if (pipeline->base.l3_config && pipeline->base.l3_config != s.current_l3_config)
      OZK_GENX(cmd_buffer_config_l3)(cmd, pipeline->base.l3_config);
   if (s.current_pipeline != OZK_PIPELINE_3D)
      OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_3D);
   if (s.pending_pipe_bits || cmd->device->physical->always_flush_cache)
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   OZK_GENX(flush_vertex_input)(cmd);

   uint32_t desc = s.descriptors_dirty & (uint32_t)pipeline->active_stages;
   if (s.gfx_dirty == 0 && desc == 0 && !vk_dyn_any(dyn.dirty) && s.push_constants_dirty == 0)
      return;

   bool appended = false;
   if (s.gfx_dirty != 0) {
#if KORVA_VERX10 >= 80
      const uint32_t so_dirty = OZK_GFX_DIRTY_XFB_ENABLE;
#else
      const uint32_t so_dirty = OZK_GFX_DIRTY_XFB_ENABLE | OZK_GFX_DIRTY_PIPELINE;
#endif
      if (s.gfx_dirty & so_dirty)
         OZK_GENX(flush_stream_output_buffers)(cmd);
      if (s.gfx_dirty & OZK_GFX_DIRTY_PIPELINE) {
         ozk_batch_append_batch(&cmd->batch, &pipeline->base.batch);
         OZK_GENX(partition_push_constant_space)(cmd);
         OZK_GENX(note_plain_draws)(cmd);
         appended = true;
      }
   }
#if KORVA_VERX10 < 80
   if (!appended && ((s.descriptors_dirty | s.push_constants_dirty) & VK_SHADER_STAGE_VERTEX_BIT))
      emit_vs_constant_workaround(cmd);
#else
   (void)appended;
#endif
   if (s.gfx_dirty & OZK_GFX_DIRTY_RENDER_TARGETS) {
      // The fragment stage's binding table holds the render targets.
      desc |= VK_SHADER_STAGE_FRAGMENT_BIT;
      take_render_targets(cmd);
   }

   uint32_t refreshed = 0;
   if (desc) {
      refreshed = OZK_GENX(refresh_stage_descriptor_tables)(cmd, &s.gfx, desc, pipeline->shaders);
      s.descriptors_dirty &= ~refreshed;
   }
   const uint32_t mask = (refreshed | s.push_constants_dirty) & OZK_GFX_STAGE_MASK;
   if (refreshed || s.push_constants_dirty) {
      OZK_GENX(emit_stage_push_constants)(cmd, mask);
      if (mask)
         OZK_GENX(emit_stage_table_pointers)(cmd, mask);
   }

   OZK_GENX(emit_clip_state)(cmd);

   const uint32_t dirty0 = dyn.dirty.words[0];
   if ((s.gfx_dirty & (OZK_GFX_DIRTY_PIPELINE | OZK_GFX_DIRTY_XFB_ENABLE)) ||
       (dirty0 & 1u << DYN_RS_DISCARD_ENABLE))
      OZK_GENX(emit_streamout_state)(cmd);

   if ((s.gfx_dirty & (OZK_GFX_DIRTY_PIPELINE | OZK_GFX_DIRTY_RENDER_TARGETS)) ||
       (dirty0 & (1u << DYN_VP_VIEWPORTS | 1u << DYN_VP_SCISSORS))) {
      OZK_GENX(emit_sf_clip_viewports)(cmd);
      OZK_GENX(emit_depth_range_viewports)(cmd, pipeline->depth_clamp_enable);
      OZK_GENX(emit_scissor_rects)(cmd);
   }

   if ((s.gfx_dirty & OZK_GFX_DIRTY_PIPELINE) || (dirty0 & 1u << DYN_IA_TOPOLOGY)) {
      s.primitive_topology = topology_of(cmd, pipeline);
#if KORVA_VERX10 >= 80
      if (uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 2)) {
         dw[0] = 0x784b0000; // 3DSTATE_VF_TOPOLOGY
         dw[1] = s.primitive_topology;
      }
#endif
   }

   OZK_GENX(cmd_buffer_emit_dynamic_state)(cmd);
}

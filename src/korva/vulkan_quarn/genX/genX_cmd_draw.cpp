// The direct draws of one generation: vkCmdDraw, vkCmdDrawIndexed and the two multi-draws.
// Each runs in the same frame: nothing after a recording error, the measurement event and begin
// tracepoint, the 3D pipeline, the conditional-rendering predicate, the draw-parameter vertex
// buffers the vertex shader reads (with the pending flushes they may add), the graphics-state
// flush, the 3DPRIMITIVEs, generation 8's vertex-fetch cache bookkeeping and the end
// tracepoint. The multi-draws flush once and load the predicate once for their whole list. A
// single draw that finds the frame with nothing to do but its 3DPRIMITIVE writes just that.
#include "korva/vulkan_quarn/genX/genX_draw_frame.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"

namespace {

// A single draw's name and tracepoints.
struct draw_kind {
   const char *name;
   void (*begin)(u_trace_log *, uint32_t);
   void (*end)(u_trace_log *, uint32_t, uint32_t, uint64_t, uint64_t);
};

// The frame of a single draw around its 3DPRIMITIVE; p's instance count is the application's,
// before multiview multiplies it. Inlined into each framed draw, so that the 32-bit build keeps
// the primitive's fields in registers instead of writing the record to the stack and copying
// it whole into the call's arguments (a store-forwarding stall on every draw).
[[gnu::always_inline]] inline void single_draw(VkCommandBuffer commandBuffer, const draw_kind &kind,
                                               primitive p)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   const uint32_t count = p.count * p.instances * f.views;
   p.instances *= f.instance_multiplier;
   measure(cmd, kind.name, count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      kind.begin(&cmd->trace, kinds);
   if (cmd->state.current_pipeline != OZK_PIPELINE_3D)
      OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_3D);
   load_condition(cmd);
   // The vertex shader's first vertex: the draw's first vertex, or an indexed draw's offset.
   const int32_t first_vertex = p.indexed ? p.base_vertex : (int32_t)p.start;
   if (bind_draw_params(f, first_vertex, p.start_instance, 0))
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   if (!gfx_state_clean(cmd, f.pipeline))
      OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   emit_primitives(f, p, 0, 0);
   fold_ranges(cmd, p.indexed);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      kind.end(&cmd->trace, kinds, count, 0, 0);
}

const draw_kind kind_draw = {"draw", korva_tp_emit_begin_draw, korva_tp_emit_end_draw};
const draw_kind kind_draw_indexed = {"draw indexed", korva_tp_emit_begin_draw_indexed,
                                     korva_tp_emit_end_draw_indexed};

// The draws whose frame has something to do, out of line, so that a draw with nothing to do
// (plain_draw) neither saves the registers of the whole frame nor sets up its calls.
[[gnu::noinline]] void framed_draw(VkCommandBuffer commandBuffer, uint32_t vertexCount,
                                   uint32_t instanceCount, uint32_t firstVertex,
                                   uint32_t firstInstance)
{
   single_draw(commandBuffer, kind_draw,
               {false, vertexCount, firstVertex, instanceCount, firstInstance, 0});
}

[[gnu::noinline]] void framed_draw_indexed(VkCommandBuffer commandBuffer, uint32_t indexCount,
                                           uint32_t instanceCount, uint32_t firstIndex,
                                           int32_t vertexOffset, uint32_t firstInstance)
{
   single_draw(commandBuffer, kind_draw_indexed,
               {true, indexCount, firstIndex, instanceCount, firstInstance, vertexOffset});
}

} // namespace

void OZK_GENX(note_plain_draws)(ozk_cmdbuf *cmd)
{
   cmd->state.plain_draw = plain_draw_info_of(cmd);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDraw)(VkCommandBuffer commandBuffer, uint32_t vertexCount,
                                             uint32_t instanceCount, uint32_t firstVertex,
                                             uint32_t firstInstance)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (plain_draw(cmd, false))
      return emit_plain_primitive(cmd, {false, vertexCount, firstVertex, instanceCount,
                                        firstInstance, 0});
   framed_draw(commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndexed)(VkCommandBuffer commandBuffer,
                                                    uint32_t indexCount, uint32_t instanceCount,
                                                    uint32_t firstIndex, int32_t vertexOffset,
                                                    uint32_t firstInstance)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (plain_draw(cmd, true))
      return emit_plain_primitive(cmd, {true, indexCount, firstIndex, instanceCount,
                                        firstInstance, vertexOffset});
   framed_draw_indexed(commandBuffer, indexCount, instanceCount, firstIndex, vertexOffset,
                       firstInstance);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawMultiEXT)(VkCommandBuffer commandBuffer,
                                                     uint32_t drawCount,
                                                     const VkMultiDrawInfoEXT *pVertexInfo,
                                                     uint32_t instanceCount, uint32_t firstInstance,
                                                     uint32_t stride)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   const uint32_t instances = instanceCount * f.instance_multiplier;
   const uint32_t count = drawCount * instanceCount * f.views;
   measure(cmd, "draw_multi", count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw_multi(&cmd->trace, kinds);
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   load_condition(cmd);
   const auto *record = (const uint8_t *)pVertexInfo;
   for (uint32_t i = 0; i < drawCount; i++, record += stride) {
      const auto *draw = (const VkMultiDrawInfoEXT *)record;
      const bool bound = bind_draw_params(f, (int32_t)draw->firstVertex, firstInstance, i);
      if (i == 0 || bound)
         OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      emit_primitives(f, {false, draw->vertexCount, draw->firstVertex, instances, firstInstance, 0},
                      0, i);
   }
   fold_ranges(cmd, false);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_end_draw_multi(&cmd->trace, kinds, count, 0, 0);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawMultiIndexedEXT)(
   VkCommandBuffer commandBuffer, uint32_t drawCount, const VkMultiDrawIndexedInfoEXT *pIndexInfo,
   uint32_t instanceCount, uint32_t firstInstance, uint32_t stride, const int32_t *pVertexOffset)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   const uint32_t instances = instanceCount * f.instance_multiplier;
   const uint32_t count = drawCount * instanceCount * f.views;
   measure(cmd, "draw indexed_multi", count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw_indexed_multi(&cmd->trace, kinds);
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   load_condition(cmd);
   // With one vertex offset for the whole list, the base-vertex pair is bound once (and the
   // pending flushes applied once when no draw index follows per draw).
   if (pVertexOffset && f.reads_params) {
      OZK_GENX(emit_base_vertex_instance)(cmd, *pVertexOffset, firstInstance);
      if (!f.reads_draw_id)
         OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
   const auto *record = (const uint8_t *)pIndexInfo;
   for (uint32_t i = 0; i < drawCount; i++, record += stride) {
      const auto *draw = (const VkMultiDrawIndexedInfoEXT *)record;
      int32_t base_vertex;
      if (pVertexOffset) {
         base_vertex = *pVertexOffset;
         if (f.reads_draw_id) {
            OZK_GENX(emit_draw_index_vertex_buffer)(cmd, i);
            OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
         }
      } else {
         base_vertex = draw->vertexOffset;
         const bool bound = bind_draw_params(f, base_vertex, firstInstance, i);
         if (i > 0 || bound)
            OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      }
      emit_primitives(f, {true, draw->indexCount, draw->firstIndex, instances, firstInstance,
                          base_vertex},
                      0, i);
   }
   fold_ranges(cmd, true);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_end_draw_indexed_multi(&cmd->trace, kinds, count, 0, 0);
}

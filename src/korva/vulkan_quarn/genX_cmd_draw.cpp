// The direct draws of one generation: vkCmdDraw, vkCmdDrawIndexed and the two multi-draws.
// Each runs in the same frame: nothing after a recording error, the measurement event and begin
// tracepoint, the 3D pipeline, the conditional-rendering predicate, the draw-parameter vertex
// buffers the vertex shader reads (with the pending flushes they may add), the graphics-state
// flush, the 3DPRIMITIVEs, generation 8's vertex-fetch cache bookkeeping and the end
// tracepoint. The multi-draws flush once and load the predicate once for their whole list.
#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_measure.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX_draw.h"
#include "korva/vulkan_quarn/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX_prefix.h"
#include "korva/vulkan_quarn/genX_vf_cache.h"
#include "korva/vulkan_quarn/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/ozk_measure.h"
#include "korva/vulkan_quarn/ozk_pipeline.h"

namespace {

// What a draw reads of the bound pipeline.
struct draw_frame {
   ozk_cmdbuf *cmd;
   const ozk_graphics_pipeline *pipeline;
   // One flag covers both values because they are bound together by a single call, so a shader
   // that reads either one gets the pair.
   bool reads_params;  // the first vertex or the base instance
   bool reads_draw_id;
   uint32_t views;     // the instance multiplier of multiview
};

// Reads the bound pipeline without a null check, so a graphics pipeline must already be bound. The
// frame starts zeroed: a pipeline without a vertex stage keeps both reads_ flags false, and its
// draws bind no parameter buffers.
draw_frame frame_of(ozk_cmdbuf *cmd)
{
   draw_frame f = {};
   f.cmd = cmd;
   f.pipeline = (const ozk_graphics_pipeline *)cmd->state.gfx.pipeline;
   const ozk_kernel_bin *vs = (f.pipeline->active_stages & VK_SHADER_STAGE_VERTEX_BIT)
                                 ? f.pipeline->shaders[OZK_STAGE_VS]
                                 : nullptr;
   if (vs) {
      const auto *prog = (const pav_vs_program_info *)vs->prog_data;
      f.reads_params = prog->uses_firstvertex || prog->uses_baseinstance;
      f.reads_draw_id = prog->uses_drawid;
   }
   // A view count of 0 means multiview is off and must become 1, since callers multiply the
   // instance count by it and a 0 would turn the draw into zero instances.
   f.views = f.pipeline->view_count ? f.pipeline->view_count : 1;
   return f;
}

// The result serves as both condition and argument: zero means no tracepoint is emitted, and any
// other value is passed on to the tracepoint call.
uint32_t draw_trace_kinds(const ozk_cmdbuf *cmd)
{
   return ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_DRAW);
}

void measure(ozk_cmdbuf *cmd, const char *name, uint32_t count)
{
   if (cmd->measure)
      ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, name, count);
}

// The operands of one 3DPRIMITIVE. start is the first index when indexed is set and the first
// vertex otherwise; instances already includes the view multiplier.
struct primitive {
   bool indexed;
   uint32_t count, start, instances, start_instance;
   int32_t base_vertex;
};

// Writes the whole seven-dword packet from the command buffer's current topology and
// conditional-rendering state. If the batch has no room to give, the primitive is dropped and the
// caller is not told, so its remaining steps still run.
void emit_primitive(ozk_cmdbuf *cmd, const primitive &p)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 7);
   if (!dw)
      return;
   // Bit 8 makes the primitive obey the predicate, so load_condition must have run before this
   // point. With conditional rendering on, the header becomes 0x7b000105.
   dw[0] = 0x7b000005 | (cmd->state.conditional_render_enabled ? 1u << 8 : 0u);
   // The topology is masked to its six bits so that it cannot spill into bit 8, which selects
   // indexed vertex fetch.
   dw[1] = (cmd->state.primitive_topology & 0x3f) | (p.indexed ? 1u << 8 : 0u);
   dw[2] = p.count;
   dw[3] = p.start;
   dw[4] = p.instances;
   dw[5] = p.start_instance;
   // The cast keeps the two's complement bits, so a vertex offset of -4 is written as 0xfffffffc.
   dw[6] = (uint32_t)p.base_vertex;
}

// The draw-parameter vertex buffers of one draw; true when one was bound.
bool bind_draw_params(const draw_frame &f, int32_t base_vertex, uint32_t base_instance,
                      uint32_t draw_index)
{
   if (f.reads_params)
      OZK_GENX(emit_base_vertex_instance)(f.cmd, base_vertex, base_instance);
   if (f.reads_draw_id)
      OZK_GENX(emit_draw_index_vertex_buffer)(f.cmd, draw_index);
   // Tells the caller that new vertex buffers were emitted, which may have left pending flushes to
   // apply before the primitive.
   return f.reads_params || f.reads_draw_id;
}

// The predicate of conditional rendering, for the draws that follow.
void load_condition(ozk_cmdbuf *cmd)
{
   if (cmd->state.conditional_render_enabled)
      OZK_GENX(load_render_condition_predicate)(cmd);
}

// Runs after the primitives have been emitted, with the variant that matches how they fetched
// vertices. Before generation 8 it does nothing, and the casts only silence the unused parameters.
void fold_ranges(ozk_cmdbuf *cmd, bool indexed)
{
#if KORVA_VERX10 >= 80
   if (indexed)
      gfx8_vf_cache_fold_indexed_ranges(cmd);
   else
      gfx8_vf_cache_fold_vertex_ranges(cmd);
#else
   (void)cmd;
   (void)indexed;
#endif
}

// The frame of a single draw around its 3DPRIMITIVE.
void single_draw(ozk_cmdbuf *cmd, const primitive &p, int32_t base_vertex)
{
   const draw_frame f = frame_of(cmd);
   OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_3D);
   load_condition(cmd);
   // The draw index of a lone draw is 0. The flush is needed only when a buffer was bound, and it
   // comes before the graphics state and the primitive that depend on it.
   if (bind_draw_params(f, base_vertex, p.start_instance, 0))
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   emit_primitive(cmd, p);
   fold_ranges(cmd, p.indexed);
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDraw)(VkCommandBuffer commandBuffer, uint32_t vertexCount,
                                             uint32_t instanceCount, uint32_t firstVertex,
                                             uint32_t firstInstance)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   // With 2 instances and 3 views the hardware draws 6 instances; for 36 vertices, count is then
   // 216. That count goes only to the measurement and the tracepoint, never into the packet.
   const uint32_t instances = instanceCount * f.views;
   const uint32_t count = vertexCount * instances;
   measure(cmd, "draw", count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw(&cmd->trace, kinds);
   // The packet takes firstVertex as its start and 0 as its base vertex, while the value bound for
   // the shader is firstVertex itself. With firstVertex 10 these are 10, 0 and 10.
   single_draw(cmd, {false, vertexCount, firstVertex, instances, firstInstance, 0},
               (int32_t)firstVertex);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_end_draw(&cmd->trace, kinds, count, 0, 0);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndexed)(VkCommandBuffer commandBuffer,
                                                    uint32_t indexCount, uint32_t instanceCount,
                                                    uint32_t firstIndex, int32_t vertexOffset,
                                                    uint32_t firstInstance)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   const uint32_t instances = instanceCount * f.views;
   const uint32_t count = indexCount * instances;
   measure(cmd, "draw indexed", count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw_indexed(&cmd->trace, kinds);
   // Here vertexOffset is both the packet's base vertex and the value bound for the shader;
   // firstIndex only sets where index fetching starts.
   single_draw(cmd, {true, indexCount, firstIndex, instances, firstInstance, vertexOffset},
               vertexOffset);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_end_draw_indexed(&cmd->trace, kinds, count, 0, 0);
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
   const uint32_t instances = instanceCount * f.views;
   // Counts records times instances and leaves the vertex counts out: 3 records of 2 instances in
   // a single view give 6.
   const uint32_t count = drawCount * instances;
   measure(cmd, "draw_multi", count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw_multi(&cmd->trace, kinds);
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   load_condition(cmd);
   // A byte pointer, because stride is in bytes and the application may embed the records in
   // larger structures. With a stride of 16, record 2 is read at byte 32.
   const auto *record = (const uint8_t *)pVertexInfo;
   for (uint32_t i = 0; i < drawCount; i++, record += stride) {
      const auto *draw = (const VkMultiDrawInfoEXT *)record;
      const bool bound = bind_draw_params(f, (int32_t)draw->firstVertex, firstInstance, i);
      // The first draw applies whatever is pending even if it bound nothing. Later draws need a
      // flush only when they bound new parameters, so a shader that reads none gets one flush for
      // the whole list.
      if (i == 0 || bound)
         OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      emit_primitive(cmd, {false, draw->vertexCount, draw->firstVertex, instances, firstInstance, 0});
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
   const uint32_t instances = instanceCount * f.views;
   const uint32_t count = drawCount * instances;
   measure(cmd, "draw indexed_multi", count);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw_indexed_multi(&cmd->trace, kinds);
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   load_condition(cmd);
   // With one vertex offset for the whole list, the base-vertex pair is bound once (and the
   // pending flushes applied once when no draw index follows per draw).
   if (pVertexOffset && f.reads_params) {
      OZK_GENX(emit_base_vertex_instance)(cmd, *pVertexOffset, firstInstance);
      // When the shader also reads the draw index, the loop flushes after binding it for each
      // draw, and the first of those flushes covers this pair too.
      if (!f.reads_draw_id)
         OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
   const auto *record = (const uint8_t *)pIndexInfo;
   for (uint32_t i = 0; i < drawCount; i++, record += stride) {
      const auto *draw = (const VkMultiDrawIndexedInfoEXT *)record;
      int32_t base_vertex;
      if (pVertexOffset) {
         // A shared offset replaces the one in each record, whose vertexOffset is then not read.
         // Only the draw index can still change between draws.
         base_vertex = *pVertexOffset;
         if (f.reads_draw_id) {
            OZK_GENX(emit_draw_index_vertex_buffer)(cmd, i);
            OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
         }
      } else {
         // Each record brings its own offset, so the base-vertex pair has to be bound again for
         // every draw whose shader reads it.
         base_vertex = draw->vertexOffset;
         const bool bound = bind_draw_params(f, base_vertex, firstInstance, i);
         if (i > 0 || bound)
            OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      }
      emit_primitive(cmd, {true, draw->indexCount, draw->firstIndex, instances, firstInstance,
                           base_vertex});
   }
   // Folded once after the loop, since the draws of the list share the same bound buffers.
   fold_ranges(cmd, true);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_end_draw_indexed_multi(&cmd->trace, kinds, count, 0, 0);
}

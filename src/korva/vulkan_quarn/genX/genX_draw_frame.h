// The frame every draw of one generation shares (included by the per-generation draw sources
// only): what a draw reads of the bound pipeline, its measurement event and tracepoint gate,
// the conditional-rendering predicate, the draw-parameter vertex buffers, the 3DPRIMITIVE,
// generation 8's vertex-fetch cache folding, and the one test that lets a draw with nothing to
// do but its 3DPRIMITIVE skip the rest.
#pragma once

#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_measure.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

// What a draw reads of the bound pipeline. Multiview runs each view as an instance from
// generation 7.5 on, where the command streamer can multiply an indirect instance count. Generation
// 7 cannot, so there every draw of a multiview pipeline is drawn once per view, with the
// application's instance count and the view index beside the draw index in vertex buffer 32.
struct draw_frame {
   ozk_cmdbuf *cmd;
   const ozk_graphics_pipeline *pipeline;
   bool reads_params;  // the first vertex or the base instance
   bool reads_draw_id; // vertex buffer 32 holds the draw index alone
   uint32_t views;     // the number of views
   uint32_t instance_multiplier; // instances drawn per application instance
   uint32_t view_draws_mask;     // generation 7: the views drawn one by one (0: one draw)
};

inline draw_frame frame_of(ozk_cmdbuf *cmd)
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
   f.views = f.pipeline->view_count ? f.pipeline->view_count : 1;
#if KORVA_VERX10 == 70
   f.instance_multiplier = 1;
   if (f.views > 1) {
      const uint32_t mask = f.pipeline->view_mask;
      f.view_draws_mask = mask ? mask : (uint32_t)((1ull << f.views) - 1);
      f.reads_draw_id = false; // each view's own buffer 32 carries the draw index too
   }
#else
   f.instance_multiplier = f.views;
#endif
   return f;
}

inline uint32_t draw_trace_kinds(const ozk_cmdbuf *cmd)
{
   return ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_DRAW);
}

inline void measure(ozk_cmdbuf *cmd, const char *name, uint32_t count)
{
   if (cmd->measure)
      ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, name, count);
}

struct primitive {
   bool indexed;
   uint32_t count, start, instances, start_instance;
   int32_t base_vertex;
};

// A 3DPRIMITIVE into 7 dwords; flags: its Predicate Enable (bit 8) and Indirect Parameter
// Enable (bit 10).
[[gnu::always_inline]] inline void write_primitive(uint32_t *dw, const ozk_cmdbuf *cmd,
                                                   const primitive &p, uint32_t flags)
{
   dw[0] = 0x7b000005 | flags;
   dw[1] = (cmd->state.primitive_topology & 0x3f) | (p.indexed ? 1u << 8 : 0u);
   dw[2] = p.count;
   dw[3] = p.start;
   dw[4] = p.instances;
   dw[5] = p.start_instance;
   dw[6] = (uint32_t)p.base_vertex;
}

// flags as for write_primitive; the predicate is enabled under conditional rendering too.
inline void emit_primitive(ozk_cmdbuf *cmd, const primitive &p, uint32_t flags = 0)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 7);
   if (!dw)
      return;
   write_primitive(dw, cmd, p, (cmd->state.conditional_render_enabled ? 1u << 8 : 0u) | flags);
}

// The 3DPRIMITIVE of draw draw_index: once, or on generation 7 once per view after binding vertex
// buffer 32 to {draw index, view}. Each view's draw has the same parameters (for an indirect draw,
// the registers its record loaded) and the same predicate.
inline void emit_primitives(const draw_frame &f, const primitive &p, uint32_t flags,
                            uint32_t draw_index)
{
   for (uint32_t m = f.view_draws_mask; m; m &= m - 1) {
      OZK_GENX(emit_draw_view_vertex_buffer)(f.cmd, draw_index, (uint32_t)__builtin_ctz(m));
      emit_primitive(f.cmd, p, flags);
   }
   if (!f.view_draws_mask)
      emit_primitive(f.cmd, p, flags);
}

// The draw-parameter vertex buffers of one draw; true when one was bound.
inline bool bind_draw_params(const draw_frame &f, int32_t base_vertex, uint32_t base_instance,
                      uint32_t draw_index)
{
   if (f.reads_params)
      OZK_GENX(emit_base_vertex_instance)(f.cmd, base_vertex, base_instance);
   if (f.reads_draw_id)
      OZK_GENX(emit_draw_index_vertex_buffer)(f.cmd, draw_index);
   return f.reads_params || f.reads_draw_id;
}

// True when the graphics-state flush would find nothing to do for this draw: the L3 partition and
// 3D pipeline already selected, no pending flushes, no vertex buffer the pipeline reads left
// unwritten and nothing dirty. The flush tests the same, but a draw that changes nothing then
// pays neither the call nor the vertex-input step's recomputation of the bindings it reads.
inline bool gfx_state_clean(const ozk_cmdbuf *cmd, const ozk_graphics_pipeline *pipeline)
{
   const ozk_cmd_state &s = cmd->state;
   const uint64_t unwritten_vbs =
      pipeline->dynamic_vertex_input ? s.vb_dirty : s.vb_dirty & pipeline->vb_used;
   return s.gfx_dirty == 0 && s.pending_pipe_bits == 0 && unwritten_vbs == 0 &&
          s.push_constants_dirty == 0 &&
          (s.descriptors_dirty & (uint32_t)pipeline->active_stages) == 0 &&
          !vk_dyn_any(cmd->vk.dynamic_state.dirty) && s.current_pipeline == OZK_PIPELINE_3D &&
          (!pipeline->base.l3_config || pipeline->base.l3_config == s.current_l3_config) &&
          !cmd->device->physical->always_flush_cache;
}

// What the draws read of the bound pipeline while nothing is dirty (the graphics-state flush
// notes it whenever it acts on a pipeline's binding).
inline ozk_plain_draw_info plain_draw_info_of(ozk_cmdbuf *cmd)
{
   const draw_frame f = frame_of(cmd);
   const ozk_graphics_pipeline *pipeline = f.pipeline;
   ozk_plain_draw_info d = {};
   const uint64_t vb_read = pipeline->dynamic_vertex_input ? ~0ull : pipeline->vb_used;
   d.vb_read[0] = (uint32_t)vb_read;
   d.vb_read[1] = (uint32_t)(vb_read >> 32);
   d.l3_config = pipeline->base.l3_config;
   d.stages = (uint32_t)pipeline->active_stages;
   d.instance_multiplier = f.instance_multiplier;
   d.plain = !f.reads_params && !f.reads_draw_id && !f.view_draws_mask && d.l3_config &&
             !cmd->device->physical->always_flush_cache;
   return d;
}

// True when a draw's frame has nothing to do but write its 3DPRIMITIVE into the room the batch
// has for it: the batch holds no error and has 7 dwords free, no measurement or trace point is
// taken, the 3D pipeline is selected, conditional rendering is off, the bound pipeline's frame
// is plain (ozk_plain_draw_info), the graphics-state flush would find nothing to do (the tests
// of gfx_state_clean) and, on generation 8, the vertex-fetch ranges of this kind of draw are
// folded. The words that must be 0 are gathered into one, tested once, and each other test is
// one compare and branch, all taken the same way draw after draw; any other draw runs its whole
// frame, which makes each test again.
[[gnu::always_inline]] inline bool plain_draw(const ozk_cmdbuf *cmd, bool indexed)
{
   const ozk_cmd_state &s = cmd->state;
   const ozk_plain_draw_info &d = s.plain_draw;
   const vk_dyn_gfx_bitset &dyn = cmd->vk.dynamic_state.dirty;
   const uintptr_t busy =
      (uint32_t)cmd->batch.status | s.gfx_dirty | s.pending_pipe_bits | s.push_constants_dirty |
      (s.descriptors_dirty & d.stages) | ((uint32_t)s.vb_dirty & d.vb_read[0]) |
      ((uint32_t)(s.vb_dirty >> 32) & d.vb_read[1]) | (s.current_pipeline ^ OZK_PIPELINE_3D) |
      dyn.words[0] | dyn.words[1] | dyn.words[2] | (uintptr_t)cmd->measure |
      ((uintptr_t)s.current_l3_config ^ (uintptr_t)d.l3_config);
   if (busy || !d.plain || s.conditional_render_enabled)
      return false;
   // Negative too when next has passed end.
   if (cmd->batch.end - cmd->batch.next < 7 * 4)
      return false;
#if KORVA_VERX10 >= 80
   if (!(s.vf_ranges_folded & (indexed ? OZK_VF_FOLDED_INDEXED : OZK_VF_FOLDED_VERTEX)))
      return false;
#else
   (void)indexed;
#endif
   const u_trace_collector *trace = cmd->trace.collector;
   return !trace || !trace->enabled_flags;
}

// A plain draw (plain_draw): its 3DPRIMITIVE, never predicated, with the multiview instances.
[[gnu::always_inline]] inline void emit_plain_primitive(ozk_cmdbuf *cmd, primitive p)
{
   uint32_t *dw = (uint32_t *)cmd->batch.next;
   cmd->batch.next += 7 * 4;
   p.instances *= cmd->state.plain_draw.instance_multiplier;
   write_primitive(dw, cmd, p, 0);
}

// The predicate of conditional rendering, for the draws that follow.
inline void load_condition(ozk_cmdbuf *cmd)
{
   if (cmd->state.conditional_render_enabled)
      OZK_GENX(load_render_condition_predicate)(cmd);
}

inline void fold_ranges(ozk_cmdbuf *cmd, bool indexed)
{
#if KORVA_VERX10 >= 80
   // Nothing to fold when nothing changed since the last fold of the same kind.
   if (indexed) {
      if (!(cmd->state.vf_ranges_folded & OZK_VF_FOLDED_INDEXED))
         gfx8_vf_cache_fold_indexed_ranges(cmd);
   } else if (!(cmd->state.vf_ranges_folded & OZK_VF_FOLDED_VERTEX)) {
      gfx8_vf_cache_fold_vertex_ranges(cmd);
   }
#else
   (void)cmd;
   (void)indexed;
#endif
}

} // namespace

// The graphics pipeline packer: the pipeline's hardware state in its fixed order, once at
// creation. Packets that only the pipeline decides go into the pipeline's own batch, appended
// to a command buffer whenever the bound pipeline is dirty; packets that dynamic state also
// feeds are pre-packed into the pipeline record with every dynamic field 0, for the draw-time
// flush to OR its fields into. This file holds the frame and the fixed-function packets (SF,
// RASTER, SAMPLE_MASK, blend state, CLIP); the other steps live with their packers.
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "util/format/format_desc.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Vulkan polygon mode -> Front/Back Face Fill Mode (solid, wireframe, point).
constexpr uint32_t fill_mode_table[3] = {0, 1, 2};
// Vulkan cull mode (none, front, back, both) -> Cull Mode.
[[maybe_unused]] constexpr uint32_t cull_mode_table[4] = {1, 2, 3, 0};
// Vulkan front face (counter-clockwise, clockwise) -> Front Winding.
[[maybe_unused]] constexpr uint32_t front_winding_table[2] = {1, 0};
// Vulkan blend operations ADD to MAX -> Blend Function.
constexpr uint32_t blend_op_table[5] = {0, 1, 2, 3, 4};
// The 19 Vulkan blend factors, in Vulkan order -> hardware blend factors.
constexpr uint32_t blend_factor_table[19] = {17, 1, 2, 18, 5, 21, 3, 19, 4, 20,
                                             7, 23, 8, 24, 6, 9, 25, 10, 26};

constexpr uint32_t HW_BLEND_FACTOR_ONE = 1;

// A table entry for a value the application gave, 0 when it is outside the table.
template <size_t N>
uint32_t lookup(const uint32_t (&table)[N], uint32_t v)
{
   return v < N ? table[v] : 0;
}

#define OZK_PIPELINE_FILE __FILE__

// ---- step 1: URB ---------------------------------------------------------------------------

void emit_urb(ozk_graphics_pipeline *p)
{
   uint32_t sizes[4];
   for (uint32_t s = OZK_STAGE_VS; s <= OZK_STAGE_GS; s++) {
      const auto *vue = (const pav_vue_program_info *)ozk_pipeline_stage_prog(p, s);
      sizes[s] = vue && vue->urb_entry_size ? vue->urb_entry_size : 1;
   }
#if KORVA_VERX10 < 80
   p->urb_layout = korva_urb_layout{};
   for (uint32_t s = 0; s < 4; s++)
      p->urb_layout.entry_size[s] = sizes[s];
   bool constrained = false;
   korva_compute_urb_layout(p->base.device->info, p->base.l3_config,
                            (p->active_stages & OZK_ACTIVE_TES) != 0,
                            (p->active_stages & OZK_ACTIVE_GS) != 0, &p->urb_layout, &constrained);
#endif
   OZK_GENX(emit_urb_setup)(p->base.device, &p->base.batch, p->base.l3_config,
                            (uint32_t)p->active_stages, sizes);
}

// ---- step 2: SF and RASTER ------------------------------------------------------------------

// Provoking-vertex selects of 3DSTATE_SF dword 3 (bits 25-30) and of 3DSTATE_CLIP dword 2
// (bits 0-5) for the provoking-vertex mode (0 first, 1 last).
struct provoking_selects {
   uint32_t tri, line, fan;
};

provoking_selects provoking_for(const vk_rs_state *rs)
{
   if (rs && rs->provoking_vertex == 1)
      return {2, 1, 2};
   return {0, 0, 1};
}

uint32_t fill_mode(const ozk_graphics_pipeline *p)
{
   const uint32_t fill = lookup(fill_mode_table, p->polygon_mode);
   return fill << 5 | fill << 3; // Front Face Fill Mode, Back Face Fill Mode
}

// 3DSTATE_SF dword 3: provoking vertex, AA Line Distance Mode, and a point width of 1.0 from
// the state when the last stage does not write the point size.
uint32_t sf_dw3(const ozk_graphics_pipeline *p, const vk_rs_state *rs)
{
   const provoking_selects pv = provoking_for(rs);
   uint32_t dw = pv.tri << 29 | pv.line << 27 | pv.fan << 25 | 1u << 14;
   if (!ozk_pipeline_last_stage_writes(p, OZK_VARYING_PSIZ))
      dw |= 1u << 11 | 8; // Point Width Source: state; Point Width 1.0 (unsigned 8.3)
   return dw;
}

#if KORVA_VERX10 < 80
// Depth Buffer Surface Format of the render pass's depth attachment, 0 without one.
uint32_t depth_format_code(const ozk_graphics_pipeline *p, const vk_rp_state *rp)
{
   if (!rp || !rp->depth_attachment_format)
      return 0;
   const ozk_format_plane plane =
      ozk_plane_format_for_aspect(p->base.device->info, (VkFormat)rp->depth_attachment_format,
                                  VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_TILING_OPTIMAL);
   return ozk_field_mask(qsf_depth_buffer_format_code(plane.format, false), 3);
}
#endif

void pack_sf(ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   uint32_t *sf = p->prepacked_sf;
   memset(sf, 0, sizeof(p->prepacked_sf));
#if KORVA_VERX10 < 80
   sf[0] = 0x78130005;
   sf[1] = fill_mode(p) | depth_format_code(p, state->rp) << 12 | 0x402;
   sf[2] = 1u << 11; // Scissor Rectangle Enable
#if KORVA_VERX10 == 75
   if (state->rs && state->rs->line.stipple.enable)
      sf[2] |= 1u << 14;
#endif
   sf[3] = sf_dw3(p, state->rs);
#else
   sf[0] = 0x78130002;
   sf[1] = 0x402; // Viewport Transform Enable, Statistics Enable
   sf[3] = sf_dw3(p, state->rs);
   uint32_t *raster = p->prepacked_raster;
   memset(raster, 0, sizeof(p->prepacked_raster));
   raster[0] = 0x78500003;
   raster[1] = fill_mode(p) | (p->depth_clip_enable ? 1u : 0u) | 1u << 1;
#endif
}

// ---- step 4: sample mask ---------------------------------------------------------------------

void emit_sample_mask(ozk_graphics_pipeline *p, const vk_ms_state *ms)
{
   const unsigned bits = KORVA_VERX10 >= 80 ? 16 : 8;
   if (uint32_t *dw = ozk_pipeline_reserve(p, 2)) {
      dw[0] = 0x78180000; // 3DSTATE_SAMPLE_MASK
      dw[1] = ozk_field_mask(ms ? ms->sample_mask : 0xffffffffu, bits);
   }
}

// ---- step 5: blend state -----------------------------------------------------------------------

bool is_src1_factor(uint32_t f)
{
   return f >= VK_BLEND_FACTOR_SRC1_COLOR && f <= VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
}

bool is_float_or_srgb(uint32_t vk_format)
{
   const pipe_format f = vk_format_to_internal_format((VkFormat)vk_format);
   if (util_format_desc_is_float(f))
      return true;
   const util_pixel_format_desc *desc = util_format_lookup_desc(f);
   return desc && desc->colorspace == UTIL_FORMAT_COLORSPACE_SRGB;
}

// One blend entry in hardware values, before its generation's packing.
struct blend_entry {
   bool from_attachment; // false: the disabled entry
   bool blend;
   bool logic_op;
   bool independent;
   uint32_t src, dst, src_a, dst_a; // hardware factors
   uint32_t op, op_a;               // hardware functions
};

// A factor taken from the second colour as it is for a second colour of zero, the value a
// shader that never writes one leaves undefined; any other factor as it is.
uint32_t without_second_colour(uint32_t vk_factor)
{
   switch (vk_factor) {
   case VK_BLEND_FACTOR_SRC1_COLOR:
   case VK_BLEND_FACTOR_SRC1_ALPHA: return VK_BLEND_FACTOR_ZERO;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA: return VK_BLEND_FACTOR_ONE;
   default: return vk_factor;
   }
}

uint32_t factor_for(uint32_t vk_factor, uint32_t vk_op)
{
   if (vk_op == VK_BLEND_OP_MIN || vk_op == VK_BLEND_OP_MAX)
      return HW_BLEND_FACTOR_ONE;
   return lookup(blend_factor_table, vk_factor);
}

blend_entry blend_entry_for(const ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state,
                            const pav_fragment_program_info *fs, uint32_t a)
{
   const vk_cb_state *cb = state->cb;
   blend_entry e = {};
   if (!cb || a >= cb->attachment_count || a >= VK_MAX_COLOR_ATTACHMENTS)
      return e;
   const vk_cb_attachment &att = cb->attachments[a];
   e.from_attachment = true;
   if (cb->logic_op_enable) {
      const uint32_t format = state->rp ? state->rp->color_attachment_formats[a] : 0;
      e.logic_op = !is_float_or_srgb(format);
   } else {
      e.blend = att.blend_enable;
   }
   e.independent = att.src_color_factor != att.src_alpha_factor ||
                   att.dst_color_factor != att.dst_alpha_factor ||
                   att.color_blend_op != att.alpha_blend_op;
   // Blending from a second colour the shader does not write would hang the hardware, which
   // waits for it. The colour is undefined then: the entry blends with a second colour of zero,
   // so that the channels whose factors do not take it still blend as asked.
   const bool second_missing =
      !fs->dual_src_blend &&
      (is_src1_factor(att.src_color_factor) || is_src1_factor(att.dst_color_factor) ||
       is_src1_factor(att.src_alpha_factor) || is_src1_factor(att.dst_alpha_factor));
   if (second_missing) {
      const void *objects[] = {&p->base.device->vk};
      vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objects,
                  OZK_PIPELINE_FILE, __LINE__,
                  "Enabled dual-src blend factors without writing both targets in the shader.  "
                  "Blending with a second colour of zero to avoid GPU hangs.");
   }
   const auto chosen = [second_missing](uint32_t f) { return second_missing ? without_second_colour(f) : f; };
   e.src = factor_for(chosen(att.src_color_factor), att.color_blend_op);
   e.dst = factor_for(chosen(att.dst_color_factor), att.color_blend_op);
   e.src_a = factor_for(chosen(att.src_alpha_factor), att.alpha_blend_op);
   e.dst_a = factor_for(chosen(att.dst_alpha_factor), att.alpha_blend_op);
   e.op = lookup(blend_op_table, att.color_blend_op);
   e.op_a = lookup(blend_op_table, att.alpha_blend_op);
   return e;
}

// The entry's two dwords.
void pack_blend_entry(const blend_entry &e, const vk_ms_state *ms, uint32_t *dw)
{
#if KORVA_VERX10 < 80
   if (!e.from_attachment) {
      dw[0] = 0;
      dw[1] = 0x0f000000; // Write Disable Alpha, Red, Green, Blue
      return;
   }
   dw[0] = e.dst | e.src << 5 | e.op << 11 | e.dst_a << 15 | e.src_a << 20 | e.op_a << 26 |
           (e.independent ? 1u : 0u) << 30 | (e.blend ? 1u : 0u) << 31;
   dw[1] = 0xb | (e.logic_op ? 1u : 0u) << 22;
   if (ms)
      dw[1] |= (ms->alpha_to_one_enable ? 1u : 0u) << 30 |
               (ms->alpha_to_coverage_enable ? 1u : 0u) << 31;
#else
   (void)ms;
   if (!e.from_attachment) {
      dw[0] = 0xf; // Write Disable Blue, Green, Red, Alpha
      dw[1] = 0;
      return;
   }
   dw[0] = e.op_a << 5 | e.dst_a << 8 | e.src_a << 13 | e.op << 18 | e.dst << 21 | e.src << 26 |
           (e.blend ? 1u : 0u) << 31;
   dw[1] = 0xb | (e.logic_op ? 1u : 0u) << 31;
#endif
}

bool depth_stencil_feedback_loop(const ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   return ((p->base.flags | state->pipeline_flags) & OZK_CREATE_DS_FEEDBACK_LOOP) != 0;
}

void pack_blend(ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   const vk_ms_state *ms = state->ms;
   const bool a2c = ms && ms->alpha_to_coverage_enable;
   const bool a2one = ms && ms->alpha_to_one_enable;
   memset(p->prepacked_blend_state, 0, sizeof(p->prepacked_blend_state));
   memset(p->prepacked_ps_blend, 0, sizeof(p->prepacked_ps_blend));
   p->kill_pixel = false;
   const unsigned first = KORVA_VERX10 >= 80 ? 1 : 0;
   bool independent = false;
   blend_entry slot0 = {};

   const pav_fragment_program_info *fs = ozk_pipeline_fs_prog(p);
   if (fs) {
      const ozk_bind_map &map = p->shaders[OZK_STAGE_FS]->bind_map;
      for (uint32_t i = 0; i < map.surface_count && i < 8; i++) {
         const ozk_bind_map_surface_entry &s = map.surface_entries[i];
         if (s.set != OZK_BIND_SET_COLOR_ATTACHMENT)
            break;
         const blend_entry e = blend_entry_for(p, state, fs, s.index);
         pack_blend_entry(e, ms, &p->prepacked_blend_state[first + 2 * i]);
         independent |= e.from_attachment && e.independent;
         if (i == 0)
            slot0 = e;
      }
      p->kill_pixel = depth_stencil_feedback_loop(p, state) || fs->uses_kill || fs->uses_omask || a2c;
   }
#if KORVA_VERX10 < 80
   // The independence flag is each entry's own on these generations. The first entry's alpha
   // to coverage and to one hold for the depth and stencil samples too: it carries them even
   // when no attachment is bound there (none at all, or one left unused).
   (void)independent;
   (void)slot0;
   if (fs)
      p->prepacked_blend_state[1] |= (a2one ? 1u : 0u) << 30 | (a2c ? 1u : 0u) << 31;
#else
   p->prepacked_blend_state[0] = (a2c ? 1u : 0u) << 31 | (independent ? 1u : 0u) << 30 |
                                 (a2one ? 1u : 0u) << 29;
   uint32_t *pb = p->prepacked_ps_blend;
   pb[0] = 0x784d0000; // 3DSTATE_PS_BLEND
   pb[1] = (a2c ? 1u : 0u) << 31 | (independent ? 1u : 0u) << 7;
   if (slot0.from_attachment)
      pb[1] |= (slot0.blend ? 1u : 0u) << 29 | slot0.src_a << 24 | slot0.dst_a << 19 |
               slot0.src << 14 | slot0.dst << 9;
#endif
}

// ---- step 6: CLIP ------------------------------------------------------------------------------

void pack_clip(ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   const vk_rs_state *rs = state->rs;
   const pav_vue_program_info *last = ozk_pipeline_last_vue_prog(p);
   const pav_fragment_program_info *fs = ozk_pipeline_fs_prog(p);
   const provoking_selects pv = provoking_for(rs);
   uint32_t *dw = p->prepacked_clip;
   dw[0] = 0x78120002;
   dw[1] = 0x40400; // Statistics Enable, Early Cull Enable
   dw[2] = 1u << 31 | 1u << 26 | (p->negative_one_to_one ? 0u : 1u) << 30 | pv.fan | pv.line << 2 |
           pv.tri << 4 | (fs && fs->uses_nonperspective_interp_modes ? 1u : 0u) << 8;
#if KORVA_VERX10 < 80
   dw[1] |= lookup(cull_mode_table, rs ? rs->cull_mode : 0) << 16 |
            lookup(front_winding_table, rs ? rs->front_face : 0) << 20 |
            (last ? ozk_field_mask(last->cull_distance_mask, 8) : 0);
   dw[2] |= (p->depth_clip_enable ? 1u : 0u) << 27 |
            (last ? ozk_field_mask(last->clip_distance_mask, 8) : 0) << 16;
#else
   (void)last;
#endif
   uint32_t max_vp = 0;
   if (state->vp && state->vp->viewport_count &&
       ozk_pipeline_last_stage_writes(p, OZK_VARYING_VIEWPORT))
      max_vp = ozk_field_clamp(state->vp->viewport_count - 1, 4);
   dw[3] = 0x3ffc0 | (ozk_pipeline_last_stage_writes(p, OZK_VARYING_LAYER) ? 0u : 1u) << 5 | max_vp;
}

} // namespace

void OZK_GENX(graphics_pipeline_emit)(ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   emit_urb(p);                                                            // 1
   pack_sf(p, state);                                                      // 2
#if KORVA_VERX10 >= 80
   OZK_GENX(emit_multisample_state)(&p->base.batch, p->rasterization_samples, nullptr); // 3
#endif
   emit_sample_mask(p, state->ms);                                         // 4
   pack_blend(p, state);                                                   // 5
   pack_clip(p, state);                                                    // 6
   if (!vk_dyn_test(state->dynamic, 0))                                    // 7
      OZK_GENX(pack_vertex_elements)(p, &p->base.batch, state->vi);
   OZK_GENX(pipeline_emit_vs)(p);                                          // 8
   OZK_GENX(pipeline_emit_tess)(p, state->ts);                             // 9
   OZK_GENX(pipeline_emit_gs)(p, state->rs);                               // 10
   if (uint32_t *dw = ozk_pipeline_reserve(p, 1))                          // 11
      dw[0] = 0x680b0001; // 3DSTATE_VF_STATISTICS: statistics enabled
   OZK_GENX(pipeline_emit_streamout)(p, state->rs);                        // 12
   OZK_GENX(pipeline_emit_sbe)(p);                                         // 13
   OZK_GENX(pipeline_pack_wm)(p, state);                                   // 14
   OZK_GENX(pipeline_emit_ps)(p, state);                                   // 15
}

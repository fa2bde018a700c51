// The dynamic-state flush that ends every draw's state emission: the packets whose inputs
// changed since the last draw (the runtime's dynamic-state dirty set, the command buffer's
// graphics dirty bits), then everything is clean. Packets that mix pipeline and dynamic state
// are the dword-wise OR of the dwords built here and the pipeline's pre-packed dwords, which
// leave every dynamic field 0. Generation 8 also decides the depth PMA fix here.
//
// Nothing is allocated on the host: each packet is built in a small local array and copied
// into the batch; a draw with nothing dirty tests the dirty words and returns.
#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

#include <cstring>
#include <initializer_list>

namespace {

// ---- Lookup tables (Vulkan value in order 0, 1, 2, ...; indices are masked to the table) ----

constexpr uint8_t kCullMode[4] = {1, 2, 3, 0};      // NONE, FRONT, BACK, FRONT_AND_BACK
constexpr uint8_t kFrontWinding[2] = {1, 0};        // counter-clockwise, clockwise
constexpr uint8_t kCompare[8] = {1, 2, 3, 4, 5, 6, 7, 0}; // NEVER ... ALWAYS
constexpr uint8_t kStencilOp[8] = {0, 1, 2, 3, 4, 7, 5, 6};
constexpr uint8_t kLogicOp[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

uint32_t cull_mode(uint32_t v) { return kCullMode[v & 3]; }
uint32_t front_winding(uint32_t v) { return kFrontWinding[v & 1]; }
uint32_t compare_fn(uint32_t v) { return kCompare[v & 7]; }
uint32_t stencil_op(uint32_t v) { return kStencilOp[v & 7]; }
uint32_t logic_op(uint32_t v) { return kLogicOp[v & 15]; }

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, sizeof(u));
   return u;
}

// ---- Dirty sets ----

constexpr vk_dyn_gfx_bitset ids(std::initializer_list<uint32_t> list)
{
   vk_dyn_gfx_bitset s = {};
   for (uint32_t id : list)
      s.words[id / 32] |= 1u << (id % 32);
   return s;
}

bool any(const vk_dyn_gfx_bitset &dirty, const vk_dyn_gfx_bitset &mask)
{
   return ((dirty.words[0] & mask.words[0]) | (dirty.words[1] & mask.words[1]) |
           (dirty.words[2] & mask.words[2])) != 0;
}

// What each packet reads of the dynamic state.
constexpr vk_dyn_gfx_bitset kRasterIds =
   ids({DYN_IA_TOPOLOGY, DYN_RS_CULL_MODE, DYN_RS_FRONT_FACE, DYN_RS_DEPTH_BIAS_ENABLE,
        DYN_RS_DEPTH_BIAS_FACTORS, DYN_RS_LINE_WIDTH});
constexpr vk_dyn_gfx_bitset kColorCalcIds = ids({DYN_DS_STENCIL_REFERENCE, DYN_CB_BLEND_CONSTANTS});
constexpr vk_dyn_gfx_bitset kStippleIds = ids({DYN_RS_LINE_STIPPLE});
constexpr vk_dyn_gfx_bitset kDepthStencilIds =
   ids({DYN_DS_DEPTH_TEST_ENABLE, DYN_DS_DEPTH_WRITE_ENABLE, DYN_DS_DEPTH_COMPARE_OP,
        DYN_DS_STENCIL_TEST_ENABLE, DYN_DS_STENCIL_OP, DYN_DS_STENCIL_COMPARE_MASK,
        DYN_DS_STENCIL_WRITE_MASK});
constexpr vk_dyn_gfx_bitset kRestartIds = ids({DYN_IA_RESTART_ENABLE});
constexpr vk_dyn_gfx_bitset kLocationIds = ids({DYN_MS_LOCATIONS, DYN_MS_LOCATIONS_ENABLE});
constexpr vk_dyn_gfx_bitset kBlendIds = ids({DYN_CB_LOGIC_OP, DYN_CB_WRITE_ENABLES});
#if KORVA_VERX10 < 80
constexpr vk_dyn_gfx_bitset kWmIds =
   ids({DYN_IA_TOPOLOGY, DYN_RS_LINE_STIPPLE_ENABLE, DYN_RS_LINE_STIPPLE, DYN_CB_WRITE_ENABLES});
#else
constexpr vk_dyn_gfx_bitset kWriteEnableIds = ids({DYN_CB_WRITE_ENABLES});
constexpr vk_dyn_gfx_bitset kLineWidthIds = ids({DYN_RS_LINE_WIDTH});
#endif
static_assert(kRasterIds.words[0] == 0x70600008 && kColorCalcIds.words[1] == 0x04040000 &&
              kDepthStencilIds.words[1] == 0x3ce00 && kBlendIds.words[1] == 0x500000);

// ---- Inputs of one flush ----

struct flush_inputs {
   ozk_cmdbuf *cmd;
   const ozk_graphics_pipeline *pipeline;
   const vk_dyn_gfx_state *dyn;
   const ozk_render_target_info *rt;
   vk_dyn_gfx_bitset dirty;
   bool pipeline_dirty;
   bool targets_dirty;
   bool has_fs;
};

// The colour attachments a write can reach: those of the rendering that are enabled.
uint32_t writable_attachments(const flush_inputs &in)
{
   const uint32_t count = in.rt->color_att_count < 8 ? in.rt->color_att_count : 8;
   return in.dyn->cb.color_write_enables & ((1u << count) - 1);
}

// True when no colour write remains: no attachment, none enabled, or every enabled one's
// pipeline write mask empty.
bool all_color_writes_masked(const flush_inputs &in)
{
   if (in.rt->color_att_count == 0 || writable_attachments(in) == 0)
      return true;
   const uint32_t count = in.rt->color_att_count < 8 ? in.rt->color_att_count : 8;
   for (uint32_t i = 0; i < count; i++) {
      if (in.pipeline->color_write_masks[i] != 0)
         return false;
   }
   return true;
}

// The write-disable bits of a BLEND_STATE entry, in the entry's order Blue, Green, Red, Alpha
// (shift gives Blue's bit): all four for an attachment that is absent or disabled, else those
// of the colour components the pipeline's mask leaves out.
uint32_t write_disables(const flush_inputs &in, uint32_t i, uint32_t shift)
{
   const uint32_t count = in.rt->color_att_count < 8 ? in.rt->color_att_count : 8;
   if (i >= count || !(in.dyn->cb.color_write_enables & (1u << i)))
      return 0xfu << shift;
   const uint32_t mask = in.pipeline->color_write_masks[i];
   return ((mask & VK_COLOR_COMPONENT_B_BIT) ? 0 : 1u) << shift |
          ((mask & VK_COLOR_COMPONENT_G_BIT) ? 0 : 1u) << (shift + 1) |
          ((mask & VK_COLOR_COMPONENT_R_BIT) ? 0 : 1u) << (shift + 2) |
          ((mask & VK_COLOR_COMPONENT_A_BIT) ? 0 : 1u) << (shift + 3);
}

// The depth-stencil state as the bound attachments see it.
vk_ds_state simplified_depth_stencil(const flush_inputs &in)
{
   vk_ds_state ds = in.dyn->ds;
   VkImageAspectFlags aspects = 0;
   if (in.rt->depth_att_format)
      aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
   if (in.rt->stencil_att_format)
      aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
   vk_depth_stencil_state_simplify(&ds, aspects, true);
   return ds;
}

// Anti-aliased lines: rectangular smooth lines drawn as lines, with no integer render target.
bool line_antialiasing(const flush_inputs &in, uint32_t polygon_mode)
{
   return in.pipeline->line_mode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH &&
          polygon_mode == OZK_POLYGON_LINE && !in.rt->has_uint_rt;
}

uint32_t depth_offset_enables(const flush_inputs &in)
{
   return in.dyn->rs.depth_bias.enable ? 0x380u : 0u; // point, wireframe, solid
}

// ---- Writing ----

void emit(ozk_batch_cursor *batch, const uint32_t *dw, uint32_t n)
{
   uint32_t *out = ozk_batch_reserve_dwords(batch, n);
   if (out)
      memcpy(out, dw, 4 * n);
}

// A packet merged with its pre-packed pipeline dwords.
void emit_merged(ozk_batch_cursor *batch, const uint32_t *dw, const uint32_t *prepacked,
                 uint32_t n)
{
   uint32_t *out = ozk_batch_reserve_dwords(batch, n);
   if (!out)
      return;
   for (uint32_t i = 0; i < n; i++)
      out[i] = dw[i] | prepacked[i];
}

// A state-pointer command: the offset of the state in the dynamic pool, with bit 0 set.
void emit_pointer(ozk_batch_cursor *batch, uint32_t header, const ozk_state_slice &state)
{
   if (!state.map)
      return; // the allocation failed; the batch holds the error
   const uint32_t dw[2] = {header, (uint32_t)state.offset | 1};
   emit(batch, dw, 2);
}

void emit_color_calc_state(const flush_inputs &in)
{
   if (!any(in.dirty, kColorCalcIds))
      return;
   ozk_cmdbuf *cmd = in.cmd;
   const ozk_state_slice cc = ozk_cmdbuf_take_dynamic_state(cmd, 24, 64);
   if (auto *dw = (uint32_t *)cc.map) {
      const vk_ds_state &ds = in.dyn->ds;
      const float *c = in.dyn->cb.blend_constants;
      dw[0] = (uint32_t)ds.stencil.front.reference << 24 | (uint32_t)ds.stencil.back.reference << 16;
      dw[1] = 0;
      for (uint32_t i = 0; i < 4; i++)
         dw[2 + i] = float_bits(c[i]);
   }
   emit_pointer(&cmd->batch, 0x780e0000, cc); // 3DSTATE_CC_STATE_POINTERS
}

void emit_line_stipple(const flush_inputs &in)
{
   if (!any(in.dirty, kStippleIds))
      return;
   const uint32_t factor = in.dyn->rs.line.stipple.factor;
   const float inverse = 1.0f / (float)(factor > 1 ? factor : 1);
   const uint32_t dw[3] = {0x79080001, in.dyn->rs.line.stipple.pattern,
                           ozk_field_clamp(factor, 9) | ozk_field_ufixed(inverse, 16, 17) << 15};
   emit(&in.cmd->batch, dw, 3);
}

// The cache-control value of an index buffer's memory.
uint32_t index_mocs(const ozk_logical_device *device, const ozk_buffer_obj *buffer)
{
   const bool external =
      buffer && buffer->address.bo && (buffer->address.bo->bits & OZK_BO_EXTERNAL);
   return qsf_cache_control_for_usage(&device->qsf_dev, 0x1000, external);
}

// The GPU address of an offset into the index buffer, recorded for the dword at location.
uint64_t index_address(ozk_cmdbuf *cmd, uint32_t *location, const ozk_buffer_obj *buffer,
                       uint64_t offset)
{
   return OZK_GENX(batch_write_address)(&cmd->batch, location, buffer->address.bo,
                                        buffer->address.offset + offset);
}

// The sample locations the draw takes from the state: none (the standard ones) unless they are
// enabled.
const vk_sample_locs *programmed_locations(const flush_inputs &in)
{
   return in.dyn->ms.sample_locations_enable ? in.dyn->ms.sample_locations : nullptr;
}

#if KORVA_VERX10 < 80

// 3DSTATE_SF's Depth Buffer Surface Format from the depth attachment's format.
uint32_t depth_buffer_format(uint32_t format)
{
   switch (format) {
   case VK_FORMAT_X8_D24_UNORM_PACK32:
   case VK_FORMAT_D24_UNORM_S8_UINT: return 3; // D24_UNORM_X8_UINT
   case VK_FORMAT_D32_SFLOAT:
   case VK_FORMAT_D32_SFLOAT_S8_UINT: return 1; // D32_FLOAT
   default: return 5;                           // D16_UNORM, also without an attachment
   }
}

void emit_sf(const flush_inputs &in, uint32_t m, uint32_t r)
{
   if (!in.pipeline_dirty && !in.targets_dirty && !any(in.dirty, kRasterIds))
      return;
   const vk_rs_state &rs = in.dyn->rs;
   const uint32_t dw[7] = {
      0x78130005,
      front_winding(rs.front_face) | depth_offset_enables(in) |
         depth_buffer_format(in.rt->depth_att_format) << 12,
      r << 8 | ozk_field_ufixed(rs.line.width, 7, 10) << 18 | cull_mode(rs.cull_mode) << 29 |
         (line_antialiasing(in, m) ? 1u << 31 : 0u),
      0,
      float_bits(rs.depth_bias.constant_factor),
      float_bits(rs.depth_bias.slope_factor),
      float_bits(rs.depth_bias.clamp)};
   emit_merged(&in.cmd->batch, dw, in.pipeline->prepacked_sf, 7);
}

void emit_depth_stencil_state(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !in.targets_dirty && !any(in.dirty, kDepthStencilIds))
      return;
   const vk_ds_state ds = simplified_depth_stencil(in);
   const vk_stencil_face &f = ds.stencil.front, &b = ds.stencil.back;
   const uint32_t dw[3] = {
      (ds.stencil.test_enable ? 1u << 31 : 0u) | compare_fn(f.compare) << 28 |
         stencil_op(f.fail) << 25 | stencil_op(f.depth_fail) << 22 | stencil_op(f.pass) << 19 |
         (ds.stencil.write_enable ? 1u << 18 : 0u) | 1u << 15 | compare_fn(b.compare) << 12 |
         stencil_op(b.fail) << 9 | stencil_op(b.depth_fail) << 6 | stencil_op(b.pass) << 3,
      (uint32_t)f.compare_mask << 24 | (uint32_t)f.write_mask << 16 |
         (uint32_t)b.compare_mask << 8 | b.write_mask,
      (ds.depth.test_enable ? 1u << 31 : 0u) | compare_fn(ds.depth.compare_op) << 27 |
         (ds.depth.write_enable ? 1u << 26 : 0u)};
   ozk_cmdbuf *cmd = in.cmd;
   const ozk_state_slice state = ozk_cmdbuf_copy_dynamic_state(cmd, dw, sizeof(dw), 64);
   emit_pointer(&cmd->batch, 0x78250000, state); // 3DSTATE_DEPTH_STENCIL_STATE_POINTERS
}

void emit_index_buffer(const flush_inputs &in)
{
   ozk_cmdbuf *cmd = in.cmd;
   const ozk_cmd_state &s = cmd->state;
   const ozk_buffer_obj *buffer = s.index_buffer;
   if (!buffer || (!in.pipeline_dirty && !(s.gfx_dirty & OZK_GFX_DIRTY_INDEX_BUFFER) &&
                   !any(in.dirty, kRestartIds)))
      return;
   const uint32_t restart = in.dyn->ia.primitive_restart_enable ? 1 : 0;
#if KORVA_VERX10 == 75
   const uint32_t vf[2] = {0x780c0000 | restart << 8, s.restart_index}; // 3DSTATE_VF
   emit(&cmd->batch, vf, 2);
#endif
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 3);
   if (!dw)
      return;
   dw[0] = 0x780a0001 | ozk_field_mask(s.index_type, 2) << 8 |
           ozk_field_mask(index_mocs(cmd->device, buffer), 4) << 12;
#if KORVA_VERX10 == 70
   // Generation 7 has no 3DSTATE_VF: the cut index is the index type's all-ones value.
   dw[0] |= restart << 10;
#endif
   // Buffer Ending Address is the bound range's last byte (inclusive, as every end address of
   // these generations), so that indices past the size the binding gave read 0 as on
   // generation 8. An empty range starts one index in and ends the byte before, so that
   // neither address falls before the buffer.
   const uint64_t start = (uint64_t)s.index_offset + (s.index_size ? 0 : 1u << s.index_type);
   const uint64_t last = s.index_size ? (uint64_t)s.index_offset + s.index_size - 1 : start - 1;
   dw[1] = (uint32_t)index_address(cmd, &dw[1], buffer, start);
   dw[2] = (uint32_t)index_address(cmd, &dw[2], buffer, last);
}

void emit_wm(const flush_inputs &in, uint32_t r)
{
   if (!in.pipeline_dirty && !any(in.dirty, kWmIds))
      return;
   const ozk_graphics_pipeline *p = in.pipeline;
   const bool dispatch =
      in.has_fs && (p->force_fragment_thread_dispatch || !all_color_writes_masked(in));
   uint32_t dw1 = r | (dispatch ? 1u << 29 : 0u);
#if KORVA_VERX10 == 70
   dw1 |= in.dyn->rs.line.stipple.enable ? 1u << 3 : 0u;
#endif
   const uint32_t dw[3] = {0x78140001, dw1, 0};
   emit_merged(&in.cmd->batch, dw, p->prepacked_wm, 3);
}

void emit_multisample(const flush_inputs &in)
{
   // A rendering without attachments rasterises with the pipeline's samples.
   const bool from_pipeline = !in.rt->render_samples;
   if (!in.targets_dirty && !any(in.dirty, kLocationIds) && !(from_pipeline && in.pipeline_dirty))
      return;
   const uint32_t rasterization = in.pipeline->rasterization_samples;
   const uint32_t samples = !from_pipeline ? in.rt->render_samples : rasterization ? rasterization : 1;
   const vk_sample_locs *locs = programmed_locations(in);
   if (locs && locs->per_pixel != samples)
      locs = nullptr;
   OZK_GENX(emit_multisample_state)(&in.cmd->batch, samples, locs);
}

void emit_blend_state(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !any(in.dirty, kBlendIds))
      return;
   uint32_t dw[16];
   const uint32_t logic = logic_op(in.dyn->cb.logic_op) << 18;
   for (uint32_t i = 0; i < 8; i++) {
      dw[2 * i] = 0;
      dw[2 * i + 1] = logic | write_disables(in, i, 24);
   }
   ozk_cmdbuf *cmd = in.cmd;
   const ozk_state_slice state =
      ozk_cmdbuf_or_state_dwords(cmd, dw, in.pipeline->prepacked_blend_state, 16, 64);
   emit_pointer(&cmd->batch, 0x78240000, state); // 3DSTATE_BLEND_STATE_POINTERS
}

void emit_all(const flush_inputs &in)
{
   const uint32_t m = OZK_GENX(raster_polygon_mode)(in.pipeline, in.dyn->ia.primitive_topology);
   const uint32_t r = OZK_GENX(ms_rasterization_mode)(in.pipeline, m);
   emit_sf(in, m, r);
   emit_color_calc_state(in);
   emit_line_stipple(in);
   emit_depth_stencil_state(in);
   emit_index_buffer(in);
   emit_wm(in, r);
   emit_multisample(in);
   emit_blend_state(in);
}

#else // generation 8

void emit_sf(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !any(in.dirty, kLineWidthIds))
      return;
   const float width = in.dyn->rs.line.width;
   uint32_t dw[4] = {0x78130002, 0, 0, 0};
   // The low-power platform reads the width from its own wider field.
   if (in.cmd->device->info->platform == KORVA_PLATFORM_SMR)
      dw[1] = ozk_field_ufixed(width, 7, 18) << 12; // SMR Line Width, unsigned 11.7
   else
      dw[2] = ozk_field_ufixed(width, 7, 10) << 18; // Line Width, unsigned 3.7
   emit_merged(&in.cmd->batch, dw, in.pipeline->prepacked_sf, 4);
}

void emit_raster(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !any(in.dirty, kRasterIds))
      return;
   const vk_rs_state &rs = in.dyn->rs;
   const uint32_t m = OZK_GENX(raster_polygon_mode)(in.pipeline, in.dyn->ia.primitive_topology);
   const ozk_raster_line_msaa line =
      OZK_GENX(raster_line_msaa_mode)(m, in.pipeline->line_mode, rs.line.width);
   const uint32_t dw[5] = {
      0x78500003,
      (line_antialiasing(in, m) ? 1u << 2 : 0u) | depth_offset_enables(in) |
         (line.msaa_enable ? 1u << 12 : 0u) | cull_mode(rs.cull_mode) << 16 |
         front_winding(rs.front_face) << 21 | ozk_field_mask(line.api_mode, 2) << 22,
      float_bits(rs.depth_bias.constant_factor),
      float_bits(rs.depth_bias.slope_factor),
      float_bits(rs.depth_bias.clamp)};
   emit_merged(&in.cmd->batch, dw, in.pipeline->prepacked_raster, 5);
}

const pav_fragment_program_info *fs_data(const ozk_graphics_pipeline *p)
{
   if (!(p->active_stages & VK_SHADER_STAGE_FRAGMENT_BIT) || !p->shaders[OZK_STAGE_FS])
      return nullptr;
   return (const pav_fragment_program_info *)p->shaders[OZK_STAGE_FS]->prog_data;
}

// The depth PMA fix is wanted when hierarchical depth is on and a fragment shader that does not
// ask for early tests can kill pixels of a depth-tested draw that writes depth or stencil, or
// computes its depth.
bool pma_fix_wanted(const flush_inputs &in, const vk_ds_state &ds)
{
   if (!in.rt->hiz_enabled || !in.has_fs)
      return false;
   const pav_fragment_program_info *fs = fs_data(in.pipeline);
   if (!fs || fs->early_fragment_tests || !ds.depth.test_enable)
      return false;
   return (in.pipeline->kill_pixel && (ds.depth.write_enable || ds.stencil.write_enable)) ||
          fs->computed_depth_mode != 0;
}

void emit_wm_depth_stencil(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !in.targets_dirty && !any(in.dirty, kDepthStencilIds))
      return;
   const vk_ds_state ds = simplified_depth_stencil(in);
   const vk_stencil_face &f = ds.stencil.front, &b = ds.stencil.back;
   const uint32_t dw[3] = {
      0x784e0001,
      (ds.depth.write_enable ? 1u : 0u) | (ds.depth.test_enable ? 1u << 1 : 0u) |
         (ds.stencil.write_enable ? 1u << 2 : 0u) | (ds.stencil.test_enable ? 1u << 3 : 0u) |
         1u << 4 | compare_fn(ds.depth.compare_op) << 5 | compare_fn(f.compare) << 8 |
         stencil_op(b.pass) << 11 | stencil_op(b.depth_fail) << 14 | stencil_op(b.fail) << 17 |
         compare_fn(b.compare) << 20 | stencil_op(f.pass) << 23 | stencil_op(f.depth_fail) << 26 |
         stencil_op(f.fail) << 29,
      (uint32_t)f.compare_mask << 24 | (uint32_t)f.write_mask << 16 |
         (uint32_t)b.compare_mask << 8 | b.write_mask};
   emit(&in.cmd->batch, dw, 3);
   OZK_GENX(cmd_buffer_update_depth_pma_fix)(in.cmd, pma_fix_wanted(in, ds));
}

void emit_vf(const flush_inputs &in)
{
   const ozk_cmd_state &s = in.cmd->state;
   if (!in.pipeline_dirty && !(s.gfx_dirty & OZK_GFX_DIRTY_INDEX_BUFFER) &&
       !any(in.dirty, kRestartIds))
      return;
   const uint32_t restart = in.dyn->ia.primitive_restart_enable ? 1 : 0;
   const uint32_t dw[2] = {0x780c0000 | restart << 8, s.restart_index};
   emit(&in.cmd->batch, dw, 2);
}

void emit_index_buffer(const flush_inputs &in)
{
   ozk_cmdbuf *cmd = in.cmd;
   const ozk_cmd_state &s = cmd->state;
   if (!(s.gfx_dirty & OZK_GFX_DIRTY_INDEX_BUFFER))
      return;
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 5);
   if (!dw)
      return;
   const ozk_buffer_obj *buffer = s.index_buffer;
   dw[0] = 0x780a0003;
   dw[1] = ozk_field_mask(index_mocs(cmd->device, buffer), 7) | ozk_field_mask(s.index_type, 2) << 8;
   const uint64_t address = buffer ? index_address(cmd, &dw[2], buffer, s.index_offset) : 0;
   dw[2] = (uint32_t)address;
   dw[3] = (uint32_t)(address >> 32) & 0xffff;
   dw[4] = buffer ? s.index_size : 0;
}

void emit_sample_pattern(const flush_inputs &in)
{
   const ozk_logical_device *device = in.cmd->device;
   if (!device->vk.enabled_extensions[VK_DEVICE_EXTENSION_ROW_EXT_sample_locations] ||
       !any(in.dirty, kLocationIds))
      return;
   OZK_GENX(emit_sample_position_table)(&in.cmd->batch, programmed_locations(in));
}

void emit_wm(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !any(in.dirty, kWriteEnableIds))
      return;
   const ozk_graphics_pipeline *p = in.pipeline;
   // The opposite sense of generation 7: dispatch is forced exactly when no colour write
   // remains (the shader may still have other effects).
   const bool force =
      in.has_fs && (p->force_fragment_thread_dispatch || all_color_writes_masked(in));
   const uint32_t dw[2] = {0x78140000, force ? 2u << 19 : 0u}; // Force Thread Dispatch: ON
   emit_merged(&in.cmd->batch, dw, p->prepacked_wm, 2);
}

void emit_blend_state(const flush_inputs &in)
{
   if (!in.pipeline_dirty && !any(in.dirty, kBlendIds))
      return;
   ozk_cmdbuf *cmd = in.cmd;
   const ozk_graphics_pipeline *p = in.pipeline;
   const uint32_t ps_blend[2] = {
      0x784d0000, in.has_fs && writable_attachments(in) != 0 ? 1u << 30 : 0u}; // Has Writeable RT
   emit_merged(&cmd->batch, ps_blend, p->prepacked_ps_blend, 2);
   uint32_t dw[17];
   dw[0] = 0; // the pipeline's dword holds the BLEND_STATE header fields
   const uint32_t logic = logic_op(in.dyn->cb.logic_op) << 27;
   for (uint32_t i = 0; i < 8; i++) {
      dw[1 + 2 * i] = write_disables(in, i, 0);
      dw[2 + 2 * i] = logic;
   }
   const ozk_state_slice state = ozk_cmdbuf_or_state_dwords(cmd, dw, p->prepacked_blend_state, 17, 64);
   emit_pointer(&cmd->batch, 0x78240000, state); // 3DSTATE_BLEND_STATE_POINTERS
}

void emit_all(const flush_inputs &in)
{
   emit_sf(in);
   emit_raster(in);
   emit_color_calc_state(in);
   emit_wm_depth_stencil(in);
   emit_line_stipple(in);
   emit_vf(in);
   emit_index_buffer(in);
   emit_sample_pattern(in);
   emit_wm(in);
   emit_blend_state(in);
}

#endif

} // namespace

void OZK_GENX(cmd_buffer_emit_dynamic_state)(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   vk_dyn_gfx_state &dyn = cmd->vk.dynamic_state;
   const auto *pipeline = (const ozk_graphics_pipeline *)s.gfx.pipeline;
   if (pipeline && (s.gfx_dirty || vk_dyn_any(dyn.dirty))) {
      flush_inputs in = {};
      in.cmd = cmd;
      in.pipeline = pipeline;
      in.dyn = &dyn;
      in.rt = &s.render_targets;
      in.dirty = dyn.dirty;
      in.pipeline_dirty = (s.gfx_dirty & OZK_GFX_DIRTY_PIPELINE) != 0;
      in.targets_dirty = (s.gfx_dirty & OZK_GFX_DIRTY_RENDER_TARGETS) != 0;
      in.has_fs = (pipeline->active_stages & VK_SHADER_STAGE_FRAGMENT_BIT) != 0;
      emit_all(in);
   }
   dyn.dirty = {};
   s.gfx_dirty = 0;
}

#if KORVA_VERX10 >= 80
void OZK_GENX(emit_depth_pma_fix_toggle)(ozk_cmdbuf *cmd, bool enable)
{
   cmd->state.pma_fix_enabled = enable;
   // Written directly, not through the pending flush bits: the depth and render-target caches
   // drain with the command streamer stalled, CACHE_MODE_1 takes the new setting, then the
   // depth pipe stalls until it is in force.
   const uint32_t dw[15] = {0x7a000004, 0x101001, 0, 0, 0, 0,
                            0x11000001, 0x7004, 0x28000000 | (enable ? 0x2800u : 0u),
                            0x7a000004, 0x3001, 0, 0, 0, 0};
   emit(&cmd->batch, dw, 6);
   emit(&cmd->batch, dw + 6, 3);
   emit(&cmd->batch, dw + 9, 6);
}

void OZK_GENX(cmd_buffer_update_depth_pma_fix)(ozk_cmdbuf *cmd, bool enable)
{
   if (enable != cmd->state.pma_fix_enabled)
      OZK_GENX(emit_depth_pma_fix_toggle)(cmd, enable);
}
#else
void OZK_GENX(cmd_buffer_update_depth_pma_fix)(ozk_cmdbuf *, bool) {}
#endif

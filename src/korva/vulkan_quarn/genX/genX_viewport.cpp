// Viewports, scissors and clip state of the graphics stages: the SF_CLIP_VIEWPORT array (the
// viewport transform with a guard band fitted to the render area and scissor), the CC_VIEWPORT
// depth ranges, the SCISSOR_RECT array, their pointer commands, and 3DSTATE_CLIP from the
// pipeline's packed dwords with the dynamic fields merged in.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

// Turns the command buffer's dynamic viewport and scissor state, together with the bound pipeline,
// into hardware state and commands. The three array emitters work alike: they take a block of
// dynamic state, fill one element per viewport or scissor, then emit a two-dword command pointing
// at the block. The SF_CLIP path goes through guard_bounds, which finds the screen box, and
// guard_band, which converts it to normalised coordinates. The clip emitter instead writes its
// packet straight into the batch, and only when the pipeline or a dynamic state it reads is dirty.
constexpr uint32_t MAX_SCISSOR = 16383; // the SCISSOR_RECT fields' range

const ozk_graphics_pipeline *bound_pipeline(const ozk_cmdbuf *cmd)
{
   return (const ozk_graphics_pipeline *)cmd->state.gfx.pipeline;
}

// Copies the bits through memcpy, because reading a float through a uint32_t pointer would break
// the aliasing rules.
uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

void emit_pointer(ozk_cmdbuf *cmd, uint32_t header, const ozk_state_slice &state)
{
   // When the reservation yields null, nothing is written.
   if (uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 2)) {
      dw[0] = header;
      dw[1] = (uint32_t)state.offset;
   }
}

// The maxima are exclusive (offset plus extent), unlike the inclusive maxima that
// emit_scissor_rects writes.
struct bounds {
   uint32_t x_min, x_max, y_min, y_max;
};

// The screen box the guard band must keep inside the hardware's 16K range: the render area and
// the scissor of viewport i.
bounds guard_bounds(const ozk_cmdbuf *cmd, uint32_t i)
{
   bounds b = {0, 16384, 0, 16384};
   const VkRect2D &area = cmd->state.rendering.render_area;
   // An empty render area does not narrow the box, which then keeps the full 0 to 16384 range.
   if (area.extent.width && area.extent.height) {
      b.x_min = std::max(b.x_min, (uint32_t)area.offset.x);
      b.x_max = std::min(b.x_max, (uint32_t)area.offset.x + area.extent.width);
      b.y_min = std::max(b.y_min, (uint32_t)area.offset.y);
      b.y_max = std::min(b.y_max, (uint32_t)area.offset.y + area.extent.height);
   }
   const vk_vp_state &vp = cmd->vk.dynamic_state.vp;
   if (i < vp.scissor_count) {
      const VkRect2D &s = vp.scissors[i];
      b.x_min = std::max(b.x_min, (uint32_t)s.offset.x);
      b.x_max = std::min(b.x_max, (uint32_t)s.offset.x + s.extent.width);
      b.y_min = std::max(b.y_min, (uint32_t)s.offset.y);
      b.y_max = std::min(b.y_max, (uint32_t)s.offset.y + s.extent.height);
   }
   return b;
}

// The guard band in normalised coordinates: x min, x max, y min, y max.
void guard_band(const bounds &b, float m00, float m11, float m30, float m31, float out[4])
{
   // An unnarrowed box leaves no room for a wider band, so the band is the viewport itself, -1 to
   // 1.
   if (b.x_min == 0 && b.y_min == 0 && b.x_max >= 16384 && b.y_max >= 16384) {
      out[0] = out[2] = -1.0f;
      out[1] = out[3] = 1.0f;
      return;
   }
   // A viewport of zero width or height would divide by zero below.
   if (m00 == 0.0f || m11 == 0.0f) {
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      return;
   }
   const float g = 16384.0f;
   // The box is widened to cover the viewport's own edges, m30 ± m00. Taking both signs in min and
   // max also handles a negative scale, as a flipped viewport has in y.
   const float x_lo = std::min({(float)b.x_min, m30 + m00, m30 - m00});
   const float x_hi = std::max({(float)b.x_max, m30 + m00, m30 - m00});
   const float y_lo = std::min({(float)b.y_min, m31 + m11, m31 - m11});
   const float y_hi = std::max({(float)b.y_max, m31 + m11, m31 - m11});
   const float cx = (x_lo + x_hi) / 2, cy = (y_lo + y_hi) / 2;
   // Inverts the viewport transform for the points 16384 pixels either side of the centre. A 1920
   // wide viewport at x 0 with a matching render area has m00 = m30 = cx = 960, which gives about
   // -17.07 and 17.07.
   out[0] = (cx - g - m30) / m00;
   out[1] = (cx + g - m30) / m00;
   const float a = (cy - g - m31) / m11, c = (cy + g - m31) / m11;
   // A negative height makes m11 negative and swaps the two ends, so they are sorted again.
   out[2] = std::min(a, c);
   out[3] = std::max(a, c);
}

// A float converted to an unsigned 32-bit value as the hardware's integer fields take it
// (negative and NaN values give 0, values beyond the range its maximum).
uint32_t to_u32(float f)
{
   if (!(f > 0.0f))
      return 0;
   return f >= 4294967296.0f ? UINT32_MAX : (uint32_t)f;
}

int64_t to_s64(float f)
{
   // NaN fails both range tests below, and casting it to an integer is undefined, so it is handled
   // first.
   if (std::isnan(f))
      return 0;
   // 9.2e18 lies just under 2^63, so any value that reaches the cast fits in int64_t.
   if (f >= 9.2e18f)
      return INT64_MAX;
   if (f <= -9.2e18f)
      return INT64_MIN;
   return (int64_t)f;
}

// The rasterised primitives' class: from the geometry or tessellation output, else the
// dynamic topology.
const pav_vue_program_info *last_pre_raster_stage(const ozk_graphics_pipeline *p)
{
   // Searches from the last possible stage backwards, so the first hit is the one whose outputs
   // reach the rasteriser. The result is null when none of the three is active with a shader.
   for (uint32_t stage : {OZK_STAGE_GS, OZK_STAGE_TES, OZK_STAGE_VS}) {
      if ((p->active_stages >> stage & 1) && p->shaders[stage])
         return (const pav_vue_program_info *)p->shaders[stage]->prog_data;
   }
   return nullptr;
}

} // namespace

void OZK_GENX(emit_sf_clip_viewports)(ozk_cmdbuf *cmd)
{
   const vk_vp_state &vp = cmd->vk.dynamic_state.vp;
   const ozk_graphics_pipeline *pipeline = bound_pipeline(cmd);
   const float rate = cmd->device->physical->instance->lower_depth_range_rate;
   const uint32_t count = vp.viewport_count;
   const ozk_state_slice state = ozk_cmdbuf_take_dynamic_state(cmd, 64 * count, 64);
   // A null map counts as a failure only when something was asked for; with no viewports the
   // pointer command is still emitted.
   if (count && !state.map)
      return; // the command buffer keeps the failure
   auto *out = (uint32_t *)state.map;
   for (uint32_t i = 0; i < count; i++, out += 16) {
      const VkViewport &v = vp.viewports[i];
      const float m00 = v.width / 2, m11 = v.height / 2;
      const float m30 = v.x + v.width / 2, m31 = v.y + v.height / 2;
      float m22 = v.maxDepth - v.minDepth, m32 = v.minDepth;
      // Clip-space z runs from -1 to 1 here instead of 0 to 1. For depths 0 to 1 both scale and
      // offset become 0.5, so z = -1 maps to 0 and z = 1 to 1.
      if (pipeline->negative_one_to_one) {
         m22 = (v.maxDepth - v.minDepth) * 0.5f;
         m32 = (v.minDepth + v.maxDepth) * 0.5f;
      }
      if (rate != 1.0f)
         m32 *= rate;
      float band[4];
      guard_band(guard_bounds(cmd, i), m00, m11, m30, m31, band);
      const float values[16] = {m00, m11, m22, m30, m31, m32, 0, 0,
                                band[0], band[1], band[2], band[3], 0, 0, 0, 0};
      for (uint32_t k = 0; k < 16; k++)
         out[k] = float_bits(values[k]);
#if KORVA_VERX10 >= 80
      // From generation 8 on, the last four dwords hold the viewport's extent in pixels with
      // inclusive maxima. A flipped viewport with y = 1080 and height -1080 gives 0 and 1079.
      out[12] = float_bits(v.x);
      out[13] = float_bits(v.x + v.width - 1.0f);
      out[14] = float_bits(std::min(v.y, v.y + v.height));
      out[15] = float_bits(std::max(v.y, v.y + v.height) - 1.0f);
#endif
   }
   emit_pointer(cmd, 0x78210000, state); // 3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP
}

void OZK_GENX(emit_depth_range_viewports)(ozk_cmdbuf *cmd, bool depth_clamp)
{
   const vk_vp_state &vp = cmd->vk.dynamic_state.vp;
   const uint32_t count = vp.viewport_count;
   const ozk_state_slice state = ozk_cmdbuf_take_dynamic_state(cmd, 8 * count, 32);
   if (count && !state.map)
      return;
   auto *out = (uint32_t *)state.map;
   for (uint32_t i = 0; i < count; i++, out += 2) {
      const VkViewport &v = vp.viewports[i];
      float lo = 0.0f, hi = 1.0f;
      // Mode 1 is the user-defined range, one pair shared by all viewports; otherwise each
      // viewport clamps to its own depths.
      if (depth_clamp && vp.depth_clamp_mode == 1) {
         lo = vp.depth_clamp_range.min;
         hi = vp.depth_clamp_range.max;
      } else if (depth_clamp) {
         // minDepth may exceed maxDepth (reversed depth), while the range is written low end
         // first.
         lo = std::min(v.minDepth, v.maxDepth);
         hi = std::max(v.minDepth, v.maxDepth);
      }
      out[0] = float_bits(lo);
      out[1] = float_bits(hi);
   }
   emit_pointer(cmd, 0x78230000, state); // 3DSTATE_VIEWPORT_STATE_POINTERS_CC
}

void OZK_GENX(emit_scissor_rects)(ozk_cmdbuf *cmd)
{
   const vk_vp_state &vp = cmd->vk.dynamic_state.vp;
   const VkRect2D &area = cmd->state.rendering.render_area;
   const bool primary = cmd->vk.level == VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   const uint32_t count = vp.scissor_count;
   const ozk_state_slice state = ozk_cmdbuf_take_dynamic_state(cmd, 8 * count, 64);
   if (count && !state.map)
      return;
   auto *out = (uint32_t *)state.map;
   for (uint32_t i = 0; i < count; i++, out += 2) {
      const VkRect2D &s = vp.scissors[i];
      const VkViewport &v = vp.viewports[i];
      // Each rectangle is the intersection of scissor and viewport, with inclusive maxima. An 800
      // x 600 scissor over a 640 x 480 viewport, both at the origin, ends at 639, 479.
      uint32_t x_min = to_u32(std::max((float)s.offset.x, v.x));
      uint32_t y_min = to_u32(std::max((float)s.offset.y, std::min(v.y, v.y + v.height)));
      int64_t y_max = to_s64(std::min((float)(uint32_t)(s.offset.y + s.extent.height - 1),
                                      std::max(v.y, v.y + v.height) - 1.0f));
      int64_t x_max =
         to_s64(std::min((float)(uint32_t)(s.offset.x + s.extent.width - 1), v.x + v.width - 1.0f));
      y_max = std::clamp<int64_t>(y_max, 0, MAX_SCISSOR);
      x_max = std::clamp<int64_t>(x_max, 0, MAX_SCISSOR);
      // Only a primary command buffer also intersects with the render area.
      if (primary) {
         x_min = std::max(std::min(x_min, 0xffffu), (uint32_t)area.offset.x);
         y_min = std::max(std::min(y_min, 0xffffu), (uint32_t)area.offset.y);
         // Widened to 64 bits so that an empty area at offset 0 gives -1 rather than wrapping; the
         // later clamp turns that into 0.
         const int64_t area_y = (int64_t)area.offset.y + area.extent.height - 1;
         const int64_t area_x = (int64_t)area.offset.x + area.extent.width - 1;
         y_max = y_max > 0 ? std::min(y_max, area_y) : 0;
         x_max = x_max > 0 ? std::min(x_max, area_x) : 0;
      }
      // The fields are 16 bits wide: a secondary's minima, which no render area bounds, are
      // clamped to them so that they cannot spill into their neighbours.
      x_min = std::min(x_min, 0xffffu);
      y_min = std::min(y_min, 0xffffu);
      y_max = std::clamp<int64_t>(y_max, 0, 0xffff);
      x_max = std::clamp<int64_t>(x_max, 0, 0xffff);
      // As the maxima are inclusive, equal minima and maxima would still cover one pixel. An empty
      // scissor is therefore written with minimum 1, 1 and maximum 0, 0, which admits nothing.
      if (s.extent.width == 0 || s.extent.height == 0) {
         out[0] = 0x00010001;
         out[1] = 0;
      } else {
         out[0] = y_min << 16 | x_min;
         out[1] = (uint32_t)y_max << 16 | (uint32_t)x_max;
      }
   }
   emit_pointer(cmd, 0x780f0000, state); // 3DSTATE_SCISSOR_STATE_POINTERS
}

void OZK_GENX(emit_clip_state)(ozk_cmdbuf *cmd)
{
   const vk_dyn_gfx_state &dyn = cmd->vk.dynamic_state;
   // These are the dynamic states this packet reads; one added to the packet must be added here
   // too, or its changes go unnoticed. The test looks at words[0] alone, so the ids must be below
   // 32.
   uint32_t ids = 1u << DYN_IA_TOPOLOGY | 1u << DYN_VP_VIEWPORT_COUNT;
#if KORVA_VERX10 < 80
   ids |= 1u << DYN_RS_CULL_MODE | 1u << DYN_RS_FRONT_FACE;
#endif
   if (!(cmd->state.gfx_dirty & OZK_GFX_DIRTY_PIPELINE) && !(dyn.dirty.words[0] & ids))
      return;
   const ozk_graphics_pipeline *pipeline = bound_pipeline(cmd);
   const uint32_t mode = OZK_GENX(raster_polygon_mode)(pipeline, dyn.ia.primitive_topology);
   uint32_t max_vp = 0;
   if (const pav_vue_program_info *last = last_pre_raster_stage(pipeline)) {
      // Unless the last stage writes a viewport index, the maximum stays 0. With 16 viewports it
      // is 15, the most the four-bit field holds.
      if (last->vue_map.varying_mask & (1ull << VARYING_SLOT_VIEWPORT))
         max_vp = dyn.vp.viewport_count ? dyn.vp.viewport_count - 1u : 0u;
   }
   uint32_t dw[4] = {0x78120002, 0, mode == OZK_POLYGON_FILL ? 1u << 28 : 0u, max_vp & 0xf};
#if KORVA_VERX10 < 80
   static constexpr uint8_t kCull[4] = {1, 2, 3, 0};  // NONE, FRONT, BACK, FRONT_AND_BACK
   static constexpr uint8_t kWinding[2] = {1, 0};     // counter-clockwise, clockwise
   // Before generation 8 this packet carries culling and winding as well. Back-face culling (2)
   // with clockwise fronts (1) gives 3 << 16 | 0 = 0x00030000.
   dw[1] = (uint32_t)kCull[dyn.rs.cull_mode & 3] << 16 | (uint32_t)kWinding[dyn.rs.front_face & 1] << 20;
#endif
   uint32_t *out = ozk_batch_reserve_dwords(&cmd->batch, 4);
   if (!out)
      return;
   // Merging by OR works only while the pipeline's dwords leave the dynamic fields zero; a bit set
   // there could not be cleared here.
   for (uint32_t i = 0; i < 4; i++)
      out[i] = dw[i] | pipeline->prepacked_clip[i];
}

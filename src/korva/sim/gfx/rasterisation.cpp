// Which pixels a rectangle covers. Its corners are snapped to the rasteriser's 1/256 pixel
// grid; a pixel is covered when its sample point (its centre, or its upper-left corner when
// pixels are located there) lies inside the rectangle the three corners span, a point on the
// left or top edge counting as inside and one on the right or bottom edge as outside (the
// top-left rule), and inside the clip rectangle.
#include <math.h>

#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/raster.h"
#include "korva/sim/gfx/raster_internal.h"

namespace ksim::raster {

int64_t snap(float v, int64_t limit)
{
   const double f = (double)v * 256.0, l = (double)limit;
   if (!(f == f))
      return 0;
   // Rounded half away from zero, as llround rounds, without the library call: the clamped
   // value is well inside the 53 bits where the truncation and its remainder are exact.
   const double c = f < -l ? -l : f > l ? l : f;
   const int64_t t = (int64_t)c;
   const double rest = c - (double)t;
   return rest >= 0.5 ? t + 1 : rest <= -0.5 ? t - 1 : t;
}

} // namespace ksim::raster

namespace {

// The fixed-point position, clamped far outside any surface.
int64_t snap(float v)
{
   return ksim::raster::snap(v, 1ll << 40);
}

// The first pixel whose sample point is at or past the fixed-point edge e.
int64_t first_at_or_past(int64_t e, int64_t sample)
{
   const int64_t n = e - sample; // pixel p samples at p * 256 + sample
   return n >= 0 ? (n + 255) / 256 : -((-n) / 256);
}

int32_t clamp32(int64_t v, int32_t lo, int32_t hi)
{
   return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

} // namespace

void ksim_raster_reach(const ksim_raster_corner *corner, bool pixel_upper_left, bool any_sample, int64_t out[4])
{
   int64_t lo[2], hi[2];
   for (int a = 0; a < 2; a++) {
      for (int v = 0; v < 3; v++) {
         const int64_t p = snap(a ? corner[v].y : corner[v].x);
         lo[a] = v == 0 || p < lo[a] ? p : lo[a];
         hi[a] = v == 0 || p > hi[a] ? p : hi[a];
      }
   }
   if (any_sample) {
      // Samples lie anywhere in their pixel: every pixel the corners' box touches may hold a
      // covered one.
      out[0] = first_at_or_past(lo[0], 255), out[2] = first_at_or_past(hi[0], 0) + 1;
      out[1] = first_at_or_past(lo[1], 255), out[3] = first_at_or_past(hi[1], 0) + 1;
      return;
   }
   const int64_t sample = pixel_upper_left ? 0 : 128;
   out[0] = first_at_or_past(lo[0], sample), out[2] = first_at_or_past(hi[0], sample);
   out[1] = first_at_or_past(lo[1], sample), out[3] = first_at_or_past(hi[1], sample);
}

void ksim_raster_reach_covered(const ksim_raster_edges &e, bool pixel_upper_left, bool any_sample, int64_t reach[4])
{
   if (any_sample || reach[2] - reach[0] != 1 || reach[3] - reach[1] != 1 || reach[0] < INT32_MIN ||
       reach[0] > INT32_MAX || reach[1] < INT32_MIN || reach[1] > INT32_MAX)
      return;
   // As ksim_raster_covers tests the pixel's sample point.
   const int64_t offset = pixel_upper_left ? 0 : 128;
   const int64_t px = reach[0] * 256 + offset, py = reach[1] * 256 + offset;
   for (int i = 0; i < 3; i++)
      if (e.a[i] * px + e.b[i] * py + e.c[i] < 0) {
         reach[2] = reach[0];
         reach[3] = reach[1];
         return;
      }
}

void ksim_raster_clip_reach(const ksim_raster_rect &r, const int64_t reach[4], int32_t out[4])
{
   out[0] = clamp32(reach[0], r.clip_x0, r.clip_x1);
   out[1] = clamp32(reach[1], r.clip_y0, r.clip_y1);
   out[2] = clamp32(reach[2], r.clip_x0, r.clip_x1);
   out[3] = clamp32(reach[3], r.clip_y0, r.clip_y1);
}

void ksim_raster_coverage(const ksim_raster_rect &r, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1)
{
   int64_t reach[4];
   const bool any_sample = r.triangle && r.ms.on && r.om.samples > 1;
   ksim_raster_reach(r.corner, r.pixel_upper_left, any_sample, reach);
   if (r.triangle)
      ksim_raster_reach_covered(r.edges, r.pixel_upper_left, any_sample, reach);
   int32_t box[4];
   ksim_raster_clip_reach(r, reach, box);
   *x0 = box[0], *y0 = box[1], *x1 = box[2], *y1 = box[3];
}

// ---- the rectangles of a RECTLIST draw -------------------------------------------------------
// A RECTLIST draw's rectangles through korva-sim's pixel pipeline: the command streamer's 3D
// state unpacked into the rasteriser's record (gfx/raster.h). Every three vertices of an
// instance are a rectangle, each vertex its VUE as the last geometry stage wrote it (the
// fetched elements without a vertex shader): slot 0 the vertex header (dword 1 the render
// target array index), slot 1 the position, the attributes the setup reads from the vertex URB
// entry read offset on. The clip rectangle is the drawing rectangle and, when enabled, scissor
// rectangle 0; positions go through viewport 0's transform when the SF state enables it.

namespace ksim::cs {

uint32_t sbe_swizzle_entry(run_state &s, uint32_t a)
{
   if (!state_field(s, fid::_3DSTATE_SBE::attribute_swizzle_enable) || a >= 16)
      return UINT32_MAX;
   const bool gen8 = s.verx10 >= 80;
   const std::vector<uint32_t> *dw = latest_state(s, gen8 ? CMD_3DSTATE_SBE_SWIZ : CMD_3DSTATE_SBE);
   const uint32_t at = (gen8 ? 1 : 2) + a / 2;
   if (!dw || at >= dw->size())
      return UINT32_MAX;
   return (*dw)[at] >> (16 * (a % 2)) & 0xffff;
}

void vue_slot(const uint32_t *vue, uint32_t n, uint32_t slot, uint32_t out[4])
{
   for (uint32_t c = 0; c < 4; c++)
      out[c] = 4ull * slot + c < n ? vue[4 * slot + c] : 0;
}

namespace {

// The VUE slot each setup attribute reads: from the read offset on, or through the swizzle's
// source attribute.
uint32_t attribute_slot(run_state &s, uint32_t a)
{
   const uint32_t first = 2 * (uint32_t)state_field(s, fid::_3DSTATE_SBE::vertex_urb_entry_read_offset);
   const uint32_t entry = sbe_swizzle_entry(s, a);
   return first + (entry == UINT32_MAX ? a : (entry & 0x1f));
}

// The fields that place each sample: generation 8's 3DSTATE_SAMPLE_PATTERN by the number of
// samples, 3DSTATE_MULTISAMPLE's before it.
struct sample_offsets {
   uint16_t x[8], y[8];
};

namespace sp = fid::_3DSTATE_SAMPLE_PATTERN;
namespace msf = fid::_3DSTATE_MULTISAMPLE;
const sample_offsets multisample = {
   {msf::sample0_x_offset, msf::sample1_x_offset, msf::sample2_x_offset, msf::sample3_x_offset, msf::sample4_x_offset,
    msf::sample5_x_offset, msf::sample6_x_offset, msf::sample7_x_offset},
   {msf::sample0_y_offset, msf::sample1_y_offset, msf::sample2_y_offset, msf::sample3_y_offset, msf::sample4_y_offset,
    msf::sample5_y_offset, msf::sample6_y_offset, msf::sample7_y_offset}};
const sample_offsets pattern_2x = {{sp::_2x_sample0_x_offset, sp::_2x_sample1_x_offset},
                                   {sp::_2x_sample0_y_offset, sp::_2x_sample1_y_offset}};
const sample_offsets pattern_4x = {
   {sp::_4x_sample0_x_offset, sp::_4x_sample1_x_offset, sp::_4x_sample2_x_offset, sp::_4x_sample3_x_offset},
   {sp::_4x_sample0_y_offset, sp::_4x_sample1_y_offset, sp::_4x_sample2_y_offset, sp::_4x_sample3_y_offset}};
const sample_offsets pattern_8x = {
   {sp::_8x_sample0_x_offset, sp::_8x_sample1_x_offset, sp::_8x_sample2_x_offset, sp::_8x_sample3_x_offset,
    sp::_8x_sample4_x_offset, sp::_8x_sample5_x_offset, sp::_8x_sample6_x_offset, sp::_8x_sample7_x_offset},
   {sp::_8x_sample0_y_offset, sp::_8x_sample1_y_offset, sp::_8x_sample2_y_offset, sp::_8x_sample3_y_offset,
    sp::_8x_sample4_y_offset, sp::_8x_sample5_y_offset, sp::_8x_sample6_y_offset, sp::_8x_sample7_y_offset}};

// Multisample rasterisation from the draw's state: the samples' positions (generation 8's
// 3DSTATE_SAMPLE_PATTERN for the number of samples, 3DSTATE_MULTISAMPLE's before it), whether
// samples are covered at their positions (3DSTATE_RASTER's DX Multisample Rasterization Enable,
// 3DSTATE_WM's Multisample Rasterization Mode "on" before generation 8) and per-sample dispatch
// (3DSTATE_PS_EXTRA's Pixel Shader Is Per Sample, 3DSTATE_WM's per-sample Multisample Dispatch
// Mode before).
void multisample_state(run_state &s, uint32_t samples, ksim_raster_multisample *ms)
{
   const bool gen8 = s.verx10 >= 80;
   *ms = ksim_raster_multisample{};
   if (samples <= 1)
      return;
   ms->on = gen8 ? state_field(s, fid::_3DSTATE_RASTER::dx_multisample_rasterization_enable) != 0
                 : state_field(s, fid::_3DSTATE_WM::multisample_rasterization_mode) >= 2;
   ms->per_sample = gen8 ? state_field(s, fid::_3DSTATE_PS_EXTRA::pixel_shader_is_per_sample) != 0
                         : state_field(s, fid::_3DSTATE_WM::multisample_dispatch_mode) == 0;
   if (!has_state(s, gen8 ? CMD_3DSTATE_SAMPLE_PATTERN : CMD_3DSTATE_MULTISAMPLE) || samples > 8)
      return; // every sample at the pixel's centre
   const sample_offsets &o = gen8 ? (samples == 2 ? pattern_2x : samples == 4 ? pattern_4x : pattern_8x) : multisample;
   // A count the pattern does not describe has no fields: its offsets read 0.
   const bool described = !gen8 || samples == 2 || samples == 4 || samples == 8;
   for (uint32_t k = 0; k < samples; k++) {
      ms->x[k] = described ? (uint8_t)state_field(s, o.x[k]) : 0;
      ms->y[k] = described ? (uint8_t)state_field(s, o.y[k]) : 0;
   }
}

} // namespace

bool rect_setup_of(run_state &s, const korva_sim_cs_draw &d, rect_setup *rs)
{
   ksim_raster_rect &r = rs->r;
   rs->has_ps = ps_state(s, &r.ps);
   rs->mem.s = &s;
   ps_messages(s, &rs->mem, &r.eu);
   if (r.ps.push_constants && !push_constants(s, CMD_3DSTATE_CONSTANT_PS, &r.push))
      return false;
   blend_state(s, r.blend);
   blend_constant(s, r.blend_constant);
   output_merger_state(s, rs);
   multisample_state(s, r.om.samples, &r.ms);
   clip_rect(s, &r);
   r.pixel_upper_left = state_field(s, fid::_3DSTATE_MULTISAMPLE::pixel_location) != 0;
   r.attribute_count = (uint32_t)state_field(s, fid::_3DSTATE_SBE::number_of_sf_output_attributes);
   r.constant_mask = (uint32_t)state_field(s, fid::_3DSTATE_SBE::constant_interpolation_enable);
   rs->vp = viewport_of(d, s);
   for (uint32_t a = 0; a < r.attribute_count && a < 64; a++)
      rs->slot_of[a] = attribute_slot(s, a);
   return true;
}

bool draw_rectangle(run_state &s, rect_setup &rs, const uint32_t *const vue[3], uint32_t vue_dwords,
                    uint32_t first, uint32_t instance, uint64_t *budget)
{
   ksim_raster_rect &r = rs.r;
   uint32_t v[4];
   for (uint32_t k = 0; k < 3; k++) {
      vue_slot(vue[k], vue_dwords, 1, v);
      ksim_raster_corner &c = r.corner[k];
      c.x = f32(v[0]);
      c.y = f32(v[1]);
      c.z = f32(v[2]);
      c.w = f32(v[3]);
      viewport(rs.vp, &c);
      if (k == r.provoking) {
         vue_slot(vue[k], vue_dwords, 0, v);
         r.array_index = v[1];
      }
   }
   const uint32_t attributes = r.attribute_count < 64 ? r.attribute_count : 64;
   for (uint32_t k = 0; k < 3; k++) {
      ksim_raster_corner &c = r.corner[k];
      c.attributes.assign(4ull * r.attribute_count, 0);
      for (uint32_t a = 0; rs.has_ps && a < attributes; a++)
         vue_slot(vue[k], vue_dwords, rs.slot_of[a], &c.attributes[4 * a]);
   }
   return draw_pixels(s, rs, "the rectangle of vertices from", first, instance, budget);
}

bool draw_pixels(run_state &s, rect_setup &rs, const char *what, uint32_t first, uint32_t instance,
                 uint64_t *budget, const int64_t *reach)
{
   ksim_raster_rect &r = rs.r;
   int32_t rect[4];
   if (reach)
      ksim_raster_clip_reach(r, reach, rect);
   else
      ksim_raster_coverage(r, &rect[0], &rect[1], &rect[2], &rect[3]);
   const bool covers = rect[0] < rect[2] && rect[1] < rect[3];
   if (covers && !depth_stencil_rect(s, rect, rs, budget))
      return false;
   if (rs.has_ps)
      return pixel_tiles_hold(s, rs, rect, what, first, instance, budget);
   if (*budget == 0) {
      *s.error = "the draw ran past its cycle limit";
      return false;
   }
   *budget -= 1;
   return true;
}

} // namespace ksim::cs

// Depth and stencil buffers: clears, HiZ operations and the depth and stencil writes of
// rectangles. The depth buffer is Y-tiled, the stencil buffer W-tiled, both at the depth
// buffer's LOD and the layer from the minimum array element on, placed as the hardware places
// them (the alignments and array spacing below). korva-sim keeps no hierarchical depth: the
// depth buffer always holds every pixel's depth, as a resolve leaves it, so a depth clear
// writes the clear value (3DSTATE_CLEAR_PARAMS, converted to the buffer's format) straight into
// it, and depth and HiZ resolves and ambiguates change nothing. Generation 8 clears through
// 3DSTATE_WM_HZ_OP (its clear rectangle, the scissor when enabled); generations 7 and 7.5
// through a rectangle drawn with 3DSTATE_WM's Depth Buffer Clear. A rectangle with depth writes
// whose depth test is off or always passes writes its depth: the corners' (which must agree),
// or, from a pixel shader that computes depth, the shader's for each pixel it writes (the
// render-target write carries it; the blit engine copies depth so). A rectangle whose stencil
// test always passes and replaces writes the reference value through the stencil write mask.
// Any other depth or stencil state tests each pixel (depth_stencil_sample.h).
#include <math.h>
#include <string.h>

#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/gfx/raster.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/depth_stencil_sample.h"
#include "korva/sim/gfx/raster_internal.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"

namespace ksim::cs {

namespace {

using buffers = depth_stencil_bound;

// The image alignment of depth and stencil buffers, in texels, which the hardware fixes: 8 x 4
// for 16-bit depth, 4 x 4 for the other depth formats, 8 x 8 for the W-tiled stencil buffer.
void depth_alignment(ksim_eu_surface *d, uint32_t depth_format)
{
   d->halign = depth_format == 5 ? 8 : 4;
   d->valign = 4;
}

void stencil_alignment(ksim_eu_surface *st)
{
   st->halign = 8;
   st->valign = 8;
}

// The rows of a buffer's layer minus one: its height, or with several samples a pixel the
// height of its grid of samples.
uint32_t layer_rows_m1(const ksim_eu_surface &b)
{
   if (b.samples <= 1)
      return b.height;
   uint32_t w, h;
   ksim::eu::interleaved_extent(b.samples, &w, &h);
   return (b.height + 2) / 2 * 2 * h - 1;
}

// The buffers 3DSTATE_DEPTH_BUFFER and 3DSTATE_STENCIL_BUFFER bind, holding `samples` samples a
// pixel (interleaved, as the hardware keeps multisampled depth and stencil); false with error
// for a level korva-sim does not address.
bool bound_buffers(run_state &s, uint32_t samples, buffers *b)
{
   if (!has_state(s, CMD_3DSTATE_DEPTH_BUFFER))
      return true;
   auto f = [&](uint16_t id, bool address = false) { return state_field(s, id, address); };
   const uint32_t type = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::surface_type);
   if (type == 7)
      return true;
   ksim_eu_surface base;
   base.type = type;
   base.width = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::width);
   base.height = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::height);
   base.depth = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::depth);
   base.min_array_element = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::minimum_array_element);
   base.array = true;
   base.samples = samples;
   base.interleaved = samples > 1;
   b->level = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::lod);
   b->depth_format = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::surface_format);
   if (f(fid::_3DSTATE_DEPTH_BUFFER::depth_write_enable) || b->depth_format != 1 || f(fid::_3DSTATE_DEPTH_BUFFER::surface_base_address, true)) {
      b->depth = true;
      b->d = base;
      b->d.base = f(fid::_3DSTATE_DEPTH_BUFFER::surface_base_address, true);
      b->d.pitch = (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::surface_pitch);
      b->d.tiling = 3;
      b->d.bit6_swizzle = (uint8_t)s.m->swizzle_y;
      static const uint32_t formats[8] = {QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS, QSF_FORMAT_R32_FLOAT,
                                          QSF_FORMAT_R24_UNORM_X8_TYPELESS,    QSF_FORMAT_R24_UNORM_X8_TYPELESS,
                                          QSF_FORMAT_R32_FLOAT,                QSF_FORMAT_R16_UNORM,
                                          QSF_FORMAT_R32_FLOAT,                QSF_FORMAT_R32_FLOAT};
      b->d.format = formats[b->depth_format & 7];
      depth_alignment(&b->d, b->depth_format);
      // Generations 7 and 7.5 space the layers of depth and stencil buffers fully (room for two
      // levels); generation 8 gives the pitch.
      b->d.array_pitch_rows = s.verx10 >= 80 ? 4 * (uint32_t)f(fid::_3DSTATE_DEPTH_BUFFER::surface_qpitch)
                                             : gfx7_array_pitch_rows(layer_rows_m1(base), false, b->d.valign);
   }
   if (has_state(s, CMD_3DSTATE_STENCIL_BUFFER)) {
      const bool enabled = s.verx10 >= 75 ? state_field(s, fid::_3DSTATE_STENCIL_BUFFER::stencil_buffer_enable) != 0
                                          : state_field(s, fid::_3DSTATE_STENCIL_BUFFER::surface_base_address, true) != 0;
      if (enabled) {
         b->stencil = true;
         b->st = base;
         b->st.base = state_field(s, fid::_3DSTATE_STENCIL_BUFFER::surface_base_address, true);
         b->st.pitch = (uint32_t)state_field(s, fid::_3DSTATE_STENCIL_BUFFER::surface_pitch);
         b->st.tiling = 1;
         b->st.format = QSF_FORMAT_R8_UINT;
         stencil_alignment(&b->st);
         b->st.array_pitch_rows = s.verx10 >= 80 ? 4 * (uint32_t)state_field(s, fid::_3DSTATE_STENCIL_BUFFER::surface_qpitch)
                                                 : gfx7_array_pitch_rows(layer_rows_m1(base), false, b->st.valign);
      }
   }
   return true;
}

uint32_t depth_in_format(float f, uint32_t depth_format)
{
   return ksim_depth_in_format(f, depth_format);
}

// The depth clear value in the buffer's format: generation 8 gives a float, generations 7 and
// 7.5 the value in the buffer's own format already.
uint32_t depth_clear_value(run_state &s, uint32_t depth_format)
{
   const uint32_t v = (uint32_t)state_field(s, fid::_3DSTATE_CLEAR_PARAMS::depth_clear_value);
   if (s.verx10 < 80)
      return v;
   float f;
   memcpy(&f, &v, 4);
   return depth_in_format(f, depth_format);
}

struct memory_view {
   eu_memory mem;
   ksim_eu_dispatch d;
   explicit memory_view(run_state &s) : mem{&s} { eu_memory_of(s, &mem, &d); }
};

// The fill of a multisampled buffer: every sample of each pixel of the rectangle (cut to the
// level), whose bits where keep has 0 take the value's, each sample one of *budget.
bool fill_samples(run_state &s, const ksim_eu_dispatch &mem, const ksim_eu_surface &surf, uint32_t level,
                  uint32_t at, const int32_t rect[4], uint32_t value, uint32_t keep, uint64_t *budget)
{
   using namespace ksim::eu;
   const int64_t w = level_size(surf.width, level), h = level_size(surf.height, level);
   const int64_t x0 = rect[0] < 0 ? 0 : rect[0], y0 = rect[1] < 0 ? 0 : rect[1];
   const int64_t x1 = rect[2] > w ? w : rect[2], y1 = rect[3] > h ? h : rect[3];
   if (x1 <= x0 || y1 <= y0)
      return true;
   const uint64_t texels = (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0) * surf.samples;
   if (texels > *budget) {
      *s.error = "the draw ran past its cycle limit";
      return false;
   }
   *budget -= texels;
   const uint32_t bytes = texel_bytes(surf.format) < 4 ? texel_bytes(surf.format) : 4;
   // Each sample's layout resolved once for the fill.
   texel_layout layouts[16];
   ksim::raster::sample_layouts_of(surf, level, at, layouts);
   for (int64_t y = y0; y < y1; y++)
      for (int64_t x = x0; x < x1; x++)
         for (uint32_t n = 0; n < surf.samples; n++) {
            uint64_t offset;
            if (!(n < 16 ? texel_layout_offset(layouts[n], (uint32_t)x, (uint32_t)y, &offset)
                         : texel_offset(surf, level, (uint32_t)x, (uint32_t)y, at * surf.samples + n, &offset))) {
               *s.error = "a depth or stencil buffer of tiling " + std::to_string(surf.tiling) +
                          ", which korva-sim does not address";
               return false;
            }
            uint32_t old = 0;
            if (keep && !gpu_read(mem, surf.base + offset, &old, bytes, s.error))
               return false;
            const uint32_t v = (old & keep) | (value & ~keep);
            if (!gpu_write(mem, surf.base + offset, &v, bytes, s.error))
               return false;
         }
   return true;
}

bool fill(run_state &s, const ksim_eu_surface &surf, uint32_t level, uint32_t layer, const int32_t rect[4],
          uint32_t value, uint32_t keep, uint64_t *budget)
{
   memory_view v(s);
   const uint32_t words[4] = {value, 0, 0, 0}, kept[4] = {keep, 0, 0, 0};
   std::string why;
   const uint32_t at = (layer > surf.depth ? 0 : layer) + surf.min_array_element;
   if (surf.samples > 1)
      return fill_samples(s, v.d, surf, level, at, rect, value, keep, budget);
   if (ksim_raster_fill(v.d, surf, level, at, rect[0], rect[1], rect[2], rect[3], words, kept, budget, &why))
      return true;
   *s.error = why;
   return false;
}

// The plane through the corners' depths (their common depth when they span no area).
void depth_plane(const ksim_raster_corner *c, ksim_depth_stencil_buffers *t)
{
   const float dx1 = c[1].x - c[0].x, dy1 = c[1].y - c[0].y, dx2 = c[2].x - c[0].x, dy2 = c[2].y - c[0].y;
   const float dz1 = c[1].z - c[0].z, dz2 = c[2].z - c[0].z, det = dx1 * dy2 - dx2 * dy1;
   t->dzdx = det == 0 ? 0 : (dz1 * dy2 - dz2 * dy1) / det;
   t->dzdy = det == 0 ? 0 : (dz2 * dx1 - dz1 * dx2) / det;
   t->z0 = c[0].z - t->dzdx * c[0].x - t->dzdy * c[0].y;
}

// The depth range of the primitive's viewport (its entry of the CC_VIEWPORT array), which
// incoming depths are clamped to; none without the state.
void depth_range(run_state &s, uint32_t viewport, ksim_depth_stencil_buffers *t)
{
   if (!s.m->has_dynamic_base || !has_state(s, CMD_3DSTATE_VIEWPORT_STATE_POINTERS_CC))
      return;
   const sim_struct *cc = find_struct(s.verx10, STRUCT_CC_VIEWPORT);
   uint32_t dw[2];
   const uint64_t at = s.m->dynamic_base +
                       state_field(s, fid::_3DSTATE_VIEWPORT_STATE_POINTERS_CC::cc_viewport_pointer, true) +
                       8ull * viewport;
   if (!cc || !s.read(s.user, at & s.addr_mask, dw, 2))
      return;
   const uint32_t lo = (uint32_t)struct_field(cc, dw, 2, fid::CC_VIEWPORT::minimum_depth), hi = (uint32_t)struct_field(cc, dw, 2, fid::CC_VIEWPORT::maximum_depth);
   memcpy(&t->depth_min, &lo, 4);
   memcpy(&t->depth_max, &hi, 4);
}

// The samples each covered pixel brings to the depth count.
uint64_t pixel_samples(const ksim_raster_rect &r)
{
   return (uint64_t)__builtin_popcount(ksim_pixel_samples(r.om));
}

// The pixels of the box {x0, y0, x1, y1} the primitive covers: all of them for a rectangle,
// those inside a triangle's edges.
uint64_t covered_pixels(const ksim_raster_rect &r, const int32_t rect[4])
{
   if (!r.triangle)
      return (uint64_t)(rect[2] - rect[0]) * (uint64_t)(rect[3] - rect[1]);
   uint64_t n = 0;
   for (int32_t y = rect[1]; y < rect[3]; y++)
      for (int32_t x = rect[0]; x < rect[2]; x++)
         n += ksim_raster_covers(r, x, y);
   return n;
}

void count_samples(const ksim_raster_rect &r, uint64_t n)
{
   if (r.om.samples_passed)
      *r.om.samples_passed += n;
}

// The depth writes of a rectangle whose depth test always passes: the depth its pixel shader
// computes, through the rectangle's depth target; else its depth, which its three corners
// share, replaces the depth of every pixel it covers.
bool rect_depth_write(run_state &s, const buffers &b, ksim_raster_rect *r, bool has_ps, const int32_t rect[4],
                      uint64_t *budget)
{
   const uint32_t layer = r->array_index;
   // Early tests leave the shader's depth out.
   if (has_ps && r->ps.computes_depth && !r->om.early_tests) {
      r->depth.write = true;
      r->depth.surface = b.d;
      r->depth.level = b.level;
      r->depth.slice = (layer > b.d.depth ? 0 : layer) + b.d.min_array_element;
      return true;
   }
   const float z = r->corner[0].z;
   return fill(s, b.d, b.level, layer, rect, depth_in_format(ksim_depth_clamp(r->tests, z), b.depth_format), 0, budget);
}

// Whether the rectangle writes a depth that varies over it (its corners differ in depth and no
// pixel shader's depth replaces it), which a fill cannot write: each pixel takes the plane's.
bool sloped_depth_write(const buffers &b, const ksim_depth_stencil_state &ds, const ksim_raster_rect &r, bool has_ps)
{
   if (!b.depth || !ds.depth_write || (has_ps && r.ps.computes_depth && !r.om.early_tests))
      return false;
   const float z = r.corner[0].z;
   return r.corner[1].z != z || r.corner[2].z != z;
}

// The depth and stencil state of a draw: generation 8's 3DSTATE_WM_DEPTH_STENCIL, or the
// DEPTH_STENCIL_STATE its pointer names before it; the references from COLOR_CALC_STATE. Without
// either, every test is off. False when memory no buffer holds is named.
bool depth_stencil_state(run_state &s, uint32_t depth_format, ksim_depth_stencil_state *out)
{
   const bool gen8 = s.verx10 >= 80;
   uint32_t dw[3] = {0, 0, 0};
   const sim_struct *st = nullptr;
   if (!gen8 && s.m->has_dynamic_base && has_state(s, CMD_3DSTATE_DEPTH_STENCIL_STATE_POINTERS)) {
      st = find_struct(s.verx10, STRUCT_DEPTH_STENCIL_STATE);
      const uint64_t at = s.m->dynamic_base + state_field(
         s, fid::_3DSTATE_DEPTH_STENCIL_STATE_POINTERS::pointer_to_depth_stencil_state, true);
      if (!mem_read(s, at, dw, 3))
         return false;
   }
   // The same field of 3DSTATE_WM_DEPTH_STENCIL (generation 8) and of DEPTH_STENCIL_STATE.
   auto f = [&](uint16_t wm_field, uint16_t state_field_id) {
      return (uint32_t)(gen8 ? state_field(s, wm_field) : struct_field(st, dw, 3, state_field_id));
   };
   namespace wds = fid::_3DSTATE_WM_DEPTH_STENCIL;
   namespace dss = fid::DEPTH_STENCIL_STATE;
   ksim_depth_stencil_state &d = *out;
   d.depth_test = f(wds::depth_test_enable, dss::depth_test_enable) != 0;
   d.depth_write = f(wds::depth_buffer_write_enable, dss::depth_buffer_write_enable) != 0;
   d.depth_function = (uint8_t)f(wds::depth_test_function, dss::depth_test_function);
   d.depth_float = depth_format <= 1;
   d.depth_mask = depth_format <= 1 ? ~0u : depth_format == 5 ? 0xffffu : 0xffffffu;
   d.stencil_test = f(wds::stencil_test_enable, dss::stencil_test_enable) != 0;
   d.stencil_write = f(wds::stencil_buffer_write_enable, dss::stencil_buffer_write_enable) != 0;
   d.double_sided = f(wds::double_sided_stencil_enable, dss::double_sided_stencil_enable) != 0;
   d.front = {(uint8_t)f(wds::stencil_test_function, dss::stencil_test_function), (uint8_t)f(wds::stencil_fail_op, dss::stencil_fail_op), (uint8_t)f(wds::stencil_pass_depth_fail_op, dss::stencil_pass_depth_fail_op),
              (uint8_t)f(wds::stencil_pass_depth_pass_op, dss::stencil_pass_depth_pass_op), (uint8_t)f(wds::stencil_test_mask, dss::stencil_test_mask), (uint8_t)f(wds::stencil_write_mask, dss::stencil_write_mask), 0};
   d.back = {(uint8_t)f(wds::backface_stencil_test_function, dss::backface_stencil_test_function), (uint8_t)f(wds::backface_stencil_fail_op, dss::backface_stencil_fail_op),
             (uint8_t)f(wds::backface_stencil_pass_depth_fail_op, dss::backface_stencil_pass_depth_fail_op), (uint8_t)f(wds::backface_stencil_pass_depth_pass_op, dss::backface_stencil_pass_depth_pass_op),
             (uint8_t)f(wds::backface_stencil_test_mask, dss::backface_stencil_test_mask), (uint8_t)f(wds::backface_stencil_write_mask, dss::backface_stencil_write_mask), 0};
   if (s.m->has_dynamic_base && has_state(s, CMD_3DSTATE_CC_STATE_POINTERS)) {
      const sim_struct *cc = find_struct(s.verx10, STRUCT_COLOR_CALC_STATE);
      uint32_t c = 0;
      const uint64_t at = s.m->dynamic_base + state_field(s, fid::_3DSTATE_CC_STATE_POINTERS::color_calc_state_pointer, true);
      if (!mem_read(s, at, &c, 1))
         return false;
      d.front.reference = (uint8_t)struct_field(cc, &c, 1, fid::COLOR_CALC_STATE::stencil_reference_value);
      d.back.reference = (uint8_t)struct_field(cc, &c, 1, fid::COLOR_CALC_STATE::backface_stencil_reference_value);
   }
   return true;
}

// A rectangle whose depth or stencil state the fills cannot carry out is tested pixel by pixel:
// with a pixel shader, each pixel its render-target writes reach (late, with the shader's depth
// when it computes one); without one, every pixel it covers, each taking one of *budget.
bool tested_rect(run_state &s, const buffers &b, const ksim_depth_stencil_state &ds, const int32_t rect[4],
                 bool has_ps, rect_setup &rs, uint64_t *budget)
{
   ksim_raster_rect *r = &rs.r;
   ksim_depth_stencil_buffers &t = r->tests;
   rs.tests_range = false;
   t.enabled = true;
   t.state = ds;
   t.depth = b.depth;
   t.stencil = b.stencil;
   t.d = b.d;
   t.st = b.st;
   t.depth_format = b.depth_format;
   t.level = b.level;
   const uint32_t layer = r->array_index;
   t.depth_slice = (layer > b.d.depth ? 0 : layer) + b.d.min_array_element;
   t.stencil_slice = (layer > b.st.depth ? 0 : layer) + b.st.min_array_element;
   depth_plane(r->corner, &t);
   t.sample_offset = r->pixel_upper_left ? 0.0f : 0.5f;
   // A triangle covering each sample at its position takes each sample's depth there too.
   t.depth_at_samples = r->triangle && r->ms.on && r->om.samples > 1;
   memcpy(t.sample_x, r->ms.x, sizeof t.sample_x);
   memcpy(t.sample_y, r->ms.y, sizeof t.sample_y);
   t.back_facing = r->back_facing;
   t.samples = r->om.samples;
   if (rs.tests_placed && rs.placed_slices[0] == t.depth_slice && rs.placed_slices[1] == t.stencil_slice) {
      t.placed = t.samples <= 1;
      t.d_layout = rs.placed_layouts[0];
      t.st_layout = rs.placed_layouts[1];
      t.d_steps = rs.placed_steps[0];
      t.st_steps = rs.placed_steps[1];
   } else {
      ksim_depth_stencil_place(&t);
      rs.tests_placed = true;
      rs.placed_slices[0] = t.depth_slice;
      rs.placed_slices[1] = t.stencil_slice;
      rs.placed_layouts[0] = t.d_layout;
      rs.placed_layouts[1] = t.st_layout;
      rs.placed_steps[0] = t.d_steps;
      rs.placed_steps[1] = t.st_steps;
   }
   t.sample_places = nullptr;
   if (t.samples > 1) {
      for (const ksim_depth_stencil_sample_places &p : rs.sample_places)
         if (p.depth_slice == t.depth_slice && p.stencil_slice == t.stencil_slice)
            t.sample_places = &p;
      if (!t.sample_places) {
         rs.sample_places.emplace_back();
         ksim_depth_stencil_place_samples(t, &rs.sample_places.back());
         t.sample_places = &rs.sample_places.back();
      }
   }
   if (has_ps)
      return true;
   memory_view v(s);
   const uint32_t samples = ksim_pixel_samples(r->om);
   for (int32_t y = rect[1]; y < rect[3]; y++)
      for (int32_t x = rect[0]; x < rect[2]; x++) {
         const uint32_t covered = samples & ksim_raster_sample_coverage(*r, x, y);
         if (!covered)
            continue;
         if (*budget == 0) {
            *s.error = "the draw ran past its cycle limit";
            return false;
         }
         *budget -= 1;
         uint32_t passed = 0;
         if (!ksim_depth_stencil_pixel_plane(v.d, t, x, y, covered, &passed, s.error))
            return false;
         count_samples(*r, (uint64_t)__builtin_popcount(passed));
      }
   return true;
}

} // namespace

bool hz_op(run_state &s, const packet &p)
{
   const bool depth = value(p, fid::_3DSTATE_WM_HZ_OP::depth_buffer_clear_enable) != 0, stencil = value(p, fid::_3DSTATE_WM_HZ_OP::stencil_buffer_clear_enable) != 0;
   if (!depth && !stencil)
      return true; // resolves and ambiguates: the depth buffer holds its pixels already
   buffers b;
   if (!bound_buffers(s, 1u << (value(p, fid::_3DSTATE_WM_HZ_OP::number_of_multisamples) & 7), &b))
      return false;
   int32_t rect[4] = {(int32_t)value(p, fid::_3DSTATE_WM_HZ_OP::clear_rectangle_x_min), (int32_t)value(p, fid::_3DSTATE_WM_HZ_OP::clear_rectangle_y_min),
                      (int32_t)value(p, fid::_3DSTATE_WM_HZ_OP::clear_rectangle_x_max), (int32_t)value(p, fid::_3DSTATE_WM_HZ_OP::clear_rectangle_y_max)};
   if (value(p, fid::_3DSTATE_WM_HZ_OP::scissor_rectangle_enable))
      clip_to_scissor(s, rect);
   uint64_t budget = s.m->cycle_limit;
   if (depth && b.depth && !fill(s, b.d, b.level, 0, rect, depth_clear_value(s, b.depth_format), 0, &budget))
      return false;
   if (stencil && b.stencil &&
       !fill(s, b.st, b.level, 0, rect, (uint32_t)value(p, fid::_3DSTATE_WM_HZ_OP::stencil_clear_value), 0, &budget))
      return false;
   return true;
}

bool depth_stencil_rect(run_state &s, const int32_t rect[4], rect_setup &rs, uint64_t *budget)
{
   ksim_raster_rect *r = &rs.r;
   // A draw whose primitives leave the buffers alone, whose record holds its viewport's range.
   if (rs.ds_untouched && rs.ds_known && rs.ds_samples == r->om.samples && rs.ds_range_viewport == r->viewport_index &&
       rs.tests_range && !r->depth.write) [[likely]]
      return true;
   const bool has_ps = rs.has_ps;
   const uint32_t layer = r->array_index;
   if (!rs.ds_known || rs.ds_samples != r->om.samples) {
      rs.ds_known = false;
      rs.ds_samples = r->om.samples;
      rs.ds_range_viewport = UINT32_MAX;
      const bool gen8 = s.verx10 >= 80;
      namespace wm = fid::_3DSTATE_WM;
      rs.ds_clear = state_field(s, gen8 ? wm::legacy_depth_buffer_clear_enable : wm::depth_buffer_clear) != 0;
      rs.ds_resolve =
         state_field(s, gen8 ? wm::legacy_depth_buffer_resolve_enable : wm::depth_buffer_resolve_enable) ||
         state_field(s, gen8 ? wm::legacy_hierarchical_depth_buffer_resolve_enable
                             : wm::hierarchical_depth_buffer_resolve_enable);
      rs.ds_buffers = buffers{};
      rs.ds_state = ksim_depth_stencil_state{};
      if (!bound_buffers(s, rs.ds_samples, &rs.ds_buffers) ||
          !depth_stencil_state(s, rs.ds_buffers.depth_format, &rs.ds_state))
         return false;
      rs.ds_known = true;
      // Neither tests, writes, clears nor resolves: what follows only puts the range in the record.
      const ksim_depth_stencil_state &d = rs.ds_state;
      rs.ds_untouched = has_ps && !rs.ds_clear && !rs.ds_resolve && ksim_depth_stencil_trivial(d) && !d.depth_write &&
                        !d.stencil_test;
   }
   if (r->depth.write) // else it holds no depth target already
      r->depth = ksim_raster_depth_target{};
   if (rs.ds_range_viewport != r->viewport_index) {
      // The range of the primitive's viewport, read again when a primitive takes another one.
      rs.ds_range = ksim_depth_stencil_buffers{};
      depth_range(s, r->viewport_index, &rs.ds_range);
      rs.ds_range_viewport = r->viewport_index;
      rs.tests_range = false;
   }
   if (!rs.tests_range) {
      r->tests = rs.ds_range;
      rs.tests_range = true;
   }
   const bool clear = rs.ds_clear, resolve = rs.ds_resolve;
   const buffers &b = rs.ds_buffers;
   ksim_depth_stencil_state ds = rs.ds_state;
   // A triangle's pixels are not a rectangle the fills could write: its depth varies and its
   // edges are not the box's, so it is tested pixel by pixel whenever it touches the buffers.
   const bool trivial = ksim_depth_stencil_trivial(ds) && !(r->triangle && (ds.depth_write || ds.stencil_test));
   // The pixels of the primitives before this one reach the buffers before its fills do.
   if (clear) {
      if (b.depth && (!pixel_tiles_run(s, rs, budget) ||
                      !fill(s, b.d, b.level, layer, rect, depth_clear_value(s, b.depth_format), 0, budget)))
         return false;
      // The cleared depth is not tested again; another stencil test than always replacing
      // takes each pixel.
      ds.depth_test = ds.depth_write = false;
      if (!ksim_depth_stencil_trivial(ds))
         return tested_rect(s, b, ds, rect, has_ps, rs, budget);
   } else if (resolve) {
      return true;
   } else if (!trivial || sloped_depth_write(b, ds, *r, has_ps)) {
      return tested_rect(s, b, ds, rect, has_ps, rs, budget);
   } else if (b.depth && ds.depth_write &&
              (!pixel_tiles_run(s, rs, budget) || !rect_depth_write(s, b, r, has_ps, rect, budget))) {
      return false;
   }
   // Without a pixel shader every covered sample of a drawn primitive passes.
   if (!has_ps && !clear)
      count_samples(*r, covered_pixels(*r, rect) * pixel_samples(*r));
   if (!ds.stencil_test || !b.stencil || !ds.stencil_write)
      return true;
   const uint32_t mask = ds.front.write_mask;
   return pixel_tiles_run(s, rs, budget) &&
          fill(s, b.st, b.level, layer, rect, ds.front.reference & mask, ~mask & 0xff, budget);
}

} // namespace ksim::cs

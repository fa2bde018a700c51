// RECTLIST draws through korva-sim's pixel pipeline: the command streamer's 3D state unpacked
// into the rasteriser's record (raster/raster.h). Each instance draws every three vertices as
// a rectangle: the vertices are fetched as their elements (the vertex stage is not run, so a
// rectangle list drawn with a vertex shader is only recorded), element 0 being the vertex
// header (dword 1 the render target array index), element 1 the position, the rest the
// attributes the setup reads from the vertex URB entry read offset on. The clip rectangle is
// the drawing rectangle and, when enabled, scissor rectangle 0; positions go through viewport
// 0's transform when the SF state enables it.
#include <string.h>

#include "korva/sim/raster/raster.h"
#include "korva/sim/sim_cs_state.h"

namespace ksim::cs {

namespace {

constexpr uint32_t RECTLIST = 0x0f;

float f32(uint64_t v)
{
   const uint32_t u = (uint32_t)v;
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// The pixel shader as 3DSTATE_PS (and generation 8's 3DSTATE_PS_EXTRA, or 3DSTATE_WM before)
// enable it; false when no pixel-shader thread is dispatched.
bool ps_state(run_state &s, ksim_raster_ps *ps)
{
   const bool gen8 = s.verx10 >= 80;
   auto ps_f = [&](const char *name) { return state_field(s, "3DSTATE_PS", name); };
   const std::string flags = gen8 ? "3DSTATE_PS_EXTRA" : "3DSTATE_WM";
   auto flag = [&](const char *name) { return state_field(s, flags, name) != 0; };
   if (!has_state(s, "3DSTATE_PS") ||
       !(gen8 ? flag("Pixel Shader Valid") : flag("Thread Dispatch Enable")))
      return false;
   ps->simd8 = ps_f("8 Pixel Dispatch Enable");
   ps->simd16 = ps_f("16 Pixel Dispatch Enable");
   ps->simd32 = ps_f("32 Pixel Dispatch Enable");
   static const char *const kernels[3] = {"Kernel Start Pointer 0", "Kernel Start Pointer 1", "Kernel Start Pointer 2"};
   static const char *const grfs[3] = {"Dispatch GRF Start Register For Constant/Setup Data 0",
                                       "Dispatch GRF Start Register For Constant/Setup Data 1",
                                       "Dispatch GRF Start Register For Constant/Setup Data 2"};
   for (int i = 0; i < 3; i++) {
      ps->kernel[i] = s.m->instruction_base + state_field(s, "3DSTATE_PS", kernels[i], true);
      ps->grf_start[i] = (uint32_t)ps_f(grfs[i]);
   }
   ps->barycentric_modes = (uint32_t)state_field(s, "3DSTATE_WM", "Barycentric Interpolation Mode");
   ps->source_depth = flag("Pixel Shader Uses Source Depth");
   ps->source_w = flag("Pixel Shader Uses Source W");
   ps->coverage_mask = flag("Pixel Shader Uses Input Coverage Mask");
   ps->position_offset = ps_f("Position XY Offset Select") != 0;
   ps->push_constants = ps_f("Push Constant Enable") != 0;
   if (gen8) {
      ps->attributes = flag("Attribute Enable");
      ps->omask = flag("oMask Present to Render Target");
      ps->writes_rt = !flag("Pixel Shader Does not write to RT");
      ps->fast_clear = ps_f("Render Target Fast Clear Enable");
      ps->resolve = ps_f("Render Target Resolve Enable");
   } else {
      // Generations 7 and 7.5 keep the fast-clear and resolve enables in bits 8 and 6 of
      // 3DSTATE_PS dword 4, which their descriptions do not name.
      ps->attributes = ps_f("Attribute Enable");
      ps->omask = ps_f("oMask Present to Render Target");
      const auto it = s.m->gfx.packets.find("3DSTATE_PS");
      const uint32_t dw4 = it->second.size() > 4 ? it->second[4] : 0;
      ps->fast_clear = dw4 >> 8 & 1;
      ps->resolve = dw4 >> 6 & 1;
   }
   return true;
}

// The push constants of 3DSTATE_CONSTANT_PS: buffers 0 to 3, each Read Length registers.
bool push_constants(run_state &s, std::vector<uint32_t> *out)
{
   const auto it = s.m->gfx.packets.find("3DSTATE_CONSTANT_PS");
   if (it == s.m->gfx.packets.end())
      return true;
   const std::vector<uint32_t> &dw = it->second;
   const bool gen8 = s.verx10 >= 80;
   for (uint32_t b = 0; b < 4; b++) {
      const uint32_t at = 1 + b / 2, ptr = gen8 ? 3 + 2 * b : 3 + b;
      if (ptr + (gen8 ? 1 : 0) >= dw.size())
         break;
      const uint32_t regs = dw[at] >> (16 * (b % 2)) & 0xffff;
      uint64_t address = dw[ptr] & ~0x1fu;
      if (gen8)
         address |= (uint64_t)dw[ptr + 1] << 32;
      if (!regs)
         continue;
      if (out->size() + 8ull * regs > 8 * 128) {
         *s.error = "push constants of more than 128 registers";
         return false;
      }
      const size_t from = out->size();
      out->resize(from + 8ull * regs);
      if (!mem_read(s, address, out->data() + from, 8 * regs))
         return false;
   }
   return true;
}

// The blend state entries of render targets 0 to 7 that korva-sim reads: write masks, and
// whether blending or a logic operation is asked for. Entries no buffer holds are left as
// replace with every channel written.
void blend_state(run_state &s, ksim_raster_blend *out)
{
   if (!s.m->has_dynamic_base || !has_state(s, "3DSTATE_BLEND_STATE_POINTERS"))
      return;
   const bool gen8 = s.verx10 >= 80;
   const uint64_t base = s.m->dynamic_base +
                         state_field(s, "3DSTATE_BLEND_STATE_POINTERS", "Blend State Pointer", true) + (gen8 ? 4 : 0);
   const sim_struct *entry = find_struct(s.verx10, "BLEND_STATE_ENTRY");
   for (uint32_t i = 0; i < 8 && entry; i++) {
      uint32_t dw[2];
      if (!s.read(s.user, (base + 8 * i) & s.addr_mask, dw, 2))
         break;
      auto f = [&](const char *name) { return struct_field(entry, dw, 2, name) != 0; };
      out[i].write_disable = (uint8_t)(f("Write Disable Red") | f("Write Disable Green") << 1 |
                                       f("Write Disable Blue") << 2 | f("Write Disable Alpha") << 3);
      out[i].blend = f("Color Buffer Blend Enable");
      out[i].logic_op = f("Logic Op Enable");
   }
}

} // namespace

void clip_to_scissor(run_state &s, int32_t rect[4])
{
   const sim_struct *st = find_struct(s.verx10, "SCISSOR_RECT");
   uint32_t dw[2];
   if (!st || !s.m->has_dynamic_base || !has_state(s, "3DSTATE_SCISSOR_STATE_POINTERS") ||
       !s.read(s.user,
               (s.m->dynamic_base + state_field(s, "3DSTATE_SCISSOR_STATE_POINTERS", "Scissor Rect Pointer", true)) &
                  s.addr_mask,
               dw, 2))
      return;
   const int64_t x0 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle X Min");
   const int64_t y0 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle Y Min");
   const int64_t x1 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle X Max") + 1;
   const int64_t y1 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle Y Max") + 1;
   // A minimum past the maximum scissors everything away.
   rect[0] = (int32_t)(x0 > rect[0] ? x0 : rect[0]);
   rect[1] = (int32_t)(y0 > rect[1] ? y0 : rect[1]);
   rect[2] = (int32_t)(x1 < rect[2] ? x1 : rect[2]);
   rect[3] = (int32_t)(y1 < rect[3] ? y1 : rect[3]);
   rect[2] = rect[2] < rect[0] ? rect[0] : rect[2];
   rect[3] = rect[3] < rect[1] ? rect[1] : rect[3];
}

namespace {

// The clip rectangle: the drawing rectangle, and scissor rectangle 0 when enabled.
void clip_rect(run_state &s, ksim_raster_rect *r)
{
   int32_t rect[4] = {r->clip_x0, r->clip_y0, r->clip_x1, r->clip_y1};
   const std::string dr = "3DSTATE_DRAWING_RECTANGLE";
   if (has_state(s, dr)) {
      rect[0] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle X Min");
      rect[1] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle Y Min");
      rect[2] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle X Max") + 1;
      rect[3] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle Y Max") + 1;
   }
   const bool scissor = s.verx10 >= 80 ? state_field(s, "3DSTATE_RASTER", "Scissor Rectangle Enable")
                                       : state_field(s, "3DSTATE_SF", "Scissor Rectangle Enable");
   if (scissor)
      clip_to_scissor(s, rect);
   r->clip_x0 = rect[0], r->clip_y0 = rect[1], r->clip_x1 = rect[2], r->clip_y1 = rect[3];
}

// The execution units' view of the pixel shader's messages.
void ps_messages(run_state &s, eu_memory *mem, ksim_eu_dispatch *e)
{
   e->device = eu_device(s.verx10);
   e->read = eu_read;
   e->write = eu_write;
   e->user = mem;
   e->addr_mask = s.addr_mask;
   e->general_base = s.m->general_base;
   e->surface_base = s.m->gfx.surface_base;
   e->binding_table = e->surface_base + state_field(s, "3DSTATE_BINDING_TABLE_POINTERS_PS", "Pointer to PS Binding Table", true);
   e->binding_table_entries = (uint32_t)state_field(s, "3DSTATE_PS", "Binding Table Entry Count");
   e->sampler_state = (uint32_t)state_field(s, "3DSTATE_SAMPLER_STATE_POINTERS_PS", "Pointer to PS Sampler State", true);
   e->dynamic_base = s.m->dynamic_base;
   e->scratch_base = state_field(s, "3DSTATE_PS", "Scratch Space Base Pointer", true);
   e->surface = eu_surface;
   e->sampler = eu_sampler;
}

// What a draw's vertex fetch reads alike for every vertex: the decoded elements, and where
// generation 8's 3DSTATE_VF_SGVS puts the instance id.
struct vertex_fetch {
   std::vector<vertex_element> elements;
   bool instance_id = false;
   uint32_t instance_element = 0, instance_component = 0;
};

vertex_fetch vertex_fetch_of(run_state &s)
{
   vertex_fetch f;
   f.elements = decode_vertex_elements(s);
   if (s.verx10 >= 80 && state_field(s, "3DSTATE_VF_SGVS", "InstanceID Enable")) {
      f.instance_id = true;
      f.instance_element = (uint32_t)state_field(s, "3DSTATE_VF_SGVS", "InstanceID Element Offset");
      f.instance_component = (uint32_t)state_field(s, "3DSTATE_VF_SGVS", "InstanceID Component Number");
   }
   return f;
}

// Whether every element the draw's vertices fetch has a format korva-sim reads; false with the
// error of the first that has not.
bool vertex_formats_fetched(run_state &s, const vertex_fetch &f)
{
   uint32_t none[4];
   for (const vertex_element &e : f.elements)
      if (e.buffer && !e.channels)
         return fetch_element(s, e, 0, 0, none);
   return true;
}

// VUE slot `slot` of a fetched vertex: its element's four dwords (zero past the last element),
// with generation 8's instance id put in where 3DSTATE_VF_SGVS asks.
bool fetch_slot(run_state &s, const vertex_fetch &f, uint32_t slot, uint32_t vertex, uint32_t instance,
                uint32_t out[4])
{
   out[0] = out[1] = out[2] = out[3] = 0;
   if (slot >= f.elements.size())
      return true;
   if (!fetch_element(s, f.elements[slot], vertex, instance, out))
      return false;
   if (f.instance_id && f.instance_element == slot)
      out[f.instance_component] = instance;
   return true;
}

// The VUE slot each setup attribute reads: from the read offset on, or through the swizzle's
// source attributes (generation 7's in 3DSTATE_SBE dwords 2-9, generation 8's in
// 3DSTATE_SBE_SWIZ dwords 1-8, two 16-bit entries a dword).
uint32_t attribute_slot(run_state &s, uint32_t a)
{
   const uint32_t first = 2 * (uint32_t)state_field(s, "3DSTATE_SBE", "Vertex URB Entry Read Offset");
   if (!state_field(s, "3DSTATE_SBE", "Attribute Swizzle Enable") || a >= 16)
      return first + a;
   const bool gen8 = s.verx10 >= 80;
   const auto it = s.m->gfx.packets.find(gen8 ? "3DSTATE_SBE_SWIZ" : "3DSTATE_SBE");
   const uint32_t at = (gen8 ? 1 : 2) + a / 2;
   if (it == s.m->gfx.packets.end() || at >= it->second.size())
      return first + a;
   return first + (it->second[at] >> (16 * (a % 2)) & 0x1f);
}

// The viewport transform of the draw's rectangles (none when the SF state disables it or the
// draw has no SF_CLIP viewport), read once for the draw.
struct viewport_xform {
   bool on = false;
   float m00 = 1, m30 = 0, m11 = 1, m31 = 0, m22 = 1, m32 = 0;
};

viewport_xform viewport_of(const korva_sim_cs_draw &d, run_state &s)
{
   viewport_xform v;
   const bool on = state_field(s, "3DSTATE_SF", "ViewPort Transform Enable") != 0;
   const sim_struct *st = find_struct(s.verx10, "SF_CLIP_VIEWPORT");
   const uint32_t n = struct_dwords(st);
   if (!on || !st || d.tables.sf_clip_viewports.size() < n)
      return v;
   const uint32_t *dw = d.tables.sf_clip_viewports.data();
   auto m = [&](const char *name) { return f32(struct_field(st, dw, n, name)); };
   v.on = true;
   v.m00 = m("Viewport Matrix Element m00");
   v.m30 = m("Viewport Matrix Element m30");
   v.m11 = m("Viewport Matrix Element m11");
   v.m31 = m("Viewport Matrix Element m31");
   v.m22 = m("Viewport Matrix Element m22");
   v.m32 = m("Viewport Matrix Element m32");
   return v;
}

void viewport(const viewport_xform &v, ksim_raster_corner *c)
{
   if (!v.on)
      return;
   const float inv = c->w != 0 ? 1.0f / c->w : 1.0f;
   c->x = v.m00 * c->x * inv + v.m30;
   c->y = v.m11 * c->y * inv + v.m31;
   c->z = v.m22 * c->z * inv + v.m32;
}

// One rectangle of three vertices from `first`. Only the elements set-up reads are fetched: the
// header and the position of every corner, and the attributes only for a rectangle that covers
// pixels of a pixel shader, so that an empty rectangle costs the same whatever the vertices hold.
bool draw_rectangle(run_state &s, korva_sim_cs_draw *d, ksim_raster_rect &r, const viewport_xform &vp,
                    const vertex_fetch &fetch, const uint32_t *slot_of, bool has_ps, uint32_t first,
                    uint32_t instance, uint64_t *budget, ksim_raster_stats *stats)
{
   uint32_t v[4];
   for (uint32_t k = 0; k < 3; k++) {
      const uint32_t vertex = d->start_vertex + first + k;
      if (!fetch_slot(s, fetch, 1, vertex, instance, v))
         return false;
      ksim_raster_corner &c = r.corner[k];
      c.x = f32(v[0]);
      c.y = f32(v[1]);
      c.z = f32(v[2]);
      c.w = f32(v[3]);
      viewport(vp, &c);
      if (k == r.provoking) {
         if (!fetch_slot(s, fetch, 0, vertex, instance, v))
            return false;
         r.array_index = v[1];
      }
   }
   int32_t rect[4];
   ksim_raster_coverage(r, &rect[0], &rect[1], &rect[2], &rect[3]);
   const bool covers = rect[0] < rect[2] && rect[1] < rect[3];
   if (covers && !depth_stencil_rect(s, rect, r.array_index, has_ps, budget))
      return false;
   const uint32_t attributes = r.attribute_count < 64 ? r.attribute_count : 64;
   for (uint32_t k = 0; k < 3; k++) {
      ksim_raster_corner &c = r.corner[k];
      c.attributes.assign(4ull * r.attribute_count, 0);
      for (uint32_t a = 0; covers && has_ps && a < attributes; a++)
         if (!fetch_slot(s, fetch, slot_of[a], d->start_vertex + first + k, instance, &c.attributes[4 * a]))
            return false;
   }
   std::string why;
   if (!has_ps && *budget == 0) {
      *s.error = "the draw ran past its cycle limit";
      return false;
   }
   *budget -= has_ps ? 0 : 1;
   if (has_ps && !ksim_raster_rect_draw(r, budget, stats, &why)) {
      *s.error = "the rectangle of vertices " + std::to_string(d->start_vertex + first) + " to " +
                 std::to_string(d->start_vertex + first + 2) + " of instance " + std::to_string(instance) + ": " + why;
      return false;
   }
   return true;
}

} // namespace

bool draw_rectangles(run_state &s, korva_sim_cs_draw *d)
{
   if (d->topology != RECTLIST || !s.m->execute || d->indexed)
      return true;
   if (state_field(s, "3DSTATE_VS", "Enable") || state_field(s, "3DSTATE_GS", "Enable"))
      return true;
   ksim_raster_rect r;
   const bool has_ps = ps_state(s, &r.ps);
   eu_memory mem{&s};
   ps_messages(s, &mem, &r.eu);
   if (r.ps.push_constants && !push_constants(s, &r.push))
      return false;
   blend_state(s, r.blend);
   clip_rect(s, &r);
   r.pixel_upper_left = state_field(s, "3DSTATE_MULTISAMPLE", "Pixel Location") != 0;
   r.attribute_count = (uint32_t)state_field(s, "3DSTATE_SBE", "Number of SF Output Attributes");
   r.constant_mask = (uint32_t)state_field(s, "3DSTATE_SBE", "Constant Interpolation Enable");
   // What every rectangle of the draw reads alike: the vertex fetch, the viewport and each
   // attribute's VUE slot.
   const vertex_fetch fetch = vertex_fetch_of(s);
   const viewport_xform vp = viewport_of(*d, s);
   uint32_t slot_of[64];
   for (uint32_t a = 0; a < r.attribute_count && a < 64; a++)
      slot_of[a] = attribute_slot(s, a);
   ksim_raster_stats stats;
   uint64_t budget = s.m->cycle_limit;
   // A draw of fewer than three vertices has no rectangle in any instance, however many
   // instances it asks for.
   const bool any = d->instance_count && d->vertex_count >= 3;
   bool ok = !any || vertex_formats_fetched(s, fetch);
   for (uint32_t inst = 0; ok && any && inst < d->instance_count; inst++)
      for (uint32_t first = 0; ok && first + 3 <= d->vertex_count; first += 3)
         ok = draw_rectangle(s, d, r, vp, fetch, slot_of, has_ps, first, d->start_instance + inst, &budget, &stats);
   d->rasterized = ok;
   d->ps_invocations = stats.pixels;
   d->cycles = stats.cycles;
   return ok;
}

} // namespace ksim::cs

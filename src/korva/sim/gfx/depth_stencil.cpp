// Depth and stencil buffers: clears, HiZ operations and the stencil writes of rectangles. The
// depth buffer is Y-tiled, the stencil buffer W-tiled, both placed as qsf lays them out (level
// 0; the layer from the minimum array element on). korva-sim keeps no hierarchical depth: the
// depth buffer always holds every pixel's depth, as a resolve leaves it, so a depth clear
// writes the clear value (3DSTATE_CLEAR_PARAMS, converted to the buffer's format) straight into
// it, and depth and HiZ resolves and ambiguates change nothing. Generation 8 clears through
// 3DSTATE_WM_HZ_OP (its clear rectangle, the scissor when enabled); generations 7 and 7.5
// through a rectangle drawn with 3DSTATE_WM's Depth Buffer Clear. A rectangle whose stencil
// test always passes and replaces writes the reference value through the stencil write mask;
// other depth and stencil tests and depth writes stop the run.
#include <math.h>
#include <string.h>

#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/gfx/raster.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"

namespace ksim::cs {

namespace {

struct buffers {
   bool depth = false, stencil = false;
   ksim_eu_surface d, st;
   uint32_t depth_format = 1; // the depth-buffer format code
};

// The buffers 3DSTATE_DEPTH_BUFFER and 3DSTATE_STENCIL_BUFFER bind; false with error for a
// level korva-sim does not address.
bool bound_buffers(run_state &s, buffers *b)
{
   const std::string db = "3DSTATE_DEPTH_BUFFER", sb = "3DSTATE_STENCIL_BUFFER";
   if (!has_state(s, db))
      return true;
   auto f = [&](const char *name, bool address = false) { return state_field(s, db, name, address); };
   const uint32_t type = (uint32_t)f("Surface Type");
   if (type == 7)
      return true;
   ksim_eu_surface base;
   base.type = type;
   base.width = (uint32_t)f("Width");
   base.height = (uint32_t)f("Height");
   base.depth = (uint32_t)f("Depth");
   base.min_array_element = (uint32_t)f("Minimum Array Element");
   base.array = true;
   if (f("LOD") != 0) {
      *s.error = "a depth buffer at level " + std::to_string(f("LOD")) + ", which korva-sim does not address";
      return false;
   }
   const uint32_t rows = base.height + 1;
   b->depth_format = (uint32_t)f("Surface Format");
   if (f("Depth Write Enable") || b->depth_format != 1 || f("Surface Base Address", true)) {
      b->depth = true;
      b->d = base;
      b->d.base = f("Surface Base Address", true);
      b->d.pitch = (uint32_t)f("Surface Pitch");
      b->d.tiling = 3;
      static const uint32_t formats[8] = {QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS, QSF_FORMAT_R32_FLOAT,
                                          QSF_FORMAT_R24_UNORM_X8_TYPELESS,    QSF_FORMAT_R24_UNORM_X8_TYPELESS,
                                          QSF_FORMAT_R32_FLOAT,                QSF_FORMAT_R16_UNORM,
                                          QSF_FORMAT_R32_FLOAT,                QSF_FORMAT_R32_FLOAT};
      b->d.format = formats[b->depth_format & 7];
      b->d.array_pitch_rows = s.verx10 >= 80 ? 4 * (uint32_t)f("Surface QPitch") : (rows + 7) / 8 * 8;
   }
   if (has_state(s, sb)) {
      const bool enabled = s.verx10 >= 75 ? state_field(s, sb, "Stencil Buffer Enable") != 0
                                          : state_field(s, sb, "Surface Base Address", true) != 0;
      if (enabled) {
         b->stencil = true;
         b->st = base;
         b->st.base = state_field(s, sb, "Surface Base Address", true);
         b->st.pitch = (uint32_t)state_field(s, sb, "Surface Pitch");
         b->st.tiling = 1;
         b->st.format = QSF_FORMAT_R8_UINT;
         b->st.array_pitch_rows =
            s.verx10 >= 80 ? 4 * (uint32_t)state_field(s, sb, "Surface QPitch") : (rows + 7) / 8 * 8;
      }
   }
   return true;
}

// The depth clear value in the buffer's format: generation 8 gives a float, generations 7 and
// 7.5 the value in the buffer's own format already.
uint32_t depth_clear_value(run_state &s, uint32_t depth_format)
{
   const uint32_t v = (uint32_t)state_field(s, "3DSTATE_CLEAR_PARAMS", "Depth Clear Value");
   if (s.verx10 < 80 || depth_format == 1 || depth_format == 0)
      return v;
   float f;
   memcpy(&f, &v, 4);
   f = f < 0 ? 0 : f > 1 ? 1 : f;
   const double max = depth_format == 5 ? 65535.0 : 16777215.0;
   return (uint32_t)lrint((double)f * max);
}

struct memory_view {
   eu_memory mem;
   ksim_eu_dispatch d;
   explicit memory_view(run_state &s) : mem{&s} {
      d.read = eu_read;
      d.write = eu_write;
      d.user = &mem;
      d.addr_mask = s.addr_mask;
   }
};

bool fill(run_state &s, const ksim_eu_surface &surf, uint32_t layer, const int32_t rect[4], uint32_t value,
          uint32_t keep, uint64_t *budget)
{
   memory_view v(s);
   const uint32_t words[4] = {value, 0, 0, 0}, kept[4] = {keep, 0, 0, 0};
   std::string why;
   const uint32_t at = (layer > surf.depth ? 0 : layer) + surf.min_array_element;
   if (ksim_raster_fill(v.d, surf, at, rect[0], rect[1], rect[2], rect[3], words, kept, budget, &why))
      return true;
   *s.error = why;
   return false;
}

} // namespace

bool hz_op(run_state &s, const packet &p)
{
   const bool depth = value(p, "Depth Buffer Clear Enable") != 0, stencil = value(p, "Stencil Buffer Clear Enable") != 0;
   if (!depth && !stencil)
      return true; // resolves and ambiguates: the depth buffer holds its pixels already
   buffers b;
   if (!bound_buffers(s, &b))
      return false;
   int32_t rect[4] = {(int32_t)value(p, "Clear Rectangle X Min"), (int32_t)value(p, "Clear Rectangle Y Min"),
                      (int32_t)value(p, "Clear Rectangle X Max"), (int32_t)value(p, "Clear Rectangle Y Max")};
   if (value(p, "Scissor Rectangle Enable"))
      clip_to_scissor(s, rect);
   uint64_t budget = s.m->cycle_limit;
   if (depth && b.depth && !fill(s, b.d, 0, rect, depth_clear_value(s, b.depth_format), 0, &budget))
      return false;
   if (stencil && b.stencil && !fill(s, b.st, 0, rect, (uint32_t)value(p, "Stencil Clear Value"), 0, &budget))
      return false;
   return true;
}

bool depth_stencil_rect(run_state &s, const int32_t rect[4], uint32_t layer, bool has_ps, uint64_t *budget)
{
   const bool gen8 = s.verx10 >= 80;
   const std::string wm = "3DSTATE_WM";
   const bool clear = state_field(s, wm, gen8 ? "Legacy Depth Buffer Clear Enable" : "Depth Buffer Clear") != 0;
   const bool resolve = state_field(s, wm, gen8 ? "Legacy Depth Buffer Resolve Enable" : "Depth Buffer Resolve Enable") ||
                        state_field(s, wm, gen8 ? "Legacy Hierarchical Depth Buffer Resolve Enable"
                                                : "Hierarchical Depth Buffer Resolve Enable");
   // The depth and stencil state: generation 8's command, or the state its pointer names.
   uint32_t ds[3] = {0, 0, 0};
   const sim_struct *st = nullptr;
   if (!gen8 && s.m->has_dynamic_base && has_state(s, "3DSTATE_DEPTH_STENCIL_STATE_POINTERS")) {
      st = find_struct(s.verx10, "DEPTH_STENCIL_STATE");
      const uint64_t at = s.m->dynamic_base + state_field(s, "3DSTATE_DEPTH_STENCIL_STATE_POINTERS",
                                                          "Pointer to DEPTH_STENCIL_STATE", true);
      if (!mem_read(s, at, ds, 3))
         return false;
   }
   auto dsf = [&](const char *name) {
      return gen8 ? state_field(s, "3DSTATE_WM_DEPTH_STENCIL", name) : struct_field(st, ds, 3, name);
   };
   buffers b;
   if (!bound_buffers(s, &b))
      return false;
   if (clear) {
      if (b.depth && !fill(s, b.d, layer, rect, depth_clear_value(s, b.depth_format), 0, budget))
         return false;
   } else if (!resolve && b.depth && (dsf("Depth Test Enable") || (dsf("Depth Buffer Write Enable") && has_ps))) {
      *s.error = "a depth test or depth writes of a rectangle, which korva-sim does not carry out";
      return false;
   }
   if (!dsf("Stencil Test Enable") || !b.stencil || resolve)
      return true;
   if (dsf("Stencil Test Function") != 0 || (dsf("Stencil Buffer Write Enable") && dsf("Stencil Pass Depth Pass Op") != 2)) {
      *s.error = "a stencil test of function " + std::to_string(dsf("Stencil Test Function")) + " and operation " +
                 std::to_string(dsf("Stencil Pass Depth Pass Op")) + ", which korva-sim does not carry out";
      return false;
   }
   if (!dsf("Stencil Buffer Write Enable"))
      return true;
   const uint32_t mask = (uint32_t)dsf("Stencil Write Mask") & 0xff;
   uint32_t ref = 0;
   if (s.m->has_dynamic_base && has_state(s, "3DSTATE_CC_STATE_POINTERS")) {
      const sim_struct *cc = find_struct(s.verx10, "COLOR_CALC_STATE");
      uint32_t dw = 0;
      const uint64_t at = s.m->dynamic_base + state_field(s, "3DSTATE_CC_STATE_POINTERS", "Color Calc State Pointer", true);
      if (!mem_read(s, at, &dw, 1))
         return false;
      ref = (uint32_t)struct_field(cc, &dw, 1, "Stencil Reference Value");
   }
   return fill(s, b.st, layer, rect, ref & mask, ~mask & 0xff, budget);
}

} // namespace ksim::cs

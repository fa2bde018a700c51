// The surface and sampler states the execution units read, unpacked through the generation's
// hardware description.
#include <string.h>

#include <string>
#include <vector>

#include "korva/sim/cs/cs_eu_states.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/sim_commands.h"

using namespace ksim;
using namespace ksim::cs;

namespace {

// The state of `name` at an address, read whole.
const sim_struct *read_struct(int verx10, const char *name, korva_sim_cs_read_fn read, void *user, uint64_t address,
                              std::vector<uint32_t> *dw, std::string *error)
{
   const sim_struct *st = find_struct(verx10, name);
   if (!st) {
      *error = std::string("no ") + name + " in the hardware description";
      return nullptr;
   }
   dw->assign(st->dwords, 0);
   if (!read(user, address, dw->data(), st->dwords)) {
      *error = std::string("no buffer holds the ") + name + " at " + hex(address);
      return nullptr;
   }
   return st;
}

} // namespace

// The first level's height alone with the tight spacing, room for the first two levels and
// twelve alignment rows more with the full one, each height aligned to the vertical alignment.
uint32_t ksim::cs::gfx7_array_pitch_rows(uint32_t height_m1, bool tight, uint32_t valign)
{
   const uint32_t h0 = height_m1 + 1, h1 = h0 > 1 ? h0 / 2 : 1;
   const auto align = [&](uint32_t v) { return (v + valign - 1) / valign * valign; };
   return tight ? align(h0) : align(h0) + align(h1) + 12 * valign;
}

bool korva_sim_read_surface_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_surface *out, std::string *error)
{
   std::vector<uint32_t> dw;
   const sim_struct *st = read_struct(verx10, "RENDER_SURFACE_STATE", read, user, address, &dw, error);
   if (!st)
      return false;
   const uint32_t n = st->dwords;
   auto f = [&](const char *name, bool in_place = false) { return struct_field(st, dw.data(), n, name, in_place); };
   *out = ksim_eu_surface{};
   out->type = (uint32_t)f("Surface Type");
   out->format = (uint32_t)f("Surface Format");
   out->base = f("Surface Base Address", true);
   out->width = (uint32_t)f("Width");
   out->height = (uint32_t)f("Height");
   out->depth = (uint32_t)f("Depth");
   out->pitch = (uint32_t)f("Surface Pitch");
   out->array = f("Surface Array") != 0;
   out->min_array_element = (uint32_t)f("Minimum Array Element");
   out->mip_count = (uint32_t)f("MIP Count / LOD");
   out->min_lod = (uint32_t)f("Surface Min LOD");
   out->resource_min_lod = (float)f("Resource Min LOD") / 256.0f;
   out->samples = 1u << f("Number of Multisamples");
   out->interleaved = out->samples > 1 && f("Multisampled Surface Storage Format") == 1;
   out->clear_color = (uint8_t)(f("Red Clear Color") | f("Green Clear Color") << 1 | f("Blue Clear Color") << 2 |
                                f("Alpha Clear Color") << 3);
   if (verx10 >= 75) {
      out->channel_selects = (uint16_t)(f("Shader Channel Select Red") | f("Shader Channel Select Green") << 4 |
                                        f("Shader Channel Select Blue") << 8 | f("Shader Channel Select Alpha") << 12);
   }
   // Every generation here lays a 3D surface out in slabs, its levels' slices side by side, so
   // generation 8's QPitch (0 for them) says nothing of where a slice lies.
   out->slabs_3d = true;
   if (verx10 >= 80) {
      out->tiling = (uint32_t)f("Tile Mode");
      out->qpitch = (uint32_t)f("Surface QPitch");
      out->array_pitch_rows = out->qpitch * 4;
      const uint32_t halign = (uint32_t)f("Surface Horizontal Alignment"), valign = (uint32_t)f("Surface Vertical Alignment");
      out->halign = halign ? 2u << halign : 4;
      out->valign = valign ? 2u << valign : 4;
   } else {
      if (f("Tiled Surface"))
         out->tiling = f("Tile Walk") ? 3 : 2;
      out->halign = f("Surface Horizontal Alignment") ? 8 : 4;
      out->valign = f("Surface Vertical Alignment") ? 4 : 2;
      // An interleaved surface's layers hold its grid of samples.
      uint32_t gw = 1, gh = 1;
      if (out->interleaved)
         ksim::eu::interleaved_extent(out->samples, &gw, &gh);
      const uint32_t rows = gh > 1 ? ((out->height + 2) / 2 * 2 * gh) - 1 : out->height;
      out->array_pitch_rows = gfx7_array_pitch_rows(rows, f("Surface Array Spacing") != 0, out->valign);
   }
   return true;
}

bool korva_sim_read_sampler_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_sampler *out, std::string *error)
{
   std::vector<uint32_t> dw;
   const sim_struct *st = read_struct(verx10, "SAMPLER_STATE", read, user, address, &dw, error);
   if (!st)
      return false;
   const uint32_t n = st->dwords;
   auto f = [&](const char *name) { return (uint32_t)struct_field(st, dw.data(), n, name); };
   *out = ksim_eu_sampler{};
   out->min_filter = f("Min Mode Filter");
   out->mag_filter = f("Mag Mode Filter");
   out->address[0] = f("TCX Address Control Mode");
   out->address[1] = f("TCY Address Control Mode");
   out->address[2] = f("TCZ Address Control Mode");
   out->mip_filter = f("Mip Mode Filter");
   // Texture LOD Bias is signed 4.8, Min and Max LOD unsigned 4.8, Base Mip Level unsigned 4.1.
   out->lod_bias = (float)((int32_t)(f("Texture LOD Bias") << 19) >> 19) / 256.0f;
   out->min_lod = (float)f("Min LOD") / 256.0f;
   out->max_lod = (float)f("Max LOD") / 256.0f;
   out->base_level = (float)f("Base Mip Level") / 2.0f;
   // Generation 8's mode (none or OpenGL's), the enable bit before it.
   out->lod_preclamp = (verx10 >= 80 ? f("LOD PreClamp Mode") : f("LOD PreClamp Enable")) != 0;
   out->non_normalized = f("Non-normalized Coordinate Enable") != 0;
   out->shadow_function = f("Shadow Function");
   out->cube_override = f("Cube Surface Control Mode") != 0;
   out->border_color = (uint32_t)struct_field(st, dw.data(), n, "Border Color Pointer", true);
   // Generation 7.5's border-colour state holds the integer formats' colour in dwords 16 to 19;
   // generations 7 and 8 read the same four words as floats or as integers, by the format.
   out->border_integer_offset = verx10 == 75 ? 64 : 0;
   return true;
}

// The surface and sampler states the execution units read, unpacked through the generation's
// hardware description. Messages read the same few states over and over: each host thread keeps
// the last state of each kind it unpacked with the dwords it came from, and a state of the same
// dwords takes that result again (what a state unpacks to follows from its dwords alone).
#include <string.h>

#include <string>

#include "korva/sim/cs/cs_eu_states.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/sim_commands.h"

using namespace ksim;
using namespace ksim::cs;

namespace {

// The longest state read here, in dwords.
constexpr uint32_t MAX_STATE_DWORDS = 32;

// The state of structure `id` at an address, read whole into dw.
const sim_struct *read_struct(int verx10, sim_struct_id id, const char *name, korva_sim_cs_read_fn read, void *user,
                              uint64_t address, uint32_t dw[MAX_STATE_DWORDS], std::string *error)
{
   const sim_struct *st = find_struct(verx10, id);
   if (!st || st->dwords > MAX_STATE_DWORDS) {
      *error = std::string("no ") + name + " in the hardware description";
      return nullptr;
   }
   if (!read(user, address, dw, st->dwords)) {
      *error = std::string("no buffer holds the ") + name + " at " + hex(address);
      return nullptr;
   }
   return st;
}

// The last few states of one kind a host thread unpacked, with the dwords each came from (a
// pixel shader's messages alternate between its textures and its render targets).
template <class T> struct unpacked {
   static constexpr uint32_t WAYS = 4;
   struct entry {
      int verx10 = 0;
      uint32_t n = 0;
      uint32_t dw[MAX_STATE_DWORDS] = {};
      T state;
   };
   entry e[WAYS];
   uint32_t next = 0; // the entry the next new state replaces

   // The entry of these dwords, or nullptr.
   const T *find(int v, const uint32_t *from, uint32_t count) const
   {
      for (const entry &k : e)
         if (k.verx10 == v && k.n == count && memcmp(k.dw, from, 4 * count) == 0)
            return &k.state;
      return nullptr;
   }

   // An entry for these dwords, whose state the caller fills.
   T *replace(int v, const uint32_t *from, uint32_t count)
   {
      entry &k = e[next];
      next = (next + 1) % WAYS;
      k.verx10 = v;
      k.n = count;
      memcpy(k.dw, from, 4 * count);
      return &k.state;
   }
};

void unpack_surface_state(int verx10, const sim_struct *st, const uint32_t *dw, ksim_eu_surface *out);
void unpack_sampler_state(int verx10, const sim_struct *st, const uint32_t *dw, ksim_eu_sampler *out);

// The state of structure `id` at an address, unpacked (or as this thread unpacked it before).
template <class T>
bool read_state(int verx10, sim_struct_id id, const char *name,
                void (*unpack)(int, const sim_struct *, const uint32_t *, T *), korva_sim_cs_read_fn read, void *user,
                uint64_t address, T *out, std::string *error)
{
   uint32_t dw[MAX_STATE_DWORDS];
   const sim_struct *st = read_struct(verx10, id, name, read, user, address, dw, error);
   if (!st)
      return false;
   static thread_local unpacked<T> seen;
   const T *known = seen.find(verx10, dw, st->dwords);
   if (!known) {
      T *fresh = seen.replace(verx10, dw, st->dwords);
      unpack(verx10, st, dw, fresh);
      known = fresh;
   }
   *out = *known;
   return true;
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
   return read_state(verx10, STRUCT_RENDER_SURFACE_STATE, "RENDER_SURFACE_STATE", unpack_surface_state, read, user,
                     address, out, error);
}

bool korva_sim_read_sampler_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_sampler *out, std::string *error)
{
   return read_state(verx10, STRUCT_SAMPLER_STATE, "SAMPLER_STATE", unpack_sampler_state, read, user, address, out,
                     error);
}

void korva_sim_state_dwords(int verx10, ksim_eu_dispatch *d)
{
   const sim_struct *surface = find_struct(verx10, STRUCT_RENDER_SURFACE_STATE);
   const sim_struct *sampler = find_struct(verx10, STRUCT_SAMPLER_STATE);
   d->surface_state_dwords = surface && surface->dwords <= MAX_STATE_DWORDS ? surface->dwords : 0;
   d->sampler_state_dwords = sampler && sampler->dwords <= MAX_STATE_DWORDS ? sampler->dwords : 0;
}

namespace {

void unpack_surface_state(int verx10, const sim_struct *st, const uint32_t *dw, ksim_eu_surface *out)
{
   const uint32_t n = st->dwords;
   namespace rss = fid::RENDER_SURFACE_STATE;
   auto f = [&](uint16_t id, bool in_place = false) { return struct_field(st, dw, n, id, in_place); };
   *out = ksim_eu_surface{};
   out->type = (uint32_t)f(rss::surface_type);
   out->format = (uint32_t)f(rss::surface_format);
   out->base = f(rss::surface_base_address, true);
   out->width = (uint32_t)f(rss::width);
   out->height = (uint32_t)f(rss::height);
   out->depth = (uint32_t)f(rss::depth);
   out->pitch = (uint32_t)f(rss::surface_pitch);
   out->array = f(rss::surface_array) != 0;
   out->min_array_element = (uint32_t)f(rss::minimum_array_element);
   out->mip_count = (uint32_t)f(rss::mip_count_lod);
   out->min_lod = (uint32_t)f(rss::surface_min_lod);
   out->resource_min_lod = (float)f(rss::resource_min_lod) / 256.0f;
   out->samples = 1u << f(rss::number_of_multisamples);
   out->interleaved = out->samples > 1 && f(rss::multisampled_surface_storage_format) == 1;
   out->clear_color = (uint8_t)(f(rss::red_clear_color) | f(rss::green_clear_color) << 1 | f(rss::blue_clear_color) << 2 |
                                f(rss::alpha_clear_color) << 3);
   if (verx10 >= 75) {
      out->channel_selects = (uint16_t)(f(rss::shader_channel_select_red) | f(rss::shader_channel_select_green) << 4 |
                                        f(rss::shader_channel_select_blue) << 8 | f(rss::shader_channel_select_alpha) << 12);
   }
   // Every generation here lays a 3D surface out in slabs, its levels' slices side by side, so
   // generation 8's QPitch (0 for them) says nothing of where a slice lies.
   out->slabs_3d = true;
   if (verx10 >= 80) {
      out->tiling = (uint32_t)f(rss::tile_mode);
      out->qpitch = (uint32_t)f(rss::surface_qpitch);
      out->array_pitch_rows = out->qpitch * 4;
      const uint32_t halign = (uint32_t)f(rss::surface_horizontal_alignment), valign = (uint32_t)f(rss::surface_vertical_alignment);
      out->halign = halign ? 2u << halign : 4;
      out->valign = valign ? 2u << valign : 4;
   } else {
      if (f(rss::tiled_surface))
         out->tiling = f(rss::tile_walk) ? 3 : 2;
      out->halign = f(rss::surface_horizontal_alignment) ? 8 : 4;
      out->valign = f(rss::surface_vertical_alignment) ? 4 : 2;
      // An interleaved surface's layers hold its grid of samples.
      uint32_t gw = 1, gh = 1;
      if (out->interleaved)
         ksim::eu::interleaved_extent(out->samples, &gw, &gh);
      const uint32_t rows = gh > 1 ? ((out->height + 2) / 2 * 2 * gh) - 1 : out->height;
      out->array_pitch_rows = gfx7_array_pitch_rows(rows, f(rss::surface_array_spacing) != 0, out->valign);
   }
}

void unpack_sampler_state(int verx10, const sim_struct *st, const uint32_t *dw, ksim_eu_sampler *out)
{
   const uint32_t n = st->dwords;
   namespace ss = fid::SAMPLER_STATE;
   auto f = [&](uint16_t id) { return (uint32_t)struct_field(st, dw, n, id); };
   *out = ksim_eu_sampler{};
   out->min_filter = f(ss::min_mode_filter);
   out->mag_filter = f(ss::mag_mode_filter);
   out->address[0] = f(ss::tcx_address_control_mode);
   out->address[1] = f(ss::tcy_address_control_mode);
   out->address[2] = f(ss::tcz_address_control_mode);
   out->mip_filter = f(ss::mip_mode_filter);
   // Maximum Anisotropy: 0 for 2:1 to 7 for 16:1, in steps of two.
   out->max_anisotropy = 2 + 2 * f(ss::maximum_anisotropy);
   // Texture LOD Bias is signed 4.8, Min and Max LOD unsigned 4.8, Base Mip Level unsigned 4.1.
   out->lod_bias = (float)((int32_t)(f(ss::texture_lod_bias) << 19) >> 19) / 256.0f;
   out->min_lod = (float)f(ss::min_lod) / 256.0f;
   out->max_lod = (float)f(ss::max_lod) / 256.0f;
   out->base_level = (float)f(ss::base_mip_level) / 2.0f;
   // Generation 8's mode (none or OpenGL's), the enable bit before it.
   out->lod_preclamp = (verx10 >= 80 ? f(ss::lod_preclamp_mode) : f(ss::lod_preclamp_enable)) != 0;
   out->non_normalized = f(ss::non_normalized_coordinate_enable) != 0;
   out->shadow_function = f(ss::shadow_function);
   out->cube_override = f(ss::cube_surface_control_mode) != 0;
   out->border_color = (uint32_t)struct_field(st, dw, n, ss::border_color_pointer, true);
   // Generation 7.5's border-colour state holds the integer formats' colour in dwords 16 to 19;
   // generations 7 and 8 read the same four words as floats or as integers, by the format.
   out->border_integer_offset = verx10 == 75 ? 64 : 0;
}

} // namespace

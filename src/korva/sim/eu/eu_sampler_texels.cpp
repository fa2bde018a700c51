// The sampler's texels at a level: the address modes (wrap, mirror, clamp, clamp to the border
// colour, mirror once), cube maps (the face of a direction; across a face's edge the texel of
// the face beside it when the state asks for cube filtering, else the address modes within the
// face), nearest and linear filters in one, two or three axes, the shadow comparison of each
// texel before it is filtered, and gathers of the 2x2 footprint's channel.
#include <math.h>
#include <string.h>

#include <atomic>
#include <bit>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/eu/eu_sampler.h"

namespace ksim::eu {

namespace {

// Texel-space coordinates are held within +-2^30, so that a texel's integer coordinates (with
// the offsets and the filter's neighbours) and twice a level's size fit in 32 bits: the address
// modes divide in 32 bits (a 64-bit division is a library call on 32-bit x86).
constexpr double COORD_LIMIT = 1073741824.0;

// How the lanes that can be are taken (sampler_set_lanes).
std::atomic<sampler_lanes> lanes_taken{sampler_lanes::widest};

enum : uint32_t { WRAP = 0, MIRROR = 1, CLAMP = 2, CUBE = 3, BORDER = 4, MIRROR_ONCE = 5 };

// The texel index an address mode makes of i in [0, size); -1 for the border.
int32_t address_mode(uint32_t mode, int32_t i, int32_t size)
{
   switch (mode) {
   case WRAP: return ((i % size) + size) % size;
   case MIRROR: {
      const int32_t t = ((i % (2 * size)) + 2 * size) % (2 * size);
      return t < size ? t : 2 * size - 1 - t;
   }
   case MIRROR_ONCE: {
      const int32_t t = i < 0 ? -1 - i : i;
      return t < size ? t : size - 1;
   }
   case BORDER: return i < 0 || i >= size ? -1 : i;
   default: return i < 0 ? 0 : i >= size ? size - 1 : i; // CLAMP, CUBE
   }
}

// The direction through the centre of texel (i, j) of a face of n texels a side (i and j may
// lie one texel past the face).
void face_direction(uint32_t face, int32_t i, int32_t j, int32_t n, double dir[3])
{
   const double sc = 2.0 * ((double)i + 0.5) / (double)n - 1.0, tc = 2.0 * ((double)j + 0.5) / (double)n - 1.0;
   switch (face) {
   case 0: dir[0] = 1, dir[1] = -tc, dir[2] = -sc; break;
   case 1: dir[0] = -1, dir[1] = -tc, dir[2] = sc; break;
   case 2: dir[0] = sc, dir[1] = 1, dir[2] = tc; break;
   case 3: dir[0] = sc, dir[1] = -1, dir[2] = -tc; break;
   case 4: dir[0] = sc, dir[1] = -tc, dir[2] = 1; break;
   default: dir[0] = -sc, dir[1] = -tc, dir[2] = -1; break;
   }
}

// A texel of a cube map off its face's edge: the texel of the face its centre's direction
// points into (a corner's texel is the nearer of its two neighbours there).
void cube_neighbour(uint32_t *face, int32_t *i, int32_t *j, int32_t n)
{
   double dir[3];
   face_direction(*face, *i, *j, n, dir);
   const float f[3] = {(float)dir[0], (float)dir[1], (float)dir[2]};
   float st[2];
   cube_face(f, face, st);
   const int64_t x = (int64_t)floor((double)st[0] * (double)n), y = (int64_t)floor((double)st[1] * (double)n);
   *i = (int32_t)(x < 0 ? 0 : x >= n ? n - 1 : x);
   *j = (int32_t)(y < 0 ? 0 : y >= n ? n - 1 : y);
}

// The same, where every mode keeps a texel of the surface where it is.
inline int32_t addressed(const sampling &g, uint32_t mode, int32_t i, int32_t size)
{
   return g.shortcuts && i >= 0 && i < size ? i : address_mode(mode, i, size);
}

// The texel at integer texel coordinates after the address modes (the border colour outside):
// `layer` is an array layer (a cube map's first face layer), or the depth coordinate of a 3D
// surface, which its r address mode applies to.
// (Inlined, as compared_texel is: a 32-bit x86 call passes the coordinates on the stack,
// whose reload waits for the stores before it.)
[[gnu::always_inline]] inline bool texel_at(sampling &g, uint32_t face, int32_t x, int32_t y, int32_t layer,
                                            qsf_color_value *out)
{
   const bool has_y = g.two_d || g.three_d || g.cube;
   const int32_t w = (int32_t)g.width, h = has_y ? (int32_t)g.height : 1;
   if (g.cube && (g.st.cube_override || (g.st.address[0] == CUBE && g.st.address[1] == CUBE))) {
      if (x < 0 || x >= w || y < 0 || y >= h)
         cube_neighbour(&face, &x, &y, w);
      return g.fetch(g.level, (uint32_t)x, (uint32_t)y, (uint32_t)layer + face, 0, out);
   }
   const int32_t tx = addressed(g, g.st.address[0], x, w), ty = has_y ? addressed(g, g.st.address[1], y, h) : 0;
   const int32_t tz = g.three_d ? addressed(g, g.st.address[2], layer, (int32_t)g.depth) : layer;
   if (tx < 0 || ty < 0 || tz < 0) {
      *out = g.border;
      return true;
   }
   return g.fetch(g.level, (uint32_t)tx, (uint32_t)ty, (uint32_t)tz + (g.cube ? face : 0), 0, out);
}

// The shadow comparison of a texel's red channel with the reference: 0 where the state's
// function holds (the function names the comparison that fails), else 1.
float compare(const sampling &g, float ref, float texel)
{
   bool fails = false;
   switch (g.st.shadow_function) {
   case 0: fails = true; break;                // always
   case 1: fails = false; break;               // never
   case 2: fails = texel < ref; break;         // less
   case 3: fails = texel == ref; break;        // equal
   case 4: fails = texel <= ref; break;        // less or equal
   case 5: fails = texel > ref; break;         // greater
   case 6: fails = texel != ref; break;        // not equal
   default: fails = texel >= ref; break;       // greater or equal
   }
   return fails ? 0.0f : 1.0f;
}

// The reference as the format compares it: held within [0, 1] for normalised depth formats.
float reference(const sampling &g, float ref)
{
   const qsf_format_layout *f = qsf_format_get_layout(g.s.format);
   if (f->channels[QSF_CHANNEL_R].type != QSF_CHAN_UNORM)
      return ref;
   return !(ref > 0) ? 0.0f : ref > 1 ? 1.0f : ref;
}

// The texel with its comparison made when the lookup compares: the result in every channel.
[[gnu::always_inline]] inline bool compared_texel(sampling &g, const lookup &q, uint32_t face, int32_t x, int32_t y,
                                                  int32_t z,
                    qsf_color_value *out)
{
   if (!texel_at(g, face, x, y, z, out))
      return false;
   if (q.compare) {
      const float r = compare(g, reference(g, q.ref), out->f32[0]);
      out->f32[0] = out->f32[1] = out->f32[2] = r;
      out->f32[3] = 1.0f;
   }
   return true;
}

// The lookup's coordinates in texel space, held where every address mode still gives a
// texel of the surface or the border (NaN at 0).
[[gnu::always_inline]] inline void texel_space(const sampling &g, const lookup &q, uint32_t axes, double t[3])
{
   const float size[3] = {(float)g.width, (float)g.height, (float)g.depth};
   for (uint32_t a = 0; a < axes; a++) {
      const double v = g.st.non_normalized && !g.cube ? q.c[a] : (double)q.c[a] * size[a];
      t[a] = v != v ? 0 : v < -COORD_LIMIT ? -COORD_LIMIT : v > COORD_LIMIT ? COORD_LIMIT : v;
   }
}

uint32_t filtered_axes(const sampling &g)
{
   return g.three_d ? 3 : g.two_d || g.cube ? 2 : 1;
}

// The first texel of the linear footprint and the weights' fractions, per axis (the surface's
// filtered axes).
[[gnu::always_inline]] inline void footprint(const sampling &g, const lookup &q, uint32_t axes, int32_t first[3],
                                             double frac[3])
{
   double t[3] = {0, 0, 0};
   texel_space(g, q, axes, t);
   first[2] = (int32_t)q.layer;
   frac[2] = 0;
   for (uint32_t a = 0; a < axes; a++) {
      const double f = t[a] - 0.5;
      first[a] = (int32_t)floor_int(f) + g.offset[a] + (a < 2 ? q.po[a] : 0);
      frac[a] = f - floor_of(f);
   }
}

} // namespace

// The parts of the offsets of the columns and rows of the tiled level this host thread's sampler
// placed last (texel_layout_column and texel_layout_row, as 32-bit offsets), each resolved when
// first read: an entry is the layout's when it carries the stamp its layout was given, so that
// placing another layout costs no clearing.
constexpr uint32_t KEPT_PARTS = 4096;
struct kept_parts {
   uint64_t serial; // the layout's (texel_layout_kept's serial)
   uint32_t stamp;
   struct part {
      uint32_t stamp, value;
   };
   part column[KEPT_PARTS], row[KEPT_PARTS];
};

namespace {

thread_local kept_parts host_thread_parts;

// The parts kept for a layout texel_layout_kept resolved, from now on.
kept_parts *parts_for(const texel_layout &l)
{
   kept_parts *p = &host_thread_parts;
   if (p->serial != l.serial) {
      p->serial = l.serial;
      if (++p->stamp == 0) {
         // Every stamp given: no entry may carry the one given next.
         memset(p->column, 0, sizeof p->column);
         memset(p->row, 0, sizeof p->row);
         p->stamp = 1;
      }
   }
   return p;
}

} // namespace

void sampler_set_lanes(sampler_lanes lanes)
{
   lanes_taken.store(lanes, std::memory_order_relaxed);
}

void sampling::begin(message *msg)
{
   m = msg;
   lod_quad = nullptr;
   if (texels_kept)
      for (kept_texel &k : kept)
         k.lod = UINT32_MAX;
   texels_kept = false;
   if (placed_tiled32 && parts->serial != placed.serial)
      placed_lod = UINT32_MAX;
   use_level(0);
}

void sampling::set_level(uint32_t lod)
{
   level_set = true;
   level = s.min_lod + lod;
   width = level_size(s.width, level);
   height = level_size(s.height, level);
   depth = three_d ? level_size(s.depth, level) : 1;
}

namespace {

// What use_format resolved last on a host thread, for a format with or without the shortcuts:
// messages to surfaces of one format resolve it once.
struct format_facts {
   bool resolved = false, shortcuts = false;
   uint32_t format = 0;
   bool supported = false, integer = false, blocks = false, yuv = false, unorm8x4 = false;
   uint32_t bytes = 0;
   texel_reader reader;
};
thread_local format_facts last_format;

} // namespace

void sampling::use_format()
{
   format_facts &f = last_format;
   if (!f.resolved || f.format != s.format || f.shortcuts != shortcuts) {
      f.resolved = true;
      f.format = s.format;
      f.shortcuts = shortcuts;
      std::string why;
      f.supported = texel_format_supported(s.format, &why);
      f.integer = texel_format_is_integer(s.format);
      f.blocks = texel_block_format_sampled(s.format);
      f.yuv = texel_yuv_format_sampled(s.format);
      f.bytes = texel_bytes(s.format);
      texel_reader_of(s.format, &f.reader);
      for (texel_reader::slot &slot : f.reader.slots)
         slot.unorm8 &= shortcuts;
      f.unorm8x4 = texel_reader_unorm8x4(f.reader);
   }
   format_supported = f.supported;
   integer = f.integer;
   blocks = f.blocks;
   yuv = f.yuv;
   bytes = f.bytes;
   reader = f.reader;
   unorm8x4 = f.unorm8x4;
}

void sampling::place(uint32_t lod, uint32_t slice)
{
   placed = texel_layout_kept(s, lod, slice);
   placed_lod = lod;
   placed_slice = slice;
   placed_host = nullptr;
   placed_linear32 = placed_tiled32 = false;
   const texel_layout &l = placed;
   // The extent below is the level read now's.
   if (!direct || !l.ok || l.samples > 1 || lod != level)
      return;
   // Every texel of the level lies in the rows of tiles (or the rows) its extent covers, from
   // the first tile (or element) of its first row to the end of the last one's.
   const uint64_t first_x = l.origin_x, first_y = l.origin_y;
   const uint64_t last_x = first_x + width - 1, last_y = first_y + height - 1;
   if (l.tiled) {
      const auto tiles = [](uint64_t v, uint32_t extent) { return v / extent; };
      placed_lo = l.tile_row_bytes * tiles(first_y, l.tile_h) + l.tile_bytes * tiles(first_x, l.tile_w);
      placed_hi = l.tile_row_bytes * tiles(last_y, l.tile_h) + l.tile_bytes * (tiles(last_x, l.tile_w) + 1);
   } else {
      placed_lo = first_y * l.pitch + first_x * l.bytes;
      placed_hi = last_y * l.pitch + (last_x + 1) * l.bytes;
   }
   if (placed_hi > placed_lo && placed_hi - placed_lo <= UINT32_MAX)
      placed_host = gpu_mapped(m->d(), s.base + placed_lo, (uint32_t)(placed_hi - placed_lo));
   placed_linear32 = placed_host && !l.tiled && placed_hi <= UINT32_MAX;
   placed_tiled32 = placed_host && l.tiled && placed_hi <= UINT32_MAX && placed_hi - placed_lo >= bytes &&
                    l.serial && width <= KEPT_PARTS && height <= KEPT_PARTS && last_x <= UINT32_MAX &&
                    last_y <= UINT32_MAX;
   placed_room = placed_tiled32 ? (uint32_t)(placed_hi - placed_lo) - bytes : 0;
   if (placed_tiled32)
      parts = parts_for(l);
}

void cube_face(const float dir[3], uint32_t *face, float st[2])
{
   const float ax = fabsf(dir[0]), ay = fabsf(dir[1]), az = fabsf(dir[2]);
   *face = ax >= ay && ax >= az ? (dir[0] >= 0 ? 0 : 1) : ay >= az ? (dir[1] >= 0 ? 2 : 3) : (dir[2] >= 0 ? 4 : 5);
   cube_face_coords(*face, dir, st);
}

void cube_face_coords(uint32_t face, const float dir[3], float st[2])
{
   float sc, tc, ma;
   switch (face) {
   case 0: sc = -dir[2], tc = -dir[1], ma = dir[0]; break;
   case 1: sc = dir[2], tc = -dir[1], ma = -dir[0]; break;
   case 2: sc = dir[0], tc = dir[2], ma = dir[1]; break;
   case 3: sc = dir[0], tc = -dir[2], ma = -dir[1]; break;
   case 4: sc = dir[0], tc = -dir[1], ma = dir[2]; break;
   default: sc = -dir[0], tc = -dir[1], ma = -dir[2]; break;
   }
   // A zero direction (or NaN) reads the face's centre.
   const bool none = !(ma > 0);
   st[0] = none ? 0.5f : 0.5f * (sc / ma) + 0.5f;
   st[1] = none ? 0.5f : 0.5f * (tc / ma) + 0.5f;
}

namespace {

// The parts of a tiled level's column x and row y (within the level, on the direct path's tiled
// layout), each resolved once for the layout; where the texel they place lies in the host memory
// placed, which holds every texel of the level (null where it does not).
[[gnu::always_inline]] inline uint32_t kept_part(const kept_parts &p, kept_parts::part &part,
                                              uint64_t (*resolve)(const texel_layout &, uint32_t),
                                              const texel_layout &l, uint32_t at)
{
   if (part.stamp != p.stamp)
      part = {p.stamp, (uint32_t)resolve(l, at)};
   return part.value;
}
[[gnu::always_inline]] inline uint32_t column_part(sampling &g, uint32_t x)
{
   return kept_part(*g.parts, g.parts->column[x], texel_layout_column, g.placed, x + g.placed.origin_x);
}
[[gnu::always_inline]] inline uint32_t row_part(sampling &g, uint32_t y)
{
   return kept_part(*g.parts, g.parts->row[y], texel_layout_row, g.placed, y + g.placed.origin_y);
}
[[gnu::always_inline]] inline const uint8_t *tiled_host(const sampling &g, uint32_t column, uint32_t row)
{
   // Below 2^32: the offset past the first byte placed is no more than placed_room where the
   // texel's bytes lie within those placed (an offset below the first wraps past it).
   const uint32_t at = (uint32_t)texel_layout_join(g.placed, column, row) - (uint32_t)g.placed_lo;
   return at <= g.placed_room ? g.placed_host + at : nullptr;
}

// Where texel (x, y) of the placed level lies in the host memory that holds its texels, on the
// direct path (the placed level the one read now); null where it is not there (read_texel then
// reads it, or says why it cannot).
[[gnu::always_inline]] inline const uint8_t *direct_host(sampling &g, uint32_t x, uint32_t y)
{
   const texel_layout &l = g.placed;
   if (g.placed_linear32) [[likely]] {
      // x and y lie within the level, so the offset lies within the bytes placed, below 2^32.
      return g.placed_host + ((y + l.origin_y) * l.pitch + (x + l.origin_x) * l.bytes - (uint32_t)g.placed_lo);
   }
   if (g.placed_tiled32 && x < g.width && y < g.height)
      return tiled_host(g, column_part(g, x), row_part(g, y));
   uint64_t at;
   if (!g.placed_host || !texel_layout_offset(l, x, y, &at) || at < g.placed_lo || at + g.bytes > g.placed_hi)
      return nullptr;
   return g.placed_host + (at - g.placed_lo);
}

// A texel's words from the host memory (its bytes, the rest 0).
[[gnu::always_inline]] inline void direct_words(const sampling &g, const uint8_t *host, uint32_t words[4])
{
   if (g.bytes == 4)
      memcpy(words, host, 4);
   else
      memcpy(words, host, g.bytes);
}

// The placed level and slice made the level read now and `slice`.
[[gnu::always_inline]] inline void direct_place(sampling &g, uint32_t slice)
{
   if (g.placed_lod != g.level || g.placed_slice != slice)
      g.place(g.level, slice);
}

} // namespace

bool sampling::read_texel(uint32_t lod, uint32_t x, uint32_t y, uint32_t slice, qsf_color_value *out)
{
   if (lod != placed_lod || slice != placed_slice)
      place(lod, slice);
   // A texel of the level read now, placed in host memory, straight from there.
   if (placed_host && lod == level && x < width && y < height) {
      if (const uint8_t *host = direct_host(*this, x, y)) {
         uint32_t words[4] = {};
         direct_words(*this, host, words);
         *out = texel_read(reader, words);
         return true;
      }
   }
   uint64_t at;
   // A compressed surface's elements are its blocks of 4x4 texels; a packed 4:2:2 texel reads
   // its pair's word, which starts at the even texel.
   if (!texel_layout_offset(placed, blocks ? x / 4 : yuv ? x & ~1u : x, blocks ? y / 4 : y, &at))
      return m->fail("a sampler read of a surface of tiling " + std::to_string(s.tiling) + " at level " +
                    std::to_string(lod) + ", which korva-sim does not address");
   if (blocks) {
      uint8_t block[16] = {};
      if (!gpu_read(m->d(), s.base + at, block, bytes, m->error))
         return false;
      *out = texel_block_decode(s.format, block, x, y);
      return true;
   }
   if (yuv) {
      uint8_t pair[4] = {};
      if (!gpu_read(m->d(), s.base + at, pair, 4, m->error))
         return false;
      *out = texel_yuv_decode(s.format, pair, x);
      return true;
   }
   uint32_t words[4] = {};
   if (!gpu_read(m->d(), s.base + at, words, bytes, m->error))
      return false;
   *out = texel_read(reader, words);
   return true;
}

namespace {

// The texel at (x, y) of the level read now and a slice, on the direct path: straight from the
// host memory that holds the placed level's texels, else through read_texel (which also says
// why a texel cannot be read).
[[gnu::always_inline]] inline bool direct_texel(sampling &g, uint32_t x, uint32_t y, uint32_t slice,
                                                qsf_color_value *out)
{
   direct_place(g, slice);
   const uint8_t *host = direct_host(g, x, y);
   if (!host)
      return g.read_texel(g.level, x, y, slice, out);
   uint32_t words[4] = {};
   direct_words(g, host, words);
   *out = g.unorm8x4 ? texel_read_unorm8x4(g.reader, words[0]) : texel_read(g.reader, words);
   return true;
}

// texel_at on the direct path: a 2D surface's texel after the address modes (the border colour
// outside), at a slice past the surface's minimum array element.
[[gnu::always_inline]] inline bool direct_at(sampling &g, int32_t x, int32_t y, uint32_t slice, qsf_color_value *out)
{
   const int32_t tx = addressed(g, g.st.address[0], x, (int32_t)g.width);
   const int32_t ty = addressed(g, g.st.address[1], y, (int32_t)g.height);
   if (tx < 0 || ty < 0) {
      *out = g.border;
      return true;
   }
   return direct_texel(g, (uint32_t)tx, (uint32_t)ty, slice, out);
}

// The weight of texel k of the linear footprint over `axes` axes (bit a of k set: the second
// texel along axis a), by its nearness.
[[gnu::always_inline]] inline double footprint_weight(uint32_t k, uint32_t axes, const double frac[3])
{
   double weight = 1;
   for (uint32_t a = 0; a < axes; a++)
      weight *= k >> a & 1 ? frac[a] : 1 - frac[a];
   return weight;
}

// A texel's channels added to the filter's sums, weighed; the sums as the filtered channels. A
// sum that is NaN gives the one quiet NaN: which of two NaNs an addition passes on follows from
// the order the host's instructions take its operands in, not from the sampler's.
[[gnu::always_inline]] inline void add_weighed(double sum[4], double weight, const qsf_color_value &v)
{
   for (uint32_t ch = 0; ch < 4; ch++)
      sum[ch] += weight * v.f32[ch];
}
[[gnu::always_inline]] inline void sums_out(const double sum[4], qsf_color_value *out)
{
   for (uint32_t ch = 0; ch < 4; ch++) {
      const float f = (float)sum[ch];
      out->f32[ch] = f == f ? f : std::bit_cast<float>(0x7fc00000u);
   }
}

// The filter over `axes` axes, each texel from texel(x, y, z, &value).
template <typename Texel>
[[gnu::always_inline]] inline bool filter_with(sampling &g, const lookup &q, uint32_t filter, uint32_t axes,
                                               Texel texel, qsf_color_value *out)
{
   if (filter == 0 || g.integer) {
      double t[3] = {0, 0, 0};
      texel_space(g, q, axes, t);
      const int32_t x = (int32_t)floor_int(t[0]) + g.offset[0] + q.po[0];
      const int32_t y = (int32_t)floor_int(t[1]) + g.offset[1] + q.po[1];
      const int32_t z = g.three_d ? (int32_t)floor_int(t[2]) + g.offset[2] : (int32_t)q.layer;
      return texel(x, y, z, out);
   }
   // The texels around the point, two per filtered axis, each weighed by its nearness.
   int32_t first[3];
   double frac[3];
   footprint(g, q, axes, first, frac);
   double sum[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < (1u << axes); k++) {
      qsf_color_value v;
      if (!texel(first[0] + (int32_t)(k & 1), first[1] + (int32_t)(k >> 1 & 1), first[2] + (int32_t)(k >> 2 & 1), &v))
         return false;
      add_weighed(sum, footprint_weight(k, axes, frac), v);
   }
   sums_out(sum, out);
   return true;
}

// The linear filter on the direct path: the 2x2 footprint's columns and rows after the address
// modes once, each texel's channels summed as it is read (four 8-bit normalised ones straight
// from its dword), the weights and sums as filter_with makes them.
bool direct_linear(sampling &g, const lookup &q, uint32_t slice, qsf_color_value *out)
{
   int32_t first[3];
   double frac[3];
   footprint(g, q, 2, first, frac);
   const int32_t w = (int32_t)g.width, h = (int32_t)g.height;
   const int32_t tx[2] = {addressed(g, g.st.address[0], first[0], w), addressed(g, g.st.address[0], first[0] + 1, w)};
   const int32_t ty[2] = {addressed(g, g.st.address[1], first[1], h), addressed(g, g.st.address[1], first[1] + 1, h)};
   direct_place(g, slice);
   // A tiled level's two columns' and two rows' parts once for the four texels.
   const bool tiled = g.placed_tiled32;
   uint32_t columns[2] = {0, 0}, rows[2] = {0, 0};
   if (tiled) {
      for (uint32_t i = 0; i < 2; i++) {
         if (tx[i] >= 0 && tx[i] < w)
            columns[i] = column_part(g, (uint32_t)tx[i]);
         if (ty[i] >= 0 && ty[i] < h)
            rows[i] = row_part(g, (uint32_t)ty[i]);
      }
   }
   const texel_reader &r = g.reader;
   double sum[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < 4; k++) {
      const double weight = footprint_weight(k, 2, frac);
      const int32_t x = tx[k & 1], y = ty[k >> 1];
      const uint8_t *host = x < 0 || y < 0 ? nullptr
                            : tiled && x < w && y < h ? tiled_host(g, columns[k & 1], rows[k >> 1])
                                                      : direct_host(g, (uint32_t)x, (uint32_t)y);
      if (host && g.unorm8x4) {
         uint32_t word;
         memcpy(&word, host, 4);
         for (uint32_t ch = 0; ch < 4; ch++) {
            const texel_reader::slot &slot = r.slots[ch];
            sum[ch] += weight * (double)std::bit_cast<float>(r.unorm8[slot.srgb][word >> slot.shift & 0xff]);
         }
         continue;
      }
      qsf_color_value v;
      if (x < 0 || y < 0) {
         v = g.border;
      } else if (host) {
         uint32_t words[4] = {};
         direct_words(g, host, words);
         v = texel_read(r, words);
      } else if (!g.read_texel(g.level, (uint32_t)x, (uint32_t)y, slice, &v)) {
         return false;
      }
      add_weighed(sum, weight, v);
   }
   sums_out(sum, out);
   return true;
}

// A coordinate in texel space as texel_space makes it (size: the level's extent as a float).
[[gnu::always_inline]] inline double texel_coord(bool texels, float c, double size)
{
   const double v = texels ? c : (double)c * size;
   return v != v ? 0 : v < -COORD_LIMIT ? -COORD_LIMIT : v > COORD_LIMIT ? COORD_LIMIT : v;
}

// The texel a coordinate lies in (floor_int of texel_coord's, which is held within +-2^30).
[[gnu::always_inline]] inline int32_t texel_index(bool texels, float c, double size)
{
   const double v = texel_coord(texels, c, size);
   const int32_t t = (int32_t)v;
   return (double)t > v ? t - 1 : t;
}

// What the texels of every lane of a message on the direct path follow from, taken once from
// the level read now, the state and the offsets: a column or row after the address modes (-1
// for the border; a texel of the level stays where it is, as the direct path's shortcuts leave
// it), a lane's nearest texel.
struct lane_axes {
   bool texels;
   double wf, hf;
   int32_t w, h, du, dv;
   uint32_t mode_u, mode_v;
   explicit lane_axes(const sampling &g)
      : texels(g.st.non_normalized), wf((float)g.width), hf((float)g.height), w((int32_t)g.width),
        h((int32_t)g.height), du(g.offset[0]), dv(g.offset[1]), mode_u(g.st.address[0]), mode_v(g.st.address[1])
   {
   }
   [[gnu::always_inline]] int32_t column(int32_t x) const
   {
      return (uint32_t)x < (uint32_t)w ? x : address_mode(mode_u, x, w);
   }
   [[gnu::always_inline]] int32_t row(int32_t y) const
   {
      return (uint32_t)y < (uint32_t)h ? y : address_mode(mode_v, y, h);
   }
   [[gnu::always_inline]] void texel(float u, float v, int32_t *tx, int32_t *ty) const
   {
      *tx = column(texel_index(texels, u, wf) + du);
      *ty = row(texel_index(texels, v, hf) + dv);
   }
};

// Where the texels of the placed level lie in host memory when it is linear there (placed_linear32):
// texel (x, y) of the level at `at`, its offset within the bytes placed, below 2^32.
struct linear_level {
   const uint8_t *host;
   uint32_t pitch, bytes, first;
   explicit linear_level(const sampling &g)
      : host(g.placed_host), pitch(g.placed.pitch), bytes(g.placed.bytes),
        first(g.placed.origin_y * g.placed.pitch + g.placed.origin_x * g.placed.bytes - (uint32_t)g.placed_lo)
   {
   }
   const uint8_t *at(uint32_t x, uint32_t y) const { return host + (y * pitch + x * bytes + first); }
};

// What linear_lanes takes from the level, the state and the format once for a message's lanes:
// the first lane's slice, whether its level lies in host memory linear or tiled (placed), with
// four 8-bit normalised channels a dword (fast), the axes, the level and each channel's table
// and shift.
struct linear_facts {
   uint32_t slice;
   bool tiled, placed, fast;
   lane_axes axes;
   linear_level level;
   const uint32_t *table[4];
   uint32_t shift[4];
   linear_facts(sampling &g, uint32_t first_slice)
      : slice(first_slice), tiled(g.placed_tiled32), placed(g.placed_linear32 || g.placed_tiled32),
        fast(g.unorm8x4 && placed), axes(g), level(g)
   {
      const texel_reader &r = g.reader;
      for (uint32_t ch = 0; ch < 4; ch++) {
         table[ch] = r.unorm8[r.slots[ch].srgb];
         shift[ch] = r.slots[ch].shift;
      }
   }
};

// The host memory of a lane's four footprint texels (x0, y0 its first texel's column and row
// before the address modes) where they all lie in the level placed, none the border (false
// otherwise).
[[gnu::always_inline]] inline bool footprint_hosts(sampling &g, const linear_facts &f, int32_t x0, int32_t y0,
                                                   const uint8_t *host[4])
{
   const lane_axes &axes = f.axes;
   const int32_t tx[2] = {axes.column(x0), axes.column(x0 + 1)}, ty[2] = {axes.row(y0), axes.row(y0 + 1)};
   if (tx[0] < 0 || tx[1] < 0 || ty[0] < 0 || ty[1] < 0)
      return false;
   if (f.tiled) {
      // (A lane of another slice before this one placed that slice.)
      direct_place(g, f.slice);
      const uint32_t columns[2] = {column_part(g, (uint32_t)tx[0]), column_part(g, (uint32_t)tx[1])};
      const uint32_t rows[2] = {row_part(g, (uint32_t)ty[0]), row_part(g, (uint32_t)ty[1])};
      bool here = true;
      for (uint32_t k = 0; k < 4; k++)
         here &= (host[k] = tiled_host(g, columns[k & 1], rows[k >> 1])) != nullptr;
      return here;
   }
   for (uint32_t k = 0; k < 4; k++)
      host[k] = f.level.at((uint32_t)tx[k & 1], (uint32_t)ty[k >> 1]);
   return true;
}

// Lane l of linear_lanes, one lane at a time: the reference of the sixteen lanes at a time below.
bool linear_lane(sampling &g, const direct_lanes_in &in, const linear_facts &f, uint32_t l, qsf_color_value *out)
{
   lookup q;
   q.c[0] = in.fu(l);
   q.c[1] = in.fv(l);
   const uint8_t *host[4] = {nullptr, nullptr, nullptr, nullptr};
   double frac[3] = {0, 0, 0};
   bool here = f.fast && in.slice[l] == f.slice;
   if (here) {
      // footprint's first texel and fractions, the address modes' columns and rows.
      const lane_axes &axes = f.axes;
      const double f0 = texel_coord(axes.texels, q.c[0], axes.wf) - 0.5;
      const double f1 = texel_coord(axes.texels, q.c[1], axes.hf) - 0.5;
      const int32_t x0 = (int32_t)floor_int(f0) + axes.du, y0 = (int32_t)floor_int(f1) + axes.dv;
      frac[0] = f0 - floor_of(f0);
      frac[1] = f1 - floor_of(f1);
      here = footprint_hosts(g, f, x0, y0, host);
   }
   if (!here)
      return direct_linear(g, q, in.slice[l], out);
   double sum[4] = {0, 0, 0, 0};
#if defined(__SSE2__)
   // Two channels' products and sums at a time (each channel's as the loop below makes it).
   __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
   for (uint32_t k = 0; k < 4; k++) {
      const __m128d weight = _mm_set1_pd(footprint_weight(k, 2, frac));
      uint32_t word, v[4];
      memcpy(&word, host[k], 4);
      for (uint32_t ch = 0; ch < 4; ch++)
         v[ch] = f.table[ch][word >> f.shift[ch] & 0xff];
      const __m128 c = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)v));
      low = _mm_add_pd(low, _mm_mul_pd(weight, _mm_cvtps_pd(c)));
      high = _mm_add_pd(high, _mm_mul_pd(weight, _mm_cvtps_pd(_mm_movehl_ps(c, c))));
   }
   _mm_storeu_pd(sum, low);
   _mm_storeu_pd(sum + 2, high);
#else
   for (uint32_t k = 0; k < 4; k++) {
      const double weight = footprint_weight(k, 2, frac);
      uint32_t word;
      memcpy(&word, host[k], 4);
      for (uint32_t ch = 0; ch < 4; ch++)
         sum[ch] += weight * (double)std::bit_cast<float>(f.table[ch][word >> f.shift[ch] & 0xff]);
   }
#endif
   sums_out(sum, out);
   return true;
}

#if defined(__SSE2__)
// The footprints of four lanes (their coordinates' dwords at u and v) as linear_lane makes them,
// two lanes to a register: each lane's first column and row (the texel offsets added) into x0
// and y0, the weights' fractions into fx and fy.
[[gnu::always_inline]] inline void footprints4(const lane_axes &axes, const uint8_t *u, const uint8_t *v,
                                               int32_t *x0, int32_t *y0, double *fx, double *fy)
{
   const __m128d limit = _mm_set1_pd(COORD_LIMIT), low = _mm_set1_pd(-COORD_LIMIT), half = _mm_set1_pd(0.5),
                 one = _mm_set1_pd(1.0);
   // texel_coord less a half, its floor (through a 32-bit integer, as floor_int and floor_of
   // make it below 2^31) and fraction.
   const auto axis = [&](const uint8_t *c, double size, int32_t offset, int32_t *first, double *frac) {
      const __m128 f = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)c));
      const __m128d scale = _mm_set1_pd(size);
      __m128i firsts[2];
      for (uint32_t h = 0; h < 2; h++) {
         __m128d t = _mm_cvtps_pd(h ? _mm_movehl_ps(f, f) : f);
         if (!axes.texels)
            t = _mm_mul_pd(t, scale);
         t = _mm_andnot_pd(_mm_cmpunord_pd(t, t), t);
         t = _mm_min_pd(_mm_max_pd(t, low), limit);
         const __m128d at = _mm_sub_pd(t, half);
         const __m128i whole = _mm_cvttpd_epi32(at);
         const __m128d truncated = _mm_cvtepi32_pd(whole), above = _mm_cmpgt_pd(truncated, at);
         _mm_storeu_pd(frac + 2 * h, _mm_sub_pd(at, _mm_sub_pd(truncated, _mm_and_pd(above, one))));
         // (The comparisons' low dwords: -1 where the truncation lies above.)
         firsts[h] = _mm_add_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
      }
      const __m128i all = _mm_unpacklo_epi64(firsts[0], firsts[1]);
      _mm_storeu_si128((__m128i *)first, _mm_add_epi32(all, _mm_set1_epi32(offset)));
   };
   axis(u, axes.wf, axes.du, x0, fx);
   axis(v, axes.hf, axes.dv, y0, fy);
}

// The nearest texels of four lanes (their coordinates' dwords at u and v) as lane_axes::texel
// finds them before the address modes, two lanes to a register: each lane's column and row (the
// texel offsets added) into x and y.
[[gnu::always_inline]] inline void texels4(const lane_axes &axes, const uint8_t *u, const uint8_t *v, int32_t *x,
                                           int32_t *y)
{
   const __m128d limit = _mm_set1_pd(COORD_LIMIT), low = _mm_set1_pd(-COORD_LIMIT);
   // texel_index: texel_coord's floor through a 32-bit integer.
   const auto axis = [&](const uint8_t *c, double size, int32_t offset, int32_t *index) {
      const __m128 f = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)c));
      const __m128d scale = _mm_set1_pd(size);
      __m128i indices[2];
      for (uint32_t h = 0; h < 2; h++) {
         __m128d t = _mm_cvtps_pd(h ? _mm_movehl_ps(f, f) : f);
         if (!axes.texels)
            t = _mm_mul_pd(t, scale);
         t = _mm_andnot_pd(_mm_cmpunord_pd(t, t), t);
         t = _mm_min_pd(_mm_max_pd(t, low), limit);
         const __m128i whole = _mm_cvttpd_epi32(t);
         const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(whole), t);
         indices[h] = _mm_add_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
      }
      const __m128i all = _mm_unpacklo_epi64(indices[0], indices[1]);
      _mm_storeu_si128((__m128i *)index, _mm_add_epi32(all, _mm_set1_epi32(offset)));
   };
   axis(u, axes.wf, axes.du, x);
   axis(v, axes.hf, axes.dv, y);
}

// The nearest filter of a message's lanes in bulk into the response's registers (every lane of
// `simd` enabled, the channel selects changing nothing, the first lane's slice placed linear or
// tiled in host memory): every lane's texel four lanes at a time, its place and value lane by lane
// as direct_level_lanes finds them (the border colour outside the level, a texel of the slice
// placed from the host memory, any other through direct_texel), each channel's lanes landing in
// its registers after every lane is read (the response may lie over the coordinates), those
// before the lane that failed where one does.
template <bool unorm8x4>
bool nearest_lanes_bulk(sampling &g, const direct_lanes_in &in, uint8_t *response)
{
   const uint32_t simd = in.simd, slice = in.slice[in.first];
   const lane_axes axes(g);
   const linear_level level(g);
   const bool linear = g.placed_linear32;
   alignas(16) int32_t x[16], y[16];
   for (uint32_t l = 0; l < simd; l += 4)
      texels4(axes, in.u + 4 * l, in.v + 4 * l, x + l, y + l);
   const texel_reader &r = g.reader;
   alignas(16) uint32_t channels[4][16];
   uint32_t end = simd;
   bool ok = true;
   for (uint32_t l = 0; l < simd; l++) {
      const int32_t tx = axes.column(x[l]), ty = axes.row(y[l]);
      qsf_color_value v;
      const uint8_t *host = nullptr;
      if (tx < 0 || ty < 0) {
         v = g.border;
      } else {
         if (in.slice[l] == slice) {
            if (linear) {
               host = level.at((uint32_t)tx, (uint32_t)ty);
            } else {
               // (A lane of another slice before this one placed that slice.)
               direct_place(g, slice);
               host = tiled_host(g, column_part(g, (uint32_t)tx), row_part(g, (uint32_t)ty));
            }
         }
         if (host && unorm8x4) {
            uint32_t word;
            memcpy(&word, host, 4);
            v = texel_read_unorm8x4(r, word);
         } else if (host) {
            uint32_t words[4] = {};
            direct_words(g, host, words);
            v = texel_read(r, words);
         } else if (!direct_texel(g, (uint32_t)tx, (uint32_t)ty, in.slice[l], &v)) {
            end = l;
            ok = false;
            break;
         }
      }
      for (uint32_t ch = 0; ch < 4; ch++)
         channels[ch][l] = v.u32[ch];
   }
   for (uint32_t ch = 0; ch < 4; ch++)
      memcpy(response + 4 * simd * ch, channels[ch], 4 * end);
   return ok;
}

// The channels of the footprints' texels of a message's lanes (channel ch of texel k of lane l
// at v[ch][k][l]) and their weights' fractions (lane l's at fx[l] and fy[l]).
struct lane_footprints {
   alignas(32) float v[4][4][16];
   alignas(32) double fx[16], fy[16];
};

// The filtered channels of `simd` lanes of such footprints into out[lane], as linear_lane and
// direct_linear make them: each texel's weight the product of its fractions (or one less them),
// in double precision, and each channel's sum of the products of the weights and the channels
// in the order of the texels from 0, the sums as the filtered channels (a NaN as the one quiet
// NaN). Four lanes at a time: two to a register on the baseline's vectors, the four in one on
// AVX2's (chosen once: its products and sums are the same operations).
// Four lanes' filtered channels as their values into out[lane] to out[lane + 3], or where `channels` is
// given as each channel's lanes at channels[channel] (four from `lane`).
[[gnu::always_inline]] inline void lanes_out(__m128 channel[4], qsf_color_value *out, float (*channels)[16],
                                             uint32_t lane)
{
   for (uint32_t ch = 0; ch < 4; ch++) {
      const __m128 nan = _mm_cmpunord_ps(channel[ch], channel[ch]);
      channel[ch] = _mm_or_ps(_mm_andnot_ps(nan, channel[ch]),
                              _mm_and_ps(nan, _mm_castsi128_ps(_mm_set1_epi32(0x7fc00000))));
   }
   if (channels) {
      for (uint32_t ch = 0; ch < 4; ch++)
         _mm_store_ps(channels[ch] + lane, channel[ch]);
      return;
   }
   _MM_TRANSPOSE4_PS(channel[0], channel[1], channel[2], channel[3]);
   for (uint32_t i = 0; i < 4; i++)
      memcpy(&out[lane + i], &channel[i], 16);
}

void weigh_lanes_sse2(const lane_footprints &p, uint32_t simd, qsf_color_value *out, float (*channels)[16])
{
   const __m128d one = _mm_set1_pd(1.0);
   for (uint32_t l = 0; l < simd; l += 4) {
      __m128d weight[2][4];
      for (uint32_t h = 0; h < 2; h++) {
         const __m128d x1 = _mm_load_pd(p.fx + l + 2 * h), y1 = _mm_load_pd(p.fy + l + 2 * h);
         const __m128d x0 = _mm_sub_pd(one, x1), y0 = _mm_sub_pd(one, y1);
         weight[h][0] = _mm_mul_pd(x0, y0);
         weight[h][1] = _mm_mul_pd(x1, y0);
         weight[h][2] = _mm_mul_pd(x0, y1);
         weight[h][3] = _mm_mul_pd(x1, y1);
      }
      __m128 channel[4];
      for (uint32_t ch = 0; ch < 4; ch++) {
         __m128 halves[2];
         for (uint32_t h = 0; h < 2; h++) {
            __m128d sum = _mm_setzero_pd();
            for (uint32_t k = 0; k < 4; k++) {
               const __m128 v = _mm_load_ps(p.v[ch][k] + l);
               sum = _mm_add_pd(sum, _mm_mul_pd(weight[h][k], _mm_cvtps_pd(h ? _mm_movehl_ps(v, v) : v)));
            }
            halves[h] = _mm_cvtpd_ps(sum);
         }
         channel[ch] = _mm_movelh_ps(halves[0], halves[1]);
      }
      lanes_out(channel, out, channels, l);
   }
}

// (Without fused multiply-adds: the products round before they are added, as above.)
[[gnu::target("avx2")]] void weigh_lanes_avx2(const lane_footprints &p, uint32_t simd, qsf_color_value *out,
                                              float (*channels)[16])
{
   const __m256d one = _mm256_set1_pd(1.0);
   for (uint32_t l = 0; l < simd; l += 4) {
      const __m256d x1 = _mm256_load_pd(p.fx + l), y1 = _mm256_load_pd(p.fy + l);
      const __m256d x0 = _mm256_sub_pd(one, x1), y0 = _mm256_sub_pd(one, y1);
      const __m256d weight[4] = {_mm256_mul_pd(x0, y0), _mm256_mul_pd(x1, y0), _mm256_mul_pd(x0, y1),
                                 _mm256_mul_pd(x1, y1)};
      __m128 channel[4];
      for (uint32_t ch = 0; ch < 4; ch++) {
         __m256d sum = _mm256_setzero_pd();
         for (uint32_t k = 0; k < 4; k++)
            sum = _mm256_add_pd(sum, _mm256_mul_pd(weight[k], _mm256_cvtps_pd(_mm_load_ps(p.v[ch][k] + l))));
         channel[ch] = _mm256_cvtpd_ps(sum);
      }
      lanes_out(channel, out, channels, l);
   }
}

// Whether the lanes in bulk are weighed on AVX2's vectors: where the host has them, unless a test
// asks for the baseline's.
bool weighs_wide(sampler_lanes lanes)
{
   static const bool avx2 = __builtin_cpu_supports("avx2");
   return avx2 && lanes == sampler_lanes::widest;
}

// The shadow comparisons of a message's lanes in bulk into the response's registers (every lane
// of `simd` enabled, the channel selects changing nothing, the first lane's slice placed linear
// or tiled in host memory): each lane's footprint (linear) or texel (nearest) four lanes at a
// time, its texels placed lane by lane (the border colour outside the level), each texel's red
// channel compared with the lane's reference as compared_texel compares it, and the comparisons
// (their red, green and blue, alpha 1) weighed and summed four lanes at a time as filter_with
// sums them; a lane with a texel past the host memory placed or of another slice through
// filter_level. The channels land in their registers after every lane is read, those before
// the lane that failed where one does.
bool compare_lanes_bulk(sampling &g, const direct_lanes_in &in, uint32_t filter, sampler_lanes lanes,
                        uint8_t *response)
{
   const uint32_t simd = in.simd, slice = in.slice[in.first];
   const linear_facts f(g, slice);
   const bool linear = filter != 0;
   alignas(16) int32_t x0[16], y0[16];
   lane_footprints p;
   for (uint32_t l = 0; l < simd; l += 4) {
      if (linear)
         footprints4(f.axes, in.u + 4 * l, in.v + 4 * l, x0 + l, y0 + l, p.fx + l, p.fy + l);
      else
         texels4(f.axes, in.u + 4 * l, in.v + 4 * l, x0 + l, y0 + l);
   }
   const texel_reader &r = g.reader;
   const uint32_t texels = linear ? 4 : 1;
   alignas(16) float channels[4][16];
   uint32_t left = 0;
   for (uint32_t l = 0; l < simd; l++) {
      const float ref = reference(g, direct_lanes_in::dword(in.ref, l));
      bool here = in.slice[l] == slice;
      float result[4];
      for (uint32_t k = 0; here && k < texels; k++) {
         const int32_t tx = f.axes.column(x0[l] + (int32_t)(k & 1)), ty = f.axes.row(y0[l] + (int32_t)(k >> 1));
         float red;
         if (tx < 0 || ty < 0) {
            red = g.border.f32[0];
         } else {
            const uint8_t *host;
            if (f.tiled) {
               // (A lane of another slice before this one placed that slice.)
               direct_place(g, slice);
               host = tiled_host(g, column_part(g, (uint32_t)tx), row_part(g, (uint32_t)ty));
            } else {
               host = f.level.at((uint32_t)tx, (uint32_t)ty);
            }
            if (!host) {
               here = false;
               break;
            }
            uint32_t words[4] = {};
            direct_words(g, host, words);
            red = texel_read(r, words).f32[0];
         }
         result[k] = compare(g, ref, red);
      }
      if (!here) {
         left |= 1u << l;
         for (uint32_t k = 0; k < 4; k++)
            result[k] = 0;
      }
      if (!linear) {
         for (uint32_t ch = 0; ch < 3; ch++)
            channels[ch][l] = result[0];
         channels[3][l] = 1.0f;
         continue;
      }
      for (uint32_t k = 0; k < 4; k++) {
         for (uint32_t ch = 0; ch < 3; ch++)
            p.v[ch][k][l] = result[k];
         p.v[3][k][l] = 1.0f;
      }
   }
   if (linear) {
      if (weighs_wide(lanes))
         weigh_lanes_avx2(p, simd, nullptr, channels);
      else
         weigh_lanes_sse2(p, simd, nullptr, channels);
   }
   uint32_t end = simd;
   bool ok = true;
   for (uint32_t l = 0; l < simd; l++) {
      if (!(left >> l & 1))
         continue;
      lookup q;
      q.c[0] = in.fu(l);
      q.c[1] = in.fv(l);
      q.layer = in.slice[l] - g.s.min_array_element;
      q.compare = true;
      q.ref = direct_lanes_in::dword(in.ref, l);
      qsf_color_value v;
      if (!filter_level(g, q, filter, &v)) {
         end = l;
         ok = false;
         break;
      }
      for (uint32_t ch = 0; ch < 4; ch++)
         channels[ch][l] = v.f32[ch];
   }
   for (uint32_t ch = 0; ch < 4; ch++)
      memcpy(response + 4 * simd * ch, channels[ch], 4 * end);
   return ok;
}

// linear_lanes sixteen (or eight) lanes at a time: every lane's footprint four lanes at a time,
// its texels' places one lane at a time (the parts of a tiled level's columns and rows kept),
// their channels decoded (four 8-bit normalised ones of a dword four lanes at a time, by the
// table or the bytes divided where the table's values are those; other formats' texels by the
// reader, one at a time, as direct_linear reads them) and weighed and summed four lanes at a
// time as linear_lane and direct_linear do; the lanes this leaves (disabled, of another slice,
// or whose footprint reaches the border or past the host memory placed) through linear_lane
// after the others.
// The channels of the footprints' texels of four 8-bit normalised channels a dword (texel k of
// lane l at words[k][l]) into p.v: each channel's byte divided by 255 in single precision
// (unorm8_scale4) where the table's values are those and it is not sRGB, else its table's
// value; four lanes at a time on the baseline's vectors, eight on AVX2's (the table's values
// gathered).
void unorm8_channels_sse2(const texel_reader &r, const linear_facts &f, const uint32_t (*words)[16], uint32_t simd,
                          lane_footprints &p)
{
   const __m128i byte = _mm_set1_epi32(0xff);
   for (uint32_t ch = 0; ch < 4; ch++) {
      const bool divides = r.unorm8_divides && !r.slots[ch].srgb;
      const __m128i shift = _mm_cvtsi32_si128((int)f.shift[ch]);
      for (uint32_t k = 0; k < 4; k++)
         for (uint32_t l = 0; l < simd; l += 4) {
            const __m128i w = _mm_load_si128((const __m128i *)(words[k] + l));
            const __m128i bytes = _mm_and_si128(_mm_srl_epi32(w, shift), byte);
            if (divides) {
               _mm_store_ps(p.v[ch][k] + l, unorm8_scale4(bytes));
               continue;
            }
            alignas(16) uint32_t b[4];
            _mm_store_si128((__m128i *)b, bytes);
            for (uint32_t i = 0; i < 4; i++)
               memcpy(&p.v[ch][k][l + i], &f.table[ch][b[i]], 4);
         }
   }
}

[[gnu::target("avx2")]] void unorm8_channels_avx2(const texel_reader &r, const linear_facts &f,
                                                  const uint32_t (*words)[16], uint32_t simd, lane_footprints &p)
{
   const __m256i byte = _mm256_set1_epi32(0xff);
   // (unorm8_scale4's products and sum, eight lanes at a time.)
   const __m256 high = _mm256_set1_ps(0x1.01p-8f), low = _mm256_set1_ps(0x1.010102p-24f);
   for (uint32_t ch = 0; ch < 4; ch++) {
      const bool divides = r.unorm8_divides && !r.slots[ch].srgb;
      const __m128i shift = _mm_cvtsi32_si128((int)f.shift[ch]);
      const int *table = (const int *)f.table[ch];
      for (uint32_t k = 0; k < 4; k++)
         for (uint32_t l = 0; l < simd; l += 8) {
            const __m256i w = _mm256_loadu_si256((const __m256i *)(words[k] + l));
            const __m256i bytes = _mm256_and_si256(_mm256_srl_epi32(w, shift), byte);
            __m256 v;
            if (divides) {
               const __m256 x = _mm256_cvtepi32_ps(bytes);
               v = _mm256_add_ps(_mm256_mul_ps(x, high), _mm256_mul_ps(x, low));
            } else {
               v = _mm256_castsi256_ps(_mm256_i32gather_epi32(table, bytes, 4));
            }
            _mm256_storeu_ps(p.v[ch][k] + l, v);
         }
   }
}

// Where `response` is given (every lane of `simd` enabled, the channel selects changing nothing)
// each channel's lanes land in its registers there instead, after every lane is read (the
// response may lie over the coordinates), those before the lane that failed where one does.
template <bool unorm8x4>
bool linear_lanes_bulk(sampling &g, const direct_lanes_in &in, const linear_facts &f, sampler_lanes lanes,
                       qsf_color_value *out, uint8_t *response, uint32_t *failed)
{
   const uint32_t simd = in.simd;
   alignas(16) int32_t x0[16], y0[16];
   lane_footprints p;
   for (uint32_t l = 0; l < simd; l += 4)
      footprints4(f.axes, in.u + 4 * l, in.v + 4 * l, x0 + l, y0 + l, p.fx + l, p.fy + l);
   // Each lane's four texels' dwords (texel k of lane l at words[k][l]); 0 for a lane left.
   // Each lane's four texels' dwords (texel k of lane l at words[k][l]), or for other formats
   // their channels (channel ch of texel k of lane l at p.v[ch][k][l]); 0 for a lane left.
   // (A lane whose footprint is the last one read takes its texels: the neighbouring lanes of a
   // magnified level share theirs.)
   alignas(16) uint32_t words[4][16];
   const texel_reader &r = g.reader;
   const auto clear = [&](uint32_t l) {
      for (uint32_t k = 0; k < 4; k++) {
         words[k][l] = 0;
         if (!unorm8x4)
            for (uint32_t ch = 0; ch < 4; ch++)
               p.v[ch][k][l] = 0;
      }
   };
   uint32_t left = 0, last = UINT32_MAX;
   for (uint32_t l = 0; l < simd; l++) {
      const uint8_t *host[4];
      if (!(in.mask >> l & 1) || in.slice[l] != f.slice) {
         left |= (in.mask >> l & 1) << l;
         clear(l);
         continue;
      }
      if (last != UINT32_MAX && x0[l] == x0[last] && y0[l] == y0[last]) {
         for (uint32_t k = 0; k < 4; k++) {
            if (unorm8x4)
               words[k][l] = words[k][last];
            else
               for (uint32_t ch = 0; ch < 4; ch++)
                  p.v[ch][k][l] = p.v[ch][k][last];
         }
         continue;
      }
      if (!footprint_hosts(g, f, x0[l], y0[l], host)) {
         left |= 1u << l;
         clear(l);
         continue;
      }
      for (uint32_t k = 0; k < 4; k++) {
         if (unorm8x4) {
            memcpy(&words[k][l], host[k], 4);
            continue;
         }
         uint32_t texel[4] = {};
         direct_words(g, host[k], texel);
         const qsf_color_value v = texel_read(r, texel);
         for (uint32_t ch = 0; ch < 4; ch++)
            p.v[ch][k][l] = v.f32[ch];
      }
      last = l;
   }
   if (unorm8x4) {
      if (weighs_wide(lanes))
         unorm8_channels_avx2(r, f, words, simd, p);
      else
         unorm8_channels_sse2(r, f, words, simd, p);
   }
   alignas(16) float channels[4][16];
   float(*const to)[16] = response ? channels : nullptr;
   if (weighs_wide(lanes))
      weigh_lanes_avx2(p, simd, out, to);
   else
      weigh_lanes_sse2(p, simd, out, to);
   uint32_t end = simd;
   bool ok = true;
   for (uint32_t l = in.first; l < simd; l++) {
      if (!(left >> l & 1))
         continue;
      qsf_color_value v;
      if (!linear_lane(g, in, f, l, response ? &v : &out[l])) {
         *failed = end = l;
         ok = false;
         break;
      }
      if (response)
         for (uint32_t ch = 0; ch < 4; ch++)
            channels[ch][l] = v.f32[ch];
   }
   if (response)
      for (uint32_t ch = 0; ch < 4; ch++)
         memcpy(response + 4 * simd * ch, channels[ch], 4 * end);
   return ok;
}
#endif

// The linear filter of such lanes: where the first lane's slice is a linear or tiled level in
// host memory of four 8-bit normalised channels a dword, a lane of that slice whose four texels
// lie in the level (none the border) has its footprint, its texels' places and their weighed
// sums made here, as direct_linear makes them, with what the level, the state and the format
// decide taken once (sixteen lanes at a time where the lanes are taken in bulk); every other lane
// through direct_linear.
bool linear_lanes(sampling &g, const direct_lanes_in &in, qsf_color_value *out, uint32_t *failed)
{
   direct_place(g, in.slice[in.first]);
   const linear_facts f(g, in.slice[in.first]);
#if defined(__SSE2__)
   const sampler_lanes lanes = lanes_taken.load(std::memory_order_relaxed);
   if (f.placed && (in.simd == 8 || in.simd == 16) && lanes != sampler_lanes::one_at_a_time &&
       g.format_supported && g.bytes <= 16)
      return f.fast ? linear_lanes_bulk<true>(g, in, f, lanes, out, nullptr, failed)
                    : linear_lanes_bulk<false>(g, in, f, lanes, out, nullptr, failed);
#endif
   for (uint32_t l = in.first; l < in.simd; l++)
      if ((in.mask >> l & 1) && !linear_lane(g, in, f, l, &out[l])) {
         *failed = l;
         return false;
      }
   return true;
}

} // namespace

bool direct_lanes_respond(sampling &g, const direct_lanes_in &in, uint32_t filter, uint8_t *response, bool *ok)
{
#if defined(__SSE2__)
   const uint32_t all = in.simd == 16 ? 0xffff : 0xff;
   if (!g.identity_selects || (in.simd != 8 && in.simd != 16) || (in.mask & all) != all)
      return false;
   direct_place(g, in.slice[in.first]);
   const linear_facts f(g, in.slice[in.first]);
   const sampler_lanes lanes = lanes_taken.load(std::memory_order_relaxed);
   if (!f.placed || lanes == sampler_lanes::one_at_a_time || !g.format_supported || g.bytes > 16)
      return false;
   if (in.ref) {
      *ok = compare_lanes_bulk(g, in, g.integer ? 0 : filter, lanes, response);
      return true;
   }
   if (filter == 0 || g.integer) {
      *ok = g.unorm8x4 ? nearest_lanes_bulk<true>(g, in, response) : nearest_lanes_bulk<false>(g, in, response);
      return true;
   }
   uint32_t failed = in.simd;
   *ok = f.fast ? linear_lanes_bulk<true>(g, in, f, lanes, nullptr, response, &failed)
                : linear_lanes_bulk<false>(g, in, f, lanes, nullptr, response, &failed);
   return true;
#else
   (void)g, (void)in, (void)filter, (void)response, (void)ok;
   return false;
#endif
}


bool direct_level_lanes(sampling &g, const direct_lanes_in &in, uint32_t filter, qsf_color_value *out,
                        uint32_t *failed)
{
   if (filter != 0 && !g.integer)
      return linear_lanes(g, in, out, failed);
   // The nearest texel: every lane's texel after the address modes first (-1 for the border),
   // then its value.
   const uint32_t first = in.first;
   const lane_axes axes(g);
   int32_t tx[16], ty[16];
   for (uint32_t l = 0; l < in.simd; l++)
      axes.texel(in.fu(l), in.fv(l), &tx[l], &ty[l]);
   // The first lane's slice placed: where it is a linear level in host memory, the texels of
   // the lanes reading that slice are addressed here and decoded (four 8-bit normalised
   // channels from the table at once), as direct_texel would.
   const uint32_t slice = in.slice[first];
   direct_place(g, slice);
   const bool linear = g.placed_linear32, unorm8x4 = g.unorm8x4;
   const linear_level level(g);
   const texel_reader &r = g.reader;
   for (uint32_t l = first; l < in.simd; l++) {
      if (!(in.mask >> l & 1))
         continue;
      qsf_color_value v;
      if (tx[l] < 0 || ty[l] < 0) {
         v = g.border;
      } else if (linear && in.slice[l] == slice) {
         const uint8_t *at = level.at((uint32_t)tx[l], (uint32_t)ty[l]);
         if (unorm8x4) {
            uint32_t word;
            memcpy(&word, at, 4);
            v = texel_read_unorm8x4(r, word);
         } else {
            uint32_t words[4] = {};
            direct_words(g, at, words);
            v = texel_read(r, words);
         }
      } else if (!direct_texel(g, (uint32_t)tx[l], (uint32_t)ty[l], in.slice[l], &v)) {
         *failed = l;
         return false;
      }
      out[l] = v;
   }
   return true;
}

namespace {

#if defined(__SSE2__)
// The loop of nearest_places16 for extents that are powers of two or not, and rows of a pitch
// below 2^15 or not.
template <bool dwords, bool powers, bool short_rows>
[[gnu::always_inline]] inline bool places16_as(const sampling &g, const linear_level &level, const uint8_t *u,
                                               const uint8_t *v, uint32_t *x, uint32_t *y, uint32_t *at)
{
   // Four lanes' comparisons, products, truncations and places at a time. A coordinate lies in
   // [0, 1) where its bits as a signed integer lie below one's and its sign is clear: the sign
   // bits of the coordinates and of their comparisons with the bits below one's gather those
   // that do not.
   __m128i outside = _mm_setzero_si128();
   const __m128i below_one = _mm_set1_epi32(0x3f7fffff);
   const __m128i pitch = _mm_set1_epi32((int)level.pitch), origin = _mm_set1_epi32((int)level.first);
   // An extent that is a power of two scales a coordinate exactly in single precision too: the
   // product and its truncation are then the double's.
   const auto index = [](__m128 c, uint32_t size) {
      if (powers)
         return _mm_cvttps_epi32(_mm_mul_ps(c, _mm_set1_ps((float)size)));
      const __m128d d = _mm_set1_pd((float)size);
      const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(c), d));
      const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), d));
      return _mm_unpacklo_epi64(lo, hi);
   };
   for (uint32_t l = 0; l < 16; l += 4) {
      const __m128i bu = _mm_loadu_si128((const __m128i *)(u + 4 * l)), bv = _mm_loadu_si128((const __m128i *)(v + 4 * l));
      outside = _mm_or_si128(outside, _mm_or_si128(_mm_or_si128(bu, bv), _mm_or_si128(_mm_cmpgt_epi32(bu, below_one),
                                                                                      _mm_cmpgt_epi32(bv, below_one))));
      const __m128i tx = index(_mm_castsi128_ps(bu), g.width), ty = index(_mm_castsi128_ps(bv), g.height);
      if (!dwords) {
         _mm_store_si128((__m128i *)(x + l), tx);
         _mm_store_si128((__m128i *)(y + l), ty);
         continue;
      }
      // y pitch + 4 x + first, in 32 bits as linear_level::at makes it; rows and a pitch below
      // 2^15 in one multiply of 16-bit halves (a lane outside the level has its place, unused,
      // made of its low half).
      __m128i rows;
      if (short_rows) {
         rows = _mm_madd_epi16(ty, pitch);
      } else {
         const __m128i even = _mm_mul_epu32(ty, pitch), odd = _mm_mul_epu32(_mm_srli_epi64(ty, 32), pitch);
         rows = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
      }
      _mm_store_si128((__m128i *)(at + l), _mm_add_epi32(_mm_add_epi32(rows, _mm_slli_epi32(tx, 2)), origin));
   }
   return !_mm_movemask_ps(_mm_castsi128_ps(outside));
}

// Where sixteen lanes' coordinates (u and v the coordinates' dwords, lane l's at 4 l) lie within
// [0, 1) (a negative zero taken as outside), their nearest texels of the placed linear level:
// each lane's offset from the level's host memory into at[lane] where its texels are dwords,
// else its column and row into x[lane] and y[lane]; false where any lane's coordinates do not
// lie there. A lane's texel is the one its coordinates' products with the level's extent lie in
// (those products are exact in doubles and lie inside the level, so that the index, its floor
// and the address modes give that texel there).
template <bool dwords>
[[gnu::always_inline]] inline bool nearest_places16(const sampling &g, const linear_level &level, const uint8_t *u,
                                                    const uint8_t *v, uint32_t *x, uint32_t *y, uint32_t *at)
{
   const bool powers = !(g.width & (g.width - 1)) && !(g.height & (g.height - 1));
   if (dwords && level.pitch < 0x8000 && g.height <= 0x8000)
      return powers ? places16_as<dwords, true, true>(g, level, u, v, x, y, at)
                    : places16_as<dwords, false, true>(g, level, u, v, x, y, at);
   return powers ? places16_as<dwords, true, false>(g, level, u, v, x, y, at)
                 : places16_as<dwords, false, false>(g, level, u, v, x, y, at);
}
#endif

} // namespace

bool nearest_words16(const sampling &g, const uint8_t *u, const uint8_t *v, uint32_t *words)
{
   const linear_level level(g);
#if defined(__SSE2__)
   alignas(16) uint32_t x[16], y[16], at[16];
   if (level.bytes == 4) {
      if (!nearest_places16<true>(g, level, u, v, x, y, at))
         return false;
      for (uint32_t l = 0; l < 16; l++)
         memcpy(&words[l], level.host + at[l], 4);
      return true;
   }
   if (!nearest_places16<false>(g, level, u, v, x, y, at))
      return false;
   for (uint32_t l = 0; l < 16; l++)
      memcpy(&words[l], level.at(x[l], y[l]), 4);
   return true;
#else
   const double wf = (float)g.width, hf = (float)g.height;
   bool inside = true;
   for (uint32_t l = 0; l < 16; l++) {
      const float fu = direct_lanes_in::dword(u, l), fv = direct_lanes_in::dword(v, l);
      inside &= (fu >= 0.0f) & (fu < 1.0f) & (fv >= 0.0f) & (fv < 1.0f);
   }
   if (!inside)
      return false;
   for (uint32_t l = 0; l < 16; l++) {
      const uint32_t x = (uint32_t)(int32_t)((double)direct_lanes_in::dword(u, l) * wf);
      const uint32_t y = (uint32_t)(int32_t)((double)direct_lanes_in::dword(v, l) * hf);
      memcpy(&words[l], level.at(x, y), 4);
   }
   return true;
#endif
}

bool nearest_unorm8_16(const sampling &g, const uint8_t *u, const uint8_t *v, uint8_t *response)
{
#if defined(__SSE2__)
   const linear_level level(g);
   __m128i shift[4];
   uint32_t count;
   alignas(16) uint32_t at[16];
   if (level.bytes != 4 || !unorm8_shifts(g.reader, 0, shift, &count) ||
       !nearest_places16<true>(g, level, u, v, nullptr, nullptr, at))
      return false;
   // Every lane's texel is read before any response lands: the response may lie over the
   // coordinates, and the sixteen reads issued together overlap where four lanes' reads, each
   // four after the last four's conversions and stores, did not (a quarter less time in this
   // function on i386).
   __m128i words[4];
   for (uint32_t l = 0; l < 16; l += 4) {
      uint32_t w[4];
      for (uint32_t k = 0; k < 4; k++)
         memcpy(&w[k], level.host + at[l + k], 4);
      words[l / 4] = _mm_loadu_si128((const __m128i *)w);
   }
   for (uint32_t l = 0; l < 16; l += 4)
      unorm8_divide4(words[l / 4], shift, 4, 16, response + 4 * l);
   return true;
#else
   (void)g, (void)u, (void)v, (void)response;
   return false;
#endif
}

bool direct_nearest_unorm8_16(sampling &g, const direct_lanes_in &in, uint8_t *response)
{
   if (!g.unorm8x4 || in.simd != 16 || (in.mask & 0xffff) != 0xffff || !in.one_slice || g.st.non_normalized ||
       g.offset[0] || g.offset[1])
      return false;
   direct_place(g, in.slice[in.first]);
   return g.placed_linear32 && nearest_unorm8_16(g, in.u, in.v, response);
}

bool direct_nearest_words(sampling &g, const direct_lanes_in &in, uint32_t *words)
{
   const uint32_t first = in.first, slice = in.slice[first];
   if (!g.unorm8x4)
      return false;
   direct_place(g, slice);
   if (!g.placed_linear32)
      return false;
   const lane_axes axes(g);
   const linear_level level(g);
   // Sixteen lanes of one slice, all enabled, their coordinates normalised, without offsets.
   if (in.simd == 16 && (in.mask & 0xffff) == 0xffff && in.one_slice && !axes.texels && !axes.du && !axes.dv &&
       nearest_words16(g, in.u, in.v, words))
      return true;
   const uint8_t *at[16];
   for (uint32_t l = first; l < in.simd; l++) {
      if (!(in.mask >> l & 1))
         continue;
      int32_t tx, ty;
      axes.texel(in.fu(l), in.fv(l), &tx, &ty);
      if (tx < 0 || ty < 0 || in.slice[l] != slice)
         return false;
      at[l] = level.at((uint32_t)tx, (uint32_t)ty);
   }
   for (uint32_t l = first; l < in.simd; l++)
      if (in.mask >> l & 1)
         memcpy(&words[l], at[l], 4);
   return true;
}

bool filter_level(sampling &g, const lookup &q, uint32_t filter, qsf_color_value *out)
{
   if (g.direct && !q.compare) {
      const uint32_t slice = q.layer + g.s.min_array_element;
      if (filter != 0 && !g.integer)
         return direct_linear(g, q, slice, out);
      return filter_with(
         g, q, filter, 2,
         [&g, slice](int32_t x, int32_t y, int32_t, qsf_color_value *v) { return direct_at(g, x, y, slice, v); }, out);
   }
   return filter_with(
      g, q, filter, filtered_axes(g),
      [&g, &q](int32_t x, int32_t y, int32_t z, qsf_color_value *v) { return compared_texel(g, q, q.face, x, y, z, v); },
      out);
}

bool gather_level(sampling &g, const lookup &q, qsf_color_value *out)
{
   int32_t first[3];
   double frac[3];
   footprint(g, q, filtered_axes(g), first, frac);
   // The footprint's texels in the order (i0, j1), (i1, j1), (i1, j0), (i0, j0).
   static const uint32_t corners[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
   for (uint32_t k = 0; k < 4; k++) {
      qsf_color_value v;
      if (!compared_texel(g, q, q.face, first[0] + corners[k][0], first[1] + corners[k][1], first[2], &v))
         return false;
      // The channel is the view's: the surface's channel selects come first.
      if (!q.compare)
         v = qsf_color_value_apply_swizzle(v, g.s.channel_selects, !g.integer);
      out->u32[k] = v.u32[q.compare ? 0 : g.gather_channel];
   }
   return true;
}

} // namespace ksim::eu

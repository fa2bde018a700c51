// Texel addressing and format conversion for the typed messages and the sampler. A texel of
// array layer a lies a * (array pitch rows) rows below layer 0; a tiled surface's address is the
// tile's start (qsf_tiling_split_offset_el) plus the bits of the place inside the tile, each from
// the coordinate bit the tiling's description names. X- and Y-tiled addresses then take the
// bit-6 swizzle the device's memory applies, when it reports one.
#include "korva/sim/eu/eu_surface.h"

#include <math.h>
#include <string.h>

#include "korva/qsf/qsf_color_pack.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_tiling.h"
#include "korva/sim/eu/eu_internal.h"

namespace ksim::eu {

namespace {

const qsf_channel_index kChannels[] = {QSF_CHANNEL_R, QSF_CHANNEL_G, QSF_CHANNEL_B, QSF_CHANNEL_A,
                                       QSF_CHANNEL_L, QSF_CHANNEL_I};

uint32_t bits_at(const uint32_t *words, uint32_t start, uint32_t bits)
{
   uint64_t v = words[start / 32];
   if (start % 32 + bits > 32)
      v |= (uint64_t)words[start / 32 + 1] << 32;
   v >>= start % 32;
   return bits >= 32 ? (uint32_t)v : (uint32_t)(v & ((1ull << bits) - 1));
}

// An unsigned small float of 5 exponent bits and `mantissa` bits.
float ufloat_value(uint32_t v, uint32_t mantissa)
{
   const uint32_t e = v >> mantissa, m = v & ((1u << mantissa) - 1);
   if (e == 31)
      return m ? NAN : INFINITY;
   if (e == 0)
      return ldexpf((float)m, -14 - (int)mantissa);
   return ldexpf(1.0f + (float)m / (float)(1u << mantissa), (int)e - 15);
}

// Red, green and blue of a shared-exponent word: nine-bit mantissas (bits 8:0, 17:9, 26:18)
// without a leading one, scaled by 2 to the five-bit exponent (31:27) less 15 and 9; alpha 1.
qsf_color_value shared_exponent_value(uint32_t w)
{
   const int scale = (int)(w >> 27) - 15 - 9;
   qsf_color_value v;
   for (uint32_t c = 0; c < 3; c++)
      v.f32[c] = ldexpf((float)(w >> (9 * c) & 511), scale);
   v.f32[3] = 1.0f;
   return v;
}

float srgb_to_linear(float x)
{
   return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f);
}

// One channel's value as a float or an integer word.
uint32_t channel_value(const qsf_channel_layout &c, uint32_t raw, bool srgb)
{
   const uint32_t b = c.bits;
   float f = 0;
   switch (c.type) {
   case QSF_CHAN_UNORM:
      f = b >= 32 ? (float)((double)raw / 4294967295.0) : (float)((double)raw / (double)((1ull << b) - 1));
      if (srgb)
         f = srgb_to_linear(f);
      break;
   case QSF_CHAN_SNORM: {
      const int32_t s = b >= 32 ? (int32_t)raw : (int32_t)(raw << (32 - b)) >> (32 - b);
      f = (float)((double)s / (double)((1ull << (b - 1)) - 1));
      f = f < -1.0f ? -1.0f : f;
      break;
   }
   case QSF_CHAN_SFLOAT:
      if (b == 32)
         return raw;
      f = f16_to_f32((uint16_t)raw);
      break;
   case QSF_CHAN_UFLOAT: f = ufloat_value(raw, b - 5); break;
   case QSF_CHAN_USCALED: f = (float)raw; break;
   case QSF_CHAN_SSCALED: f = (float)(b >= 32 ? (int32_t)raw : (int32_t)(raw << (32 - b)) >> (32 - b)); break;
   case QSF_CHAN_SINT: return b >= 32 ? raw : (uint32_t)((int32_t)(raw << (32 - b)) >> (32 - b));
   default: return raw; // UINT, RAW
   }
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

} // namespace

bool texel_format_supported(uint32_t format, std::string *why)
{
   if (!qsf_format_is_known(format)) {
      *why = "surface format " + std::to_string(format) + ", which is no format";
      return false;
   }
   // The shared-exponent format's nine-bit channels are mantissas of its one exponent.
   if (format == QSF_FORMAT_R9G9B9E5_SHAREDEXP)
      return true;
   const qsf_format_layout *f = qsf_format_get_layout(format);
   const char *name = qsf_format_get_short_name(format);
   if (f->txc != QSF_TXC_NONE || f->colorspace == QSF_COLORSPACE_YUV || f->block_w != 1 || f->block_h != 1 ||
       f->bpb % 8 || f->bpb > 128 || f->channels[QSF_CHANNEL_P].bits) {
      *why = std::string("surface format ") + name + ", whose texels korva-sim does not read or write";
      return false;
   }
   for (qsf_channel_index i : kChannels) {
      const qsf_channel_layout &c = f->channels[i];
      const bool small_float = c.type == QSF_CHAN_UFLOAT && (c.bits == 10 || c.bits == 11);
      const bool half = c.type == QSF_CHAN_SFLOAT && (c.bits == 16 || c.bits == 32);
      const bool other = c.type != QSF_CHAN_UFLOAT && c.type != QSF_CHAN_SFLOAT && c.type != QSF_CHAN_SFIXED;
      if (c.bits && (c.start_bit == QSF_CHANNEL_START_ANY || c.bits > 32 || !(small_float || half || other))) {
         *why = std::string("surface format ") + name + ", whose channels korva-sim does not read or write";
         return false;
      }
   }
   return true;
}

bool texel_format_is_integer(uint32_t format)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   for (qsf_channel_index i : kChannels) {
      const uint8_t t = f->channels[i].type;
      if (f->channels[i].bits && (t == QSF_CHAN_UINT || t == QSF_CHAN_SINT || t == QSF_CHAN_RAW))
         return true;
   }
   return false;
}

uint32_t texel_channel_bits(uint32_t format, bool *signed_integer)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   uint32_t bits = 0;
   *signed_integer = false;
   for (qsf_channel_index i : kChannels) {
      bits = f->channels[i].bits > bits ? f->channels[i].bits : bits;
      *signed_integer |= f->channels[i].bits && f->channels[i].type == QSF_CHAN_SINT;
   }
   return bits;
}

uint32_t texel_bytes(uint32_t format)
{
   return qsf_format_get_layout(format)->bpb / 8;
}

qsf_surf surface_layout(const ksim_eu_surface &s)
{
   static const qsf_tiling tilings[4] = {QSF_TILING_LINEAR, QSF_TILING_W, QSF_TILING_X, QSF_TILING_Y0};
   qsf_surf q = {};
   q.dim = s.type == 2 ? QSF_SURF_DIM_3D : s.type == 0 ? QSF_SURF_DIM_1D : QSF_SURF_DIM_2D;
   q.dim_layout = s.type == 2 && s.slabs_3d ? QSF_DIM_LAYOUT_3D_SLABS : QSF_DIM_LAYOUT_2D_SLICES;
   const bool interleaved = s.samples > 1 && s.interleaved;
   q.msaa_layout = s.samples <= 1 ? QSF_MSAA_LAYOUT_NONE : interleaved ? QSF_MSAA_LAYOUT_INTERLEAVED : QSF_MSAA_LAYOUT_ARRAY;
   q.tiling = tilings[s.tiling & 3];
   q.format = (qsf_format)s.format;
   // The state's alignments and array pitch count texels and rows of texels; the layout counts
   // elements, which are a compressed format's blocks.
   const qsf_format_layout *f = qsf_format_get_layout(s.format);
   const uint32_t bw = f->block_w ? f->block_w : 1, bh = f->block_h ? f->block_h : 1;
   q.image_align = {s.halign > bw ? s.halign / bw : 1, s.valign > bh ? s.valign / bh : 1, 1};
   // A cube map's layers are its cubes' faces.
   const uint32_t layers = s.type == 2 || !s.array ? 1 : (s.depth + 1) * (s.type == 3 ? 6 : 1);
   q.extent_sa = {s.width + 1, s.type == 0 ? 1 : s.height + 1, s.type == 2 ? s.depth + 1 : 1, layers * s.samples};
   if (interleaved) {
      // The grid of samples: the pixels' extent, rounded up to pairs, times a pixel's samples.
      uint32_t w, h;
      interleaved_extent(s.samples, &w, &h);
      q.extent_sa.w = (q.extent_sa.w + 1) / 2 * 2 * w;
      q.extent_sa.h = (q.extent_sa.h + 1) / 2 * 2 * h;
      q.extent_sa.a = layers;
   }
   q.levels = 15;
   q.miptail_first_level = 15; // these generations have no mip tails
   q.samples = s.samples;
   q.row_pitch_bytes = s.pitch + 1;
   q.array_pitch_rows = (uint32_t)(((uint64_t)s.array_pitch_rows + bh - 1) / bh);
   return q;
}

uint32_t level_size(uint32_t size_m1, uint32_t level)
{
   const uint64_t n = ((uint64_t)size_m1 + 1) >> (level > 31 ? 31 : level);
   return n ? (uint32_t)n : 1;
}

void interleaved_extent(uint32_t samples, uint32_t *w, uint32_t *h)
{
   const uint32_t n = samples >= 16 ? 4 : samples >= 8 ? 3 : samples >= 4 ? 2 : samples >= 2 ? 1 : 0;
   *w = 1u << ((n + 1) / 2);
   *h = 1u << (n / 2);
}

void interleaved_position(uint32_t samples, uint32_t x, uint32_t y, uint32_t n, uint32_t *sx, uint32_t *sy)
{
   uint32_t w, h;
   interleaved_extent(samples, &w, &h);
   // Within each 2x2 block of pixels a sample's bits pick the block's copy: bit 0 (and bit 2 at
   // 8 and 16 samples) across, bit 1 (and bit 3 at 16) down.
   const uint32_t across = (n & 1) | (w == 4 ? (n >> 2 & 1) << 1 : 0);
   const uint32_t down = (h >= 2 ? (n >> 1 & 1) : 0) | (h == 4 ? (n >> 3 & 1) << 1 : 0);
   *sx = (x & ~1u) * w + across * 2 + (x & 1);
   *sy = (y & ~1u) * h + down * 2 + (y & 1);
}

bool texel_layout_of(const ksim_eu_surface &s, uint32_t level, uint32_t slice, texel_layout *out)
{
   *out = texel_layout{};
   if (s.tiling > 3 || level > 14)
      return false;
   if (s.interleaved && s.samples > 1) {
      // Sample n of layer l lies in layer l's grid of samples.
      out->samples = s.samples;
      out->sample = slice % s.samples;
      slice /= s.samples;
   }
   const qsf_surf q = surface_layout(s);
   const uint32_t bpb = qsf_format_get_layout(s.format)->bpb;
   // The image's origin: the level's place, then the slice's (a depth slice of a 3D surface, an
   // array layer or sample of the others).
   const bool three_d = s.type == 2;
   const qsf_offset4d o = qsf_surf_image_offset_el(&q, level, three_d ? 0 : slice, three_d ? slice : 0);
   out->origin_x = o.x;
   out->origin_y = o.y;
   out->bytes = bpb / 8;
   out->pitch = s.pitch + 1;
   out->base = s.base;
   out->ok = true;
   if (q.tiling == QSF_TILING_LINEAR)
      return true;
   qsf_tile_info t;
   qsf_tiling_describe(q.tiling, QSF_SURF_DIM_2D, QSF_MSAA_LAYOUT_NONE, bpb, 1, &t);
   out->tiled = true;
   out->tile_w = t.logical_extent_el.w;
   out->tile_h = t.logical_extent_el.h;
   const auto shift = [](uint32_t n) { return n && !(n & (n - 1)) ? (uint32_t)__builtin_ctz(n) : 0; };
   out->tile_w_shift = shift(out->tile_w);
   out->tile_h_shift = shift(out->tile_h);
   // A row of tiles is the tile's height of rows; a tile along it takes its width in bytes (three
   // times it for formats of three channels, whose tile counts channels).
   out->tile_row_bytes = (uint64_t)t.phys_extent_B.h * out->pitch;
   out->tile_bytes = (uint64_t)t.phys_extent_B.h * t.phys_extent_B.w * (bpb / t.format_bpb);
   // Address bit n takes bit (b & 0xf) of coordinate (b >> 4) & 1, b the tiling's byte n.
   for (uint32_t n = 0; n < t.swizzle_bits; n++) {
      const uint8_t b = t.swizzle[n], coordinate = (b >> 4) & 1, bit = b & 0xf;
      texel_layout::bit_run *last = out->run_count ? &out->runs[out->run_count - 1] : nullptr;
      if (last && last->coordinate == coordinate && last->from + last->count == bit && last->to + last->count == n)
         last->count++;
      else
         out->runs[out->run_count++] = {coordinate, bit, (uint8_t)n, 1};
   }
   // The column's runs first (in their order, as the row's), so that each part reads its own.
   texel_layout::bit_run rows[16];
   uint32_t row_runs = 0;
   for (uint32_t i = 0; i < out->run_count; i++) {
      if (out->runs[i].coordinate)
         rows[row_runs++] = out->runs[i];
      else
         out->runs[out->column_runs++] = out->runs[i];
   }
   for (uint32_t i = 0; i < row_runs; i++)
      out->runs[out->column_runs + i] = rows[i];
   // The memory's bit-6 swizzle: bit 6 of the address flips with the parity of the address
   // bits the mode names (the surface's base is tile aligned, so they are the offset's).
   static const uint32_t swizzle_masks[8] = {0, 1u << 9, 3u << 9, 5u << 9, 7u << 9, 0, 1u << 9, 3u << 9};
   out->bit6 = q.tiling == QSF_TILING_X || q.tiling == QSF_TILING_Y0;
   out->swizzle_mask = swizzle_masks[s.bit6_swizzle & 7];
   return true;
}

uint64_t texel_layout_column(const texel_layout &l, uint32_t c)
{
   const uint32_t tile_x = l.tile_w_shift ? c >> l.tile_w_shift : c / l.tile_w;
   const uint32_t bytes = (c - tile_x * l.tile_w) * l.bytes; // within the tile row
   uint32_t inside = 0;
   for (uint32_t i = 0; i < l.column_runs; i++) {
      const texel_layout::bit_run &run = l.runs[i];
      inside |= (bytes >> run.from & ((1u << run.count) - 1)) << run.to;
   }
   return l.tile_bytes * tile_x + inside;
}

uint64_t texel_layout_row(const texel_layout &l, uint32_t r)
{
   const uint32_t tile_y = l.tile_h_shift ? r >> l.tile_h_shift : r / l.tile_h;
   const uint32_t row = r - tile_y * l.tile_h; // within the tile
   uint32_t inside = 0;
   for (uint32_t i = l.column_runs; i < l.run_count; i++) {
      const texel_layout::bit_run &run = l.runs[i];
      inside |= (row >> run.from & ((1u << run.count) - 1)) << run.to;
   }
   return l.tile_row_bytes * tile_y + inside;
}

bool texel_layout_offset(const texel_layout &l, uint32_t x, uint32_t y, uint64_t *offset)
{
   if (!l.ok)
      return false;
   if (l.samples > 1)
      interleaved_position(l.samples, x, y, l.sample, &x, &y);
   const uint64_t row = (uint64_t)y + l.origin_y, col = (uint64_t)x + l.origin_x;
   if (row > UINT32_MAX || col > UINT32_MAX)
      return false;
   if (!l.tiled) {
      *offset = row * l.pitch + col * l.bytes;
      return true;
   }
   // The column's and the row's address bits lie apart, so that their parts add up to the
   // place (summed in locals, not through *offset, which may alias the layout).
   *offset = texel_layout_join(l, texel_layout_column(l, (uint32_t)col), texel_layout_row(l, (uint32_t)row));
   return true;
}

namespace {

// What a surface's layout for one level and slice follows from: the state's fields that
// surface_layout and the tiling read, the level and the slice.
struct layout_key {
   uint32_t v[18];
};

void key_of(const ksim_eu_surface &s, uint32_t level, uint32_t slice, layout_key *k)
{
   const uint32_t v[18] = {s.type, s.format, (uint32_t)s.base, (uint32_t)(s.base >> 32), s.width, s.height, s.depth,
                           s.pitch, s.tiling, s.array, s.array_pitch_rows, s.halign, s.valign, s.samples,
                           (uint32_t)s.interleaved | (uint32_t)s.slabs_3d << 1 | (uint32_t)s.bit6_swizzle << 8, level,
                           slice, 0};
   memcpy(k->v, v, sizeof v);
}

// Whether two keys are the same (compared inline: the key of the layout resolved last is
// compared for every texel placed through texel_offset).
inline bool same_key(const layout_key &a, const layout_key &b)
{
   uint32_t diff = 0;
   for (uint32_t i = 0; i < 18; i++)
      diff |= a.v[i] ^ b.v[i];
   return diff == 0;
}

// The layouts a host thread resolved last, the most recent first to look at.
constexpr uint32_t KEPT_LAYOUTS = 8;
struct kept_layouts {
   layout_key key[KEPT_LAYOUTS];
   texel_layout layout[KEPT_LAYOUTS];
   uint32_t count = 0, next = 0, last = 0;
   uint64_t serial = 0; // the last layout's serial
};
thread_local kept_layouts kept;

} // namespace

const texel_layout &texel_layout_kept(const ksim_eu_surface &s, uint32_t level, uint32_t slice)
{
   layout_key k;
   key_of(s, level, slice, &k);
   kept_layouts &m = kept;
   // The one resolved last first, then the others (the first `count` are kept).
   if (m.count && same_key(m.key[m.last], k)) [[likely]]
      return m.layout[m.last];
   for (uint32_t at = 0; at < m.count; at++) {
      if (at != m.last && same_key(m.key[at], k)) {
         m.last = at;
         return m.layout[at];
      }
   }
   const uint32_t at = m.next;
   m.next = (m.next + 1) % KEPT_LAYOUTS;
   m.count = m.count < KEPT_LAYOUTS ? m.count + 1 : KEPT_LAYOUTS;
   m.key[at] = k;
   texel_layout_of(s, level, slice, &m.layout[at]);
   m.layout[at].serial = ++m.serial;
   m.last = at;
   return m.layout[at];
}

bool texel_offset(const ksim_eu_surface &s, uint32_t level, uint32_t x, uint32_t y, uint32_t slice, uint64_t *offset)
{
   if (s.tiling > 3 || level > 14)
      return false;
   return texel_layout_offset(texel_layout_kept(s, level, slice), x, y, offset);
}

bool texel_address(const ksim_eu_surface &s, uint32_t level, const uint32_t c[3], uint64_t *address)
{
   return texel_address(s, level, c, nullptr, address);
}

bool texel_address(const ksim_eu_surface &s, uint32_t level, const uint32_t c[3], placed_layout *kept,
                   uint64_t *address)
{
   if (s.type == 4) {
      const uint64_t elements = (uint64_t)(s.width | s.height << 7 | s.depth << 21) + 1;
      if (level != 0 || c[0] >= elements)
         return false;
      *address = s.base + (uint64_t)c[0] * (s.pitch + 1);
      return true;
   }
   // A 3D surface's third coordinate is its depth slice (of the level's slices), an array's
   // last its layer.
   const bool two_d = s.type == 1, three_d = s.type == 2;
   const uint32_t y = two_d || three_d ? c[1] : 0;
   const uint32_t layer = three_d ? c[2] : s.array ? (two_d ? c[2] : c[1]) : 0;
   const uint32_t layers = three_d ? level_size(s.depth, level) - 1 : s.depth;
   if (c[0] >= level_size(s.width, level) || y >= (two_d || three_d ? level_size(s.height, level) : 1) ||
       layer > layers)
      return false;
   uint64_t offset;
   const uint32_t slice = layer + s.min_array_element;
   if (!kept) {
      if (!texel_offset(s, level, c[0], y, slice, &offset))
         return false;
   } else {
      if (s.tiling > 3 || level > 14)
         return false;
      if (kept->level != level || kept->slice != slice) {
         kept->layout = texel_layout_kept(s, level, slice);
         kept->level = level;
         kept->slice = slice;
      }
      if (!texel_layout_offset(kept->layout, c[0], y, &offset))
         return false;
   }
   *address = s.base + offset;
   return true;
}

namespace {

// The values of 8-bit normalised channels, linear and sRGB, as channel_value gives them.
struct unorm8_values {
   uint32_t v[2][256];
   bool divides = false;
   unorm8_values()
   {
      const qsf_channel_layout c = {QSF_CHAN_UNORM, 0, 8};
      for (uint32_t srgb = 0; srgb < 2; srgb++)
         for (uint32_t i = 0; i < 256; i++)
            v[srgb][i] = channel_value(c, i, srgb != 0);
#if defined(__SSE2__)
      // The division by 255 unorm8_lanes makes (unorm8_scale4), against each linear value.
      divides = true;
      for (uint32_t i = 0; i < 256; i++) {
         const float q = _mm_cvtss_f32(unorm8_scale4(_mm_cvtsi32_si128((int)i)));
         uint32_t bits;
         memcpy(&bits, &q, 4);
         divides &= bits == v[0][i];
      }
#endif
   }
};

// One channel of a texel's words: a channel within one dword by its shift and mask, 8-bit
// normalised ones from the table.
inline uint32_t texel_channel(const texel_reader &r, const texel_reader::slot &slot, const uint32_t *words)
{
   const qsf_channel_layout &c = slot.c;
   if (!slot.in_dword)
      return channel_value(c, bits_at(words, c.start_bit, c.bits), slot.srgb);
   const uint32_t raw = words[slot.word] >> slot.shift & slot.mask;
   if (slot.unorm8)
      return r.unorm8[slot.srgb][raw];
   return channel_value(c, raw, slot.srgb);
}

} // namespace

void texel_reader_of(uint32_t format, texel_reader *out)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   out->format = format;
   out->shared_exponent = format == QSF_FORMAT_R9G9B9E5_SHAREDEXP;
   out->integer = texel_format_is_integer(format);
   const bool srgb = f->colorspace == QSF_COLORSPACE_SRGB;
   // Red to alpha from their own channels, luminance into red, green and blue, intensity into
   // all four; sRGB applies to the colour channels.
   for (uint32_t k = 0; k < 4; k++) {
      texel_reader::slot &slot = out->slots[k];
      slot = {f->channels[kChannels[k]], srgb && k < 3};
      if (k < 3 && f->channels[QSF_CHANNEL_L].bits)
         slot = {f->channels[QSF_CHANNEL_L], srgb};
      if (f->channels[QSF_CHANNEL_I].bits)
         slot = {f->channels[QSF_CHANNEL_I], srgb};
      out->absent[k] = k < 3 ? 0 : out->integer ? 1u : 0x3f800000u;
      const uint32_t start = slot.c.start_bit, bits = slot.c.bits;
      slot.in_dword = bits && start % 32 + bits <= 32;
      slot.word = (uint8_t)(start / 32);
      slot.shift = (uint8_t)(start % 32);
      slot.mask = bits >= 32 ? UINT32_MAX : (1u << bits) - 1;
      slot.unorm8 = slot.c.type == QSF_CHAN_UNORM && bits == 8;
   }
   static const unorm8_values unorm8;
   out->unorm8 = unorm8.v;
   out->unorm8_divides = unorm8.divides;
}

bool texel_reader_unorm8x4(const texel_reader &r)
{
   bool all = !r.shared_exponent;
   for (const texel_reader::slot &slot : r.slots)
      all &= slot.c.bits == 8 && slot.in_dword && slot.unorm8 && slot.word == 0;
   return all;
}

qsf_color_value texel_decode(uint32_t format, const uint32_t *words)
{
   texel_reader r;
   texel_reader_of(format, &r);
   return texel_read(r, words);
}

qsf_color_value texel_read(const texel_reader &r, const uint32_t *words)
{
   if (r.shared_exponent)
      return shared_exponent_value(words[0]);
   qsf_color_value v;
   for (uint32_t k = 0; k < 4; k++) {
      const texel_reader::slot &slot = r.slots[k];
      v.u32[k] = slot.c.bits ? texel_channel(r, slot, words) : r.absent[k];
   }
   return v;
}

void texel_encode(uint32_t format, const qsf_color_value &v, uint32_t *words)
{
   qsf_color_value_encode_for_format(v, (qsf_format)format, words);
}

} // namespace ksim::eu

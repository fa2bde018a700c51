// Texels of the surfaces the typed messages, the sampler and render targets reach: where a
// texel of a level and slice lies (the image's origin, then the tiling's address bits, both as
// qsf lays surfaces out)
// and its channels in and out of the format's bits (qsf's format table and colour packing).
#pragma once

#include <stdint.h>

#include <string.h>

#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/sim/eu/eu_dispatch.h"

namespace ksim::eu {

// Whether korva-sim reads and writes texels of the format; otherwise why not.
bool texel_format_supported(uint32_t format, std::string *why);
// Whether the format's channels are integers (read and written as integer words).
bool texel_format_is_integer(uint32_t format);
// The widest channel of the format, in bits; whether its channels are signed integers.
uint32_t texel_channel_bits(uint32_t format, bool *signed_integer);
// Bytes per texel of a supported format.
uint32_t texel_bytes(uint32_t format);

// The surface's layout as qsf describes it, made from the fields of its state: its images
// (levels, array layers, samples as layers of their own, depth slices) lie where qsf places them.
qsf_surf surface_layout(const ksim_eu_surface &s);
// The size of a level along an axis whose level-0 size the state holds minus one.
uint32_t level_size(uint32_t size_m1, uint32_t level);

// The pixels a pixel's samples take in an interleaved surface's grid of samples: 2x1 at 2
// samples, 2x2 at 4, 4x2 at 8, 4x4 at 16.
void interleaved_extent(uint32_t samples, uint32_t *w, uint32_t *h);
// Where sample n of pixel (x, y) lies in an interleaved surface's grid of samples: pixels pair
// up in 2x2 blocks whose samples lie beside each other, as the hardware places them.
void interleaved_position(uint32_t samples, uint32_t x, uint32_t y, uint32_t n, uint32_t *sx, uint32_t *sy);

// The byte offset from the surface's base of texel x of row y of slice `slice` of level `level`
// (linear, W, X or Y tiling): a depth slice of a 3D surface, else a physical array layer (past
// the minimum array element; a multisampled surface's layer l, sample n is layer l * samples +
// n, which an interleaved surface places in layer l's grid of samples), X and Y tiling with
// the surface's bit-6 swizzle; false for any other tiling or a level past the fourteenth. The
// layouts of the last few levels and slices a host thread addressed are kept, so that texels
// of the same surface, level and slice are placed without resolving their layout again.
bool texel_offset(const ksim_eu_surface &s, uint32_t level, uint32_t x, uint32_t y, uint32_t slice,
                  uint64_t *offset);

// Where the texels of one level and slice of a surface lie (slice as texel_offset takes it),
// resolved once from the surface's state: its layout, the image's origin and the tiling's tile
// and address bits, so that a texel's offset takes a few operations. texel_layout_offset gives
// texel_offset's offset for every texel of that level and slice.
struct texel_layout {
   bool ok = false;    // a tiling korva-sim addresses and a level it has
   bool tiled = false; // W, X or Y tiling
   bool bit6 = false;  // X or Y tiling, whose bit 6 takes the memory's swizzle
   uint32_t swizzle_mask = 0; // the address bits whose parity flips bit 6
   uint64_t base = 0;         // the surface's base address (the swizzle reads its bits)
   uint32_t samples = 1, sample = 0; // an interleaved surface's samples and the slice's sample
   uint32_t bytes = 0, pitch = 0;    // bytes per element and per row
   uint32_t origin_x = 0, origin_y = 0; // the image's first element
   // A tile: its extent in elements (as shifts when powers of two, else 0), the bytes from one
   // row of tiles to the next and from one tile to the next along a row, and where the bits of
   // an address inside the tile come from: runs of bits of the place's byte across the tile
   // row (coordinate 0) or its row (1), each `count` bits from bit `from` put at bit `to`; the
   // first `column_runs` runs are coordinate 0's, the others coordinate 1's.
   uint32_t tile_w = 1, tile_h = 1, tile_w_shift = 0, tile_h_shift = 0;
   uint64_t tile_row_bytes = 0, tile_bytes = 0;
   struct bit_run {
      uint8_t coordinate, from, to, count;
   };
   bit_run runs[16] = {};
   uint32_t run_count = 0, column_runs = 0;
   // Which layout texel_layout_kept resolved (a number this host thread gives each it resolves,
   // never 0); 0 for a layout resolved by texel_layout_of alone.
   uint64_t serial = 0;
};
bool texel_layout_of(const ksim_eu_surface &s, uint32_t level, uint32_t slice, texel_layout *out);
// The byte offset from the surface's base of texel x of row y; false where texel_offset is.
bool texel_layout_offset(const texel_layout &l, uint32_t x, uint32_t y, uint64_t *offset);
// A tiled layout's offset in two parts, one from the element's column (its tile along the row of
// tiles and its address bits from the column) and one from its row (its row of tiles and its
// address bits from the row), the columns and rows counted from the level's first (the image's
// origin added, within 32 bits): the tiles' address bits from the one and the other are apart,
// so that their sum, the bit-6 swizzle applied (texel_layout_join), is texel_layout_offset's
// offset of a single-sampled layout. A sampler reading many texels of a level keeps the parts
// of its columns and rows instead of resolving the tiling per texel.
uint64_t texel_layout_column(const texel_layout &l, uint32_t column);
uint64_t texel_layout_row(const texel_layout &l, uint32_t row);
inline uint64_t texel_layout_join(const texel_layout &l, uint64_t column_part, uint64_t row_part)
{
   uint64_t at = column_part + row_part;
   if (l.bit6 && __builtin_parity((uint32_t)(at + l.base) & l.swizzle_mask))
      at ^= 64;
   return at;
}
// The layout of a level and slice from the few this host thread resolved last (texel_offset's),
// resolved now when it is none of them; valid until this host thread resolves another.
const texel_layout &texel_layout_kept(const ksim_eu_surface &s, uint32_t level, uint32_t slice);

// The GPU address of the texel at integer coordinates (u, v, r) of a level: a buffer's element
// u (level 0 only); u of row v of a 2D surface, r its array layer; u of a 1D surface, v its
// array layer; the layer past the minimum array element; r the depth slice of a 3D surface.
// False when outside the level (or a tiling it does not address).
bool texel_address(const ksim_eu_surface &s, uint32_t level, const uint32_t c[3], uint64_t *address);
// The layout of the level and slice a message's texels of one surface were placed in last, kept
// for its next texels (a message resolves its surface's layout once, not per texel; level
// UINT32_MAX: none yet).
struct placed_layout {
   texel_layout layout;
   uint32_t level = UINT32_MAX, slice = 0;
};
// texel_address through the layout a message keeps for its surface.
bool texel_address(const ksim_eu_surface &s, uint32_t level, const uint32_t c[3], placed_layout *kept,
                   uint64_t *address);

// A texel's words (texel_bytes of them, rounded up to dwords) as four channels: normalised and
// float channels as floats, integer ones as integer words; channels the format lacks read 0,
// alpha 1 (luminance fills red, green and blue, intensity all four).
qsf_color_value texel_decode(uint32_t format, const uint32_t *words);
// The same with what the format's channels are resolved once (texel_reader_of), for a message
// or a draw that decodes many texels of one format.
struct texel_reader {
   uint32_t format = 0;
   bool shared_exponent = false; // R9G9B9E5_SHAREDEXP
   bool integer = false;
   // Where each of red, green, blue and alpha comes from (no bits: the format lacks it, and it
   // reads `absent`), and whether it is an sRGB colour.
   struct slot {
      qsf_channel_layout c;
      bool srgb;
      // A channel within one dword: its dword, shift and mask; an 8-bit normalised one.
      bool in_dword, unorm8;
      uint8_t word, shift;
      uint32_t mask;
   };
   slot slots[4] = {};
   uint32_t absent[4] = {};
   const uint32_t (*unorm8)[256] = nullptr; // 8-bit normalised values, linear then sRGB
   // Whether every linear value of the table is its byte divided by 255 in single precision, as
   // four lanes at a time compute it (unorm8_lanes).
   bool unorm8_divides = false;
};
void texel_reader_of(uint32_t format, texel_reader *out);
qsf_color_value texel_read(const texel_reader &r, const uint32_t *words);
// Whether the reader's four channels are 8-bit normalised ones of the first dword, each read
// from the table; texel_read of such a texel's dword, without the loop over its channels.
bool texel_reader_unorm8x4(const texel_reader &r);
inline qsf_color_value texel_read_unorm8x4(const texel_reader &r, uint32_t word)
{
   qsf_color_value v;
   for (uint32_t k = 0; k < 4; k++)
      v.u32[k] = r.unorm8[r.slots[k].srgb][word >> r.slots[k].shift & 0xff];
   return v;
}
#if defined(__SSE2__)
// Four bytes (the low byte of each dword) divided by 255 in single precision, rounded to
// nearest, without a division: 1/255 split in two floats, 257 / 2^16 and the rest (to 2^-48 of
// it), each byte's product with the first exact (nine bits by eight), with the second rounded
// (within 2^-24 of itself, 2^-16 of the quotient), and the two added, rounded once. Their sum
// lies within 2^-39 of the quotient before that rounding, and no quotient of a byte by 255 lies
// that close to a midpoint of two floats (their distance is at least 2^-33 of it), so the
// rounding gives the quotient's float (texel_reader_of checks every byte against the table
// once).
[[gnu::always_inline]] inline __m128 unorm8_scale4(__m128i bytes)
{
   const __m128 x = _mm_cvtepi32_ps(bytes);
   return _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(0x1.01p-8f)), _mm_mul_ps(x, _mm_set1_ps(0x1.010102p-24f)));
}
// Four lanes' dwords of such a reader's texels (unorm8_lanes), each channel of `count` by its
// shift in `shift` (a shift count each) divided by 255 in single precision (unorm8_scale4): the
// n-th at out + 4 lanes n.
[[gnu::always_inline]] inline void unorm8_divide4(__m128i words, const __m128i *shift, uint32_t count, uint32_t lanes,
                                                  uint8_t *out)
{
   const __m128i byte = _mm_set1_epi32(0xff);
   for (uint32_t c = 0; c < count; c++)
      _mm_storeu_ps((float *)(out + 4 * lanes * c), unorm8_scale4(_mm_and_si128(_mm_srl_epi32(words, shift[c]), byte)));
}
// The shift counts of a reader's channels not hidden (bit c for channel c), in order, into
// shift[0] to shift[*count - 1], where none of them is sRGB and the table's linear values are the
// bytes divided (false otherwise).
inline bool unorm8_shifts(const texel_reader &r, uint32_t hidden, __m128i shift[4], uint32_t *count)
{
   if (!r.unorm8_divides)
      return false;
   *count = 0;
   for (uint32_t ch = 0; ch < 4; ch++) {
      if (hidden >> ch & 1)
         continue;
      if (r.slots[ch].srgb)
         return false;
      shift[(*count)++] = _mm_cvtsi32_si128((int)r.slots[ch].shift);
   }
   return true;
}
#endif
// The channels not hidden (bit c for channel c) of the dwords of `lanes` texels (a multiple of
// 4) of a reader whose four channels are 8-bit normalised ones of the first dword, where none
// of them is sRGB and the table's linear values are the bytes divided by 255 in single
// precision: each channel's values divided four lanes at a time, the n-th channel returned at
// out + 4 lanes n, lane l's value 4 l past it. False where the reader is not such (nothing is
// written then).
inline bool unorm8_lanes(const texel_reader &r, const uint32_t *words, uint32_t lanes, uint32_t hidden, uint8_t *out)
{
#if defined(__SSE2__)
   __m128i shift[4];
   uint32_t count;
   if (!unorm8_shifts(r, hidden, shift, &count))
      return false;
   for (uint32_t l = 0; l < lanes; l += 4)
      unorm8_divide4(_mm_loadu_si128((const __m128i *)(words + l)), shift, count, lanes, out + 4 * l);
   return true;
#else
   (void)r, (void)words, (void)lanes, (void)hidden, (void)out;
   return false;
#endif
}
// Whether the sampler reads the format as compressed blocks of 4x4 texels (BC1 to BC7, ETC2 and
// EAC).
bool texel_block_format_sampled(uint32_t format);
// Texel (i, j) (each taken modulo 4) of a block of such a format, its channels as floats (alpha
// 1 where the format has none); eu_texel_blocks.cpp.
qsf_color_value texel_block_decode(uint32_t format, const uint8_t *block, uint32_t i, uint32_t j);
// The same for the ETC2 and EAC formats; eu_texel_etc.cpp.
bool texel_etc_format_sampled(uint32_t format);
qsf_color_value texel_etc_decode(uint32_t format, const uint8_t *block, uint32_t i, uint32_t j);
// Texel k (4 row + column) of a 128-bit BC6H or BC7 block as red, green, blue and alpha (BC6H's
// alpha 1, its channels the half floats the block gives); eu_texel_bptc.cpp.
void bptc_texel(uint32_t format, const uint8_t *block, uint32_t k, float out[4]);
// Whether the sampler reads the format as packed 4:2:2 YCbCr, two texels to a 32-bit word;
// texel x of such a word (its pair's bytes) as Cr, Y, Cb and 1; eu_texel_yuv.cpp.
bool texel_yuv_format_sampled(uint32_t format);
qsf_color_value texel_yuv_decode(uint32_t format, const uint8_t pair[4], uint32_t x);

// The four channels packed into the format's bits (words cleared first).
void texel_encode(uint32_t format, const qsf_color_value &v, uint32_t *words);

} // namespace ksim::eu

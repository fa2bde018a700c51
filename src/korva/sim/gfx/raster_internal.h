// What the pixel pipeline's files share: the pixels of one pixel-shader thread, where their
// sample points lie and the corners' weights there, and the render-target write and pixel
// interpolator messages its threads send.
#pragma once

#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/raster.h"

namespace ksim::raster {

// The pixels of a thread's channels (four per subspan, in the order upper-left, upper-right,
// lower-left, lower-right) and which of them the rectangle covers.
struct ps_pixels {
   int32_t x[32], y[32];
   uint32_t covered = 0;
   uint64_t written = 0; // pixels the thread's writes reached
   uint32_t tested = 0, passed = 0; // channels the depth and stencil tests have seen, and passed
   uint64_t samples_passed = 0;      // samples of the thread's pixels that passed the tests
   uint32_t channels = 0;      // the channels that hold pixels (four per subspan)
   // The thread's subspans lie side by side along one row, every pixel of each covered in the one
   // sample a pixel of a single-sampled target has (a run of whole subspans).
   bool row = false;
   // 0 for every channel until clear_lanes (which a primitive's pixels start with) has run:
   uint32_t passed_samples[32]; // the samples of each passing channel that passed
   // The channels every sample of which passed untested, their words of passed_samples left as
   // they were (a bit rather than a word each: passed_samples_of reads either). A channel is
   // tested once a thread: passing it untested sets its bit, a test that writes its word clears
   // the bit.
   uint32_t passed_every = 0;
   uint32_t coverage[32]; // the samples of each channel's pixel it may write (the primitive's)
   uint32_t cover[32];    // the samples of each channel's pixel the primitive covers

   // Clears the three arrays of channels in plain stores (a library call or a string store costs
   // more than the stores for so few bytes).
   void clear_lanes()
   {
#if defined(__SSE2__)
      const __m128i z = _mm_setzero_si128();
      for (uint32_t i = 0; i < 32; i += 4) {
         _mm_storeu_si128((__m128i *)(passed_samples + i), z);
         _mm_storeu_si128((__m128i *)(coverage + i), z);
         _mm_storeu_si128((__m128i *)(cover + i), z);
      }
#else
      for (uint32_t i = 0; i < 32; i++)
         passed_samples[i] = coverage[i] = cover[i] = 0;
#endif
      passed_every = 0;
   }
   // The samples of channel ch (below 32) that passed: of a channel its thread has tested.
   uint32_t passed_samples_of(uint32_t ch) const { return passed_every >> ch & 1 ? UINT32_MAX : passed_samples[ch]; }
   // The lanes of the `lanes` channels from ch0 on (a multiple of 4 up to 16, ch0 + lanes at
   // most 32) whose pixel's first sample passed.
   uint32_t first_passed(uint32_t ch0, uint32_t lanes) const;
};

// The lanes among `lanes` (a multiple of 4 up to 16) whose word has bit 0 set.
inline uint32_t first_lanes(const uint32_t *words, uint32_t lanes)
{
   uint32_t first = 0;
#if defined(__SSE2__)
   for (uint32_t l = 0; l < lanes; l += 4)
      first |= (uint32_t)_mm_movemask_ps(
                  _mm_castsi128_ps(_mm_slli_epi32(_mm_loadu_si128((const __m128i *)(words + l)), 31)))
               << l;
#else
   for (uint32_t l = 0; l < lanes; l++)
      first |= (words[l] & 1) << l;
#endif
   return first;
}

inline uint32_t ps_pixels::first_passed(uint32_t ch0, uint32_t lanes) const
{
   return (first_lanes(passed_samples + ch0, lanes) | passed_every >> ch0) & ((1u << lanes) - 1);
}

// The corners' weights at a point of the screen: linear, and perspective-correct (each weighed
// by its corner's 1 / w).
struct weights {
   float linear[3], perspective[3];
};
weights weights_at(const ksim_raster_rect &r, float x, float y);

// What weights_at takes from the corners, worked out once for a primitive: the edge vectors
// from corner 0 and their determinant, and how each corner's weight meets its w (a zero w
// weighs nothing, a w of exactly 1 leaves it as it is, any other divides it).
struct weight_plane {
   double x0 = 0, y0 = 0, dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0, det = 0;
   double w[3] = {1, 1, 1};
   uint8_t by_w[3] = {1, 1, 1}; // 0 no weight, 1 as it is, 2 divided by w
};
weight_plane weight_plane_of(const ksim_raster_rect &r);
// The weights at (x, y), what weights_at gives: the perspective-correct ones only when asked
// (else they are left as they are).
void weights_on(const weight_plane &p, float x, float y, bool perspective, weights *out);
// weights_on of the first n points (x[i], y[i]) into out[i], two at a time on host SIMD (the
// same operations in doubles, so the same bits).
void weights_on_lanes(const weight_plane &p, const float *x, const float *y, uint32_t n, bool perspective,
                      weights *out);

// Where a sample point lies in its pixel, in 1/16 pixel from the upper-left corner: sample k's
// position (the pixel's sample point for k past the positions the state gives), and the
// centroid of a pixel whose primitive covers `cover` (its first covered sample when the
// multisampled rasterisation covers only some, else the pixel's sample point).
void sample_position(const ksim_raster_rect &r, uint32_t k, uint32_t *x, uint32_t *y);
void centroid_position(const ksim_raster_rect &r, uint32_t cover, uint32_t *x, uint32_t *y);

// A position in pixels on the rasteriser's 1/256 pixel grid, rounded to nearest and clamped to
// +-limit grid steps (NaN gives 0).
int64_t snap(float v, int64_t limit);

// The coverage of a row of subspans, walking right one subspan at a time: for the primitives
// whose sample points alone decide (rectangles, and triangles without multisample rasterisation
// or stipple) the edge functions at the subspan's upper-left sample point are stepped rather
// than evaluated afresh; the others take ksim_raster_sample_coverage pixel by pixel. Either
// gives what ksim_raster_sample_coverage gives for each pixel.
struct subspan_walk {
   bool stepped = false; // the edge functions are stepped (else each pixel is evaluated)
   bool edges = false;   // a triangle's edges decide (else every pixel is covered)
   uint32_t all = 0;     // every sample
   int64_t e[3] = {}, a256[3] = {}, b256[3] = {}; // at the next subspan; the steps of one pixel
};
// Starts a row at the subspan whose upper-left pixel is (sx, sy).
void subspan_walk_start(const ksim_raster_rect &r, int32_t sx, int32_t sy, subspan_walk *w);
// The samples the primitive covers of each pixel of the subspan at (sx, sy), the walk's next
// (upper-left, upper-right, lower-left, lower-right); the walk moves on to the subspan on its right.
void subspan_cover(const ksim_raster_rect &r, subspan_walk *w, int32_t sx, int32_t sy, uint32_t cover[4]);
// How many of the subspans from the walk's next one on, up to `most`, a triangle's stepped edges
// cover whole (every sample point of their four pixels inside all three edges, as subspan_cover
// would find them), the walk moved past them. The subspans a triangle covers whole along a row
// lie side by side, so a row has at most one such run. 0 for a walk whose edges are not stepped.
uint32_t subspan_whole_run(subspan_walk *w, uint32_t most);

// Texels written whole gathered into runs of adjacent bytes, each run written with one memory
// access, in the order the texels came. A run that memory refuses as a whole is written again
// texel by texel: the texels before the one refused are written and the error names that texel,
// as writing each on its own does (and a run across two buffers is written whole).
struct texel_runs {
   const ksim_eu_dispatch &d;
   uint64_t base;
   uint32_t bytes;
   uint64_t start = 0;
   uint32_t count = 0;
   uint32_t data[64]; // the first count * bytes hold the run

   texel_runs(const ksim_eu_dispatch &d, uint64_t base, uint32_t bytes) : d(d), base(base), bytes(bytes) {}

   bool flush(std::string *error)
   {
      const uint32_t n = count;
      count = 0;
      if (!n)
         return true;
      const uint8_t *bytes_of = (const uint8_t *)data;
      const uint64_t at = base + start;
      std::string refused; // the texels on their own say what is refused
      if (ksim::eu::gpu_write(d, at, data, n * bytes, &refused))
         return true;
      for (uint32_t i = 0; i < n; i++)
         if (!ksim::eu::gpu_write(d, at + i * bytes, bytes_of + i * bytes, bytes, error))
            return false;
      return true;
   }
   bool add(uint64_t offset, const uint32_t *words, std::string *error)
   {
      if (count && (offset != start + (uint64_t)count * bytes || (count + 1) * bytes > sizeof(data)) && !flush(error))
         return false;
      if (!count)
         start = offset;
      memcpy((uint8_t *)data + count * bytes, words, bytes);
      count++;
      return true;
   }
};

// texel_layout_offset's offset, computed in place for a single-sampled linear layout (whose
// rows and columns cannot pass 32 bits here) and through the call for the others.
inline bool place_texel(const ksim::eu::texel_layout &l, uint32_t x, uint32_t y, uint64_t *offset)
{
   if (l.ok && !l.tiled && l.samples == 1 && (x | y | l.origin_x | l.origin_y) < 0x80000000u) [[likely]] {
      *offset = ((uint64_t)y + l.origin_y) * l.pitch + ((uint64_t)x + l.origin_x) * l.bytes;
      return true;
   }
   return ksim::eu::texel_layout_offset(l, x, y, offset);
}

// The aligned spans of a layout's rows inside which texels x and x + 1 lie l.bytes apart: texel
// x + 1 of a row is the one before it plus l.bytes unless its column's first byte (column x +
// l.origin_x, times l.bytes) is a multiple of the span, a power of two. A linear layout's whole
// row is one span; a tiled layout's span is the run of a tile row's low address bits its tiling
// keeps in place (16 bytes of a Y tile, 512 of an X tile, 64 where the bit-6 swizzle moves them).
// 0 where no span of two texels is known, or when columns up to `columns` (which bounds every
// column used) could pass what texel_layout_offset places.
inline uint64_t adjacent_span(const ksim::eu::texel_layout &l, uint64_t columns)
{
   const uint32_t bytes = l.bytes;
   if (!l.ok || l.samples != 1 || !bytes || (bytes & (bytes - 1)) || columns + l.origin_x >= 0x80000000u)
      return 0;
   if (!l.tiled)
      return 1ull << 62; // past any column's byte
   if (!l.run_count || l.runs[0].coordinate != 0 || l.runs[0].from != 0 || l.runs[0].to != 0)
      return 0;
   uint64_t span = 1ull << l.runs[0].count;
   for (uint32_t i = 1; i < l.run_count; i++)
      if (l.runs[i].coordinate == 0 && l.runs[i].from < l.runs[0].count)
         return 0;
   if (l.bit6 && l.swizzle_mask && span > 64)
      span = 64;
   return span >= 2ull * bytes && l.tile_w * bytes >= span ? span : 0;
}

// Texels (offsets from base, texel i's words at words + stride * i) written in their order into
// the host memory of the dispatch's memory map, when one mapped buffer that takes writes holds
// every byte from the lowest offset to the end of the highest: then writing each in turn is
// what it does, and none can fail. False, having written nothing, otherwise (the caller writes
// them through the dispatch, as texel_runs does).
bool write_mapped_texels(const ksim_eu_dispatch &d, uint64_t base, uint32_t bytes, const uint64_t *offset,
                         const uint32_t *words, uint32_t stride, uint32_t n);

// The pixels of a subspan's mask of four (without the library's population count).
inline uint32_t subspan_pixels(uint32_t mask)
{
   return (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3 & 1);
}

// Where the parts of a render-target write lie: after the header source-0 alpha (when the
// header says so), the oMask register (when the pixel-shader state says so), the colours (one
// register per 8 channels and channel, or one register of all four for replicated data), the
// second colours of dual-source writes, then the shader's depth.
struct rt_layout {
   uint32_t subtype = 0, lanes = 16, regs = 2;
   bool replicated = false, dual = false;
   uint32_t index = 0, live = UINT32_MAX;
   int src0_alpha = -1, omask = -1;
   uint32_t colour = 0, second = 0, depth = 0;
   bool colours_sent = false; // every colour register lies in the payload: lanes read them directly
};

// What a primitive's render-target writes found once for a message without a header (whose
// parts lie where its descriptor alone puts them) reaching the target bound last: its layout,
// and that its lanes' texels are written whole (single-sampled, no blending, logic operation,
// kept channels, fast clear or shader depth to write), so that the later writes of the same
// message take that way without working it out again.
struct rt_plan {
   bool plain = false;
   bool single = false; // one sample a pixel, every lane's passing untested (no tests, oMask or alpha-to-coverage)
   bool rows = false;   // the target takes the message's rows of texels straight in its mapped memory (plan_rows)
   bool whole = false;  // single and rows: a thread of one row's whole subspans writes its rows at once
   // With rows: the last column and row of a message's upper-left pixel whose two rows lie inside
   // the target, the pitch and texel bytes that place it from texel (0, 0), how far on the row
   // below lies, the most its place may be for both rows to lie in the mapped bytes, and whether
   // the texels are the colours' words as they come (copy_rows).
   uint32_t x_last = 0, y_last = 0, pitch = 0, texel_bytes = 0, down = 0, room = 0;
   bool copy = false;
   uint32_t desc = 0, payload = 0, payload_file = 0; // the message's descriptor and its payload's register
   rt_layout w;
   // The texel replicated data's colour (its words as sent) packs to, once one has been packed.
   bool packed = false;
   uint32_t colour[4] = {}, texel[4] = {};
   bool depth_placed = false; // the target holds the layouts of the depth the shader writes
   bool per_pixel = false;    // the primitive's writes take the per-pixel way (ksim_raster_per_pixel)
};

// Whether a message is a render-target write.
inline bool is_rt_write(const ksim_eu_device &d, const ksim_eu_insn &insn, uint32_t desc)
{
   return insn.sfid == PAV_SFID_DATAPORT_WRITE && d.info.ver >= 7 && (desc >> 14 & 0xf) == 12;
}
// The layouts of each of the first 16 samples' slices of a multisampled surface's slice
// (sample n's slice * samples + n; a single-sampled surface's slice in out[0]), as texel_offset
// places them: none where it refuses (a tiling it does not address, a level past the
// fourteenth), none past the surface's samples.
void sample_layouts_of(const ksim_eu_surface &s, uint32_t level, uint32_t slice, ksim::eu::texel_layout *out);
// The depth and stencil tests of a thread's covered pixels before it runs, when the rectangle's
// state asks for early tests: failing pixels leave px->covered, every tested one is marked in
// px->tested and px->passed (the samples that passed in px->passed_samples). False with error
// when memory or a tiling stops the run.
bool early_tests(const ksim_raster_rect &r, ps_pixels *px, std::string *error);
// Carries out a render-target write of the thread whose pixels are px; *target holds the target
// the thread's writes last resolved, and takes this one's; *plan what the primitive's writes
// found (rt_plan, cleared for each primitive).
bool rt_write(const ksim_raster_rect &r, ps_pixels *px, ksim::eu::message &m, ksim_raster_target *target,
              rt_plan *plan);
// Carries out a pixel interpolator message of the thread whose pixels are px.
bool pixel_interpolator(const ksim_raster_rect &r, const ps_pixels &px, ksim::eu::message &m);

} // namespace ksim::raster

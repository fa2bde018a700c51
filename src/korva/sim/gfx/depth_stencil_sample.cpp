// The per-sample depth and stencil tests (depth_stencil_sample.h).
#include "korva/sim/gfx/depth_stencil_sample.h"

#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <utility>

#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/raster_internal.h"
#include "korva/sim/gfx/texel_places.h"

namespace {

template <typename T> bool compare(uint32_t function, T a, T b)
{
   switch (function & 7) {
   case 0: return true;
   case 1: return false;
   case 2: return a < b;
   case 3: return a == b;
   case 4: return a <= b;
   case 5: return a > b;
   case 6: return a != b;
   default: return a >= b;
   }
}

float as_float(uint32_t bits)
{
   float f;
   memcpy(&f, &bits, 4);
   return f;
}

} // namespace

bool ksim_compare_u32(uint32_t function, uint32_t a, uint32_t b)
{
   return compare(function, a, b);
}

bool ksim_compare_f32(uint32_t function, float a, float b)
{
   return compare(function, a, b);
}

uint8_t ksim_stencil_op(uint32_t op, uint8_t stored, uint8_t reference)
{
   switch (op & 7) {
   case 0: return stored;
   case 1: return 0;
   case 2: return reference;
   case 3: return stored == 0xff ? stored : (uint8_t)(stored + 1);
   case 4: return stored == 0 ? stored : (uint8_t)(stored - 1);
   case 5: return (uint8_t)(stored + 1);
   case 6: return (uint8_t)(stored - 1);
   default: return (uint8_t)~stored;
   }
}

bool ksim_depth_stencil_trivial(const ksim_depth_stencil_state &s)
{
   const bool depth = !s.depth_test || s.depth_function == 0;
   const bool stencil = !s.stencil_test || !s.stencil_write || (s.front.function == 0 && s.front.pass == 2);
   return depth && stencil;
}

namespace {

// ksim_depth_stencil_sample's work, inline in the loop over a thread's pixels.
[[gnu::always_inline]] inline bool sample_tests(const ksim_depth_stencil_state &s, bool back_facing, uint32_t incoming,
                                                uint32_t *depth, uint8_t *stencil)
{
   const ksim_stencil_face &f = back_facing && s.double_sided ? s.back : s.front;
   const bool stencil_pass =
      !s.stencil_test || ksim_compare_u32(f.function, f.reference & f.test_mask, *stencil & f.test_mask);
   const uint32_t stored = *depth & s.depth_mask, in = incoming & s.depth_mask;
   const bool depth_pass = !s.depth_test || (s.depth_float ? ksim_compare_f32(s.depth_function, as_float(in), as_float(stored))
                                                           : ksim_compare_u32(s.depth_function, in, stored));
   if (s.stencil_test && s.stencil_write) {
      const uint32_t op = !stencil_pass ? f.fail : !depth_pass ? f.depth_fail : f.pass;
      const uint8_t v = ksim_stencil_op(op, *stencil, f.reference);
      *stencil = (uint8_t)((*stencil & ~f.write_mask) | (v & f.write_mask));
   }
   const bool pass = stencil_pass && depth_pass;
   if (pass && s.depth_write)
      *depth = (*depth & ~s.depth_mask) | in;
   return pass;
}

} // namespace

bool ksim_depth_stencil_sample(const ksim_depth_stencil_state &s, bool back_facing, uint32_t incoming,
                               uint32_t *depth, uint8_t *stencil)
{
   return sample_tests(s, back_facing, incoming, depth, stencil);
}

uint32_t ksim_depth_in_format(float f, uint32_t depth_format)
{
   uint32_t bits;
   memcpy(&bits, &f, 4);
   if (depth_format == 1 || depth_format == 0)
      return bits;
   f = f < 0 ? 0 : f > 1 ? 1 : f;
   const double max = depth_format == 5 ? 65535.0 : 16777215.0;
   return (uint32_t)lrint((double)f * max);
}

float ksim_depth_clamp(const ksim_depth_stencil_buffers &b, float z)
{
   // The hardware's maximum and minimum give the operand that is a number: a NaN depth ends
   // at the range's minimum.
   if (z != z)
      return b.depth_min;
   return z < b.depth_min ? b.depth_min : z > b.depth_max ? b.depth_max : z;
}

float ksim_depth_at(const ksim_depth_stencil_buffers &b, int32_t x, int32_t y)
{
   return b.z0 + b.dzdx * ((float)x + b.sample_offset) + b.dzdy * ((float)y + b.sample_offset);
}

namespace {

// The byte offset of pixel (x, y) of a buffer's slice (through its resolved layout when given);
// false when the pixel lies outside the level, with *ok false and error when the buffer's
// tiling is not one korva-sim addresses.
bool buffer_texel(const ksim_eu_surface &s, uint32_t level, uint32_t slice, const ksim::eu::texel_layout *placed,
                  int32_t x, int32_t y, uint64_t *offset, bool *ok, std::string *error)
{
   using namespace ksim::eu;
   if (x < 0 || y < 0 || (uint32_t)x >= level_size(s.width, level) || (uint32_t)y >= level_size(s.height, level))
      return false;
   if (placed ? texel_layout_offset(*placed, (uint32_t)x, (uint32_t)y, offset)
              : texel_offset(s, level, (uint32_t)x, (uint32_t)y, slice, offset))
      return true;
   *ok = false;
   *error = "a depth or stencil buffer of tiling " + std::to_string(s.tiling) + ", which korva-sim does not address";
   return false;
}

} // namespace

namespace {

// One sample of the buffers: `slice` names it (and its layer) as texel_offset does, whose
// layouts d_layout and st_layout are when given.
bool test_sample(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, int32_t x, int32_t y,
                 uint32_t depth_slice, uint32_t stencil_slice, const ksim::eu::texel_layout *d_layout,
                 const ksim::eu::texel_layout *st_layout, uint32_t incoming, bool *pass, std::string *error)
{
   using namespace ksim::eu;
   *pass = true;
   bool ok = true;
   uint64_t d_at = 0, s_at = 0;
   const bool depth = b.depth && buffer_texel(b.d, b.level, depth_slice, d_layout, x, y, &d_at, &ok, error);
   const bool stencil = b.stencil && buffer_texel(b.st, b.level, stencil_slice, st_layout, x, y, &s_at, &ok, error);
   if (!ok)
      return false;
   if ((b.depth && !depth) || (b.stencil && !stencil))
      return true;
   ksim_depth_stencil_state st = b.state;
   st.depth_test = st.depth_test && depth;
   st.depth_write = st.depth_write && depth;
   st.stencil_test = st.stencil_test && stencil;
   const uint32_t bytes = depth ? (texel_bytes(b.d.format) < 4 ? texel_bytes(b.d.format) : 4) : 0;
   uint32_t stored = 0;
   uint8_t s8 = 0;
   if ((depth && !gpu_read(mem, b.d.base + d_at, &stored, bytes, error)) ||
       (stencil && !gpu_read(mem, b.st.base + s_at, &s8, 1, error)))
      return false;
   const uint32_t old_depth = stored;
   const uint8_t old_stencil = s8;
   *pass = ksim_depth_stencil_sample(st, b.back_facing, incoming, &stored, &s8);
   if (depth && stored != old_depth && !gpu_write(mem, b.d.base + d_at, &stored, bytes, error))
      return false;
   return !stencil || s8 == old_stencil || gpu_write(mem, b.st.base + s_at, &s8, 1, error);
}

} // namespace

float ksim_depth_at_sample(const ksim_depth_stencil_buffers &b, int32_t x, int32_t y, uint32_t n)
{
   if (!b.depth_at_samples || n >= 16)
      return ksim_depth_at(b, x, y);
   return b.z0 + b.dzdx * ((float)x + (float)b.sample_x[n] / 16.0f) + b.dzdy * ((float)y + (float)b.sample_y[n] / 16.0f);
}

namespace {

// The samples `samples` names of pixel (x, y), sample n with the incoming depth depth(n).
template <typename Depth>
bool test_pixel(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, int32_t x, int32_t y,
                const Depth &depth, uint32_t samples, uint32_t *passed, std::string *error)
{
   *passed = 0;
   if (!samples)
      return true;
   auto in_format = [&](float z) { return ksim_depth_in_format(ksim_depth_clamp(b, z), b.depth_format); };
   if (b.samples <= 1) {
      bool pass = false;
      if (!test_sample(mem, b, x, y, b.depth_slice, b.stencil_slice, b.placed ? &b.d_layout : nullptr,
                       b.placed ? &b.st_layout : nullptr, in_format(depth(UINT32_MAX)), &pass, error))
         return false;
      *passed = pass ? samples : 0;
      return true;
   }
   for (uint32_t n = 0; n < b.samples && n < 32; n++) {
      if (!(samples >> n & 1))
         continue;
      bool pass = false;
      const ksim_depth_stencil_sample_places *at = n < 16 ? b.sample_places : nullptr;
      if (!test_sample(mem, b, x, y, b.depth_slice * b.samples + n, b.stencil_slice * b.samples + n,
                       at ? &at->d[n] : nullptr, at ? &at->st[n] : nullptr, in_format(depth(n)), &pass, error))
         return false;
      *passed |= (uint32_t)pass << n;
   }
   return true;
}

} // namespace

void ksim_depth_stencil_place(ksim_depth_stencil_buffers *b)
{
   // texel_offset's own refusals, then its layout.
   auto place = [&](const ksim_eu_surface &s, uint32_t slice, ksim::eu::texel_layout *out) {
      *out = ksim::eu::texel_layout{};
      if (s.tiling <= 3 && b->level <= 14)
         ksim::eu::texel_layout_of(s, b->level, slice, out);
   };
   b->placed = b->samples <= 1;
   if (!b->placed)
      return;
   if (b->depth)
      place(b->d, b->depth_slice, &b->d_layout);
   if (b->stencil)
      place(b->st, b->stencil_slice, &b->st_layout);
   using ksim::eu::level_size;
   b->d_steps = ksim::raster::texel_steps_of(b->d_layout, level_size(b->d.width, b->level), level_size(b->d.height, b->level));
   b->st_steps =
      ksim::raster::texel_steps_of(b->st_layout, level_size(b->st.width, b->level), level_size(b->st.height, b->level));
}

void ksim_depth_stencil_place_samples(const ksim_depth_stencil_buffers &b, ksim_depth_stencil_sample_places *out)
{
   out->depth_slice = b.depth_slice;
   out->stencil_slice = b.stencil_slice;
   for (uint32_t n = 0; n < 16; n++) {
      // texel_offset's layouts of sample n's slices (none where it refuses).
      out->d[n] = out->st[n] = ksim::eu::texel_layout{};
      if (n >= b.samples)
         continue;
      if (b.depth)
         ksim::eu::texel_layout_of(b.d, b.level, b.depth_slice * b.samples + n, &out->d[n]);
      if (b.stencil)
         ksim::eu::texel_layout_of(b.st, b.level, b.stencil_slice * b.samples + n, &out->st[n]);
   }
}

bool ksim_depth_stencil_pixel(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, int32_t x, int32_t y,
                              float incoming, uint32_t samples, uint32_t *passed, std::string *error)
{
   return test_pixel(mem, b, x, y, [incoming](uint32_t) { return incoming; }, samples, passed, error);
}

bool ksim_depth_stencil_pixel_plane(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, int32_t x,
                                    int32_t y, uint32_t samples, uint32_t *passed, std::string *error)
{
   return test_pixel(
      mem, b, x, y, [&b, x, y](uint32_t n) { return ksim_depth_at_sample(b, x, y, n); }, samples, passed, error);
}

namespace {

// A buffer's texels of the pixels in one mapped buffer: where pixel i's lies (its host memory),
// or null for a pixel outside the level. False when a pixel cannot be placed, or when no one
// mapped buffer that takes writes holds them all.
bool mapped_texels(const ksim_eu_dispatch &mem, const ksim_eu_surface &s, uint32_t level,
                   const ksim::eu::texel_layout &l, const ksim::raster::texel_steps &steps, uint32_t bytes, uint32_t n,
                   const int32_t *x, const int32_t *y, const uint32_t *samples, uint8_t **out)
{
   using namespace ksim::eu;
   const uint32_t w = level_size(s.width, level), h = level_size(s.height, level);
   uint64_t at[32], first = UINT64_MAX, last = 0;
   uint32_t want = 0;
   for (uint32_t i = 0; i < n; i++) {
      out[i] = nullptr;
      if (samples[i] && x[i] >= 0 && y[i] >= 0 && (uint32_t)x[i] < w && (uint32_t)y[i] < h)
         want |= 1u << i;
   }
   if (ksim::raster::place_pixels(l, steps, n, x, y, want, at) != n)
      return false;
   for (uint32_t i = 0; i < n; i++) {
      if (!(want >> i & 1))
         continue;
      first = at[i] < first ? at[i] : first;
      last = at[i] > last ? at[i] : last;
      out[i] = (uint8_t *)1; // placed; its host memory below
   }
   if (first == UINT64_MAX)
      return true;
   if (!mem.write || last - first > UINT32_MAX - 16)
      return false;
   uint8_t *host = gpu_mapped(mem, s.base + first, (uint32_t)(last - first) + bytes);
   if (!host)
      return false;
   for (uint32_t i = 0; i < n; i++)
      if (out[i])
         out[i] = host + (uint32_t)(at[i] - first);
   return true;
}

} // namespace

namespace {

// The depth test of single-sampled pixels in mapped memory without a stencil test, for one
// state: compare function FN when TEST (else every pixel passes), of 32-bit floats when FLOAT,
// the passing depth written when WRITE, BYTES (2 or 4) a texel. Each pixel's incoming depth is
// the plane's at its sample point (ksim_depth_at's operations, four pixels at a time; a NaN's
// bits do not matter, as the clamp makes every NaN the range's minimum), then clamped and
// converted, tested and written as sample_tests does without a stencil test; pixels outside the stencil buffer's
// level (d_at or s_at null, `stencil` its presence) pass and change nothing.
template <bool TEST, uint32_t FN, bool FLOAT, bool WRITE, uint32_t BYTES>
void depth_lanes(const ksim_depth_stencil_buffers &b, uint32_t n, const int32_t *x, const int32_t *y,
                 const uint32_t *samples, uint8_t *const *d_at, uint8_t *const *s_at, bool stencil, uint32_t *passed)
{
   float z[32];
#if defined(__SSE2__)
   const __m128 z0 = _mm_set1_ps(b.z0), dzdx = _mm_set1_ps(b.dzdx), dzdy = _mm_set1_ps(b.dzdy),
                off = _mm_set1_ps(b.sample_offset);
   for (uint32_t i = 0; i < n; i += 4) {
      // Past n the pixels' places are read as 0 (only the first n are used).
      int32_t xs[4], ys[4];
      for (uint32_t k = 0; k < 4; k++) {
         xs[k] = i + k < n ? x[i + k] : 0;
         ys[k] = i + k < n ? y[i + k] : 0;
      }
      const __m128 fx = _mm_add_ps(_mm_cvtepi32_ps(_mm_loadu_si128((const __m128i *)xs)), off),
                   fy = _mm_add_ps(_mm_cvtepi32_ps(_mm_loadu_si128((const __m128i *)ys)), off);
      _mm_storeu_ps(z + i, _mm_add_ps(_mm_add_ps(z0, _mm_mul_ps(dzdx, fx)), _mm_mul_ps(dzdy, fy)));
   }
#else
   for (uint32_t i = 0; i < n; i++)
      z[i] = ksim_depth_at(b, x[i], y[i]);
#endif
   const uint32_t mask = b.state.depth_mask;
   for (uint32_t i = 0; i < n; i++) {
      passed[i] = 0;
      if (!samples[i])
         continue;
      if (!d_at[i] || (stencil && !s_at[i])) {
         passed[i] = samples[i];
         continue;
      }
      const uint32_t incoming = ksim_depth_in_format(ksim_depth_clamp(b, z[i]), b.depth_format);
      uint32_t stored = 0;
      memcpy(&stored, d_at[i], BYTES);
      const uint32_t in = incoming & mask;
      bool pass = true;
      if constexpr (TEST) {
         const uint32_t old = stored & mask;
         if constexpr (FLOAT)
            pass = compare(FN, as_float(in), as_float(old));
         else
            pass = compare(FN, in, old);
      }
      if constexpr (WRITE) {
         const uint32_t written = (stored & ~mask) | in;
         if (pass && written != stored)
            memcpy(d_at[i], &written, BYTES);
      }
      passed[i] = pass ? samples[i] : 0;
   }
}

using depth_lanes_fn = void (*)(const ksim_depth_stencil_buffers &, uint32_t, const int32_t *, const int32_t *,
                                const uint32_t *, uint8_t *const *, uint8_t *const *, bool, uint32_t *);

// The functions by state: [test][function][float][write][4 bytes].
template <uint32_t I> constexpr depth_lanes_fn depth_lanes_at()
{
   constexpr bool test = (I & 64) != 0, is_float = (I & 4) != 0, write = (I & 2) != 0;
   constexpr uint32_t function = (I / 8) % 8, bytes = (I & 1) ? 4 : 2;
   return depth_lanes<test, function, is_float, write, bytes>;
}
template <uint32_t... I> constexpr auto depth_lanes_table(std::integer_sequence<uint32_t, I...>)
{
   return std::array<depth_lanes_fn, sizeof...(I)>{depth_lanes_at<I>()...};
}
constexpr auto depth_lanes_fns = depth_lanes_table(std::make_integer_sequence<uint32_t, 128>{});

} // namespace

bool ksim_depth_stencil_pixels_plane(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, uint32_t n,
                                     const int32_t *x, const int32_t *y, const uint32_t *samples, uint32_t *passed,
                                     std::string *error)
{
   // Single-sampled buffers whose pixels lie in mapped memory are tested there, pixel after
   // pixel, as test_sample does through the dispatch's reads and writes (which the per-pixel
   // way always takes).
   uint8_t *d_at[32], *s_at[32];
   const uint32_t bytes = b.depth ? (ksim::eu::texel_bytes(b.d.format) < 4 ? ksim::eu::texel_bytes(b.d.format) : 4) : 0;
   const bool mapped = !ksim_raster_per_pixel() && b.placed && b.samples <= 1 && n <= 32 &&
                       (!b.depth || mapped_texels(mem, b.d, b.level, b.d_layout, b.d_steps, bytes, n, x, y, samples, d_at)) &&
                       (!b.stencil || mapped_texels(mem, b.st, b.level, b.st_layout, b.st_steps, 1, n, x, y, samples, s_at));
   if (!mapped) {
      for (uint32_t i = 0; i < n; i++)
         if (!ksim_depth_stencil_pixel_plane(mem, b, x[i], y[i], samples[i], &passed[i], error))
            return false;
      return true;
   }
   ksim_depth_stencil_state st = b.state;
   st.depth_test = b.state.depth_test && b.depth;
   st.depth_write = b.state.depth_write && b.depth;
   st.stencil_test = b.state.stencil_test && b.stencil;
   // Depth alone, single-sampled at one sample point a pixel: the state's own function.
   if (b.depth && !st.stencil_test && (bytes == 2 || bytes == 4) &&
       (bytes == 4 || !st.depth_float)) {
      const uint32_t at = (st.depth_test ? 64u : 0u) | (st.depth_test ? (st.depth_function & 7u) << 3 : 0u) |
                          (st.depth_float ? 4u : 0u) | (st.depth_write ? 2u : 0u) | (bytes == 4 ? 1u : 0u);
      depth_lanes_fns[at](b, n, x, y, samples, d_at, s_at, b.stencil, passed);
      return true;
   }
   for (uint32_t i = 0; i < n; i++) {
      passed[i] = 0;
      if (!samples[i])
         continue;
      // A pixel outside either buffer's level passes and changes nothing.
      if ((b.depth && !d_at[i]) || (b.stencil && !s_at[i])) {
         passed[i] = samples[i];
         continue;
      }
      const float z = ksim_depth_clamp(b, ksim_depth_at_sample(b, x[i], y[i], UINT32_MAX));
      const uint32_t incoming = ksim_depth_in_format(z, b.depth_format);
      uint32_t stored = 0;
      uint8_t s8 = 0;
      if (b.depth) {
         if (bytes == 4)
            memcpy(&stored, d_at[i], 4);
         else
            memcpy(&stored, d_at[i], bytes);
      }
      if (b.stencil)
         s8 = *s_at[i];
      const uint32_t old_depth = stored;
      const uint8_t old_stencil = s8;
      const bool pass = sample_tests(st, b.back_facing, incoming, &stored, &s8);
      if (b.depth && stored != old_depth) {
         if (bytes == 4)
            memcpy(d_at[i], &stored, 4);
         else
            memcpy(d_at[i], &stored, bytes);
      }
      if (b.stencil && s8 != old_stencil)
         *s_at[i] = s8;
      passed[i] = pass ? samples[i] : 0;
   }
   return true;
}

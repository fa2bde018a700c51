// Pixel-shader dispatch of a rectangle or triangle: its covered pixels (those with a covered
// sample) in 2x2 subspans, as many subspans per thread as the dispatch width holds (SIMD16 when
// enabled, else SIMD32, else SIMD8, from the kernel start pointer the enabled set assigns that
// width), every channel of a dispatched subspan running (uncovered ones as helpers that write
// nothing). In per-sample dispatch a thread's slots hold one subspan's consecutive samples
// instead, from an even sample on, each slot's pixels writing only its sample. The payload:
// - g0: word 0 bit 15 the back-facing bit, bits 7:6 the starting sample pair index in per-sample
//   dispatch, dword 0 bits 26:16 the render target array index; dword 3 the sampler-state
//   pointer, dword 4 the binding-table pointer, dword 5 the scratch space;
// - g1 (and g2 for the upper half of SIMD32): dword 0 each slot's sample number in four bits in
//   per-sample dispatch, dwords 2 to 5 each subspan's upper-left pixel, X in the low word and Y
//   in the high word; dword 7 the covered pixels of the half;
// - then per half of 16 channels: the barycentric coordinates of every enabled mode (b1 and b2
//   for each 8 channels; at the pixel's centre, its centroid, or the slot's sample), source
//   depth and source W (at the slot's sample in per-sample dispatch, else the pixel's centre),
//   the position offsets (a byte of x and one of y a channel, in 1/16 pixel)
//   and the input coverage mask (the pixel's covered samples), each one register per 8 channels
//   (the offsets one register);
// - at the dispatch GRF start register the push constants, then the attribute setup: two
//   registers per attribute, 16 bytes per component holding (a1 - a0, a2 - a0, 0, a0), or
//   (0, 0, 0, the provoking corner's value) for constant interpolation, so that pln with the
//   barycentrics gives a0 + b1 (a1 - a0) + b2 (a2 - a0).
#include <string.h>

#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/raster_internal.h"
#include "korva/sim/gfx/vertex_stage.h"

using namespace ksim::eu;
using namespace ksim::raster;

namespace {

struct subspan {
   int32_t x, y;
   uint32_t mask;     // bit 0 upper-left, 1 upper-right, 2 lower-left, 3 lower-right
   uint32_t sample;   // the sample the slot runs in per-sample dispatch, UINT32_MAX for the pixels
   uint32_t cover[4]; // the samples of each pixel the primitive covers
};

struct ps_run {
   const ksim_raster_rect *r;
   uint32_t width;
   uint32_t grf_start;
   ksim_raster_dispatch *k; // the thread and the decoded kernel
   weight_plane plane;      // the corners' weights across the screen
   group_state *g;          // the host thread's (its scratch states kept from one primitive to the next)
   ps_pixels px;
   uint64_t *budget;
   ksim_raster_stats *stats;
   // What the payload holds past g0 and the subspans' registers, worked out once a draw: whether
   // any per-channel fields follow (barycentrics, source depth and W, position offsets, input
   // coverage), and the register after the last of them.
   bool channel_fields;
   uint32_t channel_end;
   rt_plan plan; // what the primitive's render-target writes found
   // How the threads after the first of a row's run of whole threads start (row_threads), worked
   // out for the kernel `restart_for` once it is bound: by `restart` where `restarts`, else afresh.
   const ksim_eu_kernel *restart_for = nullptr;
   bool restarts = false;
   ksim_eu_restart restart;
   bool constants_made = false; // run.k->payload_constants holds the primitive's (make_constants)
};

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const ksim_raster_dispatch &k = *(const ksim_raster_dispatch *)user;
   return ksim::cs::stage_kernel_read(*k.eu, k.kernel, offset, out, bytes);
}

bool send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask, std::string *error)
{
   ps_run &run = *(ps_run *)user;
   const bool interpolator = insn.sfid == PAV_SFID_PIXEL_INTERPOLATOR;
   if (!interpolator && !is_rt_write(*run.r->eu.device, insn, desc))
      return send_message(run.g, t, insn, desc, mask, error);
   message m{run.g, t, insn, desc, mask, error, run.r->eu.device->info.ver};
   return interpolator ? pixel_interpolator(*run.r, run.px, m) : rt_write(*run.r, &run.px, m, &run.k->target, &run.plan);
}

// The width the state dispatches and the kernel slot the enabled set gives it: a lone width
// in slot 0, SIMD8 always in slot 0, SIMD32 in slot 1 and SIMD16 in slot 2 otherwise.
bool choose_width(const ksim_raster_ps &ps, uint32_t *width, uint32_t *slot, std::string *error)
{
   const uint32_t enables = (ps.simd8 ? 1u : 0u) | (ps.simd16 ? 2u : 0u) | (ps.simd32 ? 4u : 0u);
   const bool lone = enables == 1 || enables == 2 || enables == 4;
   if (!enables) {
      *error = "a pixel shader with no dispatch width enabled";
      return false;
   }
   if (ps.simd16) {
      *width = 16;
      *slot = lone ? 0 : 2;
   } else if (ps.simd32) {
      *width = 32;
      *slot = lone ? 0 : 1;
   } else {
      *width = 8;
      *slot = 0;
   }
   return true;
}

void put(ksim_eu_thread *t, uint32_t reg, uint32_t dword, uint32_t v)
{
   memcpy(t->grf + reg * 32 + dword * 4, &v, 4);
}

void put_f(ksim_eu_thread *t, uint32_t reg, uint32_t dword, float f)
{
   uint32_t v;
   memcpy(&v, &f, 4);
   put(t, reg, dword, v);
}

// The covered pixels into dword 7 of g1 (and g2), sixteen channels each.
void put_covered(ksim_eu_thread *t, uint32_t halves, uint32_t covered)
{
   for (uint32_t h = 0; h < halves; h++)
      put(t, 1 + h, 7, covered >> (16 * h) & 0xffff);
}

float as_float(uint32_t v)
{
   float f;
   memcpy(&f, &v, 4);
   return f;
}

} // namespace

namespace ksim::raster {

weight_plane weight_plane_of(const ksim_raster_rect &r)
{
   const ksim_raster_corner *c = r.corner;
   weight_plane p;
   p.x0 = c[0].x;
   p.y0 = c[0].y;
   p.dx1 = c[1].x - c[0].x;
   p.dy1 = c[1].y - c[0].y;
   p.dx2 = c[2].x - c[0].x;
   p.dy2 = c[2].y - c[0].y;
   p.det = p.dx1 * p.dy2 - p.dx2 * p.dy1;
   for (int i = 0; i < 3; i++) {
      p.w[i] = c[i].w;
      p.by_w[i] = c[i].w == 0 ? 0 : c[i].w == 1 ? 1 : 2; // b / 1 is b exactly
   }
   return p;
}

void weights_on(const weight_plane &p, float x, float y, bool perspective, weights *out)
{
   weights &w = *out;
   if (p.det == 0) {
      w = weights{};
      return;
   }
   const double dx = (double)x - p.x0, dy = (double)y - p.y0;
   const double b1 = (dx * p.dy2 - p.dx2 * dy) / p.det;
   const double b2 = (p.dx1 * dy - dx * p.dy1) / p.det;
   const double b[3] = {1 - b1 - b2, b1, b2};
   for (int i = 0; i < 3; i++)
      w.linear[i] = (float)b[i];
   if (!perspective)
      return;
   double sum = 0, q[3];
   for (int i = 0; i < 3; i++) {
      q[i] = p.by_w[i] == 0 ? 0 : p.by_w[i] == 1 ? b[i] : b[i] / p.w[i];
      sum += q[i];
   }
   if (sum == 1) { // q / 1 is q exactly
      for (int i = 0; i < 3; i++)
         w.perspective[i] = (float)q[i];
      return;
   }
   for (int i = 0; i < 3; i++)
      w.perspective[i] = sum != 0 ? (float)(q[i] / sum) : 0;
}

void weights_on_lanes(const weight_plane &p, const float *x, const float *y, uint32_t n, bool perspective,
                      weights *out)
{
   uint32_t i = 0;
#if defined(__SSE2__)
   if (p.det != 0) {
      const __m128d x0 = _mm_set1_pd(p.x0), y0 = _mm_set1_pd(p.y0), dx1 = _mm_set1_pd(p.dx1),
                    dy1 = _mm_set1_pd(p.dy1), dx2 = _mm_set1_pd(p.dx2), dy2 = _mm_set1_pd(p.dy2),
                    det = _mm_set1_pd(p.det), one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
      for (; i + 2 <= n; i += 2) {
         const __m128d fx = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(x + i))));
         const __m128d fy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(y + i))));
         const __m128d dx = _mm_sub_pd(fx, x0), dy = _mm_sub_pd(fy, y0);
         const __m128d b1 = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(dx, dy2), _mm_mul_pd(dx2, dy)), det);
         const __m128d b2 = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(dx1, dy), _mm_mul_pd(dx, dy1)), det);
         const __m128d b[3] = {_mm_sub_pd(_mm_sub_pd(one, b1), b2), b1, b2};
         float lanes[2][4];
         for (uint32_t k = 0; k < 3; k++) {
            _mm_storeu_ps(lanes[0], _mm_cvtpd_ps(b[k]));
            out[i].linear[k] = lanes[0][0];
            out[i + 1].linear[k] = lanes[0][1];
         }
         if (!perspective)
            continue;
         __m128d q[3], sum = zero;
         for (uint32_t k = 0; k < 3; k++) {
            q[k] = p.by_w[k] == 0 ? zero : p.by_w[k] == 1 ? b[k] : _mm_div_pd(b[k], _mm_set1_pd(p.w[k]));
            sum = _mm_add_pd(sum, q[k]);
         }
         // q / 1 is q exactly; a sum of 0 gives 0.
         const __m128d is_one = _mm_cmpeq_pd(sum, one), nonzero = _mm_cmpneq_pd(sum, zero);
         for (uint32_t k = 0; k < 3; k++) {
            const __m128d by_sum = _mm_and_pd(_mm_div_pd(q[k], sum), nonzero);
            _mm_storeu_ps(lanes[1], _mm_cvtpd_ps(_mm_or_pd(_mm_and_pd(is_one, q[k]), _mm_andnot_pd(is_one, by_sum))));
            out[i].perspective[k] = lanes[1][0];
            out[i + 1].perspective[k] = lanes[1][1];
         }
      }
   }
#endif
   for (; i < n; i++)
      weights_on(p, x[i], y[i], perspective, &out[i]);
}

weights weights_at(const ksim_raster_rect &r, float x, float y)
{
   weights w;
   weights_on(weight_plane_of(r), x, y, true, &w);
   return w;
}

void sample_position(const ksim_raster_rect &r, uint32_t k, uint32_t *x, uint32_t *y)
{
   const uint32_t centre = r.pixel_upper_left ? 0 : 8;
   *x = k < 16 ? r.ms.x[k] : centre;
   *y = k < 16 ? r.ms.y[k] : centre;
}

void centroid_position(const ksim_raster_rect &r, uint32_t cover, uint32_t *x, uint32_t *y)
{
   const uint32_t all = r.om.samples >= 16 ? 0xffffu : (1u << r.om.samples) - 1;
   sample_position(r, r.ms.on && cover && (cover & all) != all ? (uint32_t)__builtin_ctz(cover) : UINT32_MAX, x, y);
}

} // namespace ksim::raster

namespace {

// The clip-space w at a point of the screen's weights b: 1 / w is what varies linearly across
// the screen, so w is the reciprocal of the weighed corners' 1 / w.
float source_w(const float b[3], const ksim_raster_corner *v)
{
   double inv = 0;
   for (int i = 0; i < 3; i++)
      inv += v[i].w != 0 ? b[i] / (double)v[i].w : 0;
   return inv != 0 ? (float)(1 / inv) : 0.0f;
}

// The halves of 16 channels of a thread of `width` channels (one of g1 and g2 each).
uint32_t thread_halves(uint32_t width)
{
   return width / (width < 16 ? width : 16);
}

// The channels of a thread's first `count` subspans, a bit each.
uint32_t subspan_channels(uint32_t count)
{
   return count >= 8 ? UINT32_MAX : (1u << (4 * count)) - 1;
}

// The registers of the payload's push constants and of its attributes' setup.
uint32_t push_regs_of(const ksim_raster_rect &r)
{
   return r.ps.push_constants ? (uint32_t)(r.push.size() / 8) : 0;
}

uint32_t attribute_regs_of(const ksim_raster_rect &r)
{
   return r.ps.attributes ? 2 * r.attribute_count : 0;
}

// The register after the payload's per-channel fields (channel_fields) for the draw's state.
uint32_t channel_fields_end(const ksim_raster_ps &ps, uint32_t width)
{
   const uint32_t half_width = width < 16 ? width : 16, halves = thread_halves(width);
   const uint32_t per_half = (uint32_t)__builtin_popcount(ps.barycentric_modes & 0x3f) * (half_width / 4) +
                             (ps.source_depth ? half_width / 8 : 0) + (ps.source_w ? half_width / 8 : 0) +
                             (ps.position_offset ? 1 : 0) + (ps.coverage_mask ? half_width / 8 : 0);
   return 1 + halves + halves * per_half;
}

// The registers past g0 and the subspans' registers: per half of 16 channels the barycentric
// coordinates of each enabled mode, source depth and W, the position offsets and the input
// coverage mask, from register 1 + halves on.
void channel_fields(ps_run &run, ksim_eu_thread *t, const subspan *ss, uint32_t count)
{
   const ksim_raster_rect &r = *run.r;
   const ksim_raster_ps &ps = r.ps;
   const ps_pixels &px = run.px;
   const uint32_t w = run.width, half_width = w < 16 ? w : 16, halves = w / half_width;
   // Where each channel's sample point lies in its pixel, in 1/16 pixel: for the pixel, its
   // centroid, and its sample (the slot's in per-sample dispatch, else the pixel's).
   auto position = [&](uint32_t ch, uint32_t kind, uint32_t *x, uint32_t *y) {
      const subspan &sp = ss[ch / 4];
      if (kind == 1)
         centroid_position(r, sp.cover[ch % 4], x, y);
      else
         sample_position(r, kind == 2 ? sp.sample : UINT32_MAX, x, y);
   };
   uint32_t n = 1 + halves;
   for (uint32_t h = 0; h < halves; h++) {
      weights wt[3][16];
      for (uint32_t kind = 0; kind < 3; kind++) {
         // The sample's weights also give source depth and W (at the slot's sample in
         // per-sample dispatch, as the depth test takes them).
         const bool used = (ps.barycentric_modes & (9u << kind)) || (kind == 2 && (ps.source_depth || ps.source_w));
         const bool perspective = ps.barycentric_modes >> kind & 1;
         if (!used)
            continue;
         // The channels' sample points, then their weights together; channels past the subspans
         // weigh nothing.
         float fx[16], fy[16];
         uint32_t with = 0;
         for (uint32_t c = 0; c < half_width; c++) {
            const uint32_t ch = h * 16 + c;
            uint32_t sx = 8, sy = 8;
            fx[c] = fy[c] = 0;
            if (ch >= 4 * count)
               continue;
            position(ch, kind, &sx, &sy);
            fx[c] = (float)px.x[ch] + (float)sx / 16.0f;
            fy[c] = (float)px.y[ch] + (float)sy / 16.0f;
            with = c + 1;
         }
         weights_on_lanes(run.plane, fx, fy, with, perspective, wt[kind]);
         for (uint32_t c = with; c < half_width; c++)
            wt[kind][c] = weights{};
      }
      for (uint32_t mode = 0; mode < 6; mode++) {
         if (!(ps.barycentric_modes >> mode & 1))
            continue;
         for (uint32_t c = 0; c < half_width && n + half_width / 4 <= 128; c++) {
            const float *b = mode < 3 ? wt[mode % 3][c].perspective : wt[mode % 3][c].linear;
            put_f(t, n + 2 * (c / 8), c % 8, b[1]);
            put_f(t, n + 2 * (c / 8) + 1, c % 8, b[2]);
         }
         n += half_width / 4;
      }
      float unweighed[2] = {0, 0};
      bool unweighed_known = false;
      const struct {
         bool on;
         uint32_t regs;
      } tail[4] = {{ps.source_depth, half_width / 8}, {ps.source_w, half_width / 8}, {ps.position_offset, 1},
                   {ps.coverage_mask, half_width / 8}};
      for (uint32_t k = 0; k < 4; k++) {
         if (!tail[k].on)
            continue;
         for (uint32_t c = 0; c < half_width && n + tail[k].regs <= 128; c++) {
            const uint32_t ch = h * 16 + c;
            if (k == 2) {
               // The position offsets: a byte of x and one of y a channel, in 1/16 pixel.
               uint32_t sx = 8, sy = 8;
               if (ch < 4 * count)
                  position(ch, 2, &sx, &sy);
               uint32_t dw;
               memcpy(&dw, t->grf + n * 32 + (c / 2) * 4, 4);
               dw |= (sx | sy << 8) << (16 * (c % 2));
               put(t, n, c / 2, dw);
               continue;
            }
            const float *b = wt[2][c].linear;
            const ksim_raster_corner *v = r.corner;
            const uint32_t reg = n + c / 8, dw = c % 8;
            // A channel past the subspans weighs every corner 0: its depth and W are the
            // primitive's at no weight, worked out once.
            if (k < 2 && ch >= 4 * count) {
               if (!unweighed_known) {
                  const float none[3] = {0, 0, 0};
                  unweighed[0] = none[0] * v[0].z + none[1] * v[1].z + none[2] * v[2].z;
                  unweighed[1] = source_w(none, v);
                  unweighed_known = true;
               }
               put_f(t, reg, dw, unweighed[k]);
               continue;
            }
            if (k == 0)
               put_f(t, reg, dw, b[0] * v[0].z + b[1] * v[1].z + b[2] * v[2].z);
            else if (k == 1)
               put_f(t, reg, dw, source_w(b, v));
            else
               put(t, reg, dw, (px.covered >> ch & 1) ? ss[ch / 4].cover[ch % 4] & ksim_pixel_samples(r.om) : 0);
         }
         n += tail[k].regs;
      }
   }
}

// The channels from `ch` on of a subspan whose upper-left pixel is (x, y): its four pixels, the
// samples the primitive covers of each and those of them it may write (`keep`).
inline void subspan_pixels_of(ps_pixels *px, uint32_t ch, int32_t x, int32_t y, const uint32_t *cover, uint32_t keep)
{
#if defined(__SSE2__)
   const __m128i c = _mm_loadu_si128((const __m128i *)cover);
   _mm_storeu_si128((__m128i *)(px->x + ch), _mm_add_epi32(_mm_set1_epi32(x), _mm_set_epi32(1, 0, 1, 0)));
   _mm_storeu_si128((__m128i *)(px->y + ch), _mm_add_epi32(_mm_set1_epi32(y), _mm_set_epi32(1, 1, 0, 0)));
   _mm_storeu_si128((__m128i *)(px->coverage + ch), _mm_and_si128(c, _mm_set1_epi32((int)keep)));
   _mm_storeu_si128((__m128i *)(px->cover + ch), c);
#else
   for (uint32_t k = 0; k < 4; k++) {
      px->x[ch + k] = x + (int32_t)(k & 1);
      px->y[ch + k] = y + (int32_t)(k >> 1);
      px->coverage[ch + k] = cover[k] & keep;
      px->cover[ch + k] = cover[k];
   }
#endif
}

// The registers of the payload from the dispatch GRF start register on, as every thread of the
// primitive takes them: the push constants, then two registers per attribute, 16 bytes per
// component holding (a1 - a0, a2 - a0, 0, a0), or (0, 0, 0, the provoking corner's value) for
// constant interpolation; into run.k->payload_constants.
void make_constants(ps_run &run, uint32_t push_regs)
{
   const ksim_raster_rect &r = *run.r;
   uint8_t *out = run.k->payload_constants;
   memset(out, 0, sizeof(run.k->payload_constants));
   const auto put_at = [out](uint32_t reg, uint32_t dword, uint32_t v) { memcpy(out + reg * 32 + dword * 4, &v, 4); };
   const auto put_f_at = [&put_at](uint32_t reg, uint32_t dword, float f) {
      uint32_t v;
      memcpy(&v, &f, 4);
      put_at(reg, dword, v);
   };
   for (uint32_t i = 0; i < 8 * push_regs; i++)
      put_at(i / 8, i % 8, r.push[i]);
   for (uint32_t a = 0; r.ps.attributes && a < r.attribute_count; a++) {
      for (uint32_t c = 0; c < 4; c++) {
         const uint32_t reg = push_regs + 2 * a + c / 2, dw = 4 * (c % 2);
         auto value = [&](uint32_t v) {
            const std::vector<uint32_t> &at = r.corner[v].attributes;
            return 4 * a + c < at.size() ? at[4 * a + c] : 0u;
         };
         // The constant-interpolation mask has a bit for each of the first 32 attributes.
         if (a < 32 && (r.constant_mask >> a & 1)) {
            put_at(reg, dw + 3, value(r.provoking < 3 ? r.provoking : 0));
            continue;
         }
         const float a0 = as_float(value(0));
         put_f_at(reg, dw, as_float(value(1)) - a0);
         put_f_at(reg, dw + 1, as_float(value(2)) - a0);
         put_f_at(reg, dw + 3, a0);
      }
   }
}

// The thread's payload for its subspans; false with error when it does not fit before the
// constants or in the register file.
bool load_payload(ps_run &run, ksim_eu_thread *t, const subspan *ss, uint32_t count, const uint32_t *whole,
                  std::string *error)
{
   const ksim_raster_rect &r = *run.r;
   const uint32_t w = run.width, half_width = w < 16 ? w : 16, halves = w / half_width;
   // g0 word 0: bit 15 set for a back-facing triangle; bits 4:0 the primitive's topology
   // (triangle list or rectangle list), so that the word is never 0. Shaders copy g0 into
   // their render-target write headers, whose dword 0 bit 11 must stay clear.
   // In per-sample dispatch bits 7:6 are the starting sample pair index: slot k of the
   // thread runs sample 2 * index + k of one subspan.
   // Bits 26:16 are the primitive's render target array index.
   const uint32_t pair = ss[0].sample != UINT32_MAX ? ss[0].sample / 2 : 0;
   put(t, 0, 0, (r.back_facing ? 0x8000u : 0u) | (r.triangle ? 0x04u : 0x0fu) | (pair & 3) << 6 |
                   (r.array_index & 0x7ffu) << 16);
   put(t, 0, 3, r.eu.sampler_state);
   put(t, 0, 4, (uint32_t)(r.eu.binding_table - r.eu.surface_base));
   put(t, 0, 5, (uint32_t)r.eu.scratch_base & ~0x3ffu);
   ps_pixels &px = run.px;
   px.covered = 0;
   px.tested = px.passed = 0;
   px.samples_passed = 0;
   px.channels = 4 * count;
   if (whole) {
      // Subspans covered whole (a rectangle's rows, a triangle's runs): every pixel of each
      // covered in every sample, *whole, the pixels' own (no per-sample slots).
      const uint32_t cover[4] = {*whole, *whole, *whole, *whole};
      bool row = *whole & 1;
      for (uint32_t i = 0; i < count; i++) {
         const int32_t x = ss[i].x, y = ss[i].y;
         put(t, 1 + i / 4, 2 + i % 4, (uint32_t)(uint16_t)x | (uint32_t)(uint16_t)y << 16);
         subspan_pixels_of(&px, 4 * i, x, y, cover, UINT32_MAX);
         row = row && (i == 0 || (x == ss[i - 1].x + 2 && y == ss[i - 1].y));
      }
      px.covered = subspan_channels(count);
      px.row = row;
   } else {
      px.row = false;
   }
   for (uint32_t i = 0; i < count && !whole; i++) {
      // The subspan's fields read once (the register stores below may reach anything).
      const int32_t x = ss[i].x, y = ss[i].y;
      const uint32_t sample = ss[i].sample, mask = ss[i].mask;
      uint32_t cover[4];
      memcpy(cover, ss[i].cover, sizeof(cover));
      // A slot of per-sample dispatch writes only its sample.
      const uint32_t keep = sample == UINT32_MAX ? UINT32_MAX : 1u << (sample & 31);
      const uint32_t half = i / 4;
      put(t, 1 + half, 2 + i % 4, (uint32_t)(uint16_t)x | (uint32_t)(uint16_t)y << 16);
      // Dword 0 of g1 (g2): the sample number of each slot of the half, four bits each.
      if (sample != UINT32_MAX) {
         uint32_t dw0;
         memcpy(&dw0, t->grf + (1 + half) * 32, 4);
         put(t, 1 + half, 0, dw0 | (sample & 0xf) << (4 * (i % 4)));
      }
      subspan_pixels_of(&px, 4 * i, x, y, cover, keep);
      px.covered |= mask << (4 * i);
   }
   if (r.om.early_tests && r.tests.enabled && !early_tests(r, &px, error))
      return false;
   put_covered(t, halves, px.covered);
   if (run.channel_fields)
      channel_fields(run, t, ss, count);
   const uint32_t n = run.channel_end;
   const uint32_t push_regs = push_regs_of(r), attr_regs = attribute_regs_of(r);
   if (n > run.grf_start || run.grf_start + push_regs + attr_regs > 128) {
      *error = "a pixel-shader payload of " + std::to_string(n) + " registers, " + std::to_string(push_regs) +
               " of constants and " + std::to_string(attr_regs) + " of attributes from register " +
               std::to_string(run.grf_start);
      return false;
   }
   // The push constants and the attributes' setup are the primitive's: worked out for its first
   // thread, copied into each.
   const uint32_t constant_regs = push_regs + attr_regs;
   if (constant_regs && !run.constants_made) {
      make_constants(run, push_regs);
      run.constants_made = true;
   }
   if (constant_regs)
      memcpy(t->grf + run.grf_start * 32, run.k->payload_constants, 32 * constant_regs);
   return true;
}

// The thread's storage set up for its subspans: its start and payload.
bool start_thread(ps_run &run, const subspan *ss, uint32_t count, const uint32_t *whole, std::string *error)
{
   ksim_eu_thread &t = run.k->threads[0];
   const uint32_t live = subspan_channels(count);
   // Of the general registers only those the kernel can read start at 0.
   ksim_eu_thread_init(&t, run.width, live, run.k->prog);
   return load_payload(run, &t, ss, count, whole, error);
}

// The budget by halves: the run stores it so on 32-bit x86, where a 64-bit read of the two
// stores (as the compiler would make of the halves' copy, kept apart here) waits for both.
uint64_t budget_left(const uint64_t *budget)
{
   uint32_t now[2];
   memcpy(now, budget, 8);
#if defined(__i386__)
   asm("" : "+r"(now[0]), "+r"(now[1]));
#endif
   return (uint64_t)now[1] << 32 | now[0];
}

// The error of a thread that stopped with `res` other than its end, with its place: false.
bool thread_failed(ps_run &run, const subspan *ss, ksim_eu_result res, std::string *error)
{
   if (res != ksim_eu_result::error)
      *error = "waits for a notification that never comes";
   *error = "the pixel-shader thread at (" + std::to_string(ss[0].x) + ", " + std::to_string(ss[0].y) + "), " +
            (*run.budget == 0 ? "past the draw's cycle limit, " : "") + *error;
   return false;
}

// What a thread that started with `before` of the budget did, counted; false with error unless
// it ended.
bool thread_done(ps_run &run, const subspan *ss, uint64_t before, ksim_eu_result res, std::string *error)
{
   run.stats->threads++;
   run.stats->cycles += before - budget_left(run.budget);
   run.stats->samples_passed += run.px.samples_passed;
   return res == ksim_eu_result::ended || thread_failed(run, ss, res, error);
}

// The payload of a thread after the first of a row's run of whole threads (row_threads), started
// by ksim_eu_thread_restart on the registers and pixels the one before left: of what load_payload
// writes, only what differs from the thread before: the subspans' places (their X, side by side
// from the first's along its row) and the per-channel fields, and the pixels' tests (and so the
// covered pixels where early tests take some away). The samples that passed are left to add up
// over the row's threads (row_threads counts them).
bool next_row_payload(ps_run &run, ksim_eu_thread *t, const subspan *ss, uint32_t count, std::string *error)
{
   const ksim_raster_rect &r = *run.r;
   ps_pixels &px = run.px;
   px.covered = subspan_channels(count);
   px.tested = px.passed = 0;
   const int32_t x0 = ss[0].x;
   const uint32_t y16 = (uint32_t)(uint16_t)ss[0].y << 16;
#if defined(__SSE2__)
   if (count % 4 == 0) {
      // Four subspans a time: their places in dwords 2 to 5 of g1 (g2), their pixels' X.
      const __m128i step = _mm_set_epi32(6, 4, 2, 0), pixel = _mm_set_epi32(1, 0, 1, 0);
      for (uint32_t q = 0; q < count; q += 4) {
         const __m128i x = _mm_add_epi32(_mm_set1_epi32(x0 + 2 * (int32_t)q), step);
         _mm_storeu_si128((__m128i *)(t->grf + (1 + q / 4) * 32 + 8),
                          _mm_or_si128(_mm_and_si128(x, _mm_set1_epi32(0xffff)), _mm_set1_epi32((int)y16)));
         for (uint32_t i = 0; i < 4; i++)
            _mm_storeu_si128((__m128i *)(px.x + 4 * (q + i)),
                             _mm_add_epi32(_mm_set1_epi32(x0 + 2 * (int32_t)(q + i)), pixel));
      }
   } else
#endif
   {
      for (uint32_t i = 0; i < count; i++) {
         const int32_t x = x0 + 2 * (int32_t)i;
         put(t, 1 + i / 4, 2 + i % 4, (uint32_t)(uint16_t)x | y16);
         for (uint32_t k = 0; k < 4; k++)
            px.x[4 * i + k] = x + (int32_t)(k & 1);
      }
   }
   if (r.om.early_tests && r.tests.enabled) {
      if (!early_tests(r, &px, error))
         return false;
      put_covered(t, thread_halves(run.width), px.covered);
   }
   if (run.channel_fields)
      channel_fields(run, t, ss, count);
   return true;
}

bool run_thread(ps_run &run, const subspan *ss, uint32_t count, const uint32_t *whole, std::string *error)
{
   if (!start_thread(run, ss, count, whole, error))
      return false;
   const ksim_eu_message_ops ops{send, &run};
   const uint64_t before = *run.budget;
   const ksim_eu_result res = ksim_eu_run(*run.r->eu.device, &run.k->prog, &run.k->threads[0], ops, run.budget, error);
   return thread_done(run, ss, before, res, error);
}

// How the threads after the first of a row's run start, for the kernel the program holds now:
// on the registers the one before left (its g0, g1 and g2, push constants and attributes kept,
// where the kernel cannot write them), but where the payload has position offsets (which the
// payload adds into registers it expects at 0).
void plan_restart(ps_run &run)
{
   const ksim_raster_rect &r = *run.r;
   run.restart_for = run.k->prog.kernel.get();
   uint32_t kept[4] = {0, 0, 0, 0};
   const auto keep = [&kept](uint32_t from, uint32_t to) {
      for (uint32_t reg = from; reg < to && reg < 128; reg++)
         kept[reg / 32] |= 1u << (reg % 32);
   };
   keep(0, 1 + thread_halves(run.width));
   keep(run.grf_start, run.grf_start + push_regs_of(r) + attribute_regs_of(r));
   run.restarts = !r.ps.position_offset && ksim_eu_restart_plan(run.k->prog, kept, &run.restart);
}

// Threads of a run of whole subspans along a row, each with every slot's subspan, one after
// another in one run of the execution units: `ss` holds the first thread's, each next thread's
// lie `per_thread` subspans further on. Each counts and does what run_thread's would, its pixels
// counted before it starts; the threads, their pixels, cycles and passed samples are added to the
// stats when the run stops.
struct row_threads {
   ps_run *run;
   subspan *ss;
   uint32_t per_thread, left; // the threads after the one running
   const uint32_t *whole;
   std::string *error;
   uint32_t ran = 1;     // threads started on the execution units
   uint32_t payloads = 1; // threads whose pixels were counted (a payload can fail)
   uint64_t samples = 0;  // passed samples of threads whose payload began afresh
   bool failed = false;   // a thread's payload failed
};

bool start_row_thread(void *user, ksim_eu_thread *t)
{
   row_threads &rt = *(row_threads *)user;
   ps_run &run = *rt.run;
   if (!rt.left)
      return false;
   rt.left--;
   for (uint32_t i = 0; i < rt.per_thread; i++)
      rt.ss[i].x += 2 * (int32_t)rt.per_thread;
   rt.payloads++;
   const uint32_t live = subspan_channels(rt.per_thread);
   if (run.restart_for != run.k->prog.kernel.get())
      plan_restart(run);
   bool started;
   if (run.restarts) {
      ksim_eu_thread_restart(t, run.width, live, run.restart);
      const uint64_t samples = run.px.samples_passed;
      started = next_row_payload(run, t, rt.ss, rt.per_thread, rt.error);
      if (!started)
         run.px.samples_passed = samples;
   } else {
      rt.samples += run.px.samples_passed;
      ksim_eu_thread_init(t, run.width, live, run.k->prog);
      started = load_payload(run, t, rt.ss, rt.per_thread, rt.whole, rt.error);
      if (!started)
         run.px.samples_passed = 0;
   }
   rt.failed = !started;
   rt.ran += started;
   return started;
}

// `threads` threads of whole subspans from ss's (row_threads), their pixels not yet counted.
bool run_row_threads(ps_run &run, subspan *ss, uint32_t per_thread, uint32_t threads, const uint32_t *whole,
                     std::string *error)
{
   run.stats->pixels += 4 * per_thread;
   if (!start_thread(run, ss, per_thread, whole, error))
      return false;
   row_threads rt{&run, ss, per_thread, threads - 1, whole, error};
   const uint64_t before = *run.budget;
   const ksim_eu_message_ops ops{send, &run};
   const ksim_eu_next_thread next{start_row_thread, &rt};
   const ksim_eu_result res =
      ksim_eu_run_threads(*run.r->eu.device, &run.k->prog, &run.k->threads[0], ops, run.budget, error, next);
   // What the threads that ran did, the last (the one that stopped the run, unless a payload
   // failed) with them.
   ksim_raster_stats &st = *run.stats;
   st.threads += rt.ran;
   st.pixels += 4 * per_thread * (rt.payloads - 1);
   st.cycles += before - budget_left(run.budget);
   st.samples_passed += rt.samples + run.px.samples_passed;
   if (rt.failed)
      return false;
   return res == ksim_eu_result::ended || thread_failed(run, ss, res, error);
}
} // namespace

bool ksim_raster_rect_draw(const ksim_raster_rect &r, uint64_t *budget, ksim_raster_stats *stats,
                           std::string *error, ksim_raster_dispatch *reuse)
{
   if (*budget == 0) {
      *error = "the draw ran past its cycle limit";
      return false;
   }
   --*budget;
   return ksim_raster_rect_pixels(r, nullptr, budget, stats, error, reuse);
}

bool ksim_raster_rect_pixels(const ksim_raster_rect &r, const int32_t *within, uint64_t *budget,
                             ksim_raster_stats *stats, std::string *error, ksim_raster_dispatch *reuse,
                             const int32_t *coverage)
{
   int32_t x0, y0, x1, y1;
   if (coverage)
      x0 = coverage[0], y0 = coverage[1], x1 = coverage[2], y1 = coverage[3];
   else
      ksim_raster_coverage(r, &x0, &y0, &x1, &y1);
   if (within) {
      x0 = x0 > within[0] ? x0 : within[0];
      y0 = y0 > within[1] ? y0 : within[1];
      x1 = x1 < within[2] ? x1 : within[2];
      y1 = y1 < within[3] ? y1 : within[3];
   }
   if (x0 >= x1 || y0 >= y1)
      return true;
   ps_run run;
   run.px.clear_lanes();
   run.r = &r;
   run.plane = weight_plane_of(r);
   run.stats = stats;
   run.budget = budget;
   run.plan.per_pixel = ksim_raster_per_pixel();
   uint32_t slot = 0;
   if (!choose_width(r.ps, &run.width, &slot, error))
      return false;
   run.channel_fields = (r.ps.barycentric_modes & 0x3f) || r.ps.source_depth || r.ps.source_w ||
                        r.ps.position_offset || r.ps.coverage_mask;
   run.channel_end = channel_fields_end(r.ps, run.width);
   // Storage of its own only without the draw's (made for every primitive, it would cost as much
   // as a small primitive's pixels; held where no primitive with the draw's pays for clearing it).
   std::unique_ptr<ksim_raster_dispatch> own;
   if (!reuse)
      own = std::make_unique<ksim_raster_dispatch>();
   ksim_raster_dispatch &k = reuse ? *reuse : *own;
   if (k.threads.empty())
      k.threads.resize(1);
   if (!k.decoded || k.kernel != r.ps.kernel[slot] || k.eu != &r.eu) {
      k.prog = ksim_eu_program{};
      k.prog.fetch = fetch;
      k.prog.cached = true;
      k.prog.address = r.ps.kernel[slot];
      k.kernel = r.ps.kernel[slot];
      k.eu = &r.eu;
      k.decoded = true;
      k.target.bound = false; // the binding table may be another's
      k.states.clear();
   }
   k.prog.user = &k; // where the record lies now
   run.k = &k;
   run.grf_start = r.ps.grf_start[slot];
   static thread_local group_state group;
   run.g = &group;
   group.d = &r.eu;
   group.threads = &k.threads;
   group.concurrent = k.concurrent;
   group.states = &k.states;
   group.barrier_arrived = 0;
   const uint32_t per_thread = run.width / 4;
   const uint32_t samples = r.om.samples < 16 ? r.om.samples : 16;
   const bool per_sample = r.ms.per_sample && samples > 1;
   // The thread's subspans; past them the subspan that per-sample dispatch spreads over slots.
   subspan ss[9];
   uint32_t count = 0;
   // The pixels counted since stats last took them (handed over before every thread runs, so
   // at most a thread's subspans' samples).
   uint32_t pixels = 0;
   // Whether every subspan of the thread so far came from a rectangle's whole row or a triangle's
   // run of whole subspans, each of whose pixels is covered in the samples whole_cover
   // (load_payload's whole).
   bool all_whole = true;
   uint32_t whole_cover = 0;
   auto run_subspans = [&](uint32_t n) {
      stats->pixels += pixels;
      pixels = 0;
      const bool whole = all_whole;
      all_whole = true;
      return run_thread(run, ss, n, whole ? &whole_cover : nullptr, error);
   };
   // Subspans on even coordinates, row by row.
   const int32_t sx0 = x0 & ~1, sy0 = y0 & ~1;
   subspan_walk walk;
   for (int32_t sy = sy0; sy < y1; sy += 2) {
      subspan_walk_start(r, sx0, sy, &walk);
      // A rectangle covers every sample of every pixel.
      const bool whole = walk.stepped && !walk.edges;
      // Every pixel of a rectangle's subspan inside the range is covered, and of a triangle's
      // run: such a subspan of the row is this one at its place.
      const bool row_inside = sy >= y0 && sy + 1 < y1;
      const bool whole_row = whole && !per_sample && row_inside;
      // A triangle's subspans that it covers whole lie side by side along the row: such a run,
      // once found, is taken as a rectangle's row is, and the row has no other.
      bool find_run = walk.stepped && walk.edges && !per_sample && row_inside;
      subspan full;
      full.y = sy;
      full.sample = UINT32_MAX;
      full.cover[0] = full.cover[1] = full.cover[2] = full.cover[3] = walk.all;
      full.mask = 0xf;
      for (int32_t sx = sx0; sx < x1; sx += 2) {
         // Only a subspan across the range's edge has pixels outside it.
         const bool inside = row_inside && sx >= x0 && sx + 1 < x1;
         // The subspans from here on taken whole: a rectangle's up to the range's right edge,
         // then the one across that edge; a triangle's run.
         uint32_t taken = 0;
         if (inside && whole_row)
            taken = (uint32_t)(x1 - sx) / 2;
         else if (inside && find_run && (taken = subspan_whole_run(&walk, (uint32_t)(x1 - sx) / 2)) != 0)
            find_run = false;
         if (taken) {
            // Pixels of none when the primitive has no samples.
            if (count && whole_cover != walk.all)
               all_whole = false;
            whole_cover = walk.all;
            // As many of them at a time as the thread has slots left; whole threads of them
            // one after another in one run.
            int32_t at = sx;
            for (uint32_t left = walk.all ? taken : 0; left;) {
               if (!count && left >= per_thread && all_whole) {
                  const uint32_t threads = left / per_thread;
                  for (uint32_t i = 0; i < per_thread; i++) {
                     ss[i] = full;
                     ss[i].x = at + 2 * (int32_t)i;
                  }
                  stats->pixels += pixels;
                  pixels = 0;
                  if (!run_row_threads(run, ss, per_thread, threads, &whole_cover, error))
                     return false;
                  at += 2 * (int32_t)(threads * per_thread);
                  left -= threads * per_thread;
                  continue;
               }
               const uint32_t n = left < per_thread - count ? left : per_thread - count;
               for (uint32_t i = 0; i < n; i++) {
                  ss[count + i] = full;
                  ss[count + i].x = at + 2 * (int32_t)i;
               }
               at += 2 * (int32_t)n;
               left -= n;
               pixels += 4 * n;
               count += n;
               if (count == per_thread) {
                  if (!run_subspans(count))
                     return false;
                  count = 0;
               }
            }
            sx += 2 * ((int32_t)taken - 1); // the loop's step takes it past the run
            continue;
         }
         // Made in the thread's next slot, where it stays when it has pixels.
         all_whole = false;
         subspan &sp = ss[per_sample ? 8 : count];
         sp.x = sx;
         sp.y = sy;
         sp.sample = UINT32_MAX;
         if (whole)
            sp.cover[0] = sp.cover[1] = sp.cover[2] = sp.cover[3] = walk.all;
         else
            subspan_cover(r, &walk, sx, sy, sp.cover);
         for (uint32_t k = 0; k < 4 && !inside; k++) {
            const int32_t px = sx + (int32_t)(k & 1), py = sy + (int32_t)(k >> 1);
            if (!(px >= x0 && px < x1 && py >= y0 && py < y1))
               sp.cover[k] = 0;
         }
         sp.mask = (sp.cover[0] ? 1u : 0u) | (sp.cover[1] ? 2u : 0u) | (sp.cover[2] ? 4u : 0u) | (sp.cover[3] ? 8u : 0u);
         if (!sp.mask)
            continue; // a subspan of a triangle's bounding box that the triangle misses
         if (per_sample) {
            // Each thread runs consecutive samples of this subspan, one slot a sample, from an
            // even sample on (the pair index in g0).
            for (uint32_t first = 0; first < samples; first += per_thread) {
               uint32_t any = 0;
               for (uint32_t k = 0; k < per_thread; k++) {
                  subspan &slot = ss[k];
                  slot = sp;
                  slot.sample = first + k;
                  slot.mask = 0;
                  for (uint32_t j = 0; first + k < samples && j < 4; j++)
                     slot.mask |= (sp.cover[j] >> (first + k) & 1) << j;
                  any |= slot.mask;
                  pixels += subspan_pixels(slot.mask);
               }
               all_whole = false; // slots of samples, not whole subspans
               if (any && !run_subspans(per_thread))
                  return false;
            }
            continue;
         }
         pixels += subspan_pixels(sp.mask);
         if (++count == per_thread) {
            if (!run_subspans(count))
               return false;
            count = 0;
         }
      }
   }
   if (count)
      return run_subspans(count);
   stats->pixels += pixels;
   return true;
}

// ---- the pixel-shader state of a draw -------------------------------------------------------

namespace ksim::cs {

// The pixel shader as 3DSTATE_PS (and generation 8's 3DSTATE_PS_EXTRA, or 3DSTATE_WM before)
// enable it; false when no pixel-shader thread is dispatched.
bool ps_state(run_state &s, ksim_raster_ps *ps)
{
   const bool gen8 = s.verx10 >= 80;
   auto ps_f = [&](uint16_t id) { return state_field(s, id); };
   namespace extra = fid::_3DSTATE_PS_EXTRA;
   namespace wm = fid::_3DSTATE_WM;
   // A flag of 3DSTATE_PS_EXTRA on generation 8, of 3DSTATE_WM before.
   auto flag = [&](uint16_t gen8_field, uint16_t wm_field) { return state_field(s, gen8 ? gen8_field : wm_field) != 0; };
   if (!has_state(s, CMD_3DSTATE_PS) || !flag(extra::pixel_shader_valid, wm::thread_dispatch_enable))
      return false;
   ps->simd8 = ps_f(fid::_3DSTATE_PS::_8_pixel_dispatch_enable);
   ps->simd16 = ps_f(fid::_3DSTATE_PS::_16_pixel_dispatch_enable);
   ps->simd32 = ps_f(fid::_3DSTATE_PS::_32_pixel_dispatch_enable);
   namespace ps_fields = fid::_3DSTATE_PS;
   static const uint16_t kernels[3] = {ps_fields::kernel_start_pointer_0, ps_fields::kernel_start_pointer_1,
                                       ps_fields::kernel_start_pointer_2};
   static const uint16_t grfs[3] = {ps_fields::dispatch_grf_start_register_for_constant_setup_data_0,
                                    ps_fields::dispatch_grf_start_register_for_constant_setup_data_1,
                                    ps_fields::dispatch_grf_start_register_for_constant_setup_data_2};
   for (int i = 0; i < 3; i++) {
      ps->kernel[i] = s.m->instruction_base + state_field(s, kernels[i], true);
      ps->grf_start[i] = (uint32_t)ps_f(grfs[i]);
   }
   ps->barycentric_modes = (uint32_t)state_field(s, fid::_3DSTATE_WM::barycentric_interpolation_mode);
   ps->source_depth = flag(extra::pixel_shader_uses_source_depth, wm::pixel_shader_uses_source_depth);
   ps->source_w = flag(extra::pixel_shader_uses_source_w, wm::pixel_shader_uses_source_w);
   ps->coverage_mask = flag(extra::pixel_shader_uses_input_coverage_mask, wm::pixel_shader_uses_input_coverage_mask);
   ps->position_offset = ps_f(fid::_3DSTATE_PS::position_xy_offset_select) != 0;
   ps->push_constants = ps_f(fid::_3DSTATE_PS::push_constant_enable) != 0;
   if (gen8) {
      ps->attributes = state_field(s, extra::attribute_enable) != 0;
      ps->omask = state_field(s, extra::omask_present_to_render_target) != 0;
      ps->computes_depth = state_field(s, extra::pixel_shader_computed_depth_mode) != 0;
      ps->writes_rt = state_field(s, extra::pixel_shader_does_not_write_to_rt) == 0;
      ps->fast_clear = ps_f(fid::_3DSTATE_PS::render_target_fast_clear_enable);
      ps->resolve = ps_f(fid::_3DSTATE_PS::render_target_resolve_enable);
   } else {
      // Generations 7 and 7.5 keep the fast-clear and resolve enables in bits 8 and 6 of
      // 3DSTATE_PS dword 4, which their descriptions do not name.
      ps->attributes = ps_f(fid::_3DSTATE_PS::attribute_enable);
      ps->omask = ps_f(fid::_3DSTATE_PS::omask_present_to_render_target);
      ps->computes_depth = state_field(s, wm::pixel_shader_computed_depth_mode) != 0;
      const std::vector<uint32_t> &dw = *latest_state(s, CMD_3DSTATE_PS);
      const uint32_t dw4 = dw.size() > 4 ? dw[4] : 0;
      ps->fast_clear = dw4 >> 8 & 1;
      ps->resolve = dw4 >> 6 & 1;
   }
   return true;
}

// Buffer 0 is an offset from the dynamic-state base unless INSTPM's Constant Buffer Address
// Offset Disable (bit 6) makes it an address, as the other buffers are.
bool push_constants(run_state &s, sim_command_id command, std::vector<uint32_t> *out)
{
   constexpr uint32_t INSTPM = 0x20c0;
   const bool buffer0_offset = !(reg(s, INSTPM) & 0x40);
   const std::vector<uint32_t> *latest = latest_state(s, command);
   if (!latest)
      return true;
   const std::vector<uint32_t> &dw = *latest;
   const bool gen8 = s.verx10 >= 80;
   for (uint32_t b = 0; b < 4; b++) {
      const uint32_t at = 1 + b / 2, ptr = gen8 ? 3 + 2 * b : 3 + b;
      if (ptr + (gen8 ? 1 : 0) >= dw.size())
         break;
      const uint32_t regs = dw[at] >> (16 * (b % 2)) & 0xffff;
      uint64_t address = dw[ptr] & ~0x1fu;
      if (gen8)
         address |= (uint64_t)dw[ptr + 1] << 32;
      if (b == 0 && buffer0_offset)
         address += s.m->dynamic_base;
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

void stage_messages(run_state &s, int stage, eu_memory *mem, ksim_eu_dispatch *e)
{
   const stage_commands &st = stage_state[stage];
   e->device = eu_device(s.verx10);
   eu_memory_of(s, mem, e);
   e->general_base = s.m->general_base;
   e->surface_base = s.m->gfx.surface_base;
   e->binding_table = e->surface_base + state_field(s, st.binding_table_pointer, true);
   e->binding_table_entries = (uint32_t)state_field(s, st.binding_table_entry_count);
   e->sampler_state = (uint32_t)state_field(s, st.sampler_state_pointer, true);
   e->dynamic_base = s.m->dynamic_base;
   e->scratch_base = state_field(s, st.scratch_space_base_pointer, true);
}

void ps_messages(run_state &s, eu_memory *mem, ksim_eu_dispatch *e)
{
   stage_messages(s, STAGE_PS, mem, e);
}

} // namespace ksim::cs

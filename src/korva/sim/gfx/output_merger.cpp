// The render-target write message (the render cache's message type 12): the descriptor's
// subtype (0 SIMD16, 1 SIMD16 with replicated data, 2 and 3 the lower and upper eight channels
// of dual-source blending, 4 SIMD8), the binding-table entry of the target and the optional
// two-register header (a copy of g0 and g1: dword 0 bit 11 says source-0 alpha comes first,
// dword 2 is the render-target index, dword 15 the live pixels). After the header come source-0
// alpha, the oMask register when the pixel-shader state says so, then red, green, blue and
// alpha, one register per 8 channels each (one register holding all four for replicated
// data). A channel writes when the message's execution mask, the rectangle's coverage and the
// header's live pixels all have it; the texel is converted through qsf's format table and
// colour packing (the shader's channels sent to the surface's as its channel selects, on
// generations 7.5 and 8, say), and a channel whose write is disabled keeps its bits. The target is the
// surface state's level (MIP Count / LOD) and the slice the rectangle's array index picks past
// the minimum array element; a multisampled target takes the pixel's colour in each sample it keeps.
// Pixels outside the level take no writes. A blending target (UNORM, SNORM, sRGB through linear,
// or float) blends the shader's colour (and its second colour in dual-source writes) with each
// sample's, the blend constant from COLOR_CALC_STATE; integer targets take the colour
// unblended. A logic operation replaces blending on UNORM, SNORM and integer targets. A pixel
// writes the samples the sample mask, the shader's oMask and alpha-to-coverage leave it
// (output_merger.h), and the samples of pixels that pass the tests are counted for
// PS_DEPTH_COUNT. A resolve's writes change nothing: korva-sim's main surfaces always
// hold their pixels (README.md), and a fast clear writes its colour through: the surface state's
// clear colour (each channel 0 or 1) into every texel of the blocks its scaled-down rectangle
// stands for. When the shader computes depth, its register for each 8 channels follows the
// colours; the rectangle's depth target, when it has one, takes each written pixel's depth in
// the depth buffer's format. When the rectangle's depth and stencil state asks for per-pixel
// tests, each pixel the writes reach is tested once (late, with the shader's depth when it
// computes one) and only the pixels that pass take colour.
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/qsf/qsf_format.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/logic_op.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/raster_internal.h"
#include "korva/sim/gfx/render_target_texels.h"

using namespace ksim::eu;

namespace ksim::raster {

namespace {

// Four lanes' words by four bits of a lane mask: all ones for a lane whose bit is set (lane k
// from bit k), else 0.
struct lane_word_table {
   uint32_t w[16][4];
   constexpr lane_word_table() : w()
   {
      for (uint32_t m = 0; m < 16; m++)
         for (uint32_t k = 0; k < 4; k++)
            w[m][k] = m >> k & 1 ? UINT32_MAX : 0;
   }
};
constexpr lane_word_table lane_words;

// The lanes' loops below take four lanes at a time: `lanes` is a multiple of 4. Each is
// compiled for a message's 8 and 16 lanes apart (lanes_of), whose loops unroll.
template <typename F>
[[gnu::always_inline]] inline auto lanes_of(uint32_t lanes, F f)
{
   return lanes == 16 ? f(16u) : lanes == 8 ? f(8u) : f(lanes);
}

// out[l] = pixel & coverage[l] for the lanes of `on`, 0 for the others; returns the lanes with
// samples in out.
[[gnu::always_inline]] inline uint32_t lanes_samples_of(const uint32_t *coverage, uint32_t pixel, uint32_t on,
                                                        uint32_t lanes, uint32_t *out)
{
   uint32_t any = 0;
#if defined(__SSE2__)
   const __m128i pix = _mm_set1_epi32((int)pixel), zero = _mm_setzero_si128();
   for (uint32_t l = 0; l < lanes; l += 4) {
      const __m128i keep = _mm_and_si128(_mm_loadu_si128((const __m128i *)lane_words.w[on >> l & 0xf]), pix);
      const __m128i v = _mm_and_si128(keep, _mm_loadu_si128((const __m128i *)(coverage + l)));
      _mm_storeu_si128((__m128i *)(out + l), v);
      any |= (~(uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero))) & 0xf) << l;
   }
#else
   for (uint32_t l = 0; l < lanes; l++) {
      out[l] = pixel & coverage[l] & lane_words.w[on >> (l & ~3u) & 0xf][l & 3];
      any |= (out[l] != 0 ? 1u : 0u) << l;
   }
#endif
   return any;
}
uint32_t lanes_samples(const uint32_t *coverage, uint32_t pixel, uint32_t on, uint32_t lanes, uint32_t *out)
{
   return lanes_of(lanes, [&](uint32_t n) { return lanes_samples_of(coverage, pixel, on, n, out); });
}

uint32_t reg_dword(message &m, uint32_t r, uint32_t e, bool *ok)
{
   uint32_t v = 0;
   *ok = *ok && m.payload(r, e, &v);
   return v;
}

// The channels of the new texel whose writes are disabled take the old texel's bits.
void keep_channels(uint32_t format, uint8_t disabled, const uint32_t *old, uint32_t *words)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   for (uint32_t k = 0; k < 4; k++) {
      const qsf_channel_layout &c = f->channels[k];
      if (!(disabled >> k & 1) || !c.bits)
         continue;
      for (uint32_t b = c.start_bit; b < (uint32_t)c.start_bit + c.bits; b++) {
         const uint32_t bit = 1u << (b % 32);
         words[b / 32] = (words[b / 32] & ~bit) | (old[b / 32] & bit);
      }
   }
}

// Where the target's pixels lie: its level (MIP Count / LOD), the level's extent, and the
// slice the rectangle's render-target array index picks past the minimum array element (a
// depth slice of a 3D target), with the texels' layout and packing (raster.h).
using rt_target = ksim_raster_target;

// What a blended pixel brings besides the target's colour: the equations, the shader's second
// colour and the constant.
struct blend_source {
   const ksim_raster_blend &b;
   ksim_blend_inputs in;
};

// How a written texel meets the one the target holds: blended (blend.h), through a logic
// operation (logic_op.h), or replacing it.
struct texel_merge {
   const blend_source *blend = nullptr;
   int logic = -1; // the logic operation's truth table, or -1
};

// The shader's colour blended with the sample's, as the target holds it: a fixed-point target's
// source, second source and constant are clamped to its range first, as its result is when
// encoded. An sRGB target's colour is decoded to linear for blending and the result encoded again.
bool blend_sample(message &m, const rt_target &t, const blend_source &bs, const qsf_color_value &v,
                  const uint32_t *old, uint32_t *words)
{
   const ksim_eu_surface &s = t.s;
   const qsf_format_layout *f = qsf_format_get_layout(s.format);
   const float lo = f->uniform_type == QSF_CHAN_SNORM ? -1.0f : 0.0f;
   const bool fixed = f->uniform_type == QSF_CHAN_UNORM || f->uniform_type == QSF_CHAN_SNORM;
   auto clamp = [&](float x) { return !fixed ? x : x < lo ? lo : x > 1.0f ? 1.0f : x; };
   ksim_blend_inputs in = bs.in;
   const qsf_color_value d = texel_decode(s.format, old);
   for (uint32_t k = 0; k < 4; k++) {
      in.src[k] = clamp(v.f32[k]);
      in.src1[k] = clamp(in.src1[k]);
      in.constant[k] = clamp(in.constant[k]);
      in.dst[k] = f->channels[k].bits ? d.f32[k] : k == 3 ? 1.0f : 0.0f;
   }
   qsf_color_value out;
   if (!ksim_blend(bs.b.colour, bs.b.alpha, in, out.f32))
      return m.fail("a blend factor or function the hardware does not define (factors " +
                    std::to_string(bs.b.colour.src) + ", " + std::to_string(bs.b.colour.dst) + ", " +
                    std::to_string(bs.b.alpha.src) + ", " + std::to_string(bs.b.alpha.dst) + ", functions " +
                    std::to_string(bs.b.colour.function) + ", " + std::to_string(bs.b.alpha.function) + ")");
   texel_pack(t.packer, out, words);
   return true;
}

// The texel's words through the logic operation with the ones the target holds.
void logic_sample(uint32_t function, uint32_t bytes, const uint32_t *old, uint32_t *words)
{
   for (uint32_t i = 0; i < (bytes + 3) / 4; i++)
      words[i] = ksim_logic_op(function, words[i], old[i]);
}

bool unaddressed(message &m, const rt_target &t)
{
   return m.fail("a render target of tiling " + std::to_string(t.s.tiling) + " at level " + std::to_string(t.level) +
                 ", which korva-sim does not address");
}

// The pixel's texel in each sample of `samples` (a multisampled target's samples are slices of
// their own).
bool write_texel(message &m, const rt_target &t, int32_t x, int32_t y, const qsf_color_value &v, uint8_t disabled,
                 bool *written, const texel_merge &merge = {}, uint32_t samples = UINT32_MAX)
{
   const ksim_eu_surface &s = t.s;
   *written = false;
   if (x < 0 || y < 0 || (uint32_t)x >= t.width || (uint32_t)y >= t.height)
      return true;
   const uint32_t bytes = t.bytes;
   uint32_t words[4] = {0, 0, 0, 0};
   texel_pack(t.packer, v, words);
   for (uint32_t n = 0; n < s.samples; n++) {
      if (n < 32 && !(samples >> n & 1))
         continue;
      uint64_t offset;
      const bool placed =
         s.samples == 1 ? texel_layout_offset(t.layout, (uint32_t)x, (uint32_t)y, &offset)
         : n < 16       ? texel_layout_offset(t.sample_layouts[n], (uint32_t)x, (uint32_t)y, &offset)
                        : texel_offset(s, t.level, (uint32_t)x, (uint32_t)y, t.slice * s.samples + n, &offset);
      if (!placed)
         return unaddressed(m, t);
      uint32_t texel[4] = {words[0], words[1], words[2], words[3]}, old[4] = {0, 0, 0, 0};
      if (disabled || merge.blend || merge.logic >= 0) {
         if (!gpu_read(m.d(), s.base + offset, old, bytes, m.error))
            return false;
         if (merge.blend && !blend_sample(m, t, *merge.blend, v, old, texel))
            return false;
         if (merge.logic >= 0)
            logic_sample((uint32_t)merge.logic, bytes, old, texel);
         keep_channels(s.format, disabled, old, texel);
      }
      if (!gpu_write(m.d(), s.base + offset, texel, bytes, m.error))
         return false;
      *written = true;
   }
   return true;
}

// The block of the main surface one pixel of a fast clear's scaled-down rectangle stands for,
// which the hardware fixes: for a multisampled surface 8 x 2 pixels at 2 and 4 samples, 2 x 2 at
// 8, 1 x 2 at 16; for a single-sampled one eight compression blocks across and sixteen down, a
// compression block being 16 x 2, 8 x 2 or 4 x 2 texels of an X-tiled surface and 8 x 4, 4 x 4
// or 2 x 4 of a Y-tiled one for 32, 64 and 128 bits a texel.
void fast_clear_block(const ksim_eu_surface &s, uint32_t *w, uint32_t *h)
{
   if (s.samples > 1) {
      *w = s.samples <= 4 ? 8 : s.samples == 8 ? 2 : 1;
      *h = 2;
      return;
   }
   const uint32_t bits = texel_bytes(s.format) * 8;
   const uint32_t shift = bits >= 128 ? 2 : bits >= 64 ? 1 : 0;
   const bool y_tiled = s.tiling == 3;
   *w = 8 * ((y_tiled ? 8u : 16u) >> shift);
   *h = 16 * (y_tiled ? 4u : 2u);
}

// The surface state's clear colour: 1 (1.0 for a format read as floats) in each channel whose
// clear-colour bit is set, else 0.
qsf_color_value fast_clear_color(const ksim_eu_surface &s)
{
   const uint32_t one = texel_format_is_integer(s.format) ? 1u : 0x3f800000u;
   qsf_color_value v;
   for (uint32_t k = 0; k < 4; k++)
      v.u32[k] = s.clear_color >> k & 1 ? one : 0;
   return v;
}

// The fast clear of one pixel of the scaled-down rectangle: its block of the main surface.
bool fast_clear_pixel(message &m, const rt_target &t, int32_t x, int32_t y, uint8_t disabled, bool *written)
{
   uint32_t w, h;
   fast_clear_block(t.s, &w, &h);
   const qsf_color_value v = fast_clear_color(t.s);
   *written = false;
   for (uint32_t j = 0; j < h; j++)
      for (uint32_t i = 0; i < w; i++) {
         bool one = false;
         if (!write_texel(m, t, (int32_t)((int64_t)x * w + i), (int32_t)((int64_t)y * h + j), v, disabled, &one))
            return false;
         *written |= one;
      }
   return true;
}

bool rt_layout_of(const ksim_raster_rect &r, message &m, rt_layout *w)
{
   w->subtype = m.desc >> 8 & 7;
   if (w->subtype > 4)
      return m.fail("a render-target write of subtype " + std::to_string(w->subtype));
   w->replicated = w->subtype == 1;
   w->dual = w->subtype == 2 || w->subtype == 3;
   w->lanes = w->subtype <= 1 ? 16 : 8;
   w->regs = w->lanes / 8;
   w->index = m.bti();
   bool ok = true;
   uint32_t at = 0;
   if (m.header()) {
      const uint32_t flags = reg_dword(m, 0, 0, &ok);
      w->index = reg_dword(m, 0, 2, &ok);
      w->live = reg_dword(m, 1, 7, &ok) & 0xffff;
      at = 2;
      if (flags >> 11 & 1) {
         w->src0_alpha = (int)at;
         at += w->regs;
      }
   }
   if (r.ps.omask)
      w->omask = (int)at++;
   w->colour = at;
   w->second = at + 4 * w->regs;
   w->depth = w->second + (w->dual ? 4 * w->regs : 0);
   uint32_t last;
   w->colours_sent = m.peek(w->replicated ? w->colour : w->colour + 4 * w->regs - 1, 7, &last);
   return ok;
}

float as_f32(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// The alpha alpha-to-coverage reads for a lane: source-0 alpha when the message carries it,
// else its own colour's.
float coverage_alpha(message &m, const rt_layout &w, uint32_t l, bool *ok)
{
   if (w.src0_alpha >= 0)
      return as_f32(reg_dword(m, (uint32_t)w.src0_alpha + l / 8, l % 8, ok));
   return as_f32(w.replicated ? reg_dword(m, w.colour, 3, ok) : reg_dword(m, w.colour + 3 * w.regs + l / 8, l % 8, ok));
}

// The samples each lane of the message writes: none unless the lane is in the execution mask,
// covered by the rectangle and live by the header; else the pixel's samples the primitive covers
// through the sample mask, the shader's oMask (one word a channel) and alpha-to-coverage.
// *with: the lanes with samples to write.
bool lane_samples(const ksim_raster_rect &r, const ps_pixels *px, message &m, const rt_layout &w, uint32_t *out,
                  uint32_t *with)
{
   const uint32_t pixel = ksim_pixel_samples(r.om);
   const uint32_t group = m.insn.group, live = w.live & 0xffff;
   // Lane l's channel is group + l: covered when below 32, live by bit (group + l) % 16.
   const uint32_t lanes = w.lanes >= 32 ? UINT32_MAX : (1u << w.lanes) - 1;
   const uint32_t covered = group < 32 ? px->covered >> group : 0;
   const uint32_t lives = (live | live << 16) >> (group % 16);
   const uint32_t on = m.mask & lanes & covered & lives;
   bool ok = true;
   // The samples the primitive covers.
   if (group + w.lanes <= 32 && w.omask < 0 && !r.om.alpha_to_coverage) {
      *with = lanes_samples(px->coverage + group, pixel, on, w.lanes, out);
      return true;
   }
   if (group + w.lanes <= 32) {
      for (uint32_t l = 0; l < w.lanes; l++)
         out[l] = pixel & px->coverage[group + l] & (0u - (on >> l & 1));
   } else {
      memset(out, 0, 4 * w.lanes);
      for (uint32_t left = on; left; left &= left - 1) {
         const uint32_t l = (uint32_t)__builtin_ctz(left);
         out[l] = pixel & px->coverage[group + l];
      }
   }
   for (uint32_t left = w.omask >= 0 || r.om.alpha_to_coverage ? on : 0; left; left &= left - 1) {
      const uint32_t l = (uint32_t)__builtin_ctz(left);
      if (w.omask >= 0)
         out[l] &= reg_dword(m, (uint32_t)w.omask, l / 2, &ok) >> (16 * (l % 2)) & 0xffff;
      if (r.om.alpha_to_coverage)
         out[l] &= ksim_alpha_coverage(coverage_alpha(m, w, l, &ok), r.om.samples);
   }
   uint32_t any = 0;
   for (uint32_t l = 0; l < w.lanes; l++)
      any |= (out[l] != 0 ? 1u : 0u) << l;
   *with = any;
   return ok;
}

// The shader's depth of every written pixel into the depth target, from the message's depth
// registers (one per 8 channels), clamped to the viewport's depth range: into each sample the
// lane writes of a multisampled target.
bool write_depth(message &m, const ksim_raster_rect &r, const ps_pixels *px, const rt_layout &w,
                 const uint32_t *samples, const texel_layout *layouts)
{
   const ksim_raster_depth_target &t = r.depth;
   const ksim_eu_surface &s = t.surface;
   const uint32_t width = level_size(s.width, t.level), height = level_size(s.height, t.level);
   for (uint32_t l = 0; l < w.lanes; l++) {
      if (!samples[l])
         continue;
      const uint32_t ch = m.insn.group + l;
      bool ok = true;
      qsf_color_value v = {};
      v.f32[0] = ksim_depth_clamp(r.tests, as_f32(reg_dword(m, w.depth + l / 8, l % 8, &ok)));
      if (!ok)
         return false;
      const int32_t x = px->x[ch], y = px->y[ch];
      if (x < 0 || y < 0 || (uint32_t)x >= width || (uint32_t)y >= height)
         continue;
      uint32_t words[4] = {0, 0, 0, 0};
      texel_encode(s.format, v, words);
      for (uint32_t n = 0; n < s.samples && n < 32; n++) {
         if (s.samples > 1 && !(samples[l] >> n & 1))
            continue;
         uint64_t offset;
         if (!(n < 16 ? texel_layout_offset(layouts[n], (uint32_t)x, (uint32_t)y, &offset)
                      : texel_offset(s, t.level, (uint32_t)x, (uint32_t)y, t.slice * s.samples + n, &offset)))
            return m.fail("a depth buffer of tiling " + std::to_string(s.tiling) + ", which korva-sim does not address");
         if (!gpu_write(m.d(), s.base + offset, words, texel_bytes(s.format), m.error))
            return false;
      }
   }
   return true;
}

// The per-pixel depth and stencil tests of the lanes the message writes, once a pixel for all the
// thread's writes: with the shader's depth when it computes one (and the message carries it),
// else the rectangle's, each sample the lane writes tested on its own. Lanes none of whose
// samples pass stay out of px->passed; px->passed_samples keeps the samples that passed
// (px->passed_every the lanes that pass every one, without tests). The passing samples are
// counted once.
// The set bits of a lane mask (without the library's population count).
inline uint32_t lane_count(uint32_t v)
{
   v = v - (v >> 1 & 0x55555555u);
   v = (v & 0x33333333u) + (v >> 2 & 0x33333333u);
   return ((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u >> 24;
}

// The untested lanes `todo` of a single-sampled target's message at channel `group` (group +
// lanes at most 32) passed without tests: each lane's one sample counted.
inline void pass_single_samples(ps_pixels *px, uint32_t group, uint32_t todo)
{
   px->passed_every |= todo << group;
   px->tested |= todo << group;
   px->passed |= todo << group;
   px->samples_passed += lane_count(todo);
}
// The same for every lane of the message, none of them tested before.
[[gnu::always_inline]] inline void pass_every_lane(ps_pixels *px, uint32_t group, uint32_t lanes)
{
   const uint32_t every = (1u << lanes) - 1;
   px->passed_every |= every << group;
   px->tested |= every << group;
   px->passed |= every << group;
   px->samples_passed += lanes;
}

bool test_lanes(const ksim_raster_rect &r, ps_pixels *px, message &m, const rt_layout &w, const uint32_t *samples,
                uint32_t with)
{
   const uint32_t group = m.insn.group;
   // The lanes to test, in order: those with samples whose channels have not been tested.
   const uint32_t todo = with & ~(group < 32 ? px->tested >> group : 0);
   uint32_t tested = px->tested, passing = px->passed;
   if (!r.tests.enabled) {
      // Every sample passes (at most 16 lanes of 16 samples to count): one a lane in a
      // single-sampled target, whose lanes write sample 0 at most.
      if (ksim_pixel_samples(r.om) == 1 && group + w.lanes <= 32) {
         pass_single_samples(px, group, todo);
         return true;
      }
      uint32_t counted = 0;
      for (uint32_t on = todo; on; on &= on - 1) {
         const uint32_t n = samples[__builtin_ctz(on)];
         counted += n < 2 ? n : (uint32_t)__builtin_popcount(n);
      }
      px->passed_every |= todo << group;
      px->tested = tested | todo << group;
      px->passed = passing | todo << group;
      px->samples_passed += counted;
      return true;
   }
   uint64_t counted = 0;
   uint32_t words = 0; // the channels whose passed samples take their words
   const bool shader_depth = r.ps.computes_depth && !r.om.early_tests && !w.replicated;
   int32_t x[16] = {}, y[16] = {}; // set for the first n (their clearing keeps the compiler sure of it)
   uint32_t lane[16], take[16] = {}, passed[16], n = 0;
   for (uint32_t on = todo; on; on &= on - 1) {
      const uint32_t l = (uint32_t)__builtin_ctz(on), ch = group + l;
      lane[n] = l;
      x[n] = px->x[ch];
      y[n] = px->y[ch];
      take[n++] = samples[l];
   }
   if (!shader_depth && !ksim_depth_stencil_pixels_plane(m.d(), r.tests, n, x, y, take, passed, m.error))
      return false;
   for (uint32_t i = 0; i < n && shader_depth; i++) {
      bool ok = true;
      const float z = as_f32(reg_dword(m, w.depth + lane[i] / 8, lane[i] % 8, &ok));
      if (!ok || !ksim_depth_stencil_pixel(m.d(), r.tests, x[i], y[i], z, take[i], &passed[i], m.error))
         return false;
   }
   for (uint32_t i = 0; i < n; i++) {
      const uint32_t ch = group + lane[i];
      tested |= 1u << ch;
      passing |= (uint32_t)(passed[i] != 0) << ch;
      px->passed_samples[ch] = passed[i];
      words |= 1u << ch;
      counted += passed[i] < 2 ? passed[i] : (uint32_t)__builtin_popcount(passed[i]); // one sample without the call
   }
   px->passed_every &= ~words;
   px->tested = tested;
   px->passed = passing;
   px->samples_passed += counted;
   return true;
}

bool integer_format(uint32_t format)
{
   const uint8_t t = qsf_format_get_layout(format)->uniform_type;
   return t == QSF_CHAN_UINT || t == QSF_CHAN_SINT;
}

// Whether korva-sim blends into the format: every channel UNORM, SNORM or float (sRGB ones
// decoded for blending and encoded again).
bool blendable(uint32_t format)
{
   const uint8_t t = qsf_format_get_layout(format)->uniform_type;
   return t == QSF_CHAN_UNORM || t == QSF_CHAN_SNORM || t == QSF_CHAN_SFLOAT || t == QSF_CHAN_UFLOAT;
}

// Whether a logic operation applies to the format: integer and normalised-integer formats;
// float and sRGB formats take the colour as it comes, as Vulkan asks.
bool logic_format(uint32_t format)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   const uint8_t t = f->uniform_type;
   return f->colorspace != QSF_COLORSPACE_SRGB &&
          (t == QSF_CHAN_UNORM || t == QSF_CHAN_SNORM || t == QSF_CHAN_UINT || t == QSF_CHAN_SINT);
}

// A render target's shader channel selects (generations 7.5 and 8) send the shader's channel c
// to the surface channel select c names: what a sampler reading through the same selects gets
// back as channel c. Channels no select names keep the shader's.
template <typename T>
void to_surface_channels(uint16_t selects, T *v)
{
   if (selects == 0x7654)
      return;
   T shader[4];
   memcpy(shader, v, sizeof(shader));
   for (uint32_t c = 0; c < 4; c++) {
      const uint32_t to = selects >> (4 * c) & 0xf;
      if (to >= 4 && to <= 7)
         v[to - 4] = shader[c];
   }
}

uint8_t surface_write_disables(uint16_t selects, uint8_t disables)
{
   bool bits[4];
   for (uint32_t c = 0; c < 4; c++)
      bits[c] = disables >> c & 1;
   to_surface_channels(selects, bits);
   return (uint8_t)(bits[0] | bits[1] << 1 | bits[2] << 2 | bits[3] << 3);
}

// The lane's colour, alpha 1.0 with alpha-to-one and then multiplied by an anti-aliased line's
// coverage (not for integer targets), in the target's channels (its channel selects).
// The colours are read from `regs`, the payload's registers as sent, when every one lies in the
// payload.
[[gnu::always_inline]] inline qsf_color_value lane_colour_in(const ksim_raster_rect &r, message &m, const uint8_t *regs,
                                                             const rt_layout &w, uint32_t l, bool integer,
                                                             uint16_t selects, bool *ok, float coverage = 1.0f)
{
   qsf_color_value v;
   if (w.colours_sent) {
      // Channel k of the lane: replicated data's dword k, else dword l % 8 of register
      // colour + k regs + l / 8.
      const uint8_t *at = regs + (w.replicated ? w.colour * 32 : (w.colour + l / 8) * 32 + 4 * (l % 8));
      const uint32_t step = w.replicated ? 4 : w.regs * 32;
      for (uint32_t k = 0; k < 4; k++)
         memcpy(&v.u32[k], at + k * step, 4);
   } else {
      for (uint32_t k = 0; k < 4; k++)
         v.u32[k] = w.replicated ? reg_dword(m, w.colour, k, ok) : reg_dword(m, w.colour + k * w.regs + l / 8, l % 8, ok);
   }
   if (r.om.alpha_to_one && !integer)
      v.f32[3] = 1.0f;
   if (coverage != 1.0f && !integer)
      v.f32[3] *= coverage;
   to_surface_channels(selects, v.u32);
   return v;
}
// The same from the payload's copy.
[[gnu::always_inline]] inline qsf_color_value lane_colour(const ksim_raster_rect &r, message &m, const rt_layout &w,
                                                          uint32_t l, bool integer, uint16_t selects, bool *ok,
                                                          float coverage = 1.0f)
{
   return lane_colour_in(r, m, m.sent, w, l, integer, selects, ok, coverage);
}

// Whether lane l writes colour: it has samples to write and its pixel passed the tests.
bool lane_written(const ps_pixels &px, const message &m, const uint32_t *samples, uint32_t l)
{
   return samples[l] && (px.passed >> (m.insn.group + l) & 1);
}

} // namespace

namespace {

// The packed texels of a message's lanes (texel 0 alone for replicated data) into its two rows
// of ACROSS texels of BYTES bytes: lane l's pixel is texel 2 (l / 4) + l % 2 of row l / 2 % 2.
template <uint32_t BYTES, uint32_t ACROSS>
[[gnu::always_inline]] inline void put_rows(uint8_t *const rows[2], const uint32_t (*texels)[4], bool replicated)
{
   if (replicated) {
      // A copy of its own, which the stores cannot reach: it stays in registers.
      uint8_t texel[BYTES];
      memcpy(texel, texels[0], BYTES);
      for (uint32_t row = 0; row < 2; row++)
#pragma GCC unroll 8
         for (uint32_t i = 0; i < ACROSS; i++)
            memcpy(rows[row] + BYTES * i, texel, BYTES);
      return;
   }
   for (uint32_t l = 0; l < 2 * ACROSS; l++)
      memcpy(rows[l >> 1 & 1] + BYTES * (2 * (l / 4) + (l & 1)), texels[l], BYTES);
}

// The same for the message's `across`, 4 (SIMD8) or 8 (SIMD16).
template <uint32_t BYTES>
[[gnu::always_inline]] inline void put_rows(uint8_t *const rows[2], const uint32_t (*texels)[4], bool replicated, uint32_t across)
{
   if (across == 8)
      put_rows<BYTES, 8>(rows, texels, replicated);
   else
      put_rows<BYTES, 4>(rows, texels, replicated);
}

// The texels of four 32-bit channels each, taken as they come, of a message's 8 or 16 lanes
// (`across` 4 or 8) straight from its colour registers into its two rows: each subspan's red,
// green, blue and alpha words (lanes 4q to 4q + 3, dwords 4 (q % 2) on of register q / 2 of each
// channel's registers, `regs` apart) turned into its four texels, the upper two in row 0.
void copy_rows(uint8_t *const rows[2], const uint8_t *colours, uint32_t regs, uint32_t across)
{
   for (uint32_t q = 0; q < across / 2; q++) {
      const uint8_t *at = colours + (q / 2) * 32 + 16 * (q % 2);
      uint8_t *const up = rows[0] + 32 * q, *const down = rows[1] + 32 * q;
#if defined(__SSE2__)
      const __m128i red = _mm_loadu_si128((const __m128i *)at),
                    green = _mm_loadu_si128((const __m128i *)(at + 32 * regs)),
                    blue = _mm_loadu_si128((const __m128i *)(at + 64 * regs)),
                    alpha = _mm_loadu_si128((const __m128i *)(at + 96 * regs));
      const __m128i rg01 = _mm_unpacklo_epi32(red, green), ba01 = _mm_unpacklo_epi32(blue, alpha),
                    rg23 = _mm_unpackhi_epi32(red, green), ba23 = _mm_unpackhi_epi32(blue, alpha);
      _mm_storeu_si128((__m128i *)up, _mm_unpacklo_epi64(rg01, ba01));
      _mm_storeu_si128((__m128i *)(up + 16), _mm_unpackhi_epi64(rg01, ba01));
      _mm_storeu_si128((__m128i *)down, _mm_unpacklo_epi64(rg23, ba23));
      _mm_storeu_si128((__m128i *)(down + 16), _mm_unpackhi_epi64(rg23, ba23));
#else
      for (uint32_t j = 0; j < 4; j++)
         for (uint32_t k = 0; k < 4; k++)
            memcpy((j < 2 ? up : down) + 16 * (j % 2) + 4 * k, at + 32 * regs * k + 4 * j, 4);
#endif
   }
}

// Whether replicated data's four words are those of `last` (compared here: a library call would
// cost as much as the rest of the message).
inline bool same_colour(const uint8_t *colour, const uint32_t *last)
{
   uint32_t words[4];
   memcpy(words, colour, 16);
   return ((words[0] ^ last[0]) | (words[1] ^ last[1]) | (words[2] ^ last[2]) | (words[3] ^ last[3])) == 0;
}

// Whether each lane's texel is its four colour words as they come (copy_rows).
bool copies_colours(const ksim_raster_rect &r, const rt_layout &w, const rt_target &t)
{
   return !w.replicated && t.packer.copy && t.packer.words == 4 && t.s.channel_selects == 0x7654 &&
          !(r.om.alpha_to_one && !t.integer);
}

// The texels of a message's 8 or 16 lanes packed into its two rows (row_writes' stores), the
// colours read from `regs`, the payload's registers as sent; `copy` what copies_colours says.
[[gnu::always_inline]] inline void pack_rows(const ksim_raster_rect &r, message &m, const uint8_t *regs,
                                             const rt_layout &w, const rt_target &t, bool integer, rt_plan *plan,
                                             bool copy, uint8_t *const rows[2])
{
   const uint32_t across = w.lanes == 16 ? 8 : 4;
   bool ok = true;
   uint32_t texels[16][4];
   if (copy) {
      // Each lane's texel is its four colour words as they come.
      copy_rows(rows, regs + w.colour * 32, w.regs, across);
      return;
   }
   if (w.replicated) {
      // The same colour as the plan's last packs to the same texel.
      const uint8_t *colour = regs + w.colour * 32;
      if (plan && plan->packed && same_colour(colour, plan->colour)) {
         memcpy(texels[0], plan->texel, 16);
      } else {
         texels[0][0] = texels[0][1] = texels[0][2] = texels[0][3] = 0;
         texel_pack(t.packer, lane_colour_in(r, m, regs, w, 0, integer, t.s.channel_selects, &ok), texels[0]);
         if (plan) {
            memcpy(plan->colour, colour, 16);
            memcpy(plan->texel, texels[0], 16);
            plan->packed = true;
         }
      }
   } else if ((t.packer.unorm8 || t.packer.srgb8) && !(r.om.alpha_to_one && !integer)) {
      // A dword of 8-bit channels: the lanes packed together from their channels' registers,
      // surface channel s from the shader's channel its select names (lane_colour_in's order).
      uint8_t shader_of[4] = {0, 1, 2, 3};
      for (uint32_t c = 0; c < 4; c++) {
         const uint32_t to = t.s.channel_selects >> (4 * c) & 0xf;
         if (to >= 4 && to <= 7)
            shader_of[to - 4] = (uint8_t)c;
      }
      const uint8_t *colour[4];
      for (uint32_t k = 0; k < 4; k++)
         colour[k] = regs + (w.colour + shader_of[k] * w.regs) * 32;
      uint32_t words[16];
      texel_pack_lanes8(t.packer, colour, 2 * across, words);
      for (uint32_t l = 0; l < 2 * across; l++)
         texels[l][0] = words[l];
   } else {
      for (uint32_t l = 0; l < 2 * across; l++)
         texel_pack(t.packer, lane_colour_in(r, m, regs, w, l, integer, t.s.channel_selects, &ok), texels[l]);
   }
   switch (t.bytes) {
   case 1: put_rows<1>(rows, texels, w.replicated, across); break;
   case 2: put_rows<2>(rows, texels, w.replicated, across); break;
   case 4: put_rows<4>(rows, texels, w.replicated, across); break;
   case 8: put_rows<8>(rows, texels, w.replicated, across); break;
   default: put_rows<16>(rows, texels, w.replicated, across); break; // t.span: a power of two up to 16
   }
}

// The lanes' texels as two rows of adjacent texels, packed straight into the target's mapped
// memory: for a message whose subspans lie side by side in one row of subspans (as the
// dispatch sends a row's covered subspans), every lane writing, every pixel inside a
// single-sampled linear target whose two rows do not overlap, and colours the payload holds.
// Each lane's texel goes where plain_writes puts it, in lane order; replicated data is packed
// once and copied along each row in turn, which is what lane order leaves where no two texels
// meet. False, having written nothing, for any other message.
bool row_writes(const ksim_raster_rect &r, ps_pixels *px, message &m, const rt_layout &w, const uint32_t *samples,
                uint32_t written, const rt_target &t, bool integer, rt_plan *plan)
{
   const uint32_t lanes = w.lanes, ch0 = m.insn.group, across = lanes / 2;
   if (written != (1u << lanes) - 1 || !w.colours_sent || !t.steps.right_mask || t.layout.tiled || ch0 % 4 ||
       ch0 + lanes > 32 ||
       !m.d().write)
      return false;
   const int32_t x0 = px->x[ch0], y0 = px->y[ch0];
   // x0 + across <= width and y0 + 2 <= height without 64-bit sums.
   if (x0 < 0 || y0 < 0 || (uint32_t)x0 > t.width || t.width - (uint32_t)x0 < across || (uint32_t)y0 > t.height ||
       t.height - (uint32_t)y0 < 2)
      return false;
   // The pixel's first sample, the one a single-sampled target holds, passed.
   if ((first_lanes(samples, lanes) & px->first_passed(ch0, lanes)) != written)
      return false;
   // Each subspan's pixels lie around its upper-left one (load_payload).
   for (uint32_t q = 1; q < lanes / 4; q++)
      if (px->x[ch0 + 4 * q] != x0 + 2 * (int32_t)q || px->y[ch0 + 4 * q] != y0)
         return false;
   uint64_t at[2];
   if (!place_texel(t.layout, (uint32_t)x0, (uint32_t)y0, &at[0]))
      return false;
   // Rows that overlap (a pitch shorter than the row) take their texels lane by lane: the two
   // rows' bytes from the lower's first to the higher's last hold twice a row, and fit 32 bits.
   const uint32_t run = across * t.bytes, down = t.steps.down;
   uint64_t lo, hi;
   if (down && t.steps.down_from_any_row) {
      // The row below lies a pitch further on.
      if (down < run || down > UINT32_MAX - run)
         return false;
      at[1] = at[0] + down;
      lo = at[0];
      hi = at[1] + run;
   } else {
      if (!place_texel(t.layout, (uint32_t)x0, (uint32_t)y0 + 1, &at[1]))
         return false;
      lo = at[0] < at[1] ? at[0] : at[1];
      hi = (at[0] < at[1] ? at[1] : at[0]) + run;
      if (hi - lo < 2ull * run || hi - lo > UINT32_MAX)
         return false;
   }
   // Within the target's bytes its binding found mapped, else as the map holds them.
   uint8_t *host = t.host && lo >= t.host_lo && hi <= t.host_hi ? t.host + (lo - t.host_lo)
                                                               : gpu_mapped(m.d(), t.s.base + lo, (uint32_t)(hi - lo));
   if (!host)
      return false;
   uint8_t *const rows[2] = {host + (at[0] - lo), host + (at[1] - lo)};
   pack_rows(r, m, m.sent, w, t, integer, plan, copies_colours(r, w, t), rows);
   px->written += lanes;
   return true;
}

// What row_writes asks of every message of a plan, whatever its pixels: colours the payload
// holds, a single-sampled linear target mapped whole whose row below lies a pitch further on,
// at least a row of the message's texels, and memory that takes writes; and that place_texel
// places each texel at y pitch + x bytes from texel (0, 0), the first mapped byte. With them the
// plan's bounds of a message's places (rt_plan::x_last to room), which stay as they are for
// every message of the plan.
bool plan_rows(const ksim_raster_rect &r, message &m, const rt_layout &w, const rt_target &t, rt_plan *plan)
{
   const uint32_t across = w.lanes / 2, run = across * t.bytes, down = t.steps.down;
   const texel_layout &l = t.layout;
   if (!(w.colours_sent && t.steps.right_mask && !l.tiled && t.steps.down_from_any_row && down >= run &&
         down <= UINT32_MAX - run && t.host && m.d().write && l.ok && l.samples == 1 &&
         (l.origin_x | l.origin_y | t.width | t.height) < 0x80000000u && t.width >= across && t.height >= 2 &&
         t.host_hi - t.host_lo >= (uint64_t)down + run))
      return false;
   // The mapped bytes fit 32 bits (map_target), and so does a place inside the target.
   plan->x_last = t.width - across;
   plan->y_last = t.height - 2;
   plan->pitch = l.pitch;
   plan->texel_bytes = l.bytes;
   plan->down = down;
   plan->room = (uint32_t)(t.host_hi - t.host_lo - down - run);
   plan->copy = copies_colours(r, w, t);
   return true;
}

// Where a planned message's two rows of texels lie in the target's mapped memory, its
// upper-left pixel at (x0, y0): false where they would not lie inside the target. The place is
// worked out in 32 bits from texel (0, 0) (plan_rows), as a 64-bit sum of two halves read whole
// would wait for both stores (32-bit x86); a negative x0 or y0 is past the last as unsigned.
[[gnu::always_inline]] inline bool planned_places(const rt_plan &plan, const rt_target &t, int32_t x0, int32_t y0,
                                                  uint8_t *rows[2])
{
   if ((uint32_t)x0 > plan.x_last || (uint32_t)y0 > plan.y_last)
      return false;
   const uint32_t at = (uint32_t)y0 * plan.pitch + (uint32_t)x0 * plan.texel_bytes;
   if (at > plan.room)
      return false;
   rows[0] = t.host + at;
   rows[1] = rows[0] + plan.down;
   return true;
}

// The texels of a planned message's rows at `rows`: the colours straight from the thread's
// registers (this way writes no register before it has read them all, and the plan's message
// holds them: plan_rows).
// Replicated data whose colour is the one the plan packed last takes its texel along the rows
// (what pack_rows does then, without its other ways); pack_rows, a call of its own, takes the
// rest, none of which copies the colours as they come (planned_pack does).
[[gnu::noinline]] void planned_pack_rows(const ksim_raster_rect &r, message &m, rt_plan &plan, const rt_target &t,
                                         uint8_t *const rows[2])
{
   pack_rows(r, m, m.t->grf + plan.payload * 32, plan.w, t, t.integer, &plan, false, rows);
}
[[gnu::always_inline]] inline void planned_pack(const ksim_raster_rect &r, ps_pixels *px, message &m, rt_plan &plan,
                                                const rt_target &t, uint8_t *const rows[2])
{
   const uint8_t *const regs = m.t->grf + plan.payload * 32;
   if (plan.copy) {
      copy_rows(rows, regs + plan.w.colour * 32, plan.w.regs, plan.w.lanes / 2);
   } else if (plan.w.replicated && plan.packed && t.bytes == 16 && plan.w.lanes == 16 &&
              same_colour(regs + plan.w.colour * 32, plan.colour)) {
      put_rows<16, 8>(rows, (const uint32_t(*)[4])plan.texel, true);
   } else {
      planned_pack_rows(r, m, plan, t, rows);
   }
   px->written += plan.w.lanes;
}

// row_writes for a message of a plan that plan_rows found: what is left to check is the
// message's own, its lanes' pixels (their places already known for a thread of one row's
// subspans side by side, whose lanes all passed: ps_pixels::row).
bool planned_rows(const ksim_raster_rect &r, ps_pixels *px, message &m, rt_plan &plan, const rt_target &t)
{
   const uint32_t lanes = plan.w.lanes, ch0 = m.insn.group;
   if (ch0 % 4 || ch0 + lanes > 32)
      return false;
   const int32_t x0 = px->x[ch0], y0 = px->y[ch0];
   uint8_t *rows[2];
   if (!planned_places(plan, t, x0, y0, rows))
      return false;
   // Each lane writes its pixel's first sample (plan.single's samples are the coverage's first).
   if ((first_lanes(px->coverage + ch0, lanes) & px->first_passed(ch0, lanes)) != (1u << lanes) - 1)
      return false;
   for (uint32_t q = 1; q < lanes / 4; q++)
      if (px->x[ch0 + 4 * q] != x0 + 2 * (int32_t)q || px->y[ch0 + 4 * q] != y0)
         return false;
   planned_pack(r, px, m, plan, t, rows);
   return true;
}

// The lanes' texels written whole into a single-sampled target: no blending, logic operation,
// kept channels or fast clear, so that each is the shader's colour packed. The texels are
// gathered in lane order; written straight into mapped memory by place when they can be
// (write_mapped_texels), else in lane order with adjacent texels together (texel_runs), up to
// a lane whose colour cannot be read or whose texel cannot be placed.
bool plain_writes(const ksim_raster_rect &r, ps_pixels *px, message &m, const rt_layout &w, const uint32_t *samples,
                  uint32_t written, const rt_target &t, bool integer, rt_plan *plan)
{
   if (row_writes(r, px, m, w, samples, written, t, integer, plan))
      return true;
   uint64_t at[16], offsets[16];
   int32_t x[16] = {}, y[16] = {}; // lanes that write none stay 0
   uint32_t texels[16][4];
   uint32_t want = 0, n = 0;
   uint32_t lanes = w.lanes; // up to the first lane whose colour cannot be read
   bool ok = true;
   // Replicated data gives every lane the same texel, packed once.
   bool packed = false;
   for (uint32_t l = 0; l < w.lanes; l++) {
      if (!lane_written(*px, m, samples, l))
         continue;
      const uint32_t ch = m.insn.group + l;
      const qsf_color_value v = packed ? qsf_color_value{} : lane_colour(r, m, w, l, integer, t.s.channel_selects, &ok);
      if (!ok) {
         lanes = l;
         break;
      }
      x[l] = px->x[ch];
      y[l] = px->y[ch];
      if (x[l] < 0 || y[l] < 0 || (uint32_t)x[l] >= t.width || (uint32_t)y[l] >= t.height ||
          !(samples[l] & px->passed_samples_of(ch) & 1))
         continue;
      want |= 1u << l;
      if (!packed) {
         texel_pack(t.packer, v, texels[n++]);
         packed = w.replicated;
      }
   }
   const uint32_t placed = place_pixels(t.layout, t.steps, lanes, x, y, want, at);
   n = 0;
   for (uint32_t l = 0; l < placed; l++)
      if (want >> l & 1)
         offsets[n++] = at[l];
   // Replicated data's texels are all the first.
   const uint32_t stride = w.replicated ? 0 : 4;
   if (ok && placed == lanes && write_mapped_texels(m.d(), t.s.base, t.bytes, offsets, texels[0], stride, n)) {
      px->written += n;
      return true;
   }
   texel_runs runs(m.d(), t.s.base, t.bytes);
   for (uint32_t i = 0; i < n; i++) {
      if (!runs.add(offsets[i], texels[w.replicated ? 0 : i], m.error))
         return false;
      px->written++;
   }
   if (!runs.flush(m.error))
      return false;
   if (placed < lanes)
      return unaddressed(m, t);
   return ok;
}

} // namespace

void sample_layouts_of(const ksim_eu_surface &s, uint32_t level, uint32_t slice, texel_layout *out)
{
   for (uint32_t n = 0; n < 16; n++) {
      out[n] = texel_layout{};
      if (n < s.samples)
         texel_layout_of(s, level, slice * s.samples + n, &out[n]);
   }
}

bool early_tests(const ksim_raster_rect &r, ps_pixels *px, std::string *error)
{
   if (!r.om.early_tests || !r.tests.enabled)
      return true;
   const uint32_t samples = ksim_pixel_samples(r.om);
   // The covered channels with samples, tested in order.
   int32_t x[32], y[32];
   uint32_t ch_of[32], take[32], passed[32], n = 0;
   for (uint32_t ch = 0; ch < 32; ch++) {
      if (!(px->covered >> ch & 1) || !(samples & px->coverage[ch]))
         continue;
      ch_of[n] = ch;
      x[n] = px->x[ch];
      y[n] = px->y[ch];
      take[n++] = samples & px->coverage[ch];
   }
   if (!ksim_depth_stencil_pixels_plane(r.eu, r.tests, n, x, y, take, passed, error))
      return false;
   for (uint32_t i = 0; i < n; i++) {
      const uint32_t ch = ch_of[i];
      px->tested |= 1u << ch;
      px->passed |= (uint32_t)(passed[i] != 0) << ch;
      px->passed_samples[ch] = passed[i];
      px->passed_every &= ~(1u << ch);
      if (!passed[i])
         px->covered &= ~(1u << ch);
      px->samples_passed += passed[i] < 2 ? passed[i] : (uint32_t)__builtin_popcount(passed[i]);
   }
   return true;
}

namespace {

// The slice of a target's surface the rectangle's array index picks, past the minimum array
// element (a depth slice of a 3D target).
uint32_t target_slice(const ksim_raster_rect &r, const ksim_eu_surface &s)
{
   const uint32_t level = s.mip_count;
   const uint32_t slices = s.type == 2 ? level_size(s.depth, level) : s.array ? s.depth + 1 : 1;
   return (r.array_index >= slices ? 0 : r.array_index) + s.min_array_element;
}

// The host memory of a linear target's texels, from its first texel's byte to its last's end,
// when the dispatch's memory map holds them in one buffer (a draw's map stays as it is while its
// writes run, and each draw binds its targets again).
void map_target(message &m, rt_target *target)
{
   rt_target &t = *target;
   t.host = nullptr;
   t.host_lo = t.host_hi = 0;
   uint64_t lo, last;
   if (t.layout.tiled || !t.width || !t.height || !t.bytes || !m.d().write || !place_texel(t.layout, 0, 0, &lo) ||
       !place_texel(t.layout, t.width - 1, t.height - 1, &last) || last < lo || last + t.bytes - lo > UINT32_MAX)
      return;
   t.host = gpu_mapped(m.d(), t.s.base + lo, (uint32_t)(last + t.bytes - lo));
   if (t.host) {
      t.host_lo = lo;
      t.host_hi = last + t.bytes;
   }
}

// The render target of binding-table entry bti into *t: its surface state read (unless the draw's
// writes read it already), then checked and resolved unless *t holds that state and slice. *none
// for a null surface, which takes no writes; false with the error for a target korva-sim does not
// write.
bool bind_target(const ksim_raster_rect &r, message &m, uint32_t bti, rt_target *target, bool *none)
{
   rt_target &t = *target;
   const bool bound = t.valid && t.bound && t.bti == bti;
   ksim_eu_surface read;
   if (!bound && !binding_surface(m, bti, &read))
      return false;
   const ksim_eu_surface &s = bound ? t.s : read;
   if (s.type == 7) {
      *none = true;
      return true;
   }
   const uint32_t level = s.mip_count, slice = target_slice(r, s);
   if (!bound && t.valid && t.slice == slice && t.s == s) {
      t.bound = true;
      t.bti = bti;
      map_target(m, &t);
      return true;
   }
   // A state these writes have not resolved: checked, then resolved.
   t.valid = false;
   std::string why;
   if (s.type > 2)
      return m.fail("a render target of surface type " + std::to_string(s.type));
   if (!texel_format_supported(s.format, &why))
      return m.fail("a render target of " + why);
   if (s.samples > 1 && s.type != 1)
      return m.fail("a multisampled render target of surface type " + std::to_string(s.type));
   if (!bound)
      t.s = s;
   t.level = level;
   t.width = level_size(s.width, level);
   t.height = s.type == 0 ? 1 : level_size(s.height, level);
   t.slice = slice;
   t.layout = texel_layout{};
   if (s.samples == 1)
      texel_layout_of(s, level, slice, &t.layout);
   else
      sample_layouts_of(s, level, slice, t.sample_layouts);
   texel_packer_of(s.format, &t.packer);
   t.bytes = texel_bytes(s.format);
   t.steps = t.bytes == t.layout.bytes ? texel_steps_of(t.layout, t.width, t.height) : texel_steps{};
   t.integer = integer_format(s.format);
   t.logic = logic_format(s.format);
   t.blendable = blendable(s.format);
   texel_reader_of(s.format, &t.reader);
   t.stored_channels = 0;
   for (uint32_t k = 0; k < 4; k++)
      t.stored_channels |= (qsf_format_get_layout(s.format)->channels[k].bits ? 1u : 0u) << k;
   t.blend_planned = false;
   t.bound = true;
   t.bti = bti;
   t.valid = true;
   map_target(m, &t);
   return true;
}

} // namespace

namespace {

// Whether the lanes of a message are those of a thread of one row's whole subspans, all on and
// none tested yet: with a plan.single plan each writes its pixel's one sample and passes (what
// lanes_samples and pass_single_samples give in planned_writes).
[[gnu::always_inline]] inline bool whole_lanes(const ps_pixels *px, const message &m, uint32_t lanes)
{
   const uint32_t group = m.insn.group, full = (1u << lanes) - 1;
   return px->row && group % 4 == 0 && group + lanes <= 32 && (m.mask & full) == full &&
          (px->covered >> group & full) == full && !(px->tested >> group & full);
}

// A message of a plan.whole plan whose lanes are whole (whole_lanes), its texels into the
// target's rows: false, having changed nothing, for other lanes or where its rows would not lie
// inside the target (planned_writes takes the message then).
[[gnu::always_inline]] inline bool whole_row_write(const ksim_raster_rect &r, ps_pixels *px, message &m, rt_plan &plan,
                                                   const rt_target &t)
{
   const uint32_t group = m.insn.group;
   uint8_t *rows[2];
   if (!whole_lanes(px, m, plan.w.lanes) || !planned_places(plan, t, px->x[group], px->y[group], rows))
      return false;
   pass_every_lane(px, group, plan.w.lanes);
   planned_pack(r, px, m, plan, t, rows);
   return true;
}

// The lanes' samples, tested, and their texels written whole: what rt_write does for the
// message rt_plan found plain, where whole_row_write has not taken it.
[[gnu::noinline]] bool planned_writes(const ksim_raster_rect &r, ps_pixels *px, message &m, rt_plan &plan,
                                      const rt_target &t)
{
   const rt_layout &w = plan.w;
   uint32_t samples[16], with = 0;
   const uint32_t group = m.insn.group;
   const uint32_t full = (1u << w.lanes) - 1;
   if (plan.single && whole_lanes(px, m, w.lanes)) {
      // Each lane writes its pixel's one sample and passes; the rows did not take them
      // (whole_row_write).
      pass_every_lane(px, group, w.lanes);
      m.take_payload(); // the colours are read from the payload's copy, as rt_layout_of's reads leave it
      for (uint32_t l = 0; l < w.lanes; l++)
         samples[l] = 1;
      return plain_writes(r, px, m, w, samples, full, t, t.integer, &plan);
   }
   if (plan.single && group + w.lanes <= 32) {
      // What lane_samples and test_lanes come to without tests, oMask or alpha-to-coverage
      // for one sample a pixel: each covered lane of the mask writes its pixel's sample 0
      // where the primitive covers it, and passes.
      const uint32_t on = m.mask & ((1u << w.lanes) - 1) & px->covered >> group;
      with = lanes_samples(px->coverage + group, 1, on, w.lanes, samples);
      pass_single_samples(px, group, with & ~(px->tested >> group));
   } else if (!lane_samples(r, px, m, w, samples, &with) || !test_lanes(r, px, m, w, samples, with)) {
      return false;
   }
   const uint32_t written = with & (m.insn.group < 32 ? px->passed >> m.insn.group : 0);
   if (plan.rows && plan.single && written == full && planned_rows(r, px, m, plan, t))
      return true;
   m.take_payload();
   return plain_writes(r, px, m, w, samples, written, t, t.integer, &plan);
}

// The layouts of the depth target's samples into *target, unless it holds the same target's.
void depth_places(const ksim_raster_depth_target &d, ksim_raster_target *target)
{
   ksim_raster_target &t = *target;
   if (t.depth_valid && t.depth_level == d.level && t.depth_slice == d.slice && t.depth_surface == d.surface)
      return;
   sample_layouts_of(d.surface, d.level, d.slice, t.depth_layouts);
   t.depth_surface = d.surface;
   t.depth_level = d.level;
   t.depth_slice = d.slice;
   t.depth_valid = true;
}

} // namespace

namespace {

// The blend of the entry's equations as code, planned once while the target and the equations
// stay the same; null for codes the hardware does not define.
const ksim_blend_plan *blend_plan_of(rt_target &t, const ksim_raster_blend &blend)
{
   const auto same = [](const ksim_blend_equation &a, const ksim_blend_equation &b) {
      return a.src == b.src && a.dst == b.dst && a.function == b.function;
   };
   if (!t.blend_planned || !same(t.blend_colour, blend.colour) || !same(t.blend_alpha, blend.alpha)) {
      t.blend_colour = blend.colour;
      t.blend_alpha = blend.alpha;
      t.blend_ok = ksim_blend_plan_of(blend.colour, blend.alpha, &t.blend_plan);
      t.blend_planned = true;
   }
   return t.blend_ok ? &t.blend_plan : nullptr;
}

// The blended writes of a message's lanes into a single-sampled target at once: each written
// lane's old texel decoded, the lanes blended by the plan's code (blend_lanes.cpp), each packed
// and its disabled channels kept, as the per-pixel way (write_texel, blend_sample) gives each
// lane's bits in lane order. Taken where every colour the lanes need lies in the payload, the
// equations are defined, every written lane's texel can be placed and lies apart from the
// others' in one mapped buffer that takes writes; false, having written nothing, otherwise.
bool bulk_blend_writes(const ksim_raster_rect &r, ps_pixels *px, message &m, const rt_layout &w, const uint32_t *samples,
                       rt_target &t, const ksim_raster_blend &blend, uint8_t disables)
{
   const ksim_eu_surface &s = t.s;
   const uint32_t lanes = w.lanes, group = m.insn.group, bytes = t.bytes;
   uint32_t last;
   if (!w.colours_sent || (w.dual && !m.peek(w.second + 4 * w.regs - 1, 7, &last)) || group + lanes > 32 ||
       !t.layout.ok || t.layout.bytes != bytes || bytes > 16 || !m.d().write)
      return false;
   const ksim_blend_plan *plan = blend_plan_of(t, blend);
   if (!plan)
      return false;
   // The lanes that write: with samples, passing, their first sample kept, inside the level.
   int32_t x[16] = {}, y[16] = {};
   uint32_t want = 0;
   for (uint32_t l = 0; l < lanes; l++) {
      const uint32_t ch = group + l;
      if (!lane_written(*px, m, samples, l) || !(samples[l] & px->passed_samples_of(ch) & 1))
         continue;
      x[l] = px->x[ch];
      y[l] = px->y[ch];
      if (x[l] >= 0 && y[l] >= 0 && (uint32_t)x[l] < t.width && (uint32_t)y[l] < t.height)
         want |= 1u << l;
   }
   uint64_t at[16];
   if (place_pixels(t.layout, t.steps, lanes, x, y, want, at) != lanes)
      return false;
   uint64_t lo = UINT64_MAX, hi = 0;
   for (uint32_t l = 0; l < lanes; l++) {
      if (!(want >> l & 1))
         continue;
      lo = at[l] < lo ? at[l] : lo;
      hi = at[l] + bytes > hi ? at[l] + bytes : hi;
      // Texels that share bytes take their blends one after another.
      for (uint32_t j = 0; j < l; j++)
         if ((want >> j & 1) && at[j] < at[l] + bytes && at[l] < at[j] + bytes)
            return false;
   }
   if (!want)
      return true;
   if (hi - lo > UINT32_MAX)
      return false;
   uint8_t *host = t.host && lo >= t.host_lo && hi <= t.host_hi ? t.host + (lo - t.host_lo)
                                                               : gpu_mapped(m.d(), s.base + lo, (uint32_t)(hi - lo));
   if (!host)
      return false;
   // The inputs as blend_sample takes them: a fixed-point target's source, second source and
   // constant clamped to its range, the channels the format lacks read as 0 (alpha 1).
   const qsf_format_layout *f = qsf_format_get_layout(s.format);
   const float lo_value = f->uniform_type == QSF_CHAN_SNORM ? -1.0f : 0.0f;
   const bool fixed = f->uniform_type == QSF_CHAN_UNORM || f->uniform_type == QSF_CHAN_SNORM;
   const auto clamp = [&](float v) { return !fixed ? v : v < lo_value ? lo_value : v > 1.0f ? 1.0f : v; };
   ksim_blend_lanes in;
   in.lanes = (lanes + 3) & ~3u;
   uint32_t old[16][4];
   qsf_color_value colour[16];
   float constant[4];
   for (uint32_t k = 0; k < 4; k++)
      constant[k] = r.blend_constant[k];
   to_surface_channels(s.channel_selects, constant);
   bool ok = true;
   for (uint32_t l = 0; l < in.lanes; l++) {
      for (uint32_t k = 0; k < 4; k++) {
         in.src[k][l] = in.src1[k][l] = in.dst[k][l] = 0.0f;
         in.constant[k][l] = clamp(constant[k]);
      }
      if (l >= lanes || !(want >> l & 1))
         continue;
      colour[l] = lane_colour(r, m, w, l, false, s.channel_selects, &ok);
      float second[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < 4 && w.dual; k++)
         second[k] = as_f32(reg_dword(m, w.second + k * w.regs + l / 8, l % 8, &ok));
      to_surface_channels(s.channel_selects, second);
      old[l][0] = old[l][1] = old[l][2] = old[l][3] = 0;
      memcpy(old[l], host + (at[l] - lo), bytes);
      const qsf_color_value d = texel_read(t.reader, old[l]);
      for (uint32_t k = 0; k < 4; k++) {
         in.src[k][l] = clamp(colour[l].f32[k]);
         in.src1[k][l] = clamp(second[k]);
         in.dst[k][l] = t.stored_channels >> k & 1 ? d.f32[k] : k == 3 ? 1.0f : 0.0f;
      }
   }
   if (!ok)
      return false;
   float out[4][16];
   ksim_blend_run(*plan, in, out);
   for (uint32_t l = 0; l < lanes; l++) {
      if (!(want >> l & 1))
         continue;
      qsf_color_value v;
      for (uint32_t k = 0; k < 4; k++)
         v.f32[k] = out[k][l];
      // write_texel's texel: the unblended colour packed, then the blended one over it.
      uint32_t texel[4] = {0, 0, 0, 0};
      if (!t.packer.fast)
         texel_pack(t.packer, colour[l], texel);
      texel_pack(t.packer, v, texel);
      if (disables)
         keep_channels(s.format, disables, old[l], texel);
      memcpy(host + (at[l] - lo), texel, bytes);
      px->written++;
   }
   return true;
}

// rt_write for a message no plan of the primitive's takes: the plan made where it can be (not on
// the per-pixel way, which writes every lane's texel on its own).
[[gnu::noinline]] bool unplanned_write(const ksim_raster_rect &r, ps_pixels *px, message &m, ksim_raster_target *target,
                                       rt_plan *plan, bool per_pixel = false)
{
   const uint32_t payload = m.insn.src[0].nr, payload_file = m.insn.src[0].file;
   rt_layout w;
   uint32_t samples[16], with = 0;
   if (!rt_layout_of(r, m, &w) || !lane_samples(r, px, m, w, samples, &with))
      return false;
   if (r.ps.computes_depth && !r.om.early_tests && r.depth.write && !w.replicated) {
      if (!plan->depth_placed) {
         depth_places(r.depth, target);
         plan->depth_placed = true;
      }
      if (!write_depth(m, r, px, w, samples, target->depth_layouts))
         return false;
   }
   if (!test_lanes(r, px, m, w, samples, with))
      return false;
   if (!r.ps.writes_rt || r.ps.resolve)
      return true;
   const ksim_raster_blend &blend = r.blend[w.index < 8 ? w.index : 0];
   rt_target &t = *target;
   const uint32_t bti = m.bti();
   // A draw's binding table and surface states stay as they are while it runs: once its writes
   // have read an entry's state, later writes through the same entry take it unread.
   if (!(t.valid && t.bound && t.bti == bti && target_slice(r, t.s) == t.slice)) {
      bool none = false;
      if (!bind_target(r, m, bti, &t, &none))
         return false;
      if (none)
         return true;
   }
   const ksim_eu_surface &s = t.s;
   const bool integer = t.integer;
   // A logic operation replaces blending; integer targets take their colour unblended, as
   // blending does not apply to them.
   const bool logic = blend.logic_op && t.logic;
   const bool blends = !blend.logic_op && blend.blend && !integer;
   if (blends && !t.blendable)
      return m.fail("colour blending on render target " + std::to_string(w.index) +
                    " of a format korva-sim does not blend");
   const uint8_t disables = blend.write_disable ? surface_write_disables(s.channel_selects, blend.write_disable) : 0;
   // An anti-aliased line's pixels each take an alpha of their own.
   if (s.samples == 1 && !blends && !logic && !disables && !r.ps.fast_clear && !r.aa_line.on && !per_pixel) {
      // The same message through the same target later takes this way at once: its layout
      // holds for every thread when it has no header, and nothing above wrote or refused.
      rt_plan *planned = nullptr;
      if (!m.header() && !(r.ps.computes_depth && !r.om.early_tests && r.depth.write && !w.replicated)) {
         planned = plan;
         plan->plain = true;
         plan->desc = m.desc;
         plan->payload = payload;
         plan->payload_file = payload_file;
         plan->w = w;
         plan->packed = false;
         plan->single = !r.tests.enabled && ksim_pixel_samples(r.om) == 1 && w.omask < 0 && !r.om.alpha_to_coverage;
         plan->rows = plan_rows(r, m, w, t, plan);
         plan->whole = plan->single && plan->rows;
      }
      // The lanes whose pixels passed the tests write.
      const uint32_t written = with & (m.insn.group < 32 ? px->passed >> m.insn.group : 0);
      return plain_writes(r, px, m, w, samples, written, t, integer, planned);
   }
   if (s.samples == 1 && blends && !r.ps.fast_clear && !r.aa_line.on && !per_pixel &&
       bulk_blend_writes(r, px, m, w, samples, t, blend, disables))
      return true;
   bool ok = true;
   const float centre = r.pixel_upper_left ? 0.0f : 0.5f;
   for (uint32_t l = 0; l < w.lanes; l++) {
      if (!lane_written(*px, m, samples, l))
         continue;
      const uint32_t ch = m.insn.group + l;
      // An anti-aliased line's coverage goes into the alpha of render target 0's colour.
      const float coverage = r.aa_line.on && w.index == 0 ? ksim_raster_aa_coverage(r.aa_line, (float)px->x[ch] + centre,
                                                                                    (float)px->y[ch] + centre)
                                                          : 1.0f;
      const qsf_color_value v = lane_colour(r, m, w, l, integer, s.channel_selects, &ok, coverage);
      blend_source bs{blend, {}};
      for (uint32_t k = 0; blends && k < 4; k++) {
         // The second colour of dual-source writes follows the first.
         bs.in.src1[k] = w.dual ? as_f32(reg_dword(m, w.second + k * w.regs + l / 8, l % 8, &ok)) : 0.0f;
         bs.in.constant[k] = r.blend_constant[k];
      }
      if (blends) {
         to_surface_channels(s.channel_selects, bs.in.src1);
         to_surface_channels(s.channel_selects, bs.in.constant);
      }
      if (!ok)
         return false;
      texel_merge merge;
      merge.blend = blends ? &bs : nullptr;
      merge.logic = logic ? blend.logic_function : -1;
      bool written = false;
      if (r.ps.fast_clear ? !fast_clear_pixel(m, t, px->x[ch], px->y[ch], disables, &written)
                          : !write_texel(m, t, px->x[ch], px->y[ch], v, disables, &written, merge,
                                         samples[l] & px->passed_samples_of(ch)))
         return false;
      px->written += written;
   }
   return true;
}

} // namespace

// A planned message (the plan is made only where the primitive has no anti-aliased lines) whose
// target stays bound takes its way at once, the thread of whole lanes straight into the rows.
bool rt_write(const ksim_raster_rect &r, ps_pixels *px, message &m, ksim_raster_target *target, rt_plan *plan)
{
   if (plan->per_pixel) [[unlikely]]
      return unplanned_write(r, px, m, target, plan, true);
   if (plan->plain && plan->desc == m.desc && plan->payload == m.insn.src[0].nr &&
       plan->payload_file == m.insn.src[0].file && target->valid && target->bound && target->bti == m.bti()) {
      if (plan->whole && whole_row_write(r, px, m, *plan, *target))
         return true;
      return planned_writes(r, px, m, *plan, *target);
   }
   return unplanned_write(r, px, m, target, plan);
}

} // namespace ksim::raster

// ---- the blend state of a draw ---------------------------------------------------------------

namespace ksim::cs {

namespace {

// Independent Alpha Blend Enable: generation 8's in BLEND_STATE before the entries, earlier
// generations' in each entry.
bool independent_alpha(run_state &s, uint64_t entries, const uint32_t *dw, const sim_struct *entry)
{
   if (s.verx10 < 80)
      return struct_field(entry, dw, 2, fid::BLEND_STATE_ENTRY::independent_alpha_blend_enable) != 0;
   uint32_t head = 0;
   const sim_struct *bs = find_struct(s.verx10, STRUCT_BLEND_STATE);
   return bs && s.read(s.user, (entries - 4) & s.addr_mask, &head, 1) &&
          struct_field(bs, &head, 1, fid::BLEND_STATE::independent_alpha_blend_enable) != 0;
}

} // namespace

// The blend constant colour of COLOR_CALC_STATE.
void blend_constant(run_state &s, float *out)
{
   if (!s.m->has_dynamic_base || !has_state(s, CMD_3DSTATE_CC_STATE_POINTERS))
      return;
   uint32_t dw[6];
   const uint64_t at = s.m->dynamic_base + state_field(s, fid::_3DSTATE_CC_STATE_POINTERS::color_calc_state_pointer, true);
   const sim_struct *cc = find_struct(s.verx10, STRUCT_COLOR_CALC_STATE);
   if (!cc || !s.read(s.user, at & s.addr_mask, dw, 6))
      return;
   namespace ccs = fid::COLOR_CALC_STATE;
   static const uint16_t channels[4] = {ccs::blend_constant_color_red, ccs::blend_constant_color_green,
                                        ccs::blend_constant_color_blue, ccs::blend_constant_color_alpha};
   for (uint32_t k = 0; k < 4; k++) {
      const uint32_t u = (uint32_t)struct_field(cc, dw, 6, channels[k]);
      memcpy(&out[k], &u, 4);
   }
}

// The blend state entries of render targets 0 to 7 that korva-sim reads: write masks, and
// whether blending or a logic operation is asked for. Entries no buffer holds are left as
// replace with every channel written.
void blend_state(run_state &s, ksim_raster_blend *out)
{
   if (!s.m->has_dynamic_base || !has_state(s, CMD_3DSTATE_BLEND_STATE_POINTERS))
      return;
   const bool gen8 = s.verx10 >= 80;
   const uint64_t base = s.m->dynamic_base +
                         state_field(s, fid::_3DSTATE_BLEND_STATE_POINTERS::blend_state_pointer, true) + (gen8 ? 4 : 0);
   const sim_struct *entry = find_struct(s.verx10, STRUCT_BLEND_STATE_ENTRY);
   for (uint32_t i = 0; i < 8 && entry; i++) {
      uint32_t dw[2];
      if (!s.read(s.user, (base + 8 * i) & s.addr_mask, dw, 2))
         break;
      namespace be = fid::BLEND_STATE_ENTRY;
      auto f = [&](uint16_t id) { return struct_field(entry, dw, 2, id) != 0; };
      out[i].write_disable = (uint8_t)(f(be::write_disable_red) | f(be::write_disable_green) << 1 |
                                       f(be::write_disable_blue) << 2 | f(be::write_disable_alpha) << 3);
      out[i].blend = f(be::color_buffer_blend_enable);
      out[i].logic_op = f(be::logic_op_enable);
      out[i].logic_function = (uint8_t)struct_field(entry, dw, 2, be::logic_op_function);
      auto u = [&](uint16_t id) { return (uint8_t)struct_field(entry, dw, 2, id); };
      out[i].colour = {u(be::source_blend_factor), u(be::destination_blend_factor), u(be::color_blend_function)};
      out[i].alpha = out[i].colour;
      if (independent_alpha(s, base, dw, entry))
         out[i].alpha = {u(be::source_alpha_blend_factor), u(be::destination_alpha_blend_factor), u(be::alpha_blend_function)};
   }
}

// Alpha-to-coverage and alpha-to-one: generation 8's BLEND_STATE, the first entry before it.
void alpha_controls(run_state &s, ksim_output_merger_state *om)
{
   if (!s.m->has_dynamic_base || !has_state(s, CMD_3DSTATE_BLEND_STATE_POINTERS))
      return;
   const bool gen8 = s.verx10 >= 80;
   const uint64_t at = s.m->dynamic_base + state_field(s, fid::_3DSTATE_BLEND_STATE_POINTERS::blend_state_pointer, true);
   const sim_struct *st = find_struct(s.verx10, gen8 ? STRUCT_BLEND_STATE : STRUCT_BLEND_STATE_ENTRY);
   uint32_t dw[2] = {0, 0};
   const uint32_t n = gen8 ? 1 : 2;
   if (!st || !s.read(s.user, at & s.addr_mask, dw, n))
      return;
   om->alpha_to_coverage = struct_field(st, dw, n, gen8 ? fid::BLEND_STATE::alpha_to_coverage_enable
                                                       : fid::BLEND_STATE_ENTRY::alpha_to_coverage_enable) != 0;
   om->alpha_to_one =
      struct_field(st, dw, n, gen8 ? fid::BLEND_STATE::alpha_to_one_enable : fid::BLEND_STATE_ENTRY::alpha_to_one_enable) != 0;
   if (gen8 && state_field(s, fid::_3DSTATE_PS_EXTRA::pixel_shader_disables_alpha_to_coverage))
      om->alpha_to_coverage = false;
}

void output_merger_state(run_state &s, rect_setup *rs)
{
   ksim_output_merger_state &om = rs->r.om;
   om = ksim_output_merger_state{};
   om.samples = 1u << (state_field(s, fid::_3DSTATE_MULTISAMPLE::number_of_multisamples) & 7);
   if (has_state(s, CMD_3DSTATE_SAMPLE_MASK))
      om.sample_mask = (uint32_t)state_field(s, fid::_3DSTATE_SAMPLE_MASK::sample_mask);
   alpha_controls(s, &om);
   om.early_tests = state_field(s, fid::_3DSTATE_WM::early_depth_stencil_control) == 2;
   om.samples_passed = &rs->stats.samples_passed;
}

} // namespace ksim::cs

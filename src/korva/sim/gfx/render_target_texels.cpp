// Render-target texels packed with the format's layout resolved once (render_target_texels.h):
// the same rounding and clamping as texel_encode, channel by channel, without looking the
// format up or clearing memory for every texel (8-bit sRGB channels by thresholds, without the
// transfer function's power).
#include "korva/sim/gfx/render_target_texels.h"

#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/qsf/qsf_format.h"
#include "util/numeric/half_float.h"

namespace ksim::raster {

namespace {

enum pack_op : uint8_t { UNORM, FLOAT16, WORD, UINT, SINT, SRGB8 };

// The sRGB encoding of an 8-bit colour channel by thresholds: at[n] the bits of the least float
// that texel_encode encodes above n, found once by bisection over the positive floats below 1
// with texel_encode itself. The encoding rises with the value (the transfer function does), so
// that a value in (0, 1) encodes to the number of thresholds at or below it: texel_encode's
// bits without its power. For speed the floats below 1 are cut into runs of their top 16 bits
// (65536 floats each), none of which holds two steps but where noted: each run's entry is the
// encoding of its first float (bits 24:17) and the low 16 bits of its step's threshold (bits
// 16:0, 0x10000 for a run without a step), or all ones for a run of more steps.
struct srgb8_thresholds {
   uint32_t at[255];
   uint32_t run[0x3f80];
};

uint32_t srgb8_encoded(uint32_t bits)
{
   float f;
   memcpy(&f, &bits, 4);
   qsf_color_value v = {};
   v.f32[0] = f;
   uint32_t out[4] = {0, 0, 0, 0};
   qsf_color_value_encode_for_format(v, QSF_FORMAT_R8G8B8A8_UNORM_SRGB, out);
   return out[0] & 0xff;
}

const srgb8_thresholds &srgb8()
{
   // On the heap: the table is too big for a thread's stack as it is made.
   static const srgb8_thresholds *const table = [] {
      srgb8_thresholds &t = *new srgb8_thresholds;
      for (uint32_t n = 0; n < 255; n++) {
         // srgb8_encoded(lo) <= n < srgb8_encoded(hi).
         uint32_t lo = n ? t.at[n - 1] - 1 : 0, hi = 0x3f800000u;
         while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            (srgb8_encoded(mid) > n ? hi : lo) = mid;
         }
         t.at[n] = hi;
      }
      for (uint32_t r = 0, n = 0; r < 0x3f80; r++) {
         const uint32_t first = r << 16, end = first + 0x10000;
         while (n < 255 && t.at[n] <= first)
            n++;
         const uint32_t steps = (n < 255 && t.at[n] < end ? 1u : 0u) + (n + 1 < 255 && t.at[n + 1] < end ? 1u : 0u);
         t.run[r] = steps > 1 ? UINT32_MAX : n << 17 | (steps ? t.at[n] - first : 0x10000u);
      }
      return &t;
   }();
   return *table;
}

inline uint32_t pack_srgb8(const srgb8_thresholds &t, float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   if ((int32_t)u <= 0 || u > 0x7f800000u) // zeros, everything negative, NaN
      return 0;
   if (u >= 0x3f800000u) // 1 and above
      return 255;
   const uint32_t run = t.run[u >> 16];
   if (run != UINT32_MAX)
      return (run >> 17) + ((u & 0xffffu) >= (run & 0x1ffffu) ? 1u : 0u);
   uint32_t n = 0;
   for (uint32_t step = 128; step; step >>= 1)
      if (n + step <= 255 && t.at[n + step - 1] <= u)
         n += step;
   return n;
}

// Round half to even of a value in [0, max], as texel_encode rounds normalised channels.
uint32_t round_even(double x)
{
   const double f = floor(x);
   const double frac = x - f;
   uint64_t n = (uint64_t)f;
   if (frac > 0.5 || (frac == 0.5 && (n & 1)))
      n++;
   return (uint32_t)n;
}

// A UNORM channel of at most 8 bits from the float's bits alone, as the double arithmetic below
// rounds it: f = m 2^-s with m the 24-bit significand, so f max = m max 2^-s exactly (m max
// fits 32 bits), whose integer part, half bit and bits below give round half to even.
inline uint32_t pack_unorm_narrow(uint32_t bits, uint32_t max, float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   if ((int32_t)u <= 0 || u > 0x7f800000u) // zeros, everything negative, NaN
      return 0;
   if (u >= 0x3f800000u) // 1 and above
      return max;
   const uint32_t e = u >> 23;
   if (e < 126 - bits) // below 2^-(bits + 1): f max < 1/2
      return 0;
   const uint32_t s = 150 - e; // 24 to 24 + bits, at most 32
   const uint32_t p = ((u & 0x7fffffu) | 0x800000u) * max;
   const uint32_t at_half = p >> (s - 1), n = at_half >> 1;
   const bool above = (p & ((1u << (s - 1)) - 1)) != 0;
   return n + ((at_half & 1) && (above || (n & 1)) ? 1u : 0u);
}

// A UNORM channel of `bits` bits, its largest value max.
inline uint32_t pack_unorm(uint32_t bits, uint32_t max, float f)
{
   if (bits <= 8)
      return pack_unorm_narrow(bits, max, f);
   const double v = (double)f;
   if (!(v > 0.0)) // NaN and everything below zero
      return 0;
   if (v > 1.0)
      return max;
   const double x = v * max;
   if (bits > 16)
      return round_even(x);
   // Narrow channels: truncation is the floor of a value this small and not negative.
   const uint32_t n = (uint32_t)(int32_t)x;
   const double frac = x - (double)n;
   return n + (frac > 0.5 || (frac == 0.5 && (n & 1)) ? 1u : 0u);
}

uint32_t pack_channel(uint8_t op, uint32_t bits, uint32_t word, float f)
{
   const uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
   switch (op) {
   case UNORM: return pack_unorm(bits, max, f);
   case SRGB8: return pack_srgb8(srgb8(), f);
   case FLOAT16:
      return util_f32_to_f16(f);
   case WORD:
      return word;
   case UINT:
      return word < max ? word : max;
   default: {
      const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
      const int64_t s = (int32_t)word;
      return (uint32_t)(s < lo ? lo : s > hi ? hi : s) & max;
   }
   }
}

// How the packer takes a channel of the layout; false for one only texel_encode packs.
bool channel_op(const qsf_channel_layout &c, uint8_t *op)
{
   if (c.bits > 32)
      return false;
   switch (c.type) {
   case QSF_CHAN_UNORM: *op = UNORM; return true;
   case QSF_CHAN_SFLOAT:
      *op = c.bits == 16 ? FLOAT16 : WORD;
      return c.bits == 16 || c.bits == 32;
   case QSF_CHAN_UINT: *op = c.bits == 32 ? WORD : UINT; return true;
   case QSF_CHAN_SINT: *op = c.bits == 32 ? WORD : SINT; return true;
   default: return false;
   }
}

} // namespace

void texel_packer_of(uint32_t format, texel_packer *out)
{
   *out = texel_packer{};
   out->format = format;
   if (!qsf_format_is_known(format) || format == QSF_FORMAT_R9G9B9E5_SHAREDEXP || format == QSF_FORMAT_R11G11B10_FLOAT)
      return;
   const qsf_format_layout *l = qsf_format_get_layout(format);
   const bool srgb = l->colorspace == QSF_COLORSPACE_SRGB;
   if (l->bpb == 0 || l->bpb > 128)
      return;
   out->words = (l->bpb + 31u) / 32u;
   for (uint32_t c = QSF_CHANNEL_R; c <= QSF_CHANNEL_I; c++) {
      const qsf_channel_layout &ch = l->channels[c];
      if (ch.bits == 0 || ch.start_bit == QSF_CHANNEL_START_ANY)
         continue;
      texel_packer::channel &to = out->channels[out->count];
      // Channels texel_encode leaves alone (raw or scaled bits) are left alone here too.
      const bool packed = ch.type == QSF_CHAN_UNORM || ch.type == QSF_CHAN_SNORM || ch.type == QSF_CHAN_SFLOAT ||
                          ch.type == QSF_CHAN_UINT || ch.type == QSF_CHAN_SINT;
      if (!packed)
         continue;
      if (!channel_op(ch, &to.op) || ch.start_bit + ch.bits > 32 * out->words)
         return;
      // An sRGB format's colour channels (luminance too) are encoded, alpha stays linear: only
      // 8-bit ones here.
      if (srgb && (c <= QSF_CHANNEL_B || c == QSF_CHANNEL_L)) {
         if (ch.type != QSF_CHAN_UNORM || ch.bits != 8)
            return;
         to.op = SRGB8;
      }
      to.source = (uint8_t)(c <= QSF_CHANNEL_A ? c : 0);
      to.start = ch.start_bit;
      to.bits = ch.bits;
      out->count++;
   }
   out->fast = true;
   if (srgb)
      srgb8(); // the thresholds made before any write needs them
   out->unorm8 = out->words == 1 && out->count > 0;
   for (uint32_t i = 0; i < out->count; i++)
      out->unorm8 = out->unorm8 && out->channels[i].op == UNORM && out->channels[i].bits == 8;
   out->srgb8 = srgb && out->words == 1 && out->count > 0;
   for (uint32_t i = 0; i < out->count; i++)
      out->srgb8 = out->srgb8 && out->channels[i].bits == 8 &&
                   (out->channels[i].op == SRGB8 || out->channels[i].op == UNORM);
   out->copy = out->count == out->words;
   for (uint32_t i = 0; i < out->count; i++) {
      const texel_packer::channel &c = out->channels[i];
      out->copy = out->copy && c.op == WORD && c.source == i && c.start == 32 * i;
   }
}

void texel_pack(const texel_packer &p, const qsf_color_value &v, uint32_t *words)
{
   if (!p.fast) {
      qsf_color_value_encode_for_format(v, (qsf_format)p.format, words);
      return;
   }
   if (p.copy) {
      // Sizes the compiler copies in place.
      switch (p.words) {
      case 1: memcpy(words, v.u32, 4); break;
      case 2: memcpy(words, v.u32, 8); break;
      case 4: memcpy(words, v.u32, 16); break;
      default: memcpy(words, v.u32, 4 * p.words);
      }
      return;
   }
   if (p.unorm8) {
      const uint32_t count = p.count;
      uint32_t w = 0;
      for (uint32_t i = 0; i < count; i++)
         w |= pack_unorm(8, 255, v.f32[p.channels[i].source]) << p.channels[i].start;
      words[0] = w;
      return;
   }
   if (p.srgb8) {
      const srgb8_thresholds &t = srgb8();
      uint32_t w = 0;
      for (uint32_t i = 0; i < p.count; i++) {
         const texel_packer::channel &c = p.channels[i];
         const float f = v.f32[c.source];
         w |= (c.op == SRGB8 ? pack_srgb8(t, f) : pack_unorm(8, 255, f)) << c.start;
      }
      words[0] = w;
      return;
   }
   uint32_t w[4] = {0, 0, 0, 0};
   for (uint32_t i = 0; i < p.count; i++) {
      const texel_packer::channel &c = p.channels[i];
      const uint32_t packed = pack_channel(c.op, c.bits, v.u32[c.source], v.f32[c.source]);
      const uint32_t word = c.start / 32u, shift = c.start % 32u;
      w[word] |= packed << shift;
      if (shift + c.bits > 32)
         w[word + 1] |= packed >> (32 - shift);
   }
   memcpy(words, w, 4 * p.words);
}

namespace {

#if defined(__SSE2__)
// pack_unorm_narrow(8, 255, f) of four floats: 0 unless f > 0 (NaN too), 255 from 1 on, else
// f * 255 (exact in a double) rounded half to even, its integer part truncated and its fraction
// compared with one half (exact too, so that no rounding mode plays a part).
inline __m128i unorm8_lanes_exact(__m128 f)
{
   const __m128d k255 = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
   const __m128i one = _mm_set1_epi32(1);
   __m128i n2[2];
   for (uint32_t h = 0; h < 2; h++) {
      const __m128d x = _mm_mul_pd(_mm_cvtps_pd(h ? _mm_movehl_ps(f, f) : f), k255);
      const __m128i n = _mm_cvttpd_epi32(x); // lanes 0 and 1
      const __m128d frac = _mm_sub_pd(x, _mm_cvtepi32_pd(n));
      // The compares' 64-bit masks as the low dwords of lanes 0 and 1.
      const __m128i gt = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(frac, half)), _MM_SHUFFLE(3, 3, 2, 0));
      const __m128i eq = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpeq_pd(frac, half)), _MM_SHUFFLE(3, 3, 2, 0));
      const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(n, one), one);
      n2[h] = _mm_sub_epi32(n, _mm_or_si128(gt, _mm_and_si128(eq, odd)));
   }
   const __m128i v = _mm_unpacklo_epi64(n2[0], n2[1]);
   const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(f, _mm_setzero_ps()));
   const __m128i whole = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(1.0f)));
   return _mm_or_si128(_mm_andnot_si128(whole, _mm_and_si128(v, above)), _mm_and_si128(whole, _mm_set1_epi32(255)));
}

// The same from the product in floats, which lies within 255 2^-24 < 2^-16 of the exact one: its
// truncation t and fraction (exact) give the exact product's rounding (t, or t + 1 past one
// half; an exact product across an integer from the float's rounds to the same integer either
// way) unless the fraction lies within 2^-15 of one half, where the exact way decides.
inline __m128i unorm8_lanes(__m128 f)
{
   const __m128 x = _mm_mul_ps(f, _mm_set1_ps(255.0f));
   const __m128i t = _mm_cvttps_epi32(x);
   const __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(t));
   const __m128 off = _mm_sub_ps(frac, _mm_set1_ps(0.5f));
   const __m128 near = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), off), _mm_set1_ps(1.0f / 32768.0f));
   const __m128 above = _mm_cmpgt_ps(f, _mm_setzero_ps()), whole = _mm_cmpge_ps(f, _mm_set1_ps(1.0f));
   // Only lanes in (0, 1) round; a NaN's lane is none of them.
   if (_mm_movemask_ps(_mm_andnot_ps(whole, _mm_and_ps(near, above))))
      return unorm8_lanes_exact(f);
   const __m128i v = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(off, _mm_setzero_ps())));
   const __m128i a = _mm_castps_si128(above), w = _mm_castps_si128(whole);
   return _mm_or_si128(_mm_andnot_si128(w, _mm_and_si128(v, a)), _mm_and_si128(w, _mm_set1_epi32(255)));
}
#endif

} // namespace

void texel_pack_lanes8(const texel_packer &p, const uint8_t *const colour[4], uint32_t lanes, uint32_t *words)
{
#if defined(__SSE2__)
   if (p.unorm8) {
      for (uint32_t l = 0; l < lanes; l += 4) {
         __m128i w = _mm_setzero_si128();
         for (uint32_t i = 0; i < p.count; i++) {
            const texel_packer::channel &c = p.channels[i];
            const __m128i v = unorm8_lanes(_mm_loadu_ps((const float *)(colour[c.source] + 4 * l)));
            w = _mm_or_si128(w, _mm_sll_epi32(v, _mm_cvtsi32_si128((int)c.start)));
         }
         _mm_storeu_si128((__m128i *)(words + l), w);
      }
      return;
   }
#endif
   if (p.srgb8) {
      const srgb8_thresholds &t = srgb8();
      for (uint32_t l = 0; l < lanes; l++) {
         uint32_t w = 0;
         for (uint32_t i = 0; i < p.count; i++) {
            const texel_packer::channel &c = p.channels[i];
            float f;
            memcpy(&f, colour[c.source] + 4 * l, 4);
            w |= (c.op == SRGB8 ? pack_srgb8(t, f) : pack_unorm(8, 255, f)) << c.start;
         }
         words[l] = w;
      }
      return;
   }
   for (uint32_t l = 0; l < lanes; l++) {
      qsf_color_value v;
      for (uint32_t k = 0; k < 4; k++)
         memcpy(&v.u32[k], colour[k] + 4 * l, 4);
      texel_pack(p, v, words + l);
   }
}

} // namespace ksim::raster

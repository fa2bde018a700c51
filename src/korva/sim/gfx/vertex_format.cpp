// The vertex fetcher's formats: an element's bytes turned into 32-bit components by the
// channels of qsf's format table. Normalised channels become floats in [0, 1] or [-1, 1]
// (the most negative signed value reads -1), scaled ones the float of their integer, integer
// ones their value (signed ones sign-extended), half and small floats single floats, 64-bit
// floats the nearest single float, and raw 64-bit channels (the passthrough formats) their
// two dwords, low first.
#include <math.h>
#include <string.h>

#include "korva/qsf/qsf_format.h"
#include "korva/sim/gfx/pipeline.h"
#include "util/numeric/half_float.h"

namespace ksim::cs {

namespace {

// Bits start .. start + count - 1 (count at most 64), little-endian, read a byte at a time from
// the bytes that hold them only (at most nine).
uint64_t bits_at(const uint8_t *bytes, uint32_t start, uint32_t count)
{
   const uint8_t *p = bytes + start / 8;
   const uint32_t shift = start % 8, n = (shift + count + 7) / 8;
   uint64_t v = 0;
   for (uint32_t b = 0; b < n && b < 8; b++)
      v |= (uint64_t)p[b] << (8 * b);
   v >>= shift;
   if (n > 8)
      v |= (uint64_t)p[8] << (64 - shift);
   return count >= 64 ? v : v & ((1ull << count) - 1);
}

int64_t sign_extend(uint64_t v, uint32_t bits)
{
   return bits >= 64 ? (int64_t)v : (int64_t)(v << (64 - bits)) >> (64 - bits);
}

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// An unsigned float of 5 exponent bits and `mantissa` mantissa bits (the 11- and 10-bit
// channels).
float small_float(uint64_t v, uint32_t mantissa)
{
   const uint32_t e = (uint32_t)(v >> mantissa) & 0x1f, m = (uint32_t)v & ((1u << mantissa) - 1);
   if (e == 0x1f)
      return m ? NAN : INFINITY;
   if (e == 0)
      return ldexpf((float)m, -14 - (int)mantissa);
   return ldexpf(1.0f + (float)m / (float)(1u << mantissa), (int)e - 15);
}

// One channel's dwords: two for a raw 64-bit channel, else one. False for a channel type the
// fetcher does not convert.
bool channel_dwords(const qsf_channel_layout &c, const uint8_t *bytes, uint32_t out[2], uint32_t *n)
{
   const uint64_t v = bits_at(bytes, c.start_bit, c.bits);
   const double max_u = c.bits >= 64 ? 18446744073709551615.0 : (double)((1ull << c.bits) - 1);
   const double max_s = c.bits >= 64 ? 9223372036854775807.0 : (double)((1ull << (c.bits - 1)) - 1);
   *n = 1;
   switch (c.type) {
   case QSF_CHAN_UNORM: out[0] = float_bits((float)((double)v / max_u)); return true;
   case QSF_CHAN_SNORM: {
      const double f = (double)sign_extend(v, c.bits) / max_s;
      out[0] = float_bits((float)(f < -1.0 ? -1.0 : f));
      return true;
   }
   case QSF_CHAN_USCALED: out[0] = float_bits((float)v); return true;
   case QSF_CHAN_SSCALED: out[0] = float_bits((float)sign_extend(v, c.bits)); return true;
   case QSF_CHAN_UINT: out[0] = (uint32_t)v; return true;
   case QSF_CHAN_SINT: out[0] = (uint32_t)sign_extend(v, c.bits); return true;
   case QSF_CHAN_SFIXED: out[0] = float_bits((float)((double)sign_extend(v, c.bits) / 65536.0)); return true;
   case QSF_CHAN_UFLOAT:
      if (c.bits != 11 && c.bits != 10)
         return false;
      out[0] = float_bits(small_float(v, c.bits - 5));
      return true;
   case QSF_CHAN_SFLOAT:
      if (c.bits == 16) {
         out[0] = float_bits(util_f16_to_f32((uint16_t)v));
      } else if (c.bits == 32) {
         out[0] = (uint32_t)v;
      } else if (c.bits == 64) {
         double d;
         memcpy(&d, &v, 8);
         out[0] = float_bits((float)d);
      } else {
         return false;
      }
      return true;
   case QSF_CHAN_RAW:
      if (c.bits != 64 && c.bits != 32)
         return false;
      out[0] = (uint32_t)v;
      out[1] = (uint32_t)(v >> 32);
      *n = c.bits / 32;
      return true;
   default: return false;
   }
}

// The channels the fetcher reads of a format. The surface-format table gives the integer,
// scaled and signed-normalised B10G10R10A2 forms red at bit 0, as it does their R10G10B10A2
// twins; the fetcher reads them as their names lay them out, blue lowest (as
// B10G10R10A2_UNORM's row has it), which is what makes them the BGRA forms of the 10-10-10-2
// data.
void fetched_channels(uint32_t format, const qsf_format_layout *l, qsf_channel_layout out[4])
{
   for (uint32_t c = 0; c < 4; c++)
      out[c] = l->channels[c];
   switch (format) {
   case QSF_FORMAT_B10G10R10A2_SNORM:
   case QSF_FORMAT_B10G10R10A2_USCALED:
   case QSF_FORMAT_B10G10R10A2_SSCALED:
   case QSF_FORMAT_B10G10R10A2_UINT:
   case QSF_FORMAT_B10G10R10A2_SINT:
      if (out[0].start_bit < out[2].start_bit) {
         const uint8_t red = out[0].start_bit;
         out[0].start_bit = out[2].start_bit;
         out[2].start_bit = red;
      }
      break;
   default:
      break;
   }
}

} // namespace

bool vertex_format_of(uint32_t format, vertex_format *out)
{
   *out = vertex_format{};
   if (!qsf_format_is_known(format) || qsf_format_is_compressed(format))
      return false;
   const qsf_format_layout *l = qsf_format_get_layout(format);
   if (!l || l->block_w != 1 || l->block_h != 1 || l->bpb % 8 || l->bpb > 256 ||
       l->colorspace == QSF_COLORSPACE_YUV)
      return false;
   out->bytes = l->bpb / 8;
   qsf_channel_layout channels[4];
   fetched_channels(format, l, channels);
   bool plain = true;
   for (uint32_t c = 0; c < 4; c++) {
      const qsf_channel_layout &ch = channels[c];
      if (!ch.bits)
         continue;
      if (ch.start_bit == QSF_CHANNEL_START_ANY || ch.start_bit + ch.bits > l->bpb)
         return false;
      uint32_t probe[2], n = 0;
      const uint8_t zero[32] = {};
      if (!channel_dwords(ch, zero, probe, &n))
         return false;
      const bool as_is = ch.type == QSF_CHAN_SFLOAT || ch.type == QSF_CHAN_UINT || ch.type == QSF_CHAN_SINT ||
                         ch.type == QSF_CHAN_RAW;
      plain = plain && as_is && ch.bits == 32 && ch.start_bit == 32 * out->dwords;
      out->wide_channels = out->wide_channels || n == 2;
      out->dwords += n;
   }
   out->known = out->dwords > 0 && out->dwords <= 8;
   out->plain = out->known && plain;
   return out->known;
}

uint32_t vertex_format_decode(uint32_t format, const uint8_t *bytes, uint32_t out[8])
{
   const qsf_format_layout *l = qsf_format_get_layout(format);
   if (!l)
      return 0;
   qsf_channel_layout channels[4];
   fetched_channels(format, l, channels);
   uint32_t n = 0;
   for (uint32_t c = 0; c < 4; c++) {
      uint32_t v[2], k = 0;
      if (!channels[c].bits || !channel_dwords(channels[c], bytes, v, &k))
         continue;
      for (uint32_t i = 0; i < k && n < 8; i++)
         out[n++] = v[i];
   }
   return n;
}

} // namespace ksim::cs

// The compressed texel blocks the sampler reads: 4x4 texels in 64 or 128 bits, decoded as the
// block formats define them. BC1 (two 5:6:5 endpoints and a 2-bit index a texel: four colours
// when the first endpoint is the larger, else three and black, transparent where the format has
// alpha), BC2 (4-bit alphas, then a BC1 block of four colours), BC3 (an interpolated alpha
// block, then a BC1 block of four colours), BC4 (two 8-bit endpoints and a 3-bit index a texel:
// eight values when the first is the larger, else six and the two extremes; unsigned or signed)
// and BC5 (two BC4 blocks, red then green). Values are interpolated in floating point; sRGB
// colours are converted to linear after interpolation.
#include <math.h>
#include <string.h>

#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

float srgb_decode(float x)
{
   return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f);
}

uint64_t le64(const uint8_t *p)
{
   uint64_t v;
   memcpy(&v, p, 8);
   return v;
}

// The colour of texel k of a BC1 block: red, green, blue and alpha.
void bc1_texel(const uint8_t *block, uint32_t k, bool four_colours, bool has_alpha, float out[4])
{
   const uint32_t c0 = (uint32_t)block[0] | (uint32_t)block[1] << 8, c1 = (uint32_t)block[2] | (uint32_t)block[3] << 8;
   const uint32_t index = (uint32_t)(le64(block) >> 32 >> (2 * k) & 3);
   float e[2][3];
   for (uint32_t n = 0; n < 2; n++) {
      const uint32_t c = n ? c1 : c0;
      e[n][0] = (float)(c >> 11 & 31) / 31.0f;
      e[n][1] = (float)(c >> 5 & 63) / 63.0f;
      e[n][2] = (float)(c & 31) / 31.0f;
   }
   out[3] = 1.0f;
   const bool four = four_colours || c0 > c1;
   for (uint32_t ch = 0; ch < 3; ch++) {
      const float a = e[0][ch], b = e[1][ch];
      switch (index) {
      case 0: out[ch] = a; break;
      case 1: out[ch] = b; break;
      case 2: out[ch] = four ? (2 * a + b) / 3 : (a + b) / 2; break;
      default: out[ch] = four ? (a + 2 * b) / 3 : 0.0f; break;
      }
   }
   if (!four && index == 3 && has_alpha)
      out[3] = 0.0f;
}

// Texel k of a BC4 block (the alpha block of BC3 is one of unsigned values).
float bc4_texel(const uint8_t *block, uint32_t k, bool is_signed)
{
   const uint32_t index = (uint32_t)(le64(block) >> 16 >> (3 * k) & 7);
   float a, b;
   if (is_signed) {
      const int32_t r0 = (int8_t)block[0], r1 = (int8_t)block[1];
      a = (float)(r0 < -127 ? -127 : r0) / 127.0f;
      b = (float)(r1 < -127 ? -127 : r1) / 127.0f;
      if (index == 0)
         return a;
      if (index == 1)
         return b;
      if (r0 > r1)
         return ((float)(8 - index) * a + (float)(index - 1) * b) / 7.0f;
   } else {
      a = (float)block[0] / 255.0f;
      b = (float)block[1] / 255.0f;
      if (index == 0)
         return a;
      if (index == 1)
         return b;
      if (block[0] > block[1])
         return ((float)(8 - index) * a + (float)(index - 1) * b) / 7.0f;
   }
   if (index == 6)
      return is_signed ? -1.0f : 0.0f;
   if (index == 7)
      return 1.0f;
   return ((float)(6 - index) * a + (float)(index - 1) * b) / 5.0f;
}

} // namespace

bool texel_block_format_sampled(uint32_t format)
{
   if (!qsf_format_is_known(format))
      return false;
   if (texel_etc_format_sampled(format))
      return true;
   const qsf_format_layout *f = qsf_format_get_layout(format);
   return f->block_w == 4 && f->block_h == 4 && f->block_d == 1 &&
          (f->txc == QSF_TXC_DXT1 || f->txc == QSF_TXC_DXT3 || f->txc == QSF_TXC_DXT5 || f->txc == QSF_TXC_RGTC1 ||
           f->txc == QSF_TXC_RGTC2 || f->txc == QSF_TXC_BPTC);
}

qsf_color_value texel_block_decode(uint32_t format, const uint8_t *block, uint32_t i, uint32_t j)
{
   if (texel_etc_format_sampled(format))
      return texel_etc_decode(format, block, i, j);
   const qsf_format_layout *f = qsf_format_get_layout(format);
   const uint32_t k = 4 * (j & 3) + (i & 3);
   float v[4] = {0, 0, 0, 1};
   switch (f->txc) {
   case QSF_TXC_DXT1:
      bc1_texel(block, k, false, f->channels[QSF_CHANNEL_A].bits != 0, v);
      break;
   case QSF_TXC_DXT3:
      bc1_texel(block + 8, k, true, false, v);
      v[3] = (float)(le64(block) >> (4 * k) & 15) / 15.0f;
      break;
   case QSF_TXC_DXT5:
      bc1_texel(block + 8, k, true, false, v);
      v[3] = bc4_texel(block, k, false);
      break;
   case QSF_TXC_BPTC:
      bptc_texel(format, block, k, v);
      break;
   case QSF_TXC_RGTC1:
      v[0] = bc4_texel(block, k, f->channels[QSF_CHANNEL_R].type == QSF_CHAN_SNORM);
      break;
   default: // RGTC2
      v[0] = bc4_texel(block, k, f->channels[QSF_CHANNEL_R].type == QSF_CHAN_SNORM);
      v[1] = bc4_texel(block + 8, k, f->channels[QSF_CHANNEL_G].type == QSF_CHAN_SNORM);
      break;
   }
   if (f->colorspace == QSF_COLORSPACE_SRGB)
      for (uint32_t c = 0; c < 3; c++)
         v[c] = srgb_decode(v[c]);
   qsf_color_value out;
   for (uint32_t c = 0; c < 4; c++)
      out.f32[c] = v[c];
   return out;
}

} // namespace ksim::eu

// The ETC2 and EAC texel blocks the sampler reads: 4x4 texels in 64 bits read most significant
// byte first, texel (x, y) taking index bits number 4x + y. An ETC2 colour block is in one of
// five modes: individual (two 4:4:4 base colours) or differential (a 5:5:5 base colour and a
// 3-bit signed difference), each colour of a 2x4 or 4x2 half-block moved by an intensity
// modifier; a difference taking red out of range selects T mode, green H mode (two 4:4:4
// colours and a distance making four paint colours), blue planar mode (three 6:7:6 colours
// interpolated over the block). With punch-through alpha the differential bit says whether
// the block is opaque; a block that is not makes index 2 transparent black (outside planar
// mode). An EAC block holds an 8-bit base, a multiplier and one of sixteen modifier tables, a
// 3-bit index a texel: 8-bit alpha of ETC2 RGBA8 or an 11-bit red (and green) value, unsigned
// or signed. sRGB colours are converted to linear after decoding.
#include <math.h>

#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

float srgb_to_linear(float x)
{
   return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f);
}

uint64_t be64(const uint8_t *p)
{
   uint64_t v = 0;
   for (uint32_t n = 0; n < 8; n++)
      v = v << 8 | p[n];
   return v;
}

uint32_t bits(uint64_t v, uint32_t high, uint32_t count)
{
   return (uint32_t)(v >> (high + 1 - count) & ((1ull << count) - 1));
}

int32_t clamp255(int32_t v)
{
   return v < 0 ? 0 : v > 255 ? 255 : v;
}

const int32_t kIntensity[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
const int32_t kDistance[8] = {3, 6, 11, 16, 23, 32, 41, 64};
const int32_t kEacModifiers[16][8] = {
   {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
   {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
   {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
   {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
   {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
   {-3, -5, -7, -9, 2, 4, 6, 8},
};

uint32_t extend4(uint32_t v) { return v << 4 | v; }
uint32_t extend5(uint32_t v) { return v << 3 | v >> 2; }
uint32_t extend6(uint32_t v) { return v << 2 | v >> 4; }
uint32_t extend7(uint32_t v) { return v << 1 | v >> 6; }

// Texel (x, y) of an ETC2 colour block as 8-bit red, green, blue and alpha (alpha 0 only for a
// punch-through block's transparent texels).
void etc2_rgb(const uint8_t *block, uint32_t x, uint32_t y, bool punch_through, int32_t out[4])
{
   const uint64_t v = be64(block);
   const uint32_t k = 4 * x + y;
   const uint32_t index = bits(v, 16 + k, 1) << 1 | bits(v, k, 1);
   const bool diff = punch_through || bits(v, 33, 1);
   const bool opaque = !punch_through || bits(v, 33, 1);
   out[3] = 255;
   int32_t base[2][3];
   if (diff) {
      int32_t c[3], d[3];
      for (uint32_t ch = 0; ch < 3; ch++) {
         c[ch] = (int32_t)bits(v, 63 - 8 * ch, 5);
         d[ch] = (int32_t)bits(v, 58 - 8 * ch, 3);
         d[ch] = d[ch] >= 4 ? d[ch] - 8 : d[ch];
      }
      const bool r_out = c[0] + d[0] < 0 || c[0] + d[0] > 31, g_out = c[1] + d[1] < 0 || c[1] + d[1] > 31,
                 b_out = c[2] + d[2] < 0 || c[2] + d[2] > 31;
      if (r_out || g_out) {
         // T or H mode: two 4:4:4 colours and a distance.
         int32_t c1[3], c2[3], paint[4][3];
         int32_t dist;
         if (r_out) {
            c1[0] = (int32_t)(bits(v, 60, 2) << 2 | bits(v, 57, 2));
            c1[1] = (int32_t)bits(v, 55, 4);
            c1[2] = (int32_t)bits(v, 51, 4);
            c2[0] = (int32_t)bits(v, 47, 4);
            c2[1] = (int32_t)bits(v, 43, 4);
            c2[2] = (int32_t)bits(v, 39, 4);
            dist = kDistance[bits(v, 35, 2) << 1 | bits(v, 32, 1)];
         } else {
            c1[0] = (int32_t)bits(v, 62, 4);
            c1[1] = (int32_t)(bits(v, 58, 3) << 1 | bits(v, 52, 1));
            c1[2] = (int32_t)(bits(v, 51, 1) << 3 | bits(v, 49, 3));
            c2[0] = (int32_t)bits(v, 46, 4);
            c2[1] = (int32_t)bits(v, 42, 4);
            c2[2] = (int32_t)bits(v, 38, 4);
            // The distance's lowest bit is whether the first colour's 12-bit value is the larger.
            const int32_t v1 = c1[0] << 8 | c1[1] << 4 | c1[2], v2 = c2[0] << 8 | c2[1] << 4 | c2[2];
            dist = kDistance[bits(v, 34, 1) << 2 | bits(v, 32, 1) << 1 | (v1 >= v2 ? 1u : 0u)];
         }
         for (uint32_t ch = 0; ch < 3; ch++) {
            const int32_t a = (int32_t)extend4((uint32_t)c1[ch]), b = (int32_t)extend4((uint32_t)c2[ch]);
            if (r_out) {
               paint[0][ch] = a;
               paint[1][ch] = clamp255(b + dist);
               paint[2][ch] = b;
               paint[3][ch] = clamp255(b - dist);
            } else {
               paint[0][ch] = clamp255(a + dist);
               paint[1][ch] = clamp255(a - dist);
               paint[2][ch] = clamp255(b + dist);
               paint[3][ch] = clamp255(b - dist);
            }
         }
         if (!opaque && index == 2) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
         }
         for (uint32_t ch = 0; ch < 3; ch++)
            out[ch] = paint[index][ch];
         return;
      }
      if (b_out) {
         // Planar: the origin, horizontal and vertical colours, interpolated; always opaque.
         const int32_t o[3] = {(int32_t)extend6(bits(v, 62, 6)),
                               (int32_t)extend7(bits(v, 56, 1) << 6 | bits(v, 54, 6)),
                               (int32_t)extend6(bits(v, 48, 1) << 5 | bits(v, 44, 2) << 3 | bits(v, 41, 3))};
         const int32_t h[3] = {(int32_t)extend6(bits(v, 38, 5) << 1 | bits(v, 32, 1)), (int32_t)extend7(bits(v, 31, 7)),
                               (int32_t)extend6(bits(v, 24, 6))};
         const int32_t w[3] = {(int32_t)extend6(bits(v, 18, 6)), (int32_t)extend7(bits(v, 12, 7)),
                               (int32_t)extend6(bits(v, 5, 6))};
         for (uint32_t ch = 0; ch < 3; ch++)
            out[ch] = clamp255(((int32_t)x * (h[ch] - o[ch]) + (int32_t)y * (w[ch] - o[ch]) + 4 * o[ch] + 2) >> 2);
         return;
      }
      for (uint32_t ch = 0; ch < 3; ch++) {
         base[0][ch] = (int32_t)extend5((uint32_t)c[ch]);
         base[1][ch] = (int32_t)extend5((uint32_t)(c[ch] + d[ch]));
      }
   } else {
      for (uint32_t ch = 0; ch < 3; ch++) {
         base[0][ch] = (int32_t)extend4(bits(v, 63 - 8 * ch, 4));
         base[1][ch] = (int32_t)extend4(bits(v, 59 - 8 * ch, 4));
      }
   }
   // Individual or differential: the half-block (side by side unless flipped) picks its colour
   // and table; index 0 and 1 add the table's small and large modifier, 2 and 3 subtract them.
   const bool flip = bits(v, 32, 1);
   const uint32_t half = flip ? (y >= 2) : (x >= 2);
   const uint32_t table = bits(v, half ? 36 : 39, 3);
   if (!opaque && index == 2) {
      out[0] = out[1] = out[2] = out[3] = 0;
      return;
   }
   int32_t modifier = kIntensity[table][index & 1];
   if (index & 2)
      modifier = -modifier;
   // A punch-through block that is not opaque has no small modifiers.
   if (!opaque && index == 0)
      modifier = 0;
   for (uint32_t ch = 0; ch < 3; ch++)
      out[ch] = clamp255(base[half][ch] + modifier);
}

// Texel (x, y) of an EAC block: 8-bit alpha, or an 11-bit value normalised.
float eac_texel(const uint8_t *block, uint32_t x, uint32_t y, uint32_t kind)
{
   const uint64_t v = be64(block);
   const uint32_t k = 4 * x + y;
   const int32_t multiplier = (int32_t)bits(v, 55, 4);
   const int32_t modifier = kEacModifiers[bits(v, 51, 4)][bits(v, 47 - 3 * k, 3)];
   switch (kind) {
   case 0: // alpha
      return (float)clamp255((int32_t)block[0] + modifier * multiplier) / 255.0f;
   case 1: { // unsigned 11-bit
      const int32_t base = (int32_t)block[0] * 8 + 4;
      int32_t r = multiplier ? base + modifier * multiplier * 8 : base + modifier;
      r = r < 0 ? 0 : r > 2047 ? 2047 : r;
      return (float)r / 2047.0f;
   }
   default: { // signed 11-bit; a base of -128 reads as -127
      int32_t base = (int8_t)block[0];
      base = base < -127 ? -127 : base;
      int32_t r = multiplier ? base * 8 + modifier * multiplier * 8 : base * 8 + modifier;
      r = r < -1023 ? -1023 : r > 1023 ? 1023 : r;
      return (float)r / 1023.0f;
   }
   }
}

} // namespace

bool texel_etc_format_sampled(uint32_t format)
{
   if (!qsf_format_is_known(format))
      return false;
   const qsf_format_layout *f = qsf_format_get_layout(format);
   return f->txc == QSF_TXC_ETC2 && f->block_w == 4 && f->block_h == 4 && f->block_d == 1;
}

qsf_color_value texel_etc_decode(uint32_t format, const uint8_t *block, uint32_t i, uint32_t j)
{
   const qsf_format_layout *f = qsf_format_get_layout(format);
   const uint32_t x = i & 3, y = j & 3;
   float v[4] = {0, 0, 0, 1};
   const bool has_blue = f->channels[QSF_CHANNEL_B].bits != 0;
   if (!has_blue) {
      // EAC R11 or RG11: one block a channel.
      const uint32_t kind = f->channels[QSF_CHANNEL_R].type == QSF_CHAN_SNORM ? 2 : 1;
      v[0] = eac_texel(block, x, y, kind);
      if (f->channels[QSF_CHANNEL_G].bits)
         v[1] = eac_texel(block + 8, x, y, kind);
   } else {
      const uint32_t alpha_bits = f->channels[QSF_CHANNEL_A].bits;
      const bool eac_alpha = alpha_bits == 8;
      int32_t c[4];
      etc2_rgb(eac_alpha ? block + 8 : block, x, y, alpha_bits == 1, c);
      for (uint32_t ch = 0; ch < 4; ch++)
         v[ch] = (float)c[ch] / 255.0f;
      if (eac_alpha)
         v[3] = eac_texel(block, x, y, 0);
      if (f->colorspace == QSF_COLORSPACE_SRGB)
         for (uint32_t ch = 0; ch < 3; ch++)
            v[ch] = srgb_to_linear(v[ch]);
   }
   qsf_color_value out;
   for (uint32_t c = 0; c < 4; c++)
      out.f32[c] = v[c];
   return out;
}

} // namespace ksim::eu

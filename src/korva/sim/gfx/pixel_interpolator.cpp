// The pixel interpolator (shared function 11): the barycentric coordinates of a pixel-shader
// thread's channels at a point of each channel's pixel other than the payload's, returned as
// the payload holds its own (b1 and b2 of each 8 channels in a register each), so that pln and
// the attribute setup give the attributes there. The descriptor:
// - bits 13:12 the point: 0 the pixel's sample point moved by the message's offset (X in bits
//   3:0, Y in bits 7:4, signed sixteenths of a pixel), 1 the position of the sample bits 7:4
//   name, 2 the centroid, 3 the pixel's sample point moved by each channel's own offset (the
//   payload: the X offsets of every channel, then the Y offsets, a signed dword each in
//   sixteenths of a pixel, held within -8 to 7);
// - bit 14 the linear (screen) coordinates instead of the perspective-correct ones;
// - bit 16 SIMD16 (else SIMD8), bit 11 the upper 16 channels of a SIMD32 thread.
// Channels that hold no pixel get 0.
#include <string.h>

#include <string>

#include "korva/sim/gfx/raster_internal.h"

using namespace ksim::eu;

namespace ksim::raster {

namespace {

int32_t signed4(uint32_t v)
{
   return (int32_t)(v & 0xf) - (int32_t)(v & 8) * 2;
}

int32_t held(int32_t v)
{
   return v < -8 ? -8 : v > 7 ? 7 : v;
}

uint32_t float_bits(float f)
{
   uint32_t v;
   memcpy(&v, &f, 4);
   return v;
}

} // namespace

bool pixel_interpolator(const ksim_raster_rect &r, const ps_pixels &px, message &m)
{
   const uint32_t point = m.desc >> 12 & 3, width = (m.desc >> 16 & 1) ? 16 : 8;
   const uint32_t first = (m.desc >> 11 & 1) ? 16 : 0;
   const bool linear = m.desc >> 14 & 1;
   if (m.rlen() < width / 4)
      return m.fail("a pixel interpolator message of " + std::to_string(width) + " channels with a response of " +
                    std::to_string(m.rlen()) + " registers");
   if (point == 3 && m.mlen() < width / 4)
      return m.fail("a per-channel offset interpolator message of " + std::to_string(width) + " channels with " +
                    std::to_string(m.mlen()) + " payload registers");
   const float centre = r.pixel_upper_left ? 0.0f : 0.5f;
   for (uint32_t i = 0; i < width; i++) {
      const uint32_t ch = first + i;
      float b[3] = {0, 0, 0};
      if (ch < px.channels) {
         float x = (float)px.x[ch] + centre, y = (float)px.y[ch] + centre;
         if (point == 0 || point == 3) {
            int32_t dx = signed4(m.desc), dy = signed4(m.desc >> 4);
            if (point == 3) {
               uint32_t ox, oy;
               if (!m.payload(i / 8, i % 8, &ox) || !m.payload(width / 8 + i / 8, i % 8, &oy))
                  return false;
               dx = held((int32_t)ox);
               dy = held((int32_t)oy);
            }
            x += (float)dx / 16.0f;
            y += (float)dy / 16.0f;
         } else {
            uint32_t sx, sy;
            if (point == 1)
               sample_position(r, m.desc >> 4 & 0xf, &sx, &sy);
            else
               centroid_position(r, px.cover[ch], &sx, &sy);
            x = (float)px.x[ch] + (float)sx / 16.0f;
            y = (float)px.y[ch] + (float)sy / 16.0f;
         }
         const weights w = weights_at(r, x, y);
         for (uint32_t k = 0; k < 3; k++)
            b[k] = linear ? w.linear[k] : w.perspective[k];
      }
      if (!m.respond(2 * (i / 8), i % 8, float_bits(b[1])) || !m.respond(2 * (i / 8) + 1, i % 8, float_bits(b[2])))
         return false;
   }
   return true;
}

} // namespace ksim::raster

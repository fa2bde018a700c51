// The packed 4:2:2 YCbCr surfaces the sampler reads: two texels share a 32-bit word holding
// their two Y values and the pair's Cb and Cr, in the byte order the surface format names
// (NORMAL Y0 Cb Y1 Cr, SWAPY Cb Y0 Cr Y1, SWAPUV Y0 Cr Y1 Cb, SWAPUVY Cr Y0 Cb Y1). A texel
// reads as red Cr, green its own Y, blue Cb and alpha 1, each byte normalised.
#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

// The bytes of Y0, Y1, Cb and Cr in a pair's word.
struct pair_order {
   uint8_t y0, y1, cb, cr;
};

bool order_of(uint32_t format, pair_order *o)
{
   switch (format) {
   case QSF_FORMAT_YCRCB_NORMAL: *o = {0, 2, 1, 3}; return true;
   case QSF_FORMAT_YCRCB_SWAPY: *o = {1, 3, 0, 2}; return true;
   case QSF_FORMAT_YCRCB_SWAPUV: *o = {0, 2, 3, 1}; return true;
   case QSF_FORMAT_YCRCB_SWAPUVY: *o = {1, 3, 2, 0}; return true;
   default: return false;
   }
}

} // namespace

bool texel_yuv_format_sampled(uint32_t format)
{
   pair_order o;
   return order_of(format, &o);
}

qsf_color_value texel_yuv_decode(uint32_t format, const uint8_t pair[4], uint32_t x)
{
   pair_order o = {};
   order_of(format, &o);
   qsf_color_value out;
   out.f32[0] = (float)pair[o.cr] / 255.0f;
   out.f32[1] = (float)pair[x & 1 ? o.y1 : o.y0] / 255.0f;
   out.f32[2] = (float)pair[o.cb] / 255.0f;
   out.f32[3] = 1.0f;
   return out;
}

} // namespace ksim::eu

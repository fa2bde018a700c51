// An exact reference of the conversion of a double to a half float in each rounding mode (the
// IR's rounding-mode numbers), written apart from the lowering: the value is scaled to the
// half's unit in the last place at its magnitude and rounded as an integer. NaNs give the
// quiet NaN 0x7e00 with their sign.
#pragma once

#include <cmath>
#include <cstdint>

inline uint16_t fp16_reference(double d, unsigned mode)
{
   const uint16_t sign = std::signbit(d) ? 0x8000 : 0;
   if (std::isnan(d))
      return sign | 0x7e00;
   const double a = std::fabs(d);
   const bool up = (mode == 2 && !sign) || (mode == 3 && sign); // away from zero
   const bool toward_zero = mode == 4 || (mode == 2 && sign) || (mode == 3 && !sign);
   auto overflow = [&]() -> uint16_t { return sign | (toward_zero ? 0x7bff : 0x7c00); };
   if (std::isinf(a))
      return sign | 0x7c00;
   if (a >= 65536.0)
      return overflow();
   int e2;
   std::frexp(a, &e2); // a = m * 2^e2, m in [0.5, 1)
   const int exp = a == 0 ? -14 : std::max(e2 - 1, -14);
   const double q = std::ldexp(a, 10 - exp); // in half ulps, exact
   const double ip = std::floor(q);
   const double frac = q - ip;
   uint32_t k = (uint32_t)ip;
   if (frac > 0) {
      if (mode == 1 || mode == 0)
         k += frac > 0.5 || (frac == 0.5 && (k & 1));
      else if (up)
         k += 1;
   }
   const uint32_t bits = exp == -14 && k < 1024 ? k : (uint32_t)((exp + 15) << 10) + k - 1024;
   if (bits >= 0x7c00)
      return overflow();
   return (uint16_t)(sign | bits);
}

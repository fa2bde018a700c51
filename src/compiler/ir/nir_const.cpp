#include "compiler/ir/nir_const.h"

#include <cstring>

#include "util/numeric/half_float.h"

nir_const_slot nir_const_value_make_float(double value, unsigned bit_size)
{
   nir_const_slot s;
   s.u64 = 0;
   if (bit_size == 32)
      s.f32 = (float)value;
   else if (bit_size == 64)
      s.f64 = value;
   else
      s.u16 = util_f32_to_f16((float)value);
   return s;
}

double nir_const_value_to_double(nir_const_slot value, unsigned bit_size)
{
   double d;
   if (bit_size == 32)
      d = (double)value.f32;
   else if (bit_size == 64)
      d = value.f64;
   else
      d = (double)util_f16_to_f32(value.u16);
   // Widening keeps a NaN's sign and payload and quiets it; a double NaN is quieted here.
   if (d != d) {
      uint64_t bits;
      memcpy(&bits, &d, 8);
      bits |= 0x0008000000000000ull;
      memcpy(&d, &bits, 8);
   }
   return d;
}

// One constant component of the shader IR.
#pragma once

#include <cstdint>

// 8 bytes, little-endian: a value of width w occupies the low w bits (a 1-bit value is byte 0
// holding 0 or 1). Unused high bytes are zero when made by the helpers below.
union nir_const_slot {
   bool b;
   float f32;
   double f64;
   int8_t i8;
   uint8_t u8;
   int16_t i16;
   uint16_t u16;
   int32_t i32;
   uint32_t u32;
   int64_t i64;
   uint64_t u64;
};
static_assert(sizeof(nir_const_slot) == 8);

// The value as a 32-bit float for bit size 32, a double for 64, and a half (rounded to nearest
// even) for any other size.
nir_const_slot nir_const_value_make_float(double value, unsigned bit_size);
// The slot's float value as a double, exactly: the single in bytes 0-3 for bit size 32, the
// double for 64, the half in bytes 0-1 for any other size. A signalling NaN comes out quiet.
double nir_const_value_to_double(nir_const_slot value, unsigned bit_size);

// The slot's value of the given width, zero-extended to 64 bits.
static inline uint64_t nir_const_slot_zext(nir_const_slot s, unsigned bit_size)
{
   switch (bit_size) {
   case 1: return s.u8 & 1;
   case 8: return s.u8;
   case 16: return s.u16;
   case 32: return s.u32;
   default: return s.u64;
   }
}

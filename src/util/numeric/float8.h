// Conversions between binary32 and the two 8-bit float formats:
//   E4M3FN: sign, 4 exponent bits (bias 7), 3 mantissa bits; no infinities, only S.1111.111 is NaN.
//   E5M2:   sign, 5 exponent bits (bias 15), 2 mantissa bits; binary16 without its low 8 bits.
//
// Rounding is to nearest with ties to even. The routines depend on their arguments alone.
#pragma once

#include <cstdint>

#include "util/numeric/float_abi.h"

// Overflow (and infinity) gives the NaN 0xff.
UTIL_FLOAT_ABI uint8_t util_f32_to_e4m3fn(float x);
// Overflow (and infinity) gives the largest finite value with the input's sign.
UTIL_FLOAT_ABI uint8_t util_f32_to_e4m3fn_sat(float x);
UTIL_FLOAT_ABI float util_e4m3fn_to_f32(uint8_t v);

// Overflow gives infinity with the input's sign.
UTIL_FLOAT_ABI uint8_t util_f32_to_e5m2(float x);
// Overflow (and infinity) gives the largest finite value with the input's sign.
UTIL_FLOAT_ABI uint8_t util_f32_to_e5m2_sat(float x);
UTIL_FLOAT_ABI float util_e5m2_to_f32(uint8_t v);

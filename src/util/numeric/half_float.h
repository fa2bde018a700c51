// Conversions between binary32 and binary16 ("half") in each rounding direction the GPU offers.
//
// Every routine depends on its arguments alone: it reads no floating-point environment
// (rounding mode, flush-to-zero), keeps no state and may be called from any thread.
#pragma once

#include <cstdint>

#include "util/numeric/float_abi.h"

// binary32 to binary16, rounding to nearest with ties to even.
UTIL_FLOAT_ABI uint16_t util_f32_to_f16(float x);

// binary32 to binary16, rounding toward zero.
UTIL_FLOAT_ABI uint16_t util_f32_to_f16_rtz(float x);

// binary32 to binary16, rounding toward +infinity.
UTIL_FLOAT_ABI uint16_t util_f32_to_f16_round_up(float x);

// binary32 to binary16, rounding toward -infinity.
UTIL_FLOAT_ABI uint16_t util_f32_to_f16_round_down(float x);

// binary16 to binary32; always exact.
UTIL_FLOAT_ABI float util_f16_to_f32(uint16_t h);

// binary32, given as its bit pattern, to binary16 rounding toward zero. Finite values too large
// for a half give the largest finite half with their sign, not infinity.
UTIL_FLOAT_ABI uint16_t util_soft_f32_to_f16_rtz(uint32_t bits);

// binary64 and binary32 arithmetic done in integer code with a fixed rounding direction, for
// folding shader operations that round toward zero. Results never depend on the caller's
// floating-point environment.
//
// NaN operands are returned bit for bit (never quieted). Invalid operations give the NaN with an
// all-ones exponent and mantissa 1 (0x7ff0000000000001 or 0x7f800001), with the sign each
// operation gives it.
#pragma once

#include "util/numeric/float_abi.h"

// a + b, a - b and a * b rounded toward zero.
UTIL_FLOAT_ABI double util_soft_f64_add(double a, double b);
UTIL_FLOAT_ABI double util_soft_f64_sub(double a, double b);
UTIL_FLOAT_ABI double util_soft_f64_mul(double a, double b);

// a * b + c with a single rounding toward zero.
UTIL_FLOAT_ABI double util_soft_f64_fma(double a, double b, double c);
UTIL_FLOAT_ABI float util_soft_f32_fma(float a, float b, float c);

// binary64 to binary32, to nearest with ties to even, or toward zero when rtz is set. Any NaN
// becomes the NaN 0x7f800001 with the input's sign.
UTIL_FLOAT_ABI float util_soft_f64_to_f32(double x, bool rtz);
UTIL_FLOAT_ABI float util_soft_f64_to_f32_rtz(double x);

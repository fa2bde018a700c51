// Math builders shared by the front end's instruction families and the IR's lowerings.
#pragma once

#include "compiler/ir/nir_builder.h"

// Per component, the next representable float after x in the direction of y (x's bit size):
// x when they are equal, a NaN operand passed through (x's first); from zero the step is to the
// smallest value of the direction's sign, the smallest normal one when the shader flushes
// denormals of that size.
nir_value *nir_emit_next_after(nir_build_ctx *b, nir_value *x, nir_value *y);

// The dot-product opcode of vectors of n components (fmul for one; fdot16 past eight).
uint32_t nir_fdot_opcode(unsigned n);
// m's magnitude with s's sign: integer bit operations, or flt/fneg/fabs/bcsel when the
// options ask for float-only copy-sign (a sign source of -0.0 or NaN then counts as positive).
nir_value *nir_emit_copysign(nir_build_ctx *b, nir_value *m, nir_value *s);
// The arcsine polynomial, with the x(1 + x^2/6) branch for small arguments when piecewise.
// 16-bit values are computed in single precision.
nir_value *nir_emit_asin_core(nir_build_ctx *b, nir_value *x, bool piecewise);
nir_value *nir_emit_asin(nir_build_ctx *b, nir_value *x);
nir_value *nir_emit_acos(nir_build_ctx *b, nir_value *x);
nir_value *nir_emit_atan(nir_build_ctx *b, nir_value *v);
// The arctangent of y/x in the quadrant of (x, y).
nir_value *nir_emit_atan2(nir_build_ctx *b, nir_value *y, nir_value *x);
nir_value *nir_emit_cross_vec3(nir_build_ctx *b, nir_value *x, nir_value *y);
// The cross product of the first three components, with 0.0 as the fourth.
nir_value *nir_emit_cross_vec4(nir_build_ctx *b, nir_value *x, nir_value *y);
// The Euclidean length, without scaling.
nir_value *nir_emit_length(nir_build_ctx *b, nir_value *x);
// v scaled to unit length, by its largest magnitude first; infinities and zero vectors handled.
nir_value *nir_emit_normalize_scaled(nir_build_ctx *b, nir_value *v);
// t * t * (3 - 2t) with t = fsat((x - edge0) / (edge1 - edge0)).
nir_value *nir_emit_smoothstep(nir_build_ctx *b, nir_value *edge0, nir_value *edge1,
                               nir_value *x);
// Per component, hi shifted up by the halves' bit size ORed with lo, in twice the bit size.
nir_value *nir_emit_upsample(nir_build_ctx *b, nir_value *hi, nir_value *lo);

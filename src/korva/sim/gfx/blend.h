// Colour blending of the output merger, as a render target's blend state gives it: the source
// and destination factors and the function for the colour channels and for alpha (the colour's
// own when Independent Alpha Blend Enable is off). Factor codes: 1 one, 2 source colour, 3
// source alpha, 4 destination alpha, 5 destination colour, 6 source alpha saturate, 7 constant
// colour, 8 constant alpha, 9 second source colour, 10 second source alpha, 17 zero, and 18 to
// 26 one minus the factor 16 below. Functions: 0 add, 1 subtract, 2 reverse subtract, 3 min,
// 4 max (min and max take no factors).
#pragma once

#include <stdint.h>

struct ksim_blend_equation {
   uint8_t src = 1, dst = 17, function = 0;
};

// The inputs of one pixel's blend: the shader's colour, its second colour (dual source), the
// colour the target holds and the blend constant.
struct ksim_blend_inputs {
   float src[4], src1[4], dst[4], constant[4];
};

// The blended colour; false for a factor or function the hardware does not define. It is the
// first lane of ksim_blend_run (below), whose bits it shares.
bool ksim_blend(const ksim_blend_equation &colour, const ksim_blend_equation &alpha, const ksim_blend_inputs &in,
                float out[4]);

// A message's lanes blended at once: each input's channel k of lane l at [k][l], `lanes` of them
// (a multiple of 4, at most 16).
struct ksim_blend_lanes {
   float src[4][16], src1[4][16], dst[4][16], constant[4][16];
   uint32_t lanes;
};

// The blend of an equation pair as code chosen once: for each channel the functions of its
// source and destination factors and of its blend function, which give ksim_blend's bits lane
// by lane, four lanes at a time.
using ksim_blend_factor_fn = void (*)(const ksim_blend_lanes &in, uint32_t k, float *out);
using ksim_blend_function_fn = void (*)(const float *s, const float *sf, const float *d, const float *df,
                                        uint32_t lanes, float *out);
struct ksim_blend_plan {
   ksim_blend_factor_fn src[4] = {}, dst[4] = {}; // null for min and max, which take no factors
   ksim_blend_function_fn function[4] = {};
};

// The plan of the equations; false for a factor or function code the hardware does not define
// (which ksim_blend refuses).
bool ksim_blend_plan_of(const ksim_blend_equation &colour, const ksim_blend_equation &alpha, ksim_blend_plan *out);
// The lanes' blended colours, out[k][l] as ksim_blend gives them.
void ksim_blend_run(const ksim_blend_plan &p, const ksim_blend_lanes &in, float out[4][16]);

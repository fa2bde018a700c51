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

// The factor of channel k (0 red .. 3 alpha); false for a code the hardware does not define.
bool ksim_blend_factor(uint32_t factor, uint32_t k, const ksim_blend_inputs &in, float *out);

// The blended colour; false for a factor or function the hardware does not define.
bool ksim_blend(const ksim_blend_equation &colour, const ksim_blend_equation &alpha, const ksim_blend_inputs &in,
                float out[4]);

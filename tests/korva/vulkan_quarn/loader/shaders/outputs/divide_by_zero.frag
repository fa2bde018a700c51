#version 450
// Quotients by zeros of either sign in the fragment stage, the zeros and dividends constants or
// worked out from the pixel's place and a push constant of 1 (divide_by_zero_preserved.spvasm is
// this shader with signed zeros, infinities and NaN preserved).
layout(push_constant) uniform uniforms {
   float one;
} pc;
layout(location = 0) out vec4 o[3];

void main()
{
   const float x = gl_FragCoord.x; // 0.5, 1.5, ...
   const float zero = pc.one - 1.0;
   const float nz = -zero;
   o[0] = vec4(x / 0.0, -x / 0.0, x / -0.0, 0.0 / x);
   o[1] = vec4(x / zero, x / nz, zero / zero, (x - x) / 0.0);
   o[2] = vec4(1.0 / zero, -1.0 / zero, pc.one / zero, zero / pc.one);
}

#version 450
#extension GL_EXT_spirv_intrinsics : require
// Reflections (I - 2 dot(N, I) N) of infinities in the fragment stage with signed zeros,
// infinities and NaN kept, the infinities and zeros worked out from a push constant of 1: of
// scalars (among them I by -I, where I - 2 I^3 is NaN however it is factored), and of vectors.
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4466], 4461, 32);
layout(push_constant) uniform uniforms {
   float one;
} pc;
layout(location = 0) out vec4 o[3];

void main()
{
   const float one = pc.one, zero = pc.one - 1.0, inf = pc.one / zero;
   o[0] = vec4(reflect(inf, one), reflect(one, inf), reflect(-inf, -inf), reflect(inf, zero));
   o[1] = vec4(reflect(vec2(inf, one), vec2(one, zero)), reflect(vec3(one, inf, zero), vec3(zero, one, zero)).xy);
   o[2] = vec4(reflect(vec4(inf, zero, one, zero), vec4(one, zero, zero, zero)).xy, reflect(zero, inf), reflect(inf, -inf));
}

#version 450
#extension GL_EXT_spirv_intrinsics : require
// Remainders, ldexp and quantisation to half precision of 32-bit floats: invocation i reads the
// float a in the low half of word i, the float b in the low half and the integer e in the high
// half of word 16 + i, and writes 10 results from r[10 i].
spirv_instruction(id = 140) float frem(float a, float b);
spirv_instruction(id = 116) float quantize(float a);
spirv_instruction(id = 116) vec4 quantize4(vec4 a);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float r[]; } data;
layout(set = 0, binding = 0, std430) buffer Ints { int x[64]; } ints;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const float a = data.x[2u * i], b = data.x[32u + 2u * i];
   const int e = ints.x[33u + 2u * i];
   const uint o = 10u * i;
   data.r[o] = frem(a, b);
   data.r[o + 1u] = mod(a, b);
   data.r[o + 2u] = ldexp(a, e);
   data.r[o + 3u] = ldexp(b, -e);
   data.r[o + 4u] = quantize(a);
   const vec4 q = quantize4(vec4(a, b, -a, a * 0.5));
   data.r[o + 5u] = q.x;
   data.r[o + 6u] = q.y;
   data.r[o + 7u] = q.z;
   data.r[o + 8u] = q.w;
   data.r[o + 9u] = ldexp(vec2(a, b), ivec2(e, e + 1)).y;
}

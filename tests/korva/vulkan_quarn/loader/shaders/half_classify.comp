#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
// The NaN and infinity tests of 16-bit floats, scalar and vector, with their sums and products:
// invocation i reads the halves a and b (the low 16 bits of words i and 16 + i), writing 6
// 32-bit results from r[6 i].
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { float16_t x[128]; uint r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const float16_t a = data.x[4u * i], b = data.x[64u + 4u * i];
   const uint o = 6u * i;
   data.r[o] = isnan(a) ? 1u : 0u;
   data.r[o + 1u] = isinf(a) ? 1u : 0u;
   const bvec2 nan = isnan(f16vec2(a, b)), infinite = isinf(f16vec2(a, b));
   data.r[o + 2u] = uint(nan.x) + 2u * uint(nan.y);
   data.r[o + 3u] = uint(infinite.x) + 2u * uint(infinite.y);
   data.r[o + 4u] = uint(float16BitsToUint16(a + b));
   data.r[o + 5u] = uint(float16BitsToUint16(a * b));
}

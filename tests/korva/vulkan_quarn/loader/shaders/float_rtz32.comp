#version 450
#extension GL_EXT_spirv_intrinsics : require
// 32-bit float arithmetic and conversions under round-toward-zero: invocation i reads the double
// c (word i) and the floats a and b (the low and high halves of word 16 + i), writing 6 results
// from r[6 i].
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 32);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float r[]; } data;
layout(set = 0, binding = 0, std430) buffer Doubles { double x[32]; } doubles;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const float a = data.x[32u + 2u * i], b = data.x[33u + 2u * i];
   const uint o = 6u * i;
   data.r[o] = a + b;
   data.r[o + 1u] = a * b;
   data.r[o + 2u] = a - b;
   data.r[o + 3u] = float(doubles.x[i]);
   data.r[o + 4u] = fma(a, b, 1.0);
   data.r[o + 5u] = float(floatBitsToUint(a) | 1u);
}

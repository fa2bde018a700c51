#version 450
#extension GL_EXT_spirv_intrinsics : require
// Double-precision arithmetic with denormals preserved: invocation i reads the doubles a and
// b (words i and 16 + i), writing 4 results from r[4 i].
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4464], 4459, 64);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { double x[32]; double r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const double a = data.x[i], b = data.x[16u + i];
   const uint o = 4u * i;
   data.r[o] = a * b;
   data.r[o + 1u] = a + b;
   data.r[o + 2u] = a - b;
   data.r[o + 3u] = a * 0.5lf;
}

#version 450
#extension GL_EXT_spirv_intrinsics : require
// 32-bit float arithmetic with denormals preserved: invocation i reads the floats a and b
// (the low halves of words i and 16 + i), writing 4 results from r[4 i].
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4464], 4459, 32);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const float a = data.x[2u * i], b = data.x[32u + 2u * i];
   const uint o = 4u * i;
   data.r[o] = a * b;
   data.r[o + 1u] = a + b;
   data.r[o + 2u] = a - b;
   data.r[o + 3u] = a * 0.5;
}

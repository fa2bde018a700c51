#version 450
#extension GL_EXT_spirv_intrinsics : require
// 32-bit float arithmetic keeping signed zeros, infinities and NaN: invocation i reads the float
// a (the low half of word i), writing 6 results from r[6 i] that folding would change.
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4466], 4461, 32);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const float a = data.x[2u * i];
   const uint o = 6u * i;
   data.r[o] = a * 0.0;
   data.r[o + 1u] = a - a;
   data.r[o + 2u] = 0.0 - a;
   data.r[o + 3u] = a + 0.0;
   data.r[o + 4u] = min(a, a * 2.0);
   data.r[o + 5u] = (a * 1.0) / a;
}

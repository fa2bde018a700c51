#version 450
#extension GL_ARB_gpu_shader_int64 : require
#extension GL_EXT_spirv_intrinsics : require
// Conversions of 64-bit integers to doubles under the round-toward-zero execution mode of
// doubles: invocation i reads the integer a (word i) and writes the bits of double(int64 a) and
// double(uint64 a) from r[2 i].
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 64);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { uint64_t x[32]; uint64_t r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uint64_t a = data.x[i];
   data.r[2u * i] = doubleBitsToUint64(double(int64_t(a)));
   data.r[2u * i + 1u] = doubleBitsToUint64(double(a));
}

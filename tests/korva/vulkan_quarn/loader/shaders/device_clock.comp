#version 450
#extension GL_ARB_gpu_shader_int64 : require
#extension GL_ARB_shader_clock : require
#extension GL_EXT_device_group : require
// Invocation i of 16 (a kernel of arithmetic_kernel.h) writes four 64-bit results: the device
// index, the subgroup's clock read twice around a loop of ops[i] steps (as one 64-bit value,
// then as two halves), and whether the second read is not before the first (bit 0) with the
// loop's result (bits 63:32).
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { uint64_t ops[32]; uint64_t r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uint64_t before = clockARB();
   uint x = uint(data.ops[i]);
   for (uint k = 0u; k < uint(data.ops[i]); k++)
      x = x * 3u + k;
   const uvec2 after = clock2x32ARB();
   const uint64_t later = packUint2x32(after);
   data.r[4u * i] = uint64_t(gl_DeviceIndex);
   data.r[4u * i + 1u] = before;
   data.r[4u * i + 2u] = later;
   data.r[4u * i + 3u] = (later >= before ? 1ul : 0ul) | uint64_t(x) << 32;
}

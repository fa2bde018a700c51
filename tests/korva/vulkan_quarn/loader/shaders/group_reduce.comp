#version 450
// Many workgroups: each sums its 64 inputs through workgroup memory and adds the sum to a total
// with one atomic; every invocation also counts its input into one of 16 bins and takes part
// in an atomic minimum and maximum and an exchange-free or and xor of all inputs.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Data {
   uint total;
   uint lowest;
   uint highest;
   uint ored;
   uint xored;
   uint bins[16];
   uint group_sums[256];
   uint inputs[];
} data;
shared uint partial[64];

void main()
{
   const uint local = gl_LocalInvocationIndex;
   const uint v = data.inputs[gl_GlobalInvocationID.x];
   partial[local] = v;
   barrier();
   for (uint half_size = 32u; half_size > 0u; half_size >>= 1) {
      if (local < half_size)
         partial[local] += partial[local + half_size];
      barrier();
   }
   if (local == 0u) {
      data.group_sums[gl_WorkGroupID.x] = partial[0];
      atomicAdd(data.total, partial[0]);
   }
   atomicAdd(data.bins[v & 15u], 1u);
   atomicMin(data.lowest, v);
   atomicMax(data.highest, v);
   atomicOr(data.ored, v);
   atomicXor(data.xored, v);
}

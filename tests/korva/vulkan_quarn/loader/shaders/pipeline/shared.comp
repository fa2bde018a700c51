#version 450
// Reverses each workgroup's values through shared memory.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; } data;
shared uint tile[64];

void main()
{
   tile[gl_LocalInvocationIndex] = data.values[gl_GlobalInvocationID.x];
   barrier();
   data.values[gl_GlobalInvocationID.x] = tile[63u - gl_LocalInvocationIndex] + 1u;
}

#version 450
// A writer slow enough for a reader that does not wait for it to be caught: each invocation runs
// `steps` steps of a congruential generator, then stores seed + its index into its word of the
// first half of the buffer and the generator's value (which keeps the loop) into the second.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Out { uint words[]; } result;
layout(push_constant) uniform Push { uint seed; uint steps; } push;

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   uint x = i;
   for (uint k = 0u; k < push.steps; k++)
      x = x * 1664525u + 1013904223u;
   result.words[i] = push.seed + i;
   result.words[gl_NumWorkGroups.x * 64u + i] = x;
}

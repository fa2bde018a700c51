#version 450
// Each invocation runs `steps` steps of a linear congruential generator from its global index and
// stores the result at that index. With `endless` set, invocation `endless - 1` then loops for as
// long as the buffer's last word holds 0, reading it every step (nothing writes it): a thread
// that never ends.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) volatile buffer Words { uint v[1024]; } b;
layout(push_constant) uniform Steps { uint steps; uint endless; } p;

void main()
{
   uint i = gl_GlobalInvocationID.x;
   uint x = i;
   for (uint s = 0u; s < p.steps; s++)
      x = x * 1664525u + 1013904223u;
   if (p.endless != 0u && i == p.endless - 1u)
      while (b.v[1023] == 0u)
         x++;
   b.v[i % 1023u] = x;
}

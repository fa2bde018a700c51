#version 450
// A kernel whose compile runs the passes that build and rebuild SSA form: loops over a local
// array indexed at run time, branches merging values, and a function called twice (inlined).
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer Data { float values[]; } data;

float weigh(float x, uint i)
{
   return i % 2u == 0u ? x * 2.0 : x + 1.0;
}

void main()
{
   const uint id = gl_GlobalInvocationID.x;
   float a[12];
   for (uint i = 0; i < 12u; i++)
      a[i] = data.values[id + i];
   float sum = 0.0;
   for (uint i = 0; i < 12u; i++)
      sum += weigh(a[(i * 5u + id) % 12u], i);
   if (sum > 4.0)
      sum = weigh(sum, id);
   else
      sum = -sum;
   data.values[id] = sum;
}

#version 450
// A group of 1 x 32 whose barrier lies inside a bounds check.
layout(local_size_x = 1, local_size_y = 32) in;
layout(set = 0, binding = 0, std430) buffer Data {
   uint rows;
   uint values[32];
} data;
shared uint cache[32];

void main()
{
   const uint l = gl_LocalInvocationID.y;
   if (l < data.rows) {
      cache[l] = data.values[l];
      barrier();
      data.values[l] = cache[(l + 1u) % data.rows];
   }
}

#version 450
// Reads every output of vertex_wide_arithmetic.vert, so that the vertex shader keeps them all.
layout(location = 0) flat in uvec4 r[10];
layout(location = 0) out vec4 color;

void main()
{
   uvec4 all_bits = uvec4(0u);
   for (int i = 0; i < 10; i++)
      all_bits ^= r[i];
   color = vec4(all_bits & 1u);
}

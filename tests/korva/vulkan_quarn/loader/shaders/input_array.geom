#version 450
// Arrays of inputs indexed at run time in a geometry shader (and a push constant read there):
// output vertex k of the triangle takes every varying of input vertex (k + pick) mod 3 through
// that dynamic index, and the position of input vertex k.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(push_constant) uniform Push { uint pick; } pc;
layout(location = 0) flat in vec4 picked_in[][3];
layout(location = 3) flat in vec4 flat_in[][4];
layout(location = 7) in vec4 smooth_in[][4];
layout(location = 0) flat out vec4 picked[3];
layout(location = 3) flat out vec4 flat_values[4];
layout(location = 7) out vec4 smooth_values[4];

void main()
{
   for (int k = 0; k < 3; k++) {
      const int from = (k + int(pc.pick)) % 3;
      for (int j = 0; j < 3; j++)
         picked[j] = picked_in[from][j];
      for (int j = 0; j < 4; j++) {
         flat_values[j] = flat_in[from][j];
         smooth_values[j] = smooth_in[from][j];
      }
      gl_Position = gl_in[k].gl_Position;
      EmitVertex();
   }
}

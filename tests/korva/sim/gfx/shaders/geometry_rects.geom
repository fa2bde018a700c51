#version 450
// A square of a quarter of the viewport's side from each triangle's first vertex, as a strip of
// two triangles, in the viewport of the triangle's primitive id, red for the first triangle and
// green for the second.

layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

layout(location = 0) out vec4 data;

void main()
{
   const vec4 colour = gl_PrimitiveIDIn == 0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0);
   for (int i = 0; i < 4; i++) {
      gl_Position = gl_in[0].gl_Position + vec4(0.25 * float(i & 1), 0.25 * float(i >> 1), 0.0, 0.0);
      data = colour;
      gl_ViewportIndex = gl_PrimitiveIDIn;
      EmitVertex();
   }
}

#version 450
// Points on two streams: every input vertex on stream 0 (buffer 0), one point per triangle with
// its primitive id on stream 1 (buffer 1).

layout(triangles) in;
layout(points, max_vertices = 4) out;

layout(location = 0, stream = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 16) out vec4 s0;
layout(location = 1, stream = 1, xfb_buffer = 1, xfb_offset = 0, xfb_stride = 16) out vec4 s1;

void main()
{
   for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position;
      s0 = gl_in[i].gl_Position;
      EmitStreamVertex(0);
   }
   s1 = vec4(float(gl_PrimitiveIDIn), 1.0, 2.0, 3.0);
   EmitStreamVertex(1);
}

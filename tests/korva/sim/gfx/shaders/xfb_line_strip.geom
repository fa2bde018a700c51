#version 450
// A line strip of three vertices per input point, streamed into buffer 0: x the primitive id,
// y the vertex's place in the strip.

layout(points) in;
layout(line_strip, max_vertices = 3) out;

layout(location = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 16) out vec4 a;

void main()
{
   for (int i = 0; i < 3; i++) {
      a = vec4(float(gl_PrimitiveIDIn), float(i), 0.25, 1.0);
      gl_Position = vec4(-0.5 + 0.5 * float(i), 0.0, 0.5, 1.0);
      EmitVertex();
   }
}

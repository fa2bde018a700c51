#version 450
// One invocation per triangle: its outline as a closed line strip of four vertices.

layout(triangles) in;
layout(line_strip, max_vertices = 4) out;

layout(location = 0) in vec4 colour[];

layout(location = 0) out vec4 data;

void main()
{
   for (int i = 0; i < 4; i++) {
      gl_Position = gl_in[i % 3].gl_Position * 0.5;
      data = vec4(float(gl_PrimitiveIDIn), colour[i % 3].xyz);
      EmitVertex();
   }
}

#version 450
// Each tessellated point once more, its varying doubled.

layout(points) in;
layout(points, max_vertices = 1) out;

layout(location = 0) in vec4 coord[];
layout(location = 0) out vec4 data;

void main()
{
   gl_Position = gl_in[0].gl_Position;
   data = coord[0] * 2.0;
   EmitVertex();
}

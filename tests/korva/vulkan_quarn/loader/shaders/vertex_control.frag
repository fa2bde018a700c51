#version 450
// Reads the words vertex_control.vert writes, so that the vertex shader keeps writing them.
layout(location = 0) flat in uvec4 r;
layout(location = 0) out vec4 color;

void main()
{
   color = vec4(float((r.x ^ r.y ^ r.z ^ r.w) & 1u));
}

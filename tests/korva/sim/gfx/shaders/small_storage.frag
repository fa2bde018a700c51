#version 450
// Reads the vertex stage's varying, so that it keeps writing it.

layout(location = 0) flat in ivec4 small;
layout(location = 0) out vec4 color;

void main()
{
   color = vec4(small);
}

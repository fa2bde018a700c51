#version 450
// Reads the folded vector, so that the vertex shader keeps writing it.

layout(location = 0) flat in uvec4 folded;
layout(location = 0) out vec4 color;

void main()
{
   color = vec4(folded & 1u);
}

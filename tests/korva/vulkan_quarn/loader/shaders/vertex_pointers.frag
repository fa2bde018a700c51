#version 450
// Reads the word vertex_pointers.spvasm writes, so that the vertex shader keeps writing it.
layout(location = 0) flat in uint word;
layout(location = 0) out vec4 color;

void main()
{
   color = vec4(float(word & 1u));
}

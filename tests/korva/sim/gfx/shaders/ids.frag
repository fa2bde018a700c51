#version 450
// Reads every varying, so that the vertex shader keeps writing them all.

layout(location = 0) in vec4 ids;
layout(location = 1) in vec4 per_vertex;
layout(location = 2) in vec4 per_instance;
layout(location = 0) out vec4 color;

void main()
{
   color = ids + per_vertex + per_instance;
}

#version 450
// Reads every varying, so that the vertex shader keeps writing them all.

layout(location = 0) in vec4 from_push;
layout(location = 1) in vec4 from_uniform;
layout(location = 2) in vec4 from_storage;
layout(location = 0) out vec4 color;

void main()
{
   color = from_push + from_uniform + from_storage;
}

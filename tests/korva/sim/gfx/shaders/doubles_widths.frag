#version 450
// Reads every varying, so that the vertex shader keeps writing them all.
layout(location = 0) flat in float f[4];
layout(location = 0) out vec4 color;
void main()
{
   color = vec4(f[0], f[1], f[2], f[3]);
}

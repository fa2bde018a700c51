#version 450
// Reads every varying, so that the vertex shader keeps writing them all.

layout(location = 0) in vec4 f[8];
layout(location = 8) flat in ivec4 i16;
layout(location = 9) flat in uvec4 u8;
layout(location = 10) flat in ivec3 i32;
layout(location = 0) out vec4 color;

void main()
{
   vec4 sum = vec4(i16) + vec4(u8) + vec4(i32, 0.0);
   for (int i = 0; i < 8; i++)
      sum += f[i];
   color = sum;
}

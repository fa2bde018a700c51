#version 450
// Reads every varying, so that the vertex shader keeps writing them all.
layout(location = 0) flat in vec4 f[9];
layout(location = 0) out vec4 color;
void main()
{
   vec4 sum = vec4(0.0);
   for (int i = 0; i < 9; i++)
      sum += f[i];
   color = sum;
}

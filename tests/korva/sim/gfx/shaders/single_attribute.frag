#version 450
// Reads every varying of single_attribute.vert, so that the vertex shader keeps writing them all.

layout(location = 0) flat in OUT v[COLUMNS];
layout(location = 0) out vec4 color;

void main()
{
   vec4 sum = vec4(0.0);
   for (int c = 0; c < COLUMNS; c++)
      sum += vec4(v[c]);
   color = sum;
}

#version 450
// The colour interpolated between the triangle's corners.

layout(location = 0) in vec3 color;
layout(location = 0) out vec4 out_color;

void main()
{
   out_color = vec4(color, 1.0);
}

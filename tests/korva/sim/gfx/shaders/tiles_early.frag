#version 450
// The interpolated colour, with the depth and stencil tests before the shader.
layout(early_fragment_tests) in;
layout(location = 0) in vec4 smooth_colour;
layout(location = 0) out vec4 o;
void main()
{
   o = smooth_colour;
}

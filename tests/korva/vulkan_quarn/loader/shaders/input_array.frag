#version 450
// Arrays of inputs indexed at run time in a fragment shader: the colour is the mean of the flat
// and the interpolated input at the index the push constant gives, plus an eighth of the sum of
// the three picked values (so that the vertex shader keeps writing them).
layout(push_constant) uniform Push { uint pick; } pc;
layout(location = 0) flat in vec4 picked[3];
layout(location = 3) flat in vec4 flat_values[4];
layout(location = 7) in vec4 smooth_values[4];
layout(location = 0) out vec4 color;

void main()
{
   color = (flat_values[pc.pick] + smooth_values[pc.pick]) * 0.5 + (picked[0] + picked[1] + picked[2]) * 0.125;
}

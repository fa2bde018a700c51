#version 450
// A tessellation-evaluation shader with its own modes; its control partner adds only the
// output vertex count.
layout(isolines, fractional_odd_spacing, cw, point_mode) in;
void main()
{
   gl_Position = gl_in[0].gl_Position * gl_TessCoord.x;
}

#version 450
// A triangle patch in fractional odd spacing filling the right triangle of legs a quarter of the
// viewport's side from its control point, coloured by its domain coordinates.

layout(triangles, fractional_odd_spacing, ccw) in;

layout(location = 0) in vec4 patch_colour[];
layout(location = 0) out vec4 coord;

void main()
{
   coord = vec4(gl_TessCoord, 1.0);
   gl_Position = gl_in[0].gl_Position + vec4(0.5 * gl_TessCoord.xy, 0.0, 0.0);
}

#version 450
// Each domain point once: its coordinates and patch in the varying, the control point's
// position plus the coordinates as the position. DOMAIN and SPACING come from the build.

layout(DOMAIN, SPACING, point_mode) in;

layout(location = 0) in vec4 patch_colour[];
layout(location = 0) out vec4 coord;

void main()
{
   coord = vec4(gl_TessCoord, float(gl_PrimitiveID));
   gl_Position = gl_in[0].gl_Position + vec4(gl_TessCoord.xy, patch_colour[0].x, 0.0);
}

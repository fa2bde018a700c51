#version 450
// Interpolates a triangle patch's positions and coordinates by the tessellation coordinate.
layout(triangles, equal_spacing, ccw) in;
layout(location = 0) in vec2 in_uv[];
layout(location = 0) out vec2 out_uv;

void main()
{
   const vec3 t = gl_TessCoord;
   gl_Position = t.x * gl_in[0].gl_Position + t.y * gl_in[1].gl_Position + t.z * gl_in[2].gl_Position;
   out_uv = t.x * in_uv[0] + t.y * in_uv[1] + t.z * in_uv[2];
}

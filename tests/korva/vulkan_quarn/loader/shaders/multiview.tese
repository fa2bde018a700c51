#version 450
#extension GL_EXT_multiview : require
// The triangles of multiview.tesc, with the view this stage sees in place of the vertex stage's.
layout(triangles, equal_spacing, ccw) in;
layout(location = 0) flat in uvec2 passed[];
layout(location = 0) flat out uvec2 drawn;

void main()
{
   gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +
                 gl_TessCoord.z * gl_in[2].gl_Position;
   drawn = uvec2(passed[0].x, gl_ViewIndex);
}

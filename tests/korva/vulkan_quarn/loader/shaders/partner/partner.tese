#version 450
// The evaluation stage beside a control module: triangles, the barycentric mix of the corners.
layout(triangles) in;
void main()
{
   gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +
                 gl_TessCoord.z * gl_in[2].gl_Position;
}

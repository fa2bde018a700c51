#version 450
// A triangle domain reading its patch pushed (low slots), pulled (a far vertex) and through an
// index only known at run time.
layout(triangles, equal_spacing, cw) in;
layout(location = 0) in vec4 tcol[];
layout(location = 2) patch in vec4 pdata;
layout(location = 0) out vec4 color;

void main() {
  vec3 uvw = gl_TessCoord;
  int pick = int(uvw.x * 3.0);
  color = tcol[0] * uvw.x + tcol[1] * uvw.y + tcol[2] * uvw.z + pdata * gl_TessLevelInner[0] +
          vec4(gl_TessLevelOuter[1]) + tcol[12] + tcol[pick];
  gl_Position = gl_in[0].gl_Position * uvw.x + gl_in[1].gl_Position * uvw.y +
                gl_in[2].gl_Position * uvw.z;
}

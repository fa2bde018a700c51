#version 450
layout(vertices = 4) out;
layout(location = 0) in vec4 vcol[];
layout(location = 0) out vec4 tcol[];
layout(location = 2) patch out vec4 pdata;

void main() {
  tcol[gl_InvocationID] = vcol[gl_InvocationID] * 2.0;
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0) {
    gl_TessLevelOuter[0] = 2.0;
    gl_TessLevelOuter[1] = 3.0;
    gl_TessLevelOuter[2] = 4.0;
    gl_TessLevelOuter[3] = 5.0;
    gl_TessLevelInner[0] = 1.0;
    gl_TessLevelInner[1] = vcol[1].x;
    pdata = vcol[gl_PatchVerticesIn - 1];
  }
}

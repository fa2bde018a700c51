#version 450
// Three output vertices (an odd count: the second instance's second half has none), reading
// its own outputs back after a barrier.
layout(vertices = 3) out;
layout(location = 0) in vec4 vcol[];
layout(location = 0) out vec4 tcol[];
layout(location = 2) patch out vec4 pdata;

void main() {
  tcol[gl_InvocationID] = vcol[gl_InvocationID] * 2.0 + vec4(float(gl_InvocationID));
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  barrier();
  if (gl_InvocationID == 0) {
    gl_TessLevelOuter[0] = 2.0;
    gl_TessLevelOuter[1] = 3.0;
    gl_TessLevelOuter[2] = 4.0;
    gl_TessLevelInner[0] = vcol[2].y;
    pdata = tcol[1] + tcol[2];
  }
}

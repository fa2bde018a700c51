#version 450
// Two output vertices: a single instance.
layout(vertices = 2) out;
layout(location = 0) in vec4 vcol[];
layout(location = 0) out vec4 tcol[];

void main() {
  tcol[gl_InvocationID] = vcol[gl_InvocationID];
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelOuter[0] = 1.0;
  gl_TessLevelOuter[1] = 1.0;
}

#version 450
// 32 output vertices.
layout(vertices = 32) out;
layout(location = 0) in vec4 vcol[];
layout(location = 0) out vec4 tcol[];

void main() {
  tcol[gl_InvocationID] = vcol[0];
  gl_TessLevelOuter[0] = 1.0;
}

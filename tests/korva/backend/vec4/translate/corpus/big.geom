#version 450
// 256 vertices of many outputs: a URB entry above 32 KiB.
layout(points) in;
layout(triangle_strip, max_vertices = 256) out;
layout(location = 0) out vec4 v[8];

void main() {
  for (int i = 0; i < 8; i++)
    v[i] = vec4(float(i));
  gl_Position = vec4(0.0);
  EmitVertex();
}

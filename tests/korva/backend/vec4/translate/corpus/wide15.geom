#version 450
// Eleven varyings besides the header and the position: a vertex of 15 VUE slots.
layout(points) in;
layout(points, max_vertices = 2) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 v[11];

void main() {
  for (int k = 0; k < 2; k++) {
    for (int i = 0; i < 11; i++)
      v[i] = color[0] * float(i + 1) + vec4(float(k));
    gl_Position = gl_in[0].gl_Position + vec4(float(k));
    EmitVertex();
  }
}

#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 6) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 gcolor;

void main() {
  for (int copy = 0; copy < 2; copy++) {
    for (int v = 0; v < 3; v++) {
      gcolor = color[v] * float(copy + 1);
      gl_Position = gl_in[v].gl_Position + vec4(float(copy), 0.0, 0.0, 0.0);
      EmitVertex();
    }
    EndPrimitive();
  }
}

#version 450
// A triangle ended twice in a row, then two vertices of a strip left open.
layout(triangles) in;
layout(triangle_strip, max_vertices = 5) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 gcolor;

void main() {
  for (int v = 0; v < 3; v++) {
    gcolor = color[v];
    gl_Position = gl_in[v].gl_Position;
    EmitVertex();
  }
  EndPrimitive();
  EndPrimitive();
  for (int v = 0; v < 2; v++) {
    gcolor = color[v] * 2.0;
    gl_Position = gl_in[v].gl_Position - vec4(1.0);
    EmitVertex();
  }
}

#version 450
// A line strip of three vertices that never ends its primitive: the thread end closes it.
layout(lines) in;
layout(line_strip, max_vertices = 3) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 gcolor;

void main() {
  for (int v = 0; v < 3; v++) {
    gcolor = color[v % 2] + vec4(float(v));
    gl_Position = gl_in[v % 2].gl_Position * float(v + 1);
    EmitVertex();
  }
}

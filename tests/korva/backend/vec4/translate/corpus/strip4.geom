#version 450
// A strip of 4 vertices ended twice: 4 cut bits, written once at the thread's end.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 gcolor;

void main() {
  for (int v = 0; v < 2; v++) {
    gcolor = color[v];
    gl_Position = gl_in[v].gl_Position;
    EmitVertex();
    gl_Position = gl_in[v].gl_Position + vec4(0.0, 1.0, 0.0, 0.0);
    EmitVertex();
    if (color[v].x > 0.0)
      EndPrimitive();
  }
}

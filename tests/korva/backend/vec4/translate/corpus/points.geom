#version 450
// Points written only to stream 0: no control data.
layout(points) in;
layout(points, max_vertices = 3) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 gcolor;

void main() {
  for (int i = 0; i < 3; i++) {
    gcolor = color[0] + vec4(float(i));
    gl_Position = gl_in[0].gl_Position + vec4(0.0, float(i), 0.0, 0.0);
    EmitVertex();
  }
}

#version 450
// 256 points over two streams: 512 bits of stream ids, written in batches of 16 vertices.
layout(points) in;
layout(points, max_vertices = 256) out;
layout(location = 0) in vec4 color[];
layout(location = 0, stream = 0, xfb_buffer = 0, xfb_offset = 0) out vec4 c0;
layout(location = 1, stream = 1, xfb_buffer = 1, xfb_offset = 0) out vec4 c1;

void main() {
  c0 = vec4(0.0);
  c1 = vec4(0.0);
  gl_Position = vec4(0.0);
  for (int i = 0; i < 40; i++) {
    if (((i / 3) & 1) == 0) {
      c0 = color[0] + vec4(float(i));
      gl_Position = gl_in[0].gl_Position;
      EmitStreamVertex(0);
    } else {
      c1 = color[0] * vec4(float(i));
      EmitStreamVertex(1);
    }
  }
}

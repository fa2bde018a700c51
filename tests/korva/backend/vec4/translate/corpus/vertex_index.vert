#version 450
// The vertex index: the zero-based vertex id plus the first vertex, read from the same slot.
layout(location = 0) in vec4 pos;
void main() {
  gl_Position = pos + vec4(float(gl_VertexIndex), 0.0, 0.0, 0.0);
}

#version 450
// Reads nothing of its patch: only the domain position.
layout(isolines, equal_spacing) in;

void main() {
  gl_Position = vec4(gl_TessCoord, 1.0);
}

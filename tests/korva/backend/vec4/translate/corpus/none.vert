#version 450
// No attributes and no system values.
void main() {
  gl_Position = vec4(0.25, 0.5, 0.75, 1.0);
}

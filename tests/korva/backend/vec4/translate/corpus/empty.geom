#version 450
// Emits nothing.
layout(triangles) in;
layout(triangle_strip, max_vertices = 0) out;

void main() {
}

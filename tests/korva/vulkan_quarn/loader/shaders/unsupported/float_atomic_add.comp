#version 450
#extension GL_EXT_shader_atomic_float : enable
// A float atomic add on a storage buffer, which the data ports of these generations lack.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { float f; } o;
void main() { atomicAdd(o.f, 1.0); }

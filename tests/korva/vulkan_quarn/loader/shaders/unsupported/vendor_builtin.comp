#version 450
#extension GL_NV_shader_sm_builtins : enable
// Another vendor's built-in, which no lowering knows.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
void main() { o.v[0] = gl_SMIDNV; }

#version 450
#extension GL_KHR_shader_subgroup_arithmetic : enable
// A kernel that reads no value of its thread's width (a subgroup sum, and the subgroup size, a
// constant when the API fixes it), into the storage buffer.
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Data {
  uint v[64];
  float f[64];
} d;

void main() {
  uint g = d.v[0] % 64u;
  uint s = subgroupAdd(d.v[g]);
  d.v[(g + 1u) % 64u] = s + gl_SubgroupSize;
  d.f[g] = sin(float(s));
}

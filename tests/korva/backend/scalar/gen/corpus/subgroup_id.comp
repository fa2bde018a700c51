#version 450
#extension GL_KHR_shader_subgroup_basic : enable
// A kernel that reads its subgroup id, which is 0 at the widths its 16 invocations fit in.
layout(local_size_x = 16) in;
layout(std430, binding = 0) buffer Data {
  uint v[16];
} d;

void main() {
  d.v[gl_SubgroupID] = d.v[15] + 1u;
}

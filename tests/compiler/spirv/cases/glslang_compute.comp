// valid: yes
// target: vulkan1.2
// args: --stage comp
// expect: accept
#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Data { float values[]; } data;
void main() { data.values[gl_GlobalInvocationID.x] *= 2.0; }

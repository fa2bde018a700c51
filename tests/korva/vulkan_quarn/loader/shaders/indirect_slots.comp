#version 450
// One of several indirect dispatches in a command buffer (the push constant names its slot):
// every invocation writes its workgroup count and its place in the dispatch to its word of the
// slot's range.
layout(local_size_x = 2, local_size_y = 2) in;
layout(set = 0, binding = 0, std430) buffer Data { uint words[]; } data;
layout(push_constant) uniform Push { uint slot; } push;

void main()
{
   const uvec3 n = gl_NumWorkGroups, g = gl_GlobalInvocationID;
   const uvec3 size = n * gl_WorkGroupSize;
   const uint flat_id = g.x + size.x * (g.y + size.y * g.z);
   data.words[64u + 256u * push.slot + flat_id] = (n.x | n.y << 8 | n.z << 16) + (flat_id << 24);
}

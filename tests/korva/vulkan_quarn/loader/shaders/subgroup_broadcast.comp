#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
// Subgroup elect and broadcasts: every invocation writes a record of what it saw into its own
// words of the buffer, after the inputs. Some lanes are left out of the divergent cases, and the
// workgroup of 40 leaves the last subgroup partly dispatched at every SIMD width. The dynamic
// broadcast reads its lane from the push constant: uniform, but not a constant.
layout(local_size_x = 40) in;
layout(set = 0, binding = 0, std430) buffer Data { uint words[]; } data;
layout(push_constant) uniform Push { uint lane; } push;

const uint invocations = 80; // two workgroups
const uint record = 12;      // words each invocation writes

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   const uint local = gl_LocalInvocationIndex;
   const uint value = data.words[i];
   const uint at = invocations + i * record;
   data.words[at + 0] = gl_SubgroupSize;
   data.words[at + 1] = gl_SubgroupInvocationID;
   data.words[at + 2] = gl_SubgroupID;
   data.words[at + 3] = subgroupElect() ? 1u : 0u;
   uint elect = 2u;
   if (local % 3u != 0u)
      elect = subgroupElect() ? 1u : 0u;
   data.words[at + 4] = elect;
   uint first = 0xdeadu;
   if (local % 4u != 0u)
      first = subgroupBroadcastFirst(value);
   data.words[at + 5] = first;
   data.words[at + 6] = floatBitsToUint(subgroupBroadcastFirst(float(value) * 0.5));
   data.words[at + 7] = subgroupBroadcast(value, push.lane);
   const vec2 pair = subgroupBroadcast(vec2(float(value), -float(local)), push.lane);
   data.words[at + 8] = floatBitsToUint(pair.x);
   data.words[at + 9] = floatBitsToUint(pair.y);
   const uvec3 three = subgroupBroadcastFirst(uvec3(value, value ^ 0xffffu, local));
   data.words[at + 10] = three.y;
   data.words[at + 11] = three.z;
}

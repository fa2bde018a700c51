#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_subgroup_extended_types_int8 : require
#extension GL_EXT_shader_subgroup_extended_types_int16 : require
// Broadcasts of 16-bit integers from the lane the push constant names and of signed 8-bit
// integers from the first lane: every invocation writes a record of what it saw after the
// inputs, the 8-bit value sign-extended.
layout(local_size_x = 40) in;
layout(set = 0, binding = 0, std430) buffer Data { uint words[]; } data;
layout(push_constant) uniform Push { uint lane; } push;

const uint invocations = 80; // two workgroups
const uint record = 5;       // words each invocation writes

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   const uint value = data.words[i];
   const uint at = invocations + i * record;
   data.words[at + 0] = gl_SubgroupSize;
   data.words[at + 1] = gl_SubgroupInvocationID;
   data.words[at + 2] = gl_SubgroupID;
   data.words[at + 3] = uint(subgroupBroadcast(uint16_t(value), push.lane));
   data.words[at + 4] = uint(int(subgroupBroadcastFirst(int8_t(value))));
}

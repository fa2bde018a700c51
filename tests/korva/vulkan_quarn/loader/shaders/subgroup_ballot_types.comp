#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_shader_subgroup_extended_types_int64 : require
// Subgroup ballots and broadcasts of more types: every invocation writes a record of what it saw
// into its own words of the buffer, after the inputs. The ballot is of the lanes whose local
// index is not a multiple of three; broadcasts come from lane 3 (a constant) or from the lane the
// push constant names (uniform, not a constant), of signed integers, booleans, 64-bit integers
// and doubles.
layout(local_size_x = 40) in;
layout(set = 0, binding = 0, std430) buffer Data { uint words[]; } data;
layout(push_constant) uniform Push { uint lane; } push;

const uint invocations = 80; // two workgroups
const uint record = 17;      // words each invocation writes

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   const uint local = gl_LocalInvocationIndex;
   const uint value = data.words[i];
   const uint at = invocations + i * record;
   data.words[at + 0] = gl_SubgroupSize;
   data.words[at + 1] = gl_SubgroupInvocationID;
   data.words[at + 2] = gl_SubgroupID;
   const uvec4 ballot = subgroupBallot(local % 3u != 0u);
   data.words[at + 3] = ballot.x;
   data.words[at + 4] = ballot.y;
   data.words[at + 5] = subgroupBallotBitCount(ballot);
   data.words[at + 6] = subgroupBallotFindLSB(ballot);
   data.words[at + 7] = subgroupBallotFindMSB(ballot);
   data.words[at + 8] = subgroupBallotBitExtract(ballot, gl_SubgroupInvocationID) ? 1u : 0u;
   data.words[at + 9] = subgroupInverseBallot(ballot) ? 1u : 0u;
   data.words[at + 10] = subgroupBroadcast(value, 3u);
   data.words[at + 11] = uint(subgroupBroadcast(-int(value), push.lane));
   data.words[at + 12] = subgroupBroadcastFirst(local % 2u == 1u) ? 1u : 0u;
   const uint64_t wide = subgroupBroadcast(uint64_t(value) << 32 | uint64_t(local), push.lane);
   data.words[at + 13] = uint(wide);
   data.words[at + 14] = uint(wide >> 32);
   const uvec2 half_value = unpackDouble2x32(subgroupBroadcast(double(value) * 0.25lf, 3u));
   data.words[at + 15] = half_value.x;
   data.words[at + 16] = half_value.y;
}

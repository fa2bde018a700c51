#version 450
// Indices far past the end of 16 KiB buffers, whose byte offsets (index times stride) pass 2^32:
// under robust buffer access the reads give 0 and the write is discarded, as just past the end.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Out { uint w[]; } o;
layout(set = 0, binding = 1, std430) readonly buffer In { uint w[]; } inp;
layout(set = 0, binding = 2, std140) uniform Uni { uvec4 v[1024]; } uni;
layout(push_constant) uniform Far { uint words; uint vectors; } far;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   o.w[i] = inp.w[i + far.words];
   o.w[64u + i] = uni.v[i + far.vectors].x;
   o.w[128u + i] = inp.w[i + 4096u];
   o.w[192u + i + far.words] = 7u;
}

#version 450
#extension GL_EXT_null_initializer : require
// The largest workgroup memory a kernel may declare, zero-initialised: every invocation counts
// the words of its stride that are not zero, then writes its own words and reads back what its
// neighbour wrote after a barrier.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Data { uint words[]; } data;

const uint shared_words = 16384; // 64 KiB
shared uint big[shared_words] = {};

void main()
{
   const uint local = gl_LocalInvocationIndex;
   uint nonzero = 0u;
   for (uint w = local; w < shared_words; w += 64u)
      nonzero += big[w] != 0u ? 1u : 0u;
   barrier();
   for (uint w = local; w < shared_words; w += 64u)
      big[w] = w * 3u + gl_WorkGroupID.x;
   barrier();
   const uint neighbour = (local + 1u) % 64u;
   uint wrong = 0u;
   for (uint w = neighbour; w < shared_words; w += 64u)
      wrong += big[w] != w * 3u + gl_WorkGroupID.x ? 1u : 0u;
   const uint i = gl_GlobalInvocationID.x;
   data.words[2u * i] = nonzero;
   data.words[2u * i + 1u] = wrong;
}

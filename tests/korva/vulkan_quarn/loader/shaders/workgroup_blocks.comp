#version 450
#extension GL_EXT_shared_memory_block : require
// Workgroup memory laid out explicitly: three blocks alias the same bytes. Every invocation
// fills its words of the flat block, invocation 0 then writes the members of the block with
// padding between them, and after a barrier every invocation reports the flat words and the
// pair the third block reads across two of the members.
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Out { uint words[]; } o;

shared Padded {
   uint first;
   layout(offset = 12) uint second;
   layout(offset = 32) uvec3 third;
   layout(offset = 48) uvec2 fourth;
} padded;
shared Flat { uint w[16]; } flat_words;
shared Pair { layout(offset = 40) uvec2 across; } pair;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   flat_words.w[i] = 0xa0000000u + i;
   barrier();
   if (i == 0u) {
      padded.first = 11u;
      padded.second = 22u;
      padded.third = uvec3(33u, 34u, 35u);
      padded.fourth = uvec2(44u, 45u);
   }
   barrier();
   o.words[i] = flat_words.w[i];
   if (i == 0u) {
      o.words[16] = pair.across.x;
      o.words[17] = pair.across.y;
   }
}

#version 450
// Reads through a storage buffer and a uniform buffer that may be bound to nothing: every
// invocation writes the four words of its element of each, then the storage buffer's length.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Out { uint words[]; } o;
layout(set = 0, binding = 1, std430) readonly buffer In { uvec4 v[]; } storage;
layout(set = 0, binding = 2, std140) uniform Uni { uvec4 v[8]; } uni;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uvec4 s = storage.v[i], u = uni.v[i];
   for (uint c = 0u; c < 4u; c++) {
      o.words[8u * i + c] = s[c];
      o.words[8u * i + 4u + c] = u[c];
   }
   if (i == 0u)
      o.words[64] = uint(storage.v.length());
}

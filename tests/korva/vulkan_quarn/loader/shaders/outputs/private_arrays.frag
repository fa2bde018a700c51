#version 450
// Private arrays indexed by the pixel's position, read and written at run time: one of 300
// elements, which lives in scratch memory, and one of 40, short enough for registers.
layout(location = 0) out uvec4 result;

void main()
{
   const uint x = uint(gl_FragCoord.x), y = uint(gl_FragCoord.y);
   uint big[300];
   uint small[40];
   for (uint i = 0; i < 300u; i++)
      big[i] = i * 7u + x;
   for (uint i = 0; i < 40u; i++)
      small[i] = i * 3u + y;
   const uint j = (x * 37u + y * 11u) % 300u, k = (x + y * 8u) % 40u;
   big[j] += 1000u;
   small[k] ^= 0x80000000u;
   result = uvec4(big[j], big[(j + 1u) % 300u], small[k], small[(k + 5u) % 40u]);
}

#version 450
#extension GL_EXT_control_flow_attributes : require
// A uniform texel buffer read at the indices a buffer lists, in a loop the compiler keeps: under
// robust buffer access 2 an index outside the view (negative, just past its end, at the largest
// int) reads 0, with 1 in alpha for formats without it. Every result is written as its bits.
// KIND 0 reads a float view, 1 a signed and 2 an unsigned integer one.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std430) buffer Out { uvec4 o[]; };
#if KIND == 0
layout(set = 0, binding = 1) uniform samplerBuffer texels;
#define BITS(v) floatBitsToUint(v)
#elif KIND == 1
layout(set = 0, binding = 1) uniform isamplerBuffer texels;
#define BITS(v) uvec4(v)
#else
layout(set = 0, binding = 1) uniform usamplerBuffer texels;
#define BITS(v) (v)
#endif
layout(set = 0, binding = 2, std430) readonly buffer Indices { int count; int at[]; };

void main()
{
   [[dont_unroll]] for (int k = 0; k < count; k++)
      o[k] = BITS(texelFetch(texels, at[k]));
}

#version 450
#extension GL_EXT_control_flow_attributes : require
// Every element of a uniform texel buffer up to 64, past the view's end among them, at an index
// of each invocation's own and (in the first invocation) at constant indices: under robust
// buffer access those read 0.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform samplerBuffer texels;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   o.v[i] = texelFetch(texels, int(i));
   if (i == 0u) {
      [[unroll]] for (int k = 0; k < 64; k++)
         o.v[64 + k] = texelFetch(texels, k);
   }
}

#version 450
#extension GL_GOOGLE_include_directive : require
// descriptor_index_bounds.glsl in a kernel of 16 invocations.
layout(local_size_x = 16) in;
#include "descriptor_index_bounds.glsl"

void main()
{
   o.v[gl_LocalInvocationIndex] = value(pc.index);
}

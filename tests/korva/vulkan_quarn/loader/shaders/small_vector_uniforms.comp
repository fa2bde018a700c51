#version 450
#extension GL_GOOGLE_include_directive : require
// The uniforms of small_vector_uniforms.glsl read by a kernel of one invocation.
layout(local_size_x = 1) in;
#include "small_vector_uniforms.glsl"

void main()
{
   read_small_uniforms();
}

#version 450
#extension GL_NV_compute_shader_derivatives : require
#extension GL_GOOGLE_include_directive : require
// The LOD queries of every sampler kind in a kernel whose 4x4 invocations form 2x2 quads, each
// at its invocation's position.
layout(local_size_x = 4, local_size_y = 4) in;
layout(derivative_group_quadsNV) in;
#include "lod_queries.glsl"

void main()
{
   lod_queries(vec2(gl_LocalInvocationID.xy), gl_LocalInvocationIndex);
}

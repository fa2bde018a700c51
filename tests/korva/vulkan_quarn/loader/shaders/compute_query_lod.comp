#version 450
#extension GL_NV_compute_shader_derivatives : require
// The LOD queries of a compute kernel whose invocations form 2x2 quads: each invocation of the
// 4x4 workgroup queries the mipmapped 4x4 texture at its texel's centre with the coordinates
// scaled by 2 to the power of -1.4, -0.7, 0, 0.7, 1.4 and 2.1 (the LODs before the clamps),
// writing each query's two values.
layout(local_size_x = 4, local_size_y = 4) in;
layout(derivative_group_quadsNV) in;
layout(set = 0, binding = 0, std430) buffer Out { vec2 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D mipmapped;

void main()
{
   const ivec2 p = ivec2(gl_LocalInvocationID.xy);
   const uint i = gl_LocalInvocationIndex;
   const vec2 centre = (vec2(p) + 0.5) / 4.0;
   for (int k = 0; k < 6; k++)
      o.v[6u * i + uint(k)] = textureQueryLod(mipmapped, centre * exp2(0.7 * float(k) - 1.4));
}

#version 450
#extension GL_NV_compute_shader_derivatives : require
// Implicit-LOD samples and derivatives in a compute kernel whose invocations form 2x2 quads: each
// of the 16 invocations of a 4x4 workgroup samples the mipmapped 4x4 texture at its own texel's
// centre with coordinates scaled by 1, 2 and 4 (one, two and four texels of level 0 between
// neighbours: levels 0, 1 and 2), and writes the derivatives of the unscaled coordinates.
layout(local_size_x = 4, local_size_y = 4) in;
layout(derivative_group_quadsNV) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D mipmapped;

void main()
{
   const ivec2 p = ivec2(gl_LocalInvocationID.xy);
   const uint i = gl_LocalInvocationIndex;
   const vec2 centre = (vec2(p) + 0.5) / 4.0;
   o.v[4u * i] = texture(mipmapped, centre);
   o.v[4u * i + 1u] = texture(mipmapped, centre * 2.0);
   o.v[4u * i + 2u] = texture(mipmapped, centre * 4.0);
   o.v[4u * i + 3u] = vec4(dFdx(centre), dFdy(centre));
}
